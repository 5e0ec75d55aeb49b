/*
 * Registers the account classes with a pybind11 module so Python code can construct them and call
 * into C++. ZvBaseAccount is registered first because every other class here names it as its base.
 * Every class is held by std::shared_ptr, so Python and C++ can hold the same object. Two
 * templates cover the kinds whose constructors share a parameter list: service accounts take a
 * unit and an underscore-prefixed front address, and counter accounts take six strings and a unit.
 * ZvSim builds through a factory that checks the starting balance first, and it adds per-symbol
 * margin and commission setters and getters.
 */
#include "accounts/account_binding.h"

#include <cmath>
#include <memory>
#include <string>

#include "accounts/zv_account.h"
#include "accounts/zv_base_account.h"
#include "accounts/zv_ctp.h"
#include "accounts/zv_rohon.h"
#include "accounts/zv_rx.h"
#include "accounts/zv_rx_stock.h"
#include "accounts/zv_sim.h"

namespace py = pybind11;

namespace Zelvar2 {

namespace {

// Each docstring constant is passed as the last argument of a def, where pybind11 takes it as the
// Python docstring of that constructor or method, so its text is what Python's help shows.
const char* const kZvRxInitDoc =
    " \n"
    "      Zelvar2 Rexano模拟交易类, Rexano模拟账户与Halvex账户相匹配, 账户信息在 Halvex 的各个客户端产品之间同步.\n"
    "\n"
    "      Args:\n"
    "        default_trading_unit (int): [可选] 默认交易单元, 如果指定该参数, 后续下单查询等操作均视为对该交易单元的操作.\n"
    "      ";

const char* const kZvRxStockInitDoc =
    " \n"
    "      Zelvar2 Rexano股票模拟交易类, Rexano模拟账户与Halvex账户相匹配\n"
    "\n"
    "      Args:\n"
    "        default_trading_unit (int): [可选] 默认交易单元, 如果指定该参数, 后续下单查询等操作均视为对该交易单元的操作.\n"
    "      ";

const char* const kZvAccountInitDoc =
    "\n"
    "      Zelvar2实盘类,  通过中继服务器接入券商柜台.\n"
    "\n"
    "      Args:\n"
    "        broker_id (str):            [必填] 期货公司, 支持的期货公司列表见 https://www.halvex.example/zelvar2/brokers.html.\n"
    "\n"
    "        account_id (str):           [必填] 帐号.\n"
    "\n"
    "        password (str):             [必填] 密码.\n"
    "\n"
    "        default_trading_unit (int): [可选] 默认交易单元, 如果指定该参数, 后续下单查询等操作均视为对该交易单元的操作.\n"
    "      ";

const char* const kZvCtpInitDoc =
    " \n"
    "      Zelvar2 实盘(直连CTP)账户类.\n"
    "\n"
    "      创建Zelvar实盘(直连CTP)实例。\n"
    "\n"
    "      Args:\n"
    "        td_url (str):               [必填]CTP柜台地址.\n"
    "\n"
    "        broker_id (str):            [必填]CTP交易前置的Broker ID, eg: 2020.\n"
    "\n"
    "        app_id (str):               [必填]期货公司授权ID.\n"
    "\n"
    "        auth_code (str):            [必填]期货公司授权码.\n"
    "\n"
    "        user_name (str):            [必填]帐号.\n"
    "\n"
    "        password (str):             [必填]密码.\n"
    "\n"
    "        default_trading_unit (int): [可选] 默认交易单元, 如果指定该参数, 后续下单查询等操作均视为对该交易单元的操作.\n"
    "      ";

const char* const kZvRohonInitDoc =
    " \n"
    "      Zelvar2 融航资管账户类.\n"
    "\n"
    "      创建融航资管账户实例。\n"
    "\n"
    "      Args:\n"
    "        td_url (str):               [必填]CTP柜台地址.\n"
    "\n"
    "        broker_id (str):            [必填]CTP交易前置的Broker ID, eg: 2020.\n"
    "\n"
    "        app_id (str):               [必填]期货公司授权ID.\n"
    "\n"
    "        auth_code (str):            [必填]期货公司授权码.\n"
    "\n"
    "        user_name (str):            [必填]帐号.\n"
    "\n"
    "        password (str):             [必填]密码.\n"
    "\n"
    "        default_trading_unit (int): [可选] 默认交易单元, 如果指定该参数, 后续下单查询等操作均视为对该交易单元的操作.\n"
    "\n"
    "      Example::\n"
    "\n"
    "        # 登录融航资管演示柜台\n"
    "        account = ZvRohon(td_url=\"ostrel://counter\", broker_id=\"RohonDemo\", app_id=\"demo_app\",\n"
    "                          auth_code=\"授权码\", user_name=\"帐号\", password=\"密码\")\n"
    "        api = ZvApi(account, auth=\"user,password\")\n"
    "      ";

const char* const kZvSimInitDoc =
    " \n"
    "      Zelvar2模拟交易类.\n"
    "\n"
    "      该类实现了一个本地的模拟账户，并且在内部完成撮合交易，在回测模式下，只能使用 ZvSim 账户来交易。\n"
    "\n"
    "      Args:\n"
    "        init_balance (float): [可选]初始资金, 默认为 1000 万\n"
    "\n"
    "        account_id (str):     [可选]帐号, 默认为 ZVSIM\n"
    "      ";

// The four method docstrings belong to the ZvSim methods bound below. Their defaults of ALL match
// the py::arg defaults given there, so a change to either must be made in both places.
const char* const kGetMarginDoc =
    " \n"
    "      获取指定合约模拟交易的每手保证金。\n"
    "\n"
    "      Args:\n"
    "        symbol (str): 合约代码 (只支持期货合约)\n"
    "\n"
    "      Returns:\n"
    "        float: 返回合约模拟交易的每手保证金\n"
    "      ";

const char* const kSetMarginDoc =
    " \n"
    "      设置指定合约模拟交易的每手保证金。\n"
    "\n"
    "      Args:\n"
    "        symbol (str): 合约代码 (只支持期货合约)\n"
    "\n"
    "        margin (float): 每手保证金\n"
    "\n"
    "      Returns:\n"
    "        float: 设置的每手保证金\n"
    "\n"
    "      Example::\n"
    "\n"
    "        sim = ZvSim()\n"
    "        api = ZvApi(sim, auth=\"user,password\")\n"
    "        sim.set_margin(\"SHFE.cu2201\", 26000)\n"
    "        print(sim.get_margin(\"SHFE.cu2201\"))\n"
    "      ";

const char* const kSetCommissionDoc =
    " \n"
    "      设置指定合约模拟交易的每手手续费。\n"
    "\n"
    "      Args:\n"
    "        symbol (str): 合约代码 (只支持期货合约)\n"
    "\n"
    "        commission (float): 每手手续费\n"
    "\n"
    "        type (str): [可选]手续费类型, 默认为 ALL\n"
    "        ALL: 开仓、平仓、平今手续费都设置为 commission\n"
    "        OPEN: 只设置开仓手续费\n"
    "        CLOSE: 只设置平仓手续费\n"
    "        CLOSETODAY: 只设置平今手续费, 仅支持上期所合约\n"
    "\n"
    "      Returns:\n"
    "        float: 设置的每手手续费\n"
    "\n"
    "      Example::\n"
    "\n"
    "        sim = ZvSim()\n"
    "        api = ZvApi(sim, auth=\"user,password\")\n"
    "        sim.set_commission(\"SHFE.cu2201\", 50)\n"
    "        sim.set_commission(\"SHFE.cu2201\", 10, \"CLOSETODAY\")\n"
    "        print(sim.get_commission(\"SHFE.cu2201\", \"CLOSETODAY\"))\n"
    "      ";

const char* const kGetCommissionDoc =
    " \n"
    "      获取指定合约模拟交易的每手手续费。\n"
    "\n"
    "      Args:\n"
    "        symbol (str): 合约代码 (只支持期货合约)\n"
    "\n"
    "        type (str): [可选]手续费类型, 默认为 ALL\n"
    "        ALL: 合约的每手手续费 (以 ALL 设置的手续费会写入合约信息)\n"
    "        OPEN: 开仓的每手手续费\n"
    "        CLOSE: 平仓的每手手续费\n"
    "        CLOSETODAY: 平今的每手手续费\n"
    "        OPEN、CLOSE、CLOSETODAY 未设置时返回合约的每手手续费\n"
    "\n"
    "      Returns:\n"
    "        float: 返回合约模拟交易的每手手续费\n"
    "      ";

// A service account class: (default_trading_unit, _td_url).
template <typename T>
void BindServiceAccount(py::module_& m, const char* name, const char* doc) {
  // T must have a constructor taking (int, const std::string&) in that order, or the instantiation
  // fails to compile. pybind11 maps keywords onto it by position. For example, ZvRx(5) reaches C++
  // as (5, "") and ZvRx() reaches it as (0, "").
  py::class_<T, ZvBaseAccount, std::shared_ptr<T>>(m, name)
      .def(py::init<int, const std::string&>(), py::arg("default_trading_unit") = 0, py::arg("_td_url") = "", doc);
}

// A counter account class: (td_url, broker_id, app_id, auth_code, user_name, password, default_trading_unit).
template <typename T>
void BindCounterAccount(py::module_& m, const char* name, const char* doc) {
  // The py::arg names must follow the constructor's parameter order, because pybind11 maps them by
  // position. Every argument has a default, so ZvCtp() with no arguments reaches C++ with six
  // empty strings and unit 0. The marks in the docstring that call these fields required are not
  // enforced by this binding.
  py::class_<T, ZvBaseAccount, std::shared_ptr<T>>(m, name)
      .def(py::init<const std::string&, const std::string&, const std::string&, const std::string&,
                    const std::string&, const std::string&, int>(),
           py::arg("td_url") = "", py::arg("broker_id") = "", py::arg("app_id") = "", py::arg("auth_code") = "",
           py::arg("user_name") = "", py::arg("password") = "", py::arg("default_trading_unit") = 0, doc);
}

}  // namespace

void BindingZvAccount(py::module_& m) {
  // The base is registered before any derived class because pybind11 refuses a class whose named
  // base type it does not yet know. _account_key is read-only and returns user_key by value.
  py::class_<ZvBaseAccount, std::shared_ptr<ZvBaseAccount>>(m, "ZvBaseAccount")
      .def_property_readonly(
          "_account_key", [](const ZvBaseAccount& self) { return self.user_key; }, "账户 user_key");

  // broker_id, account_id and password have no default, so Python must pass them. Leaving _td_url
  // at "" makes ZvAccount::Login look the front address up by broker_id.
  py::class_<ZvAccount, ZvBaseAccount, std::shared_ptr<ZvAccount>>(m, "ZvAccount")
      .def(py::init<const std::string&, const std::string&, const std::string&, int, const std::string&>(),
           py::arg("broker_id"), py::arg("account_id"), py::arg("password"), py::arg("default_trading_unit") = 0,
           py::arg("_td_url") = "", kZvAccountInitDoc);

  BindServiceAccount<ZvRx>(m, "ZvRx", kZvRxInitDoc);

  // ZvSim is built through a factory lambda rather than py::init<...>, so the balance can be
  // checked before any ZvSim object exists.
  py::class_<ZvSim, ZvBaseAccount, std::shared_ptr<ZvSim>>(m, "ZvSim")
      .def(py::init([](double init_balance, const std::string& account_id) {
             // A negative balance would only fail later, as a refused withdrawal at the login.
             if (!std::isfinite(init_balance) || init_balance < 0.0) {
               // std::isfinite also rejects NaN and infinity, which the plain test init_balance <
               // 0.0 would let through for NaN. For example, ZvSim(-1.0) raises a Python
               // ValueError that ends with "not -1.0", taken from the float's repr.
               throw py::value_error("init_balance must be a finite number not below 0, not " +
                                     std::string(py::repr(py::float_(init_balance))));
             }
             // The factory returns a std::shared_ptr, which matches the holder type declared for
             // the class. pybind11 needs that match to accept the factory's result.
             return std::make_shared<ZvSim>(init_balance, account_id);
           }),
           py::arg("init_balance") = 10000000.0, py::arg("account_id") = "", kZvSimInitDoc)
      .def("set_margin", &ZvSim::SetMargin, py::arg("symbol"), py::arg("margin"), kSetMarginDoc)
      .def("get_margin", &ZvSim::GetMargin, py::arg("symbol"), kGetMarginDoc)
      .def("set_commission", &ZvSim::SetCommission, py::arg("symbol"), py::arg("commission"),
           py::arg("type") = "ALL", kSetCommissionDoc)
      .def("get_commission", &ZvSim::GetCommission, py::arg("symbol"), py::arg("type") = "ALL", kGetCommissionDoc);

  // These registrations depend only on ZvBaseAccount having been registered, so their order among
  // themselves does not matter.
  BindCounterAccount<ZvCtp>(m, "ZvCtp", kZvCtpInitDoc);
  BindCounterAccount<ZvRohon>(m, "ZvRohon", kZvRohonInitDoc);
  BindServiceAccount<ZvRxStock>(m, "ZvRxStock", kZvRxStockInitDoc);
}

}  // namespace Zelvar2
