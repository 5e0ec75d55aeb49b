"""The example strategy runs end to end as a throwaway user (what `make demo` does)."""

import datetime as dt
import multiprocessing
import os
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import pytest

import zelvar2
from api_scenario import PASSWORD, USER, make_env
from slowdown import scaled

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
CST = dt.timezone(dt.timedelta(hours=8))


def test_live_example_trades_and_reports():
    env = dict(os.environ, PYTHONPATH=os.path.dirname(zelvar2.__file__))
    proc = subprocess.run([str(ROOT / "tools" / "run_demo"), sys.executable, str(ROOT / "build"), "--seconds", "2"],
                          env=env, capture_output=True, text=True, timeout=scaled(120))
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout
    assert "orders:" in out and "trades:" in out and "account: balance" in out, out
    assert "FINISHED" in out, out  # the first order fills at a marketable price


@pytest.fixture(scope="module")
def demo_env(tmp_path_factory):
    return dict(make_env(tmp_path_factory.mktemp("users")), ZELVAR2_DEMO_USER=USER, ZELVAR2_DEMO_PASSWORD=PASSWORD)


# 2026-10-01 to 10-07 are holidays (10-03 and 10-04 a weekend); 09-30 has no night session.
@pytest.mark.parametrize("now", ["2026-10-02T20:30:00+08:00", "2026-10-02T10:00:00+08:00"],
                         ids=["holiday evening", "holiday morning"])
@pytest.mark.timeout(120)
def test_live_example_on_a_holiday_runs_in_the_last_day_session_before_it(demo_env, now):
    run = f"""
import datetime as dt, sys
sys.path.insert(0, {str(EXAMPLES)!r})
import ma_crossover
ma_crossover.exchange_now = lambda: dt.datetime.fromisoformat({now!r})
sys.argv = ["ma_crossover.py", "--seconds", "2"]
sys.exit(ma_crossover.main())
"""
    proc = subprocess.run([sys.executable, "-c", run], env=demo_env, capture_output=True, text=True,
                          timeout=scaled(120))
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout
    assert "running on a mocked clock from 2026-09-30 13:45." in out, out
    assert "当前不在交易时间内" not in out, out
    assert "全部成交" in out, out  # the first order fills


# Moments in a week around a holiday (2026-09-25, a Friday) and the market's answer: None while
# SHFE copper trades, else 13:45 of the latest day session that began by then.
MOMENTS = [
    ("day session", "2026-09-29T10:00", None),
    ("night session", "2026-09-29T22:00", None),
    ("lunch: today's 13:45 is still ahead", "2026-09-29T12:00", "2026-09-28T13:45"),
    ("after the night session", "2026-09-29T02:00", "2026-09-28T13:45"),
    ("weekend after a holiday Friday", "2026-09-26T10:00", "2026-09-24T13:45"),
    ("Monday before the open", "2026-09-28T08:00", "2026-09-24T13:45"),
]


@pytest.mark.timeout(120)
def test_the_example_asks_the_market_whether_it_trades(demo_env, monkeypatch):
    for name in ("ZELVAR2_USERS", "ZELVAR2_DEMO_USER", "ZELVAR2_DEMO_PASSWORD"):
        monkeypatch.setenv(name, demo_env[name])
    monkeypatch.syspath_prepend(str(EXAMPLES))
    import ma_crossover

    def at(text):
        return dt.datetime.fromisoformat(text).replace(tzinfo=CST)

    # A ZvApi fixes the clock of its process: each moment is asked in a process of its own.
    spawn = multiprocessing.get_context("spawn")
    for name, now, expected in MOMENTS:
        with ProcessPoolExecutor(1, mp_context=spawn) as pool:
            start = pool.submit(ma_crossover.latest_day_session, "", at(now)).result()
        assert start == (expected and at(expected)), name
