// Account: one futures account's funds in one trading unit.

#include <string>

#include "records/record_bindings.h"
#include "records/record_class.h"

namespace Zelvar2 {
namespace {

using ostrel::future::Account;
using records::Node;
using records::RecordClass;

// The key ends with "CNY" whatever the record's currency.
std::string Key(const Account& r) { return r._user_key + "|" + std::to_string(r.unit_id) + "|CNY"; }

}  // namespace

// Registers the Python class Account over the futures account record. Each Field call exposes one
// member with its docstring, and _key is a computed property, for example "u1|3|CNY".
void BindingAccount(py::module_& m) {
  RecordClass<Account> c(m, "Account");
  // Only currency passes an extra fourth argument, "CNY".
  c.Field("currency", " 币种.", &Account::currency, "CNY");
  c.Field("pre_balance", "昨日账户权益(不包含期权).", &Account::pre_balance);
  c.Field("balance", "账户权益.", &Account::balance);
  c.Field("client_equity", "客户权益.", &Account::client_equity);
  c.Field("available", "可用资金（可用资金 = 账户权益 - 冻结保证金 - 保证金 - 冻结权利金 - 冻结手续费 - 期权市值）.",
          &Account::available);
  c.Field("float_profit", "浮动盈亏.", &Account::float_profit);
  c.Field("position_profit", "持仓盈亏.", &Account::position_profit);
  c.Field("close_profit", "本交易日内平仓盈亏.", &Account::close_profit);
  c.Field("frozen_margin", "冻结保证金.", &Account::frozen_margin);
  c.Field("margin", "保证金占用.", &Account::margin);
  c.Field("frozen_commission", "冻结手续费.", &Account::frozen_commission);
  c.Field("commission", "本交易日内交纳的手续费.", &Account::commission);
  c.Field("frozen_premium", "冻结权利金.", &Account::frozen_premium);
  c.Field("premium", "权利金.", &Account::premium);
  c.Field("deposit", "入金金额.", &Account::deposit);
  c.Field("withdraw", "出金金额.", &Account::withdraw);
  c.Field("risk_ratio", "风险度.", &Account::risk_ratio);
  c.Field("market_value", "期权市值.", &Account::market_value);
  // ctp_balance and ctp_available bind the same members as balance and available, so each pair
  // reads one value.
  c.Field("ctp_balance", "期货公司返回的balance.", &Account::balance);
  c.Field("ctp_available", "期货公司返回的available.", &Account::available);
  c.Field("investor_id", "投资者帐号.", &Account::investor_id);
  c.Field("_user_key", "多账户中用于区分用户", &Account::_user_key);
  c.Property("_key", "账户对象在 Zelvar2 内部的唯一索引", &Key);
  c.Len();
  // The repr reads the node's latest record.
  c.Repr(&Node<Account>::latest, records::NanText::kDash);
}

}  // namespace Zelvar2
