"""The module's objects stand for C++ state in this process: every way of pickling or copying one,
of every class the module exports, raises TypeError "cannot pickle '<class>' object", for an
object made by __new__ alone too (its own refusal). Protocols 0 and 1 once went through copyreg
to pybind11's base type, whose allocation threw through a C slot: std::terminate."""

import pytest

from api_scenario import make_env, run

NOT_INITIALISED = "object was never initialised (made by __new__ alone, or its __init__ failed)"

WAYS = [f"pickle.dumps(o, {p})" for p in range(6)] + ["o.__reduce__()"] + \
       [f"o.__reduce_ex__({p})" for p in range(6)] + ["copy.copy(o)", "copy.deepcopy(o)"]

SCENARIO = r"""
import copy, datetime as dt, pickle, types
import _zelvar2_testkit as kit

# the holder classes import these modules when made
for name in ("ta", "tafunc", "zvdatetime"):
    sys.modules.setdefault(name, types.ModuleType(name))

def classes():
    for name in sorted(dir(zelvar2)):
        cls = getattr(zelvar2, name)
        if isinstance(cls, type) and not issubclass(cls, BaseException):
            yield cls

backtest = zelvar2.ZvBacktest(dt.date(2024, 6, 3), dt.date(2024, 6, 3))
api = zelvar2.ZvApi(zelvar2.ZvSim(), auth=AUTH, disable_print=True, backtest=backtest)
made = [api, backtest, kit.trading_status("SHFE.cu2408"), api.get_quote("SHFE.cu2408"), zelvar2.TargetPosTask(api, "SHFE.cu2408"),
        zelvar2.ZvMarketMaker(api, "SHFE.cu2408"), zelvar2.ZvAuth(*AUTH.split(",")), zelvar2.Matrix(2, 3),
        zelvar2.ZvAccount("8888", "a001", "pw"), zelvar2.ZvCtp(), zelvar2.ZvRohon(), zelvar2.ZvRx(),
        zelvar2.ZvRxStock(), zelvar2.ZvSim(), zelvar2.ta(), zelvar2.tafunc(), zelvar2.zvdatetime()]
for kind in kit.record_types():
    try:
        made.append(kit.make_record(kind))
    except ValueError:  # a record type without a class of its own
        pass
for collection in (zelvar2.Orders, zelvar2.Trades, zelvar2.Positions, zelvar2.SecuritiesOrders,
                   zelvar2.SecuritiesTrades, zelvar2.SecurityPositions):
    c = collection()
    made += [c, c.keys(), c.values(), c.items()]
instances = {}
for o in made:
    instances.setdefault(type(o), o)
emit(["unmade", [c.__name__ for c in classes() if c not in instances]])

def outcome(what, o):
    emit(["calling", what])  # the last line names the call that crashed, if one does
    try:
        WAY
    except BaseException as e:
        emit([what, type(e).__name__, str(e)])
    else:
        emit([what, None, None])

for cls in classes():
    if cls in instances:
        outcome(cls.__name__, instances[cls])
    outcome("bare " + cls.__name__, cls.__new__(cls))
emit("done")
"""


@pytest.fixture(scope="module")
def env(tmp_path_factory):
    pytest.importorskip("_zelvar2_testkit")
    return make_env(tmp_path_factory.mktemp("no_pickling"))


@pytest.mark.parametrize("way", WAYS)
def test_every_way_of_pickling_or_copying_any_object_refuses_it(env, way):
    out = run(env, SCENARIO.replace("WAY", way), check=False)
    lines = [v for v in out.values if v == "done" or isinstance(v, list)]
    assert out.returncode == 0 and lines[-1] == "done", \
        "crashed (%d) in %s\n%s" % (out.returncode, lines[-1] if lines else None, out.stderr[-2000:])
    assert lines[0] == ["unmade", ["ZvBaseAccount"]]  # an abstract base: only its subclasses are made
    outcomes = [o for o in lines[1:-1] if o[0] != "calling"]
    assert len(outcomes) >= 2 * 50 - 1
    wrong = []
    for what, kind, text in outcomes:
        name = what.split()[-1]
        if what.startswith("bare "):
            expected = ("cannot pickle 'zelvar2.%s' object" % name, "the zelvar2.%s %s" % (name, NOT_INITIALISED))
        else:
            expected = ("cannot pickle 'zelvar2.%s' object" % name,)
        if kind != "TypeError" or not any(text.endswith(e) for e in expected):
            wrong.append([what, kind, text])
    assert wrong == []
