"""The Python account classes ZvBaseAccount and ZvSim, outside any ZvApi."""

import re

import pytest

import zelvar2

NOT_READY = "ZvApi 实例未正确初始化."
NO_CLOSE_TODAY = "非上期所合约不支持平今 CLOSETODAY."


def test_base_class_cannot_be_made_and_zvsim_derives_from_it():
    with pytest.raises(TypeError):
        zelvar2.ZvBaseAccount()
    assert issubclass(zelvar2.ZvSim, zelvar2.ZvBaseAccount)
    assert isinstance(zelvar2.ZvSim(), zelvar2.ZvBaseAccount)


def test_account_key_defaults_to_the_object_address_and_is_read_only():
    a, b = zelvar2.ZvSim(), zelvar2.ZvSim()
    assert re.fullmatch(r"[1-9][0-9]*", a._account_key)
    assert a._account_key != b._account_key
    assert zelvar2.ZvSim(account_id="ZVSIM")._account_key == "ZVSIM"
    assert zelvar2.ZvSim(5000000, "acc")._account_key == "acc"  # an int balance converts
    with pytest.raises(AttributeError):
        a._account_key = "other"
    assert zelvar2.ZvBaseAccount._account_key.__doc__ == "账户 user_key"


@pytest.mark.parametrize("args", [("1000",), (1.0, 5), (1.0, "a", "b")])
def test_constructor_refuses_other_argument_types(args):
    with pytest.raises(TypeError):
        zelvar2.ZvSim(*args)


@pytest.mark.parametrize("make, argument", [
    (lambda: zelvar2.ZvSim(1e6, "ab\x00cd"), "account_id"),
    (lambda: zelvar2.ZvAccount("88\x0088", "a001", "pw"), "broker_id"),
    (lambda: zelvar2.ZvAccount("8888", "a001\x00", "pw"), "account_id"),
    (lambda: zelvar2.ZvCtp(broker_id="\x009999", user_name="c001", password="pw"), "broker_id"),
    (lambda: zelvar2.ZvCtp(broker_id="9999", app_id="app\x001", user_name="c001"), "app_id"),
    (lambda: zelvar2.ZvRohon(broker_id="RH", user_name="r0\x0001", password="pw"), "user_name"),
    (lambda: zelvar2.ZvAuth("ali\x00ce", "open sesame"), "user_name"),
], ids=["ZvSim", "ZvAccount broker", "ZvAccount account", "ZvCtp broker", "ZvCtp app", "ZvRohon user", "ZvAuth"])
def test_an_id_holding_a_nul_is_refused_when_the_object_is_made(make, argument):
    # Ids become record keys, which C texts would cut at the NUL (the backtest report then lost
    # the account's daily balances).
    with pytest.raises(ValueError) as err:
        make()
    assert str(err.value) == argument + " must not hold a NUL character"


def test_constructor_signature_and_docstring():
    doc = zelvar2.ZvSim.__init__.__doc__
    assert "init_balance: float = 10000000.0" in doc
    assert "account_id: str = ''" in doc
    for line in ("      Zelvar2模拟交易类.\n",
                 "      该类实现了一个本地的模拟账户，并且在内部完成撮合交易，在回测模式下，只能使用 ZvSim 账户来交易。\n",
                 "        init_balance (float): [可选]初始资金, 默认为 1000 万\n",
                 "        account_id (str):     [可选]帐号, 默认为 ZVSIM\n"):
        assert line in doc
    assert "获取指定合约模拟交易的每手保证金。" in zelvar2.ZvSim.get_margin.__doc__
    assert "设置指定合约模拟交易的每手保证金。" in zelvar2.ZvSim.set_margin.__doc__
    assert "设置指定合约模拟交易的每手手续费。" in zelvar2.ZvSim.set_commission.__doc__
    assert "获取指定合约模拟交易的每手手续费。" in zelvar2.ZvSim.get_commission.__doc__


@pytest.mark.parametrize("method", ["__init__", "get_margin", "set_margin", "set_commission", "get_commission"])
def test_docstring_lines_are_indented_six_or_eight_spaces(method):
    doc = getattr(zelvar2.ZvSim, method).__doc__
    own = doc[doc.index(" \n"):]  # pybind11's signature line comes first
    indents = {len(line) - len(line.lstrip(" ")) for line in own.split("\n") if line.strip()}
    assert indents <= {6, 8}, own
    assert 8 in indents


@pytest.mark.parametrize("call", [
    lambda s: s.set_margin("SHFE.cu2201", 100.0),
    lambda s: s.get_margin("SHFE.cu2201"),
    lambda s: s.set_commission("SHFE.cu2201", 50),
    lambda s: s.set_commission("SHFE.cu2201", 5, "CLOSETODAY"),
    lambda s: s.set_commission(symbol="DCE.m2201", commission=5, type="OPEN"),
    lambda s: s.get_commission("SHFE.cu2201"),
    lambda s: s.get_commission("SHFE.cu2201", type="OPEN"),
])
def test_settings_need_an_api_object(call):
    with pytest.raises(RuntimeError, match=re.escape(NOT_READY)):
        call(zelvar2.ZvSim())


@pytest.mark.parametrize("symbol", ["DCE.m2201", "INE.sc2201", "cu2201"])
def test_close_today_commission_is_refused_off_shfe_before_anything_else(symbol):
    with pytest.raises(ValueError, match=re.escape(NO_CLOSE_TODAY)):
        zelvar2.ZvSim().set_commission(symbol, 5.0, "CLOSETODAY")
