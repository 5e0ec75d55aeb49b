"""Framework cost per bar of a backtest: one one-minute K-line series of one contract subscribed (and
its quote, with --quote), a strategy that only calls wait_update. One figure per table length.

Run: PYTHONPATH=build/python python bench/step/bench_step.py [--quote] [days] [rows ...]   (default 60
days, 200 and 8000 rows; makes a throwaway user when ZELVAR2_USERS is unset). Prints one line per length:
"rows=<n> bars=<n> us_per_bar=<x> bars_per_s=<x> cpu_us_per_bar=<x>" (the last: the thread's CPU time),
with " quote=1" at the end when the quote is subscribed too.
"""

import datetime as dt
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from bench_user import bench_auth  # noqa: E402

SYMBOL = "SHFE.cu2412"
START = dt.date(2024, 1, 2)


def step_cost(zelvar2, auth, days, rows, quote):
    api = zelvar2.ZvApi(zelvar2.ZvSim(), auth=auth, disable_print=True,
                        backtest=zelvar2.ZvBacktest(START, START + dt.timedelta(days=days)))
    if quote:
        api.get_quote(SYMBOL)
    klines = api.get_kline_serial(SYMBOL, 60, rows)
    ids = klines["id"].to_numpy()
    api.wait_update()
    first = int(ids[-1])
    wait_update = api.wait_update
    t0, c0 = time.perf_counter(), time.thread_time()
    try:
        while True:
            wait_update()
    except zelvar2.BacktestFinished:
        pass
    elapsed, cpu = time.perf_counter() - t0, time.thread_time() - c0
    bars = int(ids[-1]) - first
    if bars <= 0:
        raise SystemExit(f"step: no bar of {SYMBOL} in {days} days from {START}")
    return bars, elapsed, cpu


def main():
    args = sys.argv[1:]
    quote = "--quote" in args
    args = [a for a in args if a != "--quote"]
    days = int(args[0]) if args else 60
    lengths = [int(a) for a in args[1:]] or [200, 8000]
    auth = bench_auth()
    if len(lengths) > 1:  # one ZvApi per process
        for rows in lengths:
            subprocess.run([sys.executable, __file__, *(["--quote"] if quote else []), str(days), str(rows)], check=True)
        return
    import zelvar2

    for rows in lengths:
        bars, elapsed, cpu = step_cost(zelvar2, auth, days, rows, quote)
        # The thread's CPU time leaves out what other processes of a shared machine take from it.
        print(f"rows={rows} bars={bars} us_per_bar={elapsed * 1e6 / bars:.3f} bars_per_s={bars / elapsed:.0f} "
              f"cpu_us_per_bar={cpu * 1e6 / bars:.3f}" + (" quote=1" if quote else ""), flush=True)


if __name__ == "__main__":
    main()
