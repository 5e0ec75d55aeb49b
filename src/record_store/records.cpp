/*
 * Merges one futures record into another of the same type, changing the target in place and
 * reading the source only. Counts and amounts are summed. Prices are averaged by volume, using
 * weights read before the sums change them. Text keys that disagree collapse to "-". A Position
 * merge runs the SubPosition merge on each of its four legs. An instrument node link is copied
 * only while the merged instrument key is not "-".
 */
#include <cmath>

#include "record_store/merge.h"
#include "record_store/record_types.h"

namespace ostrel {

// Pins the length of ZV_RECORD_TYPES, so adding or removing a record type fails to compile until
// this count is updated.
static_assert(RecordTypes::size == 26, "the store keeps 26 record types");
// Spot checks on the order of the list: moving one of these types shifts its type index and stops
// the build.
static_assert(kRecordIndex<future::Account> == 6 && kRecordIndex<future::Order> == 8 &&
                  kRecordIndex<security::Order> == 19 && kRecordIndex<security::Notice> == 25,
              "type indexes are fixed");

// An empty target takes the source and equal texts stay as they are. Texts that differ become "-":
// "" with "SHFE" gives "SHFE", but "SHFE" with "DCE" gives "-", and a "-" target stays "-".
void NodeDbMerge(std::string& target, const std::string& source) {
  if (target.empty()) {
    target = source;
  } else if (target != source) {
    target = "-";
  }
}

void NodeDbMerger<future::Order>::Merge(future::Order* target, const future::Order* source) {
  auto& t = *target;
  const auto& s = *source;
  double w = 0.0;
  // Value of the target's fills (filled volume times average price), saved before the volumes are
  // summed below. With no fills it stays 0, so an unset target price cannot leak into the average.
  if (t.volume_orign != t.volume_left) {
    w = static_cast<double>(t.volume_orign - t.volume_left) * t.trade_price;
  }
  // Keeps the smaller of the two values; a zero target counts as unset and takes the source.
  if (s.aux_seq < t.aux_seq || t.aux_seq == 0) t.aux_seq = s.aux_seq;
  t.direction = s.direction;
  t.offset = s.offset;
  // An empty or zero-status target adopts the source status; otherwise two different statuses
  // collapse to 1.
  if (t.volume_orign == 0 || t.status == 0) {
    t.status = s.status;
  } else if (t.status != s.status && t.status != 1) {
    t.status = 1;
  }
  t.price_type = s.price_type;
  t.limit_price = s.limit_price;
  t.aux_enum = s.aux_enum;
  t.time_condition = s.time_condition;
  t.volume_condition = s.volume_condition;
  t.insert_date_time = s.insert_date_time;
  if (s.aux_stamp_1 > t.aux_stamp_1) t.aux_stamp_1 = s.aux_stamp_1;
  t.aux_int = s.aux_int;
  // Every text key below goes through the three-argument overload, with this "-" passed as the
  // marker.
  const std::string mixed = "-";
  NodeDbMerge<std::string>(t.last_msg, s.last_msg, mixed);
  NodeDbMerge<std::string>(t.aux_text_1, s.aux_text_1, mixed);
  NodeDbMerge<std::string>(t._user_key, s._user_key, mixed);
  NodeDbMerge<std::string>(t.aux_text_2, s.aux_text_2, mixed);
  NodeDbMerge<std::string>(t.exchange_id, s.exchange_id, mixed);
  NodeDbMerge<std::string>(t.instrument_id, s.instrument_id, mixed);
  NodeDbMerge<std::string>(t.investor_id, s.investor_id, mixed);
  NodeDbMerge<std::string>(t.exchange_order_id, s.exchange_order_id, mixed);
  NodeDbMerge<std::string>(t.instrument_node.key, s.instrument_node.key, mixed);
  if (s.aux_stamp_2 > t.aux_stamp_2) t.aux_stamp_2 = s.aux_stamp_2;
  // The source's node replaces the target's only while both sides name the same instrument key.
  if (t.instrument_node.key != mixed) t.instrument_node.node = s.instrument_node.node;
  if (t.order_id.empty()) t.order_id = s.order_id;
  t.volume_left += s.volume_left;
  t.volume_orign += s.volume_orign;
  // Example: target 10 ordered, 4 left, price 100 gives w 600; source 5 ordered, 0 left, price
  // 110. After the sums the fill is 15-4=11, so the price is (5*110+600)/11, about 104.55. A NaN
  // source price or no source fill leaves the price unchanged.
  const int32_t filled = s.volume_orign - s.volume_left;
  if (!std::isnan(s.trade_price) && filled > 0) {
    t.trade_price = (static_cast<double>(filled) * s.trade_price + w) /
                    static_cast<double>(t.volume_orign - t.volume_left);
  }
}

// Today plus history volumes weight the prices; volume_yd is not part of the weight. Example: 2
// lots at 100 merged with 3 at 110 gives (200+330)/5 = 106.
void NodeDbMerger<future::SubPosition>::Merge(future::SubPosition* target, const future::SubPosition* source) {
  auto& t = *target;
  const auto& s = *source;
  const int32_t a = t.volume_today + t.volume_his;
  const int32_t b = s.volume_today + s.volume_his;
  // When the combined volume is zero, both prices reset to 0, which also avoids dividing by zero.
  if (a + b == 0) {
    t.open_price = 0.0;
    t.position_price = 0.0;
  } else if (!std::isnan(s.open_price) && std::fabs(s.open_price) > 1e-5) {
    if (std::fabs(t.open_price) > 1e-5) {
      const double wa = static_cast<double>(a);
      const double wb = static_cast<double>(b);
      const double sum = static_cast<double>(a + b);
      t.open_price = (t.open_price * wa + s.open_price * wb) / sum;
      t.position_price = (t.position_price * wa + s.position_price * wb) / sum;
    } else {
      t.open_price = s.open_price;
      t.position_price = s.position_price;
    }
  }
  t.volume_yd += s.volume_yd;
  t.volume_today += s.volume_today;
  t.volume_his += s.volume_his;
  t.aux_volume_1 += s.aux_volume_1;
  t.volume_frozen_today += s.volume_frozen_today;
  t.volume_frozen_his += s.volume_frozen_his;
  t.aux_volume_2 += s.aux_volume_2;
  t.aux_volume_3 += s.aux_volume_3;
  t.float_profit += s.float_profit;
  t.position_profit += s.position_profit;
  t.close_profit += s.close_profit;
  t.margin += s.margin;
  t.market_value += s.market_value;
  t.aux_amount_1 += s.aux_amount_1;
  t.aux_amount_2 += s.aux_amount_2;
}

void NodeDbMerger<future::Position>::Merge(future::Position* target, const future::Position* source) {
  auto& t = *target;
  const auto& s = *source;
  NodeDbMerger<future::SubPosition>::Merge(&t.long_a, &s.long_a);
  NodeDbMerger<future::SubPosition>::Merge(&t.long_b, &s.long_b);
  NodeDbMerger<future::SubPosition>::Merge(&t.short_a, &s.short_a);
  NodeDbMerger<future::SubPosition>::Merge(&t.short_b, &s.short_b);
  NodeDbMerge(t._user_key, s._user_key);
  NodeDbMerge(t.exchange_id, s.exchange_id);
  NodeDbMerge(t.instrument_id, s.instrument_id);
  NodeDbMerge(t.investor_id, s.investor_id);
  NodeDbMerge(t.instrument_node.key, s.instrument_node.key);
  // Same rule as for orders: the node follows the source only while the instrument keys agree.
  if (t.instrument_node.key != "-") t.instrument_node.node = s.instrument_node.node;
}

void NodeDbMerger<future::Account>::Merge(future::Account* target, const future::Account* source) {
  auto& t = *target;
  const auto& s = *source;
  t.pre_balance += s.pre_balance;
  t.deposit += s.deposit;
  t.withdraw += s.withdraw;
  t.close_profit += s.close_profit;
  t.commission += s.commission;
  t.premium += s.premium;
  t.position_profit += s.position_profit;
  t.float_profit += s.float_profit;
  t.client_equity += s.client_equity;
  t.balance += s.balance;
  t.margin += s.margin;
  t.frozen_margin += s.frozen_margin;
  t.frozen_commission += s.frozen_commission;
  t.available += s.available;
  t.market_value += s.market_value;
  // Loops over the target's array size and reads the source at the same indexes, so both arrays
  // must be at least that long.
  for (std::size_t i = 0; i < t.aux_amounts.size(); ++i) t.aux_amounts[i] += s.aux_amounts[i];
  NodeDbMerge(t._user_key, s._user_key);
  NodeDbMerge(t.currency, s.currency);
  NodeDbMerge(t.investor_id, s.investor_id);
  // Ratios do not add, so they are recomputed from the summed margin. When the denominator is not
  // positive, the old ratio stays.
  if (t.client_equity > 0) t.risk_ratio = t.margin / t.client_equity;
  if (t.balance > 0) t.aux_ratio = t.margin / t.balance;
}

}  // namespace ostrel
