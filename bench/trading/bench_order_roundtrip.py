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
from bench_user import OrderSession  # noqa: E402


def main():
    session = OrderSession()
    api, symbol, quote = session.api, session.symbol, session.quote
    n = 2000

    def timed(fn, rounds):
        samples = []
        for _ in range(rounds):
            start = time.perf_counter_ns()
            fn()
            samples.append(time.perf_counter_ns() - start)
        return samples

    fill = session.fill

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
