// SecurityPosition: the holding of one security in a stock account.

#include <string>

#include "records/record_bindings.h"
#include "records/record_class.h"

namespace Zelvar2 {
namespace {

using ostrel::security::Position;

// Joins the two codes with a dot, so exchange_id "EX" and instrument_id "001" give "EX.001". This
// is the same exchange-dot-instrument form the GUI document uses to key positions.
std::string Symbol(const Position& r) { return r.exchange_id + "." + r.instrument_id; }

}  // namespace

// Registers SecurityPosition over ostrel::security::Position. Unlike SecurityAccount, no Field
// here passes an extra argument, and every attribute except symbol is a plain member pointer.
void BindingSecurityPosition(py::module_& m) {
  records::RecordClass<Position> c(m, "SecurityPosition");
  c.Field("user_id", "资金账号.", &Position::user_id);
  c.Field("exchange_id", "交易所代码", &Position::exchange_id);
  c.Field("instrument_id", "证券代码", &Position::instrument_id);
  // symbol is computed by Symbol on each read, not stored, so it always follows exchange_id and
  // instrument_id. Its docstring repeats that of instrument_id.
  c.Field("symbol", "证券代码", &Symbol);
  c.Field("create_date", "建仓日期", &Position::create_date);
  c.Field("volume_his", "期初持仓数量", &Position::volume_his);
  c.Field("volume", "当前数量", &Position::volume);
  c.Field("last_price", "最新价", &Position::last_price);
  c.Field("buy_volume_today", "今买数量", &Position::buy_volume_today);
  c.Field("buy_balance_today", "今买金额", &Position::buy_balance_today);
  c.Field("buy_fee_today", "今买费用", &Position::buy_fee_today);
  c.Field("sell_volume_today", "今卖数量", &Position::sell_volume_today);
  c.Field("sell_balance_today", "今卖金额", &Position::sell_balance_today);
  c.Field("sell_fee_today", "今卖费用", &Position::sell_fee_today);
  c.Field("shared_volume_today", "今送股数量", &Position::shared_volume_today);
  // The attribute keeps the member's spelling, devidend, so Python code must use that name.
  c.Field("devidend_balance_today", "今红利金额", &Position::devidend_balance_today);
  c.Field("buy_volume_his", "前买数量", &Position::buy_volume_his);
  c.Field("buy_balance_his", "前买金额", &Position::buy_balance_his);
  c.Field("buy_fee_his", "前买费用", &Position::buy_fee_his);
  c.Field("sell_volume_his", "前卖数量", &Position::sell_volume_his);
  c.Field("sell_balance_his", "前卖金额", &Position::sell_balance_his);
  c.Field("sell_fee_his", "前卖费用", &Position::sell_fee_his);
  c.Field("cost_his", "前买入成本", &Position::cost_his);
  c.Field("cost", "当前成本", &Position::cost);
  c.Field("market_value_his", "期初市值", &Position::market_value_his);
  c.Field("market_value", "持仓市值", &Position::market_value);
  c.Field("float_profit_today", "当日浮动盈亏", &Position::float_profit_today);
  c.Field("real_profit_today", "当日实现盈亏", &Position::real_profit_today);
  c.Field("profit_today", "当日盈亏", &Position::profit_today);
  c.Field("profit_rate_today", "当日收益率", &Position::profit_rate_today);
  c.Field("hold_profit", "持仓盈亏", &Position::hold_profit);
  c.Field("real_profit_total", "累计实现盈亏", &Position::real_profit_total);
  c.Field("real_profit_total_his", "期初累计实现盈亏", &Position::real_profit_total_his);
  c.Field("profit_total", "总盈亏", &Position::profit_total);
  c.Field("profit_rate_total", "累计收益率", &Position::profit_rate_total);
  // The representation reads Node<Position>::latest and prints NaN with NanText::kBare, as the
  // other security records do.
  c.Len();
  c.Repr(&records::Node<Position>::latest, records::NanText::kBare);
}

}  // namespace Zelvar2
