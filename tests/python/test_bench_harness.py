"""The benchmark harness's own logic: the shared crossover, the round-trip profit, the check that
fails the run when the tools disagree, the CPU time recorded beside wall time and the targets judged
by it. Plain Python: no other backtester needed."""

import io
import random
import sys
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parents[2] / "bench"
sys.path.insert(0, str(BENCH))
sys.path.insert(0, str(BENCH / "peers"))

import crossover  # noqa: E402
from crossover import FAST, SLOW, Crossover, closed_round_trips, signal_from_means  # noqa: E402
from run_all import form_a_disagreement, median_of_rounds, parse_result, render, run_measured, targets  # noqa: E402


def reference_targets(closes):
    """The rule from whole windows, summed afresh at every bar."""
    target, out = 0, []
    for i in range(len(closes)):
        if i + 1 >= SLOW:
            fast = sum(closes[i + 1 - FAST:i + 1]) / FAST
            slow = sum(closes[i + 1 - SLOW:i + 1]) / SLOW
            target = signal_from_means(fast, slow, target)
        out.append(target)
    return out


def test_running_sums_match_whole_windows_on_a_tick_grid():
    rng = random.Random(7)
    closes, price = [], 70000.0
    for _ in range(3000):
        price += 10 * rng.choice((-2, -1, 0, 0, 1, 2))  # many flat stretches: ties happen
        closes.append(price)
    signal = Crossover()
    got = [signal.update(c) for c in closes]
    assert got == reference_targets(closes)
    assert {-1, 1} <= set(got)


@pytest.mark.parametrize("closes, expected_last", [
    ([100.0] * (SLOW - 1), 0),                          # warming up: no position
    ([100.0] * SLOW, 0),                                # equal averages before any signal: still none
    ([100.0] * (SLOW - 1) + [200.0], 1),                # a jump puts the fast average above
    ([100.0] * (SLOW - 1) + [200.0] + [200.0] * 30, 1),  # flat again: equal averages keep the long
    ([100.0] * (SLOW - 1) + [50.0], -1),
])
def test_warm_up_and_ties(closes, expected_last):
    signal = Crossover()
    for c in closes:
        last = signal.update(c)
    assert last == expected_last


@pytest.mark.parametrize("fills, expected", [
    ([], (0, 0.0)),
    ([(1, 100.0)], (0, 0.0)),                                # still open: nothing closed
    ([(1, 100.0), (-2, 110.0), (2, 105.0)], (2, 15.0)),      # long +10, flip, short +5
    ([(-1, 100.0), (1, 120.0)], (1, -20.0)),                 # a losing short
    ([(2, 100.0), (-1, 90.0), (-1, 95.0)], (1, -15.0)),      # two lots opened at once close as one round trip
    ([(1, 100.0), (1, 110.0), (-1, 120.0)], (1, 20.0)),      # first in, first out
])
def test_closed_round_trips(fills, expected):
    count, profit = closed_round_trips(fills)
    assert (count, profit) == (expected[0], pytest.approx(expected[1]))


def result(tool, bars=100, trades=5, profit=1200.0):
    return ("a", tool), {"tool": tool, "bars": bars, "trades": trades, "closed_profit": profit}


@pytest.mark.parametrize("runs, fails", [
    ([result("zelvar2"), result("backtrader"), result("backtesting.py")], False),
    ([result("zelvar2")], False),
    ([result("zelvar2"), result("backtrader", trades=6)], True),
    ([result("zelvar2"), result("nautilus_trader", profit=1200.5)], True),
    ([result("zelvar2"), result("backtrader", bars=99)], True),
])
def test_form_a_disagreement_fails_the_run(runs, fails):
    text = form_a_disagreement(dict(runs))
    assert bool(text) == fails
    if fails:
        assert "DISAGREE" in text and "zelvar2" in text


class FakeClock:
    """perf_counter and process_time that advance by given steps: a run region whose wall and CPU
    seconds differ, as on a loaded machine."""

    def __init__(self, wall_steps, cpu_steps):
        self.wall, self.cpu = 100.0, 7.0
        self.wall_steps, self.cpu_steps = iter(wall_steps), iter(cpu_steps)

    def perf_counter(self):
        self.wall += next(self.wall_steps)
        return self.wall

    def process_time(self):
        self.cpu += next(self.cpu_steps)
        return self.cpu


def test_a_runner_reports_the_cpu_time_of_its_run_beside_the_wall_time(monkeypatch):
    # Construction reads the wall clock once; start() and stop() read both clocks.
    clock = FakeClock(wall_steps=[0.0, 5.0, 3.0], cpu_steps=[0.0, 1.25])
    monkeypatch.setattr(crossover, "time", clock)
    out = io.StringIO()
    monkeypatch.setattr(sys, "stdout", out)
    result = crossover.Result("sometool", "e")
    result.start()
    result.stop()
    result.emit(10, 0, 0.0, "none")
    got = parse_result(out.getvalue())
    assert got["run_seconds"] == pytest.approx(3.0)
    assert got["run_cpu_seconds"] == pytest.approx(1.25)


def test_run_measured_reports_the_child_processes_cpu_time():
    # The child burns CPU until its own clock says so; its rusage holds at least that much, while the
    # parent, which only waits, holds next to none of it.
    burn = ("import time\n"
            "while time.process_time() < 0.2:\n"
            "    pass\n"
            "print(round(time.process_time(), 3))")
    rc, out, err, wall, cpu, peak = run_measured([sys.executable, "-c", burn], None, 60)
    assert rc == 0, err
    assert cpu >= float(out) >= 0.2
    assert peak > 0


def test_run_measured_times_out_a_child_that_hangs():
    rc, _, err, _, cpu, _ = run_measured([sys.executable, "-c", "import time; time.sleep(600)"], None, 0.5)
    assert rc != 0 and "timed out after 0.5 s" in err
    assert cpu < 0.5  # it slept: its CPU time is not its wall time


def run(bars=1000, wall=1.0, cpu=1.0, process_wall=2.0, process_cpu=1.5, peak=100.0, **extra):
    return dict({"tool": "t", "bars": bars, "trades": 3, "closed_profit": 1.0, "fill": "f", "run_seconds": wall,
                 "run_cpu_seconds": cpu, "process_seconds": process_wall, "process_cpu_seconds": process_cpu,
                 "peak_mib": peak}, **extra)


def test_median_of_rounds_takes_each_time_on_its_own_and_the_highest_peak():
    rounds = [run(wall=3.0, cpu=0.5, process_wall=4.0, process_cpu=2.0, peak=90),
              run(wall=1.0, cpu=0.9, process_wall=9.0, process_cpu=1.0, peak=120),
              run(wall=2.0, cpu=0.7, process_wall=5.0, process_cpu=3.0, peak=100)]
    got = median_of_rounds(rounds)
    assert (got["run_seconds"], got["run_cpu_seconds"]) == (2.0, 0.7)
    assert (got["process_seconds"], got["process_cpu_seconds"]) == (5.0, 2.0)
    assert (got["peak_mib"], got["rounds"]) == (120, 3)
    assert rounds[0]["run_seconds"] == 3.0  # the rounds themselves are left as they were


def timed(form, tool, wall, cpu, bars=1000, peak=100.0):
    return (form, tool), run(bars=bars, wall=wall, cpu=cpu, peak=peak, tool=tool)


def target_line(lines, start):
    found = [line for line in lines if line.startswith("- " + start)]
    assert len(found) == 1, lines
    return found[0]


# Each case: the runs, the target's line, the ratios by CPU and by wall it shows, and the verdict.
@pytest.mark.parametrize("runs, start, cpu_ratio, wall_ratio, verdict", [
    # A loaded machine: the wall clock says 1.21×, the CPU time 2.60×.
    ([timed("e", "zelvar2", 1.0, 0.4), timed("e", "backtesting.py", 1.21, 1.04)],
     "the empty strategy ≥ 2× backtesting.py", "2.60×", "1.21×", "met"),
    # The other way round: a peer slowed by others on the wall clock, not on its CPU time.
    ([timed("e", "zelvar2", 1.0, 0.9), timed("e", "backtesting.py", 3.0, 1.0)],
     "the empty strategy ≥ 2× backtesting.py", "1.11×", "3.00×", "MISSED"),
    ([timed("a", "zelvar2", 2.0, 1.0), timed("a", "backtesting.py", 2.0, 1.9)],
     "form (a) ≥ 1.8× backtesting.py", "1.90×", "1.00×", "met"),
    ([timed("a", "zelvar2", 1.0, 1.0), timed("a", "backtrader", 20.0, 9.0)],
     "form (a) ≥ 10× backtrader", "9.00×", "20.00×", "MISSED"),
    ([timed("b", "zelvar2", 1.0, 1.0), timed("b", "backtrader", 0.5, 1.0)],
     "form (b) on par with backtrader", "1.00×", "0.50×", "met"),
    # The fastest peer is the fastest by CPU time: backtrader here, though backtesting.py's wall is shorter.
    ([timed("a", "zelvar2", 1.0, 0.5), timed("a", "backtrader", 1.5, 1.2), timed("a", "backtesting.py", 1.2, 1.5)],
     "form (a) ≥ 2× the fastest peer (backtrader", "2.40×", "1.50×", "met"),
])
def test_targets_are_judged_by_cpu_time_and_show_the_wall_ratio(runs, start, cpu_ratio, wall_ratio, verdict):
    line = target_line(targets(dict(runs), {}), start)
    assert cpu_ratio in line and f"wall {wall_ratio}" in line
    assert line.endswith("— " + verdict)


def test_memory_target_is_unchanged_by_the_cpu_time():
    runs = dict([timed("a", "zelvar2", 1.0, 0.1, peak=150), timed("a", "backtrader", 1.0, 1.0, peak=140)])
    assert target_line(targets(runs, {}), "form (a) peak memory").endswith("— MISSED")


def test_the_table_shows_cpu_and_wall_figures_and_the_ab_by_both():
    results = dict([timed("e", "zelvar2", wall=0.004, cpu=0.002), timed("e", "backtrader", wall=0.008, cpu=0.008)])
    compared = {"e": run(bars=1000, wall=0.005, cpu=0.004)}
    text = render({"cores": 1}, {"bars": 1000, "symbol": "X.y", "start": "s", "end": "e"}, {}, results, {},
                  ({}, {}), [], [], [], ("other/build", compared))
    rows = {line.split(" | ")[0].lstrip("| "): line.strip("| ").split(" | ")[1:]
            for line in text.splitlines() if line.startswith("| ")}
    assert rows["bars/s, the run alone, CPU time"] == ["500,000", "125,000 (×4.00)", "–", "–"]
    assert rows["bars/s, the run alone, wall"] == ["250,000", "125,000 (×2.00)", "–", "–"]
    assert rows["µs per bar, the run alone, CPU time"] == ["2.00", "8.00 (×0.25)", "–", "–"]
    assert rows["µs per bar, the run alone, wall"] == ["4.00", "8.00 (×0.50)", "–", "–"]
    assert rows["bars/s, whole process, CPU time"] == ["667", "667 (×1.00)", "–", "–"]
    assert rows["bars/s, whole process, wall"] == ["500", "500 (×1.00)", "–", "–"]
    assert rows["empty strategy: the framework alone"] == ["2.00", "4.00", "0.500", "4.00", "5.00", "0.800"]
    assert "the empty strategy ≥ 2×" not in text  # no backtesting.py run: no such target
