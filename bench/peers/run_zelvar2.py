"""The crossover in zelvar2: a backtest on its built-in market over the range and contract the CSV was
exported from (export_bars.py writes the range and contract next to it). In a backtest a one-minute
bar appears complete, at its end; the strategy decides on it at once and sends a marketable limit
order, which fills at that moment's opposite best price (ask to buy, bid to sell). The other tools
have no quote and fill at the close of the deciding bar, so the profit compared across tools values
zelvar2's own fills at the close of the bar they filled in; its profit at its fill prices (spread
paid) is reported too. No order is sent on the last bar: the other tools could not fill it.

(a) the shared plain-Python Crossover, fed from NumPy views of the K-line table's columns taken once
(they stay live);
(e) no strategy: wait_update alone;
(b) the K-line DataFrame as a user reads it: a new bar is seen with is_changing on the last row, the
averages are pandas means over the closed bars.

Run: PYTHONPATH=build/python python run_zelvar2.py BARS.csv a|b|e   (BENCH_AUTH and ZELVAR2_USERS set,
or a throwaway user is made)
"""

import csv
import datetime as dt
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from crossover import FAST, SLOW, Crossover, Result, closed_round_trips, read_meta, signal_from_means  # noqa: E402

result = Result("zelvar2", sys.argv[2])
result.last_bar = 0.0  # when the last bar was seen: what follows is the backtest's end and its report

from bench_user import bench_auth  # noqa: E402

import zelvar2  # noqa: E402


class Trader:
    """Moves the position to a target of -1, 0 or +1 lot with marketable limit orders."""

    def __init__(self, api, symbol):
        self.api, self.symbol = api, symbol
        self.quote = api.get_quote(symbol)
        self.position = api.get_position(symbol)
        self.held = 0

    def trade_to(self, target):
        if target == self.held:
            return
        api, symbol, quote, pos = self.api, self.symbol, self.quote, self.position
        if target > self.held:
            if pos.pos_short:
                self.close("BUY", pos.pos_short_today, pos.pos_short_his, quote.ask_price1)
            if target > 0:
                api.insert_order(symbol, "BUY", "OPEN", target, quote.ask_price1)
        else:
            if pos.pos_long:
                self.close("SELL", pos.pos_long_today, pos.pos_long_his, quote.bid_price1)
            if target < 0:
                api.insert_order(symbol, "SELL", "OPEN", -target, quote.bid_price1)
        self.held = target

    def close(self, direction, today, older, price):
        # SHFE closes today's lots with CLOSETODAY.
        if today:
            self.api.insert_order(self.symbol, direction, "CLOSETODAY", today, price)
        if older:
            self.api.insert_order(self.symbol, direction, "CLOSE", older, price)


def run_plain(api, klines, trader, last_datetime):
    ids = klines["id"].to_numpy()
    times = klines["datetime"].to_numpy()
    closes = klines["close"].to_numpy()
    signal = Crossover()
    wait_update = api.wait_update
    api.wait_update()
    seen = int(ids[-1])  # the history before the range
    bars = 0
    try:
        while True:
            wait_update()
            new = int(ids[-1]) - seen
            if new:
                for k in range(-new, 0):  # every bar brought since the last look, oldest first
                    target = signal.update(closes[k])
                bars += new
                seen += new
                if times[-1] != last_datetime:
                    trader.trade_to(target)
                else:
                    result.last_bar = time.perf_counter()
    except zelvar2.BacktestFinished:
        return bars


def run_idiomatic(api, klines, trader, last_datetime):
    target, bars = 0, 0
    api.wait_update()
    try:
        while True:
            api.wait_update()
            if api.is_changing(klines.iloc[-1], "datetime"):
                bars += 1
                close = klines["close"]
                target = signal_from_means(close.iloc[-FAST:].mean(), close.iloc[-SLOW:].mean(), target)
                if klines["datetime"].iloc[-1] != last_datetime:
                    trader.trade_to(target)
                else:
                    result.last_bar = time.perf_counter()
    except zelvar2.BacktestFinished:
        return bars


def run_empty(api, klines, trader, last_datetime):
    ids = klines["id"].to_numpy()
    times = klines["datetime"].to_numpy()
    api.wait_update()
    first = int(ids[-1])
    try:
        while True:
            api.wait_update()
            if times[-1] == last_datetime and not result.last_bar:
                result.last_bar = time.perf_counter()
    except zelvar2.BacktestFinished:
        return int(ids[-1]) - first


def bar_closes(path, times):
    """The closes of the bars starting at `times` (ns), streamed from the CSV so the run's peak memory
    stays the tool's own."""
    out = {}
    with open(path, newline="") as f:
        for row in csv.reader(f):
            if row[0][0].isdigit() and int(row[0]) in times:
                out[int(row[0])] = float(row[4])
    return out


def main():
    path, form = sys.argv[1], sys.argv[2]
    meta = read_meta(path)
    auth = bench_auth()
    start, end = dt.date.fromisoformat(meta["start"]), dt.date.fromisoformat(meta["end"])
    api = zelvar2.ZvApi(zelvar2.ZvSim(1e12), auth=auth, disable_print=True, backtest=zelvar2.ZvBacktest(start, end))
    klines = api.get_kline_serial(meta["symbol"], 60, SLOW + 10)
    trader = Trader(api, meta["symbol"])
    trades = api.get_trade()
    result.start()
    bars = {"a": run_plain, "b": run_idiomatic, "e": run_empty}[form](api, klines, trader, meta["last_datetime"])
    result.stop()
    # A fill's time lies inside its bar: value it at that bar's close, read from the exported CSV.
    minute = 60_000_000_000
    ordered = sorted(trades.values(), key=lambda t: (t.trade_date_time, [int(p) for p in t.trade_id.split("-")]))
    close_at = bar_closes(path, {t.trade_date_time // minute * minute for t in ordered})
    fills, at_close = [], []
    for t in ordered:
        lots = t.volume if t.direction == "BUY" else -t.volume
        fills.append((lots, t.price))
        at_close.append((lots, close_at[t.trade_date_time // minute * minute]))
    count, points = closed_round_trips(at_close)
    _, own_points = closed_round_trips(fills)
    result.emit(bars, count, points * meta["volume_multiple"],
                "marketable limit order, filled at the ask or bid at the deciding bar's end; "
                "profit valued at that bar's close",
                {"closed_profit_at_fill_prices": round(own_points * meta["volume_multiple"], 2),
                 "finish_seconds": result.run_end - result.last_bar if result.last_bar else None})


main()
