#pragma once

// Helpers the strategy extensions share: record look-ups, position figures, prices.

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "ostrel/trading.h"
#include "ostrel/zv_api.h"
#include "record_store/commands.h"
#include "record_store/future_records.h"
#include "record_store/node_db.h"

namespace ostrel {
namespace extension {

// Reader 0's latest version of the record under `key`, or null.
template <typename T>
std::shared_ptr<const T> LatestRecord(NodeDb& db, const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(db.mutex());
  auto& nodes = db.NodeMap<T>();
  auto it = nodes.find(key);
  return it == nodes.end() || !it->second ? nullptr : it->second->latest;
}

// The published version of the record under `key`, or null.
template <typename T>
std::shared_ptr<const T> SnapshotRecord(NodeDb& db, const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(db.mutex());
  auto& nodes = db.NodeMap<T>();
  auto it = nodes.find(key);
  return it == nodes.end() || !it->second ? nullptr : it->second->snapshot;
}

// One side of a position: lots and the lots not frozen by closing orders.
struct SideVolumes {
  int today = 0;
  int his = 0;
  int today_free = 0;
  int his_free = 0;
  int Total() const { return today + his; }
};

struct Holdings {
  SideVolumes long_side;
  SideVolumes short_side;
  double close_profit = 0.0;
};

inline void AddBlock(SideVolumes& side, const future::SubPosition& b) {
  side.today += b.volume_today;
  side.his += b.volume_his;
  side.today_free += std::max(0, b.volume_today - b.volume_frozen_today);
  side.his_free += std::max(0, b.volume_his - b.volume_frozen_his);
}

inline Holdings HoldingsOf(const future::Position* p) {
  Holdings h;
  if (!p) return h;
  AddBlock(h.long_side, p->long_a);
  AddBlock(h.long_side, p->long_b);
  AddBlock(h.short_side, p->short_a);
  AddBlock(h.short_side, p->short_b);
  h.close_profit = p->long_a.close_profit + p->long_b.close_profit + p->short_a.close_profit + p->short_b.close_profit;
  return h;
}

// Exchanges that tell today's lots from older ones when closing.
inline bool SplitsToday(const std::string& exchange_id) { return exchange_id == "SHFE" || exchange_id == "INE"; }

// True when the venue refused a closing order because the position no longer holds the lots
// it was to close: they moved while it was on its way (the day roll made today's lots older
// ones, another order closed them), and the order is to be planned again from the position now.
inline bool ClosingLotsMovedAway(NodeDb& db, const future::InsertOrder& refused) {
  if (refused.result_code != trading::kResultRiskRefused) return false;
  if (refused.offset == static_cast<int32_t>(future::Offset::OPEN)) return false;
  const auto position = LatestRecord<future::Position>(db, refused.user_key + "|" + std::to_string(refused.unit_id) +
                                                               "|" + refused.exchange_id + "." + refused.instrument_id);
  const Holdings held = HoldingsOf(position.get());
  // A sell closes long lots, a buy short ones.
  const SideVolumes& side =
      refused.direction == static_cast<int32_t>(future::Direction::BUY) ? held.short_side : held.long_side;
  int closable = side.today_free + side.his_free;
  if (SplitsToday(refused.exchange_id)) {
    closable = refused.offset == static_cast<int32_t>(future::Offset::CLOSETODAY) ? side.today_free : side.his_free;
  }
  return refused.volume > closable;
}

inline double RoundToTick(double price, double tick) {
  if (!(tick > 1e-8)) return price;
  return std::round(price / tick) * tick;
}

// Asks the market for the symbol's quote; the answer is not waited for.
inline void SubscribeQuote(ZvApi& api, const std::string& symbol) {
  auto c = std::make_shared<md::SubscribeQuote>();
  c->timeout_ms = kCommandTimeoutMs;
  c->symbols = {symbol};
  api.Request(c);
}

}  // namespace extension
}  // namespace ostrel
