#include "trading_day.h"

namespace ostrel {
namespace trading {
namespace {

constexpr int64_t kNsPerSec = 1000000000LL;
constexpr int64_t kDayNs = 86400LL * kNsPerSec;
constexpr int64_t kUtc8Ns = 8LL * 3600LL * kNsPerSec;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// 0 = Monday ... 6 = Sunday (1970-01-01 was a Thursday).
int Weekday(int64_t days) { return static_cast<int>(((days % 7) + 7 + 3) % 7); }

int64_t WeekdayOnOrAfter(int64_t days) {
  while (Weekday(days) >= 5) ++days;
  return days;
}

}  // namespace

int64_t TradingDayOf(int64_t epoch_ns) {
  const int64_t local = epoch_ns + kUtc8Ns;
  const int64_t day = FloorDiv(local, kDayNs);
  const int64_t in_day = local - day * kDayNs;
  return WeekdayOnOrAfter(in_day >= 18LL * 3600LL * kNsPerSec ? day + 1 : day);
}

int64_t TradingDayCloseNs(int64_t day) { return day * kDayNs - kUtc8Ns + 15LL * 3600LL * kNsPerSec; }

}  // namespace trading
}  // namespace ostrel
