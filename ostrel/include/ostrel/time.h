#pragma once

#include <ctime>
#include <cstdint>
#include <functional>
#include <string>

namespace ostrel {

// A time broken down at a fixed UTC offset.
struct LocalDateTime {
  int64_t epoch_nano = 0;  // the instant converted, ns since the epoch
  std::tm tm{};            // calendar fields at the offset (tm_gmtoff = offset in seconds)
  int64_t nano = 0;        // nanoseconds within the second, 0 to 999999999
};

// a / b rounded towards minus infinity (b != 0).
int64_t FloorDiv(int64_t a, int64_t b);

// Proleptic Gregorian calendar <-> days since 1970-01-01 (any sign).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day);

// The core's clock: the mocked time when one is set, else the backtest clock while one is
// installed, else real time; ns since the epoch.
int64_t NowAsEpochNano();

// Fixes NowAsEpochNano at `epoch_nano`; 0 clears the mock.
void MockDateTime(int64_t epoch_nano);
// The mocked time, 0 when none is set.
int64_t MockedDateTime();

// Installs the clock of a running backtest; an empty function removes it.
void SetBacktestClock(std::function<int64_t()> clock);
void ClearBacktestClock();

// Breaks `epoch_nano` down at UTC + `utc_offset_hours`, whatever TZ says; times before the
// epoch count down (floor division).
LocalDateTime EpochNanoToLocalDateTime(int64_t epoch_nano, int utc_offset_hours);

// Parses a date-time text as a time at UTC + `utc_offset_hours` and returns it in ns since
// the epoch, plus `shift_ns`. With a null `format` the text is one of
//   YYYY-MM-DD HH:MM:SS[.fraction]   YYYY-MM-DD   YYYYMMDD
// ("/" may stand for "-" in both places). A `format` holds %Y (4 digits), %m %d %H %M %S
// (2 digits each), %f (an optional "." and up to any number of fraction digits), %% and
// literal characters. Throws std::invalid_argument for text that does not match, for an
// impossible date or time, and for a time outside the 64-bit nanosecond range.
int64_t StringToEpochNano(const char* text, const char* format = nullptr, int utc_offset_hours = 8,
                          int64_t shift_ns = 0);
int64_t StringToEpochNano(const std::string& text, const char* format = nullptr, int utc_offset_hours = 8,
                          int64_t shift_ns = 0);

}  // namespace ostrel
