"""A throwaway user for the Python benchmarks: ZvApi needs a login."""

import os
import subprocess
import sys
import tempfile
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
