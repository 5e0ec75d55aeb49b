"""Trading units: the unit checks and the data-file path beside the running interpreter.

Enabling a unit creates <interpreter's directory>/.zelvar2/data, so each case runs a copy of
the interpreter placed in a temporary folder."""

import json
import os
import shutil
import site
import subprocess
import sys
from pathlib import Path

import pytest

from slowdown import scaled

pytest.importorskip("_zelvar2_testkit")

REFUSED = "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."
BUILD_PYTHON = os.path.dirname(__import__("_zelvar2_testkit").__file__)

SCRIPT = r"""
import json, sys
import _zelvar2_testkit as kit
print(json.dumps([list(state) for state in kit.trading_unit_sequence(json.loads(sys.argv[1]))]))
"""


def interpreter_in(folder):
    """A copy of the running interpreter in `folder` (it finds its library and stdlib as before)."""
    real = os.path.realpath(sys.executable)
    folder.mkdir(parents=True, exist_ok=True)
    copy = folder / os.path.basename(real)
    shutil.copy2(real, copy)
    return copy


def run(python, units):
    """States of one TradingUnit: at start, then after enabling each unit in turn."""
    # The copy is outside any virtual environment: the packages zelvar2 imports come from ours.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([BUILD_PYTHON] + site.getsitepackages()))
    result = subprocess.run([str(python), "-c", SCRIPT, json.dumps(units)], env=env, capture_output=True,
                            text=True, timeout=scaled(60))
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_units_1_to_99_are_accepted_others_refused_and_change_nothing(tmp_path):
    python = interpreter_in(tmp_path / "bin")
    data = tmp_path / "bin" / ".zelvar2" / "data"
    path = str(data / "trade_unit.db")
    assert run(python, [0, 100, -1, 1, 99, 0, 100, -1]) == [
        ["start", "", 0, False, ""],
        ["refused", REFUSED, 0, False, ""],
        ["refused", REFUSED, 0, False, ""],
        ["refused", REFUSED, 0, False, ""],
        ["ok", "", 1, True, path],
        ["ok", "", 99, True, path],
        ["refused", REFUSED, 99, True, path],
        ["refused", REFUSED, 99, True, path],
        ["refused", REFUSED, 99, True, path],
    ]
    assert data.is_dir()
    assert not (data / "trade_unit.db").exists()  # the file is the core's


def test_existing_folder_is_fine(tmp_path):
    python = interpreter_in(tmp_path / "bin")
    data = tmp_path / "bin" / ".zelvar2" / "data"
    data.mkdir(parents=True)
    assert run(python, [7])[1] == ["ok", "", 7, True, str(data / "trade_unit.db")]


def test_symbolic_link_places_the_folder_beside_the_real_interpreter(tmp_path):
    python = interpreter_in(tmp_path / "real")
    (tmp_path / "links").mkdir()
    link = tmp_path / "links" / "python"
    link.symlink_to(python)
    assert run(link, [5])[1] == ["ok", "", 5, True, str(tmp_path / "real" / ".zelvar2" / "data" / "trade_unit.db")]
    assert not (tmp_path / "links" / ".zelvar2").exists()


def test_folder_that_cannot_be_made_fails_and_leaves_units_off(tmp_path):
    python = interpreter_in(tmp_path / "bin")
    (tmp_path / "bin" / ".zelvar2").write_text("a file where the folder should be")
    start, failed = run(python, [3])
    assert failed[0] == "error" and failed[1]
    assert failed[2:] == [0, False, ""]
