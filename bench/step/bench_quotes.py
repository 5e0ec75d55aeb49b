"""Framework cost per bar of a backtest that follows many quotes: N option quotes of one session family
subscribed, no series, a strategy that only calls wait_update. Every quote changes on every bar, so a
framework whose cost grows only with what changed costs the same per quote per bar whatever N is.

Run: PYTHONPATH=build/python python bench/step/bench_quotes.py [days] [N ...]   (default 10 days; 1, 20, 50
and 200 quotes, each in a process of its own; makes a throwaway user when ZELVAR2_USERS is unset). Prints
one line per N: "quotes=<n> bars=<n> us_per_bar=<x> cpu_us_per_bar=<x> us_per_quote_bar=<x>
cpu_us_per_quote_bar=<x>", then two figures of flatness (thread CPU time): the largest cost per quote per
bar divided by the one with a single quote, and the cost of each quote added to the first (the cost per
bar at N less the cost at 1, divided by N - 1), largest divided by smallest.
"""

import datetime as dt
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from bench_user import bench_auth, run_to_end  # noqa: E402

# Options on the exchange's ETFs trade the same minutes, and none of them expires in the first
# days of this range.
START = dt.date(2024, 1, 2)
EXCHANGE = "SSE"


def step_cost(zelvar2, auth, days, count):
    api = zelvar2.ZvApi(zelvar2.ZvSim(), auth=auth, disable_print=True,
                        backtest=zelvar2.ZvBacktest(START, START + dt.timedelta(days=days)))
    symbols = sorted(api.query_quotes(ins_class="OPTION", exchange_id=EXCHANGE, expired=False))[:count]
    if len(symbols) < count:
        raise SystemExit(f"quotes: only {len(symbols)} options of {EXCHANGE} on {START}")
    quotes = [api.get_quote(s) for s in symbols]
    api.wait_update()
    first = quotes[0].datetime
    bars, elapsed, cpu = run_to_end(api, zelvar2.BacktestFinished)
    if quotes[0].datetime == first:
        raise SystemExit(f"quotes: {symbols[0]} did not move in {days} days from {START}")
    return bars, elapsed, cpu


def main():
    args = sys.argv[1:]
    days = int(args[0]) if args else 10
    counts = [int(a) for a in args[1:]] or [1, 20, 50, 200]
    auth = bench_auth()
    if len(counts) > 1:  # one ZvApi per process
        per_bar, per_quote = {}, {}
        for n in counts:
            out = subprocess.run([sys.executable, __file__, str(days), str(n)], check=True, capture_output=True,
                                 text=True).stdout
            line = re.search(r"^quotes=.*$", out, re.M).group(0)
            print(line, flush=True)
            per_bar[n] = float(re.search(r"cpu_us_per_bar=([\d.]+)", line).group(1))
            per_quote[n] = float(re.search(r"cpu_us_per_quote_bar=([\d.]+)", line).group(1))
        first = counts[0]
        print(f"cost per quote per bar, largest / with {first} quote(s): {max(per_quote.values()) / per_quote[first]:.2f}")
        added = [(per_bar[n] - per_bar[first]) / (n - first) for n in counts[1:]]
        print(f"cost per added quote per bar, largest / smallest ({counts[1]} to {counts[-1]} quotes): "
              f"{max(added) / min(added):.2f}")
        return
    import zelvar2

    n = counts[0]
    bars, elapsed, cpu = step_cost(zelvar2, auth, days, n)
    # The thread's CPU time leaves out what other processes of a shared machine take from it.
    print(f"quotes={n} bars={bars} us_per_bar={elapsed * 1e6 / bars:.3f} cpu_us_per_bar={cpu * 1e6 / bars:.3f} "
          f"us_per_quote_bar={elapsed * 1e6 / bars / n:.3f} cpu_us_per_quote_bar={cpu * 1e6 / bars / n:.3f}", flush=True)


if __name__ == "__main__":
    main()
