"""Rows and slices of a K-line frame next to the same reads of a plain pandas DataFrame holding the
same columns (a copy). Times are thread CPU time, best of 40 rounds: the machine may be shared.

Run: PYTHONPATH=build/python python bench/series/frame_bench.py   (BENCH_AUTH and ZELVAR2_USERS set,
or a throwaway user is made)
"""

import sys
import time
import timeit
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from bench_user import bench_auth  # noqa: E402

READS = [("klines.iloc[-1]", "row"), ("klines.close.iloc[-20:].mean()", "mean of a column's tail"),
         ("klines.iloc[-5:]", "row slice"), ("klines.close", "column"), ('klines["close"]', "column by name"),
         ("klines.close.iloc[-5:]", "column slice"), ("klines.close.mean()", "mean of a column"),
         ('klines["datetime"].iloc[-1]', "last value of a column"), ("klines.iloc[-1].close", "a row's value")]


def best_us(stmt, frame, number=300, rounds=40):
    return min(timeit.repeat(stmt, globals={"klines": frame}, number=number, repeat=rounds,
                             timer=time.thread_time)) / number * 1e6


def main():
    auth = bench_auth()
    import pandas
    import zelvar2

    api = zelvar2.ZvApi(auth=auth, _mock_date_time=1646096700000000000, disable_print=True)
    klines = api.get_kline_serial("SHFE.cu2204", 60, 200)
    api.wait_update()
    plain = pandas.DataFrame(klines)
    print("K-line frame of 200 rows against a plain DataFrame copy (µs, best of 40):")
    for stmt, what in READS:
        ours, theirs = best_us(stmt, klines), best_us(stmt, plain)
        print(f"  {what:24s} {stmt:34s} ours {ours:7.2f}  plain {theirs:7.2f}  ratio {ours / theirs:5.2f}")
    # What a strategy asks once per update of the frame; a plain frame has no is_changing.
    row = klines.iloc[-1]
    stmt = 'api.is_changing(row, "datetime")'
    took = min(timeit.repeat(stmt, globals={"api": api, "row": row}, number=300, repeat=40,
                             timer=time.thread_time)) / 300 * 1e6
    print(f"  {'is_changing of a row':24s} {stmt:34s} ours {took:7.2f}")
    api.close()


if __name__ == "__main__":
    main()
