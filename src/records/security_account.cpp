// SecurityAccount: the funds record of a stock account.

#include "records/record_bindings.h"
#include "records/record_class.h"

namespace Zelvar2 {

// Registers the Python class SecurityAccount over ostrel::security::Account. Each Field pairs an
// attribute name and a Chinese docstring with an Account member.
void BindingSecurityAccount(py::module_& m) {
  using ostrel::security::Account;
  records::RecordClass<Account> c(m, "SecurityAccount");
  c.Field("user_id", "资金账号.", &Account::user_id);
  // currency gets "CNY" as its extra argument, and every money field below gets 0.0; user_id gets
  // none.
  c.Field("currency", "币种", &Account::currency, "CNY");
  c.Field("available", "可用金额", &Account::available, 0.0);
  c.Field("available_his", "期初可用", &Account::available_his, 0.0);
  c.Field("buy_frozen_balance", "委托买入冻结金额", &Account::buy_frozen_balance, 0.0);
  c.Field("buy_frozen_fee", "委托买入冻结费用", &Account::buy_frozen_fee, 0.0);
  c.Field("buy_balance_today", "当日买入占用资金", &Account::buy_balance_today, 0.0);
  c.Field("buy_fee_today", "当日买入费用", &Account::buy_fee_today, 0.0);
  c.Field("sell_balance_today", "当日卖出释放资金", &Account::sell_balance_today, 0.0);
  c.Field("sell_fee_today", "当日卖出交易费用金额", &Account::sell_fee_today, 0.0);
  c.Field("deposit", "当日入今", &Account::deposit, 0.0);
  c.Field("withdraw", "当日出金", &Account::withdraw, 0.0);
  c.Field("drawable", "可取资金", &Account::drawable, 0.0);
  c.Field("market_value", "持仓市值", &Account::market_value, 0.0);
  c.Field("asset", "总资产", &Account::asset, 0.0);
  c.Field("asset_his", "期初资产", &Account::asset_his, 0.0);
  c.Field("dividend_balance_today", "当日分红金额", &Account::dividend_balance_today, 0.0);
  c.Field("cost", "当前买入成本", &Account::cost, 0.0);
  c.Field("hold_profit", "持仓盈亏", &Account::hold_profit, 0.0);
  c.Field("float_profit_today", "当日浮动盈亏", &Account::float_profit_today, 0.0);
  c.Field("real_profit_today", "当日实现盈亏", &Account::real_profit_today, 0.0);
  c.Field("profit_today", "当日盈亏", &Account::profit_today, 0.0);
  c.Field("profit_rate_today", "当日收益率", &Account::profit_rate_today, 0.0);
  // Len and Repr finish the class as for SecurityPosition and SecuritiesTrade. The representation
  // reads Node<Account>::latest and prints NaN with NanText::kBare, while Trade uses the snapshot
  // and kDash.
  c.Len();
  c.Repr(&records::Node<Account>::latest, records::NanText::kBare);
}

}  // namespace Zelvar2
