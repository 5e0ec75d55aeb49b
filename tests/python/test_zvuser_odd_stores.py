"""tools/zvuser on stores it cannot use: a path that is not a regular file, members of the wrong
JSON type, a path too long for the system. Every command refuses with one line naming the store,
exits non-zero, never hangs and leaves the store as it was."""

import json
import os
import stat
import subprocess
import sys
from pathlib import Path

import pytest

ZVUSER = Path(__file__).resolve().parents[2] / "tools" / "zvuser"

# Every command, with what it reads from standard input.
COMMANDS = [
    (("add", "carol"), "pw\n"),
    (("passwd", "alice"), "pw\n"),
    (("remove", "alice"), ""),
    (("bind", "alice", "88002"), ""),
    (("unbind", "alice", "88001"), ""),
    (("list",), ""),
    (("counter", "add", "ctp", "9999", "c002", "app1"), "pw\nac\n"),
    (("counter", "add", "relay", "8888", "a002"), "pw\n"),
    (("counter", "remove", "ctp", "9999", "c001"), ""),
    (("counter", "list",), ""),
]


def zvuser(store, *args, stdin=""):
    # A hang is a failure, found in seconds: run() kills the command at its time limit.
    env = dict(os.environ, ZELVAR2_USERS=str(store))
    return subprocess.run([sys.executable, str(ZVUSER), *args], input=stdin, env=env,
                          capture_output=True, text=True, timeout=20)


def make_store(folder):
    """A store with alice (account 88001) and a ctp counter account c001 of broker 9999."""
    folder.mkdir(mode=0o700, exist_ok=True)
    path = folder / "users.json"
    for args, stdin in ((("add", "alice"), "pw\n"), (("bind", "alice", "88001"), ""),
                        (("counter", "add", "ctp", "9999", "c001", "app1"), "pw\nac\n")):
        assert zvuser(path, *args, stdin=stdin).returncode == 0
    return path


def fifo(path):
    os.mkfifo(path, 0o600)


def folder(path):
    os.mkdir(path, 0o700)


def fifo_behind_a_link(path):
    os.mkfifo(str(path) + ".fifo", 0o600)
    os.symlink(str(path) + ".fifo", path)


@pytest.mark.parametrize("args, stdin", COMMANDS, ids=[" ".join(c[0]) for c in COMMANDS])
@pytest.mark.parametrize("make", [fifo, folder, fifo_behind_a_link])
def test_a_store_that_is_not_a_regular_file_is_refused_at_once(tmp_path, make, args, stdin):
    store = tmp_path / "cfg" / "users.json"
    store.parent.mkdir(mode=0o700)
    make(store)
    result = zvuser(store, *args, stdin=stdin)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == "zvuser: the user store %s cannot be used: not a regular file\n" % store
    assert not stat.S_ISREG(os.stat(store).st_mode)


# (member made of the wrong type, its value): each level of the store zvuser walks
WRONG_MEMBERS = [
    (("users", "alice"), ["not", "an", "object"]),
    (("users", "alice"), "alice"),
    (("counters",), ["ctp"]),
    (("counters", "ctp"), ["9999"]),
    (("counters", "ctp"), None),
    (("counters", "ctp"), 7),
    (("counters", "ctp", "9999"), ["c001"]),
    (("counters", "ctp", "9999"), "c002"),
    (("counters", "relay"), True),
]

# What each command does with such a member: a refusal naming it, or what it did before.
USES = [
    (("passwd", "alice"), "pw\n", ("users", "alice")),
    (("bind", "alice", "88002"), "", ("users", "alice")),
    (("unbind", "alice", "88001"), "", ("users", "alice")),
    (("counter", "add", "ctp", "9999", "c002", "app1"), "pw\nac\n", ("counters", "ctp", "9999")),
    (("counter", "add", "relay", "8888", "a002"), "pw\n", ("counters", "relay", "8888")),
    (("counter", "remove", "ctp", "9999", "c001"), "", ("counters", "ctp", "9999")),
]


def put(data, keys, value):
    for key in keys[:-1]:
        data = data[key]
    data[keys[-1]] = value


@pytest.mark.parametrize("member, value", WRONG_MEMBERS, ids=[".".join(m) + "=" + json.dumps(v)
                                                              for m, v in WRONG_MEMBERS])
def test_a_member_of_the_wrong_type_is_named_never_a_traceback(tmp_path, member, value):
    store = make_store(tmp_path / "cfg")
    data = json.loads(store.read_text())
    put(data, member, value)
    store.write_text(json.dumps(data))
    before = store.read_bytes()
    for args, stdin, walks in USES:
        result = zvuser(store, *args, stdin=stdin)
        assert "Traceback" not in result.stderr, (args, result.stderr)
        if walks[:len(member)] == member:
            assert (result.returncode, result.stdout) == (1, ""), args
            assert result.stderr == 'zvuser: %s holds a "%s" member that is not an object\n' % (
                store, ".".join(member)), args
        assert store.read_bytes() == before or result.returncode == 0, args
        store.write_bytes(before)
    # the lists show what a login sees, and skip the rest
    for args in (("list",), ("counter", "list")):
        result = zvuser(store, *args)
        assert (result.returncode, result.stderr) == (0, ""), (args, result.stderr)


def test_remove_takes_away_a_user_entry_of_any_kind(tmp_path):
    store = make_store(tmp_path / "cfg")
    data = json.loads(store.read_text())
    data["users"]["bob"] = ["broken"]
    store.write_text(json.dumps(data))
    result = zvuser(store, "remove", "bob")
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    assert sorted(json.loads(store.read_text())["users"]) == ["alice"]


def long_path(root, length):
    """A store path of `length` characters, every name in it short enough for the system."""
    path = str(root)
    while length - len(path) - len("//users.json") > 200:
        path += "/" + "d" * 200
    return path + "/" + "e" * (length - len(path) - len("//users.json")) + "/users.json"


@pytest.mark.parametrize("args, stdin", [(("add", "carol"), "pw\n"), (("bind", "alice", "1"), ""),
                                         (("counter", "add", "relay", "8888", "a002"), "pw\n")])
def test_a_store_path_too_long_for_the_system_is_refused(tmp_path, args, stdin):
    store = long_path(tmp_path, 4222)
    assert len(store) == 4222
    result = zvuser(store, *args, stdin=stdin)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == "zvuser: the user store %s cannot be used: File name too long\n" % store
    assert os.listdir(tmp_path) == [], "folders were made on the way to a store that cannot be used"
