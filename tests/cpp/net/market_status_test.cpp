/*
 * Checks the trading status the status server reports for a symbol at a given instant, using each
 * instrument's own sessions. A day offset and a local clock time are turned into epoch
 * nanoseconds, and the reported string is compared. The cases cover night sessions that cross
 * midnight, an auction window only before a session that follows a break, a weekend, and symbols
 * that are not listed.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "status_server.h"

namespace {

// 2022-03-01 (a Tuesday) 00:00 at UTC+8, in seconds since the epoch.
constexpr int64_t kTuesday = 1646064000;

// Adds whole days and the clock time to the local midnight, then scales to nanoseconds. For
// example, At(1, 0, 30) is kTuesday + 86400 + 1800 seconds, which is 00:30 on Wednesday.
int64_t At(int64_t day_offset, int hour, int minute, int second = 0) {
  return (kTuesday + day_offset * 86400 + hour * 3600 + minute * 60 + second) * 1000000000LL;
}

TEST(MarketTradingStatus, FollowsTheInstrumentsSessions) {
  struct Case {
    const char* symbol;
    int64_t at_ns;
    const char* status;
  };
  // The auction window is the five minutes before an opening: 20:55:00 through 20:59:59 for the
  // SHFE night, and 09:27 falls in the CFFEX window before 09:30. 08:57 for SHFE gets no auction
  // because a night session came first. At(1, 0, 30) is still continuous because the night session
  // runs to 01:00 of the next day. Offset 4 from Tuesday is Saturday, when even the night auction
  // is absent. Unknown symbols, including the empty one, yield an empty string.
  const Case cases[] = {
      // SHFE copper: night 21:00-01:00, day 09:00-10:15 10:30-11:30 13:30-15:00.
      {"SHFE.cu2205", At(0, 9, 5), "CONTINOUS"},
      {"SHFE.cu2205", At(0, 10, 20), "NOTRADING"},
      {"SHFE.cu2205", At(0, 12, 0), "NOTRADING"},
      {"SHFE.cu2205", At(0, 14, 59, 59), "CONTINOUS"},
      {"SHFE.cu2205", At(0, 15, 0), "NOTRADING"},
      {"SHFE.cu2205", At(0, 20, 54, 59), "NOTRADING"},
      {"SHFE.cu2205", At(0, 20, 55), "AUCTIONORDERING"},
      {"SHFE.cu2205", At(0, 20, 59, 59), "AUCTIONORDERING"},
      {"SHFE.cu2205", At(0, 21, 0), "CONTINOUS"},
      {"SHFE.cu2205", At(1, 0, 30), "CONTINOUS"},
      {"SHFE.cu2205", At(1, 1, 0), "NOTRADING"},
      // The day session after a night session opens without an auction.
      {"SHFE.cu2205", At(0, 8, 57), "NOTRADING"},
      // CFFEX index futures: 09:30-11:30 13:00-15:00, no night.
      {"CFFEX.IF2203", At(0, 9, 5), "NOTRADING"},
      {"CFFEX.IF2203", At(0, 9, 27), "AUCTIONORDERING"},
      {"CFFEX.IF2203", At(0, 9, 31), "CONTINOUS"},
      {"CFFEX.IF2203", At(0, 20, 57), "NOTRADING"},
      // Saturday.
      {"SHFE.cu2205", At(4, 10, 0), "NOTRADING"},
      {"SHFE.cu2205", At(4, 20, 57), "NOTRADING"},
      // Not listed: not served.
      {"SHFE.cu9999", At(0, 9, 5), ""},
      {"NOPE", At(0, 9, 5), ""},
      {"", At(0, 9, 5), ""},
  };
  // The streamed seconds value identifies which instant failed.
  for (const auto& c : cases) {
    EXPECT_EQ(zvtools::MarketTradingStatus(c.symbol, c.at_ns), c.status)
        << c.symbol << " at " << c.at_ns / 1000000000LL;
  }
}

}  // namespace
