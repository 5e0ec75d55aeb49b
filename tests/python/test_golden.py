"""Golden backtests: each example strategy of tests/golden/goldens.py reruns and prints exactly
its golden lines; any difference fails with the first differing line. Regenerate: make goldens."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "golden"))
import goldens  # noqa: E402


@pytest.mark.parametrize("name,script,args", goldens.GOLDENS, ids=[g[0] for g in goldens.GOLDENS])
@pytest.mark.timeout(600)
def test_backtest_matches_its_golden(name, script, args):
    golden = goldens.stored(name)
    assert goldens.digest(golden) == goldens.stored_hash(name), f"{name}.txt does not match {name}.sha256"
    now = goldens.run(script, args)
    difference = goldens.first_difference(golden, now)
    assert difference is None, (f"{name} differs from its golden at line {difference[0]}:\n"
                                f"  golden: {difference[1]!r}\n  now:    {difference[2]!r}\n"
                                "(if the change is meant: make goldens, and say why in the commit)")


@pytest.mark.parametrize("expected,actual,found", [
    ("a\nb\n", "a\nb\n", None),
    ("a\nb\nc\n", "a\nB\nc\n", (2, "b", "B")),
    ("a\nb\n", "a\n", (2, "b", None)),       # a run that stops early
    ("a\n", "a\nextra\n", (2, None, "extra")),  # a run that prints more
])
def test_first_difference_names_the_line(expected, actual, found):
    assert goldens.first_difference(expected, actual) == found


def test_account_ids_are_the_only_thing_normalised():
    line = "2024-06-03 08:00:00.000000 - 通知: 账户 94102891773920, 订单号:1, 价格:64570.000000"
    assert goldens.normalise(line) == "2024-06-03 08:00:00.000000 - 通知: 账户 <account>, 订单号:1, 价格:64570.000000\n"
