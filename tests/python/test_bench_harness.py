"""The benchmark harness's own logic: the shared crossover, the round-trip profit and the check that
fails the run when the tools disagree. Plain Python: no other backtester needed."""

import random
import sys
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parents[2] / "bench"
sys.path.insert(0, str(BENCH))
sys.path.insert(0, str(BENCH / "peers"))

from crossover import FAST, SLOW, Crossover, closed_round_trips, signal_from_means  # noqa: E402
from run_all import form_a_disagreement  # noqa: E402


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
