"""Quote and TradingStatus: defaults, versions, conversions, derived members and the text form."""

import json
import math
import os
import time

import pytest

from records_support import INF, NAN, kit, record, same, with_get

QUOTE = "md.Instrument"
DAY_NS = 86400 * 10**9
HOUR_NS = 3600 * 10**9
TIME_ZERO_TEXT = "1970-01-01 08:00:00.000000"

STR_FIELDS = ["exchange_id", "symbol", "instrument_id", "instrument_name", "product_id"]
INT_FIELDS = (["volume", "open_interest", "pre_open_interest", "price_decs", "max_limit_order_volume",
               "max_market_order_volume", "delivery_year", "delivery_month"]
              + [f"{s}_volume{i}" for s in ("ask", "bid") for i in range(1, 6)])
FLOAT_FIELDS = (["last_price", "highest", "lowest", "open", "close", "average", "amount", "settlement",
                 "upper_limit", "lower_limit", "pre_settlement", "pre_close", "price_tick", "strike_price",
                 "margin", "commission"]
                + [f"{s}_price{i}" for s in ("ask", "bid") for i in range(1, 6)])

# Defaults of the members that differ from their type default, and of the derived ones.
SPECIAL_DEFAULTS = {
    "volume_multiple": 0.0, "expired": False, "expire_rest_days": 0, "_key": "", "underlying_symbol": "",
    "expire_datetime": 0.0, "trading_time": {}, "datetime": TIME_ZERO_TEXT, "ins_class": "",
    "last_exercise_datetime": NAN, "option_class": "CALL", "exercise_type": "A",
}


def defaults():
    out = dict(SPECIAL_DEFAULTS)
    out.update({f: "" for f in STR_FIELDS})
    out.update({f: 0 for f in INT_FIELDS})
    out.update({f: NAN for f in FLOAT_FIELDS})
    return out


@pytest.fixture
def mocked_clock():
    k = kit()
    yield k.mock_date_time
    k.mock_date_time(0)


@pytest.mark.parametrize("versions", [(), (None, {"last_price": 1.0}, {"last_price": 2.0})],
                         ids=["no version", "latest erased"])
def test_every_member_has_its_default_on_a_missing_record(versions):
    quote = record(QUOTE, *versions)
    expected = defaults()
    for name, value in expected.items():
        if versions and name in SPECIAL_DEFAULTS and name not in ("volume_multiple", "expired", "_key",
                                                                  "underlying_symbol", "datetime",
                                                                  "expire_rest_days"):
            continue  # these read snapshot, which is present here
        assert same(getattr(quote, name), value), name
    assert repr(quote) == ""
    if not versions:
        for name in STR_FIELDS + INT_FIELDS + FLOAT_FIELDS + ["volume_multiple", "expired", "datetime",
                                                              "underlying_symbol"]:
            for flag in (True, False):
                assert same(getattr(quote, "_get_" + name)(flag), expected[name]), (name, flag)


def test_before_publication_members_of_snapshot_show_their_defaults():
    quote = record(QUOTE, {"expire_datetime": 5 * 10**9, "ins_class": 2, "option_class": 2,
                           "exercise_type": 2, "last_exercise_datetime": 10**9,
                           "trading_time_day": [["09:00:00", "10:15:00"]]})
    assert quote.expire_datetime == 0.0
    assert math.isnan(quote.last_exercise_datetime)
    assert quote.trading_time == {}
    assert (quote.option_class, quote.exercise_type, quote.ins_class) == ("CALL", "A", "")


@pytest.mark.parametrize("field", STR_FIELDS + INT_FIELDS + FLOAT_FIELDS + ["volume_multiple", "expired"])
def test_property_reads_latest_and_get_reads_the_published_versions(field):
    def value(i):  # distinct per version: 1 latest, 2 snapshot, 3 prev_snapshot
        if field in STR_FIELDS:
            return f"v{i}"
        if field == "expired":
            return i != 2
        base = i * 10 + int(field[-1]) - 1 if field[-1].isdigit() else i
        return float(base) if field in FLOAT_FIELDS or field == "volume_multiple" else base

    def version(i):
        if field[-1].isdigit():  # one order-book level: the whole array of ten
            zero = 0.0 if "price" in field else 0
            return {field[:-1]: [type(zero)(i * 10 + k) for k in range(10)]}
        return {("symbol" if field == "instrument_id" else field): value(i)}

    quote = record(QUOTE, version(1), version(2), version(3))
    assert same(getattr(quote, field), value(1))
    assert same(getattr(quote, "_get_" + field)(False), value(2))
    assert same(getattr(quote, "_get_" + field)(True), value(3))


def test_order_book_levels_read_their_index_and_volumes_keep_their_sign():
    book = {"ask_price": [float(k) for k in range(1, 11)], "bid_price": [-float(k) for k in range(1, 11)],
            "ask_volume": [-1] + list(range(2, 11)), "bid_volume": [100 + k for k in range(10)]}
    quote = record(QUOTE, book, book)
    assert [getattr(quote, f"ask_price{i}") for i in range(1, 6)] == [1.0, 2.0, 3.0, 4.0, 5.0]
    assert [getattr(quote, f"bid_price{i}") for i in range(1, 6)] == [-1.0, -2.0, -3.0, -4.0, -5.0]
    assert quote.ask_volume1 == -1 and quote._get_ask_volume1(False) == -1
    assert quote.bid_volume3 == 102 and quote._get_bid_volume3(False) == 102
    assert quote._get_bid_volume3(True) == 0


def test_instrument_id_is_the_symbol_while_repr_shows_the_exchange_code():
    quote = record(QUOTE, {"symbol": "SHFE.cu2201", "instrument_id": "cu2201"}, "latest")
    assert quote.instrument_id == quote.symbol == quote._key == "SHFE.cu2201"
    assert quote._get_instrument_id(False) == "SHFE.cu2201"
    assert json.loads(repr(quote))["instrument_id"] == "cu2201"


def test_underlying_symbol_through_its_link():
    main = record(QUOTE, {"symbol": "SHFE.cu2205"}, {"symbol": "SHFE.cu2205-published"})
    linked = record(QUOTE, {"underlying_symbol": ("SHFE.cu2205", main)}, "latest")
    assert linked.underlying_symbol == "SHFE.cu2205"
    assert linked._get_underlying_symbol(False) == "SHFE.cu2205"  # the linked record's latest
    assert linked._get_underlying_symbol(True) == ""  # no prev_snapshot
    assert json.loads(repr(linked))["underlying_symbol"] == "SHFE.cu2205-published"  # its snapshot

    unresolved = record(QUOTE, {"underlying_symbol": "SHFE.cu2209"}, "latest")
    assert unresolved.underlying_symbol == "SHFE.cu2209"
    assert unresolved._get_underlying_symbol(False) == ""
    assert json.loads(repr(unresolved))["underlying_symbol"] == ""

    empty = record(QUOTE, {}, "latest", {})
    assert (empty.underlying_symbol, empty._get_underlying_symbol(True), empty._get_underlying_symbol(False)) \
        == ("", "", "")

    kit().set_version(main, "latest", None)  # the linked record erased
    assert linked._get_underlying_symbol(False) == ""


def test_times_as_seconds_and_as_text_at_utc8_whatever_tz(monkeypatch):
    monkeypatch.setenv("TZ", "America/New_York")
    time.tzset()
    try:
        ns = 1_640_995_200_123_456_789  # 2022-01-01 00:00:00.123456789 UTC
        quote = record(QUOTE, {"datetime": ns, "expire_datetime": 1_700_000_000_500_000_000,
                               "last_exercise_datetime": -1_000_000_000},
                       {"datetime": ns + HOUR_NS, "expire_datetime": 1_700_000_000_500_000_000,
                        "last_exercise_datetime": -1_000_000_000})
        assert quote.datetime == "2022-01-01 08:00:00.123456"
        assert quote._get_datetime(False) == "2022-01-01 09:00:00.123456"
        assert quote._get_datetime(True) == TIME_ZERO_TEXT
        assert quote.expire_datetime == 1_700_000_000.5
        assert quote.last_exercise_datetime == -1.0
    finally:
        monkeypatch.delenv("TZ")
        time.tzset()


def test_trading_time_is_a_dict_of_day_and_night_periods():
    quote = record(QUOTE, None, {"trading_time_day": [["09:00:00", "10:15:00"], ["13:30:00", "15:00:00"]],
                                 "trading_time_night": []})
    assert quote.trading_time == {"day": [["09:00:00", "10:15:00"], ["13:30:00", "15:00:00"]], "night": []}
    assert list(quote.trading_time) == ["day", "night"]
    assert quote.trading_time is not quote.trading_time  # a new dict per call
    night = record(QUOTE, None, {"trading_time_night": [["21:00:00", "25:00:00", "extra"], ["x"]]})
    assert night.trading_time == {"day": [], "night": [["21:00:00", "25:00:00"], ["x"]]}


@pytest.mark.parametrize("value, name", [(1, "CONT"), (2, "FUTURE"), (4, "OPTION"), (8, "COMBINE"), (16, "INDEX"),
                                         (32, "SPOT"), (64, "STOCK"), (128, "BOND"), (256, "FUND")])
def test_ins_class_names(value, name):
    assert record(QUOTE, None, {"ins_class": value}).ins_class == name


@pytest.mark.parametrize("value", [0, 3, -1, 512])
def test_ins_class_without_a_name_raises_and_changes_nothing(value):
    quote = record(QUOTE, {"ins_class": 2}, {"ins_class": value})
    for _ in range(2):
        with pytest.raises(RuntimeError):
            quote.ins_class
    assert json.loads(repr(quote))["ins_class"] == "FUTURE"
    assert record(QUOTE, None, {"ins_class": 2}).ins_class == "FUTURE"


@pytest.mark.parametrize("value, option_class, exercise_type", [(0, "CALL", "A"), (1, "CALL", "A"),
                                                                (2, "PUT", "E"), (3, "CALL", "A")])
def test_option_class_and_exercise_type(value, option_class, exercise_type):
    quote = record(QUOTE, None, {"option_class": value, "exercise_type": value})
    assert (quote.option_class, quote.exercise_type) == (option_class, exercise_type)


@pytest.mark.parametrize("offset_ns, days", [
    (36 * HOUR_NS, 2), (int(2.5 * DAY_NS), 3), (int(0.3 * DAY_NS), 1), (0, 1), (-12 * HOUR_NS, 0),
    (-36 * HOUR_NS, 0), (-48 * HOUR_NS, -1), (-50 * HOUR_NS, -1), (-72 * HOUR_NS, -2)])
def test_expire_rest_days_counts_from_the_cores_clock(mocked_clock, offset_ns, days):
    now = 1_700_000_000 * 10**9
    mocked_clock(now)
    quote = record(QUOTE, {"expire_datetime": now + offset_ns}, {"expire_datetime": 0})
    assert quote.expire_rest_days == days


def test_expire_rest_days_reads_latest_while_expire_datetime_reads_snapshot(mocked_clock):
    mocked_clock(1_700_000_000 * 10**9)
    quote = record(QUOTE, None, {"expire_datetime": 1_700_000_000 * 10**9 + 5 * DAY_NS})
    assert quote.expire_rest_days == 0
    assert quote.expire_datetime == 1_700_000_000.0 + 5 * 86400


def test_expire_rest_days_of_extreme_times_is_clamped_not_wrapped(mocked_clock):
    mocked_clock(1_700_000_000 * 10**9)
    assert record(QUOTE, {"expire_datetime": 2**63 - 1}).expire_rest_days == 87077  # year 2262
    assert record(QUOTE, {"expire_datetime": -2**63}).expire_rest_days == -126426  # no int64 wrap


FULL_QUOTE = {
    "datetime": 1_640_995_200_500_000_000, "symbol": "SHFE.cu2201", "instrument_id": "cu2201",
    "instrument_name": "沪铜2201", "exchange_id": "SHFE", "product_id": "cu", "ins_class": 2,
    "ask_price": [70010.0, 70020.0, 70030.0, 70040.0, 70050.0, 1, 2, 3, 4, 5],
    "ask_volume": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10],
    "bid_price": [70000.0, NAN, 69980.0, 69970.0, 69960.0, 1, 2, 3, 4, 5],
    "bid_volume": [11, 12, 13, 14, 15, 16, 17, 18, 19, 20],
    "last_price": 70000.0, "highest": INF, "lowest": -INF, "open": 69900.0, "close": NAN, "average": 69950.25,
    "volume": 1234, "amount": 4.3e9, "open_interest": 5678, "settlement": NAN, "upper_limit": 73500.0,
    "lower_limit": 66500.0, "pre_open_interest": 5600, "pre_settlement": 70000.0, "pre_close": 69990.0,
    "price_tick": 10.0, "price_decs": 0, "volume_multiple": 5.0, "max_limit_order_volume": 500,
    "max_market_order_volume": 0, "strike_price": NAN, "expired": False, "expire_datetime": 1_642_143_600 * 10**9,
    "delivery_year": 2022, "delivery_month": 1, "last_exercise_datetime": 0, "option_class": 0,
    "exercise_type": 0, "margin": 35000.5, "commission": 17.25, "underlying_symbol": "SHFE.cu2201",
}

FULL_QUOTE_REPR = (
    '{"datetime":"2022-01-01 08:00:00.500000",'
    '"ask_price1":70010.0,"ask_volume1":1,"bid_price1":70000.0,"bid_volume1":11,'
    '"ask_price2":70020.0,"ask_volume2":2,"bid_price2":"-","bid_volume2":12,'
    '"ask_price3":70030.0,"ask_volume3":3,"bid_price3":69980.0,"bid_volume3":13,'
    '"ask_price4":70040.0,"ask_volume4":4,"bid_price4":69970.0,"bid_volume4":14,'
    '"ask_price5":70050.0,"ask_volume5":5,"bid_price5":69960.0,"bid_volume5":15,'
    '"last_price":70000.0,"highest":Infinity,"lowest":-Infinity,"open":69900.0,"close":"-",'
    '"average":69950.25,"volume":1234,"amount":4300000000.0,"open_interest":5678,"settlement":"-",'
    '"upper_limit":73500.0,"lower_limit":66500.0,"pre_open_interest":5600,"pre_settlement":70000.0,'
    '"pre_close":69990.0,"price_tick":10.0,"price_decs":0,"volume_multiple":5.0,'
    '"max_limit_order_volume":500,"max_market_order_volume":0,"underlying_symbol":"",'
    '"strike_price":"-","ins_class":"FUTURE","instrument_id":"cu2201","instrument_name":"沪铜2201",'
    '"exchange_id":"SHFE","expired":false,"expire_datetime":1642143600.0,"delivery_year":2022,'
    '"delivery_month":1,"last_exercise_datetime":0.0,"product_id":"cu","margin":35000.5,"commission":17.25}')


def test_repr_golden_with_nan_and_infinities():
    quote = record(QUOTE, FULL_QUOTE, {})
    assert repr(quote) == FULL_QUOTE_REPR
    assert str(quote) == FULL_QUOTE_REPR


def test_repr_of_an_option_shows_its_class_and_exercise_type():
    option = dict(FULL_QUOTE, option_class=2, exercise_type=1, ins_class=4)
    text = repr(record(QUOTE, option))
    assert text.endswith('"last_exercise_datetime":0.0,"option_class":"PUT","exercise_type":"A",'
                         '"product_id":"cu","margin":35000.5,"commission":17.25}')
    assert '"ins_class":"OPTION"' in text


def test_repr_shows_latest_not_snapshot():
    quote = record(QUOTE, {"last_price": 1.5}, {"last_price": 2.5})
    assert '"last_price":1.5' in repr(quote)


def test_docstrings_of_quote_members():
    import zelvar2
    docs = {"last_price": "最新价.", "instrument_id": "合约代码.", "delivery_year": "期货交割日年份，只对期货品种有效.",
            "expire_rest_days": "获取当前时间到下市时间之间的天数", "_key": "行情对象在 Zelvar2 内部的唯一索引",
            "underlying_symbol": "主力合约.", "trading_time": "", "datetime": "", "ins_class": ""}
    for name, doc in docs.items():
        assert getattr(zelvar2.Quote, name).__doc__ == doc, name
    assert "bool" in zelvar2.Quote._get_last_price.__doc__  # the flag's signature, no docstring of its own


# TradingStatus


def test_trading_status_is_a_live_view_of_the_workers_entry():
    k = kit()
    status = k.trading_status("SHFE.cu2201")
    assert (status.symbol, status.trade_status) == ("SHFE.cu2201", "")
    k.set_trade_status(status, "CONTINOUS")
    assert status.trade_status == "CONTINOUS"
    k.set_trade_status(status, "NOTRADING")
    assert status.trade_status == "NOTRADING"
    import zelvar2
    assert zelvar2.TradingStatus.symbol.fget(None) == ""
    assert zelvar2.TradingStatus.trade_status.fget(None) == ""
    assert zelvar2.TradingStatus.symbol.__doc__ == "合约代码"
    assert zelvar2.TradingStatus.trade_status.__doc__.startswith("交易状态, 对于每个在交易所交易的品种，")
    assert zelvar2.TradingStatus.trade_status.__doc__.endswith("不允许用户报单\n\n ")
