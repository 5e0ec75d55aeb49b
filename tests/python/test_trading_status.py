"""get_trading_status end to end against our wss trading-status service (a subprocess with a
test CA made by openssl); each ZvApi scenario runs in a fresh interpreter."""

import json
import signal
import socket
import ssl
import subprocess
import threading
from pathlib import Path

import pytest

from api_scenario import IN_SESSION, MODULE_DIR, interrupt, make_env, run, spawn
from slowdown import scaled

ROOT = Path(__file__).resolve().parents[2]
SERVER = Path(MODULE_DIR) / "zv_status_server"
PEEK = 'recv {"aid":"peek_message"}'


class StatusService:
    """zv_status_server as a subprocess; its event lines are collected by a reader thread. Only a
    scripted service gets a standard input (its commands); the others run with none, as under nohup."""

    def __init__(self, certs, leaf="server", port=0, scripted=False, at=None):
        args = [str(SERVER), "--cert", str(certs / f"{leaf}.pem"), "--key", str(certs / f"{leaf}.key"),
                "--port", str(port)]
        if scripted:
            args.append("--scripted")
        if at is not None:
            args += ["--time", str(at)]
        self.scripted = scripted
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE if scripted else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, text=True)
        self.events = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.wait(lambda ev: any(e.startswith("listening ") for e in ev))
        self.port = int(next(e for e in self.events if e.startswith("listening ")).split()[1])
        self.url = f"wss://localhost:{self.port}/status"

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.events.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait(self, done, timeout=30):
        with self.cond:
            assert self.cond.wait_for(lambda: done(self.events), scaled(timeout)), self.events

    def count(self, event):
        with self.cond:
            return self.events.count(event)

    def push(self, text):
        self.proc.stdin.write(f"push {text}\n")
        self.proc.stdin.flush()

    def stop(self, sig=signal.SIGTERM):
        """Ends the input of a scripted service, signals any other; either exits with status 0."""
        if self.proc.poll() is None:
            if self.scripted:
                self.proc.stdin.close()
            else:
                self.proc.send_signal(sig)
            assert self.proc.wait(timeout=scaled(30)) == 0
        self.reader.join(timeout=scaled(30))


def open_websocket(service, certs, headers="", then=None):
    """A raw websocket handshake with the service over TLS, with `headers` added; `then` runs while
    the connection is open."""
    context = ssl.create_default_context(cafile=str(certs / "ca.pem"))
    with socket.create_connection(("127.0.0.1", service.port), timeout=scaled(30)) as raw:
        with context.wrap_socket(raw, server_hostname="localhost") as tls:
            tls.sendall(b"GET /status HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                        b"Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                        b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" + headers.encode() + b"\r\n")
            assert tls.recv(4096).startswith(b"HTTP/1.1 101")
            if then:
                then()


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT])
def test_the_service_runs_without_standard_input_until_a_signal(certs, sig):
    service = StatusService(certs)
    try:
        open_websocket(service, certs)
        assert service.proc.poll() is None
    finally:
        service.stop(sig)
    assert service.proc.returncode == 0


def test_credentials_are_printed_masked(certs):
    # Headers as a client sends them; the service's output may land in a file (nohup.out).
    sent = [("Authorization", "Bearer s3cret-t0ken", "Bearer ***"),
            ("proxy-authorization", "Basic dXNlcjpzM2NyZXQ=", "Basic ***"),
            ("AUTHORIZATION", "s3cret-t0ken", "***"),
            ("Agent", "zelvar2", "zelvar2")]
    service = StatusService(certs)
    try:
        open_websocket(service, certs, "".join(f"{name}: {value}\r\n" for name, value, _ in sent),
                       then=lambda: service.wait(lambda ev: "open" in ev))
    finally:
        service.stop()
    headers = [e for e in service.events if e.startswith("header ")]
    assert sorted(headers[-len(sent):]) == sorted(f"header {name}: {shown}" for name, _, shown in sent)
    assert not [e for e in service.events if "s3cret" in e or "dXNlcjpzM2NyZXQ" in e]


@pytest.mark.parametrize("option, value, wanted", [
    ("--port", "abc", "a port from 0 to 65535"),
    ("--port", "65536", "a port from 0 to 65535"),
    ("--port", "-1", "a port from 0 to 65535"),
    ("--port", "80x", "a port from 0 to 65535"),
    ("--port", "", "a port from 0 to 65535"),
    ("--time", "soon", "nanoseconds since the epoch"),
    ("--interval-ms", "1.5", "milliseconds from 0 to 86400000"),
])
def test_bad_numbers_are_refused(certs, option, value, wanted):
    out = subprocess.run([str(SERVER), "--cert", str(certs / "server.pem"), "--key", str(certs / "server.key"),
                          option, value], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
    assert out.returncode == 2
    assert out.stderr == f"zv_status_server: {option} needs {wanted}, not '{value}'\n"
    assert "listening" not in out.stdout


def status(symbol, value):
    return json.dumps({"aid": "rtn_data", "data": [{"trading_status": {symbol: {"trade_status": value}}}]})


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("certs")
    subprocess.run(["sh", str(ROOT / "tests" / "support" / "make_test_certs.sh"), str(folder)], check=True,
                   timeout=60)
    return folder


@pytest.fixture
def services():
    started = []
    yield started
    for service in started:
        service.stop()


def status_env(tmp_path, certs, url):
    env = make_env(tmp_path)
    env.update(ZELVAR2_CA_FILE=str(certs / "ca.pem"), ZELVAR2_TRADING_STATUS_URL=url)
    return env


def served(scenario, service, *messages):
    """Waits until the scenario subscribed SHFE.cu2201, pushes `messages`, and returns the scenario's
    output once it ended with status 0."""
    try:
        service.wait(lambda ev: 'recv {"aid":"subscribe_trading_status", "ins_list":"SHFE.cu2201"}' in ev)
        for message in messages:
            service.push(message)
        stdout, stderr = scenario.communicate(timeout=scaled(60))
    finally:
        if scenario.poll() is None:
            scenario.kill()
            scenario.wait()
    assert scenario.returncode == 0, stderr
    return stdout


def test_statuses_come_from_the_markets_sessions_and_the_record_is_shared(tmp_path, certs, services):
    service = StatusService(certs, at=IN_SESSION)  # 09:05: SHFE trades, CFFEX index futures not yet
    services.append(service)
    out = run(status_env(tmp_path, certs, service.url), """
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
cu = api.get_trading_status("SHFE.cu2205")
index = api.get_trading_status(symbol="CFFEX.IF2203")
again = api.get_trading_status("SHFE.cu2205")
emit([type(cu).__name__, cu.symbol, cu.trade_status, index.symbol, index.trade_status, again is cu])
emit(api.wait_update(time.time()))  # a deadline already passed: one cycle, nothing new, False at once
api.close()
""")
    assert out.values == [["TradingStatus", "SHFE.cu2205", "CONTINOUS", "CFFEX.IF2203", "NOTRADING", True], False]
    service.wait(lambda ev: "close" in ev)
    headers = [e for e in service.events if e.startswith("header ")]
    assert headers[-2] == "header Authorization: Bearer ***"  # the token itself is never printed
    assert headers[-1] == "header Agent: zelvar2"
    subscriptions = [e for e in service.events if e.startswith('recv {"aid":"subscribe')]
    assert subscriptions == [
        'recv {"aid":"subscribe_trading_status", "ins_list":"SHFE.cu2205"}',
        'recv {"aid":"subscribe_trading_status", "ins_list":"CFFEX.IF2203,SHFE.cu2205"}',
    ]
    # A peek answers each of the two messages; the close may overtake the last one in flight.
    assert 1 <= service.count(PEEK) <= 2
    assert service.count("open") == 1


@pytest.mark.parametrize("ending", ["api.close()\nemit('closed')", "emit('left open')"])
def test_the_connection_ends_with_close_or_with_the_interpreter(tmp_path, certs, services, ending):
    service = StatusService(certs, at=IN_SESSION)
    services.append(service)
    out = run(status_env(tmp_path, certs, service.url), """
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
api.get_trading_status("SHFE.cu2205")
""" + ending + "\n")
    assert out.returncode == 0 and out.values, out.stderr
    service.wait(lambda ev: "close" in ev)


def test_statuses_flow_through_wait_update_and_again_after_a_service_restart(tmp_path, certs, services):
    service = StatusService(certs, scripted=True)
    services.append(service)
    # The market is closed (weekend): wait_update has no market news, statuses still flow.
    scenario = spawn(status_env(tmp_path, certs, service.url), """
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=WEEKEND)
s = api.get_trading_status("SHFE.cu2201")
emit(s.trade_status)
for expected in ["CONTINOUS", "NOTRADING"]:
    end = time.time() + 60
    news = False
    while s.trade_status != expected and time.time() < end:
        news = api.wait_update() or news
    emit([s.trade_status, news])
api.close()
""")

    def next_value():
        for line in scenario.stdout:
            if line.startswith(('"', '[')):
                return json.loads(line)
        raise AssertionError(scenario.stderr.read())

    try:
        subscribe = 'recv {"aid":"subscribe_trading_status", "ins_list":"SHFE.cu2201"}'
        service.wait(lambda ev: subscribe in ev)
        # The instrument's record has an earlier snapshot: before trading is the auction.
        service.push(status("SHFE.cu2201", "BEFORETRADING"))
        assert next_value() == "AUCTIONORDERING"
        service.push(status("SHFE.cu2201", "CONTINOUS"))
        assert next_value() == ["CONTINOUS", True]

        # The service restarts on its port: the worker reconnects and subscribes again.
        port = service.port
        service.stop()
        restarted = StatusService(certs, port=port, scripted=True)
        services.append(restarted)
        restarted.wait(lambda ev: subscribe in ev)
        restarted.push(status("SHFE.cu2201", "NOTRADING"))
        assert next_value() == ["NOTRADING", True]
        scenario.wait(timeout=scaled(60))
    finally:
        if scenario.poll() is None:
            scenario.kill()
            scenario.wait()
    assert scenario.returncode == 0, scenario.stderr.read()


def test_a_message_nested_a_million_levels_deep_is_ignored(tmp_path, certs, services):
    service = StatusService(certs, scripted=True)
    services.append(service)
    scenario = spawn(status_env(tmp_path, certs, service.url), """
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=WEEKEND)
emit(api.get_trading_status("SHFE.cu2201").trade_status)
api.close()
""")
    stdout = served(scenario, service, '{"aid":"rtn_data","data":[' + "[" * 1_000_000,  # under the 1 MiB limit
                    status("SHFE.cu2201", "NOTRADING"))
    assert stdout.splitlines()[-1] == '"NOTRADING"'


@pytest.mark.parametrize("leaf, scheme, error", [
    ("rogue", "wss", "交易状态服务连接失败: tls: certificate verify failed"),
    ("wronghost", "wss", "交易状态服务连接失败: tls: certificate verify failed"),
    ("server", "ws", "交易状态服务地址无效 (仅支持 wss://): ws://localhost:"),
])
def test_a_service_that_cannot_be_trusted_is_refused_within_the_bound(tmp_path, certs, services, leaf, scheme,
                                                                      error):
    service = StatusService(certs, leaf=leaf, scripted=True)
    services.append(service)
    url = f"{scheme}://localhost:{service.port}/status"
    out = run(status_env(tmp_path, certs, url), """
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
start = time.time()
first = error_of(api.get_trading_status, "SHFE.cu2205")
emit([first, time.time() - start < 10])
emit(error_of(api.get_trading_status, "SHFE.cu2205"))  # tries again, refused again
api.close()
""")
    (kind, text), in_bound = out.values[0]
    assert kind == "RuntimeError" and text.startswith(error) and in_bound, out.values
    assert out.values[1][0] == "RuntimeError"
    assert service.count("open") == 0


def test_the_connect_wait_is_bounded_and_lets_other_threads_run(tmp_path, certs):
    # A service that accepts connections and never answers the TLS handshake.
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        url = f"wss://localhost:{silent.getsockname()[1]}/status"
        out = run(status_env(tmp_path, certs, url), """
import threading
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
ticks = 0
stop = threading.Event()
def count():
    global ticks
    while not stop.is_set():
        ticks += 1
        time.sleep(0.01)
counter = threading.Thread(target=count)
counter.start()
start = time.time()
error = error_of(api.get_trading_status, "SHFE.cu2205")
elapsed = time.time() - start
stop.set()
counter.join()
emit([error, elapsed <= 11, ticks > 10])
api.close()
""")
    (kind, text), in_bound, others_ran = out.last
    assert kind == "RuntimeError" and text.startswith("交易状态服务连接失败: "), text
    assert in_bound and others_ran


def test_with_a_status_subscribed_wait_update_sleeps_until_its_deadline(tmp_path, certs, services):
    service = StatusService(certs, scripted=True)
    services.append(service)
    scenario = spawn(status_env(tmp_path, certs, service.url), """
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=WEEKEND)
s = api.get_trading_status("SHFE.cu2201")
deadline = time.time() + 0.3
news = api.wait_update(deadline)
emit([s.trade_status, news, time.time() >= deadline])
api.close()
""")
    stdout = served(scenario, service, status("SHFE.cu2201", "CONTINOUS"))
    # One call: no news in a quiet market, so it returned False, and only once the deadline passed.
    assert json.loads(stdout.splitlines()[-1]) == ["CONTINOUS", False, True]


def test_ctrl_c_ends_the_connect_and_first_status_waits(tmp_path, certs, services):
    setup = "api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=WEEKEND)"
    call = 'api.get_trading_status("SHFE.cu2201")'
    # A service that accepts connections and never answers the TLS handshake: the connect wait.
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        silent.settimeout(scaled(60))
        url = f"wss://localhost:{silent.getsockname()[1]}/status"
        accepted = []
        out = interrupt(status_env(tmp_path / "connect", certs, url), setup, call, "api.close()",
                        when=lambda: accepted.append(silent.accept()[0]))
        for conn in accepted:
            conn.close()
        assert out.last == ["KeyboardInterrupt", 0, 0], out.stderr  # the network thread was joined
    # A service that never sends a status: the first-status wait. The session stays open, as
    # after the wait's time-out, until close().
    service = StatusService(certs, scripted=True)
    services.append(service)
    subscribed = 'recv {"aid":"subscribe_trading_status", "ins_list":"SHFE.cu2201"}'
    out = interrupt(status_env(tmp_path / "first", certs, service.url), setup, call, "api.close()",
                    when=lambda: service.wait(lambda ev: subscribed in ev))
    kind, left, after_close = out.last
    assert (kind, after_close) == ("KeyboardInterrupt", 0) and left > 0, out.stderr
    assert service.count("open") == 1
