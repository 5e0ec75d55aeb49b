/*
 * Supplies the process clock and conversions between epoch nanoseconds and calendar dates.
 * `NowAsEpochNano` returns a mocked fixed time when one is set, else the installed backtest clock,
 * else the system clock. Calendar arithmetic uses proleptic Gregorian days counted over 400-year
 * eras. `EpochNanoToLocalDateTime` splits a time into `struct tm` fields for a whole-hour UTC
 * offset. `StringToEpochNano` matches text against a small strftime-like format, or a fixed list
 * of formats, checks the fields, and converts with 128-bit arithmetic so that overflow is caught.
 */
#include "ostrel/time.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>
#include <stdexcept>

namespace ostrel {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;

using Clock = std::function<int64_t()>;

// Zero means no mock, so the epoch instant itself cannot be mocked.
std::atomic<int64_t> g_mocked_time{0};
// The installed backtest clock. Every clock set is kept (never freed): a reader needs no lock.
std::atomic<const Clock*> g_backtest_clock{nullptr};
// Serialises installs of the backtest clock and pushes onto the kept list.
std::mutex g_clock_mutex;
std::vector<std::unique_ptr<const Clock>>& KeptClocks() {
  // Allocated once and never destroyed, so any clock pointer a reader has loaded stays callable
  // for the life of the process.
  static auto* kept = new std::vector<std::unique_ptr<const Clock>>();
  return *kept;
}

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12; `StringToEpochNano` checks the month before calling this.
unsigned DaysInMonth(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Defaults apply to fields a format lacks, so "%Y-%m-%d" yields midnight.
struct Fields {
  int64_t year = 1970;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int64_t nano = 0;
};

// Needs exactly `n` digits and advances `p` only on success. A terminating NUL is not a digit, so
// reading stops at the end of the text.
bool ReadDigits(const char*& p, int n, unsigned* out) {
  unsigned v = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(p[i] - '0');
  }
  p += n;
  *out = v;
  return true;
}

// Matches the whole of `text` against `format`.
bool Match(const char* text, const char* format, Fields* f) {
  const char* p = text;
  for (const char* q = format; *q != '\0'; ++q) {
    if (*q != '%') {
      if (*p != *q) return false;
      ++p;
      continue;
    }
    unsigned v = 0;
    switch (*++q) {
      case 'Y':
        if (!ReadDigits(p, 4, &v)) return false;
        // Four digits, so only years 0000 to 9999 can be parsed.
        f->year = v;
        break;
      case 'm':
        if (!ReadDigits(p, 2, &f->month)) return false;
        break;
      case 'd':
        if (!ReadDigits(p, 2, &f->day)) return false;
        break;
      case 'H':
        if (!ReadDigits(p, 2, &f->hour)) return false;
        break;
      case 'M':
        if (!ReadDigits(p, 2, &f->minute)) return false;
        break;
      case 'S':
        if (!ReadDigits(p, 2, &f->second)) return false;
        break;
      case 'f': {
        // The fraction is optional: with no dot `nano` stays 0, and a dot needs at least one
        // digit. ".5" gives 500000000 and ".000123" gives 123000; past nine digits the scale
        // reaches 0.
        if (*p != '.') break;
        ++p;
        if (*p < '0' || *p > '9') return false;
        int64_t scale = kNanosPerSecond / 10;
        f->nano = 0;
        for (; *p >= '0' && *p <= '9'; ++p, scale /= 10) f->nano += (*p - '0') * scale;  // digits past ns drop
        break;
      }
      case '%':
        if (*p != '%') return false;
        ++p;
        break;
      default:
        return false;  // unknown directive (or a format ending in '%')
    }
  }
  return *p == '\0';
}

[[noreturn]] void Invalid(const char* text) {
  throw std::invalid_argument(std::string("invalid date-time text: \"") + text + "\"");
}

}  // namespace

// Rounds toward negative infinity: FloorDiv(-1, 400) is -1, where -1 / 400 is 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 for a Gregorian date. It counts years from March so that the leap day ends
// the year. For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
// 135080 - 719468 gives 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of `DaysFromCivil`: z = 0 gives 1970-01-01, and z = -1 gives 1969-12-31.
void CivilFromDays(int64_t z, int64_t* year, unsigned* month, unsigned* day) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2);
}


int64_t NowAsEpochNano() {
  const int64_t mocked = g_mocked_time.load(std::memory_order_relaxed);
  if (mocked != 0) return mocked;
  // Acquire pairs with the release store in `SetBacktestClock`, so the clock object is fully built
  // before it is called.
  if (const Clock* clock = g_backtest_clock.load(std::memory_order_acquire)) return (*clock)();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void MockDateTime(int64_t epoch_nano) { g_mocked_time.store(epoch_nano, std::memory_order_relaxed); }

int64_t MockedDateTime() { return g_mocked_time.load(std::memory_order_relaxed); }

// An empty function uninstalls the clock by storing null. Every installed clock stays alive in the
// kept list, so a reader holding an older pointer can still call it.
void SetBacktestClock(std::function<int64_t()> clock) {
  std::unique_ptr<const Clock> p;
  if (clock) p = std::make_unique<const Clock>(std::move(clock));
  std::lock_guard<std::mutex> lock(g_clock_mutex);
  g_backtest_clock.store(p.get(), std::memory_order_release);
  if (p) KeptClocks().push_back(std::move(p));
}

void ClearBacktestClock() { SetBacktestClock(nullptr); }

// `utc_offset_hours` shifts the fields to local time. For -1 ns at offset 0: seconds -1, nano
// 999999999, days -1, of_day 86399, giving 1969-12-31 23:59:59, a Wednesday (tm_wday 3).
LocalDateTime EpochNanoToLocalDateTime(int64_t epoch_nano, int utc_offset_hours) {
  LocalDateTime out;
  out.epoch_nano = epoch_nano;
  int64_t seconds = epoch_nano / kNanosPerSecond;
  out.nano = epoch_nano % kNanosPerSecond;
  if (out.nano < 0) {  // floor division
    out.nano += kNanosPerSecond;
    --seconds;
  }
  const int64_t local = seconds + static_cast<int64_t>(utc_offset_hours) * 3600;
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t of_day = local - days * kSecondsPerDay;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  out.tm.tm_sec = static_cast<int>(of_day % 60);
  out.tm.tm_min = static_cast<int>(of_day / 60 % 60);
  out.tm.tm_hour = static_cast<int>(of_day / 3600);
  out.tm.tm_mday = static_cast<int>(day);
  out.tm.tm_mon = static_cast<int>(month) - 1;
  out.tm.tm_year = static_cast<int>(year - 1900);
  int64_t weekday = (days + 4) % 7;  // 1970-01-01 was a Thursday
  if (weekday < 0) weekday += 7;
  out.tm.tm_wday = static_cast<int>(weekday);
  // Day of the year counts from 0 at January 1 of the same local year.
  out.tm.tm_yday = static_cast<int>(days - DaysFromCivil(year, 1, 1));
  out.tm.tm_isdst = 0;
  out.tm.tm_gmtoff = static_cast<long>(utc_offset_hours) * 3600;
  out.tm.tm_zone = nullptr;
  return out;
}

// The text is read as local time at `utc_offset_hours`, so the offset is subtracted, and
// `shift_ns` is added last. Without a format, the listed ones are tried in order and the first
// full match wins. `f` is reset before each try because a failed match may have written fields.
// Null text or no match throws `std::invalid_argument`.
int64_t StringToEpochNano(const char* text, const char* format, int utc_offset_hours, int64_t shift_ns) {
  if (text == nullptr) throw std::invalid_argument("invalid date-time text: null");
  static const char* const kAutoFormats[] = {"%Y-%m-%d %H:%M:%S%f", "%Y/%m/%d %H:%M:%S%f", "%Y-%m-%d", "%Y/%m/%d",
                                             "%Y%m%d"};
  Fields f;
  bool matched = false;
  if (format != nullptr) {
    matched = Match(text, format, &f);
  } else {
    for (const char* candidate : kAutoFormats) {
      f = Fields();
      if ((matched = Match(text, candidate, &f))) break;
    }
  }
  // Fields are range-checked after matching. February 29 passes only in leap years, and second 60
  // is refused.
  if (!matched || f.month < 1 || f.month > 12 || f.day < 1 || f.day > DaysInMonth(f.year, f.month) || f.hour > 23 ||
      f.minute > 59 || f.second > 59) {
    Invalid(text);
  }
  // 128-bit sums cannot overflow for any four-digit year and any offset or shift, so the range
  // check below is exact.
  const __int128 seconds = static_cast<__int128>(DaysFromCivil(f.year, f.month, f.day)) * kSecondsPerDay +
                           f.hour * 3600 + f.minute * 60 + f.second -
                           static_cast<__int128>(utc_offset_hours) * 3600;
  const __int128 ns = seconds * kNanosPerSecond + f.nano + shift_ns;
  if (ns < INT64_MIN || ns > INT64_MAX) Invalid(text);
  return static_cast<int64_t>(ns);
}

int64_t StringToEpochNano(const std::string& text, const char* format, int utc_offset_hours, int64_t shift_ns) {
  // An embedded NUL would cut the text short at `c_str`, so such a text is refused outright.
  if (text.find('\0') != std::string::npos) Invalid(text.c_str());
  return StringToEpochNano(text.c_str(), format, utc_offset_hours, shift_ns);
}

}  // namespace ostrel
