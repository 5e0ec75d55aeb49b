// Order: one futures or options order, with its status derived from the linked trades.

#include <cstdint>
#include <string>

#include "common/field_mapping.h"
#include "records/record_bindings.h"
#include "records/record_class.h"

namespace Zelvar2 {
namespace {

using ostrel::future::Order;
using records::Holder;
using records::Node;
using records::RecordClass;

constexpr const char* kOrderIdDoc =
    "委托单ID, 对于一个用户的所有委托单，这个ID都是不重复的, 不同柜台的委托单号规则:\n\n"
    "        * :py:class:`~zelvar2.ZvSim` : 委托单号为自增长序列, 如 \"0\"、\"1\" \n\n"
    "        * :py:class:`~zelvar2.ZvRx` : Rexano模拟柜台, 委托单号规则为: **当前连接 session_id + 自增长序列 + "
    "交易单元编号**, 中间使用点号 \".\" 进行分割\n\n"
    "        * :py:class:`~zelvar2.ZvAccount` : 中继实盘同Rexano模拟柜台 :py:class:`~zelvar2.ZvRx`\n\n"
    "        * :py:class:`~zelvar2.ZvCtp` : 直连 CTP 柜台, 委托单号规则为: **报单引用类型 + 连接 session_id + CTP "
    "前置编号**, 中间使用 \"|\" 进行分割 \n\n"
    "        * :py:class:`~zelvar2.ZvRohon` : 融航资管柜台同直连 CTP 柜台 :py:class:`~zelvar2.ZvCtp` \n     ";

// The index joins user key, trading unit and order id with "|": user key "u", unit 3 and order "7"
// give "u|3|7". std::to_string writes the unit in decimal, so a negative unit keeps its minus
// sign.
std::string Key(const Order& r) { return r._user_key + "|" + std::to_string(r.unit_id) + "|" + r.order_id; }

// Each *Name helper casts the stored integer code to its enum type and takes the text from the
// matching mapping table; Text then decodes that text into a new Python str.
const char* DirectionName(const Order& r) {
  return g_direction_mapping.Name(static_cast<ostrel::future::Direction>(r.direction));
}
const char* OffsetName(const Order& r) { return g_offset_mapping.Name(static_cast<ostrel::future::Offset>(r.offset)); }
const char* PriceTypeName(const Order& r) {
  return g_price_type.Name(static_cast<ostrel::future::PriceType>(r.price_type));
}
const char* VolumeConditionName(const Order& r) {
  return g_order_volume_condition.Name(static_cast<ostrel::future::OrderVolumeCondition>(r.volume_condition));
}
const char* TimeConditionName(const Order& r) {
  return g_order_time_condition.Name(static_cast<ostrel::future::OrderTimeCondition>(r.time_condition));
}

using records::Add32;
// The subtraction runs on unsigned values and is cast back, so it wraps like Add32 instead of
// overflowing: 5 minus 2 gives 3, and INT32_MIN minus 1 gives INT32_MAX.
int32_t Sub32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

// The raw status once the linked trades account for all traded volume, "ALIVE" until then.
const char* DerivedStatus(const Order& r) {
  // Links without a node, and nodes without a latest version yet, add nothing; only the latest
  // volume of each trade counts.
  int32_t linked = 0;
  for (const auto& link : r.trades) {
    if (!link.node) continue;
    const auto trade = link.node->latest;
    if (trade) linked = Add32(linked, trade->volume);
  }
  // The traded volume the order claims is volume_orign minus volume_left. With 5 ordered and 2
  // left, the trades must cover 3: linked trades of 1 and 1 sum to 2, so the order reads "ALIVE"
  // even if its raw status is finished, until the third trade arrives.
  if (linked != Sub32(r.volume_orign, r.volume_left)) return "ALIVE";
  return g_order_status.Name(static_cast<ostrel::future::OrderStatus>(r.status));
}

// Raw futures codes are 1 for alive and 2 for finished; any other value, 0 included, gives the
// unknown text.
const char* RawStatusText(int32_t status) {
  if (status == 1) return "ALIVE";
  if (status == 2) return "FINISHED";
  return "Unknown ORDER_STATUS_TYPE";
}

bool IsDead(const Order& r) { return r.status == 2; }
// The order must be alive and hold an exchange order id; an alive order whose exchange id is still
// empty is not online.
bool IsOnline(const Order& r) { return r.status == 1 && !r.exchange_order_id.empty(); }
// Finished with no exchange order id, so any order true here is also true for IsDead.
bool IsError(const Order& r) { return r.status == 2 && r.exchange_order_id.empty(); }

}  // namespace

void BindingOrder(py::module_& m) {
  RecordClass<Order> c(m, "Order");
  c.Field("order_id", kOrderIdDoc, &Order::order_id);
  c.Field("exchange_order_id", "交易所单号.", &Order::exchange_order_id);
  c.Field("exchange_id", "交易所.", &Order::exchange_id);
  c.Field("instrument_id", "委托合约代码.", &Order::instrument_id);
  c.Field("volume_orign", "总报单手数.", &Order::volume_orign);
  c.Field("volume_left", "未成交手数.", &Order::volume_left);
  c.Field("limit_price", "委托价格.", &Order::limit_price);
  c.Field("insert_date_time", "下单时间.", &Order::insert_date_time);
  c.Field("last_msg", "委托单状态信息.", &Order::last_msg);
  c.Field("investor_id", "投资者帐号.", &Order::investor_id);
  c.Field("unit_id", "交易单元.", &Order::unit_id);
  c.Field("_user_key", "多账户中用于区分用户.", &Order::_user_key);
  c.Property("_key", "委托单在 Zelvar2 内部的唯一索引", &Key);
  c.Property("direction", "下单方向, BUY=买, SELL=卖.", &DirectionName);
  c.Property("offset", "开平标志, OPEN=开仓, CLOSE=平仓, CLOSETODAY=平今.", &OffsetName);
  c.Property("price_type", "价格类型, ANY=市价, LIMIT=限价.", &PriceTypeName);
  c.Property("volume_condition", "手数条件, ANY=任何数量, MIN=最小数量, ALL=全部数量.", &VolumeConditionName);
  c.Property("time_condition",
             "时间条件, IOC=立即完成，否则撤销, GFS=本节有效, GFD=当日有效, GTC=撤销前有效, GFA=集合竞价有效.",
             &TimeConditionName);
  // No doc is given, so the docstring is empty. This is the trade-checked status; _get_status
  // below returns the raw code's text instead.
  c.Property("status", nullptr, &DerivedStatus);
  // The raw status of PrevUpdate() (true; "ALIVE" before there is one) or of latest (false).
  c.cls().def("_get_status", [](const Holder<Order>& node, bool prev) -> py::str {
    std::shared_ptr<const Order> v;
    if (node) v = prev ? node->PrevUpdate() : node->latest;
    // With no previous version, flag true answers "ALIVE", while a missing latest answers "", so
    // the two flags differ on an empty record.
    if (!v) return records::Text(prev ? "ALIVE" : "");
    return records::Text(RawStatusText(v->status));
  });
  c.Property("is_dead",
             "委托单是否确定已死亡（以后一定不会再产生成交）(注意，False "
             "不代表委托单还存活，有可能交易所回来的信息还在路上或者丢掉了)",
             &IsDead);
  c.Property("is_online",
             "委托单是否确定已报入交易所并等待成交 (注意，返回 False "
             "不代表确定未报入交易所，有可能交易所回来的信息还在路上或者丢掉了)",
             &IsOnline);
  c.Property("is_error",
             "委托单是否确定是错单（即下单失败，一定不会有成交）(注意，返回 False "
             "不代表确定不是错单，有可能交易所回来的信息还在路上或者丢掉了)",
             &IsError);
  // Registered with Property alone, so there is no _get_trade_price.
  c.Property("trade_price", "平均成交价", &Order::trade_price);
  c.Len();
  // The text comes from snapshot, not latest, so repr gives "" until a snapshot exists.
  c.Repr(&Node<Order>::snapshot, records::NanText::kDash);
}

}  // namespace Zelvar2
