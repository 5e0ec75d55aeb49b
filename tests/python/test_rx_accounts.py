"""The simulated-trading service accounts ZvRx and ZvRxStock: their Python classes, and ZvRx
trading through ZvApi (scenarios in a fresh interpreter)."""

import json
import re

import pytest

import zelvar2
from api_scenario import make_env, run

pytestmark = pytest.mark.skipif(not hasattr(zelvar2, "ZvRx"), reason="the simulated-trading accounts are not built yet")

TUESDAY = 1709603100000000000   # 2024-03-05 09:45 at UTC+8
TOKEN = re.compile(r"[0-9a-f]{64}")
UNIT_TEXT = "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."
UNIT_LINE = "        default_trading_unit (int): [可选] 默认交易单元, 如果指定该参数, 后续下单查询等操作均视为对该交易单元的操作.\n"


@pytest.fixture
def env(tmp_path):
    env = make_env(tmp_path)
    with open(env["ZELVAR2_USERS"], encoding="utf-8") as f:
        env["TEST_USER_ID"] = next(iter(json.load(f)["users"].values()))["user_id"]
    return env


@pytest.mark.parametrize("kind, first_line", [
    ("ZvRx", "      Zelvar2 Rexano模拟交易类, Rexano模拟账户与Halvex账户相匹配"),
    ("ZvRxStock", "      Zelvar2 Rexano股票模拟交易类, Rexano模拟账户与Halvex账户相匹配\n"),
])
def test_classes_signatures_and_docstrings(kind, first_line):
    cls = getattr(zelvar2, kind)
    account = cls()
    assert isinstance(account, zelvar2.ZvBaseAccount)
    assert account._account_key == ""  # set by the login
    doc = cls.__init__.__doc__
    assert "default_trading_unit: int = 0" in doc and "_td_url: str = ''" in doc
    assert " \n" + first_line in doc
    assert "\n      Args:\n" + UNIT_LINE in doc
    for bad in (100, -1):
        with pytest.raises(ValueError, match=re.escape(UNIT_TEXT)):
            cls(bad)
    with pytest.raises(TypeError):
        cls("1")
    assert isinstance(cls(0, "wss://x/trade"), cls)


def test_classes_are_registered_in_order():
    names = [n for n in vars(zelvar2) if n in ("ZvBaseAccount", "ZvAccount", "ZvRx", "ZvSim", "ZvCtp", "ZvRohon",
                                                 "ZvRxStock")]
    order = ["ZvBaseAccount", "ZvAccount", "ZvRx", "ZvSim", "ZvCtp", "ZvRohon", "ZvRxStock"]
    assert names == [n for n in order if n in names]


def test_zvrx_logs_in_as_the_user_and_trades_one_order(env):
    out = run(env, f"""
import _zelvar2_testkit as kit
kit.set_journal(True)
acc = zelvar2.ZvRx()
api = zelvar2.ZvApi(acc, auth=AUTH, _mock_date_time={TUESDAY})
S = "SHFE.cu2404"
q = api.get_quote(S)
order = api.insert_order(S, "BUY", "OPEN", 1, q.upper_limit)
api.wait_update(time.time() + 0.2)
emit({{"key": acc._account_key, "status": order.status, "left": order.volume_left,
      "trades": len(api.get_trade()), "long": api.get_position(S).volume_long,
      "commission": api.get_account().commission,
      "logins": [m for code, m in kit.journal() if code == 1]}})
""")
    o = out.last
    uid = env["TEST_USER_ID"]
    assert o["key"] == uid
    assert (o["status"], o["left"], o["trades"], o["long"]) == ("FINISHED", 0, 1, 1)
    assert o["commission"] > 0
    [login] = o["logins"]
    assert (login["backend"], login["broker_id"], login["user_name"]) == (3, "Rexano模拟", uid)
    assert login["password"] == "***" and "access_token" not in login
    assert login["front_url"].startswith("wss://") and login["front_url"].endswith("/trade")
    text = "\n".join(out.lines)
    # The connection is announced before the login sets the key.
    assert "通知: 账户  与交易服务器的网络连接已建立." in text
    assert "通知: 账户 " + uid + ", 订单号:" in text
    assert not TOKEN.search(text + out.stderr)


def test_two_accounts_keyed_by_their_login_are_both_kept(env):
    # Both keys are empty until the login: neither account may replace the other.
    out = run(env, f"""
rx, stock = zelvar2.ZvRx(), zelvar2.ZvRxStock()
api = zelvar2.ZvApi([rx, stock], auth=AUTH, _mock_date_time={TUESDAY})
emit({{"keys": [rx._account_key, stock._account_key], "rx_balance": api.get_account(rx).balance,
      "no_account": error_of(api.get_account), "stock_trades": len(api._get_stock_trade())}})
""")
    uid = env["TEST_USER_ID"]
    assert out.last["keys"] == [uid, uid + "-sim-securities"]
    assert out.last["rx_balance"] == 10000000.0
    assert out.last["no_account"] == ["ValueError", "多账户模式下, 需要指定账户实例 account"]
    assert out.last["stock_trades"] == 0
