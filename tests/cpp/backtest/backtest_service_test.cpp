// The backtest clock: its steps per kind of subscription, closed hours and weekends skipped,
// the status sequence with the day settled before the end, the end when nothing more can
// come, the same run twice, and no data newer than the clock.

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "backtest_fixture.h"
#include "ostrel/account_his_store.h"

namespace backtesttest {
namespace {

// Local (UTC+8) weekday, 0 = Monday, and seconds into the local day.
int Weekday(int64_t t) { return static_cast<int>(((ostrel::FloorDiv(t / kSec + 8 * 3600, 86400) % 7) + 10) % 7); }
// Seconds since local (UTC+8) midnight of a nanosecond time.
int64_t SecondOfDay(int64_t t) { return ostrel::FloorDiv(t / kSec + 8 * 3600, 1) % 86400; }
// Seconds from local midnight for h:m:s, for comparison with SecondOfDay.
int64_t Hms(int h, int m, int s = 0) { return h * 3600 + m * 60 + s; }

// One set of subscriptions, and the step spacing RunToEnd must produce with it over a one-hour
// range.
struct StepCase {
  const char* name;
  std::vector<int64_t> charts;  // bar lengths in s, 0 = ticks
  bool quote;
  int64_t period_ns;            // the step between events inside a session
};

// Each StepCase runs in its own BacktestTest fixture.
class StepTest : public BacktestTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepTest, StepsFollowTheFinestSubscribedSeries) {
  const StepCase& c = GetParam();
  BacktestCore core(At("2024-06-12 09:00:00"), At("2024-06-12 10:00:00"));
  for (int64_t d : c.charts) core.Chart("SHFE.cu2408", d);
  if (c.quote) core.Quote("SHFE.cu2408");
  const std::vector<int64_t> steps = core.RunToEnd();
  ASSERT_GT(steps.size(), 2u);
  // A one-hour range gives 3600 s divided by the period: 60 steps for one-minute bars, 12 for
  // five-minute bars and 7200 for half-second tick steps.
  EXPECT_EQ(static_cast<int64_t>(steps.size()), 3600 * kSec / c.period_ns);
  for (size_t i = 1; i < steps.size(); ++i) ASSERT_EQ(steps[i] - steps[i - 1], c.period_ns) << "step " << i;
  // The last step lies at or before end_dt, and one more period would pass it, so no step is
  // missing or extra at the end.
  EXPECT_LE(steps.back(), core.service->end_dt);
  EXPECT_GT(steps.back() + c.period_ns, core.service->end_dt);
}

// Each instance is named after its case, so a failure shows which case it was.
INSTANTIATE_TEST_SUITE_P(Kinds, StepTest,
                         ::testing::Values(StepCase{"OneMinuteBars", {60}, false, 60 * kSec},
                                           StepCase{"ShortestBarsWin", {300, 60}, false, 60 * kSec},
                                           StepCase{"FiveMinuteBars", {300}, true, 300 * kSec},
                                           StepCase{"TicksWinOverBars", {60, 0}, false, kSec / 2},
                                           StepCase{"QuotesAloneFollowOneMinuteBars", {}, true, 60 * kSec}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BacktestTest, ClosedHoursAndTheWeekendAreSkipped) {
  // Friday late morning to Monday morning, a contract without night session.
  BacktestCore core(At("2024-06-14 11:20:00"), At("2024-06-17 09:40:00"));
  core.Chart("CFFEX.IF2406", 60);
  const std::vector<int64_t> steps = core.RunToEnd();
  // 11:20-11:30 and 13:00-15:00 on Friday, 09:30-09:40 on Monday.
  EXPECT_EQ(steps.size(), 10u + 120u + 10u);
  for (int64_t t : steps) {
    // Weekday maps epoch day 0, a Thursday, to (0 + 10) % 7 = 3; the +10 keeps the result
    // non-negative for days before the epoch.
    EXPECT_LT(Weekday(t), 5) << t;
    const int64_t s = SecondOfDay(t);
    // A session's opening instant is excluded and its closing one included, because each step
    // comes at or just before the end of a bar.
    const bool in_session = (s > Hms(9, 30) && s <= Hms(11, 30)) || (s > Hms(13, 0) && s <= Hms(15, 0));
    EXPECT_TRUE(in_session) << "step at second " << s << " of the day";
    EXPECT_LE(t, core.service->end_dt);
  }
  ASSERT_EQ(steps.size(), 140u);
  // Steps 8 and 9 are consecutive Friday bars a minute apart; step 10 is the first after lunch,
  // past 13:00.
  EXPECT_LT(steps[9] - steps[8], 61 * kSec);
  EXPECT_GT(steps[10] - steps[9], 3600 * kSec);   // the lunch break
  // Friday 15:00 to Monday 09:30 is about 66.5 hours, well over the 48 required.
  EXPECT_GT(steps[130] - steps[129], 48 * 3600 * kSec);  // Friday close to Monday open
  EXPECT_EQ(Weekday(steps[130]), 0);
}

TEST_F(BacktestTest, StatusRunsFromOneToThreeAndTheDayIsSettledFirst) {
  const int64_t start = At("2024-06-12 09:00:00");
  BacktestCore core(start, At("2024-06-12 09:05:00"));
  // The status is 1 before the first RunOnce, 2 while running and 3 once finished, as the checks
  // below follow.
  EXPECT_EQ(core.service->GetStatus(), 1);
  EXPECT_EQ(core.service->start_dt, start);
  EXPECT_EQ(core.service->GetCurrentDateTime(), start);
  // From creation on, NowAsEpochNano reads the backtest clock, which starts at start.
  EXPECT_EQ(ostrel::NowAsEpochNano(), start) << "the core runs on the backtest clock";
  core.service->UpdateDateTime();  // not running yet: no step
  EXPECT_EQ(core.service->GetCurrentDateTime(), start);

  core.api->RunOnce(0);
  EXPECT_EQ(core.service->GetStatus(), 2);
  core.Login("SIM");
  core.Chart("SHFE.cu2408", 60);
  auto history = core.api->GetAccountHisStore();
  core.RunToEnd([&](size_t) {
    // At every step the clock NowAsEpochNano reads agrees with the service's current time, and the
    // status stays 2 until the run ends.
    EXPECT_EQ(ostrel::NowAsEpochNano(), core.service->GetCurrentDateTime());
    EXPECT_EQ(core.service->GetStatus(), 2);
  });
  ASSERT_EQ(core.service->GetStatus(), 3);
  // The settlement came before the end was reported: the day's snapshot is there.
  const auto records = history->GetRecords(0, INT64_MAX);
  const auto snaps = std::count_if(records.begin(), records.end(), [](const auto& r) { return r.kind == 8; });
  // There is one snapshot for the one trading day, and it was written before the status turned 3.
  EXPECT_EQ(snaps, 1);
  // With nothing traded, settlement leaves pre_balance at 10000000.
  EXPECT_DOUBLE_EQ(core.Latest<future::Account>("SIM|0|CNY")->pre_balance, 10000000);

  const int64_t last = core.service->GetCurrentDateTime();
  // Five one-minute bars run from 09:00 to 09:05; the last step comes half a second before 09:05.
  EXPECT_EQ(last, At("2024-06-12 09:04:59.5"));
  core.service->UpdateDateTime();
  // After the end, neither UpdateDateTime nor RunOnce moves the clock or changes the status.
  EXPECT_EQ(core.api->RunOnce(0), 0) << "a finished backtest goes idle";
  EXPECT_EQ(core.service->GetCurrentDateTime(), last);
  EXPECT_EQ(core.service->GetStatus(), 3);
}

TEST_F(BacktestTest, TheClockIsRemovedWhenItsCoreStops) {
  const int64_t start = At("2001-01-01 09:00:00");
  {
    BacktestCore core(start, start + 3600 * kSec);
    EXPECT_EQ(ostrel::NowAsEpochNano(), start);
    // Stopping the core restores the real clock even while the core object still exists; the
    // second block shows destruction alone does the same.
    core.api->Stop();
    // The 2020 bound tells the real clock apart from the 2001 backtest one.
    EXPECT_GT(ostrel::NowAsEpochNano(), At("2020-01-01"));
  }
  {
    BacktestCore core(start, start + 3600 * kSec);
    EXPECT_EQ(ostrel::NowAsEpochNano(), start);
  }
  EXPECT_GT(ostrel::NowAsEpochNano(), At("2020-01-01"));
}

TEST_F(BacktestTest, AnEmptyRangeFinishesAtTheFirstStepWithoutMovingTheClock) {
  BacktestCore core(At("2024-06-12 09:00:00"), At("2024-06-11 09:00:00"));
  core.api->RunOnce(0);
  core.Chart("SHFE.cu2408", 60);
  EXPECT_TRUE(core.RunToEnd().empty());
  EXPECT_EQ(core.service->GetStatus(), 3);
  EXPECT_EQ(core.service->GetCurrentDateTime(), At("2024-06-12 09:00:00"));
}

TEST_F(BacktestTest, NothingSubscribedStillRunsToTheEndInMinuteSteps) {
  BacktestCore core(At("2024-06-12 14:50:00"), At("2024-06-13 09:10:00"));
  core.api->RunOnce(0);
  const std::vector<int64_t> steps = core.RunToEnd();
  // 14:50-15:15, the night 21:00-02:30, then 09:00-09:10.
  EXPECT_EQ(steps.size(), 25u + 330u + 10u);
  ASSERT_FALSE(steps.empty());
  // The last step is half a second before the 09:10 end.
  EXPECT_EQ(steps.back(), At("2024-06-13 09:09:59.5"));
}

// Trading days (UTC+8 dates) of the daily snapshots a run wrote.
std::vector<std::string> SnapshotDays(BacktestCore& core) {
  std::vector<std::string> days;
  for (const auto& r : core.api->GetAccountHisStore()->GetRecords(0, INT64_MAX)) {
    if (r.kind != 8) continue;
    // Record times are converted at UTC+8, so each date is the local trading date whatever the
    // process time zone.
    const auto local = ostrel::EpochNanoToLocalDateTime(r.time, 8);
    char text[40];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm.tm_year + 1900, local.tm.tm_mon + 1, local.tm.tm_mday);
    days.push_back(text);
  }
  return days;
}

TEST_F(BacktestTest, AnExpiredContractStopsItsSeriesNotTheRun) {
  // cu2406 trades last on Monday 2024-06-17; the range runs on to Friday.
  BacktestCore core(At("2024-06-17 14:00:00"), At("2024-06-21 15:00:00"));
  core.api->RunOnce(0);
  core.Login("SIM");
  core.Chart("SHFE.cu2406", 60);
  core.Quote("SHFE.cu2406");
  // The lot is ordered before the first step, on the contract's last trading day.
  core.Trade("SIM", "SHFE.cu2406", kBuy, kOpen, 1);
  // The one-minute bar series is looked up before the run so its last bar can be read afterwards.
  auto bars = core.api->GetSeriesStore()->root->kline_root->Find("SHFE.cu2406")->Find(60 * kSec);
  ASSERT_TRUE(bars);
  const std::vector<int64_t> steps = core.RunToEnd();
  ASSERT_FALSE(steps.empty());
  EXPECT_GT(steps.back(), At("2024-06-21 14:50:00"));
  EXPECT_LE(steps.back(), At("2024-06-21 15:00:00"));
  // The last bar lies before Monday's close, while the steps went on to Friday afternoon.
  EXPECT_LT(bars->kline_data->entries.rbegin()->second->value()->datetime, At("2024-06-17 15:00:00"));
  // A snapshot for every trading day, and the lot settled at the first roll after expiry.
  EXPECT_EQ(SnapshotDays(core),
            (std::vector<std::string>{"2024-06-17", "2024-06-18", "2024-06-19", "2024-06-20", "2024-06-21"}));
  auto account = core.Latest<future::Account>("SIM|0|CNY");
  ASSERT_TRUE(account);
  // Zero margin shows the expired lot is no longer held.
  EXPECT_EQ(account->margin, 0.0);
}

struct DateRangeCase {
  const char* name;
  int32_t start_date, end_date;  // yyyymmdd, 0: the instant
  const char* played_start;
  const char* played_end;
};

class DateRangeTest : public BacktestTest, public ::testing::WithParamInterface<DateRangeCase> {};

TEST_P(DateRangeTest, DatesPlayWholeTradingDaysWhateverTheirInstants) {
  const DateRangeCase& c = GetParam();
  // Instants as a process far from UTC+8 would convert the dates: only the dates count.
  const int64_t start = At("2026-11-02 13:00:00"), end = At("2026-11-13 13:00:00");
  auto service = md::BackTestService::Create(start, end, c.start_date, c.end_date);
  EXPECT_EQ(service->start_dt, start);
  EXPECT_EQ(service->end_dt, end);
  // A dated start plays from 18:00 on the previous trading day, and a dated end plays to 15:15 on
  // its own date. For example, 20261102, a Monday, starts at Friday 2026-10-30 18:00.
  EXPECT_EQ(service->PlayedStart(), At(c.played_start));
  EXPECT_EQ(service->PlayedEnd(), At(c.played_end));
  // The clock starts at the played start, not at start_dt.
  EXPECT_EQ(service->GetCurrentDateTime(), At(c.played_start));
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, DateRangeTest,
    ::testing::Values(
        DateRangeCase{"Weekdays", 20261102, 20261113, "2026-10-30 18:00:00", "2026-11-13 15:15:00"},
        DateRangeCase{"WeekendStartAndSaturdayEnd", 20261031, 20261114, "2026-10-30 18:00:00", "2026-11-13 15:15:00"},
        DateRangeCase{"OneDay", 20261104, 20261104, "2026-11-03 18:00:00", "2026-11-04 15:15:00"},
        DateRangeCase{"AfterAHoliday", 20261005, 20261009, "2026-09-30 18:00:00", "2026-10-09 15:15:00"},
        DateRangeCase{"OnlyHolidays", 20261001, 20261007, "2026-09-30 18:00:00", "2026-09-30 15:15:00"},
        DateRangeCase{"DatetimeEnd", 20261102, 0, "2026-10-30 18:00:00", "2026-11-13 13:00:00"},
        DateRangeCase{"DatetimeStart", 0, 20261113, "2026-11-02 13:00:00", "2026-11-13 15:15:00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BacktestTest, ADateThatIsNoDateIsRefused) {
  // Each value must be refused in either position, start or end; 20261131 and 20261300 name a day
  // and a month that do not exist.
  for (int32_t bad : {20261131, 20261300, -1, 99991231}) {
    EXPECT_THROW(md::BackTestService::Create(0, 0, bad, 0), std::invalid_argument) << bad;
    EXPECT_THROW(md::BackTestService::Create(0, 0, 0, bad), std::invalid_argument) << bad;
  }
}

TEST_F(BacktestTest, ADateOutsideTheYearsIsRefusedWrittenAsADate) {
  // The message writes the date as yyyy-mm-dd with a four-digit year, so 10101 reads 0001-01-01.
  const struct {
    int32_t date;
    const char* text;
  } cases[] = {
      {10101, "backtest: the date 0001-01-01 lies outside the years 1700 to 2200"},
      {16991231, "backtest: the date 1699-12-31 lies outside the years 1700 to 2200"},
      {22010101, "backtest: the date 2201-01-01 lies outside the years 1700 to 2200"},
  };
  for (const auto& c : cases) {
    for (const bool start : {true, false}) {
      try {
        md::BackTestService::Create(0, 0, start ? c.date : 0, start ? 0 : c.date);
        ADD_FAILURE() << c.date << " accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), c.text);
      }
    }
  }
  // Both bounds are inclusive: the first day of 1700 and the last of 2200 are accepted.
  for (int32_t edge : {17000101, 22001231}) EXPECT_NO_THROW(md::BackTestService::Create(0, 0, edge, edge)) << edge;
}

TEST_F(BacktestTest, ADateRangeWithoutATradingDayEndsAtOnceWithNothingSettled) {
  // Dates 20261001 to 20261007 hold no trading day, as in the OnlyHolidays case, so the played
  // range is empty and no day gets settled.
  BacktestCore core(md::BackTestService::Create(At("2026-10-01 00:00:00"), At("2026-10-07 00:00:00"), 20261001, 20261007));
  core.api->RunOnce(0);
  core.Login("SIM");
  core.Chart("SHFE.cu2612", 60);
  EXPECT_TRUE(core.RunToEnd().empty());
  EXPECT_EQ(core.service->GetStatus(), 3);
  EXPECT_TRUE(SnapshotDays(core).empty());
}

TEST_F(BacktestTest, ADateRangePlaysTheFirstNightAndTheLastDaySession) {
  BacktestCore core(md::BackTestService::Create(0, 0, 20261103, 20261107));  // Tuesday to Saturday
  core.api->RunOnce(0);
  core.Login("SIM");
  core.Chart("SHFE.cu2612", 60);
  const std::vector<int64_t> steps = core.RunToEnd();
  ASSERT_FALSE(steps.empty());
  // Monday's night session belongs to Tuesday's trading day, so a Tuesday start begins with it;
  // the first step is at the end of its first one-minute bar.
  EXPECT_EQ(steps.front(), At("2026-11-02 21:00:59.5"));  // Monday night's first bar, for Tuesday
  EXPECT_EQ(steps.back(), At("2026-11-06 14:59:59.5"));   // Friday's last bar; no Friday night
  // There are snapshots for Tuesday to Friday only, since Saturday holds no trading day.
  EXPECT_EQ(SnapshotDays(core), (std::vector<std::string>{"2026-11-03", "2026-11-04", "2026-11-05", "2026-11-06"}));
}

// Step times, bar closes and the trades of a run that opens on step 5 and closes on step 40.
std::vector<std::string> TradedRun() {
  // The range covers the night session and the next morning up to 10:00.
  BacktestCore core(At("2024-06-12 21:00:00"), At("2024-06-13 10:00:00"));
  core.api->RunOnce(0);
  core.Login("SIM");
  core.Chart("SHFE.cu2408", 60);
  core.Quote("SHFE.cu2408");
  std::vector<std::string> seen;
  core.RunToEnd([&](size_t step) {
    auto q = core.Latest<md::Instrument>("SHFE.cu2408");
    // The quote's time and last price are recorded at each step, so a second run can be compared
    // step by step.
    seen.push_back(std::to_string(q->datetime) + " " + std::to_string(q->last_price));
    if (step == 5) core.Trade("SIM", "SHFE.cu2408", kBuy, kOpen, 2);
    // Step 40 falls in the same night session as the open at step 5, so this closes the position
    // opened today.
    if (step == 40) core.Trade("SIM", "SHFE.cu2408", kSell, kCloseToday, 2);
  });
  // Every history record's content follows the step lines, so trades and snapshots are compared
  // too.
  for (const auto& r : core.api->GetAccountHisStore()->GetRecords(0, INT64_MAX)) seen.push_back(r.content);
  return seen;
}

TEST_F(BacktestTest, TheSameRunTwiceGivesTheSameStepsAndTrades) {
  const std::vector<std::string> first = TradedRun();
  // ResetAll clears global state left by the first run, so the second run starts the same way.
  ostrel::testing::ResetAll();
  ostrel::testing::UseManualClock(77 * kSec);  // the engine's own clock does not matter
  const std::vector<std::string> second = TradedRun();
  ASSERT_GT(first.size(), 100u);
  EXPECT_EQ(first, second);
  const auto trades = std::count_if(first.begin(), first.end(),
                                    [](const std::string& s) { return s.rfind("{\"trade\"", 0) == 0; });
  EXPECT_EQ(trades, 2);
}

TEST_F(BacktestTest, NothingNewerThanTheClockIsEverShown) {
  BacktestCore core(At("2024-06-12 14:50:00"), At("2024-06-12 21:30:00"));
  core.api->RunOnce(0);
  core.Chart("SHFE.cu2408", 60);
  // A bar length of 0 subscribes ticks, which make the steps half a second apart.
  core.Chart("SHFE.cu2408", 0);
  core.Quote("SHFE.cu2408");
  auto store = core.api->GetSeriesStore();
  auto bars = store->root->kline_root->Find("SHFE.cu2408")->Find(60 * kSec);
  auto ticks = store->root->tick_root->Find("SHFE.cu2408");
  ASSERT_TRUE(bars && ticks);
  size_t checked = 0;
  core.RunToEnd([&](size_t) {
    const int64_t now = core.service->GetCurrentDateTime();
    // The newest entry of the bar series, taken as the last by key order.
    const auto& bar = bars->kline_data->entries.rbegin()->second;
    ASSERT_LE(bar->value()->datetime, now);
    if (bar->record) {
      // A bar gets its final record only once its minute is over. The extra second covers steps
      // that come half a second before a bar's end.
      EXPECT_LE(bar->record->datetime + 60 * kSec, now + kSec);  // final only once over
    }
    ASSERT_LE(ticks->tick_data->entries.rbegin()->second->value()->datetime, now);
    ASSERT_LE(core.Latest<md::Instrument>("SHFE.cu2408")->datetime, now);
    ++checked;
  });
  // Tick steps half a second apart take this range past 1000 steps.
  EXPECT_GT(checked, 1000u);
}

}  // namespace
}  // namespace backtesttest
