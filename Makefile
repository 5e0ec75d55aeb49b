# zelvar2: make demo | make test | make asan | make bench
SYSTEM_PYTHON ?= python3
VENV          ?= .venv
PY            := $(VENV)/bin/python
BUILD         ?= build
ASAN_BUILD    ?= build-asan
BENCH_VENV    ?= .venv-bench
JOBS          ?= $(shell nproc)
SUDO          := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
APT_PACKAGES  := build-essential libboost-dev libboost-system-dev libboost-iostreams-dev rapidjson-dev \
                 libcurl4-openssl-dev libssl-dev libgtest-dev libbenchmark-dev cmake ninja-build openssl ccache \
                 python3-venv
# Only the tests need these (a real browser for the GUI server).
TEST_APT_PACKAGES := chromium
CMAKE_ARGS     = -G Ninja -DPython_EXECUTABLE=$(abspath $(PY)) \
                 -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir)

.PHONY: all setup apt apt-test venv build install test test-cpp test-python demo asan bench bench-setup clean

all: build

setup: apt venv

# System packages, installed only when one is missing.
apt:
	@missing=$$(for p in $(APT_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

apt-test:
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

build: setup
	cmake -S . -B $(BUILD) $(CMAKE_ARGS) -DZV_BUILD_TESTS=ON -DZV_BUILD_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)

install: setup
	$(PY) -m pip install -q --no-build-isolation .

test-cpp: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

test-python: build apt-test
	PYTHONPATH=$(abspath $(BUILD))/python $(PY) -m pytest -q tests/python; rc=$$?; \
	if [ $$rc -eq 5 ]; then echo "pytest: no tests collected"; rc=0; fi; exit $$rc

test: test-cpp test-python

# The example strategy as a backtest over the last full month, as a throwaway user
# (DEMO_ARGS="--seconds 60" runs it live instead).
DEMO_ARGS ?= --backtest
demo: install
	tools/run_demo $(PY) $(BUILD) $(DEMO_ARGS)

asan: setup
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_ARGS) -DZV_BUILD_TESTS=ON -DZV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(abspath tests/cpp/lsan.supp) \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 600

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

# Every benchmark, one table; also written to bench/results.md (BENCH_ARGS="--repeat 3" keeps the best of 3).
bench: build bench-setup
	$(PY) bench/run_all.py --build $(BUILD) --python $(abspath $(PY)) --peer-python $(abspath $(BENCH_VENV))/bin/python $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build/wheel
