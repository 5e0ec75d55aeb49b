"""Runs a ZvApi scenario in a fresh interpreter (the core, the log output and the mock clock
are process-wide), logged in through a user store made with tools/zvuser."""

import json
import os
import subprocess
import sys
from pathlib import Path

import zelvar2
from slowdown import scaled

ZVUSER = Path(__file__).resolve().parents[2] / "tools" / "zvuser"
MODULE_DIR = os.path.dirname(zelvar2.__file__)
USER, PASSWORD = "alice", "open sesame"
AUTH = f"{USER},{PASSWORD}"

IN_SESSION = 1646096700000000000   # 2022-03-01 09:05:00 at UTC+8: SHFE trades, CFFEX index futures not yet
WEEKEND = 1646445600000000000      # 2022-03-05 10:00:00 at UTC+8, a Saturday
DISCLAIMER = "在使用Zelvar量化之前，默认您已经知晓并同意以下免责条款，如果不同意请立即停止使用："
MD_READY = "通知: 与合约服务器的网络连接已建立."
# What the sanitizers print when they report: ASan and TSan, and UBSan, whose report goes on after
# its "runtime error:" line.
SANITIZER_MARKS = ("ERROR: ", "WARNING: ThreadSanitizer", "runtime error:")

PRELUDE = f"""\
import json, os, signal, sys, time
# Ctrl+C raises KeyboardInterrupt as in a terminal, even when the tests were started with SIGINT
# ignored (a background job of a non-interactive shell), which the child would inherit.
signal.signal(signal.SIGINT, signal.default_int_handler)
import zelvar2
AUTH = {AUTH!r}
IN_SESSION = {IN_SESSION}
WEEKEND = {WEEKEND}
def emit(value):
    print(json.dumps(value, ensure_ascii=False), flush=True)
def live_threads():
    # Threads of this process that are not exiting. A joined thread can still be listed for a
    # moment; it has PF_EXITING (0x4) in its flags (the ninth field of its stat) from the start.
    n = 0
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{{tid}}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        if not int(stat[stat.rindex(")") + 2:].split()[6]) & 0x4:
            n += 1
    return n
def error_of(fn, *args, **kwargs):
    try:
        fn(*args, **kwargs)
    except BaseException as e:
        return [type(e).__name__, str(e)]
    return None
"""


def make_env(tmp_path):
    store = tmp_path / "users.json"
    env = dict(os.environ, ZELVAR2_USERS=str(store), PYTHONPATH=MODULE_DIR, PYTHONUNBUFFERED="1")
    add = subprocess.run([sys.executable, str(ZVUSER), "add", USER], input=PASSWORD + "\n", env=env,
                         capture_output=True, text=True, timeout=60)
    assert add.returncode == 0, add.stderr
    return env


def make_user_env(tmp_path):
    """make_env, with the id of the user it adds as TEST_USER_ID."""
    env = make_env(tmp_path)
    with open(env["ZELVAR2_USERS"], encoding="utf-8") as f:
        env["TEST_USER_ID"] = next(iter(json.load(f)["users"].values()))["user_id"]
    return env


class Result:
    def __init__(self, proc):
        self.returncode = proc.returncode
        self.stderr = proc.stderr
        self.lines = proc.stdout.splitlines()
        self.values = []
        for line in self.lines:
            try:
                self.values.append(json.loads(line))
            except ValueError:
                pass

    @property
    def last(self):
        return self.values[-1]


def run(env, body, timeout=120, check=True):
    """Runs the scenario to its end, within `timeout` seconds (the plain build's limit, scaled)."""
    proc = subprocess.run([sys.executable, "-c", PRELUDE + body], env=env, capture_output=True, text=True,
                          timeout=scaled(timeout))
    if check:
        assert proc.returncode == 0, proc.stderr
    return Result(proc)


def spawn(env, body):
    """A scenario left running, for tests that signal it."""
    return subprocess.Popen([sys.executable, "-c", PRELUDE + body], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


INTERRUPTED = """
import signal
{setup}
threads = live_threads
before = threads()
try:
    emit("ready")
    {call}
    emit("finished")
except KeyboardInterrupt:
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    left = threads() - before
    {cleanup}
    emit(["KeyboardInterrupt", left, threads() - before])
"""


def interrupt(env, setup, call, cleanup="pass", when=None, timeout=60):
    """Runs `setup`, then `call` in a fresh interpreter, sends one SIGINT once the child says it
    is about to call (and `when()` returned, when given), and returns the Result. When the call
    ended with KeyboardInterrupt the last value is ["KeyboardInterrupt", threads the call left,
    threads left after `cleanup`]."""
    import signal
    proc = spawn(env, INTERRUPTED.format(setup=setup, call=call, cleanup=cleanup))
    try:
        line = proc.stdout.readline()
        while line and line.strip() != '"ready"':
            line = proc.stdout.readline()
        assert line, proc.stderr.read()
        if when:
            when()
        proc.send_signal(signal.SIGINT)
        stdout, stderr = proc.communicate(timeout=scaled(timeout))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    proc.stdout = stdout
    proc.stderr = stderr
    return Result(proc)
