"""A lone ZvRxStock inside ZvApi: the trading names reach the securities paths, and the venue
keeps the rules of a mainland stock account. Each scenario runs in a fresh interpreter."""

import json
import re

import pytest

import zelvar2
from api_scenario import make_env, run

pytestmark = pytest.mark.skipif(not hasattr(zelvar2, "ZvRxStock"), reason="the securities account is not built yet")

TUESDAY = 1709603100000000000   # 2024-03-05 09:45 at UTC+8
WEDNESDAY = TUESDAY + 86400 * 10**9
TOKEN = re.compile(r"[0-9a-f]{64}")


@pytest.fixture
def env(tmp_path):
    env = make_env(tmp_path)
    with open(env["ZELVAR2_USERS"], encoding="utf-8") as f:
        env["TEST_USER_ID"] = next(iter(json.load(f)["users"].values()))["user_id"]
    return env


def test_buy_sells_only_the_next_trading_day_and_fees_follow_the_rules(env):
    out = run(env, f"""
import _zelvar2_testkit as kit
kit.set_journal(True)
acc = zelvar2.ZvRxStock()
api = zelvar2.ZvApi(acc, auth=AUTH, _mock_date_time={TUESDAY})
S = "SSE.600000"
q = api.get_quote(S)
buy = api.insert_order(S, "BUY", 100, q.upper_limit)
sell = api.insert_order(S, "SELL", 100, q.lower_limit)
pos = api.get_position(S)
acct = api.get_account()
day1 = {{"key": acc._account_key, "buy_type": type(buy).__name__, "buy_status": buy.status, "buy_left": buy.volume_left,
        "sell_status": sell.status, "sell_msg": sell.status_msg, "volume": pos.volume, "volume_his": pos.volume_his,
        "buy_fee": pos.buy_fee_today, "cost": pos.cost, "account_type": type(acct).__name__,
        "available": acct.available}}
trade_ids = [k for k in api._get_stock_trade()]
day1["trade"] = [api.get_trade(k).volume for k in trade_ids]
kit.mock_date_time({WEDNESDAY})
deadline = time.time() + 30
while api.get_position(S).volume_his != 100 and time.time() < deadline:
    api.wait_update(time.time() + 1)
q2 = api.get_quote(S)
sell2 = api.insert_order(S, "SELL", 100, q2.lower_limit)
pos = api.get_position(S)
acct = api.get_account()
trade = [t for t in api._get_stock_trade().values() if t.direction == "SELL"][0]
day2 = {{"sell_status": sell2.status, "sell_left": sell2.volume_left, "volume": pos.volume, "price": trade.price,
        "fee": trade.fee, "sell_fee": pos.sell_fee_today, "available": acct.available}}
logins = [m for code, m in kit.journal() if code == 10001]
emit({{"day1": day1, "day2": day2, "logins": logins}})
""")
    day1, day2 = out.last["day1"], out.last["day2"]
    assert day1["key"] == env["TEST_USER_ID"] + "-sim-securities"
    assert day1["buy_type"] == "SecuritiesOrder"
    assert (day1["buy_status"], day1["buy_left"]) == ("FINISHED", 0)
    assert day1["sell_status"] == "FINISHED"
    assert day1["sell_msg"] == "可卖股数不足: 可卖 0 股, 委托 100 股."
    assert (day1["volume"], day1["volume_his"]) == (100, 0)
    assert day1["buy_fee"] == 5.0  # 0.025% of about 1000 is below the minimum of 5
    assert day1["account_type"] == "SecurityAccount"
    assert day1["available"] == pytest.approx(10000000 - day1["cost"])
    assert day1["trade"] == [100]
    assert (day2["sell_status"], day2["sell_left"], day2["volume"]) == ("FINISHED", 0, 0)
    amount = day2["price"] * 100
    assert day2["fee"] == pytest.approx(5.0 + round(amount * 0.0005, 2))
    assert day2["sell_fee"] == day2["fee"]
    assert day2["available"] == pytest.approx(10000000 - day1["cost"] + amount - day2["fee"])
    [login] = out.last["logins"]
    assert login["password"] == "***" and "access_token" not in login
    assert login["broker_id"] == "Rexano股票模拟" and login["backend"] == 1
    assert not TOKEN.search("\n".join(out.lines) + out.stderr)


def test_refusals_reach_the_user_as_notices_and_finished_records(env):
    out = run(env, f"""
acc = zelvar2.ZvRxStock()
api = zelvar2.ZvApi(acc, auth=AUTH, _mock_date_time={TUESDAY})
S = "SSE.600000"
q = api.get_quote(S)
high = round(q.upper_limit + 0.01, 2)
over = api.insert_order(S, "BUY", 100, high)
odd = api.insert_order(S, "BUY", 150, q.lower_limit)
rest = api.insert_order(S, "BUY", 100, q.lower_limit)
alive = rest.status
found = api.get_order(rest.order_id) is not None
api.cancel_order(rest)
api.cancel_order(rest.order_id)
emit({{"over": [over.order_id, over.status, over.status_msg], "odd": [odd.status, odd.status_msg, odd.order_id],
      "rest": [alive, found, rest.status, rest.status_msg, rest.order_id], "limits": [q.lower_limit, q.upper_limit, high],
      "orders": sorted(api.get_order()), "lower_case": error_of(api.insert_order, S, "buy", 100, q.lower_limit),
      "account": api.get_account().available, "positions": len(api.get_position())}})
""")
    o = out.last
    local_id, status, msg = o["over"]
    assert local_id.startswith("zelvar2|") and status == "FINISHED"
    assert msg.startswith("委托价格 ") and "超出涨跌停价格范围" in msg
    assert "通知: 下单失败, 委托单ID:" + local_id + ", " + msg in "\n".join(out.lines)
    assert o["odd"][:2] == ["FINISHED", "买入股数 150 错误, 须为 100 股的整数倍."]
    assert o["rest"][:2] == ["ALIVE", True]
    assert o["rest"][2:4] == ["FINISHED", "已撤单"]
    rest_id = o["rest"][4]
    # The collection is the store's whole map of securities orders (local refusals included), by store key.
    key = env["TEST_USER_ID"] + "-sim-securities"
    assert o["orders"] == sorted([key + "|" + rest_id, key + "|" + local_id, key + "|" + o["odd"][2]])
    assert ("通知: 撤单失败, 委托单号:" + rest_id + ", 委托单 " + rest_id + " 已是最终状态, 不能撤单.") in "\n".join(out.lines)
    assert o["lower_case"][0] == "ValueError"
    assert o["account"] == 10000000.0
    assert o["positions"] == 0
    assert not TOKEN.search("\n".join(out.lines) + out.stderr)


@pytest.mark.parametrize("kind", ["ZvRx", "ZvRxStock"])
def test_another_gateway_fails_the_login_naming_it(env, kind):
    out = run(env, f"""
acc = zelvar2.{kind}(_td_url="wss://elsewhere.test/trade")
emit(error_of(zelvar2.ZvApi, acc, auth=AUTH, _mock_date_time={TUESDAY}))
""")
    assert out.last[0] == "RuntimeError"
    assert out.last[1].startswith('用户登录失败, 登录失败: 交易服务器地址 "wss://elsewhere.test/trade" 不受支持')
    assert not TOKEN.search("\n".join(out.lines) + out.stderr)
