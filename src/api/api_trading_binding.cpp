// ZvApi's order and trading-record methods and their securities twins.
#include "api/api_binding.h"
#include "api/api_fast_calls.h"
#include "api/api_impl.h"

namespace py = pybind11;

namespace Zelvar2 {

namespace {

// Docstring for insert_order. It is handed to DefWithArgs together with the argument table
// kInsertOrderArgs, so the Args section here should list the same arguments as that table.
const char* const kInsertOrderDoc = R"doc(
        发送下单指令, 注意: 与 Zelvar 不同, Zelvar2 下单指令会立即发出, 无需等待用户调用 wait_update() 函数

        Args:
            symbol (str): 拟下单的合约 symbol, 格式为 交易所代码.合约代码, 例如 "SHFE.cu2201"

            direction (str): "BUY" 或 "SELL"

            offset (str): "OPEN", "CLOSE" 或 "CLOSETODAY" (上期所和上期能源分平今/平昨, 平今用 "CLOSETODAY", 平昨用 "CLOSE"; 其他交易所直接用 "CLOSE" 按照交易所的规则平仓)

            volume (int): 需要下单的手数

            limit_price (float): [可选] 下单价格, 默认市价单 (上期所、上期能源、中金所、上交所和深交所不支持市价单, 需填写此参数)

            account (ZvBaseAccount): [可选] 多账户模式下, 需要指定账户实例 account

            advanced (str): [可选] "FAK", "FOK". 默认为 None
                * None: 对于限价单, 任意手数成交, 委托单当日有效; 对于市价单, 立即成交, 剩余撤销
                * "FAK": 剩余即撤销, 指在指定价位成交, 剩余委托自动被系统撤销
                * "FOK": 全成或全撤, 指在指定价位要么全部成交, 否则全部自动被系统撤销 (郑商所期货品种不支持 FOK)

            trading_unit (int): [可选] 交易单元编号, 启用交易单元时需填写

        Returns:
            :py:class:`~zelvar2.Order`: 返回一个委托单对象引用. 其内容将在 wait_update 时更新.

        Example::

            order = api.insert_order("SHFE.cu2201", "BUY", "OPEN", 1, 70000.0)
            while order.status != "FINISHED":
                api.wait_update()
            print(order.volume_left)

        )doc";

// Docstring for cancel_order. It covers both accepted forms of the first argument: an Order object
// or an order-id string.
const char* const kCancelOrderDoc = R"doc(
        发送撤单指令, 注意: 与 Zelvar 不同, Zelvar2 撤单指令会立即发出, 无需等待用户调用 wait_update() 函数

        Args:
            order_or_order_id (str/Order): 拟撤委托单或单号

            account (ZvBaseAccount): [可选] 多账户模式下, 需要指定账户实例 account

        )doc";

// Docstring for get_account. Unlike the position, order and trade getters, get_account is
// registered without an explicit return-value policy.
const char* const kGetAccountDoc = R"doc(
        获取用户账户资金信息

        Args:
            account (ZvBaseAccount): [可选] 多账户模式下, 需要指定账户实例 account

            trading_unit (int): [可选] 交易单元编号

        Returns:
            :py:class:`~zelvar2.Account`: 返回一个账户对象引用. 其内容将在 wait_update 时更新.

        )doc";

// Docstring attached only to the get_position overload that takes a symbol. It still describes
// both the single-position result and the dict-like result returned when no symbol is given.
const char* const kGetPositionDoc = R"doc(
        获取用户持仓信息

        Args:
            symbol (str): [可选] 合约代码, 不填则返回所有持仓

            account (ZvBaseAccount): [可选] 多账户模式下, 需要指定账户实例 account

            trading_unit (int): [可选] 交易单元编号

        Returns:
            :py:class:`~zelvar2.Position`: 指定 symbol 时返回一个持仓对象引用; 不填 symbol 时返回 Positions, 其行为与 dict 相同, key 为合约代码. 其内容将在 wait_update 时更新.

        )doc";

// Docstring for get_order. It says a missing order id gives None, but that result comes from
// GetOrder, not from the binding here.
const char* const kGetOrderDoc = R"doc(
        获取用户委托单信息

        Args:
            order_id (str): [可选] 单号, 不填单号则返回所有委托单

            account (ZvBaseAccount): [可选] 多账户模式下, 需要指定账户实例 account

            trading_unit (int): [可选] 交易单元编号

        Returns:
            :py:class:`~zelvar2.Order`: 指定 order_id 时返回一个委托单对象引用 (无此单号时为 None); 不填时返回 Orders, 其行为与 dict 相同, key 为委托单号. 其内容将在 wait_update 时更新.

        )doc";

// Docstring for get_trade. It is shared by the id form and the form without an id, in the same way
// as the position and order docs.
const char* const kGetTradeDoc = R"doc(
        获取用户成交信息

        Args:
            trade_id (str): [可选] 成交号, 不填成交号则返回所有成交

            account (ZvBaseAccount): [可选] 多账户模式下, 需要指定账户实例 account

            trading_unit (int): [可选] 交易单元编号

        Returns:
            :py:class:`~zelvar2.Trade`: 指定 trade_id 时返回一个成交对象引用 (无此成交号时为 None); 不填时返回 Trades, 其行为与 dict 相同, key 为成交号.

        )doc";

// Docstring for _insert_stock_order, written as an escaped plain string rather than a raw string
// literal.
const char* const kInsertStockOrderDoc =
    "\n      股票委托下单\n \n      Args:\n        symbol (str): 拟下单的证券代码 symbol, 格式为 交易所代码.合约代码, 例如 "
    "\"SSE.600000\"\n\n        direction (str): \"BUY\" 或 \"SELL\"\n\n        volume (int): 委托下单股数\n\n      ";

}  // namespace

// Registers the futures-style trading calls on the API class. Each of get_position, get_order and
// get_trade is defined twice under one name, so pybind11 treats them as overloads and tries them
// in registration order. The form that takes an id or symbol is registered first, so a positional
// argument is tried as that id before the no-id form, which returns the whole collection, is
// tried.
void BindingZvApiTrading(ZvApiClass& cls) {
  // With reference_internal, Python does not take ownership of the returned object, and the API
  // instance is kept alive for as long as that object lives.
  const auto ref = py::return_value_policy::reference_internal;
  DefWithArgs(cls, "insert_order", &ZvPythonApi::InsertOrder, kInsertOrderArgs, kInsertOrderDoc);
  // Defaults shared by these calls: account is None and trading_unit is 0. cancel_order also
  // defaults its order argument to None.
  cls.def("cancel_order", &ZvPythonApi::CancelOrder, py::arg("order_or_order_id") = py::none(),
          py::arg("account") = py::none(), kCancelOrderDoc)
      .def("get_account", &ZvPythonApi::GetAccount, py::arg("account") = py::none(), py::arg("trading_unit") = 0,
           kGetAccountDoc)
      .def("get_position", &ZvPythonApi::GetPosition, py::arg("symbol"), py::arg("account") = py::none(),
           py::arg("trading_unit") = 0, ref, kGetPositionDoc)
      .def("get_position", &ZvPythonApi::GetPositions, py::arg("account") = py::none(), py::arg("trading_unit") = 0,
           ref)
      .def("get_order", &ZvPythonApi::GetOrder, py::arg("order_id"), py::arg("account") = py::none(),
           py::arg("trading_unit") = 0, ref, kGetOrderDoc)
      .def("get_order", &ZvPythonApi::GetOrders, py::arg("account") = py::none(), py::arg("trading_unit") = 0, ref)
      .def("get_trade", &ZvPythonApi::GetTrade, py::arg("trade_id"), py::arg("account") = py::none(),
           py::arg("trading_unit") = 0, ref, kGetTradeDoc)
      .def("get_trade", &ZvPythonApi::GetTrades, py::arg("account") = py::none(), py::arg("trading_unit") = 0, ref);
}

// Registers the securities counterparts under underscore-prefixed names. None of them takes
// account or trading_unit, and the getters take nothing but an optional id or symbol.
void BindingZvApiSecurities(ZvApiClass& cls) {
  const auto ref = py::return_value_policy::reference_internal;
  // When called with no arguments, the defaults are an empty symbol and direction, volume 0 and
  // limit_price None. These values reach InsertStockOrder as given.
  cls.def("_insert_stock_order", &ZvPythonApi::InsertStockOrder, py::arg("symbol") = "", py::arg("direction") = "",
          py::arg("volume") = 0, py::arg("limit_price") = py::none(), kInsertStockOrderDoc)
      .def("_cancel_stock_order", &ZvPythonApi::CancelStockOrder, py::arg("order_or_order_id") = py::none())
      .def("_get_stock_account", &ZvPythonApi::GetStockAccount, ref)
      .def("_get_stock_position", &ZvPythonApi::GetStockPosition, py::arg("symbol"), ref)
      .def("_get_stock_position", &ZvPythonApi::GetStockPositions, ref)
      .def("_get_stock_order", &ZvPythonApi::GetStockOrder, py::arg("order_id"), ref)
      .def("_get_stock_order", &ZvPythonApi::GetStockOrders, ref)
      .def("_get_stock_trade", &ZvPythonApi::GetStockTrade, py::arg("trade_id"), ref)
      .def("_get_stock_trade", &ZvPythonApi::GetStockTrades, ref);
}

}  // namespace Zelvar2
