"""Record collections: read-only, live dict-like views over the record store's maps.

The test kit's RecordStore is driven like a core drives its store (append, erase, cycle) and
hands out its live maps as zelvar2's collection classes."""

import json
import re

import pytest

import zelvar2

kit = pytest.importorskip("_zelvar2_testkit")

NAN = float("nan")

# Python class, RecordStore getter, record type, element class.
FUTURES = [
    ("Orders", "orders", "future.Order", "Order"),
    ("Trades", "trades", "future.Trade", "Trade"),
    ("Positions", "positions", "future.Position", "Position"),
]
SECURITIES = [
    ("SecuritiesOrders", "stock_orders", "security.Order", "SecuritiesOrder"),
    ("SecuritiesTrades", "stock_trades", "security.Trade", "SecuritiesTrade"),
    ("SecurityPositions", "stock_positions", "security.Position", "SecurityPosition"),
]
ALL = FUTURES + SECURITIES

needs_elements = pytest.mark.skipif(
    not hasattr(zelvar2, "Order"), reason="the record classes are not registered in this build")


def collection(store, getter, user="u1", unit=0):
    fetch = getattr(store, getter)
    return fetch(user, unit) if getter in ("orders", "trades", "positions") else fetch()


def order(oid, user="u1", unit=0, price=3500.0):
    return {"_user_key": user, "unit_id": unit, "order_id": oid, "exchange_id": "SHFE",
            "instrument_id": "cu2408", "limit_price": price, "volume_orign": 1, "volume_left": 1}


def record_for(record_type, ident, user="u1", unit=0):
    """A record of `record_type` named by `ident`, and its key in the store."""
    securities = record_type.startswith("security")
    if record_type.endswith("Order"):
        record = order(ident, user, unit)
        if securities:
            record.update(direction="BUY", price_type="LIMIT", status="ALIVE")
        return record, user + "|" + ident
    if record_type.endswith("Trade"):
        record = {"_user_key": user, "unit_id": unit, "trade_id": ident, "exchange_trade_id": ident,
                  "order_id": "1", "exchange_id": "SHFE", "instrument_id": "cu2408", "price": 3500.0, "volume": 1}
        if securities:
            record.update(direction="SELL")
        return record, user + "|" + ident
    position = {"_user_key": user, "unit_id": unit, "exchange_id": "SHFE", "instrument_id": ident}
    unit_part = "%d|" % unit if record_type.startswith("future") else ""
    return position, user + "|" + unit_part + "SHFE." + ident


@pytest.fixture
def store():
    return kit.RecordStore()


@pytest.mark.parametrize("name,getter,record_type,element", ALL)
def test_an_empty_collection_reads_as_empty(store, name, getter, record_type, element):
    c = collection(store, getter)
    assert type(c) is getattr(zelvar2, name)
    assert (str(c), len(c), bool(c), list(c), c._keys, c._unit_id, c._user_key) == ("{}", 0, False, [], [], 0, "")
    assert repr(c) == name + "{}"
    assert type(c.keys()).__name__ == "KeysView[" + name + "]"
    assert type(c.values()).__name__ == "ValuesView[" + name + "]"
    assert type(c.items()).__name__ == "ItemsView[" + name + "]"
    assert list(c.keys()) == list(c.values()) == list(c.items()) == []


def test_orders_read_as_a_dict_in_byte_order(store):
    for oid, unit in (("9", 1), ("10", 3), ("2", 1)):
        store.append("future.Order", order(oid, unit=unit))
    store.append("future.Order", order("1", user="other"))
    store.cycle()
    c = store.orders("u1")
    assert len(c) == 3 and bool(c)
    assert list(c) == c._keys == list(c.keys()) == ["10", "2", "9"]
    assert isinstance(c._keys, list) and not isinstance(c.keys(), list)
    assert len(c.keys()) == len(c.values()) == len(c.items()) == 3
    for present in ("10", "2", "9"):
        assert present in c and present in c.keys()
    for absent in ("1", "x", 9, None, b"9"):
        assert absent not in c and absent not in c.keys()
    with pytest.raises(KeyError):
        c["1"]
    # The first key in byte order ("10") decides the unit and the user key.
    assert (c._unit_id, c._user_key) == (3, "u1")
    assert c._unit_id == 3 and store.orders("u1", 1)._unit_id == 1
    assert re.fullmatch(r"Orders\{10: 0x[0-9a-f]+, 2: 0x[0-9a-f]+, 9: 0x[0-9a-f]+\}", repr(c))
    assert repr(c) != str(c)


def test_unit_minus_one_reads_as_zero(store):
    store.append("future.Order", order("1", unit=-1))
    store.append("future.Order", order("2", unit=5))
    store.cycle()
    assert store.orders("u1")._unit_id == 0


def test_str_writes_each_latest_record_as_json_with_bare_nan(store):
    store.append("future.Order", order("1", price=NAN))
    store.append("future.Order", order("it's", price=4000.5))
    store.cycle()
    text = str(store.orders("u1"))
    assert text.startswith("{'1': {\"order_id\":\"1\",") and text.endswith("}}")
    # The key with a quote stands unchanged between the quotes.
    first, second = text[1:-1].split(", 'it's': ")
    assert first.startswith("'1': ")
    one, two = json.loads(first[len("'1': "):]), json.loads(second)
    assert one["order_id"] == "1" and two["order_id"] == "it's"
    assert one["limit_price"] != one["limit_price"] and two["limit_price"] == 4000.5
    assert '"limit_price":NaN' in text and '"-"' not in text
    assert " " not in first.replace("'1': ", "")


@pytest.mark.parametrize("name,getter,record_type,element", ALL)
def test_collections_are_live(store, name, getter, record_type, element):
    c = collection(store, getter)
    first, first_key = record_for(record_type, "a1")
    store.append(record_type, first)
    assert len(c) == 0, "nothing shows before the cycle"
    store.cycle()
    assert len(c) == 1 and c._user_key == "u1"
    shown = c._keys[0]
    store.append(record_type, record_for(record_type, "b2")[0])
    store.cycle()
    assert len(c) == 2
    store.erase(record_type, first_key)
    store.cycle()
    assert len(c) == 1 and shown not in c


def test_securities_collections_hold_every_account_under_the_store_key(store):
    store.append("security.Order", order("7", user="acc1"))
    store.append("security.Order", order("7", user="acc2"))
    store.cycle()
    assert store.stock_orders()._keys == ["acc1|7", "acc2|7"]


def test_a_record_leaving_the_view_leaves_the_collection(store):
    store.append("future.Order", order("1", unit=2))
    store.cycle()
    unit2, every_unit = store.orders("u1", 2), store.orders("u1", 0)
    assert list(unit2) == list(every_unit) == ["1"]
    store.append("future.Order", order("1", unit=3))
    store.cycle()
    assert list(unit2) == [] and list(every_unit) == ["1"]


def test_live_collections_are_read_only(store):
    store.append("future.Order", order("1"))
    store.cycle()
    c = store.orders("u1")
    with pytest.raises(TypeError, match="read-only"):
        del c["1"]
    with pytest.raises(TypeError, match="read-only"):
        c["2"] = None
    assert c._keys == ["1"]


@needs_elements
def test_a_collection_made_by_python_owns_its_map():
    c = zelvar2.Orders()
    with pytest.raises(TypeError, match="not int"):
        c["x"] = 5
    c["x"] = None
    assert (len(c), c._keys, c._unit_id, c._user_key, str(c)) == (1, ["x"], 0, "", "{'x': null}")
    del c["x"]
    with pytest.raises(KeyError):
        del c["x"]
    assert str(c) == "{}"

    class Mine(zelvar2.Orders):
        pass

    mine = Mine()
    mine["a"] = mine["b"] = None
    assert (len(mine), mine.__len__(), bool(mine)) == (2, 2, True)


# Each walk, and how to read the key of what it yields. An element of an erased record still
# shows its (now empty) node, so a value stands for itself.
WALKS = {
    "iter": (iter, lambda k: k),
    "keys": (lambda c: iter(c.keys()), lambda k: k),
    "values": (lambda c: iter(c.values()), lambda o: type(o).__name__),
    "items": (lambda c: iter(c.items()), lambda kv: kv[0]),
}


@needs_elements
@pytest.mark.parametrize("walk", WALKS)
def test_iteration_survives_a_cycle_that_changes_the_map(store, walk):
    start, key_of = WALKS[walk]
    for i in range(50):
        store.append("future.Order", order("%03d" % i))
    store.cycle()
    c = store.orders("u1")
    it = start(c)
    first = key_of(next(it))
    # Erase every record (the one being visited too) and fill the map anew.
    for i in range(50):
        store.erase("future.Order", "u1|%03d" % i)
    store.cycle()
    for i in range(200):
        store.append("future.Order", order("n%03d" % i))
    store.cycle()
    seen = [first] + [key_of(x) for x in it]
    expected = ["Order"] * 50 if walk == "values" else ["%03d" % i for i in range(50)]
    assert seen == expected, "the walk finishes over the entries it started with"
    assert len(c) == 200 and c._keys[0] == "n000"


def test_a_collection_keeps_its_store_alive():
    store = kit.RecordStore()
    store.append("future.Order", order("1"))
    store.cycle()
    c = store.orders("u1")
    keys = c.keys()
    del store, c
    import gc
    gc.collect()
    assert list(keys) == ["1"]


@needs_elements
def test_elements_share_the_record_node(store):
    store.append("future.Order", order("1", price=3500.0))
    store.cycle()
    c = store.orders("u1")
    o = c["1"]
    assert type(o).__name__ == "Order"
    assert [k for k, _ in c.items()] == ["1"] and len(list(c.values())) == 1
    store.append("future.Order", order("1", price=3600.0))
    store.cycle()
    assert o.limit_price == 3600.0


@needs_elements
@pytest.mark.parametrize("name,getter,record_type,element", ALL)
def test_str_lists_the_members_the_element_prints(store, name, getter, record_type, element):
    record, _ = record_for(record_type, "k1")
    store.append(record_type, record)
    store.cycle()
    c = collection(store, getter)
    (key, value), = c.items()
    assert type(value).__name__ == element
    text = str(c)
    prefix = "{'" + key + "': "
    assert text.startswith(prefix) and text.endswith("}")
    in_collection = json.loads(text[len(prefix):-1])
    printed = json.loads(repr(value))
    assert list(in_collection) == list(printed)
    # The element's own text may write NaN as "-"; the collection writes bare NaN.
    for member, shown in printed.items():
        if shown == "-":
            assert in_collection[member] != in_collection[member], member
        elif shown == shown:
            assert in_collection[member] == shown, member
