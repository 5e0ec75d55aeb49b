// SecuritiesTrade: one fill of a stock order, with the amount of money it moved.

#include <cstdint>

#include "records/record_bindings.h"
#include "records/record_class.h"

namespace Zelvar2 {
namespace {

using ostrel::security::Trade;

const char* Direction(const Trade& r) { return r.direction == 0 ? "BUY" : "SELL"; }

// A buy costs the amount plus the fee; any other direction but 2 (unknown) returns it less the fee.
double Balance(const Trade& r) {
  if (r.direction == 2) return records::kNaN;
  const double amount = static_cast<double>(r.volume) * r.price;
  return r.direction == 0 ? amount + r.fee : amount - r.fee;
}

}  // namespace

void BindingSecuritiesTrade(py::module_& m) {
  records::RecordClass<Trade> c(m, "SecuritiesTrade");
  c.Field("user_id", "资金账户", &Trade::user_id);
  c.Field("trade_id", "成交合同编号", &Trade::exchange_trade_id);
  c.Field("exchange_id", "交易所", &Trade::exchange_id);
  c.Field("instrument_id", "证券代码", &Trade::instrument_id);
  c.Field("order_id", "委托单号, 对应委托单的 order_id", &Trade::order_id);
  c.Field("exchange_trade_id", "交易所成交编号", &Trade::exchange_trade_id);
  c.Field("price", "成交价格", &Trade::price);
  c.Field("volume", "成交手数", &Trade::volume);
  c.Field("balance", "成交发生金额", &Balance, 0.0);
  c.Field("fee", "成交手续费", &Trade::fee, 0.0);
  c.Property("direction", "下单方向, BUY=买, SELL=卖.", &Direction, "BUY");
  c.Property("trade_date_time", "成交时间，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数.",
             &Trade::trade_date_time);
  c.Len();
  c.Repr(&records::Node<Trade>::latest, records::NanText::kBare);
}

}  // namespace Zelvar2
