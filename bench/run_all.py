#!/usr/bin/env python3
"""Runs every benchmark and prints one table: zelvar2 next to backtrader, backtesting.py and
nautilus_trader on the same bars, then the framework step cost and the micro-benchmarks. Writes the
table, the machine it ran on and every benchmark's own output to bench/results.md.

Every tool, zelvar2 included, runs with one interpreter and one package set (the benchmark
environment, zelvar2 from the build folder on PYTHONPATH), so that what importing numpy and pandas
costs there is the same for all; the table shows what importing each tool alone costs.

Every run is timed on the wall clock and by CPU time: the runner's process CPU time (all its threads)
over the run, and the child's own user + system time (wait4) for the whole process. CPU time leaves
out what other work on a shared machine takes from a tool, so the targets are judged by it.

Run: make bench   (or: python bench/run_all.py --build build --python .venv-bench/bin/python)
Exits non-zero when a benchmark fails or when the tools' form (a) trades or closed profit differ.
"""

import argparse
import datetime as dt
import json
import os
import platform
import re
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
from bench_user import bench_auth  # noqa: E402

PEERS = [("backtrader", "backtrader", "run_backtrader.py"),
         ("backtesting.py", "backtesting", "run_backtesting.py"),
         ("nautilus_trader", "nautilus_trader", "run_nautilus.py")]
COMPARED = "zelvar2 of the compared build"
FORMS = [("a", "form (a): the same plain-Python crossover"),
         ("b", "form (b): each tool's idiomatic crossover"),
         ("e", "empty strategy: the framework alone")]

# Micro-benchmarks: (name, command relative to the build or source folder, [(figure, regex)]); the
# regex's first group is the value, the rest of the match names the unit.
MICRO = [
    ("record store apply", ["{build}/bench/bench_record_store"],
     [("store, per update (ns)", r"store \(append.*?:\s*([\d.]+) ns/update"),
      ("apply, per update (ns)", r"of which apply.*?:\s*([\d.]+) ns/update")]),
    ("market generation", ["{build}/bench/bench_market"],
     [("answer to 8000 one-minute bars (ms)", r"8000 one-minute bars:\s*([\d.]+) ms"),
      ("answer to 8000 daily bars (ms)", r"8000 daily bars:\s*([\d.]+) ms"),
      ("answer to 8000 ticks (ms)", r"8000 ticks:\s*([\d.]+) ms"),
      ("tick generation (million ticks/s)", r"tick generation.*?:\s*([\d.]+) million")]),
    ("market step", ["{build}/bench/bench_market_step"],
     [("one day of minutes, SHFE.cu2408 (µs)",
       r"one day, minutes\s+SSE\.600519\s+[\d.]+ us, SHFE\.cu2408\s+([\d.]+) us"),
      ("backtest step, SHFE.cu2312 quote + 1-minute bars (µs)", r"SHFE\.cu2312\s+quote \+ 1-minute bars:\s*([\d.]+)"),
      ("backtest step, SSE.600519 quote + 1-minute bars (µs)", r"SSE\.600519\s+quote \+ 1-minute bars:\s*([\d.]+)"),
      ("backtest step, SHFE.cu2312 quote + daily bars (µs)", r"SHFE\.cu2312\s+quote \+ daily bars:\s*([\d.]+)"),
      ("first quote of a subscription at 14:59, median (µs)", r"at 2024-06-12 14:59:00: median\s*([\d.]+)")]),
    ("market path", ["{build}/bench/bench_market_path"], []),
    ("market curve", ["{build}/bench/bench_market_curve"], []),
    ("series refresh", ["{build}/bench/bench_series"],
     [("200-row K-line, no new bar (µs)", r"\s200 rows x 1 symbol\(s\): no new bar\s*([\d.]+)"),
      ("200-row K-line, new bar (µs)",
       r"\s200 rows x 1 symbol\(s\): no new bar\s*[\d.]+ us \(mean\s*[\d.]+\), new bar\s*([\d.]+)"),
      ("8000-row K-line, new bar (µs)",
       r"\s8000 rows x 1 symbol\(s\): no new bar\s*[\d.]+ us \(mean\s*[\d.]+\), new bar\s*([\d.]+)"),
      ("live cycle, tables (µs)", r"tables\s*([\d.]+) us")]),
    ("K-line table of 50 symbols", ["{python}", "{root}/bench/series/bench_kline_list.py"],
     [("memory, one table ÷ 50 tables of one symbol", r"list / separate: memory ([\d.]+)"),
      ("cost per bar, one table ÷ 50 tables of one symbol", r"list / separate: .*cost per bar ([\d.]+)")]),
    ("quotes", ["{python}", "{root}/bench/step/bench_quotes.py"],
     [("1 quote, per quote per bar (µs)", r"^quotes=1 .*cpu_us_per_quote_bar=([\d.]+)"),
      ("200 quotes, per quote per bar (µs)", r"^quotes=200 .*cpu_us_per_quote_bar=([\d.]+)"),
      ("cost per quote per bar, largest ÷ with 1 quote", r"largest / with 1 quote\(s\): ([\d.]+)"),
      ("cost per added quote per bar, largest ÷ smallest (20 to 200 quotes)",
       r"cost per added quote per bar, largest / smallest \(20 to 200 quotes\): ([\d.]+)")]),
    ("frame reads", ["{python}", "{root}/bench/series/frame_bench.py"],
     [("klines.iloc[-1] (µs)", r"^\s*row\s+\S+\s+ours\s+([\d.]+)"),
      ("klines.iloc[-1] ÷ plain DataFrame", r"^\s*row\s+.*ratio\s+([\d.]+)"),
      ("klines.close.iloc[-20:].mean() ÷ plain DataFrame", r"^\s*mean of a column's tail.*ratio\s+([\d.]+)"),
      ("klines.iloc[-5:] ÷ plain DataFrame", r"^\s*row slice.*ratio\s+([\d.]+)")]),
    ("property reads", ["{build}/bench/bench_records"],
     [("quote.last_price (ns)", r"property\s+([\d.]+)"),
      ("quote.last_price ÷ bare pybind11", r"property\s+[\d.]+\s+[\d.]+\s+([\d.]+)")]),
    ("order round trip", ["{python}", "{root}/bench/trading/bench_order_roundtrip.py"],
     [("fill, median (µs)", r"^fill\s+([\d.]+)"), ("cancel, median (µs)", r"^cancel\s+([\d.]+)"),
      ("empty wait_update, median (µs)", r"^empty wait_update\s+([\d.]+)")]),
    ("order memory", ["{python}", "{root}/bench/trading/bench_order_memory.py"],
     [("retained per order with its trade (B)", r"per order with its trade\s+([\d.]+) B")]),
    ("backtest step from Python", ["{python}", "{root}/bench/backtest/bench_backtest_python.py"],
     [("200-row K-line, per bar (µs)", r"([\d.]+) µs per bar")]),
    ("API main loop", ["{build}/bench/bench_api"],
     [("framework time, C++ (ns)", r"C\+\+ ([\d.]+) ns"),
      ("framework time, through Python (ns)", r"through Python ([\d.]+) ns")]),
    ("backtest core", ["{build}/bench/bench_backtest"],
     [("core step, 200-row K-line, per bar (ns)", r"per bar \(median of \d+ runs\):\s*([\d.]+) ns")]),
    ("engine", ["{build}/bench/bench_engine"],
     [("request (ns)", r"\(([\d.]+) ns/request"),
      ("cycle answering 10000 requests, median (ms)", r"answers them: best [\d.]+ ms, median ([\d.]+) ms")]),
    ("counter login refusals", ["{build}/bench/bench_counter_login"],
     [("unknown account, median (ms)", r"unknown account\s+([\d.]+) ms"),
      ("wrong password, median (ms)", r"wrong password\s+([\d.]+) ms")]),
    ("account book", ["{build}/bench/bench_account_book"],
     [("quote against 100 resting orders (ns)", r"^\s*100\s+([\d.]+)"),
      ("cancel among 100 resting orders (ns)", r"^\s*100\s+[\d.]+\s+([\d.]+)")]),
]


def machine():
    model = ""
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    mem_kib = next(int(line.split()[1]) for line in Path("/proc/meminfo").read_text().splitlines()
                   if line.startswith("MemTotal"))
    return {"cores": os.cpu_count(), "cpu": model or platform.processor(), "memory": f"{mem_kib / 2**20:.1f} GiB",
            "load average at start": " ".join(f"{x:.1f}" for x in os.getloadavg()),
            "system": f"{platform.system()} {platform.release()}", "python": platform.python_version()}


def run_process(cmd, env, timeout):
    """Runs one process: (return code, stdout + stderr text, wall seconds)."""
    start = time.perf_counter()
    try:
        proc = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=timeout)
        return proc.returncode, proc.stdout, proc.stderr, time.perf_counter() - start
    except subprocess.TimeoutExpired as e:
        return -1, e.stdout or "", f"timed out after {timeout} s", time.perf_counter() - start


def run_measured(cmd, env, timeout):
    """Runs one process: (return code, stdout, stderr, wall seconds, CPU seconds, peak resident MiB), the
    CPU time (user + system) and the peak memory of that child alone (wait4)."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    killer = threading.Timer(timeout, proc.kill)
    killer.start()
    errs = []
    reader = threading.Thread(target=lambda: errs.append(proc.stderr.read()))
    reader.start()
    out = proc.stdout.read()
    reader.join()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    timed_out = not killer.is_alive()
    killer.cancel()
    proc.returncode = os.waitstatus_to_exitcode(status)
    err = errs[0] + (f"\ntimed out after {timeout} s" if timed_out else "")
    return proc.returncode, out, err, wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def median_of_rounds(rounds):
    """One tool's result over its rounds: the median of each time on its own, the highest peak memory."""
    res = dict(rounds[0])
    for key in ("run_seconds", "run_cpu_seconds", "process_seconds", "process_cpu_seconds"):
        res[key] = statistics.median(r[key] for r in rounds)
    res["peak_mib"] = max(r["peak_mib"] for r in rounds)
    res["rounds"] = len(rounds)
    return res


def parse_result(out):
    for line in out.splitlines():
        if line.startswith("RESULT "):
            return json.loads(line[len("RESULT "):])
    return None


def form_a_disagreement(results):
    """The failure text when the tools' form (a) runs differ in bars, trades or closed profit, else ""."""
    runs = [r for (form, _), r in results.items() if form == "a"]
    if len({(r["bars"], r["trades"], r["closed_profit"]) for r in runs}) <= 1:
        return ""
    return "FORM (a) RESULTS DISAGREE: " + "; ".join(
        f"{r['tool']}: {r['bars']} bars, {r['trades']} trades, closed profit {r['closed_profit']}" for r in runs)


def fmt(x, digits=0):
    if x is None:
        return "–"
    return f"{x:,.{digits}f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--python", default=str(ROOT / ".venv-bench" / "bin" / "python"),
                        help="Python of the benchmark environment, which holds the other tools; every tool runs in it")
    parser.add_argument("--out", default=str(ROOT / "bench" / "results.md"))
    parser.add_argument("--forms", default="aeb", help="which strategy forms to run")
    parser.add_argument("--no-micro", action="store_true", help="skip the micro-benchmarks")
    parser.add_argument("--timeout", type=float, default=1800, help="seconds allowed to one run")
    parser.add_argument("--repeat", type=int, default=1, help="runs of each step benchmark beyond three; the best is kept")
    parser.add_argument("--rounds", type=int, default=5,
                        help="rounds of every tool and form, interleaved; the median run is kept")
    parser.add_argument("--compare", help="another build folder whose zelvar2 runs in the same rounds (an A/B)")
    args = parser.parse_args()

    build = Path(args.build).resolve()
    env = dict(os.environ)
    env["BENCH_AUTH"] = bench_auth()  # sets ZELVAR2_USERS to a throwaway store when unset
    env["ZELVAR2_USERS"] = os.environ["ZELVAR2_USERS"]
    env["PYTHONPATH"] = str(build / "python")
    env["TQDM_DISABLE"] = "1"
    info = machine()
    info["environment"] = environment(args.python, env)
    failures, outputs = [], []

    # The bars, exported afresh from the built-in market on every run: a changed price model changes them.
    csv = build / "bench" / "peers" / "bars.csv"
    csv.parent.mkdir(parents=True, exist_ok=True)
    print(f"exporting the bars to {csv} ...", flush=True)
    rc, out, err, _ = run_process([args.python, str(ROOT / "bench/peers/export_bars.py"), str(csv)], env,
                                  args.timeout)
    if rc != 0:
        sys.exit(f"export failed:\n{out}{err}")
    print(out.strip().splitlines()[-1])
    meta = json.loads(Path(str(csv) + ".json").read_text())

    # Which peers this environment has.
    available = {}
    for name, module, script in PEERS:
        probe = subprocess.run([args.python, "-c", f"import {module}"], env=env, capture_output=True, text=True)
        available[name] = None if probe.returncode == 0 else (probe.stderr.strip().splitlines() or ["?"])[-1]

    # What importing each tool alone costs in this environment (best of three).
    imports = {}
    for tool, module in [("zelvar2", "zelvar2")] + [(name, module) for name, module, _ in PEERS]:
        if tool != "zelvar2" and available[tool] is not None:
            continue
        peaks = []
        for _ in range(3):
            rc, _, err, _, _, peak = run_measured([args.python, "-c", f"import {module}"], env, args.timeout)
            if rc != 0:
                failures.append(f"import {module} failed (exit {rc}):\n{err[-2000:]}")
                break
            peaks.append(peak)
        if peaks:
            imports[tool] = min(peaks)

    results = {}
    compare_env = None
    if args.compare:
        compare_env = dict(env, PYTHONPATH=str(Path(args.compare).resolve() / "python"))
    for form, _ in FORMS:
        if form not in args.forms:
            continue
        runs = [("zelvar2", [args.python, str(ROOT / "bench/peers/run_zelvar2.py"), str(csv), form], env)]
        if compare_env:
            runs.append((COMPARED, runs[0][1], compare_env))
        runs += [(name, [args.python, str(ROOT / "bench/peers" / script), str(csv), form], env)
                 for name, _, script in PEERS if available[name] is None]
        # Every tool once per round, the rounds one after another: a machine that slows for a while
        # slows every tool alike, and the median round is kept.
        rounds = {tool: [] for tool, _, _ in runs}
        for number in range(max(args.rounds, 1)):
            print(f"form {form}, round {number + 1} of {max(args.rounds, 1)} ...", flush=True)
            for tool, cmd, run_env in runs:
                if rounds[tool] is None:
                    continue
                rc, out, err, wall, cpu, peak = run_measured(cmd, run_env, args.timeout)
                res = parse_result(out)
                if rc != 0 or res is None:
                    failures.append(f"{tool} form {form} failed (exit {rc}):\n{err[-3000:]}")
                    print(failures[-1], file=sys.stderr)
                    rounds[tool] = None
                    continue
                res.update(process_seconds=wall, process_cpu_seconds=cpu, peak_mib=peak)
                rounds[tool].append(res)
        for tool, runs_of_tool in rounds.items():
            if not runs_of_tool:
                continue
            res = results[(form, tool)] = median_of_rounds(runs_of_tool)
            bars = res["bars"]
            print(f"  {tool}: {bars:,} bars, run (median of {res['rounds']}) {bars / res['run_cpu_seconds']:,.0f} "
                  f"bars/s by CPU time, {bars / res['run_seconds']:,.0f} by wall; process "
                  f"{bars / res['process_cpu_seconds']:,.0f} by CPU time, {bars / res['process_seconds']:,.0f} by "
                  f"wall; {res['peak_mib']:.0f} MiB, {res['trades']} trades, closed profit "
                  f"{res['closed_profit']:,.2f}", flush=True)
    compared = {form: results.pop((form, COMPARED)) for form, _ in FORMS if (form, COMPARED) in results}

    disagreement = form_a_disagreement(results)
    if disagreement:
        failures.append(disagreement)
        print(disagreement, file=sys.stderr)

    # Step cost.
    # Keyed by (rows, quote): the K-line alone, and with the contract's quote subscribed too.
    step, step_wall = {}, {}
    for rows, quote in ((200, False), (8000, False), (200, True)):
        key, flag = (rows, quote), (["--quote"] if quote else [])
        print(f"step, {rows} rows{' and the quote' if quote else ''} ...", flush=True)
        for _ in range(max(args.repeat, 3)):  # best of the runs: the machine may be shared
            rc, out, err, _ = run_process([args.python, str(ROOT / "bench/step/bench_step.py"), *flag, "60", str(rows)],
                                          env, args.timeout)
            m = re.search(r"us_per_bar=([\d.]+) bars_per_s=(\d+) cpu_us_per_bar=([\d.]+)", out)
            if rc != 0 or not m:
                failures.append(f"step {rows} rows failed (exit {rc}):\n{err[-2000:]}")
                break
            if key not in step or float(m.group(3)) < step[key]:
                step[key], step_wall[key] = float(m.group(3)), float(m.group(1))
                best = out + err
        if key in step:
            outputs.append((f"bench/step/bench_step.py {' '.join(flag + ['60', str(rows)])} (best run)", best))
            print(f"  {step[key]} µs per bar (thread CPU time)", flush=True)

    # Micro-benchmarks.
    micro = []
    if not args.no_micro:
        for name, cmd, rules in MICRO:
            cmd = [c.format(build=build, python=args.python, root=ROOT) for c in cmd]
            if not Path(cmd[0]).exists():
                micro.append((name, "(not built in this tree)", None))
                continue
            print(f"micro: {name} ...", flush=True)
            rc, out, err, _ = run_process(cmd, env, args.timeout)
            outputs.append((" ".join(Path(c).name if i == 0 else c for i, c in enumerate(cmd)), out + err))
            if rc != 0:
                failures.append(f"micro-benchmark {name} failed (exit {rc}):\n{err[-2000:]}")
                micro.append((name, "FAILED", None))
                continue
            if not rules:
                micro.append((name, "see its output below", None))
            for figure, rx in rules:
                m = re.search(rx, out, re.M)
                found = float(m.group(1)) if m else None
                micro.append((name, figure if m else figure + " — not found in its output", found))

    text = render(info, meta, available, results, imports, (step, step_wall), micro, failures, outputs,
                  (args.compare, compared))
    Path(args.out).write_text(text)
    print()
    print(text.split("\n## Outputs")[0])
    if failures:
        print("\nFAILED:\n" + "\n".join(f.splitlines()[0] for f in failures), file=sys.stderr)
        return 1
    return 0


def environment(python, env):
    """The interpreter and the versions of the packages every tool shares, as one line of text."""
    code = ("import sys, importlib.metadata as m\n"
            "def v(p):\n"
            "    try:\n"
            "        return m.version(p)\n"
            "    except m.PackageNotFoundError:\n"
            "        return 'absent'\n"
            "print(sys.executable, sys.version.split()[0], *(f'{p} {v(p)}' for p in ('numpy', 'pandas', 'pyarrow')),"
            " sep=', ')")
    probe = subprocess.run([python, "-c", code], env=env, capture_output=True, text=True)
    return probe.stdout.strip() if probe.returncode == 0 else f"{python} (not runnable: {probe.stderr.strip()[-200:]})"


def render(info, meta, available, results, imports, steps, micro, failures, outputs, ab=(None, {})):
    step, step_wall = steps
    tools = ["zelvar2"] + [name for name, _, _ in PEERS]
    lines = [f"# Benchmarks ({dt.datetime.now(dt.timezone.utc):%Y-%m-%d %H:%M} UTC)", "",
             "Machine: " + ", ".join(f"{k} {v}" for k, v in info.items()) + ".", "",
             f"Bars: {meta['bars']:,} one-minute bars of {meta['symbol']} from {meta['start']} to {meta['end']}, "
             f"exported from zelvar2's built-in market; zelvar2 runs its own backtest over that range.", ""]
    for name, reason in available.items():
        if reason:
            lines.append(f"- {name}: left out, not importable in the benchmark environment ({reason}).")
    lines += ["A peer's cell shows its figure and, in brackets, zelvar2's figure divided by it (for trades and "
              "profit: whether it is the same as zelvar2's). Form (a) must agree in every tool. CPU time: of the "
              "run, the process's CPU time over it (`time.process_time()`, all threads, user + system); of the whole "
              "process, the child's user + system time (`wait4`). Wall: the wall clock over the same span.", "",
              "| figure | " + " | ".join(tools) + " |", "|---|" + "---:|" * len(tools)]

    def row(label, form, value, digits=0, compare="ratio"):
        base = results.get((form, "zelvar2"))
        zv = value(base) if base else None
        cells = [fmt(zv, digits)]
        for tool in tools[1:]:
            r = results.get((form, tool))
            v = value(r) if r else None
            cell = fmt(v, digits)
            if v is not None and zv is not None:
                if compare == "ratio" and v:
                    cell += f" (×{zv / v:.2f})"
                elif compare == "same":
                    cell += " (same)" if v == zv else " (DIFFERS)" if form == "a" else " (differs)"
            cells.append(cell)
        lines.append(f"| {label} | " + " | ".join(cells) + " |")

    if imports:
        cells = [fmt(imports.get("zelvar2"))] + [fmt(imports.get(t)) for t in tools[1:]]
        lines.append("| peak memory of `import` of the tool alone, same environment (MiB) | " + " | ".join(cells) + " |")
    for form, title in FORMS:
        if not any(k[0] == form for k in results):
            continue
        lines.append(f"| **{title}** |" + " |" * len(tools))
        row("bars/s, the run alone, CPU time", form, lambda r: r["bars"] / r["run_cpu_seconds"])
        row("bars/s, the run alone, wall", form, lambda r: r["bars"] / r["run_seconds"])
        row("bars/s, whole process, CPU time", form, lambda r: r["bars"] / r["process_cpu_seconds"])
        row("bars/s, whole process, wall", form, lambda r: r["bars"] / r["process_seconds"])
        row("µs per bar, the run alone, CPU time", form, lambda r: r["run_cpu_seconds"] * 1e6 / r["bars"], 2)
        row("µs per bar, the run alone, wall", form, lambda r: r["run_seconds"] * 1e6 / r["bars"], 2)
        row("peak memory of the process (MiB)", form, lambda r: r["peak_mib"])
        if form != "e":
            row("closed round trips", form, lambda r: r["trades"], compare="same")
            row("closed profit, fills valued at the deciding bar's close", form, lambda r: r["closed_profit"], 2,
                compare="same")
            row("closed profit at the tool's own fill prices", form,
                lambda r: r.get("closed_profit_at_fill_prices", r["closed_profit"]), 2, compare="none")
        row("of the run: from the last bar to the end (ms)", form,
            lambda r: r["finish_seconds"] * 1e3 if r.get("finish_seconds") is not None else None, 1, compare="none")
    lines.append("")
    rounds = sorted({r.get("rounds", 1) for r in results.values()})
    if rounds:
        lines.append(f"Each figure of a run is the median of {', '.join(map(str, rounds))} rounds, every tool once per "
                     "round, the rounds one after another (CPU and wall times each their own median); peak memory "
                     "is the highest.")
        lines.append("")
    compare_build, compared = ab
    if compared:
        lines += [f"A/B: zelvar2 of this build against the build in `{compare_build}`, in the same rounds "
                  "(each build runs its own built-in market over the range).", "",
                  "| form | µs per bar, CPU time, this build | µs per bar, CPU time, compared build | "
                  "this ÷ compared, CPU time | µs per bar, wall, this build | µs per bar, wall, compared build | "
                  "this ÷ compared, wall |",
                  "|---|---:|---:|---:|---:|---:|---:|"]
        for form, title in FORMS:
            this, other = results.get((form, "zelvar2")), compared.get(form)
            if this and other:
                cells = []
                for key in ("run_cpu_seconds", "run_seconds"):
                    a, b = this[key] * 1e6 / this["bars"], other[key] * 1e6 / other["bars"]
                    cells += [f"{a:.2f}", f"{b:.2f}", f"{a / b:.3f}"]
                lines.append(f"| {title} | " + " | ".join(cells) + " |")
        lines.append("")
    fills = {r["tool"]: r["fill"] for r in results.values()}
    if fills:
        lines.append("Fills: " + "; ".join(f"{t}: {f}" for t, f in fills.items()) + ".")
        lines.append("")

    lines += ["## Framework step cost (zelvar2, one one-minute K-line series, no strategy work, 60 days)", "",
              "| K-line rows | also the contract's quote | µs per bar, thread CPU time | µs per bar, wall |",
              "|---:|---|---:|---:|"]
    lines += [f"| {rows} | {'yes' if quote else 'no'} | {us:.3f} | {step_wall[(rows, quote)]:.3f} |"
              for (rows, quote), us in step.items()]
    lines.append("")

    lines += ["## Targets", ""]
    lines += targets(results, step, micro)
    lines.append("")
    lines.append("Every tool ran with the interpreter and packages named under Machine (environment).")
    lines.append("")

    if micro:
        lines += ["## Micro-benchmarks (zelvar2)", "", "| benchmark | figure | value |", "|---|---|---:|"]
        lines += [f"| {n} | {f} | {fmt(v, 3) if v is not None else ''} |" for n, f, v in micro]
        lines.append("")
    if failures:
        lines += ["## Failures", ""] + [f"```\n{f}\n```" for f in failures] + [""]
    lines += ["## Outputs", ""]
    for cmd, out in outputs:
        lines += [f"`{cmd}`", "", "```", out.rstrip(), "```", ""]
    return "\n".join(lines)


def targets(results, step, micro=()):
    out = []
    found = {(n, f): v for n, f, v in micro if v is not None}

    def limit(text, name, figure, bound, below=True):
        v = found.get((name, figure))
        if v is None:
            return
        ok = v <= bound if below else v >= bound
        out.append(f"- {text}: {v:g} — {'met' if ok else 'MISSED'}")

    def bps(form, tool, key="run_cpu_seconds"):
        r = results.get((form, tool))
        return r["bars"] / r[key] if r and r[key] > 0 else None

    def against(text, form, peer, bound):
        """A speed target judged by CPU time: zelvar2's bars per second at least `bound` times the peer's."""
        z, p = bps(form, "zelvar2"), bps(form, peer)
        if not z or not p:
            return
        wall = bps(form, "zelvar2", "run_seconds") / bps(form, peer, "run_seconds")
        verdict = "met" if z >= bound * p else "MISSED"
        out.append(f"- {text}: {z / p:.2f}× by CPU time (wall {wall:.2f}×) — {verdict}")

    peers = {t: bps("a", t) for t, _, _ in PEERS if bps("a", t)}
    if bps("a", "zelvar2") and peers:
        fastest = max(peers, key=peers.get)
        against(f"form (a) ≥ 2× the fastest peer ({fastest}, {peers[fastest]:,.0f} bars/s by CPU time)", "a", fastest,
                2)
        against("form (a) ≥ 10× backtrader", "a", "backtrader", 10)
        mem = results[("a", "zelvar2")]["peak_mib"]
        lowest = min(results[("a", t)]["peak_mib"] for t in peers)
        out.append(f"- form (a) peak memory below every peer: {mem:.0f} MiB against the lowest peer's {lowest:.0f} "
                   f"MiB — {'met' if mem < lowest else 'MISSED'}")
    against("form (a) ≥ 1.8× backtesting.py's bars per second", "a", "backtesting.py", 1.8)
    against("the empty strategy ≥ 2× backtesting.py's bars per second", "e", "backtesting.py", 2)
    against("form (b) on par with backtrader's idiomatic form", "b", "backtrader", 1)
    if (200, True) in step:
        us = step[(200, True)]
        out.append(f"- no-op framework cost ≤ 1.5 µs per bar, quote + 200-row K-line (thread CPU time): {us:.3f} µs — "
                   f"{'met' if us <= 1.5 else 'MISSED'}")
    limit("K-line refresh of a new bar ≤ 0.3 µs at 200 rows (µs)", "series refresh", "200-row K-line, new bar (µs)", 0.3)
    limit("K-line refresh of a new bar ≤ 25 µs at 8,000 rows (µs)", "series refresh", "8000-row K-line, new bar (µs)", 25)
    limit("a wait_update that brings nothing ≤ 0.25 µs through Python (median, µs)", "order round trip",
          "empty wait_update, median (µs)", 0.25)
    limit("insert_order until its trade is visible ≤ 4 µs (median, µs)", "order round trip", "fill, median (µs)", 4)
    limit("insert_order until its trade is visible ≤ 4.5 µs (median, µs)", "order round trip", "fill, median (µs)", 4.5)
    limit("retained memory ≤ 1 KB per order with its trade (B)", "order memory",
          "retained per order with its trade (B)", 1024)
    limit("store apply ≤ 150 ns per update (ns)", "record store apply", "apply, per update (ns)", 150)
    limit("a K-line table of 50 symbols ≤ 1.2× the memory of 50 tables of one symbol", "K-line table of 50 symbols",
          "memory, one table ÷ 50 tables of one symbol", 1.2)
    limit("cost per quote per bar flat within 1.5× from 1 to 200 quotes (largest ÷ with 1 quote)", "quotes",
          "cost per quote per bar, largest ÷ with 1 quote", 1.5)
    limit("cost of each added quote per bar flat within 1.5× from 20 to 200 quotes", "quotes",
          "cost per added quote per bar, largest ÷ smallest (20 to 200 quotes)", 1.5)
    limit("klines.iloc[-1] cheaper than plain pandas (ratio < 1)", "frame reads", "klines.iloc[-1] ÷ plain DataFrame",
          0.999)
    limit("column tail mean ≤ 1.1× plain pandas", "frame reads", "klines.close.iloc[-20:].mean() ÷ plain DataFrame",
          1.1)
    limit("row slice ≤ 1.1× plain pandas", "frame reads", "klines.iloc[-5:] ÷ plain DataFrame", 1.1)
    return out


if __name__ == "__main__":
    sys.exit(main())
