"""The example strategy runs end to end as a throwaway user (what `make demo` does)."""

import os
import subprocess
import sys
from pathlib import Path

import zelvar2

ROOT = Path(__file__).resolve().parents[2]


def test_live_example_trades_and_reports():
    env = dict(os.environ, PYTHONPATH=os.path.dirname(zelvar2.__file__))
    proc = subprocess.run([str(ROOT / "tools" / "run_demo"), sys.executable, str(ROOT / "build"), "--seconds", "2"],
                          env=env, capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout
    assert "orders:" in out and "trades:" in out and "account: balance" in out, out
    assert "FINISHED" in out, out  # the first order fills at a marketable price
