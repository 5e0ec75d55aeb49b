"""is_changing of records: which view answers, the field test, and records of no view or no
account; each scenario in a fresh interpreter."""

import pytest

import zelvar2
from api_scenario import make_env, run

pytestmark = pytest.mark.skipif(not hasattr(zelvar2, "Quote"), reason="the record classes are not built yet")


@pytest.fixture
def env(tmp_path):
    return make_env(tmp_path)


def test_field_test_compares_the_two_published_versions(env):
    # Records with chosen versions under the symbol of a quote view that changed in this update.
    out = run(env, """
import _zelvar2_testkit as kit
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
cu = api.get_quote("SHFE.cu2204")
while not api.is_changing(cu):
    assert api.wait_update(time.time() + 10)
before = {"symbol": "SHFE.cu2204", "last_price": 100.0, "pre_close": 10.0, "instrument_name": "copper",
          "volume": 5}
now = dict(before, last_price=100.0 + 5e-7, pre_close=10.001, volume=6)
fake = kit.make_record("md.Instrument", now, now, before)
fields = ["last_price", "pre_close", "highest", "instrument_name", "volume"]
emit({"fields": {f: api.is_changing(fake, f) for f in fields},
      "none_of": api.is_changing(fake, ["last_price", "instrument_name"]),
      "any_of": api.is_changing(fake, ["last_price", "volume"]),
      "missing_field": error_of(api.is_changing, fake, "no_such_field"),
      # A key holding NUL names the whole accessor, as getattr reads it: the text before the NUL
      # names a field that changed, or one that is missing.
      "nul_key": [error_of(api.is_changing, fake, "pre_close\\x00bogus"),
                  error_of(getattr, fake, "_get_pre_close\\x00bogus")],
      "nul_in_list": [error_of(api.is_changing, fake, ["nope\\x00bogus"]),
                      error_of(getattr, fake, "_get_nope\\x00bogus")]})
""")
    assert out.last["fields"] == {
        "last_price": False,      # moved by less than 1e-6
        "pre_close": True,
        "highest": True,          # NaN in both versions counts as changed
        "instrument_name": False,  # equal texts
        "volume": True,
    }
    assert (out.last["none_of"], out.last["any_of"]) == (False, True)
    assert out.last["missing_field"][0] == "AttributeError"
    for row in ("nul_key", "nul_in_list"):
        given, by_getattr = out.last[row]
        assert by_getattr[0] == "AttributeError" and "bogus" in by_getattr[1], by_getattr
        assert given == by_getattr, row


def test_records_without_a_view_or_an_account(env):
    out = run(env, """
import _zelvar2_testkit as kit
kit.set_journal(True)
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
listed = api.get_quote_list(["DCE.m2205"])[0]
api.wait_update(time.time() + 2)
out = {"listed": api.is_changing(listed), "listed_field": api.is_changing(listed, "last_price")}
# A quote known only through get_quote_list has no view: asking must not make one.
kit.clear_journal()
api.get_quote("DCE.m2205")
out["subscribed_after"] = [m["symbols"] for c, m in kit.journal() if c == 20003]

members = {"future.Order": {"order_id": "1"}, "future.Account": {}, "future.Position": {"instrument_id": "cu2204"}}
def keyerror(fn, *args):
    try:
        fn(*args)
    except KeyError as e:
        return e.args[0]
for kind, extra in members.items():
    stranger = kit.make_record(kind, dict(extra, _user_key="NOBODY"))
    own = kit.make_record(kind, dict(extra, _user_key="ZVSIM"))
    out[kind] = [keyerror(api.is_changing, stranger), keyerror(api.is_changing, stranger, "balance")]
    out[kind + " own"] = [api.is_changing(own), api.is_changing(own, "balance")]
trade = kit.make_record("future.Trade", {"_user_key": "ZVSIM"})
out["trade"] = [error_of(api.is_changing, trade), api.is_changing(trade, "price")]
emit(out)
""")
    last = out.last
    assert (last["listed"], last["listed_field"]) == (False, False)
    assert last["subscribed_after"] == [["DCE.m2205"]]
    assert last["future.Order"] == ["委托单对象异常, 属性 user_key 缺失或错误", "委托单对象异常, 委托单账户信息缺失."]
    assert last["future.Account"] == ["账户对象异常: 属性 user_key 缺失或错误", "账户对象异常: 账户信息缺失"]
    assert last["future.Position"] == ["持仓对象异常, 属性 user_key 缺失或错误", "持仓对象异常: 账户信息缺失"]
    for kind in ("future.Order", "future.Account", "future.Position"):
        assert last[kind + " own"] == [False, False]
    assert last["trade"] == [["RuntimeError", "当前数据结构暂不支持 ischanging 用法."], False]


# A two-day backtest of SHFE.cu2408 (S) and the objects of each kind a strategy watches.
BACKTEST_OBJECTS = """
import datetime as dt
S = "SHFE.cu2408"
api = zelvar2.ZvApi(zelvar2.ZvSim(1000000), auth=AUTH, disable_print=True,
                    backtest=zelvar2.ZvBacktest(dt.date(2024, 6, 3), dt.date(2024, 6, 4)))
quote = api.get_quote(S)
ticks = api.get_tick_serial(S, 3)
klines = api.get_kline_serial(S, 60, 3)
account = api.get_account()
position = api.get_position(S)
"""

# A backtest whose objects change at different calls: a target-position task trades in steps, so
# orders, trades, the position and the account change inside wait_update; every call, each
# object's data before and after the call is compared with is_changing's answer.
CALL_BY_CALL = BACKTEST_OBJECTS + """
orders = api.get_order()
trades = api.get_trade()
task = zelvar2.TargetPosTask(api, S)
targets = {100: 2, 300: -1, 500: 0}
first_order = None
api.wait_update()   # every call below has a previous one
def data():
    return {"quote": repr(quote), "ticks": ticks.to_csv(), "klines": klines.to_csv(),
            "order": repr(first_order), "orders": {k: repr(v) for k, v in orders.items()},
            "trades": {k: repr(v) for k, v in trades.items()}, "position": repr(position),
            "account": repr(account)}
calls = {kind: [] for kind in data()}
for i in range(700):
    if i in targets:
        task.set_target_volume(targets[i])
    before = data()
    api.wait_update()
    if first_order is None and len(orders):
        first_order = next(iter(orders.values()))
        before["order"] = None   # new to the strategy: counts as changed
    after = data()
    objects = {"quote": quote, "ticks": ticks, "klines": klines, "order": first_order, "orders": orders,
               "trades": trades, "position": position, "account": account}
    for kind, obj in objects.items():
        if obj is not None:
            calls[kind].append([api.is_changing(obj), before[kind] != after[kind]])
emit(calls)
"""


@pytest.fixture(scope="module")
def call_by_call(tmp_path_factory):
    return run(make_env(tmp_path_factory.mktemp("users")), CALL_BY_CALL, timeout=300).last


@pytest.mark.parametrize("kind", ["quote", "ticks", "klines", "order", "orders", "trades", "position", "account"])
def test_is_changing_is_true_exactly_in_the_calls_that_changed_the_object(call_by_call, kind):
    calls = call_by_call[kind]
    wrong = [(i, changing, changed) for i, (changing, changed) in enumerate(calls) if changing != changed]
    assert wrong == []
    # Both answers occur: the object did change in some calls and stayed in others.
    assert {changing for changing, _ in calls} == {True, False}


# A backtest driven by the strategy's own calls between updates: orders sent and cancelled
# between two wait_update calls run core cycles of their own, which may also bring the clock
# step's market data. After every wait_update, each object's data is compared with its data when
# the previous wait_update returned; is_changing must say True exactly when they differ.
BETWEEN_CALLS = BACKTEST_OBJECTS + """
positions = api.get_position()
orders = api.get_order()
trades = api.get_trade()
order = None
def data():
    return {"quote": repr(quote), "ticks": ticks.to_csv(), "klines": klines.to_csv(),
            "order": repr(order), "orders": {k: repr(v) for k, v in orders.items()},
            "trades": {k: repr(v) for k, v in trades.items()}, "position": repr(position),
            "positions": {k: repr(v) for k, v in positions.items()}, "account": repr(account),
            "quote.last_price": quote.last_price, "order.status": order.status if order else "ALIVE",
            "position.pos_long_today": position.pos_long_today, "account.balance": account.balance}
def changing():
    out = {}
    for kind, obj in {"quote": quote, "ticks": ticks, "klines": klines, "order": order, "orders": orders,
                      "trades": trades, "position": position, "positions": positions,
                      "account": account}.items():
        if obj is not None:
            out[kind] = api.is_changing(obj)
    out["quote.last_price"] = api.is_changing(quote, "last_price")
    if order is not None:
        out["order.status"] = api.is_changing(order, "status")
    out["position.pos_long_today"] = api.is_changing(position, "pos_long_today")
    out["account.balance"] = api.is_changing(account, "balance")
    return out
for _ in range(20):
    api.wait_update()
calls = []
resting = None
for i in range(400):
    before = data()
    step = i % 10
    sequence = None
    if step in (2, 5):
        if step == 2:  # fills inside insert_order's own cycle
            order = api.insert_order(S, "BUY", "OPEN", 1, quote.upper_limit)
        else:          # rests
            order = resting = api.insert_order(S, "BUY", "OPEN", 1, quote.lower_limit)
        # New to the strategy: before it there was none ("ALIVE" is the status of no version).
        before["order"], before["order.status"] = repr(None), "ALIVE"
        sequence = "insert_order"
    elif step == 8:
        api.cancel_order(resting)
        sequence = "cancel_order"
    api.wait_update()
    after = data()
    if sequence is None:
        sequence = "data call" if before["ticks"] != after["ticks"] else "clock step"
    answers = changing()
    calls.append([sequence, {kind: [answer, before[kind] != after[kind]] for kind, answer in answers.items()}])
emit(calls)
"""


@pytest.fixture(scope="module")
def between_calls(tmp_path_factory):
    return run(make_env(tmp_path_factory.mktemp("users")), BETWEEN_CALLS, timeout=300).last


# The same loop on two accounts that get the same orders. A's objects are fetched at the start; B's,
# a quote and a K-line table are fetched only after a change, once the first orders filled inside
# insert_order. Each late object must answer as its early twin changed: B's objects as A's, the
# quote of S2 as S2's record read through get_quote_list (no view), the K-line table of [S2, S] as
# the one of [S, S2] fetched at the start.
FETCHED_LATE = """
import datetime as dt
S, S2 = "SHFE.cu2408", "SHFE.cu2409"
a, b = zelvar2.ZvSim(1000000, "A"), zelvar2.ZvSim(1000000, "B")
api = zelvar2.ZvApi([a, b], auth=AUTH, disable_print=True,
                    backtest=zelvar2.ZvBacktest(dt.date(2024, 6, 3), dt.date(2024, 6, 4)))
quote = api.get_quote(S)
ticks = api.get_tick_serial(S, 3)
def fetch(account):
    return {"account": api.get_account(account), "position": api.get_position(S, account),
            "positions": api.get_position(account=account), "orders": api.get_order(account=account),
            "trades": api.get_trade(account=account)}
early = dict(fetch(a), quote=api.get_quote_list([S2])[0], klines=api.get_kline_serial([S, S2], 60, 3))
late = None
order = {}   # each account's last order
def data():   # of A's objects and the other early twins
    e = early
    return {"ticks": ticks.to_csv(), "quote": repr(e["quote"]), "klines": e["klines"].to_csv(),
            "order": repr(order.get("A")), "orders": {k: repr(v) for k, v in e["orders"].items()},
            "trades": {k: repr(v) for k, v in e["trades"].items()}, "position": repr(e["position"]),
            "positions": {k: repr(v) for k, v in e["positions"].items()}, "account": repr(e["account"]),
            "quote.last_price": e["quote"].last_price, "order.status": order["A"].status if order else "ALIVE",
            "position.pos_long_today": e["position"].pos_long_today, "account.balance": e["account"].balance}
def changing():
    objects = dict(late, order=order["B"])
    out = {kind: api.is_changing(obj) for kind, obj in objects.items()}
    out["quote.last_price"] = api.is_changing(objects["quote"], "last_price")
    out["order.status"] = api.is_changing(objects["order"], "status")
    out["position.pos_long_today"] = api.is_changing(objects["position"], "pos_long_today")
    out["account.balance"] = api.is_changing(objects["account"], "balance")
    return out
for _ in range(20):
    api.wait_update()
calls = []
resting = {}
for i in range(400):
    before = data()
    step = i % 10
    sequence = None
    if step in (2, 5):
        for name, account in (("A", a), ("B", b)):
            # Fills inside insert_order's own cycle, or rests.
            order[name] = api.insert_order(S, "BUY", "OPEN", 1, quote.upper_limit if step == 2 else quote.lower_limit,
                                           account=account)
            if step == 5:
                resting[name] = order[name]
        before["order"], before["order.status"] = repr(None), "ALIVE"
        sequence = "insert_order"
        if late is None:
            late = dict(fetch(b), quote=api.get_quote(S2), klines=api.get_kline_serial([S2, S], 60, 3))
    elif step == 8:
        for name, account in (("A", a), ("B", b)):
            api.cancel_order(resting[name], account=account)
        sequence = "cancel_order"
    api.wait_update()
    after = data()
    if sequence is None:
        sequence = "data call" if before["ticks"] != after["ticks"] else "clock step"
    if late is not None:
        answers = changing()
        calls.append([sequence, {kind: [answer, before[kind] != after[kind]] for kind, answer in answers.items()}])
emit(calls)
"""


@pytest.fixture(scope="module")
def fetched_late(tmp_path_factory):
    return run(make_env(tmp_path_factory.mktemp("users")), FETCHED_LATE, timeout=300).last


FIELDS = ["quote.last_price", "order.status", "position.pos_long_today", "account.balance"]


@pytest.mark.parametrize("fetched, kind", [("at the start", kind) for kind in (
    "quote", "ticks", "klines", "order", "orders", "trades", "position", "positions", "account", *FIELDS)] + [
    ("after the change", kind) for kind in (
        "quote", "klines", "order", "orders", "trades", "position", "positions", "account", *FIELDS)])
def test_is_changing_reports_every_change_since_the_previous_update(request, fetched, kind):
    calls = request.getfixturevalue({"at the start": "between_calls", "after the change": "fetched_late"}[fetched])
    wrong = [(i, sequence, answers[kind]) for i, (sequence, answers) in enumerate(calls)
             if kind in answers and answers[kind][0] != answers[kind][1]]
    assert wrong == []
    seen = {(sequence, answers[kind][0]) for sequence, answers in calls if kind in answers}
    # Every sequence occurs; calls that brought nothing leave nothing changing.
    assert {sequence for sequence, _ in seen} == {"data call", "clock step", "insert_order", "cancel_order"}
    assert ("clock step", True) not in seen
    if kind in ("order", "orders", "order.status", "account", "position", "positions"):
        assert ("insert_order", True) in seen and ("cancel_order", True) in seen
    if kind in ("quote", "ticks", "trades"):
        assert ("insert_order", True) in seen


def test_a_live_call_that_brings_nothing_leaves_nothing_changing(tmp_path):
    # The core's clock is driven by hand: a live tick is due only after the clock moved past its
    # interval, so every call either brings one step of the market or nothing, never by chance.
    out = run(make_env(tmp_path), """
import _zelvar2_testkit as kit
kit.use_manual_clock(10**18)
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
objects = {"quote": api.get_quote("SHFE.cu2204"), "klines": api.get_kline_serial("SHFE.cu2204", 60, 5),
           "ticks": api.get_tick_serial("SHFE.cu2204", 5)}
while api.wait_update(time.time() + 10):   # the subscriptions' own news
    pass
steps = []
for _ in range(3):
    kit.advance_clock(600 * 10**6)
    brought = api.wait_update(time.time() + 10)
    changing = {kind: api.is_changing(obj) for kind, obj in objects.items()}
    quiet = api.wait_update(time.time() - 1)
    steps.append([brought, changing, quiet, {kind: api.is_changing(obj) for kind, obj in objects.items()}])
emit(steps)
""")
    for brought, changing, quiet, after in out.last:
        assert (brought, quiet) == (True, False)
        assert changing["quote"] and changing["ticks"]
        assert after == {"quote": False, "klines": False, "ticks": False}


def test_a_live_order_between_two_calls_that_bring_nothing(tmp_path):
    # The market stands still (manual clock): only the order's own cycles change anything, and
    # the first call after them reports those changes, the next one nothing.
    out = run(make_env(tmp_path), """
import _zelvar2_testkit as kit
kit.use_manual_clock(10**18)
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
S = "SHFE.cu2204"
quote = api.get_quote(S)
objects = {"quote": quote, "account": api.get_account(), "position": api.get_position(S),
           "positions": api.get_position(), "orders": api.get_order(), "trades": api.get_trade()}
while api.wait_update(time.time() + 10):   # the subscriptions' own news
    pass
order = api.insert_order(S, "BUY", "OPEN", 1, quote.upper_limit)
objects["order"] = order
answers = []
for _ in range(2):
    brought = api.wait_update(time.time() - 1)
    answers.append([brought, {kind: api.is_changing(obj) for kind, obj in objects.items()},
                    api.is_changing(order, "status")])
emit([order.status, answers])
""")
    status, (first, second) = out.last
    assert status == "FINISHED"
    assert first == [False, {"quote": False, "account": True, "position": True, "positions": True,
                             "orders": True, "trades": True, "order": True}, True]
    assert second == [False, {kind: False for kind in first[1]}, False]


def test_an_accounts_objects_change_with_its_own_records_alone(tmp_path):
    # Two accounts hold the same order id, trade and contract: once B traded, only A trades. B's
    # objects neither change nor lose a record through A's (under the same order id or symbol).
    out = run(make_env(tmp_path), """
import _zelvar2_testkit as kit
kit.use_manual_clock(10**18)
a, b = zelvar2.ZvSim(1000000, "A"), zelvar2.ZvSim(1000000, "B")
api = zelvar2.ZvApi([a, b], auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
S = "SHFE.cu2204"
quote = api.get_quote(S)
def fetch(account):
    return {"orders": api.get_order(account=account), "trades": api.get_trade(account=account),
            "positions": api.get_position(account=account), "position": api.get_position(S, account),
            "account": api.get_account(account)}
def data(objects):
    return {kind: repr(dict(obj)) if kind in ("orders", "trades", "positions") else repr(obj)
            for kind, obj in objects.items()}
objects = {"A": fetch(a), "B": fetch(b)}
api.insert_order(S, "BUY", "OPEN", 1, quote.upper_limit, account=b)
while api.wait_update(time.time() + 10):
    pass
before = data(objects["B"])
api.insert_order(S, "BUY", "OPEN", 1, quote.upper_limit, account=a)
api.wait_update(time.time() - 1)
emit({kind: [api.is_changing(objects["A"][kind]), api.is_changing(obj), before[kind] != data(objects["B"])[kind],
             len(obj) if kind in ("orders", "trades", "positions") else None]
      for kind, obj in objects["B"].items()})
""")
    assert out.last == {"orders": [True, False, False, 1], "trades": [True, False, False, 1],
                        "positions": [True, False, False, 1], "position": [True, False, False, None],
                        "account": [True, False, False, None]}
