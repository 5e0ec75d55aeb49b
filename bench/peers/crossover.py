"""The plain-Python double moving-average crossover every tool runs in form (a), and the helpers the
per-tool runners share. Standard library only: it is imported by zelvar2's environment and by the
benchmark environment of the other tools."""

import json
import sys
import time
from collections import deque

FAST, SLOW = 5, 20


class Crossover:
    """Running sums of the last FAST and SLOW closes; update() returns the wanted position.

    +1 while the fast average is above the slow one, -1 while below, the previous target when
    they are equal, 0 until SLOW closes have been seen. The comparison is made on the sums
    (SLOW * fast_sum against FAST * slow_sum), which is exact for prices on a tick grid.
    """

    __slots__ = ("closes", "fast_sum", "slow_sum", "target")

    def __init__(self):
        self.closes = deque(maxlen=SLOW)
        self.fast_sum = 0.0
        self.slow_sum = 0.0
        self.target = 0

    def update(self, close):
        closes = self.closes
        if len(closes) == SLOW:
            self.slow_sum -= closes[0]
        if len(closes) >= FAST:
            self.fast_sum -= closes[-FAST]
        closes.append(close)
        self.fast_sum += close
        self.slow_sum += close
        if len(closes) == SLOW:
            lhs, rhs = self.fast_sum * SLOW, self.slow_sum * FAST
            if lhs > rhs:
                self.target = 1
            elif lhs < rhs:
                self.target = -1
        return self.target


def signal_from_means(fast, slow, previous):
    """The form (b) rule on two averages: same tie and warm-up handling as Crossover."""
    if fast != fast or slow != slow:  # NaN while warming up
        return previous
    if fast > slow:
        return 1
    if fast < slow:
        return -1
    return previous


def read_meta(csv_path):
    """The contract facts written next to the CSV by the export script."""
    with open(str(csv_path) + ".json") as f:
        return json.load(f)


class Result:
    """What every runner prints: one JSON line on stdout, read by run_all.py. The run is timed on the
    wall clock and by the process's CPU time (every thread, user and system), which leaves out what
    other processes of a loaded machine take from it."""

    def __init__(self, tool, form):
        self.tool, self.form = tool, form
        self.process_start = time.perf_counter()
        self.run_start = self.run_end = 0.0
        self.cpu_start = self.cpu_end = 0.0

    def start(self):
        self.run_start, self.cpu_start = time.perf_counter(), time.process_time()

    def stop(self):
        self.run_end, self.cpu_end = time.perf_counter(), time.process_time()

    def emit(self, bars, trades, closed_profit, fill_note, extra=None):
        out = {"tool": self.tool, "form": self.form, "bars": bars, "run_seconds": self.run_end - self.run_start,
               "run_cpu_seconds": self.cpu_end - self.cpu_start,
               "trades": int(trades), "closed_profit": round(float(closed_profit), 2), "fill": fill_note}
        out.update(extra or {})
        sys.stdout.write("RESULT " + json.dumps(out) + "\n")
        sys.stdout.flush()


def read_bars_frame(csv_path):
    """The exported bars as a pandas frame indexed by bar time (for the tools that read frames)."""
    import pandas as pd

    frame = pd.read_csv(csv_path)
    frame.index = pd.to_datetime(frame.pop("datetime"), unit="ns")
    return frame


def closed_round_trips(fills):
    """Round trips closed by a list of (signed lots, price) fills, first in first out: (count, profit in
    price points x lots). Used only to cross-check a tool's own figures."""
    book = deque()  # open lots: [signed lots, price]
    count, profit = 0, 0.0
    for lots, price in fills:
        while lots and book and (book[0][0] > 0) != (lots > 0):
            take = min(abs(lots), abs(book[0][0]))
            sign = 1 if book[0][0] > 0 else -1
            profit += sign * take * (price - book[0][1])
            book[0][0] -= sign * take
            lots += sign * take
            if book[0][0] == 0:
                book.popleft()
                count += 1
        if lots:
            book.append([lots, price])
    return count, profit
