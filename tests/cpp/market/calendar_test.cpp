#include <gtest/gtest.h>

#include <string>

#include "market/calendar.h"
#include "ostrel/time.h"

namespace ostrel {
namespace market {
namespace {

int64_t At(const char* text) { return StringToEpochNano(text); }

int64_t Date(const char* text) { return LocalDayOf(At(text)); }

TEST(TradingCalendar, InstantsBelongToTheirTradingDay) {
  struct Case {
    const char* at;
    const char* trading_day;
    bool quiet = false;  // weekend gap: seen as a quiet time of the coming trading day
  } cases[] = {
      {"2024-06-14 10:00:00", "2024-06-14"},  // Friday day session
      {"2024-06-14 16:00:00", "2024-06-14"},  // Friday after the close
      {"2024-06-14 21:30:00", "2024-06-17"},  // Friday night belongs to Monday
      {"2024-06-15 00:30:00", "2024-06-17"},  // so does Saturday after midnight
      {"2024-06-15 12:00:00", "2024-06-17", true},  // the weekend waits for Monday
      {"2024-06-17 09:00:00", "2024-06-17"},
      {"2024-06-17 21:00:00", "2024-06-18"},
      {"2024-06-18 02:00:00", "2024-06-18"},
  };
  for (const auto& c : cases) {
    const DayTime dt = LocateTradingDay(At(c.at));
    EXPECT_EQ(TradingDateOf(dt.day_index), Date(c.trading_day)) << c.at;
    if (!c.quiet) {
      EXPECT_EQ(DayTimeToNs(dt.day_index, dt.tau_ns), At(c.at)) << c.at;
    }
  }
}

TEST(TradingCalendar, HolidaysAreClosed) {
  struct Case {
    const char* date;
    bool open;
  } cases[] = {
      {"2024-02-08", true},  {"2024-02-09", false}, {"2024-02-12", false},  // Spring Festival week
      {"2024-02-16", false}, {"2024-02-19", true},
      {"2024-09-30", true},  {"2024-10-01", false}, {"2024-10-04", false},  // National Day week
      {"2024-10-07", false}, {"2024-10-08", true},
      {"2007-02-19", false}, {"2026-02-16", false}, {"2026-02-24", true},   // ends of the table
      {"2025-01-01", false}, {"2025-01-02", true},
      {"2027-02-08", true},  {"1990-06-01", true},                          // outside: weekdays
  };
  for (const auto& c : cases) {
    const int64_t d = Date(c.date);
    EXPECT_EQ(IsTradingDate(d), c.open) << c.date;
    if (c.open) {
      EXPECT_EQ(TradingDateOf(TradingDayIndex(d)), d) << c.date;
    } else {
      // The closed day belongs to the next trading day, and no index names it.
      EXPECT_EQ(TradingDateOf(LocateTradingDay(At((std::string(c.date) + " 10:00:00").c_str())).day_index),
                NextTradingDate(d))
          << c.date;
    }
  }
  // The day after a holiday week directly follows the day before it.
  EXPECT_EQ(TradingDayIndex(Date("2024-02-19")), TradingDayIndex(Date("2024-02-08")) + 1);
  EXPECT_EQ(NextTradingDate(Date("2024-09-30")), Date("2024-10-08"));
  EXPECT_EQ(PrevTradingDate(Date("2024-10-08")), Date("2024-09-30"));
}

TEST(TradingCalendar, NoNightSessionBeforeAHoliday) {
  struct Case {
    const char* trading_day;
    bool night;
  } cases[] = {
      {"2024-02-19", false},  // after the Spring Festival week
      {"2024-10-08", false},  // after National Day
      {"2024-04-08", false},  // Qingming Thursday+Friday closed, then the weekend
      {"2024-06-11", false},  // Dragon Boat Monday: Friday's night is not held either
      {"2024-06-17", true},   // an ordinary Monday keeps Friday's night
      {"2024-02-08", true},
      {"2024-10-09", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasNightSession(TradingDayIndex(Date(c.trading_day))), c.night) << c.trading_day;
  }
}

TEST(TradingCalendar, ATradingDaySpansFromTheEveningBeforeToTheLastClose) {
  struct Case {
    const char* trading_day;
    const char* start;  // 18:00 of the trading day before, whatever lies between
    const char* last_close;
  } cases[] = {
      {"2024-06-12", "2024-06-11 18:00:00", "2024-06-12 15:15:00"},  // Wednesday
      {"2024-06-17", "2024-06-14 18:00:00", "2024-06-17 15:15:00"},  // Monday: from Friday evening
      {"2024-10-08", "2024-09-30 18:00:00", "2024-10-08 15:15:00"},  // after National Day
  };
  for (const auto& c : cases) {
    const int64_t start = TradingDayStartNs(Date(c.trading_day));
    EXPECT_EQ(start, At(c.start)) << c.trading_day;
    EXPECT_EQ(TradingDateOf(LocateTradingDay(start).day_index), Date(c.trading_day)) << c.trading_day;
    EXPECT_EQ(TradingDayLastCloseNs(Date(c.trading_day)), At(c.last_close)) << c.trading_day;
  }
}

TEST(TradingCalendar, SessionMinutesCoverTheHoursAnyProductTrades) {
  struct Case {
    const char* after;
    const char* next;
  } cases[] = {
      {"2024-06-12 08:00:00", "2024-06-12 09:00:59.5"},     // before the first day session
      {"2024-06-12 09:00:59.5", "2024-06-12 09:01:59.5"},   // minute after minute
      {"2024-06-12 10:20:00", "2024-06-12 10:20:59.5"},     // commodity break: finance trades
      {"2024-06-12 11:29:59.5", "2024-06-12 13:00:59.5"},   // lunch
      {"2024-06-12 15:13:59.5", "2024-06-12 15:14:59.5"},   // bonds close at 15:15
      {"2024-06-12 15:14:59.5", "2024-06-12 21:00:59.5"},   // the evening's night session
      {"2024-06-13 02:29:00", "2024-06-13 02:29:59.5"},     // the night's last minute
      {"2024-06-13 02:29:59.5", "2024-06-13 09:00:59.5"},
      {"2024-06-14 15:20:00", "2024-06-14 21:00:59.5"},     // Friday night, for Monday
      {"2024-06-07 15:20:00", "2024-06-11 09:00:59.5"},     // no night before a holiday
  };
  for (const auto& c : cases) EXPECT_EQ(NextSessionMinuteAfter(At(c.after)), At(c.next)) << c.after;
}

TEST(TradingCalendar, IdsSkipTheNightNotHeldBeforeAHoliday) {
  const int64_t before = TradingDayIndex(Date("2024-02-08"));  // last day before Spring Festival
  const int64_t after = before + 1;                            // 2024-02-19: no night session
  struct Case {
    const char* name;
    DayItemIds ids;
    int64_t night;  // items of the night
  } cases[] = {
      {"ticks to 01:00", TickIds(SessionKind::kNight0100), 240 * 120},
      {"ticks to 02:30", TickIds(SessionKind::kNight0230), 330 * 120},
      {"ticks, no night", TickIds(SessionKind::kFinance), 0},
      {"one-minute bars to 23:00", BarIds(SessionKind::kNight2300, 60), 120},
      {"hour bars to 01:00", BarIds(SessionKind::kNight0100, 3600), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DayItemIds& ids = c.ids;
    const int64_t n = ids.per_day();
    EXPECT_EQ(ids.First(before), 0);
    EXPECT_EQ(ids.First(after), c.night);
    // The day after the holiday follows the day before it without a gap, and is shorter.
    EXPECT_EQ(ids.Id(after, c.night), ids.Id(before, n - 1) + 1);
    EXPECT_EQ(ids.DayStart(after + 1) - ids.DayStart(after), n - c.night);
    EXPECT_EQ(ids.DayStart(before + 1) - ids.DayStart(before), n);
    // Every day's first id, and the id before it, split back to their day (the whole table).
    for (int64_t k = 1; k < TradingDayIndex(Date("2027-03-01")); ++k) {
      int64_t day = -1, item = -1;
      ids.Split(ids.DayStart(k), &day, &item);
      ASSERT_EQ(day, k);
      ASSERT_EQ(item, ids.First(k));
      ids.Split(ids.DayStart(k) - 1, &day, &item);
      ASSERT_EQ(day, k - 1);
      ASSERT_EQ(item, n - 1);
    }
    // Every id names one held item of one day, and back.
    for (int64_t k : {int64_t{0}, before, after, after + 1, TradingDayIndex(Date("2024-10-08"))}) {
      for (int64_t item : {ids.First(k), (ids.First(k) + n) / 2, n - 1}) {
        int64_t day = -1, back = -1;
        ids.Split(ids.Id(k, item), &day, &back);
        EXPECT_EQ(day, k);
        EXPECT_EQ(back, item);
      }
    }
  }
}

TEST(TradingCalendar, TradingDaysSkipWeekends) {
  EXPECT_EQ(TradingDateOf(0), Date("1990-01-01"));
  EXPECT_EQ(NextTradingDate(Date("2024-06-14")), Date("2024-06-17"));
  EXPECT_EQ(PrevTradingDate(Date("2024-06-17")), Date("2024-06-14"));
  for (int64_t k = 6000; k < 6020; ++k) {
    EXPECT_TRUE(IsTradingDate(TradingDateOf(k)));
    EXPECT_EQ(TradingDayIndex(TradingDateOf(k)), k);
  }
  EXPECT_EQ(YyyyMmDd(Date("2024-06-17")), 20240617);
}

TEST(TradingSessions, TemplatesAndTickGrid) {
  const SessionTemplate& cu = Sessions(SessionKind::kNight0100);
  ASSERT_EQ(cu.trading_time_night.size(), 1u);
  EXPECT_EQ(cu.trading_time_night[0], (std::vector<std::string>{"21:00:00", "25:00:00"}));
  EXPECT_EQ(cu.trading_time_day[0], (std::vector<std::string>{"09:00:00", "10:15:00"}));
  EXPECT_EQ(cu.ticks_per_day, (240 + 225) * 120);
  const SessionTemplate& fin = Sessions(SessionKind::kFinance);
  EXPECT_TRUE(fin.trading_time_night.empty());
  EXPECT_EQ(fin.ticks_per_day, 240 * 120);
  // Ticks at or before a time of the day: the first tick is at the open itself.
  EXPECT_EQ(fin.TicksUpTo(9 * 3600 * kNsPerSec), 0);
  EXPECT_EQ(fin.TicksUpTo((9 * 3600 + 30 * 60) * kNsPerSec), 1);
  EXPECT_EQ(fin.TicksUpTo(12 * 3600 * kNsPerSec), 120 * 120);
  EXPECT_EQ(fin.TickTau(120 * 120), 13 * 3600 * kNsPerSec);
  EXPECT_TRUE(fin.InSession((11 * 3600 + 29 * 60) * kNsPerSec));
  EXPECT_FALSE(fin.InSession((11 * 3600 + 30 * 60) * kNsPerSec));
}

TEST(TradingSessions, BarGridsCoverTheSessions) {
  const SessionTemplate& t = Sessions(SessionKind::kNight2300);
  for (int64_t d : {1, 15, 60, 300, 900, 3600, 7200}) {
    const BarGrid& g = IntradayGrid(SessionKind::kNight2300, d);
    ASSERT_FALSE(g.slots.empty());
    EXPECT_EQ(g.slots.front().first_tick, 0) << d;
    EXPECT_EQ(g.slots.back().end_tick, t.ticks_per_day) << d;
    for (size_t i = 1; i < g.slots.size(); ++i) {
      EXPECT_EQ(g.slots[i].first_tick, g.slots[i - 1].end_tick) << d;
      EXPECT_GT(g.slots[i].tau_start_ns, g.slots[i - 1].tau_start_ns) << d;
    }
  }
  EXPECT_EQ(IntradayGrid(SessionKind::kNight2300, 60).slots.size(), 120u + 225u);
  // The 10:00 hour bar spans the 10:15-10:30 break: 10:00-10:15 and 10:30-11:00.
  const BarGrid& hours = IntradayGrid(SessionKind::kCommodityDay, 3600);
  ASSERT_EQ(hours.slots.size(), 5u);  // 09, 10, 11, 13, 14
  EXPECT_EQ(hours.slots[1].end_tick - hours.slots[1].first_tick, 45 * 60 * 2);
  EXPECT_EQ(hours.SlotOfTick(hours.slots[3].first_tick), 3);
}

}  // namespace
}  // namespace market
}  // namespace ostrel
