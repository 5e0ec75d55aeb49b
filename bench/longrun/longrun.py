"""Long run: a one-year backtest stepping every tick, with a one-minute K-line series and a tick
series of one symbol, driven from Python as a strategy would. Resident memory is sampled at
the first update of every simulated month; after the first month (warm-up: tables fill, caches
settle) it must stay flat: growth from the first sample to the largest later one under 5 %.

    PYTHONPATH=build/python python bench/longrun/longrun.py [--start 2024-01-02] [--end 2024-12-31]
        [--symbol CONT.SHFE.cu] [--limit 5]

Prints the curve (one row per month) and exits 1 when the growth reaches the limit.
"""

import argparse
import datetime as dt
import os
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from bench_user import bench_auth  # noqa: E402

import zelvar2  # noqa: E402

CST = dt.timezone(dt.timedelta(hours=8))
PAGE = os.sysconf("SC_PAGE_SIZE")


def rss_mib() -> float:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE / 2**20


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--start", default="2024-01-02")
    parser.add_argument("--end", default="2024-12-31")
    parser.add_argument("--symbol", default="CONT.SHFE.cu")
    parser.add_argument("--limit", type=float, default=5.0, help="allowed growth in percent")
    options = parser.parse_args()
    start, end = dt.date.fromisoformat(options.start), dt.date.fromisoformat(options.end)
    api = zelvar2.ZvApi(zelvar2.ZvSim(1_000_000), auth=bench_auth(), backtest=zelvar2.ZvBacktest(start, end),
                        disable_print=True)
    klines = api.get_kline_serial(options.symbol, 60, 200)
    ticks = api.get_tick_serial(options.symbol, 200)
    samples = []  # (month, updates, seconds, rss)
    month, updates, began = None, 0, time.time()
    try:
        while True:
            api.wait_update()
            updates += 1
            if updates % 512:
                continue
            when = dt.datetime.fromtimestamp(ticks["datetime"].iloc[-1] / 1e9, CST)
            if (when.year, when.month) != month:
                month = (when.year, when.month)
                samples.append((f"{when:%Y-%m}", updates, time.time() - began, rss_mib()))
                print(f"{samples[-1][0]}  updates {updates:>10}  {samples[-1][2]:8.1f} s  rss {samples[-1][3]:8.1f} MiB",
                      flush=True)
    except zelvar2.BacktestFinished:
        pass
    samples.append(("end", updates, time.time() - began, rss_mib()))
    print(f"end      updates {updates:>10}  {samples[-1][2]:8.1f} s  rss {samples[-1][3]:8.1f} MiB "
          f"(last K-line {klines['datetime'].iloc[-1] / 1e9:.0f})")
    if len(samples) < 3:
        print("too short a range to judge (needs two months after the first)")
        return 1
    base = samples[1][3]
    peak = max(s[3] for s in samples[1:])
    growth = (peak / base - 1) * 100
    verdict = "flat" if growth < options.limit else "GROWING"
    print(f"rss after the first month {base:.1f} MiB, largest later {peak:.1f} MiB: growth {growth:.2f} % "
          f"(limit {options.limit} %) -> {verdict}")
    return 0 if growth < options.limit else 1


if __name__ == "__main__":
    sys.exit(main())
