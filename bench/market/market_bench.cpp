// Market benchmarks: the time to answer a chart subscription (8,000 one-minute bars, 8,000
// daily bars, 8,000 ticks of one symbol), the tick generation rate of one symbol and the time to
// list an option chain (first on a fresh model, which lays out its series, then again).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "market/price_model.h"
#include "ostrel/time.h"
#include "ostrel/zv_api.h"
#include "record_store/commands.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Median time of answering one SubscribeChartLatest on a fresh core, over several symbols.
double ChartAnswerMs(int64_t duration_s, int32_t width) {
  const char* symbols[] = {"SHFE.cu2408", "DCE.m2409", "CZCE.SR409", "CFFEX.IF2406", "SSE.510050", "CONT.SHFE.au", "INE.sc2408"};
  std::vector<double> times;
  for (const char* s : symbols) {
    auto api = ostrel::ZvApi::Create(ostrel::ZvApiOptions(), nullptr);
    api->RunOnce(0);
    auto c = std::make_shared<ostrel::md::SubscribeChartLatest>();
    c->chart_id = "bench";
    c->symbols = {s};
    c->duration = duration_s * 1000000000LL;
    c->view_width = width;
    const auto t0 = Clock::now();
    ostrel::SyncRequest(api, c);
    times.push_back(Ms(Clock::now() - t0));
    if (c->result_code != 0) std::fprintf(stderr, "%s: %s\n", s, c->error_msg.c_str());
    api->Stop();
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  ostrel::MockDateTime(ostrel::StringToEpochNano("2024-06-12 10:00:00"));
  std::printf("answer to a chart subscription (median of 7 symbols, fresh core each):\n");
  std::printf("  8000 one-minute bars: %8.2f ms\n", ChartAnswerMs(60, 8000));
  std::printf("  8000 daily bars:      %8.2f ms\n", ChartAnswerMs(86400, 8000));
  std::printf("  8000 ticks:           %8.2f ms\n", ChartAnswerMs(0, 8000));

  // Option chains: the first listing lays out each series' strikes over its life.
  for (const char* u : {"DCE.m2705", "SSE.510050"}) {
    const int64_t at = ostrel::StringToEpochNano("2026-12-11 10:00:00");
    ostrel::market::PriceModel fresh;
    auto t1 = Clock::now();
    const size_t n = fresh.catalogue().OptionsOf(u, at).size();
    const double first_ms = Ms(Clock::now() - t1);
    t1 = Clock::now();
    for (int i = 0; i < 100; ++i) fresh.catalogue().OptionsOf(u, at);
    std::printf("option chain of %s (%zu options): first %.2f ms, then %.3f ms\n", u, n, first_ms,
                Ms(Clock::now() - t1) / 100);
  }

  // Tick generation of one symbol: full tick records, in chunks, on one core.
  ostrel::market::PriceModel model;
  ostrel::market::SymbolPath* p = model.Path("SHFE.cu2408", ostrel::StringToEpochNano("2024-06-12 10:00:00"));
  const int64_t last = p->TickAtOrBefore(ostrel::StringToEpochNano("2024-06-12 10:00:00"));
  const int64_t total = 10000000;
  const int64_t chunk = 100000;
  std::vector<ostrel::md::TickData> out;
  double checksum = 0;
  const auto t0 = Clock::now();
  for (int64_t first = last - total; first < last; first += chunk) {
    p->Ticks(first, first + chunk - 1, out);
    checksum += out.back().last_price;
  }
  const double seconds = Ms(Clock::now() - t0) / 1000.0;
  std::printf("tick generation, one symbol: %.1f million ticks/s (%lld ticks, checksum %.1f)\n",
              static_cast<double>(total) / seconds / 1e6, static_cast<long long>(total), checksum);
  return 0;
}
