"""ZvMarketMaker in backtests: two quotes while running, each pause condition with its status text
and its quotes cancelled, the parameter conversions, cancel() and the refusals. Each scenario runs
in a fresh interpreter (the core is process-wide)."""

import pytest

import zelvar2
from api_scenario import make_env, run

CAST_ERROR = "Unable to cast Python instance to C++ type (compile in debug mode for details)"
RUNNING = "运行中: 做市运行中"
ALL_DAY = '[("000000", "300000")]'

BACKTEST = f"""
import datetime as dt
S = "SHFE.cu2408"
api = zelvar2.ZvApi(zelvar2.ZvSim(1000000), auth=AUTH, disable_print=True,
                    backtest=zelvar2.ZvBacktest(dt.date(2024, 6, 3), dt.date(2024, 6, 5)))
quote = api.get_quote(S)
pos = api.get_position(S)
mm = zelvar2.ZvMarketMaker(api, S)
def alive():
    return sorted([o.direction, o.volume_left] for o in api.get_order().values() if o.status == "ALIVE")
def until(cond, limit=500):
    for _ in range(limit):
        api.wait_update()
        if cond():
            return True
    return False
def running():
    return mm.status == "RUNNING" and len(alive()) == 2
def paused():
    return mm.status == "PAUSE" and not alive()
def state():
    return [mm.status, mm.status_msg, alive()]
mm.set_market_maker(quote_spread=4, quote_volume=1, time_range={ALL_DAY})
"""


@pytest.fixture(scope="module")
def env(tmp_path_factory):
    return make_env(tmp_path_factory.mktemp("users"))


def test_registration_order():
    # The market maker is the module's first class; the task comes right after the accounts.
    names = list(vars(zelvar2))
    order = ["ZvMarketMaker", "BacktestFinished", "ZvBacktest", "ZvSim", "TargetPosTask", "Matrix", "Quote", "ZvApi"]
    assert [n for n in names if n in order] == order
    assert not any(isinstance(vars(zelvar2)[n], type) for n in names[:names.index("ZvMarketMaker")])


def test_quotes_both_sides_while_running(env):
    r = run(env, BACKTEST + """
first = state()
ok = until(running)
q = [[o.direction, o.limit_price] for o in api.get_order().values() if o.status == "ALIVE"]
emit({"first": first, "ok": ok, "state": state(), "quotes": sorted(q), "bid": quote.bid_price1,
      "ask": quote.ask_price1})
""", timeout=300)
    out = r.last
    assert out["first"][0] == "PAUSE"  # nothing quoted before the first step
    assert out["ok"]
    assert out["state"] == ["RUNNING", RUNNING, [["BUY", 1], ["SELL", 1]]]
    (buy_side, buy), (sell_side, sell) = out["quotes"]
    assert (buy_side, sell_side) == ("BUY", "SELL")
    assert buy < out["ask"] and sell > out["bid"] and buy < sell


def test_each_pause_shows_its_text_and_cancels_the_quotes(env):
    r = run(env, BACKTEST + """
results = {}
def check(name, pause, resume):
    ok = until(running)
    pause()
    paused_ok = until(paused, 50)
    results[name] = [ok, paused_ok, mm.status_msg]
    resume()
check("spread", lambda: mm.set_market_maker(spread_limit=0), lambda: mm.set_market_maker(spread_limit=100))
check("price_limit", lambda: mm.set_market_maker(price_limit=10 ** 7), lambda: mm.set_market_maker(price_limit=1))
check("time_range", lambda: mm.set_market_maker(time_range=[("000000", "000001")]),
      lambda: mm.set_market_maker(time_range=[("000001", "300000")]))
def buy_two():
    api.insert_order(S, "BUY", "OPEN", 2, quote.ask_price1)
    mm.set_market_maker(net_position_limit=1)
def flatten():
    mm.set_market_maker(net_position_limit=100)
    until(lambda: not alive(), 50)
    if pos.pos_long_today:
        api.insert_order(S, "SELL", "CLOSETODAY", pos.pos_long_today, quote.bid_price1)
    if pos.pos_short_today:
        api.insert_order(S, "BUY", "CLOSETODAY", pos.pos_short_today, quote.ask_price1)
check("net_position", buy_two, flatten)
# Whatever the day's close result is, a limit just below its loss is exceeded.
check("close_loss", lambda: mm.set_market_maker(close_profit_limit=-pos.close_profit - 1),
      lambda: mm.set_market_maker(close_profit_limit=10 ** 9))
trades = len(api.get_trade())
def after_fill():
    mm.set_market_maker(pause_seconds_when_trade=10 ** 6, quote_spread=2)
    until(lambda: len(api.get_trade()) > trades, 5000)
check("after_fill", after_fill, lambda: None)
emit(results)
""", timeout=600)
    out = r.last
    expected = {
        "spread": "暂停: 盘口价宽超过指定阈值",
        "price_limit": "暂停: 市场价格接近涨跌停",
        "time_range": "暂停: 超出做市时间范围",
        "net_position": "暂停: 净持仓超过阈值",
        "close_loss": "暂停: 平仓亏损超过阈值",
        "after_fill": "暂停: 挂单成交, 暂停1e+06秒",
    }
    for name, text in expected.items():
        assert out[name] == [True, True, text], name


def test_set_market_maker_conversions(env):
    r = run(env, BACKTEST + """
def err(**kw):
    return error_of(mm.set_market_maker, **kw)
results = {
    "float_for_int": err(quote_volume=2, spread_limit=2.5),
    "unknown_key": err(spread_limit=3, foo=1),
    "too_big": err(quote_spread=2 ** 40),
    "str_for_int": err(quote_spread="4"),
    "bool_none": err(run_hedge=None, use_quote_command=0),
    "bool_text": err(run_hedge="yes"),
    "double_int": err(close_profit_limit=5, move_speed_limit=0, pause_seconds_when_trade=0),
    "double_text": err(close_profit_limit="x"),
    "text_bytes": err(hedge_instrument_id=b"SHFE.cu2408"),
    "text_int": err(hedge_instrument_id=5),
    "tuple_range": err(time_range=(("091000", "101000"),)),
    "three_items": err(time_range=[("091000", "101000", "1")]),
    "not_iterable": err(time_range=[5]),
    "list_period": err(time_range=[["000000", "300000"]]),
}
results["close_profit_limit"] = err(close_profit_limit=10000)
# The float failure came after quote_volume: the quotes are of 2 lots now.
until(running)
results["volumes"] = alive()
# An end equal to a later start is overwritten by that start; strtol reads " 090000" and "+300000".
mm.set_market_maker(time_range=[("000000", " 090000"), ("090000", "+300000")])
results["joined"] = until(running)
emit(results)
""", timeout=300)
    out = r.last
    assert out["float_for_int"] == ["RuntimeError", CAST_ERROR]
    assert out["volumes"] == [["BUY", 2], ["SELL", 2]]
    for ok in ("unknown_key", "bool_none", "double_int", "text_bytes", "list_period", "close_profit_limit"):
        assert out[ok] is None, ok
    for bad in ("too_big", "str_for_int", "bool_text", "double_text", "text_int"):
        assert out[bad] == ["RuntimeError", CAST_ERROR], bad
    assert out["tuple_range"] == ["ValueError", "做市时间段格式错误."]
    assert out["three_items"] == ["ValueError", "做市时间段格式错误."]
    assert out["not_iterable"][0] == "TypeError"
    assert out["joined"]


def test_cancel_waits_only_for_its_own_orders(env):
    r = run(env, BACKTEST + """
until(running)
# A resting order of the strategy's account that is not one of its quotes.
mine = api.insert_order(S, "BUY", "OPEN", 1, quote.lower_limit)
api.wait_update()
import time
t0 = time.monotonic()
mm.cancel("收盘")
elapsed = time.monotonic() - t0
after = state()
api.wait_update()
api.wait_update()
emit({"after": after, "later": state(), "mine": mine.status, "elapsed": elapsed})
""", timeout=300)
    out = r.last
    assert out["after"] == ["NOT_RUNNING", "停止: 收盘", [["BUY", 1]]]
    assert out["later"] == out["after"]  # stopped: nothing is quoted again
    assert out["mine"] == "ALIVE"
    assert out["elapsed"] < 10


def test_refusals(env):
    r = run(env, """
a, b = zelvar2.ZvSim(1000000, "A1"), zelvar2.ZvSim(2000000, "B2")
api = zelvar2.ZvApi([a, b], auth=AUTH, _mock_date_time=1709603100000000000)
emit({"accounts": error_of(zelvar2.ZvMarketMaker, api, "SHFE.cu2405"),
      "api": error_of(zelvar2.ZvMarketMaker, object(), "SHFE.cu2405")})
api.close()
""")
    assert r.last == {"accounts": ["ValueError", "做市模块暂不支持多账户模式"], "api": ["RuntimeError", CAST_ERROR]}
    r = run(env, """
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=1709603100000000000)
emit({"symbol": error_of(zelvar2.ZvMarketMaker, api, "SHFE.nope")})
""")
    assert r.last == {"symbol": ["ValueError", "合约代码 SHFE.nope 不存在, 请检查合约代码是否填写正确."]}


def test_two_market_makers_both_quote(env):
    r = run(env, BACKTEST + """
other = zelvar2.ZvMarketMaker(api, "SHFE.al2408")
other.set_market_maker(quote_spread=6, quote_volume=1, time_range=[("000000", "300000")])
ok = until(lambda: len(alive()) == 4 and mm.status == "RUNNING" and other.status == "RUNNING")
emit({"ok": ok, "symbols": sorted(o.instrument_id for o in api.get_order().values() if o.status == "ALIVE")})
""", timeout=300)
    assert r.last["ok"]
    assert r.last["symbols"] == ["al2408", "al2408", "cu2408", "cu2408"]


def test_live_quotes_and_cancel_after_close(env):
    # Live under a mocked clock: the market moves on while the clock stands still. Once the
    # object is closed the core answers nothing, and cancel() does not wait for it.
    r = run(env, """
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=IN_SESSION)
mm = zelvar2.ZvMarketMaker(api, "SHFE.cu2205")
mm.set_market_maker(quote_spread=4, quote_volume=1, time_range=[("090000", "101500")])
for _ in range(6):
    api.wait_update()
alive = sum(1 for o in api.get_order().values() if o.status == "ALIVE")
status = mm.status
api.close()
t0 = time.monotonic()
mm.cancel()
emit({"status": status, "alive": alive, "after": mm.status, "elapsed": time.monotonic() - t0})
""")
    out = r.last
    assert (out["status"], out["alive"], out["after"]) == ("RUNNING", 2, "NOT_RUNNING")
    assert out["elapsed"] < 5
