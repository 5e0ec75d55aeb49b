"""SecurityAccount, SecurityPosition, SecuritiesOrder and SecuritiesTrade: defaults, versions,
coded fields, the derived members and their text forms (NaN written bare)."""

import json
import math

import pytest

import zelvar2
from records_support import INF, NAN, kit, record, same

ACCOUNT, POSITION, ORDER, TRADE = "security.Account", "security.Position", "security.Order", "security.Trade"

ACCOUNT_FLOATS = ["available", "available_his", "buy_frozen_balance", "buy_frozen_fee", "buy_balance_today",
                  "buy_fee_today", "sell_balance_today", "sell_fee_today", "deposit", "withdraw", "drawable",
                  "market_value", "asset", "asset_his", "dividend_balance_today", "cost", "hold_profit",
                  "float_profit_today", "real_profit_today", "profit_today", "profit_rate_today"]
POSITION_INTS = ["volume_his", "volume", "buy_volume_today", "sell_volume_today", "shared_volume_today",
                 "buy_volume_his", "sell_volume_his"]
POSITION_FLOATS = ["last_price", "buy_balance_today", "buy_fee_today", "sell_balance_today", "sell_fee_today",
                   "devidend_balance_today", "buy_balance_his", "buy_fee_his", "sell_balance_his", "sell_fee_his",
                   "cost_his", "cost", "market_value_his", "market_value", "float_profit_today",
                   "real_profit_today", "profit_today", "profit_rate_today", "hold_profit", "real_profit_total",
                   "real_profit_total_his", "profit_total", "profit_rate_total"]
POSITION_TEXTS = ["user_id", "exchange_id", "instrument_id", "symbol", "create_date"]

DEFAULTS = {
    ACCOUNT: {"user_id": "", "currency": "CNY", **{n: 0.0 for n in ACCOUNT_FLOATS}},
    POSITION: {**{n: "" for n in POSITION_TEXTS}, **{n: 0 for n in POSITION_INTS},
               **{n: NAN for n in POSITION_FLOATS}},
    ORDER: {"user_id": "", "exchange_id": "", "instrument_id": "", "order_id": "", "volume_orign": 0,
            "volume_left": 0, "limit_price": NAN, "insert_date_time": 0, "status_msg": "", "direction": "BUY",
            "price_type": "LIMIT", "status": "ALIVE"},
    TRADE: {"user_id": "", "trade_id": "", "exchange_id": "", "instrument_id": "", "order_id": "",
            "exchange_trade_id": "", "price": NAN, "volume": 0, "balance": 0.0, "fee": 0.0, "direction": "BUY",
            "trade_date_time": 0},
}


@pytest.mark.parametrize("kind", list(DEFAULTS))
@pytest.mark.parametrize("versions", [(), (None, {}, {})], ids=["empty node", "latest erased"])
def test_defaults_on_a_missing_record(kind, versions):
    obj = record(kind, *versions)
    for name, value in DEFAULTS[kind].items():
        assert same(getattr(obj, name), value), name
        get = getattr(obj, "_get_" + name, None)
        if get is not None and not versions:
            assert same(get(True), value), name
            assert same(get(False), value), name
    assert (len(obj), bool(obj)) == (1, True)
    assert repr(obj) == ""


@pytest.mark.parametrize("kind, field, values", [
    (ACCOUNT, "user_id", ("a", "b", "c")),
    (ACCOUNT, "currency", ("USD", "HKD", "CNY")),
    *[(ACCOUNT, f, (1.5, -2.5, INF)) for f in ACCOUNT_FLOATS],
    *[(POSITION, f, ("a", "b", "c")) for f in ("user_id", "exchange_id", "instrument_id", "create_date")],
    *[(POSITION, f, (-1, 2**31 - 1, -2**31)) for f in POSITION_INTS],
    *[(POSITION, f, (1.5, NAN, -INF)) for f in POSITION_FLOATS],
    *[(ORDER, f, ("a", "b", "c")) for f in ("user_id", "exchange_id", "instrument_id", "order_id", "status_msg")],
    (ORDER, "volume_orign", (100, -1, 300)), (ORDER, "volume_left", (0, 100, 50)),
    (ORDER, "limit_price", (10.5, NAN, 9.25)), (ORDER, "insert_date_time", (2**62, -1, 1640995200000000001)),
    *[(TRADE, f, ("a", "b", "c")) for f in ("user_id", "exchange_id", "instrument_id", "order_id")],
    (TRADE, "price", (10.5, NAN, 9.25)), (TRADE, "volume", (100, -100, 0)), (TRADE, "fee", (5.0, 0.5, NAN)),
])
def test_fields_by_version(kind, field, values):
    obj = record(kind, *({field: v} for v in values))
    assert same(getattr(obj, field), values[0])
    assert same(getattr(obj, "_get_" + field)(False), values[1])
    assert same(getattr(obj, "_get_" + field)(True), values[2])


def test_account_currency_is_the_record_field_while_repr_always_says_cny():
    account = record(ACCOUNT, {"user_id": "u1", "currency": "USD", "available": NAN, "asset": INF}, {})
    assert account.currency == "USD"
    text = repr(account)
    assert text.startswith('{"user_id":"u1","currency":"CNY","available":NaN,"available_his":0.0,')
    assert '"asset":Infinity' in text
    keys = list(json.loads(text.replace("NaN", "null").replace("Infinity", "null")))
    assert len(keys) == 23 and keys[-1] == "profit_rate_today"


@pytest.mark.parametrize("exchange, instrument, symbol", [("SSE", "600000", "SSE.600000"), ("", "", ".")])
def test_position_symbol_joins_one_version(exchange, instrument, symbol):
    position = record(POSITION, {"exchange_id": exchange, "instrument_id": instrument},
                      {"exchange_id": "SZSE", "instrument_id": "000001"})
    assert position.symbol == symbol
    assert position._get_symbol(False) == "SZSE.000001"
    assert position._get_symbol(True) == ""
    assert zelvar2.SecurityPosition.symbol.__doc__ == zelvar2.SecurityPosition.instrument_id.__doc__ == "证券代码"


def test_position_repr_golden():
    position = record(POSITION, {"user_id": "u", "exchange_id": "SSE", "instrument_id": "600000",
                                 "create_date": "20220104", "volume_his": 7, "volume": 300, "last_price": NAN,
                                 "cost": INF, "buy_volume_his": 9, "real_profit_total_his": 1.0})
    assert repr(position) == (
        '{"user_id":"u","exchange_id":"SSE","instrument_id":"600000","create_date":"20220104","volume":300,'
        '"last_price":NaN,"buy_volume_today":0,"buy_balance_today":0.0,"buy_fee_today":0.0,"sell_volume_today":0,'
        '"sell_balance_today":0.0,"sell_fee_today":0.0,"shared_volume_today":0,"devidend_balance_today":0.0,'
        '"cost":Infinity,"market_value":0.0,"float_profit_today":0.0,"real_profit_today":0.0,"profit_today":0.0,'
        '"profit_rate_today":0.0,"hold_profit":0.0,"real_profit_total":0.0,"profit_total":0.0,'
        '"profit_rate_total":0.0}')


@pytest.mark.parametrize("direction, price_type, status, texts", [
    (0, 0, 0, ("BUY", "LIMIT", "ALIVE")), (1, 1, 1, ("SELL", "ANY", "FINISHED")),
    (5, 2, 2, ("SELL", "LIMIT", "Unknown ORDER_STATUS_TYPE")), (-1, -1, -1, ("SELL", "LIMIT", "Unknown ORDER_STATUS_TYPE"))])
def test_order_coded_fields(direction, price_type, status, texts):
    order = record(ORDER, {"direction": direction, "price_type": price_type, "status": status},
                   None, {"status": status})
    assert (order.direction, order.price_type, order.status) == texts
    assert order._get_status(False) == texts[2]
    assert order._get_status(True) == texts[2]


def test_order_get_status_reads_latest_for_false_and_alive_without_prev():
    order = record(ORDER, {"status": 1, "volume_left": 0}, {"status": 0, "volume_left": 100})
    assert (order.status, order._get_status(False), order._get_status(True)) == ("FINISHED", "FINISHED", "ALIVE")
    assert order._get_volume_left(False) == 100


def test_order_repr_golden_and_codes_without_a_name():
    order = record(ORDER, {"user_id": "u", "exchange_id": "SSE", "instrument_id": "600000", "order_id": "o1",
                           "volume_orign": 200, "volume_left": 100, "limit_price": NAN,
                           "insert_date_time": 1640995200000000001, "status_msg": "部分成交", "direction": 1,
                           "price_type": 0, "status": 0})
    assert repr(order) == (
        '{"user_id":"u","exchange_id":"SSE","instrument_id":"600000","order_id":"o1","volume_orign":200,'
        '"volume_left":100,"limit_price":NaN,"insert_date_time":1640995200000000001,"status_msg":"部分成交",'
        '"direction":"SELL","price_type":"LIMIT","status":"ALIVE"}')
    for field, code in (("status", 2), ("direction", 2), ("price_type", 2)):
        bad = record(ORDER, {"direction": 0, "price_type": 0, "status": 0, field: code})
        with pytest.raises(RuntimeError):
            repr(bad)
        getattr(bad, field)  # the property still gives its text
    assert repr(record(ORDER, {"direction": 0, "price_type": 0, "status": 0})).endswith('"status":"ALIVE"}')


@pytest.mark.parametrize("direction, volume, price, fee, balance", [
    (0, 100, 10.5, 5.0, 1055.0), (1, 100, 10.5, 5.0, 1045.0), (3, 100, 10.5, 5.0, 1045.0),
    (-1, 100, 10.5, 5.0, 1045.0), (2, 100, 10.5, 5.0, NAN), (0, 100, NAN, 5.0, NAN), (1, 100, 10.5, NAN, NAN),
    (0, -100, 10.0, 1.0, -999.0), (0, 2**31 - 1, 1.0, 0.0, 2147483647.0)])
def test_trade_balance(direction, volume, price, fee, balance):
    fields = {"direction": direction, "volume": volume, "price": price, "fee": fee}
    trade = record(TRADE, fields, fields)
    assert same(trade.balance, balance)
    assert same(trade._get_balance(False), balance)
    assert trade._get_balance(True) == 0.0
    assert trade.direction == ("BUY" if direction == 0 else "SELL")


def test_trade_ids_and_repr_golden():
    trade = record(TRADE, {"user_id": "u", "trade_id": "own", "exchange_trade_id": "X9", "exchange_id": "SZSE",
                           "instrument_id": "000001", "order_id": "o1", "direction": 1, "volume": 100,
                           "price": NAN, "fee": -INF, "trade_date_time": 1640995200000000001},
                   {"trade_id": "own2", "exchange_trade_id": "X10"})
    assert trade.trade_id == trade.exchange_trade_id == "X9"
    assert trade._get_trade_id(False) == trade._get_exchange_trade_id(False) == "X10"
    assert trade.trade_date_time == 1640995200000000001
    assert repr(trade) == (
        '{"user_id":"u","exchange_id":"SZSE","instrument_id":"000001","trade_id":"own","order_id":"o1",'
        '"exchange_trade_id":"X9","price":NaN,"volume":100,"fee":-Infinity,"direction":"SELL",'
        '"trade_date_time":1640995200000000001}')
    with pytest.raises(RuntimeError):
        repr(record(TRADE, {"direction": 2}))
    assert record(TRADE, {"direction": 2}).direction == "SELL"


def test_docstrings():
    assert zelvar2.SecurityPosition.user_id.__doc__ == "资金账号."
    assert zelvar2.SecurityAccount.deposit.__doc__ == "当日入今"
    assert zelvar2.SecuritiesOrder.status.__doc__ == ""
    assert zelvar2.SecuritiesTrade.order_id.__doc__ == "委托单号, 对应委托单的 order_id"
