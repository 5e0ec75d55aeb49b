#pragma once

// The series store: tick and K-line series of the subscribed symbols, as the module's tick and
// K-line tables read them. Every node is created once and then changed in place (the tables
// keep pointers to them for ever); a node changed in an update carries that update's version.
//
//   SeriesStore.version                      number of the current update
//   SeriesStore.root->tick_root              symbol -> series node of its ticks
//   SeriesStore.root->kline_root             symbol -> (bar duration in ns -> series node)
//   series node: series_info (leaf: last_id first), kline_data (id -> bar), tick_data (id -> tick)
//
// Ids of a series are contiguous and count from 0 at the market's first trading day
// (1990-01-01) in the symbol's own trading sessions, so symbols with the same sessions number
// the same bar time with the same id, and history can be added below the lowest id held.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace ostrel {

// A value: `record` once final, `fallback_record` while provisional (the bar still forming).
template <typename T>
struct LeafNode {
  std::shared_ptr<const T> record;
  std::shared_ptr<const T> fallback_record;

  // The leaf's value: record, else fallback_record, else null.
  const T* value() const { return record ? record.get() : fallback_record.get(); }
};

// A keyed set of children: looked up in `entries`, then in `extra_entries`.
template <typename K, typename V>
struct DictNode {
  int64_t version = 0;
  std::map<K, std::shared_ptr<V>> entries;
  std::map<K, std::shared_ptr<V>> extra_entries;

  std::shared_ptr<V> Find(const K& key) const {
    auto it = entries.find(key);
    if (it != entries.end()) return it->second;
    auto ex = extra_entries.find(key);
    if (ex != extra_entries.end()) return ex->second;
    return nullptr;
  }
};

// A node whose children are named by an enumeration; specialised per use below.
template <typename Key, typename... Children>
struct EnumNode;

namespace md {

enum class MdInfoDataKey : int32_t { SERIES_INFO = 0, KLINE_DATA = 1, TICK_DATA = 2 };

// What a series holds.
struct KlineSeriesInfo {
  int32_t last_id = -1;   // newest id of the series (tick or bar); -1 while empty
  int32_t first_id = -1;  // oldest id held; -1 while empty
  int64_t duration = 0;   // bar length in ns, 0 for ticks
  std::string symbol;
};

// One bar.
struct KlineData {
  int64_t datetime = 0;  // bar start, ns since the epoch
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  int64_t volume = 0;
  int32_t open_oi = 0;
  int32_t close_oi = 0;
};

// One tick. Depth levels 1 to 5 as bid/ask pairs, level 1 first.
struct TickData {
  int64_t datetime = 0;
  int32_t trading_day = 0;  // YYYYMMDD
  double last_price = 0.0;
  double average = 0.0;
  double highest = 0.0;
  double lowest = 0.0;
  double bid_price1 = 0.0;
  double ask_price1 = 0.0;
  double bid_price2 = 0.0;
  double ask_price2 = 0.0;
  double bid_price3 = 0.0;
  double ask_price3 = 0.0;
  double bid_price4 = 0.0;
  double ask_price4 = 0.0;
  double bid_price5 = 0.0;
  double ask_price5 = 0.0;
  int32_t bid_volume1 = 0;
  int32_t ask_volume1 = 0;
  int32_t bid_volume2 = 0;
  int32_t ask_volume2 = 0;
  int32_t bid_volume3 = 0;
  int32_t ask_volume3 = 0;
  int32_t bid_volume4 = 0;
  int32_t ask_volume4 = 0;
  int32_t bid_volume5 = 0;
  int32_t ask_volume5 = 0;
  int64_t volume = 0;         // the trading day's volume so far
  int64_t open_interest = 0;
  double amount = 0.0;        // the trading day's turnover so far
};

}  // namespace md

// One series (ticks or bars of one duration) of one symbol.
template <>
struct EnumNode<md::MdInfoDataKey, LeafNode<md::KlineSeriesInfo>, DictNode<int, LeafNode<md::KlineData>>,
                DictNode<int, LeafNode<md::TickData>>> {
  int64_t version = 0;
  std::shared_ptr<LeafNode<md::KlineSeriesInfo>> series_info = std::make_shared<LeafNode<md::KlineSeriesInfo>>();
  std::shared_ptr<DictNode<int, LeafNode<md::KlineData>>> kline_data =
      std::make_shared<DictNode<int, LeafNode<md::KlineData>>>();
  std::shared_ptr<DictNode<int, LeafNode<md::TickData>>> tick_data =
      std::make_shared<DictNode<int, LeafNode<md::TickData>>>();
};

namespace md {

using SeriesNode = EnumNode<MdInfoDataKey, LeafNode<KlineSeriesInfo>, DictNode<int, LeafNode<KlineData>>,
                            DictNode<int, LeafNode<TickData>>>;
using TickRoot = DictNode<std::string, SeriesNode>;
using KlineDurationNode = DictNode<long, SeriesNode>;  // bar duration in ns -> series
using KlineRoot = DictNode<std::string, KlineDurationNode>;

struct SeriesRoot {
  int64_t version = 0;
  std::shared_ptr<TickRoot> tick_root = std::make_shared<TickRoot>();
  std::shared_ptr<KlineRoot> kline_root = std::make_shared<KlineRoot>();
};

struct SeriesStore {
  int64_t version = 0;  // number of the current update
  std::shared_ptr<SeriesRoot> root = std::make_shared<SeriesRoot>();
};

// Newest id of a series (the value of its series_info leaf), -1 when there is none.
inline int32_t SeriesLastId(const SeriesNode& series) {
  if (!series.series_info) return -1;
  const KlineSeriesInfo* info = series.series_info->value();
  return info ? info->last_id : -1;
}

// Whether the market has answered for the series: its series_info is published, even while the
// series is empty (last_id -1: nothing of the contract has traded yet).
inline bool SeriesAnswered(const SeriesNode& series) {
  return series.series_info && series.series_info->value() != nullptr;
}

}  // namespace md
}  // namespace ostrel
