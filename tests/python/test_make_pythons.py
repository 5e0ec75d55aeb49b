"""make test-python-X.Y on a machine without CPython X.Y: left out with a line that says which and how
to add it (the rest of make test runs), or, under CI=true, a failed run. A version no machine has
(3.4) stands for the missing one; nothing is built either way. make -j test builds BUILD in one
make only (a dry run shows it)."""

import os
import shutil
import subprocess
import sys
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


def test_make_test_under_j_builds_the_build_folder_in_one_make_only(tmp_path):
    # A dry run in a scratch copy of the Makefile and its pins, with the running interpreter as
    # the one per-Python build, so that its recursive make runs too.
    version = "%d.%d" % sys.version_info[:2]
    for path in [ROOT / "Makefile", *ROOT.glob("requirements-*.txt")]:
        shutil.copy(path, tmp_path)
    (tmp_path / f"requirements-py{version}.txt").touch()
    env = {k: v for k, v in os.environ.items() if not k.startswith("MAKE")}
    env["PATH"] = f"{Path(sys.executable).parent}{os.pathsep}{env.get('PATH', '')}"
    out = subprocess.run(["make", "-n", "-j4", "--no-print-directory", "test", f"PYTHONS={version}",
                          "PYENV_ROOT=/nonexistent"],
                         cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stdout + out.stderr
    lines = out.stdout.splitlines()
    assert sum(line.startswith("cmake --build build ") for line in lines) == 1, out.stdout
    assert any(line.startswith(f"cmake --build build-py{version} ") for line in lines), out.stdout
