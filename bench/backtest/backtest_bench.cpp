// Backtest step cost of the core alone: one one-minute K-line series (200 rows) of one contract,
// driven as wait_update drives it (a cycle; a clock step when the cycle brought nothing), with
// no strategy. Reports the cost per bar and the bars per second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "ostrel/backtest.h"
#include "ostrel/time.h"
#include "ostrel/zv_api.h"
#include "record_store/commands.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
  long bars = 0;
  long cycles = 0;
  double seconds = 0;
};

Result RunOnce(const char* symbol, const char* start, const char* end) {
  auto service = ostrel::md::BackTestService::Create(ostrel::StringToEpochNano(start), ostrel::StringToEpochNano(end));
  ostrel::ZvApiOptions options;
  options.backtest_service = service;
  auto api = ostrel::ZvApi::Create(options, nullptr);
  api->RunOnce(0);
  auto chart = std::make_shared<ostrel::md::SubscribeChartLatest>();
  chart->chart_id = "bench";
  chart->symbols = {symbol};
  chart->duration = 60LL * 1000000000LL;
  chart->view_width = 200;
  ostrel::SyncRequest(api, chart);
  if (chart->result_code != 0) std::fprintf(stderr, "%s: %s\n", symbol, chart->error_msg.c_str());
  Result r;
  const auto t0 = Clock::now();
  while (service->GetStatus() != ostrel::md::BackTestService::kFinished) {
    ++r.cycles;
    if (api->RunOnce(0) == 0 && service->GetStatus() == ostrel::md::BackTestService::kRunning) {
      service->UpdateDateTime();
      ++r.bars;
    }
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  api->Stop();
  return r;
}

}  // namespace

int main() {
  std::printf("backtest step of the core, one 1-minute K-line series (200 rows), no strategy:\n");
  std::vector<double> per_bar;
  Result last;
  for (int i = 0; i < 5; ++i) {
    last = RunOnce("SHFE.cu2408", "2024-05-06 09:00:00", "2024-06-28 15:00:00");
    per_bar.push_back(last.seconds / static_cast<double>(last.bars) * 1e9);
  }
  std::sort(per_bar.begin(), per_bar.end());
  const double median = per_bar[per_bar.size() / 2];
  std::printf("  %ld bars, %ld wait_update-style calls per run\n", last.bars, last.cycles);
  std::printf("  per bar (median of 5 runs): %8.1f ns  (%.0f bars/s)\n", median, 1e9 / median);
  return 0;
}
