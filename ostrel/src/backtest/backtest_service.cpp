#include "ostrel/backtest.h"

#include <limits>
#include <memory>

#include "ostrel/market.h"
#include "ostrel/service.h"
#include "ostrel/time.h"
#include "ostrel/trading.h"

namespace ostrel {
namespace md {

std::shared_ptr<BackTestService> BackTestService::Create(int64_t start_dt, int64_t end_dt) {
  return std::make_shared<BackTestService>(start_dt, end_dt);
}

BackTestService::BackTestService(int64_t start, int64_t end) : start_dt(start), end_dt(end), now_(start) {}

void BackTestService::UpdateDateTime() {
  if (GetStatus() != kRunning || finishing_) return;
  const int64_t now = GetCurrentDateTime();
  const int64_t next = market_ ? market_->NextEventAfter(now) : std::numeric_limits<int64_t>::max();
  // Past the range, nothing more to come, or a clock that would not move: the run is over
  // (stepping to the far future would leave a cycle due on every call).
  if (next > end_dt || next <= now) {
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
    if (s.finishing_ && s.GetStatus() == md::BackTestService::kRunning) {
      if (auto* venue = dynamic_cast<trading::TradingVenue*>(host_.FindService(trading::kTradingServiceName)))
        venue->SettleTradingDay();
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
    return s.finishing_ && s.GetStatus() == md::BackTestService::kRunning ? 0 : kNeverDue;
  }

 private:
  ServiceHost& host_;
  // Shared with the clock function installed above, which only lives as long as this driver.
  std::shared_ptr<md::BackTestService> service_;
  bool clock_installed_ = false;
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
