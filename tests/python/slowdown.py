"""Time limits of the tests for the module they run against. make asan and make tsan run pytest with
the sanitizer's runtime preloaded into Python (LD_PRELOAD) against a module built with it, which runs
many times slower, more on a busy machine: there each time limit given for the plain build (a test's
own, a wait for a scenario, a service or a page) scales by SLOWDOWN, as the C++ tests' waits do
(tests/cpp/support/slowdown.h). The plain run keeps its limits."""

import os

_PRELOADED = os.environ.get("LD_PRELOAD", "")
SLOWDOWN = 20 if "libasan" in _PRELOADED or "libtsan" in _PRELOADED else 1


def scaled(seconds):
    """A time limit given for the plain build, in seconds, for the module the tests run against."""
    return seconds * SLOWDOWN
