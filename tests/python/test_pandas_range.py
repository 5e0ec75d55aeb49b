"""A pandas outside the range pyproject.toml accepts is named as such as zelvar2 is imported,
instead of failing deep inside pandas' internals at the first table. The pandas here is a stand-in package on
PYTHONPATH that reports only a version."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from api_scenario import MODULE_DIR

ROOT = Path(__file__).resolve().parents[2]
FRAME_FILE = os.path.join(MODULE_DIR, "_series_frame.py")


def pandas_range():
    # The pandas requirement of pyproject.toml, e.g. ">=2.1,<3.2".
    text = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    return re.search(r'"pandas([<>=!~][^"]*)"', text).group(1)


def fake_pandas(folder, version):
    package = folder / "pandas"
    package.mkdir(parents=True)
    (package / "__init__.py").write_text(f"__version__ = {version!r}\n", encoding="utf-8")
    return folder


LOAD_FRAME_MODULE = f"""
import importlib.util
spec = importlib.util.spec_from_file_location("zelvar2._series_frame", {FRAME_FILE!r})
try:
    spec.loader.exec_module(importlib.util.module_from_spec(spec))
except BaseException as e:
    print(type(e).__name__, e, sep=": ")
"""


@pytest.mark.parametrize("version, accepted", [
    ("2.0.3", False),
    ("1.5.3", False),
    ("3.2.0", False),
    ("3.2.0rc1", False),
    ("12.1.0", False),
    ("2.1.0", True),
    ("2.3.3", True),
    ("3.0.0rc1", True),
    ("3.1.2", True),
])
def test_the_pandas_version_is_checked_before_its_internals_are_used(tmp_path, version, accepted):
    env = dict(os.environ, PYTHONPATH=str(fake_pandas(tmp_path, version)))
    out = subprocess.run([sys.executable, "-c", LOAD_FRAME_MODULE], env=env, capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == 0, out.stderr
    if accepted:  # past the check: the stand-in lacks what the module reads next
        assert out.stdout.startswith("ModuleNotFoundError: No module named 'pandas."), out.stdout
    else:
        assert out.stdout == f"ImportError: zelvar2 需要 pandas {pandas_range()}, 当前为 {version}\n"


def test_an_old_pandas_is_named_as_zelvar2_is_imported(tmp_path):
    # The module loads its DataFrame classes as it is imported, so the refusal comes there.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(fake_pandas(tmp_path / "fake", "2.0.3")), MODULE_DIR]))
    out = subprocess.run([sys.executable, "-c", "import zelvar2"], env=env, capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == 1
    assert out.stderr.splitlines()[-1] == f"ImportError: zelvar2 需要 pandas {pandas_range()}, 当前为 2.0.3", out.stderr
