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
