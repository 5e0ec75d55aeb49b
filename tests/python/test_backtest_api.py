"""Backtests through ZvApi: a scripted strategy, its printed report checked against figures computed
here from the printed trades and daily balances, determinism, no look-ahead, a holiday week and a
contract's expiry. Each backtest runs in a fresh interpreter."""

import math
import re

import numpy as np
import pytest

import zelvar2
from api_scenario import make_env, run

pytestmark = pytest.mark.skipif(not hasattr(zelvar2, "ZvBacktest"), reason="backtests are not built yet")

END_LINE = "----------- Backtest finished, press [Ctrl + C] to exit. -----------"

# Opens and closes on known bars of SHFE.cu2408 over one week: two lots long at bar 10, one closed
# today at bar 40, the other closed the next day (yesterday's lot), then one lot short and covered.
SCRIPTED = """
import datetime as dt
SYMBOL = "SHFE.cu2408"
api = zelvar2.ZvApi(zelvar2.ZvSim(1000000), auth=AUTH, disable_print=DISABLE_PRINT,
                    backtest=zelvar2.ZvBacktest(dt.date(2024, 6, 3), dt.date(2024, 6, 7)))
klines = api.get_kline_serial(SYMBOL, 60, 10)
quote = api.get_quote(SYMBOL)
emit({"multiplier": quote.volume_multiple})
plan = {10: ("BUY", "OPEN", 2), 40: ("SELL", "CLOSETODAY", 1), 700: ("SELL", "CLOSE", 1),
        950: ("SELL", "OPEN", 1), 1000: ("BUY", "CLOSETODAY", 1)}
bars = 0
try:
    while True:
        api.wait_update()
        if api.is_changing(klines.iloc[-1], "datetime"):
            bars += 1
            if bars in plan:
                direction, offset, volume = plan[bars]
                price = quote.ask_price1 if direction == "BUY" else quote.bid_price1
                api.insert_order(SYMBOL, direction, offset, volume, price)
except zelvar2.BacktestFinished as e:
    emit({"finished": str(e), "bars": bars})
"""


def backtest(env, disable_print=False):
    return run(env, f"DISABLE_PRINT = {disable_print}\n" + SCRIPTED, timeout=300)


@pytest.fixture(scope="module")
def env(tmp_path_factory):
    return make_env(tmp_path_factory.mktemp("users"))


@pytest.fixture(scope="module")
def scripted(env):
    return backtest(env)


def report_lines(lines):
    start = lines.index(" INFO - 模拟交易成交记录")
    return lines[start:]


def fmt_g(x):
    """A number as a default-formatted C++ stream writes it (%g)."""
    if math.isnan(x):
        return "nan"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    return format(x, "g")


def expected_summary(trades, balances, init_balance, multiplier):
    """The summary line from the printed trades and daily balances, computed independently."""
    opens = [dict(t) for t in trades if t["offset"] == "OPEN"]
    profit_value = profit_volumes = loss_value = loss_volumes = 0.0
    for close in (t for t in trades if t["offset"] != "OPEN"):
        remaining = close["volume"]
        open_direction = "BUY" if close["direction"] == "SELL" else "SELL"
        for lot in opens:
            if lot["symbol"] != close["symbol"] or lot["direction"] != open_direction:
                continue
            matched = min(lot["volume"], remaining)
            remaining -= matched
            lot["volume"] -= matched
            diff = close["price"] - lot["price"] if close["direction"] == "SELL" else lot["price"] - close["price"]
            if diff >= 0:
                profit_value += diff * matched * multiplier
                profit_volumes += matched
            else:
                loss_value += diff * matched * multiplier
                loss_volumes += matched
    winning = np.float32(profit_volumes / (profit_volumes + loss_volumes)) if profit_volumes + loss_volumes else 0.0
    avg_profit = profit_value / profit_volumes if profit_volumes else 0.0
    avg_loss = loss_value / loss_volumes if loss_volumes else 0.0
    ratio = abs(avg_profit / avg_loss) if loss_volumes and avg_loss else 0.0
    growth = balances[-1] / init_balance
    ror = np.float32(growth - 1)
    pre = [init_balance] + balances[:-1]
    returns = [b / p - 1 for b, p in zip(balances, pre)]
    n = len(returns)
    annual = growth ** (250 / n) - 1
    mean = sum(returns) / n
    sd = math.sqrt(sum((r - mean) ** 2 for r in returns) / (n - 1))
    sharpe = np.float32(15.811388300841896 * (mean - 0.0001) / sd) if sd else 0.0
    peak, drawdown = 0.0, 0.0
    for b in balances:
        peak = max(peak, b)
        drawdown = max(drawdown, (peak - b) / peak)
    return (f"胜率:{fmt_g(float(winning) * 100.0)}%, 盈亏额比例:{fmt_g(ratio)}, 收益率:{fmt_g(float(ror) * 100.0)}%, "
            f"年化收益率:{fmt_g(annual * 100.0)}%, 最大回撤:{fmt_g(drawdown * 100.0)}%, 年化夏普率:{fmt_g(float(sharpe))}")


TRADE_LINE = re.compile(r" INFO - 时间: (\S+ \S+), 合约: (\S+), 开平:(\w+), 方向:(\w+), 手数:(\d+), 价格:(\S+), 手续费:(\S+)$")
ACCOUNT_LINE = re.compile(r" INFO - 日期: (\d{4}-\d\d-\d\d), 账户权益: (\S+), 可用资金:\S+, 浮动盈亏:\S+, 持仓盈亏:\S+, "
                          r"平仓盈亏:\S+, 市值:(?P<value>\S+), 保证金:(\S+), 手续费:\S+, 风险度:\S+$")


def parse_report(lines):
    lines = report_lines(lines)
    account_header = lines.index(" INFO - 模拟交易账户资金")
    trades = []
    for line in lines[1:account_header]:
        m = TRADE_LINE.match(line)
        assert m, line
        trades.append({"time": m[1], "symbol": m[2], "offset": m[3], "direction": m[4], "volume": int(m[5]),
                       "price": float(m[6]), "commission": float(m[7])})
    days = []
    for line in lines[account_header + 1:]:
        m = ACCOUNT_LINE.match(line)
        if not m:
            break
        days.append({"date": m[1], "balance": float(m[2]), "market_value": float(m["value"]), "margin": float(m[4])})
    summary = lines[account_header + 1 + len(days)]
    return trades, days, summary, lines[account_header + 2 + len(days):]


def test_scripted_backtest_reports_its_trades_and_figures(scripted):
    assert scripted.last == {"finished": "回测结束!", "bars": scripted.last["bars"]}
    multiplier = scripted.values[0]["multiplier"]
    trades, days, summary, rest = parse_report(scripted.lines)
    assert [(t["offset"], t["direction"], t["volume"]) for t in trades] == [
        ("OPEN", "BUY", 2), ("CLOSETODAY", "SELL", 1), ("CLOSE", "SELL", 1), ("OPEN", "SELL", 1),
        ("CLOSETODAY", "BUY", 1)]
    assert [d["date"] for d in days] == ["2024-06-03", "2024-06-04", "2024-06-05", "2024-06-06", "2024-06-07"]
    assert summary == expected_summary(trades, [d["balance"] for d in days], 1000000.0, multiplier)
    assert rest[0] == END_LINE
    # Everything is flat at the end: no margin left on the last day.
    assert days[-1]["margin"] == 0.0


# Holds or trades one contract (futures, or a call picked near a share of the underlying's price) from
# the first quote on. A case's STEP runs after every update, with the contract's quote and position.
HOLDING = """
import datetime as dt
api = zelvar2.ZvApi(zelvar2.ZvSim(1000000), auth=AUTH,
                    backtest=zelvar2.ZvBacktest(dt.date(*START), dt.date(*END)))
underlying = api.get_quote(UNDERLYING)
quote = position = None
try:
    while True:
        api.wait_update()
        if quote is None:
            if underlying.last_price != underlying.last_price:
                continue
            symbol = UNDERLYING
            if MONEYNESS:
                chain = [s for side in api.query_all_level_options(UNDERLYING, underlying.last_price, "CALL")
                         for s in side]
                target = underlying.last_price * MONEYNESS
                symbol = min(api.get_quote_list(chain), key=lambda q: abs(q.strike_price - target)).symbol
            quote, position = api.get_quote(symbol), api.get_position(symbol)
        if quote.ask_price1 == quote.ask_price1 and quote.bid_price1 == quote.bid_price1:
            STEP(quote, position)
except zelvar2.BacktestFinished:
    emit({"symbol": symbol, "multiplier": quote.volume_multiple, "pos": position.pos})
"""


def order_once(direction, volume):
    return f"""
def STEP(quote, position):
    global ordered
    if not globals().get("ordered"):
        api.insert_order(symbol, "{direction}", "OPEN", {volume},
                         quote.ask_price1 if "{direction}" == "BUY" else quote.bid_price1)
        ordered = True
"""


# Bought in the morning, sold from 14:00 on, every day: nothing is held at any close.
IN_AND_OUT = """
bought, sold = set(), set()
def STEP(quote, position):
    day, clock = quote.datetime[:10], quote.datetime[11:16]
    if "09:30" <= clock < "14:00" and day not in bought:
        bought.add(day)
        api.insert_order(symbol, "BUY", "OPEN", 20, quote.ask_price1)
    elif clock >= "14:00" and day in bought and day not in sold and position.pos_long > 0:
        sold.add(day)
        api.insert_order(symbol, "SELL", "CLOSE", position.pos_long, quote.bid_price1)
"""


HELD_OVER_ROLLS = [
    # name, underlying, start, end, moneyness (0: the future itself), step, what the account holds
    ("futures only", "DCE.m2409", (2024, 4, 8), (2024, 4, 19), 0, order_once("BUY", 5), "futures"),
    ("long option held", "DCE.m2409", (2024, 4, 8), (2024, 4, 19), 1.0, order_once("BUY", 30), "options"),
    ("short option held", "DCE.m2409", (2024, 4, 8), (2024, 4, 19), 1.0, order_once("SELL", 30), "options"),
    ("option in and out within a day", "DCE.m2409", (2024, 4, 8), (2024, 4, 19), 1.0, IN_AND_OUT, "nothing"),
    # The m2405 options' last trading day lies inside the range; the call starts in the money.
    ("option held to expiry", "DCE.m2405", (2024, 4, 17), (2024, 4, 30), 0.97, order_once("BUY", 10), "expires"),
]

SUMMARY_NUMBERS = re.compile(r"[-+]?(?:\d+\.?\d*(?:e[-+]?\d+)?|nan|inf)")


@pytest.mark.parametrize("name,underlying,start,end,moneyness,step,holds", HELD_OVER_ROLLS,
                         ids=[case[0] for case in HELD_OVER_ROLLS])
def test_sharpe_ratio_follows_the_printed_daily_lines(env, name, underlying, start, end, moneyness, step, holds):
    out = run(env, f"UNDERLYING, START, END, MONEYNESS = {underlying!r}, {start}, {end}, {moneyness}\n"
              + HOLDING.replace("try:", step + "try:", 1), timeout=300)
    trades, days, summary, rest = parse_report(out.lines)
    assert trades and len(days) >= 5 and rest[0] == END_LINE
    values = [d["market_value"] for d in days]
    if holds in ("futures", "nothing"):
        assert values == [0.0] * len(days)
    else:
        # Option value is carried over day rolls: the case is the one the report must get right.
        assert any(values[:-1]), values
    if holds == "nothing":
        assert len(trades) >= 4
    if holds == "expires":
        assert values[-1] == 0.0 and out.last["pos"] == 0
    # Each day's printed balance against the day before's, the first against the initial capital.
    expected = expected_summary(trades, [d["balance"] for d in days], 1000000.0, out.last["multiplier"])
    printed, wanted = SUMMARY_NUMBERS.findall(summary), SUMMARY_NUMBERS.findall(expected)
    assert summary.endswith("年化夏普率:" + printed[-1])
    assert float(printed[-1]) == pytest.approx(float(wanted[-1]), rel=1e-5), (summary, expected)
    # The other figures are the same as ever.
    assert [float(x) for x in printed] == pytest.approx([float(x) for x in wanted], rel=1e-5), (summary, expected)


def test_same_backtest_twice_gives_the_same_output(env, scripted):
    again = backtest(env)
    assert report_lines(again.lines) == report_lines(scripted.lines)
    # An account without an id is keyed by its object's address: the only text allowed to differ.
    def notices(result):
        return [re.sub(r"账户 \d+", "账户 <key>", line) for line in result.lines if "通知" in line]
    assert notices(again) == notices(scripted)


def test_disable_print_keeps_only_the_end_line(env):
    quiet = backtest(env, disable_print=True)
    assert " INFO - 模拟交易成交记录" not in quiet.lines
    assert not any(line.startswith("胜率:") for line in quiet.lines)
    assert END_LINE in quiet.lines
    assert quiet.last["finished"] == "回测结束!"


def test_no_look_ahead_at_any_step(env):
    out = run(env, """
import datetime as dt
api = zelvar2.ZvApi(auth=AUTH, disable_print=True,
                    backtest=zelvar2.ZvBacktest(dt.date(2024, 6, 4), dt.date(2024, 6, 5)))
klines = api.get_kline_serial("DCE.m2409", 60, 5)
quote = api.get_quote("DCE.m2409")
bad, steps, last = [], 0, None
try:
    while True:
        api.wait_update()
        steps += 1
        bar_start, close = int(klines.iloc[-1]["datetime"]), float(klines.iloc[-1]["close"])
        tick_time = quote.datetime
        # The quote lies inside the newest bar, carries its close, and time never runs back.
        t = dt.datetime.fromisoformat(tick_time).replace(tzinfo=dt.timezone(dt.timedelta(hours=8)))
        ns = int(t.timestamp()) * 10**9 + t.microsecond * 1000
        if not (bar_start <= ns < bar_start + 60 * 10**9) or close != quote.last_price or (last and ns < last):
            bad.append([steps, bar_start, tick_time, close, quote.last_price])
        last = ns
except zelvar2.BacktestFinished:
    emit({"steps": steps, "bad": bad[:5]})
""", timeout=300)
    assert out.last["steps"] > 500
    assert out.last["bad"] == []


def test_holiday_week_and_expiry(env):
    out = run(env, """
import datetime as dt
api = zelvar2.ZvApi(zelvar2.ZvSim(1000000), auth=AUTH, disable_print=True,
                    backtest=zelvar2.ZvBacktest(dt.date(2024, 9, 26), dt.date(2024, 10, 17)))
held = "SHFE.cu2410"  # last trading day 2024-10-15
klines = api.get_kline_serial(held, 24 * 3600, 30)
quote = api.get_quote(held)
position = api.get_position(held)
account = api.get_account()
ordered, days = False, set()
try:
    while True:
        api.wait_update()
        if not ordered:
            api.insert_order(held, "BUY", "OPEN", 1, quote.ask_price1)
            ordered = True
        for ns in klines["datetime"]:
            if ns == ns:
                days.add(dt.datetime.fromtimestamp(ns / 1e9, dt.timezone(dt.timedelta(hours=8))).date().isoformat())
except zelvar2.BacktestFinished:
    emit({"days": sorted(days), "pos_long": position.pos_long, "margin": account.margin,
          "close_profit": account.close_profit, "frozen": account.frozen_margin})
""", timeout=300)
    days = out.last["days"]
    assert not [d for d in days if "2024-10-01" <= d <= "2024-10-07"], days
    assert "2024-09-30" in days and "2024-10-08" in days
    # Held through its last trading day, the contract is settled at the next roll: nothing stays locked.
    assert out.last["pos_long"] == 0
    assert out.last["margin"] == 0 and out.last["frozen"] == 0


def test_a_continuous_quote_follows_its_roll_through_every_later_quote(env):
    # CFFEX.IF2406 hands over to IF2407 on Thursday 2024-06-20, two days before its expiry.
    out = run(env, """
import datetime as dt
api = zelvar2.ZvApi(zelvar2.ZvSim(1000000), auth=AUTH, disable_print=True,
                    backtest=zelvar2.ZvBacktest(dt.date(2024, 6, 19), dt.date(2024, 6, 20)))
quote = api.get_quote("CONT.CFFEX.IF")
klines = api.get_kline_serial("CONT.CFFEX.IF", 60, 10)
shown, quotes = [], 0
try:
    while True:
        api.wait_update()
        if api.is_changing(quote, "datetime"):
            quotes += 1
            if not shown or shown[-1] != quote.underlying_symbol:
                shown.append(quote.underlying_symbol)
except zelvar2.BacktestFinished:
    emit({"shown": shown, "quotes": quotes})
""", timeout=300)
    assert out.last["shown"] == ["CFFEX.IF2406", "CFFEX.IF2407"]
    assert out.last["quotes"] > 400


def test_queries_in_a_backtest_show_the_contracts_of_the_backtest_day(env):
    out = run(env, """
import datetime as dt
api = zelvar2.ZvApi(auth=AUTH, disable_print=True,
                    backtest=zelvar2.ZvBacktest(dt.date(2022, 3, 1), dt.date(2022, 3, 3)))
emit({"cu": api.query_quotes("FUTURE", "SHFE", "cu"), "cu_live": api.query_quotes("FUTURE", "SHFE", "cu", expired=False),
      "main": api.query_cont_quotes("SHFE", "cu")})
""", timeout=300)
    months = sorted(s[len("SHFE.cu"):] for s in out.last["cu"])
    assert months, out.last
    assert max(out.last["cu_live"]) < "SHFE.cu2304", "a contract listed after the backtest day is shown"
    assert "SHFE.cu2203" in out.last["cu_live"] or "SHFE.cu2204" in out.last["cu_live"]
    assert out.last["main"] and out.last["main"][0].startswith("SHFE.cu22")



# Options held through their expiry: an index option settles on the price its index's futures
# settle at (the index's mean over the last two hours), so a conversion (call - put against the
# future) is flat; an ETF option settles on the ETF's close that day.
EXPIRY_CASES = {
    "index option conversion": dict(
        start=(2025, 7, 17), end=(2025, 7, 21), reference=("settlement", "CFFEX.IF2507"),
        legs=[("CFFEX.IO2507-C-2400", "BUY", 3), ("CFFEX.IO2507-P-2400", "SELL", 3), ("CFFEX.IF2507", "SELL", 1)]),
    "ETF option straddle": dict(
        start=(2024, 6, 25), end=(2024, 6, 27), reference=("close", "SSE.510050"),
        legs=[("CALL", "BUY", 2), ("PUT", "SELL", 1)]),
}


@pytest.mark.parametrize("case", EXPIRY_CASES)
def test_options_held_to_expiry_settle_on_their_reference_price(env, case):
    c = EXPIRY_CASES[case]
    out = run(env, f"""
import datetime as dt
legs, (kind, reference) = {c["legs"]!r}, {c["reference"]!r}
api = zelvar2.ZvApi(zelvar2.ZvSim(1000000), auth=AUTH, disable_print=True,
                    backtest=zelvar2.ZvBacktest(dt.date{c["start"]!r}, dt.date{c["end"]!r}))
account = api.get_account()
ref_quote = api.get_quote(reference)
days = api.get_kline_serial(reference, 86400, 5)
if legs[0][0] in ("CALL", "PUT"):  # ETF options of the month at the strike nearest the ETF
    strike = round(round(ref_quote.pre_close / 0.05) * 0.05, 2)
    legs = [(api.query_options(reference, cp, 2024, 6, strike, has_A=False)[0], d, v) for cp, d, v in legs]
quotes = [api.get_quote(s) for s, _, _ in legs]
positions = [api.get_position(s) for s, _, _ in legs]
orders, commission = None, None
try:
    while True:
        api.wait_update()
        if orders is None and all(q.ask_price1 == q.ask_price1 and q.bid_price1 == q.bid_price1 for q in quotes):
            orders = [api.insert_order(s, d, "OPEN", v, q.ask_price1 if d == "BUY" else q.bid_price1)
                      for (s, d, v), q in zip(legs, quotes)]
            commission = account.commission  # the day's, all of it: the orders filled at once
except zelvar2.BacktestFinished:
    emit({{"legs": [[d, v, q.volume_multiple, q.strike_price if q.ins_class == "OPTION" else None, q.option_class,
                    o.trade_price, o.volume_left, p.pos_long + p.pos_short, q.expire_datetime, q.settlement]
                   for (s, d, v), q, o, p in zip(legs, quotes, orders, positions)],
          "settlement": ref_quote.settlement, "days": [[t, x] for t, x in zip(days["datetime"], days["close"])],
          "commission": commission, "balance": account.balance}})
""", timeout=300).last
    legs = out["legs"]
    for d, v, mult, strike, option_class, price, left, held, *_ in legs:
        assert left == 0 and held == 0, "every leg filled, and settled at expiry"
    if c["reference"][0] == "settlement":
        s = out["settlement"]
    else:  # the close of the options' last trading day
        expire = int(legs[0][8])  # 15:00 of that day, in seconds
        last_day = ((expire + 8 * 3600) // 86400 * 86400 - 8 * 3600) * 1_000_000_000
        s = next(x for t, x in out["days"] if t == last_day)
    assert s == s

    def value(strike, option_class):
        if strike is None:
            return s
        return max(0.0, s - strike) if option_class == "CALL" else max(0.0, strike - s)

    # Each quote shows as its settlement the price its lots were booked at.
    assert [leg[9] for leg in legs] == pytest.approx([value(leg[3], leg[4]) for leg in legs], abs=1e-9)
    settled = sum((1 if d == "BUY" else -1) * v * mult * (value(strike, cls) - price)
                  for d, v, mult, strike, cls, price, *_ in legs)
    assert out["balance"] == pytest.approx(1_000_000 + settled - out["commission"], abs=1e-6)
    if len(legs) == 3:
        # The conversion locked its value when it was opened: futures price less strike, less call plus put.
        (_, _, m, k, _, call, *_), (_, _, _, _, _, put, *_), (_, _, fm, _, _, future, *_) = legs
        assert 3 * m == fm
        assert out["balance"] == pytest.approx(1_000_000 + fm * (future - k - call + put) - out["commission"], abs=1e-6)
