"""wait_update, quotes and is_changing of quotes; each scenario in a fresh interpreter."""

import signal
import time

import pytest

import zelvar2
from api_scenario import make_env, run, spawn
from slowdown import scaled

needs_quote = pytest.mark.skipif(not hasattr(zelvar2, "Quote"), reason="the Quote class is not built yet")


@pytest.fixture
def env(tmp_path):
    # Any warning a scenario does not catch itself ends it (these tests also run under each pandas).
    return dict(make_env(tmp_path), PYTHONWARNINGS="error")


def test_wait_update_returns_false_when_the_deadline_passes_without_news(env):
    out = run(env, """
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=WEEKEND)
past = api.wait_update(time.time() - 10)
start = time.time()
news = api.wait_update(start + 1)  # a deadline passed before does not end a later one early
waited = time.time() - start
emit({"news": news, "waited": waited, "past_deadline": [past, api.wait_update(start - 10), api.wait_update(start)]})
""")
    assert out.last["news"] is False
    assert out.last["waited"] >= 0.9
    assert out.last["past_deadline"] == [False, False, False]


def test_every_form_of_the_deadline_argument(env):
    # No argument and a float deadline take a shorter path than the rest: all must agree.
    out = run(env, """
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=WEEKEND)
past = time.time() - 10
calls = [lambda: api.wait_update(past), lambda: api.wait_update(deadline=past), lambda: api.wait_update(int(past)),
         lambda: api.wait_update(deadline=int(past)), lambda: zelvar2.ZvApi.wait_update(api, past)]
bad = [error_of(api.wait_update, "soon"), error_of(api.wait_update, past, 1.0),
       error_of(api.wait_update, when=past), error_of(api.wait_update, past, deadline=past)]
emit({"past": [call() for call in calls], "bad": bad, "doc": zelvar2.ZvApi.wait_update.__doc__})
api.close()
emit(error_of(api.wait_update))
""")
    first, closed = out.lines[-2:]
    import json
    first, closed = json.loads(first), json.loads(closed)
    assert first["past"] == [False] * 5
    for kind, text in first["bad"]:
        assert kind == "TypeError" and "wait_update(): incompatible function arguments" in text, text
    assert first["doc"].startswith("wait_update(self: zelvar2.ZvApi, deadline: float = 0.0) -> bool")
    assert closed is not None and closed[0] != "TypeError"


def test_unknown_symbol_is_refused_with_its_name(env):
    out = run(env, """
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=IN_SESSION)
emit([error_of(api.get_quote, "SHFE.nothing"), error_of(api.get_quote, ""), error_of(api.get_quote, "cu2204"),
      error_of(api.get_quote_list, ["SHFE.cu2204", "DCE.nothing"])])
""")
    assert out.last == [
        ["ValueError", "合约代码 SHFE.nothing 不存在, 请检查合约代码是否填写正确."],
        ["ValueError", "合约代码  不存在, 请检查合约代码是否填写正确."],
        ["ValueError", "合约代码 cu2204 不存在, 请检查合约代码是否填写正确."],
        ["ValueError", "合约代码 DCE.nothing 不存在, 请检查合约代码是否填写正确."],
    ]


def test_is_changing_argument_forms(env):
    out = run(env, """
api = zelvar2.ZvApi(auth=AUTH, _mock_date_time=WEEKEND)
emit({"plain": error_of(api.is_changing, object()),
      "with_key": api.is_changing(object(), "x"),
      "with_list": api.is_changing(object(), ["x", 1]),
      "empty_list": api.is_changing(object(), []),
      "keyword": error_of(lambda: api.is_changing(obj=object())),
      "bad_key": error_of(api.is_changing, object(), 3)})
""")
    assert out.last["plain"] == ["RuntimeError", "当前数据结构暂不支持 ischanging 用法."]
    assert (out.last["with_key"], out.last["with_list"], out.last["empty_list"]) == (False, False, False)
    assert out.last["keyword"][0] == "TypeError"
    assert out.last["bad_key"][0] == "TypeError"


def test_ctrl_c_ends_wait_update_with_keyboard_interrupt(env):
    proc = spawn(env, """
import signal
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=WEEKEND)
signal.signal(signal.SIGINT, signal.SIG_IGN)  # the test signals once it read the next line
emit("waiting")
try:
    signal.signal(signal.SIGINT, signal.default_int_handler)
    api.wait_update()
except KeyboardInterrupt:
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the test repeats the signal until we exit
    emit("interrupted")
""")
    try:
        lines = []
        while not lines or lines[-1] != '"waiting"':
            line = proc.stdout.readline()
            assert line, proc.stderr.read()
            lines.append(line.strip())
        # A signal sent just before the wait began is seen by the next one: repeat until it ends.
        deadline = time.monotonic() + scaled(60)
        while proc.poll() is None and time.monotonic() < deadline:
            proc.send_signal(signal.SIGINT)
            try:
                proc.wait(timeout=0.2)
            except Exception:
                pass
        rest = proc.stdout.read()
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
    assert '"interrupted"' in rest, (proc.returncode, proc.stderr.read())


@needs_quote
def test_quotes_are_live_and_is_changing_marks_only_what_the_update_changed(env):
    out = run(env, """
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
cu = api.get_quote("SHFE.cu2204")
index = api.get_quote("CFFEX.IF2203")   # opens at 09:30: no ticks at 09:05
again = api.get_quote("SHFE.cu2204")
first = (cu.datetime, cu.last_price)
start_datetime = cu.datetime
updates = []
while len(updates) < 3:
    assert api.wait_update(time.time() + 10)
    if cu.datetime != first[0]:
        updates.append({"cu": api.is_changing(cu), "cu_datetime": api.is_changing(cu, "datetime"),
                        "cu_fields": api.is_changing(cu, ["instrument_id", "datetime"]),
                        "cu_static": api.is_changing(cu, "instrument_id"),
                        "cu_no_fields": api.is_changing(cu, []),
                        "index": api.is_changing(index), "index_datetime": api.is_changing(index, "datetime")})
        first = (cu.datetime, cu.last_price)
emit({"same": again._key == cu._key, "moved": cu.datetime > start_datetime, "updates": updates})
""")
    assert out.last["same"] and out.last["moved"]
    for update in out.last["updates"]:
        assert update == {"cu": True, "cu_datetime": True, "cu_fields": True, "cu_static": False,
                          "cu_no_fields": False, "index": False, "index_datetime": False}


@needs_quote
def test_outside_the_sessions_nothing_ticks(env):
    out = run(env, """
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=WEEKEND)
cu = api.get_quote("SHFE.cu2204")
before = cu.datetime
news = [api.wait_update(time.time() + 1.2) for _ in range(2)]
emit({"news": news, "same": cu.datetime == before, "changing": api.is_changing(cu)})
""")
    assert out.last == {"news": [False, False], "same": True, "changing": False}


@needs_quote
def test_get_quote_list_returns_the_quotes_in_order(env):
    out = run(env, """
import _zelvar2_testkit as kit
kit.set_journal(True)
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
kit.clear_journal()
quotes = api.get_quote_list(["SHFE.cu2204", "DCE.m2205", "SHFE.cu2204"])
empty = api.get_quote_list([])
api.get_quote("CFFEX.IF2203")
sent = [members["symbols"] for code, members in kit.journal() if code == 20003]
emit({"keys": [q._key for q in quotes], "marked": all(q.last_price == q.last_price for q in quotes[:2]),
      "empty": empty, "sent": sent})
""")
    assert out.last["keys"] == ["SHFE.cu2204", "DCE.m2205", "SHFE.cu2204"]
    assert out.last["marked"]
    assert out.last["empty"] == []
    # Every quote subscription restates every quote symbol so far, sorted.
    assert out.last["sent"] == [["DCE.m2205", "SHFE.cu2204"], ["DCE.m2205", "SHFE.cu2204"],
                                ["CFFEX.IF2203", "DCE.m2205", "SHFE.cu2204"]]
