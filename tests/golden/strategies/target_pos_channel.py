"""Golden strategy: a TargetPosTask holding +2 lots above a 30-bar mean of one-minute closes and
-2 below it, as a backtest from START to END (the report is the golden output).

    target_pos_channel.py START END   (credentials: ZELVAR2_DEMO_USER, ZELVAR2_DEMO_PASSWORD)
"""

import datetime as dt
import os
import sys

import zelvar2

SYMBOL, WINDOW, LOTS = "SHFE.cu2408", 30, 2


def main() -> int:
    start, end = (dt.date.fromisoformat(d) for d in sys.argv[1:3])
    auth = zelvar2.ZvAuth(os.environ["ZELVAR2_DEMO_USER"], os.environ["ZELVAR2_DEMO_PASSWORD"])
    api = zelvar2.ZvApi(zelvar2.ZvSim(1_000_000), auth=auth, backtest=zelvar2.ZvBacktest(start, end))
    klines = api.get_kline_serial(SYMBOL, 60, WINDOW + 1)
    task = zelvar2.TargetPosTask(api, SYMBOL)
    position = api.get_position(SYMBOL)
    targets = 0
    try:
        while True:
            api.wait_update()
            if not api.is_changing(klines.iloc[-1], "datetime"):
                continue
            closes = klines["close"].iloc[:-1]  # finished bars only
            mean = closes.mean()
            if mean != mean:
                continue
            task.set_target_volume(LOTS if closes.iloc[-1] > mean else -LOTS)
            targets += 1
    except zelvar2.BacktestFinished:
        print(f"{targets} targets set; final position in {SYMBOL}: long {position.pos_long}, short {position.pos_short}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
