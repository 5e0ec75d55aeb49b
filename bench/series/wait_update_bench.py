"""Framework time of one live wait_update bringing one tick to one quote, one tick series and
one 200-row K-line series: the engine clock is manual, so the core never waits; the clock is
advanced by one tick outside the timed call.

Run: ZELVAR2_USERS=<users file with alice> PYTHONPATH=build/python python bench/series/wait_update_bench.py
"""

import statistics
import sys
import time

import _zelvar2_testkit as kit
import zelvar2

IN_SESSION = 1646096700000000000  # 2022-03-01 09:05:00 at UTC+8
TICK_NS = 500_000_000


def measure(api, rounds):
    times = []
    for _ in range(rounds):
        kit.advance_clock(TICK_NS)
        t0 = time.perf_counter_ns()
        api.wait_update()
        times.append(time.perf_counter_ns() - t0)
    return statistics.median(times) / 1000, statistics.mean(times) / 1000


def main():
    kit.use_manual_clock(1_000_000_000_000)
    api = zelvar2.ZvApi(auth=sys.argv[1] if len(sys.argv) > 1 else "alice,open sesame",
                        _mock_date_time=IN_SESSION, disable_print=True)
    quote = api.get_quote("SHFE.cu2204")
    measure(api, 200)
    quote_only = measure(api, 2000)
    ticks = api.get_tick_serial("SHFE.cu2204", 200)
    klines = api.get_kline_serial("SHFE.cu2204", 60, 200)
    measure(api, 200)
    everything = measure(api, 2000)
    print("wait_update, one tick per call (median / mean, us):")
    print("  one quote:                                %6.2f / %6.2f" % quote_only)
    print("  one quote + 200 ticks + 200 one-minute bars: %6.2f / %6.2f" % everything)
    assert quote.last_price == quote.last_price and len(ticks) == 200 and len(klines) == 200
    api.close()


if __name__ == "__main__":
    main()
