"""Objects made by __new__ alone: their __init__ never ran, so they hold no C++ object. Every
method, property and protocol of every class of the module refuses them with a clear TypeError,
and so does every call that is given one. Each walk runs in a fresh interpreter: before the
refusal existed, such a call read uninitialised memory or crashed the process."""

import json
import os
import subprocess
import sys

import pytest

from api_scenario import MODULE_DIR
from slowdown import scaled

NOT_INITIALISED = "object was never initialised (made by __new__ alone, or its __init__ failed)"

WALK = r"""
import inspect, json, sys
import zelvar2

def emit(value):
    print(json.dumps(value, ensure_ascii=False), flush=True)

def outcome(what, call):
    emit(["calling", what])  # the last line names the call that crashed, if one does
    try:
        call()
    except BaseException as e:
        emit([what, type(e).__name__, str(e)])
    else:
        emit([what, None, None])

def classes():
    for name in sorted(dir(zelvar2)):
        cls = getattr(zelvar2, name)
        if isinstance(cls, type) and not issubclass(cls, BaseException):
            yield cls

SKIPPED = {"__init__", "__new__", "__doc__", "__module__", "__dict__", "__weakref__"}

def members(cls):
    seen = set()
    for owner in cls.__mro__:
        if owner.__module__ != "zelvar2":
            continue
        for name, value in vars(owner).items():
            if name in SKIPPED or name in seen:
                continue
            seen.add(name)
            yield name, inspect.getattr_static(cls, name)

def walk_members():
    for cls in classes():
        bare = cls.__new__(cls)
        for name, value in members(cls):
            what = cls.__name__ + "." + name
            if isinstance(value, (staticmethod, classmethod, type)):
                continue
            if isinstance(value, property):
                outcome(what, lambda: getattr(bare, name))
                if value.fset is not None:
                    outcome(what + " =", lambda: setattr(bare, name, None))
            elif callable(value):
                outcome(what + "()", lambda: getattr(bare, name)())

def walk_protocols():
    calls = [("len", len, "__len__"), ("iter", iter, "__iter__"), ("repr", repr, "__repr__"),
             ("str", str, "__str__"), ("bool", bool, "__bool__"), ("in", lambda o: "k" in o, "__contains__"),
             ("[]", lambda o: o["k"], "__getitem__"), ("memoryview", memoryview, None)]
    for cls in classes():
        for what, call, method in calls:
            # the buffer protocol has no method: Matrix is the class that offers it
            defined = any(method in vars(k) for k in cls.__mro__ if k.__module__ == "zelvar2") if method \
                else cls is zelvar2.Matrix
            if defined:
                bare = cls.__new__(cls)
                outcome(what + "(" + cls.__name__ + ")", lambda: call(bare))

def walk_arguments():
    def bare(cls):
        return cls.__new__(cls)
    calls = [
        ("ZvApi(account=ZvSim)", lambda: zelvar2.ZvApi(bare(zelvar2.ZvSim), auth="a,b")),
        ("ZvApi(auth=ZvAuth)", lambda: zelvar2.ZvApi(zelvar2.ZvSim(), auth=bare(zelvar2.ZvAuth))),
        ("ZvApi(backtest=ZvBacktest)", lambda: zelvar2.ZvApi(zelvar2.ZvSim(), auth="a,b",
                                                             backtest=bare(zelvar2.ZvBacktest))),
        ("TargetPosTask(api=ZvApi)", lambda: zelvar2.TargetPosTask(bare(zelvar2.ZvApi), "SHFE.cu2408")),
        ("ZvMarketMaker(api=ZvApi)", lambda: zelvar2.ZvMarketMaker(api=bare(zelvar2.ZvApi), symbol="SHFE.cu2408")),
        ("Orders.__setitem__(Order)", lambda: zelvar2.Orders().__setitem__("k", bare(zelvar2.Order))),
    ]
    for what, call in calls:
        outcome(what, call)

{walk}()
emit("done")
"""


# A bare environment, but for what a sanitizer run preloads and sets.
WALK_ENV = {"PYTHONPATH": MODULE_DIR, "PATH": "/usr/bin:/bin",
            **{k: v for k, v in os.environ.items() if k == "LD_PRELOAD" or k == "PYTHONMALLOC" or k.endswith("SAN_OPTIONS")}}


def run_walk(walk):
    proc = subprocess.run([sys.executable, "-c", WALK.replace("{walk}", walk)], capture_output=True, text=True,
                          timeout=scaled(100), env=WALK_ENV)
    # the walk's own lines; a call may print others
    lines = [json.loads(line) for line in proc.stdout.splitlines() if line.startswith(("[", '"'))]
    assert proc.returncode == 0 and lines and lines[-1] == "done", \
        "crashed (%d) in %s\n%s" % (proc.returncode, lines[-1] if lines else None, proc.stderr[-2000:])
    return [line for line in lines[:-1] if line[0] != "calling"]


@pytest.mark.parametrize("walk", ["walk_members", "walk_protocols", "walk_arguments"])
def test_every_entry_refuses_an_object_made_by_new_alone(walk):
    outcomes = run_walk(walk)
    assert len(outcomes) > (300 if walk == "walk_members" else 5)
    wrong = [o for o in outcomes if o[1] != "TypeError" or NOT_INITIALISED not in o[2]]
    assert wrong == []


def test_the_refusal_names_the_call_and_the_class():
    outcomes = dict((o[0], o[1:]) for o in run_walk("walk_members"))
    assert outcomes["ZvApi.close()"] == ["TypeError", "close(): the zelvar2.ZvApi " + NOT_INITIALISED]
    assert outcomes["ZvSim._account_key"] == ["TypeError", "the zelvar2.ZvSim " + NOT_INITIALISED]
    assert outcomes["Orders.__len__()"] == ["TypeError", "__len__(): the zelvar2.Orders " + NOT_INITIALISED]
