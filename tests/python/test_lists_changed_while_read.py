"""Lists that the caller's own code empties while the module reads them: each call that takes a
list gives its ordinary answer, never reading the memory the list freed. The item that empties
its list does so from Python code the module runs as it reads the item (its __str__, or the
__class__ an instance check asks for), then refills the freed memory with other objects. Each
row runs in a fresh interpreter, so a crash fails only its own row."""

import pytest

import zelvar2
from api_scenario import make_env, run

pytestmark = pytest.mark.skipif(not hasattr(zelvar2, "ZvMarketMaker"), reason="the module is not built yet")

EMPTIER = """
junk = []
def refill():
    # Objects the size of the freed item array, so a read of it finds them.
    junk.extend(b"A" * 370 + bytes([i % 256]) for i in range(200))
def emptier(items, text):
    class Emptier:
        def __str__(self):
            items.clear()
            refill()
            return text
    return Emptier()
"""

LIVE = "api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)\n"

# name: (scenario, what it emits: [the answer, the ordinary answer])
ROWS = {
    "is_changing keys": (LIVE + """
quote = api.get_quote("SHFE.cu2204")
api.wait_update(time.time() + 10)
keys = []
# Fields that never change: the answer of the first key does not end the walk.
keys[:] = [emptier(keys, "price_tick")] + ["volume_multiple"] * 50
got = api.is_changing(quote, keys)
emit([got, api.is_changing(quote, ["price_tick", "volume_multiple"]), type(got).__name__])
""", lambda out: out[0] == out[1] and out[2] == "bool"),
    "market maker time ranges": ("""
import datetime as dt
api = zelvar2.ZvApi(zelvar2.ZvSim(1000000), auth=AUTH, disable_print=True,
                    backtest=zelvar2.ZvBacktest(dt.date(2024, 6, 3), dt.date(2024, 6, 5)))
mm = zelvar2.ZvMarketMaker(api, "SHFE.cu2408")
ranges = []
ranges[:] = [(emptier(ranges, "000000"), "300000")] + [("000000", "300000")] * 50
got = mm.set_market_maker(quote_spread=4, quote_volume=1, time_range=ranges)
for _ in range(500):
    api.wait_update()
    if mm.status == "RUNNING":
        break
emit([got, mm.status])
""", lambda out: out == [None, "RUNNING"]),
    "query_symbol_info symbols": (LIVE + """
symbols = []
symbols[:] = [emptier(symbols, "SHFE.cu2204")] + ["DCE.m2205"] * 50
got = api.query_symbol_info(symbols)
emit([list(got["instrument_id"]), list(api.query_symbol_info(["SHFE.cu2204"])["instrument_id"])])
""", lambda out: out[0] == out[1]),
    "ZvApi accounts": ("""
accounts = []
class NotAnAccount:
    @property
    def __class__(self):
        accounts.clear()
        refill()
        return object
accounts[:] = [NotAnAccount()] + [zelvar2.ZvSim(1000000)] * 50
emit([error_of(zelvar2.ZvApi, accounts, auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION),
      ["RuntimeError", "账户类型填写错误, 请检查参数是否输入正确."]])
""", lambda out: out[0] == out[1]),
}


@pytest.fixture(scope="module")
def env(tmp_path_factory):
    return make_env(tmp_path_factory.mktemp("users"))


@pytest.mark.parametrize("row", ROWS)
def test_a_list_emptied_by_its_own_item_while_read(env, row):
    scenario, ordinary = ROWS[row]
    r = run(env, EMPTIER + scenario, timeout=300, check=False)
    assert r.returncode == 0 and r.values, (r.returncode, r.stderr[-3000:])
    assert ordinary(r.last), r.last
