"""ZvApi construction, the log file, request ids and close; each scenario in a fresh interpreter."""

import json
import os
import re
import uuid
from pathlib import Path

import pytest

from api_scenario import AUTH, DISCLAIMER, IN_SESSION, MD_READY, PASSWORD, make_env, run

LOG_DIR = Path("/tmp/zelvar2/logs")
STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} - ")


@pytest.fixture
def env(tmp_path):
    return make_env(tmp_path)


@pytest.mark.parametrize("disable_print", [False, True])
def test_disclaimer_first_then_the_market_notice_unless_printing_is_off(env, disable_print):
    out = run(env, f"""
api = zelvar2.ZvApi(auth=AUTH, disable_print={disable_print}, _mock_date_time=IN_SESSION)
emit("built")
""")
    assert out.lines[0].startswith(DISCLAIMER) and len(out.lines[0]) > len(DISCLAIMER)
    notices = [line for line in out.lines[1:-1]]
    if disable_print:
        assert notices == []
    else:
        assert "2022-03-01 09:05:00.000000 - " + MD_READY in notices
        assert all(STAMP.match(line) for line in notices)


@pytest.mark.parametrize("args", [
    "auth=zelvar2.ZvAuth('alice', 'open sesame')",
    "auth='alice,open sesame'",
    "auth=zelvar2.ZvAuth(user_name='alice', password='open sesame')",
    "zelvar2.ZvSim(), AUTH",
    "[zelvar2.ZvSim(1e6, 'A'), zelvar2.ZvSim(2e6, 'A')], AUTH",
    "auth=AUTH, backtest=True",      # not a ZvBacktest: live
    "auth=AUTH, web_gui='False'",    # the text False starts no GUI
])
def test_constructions_that_succeed(env, args):
    out = run(env, f"""
api = zelvar2.ZvApi({args}, _mock_date_time=IN_SESSION)
emit("built")
""")
    assert out.last == "built"


# (constructor arguments, RuntimeError text, or None when only the text's prefix is fixed)
CONSTRUCTION_FAILURES = [
    ("", "用户权限认证失败, 请输入正确的Halvex账户信息."),
    ("auth=None", "用户权限认证失败, 请输入正确的Halvex账户信息."),
    ("auth=42", "用户权限认证失败, 请输入正确的Halvex账户信息."),
    ("auth='alice,Bad-Secret-42'", "用户权限认证失败. "),
    ("auth=AUTH, account=(zelvar2.ZvSim(),)", "账户类型填写错误, 请检查参数是否输入正确."),
    ("auth=AUTH, account=[zelvar2.ZvSim(), 'x']", "账户类型填写错误, 请检查参数是否输入正确."),
    ("auth=AUTH, account=[]", "账户列表为空, 请至少填写一个账户."),
    ("auth=AUTH, web_gui='70000'", "GUI 服务的端口 70000 无效 (web_gui=70000)."),
    ("auth=AUTH, web_gui='http://192.0.2.1:8080'", "GUI 服务无法监听 192.0.2.1:8080: "),  # not this machine
]


@pytest.mark.parametrize("args, text", CONSTRUCTION_FAILURES)
def test_construction_failure_is_runtime_error_and_leaves_nothing_running(env, args, text):
    out = run(env, f"""
threads = live_threads()
error = error_of(zelvar2.ZvApi, {args}{", " if args else ""}_mock_date_time=IN_SESSION)
emit({{"error": error, "threads_added": live_threads() - threads}})
""")
    assert out.lines[0].startswith(DISCLAIMER)
    kind, message = out.last["error"]
    assert kind == "RuntimeError"
    assert message.startswith(text) if text.endswith(" ") else message == text
    assert PASSWORD not in message and "Bad-Secret-42" not in message
    assert out.last["threads_added"] == 0


def test_refused_start_up_subscription_fails_construction(env):
    out = run(env, """
import _zelvar2_testkit as kit
kit.inject_failure(20001, "core: refused")
emit(error_of(zelvar2.ZvApi, auth=AUTH, _mock_date_time=IN_SESSION))
""")
    assert out.last == ["RuntimeError", "订阅合约信息失败."]


def read_records(path):
    return [json.loads(line) for line in path.read_text().splitlines()]


def test_debug_true_writes_a_log_file_named_by_start_time_and_pid(env):
    out = run(env, """
api = zelvar2.ZvApi(auth=AUTH, debug=True, _mock_date_time=IN_SESSION)
api.close()
emit(os.getpid())
""")
    pid = out.last
    files = [p for p in LOG_DIR.iterdir() if p.name.endswith(f" -{pid}.log")]
    assert len(files) == 1
    assert re.fullmatch(r"\d{14} -\d+\.log", files[0].name)
    records = read_records(files[0])
    first = records[0]
    assert list(first) == ["os", "python", "version", "level", "msg", "time"]
    assert (first["version"], first["level"], first["msg"]) == ("2.2.3", "info", "process start")
    assert re.fullmatch(r"\d+\.\d+\.\d+.*", first["python"])
    assert any(r["msg"] == "合约信息订阅完成." for r in records)
    text = files[0].read_text()
    assert PASSWORD not in text and "token" not in text
    files[0].unlink()


def test_debug_text_names_the_file_relative_to_the_log_folder_or_absolute(env, tmp_path):
    relative = f"api-test-{uuid.uuid4().hex}.log"
    absolute = tmp_path / "own.log"
    for debug in (relative, str(absolute)):
        run(env, f"""
api = zelvar2.ZvApi(auth=AUTH, debug={debug!r}, _mock_date_time=IN_SESSION)
api.close()
""")
    for path in (LOG_DIR / relative, absolute):
        assert read_records(path)[0]["msg"] == "process start"
    (LOG_DIR / relative).unlink()
    # A file that cannot be opened only means no log.
    missing = f"missing-{uuid.uuid4().hex}/sub/x.log"
    assert run(env, f"""
api = zelvar2.ZvApi(auth=AUTH, debug={missing!r}, _mock_date_time=IN_SESSION)
emit("built")
""").last == "built"
    assert not (LOG_DIR / missing).parent.exists()


def test_a_second_log_file_while_the_first_is_attached_fails(env, tmp_path):
    out = run(env, f"""
first = zelvar2.ZvApi(auth=AUTH, debug={str(tmp_path / "a.log")!r}, _mock_date_time=IN_SESSION)
emit(error_of(zelvar2.ZvApi, auth=AUTH, debug={str(tmp_path / "b.log")!r}, _mock_date_time=IN_SESSION))
""")
    assert out.last == ["RuntimeError", "chain complete"]


@pytest.mark.parametrize("srandom, first_ids", [
    (1, ["16807", "282475249"]),
    (2147483647, ["16807", "282475249"]),
    (-1, ["50421", "847425747"]),
])
def test_request_ids_follow_the_seeded_generator(env, srandom, first_ids):
    out = run(env, f"""
import _zelvar2_testkit as kit
kit.set_journal(True)
api = zelvar2.ZvApi(auth=AUTH, _srandom={srandom}, _mock_date_time=IN_SESSION)
error_of(api.get_quote_list, ["SHFE.cu2204"])
emit([[code, members.get("request_id")] for code, members in kit.journal()])
""")
    market = [entry for entry in out.last if entry[0] in (20001, 20003)]
    assert market[0] == [20001, first_ids[0]]
    assert market[1] == [20003, first_ids[1]]
    # Trading commands carry no request id.
    assert all(request_id is None for code, request_id in out.last if code < 20000)


def test_close_stops_everything_and_later_calls_fail_clearly(env):
    out = run(env, """
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=IN_SESSION)
api.close()
api.close()
calls = {
    "wait_update": lambda: api.wait_update(),
    "wait_update_deadline": lambda: api.wait_update(time.time() + 1),
    "get_quote": lambda: api.get_quote("SHFE.cu2204"),
    "get_quote_list": lambda: api.get_quote_list([]),
    "is_changing": lambda: api.is_changing(object()),
    "is_changing_key": lambda: api.is_changing(object(), "x"),
    "is_changing_list": lambda: api.is_changing(object(), []),
}
emit({name: error_of(call) for name, call in calls.items()})
""")
    closed = ["RuntimeError", "ZvApi 实例已关闭, 不能再使用. 请在新的进程中创建 ZvApi 实例."]
    assert out.last == {name: closed for name in out.last}


def test_objects_share_the_core_and_one_close_stops_it_for_all(env):
    out = run(env, """
first = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
second = zelvar2.ZvApi(zelvar2.ZvSim(100000, "SECOND"), auth=AUTH, disable_print=True)
quotes = [api.get_quote("SHFE.cu2204") for api in (first, second)]
news = [api.wait_update(time.time() + 5) for api in (first, second)]
first.close()
emit({"news": news,
      "after": [error_of(second.wait_update), error_of(second.get_quote, "DCE.m2205")],
      "later": error_of(zelvar2.ZvApi, auth=AUTH, disable_print=True)})
""")
    stopped = ["RuntimeError", "另一个 ZvApi 实例已调用 close(), 本进程共用的行情交易核心已停止, 不能再使用."]
    assert out.last["news"] == [True, True]
    # No loop spins on a stopped core: the other object refuses, a later one cannot start.
    assert out.last["after"] == [stopped, stopped]
    assert out.last["later"] == ["RuntimeError", SHARED_CORE_STOPPED]


SHARED_CORE_STOPPED = ("本进程共用的行情交易核心已停止 (已有 ZvApi 实例调用 close() 或回测已结束), "
                       "不能再创建 ZvApi 实例. 请在新的进程中创建 ZvApi 实例.")
SHARED_CORE_LIVE = "本进程共用的行情交易核心运行在实盘模式, 不能用于回测. 请在新的进程中创建回测的 ZvApi 实例."
SHARED_CORE_BACKTEST = "本进程共用的行情交易核心正在回测, 不能用于实盘. 请在新的进程中创建实盘的 ZvApi 实例."
SHARED_CORE_OTHER_RANGE = ("本进程共用的行情交易核心正在回测另一个时间段, 一个进程只能运行一个回测. "
                           "请在新的进程中运行每个回测.")

# Each later object is built under a one-second watchdog: a refusal must come at once, never
# after a hang or a long wait for the stopped core.
REFUSALS_PRELUDE = """
import datetime as dt, faulthandler
auth = zelvar2.ZvAuth("alice", "open sesame")   # logged in once: later objects copy it
def later(**kwargs):
    faulthandler.dump_traceback_later(1, exit=True)
    try:
        return error_of(zelvar2.ZvApi, zelvar2.ZvSim(100000, "LATER"), auth=auth, disable_print=True, **kwargs)
    finally:
        faulthandler.cancel_dump_traceback_later()
JUNE = zelvar2.ZvBacktest(dt.date(2024, 6, 3), dt.date(2024, 6, 3))
OTHER = zelvar2.ZvBacktest(dt.date(2024, 6, 3), dt.date(2024, 6, 4))
"""


def test_a_later_object_on_a_live_core_is_refused_a_backtest_and_any_start_once_stopped(env):
    out = run(env, REFUSALS_PRELUDE + """
first = zelvar2.ZvApi(auth=auth, disable_print=True, _mock_date_time=IN_SESSION)
out = {"backtest": later(backtest=JUNE)}
quote = first.get_quote("SHFE.cu2204")
out["first_still_runs"] = first.wait_update(time.time() + 5)
first.close()
out["live_after_close"] = later()
out["backtest_after_close"] = later(backtest=OTHER)
emit(out)
""")
    assert out.last == {"backtest": ["RuntimeError", SHARED_CORE_LIVE], "first_still_runs": True,
                        "live_after_close": ["RuntimeError", SHARED_CORE_STOPPED],
                        "backtest_after_close": ["RuntimeError", SHARED_CORE_STOPPED]}


def test_a_later_object_on_a_backtest_core_shares_its_range_only_and_none_starts_after_the_end(env):
    out = run(env, REFUSALS_PRELUDE + """
first = zelvar2.ZvApi(zelvar2.ZvSim(100000, "FIRST"), auth=auth, disable_print=True, backtest=JUNE)
out = {"live": later(), "other_range": later(backtest=OTHER)}
same = zelvar2.ZvApi(zelvar2.ZvSim(100000, "SAME"), auth=auth, disable_print=True,
                     backtest=zelvar2.ZvBacktest(dt.date(2024, 6, 3), dt.date(2024, 6, 3)))
quote = same.get_quote("SHFE.cu2408")
# The object over the same range moves the shared clock: its quote fills and the backtest ends.
try:
    while True:
        same.wait_update()
except zelvar2.BacktestFinished as e:
    out["same_range"] = [str(e), quote.last_price > 0]
out["after_the_end"] = later(backtest=JUNE)
emit(out)
""")
    assert out.last == {"live": ["RuntimeError", SHARED_CORE_BACKTEST],
                        "other_range": ["RuntimeError", SHARED_CORE_OTHER_RANGE],
                        "same_range": ["回测结束!", True],
                        "after_the_end": ["RuntimeError", SHARED_CORE_STOPPED]}


def test_construction_compiles_no_python_code_from_text(env):
    # CPython takes a Ctrl+C raised inside code compiled from a string (the namedtuples of a module
    # imported late, say) for one the script never caught and ends the process with SIGINT at
    # exit, even when the script handled it: construction must not run such code.
    out = run(env, """
compiled = []
sys.addaudithook(lambda event, args: event == "compile" and compiled.append(repr(args)[:120]))
api = zelvar2.ZvApi(zelvar2.ZvSim(), auth=AUTH, disable_print=True, debug="construction.log", _mock_date_time=IN_SESSION)
api.close()
emit(compiled)
""")
    assert out.last == []
