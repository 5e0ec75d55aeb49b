"""Orders through ZvApi: argument refusals, fills, cancels and the records they change.
Each scenario runs in a fresh interpreter."""

import pytest

import zelvar2
from api_scenario import make_env, run

pytestmark = pytest.mark.skipif(not hasattr(zelvar2, "Order"), reason="the record classes are not built yet")


@pytest.fixture
def env(tmp_path):
    return make_env(tmp_path)


REFUSALS = [
    # (call, expected error)
    ('"SHFE.nothing", "BUY", "OPEN", 1, 1.0',
     ["ValueError", "合约代码 SHFE.nothing 不存在, 请检查合约代码是否填写正确."]),
    ('CU, "BUY", "OPEN", 0, 1.0',
     ["ValueError", "下单数量 0 错误, 请检查 volume 是否填写正确."]),
    ('CU, "BUY", "OPEN", -3, 1.0',
     ["ValueError", "下单数量 -3 错误, 请检查 volume 是否填写正确."]),
    ('CU, "BUY", "OPEN", 1, 1.0, advanced="fak"',
     ["ValueError", "advanced 参数错误，只支持以下选项之一 'FAK', 'FOK', None."]),
    ('SR, "BUY", "OPEN", 1, 5000.0, advanced="FOK"',
     ["ValueError", "CZCE.SR409 不支持 advanced 为 FOK, 郑商所期货品种不支持 FOK."]),
    ('CU, "BUY", "OPEN", 1', ["ValueError", "SHFE.cu2404 不支持市价单, 请使用 limit_price 参数指定价格."]),
    ('"CFFEX.IF2403", "BUY", "OPEN", 1', ["ValueError", "CFFEX.IF2403 不支持市价单, 请使用 limit_price 参数指定价格."]),
    ('CU, "BUY", "OPEN", 1, float("nan")', ["ValueError", "合约价格非法, 请检查价格是否填写正确."]),
    ('CU, "BUY", "OPEN", 1, 1.0, trading_unit=100',
     ["ValueError", "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."]),
    ('CU, "BUY", "OPEN", 1, 1.0, trading_unit=-1',
     ["ValueError", "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."]),
    ('CU, "BUY", "OPEN", 1, 1.0, trading_unit=3', ["ValueError", "本地模拟账户 ZvSim 暂不支持交易单元功能."]),
    ('CU, "buy", "OPEN", 1, 1.0', "ValueError"),
    ('CU, "BUY", "open", 1, 1.0', "ValueError"),
]


def test_insert_order_refusals(env):
    calls = ",\n".join(f"error_of(lambda: api.insert_order({call}))" for call, _ in REFUSALS)
    out = run(env, f"""
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=1709603100000000000)  # 2024-03-05 09:45 at UTC+8
CU, SR = "SHFE.cu2404", "CZCE.SR409"
emit([{calls}, len(api.get_order()), error_of(api.cancel_order), error_of(api._insert_stock_order, "SSE.600000", "BUY", 0)])
""")
    *errors, orders, cancel_none, stock_volume = out.last
    for (call, expected), got in zip(REFUSALS, errors):
        assert got is not None, call
        if isinstance(expected, list):
            assert got == expected, call
        else:
            assert got[0] == expected, call
    assert orders == 0, "no refused argument may reach the venue"
    assert cancel_none == ["ValueError", "撤单失败, 委托或委托单号不能为空."]
    assert stock_volume == ["ValueError", "下单股数 0 错误, 请检查 volume 是否填写正确."]


# Calls whose arguments are plain str and int take a shorter path than the rest: all must agree.
ARGUMENT_FORMS = [
    # (call, what it must do: the order's (direction, offset, volume) or the error kind)
    ('CU, "BUY", "OPEN", 1, LOW', ["BUY", "OPEN", 1]),
    ('symbol=CU, direction="BUY", offset="OPEN", volume=2, limit_price=LOW', ["BUY", "OPEN", 2]),
    ('CU, "BUY", limit_price=LOW, volume=3, offset="OPEN", trading_unit=0', ["BUY", "OPEN", 3]),
    ('CU, "SELL", "OPEN", 4, HIGH, None, None, 0', ["SELL", "OPEN", 4]),
    ('CU, "BUY", "OPEN", 1, LOW, advanced=None, account=None', ["BUY", "OPEN", 1]),
    ('CU, "BUY", "OPEN", True, LOW', ["BUY", "OPEN", 1]),
    ('CU, "BUY", "OPEN", numpy.int64(5), LOW', ["BUY", "OPEN", 5]),
    ('CU.encode(), "BUY", "OPEN", 6, LOW', ["BUY", "OPEN", 6]),
    ('Text(CU), "BUY", "OPEN", 7, LOW', ["BUY", "OPEN", 7]),
    ('CU, "BUY", "OPEN", 1.0, LOW', "TypeError"),
    ('CU, "BUY", "OPEN", 2 ** 40, LOW', "TypeError"),
    ('CU, "BUY", "OPEN", 1, LOW, trading_unit=2 ** 40', "TypeError"),
    ('CU, "BUY", "OPEN", 1, LOW, volumes=1', "TypeError"),
    ('CU, "BUY", "OPEN", 1, LOW, symbol=CU', "TypeError"),
    ('CU, "BUY", "OPEN", 1, LOW, None, None, 0, 0', "TypeError"),
    ('"\\ud800", "BUY", "OPEN", 1, LOW', "TypeError"),
    ('CU, "BUY", "OPEN", 0, LOW', "ValueError"),
    ('CU, "buy", "OPEN", 1, LOW', "ValueError"),
    ('CU, "BUY", "OPEN", 1, "70000"', "TypeError"),
]


# The start of the order-argument scenarios: an API at 2024-03-05 09:45, the copper contract CU and
# the soybean meal contract M, limit prices LOW (never fills) and HIGH, a str subclass Text and the
# NumPy int I.
ORDER_SCENARIO = """
import numpy
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=1709603100000000000)
CU, M = "SHFE.cu2404", "DCE.m2405"
I = numpy.int64
quote = api.get_quote(CU)
LOW, HIGH = quote.bid_price1 - 50 * quote.price_tick, quote.ask_price1 + 50 * quote.price_tick
class Text(str):
    pass
"""


def test_every_form_of_the_order_arguments(env):
    calls = ",\n".join(f"form(lambda: api.insert_order({call}))" for call, _ in ARGUMENT_FORMS)
    out = run(env, ORDER_SCENARIO + f"""
def form(call):
    try:
        order = call()
    except Exception as e:
        return [type(e).__name__, str(e)]
    return [type(order).__name__, order.direction, order.offset, order.volume_orign, order.limit_price]
emit([{calls}, form(lambda: zelvar2.ZvApi.insert_order(api, CU, "BUY", "OPEN", 8, LOW)),
      len(api.get_order()), zelvar2.ZvApi.insert_order.__doc__.splitlines()[0], [LOW, HIGH]])
""")
    *forms, unbound, orders, doc, (low, high) = out.last
    placed = 0
    for (call, expected), got in zip(ARGUMENT_FORMS, forms):
        if isinstance(expected, list):
            assert got == ["Order"] + expected + [low if expected[0] == "BUY" else high], call
            placed += 1
        else:
            assert got[0] == expected, (call, got)
            if expected == "TypeError" and "limit_price" not in call and '"70000"' not in call:
                assert "insert_order(): incompatible function arguments" in got[1], (call, got)
    assert unbound == ["Order", "BUY", "OPEN", 8, low]
    assert orders == placed + 1, "every accepted form placed one order, no refused one did"
    assert doc.startswith("insert_order(self: zelvar2.ZvApi, symbol: str = '', direction: str = ''"), doc


# The same call twice: as given (plain str and int: the shorter path), and with one argument that
# only pybind11 takes (a str subclass, a NumPy int). Left-out arguments, keywords and the texts of
# refusals must come out the same.
TWIN_CALLS = [
    ('', 'trading_unit=I(0)'),
    ('CU', 'Text(CU)'),
    ('CU, "BUY"', 'CU, Text("BUY")'),
    ('CU, "BUY", "OPEN"', 'CU, "BUY", Text("OPEN")'),
    ('CU, "BUY", "OPEN", 1', 'CU, "BUY", "OPEN", I(1)'),
    ('M, "BUY", "OPEN", 1', 'M, "BUY", "OPEN", I(1)'),
    ('offset="OPEN", limit_price=LOW, volume=2, symbol=CU, direction="BUY"',
     'offset="OPEN", limit_price=LOW, volume=I(2), symbol=CU, direction="BUY"'),
    ('CU, "BUY", "OPEN", 1, LOW, None, "FAK"', 'CU, "BUY", "OPEN", I(1), LOW, None, "FAK"'),
    ('CU, "SELL", "CLOSETODAY", 1, HIGH, advanced="FOK", trading_unit=0',
     'CU, "SELL", "CLOSETODAY", 1, HIGH, advanced="FOK", trading_unit=I(0)'),
    ('CU, "BUY", "OPEN", 1, LOW, trading_unit=3', 'CU, "BUY", "OPEN", 1, LOW, trading_unit=I(3)'),
    ('CU, "BUY", "OPEN", 1, LOW, account=1', 'Text(CU), "BUY", "OPEN", 1, LOW, account=1'),
]


def test_the_short_path_and_pybind11_take_the_order_arguments_alike(env):
    calls = ",\n".join(f"[form(lambda: api.insert_order({fast})), form(lambda: api.insert_order({slow}))]"
                       for fast, slow in TWIN_CALLS)
    out = run(env, ORDER_SCENARIO + f"""
def form(call):
    try:
        o = call()
    except Exception as e:
        return [type(e).__name__, str(e)]
    return [type(o).__name__, o.instrument_id, o.direction, o.offset, o.volume_orign, o.limit_price, o.price_type,
            o.time_condition, o.volume_condition]
emit([{calls}])
""")
    placed = 0
    for (fast, _), (got_fast, got_slow) in zip(TWIN_CALLS, out.last):
        assert got_fast == got_slow, fast
        placed += got_fast[0] == "Order"
    assert 0 < placed < len(TWIN_CALLS), "both orders and refusals compared"


def test_market_order_where_allowed_is_immediate_or_cancel(env):
    out = run(env, """
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=1709603100000000000)
order = api.insert_order("DCE.m2405", "BUY", "OPEN", 1)
for _ in range(3):
    api.wait_update()
emit({"status": order.status, "left": order.volume_left, "price_type": order.price_type,
      "time_condition": order.time_condition})
""")
    assert out.last["status"] == "FINISHED"
    assert out.last["price_type"] == "ANY"
    assert out.last["time_condition"] == "IOC"


def test_fill_changes_position_and_account_by_the_venue_amounts(env):
    out = run(env, """
api = zelvar2.ZvApi(zelvar2.ZvSim(1000000), auth=AUTH, _mock_date_time=1709603100000000000)
sym = "SHFE.cu2404"
quote = api.get_quote(sym)
ask = quote.ask_price1
order = api.insert_order(sym, "BUY", "OPEN", 2, ask)
while order.status != "FINISHED":
    api.wait_update()
pos, acc = api.get_position(sym), api.get_account()
emit({"ask": ask, "mult": quote.volume_multiple, "lot_margin": quote.margin, "lot_commission": quote.commission,
      "last": quote.last_price, "status": order.status, "left": order.volume_left,
      "pos_long": pos.pos_long, "open_price": pos.open_price_long, "margin": pos.margin,
      "float_profit": pos.float_profit, "balance": acc.balance, "commission": acc.commission,
      "acc_margin": acc.margin, "available": acc.available, "same_order": api.get_order(order.order_id) is order,
      "missing_order": api.get_order("no such id") is None,
      "trade_found": any(t.order_id == order.order_id for t in api.get_trade().values())})
""")
    v = out.last
    assert (v["status"], v["left"], v["pos_long"]) == ("FINISHED", 0, 2)
    assert v["open_price"] == v["ask"]
    assert v["margin"] == pytest.approx(2 * v["lot_margin"])
    assert v["acc_margin"] == pytest.approx(2 * v["lot_margin"])
    assert v["commission"] == pytest.approx(2 * v["lot_commission"])
    assert v["float_profit"] == pytest.approx((v["last"] - v["ask"]) * v["mult"] * 2)
    assert v["balance"] == pytest.approx(1000000 - v["commission"] + v["float_profit"])
    assert v["available"] == pytest.approx(v["balance"] - v["acc_margin"])
    assert v["same_order"] and v["missing_order"] and v["trade_found"]


def test_cancel_resting_order_by_object_and_by_id(env):
    out = run(env, """
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=1709603100000000000)
sym = "SHFE.cu2404"
quote = api.get_quote(sym)
low = quote.bid_price1 - 50 * quote.price_tick
first = api.insert_order(sym, "BUY", "OPEN", 1, low)
second = api.insert_order(sym, "BUY", "OPEN", 1, low)
alive = [first.status, second.status]
api.cancel_order(first)
api.cancel_order(second.order_id)
for _ in range(3):
    api.wait_update()
emit({"alive": alive, "after": [first.status, second.status], "msgs": [first.last_msg, second.last_msg],
      "frozen": api.get_account().frozen_margin})
""")
    assert out.last["alive"] == ["ALIVE", "ALIVE"]
    assert out.last["after"] == ["FINISHED", "FINISHED"]
    assert out.last["frozen"] == 0
    assert "撤单" in out.last["msgs"][0]


def test_order_notices_print_as_the_account_reports_them(env):
    out = run(env, """
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=1709603100000000000)
quote = api.get_quote("SHFE.cu2404")
order = api.insert_order("SHFE.cu2404", "BUY", "OPEN", 1, quote.ask_price1)
""")
    notices = [line for line in out.lines if "订单号:1," in line]
    assert notices, out.lines
    assert notices[0].startswith("2024-03-05 09:45:00.000000 - 通知: 账户 ")
    assert "合约代码:SHFE.cu2404, 开平:OPEN, 方向:BUY, 委托数量:1" in notices[0]


def test_accounts_are_resolved_by_key_with_several(env):
    out = run(env, """
a, b = zelvar2.ZvSim(1000000, "A1"), zelvar2.ZvSim(2000000, "B2")
api = zelvar2.ZvApi([a, b], auth=AUTH, _mock_date_time=1709603100000000000)
emit({"none": error_of(api.get_account), "foreign": error_of(api.get_account, object()),
      "balances": [api.get_account(a).balance, api.get_account(b).balance]})
""")
    assert out.last["none"] == ["ValueError", "多账户模式下, 需要指定账户实例 account"]
    assert out.last["foreign"] == ["ValueError", "无该账户实例, 请确认账户实例参数 account 是否正确"]
    assert out.last["balances"] == [1000000, 2000000]


def test_collections_are_live_read_only_dicts(env):
    out = run(env, """
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=1709603100000000000)
orders, trades, positions = api.get_order(), api.get_trade(), api.get_position()
before = [len(orders), len(trades), len(positions)]
quote = api.get_quote("SHFE.cu2404")
order = api.insert_order("SHFE.cu2404", "BUY", "OPEN", 1, quote.ask_price1)
api.wait_update()
emit({"before": before, "after": [len(orders), len(trades), len(positions)],
      "keys": list(orders.keys()), "in": order.order_id in orders, "same": orders[order.order_id] is order,
      "iter": [k for k in orders], "items": [(k, v.order_id) for k, v in orders.items()],
      "position_keys": list(positions), "str_has_id": order.order_id in str(orders),
      "set": error_of(orders.__setitem__, "x", order), "del": error_of(orders.__delitem__, order.order_id),
      "same_object": api.get_order() is orders})
""")
    v = out.last
    assert v["before"] == [0, 0, 0]
    assert v["after"] == [1, 1, 1]
    assert v["keys"] == v["iter"] == [k for k, _ in v["items"]]
    assert v["in"] and v["same"] and v["str_has_id"]
    assert v["position_keys"] == ["SHFE.cu2404"]
    assert v["set"][0] == "TypeError" and v["del"][0] == "TypeError"
