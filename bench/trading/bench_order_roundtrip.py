"""Cost of an order's round trip through ZvApi on the built-in market, next to an empty cycle.

- fill:   insert_order of a marketable one-lot order until its trade is visible
- cancel: insert_order of a resting order, cancel_order, until it is FINISHED
- empty:  one wait_update that brings nothing (deadline already passed)

Run: PYTHONPATH=build/python ZELVAR2_USERS=... python bench/trading/bench_order_roundtrip.py
(makes a throwaway user when ZELVAR2_USERS is unset).
"""

import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from bench_user import bench_auth  # noqa: E402


def main():
    auth = bench_auth()
    import zelvar2

    mock = 1709603100000000000  # 2024-03-05 09:45 at UTC+8, inside the day session
    api = zelvar2.ZvApi(zelvar2.ZvSim(1e12), auth=auth, _mock_date_time=mock, disable_print=True)
    symbol = "SHFE.cu2404"
    quote = api.get_quote(symbol)
    trades = api.get_trade()
    n = 2000

    def timed(fn, rounds):
        samples = []
        for _ in range(rounds):
            start = time.perf_counter_ns()
            fn()
            samples.append(time.perf_counter_ns() - start)
        return samples

    def fill():
        before = len(trades)
        direction = "BUY" if len(trades) % 2 == 0 else "SELL"
        price = quote.ask_price1 if direction == "BUY" else quote.bid_price1
        api.insert_order(symbol, direction, "OPEN", 1, price)
        while len(trades) == before:
            api.wait_update()

    def cancel():
        order = api.insert_order(symbol, "BUY", "OPEN", 1, quote.bid_price1 - 100 * quote.price_tick)
        api.cancel_order(order)
        while order.status != "FINISHED":
            api.wait_update()

    def empty():
        api.wait_update(1.0)  # a deadline long past: no wait

    for fn in (fill, cancel, empty):  # warm-up
        timed(fn, 50)
    results = {"fill": timed(fill, n), "cancel": timed(cancel, n), "empty wait_update": timed(empty, n * 5)}
    print(f"{'operation':<20}{'median µs':>12}{'mean µs':>12}{'p90 µs':>12}")
    for name, samples in results.items():
        samples.sort()
        print(f"{name:<20}{statistics.median(samples) / 1e3:>12.3f}{statistics.fmean(samples) / 1e3:>12.3f}"
              f"{samples[int(len(samples) * 0.9)] / 1e3:>12.3f}")
    api.close()


if __name__ == "__main__":
    main()
