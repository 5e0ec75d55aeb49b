"""Instrument queries, option ladders and the symbol information table on the built-in catalogue,
and the trading-unit and margin-rate methods. Each scenario runs in a fresh interpreter.

The expected answers are derived here from the catalogue's own records (the Quote of every
symbol in the store), never from the query code."""

import datetime
import json
import math

import pytest

import zelvar2
from api_scenario import make_env, run

pytestmark = pytest.mark.skipif(not hasattr(zelvar2.ZvApi, "query_quotes"), reason="queries not built")

UTC8 = datetime.timezone(datetime.timedelta(hours=8))

# One scenario fills the store with every class and every option chain, reads each record's
# fields from its Quote, then runs the queries of CASES on that stable store.
CATALOGUE = r"""
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
CLASSES = ["FUTURE", "CONT", "INDEX", "OPTION", "STOCK", "FUND", "COMBINE", "SPOT", "BOND"]
def universe():
    return sorted(set(s for c in CLASSES for s in api.query_quotes(ins_class=c)))
for c in CLASSES:
    api.query_quotes(ins_class=c)
for u in sorted(set(q.underlying_symbol for q in api.get_quote_list(api.query_quotes(ins_class="OPTION")))):
    api.query_options(u)
symbols = universe()
records = {}
for q in api.get_quote_list(symbols):
    night = (q.trading_time or {}).get("night") or []
    records[q.symbol] = dict(ins_class=q.ins_class, exchange_id=q.exchange_id, product_id=q.product_id,
                             expired=q.expired, night=bool(night), underlying=q.underlying_symbol,
                             option_class=q.option_class, strike=q.strike_price, name=q.instrument_name,
                             exercise=q.last_exercise_datetime)
# Strikes are taken from the chain itself: MID stands for its middle strike, the others for a hair
# above it and halfway to the next.
strikes = sorted(set(q.strike_price for q in api.get_quote_list(api.query_options("DCE.m2205"))))
mid = strikes[len(strikes) // 2]
STRIKES = {"MID": mid, "MID+4e-7": mid + 4e-7, "MID+0.5": mid + 0.5}
cases = []
for method, kwargs in json.loads(CASES_JSON):
    if isinstance(kwargs.get("strike_price"), str):
        kwargs["strike_price"] = STRIKES[kwargs["strike_price"]]
    cases.append([method, kwargs])
results = []
for method, kwargs in cases:
    try:
        results.append(getattr(api, method)(**kwargs))
    except BaseException as e:
        results.append([type(e).__name__, str(e)])
emit(dict(records=records, results=results, cases=cases, stable=universe() == symbols))
api.close()
"""

# (method, keyword arguments); the expected answer comes from expected_answer below.
CASES = [
    ("query_quotes", {}),
    ("query_quotes", {"ins_class": "FUTURE"}),
    ("query_quotes", {"ins_class": "FUTURE", "exchange_id": "SHFE"}),
    ("query_quotes", {"ins_class": "FUTURE", "exchange_id": "CZCE", "expired": False}),
    ("query_quotes", {"ins_class": "FUTURE", "product_id": "cu", "expired": True}),
    ("query_quotes", {"ins_class": "FUTURE", "has_night": False}),
    ("query_quotes", {"ins_class": "FUTURE", "has_night": True, "exchange_id": "DCE"}),
    ("query_quotes", {"ins_class": "CONT"}),
    ("query_quotes", {"ins_class": "CONT", "product_id": "cu"}),
    ("query_quotes", {"ins_class": "INDEX", "product_id": "IF"}),
    ("query_quotes", {"ins_class": "CONT", "has_night": False}),
    ("query_quotes", {"exchange_id": "CFFEX"}),
    ("query_quotes", {"product_id": "m"}),
    ("query_quotes", {"ins_class": "STOCK"}),
    ("query_quotes", {"ins_class": "FUND", "exchange_id": "SZSE"}),
    ("query_quotes", {"ins_class": "OPTION", "expired": False}),
    ("query_quotes", {"ins_class": "FUTURE", "exchange_id": "shfe"}),  # case matters: nothing
    ("query_cont_quotes", {}),
    ("query_cont_quotes", {"exchange_id": "SHFE"}),
    ("query_cont_quotes", {"exchange_id": "CONT"}),  # the CONT records' own exchange selects nothing
    ("query_cont_quotes", {"product_id": "cu"}),
    ("query_cont_quotes", {"has_night": True}),
    ("query_cont_quotes", {"exchange_id": "CZCE", "has_night": False}),
    ("query_options", {"underlying_symbol": "SHFE.cu2205"}),
    ("query_options", {"underlying_symbol": "SHFE.cu2205", "option_class": "PUT"}),
    ("query_options", {"underlying_symbol": "SSE.510050", "option_class": "CALL", "expired": False}),
    ("query_options", {"underlying_symbol": "SSE.510050", "has_A": True}),
    ("query_options", {"underlying_symbol": "SSE.510050", "has_A": False, "expired": True}),
    ("query_options", {"underlying_symbol": "SSE.000300", "exercise_year": 2022, "exercise_month": 3}),
    ("query_options", {"underlying_symbol": "DCE.m2205", "strike_price": "MID"}),
    ("query_options", {"underlying_symbol": "DCE.m2205", "strike_price": "MID+4e-7"}),
    ("query_options", {"underlying_symbol": "DCE.m2205", "strike_price": "MID+0.5"}),
    ("query_options", {"option_class": "CALL", "exercise_year": 2022, "exercise_month": 5, "expired": False}),
    ("query_options", {"exercise_year": 1999}),
    ("query_options", {"underlying_symbol": "SHFE.nothing"}),
]


def exercise_year_month(r):
    when = datetime.datetime.fromtimestamp(r["exercise"], UTC8)
    return when.year, when.month


def cont_product(symbol):
    """The product of a CONT or INDEX symbol such as CONT.SHFE.cu."""
    return symbol.rsplit(".", 1)[1]


def expected_quotes(records, ins_class="", exchange_id="", product_id="", expired=None, has_night=None):
    out = []
    for s, r in records.items():
        product = cont_product(s) if r["ins_class"] in ("CONT", "INDEX") else r["product_id"]
        if ((not ins_class or r["ins_class"] == ins_class) and (not exchange_id or r["exchange_id"] == exchange_id)
                and (expired is None or r["expired"] == expired) and (not product_id or product == product_id)
                and (has_night is None or r["night"] == has_night)):
            out.append(s)
    return sorted(out)


def expected_cont(records, exchange_id="", product_id="", has_night=None):
    out = []
    for s in sorted(records):
        r = records[s]
        if r["ins_class"] != "CONT":
            continue
        main = records[r["underlying"]]
        if ((not exchange_id or main["exchange_id"] == exchange_id) and (not product_id or cont_product(s) == product_id)
                and (has_night is None or r["night"] == has_night)):
            out.append(r["underlying"])
    return out


def is_adjusted(r):
    return r["name"].endswith("A")


def expected_options(records, underlying_symbol="", option_class="", exercise_year=0, exercise_month=0,
                     strike_price=0.0, expired=None, has_A=None):
    out = []
    for s, r in records.items():
        if r["ins_class"] != "OPTION":
            continue
        year, month = exercise_year_month(r)
        if ((not underlying_symbol or r["underlying"] == underlying_symbol)
                and (not option_class or r["option_class"] == option_class)
                and (not exercise_year or year == exercise_year) and (not exercise_month or month == exercise_month)
                and (abs(strike_price) < 1e-6 or abs(r["strike"] - strike_price) < 1e-6)
                and (expired is None or r["expired"] == expired) and (has_A is None or is_adjusted(r) == has_A)):
            out.append(s)
    return sorted(out)


EXPECTED = {"query_quotes": expected_quotes, "query_cont_quotes": expected_cont, "query_options": expected_options}


@pytest.fixture(scope="module")
def catalogue(tmp_path_factory):
    env = make_env(tmp_path_factory.mktemp("catalogue"))
    out = run(env, f"CASES_JSON = {json.dumps(json.dumps(CASES))}\n" + CATALOGUE, timeout=300)
    return out.last


def test_store_holds_every_kind_of_record(catalogue):
    records = catalogue["records"]
    assert catalogue["stable"], "the queries must not change which records the store holds"
    kinds = {r["ins_class"] for r in records.values()}
    assert {"FUTURE", "CONT", "INDEX", "OPTION", "STOCK", "FUND"} <= kinds
    assert any(r["expired"] for r in records.values()) and not all(r["expired"] for r in records.values())
    assert any(r["night"] for r in records.values()) and not all(r["night"] for r in records.values())
    assert any(map(is_adjusted, records.values()))


@pytest.mark.parametrize("index", range(len(CASES)), ids=[f"{m}-{k}" for m, k in CASES])
def test_query_matches_the_records(catalogue, index):
    got = catalogue["results"][index]
    method, kwargs = catalogue["cases"][index]
    want = EXPECTED[method](catalogue["records"], **kwargs)
    assert got == want


def test_cases_are_not_vacuous(catalogue):
    """Every filter case above selects something, except the few that must select nothing."""
    empty = {i for i, (m, k) in enumerate(CASES) if not catalogue["results"][i]}
    must_be_empty = {i for i, (m, k) in enumerate(CASES)
                     if k.get("exchange_id") in ("shfe", "CONT") or k.get("exercise_year") == 1999
                     or k.get("underlying_symbol") == "SHFE.nothing" or k.get("strike_price") == "MID+0.5"}
    assert empty == must_be_empty


def test_cont_quotes_are_the_main_contracts(catalogue):
    records = catalogue["records"]
    mains = catalogue["results"][CASES.index(("query_cont_quotes", {}))]
    conts = sorted(s for s, r in records.items() if r["ins_class"] == "CONT")
    assert len(mains) == len(conts)
    for cont, main in zip(conts, mains):
        assert records[main]["ins_class"] == "FUTURE" and not records[main]["expired"]
        assert main.startswith(cont.split(".", 1)[1])  # CONT.SHFE.cu -> SHFE.cu....


# Ladders on the real chain, computed here from the records: options sorted by strike, the
# at-the-money one the nearest strike (the lower on a tie), calls in the money below it.
LADDER = r"""
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
def fields(symbols):
    return {q.symbol: [q.strike_price, q.last_exercise_datetime, q.expired, q.instrument_name]
            for q in api.get_quote_list(symbols)}
def attempt(fn, *args, **kwargs):
    try:
        return fn(*args, **kwargs)
    except BaseException as e:
        return [type(e).__name__, str(e)]
out = {}
chain = api.query_options("SHFE.cu2205")
out["cu"] = fields(chain)
strikes = sorted(set(f[0] for f in out["cu"].values()))
mid = (strikes[3] + strikes[4]) / 2
out["mid"] = mid
out["cu_levels"] = {
    f"{cls}-{price}": api.query_all_level_options("SHFE.cu2205", price, cls)
    for cls in ("CALL", "PUT") for price in (strikes[3], mid, float("nan"), 1e9, -1e9)}
out["cu_year"] = api.query_all_level_options("SHFE.cu2205", mid, "CALL", 2022, 4)
out["etf"] = fields(api.query_options("SSE.510050"))
live = sorted(f[0] for f in out["etf"].values() if not f[2])
P = out["etf_price"] = live[len(live) // 2] + 0.0004  # inside the chain, just above a strike
out["fin"] = {
    name: attempt(api.query_all_level_finance_options, "SSE.510050", P, cls, nearbys=n)
    for name, cls, n in (("01", "CALL", [0, 1]), ("1", "PUT", 1), ("99", "CALL", [99]), ("none", "CALL", None),
                         ("neg", "PUT", [-1, 1]))}
out["fin_noA"] = api.query_all_level_finance_options("SSE.510050", P, "CALL", nearbys=[0], has_A=False)
out["unsupported"] = error_of(api.query_all_level_finance_options, "SHFE.cu2205", 70000.0, "CALL", nearbys=[0])
out["bad_class"] = [error_of(api.query_options, "SSE.510050", "call"),
                    error_of(api.query_all_level_options, "SSE.510050", P, "Call"),
                    error_of(api.query_all_level_finance_options, "SSE.510050", P, "put", nearbys=[0]),
                    error_of(api.query_quotes, "future"), error_of(api.query_quotes, ins_class="CALL"),
                    error_of(api.query_quotes, "FUTURE", has_night="x"), error_of(api.query_options, has_A=[1, 2])]
out["bad_nearbys"] = error_of(api.query_all_level_finance_options, "SSE.510050", P, "CALL", nearbys="x")
emit(out)
api.close()
"""


def ladder(fields, price, cls, keep=lambda f: True):
    """[in, at, out] of the options in `fields` ({symbol: [strike, ...]}) that `keep` selects."""
    entries = sorted((f[0], s) for s, f in fields.items() if keep(f))
    if not entries:
        return [[], [], []]
    at, best = 0, 20482048.0
    for i, (strike, _) in enumerate(entries):
        if abs(strike - price) < best:
            at, best = i, abs(strike - price)
    below = [s for _, s in entries[:at]]
    above = [s for _, s in entries[at + 1:]]
    return [below, [entries[at][1]], above] if cls == "CALL" else [above, [entries[at][1]], below]


@pytest.fixture(scope="module")
def ladders(tmp_path_factory):
    return run(make_env(tmp_path_factory.mktemp("ladders")), LADDER, timeout=300).last


def test_commodity_ladder_splits_around_the_price(ladders):
    chain = ladders["cu"]
    calls = {s: f for s, f in chain.items() if s[len("SHFE.cu2205"):].startswith("C")}
    puts = {s: f for s, f in chain.items() if s[len("SHFE.cu2205"):].startswith("P")}
    assert calls and puts and len(calls) + len(puts) == len(chain)
    strikes = sorted(set(f[0] for f in chain.values()))
    for key, got in ladders["cu_levels"].items():
        cls, price = key.split("-", 1)
        price = float(price)
        assert got == ladder(calls if cls == "CALL" else puts, price, cls), key
        if math.isnan(price) or abs(price) == 1e9:  # no strike near: the lowest strike is at the money
            assert got[1] == [min((f[0], s) for s, f in (calls if cls == "CALL" else puts).items())[1]]
    # Between two strikes the lower one is at the money.
    mid_call = ladders["cu_levels"][f"CALL-{ladders['mid']}"]
    assert chain[mid_call[1][0]][0] == strikes[3]
    # The whole chain of one class lies in the three lists, in ascending strike order.
    assert sorted(sum(mid_call, [])) == sorted(calls)


def test_commodity_ladder_by_year_and_month(ladders):
    # SHFE.cu2205's options are exercised in April 2022: the year/month filter keeps them all.
    calls = {s: f for s, f in ladders["cu"].items() if s[len("SHFE.cu2205"):].startswith("C")}
    assert {datetime.datetime.fromtimestamp(f[1], UTC8).strftime("%Y%m") for f in calls.values()} == {"202204"}
    assert ladders["cu_year"] == ladder(calls, ladders["mid"], "CALL")


def etf_class(symbol_fields, cls):
    name = symbol_fields[3]
    return ("购" in name) == (cls == "CALL")


@pytest.mark.parametrize("case,cls,nearbys", [("01", "CALL", [0, 1]), ("1", "PUT", [1]), ("99", "CALL", []),
                                              ("neg", "PUT", [1])])
def test_finance_ladder_by_nearbys(ladders, case, cls, nearbys):
    etf = ladders["etf"]
    live = {s: f for s, f in etf.items() if not f[2] and etf_class(f, cls)}
    expiries = sorted(set(f[1] for f in live.values()))
    assert len(expiries) >= 3
    chosen = {expiries[n] for n in nearbys}
    keep = (lambda f: f[1] in chosen) if chosen else (lambda f: True)
    assert ladders["fin"][case] == ladder(live, ladders["etf_price"], cls, keep)
    assert all(ladders["fin"][case]), "the price lies inside the chain"


def test_finance_ladder_without_adjusted_options(ladders):
    etf = ladders["etf"]
    live = {s: f for s, f in etf.items() if not f[2] and etf_class(f, "CALL") and not f[3].endswith("A")}
    nearest = min(f[1] for f in live.values())
    assert ladders["fin_noA"] == ladder(live, ladders["etf_price"], "CALL", lambda f: f[1] == nearest)


def test_finance_ladder_refusals(ladders):
    assert ladders["fin"]["none"] == ["ValueError", "参数 nearbys 非法"]
    assert ladders["unsupported"] == ["ValueError", "不支持的标的合约 SHFE.cu2205"]
    assert ladders["bad_nearbys"] == ["TypeError", "nearbys must be an int or a list of int, not str"]


def test_unknown_class_names_and_bad_flags_are_refused(ladders):
    errors = ladders["bad_class"]
    assert [e[0] for e in errors[:5]] == ["ValueError"] * 5
    for e, name in zip(errors[:5], ["call", "Call", "put", "future", "CALL"]):
        assert f'"{name}"' in e[1]
    assert errors[5:] == [["TypeError", "has_night must be True, False or None, not str"],
                          ["TypeError", "has_A must be True, False or None, not list"]]  # no truth value


SYMBOL_INFO = r"""
import math
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
q = api.get_quote("SHFE.cu2205")
one = api.query_symbol_info("SHFE.cu2205")
two = api.query_symbol_info(["SHFE.cu2205", "CFFEX.IF2203", "SHFE.cu2205"])
def row(df, i):
    return {k: (None if isinstance(v, float) and math.isnan(v) else v.item() if hasattr(v, "item") else v)
            for k, v in df.iloc[i].items()}
emit(dict(
    one_len=len(one), one=row(one, 0), columns=list(one.columns),
    two=[row(two, i) for i in range(len(two))],
    quote=dict(volume_multiple=q.volume_multiple, price_tick=q.price_tick, upper_limit=q.upper_limit,
               pre_settlement=q.pre_settlement, strike_price=q.strike_price),
    if_limits=[api.get_quote("CFFEX.IF2203").upper_limit, two["upper_limit"].isna().tolist()],
    empty=len(api.query_symbol_info([])),
    tuple_=error_of(api.query_symbol_info, ("SHFE.cu2205",)),
    none=error_of(api.query_symbol_info, None),
    missing=error_of(api.query_symbol_info, ["SHFE.cu2205", "SHFE.nothing"]),
))
api.close()
"""

COLUMNS = ["instrument_id", "instrument_name", "exchange_id", "product_id", "price_tick", "volume_multiple",
           "max_limit_order_volume", "max_market_order_volume", "underlying_symbol", "strike_price", "expired",
           "expire_datetime", "delivery_year", "delivery_month", "last_exercise_datetime", "upper_limit",
           "lower_limit", "pre_settlement", "pre_open_interest", "pre_close"]


def test_symbol_info(tmp_path):
    out = run(make_env(tmp_path), SYMBOL_INFO).last
    assert out["one_len"] == 1 and out["columns"] == COLUMNS
    one = out["one"]
    assert (one["instrument_id"], one["exchange_id"], one["product_id"]) == ("cu2205", "SHFE", "cu")
    quote = out["quote"]
    for key in ("volume_multiple", "price_tick", "upper_limit", "pre_settlement"):
        assert one[key] == quote[key], key
    assert quote["strike_price"] is None or math.isnan(quote["strike_price"])
    assert one["strike_price"] is None  # NaN in the record, NaN in the frame
    # A list gives its rows in order, a repeated symbol twice.
    assert [r["instrument_id"] for r in out["two"]] == ["cu2205", "IF2203", "cu2205"]
    assert out["two"][0] == out["two"][2] == one
    # NaN limits of the record stay NaN in the frame.
    if_upper, isna = out["if_limits"]
    assert isna[1] == (if_upper is None or math.isnan(if_upper))
    assert out["empty"] == 0
    refused = ["RuntimeError", "参数错误, symbol 仅支持 str 和 list 类型"]
    assert out["tuple_"] == refused and out["none"] == refused
    assert out["missing"] == ["ValueError", "合约代码 SHFE.nothing 不存在, 请检查合约代码是否填写正确."]


UNITS = r"""
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
q = api.get_quote("SHFE.cu2205")
order = api.insert_order("SHFE.cu2205", "BUY", "OPEN", 1, q.ask_price1 + 100)
while order.status != "FINISHED":
    api.wait_update()
emit(dict(
    position=api.get_position("SHFE.cu2205").pos_long,
    units=api.get_trading_unit(),
    deleted=[error_of(api._delete_trading_unit, *args) for args in ((), (0,), ("ALL",), (1,), (99,))],
    refused=[error_of(api._delete_trading_unit, arg) for arg in (100, -1, "x", "all", 2.5)],
    margin=[error_of(api.get_margin_rates, "SHFE.cu2205"), error_of(api.get_margin_rates, "SHFE.nothing")],
    doc=api._delete_trading_unit.__doc__,
))
api.close()
emit([error_of(fn) for fn in (lambda: api.query_symbol_info([]), api.get_trading_unit, api._delete_trading_unit,
                              api.query_quotes, lambda: api.query_options(has_A=True),
                              lambda: api.get_margin_rates("SHFE.cu2205"))])
"""


def test_trading_units_and_margin_rates(tmp_path):
    result = run(make_env(tmp_path), UNITS)
    out, closed = result.values[-2], result.last
    assert closed == [["RuntimeError", "ZvApi 实例已关闭, 不能再使用. 请在新的进程中创建 ZvApi 实例."]] * 6
    assert out["position"] == 1
    assert out["units"] == []  # a position of unit 0 is no trading unit
    assert out["deleted"] == [None] * 5
    unit_refused = ["ValueError", "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."]
    assert out["refused"][:2] == [unit_refused, unit_refused]
    assert out["refused"][2:] == [["TypeError", 'trading_unit must be an int from 0 to 99 or "ALL", not ' + kind]
                                  for kind in ("str", "str", "float")]
    assert out["margin"] == [["ValueError", "保证金率查询暂时仅支持直连 CTP 柜台使用."],
                             ["ValueError", "合约代码 SHFE.nothing 不存在, 请检查合约代码是否填写正确."]]
    assert "删除所有的交易单元" in out["doc"]


def test_registration_order_and_docstrings():
    names = [n for n in vars(zelvar2.ZvApi) if not n.startswith("__") or n == "__init__"]
    rows = ["get_trade", "get_trading_unit", "_delete_trading_unit", "query_symbol_info", "query_quotes",
            "query_cont_quotes", "query_options", "query_all_level_options", "query_all_level_finance_options"]
    positions = [names.index(n) for n in rows]
    assert positions == sorted(positions)
    assert names.index("get_margin_rates") > positions[-1]
    assert names.index("get_margin_rates") < names.index("_insert_stock_order")
    firsts = {
        "query_symbol_info": "查询合约信息.",
        "query_quotes": "根据相应的参数发送合约服务请求查询，并返回查询结果.",
        "query_cont_quotes": "根据填写的参数筛选，返回主力连续合约对应的标的合约列表.",
        "query_options": "发送合约服务请求查询，查询符合条件的期权列表，并返回查询结果.",
        "query_all_level_options": "发送合约服务请求查询，查询符合条件的期权列表，返回全部的实值、平值、虚值期权",
        "query_all_level_finance_options": "发送合约服务请求查询，针对 ETF 期权和股指期权，只查询未下市合约，可以按照距离最后行权日的距离的远近，查询符合条件的期权列表，返回全部的实值、平值、虚值期权",
        "get_margin_rates": "获取指定合约的保证金率",
    }
    for name, first in firsts.items():
        doc = getattr(zelvar2.ZvApi, name).__doc__
        body = doc.split("\n", 1)[1].lstrip("\n ")  # after pybind11's signature line
        assert body.startswith(first + "\n"), name
    assert zelvar2.ZvApi.get_trading_unit.__doc__.endswith(  # pybind11 adds the last line feed
        " \n      查询交易单元信息.\n\n      Returns:\n          返回截止到现在有储存过数据的交易单元列表(有开仓委托但未成交的节点视为未存储过数据).\n\n     \n")
