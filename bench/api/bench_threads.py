"""Another thread beside the owner of a ZvApi: the owner's insert_order + cancel_order pairs per
second alone and with a thread busy reading its records, and how long another thread's
get_kline_serial of a new symbol takes while the owner loops wait_update with 5 s deadlines (with
pandas imported before, so the figure is the core's turns, not the import). Each figure is
measured in a fresh interpreter."""

import argparse
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from bench_user import OrderSession, bench_auth  # noqa: E402

PAIRS = 20_000


def pairs(reader):
    import threading
    import time

    session = OrderSession()
    api, symbol, quote = session.api, session.symbol, session.quote
    price = quote.lower_limit
    done = threading.Event()

    def read():
        while not done.is_set():
            quote.last_price, quote.datetime, quote.ask_price1, quote.bid_price1

    b = threading.Thread(target=read)
    if reader:
        b.start()
    t = time.perf_counter()
    for _ in range(PAIRS):
        api.cancel_order(api.insert_order(symbol, "BUY", "OPEN", 1, price))
    elapsed = time.perf_counter() - t
    done.set()
    if reader:
        b.join()
    return PAIRS / elapsed


def kline_while_waiting(news):
    """`news`: the owner holds a quote, whose ticks end its waits every 500 ms; else it waits out
    its 5 s unless another thread's cycle ends the wait."""
    import threading
    import time

    import pandas  # noqa: F401  imported by the first K-line table otherwise
    import zelvar2

    api = zelvar2.ZvApi(zelvar2.ZvSim(1e12), auth=bench_auth(), _mock_date_time=OrderSession.MOCK,
                        disable_print=True)
    if news:
        api.get_quote(OrderSession.symbol)
    others = [s for s in api.query_quotes(ins_class="FUTURE", exchange_id="SHFE", expired=False)
              if s != OrderSession.symbol][:3]
    took = []

    def ask():
        for s in others:
            t = time.perf_counter()
            api.get_kline_serial(s, 60, 200)
            took.append(time.perf_counter() - t)

    b = threading.Thread(target=ask)
    b.start()
    while b.is_alive():
        api.wait_update(time.time() + 5)
    b.join()
    return max(took)


FIGURES = {
    "pairs": ("insert_order + cancel_order, owner alone (pairs/s)", pairs, False),
    "pairs_reader": ("insert_order + cancel_order, beside a busy reader (pairs/s)", pairs, True),
    "kline_news": ("another thread's get_kline_serial, owner looping 5 s waits with a quote (s, worst of 3)",
                   kline_while_waiting, True),
    "kline_quiet": ("another thread's get_kline_serial, owner looping 5 s waits with no news (s, worst of 3)",
                    kline_while_waiting, False),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--figure", choices=FIGURES)
    args = parser.parse_args()
    if args.figure:
        _, fn, arg = FIGURES[args.figure]
        print(fn(arg))
        return 0
    bench_auth()
    for key, (label, _, _) in FIGURES.items():
        out = subprocess.run([sys.executable, __file__, "--figure", key], capture_output=True, text=True,
                             env=os.environ, check=True)
        value = float(out.stdout.splitlines()[-1])
        print(f"{label}: {value:,.3f}" if value < 100 else f"{label}: {value:,.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
