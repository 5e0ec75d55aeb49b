// Series table benchmarks: the K-line refresh without and with a new bar for 200 and 8,000
// rows (one symbol, and two symbols lined up), and one live cycle of a real core with one
// quote, one tick series and one 200-row K-line series, tables refreshed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api/kline.h"
#include "api/tick_wrapper.h"
#include "ostrel/test_control.h"
#include "ostrel/time.h"
#include "ostrel/zv_api.h"
#include "record_store/commands.h"
#include "record_store/md_records.h"
#include "record_store/node_db.h"

namespace {

using Clock = std::chrono::steady_clock;
using ostrel::LeafNode;
using ostrel::md::KlineData;
using ostrel::md::SeriesNode;

constexpr int64_t kMinute = 60000000000LL;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Stats {
  double median = 0, mean = 0;
};
Stats Summarise(std::vector<double> t) {
  Stats s;
  std::sort(t.begin(), t.end());
  s.median = t[t.size() / 2];
  for (double x : t) s.mean += x;
  s.mean /= static_cast<double>(t.size());
  return s;
}

// One symbol's bars in a store, as the core keeps them: final bars, then one forming bar.
class Bars {
 public:
  Bars(ostrel::md::KlineRoot& root, const std::string& symbol, int count, int64_t step) : step_(step) {
    node_ = std::make_shared<SeriesNode>();
    auto by_duration = std::make_shared<ostrel::md::KlineDurationNode>();
    by_duration->entries[60L * 1000000000L] = node_;
    root.entries[symbol] = by_duration;
    for (int i = 0; i < count; ++i) Add(i + 1 < count);
  }
  // The forming bar moves.
  void Move() {
    KlineData bar = *node_->kline_data->entries.rbegin()->second->value();
    bar.close += (++moves_ % 2) ? 1 : -1;
    bar.volume += 1;
    node_->kline_data->entries.rbegin()->second->fallback_record = std::make_shared<const KlineData>(bar);
    node_->version++;
  }
  // The forming bar completes and the next one starts; the oldest bars beyond `keep` go.
  void Next(size_t keep) {
    auto& last = *node_->kline_data->entries.rbegin()->second;
    last.record = last.fallback_record;
    last.fallback_record = nullptr;
    Add(false);
    while (node_->kline_data->entries.size() > keep) node_->kline_data->entries.erase(node_->kline_data->entries.begin());
  }

 private:
  void Add(bool final_bar) {
    KlineData bar;
    bar.datetime = next_ * step_;
    bar.open = bar.high = bar.low = bar.close = 4000 + next_ % 17;
    bar.volume = 10 + next_ % 5;
    auto leaf = std::make_shared<LeafNode<KlineData>>();
    (final_bar ? leaf->record : leaf->fallback_record) = std::make_shared<const KlineData>(bar);
    node_->kline_data->entries[next_] = leaf;
    auto info = std::make_shared<ostrel::md::KlineSeriesInfo>();
    info->last_id = next_;
    node_->series_info->record = info;
    node_->version++;
    ++next_;
  }
  std::shared_ptr<SeriesNode> node_;
  int64_t step_;
  int next_ = 0;
  int moves_ = 0;
};

// The plain way, for comparison: every row looked up by id and every cell compared, on every
// refresh (one symbol).
class FullRewrite {
 public:
  FullRewrite(std::shared_ptr<SeriesNode> node, int rows)
      : node_(std::move(node)), rows_(rows), cells_(static_cast<size_t>(rows) * 10), flags_(cells_.size()) {}
  void Run() {
    std::fill(flags_.begin(), flags_.end(), 0);
    const int last = std::min<int>(ostrel::md::SeriesLastId(*node_), node_->kline_data->entries.rbegin()->first);
    const int left = last - rows_ + 1;
    for (int r = 0; r < rows_; ++r) {
      auto leaf = node_->kline_data->Find(left + r);
      const KlineData* b = leaf ? leaf->value() : nullptr;
      const double nan = std::numeric_limits<double>::quiet_NaN();
      const double v[10] = {b ? double(b->datetime) : nan, double(left + r), b ? b->open : nan, b ? b->high : nan,
                            b ? b->low : nan, b ? b->close : nan, b ? double(b->volume) : nan,
                            b ? double(b->open_oi) : nan, b ? double(b->close_oi) : nan, 60};
      for (int k = 0; k < 10; ++k) {
        double& c = cells_[static_cast<size_t>(r) * 10 + static_cast<size_t>(k)];
        if ((std::isnan(c) && std::isnan(v[k])) || std::fabs(c - v[k]) < 1e-6) continue;
        c = v[k];
        flags_[static_cast<size_t>(r) * 10 + static_cast<size_t>(k)] = 1;
      }
    }
  }

 private:
  std::shared_ptr<SeriesNode> node_;
  int rows_;
  std::vector<double> cells_;
  std::vector<uint8_t> flags_;
};

// Refresh times of a table of `rows` rows over `symbols` symbols (symbol j >= 1 has a bar every
// minute too, so every row lines up).
void KlineRefresh(int rows, int symbols) {
  auto root = std::make_shared<ostrel::md::KlineRoot>();
  std::vector<std::unique_ptr<Bars>> bars;
  std::vector<std::string> names;
  for (int j = 0; j < symbols; ++j) {
    names.push_back("S" + std::to_string(j));
    bars.push_back(std::make_unique<Bars>(*root, names.back(), rows + 300, kMinute));
  }
  Zelvar2::Kline table(60, rows, names);
  table.chart = root;
  table.RunOnce();
  const int rounds = rows > 1000 ? 2000 : 20000;
  std::vector<double> still, fresh;
  for (int i = 0; i < rounds; ++i) {
    for (auto& b : bars) b->Move();
    auto t0 = Clock::now();
    table.RunOnce();
    still.push_back(Us(Clock::now() - t0));
    if (i % 4 == 3) {
      for (auto& b : bars) b->Next(static_cast<size_t>(rows) + 256);
      t0 = Clock::now();
      table.RunOnce();
      fresh.push_back(Us(Clock::now() - t0));
    }
  }
  const Stats a = Summarise(still), b = Summarise(fresh);
  std::printf("  %5d rows x %d symbol(s): no new bar %7.3f us (mean %7.3f), new bar %7.3f us (mean %7.3f)\n", rows,
              symbols, a.median, a.mean, b.median, b.mean);
  if (symbols != 1) return;
  FullRewrite plain(root->Find("S0")->Find(60L * 1000000000L), rows);
  std::vector<double> full;
  for (int i = 0; i < rounds / 4; ++i) {
    bars[0]->Move();
    const auto t0 = Clock::now();
    plain.Run();
    full.push_back(Us(Clock::now() - t0));
  }
  const Stats f = Summarise(full);
  std::printf("  %5d rows, full rewrite of the window on every refresh: %7.3f us (mean %7.3f)\n", rows, f.median, f.mean);
}

// One live cycle of a real core (manual clock, one tick per ms): a quote view, a tick table and a
// 200-row K-line table, refreshed as wait_update does.
void LiveCycle() {
  ostrel::testing::UseManualClock(1000000000000LL);
  ostrel::MockDateTime(ostrel::StringToEpochNano("2024-06-12 10:00:00"));
  ostrel::ZvApiOptions options;
  options.live_tick_interval_ms = 1;
  auto api = ostrel::ZvApi::Create(options, nullptr);
  const std::string symbol = "SHFE.cu2408";
  auto info = std::make_shared<ostrel::md::SubscribeObjectInfo>();
  info->symbols = {symbol};
  ostrel::SyncRequest(api, info);
  auto quote = std::make_shared<ostrel::md::SubscribeQuote>();
  quote->symbols = {symbol};
  ostrel::SyncRequest(api, quote);
  auto db = api->GetNodeDb();
  auto view = db->CreateView<ostrel::md::Instrument>(
      [symbol](std::shared_ptr<const ostrel::md::Instrument> r) { return r && r->symbol == symbol; }, nullptr);
  for (int64_t duration : {int64_t{0}, int64_t{60}}) {
    auto c = std::make_shared<ostrel::md::SubscribeChartLatest>();
    c->chart_id = "bench";
    c->symbols = {symbol};
    c->duration = duration * 1000000000LL;
    c->view_width = 200;
    ostrel::SyncRequest(api, c);
  }
  TickWrapper ticks(200);
  ticks.series = api->GetSeriesStore()->root->tick_root->Find(symbol);
  std::vector<std::string> names = {symbol};
  Zelvar2::Kline klines(60, 200, names);
  klines.chart = api->GetSeriesStore()->root->kline_root;
  ticks.RefreshFromSeries();
  klines.RunOnce();
  std::vector<double> core, tables;
  for (int i = 0; i < 20000; ++i) {
    ostrel::testing::AdvanceClock(1000000);
    auto t0 = Clock::now();
    const int n = api->RunOnce(0);
    auto t1 = Clock::now();
    ticks.RefreshFromSeries();
    klines.RunOnce();
    auto t2 = Clock::now();
    if (n == 0) continue;
    core.push_back(Us(t1 - t0));
    tables.push_back(Us(t2 - t1));
  }
  const Stats c = Summarise(core), t = Summarise(tables);
  std::printf("  core cycle %7.3f us (mean %7.3f), tables %7.3f us (mean %7.3f), %zu cycles\n", c.median, c.mean,
              t.median, t.mean, core.size());
  api->Stop();
}

}  // namespace

int main() {
  std::printf("K-line refresh (median per refresh):\n");
  KlineRefresh(200, 1);
  KlineRefresh(8000, 1);
  KlineRefresh(200, 2);
  KlineRefresh(8000, 2);
  std::printf("live cycle, one quote + one 200-tick table + one 200-row K-line table:\n");
  LiveCycle();
  return 0;
}
