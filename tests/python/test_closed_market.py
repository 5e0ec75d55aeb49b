"""Orders trade only while their instrument trades: outside its sessions the venue refuses them
for every account kind, freezing nothing; the target-position task holds its orders instead.
Each scenario runs in a fresh interpreter (the core and the mocked clock are process-wide)."""

import datetime as dt

import pytest

import zelvar2
from api_scenario import make_user_env, run

pytestmark = pytest.mark.skipif(not hasattr(zelvar2, "ZvRxStock"), reason="the securities account is not built yet")

UTC8 = dt.timezone(dt.timedelta(hours=8))


def at(text):
    return int(dt.datetime.strptime(text, "%Y-%m-%d %H:%M").replace(tzinfo=UTC8).timestamp()) * 10**9


# In time order (the venue rolls its trading day with the clock): the moment, whether SHFE.cu2408
# trades (night 21:00-01:00, day 09:00-10:15 10:30-11:30 13:30-15:00) and whether SSE.600000
# trades (09:30-11:30 13:00-15:00). 2024-06-10 is a holiday, so the Friday before has no night.
MOMENTS = [
    ("night without a session", "2024-06-07 21:30", False, False),
    ("weekend", "2024-06-08 10:00", False, False),
    ("holiday", "2024-06-10 10:00", False, False),
    ("before the open", "2024-06-12 08:30", False, False),
    ("futures open first", "2024-06-12 09:15", True, False),
    ("both trade", "2024-06-12 10:00", True, True),
    ("10:15 break", "2024-06-12 10:20", False, True),
    ("lunch", "2024-06-12 12:00", False, False),
    ("stocks reopen first", "2024-06-12 13:15", False, True),
    ("after the close", "2024-06-12 15:30", False, False),
    ("night session", "2024-06-12 21:30", True, False),
]

KINDS = {
    "futures": ("zelvar2.ZvSim(10000000)", "SHFE.cu2408",
                'api.insert_order(S, "BUY", "OPEN", 1, q.ask_price1 + 5 * q.price_tick)',
                "a.frozen_margin + a.frozen_commission", "o.last_msg"),
    "stock": ("zelvar2.ZvRxStock()", "SSE.600000",
              'api.insert_order(S, "BUY", 100, round(q.ask_price1 + 5 * q.price_tick, 2))',
              "a.buy_frozen_balance + a.buy_frozen_fee", "o.status_msg"),
}


@pytest.fixture(scope="module")
def env(tmp_path_factory):
    return make_user_env(tmp_path_factory.mktemp("users"))


@pytest.mark.parametrize("kind", sorted(KINDS))
@pytest.mark.timeout(120)
def test_orders_outside_the_sessions_are_refused_without_freezing(env, kind):
    account, symbol, insert, frozen, message = KINDS[kind]
    moments = [(name, at(when)) for name, when, *_ in MOMENTS]
    r = run(env, f"""
import _zelvar2_testkit as kit
S = {symbol!r}
api = zelvar2.ZvApi({account}, auth=AUTH, disable_print=True, _mock_date_time={moments[0][1]})
q = api.get_quote(S)
seen = []
for name, when in {moments!r}:
    kit.mock_date_time(when)
    for _ in range(3):
        api.wait_update(time.time())  # the quotes as of the new time
    o = {insert}
    a = api.get_account()
    seen.append([name, o.status, {message}, o.volume_left, {frozen}])
emit(seen)
""")
    expected_trading = {name: (f if kind == "futures" else s) for name, _, f, s in MOMENTS}
    closed_text = f"下单失败, 合约 {symbol} 当前不在交易时间内."
    volume = 1 if kind == "futures" else 100
    for name, status, msg, left, held in r.last:
        assert status == "FINISHED", name
        assert held == 0, name
        if expected_trading[name]:
            assert left == 0 and msg != closed_text, name
        else:
            assert (msg, left) == (closed_text, volume), name


# CFFEX.IF2406 trades 09:30-11:30 and 13:00-15:00: from 13:00 the clock steps with its bars while
# SHFE.cu2408 is still at lunch until 13:30.
LUNCH_BACKTEST = """
import datetime as dt
S = "SHFE.cu2408"
api = zelvar2.ZvApi(zelvar2.ZvSim(1000000), auth=AUTH, disable_print=True,
                    backtest=zelvar2.ZvBacktest(dt.datetime(2024, 6, 12, 11, 0), dt.datetime(2024, 6, 12, 14, 30)))
index = api.get_quote("CFFEX.IF2406")
quote = api.get_quote(S)
pos = api.get_position(S)
task = zelvar2.TargetPosTask(api, S)
errors, target_set = [], None
while index.datetime < "2024-06-12 14:00":
    try:
        api.wait_update()
    except zelvar2.BacktestFinished:
        break
    except RuntimeError as e:
        errors.append(str(e))
    if target_set is None and "2024-06-12 13:00" <= index.datetime < "2024-06-12 13:30":
        target_set = index.datetime
        task.set_target_volume(2)
orders = [[o.insert_date_time, o.status, o.last_msg] for o in api.get_order().values()]
emit({"errors": errors, "target_set": target_set, "net": pos.pos_long - pos.pos_short, "orders": orders})
"""


@pytest.mark.timeout(300)
def test_target_pos_task_holds_through_the_lunch_break_and_reaches_the_target_after_it(env):
    out = run(dict(env, TZ="Asia/Shanghai"), LUNCH_BACKTEST, timeout=300).last
    assert out["errors"] == []
    assert out["target_set"] is not None
    assert out["net"] == 2
    reopen = at("2024-06-12 13:30")
    assert out["orders"], "the task placed its orders"
    for inserted, status, msg in out["orders"]:
        assert inserted >= reopen, "nothing sent while the market is at lunch"
        assert "当前不在交易时间内" not in msg


# Every trade of a backtest lies inside the contract's sessions, however often the strategy orders:
# none over the weekend, on the holiday, or on the Friday night before it.
TRADES_BACKTEST = """
import datetime as dt
S = "SHFE.cu2408"
api = zelvar2.ZvApi(zelvar2.ZvSim(10000000), auth=AUTH, disable_print=True,
                    backtest=zelvar2.ZvBacktest(dt.datetime(2024, 6, 7, 14, 50), dt.datetime(2024, 6, 11, 9, 30)))
quote = api.get_quote(S)
pos = api.get_position(S)
first, trades = None, {}
try:
    while True:
        api.wait_update()
        trades.update((k, t.trade_date_time) for k, t in api.get_trade().items())
        # An order sent at a reopen meets the first quote after it and may rest: start over.
        alive = [o for o in api.get_order().values() if o.status == "ALIVE"]
        for o in alive:
            api.cancel_order(o)
        if alive:
            continue
        if pos.pos_long == 0:
            o = api.insert_order(S, "BUY", "OPEN", 1, quote.ask_price1)
        else:
            offset = "CLOSETODAY" if pos.pos_long_today else "CLOSE"
            o = api.insert_order(S, "SELL", offset, 1, quote.bid_price1)
        if first is None:
            first = [o.status, o.volume_left, o.last_msg]
except zelvar2.BacktestFinished:
    pass
emit({"first": first, "trades": sorted(trades.values())})
"""


@pytest.mark.timeout(300)
def test_backtest_fills_only_inside_the_sessions(env):
    out = run(dict(env, TZ="Asia/Shanghai"), TRADES_BACKTEST, timeout=300).last
    assert out["first"][:2] == ["FINISHED", 0], out["first"]
    sessions = [(9 * 60, 10 * 60 + 15), (10 * 60 + 30, 11 * 60 + 30), (13 * 60 + 30, 15 * 60), (21 * 60, 24 * 60),
                (0, 60)]
    trades = [dt.datetime.fromtimestamp(t / 1e9, UTC8) for t in out["trades"]]
    assert len(trades) > 20
    for t in trades:
        minute = t.hour * 60 + t.minute
        assert any(a <= minute < b for a, b in sessions), t
        day = t.date() - dt.timedelta(days=1) if t.hour < 2 else t.date()
        assert day not in (dt.date(2024, 6, 7), dt.date(2024, 6, 8), dt.date(2024, 6, 9), dt.date(2024, 6, 10)) \
            or (day == dt.date(2024, 6, 7) and t.hour < 16), t


# A date range starts with the first session of its first trading day: an order sent on the first
# update trades. 2024-06-11 follows a holiday, so it opens at 09:00 without a night session.
FIRST_ORDER_BACKTEST = """
import datetime as dt
S = "SHFE.cu2408"
api = zelvar2.ZvApi(zelvar2.ZvSim(1000000), auth=AUTH, disable_print=True,
                    backtest=zelvar2.ZvBacktest(dt.date(2024, 6, 11), dt.date(2024, 6, 11)))
quote = api.get_quote(S)
api.wait_update()
o = api.insert_order(S, "BUY", "OPEN", 1, quote.ask_price1)
emit({"order": [o.status, o.volume_left, o.last_msg],
      "trades": [t.trade_date_time for t in api.get_trade().values()]})
"""


@pytest.mark.parametrize("tz", ["Asia/Shanghai", "UTC"])
@pytest.mark.timeout(120)
def test_a_backtests_first_order_fills_inside_a_session(env, tz):
    out = run(dict(env, TZ=tz), FIRST_ORDER_BACKTEST).last
    assert out["order"] == ["FINISHED", 0, "全部成交"]
    [traded] = out["trades"]
    assert at("2024-06-11 09:00") <= traded < at("2024-06-11 10:15")


# A strategy that orders on every bar, also on the first bar after each break: every trade is at a
# quote of the stretch of the session it trades in, never at one from before the break (the first
# order after a reopen trades at the reopened session's first quote).
EVERY_BAR_BACKTEST = """
import datetime as dt
S = "SHFE.cu2408"
api = zelvar2.ZvApi(zelvar2.ZvSim(10000000), auth=AUTH, disable_print=True,
                    backtest=zelvar2.ZvBacktest(dt.date(2024, 6, 12), dt.date(2024, 6, 12)))
quote = api.get_quote(S)
pos = api.get_position(S)
quotes, sent, trades = {}, {}, []
try:
    while True:
        api.wait_update()
        quotes[quote.datetime] = [quote.ask_price1, quote.bid_price1]
        for o in api.get_order().values():
            if o.status == "ALIVE":
                api.cancel_order(o)
        if pos.pos_long == 0:
            o = api.insert_order(S, "BUY", "OPEN", 1, quote.ask_price1 + 50 * quote.price_tick)
        else:
            o = api.insert_order(S, "SELL", "CLOSETODAY", 1, quote.bid_price1 - 50 * quote.price_tick)
        sent[o.order_id] = quote.datetime
        trades = [[t.order_id, t.trade_date_time, t.direction, t.price] for t in api.get_trade().values()]
except zelvar2.BacktestFinished:
    pass
emit({"quotes": quotes, "sent": sent, "trades": trades})
"""


def stretch_start(t):
    """When the stretch of SHFE.cu2408's sessions holding `t` began (21:00-01:00, 09:00-10:15,
    10:30-11:30, 13:30-15:00)."""
    minute = t.hour * 60 + t.minute
    if minute < 60:
        return (t - dt.timedelta(days=1)).replace(hour=21, minute=0, second=0, microsecond=0)
    start = max(s for s in (9 * 60, 10 * 60 + 30, 13 * 60 + 30, 21 * 60) if s <= minute)
    return t.replace(hour=start // 60, minute=start % 60, second=0, microsecond=0)


@pytest.mark.timeout(300)
def test_orders_sent_at_a_reopen_trade_at_the_reopened_sessions_first_quote(env):
    out = run(dict(env, TZ="Asia/Shanghai"), EVERY_BAR_BACKTEST, timeout=300).last
    quotes = {dt.datetime.strptime(k, "%Y-%m-%d %H:%M:%S.%f").replace(tzinfo=UTC8): v
              for k, v in out["quotes"].items()}
    sent = {k: dt.datetime.strptime(v, "%Y-%m-%d %H:%M:%S.%f").replace(tzinfo=UTC8) for k, v in out["sent"].items()}
    reopened = 0
    assert len(out["trades"]) > 400
    for order_id, traded_ns, direction, price in out["trades"]:
        traded = dt.datetime.fromtimestamp(traded_ns / 1e9, UTC8)
        side = 0 if direction == "BUY" else 1
        start = stretch_start(traded)
        assert start <= sent[order_id] or traded == min(q for q in quotes if q >= start), \
            "an order sent before a reopen trades on its first quote"
        shown = sorted(q for q in quotes if start <= q <= traded)
        assert shown, (order_id, traded)
        reopened += len(shown) == 1
        # The venue matches at the latest quote it holds, at most one update behind the strategy's.
        assert price in [quotes[q][side] for q in shown[-2:]], (order_id, traded, sent[order_id])
    assert reopened == 4, "the night, 09:00, 10:30 and 13:30 openings"


# A securities account on the live market (manual clock): an order sent at a reopen, while the
# venue still holds the quote from before the break, trades at the first quote after it; one sent
# inside a stretch trades at the quote it meets. Each case: the clock while the quote is published,
# the clock when the order is sent (nothing published since), market order or not, whether it
# trades at the quote from before.
STOCK_REOPENS = [
    ("same stretch", at("2024-06-12 10:00") + 10**9, at("2024-06-12 10:25"), False, True),
    ("lunch", at("2024-06-13 11:29") + 59_500_000_000, at("2024-06-13 13:00"), False, False),
    ("new trading day, market order", at("2024-06-14 14:59") + 59_500_000_000, at("2024-06-17 09:30"), True, False),
    ("night to morning", at("2024-06-18 14:59") + 59_500_000_000, at("2024-06-19 09:30"), False, False),
]


@pytest.mark.timeout(120)
def test_stock_orders_sent_at_a_reopen_trade_at_the_first_quote_after_it(env):
    cases = [case[:4] for case in STOCK_REOPENS]
    r = run(env, f"""
import _zelvar2_testkit as kit
kit.use_manual_clock(10**12)
S = "SSE.600000"
api = zelvar2.ZvApi(zelvar2.ZvRxStock(), auth=AUTH, disable_print=True, _mock_date_time={cases[0][1]})
q = api.get_quote(S)
seen = []
for name, quoted, sent, market in {cases!r}:
    kit.mock_date_time(quoted)
    for _ in range(3):
        api.wait_update(time.time())
    before = [q.datetime, q.ask_price1]
    kit.mock_date_time(sent)
    if market:
        o = api.insert_order(S, "BUY", 100)
    else:
        o = api.insert_order(S, "BUY", 100, round(q.ask_price1 + 20 * q.price_tick, 2))
    for _ in range(3):
        api.wait_update(time.time())
    seen.append([before, [q.datetime, q.ask_price1], o.status, o.status_msg,
                 [t.price for t in api.get_trade().values() if t.order_id == o.order_id]])
emit(seen)
""")
    for (name, quoted, sent, _, at_before), (before, after, status, msg, prices) in zip(STOCK_REOPENS, r.last):
        assert after[0] == dt.datetime.fromtimestamp(sent / 1e9, UTC8).strftime("%Y-%m-%d %H:%M:%S.%f"), name
        assert before[1] != after[1], f"{name}: the quotes must tell the fills apart"
        assert (status, msg) == ("FINISHED", "全部成交"), name
        assert prices == [before[1] if at_before else after[1]], name



# A market buy of puts sent at the night reopen, while the venue still holds the 14:59 quote, is
# paid for at the first quote after the reopen. The account's commission is set so that the
# balance covers the order exactly at the old ask; the new ask is dearer, so the order is refused
# with the arrival's text and holds nothing.
@pytest.mark.timeout(120)
def test_an_option_bought_at_a_reopen_is_paid_for_at_the_first_quote_after_it(env):
    r = run(env, f"""
import _zelvar2_testkit as kit
kit.use_manual_clock(10**12)
S, BALANCE = "DCE.m2409-P-3650", 100000
sim = zelvar2.ZvSim(BALANCE)
api = zelvar2.ZvApi(sim, auth=AUTH, disable_print=True, _mock_date_time={at("2024-06-03 14:59") + 59 * 10**9})
q = api.get_quote(S)
for _ in range(3):
    api.wait_update(time.time())
before, multiple = q.ask_price1, q.volume_multiple
lots = min(int(BALANCE // (before * multiple)), q.max_market_order_volume)
sim.set_commission(S, (BALANCE - lots * before * multiple) / lots)
kit.mock_date_time({at("2024-06-03 21:00")})
o = api.insert_order(S, "BUY", "OPEN", lots)
for _ in range(3):
    api.wait_update(time.time())
a = api.get_account()
emit({{"before": before, "after": q.ask_price1, "lots": lots, "status": o.status, "msg": o.last_msg,
       "left": o.volume_left, "trades": len(api.get_trade()), "available": a.available,
       "frozen": a.frozen_premium + a.frozen_commission, "commission": sim.get_commission(S, "OPEN")}})
""").last
    assert r["after"] > r["before"], "the put is dearer after the night break"
    need = r["lots"] * (r["after"] * 10 + r["commission"])
    assert r["status"] == "FINISHED"
    assert r["msg"] == f"资金不足, 开仓需要 {need:.2f}, 可用资金 100000.00."
    assert (r["left"], r["trades"]) == (r["lots"], 0)
    assert r["available"] == pytest.approx(100000)
    assert r["frozen"] == pytest.approx(0)
