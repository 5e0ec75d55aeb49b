// Python class ZvApi over ZvPythonApi, and the empty holder classes ta, zvdatetime, tafunc.
#include "api/api_binding.h"

#include <memory>
#include <string>

#include <pybind11/stl.h>

#include "api/api_fast_calls.h"
#include "api/api_impl.h"
#include "api/loop_thread.h"
#include "api/per_object_dispatch.h"
#include "common/call_errors.h"
#include "common/quiet_call.h"

namespace py = pybind11;

// Empty classes whose construction imports the Python module of the same name.
class Ta {};
class Datetime {};
class TaFunc {};

namespace Zelvar2 {

namespace {

// Text Python's help shows for ZvApi's constructor; it is passed as the last argument of the
// py::init definition below.
const char* const kInitDoc = R"doc(
        创建Zelvar2 接口实例.

        Args:
            account (None/ZvSim/list): [可选] 交易账户, 或由多个账户组成的列表:
                * None: 账户默认为模拟账户 ZvSim(10000000, "ZVSIM")

                * ZvSim 等账户对象; 列表中账户的 user_key 相同时, 后者替换前者

            auth (ZvAuth/str): [必填] 用户权限认证对象, 或 "用户名,密码" 形式的文本

            backtest (ZvBacktest): [可选] 进入回测模式, 其他取值为实盘模式

            web_gui (bool/str): [可选] 是否启用图形化界面功能, 默认为 False

            debug (bool/str): [可选] 日志文件: True 写入 /tmp/zelvar2/logs 下以启动时间命名的文件, 文本为文件名

            disable_print (bool): [可选] 是否禁用通知信息的打印, 默认为 False

        Example::

            from zelvar2 import ZvApi, ZvAuth
            api = ZvApi(auth=ZvAuth("Halvex账户", "账户密码"))
            quote = api.get_quote("SHFE.cu2201")
            while True:
                api.wait_update()
                print(quote.last_price)

        )doc";

const char* const kCloseDoc =
    "\n    关闭Zelvar接口实例并释放相应资源\n\n    Example::\n        \n        from zelvar2 import ZvApi, ZvAuth\n\n"
    "        api = ZvApi(auth=ZvAuth(\"Halvex账户\", \"账户密码\")\n        api.close()\n\n    ";

// AddFastMethods later copies the bound function's __doc__ onto the fast method that replaces
// wait_update, so this text survives the swap.
const char* const kWaitUpdateDoc = R"doc(
        等待业务数据更新.

        调用此函数将阻塞当前线程, 等待业务数据更新 (行情、委托、成交、持仓、资金) 后返回.

        Args:
            deadline (float): [可选] 指定截止时间, 自 unix epoch(1970-01-01 00:00:00 GMT) 以来的秒数(time.time()). 默认没有超时(无限等待)

        Returns:
            bool: 如果收到业务数据更新则返回 True, 如果到截止时间依然没有收到业务数据更新则返回 False

        Example::

            quote = api.get_quote("SHFE.cu2201")
            while api.wait_update():
                print(quote.last_price)

        )doc";

// Attached only to the first of the three is_changing overloads; pybind11 joins the overloads'
// signatures into one docstring.
const char* const kIsChangingDoc = R"doc(
        判定 obj 最近是否有更新

        当业务数据更新导致 wait_update 返回后可以使用该函数判断本次业务数据更新是否包含特定obj或其中某个字段.

        Args:
            obj (any): 任意业务对象, 包括 get_quote 返回的 quote, get_kline_serial 返回的 k_serial, get_account 返回的 account 等

            key (str/list of str): [可选] 需要判断的字段, 默认不检查字段
                * 不指定: 当该obj下的任意字段有更新时返回 True, 否则返回 False.
                * str: 当该obj下的指定字段有更新时返回 True, 否则返回 False.
                * list of str: 当该obj下的指定字段中的任何一个字段有更新时返回 True, 否则返回 False.

        Returns:
            bool: 如果本次业务数据更新包含了待判定的数据则返回 True, 否则返回 False.

        Example::

            quote = api.get_quote("SHFE.cu2201")
            while True:
                api.wait_update()
                if api.is_changing(quote, "last_price"):
                    print(quote.last_price)

        )doc";

const char* const kGetQuoteDoc = R"doc(
        获取指定合约的盘口行情

        Args:
            symbol (str): 指定合约代码, 格式为 交易所代码.合约代码, 例如 "SHFE.cu2201"

        Returns:
            :py:class:`~zelvar2.Quote`: 返回一个盘口行情引用. 其内容将在 wait_update 时更新.

        Example::

            quote = api.get_quote("SHFE.cu2201")
            print(quote.last_price, quote.datetime)

        )doc";

// Short and written with explicit line breaks, unlike the raw-string docs around it.
const char* const kGetQuoteListDoc =
    "\n      获取指定合约列表的盘口行情.\n\n      Args:\n        symbols (list of str): 合约代码列表\n\n      Returns:\n"
    "        list of :py:class:`~zelvar2.Quote`: 返回一个列表，每个元素为指定合约盘口行情引用。\n\n      ";

// The tick and kline docs belong to free functions bound as methods, which build the DataFrames
// outside ZvPythonApi.
const char* const kGetTickSerialDoc = R"doc(
        获取tick序列数据

        请求指定合约的Tick序列数据. 序列数据会随着时间推进自动更新

        Args:
            symbol (str): 指定合约代码.

            data_length (int): 需要获取的序列长度. 每个序列最大支持请求 8964 个数据

        Returns:
            pandas.DataFrame: 本函数总是返回一个 pandas.DataFrame 实例. 行数=data_length, 包含以下列:

            * id: 12345 tick序列号
            * datetime: 1501074872000000000 (tick从交易所发出的时间(按北京时间)，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数)
            * trading_day: 交易日
            * last_price: 3887.0 (最新价)
            * average: 3820.0 (当日均价)
            * highest: 3897.0 (当日最高价)
            * lowest: 3806.0 (当日最低价)
            * ask_price1 … ask_price5, ask_volume1 … ask_volume5: 卖一价至卖五价及其挂单量
            * bid_price1 … bid_price5, bid_volume1 … bid_volume5: 买一价至买五价及其挂单量
            * volume: 7823 (当日成交量)
            * amount: 19237841.0 (成交额)
            * open_interest: 1941 (持仓量)

        )doc";

const char* const kGetKlineSerialDoc = R"doc(
        获取k线序列数据

        请求指定合约及周期的K线数据. 序列数据会随着时间推进自动更新

        Args:
            symbol (str/list of str): 指定合约代码或合约代码列表.
                * str: 一个合约代码
                * list of str: 合约代码列表 (一次提取多个合约的K线并根据相同的时间向第一个合约(主合约)对齐)

            duration_seconds (int): K线数据周期, 以秒为单位

            data_length (int): 需要获取的序列长度. 默认200根, 返回的K线序列数据是从当前最新一根K线开始往回取data_length根

        Returns:
            pandas.DataFrame: 本函数总是返回一个 pandas.DataFrame 实例. 行数=data_length, 包含以下列:

            * datetime: 1501080715000000000 (K线起点时间(按北京时间)，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数)
            * id: 1234 (k线序列号)
            * open: 51450.0 (K线起始时刻的最新价)
            * high: 51450.0 (K线时间范围内的最高价)
            * low: 51450.0 (K线时间范围内的最低价)
            * close: 51450.0 (K线结束时刻的最新价)
            * volume: 11 (K线时间范围内的成交量)
            * open_oi: 27354 (K线起始时刻的持仓量)
            * close_oi: 27355 (K线结束时刻的持仓量)
            * duration: 60 (K线周期, 秒)
            * symbol: 合约代码; 多合约时第二个及以后的合约的列名带序号后缀 (datetime1, close1, symbol1 …)

        )doc";

// The trading names a lone securities account answers with its securities operations.
constexpr const char* kSecuritiesAliases[][2] = {
    {"get_account", "_get_stock_account"},   {"get_order", "_get_stock_order"},
    {"get_trade", "_get_stock_trade"},       {"get_position", "_get_stock_position"},
    {"insert_order", "_insert_stock_order"}, {"cancel_order", "_cancel_stock_order"},
};

}  // namespace

// Each class holds no data: constructing one imports the module of the same name through
// ImportQuietly, then returns an empty instance.
void BindingHolderClasses(py::module_& m) {
  py::class_<Ta>(m, "ta").def(py::init([] {
    ImportQuietly("ta");
    return std::make_unique<Ta>();
  }));
  py::class_<Datetime>(m, "zvdatetime").def(py::init([] {
    ImportQuietly("zvdatetime");
    return std::make_unique<Datetime>();
  }));
  py::class_<TaFunc>(m, "tafunc").def(py::init([] {
    ImportQuietly("tafunc");
    return std::make_unique<TaFunc>();
  }));
}

void BindingZvApi(py::module_& m) {
  ReadPlatform();
  ZvApiClass cls(m, "ZvApi");
  // The factory forwards all nine arguments unchanged, and returns a std::shared_ptr to match the
  // holder type ZvApiClass declares.
  cls.def(py::init([](py::object account, py::object auth, py::object backtest, py::object web_gui, py::object debug,
                      bool disable_print, const std::string& md_url, int32_t srandom, int64_t mock_date_time) {
            return std::make_shared<ZvPythonApi>(account, auth, backtest, web_gui, debug, disable_print, md_url,
                                                 srandom, mock_date_time);
          }),
          py::arg("account") = py::none(), py::arg("auth") = py::none(), py::arg("backtest") = py::none(),
          py::arg("web_gui") = false, py::arg("debug") = false, py::arg("disable_print") = false,
          py::arg("_md_url") = "", py::arg("_srandom") = 0, py::arg("_mock_date_time") = 0, kInitDoc);
  // `auth` may hold a password: a mistyped call names the argument, never a value.
  GuardConstructorErrors(cls, "ZvApi",
                         {{"account", ArgKind::kAny, false},
                          {"auth", ArgKind::kAny, false},
                          {"backtest", ArgKind::kAny, false},
                          {"web_gui", ArgKind::kAny, false},
                          {"debug", ArgKind::kAny, false},
                          {"disable_print", ArgKind::kBool, false},
                          {"_md_url", ArgKind::kStr, false},
                          {"_srandom", ArgKind::kInt, false},
                          {"_mock_date_time", ArgKind::kInt64, false}});
  // pybind11 tries the is_changing overloads in registration order: a str key first, then a list
  // of keys, then no key.
  cls
      .def(
          "close",
          [](ZvPythonApi& self) {
            // The loop-thread check guards only the Python close call; destruction reaches Close
            // without passing through this lambda.
            CheckLoopThread();  // the destructor closes from any thread
            self.Close();
          },
          kCloseDoc)
      .def("wait_update", &ZvPythonApi::RunOnce, py::arg("deadline") = 0.0, kWaitUpdateDoc)
      .def("is_changing", py::overload_cast<py::object, py::str>(&ZvPythonApi::IsChanging), kIsChangingDoc)
      .def("is_changing", py::overload_cast<py::object, py::list>(&ZvPythonApi::IsChanging))
      .def("is_changing", py::overload_cast<py::object>(&ZvPythonApi::IsChanging))
      .def("get_quote", &ZvPythonApi::GetQuote, py::arg("symbol"), kGetQuoteDoc)
      .def("get_quote_list", &ZvPythonApi::GetQuoteList, py::arg("symbols"), kGetQuoteListDoc)
      .def("get_tick_serial", &GetTickSerialFrame, py::arg("symbol") = "", py::arg("data_length") = 200,
           kGetTickSerialDoc)
      .def("get_kline_serial", &GetKlineSerialFrame, py::arg("symbol") = "", py::arg("duration_seconds") = 60,
           py::arg("data_length") = 200, kGetKlineSerialDoc);
  // Order matters here. Each binder appends after the previous one, and AddFastMethods reads
  // wait_update and insert_order from the class's __dict__, so both must already be registered
  // when it runs.
  BindingZvApiTrading(cls);
  BindingZvApiQueries(cls);
  BindingZvApiSecurities(cls);
  AddFastMethods(cls);

  // Keep this last: it wraps the trading names registered above.
  for (const auto& alias : kSecuritiesAliases) {
    // Each public trading name is paired with its securities twin. The callback hands
    // DispatchPerObject the instance's securities_aliases, so the choice is made per ZvApi object.
    DispatchPerObject(cls, alias[0], alias[1], [](py::handle self) {
      // The class's type record is looked up once, not on every call.
      static const py::detail::type_info* const type = py::detail::get_type_info(typeid(ZvPythonApi));
      // Loads self without conversion, using the cached type record instead of pybind11's per-call
      // lookup.
      py::detail::type_caster_generic caster(type);
      // A missing type record, a failed load or a null value falls back to pybind11's ordinary
      // cast, which throws a cast error for an object that is not a ZvApi.
      if (!type || !caster.load(self, false) || !caster.value) return self.cast<const ZvPythonApi&>().securities_aliases;
      // The caster has matched the registered ZvPythonApi type, so its value points at one.
      return static_cast<const ZvPythonApi*>(caster.value)->securities_aliases;
    });
  }
}

}  // namespace Zelvar2
