#pragma once

// The backtest service: a simulated clock running over a range that a core created with it
// (ZvApiOptions::backtest_service) takes as its time.
//
// The range played: an instant given as such is played from / up to that instant. A bound
// given as a date (Create with yyyymmdd values) means a trading day of the exchanges' calendar
// (UTC+8, whatever the process's time zone): a start date begins at the first trading day on or
// after it, from 18:00 of the trading day before (so its night session, where one is held, is
// played); an end date covers the last trading day on or before it, up to that day's last close.
// start_dt and end_dt keep the instants given, whatever was played.
//
// How a backtest runs, step by step:
//   1. Create: status 1 (the series store is not to be read yet), clock at the played start.
//   2. A core created with the service installs the clock as the backtest clock of
//      NowAsEpochNano (until the core is destroyed); the core's first cycle sets status 2.
//   3. UpdateDateTime() (status 2): the clock moves to the market's next event after it
//      (md::MarketClock::NextEventAfter: the finest subscribed series still trading, else
//      one-minute steps; closed hours, weekends and holidays skipped). The next cycle produces
//      that step's data and fills; a step into a new trading day always brings a cycle, so the
//      venue rolls the day. Nothing newer than the clock is ever shown.
//   4. When the next event lies after the played end, the clock stays where it is and the next
//      cycle settles the trading day (trading::TradingVenue::SettleTradingDay) and then sets
//      status 3; a range holding no trading day settles nothing. Later UpdateDateTime calls
//      change nothing.
// The same subscriptions over the same range give the same steps, always.
// UpdateDateTime runs on the core's owner thread, between cycles; GetStatus and
// GetCurrentDateTime may be called from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace ostrel {
namespace backtest {
class BacktestDriver;
}

namespace md {

class MarketClock;

// The trading day (yyyymmdd) an instant belongs to, as the calendar above counts it: from 18:00
// (UTC+8) on, the next trading day; over a weekend or a holiday, the first trading day after it.
// So a night session, and Friday's, belongs to the trading day it is played with.
int32_t TradingDayOf(int64_t epoch_ns);

// The years a bound may name: their instants fit in 64-bit ns since the epoch with room to spare.
constexpr int kFirstBacktestYear = 1700;
constexpr int kLastBacktestYear = 2200;
// The refusal of a bound outside those years, `bound` written as the caller gave it:
// "backtest: the <kind> <bound> lies outside the years 1700 to 2200".
std::string BoundOutsideYearsText(const char* kind, const std::string& bound);

class BackTestService {
 public:
  // Status values.
  static constexpr int kNotStarted = 1;
  static constexpr int kRunning = 2;
  static constexpr int kFinished = 3;

  // The range, ns since the epoch; not checked (an empty range finishes at the first step).
  static std::shared_ptr<BackTestService> Create(int64_t start_dt, int64_t end_dt);
  // The same, with the bounds given as dates as yyyymmdd (0: that bound is its instant). A
  // date that is not a calendar date, or lies outside the years above, throws
  // std::invalid_argument.
  static std::shared_ptr<BackTestService> Create(int64_t start_dt, int64_t end_dt, int32_t start_date,
                                                 int32_t end_date);

  BackTestService(int64_t start, int64_t end, int32_t start_date = 0, int32_t end_date = 0);
  BackTestService(const BackTestService&) = delete;
  BackTestService& operator=(const BackTestService&) = delete;

  const int64_t start_dt;
  const int64_t end_dt;

  int GetStatus() const { return status_.load(std::memory_order_acquire); }
  void UpdateDateTime();
  int64_t GetCurrentDateTime() const { return now_.load(std::memory_order_acquire); }
  // The instants actually played (see above); an empty range has PlayedEnd() < PlayedStart().
  int64_t PlayedStart() const { return played_start_; }
  int64_t PlayedEnd() const { return played_end_; }

 private:
  friend class ostrel::backtest::BacktestDriver;

  int64_t played_start_;
  int64_t played_end_;
  std::atomic<int> status_{kNotStarted};
  std::atomic<int64_t> now_;
  bool finishing_ = false;                 // the next cycle settles and finishes
  const MarketClock* market_ = nullptr;    // of the core running the backtest (owner thread)
};

}  // namespace md
}  // namespace ostrel
