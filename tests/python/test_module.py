import zelvar2


def test_version_text():
    assert zelvar2.__version__ == "2.2.3"
    assert isinstance(zelvar2.__version__, str)


def test_module_doc_lists_the_public_classes():
    assert zelvar2.__doc__.startswith("\n        .. currentmodule:: zelvar2\n")
    assert zelvar2.__doc__.endswith("ZvMarketMaker\n    ")


def test_installed_module_keeps_the_core_library_inside_its_package(tmp_path):
    import os
    import shutil
    import subprocess
    import sys
    from pathlib import Path

    import pytest

    build = Path(zelvar2.__file__).resolve().parent.parent
    if not (build / "cmake_install.cmake").exists() or not shutil.which("cmake"):
        pytest.skip("needs the CMake build folder the module was imported from")
    prefix = tmp_path / "site"
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], check=True, capture_output=True,
                   timeout=120)
    suffix = Path(zelvar2.__file__).name[len("zelvar2"):]
    assert sorted(p.relative_to(prefix).as_posix() for p in prefix.rglob("*")) == [
        "zelvar2", "zelvar2/__init__" + suffix, "zelvar2/libostrel.so"]
    probe = ("import zelvar2\n"
             "maps = open('/proc/self/maps').read()\n"
             "print(zelvar2.__file__, zelvar2.__version__, hasattr(zelvar2, 'ZvApi'),"
             " [l.split()[-1] for l in maps.splitlines() if l.endswith('libostrel.so')][0])\n")
    env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "PYTHONPATH")}
    out = subprocess.run([sys.executable, "-c", probe], env=dict(env, PYTHONPATH=str(prefix)), cwd=tmp_path,
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == [str(prefix / "zelvar2" / ("__init__" + suffix)), "2.2.3", "True",
                                  str(prefix / "zelvar2" / "libostrel.so")]


def test_the_cores_process_wide_variables_are_defined_in_the_core_library_alone():
    # One definition each: a copy in the module or the test kit would count apart from the core's.
    import shutil
    import subprocess
    from pathlib import Path

    import pytest

    nm = shutil.which("nm")
    if not nm:
        pytest.skip("needs nm")
    folder = Path(zelvar2.__file__).resolve().parent
    libraries = [Path(zelvar2.__file__)] + sorted(folder.glob("_zelvar2_testkit*.so"))
    data_kinds = set("BDGSVu")
    for library in libraries:
        out = subprocess.run([nm, "-D", "--defined-only", "-C", str(library)], check=True, capture_output=True,
                             text=True, timeout=60).stdout
        symbols = [line.split(" ", 2) for line in out.splitlines()]
        ours = [name for _, kind, name in symbols if kind in data_kinds and name.startswith("ostrel::")]
        assert ours == [], library.name
