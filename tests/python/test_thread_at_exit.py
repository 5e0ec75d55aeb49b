"""A script that ends while a daemon thread is inside a call into zelvar2: Python ends that thread as
it next takes the interpreter lock, and the process must end as any script ends (exit 0, no
std::terminate, no crash, no sanitizer report). The daemon thread makes its first call of a kind
(walking many symbols, so that it is inside a call, or waiting for the lock the loop keeps, when the
script ends), makes a ZvApi, or ends a backtest it runs. Each case runs in RUNS fresh interpreters."""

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


# A notebook's stdout: Python code whose write gives up the interpreter lock (it sleeps 2 ms), so
# that a print from C++ is where Python ends the printing thread. A print of another thread than
# main that holds MARKER sets `seen` and lasts until the interpreter shuts down.
SLOW_STDOUT = """
class SlowStdout:
    def __init__(self, out, marker):
        self.out, self.marker, self.seen = out, marker, threading.Event()
    def write(self, text):
        time.sleep(0.002)
        if self.marker in text and threading.current_thread() is not threading.main_thread():
            self.seen.set()
            while True:
                time.sleep(0.002)
        return self.out.write(text)
    def flush(self):
        self.out.flush()
sys.stdout = SlowStdout(sys.stdout, {marker!r})
"""

# The second object's arguments, by how the first is made.
SECOND_API = {
    "live": "zelvar2.ZvApi(auth=AUTH, _mock_date_time=1717466400000000000, web_gui=':0')",
    "backtest": "zelvar2.ZvApi(zelvar2.ZvSim(1000000), auth=AUTH, web_gui=':0', "
                "backtest=zelvar2.ZvBacktest(dt.date(2023, 6, 1), dt.date(2024, 6, 28)))",
}

# Main makes a ZvApi, a daemon thread makes a second one (its disclaimer, log, login, notices and
# GUI), and main ends at a point that differs from run to run: after a pause, or while the daemon
# prints a line of its construction.
DAEMON_MAKES_AN_API = """
import datetime as dt, threading
{stdout}
{make}
made = []
emit("ENDING")
threading.Thread(target=lambda: made.append({second}), daemon=True).start()
{until}
"""
# The disclaimer, the GUI banner and the login notices.
CONSTRUCTION_MARKERS = ["免责条款", "您可以访问", "与交易服务器的网络连接已建立", "与合约服务器的网络连接已建立"]

# A daemon worker owns the loop of a short backtest; main ends while the worker prints a line of
# the report or the end line.
WORKER_ENDS_A_BACKTEST = """
import datetime as dt, threading
{stdout}
api = zelvar2.ZvApi(zelvar2.ZvSim(1000000), auth=AUTH,
                    backtest=zelvar2.ZvBacktest(dt.date(2024, 6, 3), dt.date(2024, 6, 4)))
def worker():
    try:
        while True:
            api.wait_update()
    except zelvar2.BacktestFinished:
        pass
emit("ENDING")
threading.Thread(target=worker, daemon=True).start()
sys.stdout.seen.wait()
"""
# The end line, and the report's first and last lines.
REPORT_MARKERS = ["Backtest finished", "模拟交易账户资金", "Backtest finished", "胜率:"]


def daemon_makes_an_api(mode, slow):
    def body(i):
        if slow:
            marker = CONSTRUCTION_MARKERS[i % len(CONSTRUCTION_MARKERS)]
            stdout, until = SLOW_STDOUT.format(marker=marker), "sys.stdout.seen.wait()"
        else:
            # Every other run at once (the daemon then prints its disclaimer), the others after 20 to
            # 380 ms: the construction takes about 400 ms, most of it in the login.
            stdout, until = "", f"time.sleep({(i % 20) * 0.02 * (i % 2)})"
        return DAEMON_MAKES_AN_API.format(stdout=stdout, make=MAKERS[mode], second=SECOND_API[mode], until=until)
    return body


def worker_ends_a_backtest(i):
    return WORKER_ENDS_A_BACKTEST.format(stdout=SLOW_STDOUT.format(marker=REPORT_MARKERS[i % len(REPORT_MARKERS)]))


# The script of the i-th run, by case.
ENDINGS = {
    **{f"ZvApi made on the daemon, {mode}, {'slow' if slow else 'plain'} stdout": daemon_makes_an_api(mode, slow)
       for mode in MAKERS for slow in (False, True)},
    "a daemon worker ends a backtest as main ends, slow stdout": worker_ends_a_backtest,
}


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


@pytest.mark.timeout(300)
@pytest.mark.parametrize("case", ENDINGS)
def test_a_daemon_thread_inside_zelvar2_as_the_script_ends(tmp_path, case):
    env = make_env(tmp_path)
    with ThreadPoolExecutor(AT_ONCE) as pool:
        results = list(pool.map(lambda i: one_run(env, ENDINGS[case](i)), range(RUNS)))
    # The daemon may print after main's last value, or between it and its newline; nothing may
    # reach stderr.
    failed = [(rc, err[-2000:]) for rc, out, err in results if rc != 0 or '"ENDING"' not in out or err]
    assert not failed, f"{len(failed)} of {RUNS} runs failed; first: {failed[0]}"
