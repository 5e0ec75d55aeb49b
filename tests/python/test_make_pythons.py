"""make test-python-X.Y on a machine without CPython X.Y: left out with a line that says which and how
to add it (the rest of make test runs), or, under CI=true, a failed run. A version no machine has
(3.4) stands for the missing one; nothing is built either way."""

import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
MISSING = "no CPython 3.4 here (neither /nonexistent/versions/3.4.N nor python3.4 on PATH)"
HOW_TO_ADD = "add it (pyenv install 3.4, or a python3.4 package) and run make test-python-3.4"


@pytest.mark.parametrize("ci, rc, word", [
    (None, 0, "skipped"),
    ("false", 0, "skipped"),
    ("true", 2, "error"),
])
def test_a_missing_python_is_left_out_except_under_ci(tmp_path, ci, rc, word):
    env = {k: v for k, v in os.environ.items() if not k.startswith("MAKE") and k != "CI"}
    if ci is not None:
        env["CI"] = ci
    build = tmp_path / "build"
    out = subprocess.run(["make", "-s", "--no-print-directory", "test-python-3.4", "PYTHONS=3.4",
                          "PYENV_ROOT=/nonexistent", f"BUILD={build}"],
                         cwd=ROOT, env=env, capture_output=True, text=True, timeout=60)
    assert out.returncode == rc, out.stdout + out.stderr
    said = out.stdout + out.stderr
    assert f"{word}: {MISSING}" in said and HOW_TO_ADD in said, said
    assert not (ROOT / ".venv-py3.4").exists() and not (ROOT / "build-py3.4").exists()
    # Only a left-out Python is listed for make test's closing lines.
    listed = build / "skipped-pythons.txt"
    text = listed.read_text() if listed.exists() else ""
    assert text.startswith(f"skipped: {MISSING}") if rc == 0 else text == "", text
