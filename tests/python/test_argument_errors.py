"""Careless calls: an argument of the wrong type or value raises TypeError / ValueError naming
the argument and what it takes (texts a call's own documentation gives are kept), never the
binding layer's raw cast text, a failure at a later step, or a silently empty result."""

import pytest

import zelvar2
from api_scenario import make_env, run

SCENARIO = """
api = zelvar2.ZvApi(zelvar2.ZvSim(1000000, "S"), auth=AUTH, disable_print=True, _mock_date_time=IN_SESSION)
calls = {
    "string price": lambda: api.insert_order("SHFE.cu2205", "BUY", "OPEN", 1, "70000"),
    "list price": lambda: api.insert_order("SHFE.cu2205", "BUY", "OPEN", 1, [70000]),
    "symbols as a tuple": lambda: api.get_kline_serial(("SHFE.cu2205", "SHFE.cu2206"), 60, 3),
    "symbol None": lambda: api.get_kline_serial(None, 60, 3),
    "expired as text": lambda: api.query_quotes(ins_class="FUTURE", expired="no"),
    "has_night as text": lambda: api.query_cont_quotes(has_night="yes"),
    "has_A as a list": lambda: api.query_options("SSE.510050", has_A=[True]),
    "nearbys as text": lambda: api.query_all_level_finance_options("SSE.510050", 3.0, "CALL", nearbys="0"),
    "nearbys holding text": lambda: api.query_all_level_finance_options("SSE.510050", 3.0, "CALL", nearbys=[0, "1"]),
    "unit as text": lambda: api._delete_trading_unit("x"),
    "unit as a float": lambda: api._delete_trading_unit(2.5),
    "unit beyond int": lambda: api._delete_trading_unit(2 ** 40),
    "price as a number": lambda: zelvar2.TargetPosTask(api, "SHFE.cu2205", price=5),
}
emit({name: error_of(call) for name, call in calls.items()})
emit([len(api.get_kline_serial(["SHFE.cu2205"], 60, 3)), api.query_quotes(ins_class="FUTURE", expired=0) != []])
api.close()
"""

NUMBER = "a number or None"
TRI = "True, False or None"
NEARBYS = "an int or a list of int"
UNIT = 'an int from 0 to 99 or "ALL"'
PRICE_FN = '"ACTIVE", "PASSIVE" or a function of the direction'
EXPECTED = {
    "string price": ["TypeError", f"limit_price must be {NUMBER}, not str"],
    "list price": ["TypeError", f"limit_price must be {NUMBER}, not list"],
    "symbols as a tuple": ["TypeError", "symbol must be a str or a list of str, not tuple"],
    "symbol None": ["TypeError", "symbol must be a str or a list of str, not NoneType"],
    "expired as text": ["TypeError", f"expired must be {TRI}, not str"],
    "has_night as text": ["TypeError", f"has_night must be {TRI}, not str"],
    "has_A as a list": ["TypeError", f"has_A must be {TRI}, not list"],
    "nearbys as text": ["TypeError", f"nearbys must be {NEARBYS}, not str"],
    "nearbys holding text": ["TypeError", f"nearbys must be {NEARBYS}, not str"],
    "unit as text": ["TypeError", f"trading_unit must be {UNIT}, not str"],
    "unit as a float": ["TypeError", f"trading_unit must be {UNIT}, not float"],
    "unit beyond int": ["ValueError", "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."],
    "price as a number": ["TypeError", f"price must be {PRICE_FN}, not int"],
}


def test_wrong_arguments_of_the_api_calls_are_named(tmp_path):
    out = run(make_env(tmp_path), SCENARIO)
    errors, still_fine = out.values[-2], out.last
    assert errors == EXPECTED
    assert still_fine == [3, True]  # the calls still work with their arguments right


@pytest.mark.parametrize("balance, shown", [(-1, "-1.0"), (-0.01, "-0.01"), (float("nan"), "nan"),
                                            (float("inf"), "inf"), (float("-inf"), "-inf")])
def test_a_simulated_account_refuses_a_balance_it_could_never_hold(balance, shown):
    with pytest.raises(ValueError) as err:
        zelvar2.ZvSim(balance)
    assert str(err.value) == "init_balance must be a finite number not below 0, not " + shown
    assert zelvar2.ZvSim(0)._account_key  # an empty account is allowed
