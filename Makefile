# zelvar2: make demo | make test | make asan | make tsan | make fuzz | make goldens | make bench | make longrun
SYSTEM_PYTHON ?= python3
VENV          ?= .venv
PY            := $(VENV)/bin/python
BUILD         ?= build
ASAN_BUILD    ?= build-asan
TSAN_BUILD    ?= build-tsan
FUZZ_BUILD    ?= build-fuzz
FUZZ_SECONDS  ?= 60
BENCH_VENV    ?= .venv-bench
# More environments for the tests of the DataFrames and the main loop, .venv-<name> from
# requirements-<name>.txt (the other pins as in requirements-dev.txt). With VENV (the newest pandas 2)
# they hold the oldest and the newest release of each pandas series pyproject.toml accepts; the
# module built once serves them all.
PANDAS_ENVS   ?= pandas2-oldest pandas3-oldest pandas3
PANDAS_TESTS  := tests/python/test_series_frames.py tests/python/test_api_loop.py
# The oldest and the newest CPython pyproject.toml accepts. Each gets .venv-py<X.Y>, made from that
# interpreter (pyenv's newest X.Y.N under PYENV_ROOT, else pythonX.Y on PATH) with the pins of
# requirements-py<X.Y>.txt over requirements-dev.txt, a module of its own in build-py<X.Y>, and the
# tests of PANDAS_TESTS. A Python the machine lacks is left out with a line that says so and how to
# add it, and the rest of make test runs; under CI (CI=true) it fails the run.
PYTHONS       ?= 3.9 3.13
PYENV_ROOT    ?= $(HOME)/.pyenv
JOBS          ?= $(shell nproc)
# pytest workers (pytest-xdist), each taking whole test files: many tests wait on subprocesses, so
# more workers than cores still shortens the run.
PYTEST_JOBS   ?= 4
PYTEST_PAR     = -n $(PYTEST_JOBS) --dist loadfile
SUDO          := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
APT_PACKAGES  := build-essential libboost-dev libboost-system-dev libboost-iostreams-dev rapidjson-dev \
                 libcurl4-openssl-dev libssl-dev libgtest-dev libbenchmark-dev cmake ninja-build openssl ccache \
                 python3-venv clang
# Only the tests need these (a real browser for the GUI server).
TEST_APT_PACKAGES := chromium
CMAKE_ARGS     = -G Ninja -DPython_EXECUTABLE=$(abspath $(PY)) \
                 -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir)
# The tests' build: optimised as shipped (link-time optimisation of the core library and the
# module), with line tables only as debug information.
BUILD_ARGS     = $(CMAKE_ARGS) -DZV_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                 -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"

.PHONY: all setup apt apt-test venv venv-pandas venv-pythons build build-bench install test test-cpp test-python test-pandas \
        test-pythons demo asan tsan fuzz goldens bench bench-setup longrun clean

all: build

# One recipe at a time, also under make -j: the builds and test runs are parallel inside (ninja,
# ctest -j, pytest workers), and two package installs or builds at once would race.
.NOTPARALLEL:

setup: apt venv

# System packages, installed only when one is missing.
apt:
	@missing=$$(for p in $(APT_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

apt-test: apt
	@missing=$$(for p in $(TEST_APT_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

# Python packages in a private environment, refreshed when the pins change.
venv: $(VENV)/.installed
$(VENV)/.installed: requirements-dev.txt
	@[ -x $(PY) ] || $(SYSTEM_PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q -r requirements-dev.txt
	@touch $@

# Built once; later runs install nothing until a requirements file changes.
venv-pandas: $(PANDAS_ENVS:%=.venv-%/.installed)
.PRECIOUS: .venv-%/.installed
.venv-%/.installed: requirements-dev.txt requirements-%.txt | $(VENV)/.installed
	@[ -x $(@D)/bin/python ] || $(PY) -m venv $(@D)
	$(@D)/bin/python -m pip install -q --upgrade pip
	pinned=$$(sed -n 's/^\([A-Za-z0-9_.-]*\)==.*/\1/p' requirements-$*.txt | paste -sd'|'); \
	$(@D)/bin/python -m pip install -q $$(grep -v -E "^($$pinned)==" requirements-dev.txt) -r requirements-$*.txt
	@touch $@

# The interpreter of CPython $(1) that runs, printed; nothing when the machine has none (a pyenv
# shim of a version not selected does not run; a free-threaded build is another ABI).
find_python = for p in $$(ls -d $(PYENV_ROOT)/versions/$(1).*/bin/python$(1) 2>/dev/null | sort -rV) \
                $$(command -v python$(1)); do \
                $$p -c 'import sys, sysconfig; sys.exit("%d.%d" % sys.version_info[:2] != "$(1)" or \
                  bool(sysconfig.get_config_var("Py_GIL_DISABLED")))' 2>/dev/null && { echo $$p; break; }; \
              done; true

PYTHON_ENVS := $(PYTHONS:%=.venv-py%)
venv-pythons: $(PYTHON_ENVS:%=%/.installed)
$(PYTHON_ENVS:%=%/.installed): .venv-py%/.installed: requirements-dev.txt requirements-py%.txt
	@[ -x $(@D)/bin/python ] || { python=$$($(call find_python,$*)); \
	  if [ -z "$$python" ]; then $(call missing_python,$*,error) >&2; exit 1; fi; \
	  echo "$(@D): $$python"; $$python -m venv $(@D); }
	$(@D)/bin/python -m pip install -q --upgrade pip
	pinned=$$(sed -n 's/^\([A-Za-z0-9_.-]*\)==.*/\1/p' requirements-py$*.txt | paste -sd'|'); \
	$(@D)/bin/python -m pip install -q $$(grep -v -E "^($$pinned)==" requirements-dev.txt) -r requirements-py$*.txt
	@touch $@

# The line for a CPython $(1) the machine lacks, with the word $(2) ("error" or "skipped") before it.
missing_python = echo "$(2): no CPython $(1) here (neither $(PYENV_ROOT)/versions/$(1).N nor python$(1) on PATH)," \
                   "and pyproject.toml accepts it; add it (pyenv install $(1), or a python$(1) package) and run" \
                   "make test-python-$(1)"
# Each Python of PYTHONS the machine lacks adds its line here, printed again as make test ends.
SKIPPED_PYTHONS := $(BUILD)/skipped-pythons.txt

# The tests' build; make bench adds the benchmarks to it.
build: setup
	cmake -S . -B $(BUILD) $(BUILD_ARGS) -DZV_BUILD_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS)

build-bench: setup
	cmake -S . -B $(BUILD) $(BUILD_ARGS) -DZV_BUILD_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)

# The module is built inside pip; its stages and step counter are shown as they come.
install: setup
	tools/install_with_progress $(PY) $(BUILD)/install.log --no-build-isolation

# The steps of make test build BUILD through their prerequisite `build`, except inside make test,
# which builds it once before them (ZV_BUILT=1): a recursive make never builds it again, so under
# -j two ninjas never build one folder at once.
BUILD_FIRST = $(if $(ZV_BUILT),,build)

test-cpp: $(BUILD_FIRST)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

test-python: $(BUILD_FIRST) apt-test
	PYTHONPATH=$(abspath $(BUILD))/python $(PY) -m pytest -q $(PYTEST_PAR) tests/python; rc=$$?; \
	if [ $$rc -eq 5 ]; then echo "pytest: no tests collected"; rc=0; fi; exit $$rc

# The tests of the DataFrames and the main loop in each environment of PANDAS_ENVS
# (make test-pandas-pandas3 for one).
test-pandas: $(PANDAS_ENVS:%=test-pandas-%)
test-pandas-%: $(BUILD_FIRST) apt-test .venv-%/.installed
	@echo "== $(PANDAS_TESTS) in .venv-$*: $$(.venv-$*/bin/python -c 'import pandas, numpy; print("pandas", pandas.__version__, "numpy", numpy.__version__)')"
	PYTHONPATH=$(abspath $(BUILD))/python .venv-$*/bin/python -m pytest -q -p no:cacheprovider $(PYTEST_PAR) $(PANDAS_TESTS)

# The module built for each Python of PYTHONS (make test-python-3.13 for one) and the tests of the
# DataFrames and the main loop run there. Only the module and the test kit are built, for a short
# build (-Og, no link-time optimisation, eight files compiled as one), over the core library of
# BUILD (it does not depend on Python): they show the module builds and works there; the build of
# BUILD is the optimised one.
test-pythons: $(PYTHONS:%=test-python-%)
# Outside CI a Python the machine lacks is left out, with a line; under CI=true it fails the run.
test-python-%: apt
	@python=$$($(call find_python,$*)); \
	if [ -z "$$python" ] && [ ! -x .venv-py$*/bin/python ]; then \
	  if [ "$$CI" = true ]; then $(call missing_python,$*,error) >&2; exit 1; fi; \
	  mkdir -p $(BUILD); $(call missing_python,$*,skipped) | tee -a $(SKIPPED_PYTHONS); exit 0; \
	fi; \
	$(MAKE) --no-print-directory run-python-$*

run-python-%: $(BUILD_FIRST) .venv-py%/.installed
	cmake -S . -B build-py$* -G Ninja -DPython_EXECUTABLE=$(abspath .venv-py$*/bin/python) \
	  -Dpybind11_DIR=$$(.venv-py$*/bin/python -m pybind11 --cmakedir) \
	  -DZV_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -DNDEBUG" \
	  -DZV_LTO=OFF -DZV_OSTREL_LIBRARY=$(abspath $(BUILD))/python/libostrel.so \
	  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8
	cmake --build build-py$* -j $(JOBS) --target zelvar2 _zelvar2_testkit
	@echo "== $(PANDAS_TESTS) on $$(.venv-py$*/bin/python -c 'import sys, pandas, numpy; print("Python", sys.version.split()[0], "pandas", pandas.__version__, "numpy", numpy.__version__)')"
	PYTHONPATH=$(abspath build-py$*)/python .venv-py$*/bin/python -m pytest -q -p no:cacheprovider $(PYTEST_PAR) $(PANDAS_TESTS)

test: build apt-test
	@rm -f $(SKIPPED_PYTHONS)
	$(MAKE) --no-print-directory ZV_BUILT=1 test-cpp test-python test-pandas test-pythons
	@if [ -s $(SKIPPED_PYTHONS) ]; then echo "make test passed, leaving out:"; cat $(SKIPPED_PYTHONS); fi

# The example strategy as a backtest over the last full month, as a throwaway user
# (DEMO_ARGS="--seconds 60" runs it live instead).
DEMO_ARGS ?= --backtest
demo: install
	tools/run_demo $(PY) $(BUILD) $(DEMO_ARGS)

# The ASan+UBSan build: the C++ tests, then the whole pytest suite with the sanitizer runtime
# preloaded into Python (libstdc++ with it, so the runtime finds the real __cxa_throw).
ASAN_PRELOAD = $(shell gcc -print-file-name=libasan.so) $(shell gcc -print-file-name=libstdc++.so)
ASAN_UBSAN   = UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
asan: setup apt-test
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_ARGS) -DZV_BUILD_TESTS=ON -DZV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	# PYTHONMALLOC=malloc: objects in pymalloc's arenas hide their references from LeakSanitizer,
	# which then reports what the embedded interpreter still holds (function records, numpy tables).
	PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 $(ASAN_UBSAN) \
	  LSAN_OPTIONS=suppressions=$(abspath tests/cpp/lsan.supp) \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 600
	# detect_leaks=0: CPython keeps interpreter-lifetime objects to exit, which LSan reports by the
	# thousand; our own code's leaks are checked by the C++ tests above. PYTHONMALLOC=malloc lets
	# ASan see every Python object allocation.
	LD_PRELOAD="$(ASAN_PRELOAD)" PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 $(ASAN_UBSAN) \
	  PYTHONPATH=$(abspath $(ASAN_BUILD))/python $(PY) -m pytest -q -p no:cacheprovider $(PYTEST_PAR) tests/python

# The ThreadSanitizer build (not part of make test): the C++ tests, then the tests of other threads
# with the runtime preloaded into Python. CPython itself is not instrumented; tests/tsan.supp
# silences only what TSan reports inside it. Any report fails the run (exit code 66).
TSAN_PRELOAD  = $(shell gcc -print-file-name=libtsan.so)
TSAN_OPTS     = TSAN_OPTIONS="suppressions=$(abspath tests/tsan.supp) exitcode=66 second_deadlock_stack=1"
TSAN_TESTS   := tests/python/test_api_threads.py tests/python/test_thread_at_exit.py
tsan: setup
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_ARGS) -DZV_BUILD_TESTS=ON -DZV_SANITIZE_THREAD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	$(TSAN_OPTS) ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) --timeout 900
	LD_PRELOAD="$(TSAN_PRELOAD)" $(TSAN_OPTS) PYTHONPATH=$(abspath $(TSAN_BUILD))/python \
	  $(PY) -m pytest -q -p no:cacheprovider $(PYTEST_PAR) $(TSAN_TESTS)

# Reruns the golden backtests and overwrites tests/golden/ (commit them with the reason).
goldens: build
	PYTHONPATH=$(abspath $(BUILD))/python $(PY) tests/golden/goldens.py --regenerate

# libFuzzer targets built with clang in their own tree, each run FUZZ_SECONDS over its seeds.
fuzz: setup
	cmake -S . -B $(FUZZ_BUILD) $(CMAKE_ARGS) -DZV_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	tests/fuzz/run_fuzz $(FUZZ_BUILD)/fuzz $(FUZZ_SECONDS)

# The other backtesters compared in bench/peers, in an environment of their own.
bench-setup: $(BENCH_VENV)/.installed
$(BENCH_VENV)/.installed: bench/requirements-peers.txt | $(VENV)/.installed
	@[ -x $(BENCH_VENV)/bin/python ] || $(PY) -m venv $(BENCH_VENV)
	$(BENCH_VENV)/bin/python -m pip install -q --upgrade pip
	@if $(BENCH_VENV)/bin/python -m pip install -q -r bench/requirements-peers.txt; then touch $@; else \
	  for p in backtrader backtesting nautilus_trader; do \
	    $(BENCH_VENV)/bin/python -m pip install -q -c bench/requirements-peers.txt $$p || \
	      echo "bench-setup: $$p did not install; the benchmarks leave it out"; \
	  done; fi

# Every benchmark, one table; also written to bench/results.md. Each tool runs in 5 interleaved rounds and
# the median is kept (BENCH_ARGS="--rounds 9"; "--compare OTHER_BUILD" adds an A/B of zelvar2 builds).
bench: build-bench bench-setup
	$(PY) bench/run_all.py --build $(BUILD) --python $(abspath $(BENCH_VENV))/bin/python $(BENCH_ARGS)

# A one-year backtest with a K-line and a tick series; resident memory must stay flat.
longrun: build
	PYTHONPATH=$(abspath $(BUILD))/python $(PY) bench/longrun/longrun.py

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(PYTHONS:%=build-py%) build/wheel
