#include "trading_day.h"

#include <cstdint>

#include "market/calendar.h"

namespace ostrel {
namespace trading {

int64_t TradingDayOf(int64_t epoch_ns) {
  // Asked again and again for the same instant (every command and cycle of one step).
  // Mostly a new instant of the same trading day: its date is kept by day index too.
  thread_local bool known = false;
  thread_local int64_t last_ns = 0;
  thread_local int64_t last_index = 0;
  thread_local int64_t last_day = 0;
  if (!known || epoch_ns != last_ns) {
    const int64_t index = market::LocateTradingDay(epoch_ns).day_index;
    if (!known || index != last_index) last_day = market::TradingDateOf(index);
    last_index = index;
    last_ns = epoch_ns;
    known = true;
  }
  return last_day;
}

int64_t TradingDayCloseNs(int64_t day) { return market::LocalDayToNs(day, 15 * 3600); }

}  // namespace trading
}  // namespace ostrel
