#include "trading_day.h"

#include "market/calendar.h"

namespace ostrel {
namespace trading {

int64_t TradingDayOf(int64_t epoch_ns) {
  return market::TradingDateOf(market::LocateTradingDay(epoch_ns).day_index);
}

int64_t TradingDayCloseNs(int64_t day) { return market::LocalDayToNs(day, 15 * 3600); }

}  // namespace trading
}  // namespace ostrel
