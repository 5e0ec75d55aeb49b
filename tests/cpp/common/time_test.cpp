/*
 * Tests ostrel's time helpers: floor division, turning epoch nanoseconds into a local broken-down
 * time at a fixed hour offset, parsing date-time text with or without a format, and the order in
 * which the current-time read chooses a source. Show puts every LocalDateTime field into one
 * string, so each case checks all of them in a single comparison. TzGuard pins TZ to a zone whose
 * offset matches no case, so a result that followed TZ instead of the offset argument would fail.
 */
#include "ostrel/time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include "support/tz_guard.h"

namespace {

// Prints the year as tm_year + 1900 and the month as tm_mon + 1, the nanoseconds padded to nine
// digits, the weekday (0 is Sunday) and the 0-based day of year. For example, 2022-03-01 prints as
// w2 y59, because 31 + 28 days come before it.
std::string Show(const ostrel::LocalDateTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%09ld w%d y%d", t.tm.tm_year + 1900, t.tm.tm_mon + 1,
                t.tm.tm_mday, t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, static_cast<long>(t.nano), t.tm.tm_wday,
                t.tm.tm_yday);
  return buf;
}

// Sets TZ for one test and restores it.
using zvtest::TzGuard;

// Each quotient rounds down, not towards zero. -7 / 2 is -3.5, which gives -4 where C++ division
// gives -3. INT64_MIN / 1e9 is about -9223372036.85, which floors to -9223372037 whole seconds.
TEST(CoreTime, FloorDivRoundsTowardsMinusInfinity) {
  const struct {
    int64_t a, b, q;
  } cases[] = {{7, 2, 3}, {-7, 2, -4}, {7, -2, -4}, {-7, -2, 3}, {-6, 2, -3}, {0, 5, 0}, {-1, 86400, -1},
               {INT64_MIN, 1000000000, -9223372037}};
  for (const auto& c : cases) EXPECT_EQ(ostrel::FloorDiv(c.a, c.b), c.q) << c.a << " / " << c.b;
}

TEST(CoreTime, EpochNanoToLocalDateTime) {
  TzGuard tz("America/New_York");
  // 1646098205 s is 2022-03-01 01:30:05 UTC, so offset 8 shows 09:30:05. -1 ns floors back into
  // 1969 rather than truncating to the epoch second. INT64_MIN and INT64_MAX give the range ends,
  // 1677-09-21 and 2262-04-12.
  struct Case {
    int64_t ns;
    int offset;
    const char* expect;
  } cases[] = {
      {1646098205000123456, 8, "2022-03-01 09:30:05.000123456 w2 y59"},
      {1646098205000123456, 0, "2022-03-01 01:30:05.000123456 w2 y59"},
      {0, 8, "1970-01-01 08:00:00.000000000 w4 y0"},
      {57600000000000, 8, "1970-01-02 00:00:00.000000000 w5 y1"},  // 16:00 UTC is the next day at +08:00
      {-1, 0, "1969-12-31 23:59:59.999999999 w3 y364"},            // floor division
      {-1, 8, "1970-01-01 07:59:59.999999999 w4 y0"},
      {-86400000000001, 0, "1969-12-30 23:59:59.999999999 w2 y363"},
      {951782400000000000, 0, "2000-02-29 00:00:00.000000000 w2 y59"},
      {INT64_MIN, 8, "1677-09-21 08:12:43.145224192 w2 y263"},
      {INT64_MAX, 8, "2262-04-12 07:47:16.854775807 w6 y101"},
  };
  for (const auto& c : cases) {
    const auto t = ostrel::EpochNanoToLocalDateTime(c.ns, c.offset);
    EXPECT_EQ(Show(t), c.expect) << c.ns;
    EXPECT_EQ(t.epoch_nano, c.ns);
    // tm_gmtoff is in seconds, so offset 8 gives 28800.
    EXPECT_EQ(t.tm.tm_gmtoff, c.offset * 3600);
  }
}

// Without a format, dashes, slashes or eight packed digits are accepted, and a date alone means
// midnight. The text is read at the given offset, so 2022-03-01 at +8 is 2022-02-28 16:00 UTC,
// which is 1646064000 s. Fraction digits past the ninth are cut, not rounded. %% matches a literal
// percent sign, and a missing year becomes 1970.
TEST(CoreTime, StringToEpochNanoAcceptedForms) {
  TzGuard tz("UTC");
  struct Case {
    const char* text;
    const char* format;
    int offset;
    int64_t expect;
  } cases[] = {
      {"2022-03-01 09:30:05", nullptr, 8, 1646098205000000000},
      {"2022-03-01 09:30:05.000123456", nullptr, 8, 1646098205000123456},
      {"2022-03-01 09:30:05.5", nullptr, 8, 1646098205500000000},
      {"2022-03-01 09:30:05.0001234567", nullptr, 8, 1646098205000123456},  // digits past ns drop
      {"2022/03/01 09:30:05", nullptr, 8, 1646098205000000000},
      {"2022-03-01", nullptr, 8, 1646064000000000000},
      {"20220301", nullptr, 8, 1646064000000000000},
      {"1970/01/01", nullptr, 8, -28800000000000},
      {"2099/12/31", nullptr, 8, 4102329600000000000},
      {"1970-01-01", nullptr, 0, 0},
      {"2000-02-29", nullptr, 0, 951782400000000000},
      {"01.03.2022 09h30", "%d.%m.%Y %Hh%M", 8, 1646098200000000000},
      {"0101%", "%d%m%%", 0, 0},  // no year given: 1970
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ostrel::StringToEpochNano(c.text, c.format, c.offset, 0), c.expect) << c.text;
  }
  // With only the text given, the result equals the explicit offset-8 case, so the default offset
  // behaves as +8.
  EXPECT_EQ(ostrel::StringToEpochNano("2022-03-01 09:30:05"), 1646098205000000000);
  EXPECT_EQ(ostrel::StringToEpochNano(std::string("20220301")), 1646064000000000000);
  EXPECT_EQ(ostrel::StringToEpochNano("1970-01-01", nullptr, 0, 5), 5);
}

// The text must match exactly. Each of these throws invalid_argument: single-digit fields, a
// missing seconds field, a trailing dot or space, a leading space, any field out of range, Feb 29
// in a non-leap year, and midnights outside the int64 nanosecond range (2262-04-13, and
// 1677-09-21, which starts before INT64_MIN).
TEST(CoreTime, StringToEpochNanoRefusesBadText) {
  for (const char* bad : {"", "2022-3-1", "2022-03-01 9:30:05", "2022-03-01 09:30", "2022-03-01 09:30:05.",
                          "2022-03-01 09:30:05 ", " 2022-03-01", "2022-13-01", "2022-02-29", "2022-00-10",
                          "2022-03-32", "2022-03-01 24:00:00", "2022-03-01 23:60:00", "2022-03-01 23:59:60",
                          "2022-03/01", "202203011", "2022030", "abcd-ef-gh", "2262-04-13", "1677-09-21"}) {
    EXPECT_THROW(ostrel::StringToEpochNano(bad), std::invalid_argument) << bad;
  }
  // A null pointer, an embedded NUL, an unknown directive such as %q and a lone trailing % in the
  // format are all refused the same way.
  EXPECT_THROW(ostrel::StringToEpochNano(static_cast<const char*>(nullptr)), std::invalid_argument);
  EXPECT_THROW(ostrel::StringToEpochNano(std::string("20220301\0x", 10)), std::invalid_argument);
  EXPECT_THROW(ostrel::StringToEpochNano("2022", "%Y%q"), std::invalid_argument);
  EXPECT_THROW(ostrel::StringToEpochNano("2022", "%Y%"), std::invalid_argument);
  try {
    ostrel::StringToEpochNano("2022-02-30");
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid date-time text: \"2022-02-30\"");
  }
}

// Reading the time prefers a nonzero mocked value, then a set backtest clock, then real time. The
// backtest function is called on every read, so changing backtest_now shows up at once.
TEST(CoreTime, ClockPrecedence) {
  const int64_t real_before = ostrel::NowAsEpochNano();
  EXPECT_GT(real_before, 1600000000000000000);  // real time

  int64_t backtest_now = 1000;
  ostrel::SetBacktestClock([&] { return backtest_now; });
  EXPECT_EQ(ostrel::NowAsEpochNano(), 1000);
  backtest_now = 2000;
  EXPECT_EQ(ostrel::NowAsEpochNano(), 2000);

  ostrel::MockDateTime(1646098205000123456);  // the mock wins over the backtest clock
  EXPECT_EQ(ostrel::NowAsEpochNano(), 1646098205000123456);
  // Zero clears the mock instead of pinning time to the epoch, which is why the backtest clock's
  // 2000 comes back.
  ostrel::MockDateTime(0);
  EXPECT_EQ(ostrel::NowAsEpochNano(), 2000);

  // Once the clock is cleared, real time returns, and it must not be earlier than the first
  // reading.
  ostrel::ClearBacktestClock();
  EXPECT_GE(ostrel::NowAsEpochNano(), real_before);
  ostrel::SetBacktestClock([] { return int64_t{5}; });
  ostrel::SetBacktestClock(nullptr);  // an empty function removes the clock too
  EXPECT_GE(ostrel::NowAsEpochNano(), real_before);
}

}  // namespace
