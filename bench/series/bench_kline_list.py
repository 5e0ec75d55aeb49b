"""Memory and cost per bar of one K-line table of N symbols against N tables of one symbol each: a
backtest of one-minute bars, 200 rows, SHFE.cu2408 first and N - 1 other futures after it, a strategy that
only calls wait_update.

Run: PYTHONPATH=build/python python bench/series/bench_kline_list.py [N] [days]   (default 50 symbols, 5
days; each form in a process of its own; makes a throwaway user when ZELVAR2_USERS is unset). Prints one
line per form: "form=<list|separate> symbols=<n> bars=<n> resident_growth_mib=<x> cpu_us_per_bar=<x>",
then "list / separate: memory <x>, cost per bar <x>".
"""

import datetime as dt
import gc
import os
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from bench_user import bench_auth, run_to_end  # noqa: E402

LEAD = "SHFE.cu2408"
START = dt.date(2024, 6, 3)
ROWS = 200


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def run(zelvar2, auth, form, count, days):
    api = zelvar2.ZvApi(zelvar2.ZvSim(), auth=auth, disable_print=True,
                        backtest=zelvar2.ZvBacktest(START, START + dt.timedelta(days=days)))
    futures = sorted(s for s in api.query_quotes(ins_class="FUTURE", expired=False) if s != LEAD)
    symbols = [LEAD] + futures[:count - 1]
    gc.collect()
    before = rss_bytes()
    if form == "list":
        tables = [api.get_kline_serial(symbols, 60, ROWS)]
    else:
        tables = [api.get_kline_serial(s, 60, ROWS) for s in symbols]
    api.wait_update()
    bars, _, cpu = run_to_end(api, zelvar2.BacktestFinished)
    gc.collect()
    grown = rss_bytes() - before
    if len(tables[0]) != ROWS:
        raise SystemExit(f"kline list: a table of {len(tables[0])} rows")
    return bars, grown, cpu


def main():
    args = sys.argv[1:]
    count = int(args[0]) if args else 50
    days = int(args[1]) if len(args) > 1 else 5
    auth = bench_auth()
    if len(args) < 3:  # one ZvApi per process
        found = {}
        for form in ("list", "separate"):
            out = subprocess.run([sys.executable, __file__, str(count), str(days), form], check=True,
                                 capture_output=True, text=True).stdout
            line = re.search(r"^form=.*$", out, re.M).group(0)
            print(line, flush=True)
            found[form] = [float(re.search(rf"{name}=([\d.-]+)", line).group(1))
                           for name in ("resident_growth_mib", "cpu_us_per_bar")]
        (lm, lc), (sm, sc) = found["list"], found["separate"]
        print(f"list / separate: memory {lm / sm:.2f}, cost per bar {lc / sc:.2f}")
        return
    import zelvar2

    form = args[2]
    bars, grown, cpu = run(zelvar2, auth, form, count, days)
    print(f"form={form} symbols={count} bars={bars} resident_growth_mib={grown / 2**20:.1f} "
          f"cpu_us_per_bar={cpu * 1e6 / bars:.3f}", flush=True)


if __name__ == "__main__":
    main()
