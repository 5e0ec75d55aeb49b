#include "trading_day.h"

#include <cstdint>

#include "market/calendar.h"

namespace ostrel {
namespace trading {

int64_t TradingDayOf(int64_t epoch_ns) {
  // Asked again and again for the same instant (every command and cycle of one step).
  thread_local bool known = false;
  thread_local int64_t last_ns = 0;
  thread_local int64_t last_day = 0;
  if (!known || epoch_ns != last_ns) {
    last_day = market::TradingDateOf(market::LocateTradingDay(epoch_ns).day_index);
    last_ns = epoch_ns;
    known = true;
  }
  return last_day;
}

int64_t TradingDayCloseNs(int64_t day) { return market::LocalDayToNs(day, 15 * 3600); }

}  // namespace trading
}  // namespace ostrel
