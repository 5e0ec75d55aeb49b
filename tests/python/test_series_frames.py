"""get_tick_serial and get_kline_serial: the DataFrames, their live updates, several symbols
lined up by bar time, and is_changing of frames, columns and row slices. Each scenario runs in a
fresh interpreter."""

import pytest

from api_scenario import make_env, run


@pytest.fixture
def env(tmp_path):
    # Any warning a scenario does not catch itself ends it: pandas' chained-assignment,
    # deprecation and future warnings about our frames would reach every strategy.
    return dict(make_env(tmp_path), PYTHONWARNINGS="error")


def test_frames_have_the_table_columns_and_update_in_place(env):
    out = run(env, """
import numpy, pandas
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=IN_SESSION)
ticks = api.get_tick_serial("SHFE.cu2204", 20)
klines = api.get_kline_serial("SHFE.cu2204", 60, 30)
pair = api.get_kline_serial(["SHFE.cu2204", "SHFE.au2206"], 300, 8)
close = klines["close"].to_numpy()          # taken once, must stay live
volume = klines["volume"].to_numpy()
first_tick = ticks["id"].iloc[-1]
first_volume = volume[-1]
for _ in range(6):
    api.wait_update()
again = api.get_kline_serial("SHFE.cu2204", 60, 99)
emit({
    "types": [type(ticks).__name__, type(klines).__name__, isinstance(klines, pandas.DataFrame),
              type(klines.iloc[-1]).__name__, type(klines.close).__name__],
    "tick_shape": list(ticks.shape), "tick_columns": list(ticks.columns),
    "kline_shape": list(klines.shape), "kline_columns": list(klines.columns),
    "pair_columns": list(pair.columns), "pair_symbols": [sorted(set(pair.symbol)), sorted(set(pair.symbol1))],
    "keys": [ticks._key, ticks._df_type, klines._key, klines._df_type, pair._key,
             klines.iloc[-1]._key, klines.close._key, klines["close"]._key, klines.iloc[-3:]._key,
             klines.close.iloc[-2:]._key, ticks.iloc[-1]._key, ticks.last_price._df_type],
    "tick_ids": list(ticks["id"]), "first_tick": first_tick,
    "volume_moved": [first_volume, volume[-1], klines.volume.iloc[-1]],
    "live_view": bool(numpy.array_equal(close, klines.close.to_numpy(), equal_nan=True)),
    "same_buffer": bool(numpy.shares_memory(again["close"].to_numpy(), close)),
    "again_rows": len(again),
    "one_row_of_bars": bool(klines.iloc[-1]["datetime"] - klines.iloc[-2]["datetime"] == 60e9),
})
""")
    v = out.last
    assert v["types"] == ["DataFrame", "DataFrame", True, "Series", "Series"]
    assert v["tick_shape"] == [20, 30]
    assert v["tick_columns"][:8] == ["id", "datetime", "trading_day", "last_price", "average", "highest", "lowest",
                                     "ask_price1"]
    assert v["tick_columns"][-4:] == ["bid_volume5", "volume", "amount", "open_interest"]
    bar_columns = ["datetime", "id", "open", "high", "low", "close", "volume", "open_oi", "close_oi", "duration"]
    assert v["kline_shape"] == [30, 11]
    assert v["kline_columns"] == bar_columns + ["symbol"]
    assert v["pair_columns"] == bar_columns + [c + "1" for c in bar_columns] + ["symbol", "symbol1"]
    assert v["pair_symbols"] == [["SHFE.cu2204"], ["SHFE.au2206"]]
    assert v["keys"] == ["SHFE.cu2204", "tick", "SHFE.cu2204_60", "kline", "SHFE.cu2204_SHFE.au2206_300"] + \
        ["SHFE.cu2204_60"] * 5 + ["SHFE.cu2204", "tick"]
    # Six updates, each with at least one live tick, moved the tick window in place.
    assert v["tick_ids"][-1] >= v["first_tick"] + 6
    assert v["tick_ids"] == list(range(int(v["tick_ids"][0]), int(v["tick_ids"][0]) + 20))
    first, now, through_frame = v["volume_moved"]
    assert now == through_frame and now >= first
    assert v["live_view"] and v["same_buffer"] and v["again_rows"] == 30
    assert v["one_row_of_bars"]


def test_bad_series_arguments_are_refused(env):
    out = run(env, """
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=IN_SESSION)
emit([error_of(api.get_tick_serial, "SHFE.cu2204", 0),
      error_of(api.get_tick_serial, "SHFE.nothing", 0),
      error_of(api.get_tick_serial, "SHFE.cu2204", -5),
      error_of(api.get_kline_serial, "SHFE.cu2204", 60, 0),
      error_of(api.get_kline_serial, "SHFE.cu2204", 0),
      error_of(api.get_kline_serial, "SHFE.cu2204", 86401),
      error_of(api.get_kline_serial, "SHFE.nothing", 86400 * 7),
      error_of(api.get_kline_serial, ["SHFE.cu2204", 3]),
      error_of(api.get_kline_serial, ["SHFE.cu2204", "DCE.nothing"]),
      list(api.get_kline_serial("SHFE.cu2204", 86400 * 7, 3).columns)[:2],
      list(api.get_kline_serial([], 60, 3).shape)])
""")
    bad_period = "K 线数据周期 {} 错误, 请检查参数是否填写正确."
    assert out.last == [
        ["ValueError", "Tick 数据序列长度 0 错误, 请检查序列长度是否填写正确."],
        ["ValueError", "合约代码 SHFE.nothing 不存在, 请检查合约代码是否填写正确."],
        ["ValueError", "Tick 数据序列长度 -5 错误, 请检查序列长度是否填写正确."],
        ["ValueError", "K 线数据序列长度错误, 请检查参数是否填写正确."],
        ["ValueError", bad_period.format(0)],
        ["ValueError", bad_period.format(86401)],
        ["ValueError", "合约代码 SHFE.nothing 不存在, 请检查合约代码是否填写正确."],
        ["RuntimeError", "Unable to cast Python instance to C++ type (compile in debug mode for details)"],
        ["ValueError", "合约代码 DCE.nothing 不存在, 请检查合约代码是否填写正确."],
        ["datetime", "id"],
        [3, 0],
    ]


@pytest.mark.parametrize("symbols", [
    ["CFFEX.IF2203", "SHFE.cu2204"],                 # day-only index future first, night-trading copper second
    ["SHFE.cu2204", "DCE.m2205", "CFFEX.IF2203"],    # three session families
])
def test_several_symbols_line_up_on_the_first_symbols_bar_times(env, symbols):
    out = run(env, f"""
import math
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=IN_SESSION)
symbols = {symbols!r}
df = api.get_kline_serial(symbols, 60, 400)
rows = []
for r in range(len(df)):
    row = df.iloc[r]
    rows.append([row["datetime"]] + [[row["datetime%d" % j], row["id%d" % j]] for j in range(1, len(symbols))])
emit({{"rows": rows, "key": df._key}})
""")
    assert out.last["key"] == "_".join(symbols) + "_60"
    rows = out.last["rows"]
    minute = 60_000_000_000

    def local_minute(ns):  # minutes after midnight at UTC+8
        return (ns // minute + 8 * 60) % (24 * 60)

    def trades(symbol, m):
        if symbol.startswith("CFFEX.IF"):
            return 9 * 60 + 30 <= m < 11 * 60 + 30 or 13 * 60 <= m < 15 * 60
        day = 9 * 60 <= m < 10 * 60 + 15 or 10 * 60 + 30 <= m < 11 * 60 + 30 or 13 * 60 + 30 <= m < 15 * 60
        night_end = 25 * 60 if symbol.startswith("SHFE.cu") else 23 * 60
        return day or 21 * 60 <= m < night_end or m < night_end - 24 * 60

    for j, symbol in enumerate(symbols[1:], start=1):
        shown = [(row[0], row[j]) for row in rows]
        present = [(t, b) for t, b in shown if b[0] == b[0]]
        for t, (t_j, id_j) in shown:
            # Present exactly where the later symbol trades at the first symbol's bar time.
            assert (t_j == t_j) == trades(symbol, local_minute(t)), (symbol, local_minute(t))
            assert (id_j == id_j) == (t_j == t_j)
            if t_j == t_j:
                assert t_j == t
        ids = [b[1] for _, b in present]
        assert ids == sorted(ids) and len(set(ids)) == len(ids)
        assert present, symbol


def test_is_changing_of_frames_columns_and_row_slices(env):
    out = run(env, """
import numpy
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=IN_SESSION)
ticks = api.get_tick_serial("SHFE.cu2204", 10)
klines = api.get_kline_serial("SHFE.cu2204", 60, 10)
idle = api.get_kline_serial("CFFEX.IF2203", 60, 10)   # index futures do not trade before 09:30
steps = []
for _ in range(8):
    tick_before = ticks["id"].iloc[-1]
    before = klines.iloc[:, :10].to_numpy().copy()
    api.wait_update()
    after = klines.iloc[:, :10].to_numpy()
    same = (before == after) | (numpy.isnan(before) & numpy.isnan(after))
    steps.append({
        "tick_moved": bool(ticks["id"].iloc[-1] != tick_before),
        "tick": [api.is_changing(ticks), api.is_changing(ticks, "last_price"), api.is_changing(ticks.iloc[-1]),
                 api.is_changing(ticks.last_price, ["volume"])],
        "kline_any": bool(not same.all()),
        "kline": [api.is_changing(klines), api.is_changing(klines.close), api.is_changing(klines.iloc[-4:])],
        "volume_last_row": bool(not same[-1, 6]),
        "volume": [api.is_changing(klines, "volume"), api.is_changing(klines.iloc[0], "volume"),
                   api.is_changing(klines, ["close", "volume"])],
        "close_last_row": bool(not same[-1, 5]),
        "close": api.is_changing(klines, "close"),
        "idle": [api.is_changing(idle), api.is_changing(idle, "close"), api.is_changing(idle, "no such column")],
    })
emit(steps)
""")
    steps = out.last
    assert any(s["tick_moved"] for s in steps) and any(s["volume_last_row"] for s in steps)
    for s in steps:
        assert s["tick"] == [s["tick_moved"]] * 4
        assert s["kline"] == [s["kline_any"]] * 3
        assert s["volume"][:2] == [s["volume_last_row"]] * 2
        assert s["volume"][2] == (s["volume_last_row"] or s["close_last_row"])
        assert s["close"] == s["close_last_row"]
        assert s["idle"] == [False, False, False]


def test_subscriptions_sent_once_per_table_and_calls_after_close(env):
    out = run(env, """
import _zelvar2_testkit as kit
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
kit.set_journal(True)
kit.clear_journal()
pair = api.get_kline_serial(["SHFE.cu2204", "DCE.m2205"], 300, 12)
api.get_kline_serial(["SHFE.cu2204", "DCE.m2205"], 300, 50)   # the same table: nothing sent
ticks = api.get_tick_serial("SHFE.cu2204", 7)
api.get_tick_serial("SHFE.cu2204", 70)
sent = [members for code, members in kit.journal() if code == 20004]
api.close()
emit({"sent": [[m["chart_id"], m["symbols"], m["duration"], m["view_width"]] for m in sent],
      "after_close": [error_of(api.get_kline_serial, "SHFE.cu2204"), error_of(api.get_tick_serial, "SHFE.cu2204"),
                      error_of(api.is_changing, pair), error_of(api.is_changing, ticks, "last_price")],
      "still_readable": [len(pair), len(ticks), pair._key]})
""")
    (kline_id, kline_symbols, kline_ns, kline_width), (tick_id, tick_symbols, tick_ns, tick_width) = out.last["sent"]
    assert kline_id.startswith("zelvar2_sub_kline_") and kline_id[len("zelvar2_sub_kline_"):].isdigit()
    assert (kline_symbols, kline_ns, kline_width) == (["SHFE.cu2204", "DCE.m2205"], 300_000_000_000, 12)
    assert tick_id.startswith("zelvar2_sub_tick_SHFE_cu2204") and tick_id[len("zelvar2_sub_tick_SHFE_cu2204"):].isdigit()
    assert (tick_symbols, tick_ns, tick_width) == (["SHFE.cu2204"], 0, 7)
    closed = out.last["after_close"]
    assert all(e is not None and e[0] == "RuntimeError" for e in closed), closed
    assert len({e[1] for e in closed}) == 1
    assert out.last["still_readable"] == [12, 7, "SHFE.cu2204_DCE.m2205_300"]


def test_a_refused_subscription_leaves_an_empty_table_that_is_not_sent_again(env):
    out = run(env, """
import _zelvar2_testkit as kit
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
kit.set_journal(True)
kit.inject_failure(20004, "no chart today")
kit.inject_failure(20004, "no ticks today")
klines = api.get_kline_serial("SHFE.cu2204", 60, 4)
ticks = api.get_tick_serial("SHFE.cu2204", 3)
api.get_kline_serial("SHFE.cu2204", 60, 4)
api.get_tick_serial("SHFE.cu2204", 3)
quote = api.get_quote("SHFE.cu2204")   # something that ticks, so that wait_update runs cycles
for _ in range(2):
    api.wait_update(time.time() + 5)
emit({"sent": sum(1 for code, _ in kit.journal() if code == 20004),
      "klines": klines.iloc[:, :10].to_numpy().tolist(), "ticks": ticks.to_numpy().tolist(),
      "changing": [api.is_changing(klines), api.is_changing(ticks)]})
""")
    assert out.last["sent"] == 2
    assert out.last["klines"] == [[0.0] * 10] * 4
    assert out.last["ticks"] == [[0.0] * 30] * 3
    assert out.last["changing"] == [False, False]


def test_rows_and_slices_are_those_of_a_plain_frame_with_the_key(env):
    # Integer rows are built by the frame class itself; everything else is pandas' own path.
    out = run(env, """
import pandas, warnings
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=IN_SESSION)
frames = {"klines": api.get_kline_serial("SHFE.cu2204", 60, 12),
          "pair": api.get_kline_serial(["SHFE.cu2204", "SHFE.au2206"], 300, 6),
          "ticks": api.get_tick_serial("SHFE.cu2204", 8)}
api.wait_update()
extended = api.get_kline_serial("SHFE.cu2204", 60, 12)
extended["mid"] = (extended.high + extended.low) / 2          # a third block, new column order
numbers = frames["klines"].drop(columns="symbol")             # one block: the row is a view
frames.update(extended=extended, numbers=numbers)
checks = []
for name, frame in frames.items():
    plain = pandas.DataFrame(frame)
    n = len(frame)
    for key in (-1, 0, 3, -n, n - 1):
        ours, theirs = frame.iloc[key], plain.iloc[key]
        checks.append([name, key, type(ours).__name__, ours._key, ours._df_type,
                       bool(ours.equals(theirs)), bool(ours.name == theirs.name), str(ours.dtype) == str(theirs.dtype),
                       list(ours.index) == list(theirs.index),
                       [type(x).__name__ for x in ours] == [type(x).__name__ for x in theirs]])
    for part in (frame.iloc[-3:], frame.iloc[1:4, 2:5], frame.close if "close" in frame else frame.last_price,
                 frame.iloc[[0, -1]]):
        checks.append([name, "slice", type(part).__name__, part._key, part._df_type])
    checks.append([name, "out of range", error_of(frame.iloc.__getitem__, n), error_of(plain.iloc.__getitem__, n)])
def warns_on_write(frame):
    row = frame.iloc[-1]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        row["close"] = -1.0
    return len(caught) > 0
plain_warns = warns_on_write(pandas.DataFrame(frames["klines"], copy=True))
view = numbers.iloc[-1]
emit({"checks": checks, "copy": [bool(frames["klines"].close.iloc[-1] != -1.0),
                                 warns_on_write(frames["klines"]) == plain_warns],
      "view_is_live": bool(view["close"] == numbers.close.iloc[-1])})
""")
    for check in out.last["checks"]:
        if check[1] == "slice":
            assert check[2:] in (["DataFrame", check[3], check[4]], ["Series", check[3], check[4]]), check
            assert check[3] and check[4] in ("kline", "tick"), check
        elif check[1] == "out of range":
            assert check[2] == check[3] and check[2][0] == "IndexError", check
        else:
            assert check[2] == "Series" and check[3] and check[4] in ("kline", "tick"), check
            assert check[5:] == [True] * 5, check
    # A row of a mixed frame is a copy that warns when written to exactly when pandas' own does.
    assert out.last["copy"] == [True, True]
    assert out.last["view_is_live"]


# Reads a strategy makes, taken from our frames and from plain pandas copies, described alike.
READS_PRELUDE = """
import warnings, numpy, pandas
def shares(x, source):
    arrays = [b.values for b in source._mgr.blocks if isinstance(b.values, numpy.ndarray)]
    return any(numpy.shares_memory(a.values, b) for a in x._mgr.blocks for b in arrays
               if isinstance(a.values, numpy.ndarray))
def describe(x, source):
    if isinstance(x, (pandas.Series, pandas.DataFrame)):
        d = x.__dict__
        values = x.to_numpy()
        return {"ndim": x.ndim, "values": repr(values.tolist()), "types": [type(v).__name__ for v in values.ravel()],
                "dtype": str(x.dtype) if x.ndim == 1 else [str(t) for t in x.dtypes],
                "index": repr(x.index), "columns": repr(x.columns) if x.ndim == 2 else None,
                "name": repr(x.name) if x.ndim == 1 else None, "attrs": repr(x.attrs),
                "flags": x.flags.allows_duplicate_labels,
                "internals": sorted(k for k in d if k not in ("_key", "_df_type", "_row_plan")),
                "copy_of_source": d.get("_is_copy") is not None and d["_is_copy"]() is source,
                "labels_are_source_columns": x.ndim == 1 and source.ndim == 2 and x.index is source.columns,
                "view": shares(x, source)}
    text = repr(x)
    return [type(x).__name__, "" if " at 0x" in text else text]
def compare(cases, pairs):
    out = []
    for source_name, (ours, theirs) in pairs.items():
        for label, read in cases:
            got = []
            for source in (ours, theirs):
                try:
                    got.append(describe(read(source), source))
                except Exception as e:
                    got.append([type(e).__name__, str(e)])
            out.append([source_name, label] + got)
    return out
"""


def test_column_and_frame_reads_are_those_of_plain_pandas(env):
    # Integer and slice reads through iloc take a shorter path on our classes; pandas' own is the
    # reference: values, their types, dtype, index, name, attrs, view or copy of the source.
    out = run(env, READS_PRELUDE + """
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=IN_SESSION)
klines = api.get_kline_serial("SHFE.cu2204", 60, 12)
ticks = api.get_tick_serial("SHFE.cu2204", 8)
api.wait_update()
tagged, flagged = klines.copy(), klines.copy().set_flags(allows_duplicate_labels=False)
pairs = {name: (frame, pandas.DataFrame(frame)) for name, frame in
         {"klines": klines, "ticks": ticks, "numbers": klines.drop(columns="symbol"), "tagged": tagged}.items()}
pairs["flagged"] = (flagged, pandas.DataFrame(klines).set_flags(allows_duplicate_labels=False))
# Columns of both kinds interleaved, with the awkward values: the row is put back in column order.
nan, inf = float("nan"), float("inf")
made = {"x": [1.5, nan, -0.0, inf, 0.0, 1.0, 2.0, 3.0], "s": ["a", None, (1, 2), 3.5, nan, "b", "c", "d"],
        "y": [-inf, 2.0, 3.0, nan, 1e-300, 5.0, 6.0, 7.0], "t": list("pqrstuvw"), "u": ["p", None] + list("rstuvw")}
pairs["made"] = (type(klines)(made), pandas.DataFrame(made))
for frame in pairs["tagged"]:
    frame.attrs["origin"] = {"bars": 12}
columns = {"close": (klines.close, pairs["klines"][1].close), "tick price": (ticks.last_price, pairs["ticks"][1].last_price),
           "tagged close": (tagged.close, pairs["tagged"][1].close), "flagged close": (flagged.close, pairs["flagged"][1].close)}
keys = [-1, 0, 1, 3, -8, 7, 8, -9, 12, -13, True, numpy.int64(-2)]
slices = [slice(-5, None), slice(None, 3), slice(2, 5), slice(-3, -1), slice(5, 2), slice(-100, None),
          slice(None, 100), slice(None, None), slice(0, None, 2), slice(None, None, -1), slice(1.0, 3),
          slice(-2, numpy.int64(12))]
cases = [(f"iloc[{k!r}]", lambda x, k=k: x.iloc[k]) for k in keys]
cases += [(f"iloc[{s!r}]", lambda x, s=s: x.iloc[s]) for s in slices]
cases += [("iloc(axis=1)[2]", lambda x: x.iloc(axis=1)[2] if x.ndim == 2 else x.iloc(axis=0)[2]),
          ("iloc[-1] twice", lambda x: x.iloc[-1].iloc[-1] if x.ndim == 1 else x.iloc[-1].iloc[2]),
          ("copy()", lambda x: x.copy()), ("shift(1)", lambda x: x.shift(1))]
checks = compare(cases, {**pairs, **columns})
# Labels of a row, read by name and as attributes.
rows = {name: (ours.iloc[-2], theirs.iloc[-2]) for name, (ours, theirs) in pairs.items()}
labels = ["close", "symbol", "last_price", "x", "s", "nope", "name", "index", "dtype", "str", "_mgr", "T"]
checks += compare([(f"[{k!r}]", lambda x, k=k: x[k]) for k in labels + [("close",), 2]] +
                  [(f".{k}", lambda x, k=k: getattr(x, k)) for k in labels], rows)
keyed = []
for frame in (klines, ticks, tagged, flagged):
    column = frame.close if "close" in frame else frame.last_price
    for part in (frame.iloc[-1], frame.iloc[-3:], frame.iloc[2:5], column.iloc[-4:], column.iloc[:2],
                 frame.iloc[-3:].iloc[-1], column.iloc[-4:].iloc[1:]):
        keyed.append([part._key == frame._key, part._df_type == frame._df_type])
emit({"checks": checks, "keyed": keyed})
""")
    for source, label, ours, theirs in out.last["checks"]:
        assert ours == theirs, (source, label)
    assert out.last["keyed"] == [[True, True]] * 28


def test_writes_through_rows_and_slices_reach_the_source_as_in_plain_pandas(env):
    out = run(env, READS_PRELUDE + """
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=IN_SESSION)
klines = api.get_kline_serial("SHFE.cu2204", 60, 12)
api.wait_update()
def write(frame, how):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if how == "column slice":
            part = frame["close"].iloc[-3:]
            part.iloc[0] = -7.0
        elif how == "frame slice":
            part = frame.iloc[-3:]
            part.iloc[0, 5] = -7.0
        elif how == "numbers slice":
            frame = frame.drop(columns="symbol")
            part = frame.iloc[-3:]
            part.iloc[0, 5] = -7.0
        else:
            part = frame.iloc[-3]
            part["close"] = -7.0
    return [float(frame["close"].iloc[-3]) == -7.0, float(part.iloc[0] if part.ndim == 1 and how != "row" else -7.0),
            sorted({type(w.message).__name__ for w in caught})]
emit([[how, write(klines.copy(), how), write(pandas.DataFrame(klines, copy=True), how)]
      for how in ("column slice", "frame slice", "numbers slice", "row")])
""")
    for how, ours, theirs in out.last:
        assert ours == theirs, how


def test_means_of_our_series_are_those_of_plain_pandas(env):
    out = run(env, """
import numpy, pandas, warnings
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=IN_SESSION)
klines = api.get_kline_serial("SHFE.cu2204", 60, 12)
Series = type(klines.close)
nan, inf = float("nan"), float("inf")
arrays = [[1.0, 2.0, 4.0], [1.0, nan, 4.0], [nan, nan], [], [inf, -inf, 1.0], [inf, 1.0, nan], [0.1] * 7,
          [-0.0], [1e308, 1e308], [3.0, -inf]]
calls = [((), {}), ((), {"skipna": False}), ((0,), {}), ((), {"axis": "index"}), ((None,), {}),
         ((), {"numeric_only": True}), ((1,), {}), ((), {"skipna": None}), ((), {"bogus": 1})]
def outcome(series, args, kwargs):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            x = series.mean(*args, **kwargs)
        except Exception as e:
            return [type(e).__name__, str(e)]
    return [type(x).__name__, numpy.float64(x).tobytes().hex(),
            [[type(w.message).__name__, str(w.message), w.filename] for w in caught]]
rows = []
for values in arrays:
    for dtype in ("float64", "float32", "int64", "object"):
        if dtype == "int64" and any(v != v or abs(v) > 1e18 for v in values):
            continue
        with numpy.errstate(over="ignore"):   # 1e308 as float32 is inf
            data = numpy.array(values, dtype=dtype)
        for args, kwargs in calls:
            rows.append([repr(values), dtype, repr(args), repr(kwargs),
                         outcome(Series(data), args, kwargs), outcome(pandas.Series(data), args, kwargs)])
close = klines.close
rows.append(["tail", "", "", "", outcome(close.iloc[-5:], (), {}), outcome(pandas.Series(close).iloc[-5:], (), {})])
emit([rows, sys.modules["zelvar2._series_frame"].__file__])
""")
    rows, frame_module = out.last
    for values, dtype, args, kwargs, ours, theirs in rows:
        # pandas names the first caller outside pandas: for plain pandas this script, for ours the
        # method of our module that passed the call on.
        if len(theirs) == 3:
            theirs[2] = [[kind, text, frame_module if where == "<string>" else where] for kind, text, where in theirs[2]]
        assert ours == theirs, (values, dtype, args, kwargs)
    assert len(rows) > 300


def test_columns_read_by_name_follow_the_frame_as_in_plain_pandas(env):
    # Columns read by name may come from the frame's own cache: never once the columns changed.
    out = run(env, READS_PRELUDE + """
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=IN_SESSION)
klines = api.get_kline_serial("SHFE.cu2204", 60, 6)
api.wait_update()
def steps(f):
    seen = []
    def read(name, attribute=False):
        try:
            return describe(getattr(f, name) if attribute else f[name], f)
        except Exception as e:
            return [type(e).__name__, str(e)]
    seen += [read("close"), read("close", True), read("sparse", True)]
    seen.append(f["close"] is f["close"])
    f.insert(0, "close", 1.0, allow_duplicates=True)
    seen.append(read("close"))
    seen.append(read("close", True))
    f.columns = [c.upper() for c in f.columns]
    seen += [read("OPEN"), read("open"), read("OPEN", True), read("open", True)]
    del f["HIGH"]
    seen.append(read("HIGH"))
    try:
        with pandas.option_context("mode.copy_on_write", True):
            seen.append(f["LOW"] is f["LOW"])
    except Exception as e:
        seen.append(type(e).__name__)
    seen.append(read("LOW"))
    return seen
emit([steps(klines.copy()), steps(pandas.DataFrame(klines, copy=True))])
""")
    ours, theirs = out.last
    assert ours == theirs
    assert ours[4]["ndim"] == 2 and ours[5]["ndim"] == 2   # the name, now twice, reads both columns


def test_a_backtest_reads_its_frames_without_a_warning_and_the_columns_stay_live_views(env):
    # What a strategy does on every bar, on our frames and on plain copies taken at the same step:
    # same values, no warning anywhere, and the columns taken before the run follow the table.
    out = run(env, """
import datetime as dt, warnings, numpy, pandas
reads = {
    "tail mean": lambda k: k.close.iloc[-5:].mean(),
    "rolling": lambda k: k.close.rolling(5).mean().iloc[-1],
    "sum": lambda k: k.volume.sum(),
    "row": lambda k: k.iloc[-1].close,
    "row by label": lambda k: k.iloc[-2]["open"],
    "mask": lambda k: k[k.close > k.open].high.tolist(),
    "copy": lambda k: k.copy().close.iloc[-3:].tolist(),
    "asarray": lambda k: numpy.asarray(k.close)[-3:].tolist(),
    "max of a slice": lambda k: k.high.iloc[-10:].max(),
}
tick_reads = {"tail mean": lambda t: t.last_price.iloc[-5:].mean(), "spread": lambda t: (t.ask_price1 - t.bid_price1).min()}
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    api = zelvar2.ZvApi(auth=AUTH, disable_print=True,
                        backtest=zelvar2.ZvBacktest(dt.date(2024, 6, 3), dt.date(2024, 6, 4)))
    frames = {"klines": api.get_kline_serial("SHFE.cu2408", 60, 30),
              "pair": api.get_kline_serial(["SHFE.cu2408", "DCE.m2409"], 300, 10)}
    ticks = api.get_tick_serial("SHFE.cu2408", 20)
    views = {name: {c: k[c].to_numpy() for c in k.columns if not c.startswith("symbol")} for name, k in frames.items()}
    views["ticks"] = {c: ticks[c].to_numpy() for c in ticks.columns}
    first = {name: columns["datetime"].copy() for name, columns in views.items()}
    differ, steps = [], 0
    try:
        while True:
            api.wait_update()
            steps += 1
            if steps % 2000:
                continue
            again = api.get_kline_serial("SHFE.cu2408", 60, 30)
            for name, k in [*frames.items(), ("again", again)]:
                plain = pandas.DataFrame(k, copy=True)
                differ += [[name, label] for label, read in reads.items() if repr(read(k)) != repr(read(plain))]
            plain = pandas.DataFrame(ticks, copy=True)
            differ += [["ticks", label] for label, read in tick_reads.items() if repr(read(ticks)) != repr(read(plain))]
    except zelvar2.BacktestFinished:
        pass
    frames["ticks"] = ticks
    stale = [[name, c] for name, columns in views.items() for c, view in columns.items()
             if not numpy.array_equal(view, frames[name][c].to_numpy(), equal_nan=True)]
    moved = [name for name, columns in views.items() if not numpy.array_equal(first[name], columns["datetime"])]
emit({"steps": steps, "differ": differ, "stale": stale, "moved": moved,
      "warnings": [[type(w.message).__name__, str(w.message)[:200], w.filename, w.lineno] for w in caught]})
""")
    v = out.last
    assert v["warnings"] == []
    assert v["steps"] >= 100000 and v["differ"] == []
    assert v["stale"] == [] and v["moved"] == ["klines", "pair", "ticks"]
