#pragma once

#include <cstdint>

namespace ostrel {
namespace trading {

// Trading date (days since 1970-01-01, UTC+8) an instant belongs to: from 18:00 on, the next
// trading day; weekends and holidays belong to the trading day after them (the market's calendar).
int64_t TradingDayOf(int64_t epoch_ns);

// 15:00 UTC+8 of trading date `day`: the time stamped on that day's account snapshot.
int64_t TradingDayCloseNs(int64_t day);

}  // namespace trading
}  // namespace ostrel
