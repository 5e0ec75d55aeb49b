"""The crossover on the exported bars in backtesting.py. Fills: trade_on_close (a market order
fills at the close of the bar that decided it).

Run: python run_backtesting.py BARS.csv a|b|e   (e: an empty strategy, the framework alone)
"""

import sys
import warnings
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from crossover import Crossover, Result, read_bars_frame, read_meta, signal_from_means  # noqa: E402

result = Result("backtesting.py", sys.argv[2])

import pandas as pd  # noqa: E402
from backtesting import Backtest, Strategy  # noqa: E402


def trade_to(strategy, target):
    """Reach `target` lots with one order; without hedging, an order against the position closes it first."""
    held = strategy.position.size
    if target > held:
        strategy.buy(size=target - held)
    elif target < held:
        strategy.sell(size=held - target)


class Plain(Strategy):
    def init(self):
        self.signal = Crossover()
        self.seen = 0

    def next(self):
        close = self.data.Close
        # next() starts at the second bar: feed the bars it skipped.
        while self.seen < len(close) - 1:
            self.signal.update(close[self.seen])
            self.seen += 1
        self.seen += 1
        trade_to(self, self.signal.update(close[-1]))


def rolling_mean(values, n):
    return pd.Series(values).rolling(n).mean()


class Idiomatic(Strategy):
    def init(self):
        self.fast = self.I(rolling_mean, self.data.Close, 5)
        self.slow = self.I(rolling_mean, self.data.Close, 20)
        self.target = 0

    def next(self):
        self.target = signal_from_means(self.fast[-1], self.slow[-1], self.target)
        trade_to(self, self.target)


class Empty(Strategy):
    def init(self):
        pass

    def next(self):
        pass


def main():
    path, form = sys.argv[1], sys.argv[2]
    meta = read_meta(path)
    frame = read_bars_frame(path)
    frame.columns = ["Open", "High", "Low", "Close", "Volume"]
    backtest = Backtest(frame, {"a": Plain, "b": Idiomatic, "e": Empty}[form], cash=1e12, commission=0.0,
                        trade_on_close=True, hedging=False, exclusive_orders=False)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result.start()
        stats = backtest.run()
        result.stop()
    trades = stats["_trades"]
    result.emit(len(frame), len(trades), float(trades["PnL"].sum()) * meta["volume_multiple"],
                "close of the deciding bar (trade_on_close)")


main()
