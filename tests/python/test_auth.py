"""ZvAuth and the local user store written by tools/zvuser."""

import json
import os
import re
import stat
import subprocess
import sys
from pathlib import Path

import pytest

import zelvar2

ZVUSER = Path(__file__).resolve().parents[2] / "tools" / "zvuser"
EMPTY_TEXT = "用户权限认证失败, 用户名或密码不能为空, 请输入正确的Halvex账户信息."
REFUSED_PREFIX = "用户权限认证失败. "


def zvuser(store, *args, stdin=""):
    env = dict(os.environ, ZELVAR2_USERS=str(store))
    return subprocess.run([sys.executable, str(ZVUSER), *args], input=stdin, env=env,
                          capture_output=True, text=True, timeout=60)


@pytest.fixture
def store(tmp_path, monkeypatch):
    """A user store with alice (password 'open sesame', account 88001) in a new folder."""
    path = tmp_path / "cfg" / "users.json"
    monkeypatch.setenv("ZELVAR2_USERS", str(path))
    assert zvuser(path, "add", "alice", stdin="open sesame\n").returncode == 0
    assert zvuser(path, "bind", "alice", "88001").returncode == 0
    return path


def load_kit():
    return pytest.importorskip("_zelvar2_testkit")


@pytest.mark.parametrize("user, password", [("", "x"), ("x", ""), ("", "")])
def test_empty_credentials_are_refused_without_touching_the_store(tmp_path, monkeypatch, user, password):
    missing = tmp_path / "never" / "users.json"
    monkeypatch.setenv("ZELVAR2_USERS", str(missing))
    with pytest.raises(ValueError) as err:
        zelvar2.ZvAuth(user, password)
    assert str(err.value) == EMPTY_TEXT
    assert not missing.parent.exists()


def test_keyword_arguments_and_types():
    with pytest.raises(ValueError):
        zelvar2.ZvAuth(user_name="", password="x")
    with pytest.raises(TypeError):
        zelvar2.ZvAuth("only one")
    with pytest.raises(TypeError):
        zelvar2.ZvAuth(1, 2)


def test_added_user_logs_in_with_an_id_and_a_token(store):
    auth = zelvar2.ZvAuth("alice", "open sesame")
    user_id, token, has_client = load_kit().auth_info(auth)
    listed = zvuser(store, "list").stdout.split("\n")[0].split("\t")
    assert listed == ["alice", user_id, "88001"]
    assert re.fullmatch(r"[0-9a-f]{32}", user_id)
    assert re.fullmatch(r"[0-9a-f]{64}", token)
    assert has_client
    again = load_kit().auth_info(zelvar2.ZvAuth(user_name="alice", password="open sesame"))
    assert again[0] == user_id and again[1] != token


@pytest.mark.parametrize("user, password, reason", [
    ("alice", "open sesame!", 'wrong password for user "alice"'),
    ("bob", "bobs secret", 'no user "bob" in {store}; add one with: tools/zvuser add bob'),
])
def test_refused_login_says_why_without_the_password(store, user, password, reason):
    with pytest.raises(ValueError) as err:
        zelvar2.ZvAuth(user, password)
    assert str(err.value) == REFUSED_PREFIX + reason.format(store=store)
    assert password not in str(err.value)


def test_missing_store_says_how_to_add_a_user(tmp_path, monkeypatch):
    missing = tmp_path / "users.json"
    monkeypatch.setenv("ZELVAR2_USERS", str(missing))
    with pytest.raises(ValueError) as err:
        zelvar2.ZvAuth("alice", "open sesame")
    assert str(err.value) == (REFUSED_PREFIX + "no user store at %s (named by ZELVAR2_USERS); "
                              "add one with: tools/zvuser add alice" % missing)
    assert not missing.exists()


def test_store_file_is_private_and_holds_no_password(store):
    assert stat.S_IMODE(store.stat().st_mode) == 0o600
    assert stat.S_IMODE(store.parent.stat().st_mode) == 0o700
    text = store.read_text()
    assert "open sesame" not in text
    entry = json.loads(text)["users"]["alice"]
    assert entry["kdf"] == "pbkdf2_sha256" and entry["iterations"] >= 200000
    assert len(bytes.fromhex(entry["salt"])) >= 16 and len(bytes.fromhex(entry["hash"])) == 32
    assert entry["accounts"] == ["88001"]
    # Rewrites keep the mode and leave no temporary files behind.
    assert zvuser(store, "bind", "alice", "88002").returncode == 0
    assert stat.S_IMODE(store.stat().st_mode) == 0o600
    assert sorted(p.name for p in store.parent.iterdir()) == ["users.json", "users.json.lock"]


@pytest.mark.parametrize("umask", [0o000, 0o002, 0o277])
def test_zvuser_folders_are_private_whatever_the_umask(tmp_path, umask):
    store = tmp_path / "a" / "b" / "users.json"
    env = dict(os.environ, ZELVAR2_USERS=str(store))
    result = subprocess.run([sys.executable, str(ZVUSER), "add", "alice"], input="open sesame\n", env=env,
                            capture_output=True, text=True, timeout=60, preexec_fn=lambda: os.umask(umask))
    assert result.returncode == 0, result.stderr
    for folder in (store.parent.parent, store.parent):
        assert stat.S_IMODE(folder.stat().st_mode) == 0o700, folder
    assert stat.S_IMODE(store.stat().st_mode) == 0o600


@pytest.mark.parametrize("target, mode, fix", [
    ("file", 0o620, "chmod 600"),
    ("file", 0o602, "chmod 600"),
    ("folder", 0o770, "chmod 700"),
])
def test_store_others_can_change_is_refused(store, target, mode, fix):
    path = store if target == "file" else store.parent
    path.chmod(mode)
    with pytest.raises(ValueError) as err:
        zelvar2.ZvAuth("alice", "open sesame")
    text = str(err.value)
    assert "is writable by group or others; fix it with: %s '%s'" % (fix, path) in text
    assert "open sesame" not in text


def test_zvuser_refusals_change_nothing(store):
    before = store.read_bytes()
    cases = [
        (("add", "alice"), "again\n", "already exists"),
        (("add", "carol"), "\n", "must not be empty"),
        (("bind", "nobody", "1"), "", "no user 'nobody'"),
        (("frobnicate",), "", "usage: zvuser"),
    ]
    for args, stdin, expected in cases:
        result = zvuser(store, *args, stdin=stdin)
        assert result.returncode != 0, args
        assert expected in result.stderr, (args, result.stderr)
    assert store.read_bytes() == before


def login_refusal(user, password):
    try:
        zelvar2.ZvAuth(user, password)
    except ValueError as e:
        return str(e)
    return None


@pytest.fixture
def full_store(store):
    """The store fixture plus bob, a second bound account of alice and two counter accounts."""
    steps = [(("add", "bob"), "bobs secret\n"), (("bind", "alice", "88002"), ""),
             (("counter", "add", "relay", "8888", "a001"), "relay pw\n"),
             (("counter", "add", "ctp", "9999", "c001", "app1"), "ctp pw\nauth code\n")]
    for args, stdin in steps:
        assert zvuser(store, *args, stdin=stdin).returncode == 0
    return store


@pytest.mark.parametrize("args, stdin, check", [
    (("passwd", "alice"), "new sesame\n", lambda before, after: (
        after["users"]["alice"]["salt"] != before["users"]["alice"]["salt"]
        and {k: after["users"]["alice"][k] for k in ("user_id", "accounts")}
        == {k: before["users"]["alice"][k] for k in ("user_id", "accounts")}
        and login_refusal("alice", "open sesame") == REFUSED_PREFIX + 'wrong password for user "alice"'
        and login_refusal("alice", "new sesame") is None)),
    (("remove", "alice"), "", lambda before, after: (
        sorted(after["users"]) == ["bob"] and after["counters"] == before["counters"]
        and "no user \"alice\"" in login_refusal("alice", "open sesame")
        and login_refusal("bob", "bobs secret") is None)),
    (("unbind", "alice", "88001"), "", lambda before, after: (
        after["users"]["alice"]["accounts"] == ["88002"]
        and login_refusal("alice", "open sesame") is None)),
    (("counter", "remove", "relay", "8888", "a001"), "", lambda before, after: (
        after["counters"] == {"ctp": before["counters"]["ctp"]} and after["users"] == before["users"])),
    (("counter", "remove", "ctp", "9999", "c001"), "", lambda before, after: (
        after["counters"] == {"relay": before["counters"]["relay"]})),
])
def test_zvuser_undoes_what_it_added_and_keeps_the_file_private(full_store, args, stdin, check):
    before = json.loads(full_store.read_text())
    result = zvuser(full_store, *args, stdin=stdin)
    assert result.returncode == 0, result.stderr
    after = json.loads(full_store.read_text())
    assert check(before, after), after
    assert stat.S_IMODE(full_store.stat().st_mode) == 0o600
    assert stat.S_IMODE(full_store.parent.stat().st_mode) == 0o700
    assert sorted(p.name for p in full_store.parent.iterdir()) == ["users.json", "users.json.lock"]
    assert "new sesame" not in full_store.read_text()


def test_zvuser_removals_of_what_is_not_there_change_nothing(full_store, tmp_path):
    before = full_store.read_bytes()
    cases = [
        (("passwd", "nobody"), "pw\n", "no user 'nobody'"),
        (("passwd", "alice"), "\n", "must not be empty"),
        (("remove", "nobody"), "", "no user 'nobody'"),
        (("unbind", "alice", "99999"), "", "account 99999 is not bound to user alice"),
        (("unbind", "nobody", "88001"), "", "no user 'nobody'"),
        (("counter", "remove", "relay", "8888", "a002"), "", "no relay account a002 of broker 8888"),
        (("counter", "remove", "ctp", "8888", "a001"), "", "no ctp account a001 of broker 8888"),
        (("counter", "remove", "femas", "8888", "a001"), "", "the counter kind must be one of"),
        (("counter", "remove", "relay", "8888"), "", "usage: zvuser"),
        (("remove",), "", "usage: zvuser"),
    ]
    for args, stdin, expected in cases:
        result = zvuser(full_store, *args, stdin=stdin)
        assert result.returncode != 0, args
        assert expected in result.stderr, (args, result.stderr)
    assert full_store.read_bytes() == before
    missing = tmp_path / "none" / "users.json"
    for args in (("remove", "alice"), ("passwd", "alice"), ("unbind", "alice", "1"),
                 ("counter", "remove", "relay", "8888", "a001")):
        result = zvuser(missing, *args, stdin="pw\n")
        assert result.returncode != 0 and "no user store at %s" % missing in result.stderr, args
    assert not missing.parent.exists()


@pytest.mark.parametrize("target, change, fix", [
    ("file", "chmod 620", "chmod 600"),
    ("folder", "chmod 770", "chmod 700"),
    ("file", "chown 65534", "chown 0"),
    ("folder", "chown 65534", "chown 0"),
])
@pytest.mark.parametrize("args", [("bind", "alice", "88003"), ("remove", "alice"), ("passwd", "alice"), ("list",),
                                  ("counter", "list")])
def test_zvuser_refuses_a_store_others_can_change(store, target, change, fix, args):
    if change.startswith("chown") and os.geteuid() != 0:
        pytest.skip("needs root to hand the store to another user")
    path = store if target == "file" else store.parent
    before = store.read_bytes()
    verb, value = change.split()
    if verb == "chmod":
        path.chmod(int(value, 8))
    else:
        os.chown(path, int(value), -1)
    result = zvuser(store, *args, stdin="pw\n")
    assert result.returncode != 0
    assert "fix it with: %s '%s'" % (fix, path) in result.stderr or \
        "fix it with: %s %s" % (fix, path) in result.stderr, result.stderr
    assert result.stdout == ""
    assert store.read_bytes() == before


def test_zvuser_list_without_a_store(tmp_path):
    result = zvuser(tmp_path / "none.json", "list")
    assert result.returncode == 0
    assert "zvuser add <name>" in result.stdout


def test_testkit_uses_zelvar2s_own_classes(store):
    kit = load_kit()
    auth = zelvar2.ZvAuth("alice", "open sesame")
    assert kit.auth_info(auth)[0]  # a zelvar2.ZvAuth is accepted as the C++ object
    with pytest.raises(TypeError):
        kit.auth_info(object())
    with pytest.raises(ValueError, match="unknown record type"):
        kit.make_node("future.Nothing")
    assert len(kit.record_types()) == 26


def test_a_store_nested_a_million_levels_deep_is_refused(store):
    store.write_text('{"version": 1, "users": {"alice": ' + "[" * 1_000_000 + "}}")
    with pytest.raises(ValueError) as err:
        zelvar2.ZvAuth("alice", "open sesame")
    assert "nested deeper than 1000 levels" in str(err.value)
    result = zvuser(store, "list")
    assert (result.returncode, result.stderr) == (1, "zvuser: cannot read %s: nested too deeply\n" % store)


def test_zvuser_list_shows_the_accounts_a_login_sees(store):
    data = json.loads(store.read_text())
    data["users"]["alice"]["accounts"] = [1, "88001", None, ["88002"], {"a": "b"}, "88003"]
    data["users"]["bob"] = dict(data["users"]["alice"], user_id="b0b", accounts="88004")
    data["users"]["carol"] = dict(data["users"]["alice"], user_id="ca201", accounts={"88005": 1})
    store.write_text(json.dumps(data))
    result = zvuser(store, "list")
    assert result.returncode == 0, result.stderr
    alice_id = data["users"]["alice"]["user_id"]
    assert result.stdout == "alice\t%s\t88001,88003\nbob\tb0b\t\ncarol\tca201\t\n" % alice_id
    # a binding puts a list in place of what is not one
    assert zvuser(store, "bind", "bob", "88006").returncode == 0
    assert zvuser(store, "list").stdout.splitlines()[1] == "bob\tb0b\t88006"


@pytest.mark.parametrize("depth, accepted", [(1000, True), (1001, False)])
def test_zvuser_reads_a_store_exactly_as_deep_as_a_login_does(store, depth, accepted):
    # the root object is the first level; "deep" adds the others
    data = json.loads(store.read_text())
    text = json.dumps(data)[:-1] + ', "deep": ' + "[" * (depth - 1) + "]" * (depth - 1) + "}"
    store.write_text(text)
    if accepted:
        zelvar2.ZvAuth("alice", "open sesame")
    else:
        with pytest.raises(ValueError, match="nested deeper than 1000 levels"):
            zelvar2.ZvAuth("alice", "open sesame")
    result = zvuser(store, "list")
    if accepted:
        assert (result.returncode, result.stderr) == (0, "")
        assert result.stdout.startswith("alice\t")
    else:
        assert (result.returncode, result.stderr) == (1, "zvuser: cannot read %s: nested too deeply\n" % store)
