"""Mistyped calls of the constructors that take secrets (and of the other account kinds) raise a
TypeError naming the argument at fault, and no message ever shows a value given to them."""

import types

import pytest

from api_scenario import make_env, run

PW = "pw-Sekrit-7731"
AC = "ac-Sekrit-4410"

# (constructor call, expected exception type, text the message must hold)
CASES = [
    (f"zelvar2.ZvAccount(broker_id='8888', account_id='a001', password={PW!r}, td_url='x')",
     "TypeError", "unexpected keyword argument 'td_url'"),
    (f"zelvar2.ZvAccount('8888', 'a001', {PW!r}, 'one')", "TypeError", "argument 'default_trading_unit' must be int"),
    (f"zelvar2.ZvAccount(account_id='a001', password={PW!r})", "TypeError", "missing required argument 'broker_id'"),
    (f"zelvar2.ZvAccount('8888', 'a001', {PW!r}, 0, '', {AC!r})", "TypeError", "takes at most 5 arguments (6 given)"),
    (f"zelvar2.ZvAccount('8888', 'a001', {PW!r}, password={PW!r})", "TypeError",
     "multiple values for argument 'password'"),
    (f"zelvar2.ZvCtp(broker_id='9999', auth_code={AC!r}, user_name='c001', pasword={PW!r})", "TypeError",
     "unexpected keyword argument 'pasword'"),
    (f"zelvar2.ZvCtp('', '9999', 'app1', {AC!r}, 'c001', {PW!r}, '1')", "TypeError",
     "argument 'default_trading_unit' must be int, not str"),
    (f"zelvar2.ZvCtp('', '9999', 'app1', {AC!r}, 'c001', {PW!r}, 0, 0)", "TypeError",
     "takes at most 7 arguments (8 given)"),
    (f"zelvar2.ZvCtp(auth_code=7, password={PW!r})", "TypeError", "argument 'auth_code' must be str, not int"),
    (f"zelvar2.ZvRohon('', 'RH', 'app2', {AC!r}, 'r001', password={PW!r}, default_trading_unit=2**40)", "TypeError",
     "argument 'default_trading_unit' is out of range for int"),
    (f"zelvar2.ZvRohon(td_url='', app_id='app2', auth_code={AC!r}, user={PW!r})", "TypeError",
     "unexpected keyword argument 'user'"),
    (f"zelvar2.ZvRx({PW!r})", "TypeError", "argument 'default_trading_unit' must be int, not str"),
    (f"zelvar2.ZvRx(0, '', {PW!r})", "TypeError", "takes at most 2 arguments (3 given)"),
    (f"zelvar2.ZvRxStock(td_url={PW!r})", "TypeError", "unexpected keyword argument 'td_url'"),
    (f"zelvar2.ZvSim({PW!r})", "TypeError", "argument 'init_balance' must be float, not str"),
    (f"zelvar2.ZvSim(1.0, 'a', {PW!r})", "TypeError", "takes at most 2 arguments (3 given)"),
    (f"zelvar2.ZvAuth('alice', pasword={PW!r})", "TypeError", "unexpected keyword argument 'pasword'"),
    (f"zelvar2.ZvAuth({PW!r})", "TypeError", "missing required argument 'password'"),
    (f"zelvar2.ZvAuth('alice', {PW!r}, {AC!r})", "TypeError", "takes at most 2 arguments (3 given)"),
    (f"zelvar2.ZvAuth(user_name=None, password={PW!r})", "TypeError", "argument 'user_name' must be str, not NoneType"),
    (f"zelvar2.ZvApi(auth='alice,{PW}', bogus=1)", "TypeError", "unexpected keyword argument 'bogus'"),
    (f"zelvar2.ZvApi(None, 'alice,{PW}', _srandom='x')", "TypeError", "argument '_srandom' must be int, not str"),
    (f"zelvar2.ZvApi(None, 'alice,{PW}', None, False, False, False, '', 0, 0, 0)", "TypeError",
     "takes at most 9 arguments (10 given)"),
    (f"zelvar2.ZvApi(None, 'alice,{PW}', auth='alice,{PW}')", "TypeError", "multiple values for argument 'auth'"),
    # A text without a comma is both user name and password: its refusal does not repeat it.
    (f"zelvar2.ZvApi(auth='alice:{PW}')", "RuntimeError", "auth 文本中没有逗号"),
]


@pytest.fixture(scope="module")
def results(tmp_path_factory):
    env = make_env(tmp_path_factory.mktemp("secret_errors"))
    calls = ",\n".join(f"    lambda: {expr}" for expr, _, _ in CASES)
    out = run(env, f"""
import traceback
calls = [
{calls}
]
for call in calls:
    try:
        call()
        emit(None)
    except BaseException as e:
        emit([type(e).__name__, str(e), "".join(traceback.format_exception(e)), repr(e.args)])
""")
    assert len(out.values) == len(CASES), out.stderr
    return out


@pytest.mark.parametrize("index", range(len(CASES)), ids=[c[0][8:60] for c in CASES])
def test_a_wrong_call_names_the_argument_and_shows_no_secret(results, index):
    expr, kind, text = CASES[index]
    got = results.values[index]
    assert got is not None, expr
    name, message, trace, args = got
    assert name == kind and text in message, (expr, message)
    assert "Invoked with" not in trace
    for secret in (PW, AC):
        assert secret not in message and secret not in trace and secret not in args, (expr, trace)
    assert PW not in results.stderr and AC not in results.stderr


def test_every_constructor_is_a_pybind11_factory():
    # The deprecated placement-new form warns (FutureWarning) in every debug build.
    kit = pytest.importorskip("_zelvar2_testkit")
    import zelvar2
    # what the kit tells apart: a factory, another pybind11 function, anything else
    assert [kit.constructor_style(f) for f in (zelvar2.ZvSim.__init__, vars(zelvar2.ZvApi)["close"],
                                               object.__init__, len)] == ["factory", "not a constructor", None, None]
    styles = {name: kit.constructor_style(vars(cls)["__init__"]) for name, cls in vars(zelvar2).items()
              if isinstance(cls, type) and not issubclass(cls, BaseException)}
    assert {"ZvApi", "ZvAuth", "ZvAccount", "ZvSim", "ZvCtp", "ZvRohon", "ZvRx", "ZvRxStock"} <= \
        {name for name, style in styles.items() if style == "factory"}
    # the others have no constructor: pybind11's own slot, which refuses every call
    for name in (name for name, style in styles.items() if style != "factory"):
        cls = getattr(zelvar2, name)
        assert isinstance(vars(cls)["__init__"], types.WrapperDescriptorType), name
        with pytest.raises(TypeError, match="No constructor defined!"):
            cls()
