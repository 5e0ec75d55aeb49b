"""Option chains follow their underlying: with the clock mocked day by day, the option queries and
ladders list new strikes from the day they are listed on, never before, and keep the old ones.
Each scenario runs in a fresh interpreter."""

import datetime

import pytest

import zelvar2
from api_scenario import make_env, run

pytestmark = pytest.mark.skipif(not hasattr(zelvar2.ZvApi, "query_options"), reason="queries not built")

UTC8 = datetime.timezone(datetime.timedelta(hours=8))
COMMODITY = "DCE.m2705"
ETF = "SSE.510050"


def at_ten(day):
    return int(datetime.datetime.combine(day, datetime.time(10), UTC8).timestamp()) * 10**9


# Weekdays at 10:00 from a month before the day the underlying had drifted above its chain.
DAYS = [at_ten(d) for d in (datetime.date(2026, 11, 9) + datetime.timedelta(days=i) for i in range(33))
        if d.weekday() < 5]

# Moves the mocked clock one weekday at a time and records, each day, the options the queries and
# the ladders list and the underlyings' previous settlement.
SCAN = r"""
import datetime
import _zelvar2_testkit as kit
UTC8 = datetime.timezone(datetime.timedelta(hours=8))
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=DAYS[0])
quotes = {u: api.get_quote(u) for u in (COMMODITY, ETF)}
def flat(ladder):
    return sorted(s for side in ladder for s in side)
days = []
for t in DAYS:
    kit.mock_date_time(t)
    # The quotes reach the new day's market (ticks of the morning, so its previous settlement).
    today = datetime.datetime.fromtimestamp(t / 1e9, UTC8).strftime("%Y-%m-%d")
    while any(not q.datetime.startswith(today) for q in quotes.values()):
        assert api.wait_update(time.time() + 30), "no quote of the mocked day"
    day = {"t": t}
    for u in (COMMODITY, ETF):
        price = quotes[u].pre_settlement
        live = api.query_options(u, expired=False)
        day[u] = {"settlement": price, "live": live,
                  "strikes": {q.symbol: q.strike_price for q in api.get_quote_list(live)},
                  "expiries": {q.symbol: q.last_exercise_datetime for q in api.get_quote_list(live)},
                  "adjusted": api.query_options(u, has_A=True),
                  "calls": api.query_options(u, "CALL", expired=False),
                  "puts": api.query_options(u, "PUT", expired=False)}
    # The ladders over every option of the chain (a price above them all puts each in one list).
    day["ladder"] = flat(api.query_all_level_options(COMMODITY, 1e9, "CALL"))
    day["ladder_at"] = api.query_all_level_options(COMMODITY, day[COMMODITY]["settlement"], "CALL")
    day["finance_ladder"] = flat(api.query_all_level_finance_options(ETF, 1e9, "PUT", nearbys=[0, 1, 2, 3]))
    day["instruments"] = api.query_quotes(ins_class="OPTION", exchange_id="DCE")
    days.append(day)
emit(days)
api.close()
"""


@pytest.fixture(scope="module")
def scan(tmp_path_factory):
    env = make_env(tmp_path_factory.mktemp("chains"))
    prelude = f"DAYS = {DAYS!r}\nCOMMODITY = {COMMODITY!r}\nETF = {ETF!r}\n"
    return env, run(env, prelude + SCAN, timeout=300).last


@pytest.mark.timeout(400)
@pytest.mark.parametrize("underlying", [COMMODITY, ETF])
def test_chain_straddles_the_previous_settlement_and_keeps_its_strikes(scan, underlying):
    _, days = scan
    before, expiries = set(), {}
    added = 0
    for day in days:
        chain = day[underlying]
        expiries.update(chain["expiries"])
        before = {s for s in before if expiries[s] * 1e9 >= day["t"]}  # expired series leave (seconds)
        adjusted = set(chain["adjusted"])
        strikes = [k for s, k in chain["strikes"].items() if s not in adjusted]
        p = chain["settlement"]
        assert sum(k > p + 1e-9 for k in strikes) >= 5 and sum(k < p - 1e-9 for k in strikes) >= 5, (day["t"], p)
        live = set(chain["live"])
        assert before <= live, "a listed strike left the chain before expiry"
        added += len(live - before) if before else 0
        before = live
    assert added > 0, "the underlying drifted: the chain must have listed new strikes"


@pytest.mark.timeout(400)
def test_queries_and_ladders_list_new_strikes_from_their_day_on(scan):
    _, days = scan
    for prev, day in zip(days, days[1:]):
        live, old = set(day[COMMODITY]["live"]), set(prev[COMMODITY]["live"])
        # One series, not expired: the ladder holds every call of the chain.
        assert set(day["ladder"]) == set(day[COMMODITY]["calls"])
        assert set(day["finance_ladder"]) == set(day[ETF]["puts"])
        assert set(day[COMMODITY]["calls"]) | set(day[COMMODITY]["puts"]) == live
        new = live - old
        assert new <= set(day["instruments"]) and not new & set(prev["instruments"])
        # At the previous settlement the ladder's at-the-money call is the nearest strike (half a
        # spacing of 50 away at most), with the others of the five either side around it.
        itm, atm, otm = day["ladder_at"]
        strike = day[COMMODITY]["strikes"][atm[0]]
        assert abs(strike - day[COMMODITY]["settlement"]) <= 25
        assert len(itm) >= 4 and len(otm) >= 4


@pytest.mark.timeout(400)
def test_a_new_option_has_no_quote_before_its_day(scan):
    env, days = scan
    prev, day = next((p, d) for p, d in zip(days, days[1:]) if set(d[COMMODITY]["live"]) - set(p[COMMODITY]["live"]))
    symbol = sorted(set(day[COMMODITY]["live"]) - set(prev[COMMODITY]["live"]))[0]
    out = run(env, f"""
import _zelvar2_testkit as kit
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time={prev["t"]})
out = {{"before": error_of(api.get_quote, {symbol!r}), "listed": {symbol!r} in api.query_options({COMMODITY!r})}}
kit.mock_date_time({day["t"]})
q = api.get_quote({symbol!r})
out["after"] = [q.instrument_id, q.strike_price, q.pre_settlement, q.margin]
emit(out)
api.close()
""").last
    assert out["before"] is not None and not out["listed"]
    instrument_id, strike, pre_settlement, margin = out["after"]
    assert symbol.endswith(instrument_id) and strike == day[COMMODITY]["strikes"][symbol]
    assert pre_settlement > 0 and margin > 0
