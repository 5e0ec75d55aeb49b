"""Memory retained per order with its trade: marketable one-lot orders on the built-in market, each
filled inside insert_order; the resident set before and after, divided by the orders.

Run: PYTHONPATH=build/python python bench/trading/bench_order_memory.py [ORDERS]
(makes a throwaway user when ZELVAR2_USERS is unset).
"""

import gc
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from bench_user import OrderSession  # noqa: E402


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def main():
    orders = int(sys.argv[1]) if len(sys.argv) > 1 else 40000
    session = OrderSession()

    for _ in range(2000):  # warm-up: caches, first allocations
        session.fill()
    gc.collect()
    start = rss_bytes()
    for _ in range(orders):
        session.fill()
    gc.collect()
    grown = rss_bytes() - start
    print(f"orders {orders}  resident growth {grown / 2**20:.1f} MiB  per order with its trade {grown / orders:.0f} B")
    session.api.close()


if __name__ == "__main__":
    main()
