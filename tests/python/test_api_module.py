"""The ZvApi class as the module registers it: methods in order, overloads, docstrings, the
holder classes ta, zvdatetime and tafunc."""

import pytest

import zelvar2
from api_scenario import make_env, run

CLOSE_DOC = ("\n    关闭Zelvar接口实例并释放相应资源\n\n    Example::\n        \n        from zelvar2 import ZvApi, ZvAuth\n\n"
             "        api = ZvApi(auth=ZvAuth(\"Halvex账户\", \"账户密码\")\n        api.close()\n\n    ")
GET_QUOTE_LIST_DOC = ("\n      获取指定合约列表的盘口行情.\n\n      Args:\n        symbols (list of str): 合约代码列表\n\n"
                      "      Returns:\n        list of :py:class:`~zelvar2.Quote`: 返回一个列表，每个元素为指定合约盘口行情引用。\n\n      ")


def test_methods_are_registered_in_order():
    methods = [name for name in vars(zelvar2.ZvApi) if not name.startswith("__") or name == "__init__"]
    # _pybind11_conduit_v1_ is pybind11's own.
    methods = [name for name in methods if name != "_pybind11_conduit_v1_"]
    assert methods[:8] == ["__init__", "close", "wait_update", "is_changing", "get_quote", "get_quote_list",
                           "get_tick_serial", "get_kline_serial"]


def test_module_rows_come_in_order():
    names = list(vars(zelvar2))
    order = ["ZvAuth", "ta", "zvdatetime", "tafunc", "ZvApi", "__version__"]
    assert [names.index(n) for n in order] == sorted(names.index(n) for n in order)


@pytest.mark.parametrize("method, first_line", [
    ("__init__", "创建Zelvar2 接口实例."),
    ("wait_update", "等待业务数据更新."),
    ("is_changing", "判定 obj 最近是否有更新"),
    ("get_quote", "获取指定合约的盘口行情"),
])
def test_long_docstrings_open_with_their_first_sentence(method, first_line):
    doc = getattr(zelvar2.ZvApi, method).__doc__
    # pybind11 puts the signature line first (of the first overload when there are several);
    # the docstring follows, opening with line feeds and indentation.
    signature = f"{method}(self: zelvar2.ZvApi"
    body = doc[doc.index(signature):].split("\n", 1)[1]
    assert body.lstrip("\n ").startswith(first_line)


@pytest.mark.parametrize("method, text", [("close", CLOSE_DOC), ("get_quote_list", GET_QUOTE_LIST_DOC)])
def test_short_docstrings_are_exact(method, text):
    # pybind11 writes the signature line, a blank line, the docstring and a line feed.
    assert getattr(zelvar2.ZvApi, method).__doc__.split("\n", 2)[2] == text + "\n"


def test_init_signature_and_defaults():
    doc = zelvar2.ZvApi.__init__.__doc__.split("\n", 1)[0]
    assert doc == ("__init__(self: zelvar2.ZvApi, account: object = None, auth: object = None, backtest: object = None,"
                   " web_gui: object = False, debug: object = False, disable_print: bool = False, _md_url: str = '',"
                   " _srandom: int = 0, _mock_date_time: int = 0) -> None")


@pytest.mark.parametrize("cls", ["ta", "zvdatetime", "tafunc"])
def test_holder_classes_import_their_module(cls):
    with pytest.raises(ModuleNotFoundError, match=f"No module named '{cls}'"):
        getattr(zelvar2, cls)()


def test_zvapi_objects_take_no_new_attributes(tmp_path):
    out = run(make_env(tmp_path), """
api = zelvar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=WEEKEND)
emit(error_of(setattr, api, "mine", 1))
""")
    assert out.last[0] == "AttributeError"
