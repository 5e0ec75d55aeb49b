#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "record_store/future_records.h"

namespace ostrel {
namespace trading {

// History record kinds of the account history store.
constexpr int32_t kHistoryTrade = 3;
constexpr int32_t kHistorySnapshot = 8;

// {"trade": {...}}: one fill, as the backtest report reads it ("direction" "kBuy"/"kSell",
// "offset" "kOpen"/"kClose"/"kCloseToday", "user_id" the account key).
std::string TradeHistoryJson(const future::Trade& trade);

// {"snaps": {"<account key>": {"account": {...}}, ...}, "datetime": <ns>}: the day's account
// of every account rolled together (the whole account, unit 0).
std::string SnapshotHistoryJson(const std::vector<std::pair<std::string, future::Account>>& accounts,
                                int64_t datetime);

}  // namespace trading
}  // namespace ostrel
