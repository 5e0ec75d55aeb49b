// Quote updates through reader 0 with one live view, as the core applies them in its cycles:
// 100 instruments, one update each per cycle, 1,000,000 updates in all; once alone, once with
// 100 more live views on other record types (which an update must not pay for).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "record_store/node_db.h"

namespace {

using Clock = std::chrono::steady_clock;

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double Ns(Clock::duration d) { return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()); }

}  // namespace

static void Run(int other_views) {
  constexpr int kInstruments = 100;
  constexpr int kUpdates = 1000000;
  constexpr int kWarmUpdates = 100000;

  ostrel::NodeDb db;
  auto& reader = *db.readers[0];
  std::vector<std::shared_ptr<const ostrel::md::Instrument>> latest;
  for (int i = 0; i < kInstruments; ++i) {
    auto q = std::make_shared<ostrel::md::Instrument>();
    q->exchange_id = "SHFE";
    q->instrument_id = "cu22" + std::to_string(10 + i);
    q->symbol = q->exchange_id + "." + q->instrument_id;
    q->trading_time_day = {{"09:00:00", "10:15:00"}, {"10:30:00", "11:30:00"}, {"13:30:00", "15:00:00"}};
    q->trading_time_night = {{"21:00:00", "25:00:00"}};
    q->last_price = 70000;
    latest.push_back(q);
    db.Append(q);
  }
  db.ApplyPending();
  reader.PublishChanged();
  auto view = db.CreateView<ostrel::md::Instrument>(
      [](const std::shared_ptr<const ostrel::md::Instrument>& q) { return q->exchange_id == "SHFE"; }, nullptr);
  std::vector<std::shared_ptr<ostrel::NodeDbView<ostrel::future::Order>>> others;
  for (int i = 0; i < other_views; ++i) others.push_back(db.CreateView<ostrel::future::Order>(nullptr, nullptr));
  long changed_seen = 0;
  view->AddChangeCallback("count", [&](std::shared_ptr<ostrel::ContentNode<ostrel::md::Instrument>>) { ++changed_seen; });

  // Versions the store let go of are freed in the record phase, where their making is timed:
  // the store's own figure is the cost of the store, not of copying and freeing records.
  // A version replaced in cycle c is still the node's snapshot or prev_snapshot (and an
  // action's content) through cycle c+1: it is let go in the record phase of cycle c+2.
  std::vector<std::shared_ptr<const ostrel::md::Instrument>> retired[3];
  int cycle = 0;
  Clock::duration make_time{}, store_time{}, apply_time{};
  // Store time of each slice of 100,000 updates: the machine may be shared, so the best and
  // the median slice are reported beside the overall mean.
  std::vector<double> slices;
  Clock::duration slice_time{};
  long rss_warm = 0;
  int done = 0;
  const auto start = Clock::now();
  while (done < kUpdates) {
    const auto t0 = Clock::now();
    auto& generation = retired[cycle++ % 3];
    generation.clear();
    for (int i = 0; i < kInstruments; ++i) {
      generation.push_back(latest[i]);
      auto q = std::make_shared<ostrel::md::Instrument>(*latest[i]);
      q->last_price += (done + i) % 3 - 1;
      q->datetime += 500000000;
      latest[i] = q;
    }
    const auto t1 = Clock::now();
    for (int i = 0; i < kInstruments; ++i) db.Append(latest[i]);
    reader.ClearViewChanges();
    const auto a0 = Clock::now();
    db.ApplyPending();
    apply_time += Clock::now() - a0;
    reader.PublishChanged();
    reader.RunChangeCallbacks();
    db.ReleaseAppliedActions();
    const auto t2 = Clock::now();
    make_time += t1 - t0;
    store_time += t2 - t1;
    slice_time += t2 - t1;
    done += kInstruments;
    if (done % kWarmUpdates == 0) {
      slices.push_back(Ns(slice_time) / kWarmUpdates);
      slice_time = Clock::duration{};
    }
    if (done == kWarmUpdates) rss_warm = ResidentKiB();
  }
  const auto total = Clock::now() - start;
  const long rss_end = ResidentKiB();

  std::printf("== %d live views on another type\n", other_views);
  std::printf("updates: %d over %d instruments, one live view (filter), change callback calls: %ld\n", kUpdates,
              kInstruments, changed_seen);
  std::printf("store (append + apply + publish + callbacks + release): %.1f ns/update\n", Ns(store_time) / kUpdates);
  std::printf("of which apply (reader 0, views notified):  %.1f ns/update\n", Ns(apply_time) / kUpdates);
  std::sort(slices.begin(), slices.end());
  std::printf("store per slice of %d updates: best %.1f, median %.1f ns/update\n", kWarmUpdates, slices.front(),
              slices[slices.size() / 2]);
  std::printf("record versions (copy + edit, free the old):         %.1f ns/update\n", Ns(make_time) / kUpdates);
  std::printf("total:                                                %.1f ns/update\n", Ns(total) / kUpdates);
  std::printf("resident KiB after warm-up (%d updates): %ld, at end: %ld, growth: %ld KiB\n", kWarmUpdates, rss_warm,
              rss_end, rss_end - rss_warm);
  std::printf("actions left linked: %zu\n", db.ActionCount());
}

int main() {
  Run(0);
  Run(100);
  return 0;
}
