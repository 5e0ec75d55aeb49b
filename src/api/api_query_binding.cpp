// ZvApi's trading-unit, instrument-query and margin-rate methods.
#include <pybind11/stl.h>

#include <string>

#include "api/api_binding.h"
#include "api/api_impl.h"

namespace py = pybind11;

namespace Zelvar2 {

namespace {

// Docstring for get_trading_unit, handed to cls.def below. It is an ordinary escaped string, while
// most of the later docstrings are raw strings, so its line breaks are spelled out as \n.
const char* const kGetTradingUnitDoc = " \n      查询交易单元信息.\n\n      Returns:\n          返回截止到现在有储存过数据的交易单元列表(有开仓委托但未成交的节点视为未存储过数据).\n\n     ";

// Docstring for _delete_trading_unit. The binding's default of py::int_(0) gives the "omitted or
// 0" case the text describes, so calling with no argument targets all trading units.
const char* const kDeleteTradingUnitDoc = " \n      删除本地存储的交易节点数据.\n\n      Args:\n        trading_unit(int/str): [可选] 计划删除的交易单元编号, 若需删除所有的交易单元, 参数值为 ALL\n        不填或填 0 时同样删除所有的交易单元.\n\n      ";

// Docstring for query_symbol_info. Its symbol argument reaches QuerySymbolInfo as an untyped
// py::object, so both the single-string form and the list form in this text pass through the
// binding without conversion.
const char* const kQuerySymbolInfoDoc = R"doc(
        查询合约信息.

        Args:
            symbol (str/list of str): 合约代码, 或合约代码列表, 例如 "SHFE.cu2201" 或 ["SHFE.cu2201", "DCE.m2205"]

        Returns:
            pandas.DataFrame: 每个合约一行 (列表中重复的合约对应重复的行), 列为合约的静态信息 (instrument_id,
            instrument_name, exchange_id, product_id, price_tick, volume_multiple, max_limit_order_volume,
            max_market_order_volume, underlying_symbol, strike_price, expired, expire_datetime, delivery_year,
            delivery_month, last_exercise_datetime, upper_limit, lower_limit, pre_settlement, pre_open_interest,
            pre_close). 返回的 DataFrame 是查询时刻的副本, 之后不会更新.

        注意:
            回测时 upper_limit, lower_limit, pre_settlement, pre_open_interest, pre_close 为 NaN;
            中金所合约没有涨跌停价 (upper_limit, lower_limit).

        Example::

            df = api.query_symbol_info(["SHFE.cu2201", "SHFE.cu2202"])
            print(df["volume_multiple"])

        )doc";

// Docstring for query_quotes. In the binding, each string filter defaults to "" and each yes/no
// filter defaults to None, which matches the "[可选]" markers here; an omitted argument arrives as
// that default rather than being absent.
const char* const kQueryQuotesDoc = R"doc(
        根据相应的参数发送合约服务请求查询，并返回查询结果.

        Args:
            ins_class (str): [可选] 合约类型
                * FUTURE: 期货
                * CONT: 主连
                * COMBINE: 组合
                * INDEX: 指数
                * OPTION: 期权
                * STOCK: 股票

            exchange_id (str): [可选] 交易所
                * CFFEX: 中金所
                * SHFE: 上期所
                * DCE: 大商所
                * CZCE: 郑商所
                * INE: 上海能源交易所(原油)
                * SSE: 上交所
                * SZSE: 深交所
                * GFEX: 广期所

            product_id (str): [可选] 品种 (股票、期权不能通过 product_id 筛选查询)

            expired (bool): [可选] 是否已下市
                * True: 只返回已下市的合约
                * False: 只返回未下市的合约
                * None: 不做筛选

            has_night (bool): [可选] 是否有夜盘
                * True: 只返回有夜盘的合约
                * False: 只返回没有夜盘的合约
                * None: 不做筛选

        Returns:
            list of str: 符合筛选条件的合约代码列表, 按合约代码排序. 不填 ins_class 时订阅期货、主连和指数合约.

        Example::

            ls = api.query_quotes(ins_class="FUTURE", product_id="au")
            ls = api.query_quotes(ins_class="FUTURE", exchange_id="SHFE", expired=False)

        )doc";

// Docstring for query_cont_quotes. Its three parameters are bound with the same defaults as the
// matching query_quotes parameters: "" for the strings and None for has_night.
const char* const kQueryContQuotesDoc = R"doc(
        根据填写的参数筛选，返回主力连续合约对应的标的合约列表.

        Args:
            exchange_id (str): [可选] 交易所 (按主连对应标的合约所在的交易所筛选)
                * CFFEX: 中金所
                * SHFE: 上期所
                * DCE: 大商所
                * CZCE: 郑商所
                * INE: 上海能源交易所(原油)
                * GFEX: 广期所

            product_id (str): [可选] 品种

            has_night (bool): [可选] 是否有夜盘
                * True: 只返回有夜盘的合约
                * False: 只返回没有夜盘的合约
                * None: 不做筛选

        Returns:
            list of str: 主连对应的标的合约代码列表, 按主连合约代码排序.

        Example::

            ls = api.query_cont_quotes(exchange_id="SHFE")
            ls = api.query_cont_quotes(product_id="cu")

        )doc";

const char* const kQueryOptionsDoc = R"doc(
        发送合约服务请求查询，查询符合条件的期权列表，并返回查询结果.

        Args:
            underlying_symbol (str): [可选] 标的合约

            option_class (str): [可选] 期权类型
                * CALL: 看涨期权
                * PUT: 看跌期权

            exercise_year (int): [可选] 最后行权日年份, 0 表示不筛选

            exercise_month (int): [可选] 最后行权日月份, 0 表示不筛选

            strike_price (float): [可选] 行权价格, 0.0 表示不按行权价筛选

            expired (bool): [可选] 是否已下市
                * True: 只返回已下市的期权
                * False: 只返回未下市的期权
                * None: 不做筛选

            has_A (bool): [可选] 是否含有 A (调整后的 ETF 期权的合约代码含有 A)
                * True: 只返回含有 A 的期权
                * False: 只返回不含 A 的期权
                * None: 不做筛选

        Returns:
            list of str: 符合筛选条件的期权合约代码列表, 按合约代码排序.

        Example::

            ls = api.query_options("SHFE.cu2206", option_class="CALL", expired=False)

        )doc";

// Docstring for query_all_level_options. The first three parameters are bound without defaults, so
// Python raises a TypeError if any of them is left out, matching the "[必填]" markers.
const char* const kQueryAllLevelOptionsDoc = R"doc(
        发送合约服务请求查询，查询符合条件的期权列表，返回全部的实值、平值、虚值期权

        Args:
            underlying_symbol (str): [必填] 标的合约

            underlying_price (float): [必填] 标的价格, 以此价格判断实值、平值、虚值

            option_class (str): [必填] 期权类型
                * CALL: 看涨期权
                * PUT: 看跌期权

            exercise_year (int): [可选] 最后行权日年份, 0 表示不筛选

            exercise_month (int): [可选] 最后行权日月份, 0 表示不筛选

            has_A (bool): [可选] 是否含有 A
                * True: 只返回含有 A 的期权
                * False: 只返回不含 A 的期权
                * None: 不做筛选

        Returns:
            list: [实值期权列表, 平值期权列表, 虚值期权列表], 每个列表按行权价从低到高排列 (含已下市的期权).
            与标的价格距离相同的两个行权价中, 较低者为平值期权.

        Example::

            in_money, at_money, out_of_money = api.query_all_level_options("SHFE.cu2206", 70000, "CALL")

        )doc";

// Docstring for query_all_level_finance_options. Although nearbys is marked required here, the
// binding gives it a default of None, so a call that omits it still reaches
// QueryAllLevelFinanceOptions.
const char* const kQueryAllLevelFinanceOptionsDoc = R"doc(
        发送合约服务请求查询，针对 ETF 期权和股指期权，只查询未下市合约，可以按照距离最后行权日的距离的远近，查询符合条件的期权列表，返回全部的实值、平值、虚值期权

        Args:
            underlying_symbol (str): [必填] 标的合约, 仅支持 "SSE.000300", "SSE.510050", "SSE.510300" 和 "SZSE.159919"

            underlying_price (float): [必填] 标的价格, 以此价格判断实值、平值、虚值

            option_class (str): [必填] 期权类型
                * CALL: 看涨期权
                * PUT: 看跌期权

            nearbys (int/list of int): [必填] 按最后行权日由近到远选择: 0 为最近的最后行权日, 1 为下一个, 以此类推;
                超出范围的值被忽略, 全部超出时返回所有最后行权日的期权

            has_A (bool): [可选] 是否含有 A
                * True: 只返回含有 A 的期权
                * False: 只返回不含 A 的期权
                * None: 不做筛选

        Returns:
            list: [实值期权列表, 平值期权列表, 虚值期权列表], 每个列表按行权价从低到高排列.

        Example::

            in_money, at_money, out_of_money = api.query_all_level_finance_options("SSE.510300", 4.5, "CALL", nearbys=[0, 1])

        )doc";

// Docstring for get_margin_rates. The account parameter is bound with a default of None, so
// single-account callers can omit it.
const char* const kGetMarginRatesDoc = R"doc(
        获取指定合约的保证金率

        注意: 仅支持直连 CTP 柜台的账户 (ZvCtp). 柜台限制每秒查询一次, 多次查询会排队等待, 建议在开盘前查询.

        Args:
            symbol (str): [必填] 合约代码

            account (ZvCtp): [可选] 多账户模式下, 需要指定账户实例 account

        Returns:
            list of float: [多头保证金率, 空头保证金率], 柜台未给出的保证金率为 NaN.

        )doc";

// query_symbol_info(self, symbol): the rows as a DataFrame that pandas reads from the JSON text.
py::object QuerySymbolInfoFrame(py::object self, py::object symbol) {
  // The cast to ZvPythonApi& raises a pybind11 cast error if self is some other type. The symbol
  // object is forwarded untouched, and the query result is handed to SymbolInfoFrame rather than
  // returned directly.
  return SymbolInfoFrame(self.cast<ZvPythonApi&>().QuerySymbolInfo(symbol));
}

}  // namespace

// Registers the query methods on the one class object passed by reference. Each py::arg default
// written here becomes the Python-visible default of that parameter.
void BindingZvApiQueries(ZvApiClass& cls) {
  // get_trading_unit is bound with no py::arg, so the Python method takes only self.
  cls.def("get_trading_unit", &ZvPythonApi::GetTradingUnits, kGetTradingUnitDoc)
      .def("_delete_trading_unit", &ZvPythonApi::DeleteTradingUnits, py::arg("trading_unit") = py::int_(0),
           kDeleteTradingUnitDoc)
      .def("query_symbol_info", &QuerySymbolInfoFrame, py::arg("symbol"), kQuerySymbolInfoDoc)
      .def("query_quotes", &ZvPythonApi::QueryQuotes, py::arg("ins_class") = "", py::arg("exchange_id") = "",
           py::arg("product_id") = "", py::arg("expired") = py::none(), py::arg("has_night") = py::none(),
           kQueryQuotesDoc)
      .def("query_cont_quotes", &ZvPythonApi::QueryContQuotes, py::arg("exchange_id") = "",
           py::arg("product_id") = "", py::arg("has_night") = py::none(), kQueryContQuotesDoc)
      .def("query_options", &ZvPythonApi::QueryOptions, py::arg("underlying_symbol") = "",
           py::arg("option_class") = "", py::arg("exercise_year") = 0, py::arg("exercise_month") = 0,
           py::arg("strike_price") = 0.0, py::arg("expired") = py::none(), py::arg("has_A") = py::none(),
           kQueryOptionsDoc)
      .def("query_all_level_options", &ZvPythonApi::QueryAllLevelOptions, py::arg("underlying_symbol"),
           py::arg("underlying_price"), py::arg("option_class"), py::arg("exercise_year") = 0,
           py::arg("exercise_month") = 0, py::arg("has_A") = py::none(), kQueryAllLevelOptionsDoc)
      .def("query_all_level_finance_options", &ZvPythonApi::QueryAllLevelFinanceOptions,
           py::arg("underlying_symbol"), py::arg("underlying_price"), py::arg("option_class"),
           py::arg("nearbys") = py::none(), py::arg("has_A") = py::none(), kQueryAllLevelFinanceOptionsDoc);
  // Puts further definitions on the same cls between the query chain and get_margin_rates. Because
  // cls is shared, any method name registered both there and here would become a pybind11 overload
  // rather than a replacement.
  BindingZvApiTradingStatus(cls);
  // Registered as its own statement after BindingZvApiTradingStatus has run, so its definition
  // follows those on the class.
  cls.def("get_margin_rates", &ZvPythonApi::GetMarginRates, py::arg("symbol"), py::arg("account") = py::none(),
           kGetMarginRatesDoc);
}

}  // namespace Zelvar2
