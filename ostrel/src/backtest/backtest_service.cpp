#include "ostrel/backtest.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "market/calendar.h"

#include "ostrel/market.h"
#include "ostrel/service.h"
#include "ostrel/time.h"
#include "ostrel/trading.h"

namespace ostrel {
namespace md {

namespace {

// Days since the epoch of a yyyymmdd date, in the years whose instants fit in 64-bit ns.
int64_t DateDays(int32_t yyyymmdd) {
  const int y = yyyymmdd / 10000, m = (yyyymmdd / 100) % 100, d = yyyymmdd % 100;
  const int64_t days = market::DaysFromCivil(y, m, d);
  if (yyyymmdd <= 0 || market::YyyyMmDd(days) != yyyymmdd)
    throw std::invalid_argument("backtest: " + std::to_string(yyyymmdd) + " is not a date (yyyymmdd)");
  if (y < kFirstBacktestYear || y > kLastBacktestYear) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    throw std::invalid_argument(BoundOutsideYearsText("date", text));
  }
  return days;
}

}  // namespace

std::string BoundOutsideYearsText(const char* kind, const std::string& bound) {
  return std::string("backtest: the ") + kind + " " + bound + " lies outside the years " +
         std::to_string(kFirstBacktestYear) + " to " + std::to_string(kLastBacktestYear);
}

int32_t TradingDayOf(int64_t epoch_ns) {
  // An instant outside the years a date may name (1700 to 2200) is taken at 1690 or 2210: it
  // compares alike with every date, and the calendar's nanoseconds stay inside 64 bits (an
  // instant within hours of the ends of the range would overflow them).
  static const int64_t earliest = market::LocalDayToNs(market::DaysFromCivil(1690, 1, 1));
  static const int64_t latest = market::LocalDayToNs(market::DaysFromCivil(2210, 1, 1));
  const int64_t at = std::min(std::max(epoch_ns, earliest), latest);
  return market::YyyyMmDd(market::TradingDateOf(market::LocateTradingDay(at).day_index));
}

std::shared_ptr<BackTestService> BackTestService::Create(int64_t start_dt, int64_t end_dt) {
  return std::make_shared<BackTestService>(start_dt, end_dt);
}

std::shared_ptr<BackTestService> BackTestService::Create(int64_t start_dt, int64_t end_dt, int32_t start_date,
                                                         int32_t end_date) {
  return std::make_shared<BackTestService>(start_dt, end_dt, start_date, end_date);
}

BackTestService::BackTestService(int64_t start, int64_t end, int32_t start_date, int32_t end_date)
    : start_dt(start), end_dt(end), played_start_(start), played_end_(end) {
  if (start_date != 0) played_start_ = market::TradingDayStartNs(market::TradingDateOnOrAfter(DateDays(start_date)));
  if (end_date != 0) {
    const int64_t last = DateDays(end_date);
    played_end_ = market::TradingDayLastCloseNs(market::IsTradingDate(last) ? last : market::PrevTradingDate(last));
  }
  now_.store(played_start_, std::memory_order_relaxed);
}

void BackTestService::UpdateDateTime() {
  if (GetStatus() != kRunning || finishing_) return;
  const int64_t now = GetCurrentDateTime();
  const int64_t next = market_ ? market_->NextEventAfter(now) : std::numeric_limits<int64_t>::max();
  // Past the range, or a clock that would not move: the run is over (stepping to the far
  // future would leave a cycle due on every call).
  if (next > played_end_ || next <= now) {
    finishing_ = true;
    return;
  }
  now_.store(next, std::memory_order_release);
}

}  // namespace md

namespace backtest {

// Runs the core on the backtest service's clock: installs it, starts the run in the first
// cycle and settles the trading day before reporting the end.
class BacktestDriver final : public Service {
 public:
  BacktestDriver(ServiceHost& host, std::shared_ptr<md::BackTestService> service)
      : host_(host), service_(std::move(service)) {
    md::BackTestService* s = service_.get();
    SetBacktestClock([s] { return s->GetCurrentDateTime(); });
    clock_installed_ = true;
  }

  ~BacktestDriver() override {
    service_->market_ = nullptr;
    OnStop();
  }

  std::string Name() const override { return "backtest"; }
  std::vector<int32_t> CommandCodes() const override { return {}; }
  void OnCommand(CycleContext&, const std::shared_ptr<UserCommand>&) override {}

  void OnCycle(CycleContext&) override {
    md::BackTestService& s = *service_;
    if (s.GetStatus() == md::BackTestService::kNotStarted) {
      s.market_ = dynamic_cast<const md::MarketClock*>(host_.FindService("market"));
      s.status_.store(md::BackTestService::kRunning, std::memory_order_release);
    }
    day_ = TradingDayOfClock();
    if (s.finishing_ && s.GetStatus() == md::BackTestService::kRunning) {
      // A range without a trading day has no day to settle: its report stays empty.
      const bool played = s.PlayedEnd() >= s.PlayedStart();
      auto* venue = dynamic_cast<trading::TradingVenue*>(host_.FindService(trading::kTradingServiceName));
      if (venue && played) venue->SettleTradingDay();
      s.status_.store(md::BackTestService::kFinished, std::memory_order_release);
    }
  }

  // A stopped core no longer runs the backtest: the core's clock is real time again.
  void OnStop() override {
    if (clock_installed_) ClearBacktestClock();
    clock_installed_ = false;
  }

  int64_t NextDueNs() const override {
    const md::BackTestService& s = *service_;
    if (s.GetStatus() != md::BackTestService::kRunning) return kNeverDue;
    // A step into another trading day brings a cycle even when the market has nothing new
    // then: the venue rolls the day (daily snapshot, expiry settlement).
    return s.finishing_ || TradingDayOfClock() != day_ ? 0 : kNeverDue;
  }

 private:
  int64_t TradingDayOfClock() const { return market::LocateTradingDay(service_->GetCurrentDateTime()).day_index; }

  ServiceHost& host_;
  // Shared with the clock function installed above, which only lives as long as this driver.
  std::shared_ptr<md::BackTestService> service_;
  bool clock_installed_ = false;
  int64_t day_ = 0;  // trading-day index of the clock at the last cycle
};

namespace {

// After the market (10) and the venue (100): the day is settled once they have run their cycle.
const ServiceRegistration kBacktestRegistration(200, [](ServiceHost& host) -> std::shared_ptr<Service> {
  const auto& service = host.options().backtest_service;
  if (!service) return nullptr;
  return std::make_shared<BacktestDriver>(host, service);
});

}  // namespace
}  // namespace backtest
}  // namespace ostrel
