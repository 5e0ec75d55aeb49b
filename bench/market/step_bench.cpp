// The market's hot paths as a backtest drives them, core only, one symbol: a step (move the
// core's clock to the end of the next bar of the finest series, then one RunOnce) with a quote
// and one-minute, five-minute or daily bars; the first quote of a new subscription at several
// times of the day; and the cost of one new trading day at each level of the price path.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "market/price_model.h"
#include "ostrel/market.h"
#include "ostrel/service.h"
#include "ostrel/time.h"
#include "ostrel/zv_api.h"
#include "record_store/commands.h"

namespace {

using Clock = std::chrono::steady_clock;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// A backtest core: its market follows the core's (mocked) clock.
std::shared_ptr<ostrel::ZvApi> BacktestCore() {
  static int token = 0;
  ostrel::ZvApiOptions options;
  options.backtest_service =
      std::shared_ptr<ostrel::md::BackTestService>(std::shared_ptr<int>(), reinterpret_cast<ostrel::md::BackTestService*>(&token));
  return ostrel::ZvApi::Create(options, nullptr);
}

void Quote(const std::shared_ptr<ostrel::ZvApi>& api, const std::string& symbol) {
  auto c = std::make_shared<ostrel::md::SubscribeQuote>();
  c->symbols = {symbol};
  ostrel::SyncRequest(api, c);
  if (c->result_code != 0) std::fprintf(stderr, "quote %s: %s\n", symbol.c_str(), c->error_msg.c_str());
}

void Chart(const std::shared_ptr<ostrel::ZvApi>& api, const std::string& symbol, int64_t duration_s, int32_t width) {
  auto c = std::make_shared<ostrel::md::SubscribeChartLatest>();
  c->chart_id = "bench";
  c->symbols = {symbol};
  c->duration = duration_s * 1000000000LL;
  c->view_width = width;
  ostrel::SyncRequest(api, c);
  if (c->result_code != 0) std::fprintf(stderr, "chart %s: %s\n", symbol.c_str(), c->error_msg.c_str());
}

// Mean time of one backtest step with a quote and bars of `duration_s`.
double StepUs(const char* symbol, int64_t duration_s, int steps) {
  int64_t now = ostrel::StringToEpochNano("2023-01-04 09:00:00");
  ostrel::MockDateTime(now);
  auto api = BacktestCore();
  Quote(api, symbol);
  Chart(api, symbol, duration_s, 200);
  auto host = std::dynamic_pointer_cast<ostrel::ServiceHost>(api);
  auto* clock = dynamic_cast<ostrel::md::MarketClock*>(host->FindService("market"));
  while (api->RunOnce(0)) {
  }
  int64_t produced = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < steps; ++i) {
    now = clock->NextEventAfter(now);
    ostrel::MockDateTime(now);
    produced += api->RunOnce(0);
  }
  const double us = Us(Clock::now() - t0) / steps;
  if (produced < steps) std::fprintf(stderr, "%s: only %lld changes in %d steps\n", symbol, static_cast<long long>(produced), steps);
  api->Stop();
  return us;
}

// Time to answer a new quote subscription on a running live core at `at`.
double FirstQuoteUs(const std::string& symbol, const char* at) {
  ostrel::MockDateTime(ostrel::StringToEpochNano(at));
  auto api = ostrel::ZvApi::Create(ostrel::ZvApiOptions(), nullptr);
  api->RunOnce(0);
  const auto t0 = Clock::now();
  Quote(api, symbol);
  const double us = Us(Clock::now() - t0);
  api->Stop();
  return us;
}

// Mean time to build one trading day's minutes of `symbol` (its last 150 days before
// 2024-06-12, each pass on a fresh model, so every day is new).
// level 0: the day's anchors; 1: its bar (minutes but for their highs and lows); 2: all of it.
double DayBuildUs(const char* symbol, int level) {
  const int64_t at = ostrel::StringToEpochNano("2024-06-12 10:00:00");
  const int days = 150, passes = 2;
  int64_t checksum = 0;
  double us = 0;
  for (int pass = 0; pass < passes; ++pass) {
    ostrel::market::PriceModel model;
    ostrel::market::SymbolPath* p = model.Path(symbol, at);
    const int64_t last = p->DayOfTick(p->TickAtOrBefore(at));
    const auto t0 = Clock::now();
    for (int64_t k = last - days; k < last; ++k) checksum += level == 0 ? p->Anchors(k).open : (level == 1 ? p->Day(k).high : p->Minutes(k).back().day_high);
    us += Us(Clock::now() - t0);
  }
  if (checksum == 0) std::fprintf(stderr, "no days\n");
  return us / (days * passes);
}

// The price model's share of a first quote: a fresh model, one quote of `symbol` at `at`.
double ModelFirstQuoteUs(const char* symbol, const char* at) {
  const int64_t ns = ostrel::StringToEpochNano(at);
  ostrel::market::PriceModel model;
  ostrel::market::SymbolPath* p = model.Path(symbol, ns);
  ostrel::md::Instrument q;
  const auto t0 = Clock::now();
  p->FillQuote(p->TickAtOrBefore(ns), ns, q);
  return Us(Clock::now() - t0);
}

// The best of `runs` measurements (the machine is shared: the least disturbed run).
template <typename F>
double Best(int runs, F f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, f());
  return best;
}

}  // namespace

// With an argument ("minute", "daily", "first", "model", "bar", "build") runs only that part, repeated
// (for profiling).
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  const int repeat = only.empty() ? 1 : 20;
  if (only == "minute" || only == "daily") {
    for (int i = 0; i < repeat; ++i) StepUs("SHFE.cu2312", only == "minute" ? 60 : 86400, only == "minute" ? 20000 : 200);
    return 0;
  }
  if (only == "first") {
    for (int i = 0; i < repeat * 20; ++i) FirstQuoteUs(i % 2 ? "SHFE.cu2408" : "DCE.m2409", "2024-06-12 14:59:00");
    return 0;
  }
  if (only == "model") {
    for (int i = 0; i < repeat * 200; ++i) ModelFirstQuoteUs("SHFE.cu2408", "2024-06-12 14:59:00");
    return 0;
  }
  if (only == "build" || only == "bar") {
    for (int i = 0; i < repeat; ++i) DayBuildUs("SHFE.cu2408", only == "bar" ? 1 : 2);
    return 0;
  }
  std::printf("(the best of several runs each: the machine is shared)\n");
  const char* levels[] = {"anchors", "bar", "minutes"};
  for (int level = 0; level < 3; ++level)
    std::printf("one day, %-8s SSE.600519 %6.2f us, SHFE.cu2408 %6.2f us\n", levels[level],
                Best(25, [&] { return DayBuildUs("SSE.600519", level); }), Best(25, [&] { return DayBuildUs("SHFE.cu2408", level); }));
  std::printf("backtest step (clock to the next bar end + RunOnce), one symbol:\n");
  for (const char* s : {"SHFE.cu2312", "SSE.600519"}) {
    std::printf("  %-13s quote + 1-minute bars: %9.2f us\n", s, Best(5, [&] { return StepUs(s, 60, 20000); }));
    std::printf("  %-13s quote + 5-minute bars: %9.2f us\n", s, Best(5, [&] { return StepUs(s, 300, 5000); }));
    std::printf("  %-13s quote + daily bars:    %9.2f us\n", s, Best(5, [&] { return StepUs(s, 86400, 200); }));
  }
  std::printf("first quote of a new subscription (live core):\n");
  const char* symbols[] = {"SHFE.cu2408", "SHFE.cu2409", "SHFE.cu2410", "SHFE.au2408", "DCE.m2409", "CFFEX.IF2406"};
  for (const char* at : {"2024-06-12 09:01:00", "2024-06-12 14:59:00", "2024-06-12 22:59:00"}) {
    std::vector<double> times;
    for (const char* s : symbols) times.push_back(Best(5, [&] { return FirstQuoteUs(s, at); }));
    std::sort(times.begin(), times.end());
    std::printf("  at %s: median %8.2f us, max %8.2f us (price model alone: %.2f us)\n", at, times[times.size() / 2],
                times.back(), Best(5, [&] { return ModelFirstQuoteUs("SHFE.cu2408", at); }));
  }
  ostrel::MockDateTime(0);
  return 0;
}
