"""Shared helpers of the record-class tests: record nodes from the test kit, member lists."""

import math

import pytest

import zelvar2

NAN = float("nan")
INF = float("inf")

# Entries of every class's dict: pybind11's own, and the refusal to pickle.
_EVERY_CLASS = {"__init__", "__module__", "__doc__", "__dict__", "__weakref__", "_pybind11_conduit_v1_",
                "__reduce__", "__reduce_ex__"}


def kit():
    return pytest.importorskip("_zelvar2_testkit")


def record(kind, latest=None, snapshot=None, prev_snapshot=None):
    """A record object over a fresh node; each version None (empty) or a dict of member names."""
    return kit().make_record(kind, latest, snapshot, prev_snapshot)


def members(cls):
    """The members registered on `cls`, in registration order."""
    return [name for name in vars(cls) if name not in _EVERY_CLASS]


def with_get(*names, get=True):
    """Property names each followed by its `_get_` method."""
    out = []
    for name in names:
        out.append(name)
        if get:
            out.append("_get_" + name)
    return out


def same(a, b):
    """Equal values of one type, NaN equal to NaN."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float) and math.isnan(a):
        return math.isnan(b)
    return a == b


def record_classes():
    return [zelvar2.Quote, zelvar2.TradingStatus, zelvar2.Order, zelvar2.Trade, zelvar2.Account,
            zelvar2.Position, zelvar2.SecurityAccount, zelvar2.SecurityPosition, zelvar2.SecuritiesOrder,
            zelvar2.SecuritiesTrade]
