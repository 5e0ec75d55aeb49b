"""Order, Trade, Account and Position: defaults, versions, derived members, keys and text forms."""

import json
import math

import pytest

import zelvar2
from records_support import INF, NAN, kit, record, same

ORDER, TRADE, ACCOUNT, POSITION = "future.Order", "future.Trade", "future.Account", "future.Position"


def assert_defaults(obj, defaults):
    """Every property has its default and every `_get_` method gives it for both flags."""
    for name, value in defaults.items():
        assert same(getattr(obj, name), value), name
        get = getattr(obj, "_get_" + name, None)
        if get is not None and name != "status":
            assert same(get(True), value), name
            assert same(get(False), value), name


# Order

ORDER_DEFAULTS = {
    **{n: "" for n in ("order_id", "exchange_order_id", "exchange_id", "instrument_id", "last_msg", "investor_id",
                       "_user_key", "_key", "direction", "offset", "price_type", "volume_condition",
                       "time_condition", "status")},
    **{n: 0 for n in ("volume_orign", "volume_left", "insert_date_time", "unit_id")},
    "limit_price": NAN, "trade_price": NAN, "is_dead": False, "is_online": False, "is_error": False,
}


@pytest.mark.parametrize("versions", [(), (None, {"order_id": "1"}, {"order_id": "0"})],
                         ids=["empty node", "latest erased"])
def test_order_defaults_on_a_missing_record(versions):
    order = record(ORDER, *versions)
    if versions:
        assert all(same(getattr(order, n), v) for n, v in ORDER_DEFAULTS.items())
        assert order._get_status(False) == ""  # reads latest
        assert order._get_status(True) == "ALIVE"  # raw status 1 of prev_snapshot
    else:
        assert_defaults(order, ORDER_DEFAULTS)
        assert (order._get_status(True), order._get_status(False)) == ("ALIVE", "")
    if versions:
        assert json.loads(repr(order))["order_id"] == "1"  # the text form shows snapshot
    else:
        assert repr(order) == ""
    assert zelvar2.Order.status.fget(None) == ""


ORDER_FIELDS = [("order_id", "o"), ("exchange_order_id", "e"), ("exchange_id", "x"), ("instrument_id", "i"),
                ("volume_orign", 5), ("volume_left", -2), ("limit_price", 1.5), ("insert_date_time", -(2**62)),
                ("last_msg", "已成交"), ("investor_id", "inv"), ("unit_id", -7), ("_user_key", "A1")]


@pytest.mark.parametrize("field, value", ORDER_FIELDS, ids=[f for f, _ in ORDER_FIELDS])
def test_order_plain_fields_by_version(field, value):
    other = value * 2 if not isinstance(value, str) else value + "2"
    order = record(ORDER, {field: value}, {field: other}, None)
    assert same(getattr(order, field), value)
    assert same(getattr(order, "_get_" + field)(False), other)
    assert same(getattr(order, "_get_" + field)(True), ORDER_DEFAULTS[field])
    assert type(order.insert_date_time) is int


def trade_node(volume):
    return record(TRADE, {"volume": volume})


@pytest.mark.parametrize("raw, orign, left, linked, status", [
    (2, 5, 2, [1, 2], "FINISHED"),       # every traded lot is linked
    (2, 5, 2, [1], "ALIVE"),             # a trade still missing
    (2, 5, 2, [1, 2, 1], "ALIVE"),       # more linked than traded
    (2, 3, 3, [], "FINISHED"),           # refused at insertion
    (1, 3, 3, [], "ALIVE"),
    (1, 5, 2, [3], "ALIVE"),
    (2, 4, 0, [4, None], "FINISHED"),    # a link without a node adds nothing
    (2, 4, 0, [4, "erased"], "FINISHED"),  # nor one whose trade has no latest
])
def test_order_status_is_derived_from_the_linked_trades(raw, orign, left, linked, status):
    links = []
    for i, v in enumerate(linked):
        if v is None:
            links.append((f"k{i}", None))
        elif v == "erased":
            links.append((f"k{i}", record(TRADE, None, {"volume": 9})))
        else:
            links.append((f"k{i}", trade_node(v)))
    order = record(ORDER, {"status": raw, "volume_orign": orign, "volume_left": left, "trades": links}, "latest")
    assert order.status == status
    assert order.is_dead is (raw == 2)
    assert json.loads(repr(order))["status"] == {1: "ALIVE", 2: "FINISHED"}[raw]


def test_order_status_follows_trades_that_arrive_later():
    k = kit()
    late = record(TRADE)
    order = record(ORDER, {"status": 2, "volume_orign": 5, "volume_left": 2,
                           "trades": [("a", trade_node(1)), ("b", late)]})
    assert order.status == "ALIVE"
    k.set_version(late, "latest", {"volume": 2})
    assert order.status == "FINISHED"


def test_order_status_without_a_name_raises_runtime_error():
    order = record(ORDER, {"status": 3}, {"status": 3}, {"status": 3})
    with pytest.raises(RuntimeError):
        order.status
    assert order._get_status(False) == "Unknown ORDER_STATUS_TYPE"
    assert order._get_status(True) == "Unknown ORDER_STATUS_TYPE"
    assert json.loads(repr(order))["status"] == ""
    assert (order.is_dead, order.is_online, order.is_error) == (False, False, False)


def test_order_get_status_reads_latest_for_false():
    order = record(ORDER, {"status": 2}, {"status": 1}, {"status": 1})
    assert order._get_status(False) == "FINISHED"
    assert order._get_status(True) == "ALIVE"
    assert record(ORDER, {"status": 2}, {"status": 2})._get_status(True) == "ALIVE"


@pytest.mark.parametrize("status, exchange_order_id, dead, online, error", [
    (1, "E1", False, True, False), (1, "", False, False, False), (2, "E1", True, False, False),
    (2, "", True, False, True), (0, "E1", False, False, False)])
def test_order_raw_status_flags(status, exchange_order_id, dead, online, error):
    order = record(ORDER, {"status": status, "exchange_order_id": exchange_order_id})
    assert (order.is_dead, order.is_online, order.is_error) == (dead, online, error)


ENUMS = [
    ("direction", [(0, "BUY"), (1, "SELL"), (2, "INVALID")]),
    ("offset", [(0, "OPEN"), (1, "CLOSE"), (2, "CLOSETODAY"), (3, "CLOSEYESTERDAY"), (4, "OPENANDCLOSE"),
                (5, "CLOSEANDOPEN"), (6, "INVALID")]),
    ("price_type", [(0, "LIMIT"), (1, "ANY"), (2, "BEST"), (3, "FIVELEVEL"), (4, "INVALID")]),
    ("volume_condition", [(0, "ANY"), (1, "MIN"), (2, "ALL"), (3, "INVALID")]),
    ("time_condition", [(1, "IOC"), (2, "GFS"), (3, "GFD"), (4, "GTD"), (5, "GTC"), (6, "GFA"), (7, "INVALID")]),
]
ENUM_CASES = [(f, v, n) for f, names in ENUMS for v, n in names]
NAMELESS = [("direction", 3), ("direction", -1), ("offset", 7), ("price_type", 5), ("volume_condition", 4),
            ("time_condition", 0), ("time_condition", 8)]


@pytest.mark.parametrize("field, value, name", ENUM_CASES)
def test_enumeration_names(field, value, name):
    assert getattr(record(ORDER, {field: value}), field) == name
    if field in ("direction", "offset"):
        assert getattr(record(TRADE, {field: value}), field) == name


@pytest.mark.parametrize("field, value", NAMELESS)
def test_enumeration_value_without_a_name_raises_and_leaves_the_table_alone(field, value):
    for kind in (ORDER, TRADE) if field in ("direction", "offset") else (ORDER,):
        obj = record(kind, {field: value}, {field: value})
        for _ in range(2):
            with pytest.raises(RuntimeError):
                getattr(obj, field)
        assert json.loads(repr(obj))[field] == ""
    known = dict(ENUMS)[field][0]
    assert getattr(record(ORDER, {field: known[0]}), field) == known[1]


@pytest.mark.parametrize("user_key, unit, order_id, key", [
    ("A1", 3, "7", "A1|3|7"), ("A1", 0, "7", "A1|0|7"), ("acc", -12, "1.2.3", "acc|-12|1.2.3")])
def test_order_key(user_key, unit, order_id, key):
    order = record(ORDER, {"_user_key": user_key, "unit_id": unit, "order_id": order_id})
    assert order._key == key


ORDER_REPR = ('{"order_id":"7","exchange_order_id":"E1","exchange_id":"SHFE","instrument_id":"cu2201",'
              '"direction":"SELL","offset":"CLOSEYESTERDAY","volume_orign":5,"volume_left":2,"limit_price":"-",'
              '"price_type":"BEST","volume_condition":"MIN","time_condition":"GTD",'
              '"insert_date_time":1640995200000000001,"last_msg":"部分成交","status":"ALIVE","user_id":"u1",'
              '"trade_price":Infinity,"unit_id":-3}')


def test_order_repr_golden_shows_snapshot():
    snapshot = {"order_id": "7", "exchange_order_id": "E1", "exchange_id": "SHFE", "instrument_id": "cu2201",
                "direction": 1, "offset": 3, "volume_orign": 5, "volume_left": 2, "limit_price": NAN,
                "price_type": 2, "volume_condition": 1, "time_condition": 4,
                "insert_date_time": 1640995200000000001, "last_msg": "部分成交", "status": 1, "user_id": "u1",
                "trade_price": INF, "unit_id": -3, "investor_id": "hidden", "_user_key": "hidden"}
    order = record(ORDER, {"order_id": "latest"}, snapshot)
    assert repr(order) == ORDER_REPR
    assert str(order) == ORDER_REPR
    assert order.order_id == "latest"
    assert math.isnan(order._get_limit_price(True))


# Trade

TRADE_DEFAULTS = {**{n: "" for n in ("order_id", "trade_id", "exchange_trade_id", "exchange_id", "instrument_id",
                                     "_user_key", "direction", "offset")},
                  "price": NAN, "volume": 0, "trade_date_time": 0}


def test_trade_defaults_on_a_missing_record():
    trade = record(TRADE)
    assert_defaults(trade, TRADE_DEFAULTS)
    assert repr(trade) == ""
    assert trade["order_id"] == ""
    with pytest.raises(ValueError, match="^field not existed.$"):
        trade["price"]


def test_trade_fields_by_version():
    trade = record(TRADE, {"exchange_trade_id": "T1", "order_id": "O1", "price": 3.5, "volume": -4,
                           "trade_date_time": 1640995200000000001, "_user_key": "A"},
                   {"exchange_trade_id": "T2", "price": 4.5, "volume": 6})
    assert (trade.trade_id, trade.exchange_trade_id, trade.price, trade.volume) == ("T1", "T1", 3.5, -4)
    assert trade.trade_date_time == 1640995200000000001 and type(trade.trade_date_time) is int
    assert (trade._get_trade_id(False), trade._get_exchange_trade_id(False)) == ("T2", "T2")
    assert (trade._get_price(False), trade._get_volume(False)) == (4.5, 6)
    assert math.isnan(trade._get_price(True)) and trade._get_volume(True) == 0
    assert trade._get__user_key(True) == ""


@pytest.mark.parametrize("key, field", [("order_id", "order_id"), ("trade_id", "exchange_trade_id"),
                                        ("exchange_trade_id", "exchange_trade_id"),
                                        ("exchange_id", "exchange_id"), ("instrument_id", "instrument_id"),
                                        (b"order_id", "order_id")])
def test_trade_item_access(key, field):
    trade = record(TRADE, {"exchange_trade_id": "T1", "order_id": "O1", "exchange_id": "DCE",
                           "instrument_id": "m2205"})
    assert trade[key] == getattr(trade, field)


@pytest.mark.parametrize("key", ["price", "Order_id", "", "volume", "direction", "trade_date_time", "order_id "])
def test_trade_item_access_refuses_other_keys(key):
    for trade in (record(TRADE, {"order_id": "O1"}), record(TRADE)):
        with pytest.raises(ValueError, match="^field not existed.$"):
            trade[key]


@pytest.mark.parametrize("key", [1, None, ["order_id"]])
def test_trade_item_access_refuses_keys_that_are_no_text(key):
    with pytest.raises(TypeError):
        record(TRADE, {})[key]


def test_trade_repr_golden_shows_snapshot_and_the_joined_trade_id():
    trade = record(TRADE, {"exchange_trade_id": "latest"},
                   {"exchange_trade_id": "T9", "order_id": "7", "exchange_id": "SHFE", "instrument_id": "cu2201",
                    "direction": 0, "offset": 9, "price": NAN, "volume": 2, "trade_date_time": 5,
                    "user_id": "u1", "commission": -INF})
    assert repr(trade) == ('{"trade_id":"T9|7","order_id":"7","exchange_trade_id":"T9","exchange_id":"SHFE",'
                           '"instrument_id":"cu2201","direction":"BUY","offset":"","price":"-","volume":2,'
                           '"trade_date_time":5,"user_id":"u1","commission":-Infinity}')


# Account

ACCOUNT_FLOATS = ["pre_balance", "balance", "client_equity", "available", "float_profit", "position_profit",
                  "close_profit", "frozen_margin", "margin", "frozen_commission", "commission", "frozen_premium",
                  "premium", "deposit", "withdraw", "risk_ratio", "market_value", "ctp_balance", "ctp_available"]
ACCOUNT_DEFAULTS = {"currency": "CNY", "investor_id": "", "_user_key": "", **{n: NAN for n in ACCOUNT_FLOATS}}


def test_account_defaults_on_a_missing_record():
    account = record(ACCOUNT)
    assert_defaults(account, ACCOUNT_DEFAULTS)
    assert (account._key, repr(account)) == ("", "")
    erased = record(ACCOUNT, None, {"currency": "USD"})
    assert erased.currency == "CNY" and erased._get_currency(False) == "USD"


@pytest.mark.parametrize("field", ACCOUNT_FLOATS)
def test_account_amounts_by_version(field):
    source = {"ctp_balance": "balance", "ctp_available": "available"}.get(field, field)
    account = record(ACCOUNT, {source: 1.25}, {source: -2.5}, {source: 1e300})
    assert (getattr(account, field), getattr(account, "_get_" + field)(False),
            getattr(account, "_get_" + field)(True)) == (1.25, -2.5, 1e300)


def test_account_balance_pairs_agree_also_on_nan():
    account = record(ACCOUNT, {"balance": NAN, "available": 7.0, "client_equity": 9.0})
    assert math.isnan(account.balance) and math.isnan(account.ctp_balance)
    assert account.available == account.ctp_available == 7.0
    assert account.client_equity == 9.0


@pytest.mark.parametrize("currency, unit, key", [("CNY", 3, "A1|3|CNY"), ("USD", 0, "A1|0|CNY"),
                                                 ("CNY", -1, "A1|-1|CNY"), ("CNY", 12, "A1|12|CNY")])
def test_account_key_ends_with_cny(currency, unit, key):
    account = record(ACCOUNT, {"_user_key": "A1", "currency": currency, "unit_id": unit})
    assert account._key == key
    assert account.currency == currency
    assert json.loads(repr(account))["currency"] == currency
    assert json.loads(repr(account))["unit_id"] == unit


def test_account_repr_golden():
    created = record(ACCOUNT, {"currency": "CNY", "_user_key": "A1", "investor_id": "A1"})
    assert repr(created) == (
        '{"currency":"CNY","pre_balance":0.0,"balance":0.0,"available":0.0,"float_profit":0.0,'
        '"position_profit":0.0,"close_profit":0.0,"frozen_margin":0.0,"margin":0.0,"frozen_commission":0.0,'
        '"commission":0.0,"frozen_premium":0.0,"premium":0.0,"deposit":0.0,"withdraw":0.0,"risk_ratio":0.0,'
        '"market_value":0.0,"unit_id":0}')
    odd = record(ACCOUNT, {"currency": "CNY", "balance": NAN, "available": INF, "margin": -INF,
                           "client_equity": 5.0, "unit_id": 12}, {"balance": 1.0})
    text = repr(odd)
    assert '"balance":"-","available":Infinity' in text and '"margin":-Infinity' in text
    assert "client_equity" not in text and text.endswith('"unit_id":12}')


# Position

POSITION_INTS = ["pos_long_his", "pos_long_today", "pos_short_his", "pos_short_today", "volume_long_today",
                 "volume_long_his", "volume_long", "volume_long_frozen_today", "volume_long_frozen_his",
                 "volume_short_today", "volume_short_his", "volume_short", "volume_short_frozen_today",
                 "volume_short_frozen_his", "pos", "pos_long", "pos_short", "volume_long_yd", "volume_short_yd",
                 "unit_id"]
POSITION_FLOATS = ["open_price_long", "open_price_short", "open_cost_long", "open_cost_short",
                   "position_price_long", "position_price_short", "position_cost_long", "position_cost_short",
                   "float_profit_long", "float_profit_short", "float_profit", "position_profit_long",
                   "position_profit_short", "position_profit", "margin_long", "margin_short", "margin",
                   "market_value_long", "market_value_short", "close_profit"]
POSITION_TEXTS = ["exchange_id", "instrument_id", "investor_id", "symbol", "_user_key"]


def test_position_defaults_on_a_missing_record():
    position = record(POSITION)
    assert_defaults(position, {**{n: 0 for n in POSITION_INTS}, **{n: NAN for n in POSITION_FLOATS},
                               **{n: "" for n in POSITION_TEXTS}})
    assert (position._key, repr(position), len(position)) == ("", "", 1)


def test_position_at_construction_values_shows_zeros_not_nan():
    position = record(POSITION, {}, "latest")
    for name in POSITION_INTS:
        assert getattr(position, name) == 0 and type(getattr(position, name)) is int, name
    for name in POSITION_FLOATS:
        assert getattr(position, name) == 0.0 and type(getattr(position, name)) is float, name
    assert position.symbol == "."


BLOCKS = {
    "long_a": {"volume_today": 2, "volume_his": 3, "volume_yd": 11, "volume_frozen_today": 1,
               "volume_frozen_his": 2, "open_price": 10.5, "open_cost": 100.0, "position_price": 11.5,
               "position_cost": 110.0, "float_profit": 1.0, "position_profit": 2.0, "close_profit": 3.0,
               "margin": 100.0, "market_value": 7.0},
    "long_b": {"volume_today": 1, "volume_his": 0, "volume_yd": 99, "float_profit": 10.0, "position_profit": 20.0,
               "close_profit": 30.0, "margin": 50.0, "market_value": 99.0},
    "short_a": {"volume_today": 0, "volume_his": 4, "volume_yd": 12, "volume_frozen_today": 3,
                "volume_frozen_his": 4, "open_price": 20.5, "open_cost": 200.0, "position_price": 21.5,
                "position_cost": 210.0, "float_profit": -100.0, "position_profit": -200.0, "close_profit": -300.0,
                "margin": 30.0, "market_value": 8.0},
    "short_b": {"volume_today": 1, "volume_his": 0, "volume_yd": 98, "float_profit": 1000.0,
                "position_profit": 2000.0, "close_profit": 3000.0, "margin": 0.0, "market_value": 98.0},
}
POSITION_VALUES = {
    "pos_long_his": 3, "pos_long_today": 2, "pos_short_his": 4, "pos_short_today": 0, "volume_long_today": 2,
    "volume_long_his": 3, "volume_long": 6, "volume_long_frozen_today": 1, "volume_long_frozen_his": 2,
    "volume_short_today": 0, "volume_short_his": 4, "volume_short": 5, "volume_short_frozen_today": 3,
    "volume_short_frozen_his": 4, "open_price_long": 10.5, "open_price_short": 20.5, "open_cost_long": 100.0,
    "open_cost_short": 200.0, "position_price_long": 11.5, "position_price_short": 21.5,
    "position_cost_long": 110.0, "position_cost_short": 210.0, "float_profit_long": 1.0,
    "float_profit_short": -100.0, "float_profit": 911.0, "position_profit_long": 2.0,
    "position_profit_short": -200.0, "position_profit": 1822.0, "margin_long": 100.0, "margin_short": 30.0,
    "margin": 180.0, "market_value_long": 7.0, "market_value_short": 8.0, "pos": 1, "pos_long": 6,
    "pos_short": 5, "investor_id": "inv", "close_profit": 2733.0, "volume_long_yd": 11, "volume_short_yd": 12,
    "unit_id": 3, "symbol": "SHFE.cu2201", "_user_key": "A", "exchange_id": "SHFE", "instrument_id": "cu2201",
}


@pytest.mark.parametrize("name", list(POSITION_VALUES))
def test_position_values_sides_totals_and_net(name):
    fields = {"_user_key": "A", "investor_id": "inv", "exchange_id": "SHFE", "instrument_id": "cu2201",
              "unit_id": 3, **BLOCKS}
    position = record(POSITION, fields, fields, None)
    assert same(getattr(position, name), POSITION_VALUES[name])
    assert same(getattr(position, "_get_" + name)(False), POSITION_VALUES[name])
    default = "" if isinstance(POSITION_VALUES[name], str) else (0 if isinstance(POSITION_VALUES[name], int) else NAN)
    assert same(getattr(position, "_get_" + name)(True), default)


def test_position_totals_take_nan_from_any_block_and_read_one_version():
    position = record(POSITION, {"short_b": {"float_profit": NAN}, "long_a": {"volume_today": 5}},
                      {"long_b": {"volume_his": 2}, "short_a": {"volume_today": 7}})
    assert math.isnan(position.float_profit)
    assert position.float_profit_long == 0.0 and position.float_profit_short == 0.0
    assert (position.pos, position._get_pos(False)) == (5, -5)
    assert (position.volume_long_today, position._get_volume_long(False)) == (5, 2)


@pytest.mark.parametrize("unit, key", [(3, "A|3|SHFE.cu2201"), (0, "A|0|SHFE.cu2201"), (-2, "A|-2|SHFE.cu2201")])
def test_position_key(unit, key):
    assert record(POSITION, {"_user_key": "A", "unit_id": unit, "exchange_id": "SHFE",
                             "instrument_id": "cu2201"})._key == key


def test_position_repr_golden():
    position = record(POSITION, {"exchange_id": "SHFE", "instrument_id": "cu2201", "last_price": NAN, "unit_id": 3,
                                 "long_a": {"volume_today": 2, "volume_his": 3, "float_profit": NAN},
                                 "short_b": {"volume_today": 1, "margin": INF}})
    assert repr(position) == (
        '{"exchange_id":"SHFE","instrument_id":"cu2201","pos_long_his":3,"pos_long_today":2,"pos_short_his":0,'
        '"pos_short_today":0,"volume_long_today":2,"volume_long_his":3,"volume_long":5,'
        '"volume_long_frozen_today":0,"volume_long_frozen_his":0,"volume_long_frozen":0,"volume_short_today":0,'
        '"volume_short_his":0,"volume_short":1,"volume_short_frozen_today":0,"volume_short_frozen_his":0,'
        '"volume_short_frozen":0,"open_price_long":0.0,"open_price_short":0.0,"open_cost_long":0.0,'
        '"open_cost_short":0.0,"position_price_long":0.0,"position_price_short":0.0,"position_cost_long":0.0,'
        '"position_cost_short":0.0,"float_profit_long":"-","float_profit_short":0.0,"float_profit":"-",'
        '"position_profit_long":0.0,"position_profit_short":0.0,"position_profit":0.0,"margin_long":0.0,'
        '"margin_short":0.0,"margin":Infinity,"market_value_long":0.0,"market_value_short":0.0,"pos":4,'
        '"pos_long":5,"pos_short":1,"last_price":"-","unit_id":3}')


def test_docstrings_with_blanks_and_full_width_punctuation():
    assert zelvar2.Account.currency.__doc__ == " 币种."
    assert zelvar2.Account.available.__doc__.startswith("可用资金（可用资金 = ")
    assert zelvar2.Account._user_key.__doc__ == "多账户中用于区分用户"
    assert zelvar2.Order._user_key.__doc__ == "多账户中用于区分用户."
    assert zelvar2.Order.order_id.__doc__.endswith(":py:class:`~zelvar2.ZvCtp` \n     ")
    assert zelvar2.Order.status.__doc__ == ""
    assert zelvar2.Position.position_profit.__doc__ == "持仓盈亏 （持仓盈亏: 相对于上一交易日结算价的盈亏），期权持仓盈亏为 0."
    assert zelvar2.Position.volume_short_yd.__doc__ == "昨空仓手数."
