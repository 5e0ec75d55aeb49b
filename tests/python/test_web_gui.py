"""The browser GUI server of a ZvApi: banner, "/url", websocket frames, Origin check, port
conflicts and Ctrl+C at the end of a backtest. Each scenario runs in its own interpreter."""

import json
import queue
import re
import signal
import socket
import subprocess
import sys
import threading

import pytest

from api_scenario import PRELUDE, make_env, run
from slowdown import scaled
import ws_client

BANNER = " INFO - 您可以访问  {}  查看策略绘制出的 K 线图形."
END_LINE = "----------- Backtest finished, press [Ctrl + C] to exit. -----------"
WS_QUIET = 1.5  # three GUI passes: long enough for a frame that would be due


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Scenario:
    """A scenario driven line by line: commands on stdin, JSON values and prints on stdout."""

    def __init__(self, env, body):
        self.proc = subprocess.Popen([sys.executable, "-c", PRELUDE + body], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def wait_for(self, predicate, timeout=60):
        while True:
            try:
                line = self.lines.get(timeout=scaled(timeout))
            except queue.Empty:
                raise AssertionError(f"no expected line within {scaled(timeout)} s after {self.seen}") from None
            if line is None:
                raise AssertionError(f"scenario ended: {self.seen} {self.proc.stderr.read()}")
            self.seen.append(line)
            if predicate(line):
                return line

    def value(self, timeout=60):
        def is_json(line):
            try:
                json.loads(line)
            except ValueError:
                return False
            return True

        return json.loads(self.wait_for(is_json, timeout))

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def port(self):
        line = self.wait_for(lambda l: l.startswith(" INFO - 您可以访问 "))
        return int(line.split("http://127.0.0.1:")[1].split()[0])

    def finish(self, timeout=60):
        try:
            out, err = self.proc.communicate(timeout=scaled(timeout))
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
        return self.proc.returncode, err


@pytest.fixture
def env(tmp_path):
    e = make_env(tmp_path)
    e.pop("ZELVAR2_WEB_PATH", None)
    e.pop("ZELVAR2_GUI_INS_URL", None)
    e.pop("ZELVAR2_GUI_MD_URL", None)
    return e


BACKTEST = """
import datetime as dt
sim = zelvar2.ZvSim(1_000_000)
api = zelvar2.ZvApi(sim, auth=AUTH, backtest=zelvar2.ZvBacktest(dt.date(2024, 6, 3), dt.date(2024, 6, 5)),
                    web_gui={web_gui!r})
quote = api.get_quote("SHFE.cu2408")
"""


def test_banner_names_the_given_port_and_port_zero_shows_the_bound_one(env):
    port = free_port()
    body = f"""
apis = [zelvar2.ZvApi(zelvar2.ZvSim(1_000_000), auth=AUTH, _mock_date_time=IN_SESSION, web_gui=w)
        for w in ({str(port)!r}, ":0", False, "http://0.0.0.0:0")]
emit(error_of(zelvar2.ZvApi, zelvar2.ZvSim(1_000_000), auth=AUTH, _mock_date_time=IN_SESSION, web_gui="70000"))
for api in apis:
    api.close()
"""
    result = run(env, body)
    banners = [l for l in result.lines if "您可以访问" in l]
    assert banners[0] == BANNER.format(f"http://127.0.0.1:{port}")
    assert len(banners) == 3  # web_gui=False prints none
    # A named interface is used, with a warning when it is not this machine's loopback.
    assert " WARNING - GUI 服务监听在 0.0.0.0 上, 其他机器也可以访问它." in result.lines
    assert re.fullmatch(re.escape(BANNER).replace(r"\{\}", r"http://0\.0\.0\.0:[1-9]\d*"), banners[2])
    assert sum("WARNING" in l for l in result.lines) == 1
    bound = banners[1].split("http://127.0.0.1:")[1].split()[0]
    assert bound.isdigit() and int(bound) != 0
    assert banners[1] == BANNER.format(f"http://127.0.0.1:{bound}")
    name, text = result.last
    assert name == "RuntimeError" and "70000" in text


def test_url_answers_the_service_addresses_from_settings(env):
    s = Scenario(env, BACKTEST.format(web_gui=":0") + 'emit("ready")\nsys.stdin.readline()\napi.close()\n')
    try:
        port = s.port()
        s.value()
        status, headers, body = ws_client.http_get(port, "/url")
        assert status == 200
        assert headers["content-type"] == "application/json"
        assert body.decode() == ('{"ins_url": "https://localhost/t/md/symbols/latest.json", '
                                 '"md_url": "wss://localhost/t/nfmd/front/mobile"}')
        # No ZELVAR2_WEB_PATH: nothing else is served.
        assert ws_client.http_get(port, "/index.html")[0] == 404
        s.send("quit")
    finally:
        rc, err = s.finish()
    assert rc == 0, err



def test_settings_change_url_and_static_files_come_from_the_web_path_only(env, tmp_path):
    web = tmp_path / "web"
    (web / "js").mkdir(parents=True)
    (web / "index.html").write_text("<p>gui</p>")
    (web / "js" / "app.js").write_text("let a = 1;")
    (tmp_path / "secret.txt").write_text("secret")
    env = dict(env, ZELVAR2_GUI_INS_URL="https://files.test/symbols.json", ZELVAR2_GUI_MD_URL="wss://md.test/front",
               ZELVAR2_WEB_PATH=str(web))
    s = Scenario(env, BACKTEST.format(web_gui=":0") + 'emit("ready")\nsys.stdin.readline()\napi.close()\n')
    try:
        port = s.port()
        s.value()
        assert ws_client.http_get(port, "/url")[2] == (b'{"ins_url": "https://files.test/symbols.json", '
                                                       b'"md_url": "wss://md.test/front"}')
        status, headers, body = ws_client.http_get(port, "/")
        assert (status, headers["content-type"], body) == (200, "text/html; charset=utf-8", b"<p>gui</p>")
        status, headers, body = ws_client.http_get(port, "/js/app.js", method="HEAD")
        assert (status, headers["content-length"], body) == (200, "10", b"")
        assert ws_client.http_get(port, "/js/app.js", method="POST")[0] == 405
        for hostile in ["/../secret.txt", "/%2e%2e/secret.txt", "/js/..%2f..%2fsecret.txt", "//etc/passwd"]:
            status, _, body = ws_client.http_get(port, hostile)
            assert status in (400, 404) and b"secret" not in body, hostile
        assert ws_client.http_get(port, "/js/")[0] == 404  # no listing
        s.send("quit")
    finally:
        rc, err = s.finish()
    assert rc == 0, err


# sys.argv[0] as Python sets it for an interactive session, a command and scripts, odd parts included,
# and what else os.path takes (bytes, os.PathLike, a name that is not UTF-8), as Python source.
SCRIPT_NAMES = ['""', '"-c"', '"strategy.py"', '"./strategies/../my strategy.py"', '"a//b/./c.py"',
                '"/srv//x/../y.py"', '"//net/z.py"', '"///root.py"', '"../up.py"', '"dir/"',
                'pathlib.Path("/x/y.py")', 'pathlib.PurePosixPath("rel/../z.py")', 'b"/x/y.py"', 'b"rel/b.py"',
                'BytesPath()', '"caf\\udce9.py"', 'b"/x/caf\\xe9.py"']


def test_the_page_names_the_script_as_os_path_does(env, tmp_path):
    folder = tmp_path / "work"
    folder.mkdir()
    body = f"""
import pathlib
class BytesPath:
    def __fspath__(self):
        return b"p/../q.py"
def text(path):  # a path as the page shows it: its bytes, made valid UTF-8
    return (os.fsencode(path) if isinstance(path, str) else path).decode("utf-8", "replace")
os.chdir({str(folder)!r})
apis = []
for script in {SCRIPT_NAMES!r}:
    sys.argv[0] = eval(script)
    apis.append(zelvar2.ZvApi(zelvar2.ZvSim(1_000_000), auth=AUTH, _mock_date_time=IN_SESSION, web_gui=":0"))
    emit([text(os.path.abspath(sys.argv[0])), text(os.path.basename(sys.argv[0]))])
    sys.stdin.readline()
for api in apis:
    api.close()
"""
    s = Scenario(env, body)
    try:
        for script in SCRIPT_NAMES:
            port = s.port()
            expected = s.value()
            ws = ws_client.WebSocket(port, origin=f"http://127.0.0.1:{port}")
            action = json.loads(ws.recv(timeout=10))["data"][0]["action"]
            ws.close()
            assert [action["file_path"], action["file_name"]] == expected, script
            s.send("next")
    finally:
        rc, err = s.finish()
    assert rc == 0, err


# A sys.argv whose first item os.path cannot read: the constructor raises what os.path and the
# indexing raise, with or without the GUI (a failed construction stops the process's core, so one
# process a case).
BAD_ARGV = {
    "no argv": "del sys.argv",
    "empty": "sys.argv = []",
    "not a sequence": "sys.argv = 5",
    "an int": "sys.argv = [123]",
    "None": "sys.argv = [None]",
    "fspath raises": """
class Broken:
    def __fspath__(self):
        raise ValueError("no path here")
sys.argv = [Broken()]""",
    "fspath gives an int": """
class Odd:
    def __fspath__(self):
        return 7
sys.argv = [Odd()]""",
}


@pytest.mark.parametrize("web_gui", [False, ":0"])
@pytest.mark.parametrize("case", BAD_ARGV)
def test_a_sys_argv_os_path_cannot_read_leaves_the_constructor_with_its_error(env, case, web_gui):
    body = BAD_ARGV[case] + f"""
expected = error_of(lambda: (os.path.abspath(sys.argv[0]), os.path.basename(sys.argv[0])))
emit(expected)
emit(error_of(zelvar2.ZvApi, zelvar2.ZvSim(1_000_000), auth=AUTH, _mock_date_time=IN_SESSION, web_gui={web_gui!r}))
"""
    result = run(env, body)
    expected, got = result.values[-2:]
    assert expected is not None and got == expected


STEPPED = BACKTEST + """
# The range begins before the market opens: step to the first quote that trades.
first = quote.datetime
while quote.datetime == first:
    api.wait_update()
emit("ready")
for line in sys.stdin:
    if line.strip() == "order":
        order = api.insert_order("SHFE.cu2408", "BUY", "OPEN", 1, quote.ask_price1)
        while order.status != "FINISHED":
            api.wait_update()
        emit(["filled", api.get_account().balance])
    else:
        break
api.close()
emit("closed")
"""


def test_a_page_gets_one_frame_then_one_per_message_when_something_changed(env):
    s = Scenario(env, STEPPED.format(web_gui=":0"))
    try:
        port = s.port()
        assert s.value() == "ready"
        ws = ws_client.WebSocket(port, origin=f"http://127.0.0.1:{port}")
        first = json.loads(ws.recv(timeout=10))
        assert first["aid"] == "rtn_data" and len(first["data"]) == 1
        doc = first["data"][0]
        assert list(doc) == ["action", "trade", "subscribed", "_zelvar_backtest", "snapshots"]
        assert doc["action"]["mode"] == "backtest"
        assert doc["subscribed"] == [{"symbol": "SHFE.cu2408"}]
        key = next(iter(doc["trade"]))
        assert "orders" not in doc["trade"][key]

        # Records change, but the page has not asked: nothing is sent.
        s.send("order")
        _, balance = s.value()
        with pytest.raises(socket.timeout):
            ws.recv(timeout=WS_QUIET)
        # The page asks: one frame with what changed.
        ws.send("peek")
        second = json.loads(ws.recv(timeout=10))["data"][0]
        assert "action" not in second
        orders = second["trade"][key]["orders"]
        assert [o["status"] for o in orders.values()] == ["FINISHED"]
        assert second["trade"][key]["positions"]["SHFE.cu2408"]["pos_long_today"] == 1
        assert second["trade"][key]["accounts"]["CNY"]["balance"] == pytest.approx(balance)
        # Asking again while nothing changes: nothing; the next change is then sent unasked.
        ws.send("peek")
        with pytest.raises(socket.timeout):
            ws.recv(timeout=WS_QUIET)
        s.send("order")
        s.value()
        third = json.loads(ws.recv(timeout=10))["data"][0]
        assert len(third["trade"][key]["orders"]) == 1  # only the new order

        # A second page starts from the whole document.
        other = ws_client.WebSocket(port)
        whole = json.loads(other.recv(timeout=10))["data"][0]
        assert len(whole["trade"][key]["orders"]) == 2 and "action" in whole

        # A page of another origin, or a request for another host, is refused.
        for origin, host in [("http://evil.example", None), (f"http://evil.example:{port}", None),
                             (None, f"attacker.example:{port}")]:
            with pytest.raises(ws_client.HandshakeRefused) as refused:
                ws_client.WebSocket(port, origin=origin, host=host)
            assert " 403 " in refused.value.status_line
        ws.close()
        other.close()
        s.send("quit")
        s.wait_for(lambda l: l == '"closed"')
    finally:
        rc, err = s.finish()
    assert rc == 0, err


def test_a_second_api_on_the_same_port_fails_construction(env):
    port = free_port()
    body = f"""
api = zelvar2.ZvApi(zelvar2.ZvSim(1_000_000), auth=AUTH, _mock_date_time=IN_SESSION, web_gui={str(port)!r})
emit(error_of(zelvar2.ZvApi, zelvar2.ZvSim(1_000_000), auth=AUTH, _mock_date_time=IN_SESSION,
              web_gui={str(port)!r}))
import urllib.request
emit(urllib.request.urlopen("http://127.0.0.1:{port}/url", timeout=10).status)
api.close()
"""
    result = run(env, body)
    name, text = result.values[0]
    assert name == "RuntimeError"
    assert f"127.0.0.1:{port}" in text
    assert result.values[1] == 200  # the first server still serves


REPORTED = """
import datetime as dt, os, signal
small, large = zelvar2.ZvSim(1_000_000), zelvar2.ZvSim(3_000_000)
api = zelvar2.ZvApi([small, large], auth=AUTH, backtest=zelvar2.ZvBacktest(dt.date(2024, 6, 3), dt.date(2024, 6, 4)),
                    web_gui=":0")
quote = api.get_quote("SHFE.cu2408")
emit({api.get_account(account=x)._user_key: b for x, b in ((small, 1_000_000), (large, 3_000_000))})
try:
    while True:
        api.wait_update()
except zelvar2.BacktestFinished as e:
    emit(["finished", str(e)])
# Ctrl+C belongs to Python again.
try:
    os.kill(os.getpid(), signal.SIGINT)
    for _ in range(1000):
        time.sleep(0.01)
    emit("no interrupt")
except KeyboardInterrupt:
    emit("KeyboardInterrupt")
"""


def test_after_a_backtest_the_gui_serves_its_own_report_until_ctrl_c(env):
    s = Scenario(env, REPORTED)
    try:
        port = s.port()
        balances = s.value()
        s.wait_for(lambda l: l == END_LINE)
        ws = ws_client.WebSocket(port)
        doc = json.loads(ws.recv(timeout=10))["data"][0]
        ws.close()
        key = next(iter(doc["trade"]))
        assert key == min(balances)  # the account with the smallest key
        stat = doc["trade"][key]["accounts"]["CNY"]["_zelvar_stat"]
        assert stat["init_balance"] == balances[key]
        assert stat["finished"] is True
        assert stat["sharpe_ratio1"] == stat["sharpe_ratio"]
        assert s.proc.poll() is None  # still serving
        s.proc.send_signal(signal.SIGINT)
        assert s.value(timeout=30) == ["finished", "回测结束!"]
        assert s.value(timeout=30) == "KeyboardInterrupt"
    finally:
        rc, err = s.finish(timeout=30)
    assert rc == 0, err
    # One end line per account: the second account's call returned at once.
    assert s.seen.count(END_LINE) == 2


def test_ctrl_c_still_interrupts_a_live_strategy_with_the_gui(env):
    body = """
import os, signal
api = zelvar2.ZvApi(zelvar2.ZvSim(1_000_000), auth=AUTH, _mock_date_time=IN_SESSION, web_gui=":0")
try:
    os.kill(os.getpid(), signal.SIGINT)
    for _ in range(1000):
        api.wait_update(time.time() + 0.01)
    emit("no interrupt")
except KeyboardInterrupt:
    emit("KeyboardInterrupt")
api.close()
"""
    assert run(env, body).last == "KeyboardInterrupt"


def test_without_the_gui_the_end_line_is_printed_and_the_backtest_ends_at_once(env):
    body = BACKTEST.format(web_gui=False) + """
try:
    while True:
        api.wait_update()
except zelvar2.BacktestFinished:
    emit("finished")
"""
    result = run(env, body)
    assert END_LINE in result.lines
    assert result.last == "finished"
    assert not any("您可以访问" in l for l in result.lines)
