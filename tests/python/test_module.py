import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import zelvar2
from api_scenario import make_env, run

BUILD_PYTHON = Path(zelvar2.__file__).resolve().parent
SUFFIX = Path(zelvar2.__file__).name[len("zelvar2"):]


def test_version_text():
    assert zelvar2.__version__ == "2.2.3"
    assert isinstance(zelvar2.__version__, str)


def test_module_doc_lists_the_public_classes():
    assert zelvar2.__doc__.startswith("\n        .. currentmodule:: zelvar2\n")
    assert zelvar2.__doc__.endswith("ZvMarketMaker\n    ")


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """The package as the CMake install rules lay it out (those pip's wheel is made of)."""
    build = BUILD_PYTHON.parent
    if not (build / "cmake_install.cmake").exists() or not shutil.which("cmake"):
        pytest.skip("needs the CMake build folder the module was imported from")
    prefix = tmp_path_factory.mktemp("site")
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], check=True, capture_output=True,
                   timeout=120)
    return prefix


def test_installed_module_keeps_the_core_library_inside_its_package(installed, tmp_path):
    prefix = installed
    assert sorted(p.relative_to(prefix).as_posix() for p in prefix.rglob("*")) == [
        "zelvar2", "zelvar2/__init__" + SUFFIX, "zelvar2/_series_frame.py", "zelvar2/libostrel.so"]
    probe = ("import zelvar2\n"
             "maps = open('/proc/self/maps').read()\n"
             "print(zelvar2.__file__, zelvar2.__version__, hasattr(zelvar2, 'ZvApi'),"
             " [l.split()[-1] for l in maps.splitlines() if l.endswith('libostrel.so')][0])\n")
    env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "PYTHONPATH")}
    out = subprocess.run([sys.executable, "-c", probe], env=dict(env, PYTHONPATH=str(prefix)), cwd=tmp_path,
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == [str(prefix / "zelvar2" / ("__init__" + SUFFIX)), "2.2.3", "True",
                                  str(prefix / "zelvar2" / "libostrel.so")]


@pytest.mark.parametrize("where", ["build", "installed"])
def test_frame_classes_come_from_the_python_module_beside_the_extension(where, request, tmp_path):
    env = make_env(tmp_path)
    if where == "installed":
        env["PYTHONPATH"] = str(request.getfixturevalue("installed"))
    out = run(env, """
import importlib
# Installed, zelvar2 is a package: the module imports as its submodule before any frame exists.
early = importlib.import_module("zelvar2._series_frame") if hasattr(zelvar2, "__path__") else None
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=IN_SESSION)
klines = api.get_kline_serial("SHFE.cu2204", 60, 5)
module = sys.modules["zelvar2._series_frame"]
emit([os.path.dirname(zelvar2.__file__), module.__file__, early in (None, module), zelvar2._series_frame is module,
      type(klines) is module.DataFrame, type(klines.close) is module.Series, type(klines.iloc[-1]) is module.Series,
      [type(klines).__module__, type(klines).__name__], klines._key])
api.close()
""")
    folder, file, *same, names, key = out.last
    assert file == os.path.join(folder, "_series_frame.py")
    assert Path(folder) == (BUILD_PYTHON if where == "build" else Path(env["PYTHONPATH"]) / "zelvar2")
    assert same == [True] * 5
    assert names == ["zelvar2", "DataFrame"] and key == "SHFE.cu2204_60"


def test_the_cores_process_wide_variables_are_defined_in_the_core_library_alone():
    # One definition each: a copy in the module or the test kit would count apart from the core's.
    nm = shutil.which("nm")
    if not nm:
        pytest.skip("needs nm")
    libraries = [Path(zelvar2.__file__)] + sorted(BUILD_PYTHON.glob("_zelvar2_testkit*.so"))
    data_kinds = set("BDGSVu")
    for library in libraries:
        out = subprocess.run([nm, "-D", "--defined-only", "-C", str(library)], check=True, capture_output=True,
                             text=True, timeout=60).stdout
        symbols = [line.split(" ", 2) for line in out.splitlines()]
        ours = [name for _, kind, name in symbols if kind in data_kinds and name.startswith("ostrel::")]
        assert ours == [], library.name
