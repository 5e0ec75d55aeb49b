"""TargetPosTask: targets reached in a backtest with the offset priority and the price modes, a
price function's price, the registry of agents and the refusals. Each scenario runs in a fresh
interpreter (the core is process-wide)."""

import pytest

import zelvar2
from api_scenario import make_env, run

CAST_ERROR = "Unable to cast Python instance to C++ type (compile in debug mode for details)"

BACKTEST = """
import datetime as dt
S = "SHFE.cu2408"
api = zelvar2.ZvApi(zelvar2.ZvSim(1000000), auth=AUTH, disable_print=True,
                    backtest=zelvar2.ZvBacktest(dt.date(2024, 6, 3), dt.date(2024, 6, 4)))
quote = api.get_quote(S)
pos = api.get_position(S)
# The range may begin before the market opens: step to the first quote that trades.
first = quote.datetime
while quote.datetime == first:
    api.wait_update()
def net():
    return pos.pos_long - pos.pos_short
def orders():
    return [[o.direction, o.offset, o.volume_orign, o.volume_left, o.limit_price, o.status]
            for o in sorted(api.get_order().values(), key=lambda o: o.insert_date_time)]
def reach(task, target, limit=200):
    task.set_target_volume(target)
    for _ in range(limit):
        api.wait_update()
        if net() == target and all(o.status == "FINISHED" for o in api.get_order().values()):
            # Nothing more is sent once the target is held.
            before = len(api.get_order())
            for _ in range(3):
                api.wait_update()
            return len(api.get_order()) == before
    return False
"""


@pytest.fixture(scope="module")
def env(tmp_path_factory):
    return make_env(tmp_path_factory.mktemp("users"))


def test_targets_reached_closing_today_first(env):
    r = run(env, BACKTEST + """
task = zelvar2.TargetPosTask(api, S)
reached = [reach(task, t) for t in (3, -2, 0)]
emit({"reached": reached, "net": net(), "orders": orders(),
      "today": [pos.pos_long_today, pos.pos_short_today], "his": [pos.pos_long_his, pos.pos_short_his]})
""", timeout=300)
    out = r.last
    assert out["reached"] == [True, True, True]
    assert out["net"] == 0 and out["today"] == [0, 0] and out["his"] == [0, 0]
    steps = [o[:4] for o in out["orders"]]
    assert steps == [["BUY", "OPEN", 3, 0], ["SELL", "CLOSETODAY", 3, 0], ["SELL", "OPEN", 2, 0],
                     ["BUY", "CLOSETODAY", 2, 0]]


def test_priority_without_today_opens_the_other_side(env):
    r = run(env, BACKTEST + """
task = zelvar2.TargetPosTask(api, S, offset_priority="昨,开")
reached = [reach(task, t) for t in (2, 0)]
emit({"reached": reached, "orders": [o[:4] for o in orders()],
      "long": pos.pos_long_today, "short": pos.pos_short_today})
""", timeout=300)
    assert r.last == {"reached": [True, True], "orders": [["BUY", "OPEN", 2, 0], ["SELL", "OPEN", 2, 0]],
                      "long": 2, "short": 2}


def test_price_function_gives_the_order_price(env):
    # An int result is used as a float; the function sees only "BUY" and "SELL".
    r = run(env, BACKTEST + """
seen = []
def price(direction):
    tick = int(quote.price_tick)
    p = int(quote.ask_price1) + 2 * tick if direction == "BUY" else int(quote.bid_price1) - 2 * tick
    seen.append([direction, p])
    return p
task = zelvar2.TargetPosTask(api, S, price=price)
task.set_target_volume(1)
api.wait_update()
first_price = seen[0][1]
ok = reach(task, 1) and reach(task, 0)
emit({"ok": ok, "first_price": first_price, "seen": sorted(set(d for d, _ in seen)),
      "orders": [o[:3] + [o[4]] for o in orders()]})
""", timeout=300)
    out = r.last
    assert out["ok"]
    assert out["seen"] == ["BUY", "SELL"]
    assert [o[:3] for o in out["orders"]] == [["BUY", "OPEN", 1], ["SELL", "CLOSETODAY", 1]]
    assert out["orders"][0][3] == out["first_price"]
    assert isinstance(out["orders"][0][3], float)


def test_passive_orders_rest_at_the_own_side(env):
    r = run(env, BACKTEST + """
task = zelvar2.TargetPosTask(api, S, price="PASSIVE")
task.set_target_volume(1)
api.wait_update()
api.wait_update()
alive = [o for o in api.get_order().values() if o.status == "ALIVE"]
emit({"alive": [[o.direction, o.limit_price] for o in alive], "bid": quote.bid_price1, "ask": quote.ask_price1,
      "reached": reach(task, 1, limit=2000)})
""", timeout=300)
    out = r.last
    assert out["alive"] == [["BUY", out["bid"]]]
    assert out["reached"]


def test_tasks_of_one_key_share_one_agent(env):
    # The second task's PASSIVE is not used: the shared agent buys at the ask and fills at once.
    r = run(env, BACKTEST + """
first = zelvar2.TargetPosTask(api, S)
second = zelvar2.TargetPosTask(api, S, price="PASSIVE", offset_priority="开", account=object())
second.set_target_volume(1)
api.wait_update()
ask = quote.ask_price1
api.wait_update()
emit({"orders": [o[:3] + [o[4]] for o in orders()], "ask": ask, "net": net()})
""", timeout=300)
    out = r.last
    assert out["orders"] == [["BUY", "OPEN", 1, out["ask"]]]
    assert out["net"] == 1


def test_refusals(env):
    r = run(env, """
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=1709603100000000000)
emit({
    "unit": error_of(zelvar2.TargetPosTask, api, "SHFE.cu2405", trading_unit=2),
    "unit_bad_symbol": error_of(zelvar2.TargetPosTask, api, "SHFE.nope", trading_unit=2),
    "symbol": error_of(zelvar2.TargetPosTask, api, "SHFE.nope"),
    "api": error_of(zelvar2.TargetPosTask, object(), "SHFE.cu2405"),
    "mode": error_of(zelvar2.TargetPosTask, api, "SHFE.cu2405", price="MARKET"),
    "priority": error_of(zelvar2.TargetPosTask, api, "SHFE.cu2405", offset_priority="平,开"),
    "none_price": error_of(zelvar2.TargetPosTask, api, "SHFE.cu2405", price=None),
    "volume": error_of(zelvar2.TargetPosTask(api, "SHFE.cu2405").set_target_volume, "1"),
})
""")
    out = r.last
    assert out["unit"] == ["RuntimeError", "交易单元功能未启用, 请在初始化账户实例时指定默认交易单元."]
    assert out["unit_bad_symbol"] == out["unit"]  # the unit check comes before the symbol check
    assert out["symbol"] == ["ValueError", "合约代码 SHFE.nope 不存在, 请检查合约代码是否填写正确."]
    assert out["api"] == ["RuntimeError", CAST_ERROR]
    assert out["mode"][0] == "ValueError" and "MARKET" in out["mode"][1]
    assert out["priority"][0] == "ValueError"
    assert out["none_price"] is None
    assert out["volume"][0] == "TypeError"


def test_accounts_of_several(env):
    r = run(env, """
a, b = zelvar2.ZvSim(1000000, "A1"), zelvar2.ZvSim(2000000, "B2")
api = zelvar2.ZvApi([a, b], auth=AUTH, _mock_date_time=1709603100000000000)
emit({
    "none": error_of(zelvar2.TargetPosTask, api, "SHFE.cu2405"),
    "foreign": error_of(zelvar2.TargetPosTask, api, "SHFE.cu2405", account=zelvar2.ZvSim(1, "C3")),
    "ok": error_of(zelvar2.TargetPosTask, api, "SHFE.cu2405", account=b),
})
""")
    assert r.last == {"none": ["ValueError", "多账户模式下, 需要指定账户实例 account"],
                      "foreign": ["ValueError", "无该账户实例, 请确认账户实例参数 account 是否正确"],
                      "ok": None}


@pytest.mark.parametrize("body, expected", [
    # The price function's result cannot be a number.
    ("price=lambda d: None", ["RuntimeError", CAST_ERROR]),
    # The price function's own exception passes unchanged.
    ("price=lambda d: (_ for _ in ()).throw(KeyError('mine'))", ["KeyError", "'mine'"]),
])
def test_price_function_failures_end_wait_update(env, body, expected):
    r = run(env, BACKTEST + f"""
task = zelvar2.TargetPosTask(api, S, {body})
task.set_target_volume(1)
emit({{"error": error_of(api.wait_update)}})
""", timeout=300)
    assert r.last["error"] == expected


def test_failing_agent_raises_its_text_from_wait_update(env):
    r = run(env, BACKTEST + """
task = zelvar2.TargetPosTask(api, S)
task.set_target_volume(100000)
errors = [error_of(api.wait_update) for _ in range(3)]
emit({"errors": errors, "net": net()})
""", timeout=300)
    errors = r.last["errors"]
    failures = [e for e in errors if e is not None]
    assert failures and failures[0][0] == "RuntimeError" and failures[0][1]
    assert r.last["net"] == 0


ACROSS_THE_ROLL = """
import datetime as dt
S = {symbol!r}
api = zelvar2.ZvApi(zelvar2.ZvSim(10000000), auth=AUTH, disable_print=True,
                    backtest=zelvar2.ZvBacktest(dt.date{start}, dt.date{end}))
UTC8 = dt.timezone(dt.timedelta(hours=8))
klines = api.get_kline_serial(S, 60)
pos = api.get_position(S)
task = zelvar2.TargetPosTask(api, S)
plan = {plan!r}
def net():
    return pos.pos_long - pos.pos_short
held, error = [], None
try:
    while len(held) < len(plan) + 1:
        api.wait_update()
        bar = dt.datetime.fromtimestamp(klines.iloc[-1].datetime / 1e9, UTC8).strftime("%Y-%m-%d %H:%M")
        # The net position when the next target is set: the previous target is held by then.
        if len(held) < len(plan) and bar == plan[len(held)][0]:
            held.append(net())
            task.set_target_volume(plan[len(held) - 1][1])
        elif len(held) == len(plan) and net() == plan[-1][1] and all(
                o.status == "FINISHED" for o in api.get_order().values()):
            held.append(net())
except Exception as e:
    error = [type(e).__name__, str(e)]
emit({{"held": held, "error": error,
       "orders": [[o.direction, o.offset, o.volume_orign, o.volume_left]
                  for o in sorted(api.get_order().values(), key=lambda o: o.insert_date_time)]
       if error is None else None}})
"""


@pytest.mark.parametrize("symbol, start, end, plan", [
    # Three lots bought in the morning, short two set on the day session's last bar: the close
    # reaches the venue at the night session, after the roll made the lots yesterday's.
    ("SHFE.cu2408", (2024, 6, 4), (2024, 6, 5), [("2024-06-04 11:29", 3), ("2024-06-04 14:59", -2)]),
    ("INE.sc2408", (2024, 6, 4), (2024, 6, 5), [("2024-06-04 11:29", 3), ("2024-06-04 14:59", -2)]),
    # Friday's last bar: the order reaches the venue on Friday night, in Monday's trading day.
    ("SHFE.cu2408", (2024, 6, 14), (2024, 6, 17), [("2024-06-14 11:29", 3), ("2024-06-14 14:59", -2)]),
    ("INE.sc2408", (2024, 6, 14), (2024, 6, 17), [("2024-06-14 11:29", 3), ("2024-06-14 14:59", -2)]),
    # No today / yesterday split: the close fits the rolled lots as planned.
    ("DCE.m2409", (2024, 6, 4), (2024, 6, 5), [("2024-06-04 11:29", 3), ("2024-06-04 14:59", -2)]),
])
def test_targets_set_on_the_last_bar_of_a_day_are_reached_after_the_roll(env, symbol, start, end, plan):
    r = run(env, ACROSS_THE_ROLL.format(symbol=symbol, start=start, end=end, plan=plan), timeout=300)
    out = r.last
    assert out["error"] is None
    assert out["held"] == [0, 3, -2]
    filled = [o[:3] for o in out["orders"] if o[3] == 0]
    # The lots bought in the morning are yesterday's when the close is taken.
    assert filled == [["BUY", "OPEN", 3], ["SELL", "CLOSE", 3], ["SELL", "OPEN", 2]]


def test_wait_update_inside_a_price_function_is_refused(env):
    # The refusal passes out of the price function and ends the outer wait_update; the next one works.
    r = run(env, BACKTEST + """
entered = []
def price(direction):
    entered.append(direction)
    api.wait_update()
    return quote.ask_price1
task = zelvar2.TargetPosTask(api, S, price=price)
task.set_target_volume(1)
outer = error_of(api.wait_update)
task.set_target_volume(0)  # nothing to trade: the price function is not called again
emit({"entered": entered, "outer": outer, "after": error_of(api.wait_update), "net": net()})
""", timeout=300)
    assert r.last == {
        "entered": ["BUY"],
        "outer": ["RuntimeError", "不能在 wait_update 运行时调用的函数 (如 TargetPosTask 的价格函数) 中再次调用 wait_update."],
        "after": None, "net": 0}
