"""Exports the one-minute bars a zelvar2 backtest sees, so the other tools run on identical data.

Runs a backtest on the built-in market over START..END with one K-line series of SYMBOL and writes
every bar it brings (in a backtest a one-minute bar appears complete, at its end, and never changes
afterwards) to OUT as datetime (ns, UTC), open, high, low, close, volume; OUT.json holds the symbol,
the range, the price tick and the contract multiplier.

Run: PYTHONPATH=build/python python export_bars.py OUT.csv [SYMBOL START END]
"""

import datetime as dt
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from bench_user import bench_auth  # noqa: E402

# A contract listed for the whole range (listed eleven months ahead), which ends before its expiry.
SYMBOL, START, END = "SHFE.cu2412", "2024-01-02", "2024-12-12"
COLUMNS = ("datetime", "open", "high", "low", "close", "volume")


def main():
    out = Path(sys.argv[1])
    symbol, start, end = sys.argv[2:5] if len(sys.argv) == 5 else (SYMBOL, START, END)
    auth = bench_auth()
    import zelvar2

    api = zelvar2.ZvApi(zelvar2.ZvSim(), auth=auth, disable_print=True,
                        backtest=zelvar2.ZvBacktest(dt.date.fromisoformat(start), dt.date.fromisoformat(end)))
    klines = api.get_kline_serial(symbol, 60, 200)
    quote = api.get_quote(symbol)
    columns = [klines[c].to_numpy() for c in ("id",) + COLUMNS]
    rows = []

    def take(k):
        rows.append((int(columns[1][k]),) + tuple(float(c[k]) for c in columns[2:]))

    api.wait_update()
    seen = int(columns[0][-1])  # the history before the range
    try:
        while True:
            api.wait_update()
            new = int(columns[0][-1]) - seen
            for k in range(-new, 0):
                take(k)
            seen += new
    except zelvar2.BacktestFinished:
        pass
    if len(rows) < 100:
        raise SystemExit(f"export: only {len(rows)} bars of {symbol} from {start} to {end}")
    with open(out, "w") as f:
        f.write(",".join(COLUMNS) + "\n")
        for r in rows:
            f.write("%d,%r,%r,%r,%r,%r\n" % r)
    meta = {"symbol": symbol, "start": start, "end": end, "bars": len(rows), "last_datetime": rows[-1][0],
            "price_tick": float(quote.price_tick), "volume_multiple": float(quote.volume_multiple)}
    Path(str(out) + ".json").write_text(json.dumps(meta, indent=1) + "\n")
    print(f"{len(rows)} bars of {symbol} from {start} to {end} -> {out}")


if __name__ == "__main__":
    main()
