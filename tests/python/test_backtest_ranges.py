"""Backtest ranges through ZvApi: dates are trading days of the exchange whatever TZ says, and a
backtest runs to its end however its contracts expire. Each backtest runs in a fresh interpreter."""

import re

import pytest

import zelvar2
from api_scenario import make_env, run

pytestmark = pytest.mark.skipif(not hasattr(zelvar2, "ZvBacktest"), reason="backtests are not built yet")

# One lot bought on the first update, sold on bar SELL_AT; reports the bars it saw.
STRATEGY = """
import datetime as dt
CST = dt.timezone(dt.timedelta(hours=8))
def cst(ns):
    return dt.datetime.fromtimestamp(ns / 1e9, CST).strftime("%Y-%m-%d %H:%M")
api = zelvar2.ZvApi(zelvar2.ZvSim(1000000, "sim1"), auth=AUTH,
                    backtest=zelvar2.ZvBacktest(dt.date(*START), dt.date(*END)))
klines = api.get_kline_serial(SYMBOL, 60, 5)
quote = api.get_quote(SYMBOL)
others = {s: api.get_quote(s) for s in OTHERS}
position = api.get_position(SYMBOL)
bars, moves, updates = [], {s: set() for s in OTHERS}, 0
try:
    while True:
        api.wait_update()
        updates += 1
        if updates == 1:
            api.insert_order(SYMBOL, "BUY", "OPEN", 1, quote.ask_price1)
        if api.is_changing(klines.iloc[-1], "datetime"):
            bars.append(cst(klines.datetime.iloc[-1]))
            if len(bars) == SELL_AT:
                api.insert_order(SYMBOL, "SELL", "CLOSE", 1, quote.bid_price1)
        for s, q in others.items():
            moves[s].add((q.datetime, q.last_price))
except zelvar2.BacktestFinished:
    emit({"first": bars[:1], "last": bars[-1:], "bars": len(bars), "updates": updates,
          "pos_long": position.pos_long,
          "others": {s: [len(m), max(m)[0][:10] if m else ""] for s, m in moves.items()}})
"""

ACCOUNT_LINE = re.compile(r" INFO - 日期: (\d{4}-\d\d-\d\d), 账户权益: ")
TRADE_LINE = re.compile(r" INFO - 时间: (\S+ \S+), 合约: ")


def backtest(env, start, end, symbol="SHFE.cu2612", others=(), tz=None, sell_at=600):
    header = (f"START = {start!r}\nEND = {end!r}\nSYMBOL = {symbol!r}\nOTHERS = {list(others)!r}\n"
              f"SELL_AT = {sell_at!r}\n")
    return run(dict(env, TZ=tz) if tz else env, header + STRATEGY, timeout=300)


def daily_dates(out):
    return [m[1] for m in map(ACCOUNT_LINE.match, out.lines) if m]


def trade_times(out):
    return [m[1] for m in map(TRADE_LINE.match, out.lines) if m]


@pytest.fixture(scope="module")
def env(tmp_path_factory):
    return make_env(tmp_path_factory.mktemp("users"))


@pytest.mark.timeout(900)
def test_a_date_range_plays_the_same_trading_days_whatever_the_time_zone(env):
    # Tuesday to Saturday: Monday's night session belongs to Tuesday; Friday night to next Monday.
    runs = {tz: backtest(env, (2026, 11, 3), (2026, 11, 7), tz=tz)
            for tz in ("UTC", "Asia/Shanghai", "America/New_York")}
    outputs = {tz: out.lines for tz, out in runs.items()}
    assert outputs["UTC"] == outputs["Asia/Shanghai"] == outputs["America/New_York"]
    out = runs["UTC"]
    assert out.last["first"] == ["2026-11-02 21:00"]
    assert out.last["last"] == ["2026-11-06 14:59"]
    # Tuesday to Friday, and no daily line for the Monday after the Saturday end.
    assert daily_dates(out) == ["2026-11-03", "2026-11-04", "2026-11-05", "2026-11-06"]
    # The order sent on the first update fills on the first night bar, not before it.
    assert trade_times(out)[0].startswith("2026-11-02 21:00:")


@pytest.mark.parametrize(
    "start, end, first, last, days",
    [
        # a one-day range plays that trading day, from the night before it
        ((2026, 11, 4), (2026, 11, 4), ["2026-11-03 21:00"], ["2026-11-04 14:59"], ["2026-11-04"]),
        # National Day and its weekend: no trading day, an empty report at once
        ((2026, 10, 1), (2026, 10, 7), [], [], []),
    ],
    ids=["one_day", "holidays_only"],
)
def test_short_date_ranges(env, start, end, first, last, days):
    out = backtest(env, start, end)
    assert (out.last["first"], out.last["last"]) == (first, last)
    assert daily_dates(out) == days
    if not days:
        assert out.last["updates"] <= 1
        assert trade_times(out) == []
        assert " INFO - 模拟交易账户资金" in out.lines
        # Nothing played, nothing lost.
        assert any(line.startswith("胜率:0%, 盈亏额比例:0, 收益率:0%,") for line in out.lines), out.lines[-4:]


def test_a_later_quote_moves_on_after_the_charted_contract_expires(env):
    # SHFE.cu2408 trades last on 2024-08-15; the range and the quote of cu2409 go on to 08-20.
    out = backtest(env, (2024, 8, 12), (2024, 8, 20), symbol="SHFE.cu2408", others=["SHFE.cu2409"])
    assert out.last["last"][0] <= "2024-08-15 15:00"
    count, newest = out.last["others"]["SHFE.cu2409"]
    assert newest == "2024-08-20"
    # One move per minute step at least through the three trading days after the expiry.
    assert count > 3 * 400
    assert daily_dates(out)[-1] == "2024-08-20"


def test_a_backtest_whose_only_series_expires_ends_at_its_end_date(env):
    out = backtest(env, (2024, 8, 12), (2024, 8, 20), symbol="SHFE.cu2408", sell_at=None)
    assert daily_dates(out) == ["2024-08-12", "2024-08-13", "2024-08-14", "2024-08-15", "2024-08-16",
                                "2024-08-19", "2024-08-20"]
    assert out.last["last"][0] <= "2024-08-15 15:00"
    # The lot still held at expiry was settled at the day roll.
    assert out.last["pos_long"] == 0
