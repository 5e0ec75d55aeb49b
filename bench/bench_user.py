"""What the Python benchmarks share: a throwaway user (ZvApi needs a login), a live order session and
the loop that runs a backtest to its end."""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def bench_auth():
    """The "user,password" text of a user in the store named by ZELVAR2_USERS; makes both when unset."""
    if os.environ.get("ZELVAR2_USERS"):
        return os.environ.get("BENCH_AUTH", "bench,bench-password")
    folder = tempfile.mkdtemp()
    os.environ["ZELVAR2_USERS"] = os.path.join(folder, "users.json")
    subprocess.run([sys.executable, str(ROOT / "tools" / "zvuser"), "add", "bench"], input="bench-password\n",
                   text=True, check=True, capture_output=True)
    return "bench,bench-password"


def run_to_end(api, finished):
    """Calls api.wait_update until it raises `finished` (BacktestFinished): the number of calls that
    returned, and the wall and thread CPU seconds they took."""
    wait_update = api.wait_update
    steps = 0
    t0, c0 = time.perf_counter(), time.thread_time()
    try:
        while True:
            wait_update()
            steps += 1
    except finished:
        pass
    return steps, time.perf_counter() - t0, time.thread_time() - c0


class OrderSession:
    """A simulated account trading SHFE.cu2404 live at a mocked moment inside the day session."""

    MOCK = 1709603100000000000  # 2024-03-05 09:45 at UTC+8
    symbol = "SHFE.cu2404"

    def __init__(self):
        auth = bench_auth()
        import zelvar2

        self.api = zelvar2.ZvApi(zelvar2.ZvSim(1e12), auth=auth, _mock_date_time=self.MOCK, disable_print=True)
        self.quote = self.api.get_quote(self.symbol)
        self.trades = self.api.get_trade()

    def fill(self):
        """A marketable one-lot order, alternately bought and sold, until its trade is visible."""
        api, trades, quote = self.api, self.trades, self.quote
        before = len(trades)
        direction = "BUY" if before % 2 == 0 else "SELL"
        price = quote.ask_price1 if direction == "BUY" else quote.bid_price1
        api.insert_order(self.symbol, direction, "OPEN", 1, price)
        while len(trades) == before:
            api.wait_update()
