"""A second Python thread that reads records while the owner thread drives the core: it may read a
stale record, but the process never hangs or crashes, and the owner's notices still print. Each
scenario runs in a fresh interpreter with a time limit, so a deadlock fails the test."""

import json
import signal
import subprocess

import pytest

from api_scenario import SANITIZER_MARKS, make_env, run, spawn
from slowdown import scaled

# Thread B reads quotes and orders until the owner is done (bounded either way); notices print.
READER = """
import threading
S = "SHFE.cu2204"
done = threading.Event()
reads = [0]
def reader():
    for _ in range(2_000_000):
        if done.is_set():
            return
        q = api.get_quote(S)
        orders = api.get_order()
        for order_id in list(orders):
            api.get_order(order_id).status
        q.last_price
        reads[0] += 1
"""

# A backtest whose owner only waits for updates while `task` moves between targets.
TASK_DRIVER = """
import datetime as dt
api = zelvar2.ZvApi(zelvar2.ZvSim(1000000), auth=AUTH,
                    backtest=zelvar2.ZvBacktest(dt.date(2022, 3, 1), dt.date(2022, 3, 2)))
quote = api.get_quote(S)
{task}
api.wait_update()   # B must not wait for the first quote: only the owner runs cycles
b = threading.Thread(target=reader)
b.start()
for i in range(1000):
    if i % 10 == 0:
        task.set_target_volume(1 if i % 20 == 0 else 0)
    api.wait_update()
done.set()
b.join()
emit({{"orders": len(api.get_order()), "reads": reads[0] > 0, "priced": {priced}}})
"""

DRIVERS = {
    # The owner sends and cancels orders: cycles run inside insert_order and cancel_order, with the
    # interpreter lock given up, while B holds it.
    "insert_order and cancel_order": READER + """
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=IN_SESSION)
quote = api.get_quote(S)
while not quote.lower_limit == quote.lower_limit:
    api.wait_update(time.time() + 10)
b = threading.Thread(target=reader)
b.start()
for i in range(150):
    order = api.insert_order(S, "BUY", "OPEN", 1, quote.lower_limit)
    api.cancel_order(order)
done.set()
b.join()
emit({"orders": len(api.get_order()), "reads": reads[0] > 0})
""",
    # The owner only waits for updates: a target-position task's orders change inside wait_update.
    "wait_update alone": READER + TASK_DRIVER.format(task="task = zelvar2.TargetPosTask(api, S)", priced="True"),
    # The same with a price function, which the owner's update calls.
    "wait_update with a price function": READER + TASK_DRIVER.format(task="""priced = [0]
def price(direction):
    priced[0] += 1
    return quote.ask_price1 if direction == "BUY" else quote.bid_price1
task = zelvar2.TargetPosTask(api, S, price=price)""", priced="priced[0] > 1"),
}


@pytest.mark.timeout(100)
@pytest.mark.parametrize("driver", DRIVERS)
def test_a_reading_thread_never_deadlocks_the_owner(tmp_path, driver):
    try:
        out = run(make_env(tmp_path), DRIVERS[driver], timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("the process hung")
    assert out.last["reads"] is True
    assert out.last["orders"] > 1
    assert out.last.get("priced", True) is True
    notices = [line for line in out.lines if " - 通知: 账户 " in line and ", 订单号:" in line]
    assert len(notices) >= out.last["orders"]


# Thread B asks for quotes not subscribed yet: each waits for its first quote and runs cycles of
# its own while the owner keeps driving the core.
SUBSCRIBER = """
import datetime as dt, threading
{make}
S = "SHFE.cu2204"
quote = api.get_quote(S)
symbols = [s for s in api.query_quotes(ins_class="FUTURE", exchange_id="SHFE", expired=False) if s != S][:40]
api.wait_update()
arrived, errors = [], []
driving = threading.Event()
def subscriber():
    driving.wait()  # B's requests land while the owner drives the core
    try:
        for s in symbols:
            arrived.append(api.get_quote(s).datetime != "")
    except BaseException as e:
        errors.append(repr(e))
b = threading.Thread(target=subscriber)
b.start()
updates = 0
while b.is_alive():
    api.wait_update({deadline})
    updates += 1
    driving.set()
b.join()
emit({{"symbols": len(symbols), "arrived": arrived.count(True), "errors": errors, "updates": updates}})
"""

OWNERS = {
    "backtest": ("api = zelvar2.ZvApi(zelvar2.ZvSim(1000000), auth=AUTH, "
                 "backtest=zelvar2.ZvBacktest(dt.date(2022, 3, 1), dt.date(2022, 3, 31)))", ""),
    "live": ("api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=IN_SESSION)", "time.time() + 0.01"),
}


@pytest.mark.timeout(100)
@pytest.mark.parametrize("owner", OWNERS)
def test_a_second_threads_cycles_take_turns_with_the_owners(tmp_path, owner):
    make, deadline = OWNERS[owner]
    try:
        out = run(make_env(tmp_path), SUBSCRIBER.format(make=make, deadline=deadline), timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("the process hung")
    assert out.last["errors"] == []
    assert out.last["symbols"] >= 20
    assert out.last["arrived"] == out.last["symbols"]
    assert out.last["updates"] > 0


# The stress table: thread B does one kind of reading over and over while the owner drives the core
# one way; the process must end cleanly (no crash, no sanitizer report), B's reads never fail,
# except with the closed object's refusal once the owner's backtest ended. Each case runs in
# several fresh interpreters at once.
STRESS_SETUP = {
    "live": """
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=IN_SESSION)
quote = api.get_quote(S)
klines = api.get_kline_serial(S, 60, 50)
while not quote.lower_limit == quote.lower_limit:
    api.wait_update(time.time() + 10)
""",
    "backtest": """
api = zelvar2.ZvApi(zelvar2.ZvSim(1000000), auth=AUTH,
                    backtest=zelvar2.ZvBacktest(dt.date(2022, 3, 1), dt.date(2022, 3, 1)))
quote = api.get_quote(S)
klines = api.get_kline_serial(S, 60, 50)
api.wait_update()
""",
}

# Owner kinds: (set-up, what the owner does while B reads; None: the script ends at once).
STRESS_OWNERS = {
    "insert_order and cancel_order": ("live", """
for i in range(1000):
    api.cancel_order(api.insert_order(S, "BUY", "OPEN", 1, quote.lower_limit))
"""),
    "wait_update to the backtest's end": ("backtest", """
try:
    while True:
        api.wait_update()
except zelvar2.BacktestFinished:
    pass
"""),
    "a TargetPosTask": ("backtest", """
task = zelvar2.TargetPosTask(api, S)
for i in range(300):
    if i % 10 == 0:
        task.set_target_volume(i % 20 // 10)
    api.wait_update()
"""),
    "live on a mocked clock": ("live", """
for i in range(40):
    api.wait_update(time.time() + 0.025)
"""),
    # A worker's wait_update gives the interpreter lock up while it waits.
    "live on a worker thread": ("live", """
w = threading.Thread(target=lambda: [api.wait_update(time.time() + 0.025) for _ in range(40)])
w.start()
w.join()
"""),
    "the script ending": ("live", None),
}

# Reader kinds: one read of thread B.
STRESS_READERS = {
    "record fields": """
def read():
    q, a, p = api.get_quote(S), api.get_account(), api.get_position(S)
    q.last_price, q.datetime, q.ask_price1, a.balance, a.available, p.pos_long, p.float_profit
    for o in api.get_order().values():
        o.status, o.volume_left, o.last_msg, o.limit_price
    for t in api.get_trade().values():
        t.price, t.volume
""",
    "reprs": """
def read():
    repr(api.get_quote(S)), repr(api.get_account()), repr(api.get_position(S)), str(api.get_position())
    for o in list(api.get_order().values())[-5:]:
        repr(o)
""",
    "every collection walked": """
def read():
    for c in (api.get_order(), api.get_trade(), api.get_position()):
        list(c.items()), list(c), list(c.values()), len(c)
""",
    "a NumPy view of a K-line table": """
def read():
    klines.close.to_numpy().sum(), klines["datetime"].to_numpy()[-1], klines.iloc[-1].close
""",
    "get_quote and get_kline_serial of new symbols": """
fresh = iter([s for s in api.query_quotes(ins_class="FUTURE", exchange_id="SHFE", expired=False) if s != S])
def read():
    s = next(fresh, None)
    if s is not None:
        api.get_quote(s).last_price
        api.get_kline_serial(s, 60, 10).close.iloc[-1]
""",
}

STRESS = """
import datetime as dt, threading
S = "SHFE.cu2204"
{setup}
{reader}
CLOSED = ("ZvApi 实例已关闭, 不能再使用. 请在新的进程中创建 ZvApi 实例.",
          "另一个 ZvApi 实例已调用 close(), 本进程共用的行情交易核心已停止, 不能再使用.")
started, done = threading.Event(), threading.Event()
reads, closed = [0], []
def reader():
    try:
        for _ in range(1_000_000):
            if done.is_set():
                return
            read()
            reads[0] += 1
            started.set()
    except RuntimeError as e:
        if str(e) not in CLOSED:
            raise
        closed.append(str(e))
    finally:
        started.set()
b = threading.Thread(target=reader, daemon=True)
b.start()
started.wait()
"""

STRESS_END = """
done.set()
b.join()
emit({"reads": reads[0], "closed": closed})
"""

STRESS_RUNS = 2  # interpreters per case, run at once


def spawn_many(env, body, first=None):
    """STRESS_RUNS copies of `body` at once, each handed to `first` once started; (processes,
    (stdout, stderr) of each). None is left running."""
    procs = [spawn(env, body) for _ in range(STRESS_RUNS)]
    try:
        for p in procs:
            if first:
                first(p)
        outs = [p.communicate(timeout=scaled(90)) for p in procs]
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
    return procs, outs


@pytest.mark.timeout(120)
@pytest.mark.parametrize("reader", STRESS_READERS)
@pytest.mark.parametrize("owner", STRESS_OWNERS)
def test_a_reading_thread_never_crashes_the_process(tmp_path, owner, reader):
    setup, drive = STRESS_OWNERS[owner]
    body = STRESS.format(setup=STRESS_SETUP[setup], reader=STRESS_READERS[reader])
    body += drive + STRESS_END if drive else 'emit("ending")\n'
    procs, outs = spawn_many(make_env(tmp_path), body)
    for p, (stdout, stderr) in zip(procs, outs):
        assert p.returncode == 0, stderr[-3000:]
        assert not any(mark in stderr for mark in SANITIZER_MARKS), stderr[-3000:]
        last = stdout.splitlines()[-1]
        if drive:
            out = json.loads(last)
            assert out["reads"] > 0
            # Only the owner's backtest end closes the object under B.
            assert not out["closed"] or owner == "wait_update to the backtest's end"
        else:
            assert last == '"ending"'


# The script ends while thread B is inside a data request: Python ends B when it next retakes the
# interpreter lock, which must stop it quietly (the process ends as any script ends, never with
# std::terminate). Normal ends are in the stress table; here the end that Ctrl+C brings.
ASKING_AT_CTRL_C = STRESS.format(setup=STRESS_SETUP["live"],
                                 reader=STRESS_READERS["get_quote and get_kline_serial of new symbols"]) + """
emit("ready")
while True:
    api.wait_update(time.time() + 0.02)
"""


@pytest.mark.timeout(120)
def test_ctrl_c_ends_the_script_quietly_while_a_thread_asks_for_data(tmp_path):
    def interrupt_once_ready(p):
        line = p.stdout.readline()
        while line and line.strip() != '"ready"':
            line = p.stdout.readline()
        assert line, p.stderr.read()
        p.send_signal(signal.SIGINT)

    procs, outs = spawn_many(make_env(tmp_path), ASKING_AT_CTRL_C, interrupt_once_ready)
    for p, (_, stderr) in zip(procs, outs):
        # An uncaught KeyboardInterrupt ends Python through SIGINT itself.
        assert p.returncode == -signal.SIGINT, stderr[-3000:]
        assert "KeyboardInterrupt" in stderr
        assert "terminate called" not in stderr and "Fatal Python error" not in stderr, stderr[-3000:]


# The loop belongs to the first thread that calls wait_update (on any object of the core): another
# thread's loop calls are refused with this text, and the owner's loop goes on untouched.
LOOP_THREAD = "ZvApi 的 wait_update、下单、撤单、策略工具和 close 只能在运行主循环的线程中调用 (首个调用 wait_update 的线程)."

LOOP_OWNERS = {
    "backtest": """
api = zelvar2.ZvApi(zelvar2.ZvSim(1000000), auth=AUTH, disable_print=True,
                    backtest=zelvar2.ZvBacktest(dt.date(2022, 3, 1), dt.date(2022, 3, 1)))
""",
    "live": """
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
""",
}

# What thread B calls once the owner ran wait_update.
REFUSED_CALLS = {
    "wait_update": "api.wait_update()",
    "wait_update with a deadline": "api.wait_update(time.time() + 0.01)",
    "insert_order": 'api.insert_order(S, "BUY", "OPEN", 1, quote.lower_limit)',
    "insert_order by keywords": 'api.insert_order(symbol=S, direction="SELL", offset="OPEN", volume=1, '
                                'limit_price=quote.upper_limit)',
    "cancel_order": "api.cancel_order(resting)",
    "_insert_stock_order": 'api._insert_stock_order("SSE.600000", "BUY", 100, 10.0)',
    "_cancel_stock_order": "api._cancel_stock_order(resting.order_id)",
    "TargetPosTask": 'zelvar2.TargetPosTask(api, "SHFE.cu2205")',
    "set_target_volume": "task.set_target_volume(3)",
    "ZvMarketMaker": "zelvar2.ZvMarketMaker(api, S)",
    "ZvMarketMaker.set_market_maker": "mm.set_market_maker(quote_spread=6)",
    "ZvMarketMaker.cancel": "mm.cancel()",
    "close": "api.close()",
}

REFUSED = """
import datetime as dt, threading
S = "SHFE.cu2204"
{make}
quote = api.get_quote(S)
pos = api.get_position(S)
task = zelvar2.TargetPosTask(api, S)
mm = zelvar2.ZvMarketMaker(api, "SHFE.al2204")
api.wait_update()
while not quote.lower_limit == quote.lower_limit:
    api.wait_update(time.time() + 10)
resting = api.insert_order(S, "BUY", "OPEN", 1, quote.lower_limit)
api.wait_update()
calls = {calls!r}
before = [len(api.get_order()), resting.status, mm.status]
refused = {{}}
def other():
    for name, call in calls.items():
        refused[name] = error_of(eval, call)
    refused["reads"] = error_of(lambda: (mm.status, mm.status_msg, api.get_quote("SHFE.cu2206").datetime))
b = threading.Thread(target=other)
b.start()
b.join()
after = [len(api.get_order()), resting.status, mm.status]
# The owner's loop goes on: its own calls still work.
api.cancel_order(resting)
mm.set_market_maker(quote_spread=6)
task.set_target_volume(1)
finished, deadline = False, time.time() + 30
try:
    while pos.pos_long != 1 and time.time() < deadline:
        api.wait_update(time.time() + 1)
    api.close()
except zelvar2.BacktestFinished:
    finished = True
emit({{"refused": refused, "before": before, "after": after, "resting": resting.status, "pos": pos.pos_long,
      "finished": finished}})
"""


@pytest.mark.timeout(200)
@pytest.mark.parametrize("owner", LOOP_OWNERS)
def test_another_threads_loop_calls_are_refused(tmp_path, owner):
    body = REFUSED.format(make=LOOP_OWNERS[owner], calls=REFUSED_CALLS)
    if owner == "backtest":
        body = body.replace("pos.pos_long != 1 and time.time() < deadline", "True")
    out = run(make_env(tmp_path), body, timeout=150).last
    refused = out.pop("refused")
    assert refused.pop("reads") is None
    assert refused == {name: ["RuntimeError", LOOP_THREAD] for name in REFUSED_CALLS}
    assert out["before"] == out["after"]
    assert out["before"][1] == "ALIVE"
    assert out["resting"] == "FINISHED"
    assert out["pos"] == 1
    assert out["finished"] is (owner == "backtest")


# The owner walks a backtest and counts its new bars; after each of its updates thread B calls
# wait_update, in lockstep. B's call must never end the owner's is_changing window.
CHANGING = """
import datetime as dt, threading
S = "SHFE.cu2204"
api = zelvar2.ZvApi(zelvar2.ZvSim(1000000), auth=AUTH, disable_print=True,
                    backtest=zelvar2.ZvBacktest(dt.date(2022, 3, 1), dt.date(2022, 3, 1)))
klines = api.get_kline_serial(S, 60, 10)
turn, back = threading.Event(), threading.Event()
done, outcomes = [False], []
def other():
    while True:
        turn.wait()
        turn.clear()
        if done[0]:
            return
        outcomes.append(error_of(api.wait_update))
        back.set()
b = threading.Thread(target=other)
b.start()
updates = new = changing = 0
last = None
try:
    while True:
        api.wait_update()
        updates += 1
        turn.set()
        back.wait()
        back.clear()
        if klines.id.iloc[-1] != last:
            last = klines.id.iloc[-1]
            new += 1
            changing += api.is_changing(klines.iloc[-1], "datetime")
except (zelvar2.BacktestFinished, RuntimeError) as e:
    end = type(e).__name__
done[0] = True
turn.set()
b.join()
emit({"new": new, "changing": changing, "end": end, "calls": len(outcomes), "updates": updates,
      "outcomes": sorted({json.dumps(o, ensure_ascii=False) for o in outcomes})})
"""


@pytest.mark.timeout(200)
def test_another_threads_wait_update_leaves_the_owners_changes_changing(tmp_path):
    out = run(make_env(tmp_path), CHANGING, timeout=150).last
    assert out["outcomes"] == [json.dumps(["RuntimeError", LOOP_THREAD], ensure_ascii=False)]
    assert out["end"] == "BacktestFinished"
    assert out["new"] > 400
    assert out["changing"] == out["new"]
    assert out["calls"] == out["updates"]


# An object made on the main thread, whose whole loop a worker thread runs; the main thread sends an
# order before any thread owns the loop. Once the worker is done the object is closed: the main
# thread's calls answer with the closed object's text.
WORKER = """
import datetime as dt, threading
S = "SHFE.cu2204"
{make}
quote = api.get_quote(S)
pos = api.get_position(S)
task = zelvar2.TargetPosTask(api, S)
early = api.insert_order(S, "BUY", "OPEN", 1, 1.0)
result = {{"early": type(early).__name__}}
def work():
    updates, deadline = 0, time.time() + 30
    try:
        while quote.lower_limit != quote.lower_limit and time.time() < deadline:
            api.wait_update(time.time() + 1)
        order = api.insert_order(S, "BUY", "OPEN", 1, quote.lower_limit)
        api.cancel_order(order)
        task.set_target_volume(1)
        while {more}:
            api.wait_update(time.time() + 1)
            updates += 1
        result["pos"] = pos.pos_long
        api.close()
    except zelvar2.BacktestFinished:
        result["finished"] = True
    except BaseException as e:
        result["error"] = repr(e)
    result["order"] = order.status
    result["pos"] = pos.pos_long
    result["updates"] = updates
w = threading.Thread(target=work)
w.start()
w.join()
result["main after"] = [error_of(api.wait_update), error_of(api.insert_order, S, "BUY", "OPEN", 1, 1.0),
                        error_of(api.close)]
emit(result)
"""

WORKER_LOOPS = {
    "backtest": (LOOP_OWNERS["backtest"], "True"),
    "live": (LOOP_OWNERS["live"], "pos.pos_long != 1 and time.time() < deadline"),
}


@pytest.mark.timeout(200)
@pytest.mark.parametrize("owner", WORKER_LOOPS)
def test_a_worker_thread_runs_the_whole_loop(tmp_path, owner):
    make, more = WORKER_LOOPS[owner]
    out = run(make_env(tmp_path), WORKER.format(make=make, more=more), timeout=150).last
    assert "error" not in out, out
    assert out["early"] == "Order"
    assert out["order"] == "FINISHED"
    assert out["pos"] == 1
    assert out["updates"] > 0
    assert out.get("finished", False) is (owner == "backtest")
    closed = ["RuntimeError", "ZvApi 实例已关闭, 不能再使用. 请在新的进程中创建 ZvApi 实例."]
    assert out["main after"] == [closed, closed, None]


# A worker thread waits inside wait_update while the main thread prints a line every 100 ms: main
# keeps printing, and Ctrl+C raises KeyboardInterrupt in main. Live, the worker waits for news that
# never comes (nothing is subscribed); in a backtest, its GUI serves the report once the backtest
# ended, which Ctrl+C ends too. Each case: (set-up defining `work`, `ready`, `after` and `outcome`,
# the line the worker prints once it waits (None: it waits once `ready` returned), outcome after
# Ctrl+C).
WAITING_WORKERS = {
    "live, no news": ("""
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
outcome = [0]
waiting = threading.Event()
def work():
    while True:
        waiting.set()
        api.wait_update()
        outcome[0] += 1  # the wait ended
ready = waiting.wait
def after():
    pass
""", None, 0),
    "backtest whose GUI serves the report": ("""
import datetime as dt
api = zelvar2.ZvApi(zelvar2.ZvSim(1_000_000), auth=AUTH, disable_print=True, web_gui=":0",
                    backtest=zelvar2.ZvBacktest(dt.date(2024, 6, 3), dt.date(2024, 6, 4)))
quote = api.get_quote("SHFE.cu2408")
outcome = [None]
def work():
    try:
        while True:
            api.wait_update()
    except zelvar2.BacktestFinished as e:
        outcome[0] = str(e)
def ready():
    pass
def after():
    w.join()  # Ctrl+C ended the serving too
""", "----------- Backtest finished, press [Ctrl + C] to exit. -----------", "回测结束!"),
}

WAITING = """
import threading
{setup}
w = threading.Thread(target=work, daemon=True)
w.start()
ready()
emit("ready")
ticks = 0
try:
    while True:
        time.sleep(0.1)
        ticks += 1
        emit(["tick", ticks])
except KeyboardInterrupt:
    after()
    emit(["KeyboardInterrupt", outcome[0]])
"""

TICKS_WHILE_WAITING = 5


@pytest.mark.timeout(120)
@pytest.mark.parametrize("worker", WAITING_WORKERS)
def test_main_runs_and_ctrl_c_ends_the_script_while_a_worker_waits(tmp_path, worker):
    setup, waits_line, outcome = WAITING_WORKERS[worker]
    proc = spawn(make_env(tmp_path), WAITING.format(setup=setup))
    try:
        seen = []
        # Main prints on while the worker waits: a few of its lines once both are ready. The two
        # threads' prints may share a line.
        waiting = {'"ready"'} | ({waits_line} if waits_line else set())
        ticks = 0
        while ticks < TICKS_WHILE_WAITING:
            line = proc.stdout.readline()
            assert line, (seen[-5:], proc.stderr.read())
            seen.append(line)
            waiting = {text for text in waiting if text not in line}
            if not waiting and '["tick", ' in line:
                ticks += 1
        proc.send_signal(signal.SIGINT)
        stdout, stderr = proc.communicate(timeout=scaled(60))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 0, stderr[-3000:]
    assert json.loads(stdout.splitlines()[-1]) == ["KeyboardInterrupt", outcome]
    assert "Fatal Python error" not in stderr and "terminate called" not in stderr, stderr[-3000:]


# The loop's thread ended without close(): it owns nothing any more. The object closes from any
# thread and the next thread to call wait_update takes the loop; a thread that is still alive (a
# pool's) keeps it. Each case: (what the main thread does once `loop` ran on a worker, its value).
ENDED_OWNER = """
import atexit, contextlib, threading
from concurrent.futures import ThreadPoolExecutor
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
quote = api.get_quote("SHFE.cu2204")
def loop():
    for _ in range(3):
        api.wait_update(time.time() + 0.02)
    return "looped"
def on_a_worker():
    result = []
    w = threading.Thread(target=lambda: result.append(error_of(loop)))
    w.start()
    w.join()
    return result[0]
{case}
"""

CLOSED = ["RuntimeError", "ZvApi 实例已关闭, 不能再使用. 请在新的进程中创建 ZvApi 实例."]
REFUSED_HERE = ["RuntimeError", LOOP_THREAD]

ENDED_OWNER_CASES = {
    "join, then close": ("""
emit([on_a_worker(), error_of(api.close), error_of(api.wait_update)])
""", [None, None, CLOSED]),
    "contextlib.closing": ("""
with contextlib.closing(api):
    worker = on_a_worker()
emit([worker, error_of(api.wait_update)])
""", [None, CLOSED]),
    # atexit runs its callbacks last registered first: close, then the value.
    "close at exit": ("""
atexit.register(lambda: emit([worker, error_of(api.wait_update)]))
atexit.register(api.close)
worker = on_a_worker()
""", [None, CLOSED]),
    "a new object's loop on main": ("""
worker = on_a_worker()
again = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
emit([worker, error_of(again.wait_update, time.time() + 0.02), on_a_worker(), error_of(again.close)])
""", [None, None, REFUSED_HERE, None]),
    # Each worker takes the loop the one before it left, however soon after its join.
    "one worker after another": ("""
emit(sorted({json.dumps(on_a_worker()) for _ in range(30)}))
""", ["null"]),
    "a pool thread stays alive": ("""
with ThreadPoolExecutor(1) as pool:
    worker = pool.submit(error_of, loop).result()
    emit([worker, error_of(api.close), error_of(api.wait_update), on_a_worker(),
          pool.submit(error_of, api.close).result()])
""", [None, REFUSED_HERE, REFUSED_HERE, REFUSED_HERE, None]),
}


@pytest.mark.timeout(120)
@pytest.mark.parametrize("case", ENDED_OWNER_CASES)
def test_once_the_loops_thread_ended_another_thread_takes_the_loop(tmp_path, case):
    body, expected = ENDED_OWNER_CASES[case]
    out = run(make_env(tmp_path), ENDED_OWNER.format(case=body), timeout=90, check=False)
    assert out.returncode == 0, out.stderr[-3000:]
    assert "Exception ignored" not in out.stderr, out.stderr[-3000:]
    assert out.last == expected
