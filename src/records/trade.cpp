// Trade: one fill of a futures or options order.

#include <string>

#include "common/field_mapping.h"
#include "records/record_bindings.h"
#include "records/record_class.h"

namespace Zelvar2 {
namespace {

using ostrel::future::Trade;
using records::Holder;
using records::Node;
using records::RecordClass;

// Casts the stored integer to ostrel::future::Direction and returns the name g_direction_mapping
// gives it. OffsetName does the same with g_offset_mapping.
const char* DirectionName(const Trade& r) {
  return g_direction_mapping.Name(static_cast<ostrel::future::Direction>(r.direction));
}
const char* OffsetName(const Trade& r) { return g_offset_mapping.Name(static_cast<ostrel::future::Offset>(r.offset)); }

// The five text fields that item access serves; the key is matched before the node is read.
std::string ostrel::future::TradeBase::*ItemField(const std::string& key) {
  // Maps an item key to a string member of TradeBase. "trade_id" and "exchange_trade_id" both
  // resolve to exchange_trade_id, as the attributes of those names do. Any other key, numeric
  // fields included, throws std::invalid_argument.
  if (key == "order_id") return &Trade::order_id;
  if (key == "trade_id" || key == "exchange_trade_id") return &Trade::exchange_trade_id;
  if (key == "exchange_id") return &Trade::exchange_id;
  if (key == "instrument_id") return &Trade::instrument_id;
  throw std::invalid_argument("field not existed.");
}

}  // namespace

void BindingTrade(py::module_& m) {
  RecordClass<Trade> c(m, "Trade");
  c.Field("order_id", "委托单ID, 对于一个用户的所有委托单，这个ID都是不重复的.", &Trade::order_id);
  c.Field("trade_id", "成交ID.", &Trade::exchange_trade_id);
  c.Field("exchange_trade_id", "交易所成交编号.", &Trade::exchange_trade_id);
  c.Field("exchange_id", "交易所.", &Trade::exchange_id);
  c.Field("instrument_id", "交易所内的合约代码.", &Trade::instrument_id);
  c.Field("price", "成交价格.", &Trade::price);
  c.Field("volume", "成交手数.", &Trade::volume);
  c.Field("_user_key", "多账户中用于区分用户.", &Trade::_user_key);
  c.Property("trade_date_time", "成交时间，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数.",
             &Trade::trade_date_time);
  c.Property("direction", "下单方向, BUY=买, SELL=卖.", &DirectionName);
  c.Property("offset", "开平标志, OPEN=开仓, CLOSE=平仓, CLOSETODAY=平今.", &OffsetName);
  c.Len();
  // ItemField runs before the node is checked, so a bad key raises even on an empty holder. A
  // known key on an empty holder, or on a node with no latest record, yields "". For example,
  // trade["price"] throws, while trade["trade_id"] returns the exchange trade number.
  c.cls().def("__getitem__", [](const Holder<Trade>& node, const std::string& key) -> py::str {
    const auto field = ItemField(key);
    if (node) {
      const std::shared_ptr<const Trade> v = node->latest;
      if (v) return records::Text((*v).*field);
    }
    return records::Text("");
  });
  // Unlike the security records, the representation reads Node<Trade>::snapshot and prints NaN
  // with NanText::kDash.
  c.Repr(&Node<Trade>::snapshot, records::NanText::kDash);
}

}  // namespace Zelvar2
