"""The crossover in zelvar2: a backtest on its built-in market over the range and contract the CSV was
exported from (export_bars.py writes the range and contract next to it). Fills: a marketable limit
order (ask to buy, bid to sell) sent when the next bar opens; the backtest fills it at the close of
the bar that decided it.

(a) the shared plain-Python Crossover, fed from NumPy views of the K-line table's columns taken once
(they stay live);
(e) no strategy: wait_update alone;
(b) the K-line DataFrame as a user reads it: a new bar is seen with is_changing on the last row, the
averages are pandas means over the closed bars.

Run: PYTHONPATH=build/python python run_zelvar2.py BARS.csv a|b|e   (BENCH_AUTH and ZELVAR2_USERS set,
or a throwaway user is made)
"""

import datetime as dt
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from crossover import FAST, SLOW, Crossover, Result, closed_round_trips, read_meta, signal_from_means  # noqa: E402

result = Result("zelvar2", sys.argv[2])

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


def run_plain(api, klines, trader):
    ids = klines["id"].to_numpy()
    closes = klines["close"].to_numpy()
    signal = Crossover()
    wait_update = api.wait_update
    api.wait_update()
    seen = int(ids[-1])  # the bar open when the backtest starts: the CSV's first bar
    bars = 0
    try:
        while True:
            wait_update()
            new = int(ids[-1]) - seen
            if new:
                for k in range(-1 - new, -1):  # every bar closed since the last look, oldest first
                    target = signal.update(closes[k])
                bars += new
                seen += new
                trader.trade_to(target)
    except zelvar2.BacktestFinished:
        return bars + 1  # the last bar closes with the backtest


def run_idiomatic(api, klines, trader):
    target, bars = 0, 0
    api.wait_update()
    try:
        while True:
            api.wait_update()
            if api.is_changing(klines.iloc[-1], "datetime"):
                bars += 1
                close = klines["close"]
                target = signal_from_means(close.iloc[-1 - FAST:-1].mean(), close.iloc[-1 - SLOW:-1].mean(), target)
                trader.trade_to(target)
    except zelvar2.BacktestFinished:
        return bars + 1


def run_empty(api, klines, trader):
    ids = klines["id"].to_numpy()
    api.wait_update()
    first = int(ids[-1])
    try:
        while True:
            api.wait_update()
    except zelvar2.BacktestFinished:
        return int(ids[-1]) - first + 1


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
    bars = {"a": run_plain, "b": run_idiomatic, "e": run_empty}[form](api, klines, trader)
    result.stop()
    fills = [(t.volume if t.direction == "BUY" else -t.volume, t.price) for t in trades.values()]
    count, points = closed_round_trips(fills)
    result.emit(bars, count, points * meta["volume_multiple"],
                "limit order at the opposite best price, sent as the next bar opens")


main()
