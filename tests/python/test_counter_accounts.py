"""The live account kinds ZvAccount (relay), ZvCtp and ZvRohon on the built-in counters: the
Python classes, tools/zvuser counter add, logins with right and wrong credentials, and one
order end to end. Scenarios that create a ZvApi run in a fresh interpreter."""

import inspect
import json
import os
import stat
import subprocess
import sys

import pytest

import zelvar2
from api_scenario import ZVUSER, interrupt, make_env, run

CTP = dict(broker_id="9999", app_id="app1", auth_code="auth-code-1", user_name="c001", password="ctp-secret")
ROHON = dict(broker_id="RH", app_id="app2", auth_code="auth-code-2", user_name="r001", password="rohon-secret")
RELAY = ("8888", "a001", "relay-secret")
SECRETS = ["ctp-secret", "rohon-secret", "relay-secret", "auth-code-1", "auth-code-2", "open sesame"]


def zvuser(env, *args, stdin=""):
    return subprocess.run([sys.executable, str(ZVUSER), *args], input=stdin, env=env, capture_output=True,
                          text=True, timeout=60)


@pytest.fixture
def env(tmp_path):
    env = make_env(tmp_path)
    for kind, acc in (("ctp", CTP), ("rohon", ROHON)):
        out = zvuser(env, "counter", "add", kind, acc["broker_id"], acc["user_name"], acc["app_id"],
                     stdin=acc["password"] + "\n" + acc["auth_code"] + "\n")
        assert out.returncode == 0, out.stderr
    out = zvuser(env, "counter", "add", "relay", RELAY[0], RELAY[1], stdin=RELAY[2] + "\n")
    assert out.returncode == 0, out.stderr
    return env


def test_zvuser_counter_add_stores_hashes_only(env):
    path = env["ZELVAR2_USERS"]
    text = open(path, encoding="utf-8").read()
    for secret in SECRETS:
        assert secret not in text
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    counters = json.loads(text)["counters"]
    assert counters["ctp"]["9999"]["c001"]["app_id"] == "app1"
    assert "app_id" not in counters["relay"]["8888"]["a001"]
    assert zvuser(env, "counter", "list").stdout.splitlines() == [
        "ctp\t9999\tc001\tapp1", "relay\t8888\ta001\t", "rohon\tRH\tr001\tapp2"]

    refused = [
        (("counter", "add", "ctp", "9999", "c001", "app1"), "pw\nac\n", "already exists"),
        (("counter", "add", "ctp", "9999", "c009"), "pw\nac\n", "usage"),
        (("counter", "add", "femas", "1", "c009", "app"), "pw\nac\n", "the counter kind must be one of"),
        (("counter", "add", "ctp", "9999", "c009", "app1"), "pw\n\n", "the auth code must not be empty"),
        (("counter", "add", "relay", "8888", "a009"), "\n", "the password must not be empty"),
    ]
    for args, stdin, text in refused:
        out = zvuser(env, *args, stdin=stdin)
        assert out.returncode != 0 and text in out.stderr, (args, out.stderr)


def test_constructors_signatures_and_docstrings():
    for cls in (zelvar2.ZvAccount, zelvar2.ZvCtp, zelvar2.ZvRohon):
        assert issubclass(cls, zelvar2.ZvBaseAccount)
    names = [n for n, _ in inspect.getmembers(zelvar2, inspect.isclass)]
    assert {"ZvAccount", "ZvCtp", "ZvRohon"} <= set(names)

    relay = zelvar2.ZvAccount("8888", "a001", "pw")
    assert relay._account_key == "a001"
    ctp = zelvar2.ZvCtp()
    assert ctp._account_key == ""
    assert zelvar2.ZvRohon(user_name="r001")._account_key == "r001"
    with pytest.raises(AttributeError):
        relay._account_key = "x"
    with pytest.raises(TypeError):
        zelvar2.ZvAccount("8888", "a001")
    for make in (lambda u: zelvar2.ZvAccount("8888", "a001", "pw", u), lambda u: zelvar2.ZvCtp(default_trading_unit=u),
                 lambda u: zelvar2.ZvRohon(default_trading_unit=u)):
        for unit in (100, -1):
            with pytest.raises(ValueError, match="^交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.$"):
                make(unit)

    relay_doc = zelvar2.ZvAccount.__init__.__doc__
    assert "Zelvar2实盘类,  通过中继服务器接入券商柜台." in relay_doc
    assert "(self: zelvar2.ZvAccount, broker_id: str, account_id: str, password: str, " \
           "default_trading_unit: int = 0, _td_url: str = '') -> None" in relay_doc
    ctp_doc = zelvar2.ZvCtp.__init__.__doc__
    for line in ("Zelvar2 实盘(直连CTP)账户类.", "创建Zelvar实盘(直连CTP)实例。",
                 "td_url (str):               [必填]CTP柜台地址.",
                 "broker_id (str):            [必填]CTP交易前置的Broker ID, eg: 2020.",
                 "app_id (str):               [必填]期货公司授权ID.",
                 "auth_code (str):            [必填]期货公司授权码.",
                 "user_name (str):            [必填]帐号.", "password (str):             [必填]密码."):
        indent = "        " if "(str)" in line else "      "
        assert "\n" + indent + line + "\n" in ctp_doc, line
    rohon_doc = zelvar2.ZvRohon.__init__.__doc__
    assert "Zelvar2 融航资管账户类." in rohon_doc and "创建融航资管账户实例。" in rohon_doc
    assert "td_url: str = '', broker_id: str = '', app_id: str = '', auth_code: str = '', " \
           "user_name: str = '', password: str = '', default_trading_unit: int = 0" in rohon_doc


MAKE = {
    "ctp": "zelvar2.ZvCtp(**{kw})",
    "rohon": "zelvar2.ZvRohon(**{kw})",
    "relay": "zelvar2.ZvAccount(*{args})",
}

LOGINS = [
    # (name, account expression, expected error or None)
    ("ctp", MAKE["ctp"].format(kw=CTP), None),
    ("ctp wrong password", MAKE["ctp"].format(kw=dict(CTP, password="nope")), "用户登录失败, 登录失败: 帐号或密码错误."),
    ("ctp unknown broker", MAKE["ctp"].format(kw=dict(CTP, broker_id="4040")),
     "用户登录失败, 登录失败: 期货公司 4040 不在本地柜台, 请先登记帐号: tools/zvuser counter add ctp 4040 <帐号>."),
    ("ctp wrong app id", MAKE["ctp"].format(kw=dict(CTP, app_id="app2")),
     "用户登录失败, 登录失败: 客户端认证失败, AppID 或授权码错误."),
    ("ctp wrong auth code", MAKE["ctp"].format(kw=dict(CTP, auth_code="auth-code-2")),
     "用户登录失败, 登录失败: 客户端认证失败, AppID 或授权码错误."),
    ("ctp other front", MAKE["ctp"].format(kw=dict(CTP, td_url="tcp://180.168.146.187:10201")),
     "用户登录失败, 登录失败: 无法连接交易前置 tcp://180.168.146.187:10201, 本地柜台只接受空地址或 ostrel://counter."),
    ("rohon", MAKE["rohon"].format(kw=dict(ROHON, td_url="ostrel://counter")), None),
    ("rohon wrong password", MAKE["rohon"].format(kw=dict(ROHON, password="ctp-secret")),
     "用户登录失败, 登录失败: 帐号或密码错误."),
    ("rohon wrong auth code", MAKE["rohon"].format(kw=dict(ROHON, auth_code="auth-code-1")),
     "用户登录失败, 登录失败: 客户端认证失败, AppID 或授权码错误."),
    ("relay", MAKE["relay"].format(args=RELAY), None),
    ("relay wrong password", MAKE["relay"].format(args=(RELAY[0], RELAY[1], "rohon-secret")),
     "用户登录失败, 登录失败: 帐号或密码错误."),
    ("relay unknown broker", MAKE["relay"].format(args=("4040", RELAY[1], RELAY[2])),
     "该期货公司 - 4040 暂不支持 Zelvar2 登录，请联系期货公司."),
    ("relay other front", MAKE["relay"].format(args=RELAY + (0, "tcp://relay.example:7001")),
     "用户登录失败, 登录失败: 无法连接交易前置 tcp://relay.example:7001, 本地柜台只接受空地址或 ostrel://counter."),
]


@pytest.mark.parametrize("name,account,error", LOGINS, ids=[c[0] for c in LOGINS])
def test_login_with_right_and_wrong_credentials(env, name, account, error):
    out = run(env, f"""
acc = {account}
emit(error_of(lambda: zelvar2.ZvApi(acc, auth=AUTH)))
""")
    assert out.last == (None if error is None else ["RuntimeError", error])
    for secret in SECRETS:
        assert secret not in out.stderr and all(secret not in line for line in out.lines), secret
    # Only an account the counter accepted is bound to the user.
    bound = json.load(open(env["ZELVAR2_USERS"], encoding="utf-8"))["users"]["alice"]["accounts"]
    key = {"ctp": CTP["user_name"], "rohon": ROHON["user_name"], "relay": RELAY[1]}[name.split()[0]]
    assert bound == ([] if error else [key])


@pytest.mark.parametrize("kind", ["ctp", "rohon", "relay"])
def test_each_kind_trades_one_order_end_to_end(env, kind):
    account = {"ctp": MAKE["ctp"].format(kw=CTP), "rohon": MAKE["rohon"].format(kw=ROHON),
               "relay": MAKE["relay"].format(args=RELAY)}[kind]
    out = run(env, f"""
acc = {account}
api = zelvar2.ZvApi(acc, auth=AUTH, _mock_date_time=1709603100000000000)  # 2024-03-05 09:45 at UTC+8
sym = "SHFE.cu2404"
quote = api.get_quote(sym)
order = api.insert_order(sym, "BUY", "OPEN", 1, quote.ask_price1)
while order.status != "FINISHED":
    api.wait_update()
emit({{"key": acc._account_key, "left": order.volume_left, "pos": api.get_position(sym).pos_long,
       "trades": len(api.get_trade()), "balance": api.get_account().balance}})
api.close()
""")
    v = out.last
    assert v["key"] == {"ctp": "c001", "rohon": "r001", "relay": "a001"}[kind]
    assert (v["left"], v["pos"], v["trades"]) == (0, 1, 1)
    assert v["balance"] > 0
    users = json.load(open(env["ZELVAR2_USERS"], encoding="utf-8"))["users"]
    assert users["alice"]["accounts"] == [v["key"]], "the login bound the account to the user"
    for secret in SECRETS:
        assert secret not in out.stderr and all(secret not in line for line in out.lines), secret


def test_margin_rates_come_from_a_logged_in_ctp_account_only(env):
    out = run(env, f"""
ctp = {MAKE["ctp"].format(kw=CTP)}
rohon = {MAKE["rohon"].format(kw=ROHON)}
api = zelvar2.ZvApi([ctp, rohon], auth=AUTH, disable_print=True, _mock_date_time=1709603100000000000)
sym = "SHFE.cu2404"
q = api.get_quote(sym)
emit({{"rates": api.get_margin_rates(sym, ctp), "again": api.get_margin_rates(symbol=sym, account=ctp),
       "ratio": q.margin / (q.pre_settlement * q.volume_multiple),
       "rohon": error_of(api.get_margin_rates, sym, rohon)}})
api.close()
""")
    v = out.last
    long_rate, short_rate = v["rates"]
    assert 0 < long_rate < 1 and short_rate == long_rate
    assert long_rate == pytest.approx(v["ratio"], rel=1e-9)
    assert v["again"] == v["rates"]
    assert v["rohon"] == ["ValueError", "保证金率查询暂时仅支持直连 CTP 柜台使用."]


# Waits during ZvApi construction that a counter which never answers would hold for 30 s.
WAITS = [
    ("relay login, ZvSyncRequest", 1, MAKE["relay"].format(args=RELAY)),
    ("ctp login, readiness wait", 1, MAKE["ctp"].format(kw=CTP)),
    ("instrument subscription, ZvSyncRequest", 20001, "None"),
]


@pytest.mark.parametrize("name,code,account", WAITS, ids=[w[0] for w in WAITS])
def test_ctrl_c_ends_the_construction_waits(env, name, code, account):
    out = interrupt(env, f"""
import _zelvar2_testkit as kit
kit.inject_no_answer({code})
acc = {account}
""", "zelvar2.ZvApi(acc, auth=AUTH, disable_print=True)")
    assert out.last == ["KeyboardInterrupt", 0, 0], out.stderr
    assert out.returncode == 0, out.stderr
