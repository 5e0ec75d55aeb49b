"""The crossover on the exported bars in nautilus_trader (low-level BacktestEngine, one-minute bars,
bar execution, netting). Fills: a market order sent from on_bar fills at once at the bar's close (the
simulated book stands at the close once the bar is processed); the bars carry a large volume so one
or two lots never walk the book.

Run: python run_nautilus.py BARS.csv a|b|e   (e: an empty strategy, the framework alone)
"""

import sys
from decimal import Decimal
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from crossover import Crossover, Result, closed_round_trips, read_meta, signal_from_means  # noqa: E402

result = Result("nautilus_trader", sys.argv[2])

import pandas as pd  # noqa: E402
from nautilus_trader.backtest.engine import BacktestEngine, BacktestEngineConfig  # noqa: E402
from nautilus_trader.config import LoggingConfig, StrategyConfig  # noqa: E402
from nautilus_trader.indicators import SimpleMovingAverage  # noqa: E402
from nautilus_trader.model.currencies import CNY  # noqa: E402
from nautilus_trader.model.data import BarType  # noqa: E402
from nautilus_trader.model.enums import AccountType, AssetClass, OmsType, OrderSide  # noqa: E402
from nautilus_trader.model.identifiers import InstrumentId, Symbol, TraderId, Venue  # noqa: E402
from nautilus_trader.model.instruments import FuturesContract  # noqa: E402
from nautilus_trader.model.objects import Money, Price, Quantity  # noqa: E402
from nautilus_trader.persistence.wranglers import BarDataWrangler  # noqa: E402
from nautilus_trader.trading.strategy import Strategy  # noqa: E402


class CrossoverConfig(StrategyConfig, frozen=True):
    instrument_id: InstrumentId
    bar_type: BarType
    form: str
    last_ts: int


class CrossoverStrategy(Strategy):
    def __init__(self, config):
        super().__init__(config)
        self.signal = Crossover()
        self.fast = SimpleMovingAverage(5)
        self.slow = SimpleMovingAverage(20)
        self.target = 0
        self.held = 0
        self.fills = []
        self.closed = []

    def on_start(self):
        self.instrument = self.cache.instrument(self.config.instrument_id)
        if self.config.form == "b":
            self.register_indicator_for_bars(self.config.bar_type, self.fast)
            self.register_indicator_for_bars(self.config.bar_type, self.slow)
        self.subscribe_bars(self.config.bar_type)

    def on_bar(self, bar):
        if self.config.form == "e":
            return
        if self.config.form == "a":
            target = self.signal.update(bar.close.as_double())
        else:
            fast = self.fast.value if self.fast.initialized else float("nan")
            slow = self.slow.value if self.slow.initialized else float("nan")
            target = self.target = signal_from_means(fast, slow, self.target)
        if bar.ts_event == self.config.last_ts or target == self.held:
            return  # the other tools cannot fill an order decided on the last bar
        side = OrderSide.BUY if target > self.held else OrderSide.SELL
        order = self.order_factory.market(self.config.instrument_id, side,
                                          self.instrument.make_qty(abs(target - self.held)))
        self.held = target
        self.submit_order(order)

    def on_order_filled(self, event):
        lots = float(event.last_qty)
        self.fills.append((lots if event.order_side == OrderSide.BUY else -lots, event.last_px.as_double()))

    def on_position_closed(self, event):
        self.closed.append(event.realized_pnl.as_double())


def main():
    path, form = sys.argv[1], sys.argv[2]
    meta = read_meta(path)
    frame = pd.read_csv(path)
    # Nautilus stamps a bar with its end.
    frame.index = pd.to_datetime(frame.pop("datetime") + 60_000_000_000, unit="ns", utc=True)
    frame["volume"] = 1e9

    venue = Venue("SHFE")
    instrument_id = InstrumentId(Symbol(meta["symbol"].split(".", 1)[1]), venue)
    tick = meta["price_tick"]
    decimals = max(0, -Decimal(str(tick)).as_tuple().exponent)
    instrument = FuturesContract(
        instrument_id=instrument_id, raw_symbol=instrument_id.symbol, asset_class=AssetClass.COMMODITY,
        currency=CNY, price_precision=decimals, price_increment=Price(tick, decimals),
        multiplier=Quantity.from_int(int(meta["volume_multiple"])), lot_size=Quantity.from_int(1),
        underlying=meta["symbol"], activation_ns=0, expiration_ns=int(frame.index[-1].value) + 86_400_000_000_000,
        ts_event=0, ts_init=0, margin_init=Decimal("0"), margin_maint=Decimal("0"),
        maker_fee=Decimal("0"), taker_fee=Decimal("0"))
    bar_type = BarType.from_str(f"{instrument_id}-1-MINUTE-LAST-EXTERNAL")
    bars = BarDataWrangler(bar_type, instrument).process(frame)

    engine = BacktestEngine(BacktestEngineConfig(trader_id=TraderId("BENCH-001"),
                                                 logging=LoggingConfig(log_level="ERROR", bypass_logging=True),
                                                 run_analysis=False))
    engine.add_venue(venue=venue, oms_type=OmsType.NETTING, account_type=AccountType.MARGIN,
                     base_currency=CNY, starting_balances=[Money(1e12, CNY)], bar_execution=True)
    engine.add_instrument(instrument)
    engine.add_data(bars)
    strategy = CrossoverStrategy(CrossoverConfig(instrument_id=instrument_id, bar_type=bar_type, form=form,
                                                 last_ts=bars[-1].ts_event))
    engine.add_strategy(strategy)
    result.start()
    engine.run()
    result.stop()
    count, points = closed_round_trips(strategy.fills)
    result.emit(len(bars), len(strategy.closed), sum(strategy.closed),
                "close of the deciding bar (market order from on_bar)",
                {"fills_round_trips": count, "fills_profit": points * meta["volume_multiple"]})
    engine.dispose()


main()
