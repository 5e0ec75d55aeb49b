"""A futures contract exists from its first trading day on, which begins at 18:00 the evening
before: until then queries do not list it and get_quote refuses it; that evening its quote shows no
price; its K-line and tick tables hold nothing before its first session (rows without data), and in
a chart of several symbols its rows before it are empty. Each scenario runs in a fresh interpreter."""

import datetime as dt

import pytest

from api_scenario import make_env, run

UTC8 = dt.timezone(dt.timedelta(hours=8))
HOUR = 3_600_000_000_000


def at(text):
    return int(dt.datetime.fromisoformat(text).replace(tzinfo=UTC8).timestamp()) * 1_000_000_000


@pytest.fixture(scope="module")
def env(tmp_path_factory):
    return make_env(tmp_path_factory.mktemp("users"))


# (symbol, its first trading day, the evening that day has begun, its first session)
CASES = [
    ("SHFE.cu2511", "2024-12-02", "2024-11-29 18:00:30", "2024-11-29 21:00"),  # Friday's night session
    ("DCE.m2509", "2024-10-08", "2024-09-30 18:00:30", "2024-10-08 09:00"),    # no night after a holiday
    ("CZCE.SR601", "2025-02-05", "2025-01-27 18:00:30", "2025-02-05 09:00"),
    ("CFFEX.IF2509", "2025-01-20", "2025-01-17 18:00:30", "2025-01-20 09:30"),
]


@pytest.mark.parametrize("symbol,first_day,eve,session", CASES, ids=[c[0] for c in CASES])
def test_a_contract_has_no_quote_and_no_bars_before_its_first_trading_day(env, symbol, first_day, eve, session):
    exchange, product = symbol.split(".")[0], symbol.split(".")[1].rstrip("0123456789")
    out = run(env, f"""
import _zelvar2_testkit as kit
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time={at(eve) - 6 * HOUR})
out = {{"before": error_of(api.get_quote, {symbol!r}),
        "listed_before": {symbol!r} in api.query_quotes("FUTURE", {exchange!r}, {product!r})}}
kit.mock_date_time({at(eve)})
quote = api.get_quote({symbol!r})
out["eve"] = [quote.last_price, quote.volume, {symbol!r} in api.query_quotes("FUTURE", {exchange!r}, {product!r})]
kit.mock_date_time({at(first_day + " 10:00")})
days = api.get_kline_serial({symbol!r}, 86400, 10)
minutes = api.get_kline_serial({symbol!r}, 60, 2000)
ticks = api.get_tick_serial({symbol!r}, 50000)
out["days"] = [t for t in days["datetime"] if t == t]
out["minutes"] = [len(minutes), int(minutes["datetime"].notna().sum()), minutes["datetime"].min()]
shown = ticks[ticks["datetime"] > 0]  # a tick table's rows without a tick are zeros
out["ticks"] = [len(ticks), len(shown), shown["datetime"].min()]
emit(out)
api.close()
""").last
    assert out["before"] is not None and not out["listed_before"], "a contract not yet listed is unknown"
    last_price, volume, listed = out["eve"]
    assert listed and last_price != last_price and volume == 0, "a price before it traded"
    assert out["days"] == [at(first_day + " 00:00")]
    for name in ("minutes", "ticks"):
        rows, shown, first = out[name]
        assert 0 < shown < rows, f"{name}: the window reaches before the first session"
        assert first == at(session), name


def test_a_later_listed_symbol_of_a_chart_shows_empty_rows_before_its_first_day(env):
    out = run(env, f"""
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time={at("2025-02-07 10:00")})
df = api.get_kline_serial(["SSE.000300", "CFFEX.IF2509"], 86400, 30)
emit([[r["datetime"], r["datetime1"], r["id1"], r["close1"]] for _, r in df.iterrows()])
api.close()
""").last
    first = at("2025-01-20 00:00")
    assert len(out) == 30
    before = [row for row in out if row[0] < first]
    after = [row for row in out if row[0] >= first]
    assert before and after
    assert all(t1 != t1 and id1 != id1 and c1 != c1 for _, t1, id1, c1 in before), before[-1]
    assert all(t1 == t and c1 == c1 for t, t1, _, c1 in after)
    assert [row[2] for row in after] == list(range(int(after[0][2]), int(after[0][2]) + len(after)))


def test_the_tables_of_a_contract_that_has_not_traded_yet_come_at_once_and_fill_from_its_first_session(env):
    # A backtest that starts on SHFE.cu2412's first trading day: nothing of it has traded at the start
    # (the wait for the first data ran into its 60 s limit). The tables come at once, without data.
    out = run(env, """
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, backtest=zelvar2.ZvBacktest(dt.date(2024, 1, 2), dt.date(2024, 1, 3)))
klines = api.get_kline_serial("SHFE.cu2412", 60, 10)
ticks = api.get_tick_serial("SHFE.cu2412", 10)
out = {"at_first": [int((klines["datetime"] > 0).sum()), int((ticks["datetime"] > 0).sum())]}
while (klines["datetime"] > 0).sum() < 2:
    api.wait_update()
out["first_bar"] = int(klines["datetime"][klines["datetime"] > 0].min())
out["ticks"] = int((ticks["datetime"] > 0).sum())
emit(out)
""".replace("dt.date", "__import__('datetime').date"), timeout=60).last
    assert out["at_first"] == [0, 0]
    assert out["first_bar"] == at("2024-01-02 09:00")
    assert out["ticks"] > 0



# K-lines of a contract that has not traded yet, right after get_kline_serial and once its first bar
# is in: every row without a bar has NaN bar columns and its duration, never zeros that read as
# prices. The first symbol's rows carry their ids (-N ... -1 before its first bar), a later symbol's
# rows without a bar a NaN id. (name, clock, symbols, the new one's first session)
NO_BAR_CASES = [
    ("listing_evening", "live", ["SHFE.cu2511"], "2024-11-29 21:00"),
    ("listing_evening_first_of_two", "live", ["SHFE.cu2511", "SHFE.cu2501"], "2024-11-29 21:00"),
    ("first_day_backtest", "backtest", ["SHFE.cu2412"], "2024-01-02 09:00"),
    ("first_day_backtest_first_of_two", "backtest", ["SHFE.cu2412", "SHFE.cu2403"], "2024-01-02 09:00"),
    ("first_day_backtest_second_of_two", "backtest", ["SHFE.cu2403", "SHFE.cu2412"], "2024-01-02 09:00"),
]
NEW = {"SHFE.cu2511", "SHFE.cu2412"}
ROWS = 5
BAR_COLUMNS = ("datetime", "open", "high", "low", "close", "volume", "open_oi", "close_oi")


def checked_blocks(frame, symbols):
    """Each symbol's rows (dicts by unsuffixed column name), after checking the form of every row."""
    blocks = [[{c: frame[c + (str(j) if j else "")][r] for c in BAR_COLUMNS + ("id", "duration")}
               for r in range(ROWS)] for j in range(len(symbols))]
    for j, rows in enumerate(blocks):
        for r, row in enumerate(rows):
            where = f"{symbols[j]} row {r}: {row}"
            assert row["duration"] == 60, where
            if row["datetime"] == row["datetime"]:
                assert all(row[c] == row[c] for c in BAR_COLUMNS) and row["close"] > 0, where
            else:
                assert all(row[c] != row[c] for c in BAR_COLUMNS), where
                assert j == 0 or row["id"] != row["id"], where
    ids = [row["id"] for row in blocks[0]]
    assert ids == list(range(int(ids[-1]) - ROWS + 1, int(ids[-1]) + 1)), ids
    return blocks


@pytest.mark.parametrize("name,clock,symbols,session", NO_BAR_CASES, ids=[c[0] for c in NO_BAR_CASES])
def test_klines_of_a_contract_not_traded_yet_hold_rows_without_a_bar_never_zeros(env, name, clock, symbols,
                                                                                 session):
    new = next(j for j, s in enumerate(symbols) if s in NEW)
    if clock == "live":
        start = f"api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time={at(session) - 3 * HOUR})"
        step = f"kit.mock_date_time({at(session) + 30 * 10**9})\n    api.wait_update(time.time() + 1)"
    else:
        start = ("api = zelvar2.ZvApi(auth=AUTH, disable_print=True, backtest=zelvar2.ZvBacktest("
                 "datetime.date(2024, 1, 2), datetime.date(2024, 1, 3)))")
        step = "api.wait_update()"
    out = run(env, f"""
import datetime
import _zelvar2_testkit as kit
{start}
k = api.get_kline_serial({symbols!r}, 60, {ROWS})
def frame():
    return {{c: [float(v) for v in k[c]] for c in k.columns if k[c].dtype.kind == "f"}}
out = {{"call": frame()}}
for _ in range(100):
    if k[{"datetime" + (str(new) if new else "")!r}].notna().any():
        break
    {step}
out["bar"] = frame()
emit(out)
""").last
    called = checked_blocks(out["call"], symbols)[new]
    assert all(row["datetime"] != row["datetime"] for row in called), "a bar before the first session"
    if new == 0:
        assert [row["id"] for row in called] == list(range(-ROWS, 0))
    with_bar = checked_blocks(out["bar"], symbols)[new]
    shown = [row["datetime"] for row in with_bar if row["datetime"] == row["datetime"]]
    assert shown == [at(session)]
