"""ZvSim inside a ZvApi: each scenario creates the process's core, so it runs in a fresh
interpreter, logged in through a user store made with tools/zvuser."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import zelvar2
from slowdown import scaled

pytestmark = pytest.mark.skipif(not hasattr(getattr(zelvar2, "ZvApi", None), "get_account"),
                                reason="the API object's account access is not built yet")

ZVUSER = Path(__file__).resolve().parents[2] / "tools" / "zvuser"
MODULE_DIR = os.path.dirname(zelvar2.__file__)
NOW = 1646098205000000000  # 2022-03-01 09:30:05 at UTC+8
STAMP = "2022-03-01 09:30:05.000000 - "


@pytest.fixture
def env(tmp_path):
    store = tmp_path / "users.json"
    env = dict(os.environ, ZELVAR2_USERS=str(store), PYTHONPATH=MODULE_DIR)
    add = subprocess.run([sys.executable, str(ZVUSER), "add", "alice"], input="open sesame\n", env=env,
                         capture_output=True, text=True, timeout=60)
    assert add.returncode == 0, add.stderr
    return env


def run(env, body):
    script = "import json, zelvar2\n" + body
    result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=scaled(120))
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    return lines[:-1], json.loads(lines[-1])


def test_default_account_and_initial_balance(env):
    printed, out = run(env, f"""
api = zelvar2.ZvApi(None, auth="alice,open sesame", _mock_date_time={NOW})
print(json.dumps({{"balance": api.get_account().balance}}))
""")
    assert out["balance"] == 10000000.0
    assert STAMP + "通知: 账户 ZVSIM 与交易服务器的网络连接已建立." in printed


def test_initial_transfer_and_settings(env):
    printed, out = run(env, f"""
sim = zelvar2.ZvSim(20000000, "PYSIM")
api = zelvar2.ZvApi(sim, auth="alice,open sesame", _mock_date_time={NOW})
out = {{"key": sim._account_key, "balance": api.get_account().balance}}
out["set_margin"] = sim.set_margin("SHFE.cu2204", 20000.0)
out["margin"] = sim.get_margin("SHFE.cu2204")
out["set_open"] = sim.set_commission("SHFE.cu2204", 5, "OPEN")
out["open"] = sim.get_commission("SHFE.cu2204", "OPEN")
try:
    sim.set_margin("SHFE.cu2204", -1.0)
except RuntimeError as e:
    out["refused"] = str(e)
try:
    sim.set_commission("DCE.m2205", 1.0, "CLOSETODAY")
except ValueError as e:
    out["closetoday"] = str(e)
print(json.dumps(out))
""")
    assert out["key"] == "PYSIM"
    assert out["balance"] == 20000000.0
    assert out["set_margin"] == out["margin"] == 20000.0
    assert out["set_open"] == out["open"] == 5.0
    assert out["refused"]
    assert out["closetoday"] == "非上期所合约不支持平今 CLOSETODAY."
    assert STAMP + "通知: 账户 PYSIM 与交易服务器的网络连接已建立." in printed
