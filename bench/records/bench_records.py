"""One record-member read from Python (quote.last_price, quote._get_last_price(False)) against a
bare pybind11 property and method read on the same machine. Prints ns per read and the ratio."""

import sys
import timeit

import _bench_bare_property
import _zelvar2_testkit

LOOPS = 1_000_000
REPEATS = 7


def best_ns(stmt, env):
    return min(timeit.repeat(stmt, globals=env, number=LOOPS, repeat=REPEATS)) / LOOPS * 1e9


def main():
    quote = _zelvar2_testkit.make_record("md.Instrument", {"last_price": 70000.0}, {"last_price": 69990.0})
    plain = _bench_bare_property.Plain()
    env = {"quote": quote, "plain": plain}
    rows = [("property", "quote.last_price", "plain.value"),
            ("_get_ method", "quote._get_last_price(False)", "plain.get_value(False)")]
    print(f"{'read':<14}{'record ns':>10}{'bare ns':>10}{'ratio':>8}")
    worst = 0.0
    for name, record_stmt, bare_stmt in rows:
        record_ns, bare_ns = best_ns(record_stmt, env), best_ns(bare_stmt, env)
        worst = max(worst, record_ns / bare_ns)
        print(f"{name:<14}{record_ns:>10.1f}{bare_ns:>10.1f}{record_ns / bare_ns:>8.2f}")
    print(f"target: ratio within 1.5 -> {'met' if worst <= 1.5 else 'NOT met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
