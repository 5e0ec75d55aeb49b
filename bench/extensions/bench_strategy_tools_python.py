"""Cost of the strategy tools per wait_update in a backtest driven from Python: one one-minute
K-line series of one contract, and (a) nothing else, (b) a TargetPosTask whose target flips every
30 bars, (c) a ZvMarketMaker quoting all day. Each variant runs in its own interpreter.

Run: PYTHONPATH=build/python python bench/extensions/bench_strategy_tools_python.py [days]
"""

import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from bench_user import bench_auth  # noqa: E402

BODY = """
import datetime as dt, time, zelvar2
S = "SHFE.cu2406"
start = dt.date(2024, 3, 1)
api = zelvar2.ZvApi(zelvar2.ZvSim(), auth=AUTH, disable_print=True,
                    backtest=zelvar2.ZvBacktest(start, start + dt.timedelta(days=DAYS)))
klines = api.get_kline_serial(S, 60, 200)
task = None
if VARIANT == "target":
    task = zelvar2.TargetPosTask(api, S)
elif VARIANT == "maker":
    mm = zelvar2.ZvMarketMaker(api, S)
    mm.set_market_maker(quote_spread=4, quote_volume=1, time_range=[("000000", "300000")])
calls = bars = 0
last = None
t0 = time.perf_counter()
try:
    while True:
        api.wait_update()
        calls += 1
        bar = klines.iloc[-1]["id"]
        if bar != last:
            last = bar
            bars += 1
            if task is not None and bars % 30 == 0:
                task.set_target_volume(3 if (bars // 30) % 2 else -2)
except zelvar2.BacktestFinished:
    pass
elapsed = time.perf_counter() - t0
print(f"{VARIANT:8s} {bars} bars, {calls} wait_update calls, {elapsed * 1e6 / calls:.2f} µs per call, "
      f"{elapsed * 1e6 / bars:.2f} µs per bar")
"""


def main():
    days = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    auth = bench_auth()
    env = dict(os.environ)
    for variant in ("none", "target", "maker"):
        prelude = f"AUTH = {auth!r}\nDAYS = {days}\nVARIANT = {variant!r}\n"
        subprocess.run([sys.executable, "-c", prelude + BODY], env=env, check=True)


if __name__ == "__main__":
    main()
