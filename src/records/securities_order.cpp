// SecuritiesOrder: one stock order (status codes 0 alive, 1 finished).

#include <cstdint>

#include "records/record_bindings.h"
#include "records/record_class.h"

namespace Zelvar2 {
namespace {

using ostrel::security::Order;
using records::Holder;

// Stock status codes start at 0 (0 alive, 1 finished), one below the futures codes; any other
// value gives the unknown text.
const char* StatusText(int32_t status) {
  if (status == 0) return "ALIVE";
  if (status == 1) return "FINISHED";
  return "Unknown ORDER_STATUS_TYPE";
}
// Direction 0 is BUY and any other value is SELL; price type 1 is ANY and any other value is
// LIMIT. The defaults given below apply only when no version exists.
const char* Direction(const Order& r) { return r.direction == 0 ? "BUY" : "SELL"; }
const char* PriceType(const Order& r) { return r.price_type == 1 ? "ANY" : "LIMIT"; }
const char* Status(const Order& r) { return StatusText(r.status); }

}  // namespace

void BindingSecuritiesOrder(py::module_& m) {
  records::RecordClass<Order> c(m, "SecuritiesOrder");
  c.Field("user_id", "资金账户", &Order::user_id);
  c.Field("exchange_id", "交易所", &Order::exchange_id);
  c.Field("instrument_id", "证券代码", &Order::instrument_id);
  c.Field("order_id", "委托单号", &Order::order_id);
  c.Field("volume_orign", "委托手数.", &Order::volume_orign);
  c.Field("volume_left", "未成交手数.", &Order::volume_left);
  c.Field("limit_price", "委托价格.", &Order::limit_price);
  c.Field("insert_date_time", "下单时间.", &Order::insert_date_time);
  c.Field("status_msg", "委托单状态信息.", &Order::status_msg);
  c.Property("direction", "下单方向, BUY=买, SELL=卖.", &Direction, "BUY");
  c.Property("price_type", "价格类型, ANY=市价, LIMIT=限价.", &PriceType, "LIMIT");
  c.Property("status", nullptr, &Status, "ALIVE");
  // Like the property, false reads latest (not snapshot); true reads PrevUpdate().
  c.cls().def("_get_status", [](const Holder<Order>& node, bool prev) -> py::str {
    std::shared_ptr<const Order> v;
    if (node) v = prev ? node->PrevUpdate() : node->latest;
    // A missing version gives "ALIVE" for both flags, unlike the futures Order, whose false flag
    // gives "".
    return records::Text(v ? StatusText(v->status) : "ALIVE");
  });
  c.Len();
  // repr writes NaN bare here, where the futures records write a dash.
  c.Repr(&records::Node<Order>::latest, records::NanText::kBare);
}

}  // namespace Zelvar2
