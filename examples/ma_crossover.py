"""Double moving-average crossover on one-minute K-lines, trading one lot of one SHFE contract.

The strategy is always in the market: long one lot while the fast average of the closes is
above the slow one, short one lot while it is below. It reads the K-line DataFrame that
zelvar2 keeps current inside wait_update() and trades on the built-in simulated market.

Live:      python ma_crossover.py [--seconds N] [--symbol SHFE.cu2501] [--real-clock]
Backtest:  python ma_crossover.py --backtest [2024-06-03 2024-06-28]   (default: the last full month)

Credentials come from the environment: ZELVAR2_DEMO_USER and ZELVAR2_DEMO_PASSWORD (a user
added with tools/zvuser; `make demo` makes one).
"""

import argparse
import contextlib
import datetime as dt
import io
import multiprocessing
import os
import sys
import time
from concurrent.futures import ProcessPoolExecutor

import zelvar2

FAST, SLOW = 5, 20
CST = dt.timezone(dt.timedelta(hours=8))


def exchange_now() -> dt.datetime:
    return dt.datetime.now(CST)


def demo_auth() -> "zelvar2.ZvAuth | None":
    """The demo user's credentials, from the environment."""
    user, password = os.environ.get("ZELVAR2_DEMO_USER"), os.environ.get("ZELVAR2_DEMO_PASSWORD")
    return zelvar2.ZvAuth(user, password) if user and password else None


def latest_day_session(symbol: str, now: dt.datetime) -> "dt.datetime | None":
    """None while the market trades the contract at `now`; else 75 minutes before the close of its
    latest day session that began by then.

    The market itself knows its sessions, weekends and holidays: it is asked on a clock fixed at
    `now`. Runs in a process of its own, since a process has one core whose clock its first ZvApi sets.
    """
    with contextlib.redirect_stdout(io.StringIO()):  # the start-up banner belongs to the run itself
        api = zelvar2.ZvApi(zelvar2.ZvSim(1_000_000), auth=demo_auth(), disable_print=True,
                            _mock_date_time=int(now.timestamp() * 1e9))
    try:
        symbol = symbol or front_contract(api, "SHFE.cu")
        quote = api.get_quote(symbol)
        bars = api.get_kline_serial(symbol, 60, 600)  # reaches back past the longest night session
        last_tick = dt.datetime.strptime(quote.datetime, "%Y-%m-%d %H:%M:%S.%f").replace(tzinfo=CST)
        if now - last_tick < dt.timedelta(minutes=1):
            return None
        day = [(dt.time.fromisoformat(a), dt.time.fromisoformat(b)) for a, b in quote.trading_time["day"]]
        start = (dt.datetime.combine(dt.date.min, day[-1][1]) - dt.timedelta(minutes=75)).time()
        for ns in reversed(bars["datetime"]):
            if ns != ns:  # NaN: no bar that far back
                break
            bar = dt.datetime.fromtimestamp(ns / 1e9, CST)
            begin = dt.datetime.combine(bar.date(), start, CST)
            if any(a <= bar.time() < b for a, b in day) and begin <= now:
                return begin
        return None
    finally:
        api.close()


def front_contract(api: "zelvar2.ZvApi", product: str) -> str:
    """The main contract of a product, from its continuous record."""
    cont = api.get_quote(f"CONT.{product}")
    return cont.underlying_symbol


class Crossover:
    def __init__(self, api, symbol):
        self.api = api
        self.symbol = symbol
        self.klines = api.get_kline_serial(symbol, 60, SLOW + 5)
        self.quote = api.get_quote(symbol)
        self.position = api.get_position(symbol)
        self.account = api.get_account()
        self.trades = api.get_trade()  # live records: still readable once a backtest has closed the API
        self.orders = []

    def wanted(self) -> int:
        close = self.klines["close"]
        fast, slow = close.iloc[-FAST:].mean(), close.iloc[-SLOW:].mean()
        if fast != fast or slow != slow:  # NaN while the window is not yet full
            return 0
        return 1 if fast > slow else -1

    def trade_towards(self, target: int) -> None:
        """Hold `target` lots: positive long, negative short, one side at a time."""
        if any(o.status == "ALIVE" for o in self.orders):
            return
        pos = self.position
        if target >= 0 and pos.pos_short > 0:
            self.close("BUY", pos.pos_short_today, pos.pos_short_his)
        if target <= 0 and pos.pos_long > 0:
            self.close("SELL", pos.pos_long_today, pos.pos_long_his)
        if target > pos.pos_long:
            self.send("BUY", "OPEN", target - pos.pos_long)
        if -target > pos.pos_short:
            self.send("SELL", "OPEN", -target - pos.pos_short)

    def close(self, direction, today, older):
        # SHFE and INE close today's lots with CLOSETODAY; elsewhere CLOSE closes any lot.
        splits_today = self.symbol.split(".")[0] in ("SHFE", "INE")
        if splits_today:
            if today:
                self.send(direction, "CLOSETODAY", today)
            if older:
                self.send(direction, "CLOSE", older)
        else:
            self.send(direction, "CLOSE", today + older)

    def send(self, direction, offset, volume):
        price = self.quote.ask_price1 if direction == "BUY" else self.quote.bid_price1
        self.orders.append(self.api.insert_order(self.symbol, direction, offset, volume, price))

    def on_update(self) -> None:
        if self.api.is_changing(self.klines.iloc[-1], "datetime") or not self.orders:
            self.trade_towards(self.wanted())


def report(strategy) -> None:
    print("\norders:")
    for order in strategy.orders:
        print(f"  {order.order_id:>4} {order.direction:<4} {order.offset:<10} {order.volume_orign} lot(s) "
              f"@ {order.limit_price:.2f}  {order.status}  {order.last_msg}")
    print("trades:")
    for trade in strategy.trades.values():
        print(f"  {trade.trade_id:>6} {trade.direction:<4} {trade.offset:<10} {trade.volume} lot(s) @ {trade.price:.2f}")
    account, position = strategy.account, strategy.position
    print(f"account: balance {account.balance:.2f}, available {account.available:.2f}, "
          f"float profit {account.float_profit:.2f}, commission {account.commission:.2f}")
    print(f"position in {strategy.symbol}: long {position.pos_long}, short {position.pos_short}")


def run_live(args, auth) -> int:
    mock = 0
    if not args.real_clock:
        now = exchange_now()
        with ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
            start = pool.submit(latest_day_session, args.symbol, now).result()
        if start is not None:
            print(f"The market is closed now ({now:%Y-%m-%d %H:%M} at UTC+8); "
                  f"running on a mocked clock from {start:%Y-%m-%d %H:%M}.")
            mock = int(start.timestamp() * 1e9)
    api = zelvar2.ZvApi(zelvar2.ZvSim(1_000_000), auth=auth, _mock_date_time=mock)
    try:
        symbol = args.symbol or front_contract(api, "SHFE.cu")
        print(f"trading {symbol} for {args.seconds} s")
        strategy = Crossover(api, symbol)
        end = time.time() + args.seconds
        while time.time() < end:
            if api.wait_update(min(end, time.time() + 1.0)):
                strategy.on_update()
        report(strategy)
    finally:
        api.close()
    return 0


def run_backtest(args, auth) -> int:
    if args.backtest:
        start, end = (dt.date.fromisoformat(d) for d in args.backtest)
    else:
        end = dt.datetime.now(CST).date().replace(day=1) - dt.timedelta(days=1)
        start = end.replace(day=1)
    print(f"backtest from {start} to {end}")
    api = zelvar2.ZvApi(zelvar2.ZvSim(1_000_000), auth=auth, backtest=zelvar2.ZvBacktest(start, end),
                        disable_print=args.quiet)
    strategy = None
    try:
        symbol = args.symbol or front_contract(api, "SHFE.cu")
        strategy = Crossover(api, symbol)
        while True:
            api.wait_update()
            strategy.on_update()
    except zelvar2.BacktestFinished:
        if strategy is not None:
            print(f"{len(strategy.orders)} orders, {len(strategy.trades)} trades; "
                  f"final position in {strategy.symbol}: long {strategy.position.pos_long}, "
                  f"short {strategy.position.pos_short}")
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--symbol", default="", help="contract to trade (default: the SHFE copper main contract)")
    parser.add_argument("--seconds", type=float, default=60.0, help="how long the live run lasts")
    parser.add_argument("--real-clock", action="store_true", help="never mock the clock, even when the market is closed")
    parser.add_argument("--backtest", nargs="*", metavar="DATE",
                        help="run as a backtest from START to END (no dates: the last full month)")
    parser.add_argument("--quiet", action="store_true", help="no notices and no report print-out")
    args = parser.parse_args()
    if args.backtest and len(args.backtest) != 2:
        parser.error("--backtest takes no dates or exactly two: START END")
    auth = demo_auth()
    if auth is None:
        print("set ZELVAR2_DEMO_USER and ZELVAR2_DEMO_PASSWORD (a user added with tools/zvuser)", file=sys.stderr)
        return 2
    return run_backtest(args, auth) if args.backtest is not None else run_live(args, auth)


if __name__ == "__main__":
    sys.exit(main())
