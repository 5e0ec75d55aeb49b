"""Each test's time limit (pytest-timeout: its marker, else the configured one) scales for the module
the tests run against (slowdown.py)."""

import pytest

from slowdown import SLOWDOWN


def pytest_collection_modifyitems(config, items):
    if SLOWDOWN == 1:
        return
    configured = config.getoption("timeout", None) or config.getini("timeout")
    for item in items:
        marker = item.get_closest_marker("timeout")
        seconds, options = configured, {}
        if marker is not None:
            options = dict(marker.kwargs)
            seconds = options.pop("timeout", marker.args[0] if marker.args else configured)
        if seconds and float(seconds) > 0:
            item.add_marker(pytest.mark.timeout(float(seconds) * SLOWDOWN, **options), append=False)
