"""The broker look-up and the account binding over HTTPS, end to end through a relay account:
ZELVAR2_FILES_URL and ZELVAR2_IDENTITY_URL point at a local server whose certificate comes from a
CA made with openssl at test time (ZELVAR2_CA_FILE). Each ZvApi runs in a fresh interpreter."""

import json
import re
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from api_scenario import PRELUDE, ZVUSER, make_env, run
from slowdown import scaled

SERVER = Path(__file__).resolve().parents[1] / "cpp" / "accounts" / "https_test_server.py"
BIND = "/id/auth/realms/halvex/rest/update-grant-accounts/"


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60)


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    d = tmp_path_factory.mktemp("certs")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"]
    openssl("req", "-x509", *ec, "-keyout", d / "ca.key", "-out", d / "ca.pem", "-subj", "/CN=zv-test-ca")
    openssl("req", *ec, "-keyout", d / "srv.key", "-out", d / "srv.csr", "-subj", "/CN=localhost")
    (d / "ext.cnf").write_text("subjectAltName=DNS:localhost\n")
    openssl("x509", "-req", "-in", d / "srv.csr", "-CA", d / "ca.pem", "-CAkey", d / "ca.key", "-CAcreateserial",
            "-out", d / "srv.pem", "-days", "2", "-extfile", d / "ext.cnf")
    openssl("req", "-x509", *ec, "-keyout", d / "rogue.key", "-out", d / "rogue.pem", "-subj", "/CN=localhost",
            "-addext", "subjectAltName=DNS:localhost")
    return d


class Server:
    def __init__(self, folder, cert, key):
        self.routes = folder / (cert.stem + "_routes.json")
        self.log = folder / (cert.stem + "_log.jsonl")
        self.routes.write_text("{}")
        self.log.write_text("")
        self.proc = subprocess.Popen([sys.executable, str(SERVER), str(cert), str(key), str(self.routes),
                                      str(self.log)], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        assert line.startswith("PORT "), line
        self.base = "https://localhost:%d" % int(line.split()[1])

    def route(self, routes):
        self.routes.write_text(json.dumps(routes, ensure_ascii=False))

    def requests(self):
        return [json.loads(line) for line in self.log.read_text().splitlines()]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


@pytest.fixture
def env(tmp_path, certs):
    env = make_env(tmp_path)
    add = subprocess.run([sys.executable, str(ZVUSER), "counter", "add", "relay", "8888", "a001"],
                         input="relay-secret\n", env=env, capture_output=True, text=True, timeout=60)
    assert add.returncode == 0, add.stderr
    env["ZELVAR2_CA_FILE"] = str(certs / "ca.pem")
    return env


def point_at(env, server):
    env["ZELVAR2_FILES_URL"] = server.base + "/files/"
    env["ZELVAR2_IDENTITY_URL"] = server.base + "/id"


SCENARIO = """
acc = zelvar2.ZvAccount("8888", "a001", "relay-secret")
emit(error_of(lambda: zelvar2.ZvApi(acc, auth=AUTH)))
"""


def test_relay_login_looks_the_broker_up_and_binds_over_https(env, certs, tmp_path):
    server = Server(tmp_path, certs / "srv.pem", certs / "srv.key")
    try:
        point_at(env, server)
        server.route({"/files/8888.json": {"status": 200,
                                           "body": "\ufeff" + json.dumps({"8888": {"category": ["ZV"],
                                                                                    "url": "ostrel://counter"}})},
                      BIND + "a001": {"status": 200, "body": ""}})
        out = run(env, SCENARIO)
        assert out.last is None
        got = [(r["method"], r["path"]) for r in server.requests()]
        # the binding only once the counter accepted the login
        assert got == [("GET", "/files/8888.json"), ("PUT", BIND + "a001")]
        token = server.requests()[1]["authorization"]
        assert re.fullmatch(r"Bearer [0-9a-f]{64}", token)
        # the token never reaches a log line or the console
        assert token[7:] not in out.stderr and all(token[7:] not in line for line in out.lines)

        # a refused binding stops the login with the service's reason
        own_front = {"status": 200, "body": json.dumps({"8888": {"category": ["ZV"], "url": "ostrel://counter"}})}
        server.route({"/files/8888.json": own_front,
                      BIND + "a001": {"status": 403, "body": json.dumps({"error": "账户已被绑定"})}})
        out = run(env, SCENARIO)
        assert out.last == ["RuntimeError", "添加期货账户失败, 账户已被绑定"]

        # the front address the broker's entry names is the one the login goes to; a refused
        # login asks for no binding
        other_front = {"status": 200, "body": json.dumps({"8888": {"category": ["ZV"], "url": "tcp://10.1.1.1:7"}})}
        server.route({"/files/8888.json": other_front, BIND + "a001": {"status": 200, "body": ""}})
        server.log.write_text("")
        out = run(env, SCENARIO)
        assert out.last == ["RuntimeError", "用户登录失败, 登录失败: 无法连接交易前置 tcp://10.1.1.1:7, "
                                            "本地柜台只接受空地址或 ostrel://counter."]
        assert [(r["method"], r["path"]) for r in server.requests()] == [("GET", "/files/8888.json")]

        # with a front address given, no broker look-up is made
        server.route({BIND + "a001": {"status": 200, "body": ""}})
        server.log.write_text("")
        out = run(env, """
acc = zelvar2.ZvAccount("8888", "a001", "relay-secret", 0, "ostrel://counter")
emit(error_of(lambda: zelvar2.ZvApi(acc, auth=AUTH)))
""")
        assert out.last is None
        assert [(r["method"], r["path"]) for r in server.requests()] == [("PUT", BIND + "a001")]
    finally:
        server.stop()


def test_a_server_the_client_does_not_trust_receives_no_request(env, certs, tmp_path):
    server = Server(tmp_path, certs / "rogue.pem", certs / "rogue.key")
    try:
        point_at(env, server)
        server.route({BIND + "a001": {"status": 200, "body": ""}})
        out = run(env, SCENARIO.replace('"relay-secret")', '"relay-secret", 0, "ostrel://counter")'))
        kind, text = out.last
        assert kind == "RuntimeError" and text.startswith("添加期货账户失败, ")
        assert server.requests() == []
    finally:
        server.stop()


DEEP = "[" * 1_000_000
OVER_CAP = 16 * 1024 * 1024 + 1
# The broker's entry naming our own counter: the login goes on to the binding.
OWN_FRONT = {"status": 200, "body": json.dumps({"8888": {"category": ["ZV"], "url": "ostrel://counter"}})}


@pytest.fixture
def server(tmp_path, certs):
    started = Server(tmp_path, certs / "srv.pem", certs / "srv.key")
    yield started
    started.stop()


@pytest.mark.parametrize("routes, error", [
    ({"/files/8888.json": {"body": "[", "repeat": 1_000_000}},
     "该期货公司 - 8888 暂不支持 Zelvar2 登录，请联系期货公司."),
    ({"/files/8888.json": {"body": '{"8888": {"category": ["ZV"], "url": ' + DEEP + "}}"}},
     "该期货公司 - 8888 暂不支持 Zelvar2 登录，请联系期货公司."),
    ({BIND + "a001": {"status": 403, "body": DEEP}}, "添加期货账户失败, HTTP 403"),
    ({BIND + "a001": {"status": 403, "body": '{"error": "x", "more": ' + DEEP + "}"}}, "添加期货账户失败, HTTP 403"),
], ids=["broker file", "broker entry", "binding refusal", "binding refusal member"])
def test_answers_nested_a_million_levels_deep_are_refused(env, server, routes, error):
    point_at(env, server)
    server.route({"/files/8888.json": OWN_FRONT, BIND + "a001": {"status": 200, "body": ""}, **routes})
    out = run(env, SCENARIO)
    assert out.last == ["RuntimeError", error]


@pytest.mark.parametrize("answer", ["lookup", "binding"])
def test_an_answer_over_16_mib_fails_naming_the_address_without_its_user_info(env, server, answer):
    # user info in the address is a secret: the error text names the address without it
    host = server.base.replace("https://", "https://zv:hunter2@")
    env["ZELVAR2_FILES_URL"] = host + "/files/"
    env["ZELVAR2_IDENTITY_URL"] = host + "/id"
    big = {"status": 200 if answer == "lookup" else 403, "body": "x", "repeat": OVER_CAP}
    path = "/files/8888.json" if answer == "lookup" else BIND + "a001"
    server.route({"/files/8888.json": OWN_FRONT, BIND + "a001": {"status": 200, "body": ""}, path: big})
    out = run(env, SCENARIO)
    text = "the answer of %s%s is larger than 16 MiB" % (server.base, path)
    assert out.last == ["RuntimeError", text if answer == "lookup" else "添加期货账户失败, " + text]
    assert "hunter2" not in out.stderr and all("hunter2" not in line for line in out.lines)


REPLACED = "\ufffd\ufffd"


@pytest.mark.parametrize("routes, error", [
    ({"/files/8888.json": {"status": 200, "encoding": "latin-1",
                           "body": json.dumps({"8888": {"category": ["ZV"], "url": "tcp://\u00ff\u00fe:7"}},
                                              ensure_ascii=False)}},
     "用户登录失败, 登录失败: 无法连接交易前置 tcp://%s:7, 本地柜台只接受空地址或 ostrel://counter." % REPLACED),
    ({BIND + "a001": {"status": 403, "encoding": "latin-1", "body": json.dumps({"error": "bad \u00ff\u00fe"},
                                                                                           ensure_ascii=False)}},
     "添加期货账户失败, bad " + REPLACED),
    ({BIND + "a001": {"status": 403, "body": json.dumps({"error": "x" * (10 << 20)})}},
     "添加期货账户失败, " + "x" * 200 + "\u2026"),
], ids=["broker url not UTF-8", "binding reason not UTF-8", "binding reason of 10 MiB"])
def test_server_texts_reach_python_in_the_modules_error(env, server, routes, error):
    point_at(env, server)
    server.route({"/files/8888.json": OWN_FRONT, BIND + "a001": {"status": 200, "body": ""}, **routes})
    out = run(env, SCENARIO)
    assert out.last == ["RuntimeError", error]


# A thread that answers each line of standard input with "pong", and the login, which ends with
# KeyboardInterrupt and nothing before it when Ctrl+C stops it.
WAITING_LOGIN = """
import threading
def answer():
    for line in sys.stdin:
        emit("pong")
threading.Thread(target=answer, daemon=True).start()
acc = zelvar2.ZvAccount("8888", "a001", "relay-secret")
emit("ready")
try:
    zelvar2.ZvApi(acc, auth=AUTH)
    emit("finished")
except KeyboardInterrupt as e:
    emit(["KeyboardInterrupt", repr(e.__context__)])
except BaseException as e:
    emit([type(e).__name__, str(e)])
"""


def next_value(stream, value):
    """Reads `stream` up to the line holding `value` as JSON; the lines read."""
    lines = []
    for line in stream:
        lines.append(line)
        if line.strip() == json.dumps(value):
            return lines
    raise AssertionError("no %r in %r" % (value, lines))


@pytest.mark.parametrize("answer", ["lookup", "binding"])
def test_ctrl_c_stops_a_request_that_is_never_answered_and_other_threads_run_meanwhile(env, server, answer):
    point_at(env, server)
    path = "/files/8888.json" if answer == "lookup" else BIND + "a001"
    never = {"status": 200, "body": "", "delay": 3600, "announce": True}
    server.route({"/files/8888.json": OWN_FRONT, BIND + "a001": {"status": 200, "body": ""}, path: never})
    child = subprocess.Popen([sys.executable, "-c", PRELUDE + WAITING_LOGIN], env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        seen = next_value(child.stdout, "ready")
        assert server.proc.stdout.readline() == "REQUEST %s\n" % path  # the call waits on the server now
        child.stdin.write("ping\n")
        child.stdin.flush()
        seen += next_value(child.stdout, "pong")  # while the request waits: it does not hold the interpreter lock
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=scaled(60))
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    # stopped by Ctrl+C itself, not by the request's time limit first
    seen += out.splitlines()
    assert json.loads(seen[-1]) == ["KeyboardInterrupt", "None"], (seen, err)
