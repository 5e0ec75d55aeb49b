"""A script that ends while a daemon thread makes its first call of a kind: Python ends that thread
as it next takes the interpreter lock, and the process must end as any script ends (exit 0, no
std::terminate, no crash, no sanitizer report). The daemon thread walks many symbols so that it is
inside a call, or waiting for the lock the loop keeps, when the script ends. Each case runs in
RUNS fresh interpreters."""

import subprocess
from concurrent.futures import ThreadPoolExecutor

import pytest

from api_scenario import SANITIZER_MARKS, make_env, spawn
from slowdown import scaled

RUNS = 20
AT_ONCE = 10

# How the loop is made, and `step()`, one turn of it (False once a backtest has ended).
MAKERS = {
    # 2024-06-04 10:00 at UTC+8, a Tuesday morning session.
    "live": """
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=1717466400000000000)
def step():
    api.wait_update(time.time() + 0.05)
    return True
""",
    "backtest": """
api = zelvar2.ZvApi(zelvar2.ZvSim(1000000), auth=AUTH,
                    backtest=zelvar2.ZvBacktest(dt.date(2023, 6, 1), dt.date(2024, 6, 28)))
def step():
    try:
        api.wait_update()
        return True
    except zelvar2.BacktestFinished:
        return False
""",
}

# The daemon thread's call for the i-th symbol `s`: each is the first of its kind in the process.
FIRST_CALLS = {
    "get_kline_serial of one symbol": "api.get_kline_serial(s, 120, 10)",
    "get_kline_serial of several symbols": "api.get_kline_serial([s, symbols[i - 1]], 120, 10)",
    "get_tick_serial": "api.get_tick_serial(s, 10)",
    "get_quote": "api.get_quote(s)",
    "get_quote_list": "api.get_quote_list(symbols[i:i + 3])",
    "query_symbol_info": "api.query_symbol_info(s)",
    "query_options": "api.query_options(s)",
}

SCRIPT = """
import datetime as dt, threading
{make}
symbols = [s for s in api.query_quotes(ins_class="FUTURE", expired=False) if s != "SHFE.cu2408"][:120]
def asker():
    for i, s in enumerate(symbols):
        {call}
threading.Thread(target=asker, daemon=True).start()
t0 = time.time()
while time.time() - t0 < 0.4 and step():
    pass
emit("ENDING")
"""


def one_run(env, body):
    p = spawn(env, body)
    try:
        stdout, stderr = p.communicate(timeout=scaled(90))
    except subprocess.TimeoutExpired:
        p.kill()
        stdout, stderr = p.communicate()
        return None, stdout, stderr
    return p.returncode, stdout, stderr


@pytest.mark.timeout(300)
@pytest.mark.parametrize("call", FIRST_CALLS)
@pytest.mark.parametrize("mode", MAKERS)
def test_a_daemon_threads_first_call_as_the_script_ends(tmp_path, mode, call):
    body = SCRIPT.format(make=MAKERS[mode], call=FIRST_CALLS[call])
    env = make_env(tmp_path)
    with ThreadPoolExecutor(AT_ONCE) as pool:
        results = list(pool.map(lambda _: one_run(env, body), range(RUNS)))
    failed = [(rc, err[-2000:]) for rc, out, err in results
              if rc != 0 or out.splitlines()[-1:] != ['"ENDING"'] or "terminate called" in err
              or any(mark in err for mark in SANITIZER_MARKS)]
    assert not failed, f"{len(failed)} of {RUNS} runs failed; first: {failed[0]}"
