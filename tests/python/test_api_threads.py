"""A second Python thread that reads records while the owner thread drives the core: it may read a
stale record, but the process never hangs or crashes, and the owner's notices still print. Each
scenario runs in a fresh interpreter with a time limit, so a deadlock fails the test."""

import subprocess

import pytest

from api_scenario import make_env, run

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
def subscriber():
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
