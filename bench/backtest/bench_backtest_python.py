"""Framework cost per bar of a backtest driven from Python: one one-minute K-line series (200 rows)
of one contract, a strategy that does nothing but call wait_update.

Run: PYTHONPATH=build/python python bench/backtest/bench_backtest_python.py [days]
(makes a throwaway user when ZELVAR2_USERS is unset).
"""

import datetime as dt
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from bench_user import bench_auth  # noqa: E402


def main():
    days = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    auth = bench_auth()
    import zelvar2

    start = dt.date(2023, 12, 1) if days > 90 else dt.date(2024, 3, 1)
    end = start + dt.timedelta(days=days)
    api = zelvar2.ZvApi(zelvar2.ZvSim(), auth=auth, disable_print=True, backtest=zelvar2.ZvBacktest(start, end))
    klines = api.get_kline_serial("SHFE.cu2406", 60, 200)
    first_id = int(klines.iloc[-1]["id"])
    calls = 0
    t0 = time.perf_counter()
    try:
        while True:
            api.wait_update()
            calls += 1
    except zelvar2.BacktestFinished:
        pass
    elapsed = time.perf_counter() - t0
    bars = int(klines.iloc[-1]["id"]) - first_id
    print(f"{days} calendar days, {bars} one-minute bars, {calls} wait_update calls ({calls / bars:.2f} per bar)")
    print(f"{elapsed * 1e6 / bars:.2f} µs per bar, {bars / elapsed:,.0f} bars per second (report and close included)")


if __name__ == "__main__":
    main()
