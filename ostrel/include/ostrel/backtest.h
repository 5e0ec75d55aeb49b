#pragma once

// The backtest service: a simulated clock running over [start_dt, end_dt] that a core created
// with it (ZvApiOptions::backtest_service) takes as its time.
//
// How a backtest runs, step by step:
//   1. Create(start, end): status 1 (the series store is not to be read yet), clock at start.
//   2. A core created with the service installs the clock as the backtest clock of
//      NowAsEpochNano (until the core is destroyed); the core's first cycle sets status 2.
//   3. UpdateDateTime() (status 2): the clock moves to the market's next event after it
//      (md::MarketClock::NextEventAfter: the finest subscribed series, closed hours, weekends
//      and holidays skipped). The next cycle produces that step's data and fills; nothing newer
//      than the clock is ever shown.
//   4. When the next event lies after end_dt, or nothing more can come, the clock stays where it
//      is and the next cycle settles the trading day (trading::TradingVenue::SettleTradingDay)
//      and then sets status 3. Later UpdateDateTime calls change nothing.
// The same subscriptions over the same range give the same steps, always.
// UpdateDateTime runs on the core's owner thread, between cycles; GetStatus and
// GetCurrentDateTime may be called from any thread.

#include <atomic>
#include <cstdint>
#include <memory>

namespace ostrel {
namespace backtest {
class BacktestDriver;
}

namespace md {

class MarketClock;

class BackTestService {
 public:
  // Status values.
  static constexpr int kNotStarted = 1;
  static constexpr int kRunning = 2;
  static constexpr int kFinished = 3;

  // The range, ns since the epoch; not checked (an empty range finishes at the first step).
  static std::shared_ptr<BackTestService> Create(int64_t start_dt, int64_t end_dt);

  BackTestService(int64_t start, int64_t end);
  BackTestService(const BackTestService&) = delete;
  BackTestService& operator=(const BackTestService&) = delete;

  const int64_t start_dt;
  const int64_t end_dt;

  int GetStatus() const { return status_.load(std::memory_order_acquire); }
  void UpdateDateTime();
  int64_t GetCurrentDateTime() const { return now_.load(std::memory_order_acquire); }

 private:
  friend class ostrel::backtest::BacktestDriver;

  std::atomic<int> status_{kNotStarted};
  std::atomic<int64_t> now_;
  bool finishing_ = false;                 // the next cycle settles and finishes
  const MarketClock* market_ = nullptr;    // of the core running the backtest (owner thread)
};

}  // namespace md
}  // namespace ostrel
