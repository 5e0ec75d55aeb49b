"""The crossover on the exported bars in backtrader. Fills: cheat-on-close (a market order fills at
the close of the bar that decided it).

Run: python run_backtrader.py BARS.csv a|b|e   (e: an empty strategy, the framework alone)
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from crossover import Crossover, Result, read_bars_frame, read_meta, signal_from_means  # noqa: E402

result = Result("backtrader", sys.argv[2])

import backtrader as bt  # noqa: E402


class Plain(bt.Strategy):
    def __init__(self):
        self.signal = Crossover()
        self.closed = []

    def next(self):
        target = self.signal.update(self.data.close[0])
        if target != self.position.size:
            self.order_target_size(target=target)

    def notify_trade(self, trade):
        if trade.isclosed:
            self.closed.append(trade.pnl)


class Idiomatic(bt.Strategy):
    def __init__(self):
        self.fast = bt.indicators.SMA(self.data.close, period=5)
        self.slow = bt.indicators.SMA(self.data.close, period=20)
        self.target = 0
        self.closed = []

    def next(self):
        self.target = signal_from_means(self.fast[0], self.slow[0], self.target)
        if self.target != self.position.size:
            self.order_target_size(target=self.target)

    def notify_trade(self, trade):
        if trade.isclosed:
            self.closed.append(trade.pnl)


class Empty(bt.Strategy):
    closed = ()

    def next(self):
        pass


def main():
    path, form = sys.argv[1], sys.argv[2]
    meta = read_meta(path)
    frame = read_bars_frame(path)
    cerebro = bt.Cerebro(stdstats=False)
    # PandasDirectData walks itertuples(); PandasData reads every field with iloc, several times slower.
    cerebro.adddata(bt.feeds.PandasDirectData(dataname=frame, openinterest=-1))
    cerebro.addstrategy({"a": Plain, "b": Idiomatic, "e": Empty}[form])
    cerebro.broker.setcash(1e12)
    cerebro.broker.set_coc(True)
    result.start()
    strategy = cerebro.run()[0]
    result.stop()
    result.emit(len(frame), len(strategy.closed), sum(strategy.closed) * meta["volume_multiple"],
                "close of the deciding bar (cheat-on-close)")


main()
