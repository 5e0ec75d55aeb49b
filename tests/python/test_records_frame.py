"""What every record class shares: members in registration order, no constructor, setter or new
attribute, the `_get_` flag, None and foreign objects, identity of handed-out objects, len."""

import math

import numpy
import pytest

import zelvar2
from records_support import NAN, kit, members, record, record_classes, with_get

LEVELS = [f"{side}_{kind}{i}" for side in ("ask", "bid") for kind in ("price", "volume") for i in range(1, 6)]

EXPECTED_MEMBERS = {
    "Quote": with_get(
        "exchange_id", "symbol", "last_price", *LEVELS,
        "highest", "lowest", "open", "close", "average", "volume", "amount", "open_interest", "settlement",
        "upper_limit", "lower_limit", "pre_open_interest", "pre_settlement", "pre_close",
        "price_tick", "price_decs", "volume_multiple", "max_limit_order_volume", "max_market_order_volume",
        "strike_price", "instrument_id", "instrument_name", "expired", "delivery_year", "delivery_month",
        "product_id", "margin", "commission")
    + ["expire_rest_days", "_key", "underlying_symbol", "expire_datetime", "trading_time", "datetime",
       "ins_class", "last_exercise_datetime", "option_class", "exercise_type", "_get_underlying_symbol",
       "_get_datetime", "__repr__"],
    "TradingStatus": ["symbol", "trade_status"],
    "Order": with_get(
        "order_id", "exchange_order_id", "exchange_id", "instrument_id", "volume_orign", "volume_left",
        "limit_price", "insert_date_time", "last_msg", "investor_id", "unit_id", "_user_key")
    + ["_key", "direction", "offset", "price_type", "volume_condition", "time_condition", "status",
       "_get_status", "is_dead", "is_online", "is_error", "trade_price", "__len__", "__repr__"],
    "Trade": with_get("order_id", "trade_id", "exchange_trade_id", "exchange_id", "instrument_id", "price",
                      "volume", "_user_key")
    + ["trade_date_time", "direction", "offset", "__len__", "__getitem__", "__repr__"],
    "Account": with_get(
        "currency", "pre_balance", "balance", "client_equity", "available", "float_profit", "position_profit",
        "close_profit", "frozen_margin", "margin", "frozen_commission", "commission", "frozen_premium",
        "premium", "deposit", "withdraw", "risk_ratio", "market_value", "ctp_balance", "ctp_available",
        "investor_id", "_user_key")
    + ["_key", "__len__", "__repr__"],
    "Position": with_get(
        "exchange_id", "instrument_id", "pos_long_his", "pos_long_today", "pos_short_his", "pos_short_today",
        "volume_long_today", "volume_long_his", "volume_long", "volume_long_frozen_today",
        "volume_long_frozen_his", "volume_short_today", "volume_short_his", "volume_short",
        "volume_short_frozen_today", "volume_short_frozen_his", "open_price_long", "open_price_short",
        "open_cost_long", "open_cost_short", "position_price_long", "position_price_short",
        "position_cost_long", "position_cost_short",
        "float_profit_long", "float_profit_short", "float_profit", "position_profit_long",
        "position_profit_short", "position_profit", "margin_long", "margin_short", "margin",
        "market_value_long", "market_value_short", "pos", "pos_long", "pos_short", "investor_id",
        "close_profit", "volume_long_yd", "volume_short_yd", "unit_id", "symbol", "_user_key")
    + ["_key", "__len__", "__repr__"],
    "SecurityAccount": with_get(
        "user_id", "currency", "available", "available_his", "buy_frozen_balance", "buy_frozen_fee",
        "buy_balance_today", "buy_fee_today", "sell_balance_today", "sell_fee_today", "deposit", "withdraw",
        "drawable", "market_value", "asset", "asset_his", "dividend_balance_today", "cost", "hold_profit",
        "float_profit_today", "real_profit_today", "profit_today", "profit_rate_today")
    + ["__len__", "__repr__"],
    "SecurityPosition": with_get(
        "user_id", "exchange_id", "instrument_id", "symbol", "create_date", "volume_his", "volume",
        "last_price", "buy_volume_today", "buy_balance_today", "buy_fee_today", "sell_volume_today",
        "sell_balance_today", "sell_fee_today", "shared_volume_today", "devidend_balance_today",
        "buy_volume_his", "buy_balance_his", "buy_fee_his", "sell_volume_his", "sell_balance_his",
        "sell_fee_his", "cost_his", "cost", "market_value_his", "market_value", "float_profit_today",
        "real_profit_today", "profit_today", "profit_rate_today", "hold_profit", "real_profit_total",
        "real_profit_total_his", "profit_total", "profit_rate_total")
    + ["__len__", "__repr__"],
    "SecuritiesOrder": [
        "user_id", "_get_user_id", "exchange_id", "_get_exchange_id", "instrument_id", "_get_instrument_id",
        "order_id", "_get_order_id", "volume_orign", "_get_volume_orign", "volume_left", "_get_volume_left",
        "limit_price", "_get_limit_price", "insert_date_time", "_get_insert_date_time", "status_msg",
        "_get_status_msg", "direction", "price_type", "status", "_get_status", "__len__", "__repr__"],
    "SecuritiesTrade": [
        "user_id", "_get_user_id", "trade_id", "_get_trade_id", "exchange_id", "_get_exchange_id",
        "instrument_id", "_get_instrument_id", "order_id", "_get_order_id", "exchange_trade_id",
        "_get_exchange_trade_id", "price", "_get_price", "volume", "_get_volume", "balance", "_get_balance",
        "fee", "_get_fee", "direction", "trade_date_time", "__len__", "__repr__"],
}

MEMBER_COUNTS = {"Quote": 115, "TradingStatus": 2, "Order": 38, "Trade": 22, "Account": 47, "Position": 93,
                 "SecurityAccount": 48, "SecurityPosition": 72, "SecuritiesOrder": 24, "SecuritiesTrade": 24}

# One record of each class with a text member, for the checks every class shares.
KINDS = {
    "Quote": "md.Instrument", "Order": "future.Order", "Trade": "future.Trade", "Account": "future.Account",
    "Position": "future.Position", "SecurityAccount": "security.Account",
    "SecurityPosition": "security.Position", "SecuritiesOrder": "security.Order",
    "SecuritiesTrade": "security.Trade",
}


@pytest.mark.parametrize("name", list(EXPECTED_MEMBERS))
def test_members_in_registration_order(name):
    cls = getattr(zelvar2, name)
    assert members(cls) == EXPECTED_MEMBERS[name]
    assert len(EXPECTED_MEMBERS[name]) == MEMBER_COUNTS[name]


def test_classes_are_registered_in_module_order():
    names = [c.__name__ for c in record_classes()]
    module_order = [n for n in vars(zelvar2) if n in names]
    assert module_order == names


def test_each_collection_follows_its_element_class():
    expected = ["Quote", "TradingStatus", "Order", "Orders", "Trade", "Trades", "Account", "Position",
                "Positions", "SecurityAccount", "SecurityPosition", "SecurityPositions", "SecuritiesOrder",
                "SecuritiesOrders", "SecuritiesTrade", "SecuritiesTrades"]
    assert [n for n in vars(zelvar2) if n in expected] == expected


@pytest.mark.parametrize("cls", record_classes(), ids=lambda c: c.__name__)
def test_no_constructor_no_docstring_no_base(cls):
    with pytest.raises(TypeError):
        cls()
    assert cls.__module__ == "zelvar2"
    assert not cls.__doc__
    assert cls.__bases__[0].__name__ == "pybind11_object"


@pytest.mark.parametrize("name", list(KINDS))
def test_no_setter_and_no_new_attributes(name):
    obj = record(KINDS[name], {})
    prop = EXPECTED_MEMBERS[name][0]
    with pytest.raises(AttributeError):
        setattr(obj, prop, getattr(obj, prop))
    with pytest.raises(AttributeError):
        obj.not_a_member = 1
    assert not hasattr(obj, "not_a_member")


def test_trading_status_has_no_setter_len_or_repr_of_its_own():
    status = kit().trading_status("SHFE.cu2201")
    with pytest.raises(AttributeError):
        status.trade_status = "CONTINOUS"
    with pytest.raises(AttributeError):
        status.other = 1
    with pytest.raises(TypeError):
        len(status)
    assert repr(status).startswith("<zelvar2.TradingStatus object at 0x")


# (flag, reads): None, numbers and objects with a truth value convert like bool.
FLAGS = [(False, "snapshot"), (None, "snapshot"), (0, "snapshot"), (0.0, "snapshot"),
         (numpy.bool_(False), "snapshot"), (True, "prev_snapshot"), (1, "prev_snapshot"),
         (2, "prev_snapshot"), (2.5, "prev_snapshot"), (numpy.bool_(True), "prev_snapshot"),
         (numpy.int64(3), "prev_snapshot")]
VALUES = {"latest": 1.0, "snapshot": 2.0, "prev_snapshot": 3.0}


@pytest.mark.parametrize("flag, reads", FLAGS, ids=repr)
@pytest.mark.parametrize("kind, field", [("md.Instrument", "last_price"), ("security.Position", "last_price"),
                                         ("future.Trade", "price")])
def test_get_flag_converts_like_bool(kind, field, flag, reads):
    obj = record(kind, *({field: VALUES[v]} for v in ("latest", "snapshot", "prev_snapshot")))
    assert getattr(obj, field) == VALUES["latest"]
    assert getattr(obj, "_get_" + field)(flag) == VALUES[reads]


@pytest.mark.parametrize("call", [
    lambda get: get("True"),
    lambda get: get([]),
    lambda get: get({}),
    lambda get: get(),
    lambda get: get(flag=True),
    lambda get: get(True, False),
], ids=["str", "list", "dict", "no flag", "keyword", "two flags"])
def test_get_flag_refuses_what_is_no_truth_value(call):
    quote = record("md.Instrument", {"last_price": 1.0}, "latest")
    with pytest.raises(TypeError):
        call(quote._get_last_price)


def test_none_as_object_gives_the_default_and_another_class_is_refused():
    assert math.isnan(zelvar2.Quote.last_price.fget(None))
    assert zelvar2.Quote._get_symbol(None, False) == ""
    assert zelvar2.Account.currency.fget(None) == "CNY"
    assert zelvar2.TradingStatus.symbol.fget(None) == ""
    assert zelvar2.Order.__repr__(None) == ""
    order = record("future.Order", {"order_id": "1"})
    with pytest.raises(TypeError, match="incompatible function arguments"):
        zelvar2.Quote.last_price.fget(order)
    with pytest.raises(TypeError):
        zelvar2.Quote._get_last_price(order, True)
    with pytest.raises(TypeError):
        zelvar2.Quote.last_price.fget(1.5)


@pytest.mark.parametrize("name", list(KINDS))
def test_the_same_node_gives_the_same_object_while_it_lives(name):
    k = kit()
    obj = record(KINDS[name], {})
    assert k.hand_out(obj) is obj
    assert k.hand_out(k.hand_out(obj)) is obj
    other = record(KINDS[name], {})
    assert k.hand_out(other) is not obj


def test_an_object_keeps_its_node_after_the_store_lets_go():
    k = kit()
    quote = record("md.Instrument", {"symbol": "SHFE.cu2201", "last_price": 70000.0}, "latest")
    k.set_version(quote, "latest", None)  # the record was erased
    assert quote.symbol == ""
    assert math.isnan(quote.last_price)
    assert quote._get_symbol(False) == "SHFE.cu2201"  # the published version stays readable


@pytest.mark.parametrize("name", ["Order", "Trade", "Account", "Position", "SecurityAccount",
                                  "SecurityPosition", "SecuritiesOrder", "SecuritiesTrade"])
def test_len_is_one_and_objects_are_true_even_when_missing(name):
    for obj in (record(KINDS[name], {}), record(KINDS[name])):
        assert len(obj) == 1
        assert bool(obj) is True
    assert getattr(zelvar2, name).__len__(None) == 1


def test_quote_and_trading_status_are_true_by_default():
    assert bool(record("md.Instrument"))
    assert bool(kit().trading_status(""))


def test_each_call_reads_the_node_afresh():
    k = kit()
    order = record("future.Order", {"volume_left": 3}, "latest")
    assert order.volume_left == 3
    k.set_version(order, "latest", {"volume_left": 1})
    assert order.volume_left == 1
    assert order._get_volume_left(False) == 3


@pytest.mark.parametrize("kind, field, getter, number", [
    ("md.Instrument", "symbol", "symbol", "last_price"),
    ("md.Instrument", "product_id", "product_id", "last_price"),
    ("future.Order", "last_msg", "last_msg", "limit_price"),
    ("future.Position", "exchange_id", "symbol", "last_price"),
    ("security.Position", "instrument_id", "symbol", "last_price"),
    ("security.Order", "status_msg", "status_msg", "limit_price"),
])
def test_invalid_utf8_raises_and_leaves_other_members_readable(kind, field, getter, number):
    obj = record(kind, {field: b"\xff\xfe", number: 2.5}, "latest")
    with pytest.raises(UnicodeDecodeError):
        getattr(obj, getter)
    with pytest.raises(UnicodeDecodeError):
        getattr(obj, "_get_" + getter)(False)
    assert getattr(obj, "_get_" + getter)(True) == ""
    if hasattr(obj, number):
        assert getattr(obj, number) == 2.5
