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
from bench_user import bench_auth  # noqa: E402


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def main():
    orders = int(sys.argv[1]) if len(sys.argv) > 1 else 40000
    auth = bench_auth()
    import zelvar2

    mock = 1709603100000000000  # 2024-03-05 09:45 at UTC+8, inside the day session
    api = zelvar2.ZvApi(zelvar2.ZvSim(1e12), auth=auth, _mock_date_time=mock, disable_print=True)
    symbol = "SHFE.cu2404"
    quote = api.get_quote(symbol)
    trades = api.get_trade()

    def fill(i):
        before = len(trades)
        direction = "BUY" if i % 2 == 0 else "SELL"
        price = quote.ask_price1 if direction == "BUY" else quote.bid_price1
        api.insert_order(symbol, direction, "OPEN", 1, price)
        while len(trades) == before:
            api.wait_update()

    for i in range(2000):  # warm-up: caches, first allocations
        fill(i)
    gc.collect()
    start = rss_bytes()
    for i in range(orders):
        fill(i)
    gc.collect()
    grown = rss_bytes() - start
    print(f"orders {orders}  resident growth {grown / 2**20:.1f} MiB  per order with its trade {grown / orders:.0f} B")
    api.close()


if __name__ == "__main__":
    main()
