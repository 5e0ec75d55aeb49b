// K-line tables against hand-built series stores: the window, the change flags, the alignment of
// later symbols on the first symbol's bar times, and the incremental refresh checked against a
// plain full rewrite of the window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>

#include "api/kline.h"

namespace Zelvar2 {
namespace {

using ostrel::LeafNode;
using ostrel::md::KlineData;
using ostrel::md::KlineDurationNode;
using ostrel::md::KlineRoot;
using ostrel::md::KlineSeriesInfo;
using ostrel::md::SeriesNode;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kMinute = 60000000000LL;
constexpr int64_t kNoTime = INT64_MIN;

// One symbol's bar series in a store of one duration (60 s).
class FakeSeries {
 public:
  FakeSeries(KlineRoot& root, const std::string& symbol) : node_(std::make_shared<SeriesNode>()) {
    auto& by_duration = root.entries[symbol];
    if (!by_duration) by_duration = std::make_shared<KlineDurationNode>();
    by_duration->entries[60L * 1000000000L] = node_;
  }

  // Sets bar `id` at `datetime` with `close`; final bars carry a record, the forming one a
  // fallback record. Every leaf value is a new object, as the core makes them.
  void Put(int id, int64_t datetime, double close, bool final_bar = true, int64_t volume = 1) {
    KlineData bar;
    bar.datetime = datetime;
    bar.open = close - 1;
    bar.high = close + 2;
    bar.low = close - 2;
    bar.close = close;
    bar.volume = volume;
    bar.open_oi = 100;
    bar.close_oi = 100 + id % 3;
    auto& leaf = node_->kline_data->entries[id];
    if (!leaf) leaf = std::make_shared<LeafNode<KlineData>>();
    auto value = std::make_shared<const KlineData>(bar);
    leaf->record = final_bar ? value : nullptr;
    leaf->fallback_record = final_bar ? nullptr : value;
    Touch();
  }
  void SetLast(int last_id) {
    auto info = std::make_shared<KlineSeriesInfo>();
    info->last_id = last_id;
    node_->series_info->record = info;
    Touch();
  }
  void Erase(int id) {
    node_->kline_data->entries.erase(id);
    Touch();
  }
  const KlineData* Bar(int id) const {
    auto leaf = node_->kline_data->Find(id);
    return leaf ? leaf->value() : nullptr;
  }
  std::shared_ptr<SeriesNode> node() const { return node_; }

 private:
  void Touch() { node_->version = ++version_; }
  std::shared_ptr<SeriesNode> node_;
  int64_t version_ = 0;
};

// The window as a full rewrite gives it: every row of every block recomputed from the store,
// each cell compared with its old value (both NaN or closer than 1e-6: kept, flag 0).
class Rewrite {
 public:
  Rewrite(const std::vector<std::shared_ptr<FakeSeries>>& series, int64_t rows)
      : series_(series), rows_(rows), cols_(10 * static_cast<int64_t>(series.size())) {
    cells.assign(static_cast<size_t>(rows_ * cols_), 0.0);
    flags.assign(cells.size(), 0);
  }

  void Run() {
    std::fill(flags.begin(), flags.end(), 0);
    std::vector<int64_t> last(series_.size(), -1);
    for (size_t j = 0; j < series_.size(); ++j) {
      const SeriesNode& n = *series_[j]->node();
      const int32_t info = ostrel::md::SeriesLastId(n);
      if (info >= 0 && !n.kline_data->entries.empty())
        last[j] = std::min<int64_t>(info, n.kline_data->entries.rbegin()->first);
    }
    // Without a bar of symbol 0 the window ends at id -1: every row is one without a bar.
    const int64_t left = last[0] - rows_ + 1;
    std::vector<int64_t> times(static_cast<size_t>(rows_), kNoTime);
    for (int64_t r = 0; r < rows_; ++r) {
      const KlineData* bar = series_[0]->Bar(static_cast<int>(left + r));
      Write(0, r, bar, static_cast<double>(left + r));
      if (bar) times[static_cast<size_t>(r)] = bar->datetime;
    }
    for (size_t j = 1; j < series_.size(); ++j) {
      for (int64_t r = 0; r < rows_; ++r) {
        const KlineData* bar = nullptr;
        double id = kNaN;
        const int64_t t = times[static_cast<size_t>(r)];
        if (t != kNoTime && last[j] >= 0) {
          for (const auto& [k, leaf] : series_[j]->node()->kline_data->entries) {
            if (k > last[j]) break;
            if (leaf->value() && leaf->value()->datetime == t) {
              bar = leaf->value();
              id = k;
              break;
            }
          }
        }
        Write(j, r, bar, id);
      }
    }
  }

  std::vector<double> cells;
  std::vector<uint8_t> flags;

 private:
  void Write(size_t j, int64_t r, const KlineData* bar, double id) {
    double v[10];
    std::fill(v, v + 10, kNaN);
    if (bar) {
      v[0] = static_cast<double>(bar->datetime);
      v[2] = bar->open;
      v[3] = bar->high;
      v[4] = bar->low;
      v[5] = bar->close;
      v[6] = static_cast<double>(bar->volume);
      v[7] = bar->open_oi;
      v[8] = bar->close_oi;
    }
    v[1] = id;
    v[9] = 60;
    for (int k = 0; k < 10; ++k) {
      const size_t at = static_cast<size_t>(r * cols_) + j * 10 + static_cast<size_t>(k);
      const double o = cells[at];
      if ((std::isnan(o) && std::isnan(v[k])) || std::fabs(o - v[k]) < 1e-6) continue;
      cells[at] = v[k];
      flags[at] = 1;
    }
  }

  std::vector<std::shared_ptr<FakeSeries>> series_;
  int64_t rows_, cols_;
};

// Cells equal bit for bit (NaN equal to NaN), flags equal.
::testing::AssertionResult SameTable(Kline& k, const Rewrite& ref) {
  const bool any_changed = k.IsChanging(nullptr);  // asked first: before the flags are filled in
  const uint8_t* flags = k.Flags();
  for (size_t i = 0; i < k.cell_count(); ++i) {
    const double a = k.cells[i], b = ref.cells[i];
    const bool same = (std::isnan(a) && std::isnan(b)) || a == b;
    if (!same || flags[i] != ref.flags[i])
      return ::testing::AssertionFailure() << "row " << i / static_cast<size_t>(k.column_count) << " column "
                                           << k.columns[i % static_cast<size_t>(k.column_count)] << ": cell " << a
                                           << " flag " << int(flags[i]) << ", a rewrite gives " << b << " flag "
                                           << int(ref.flags[i]);
  }
  bool any = false;
  for (uint8_t f : ref.flags) any |= f != 0;
  if (any_changed != any) return ::testing::AssertionFailure() << "IsChanging() is " << !any;
  if (k.IsChanging(nullptr) != any) return ::testing::AssertionFailure() << "after Flags(), IsChanging() is " << !any;
  return ::testing::AssertionSuccess();
}

double Cell(const Kline& k, int64_t row, const std::string& column) {
  for (size_t c = 0; c < k.columns.size(); ++c)
    if (k.columns[c] == column) return k.cells[static_cast<size_t>(row * k.column_count) + c];
  ADD_FAILURE() << "no column " << column;
  return kNaN;
}

std::vector<std::string> Symbols(std::initializer_list<std::string> s) { return s; }

TEST(KlineTable, KeyColumnsAndReadiness) {
  auto two = Symbols({"SHFE.cu2201", "SHFE.au2201"});
  Kline k(60, 5, two);
  EXPECT_EQ(k.key, "SHFE.cu2201_SHFE.au2201_60");
  ASSERT_EQ(k.column_count, 20);
  EXPECT_EQ(k.columns[0], "datetime");
  EXPECT_EQ(k.columns[9], "duration");
  EXPECT_EQ(k.columns[10], "datetime1");
  EXPECT_EQ(k.columns[15], "close1");
  for (size_t i = 0; i < k.cell_count(); ++i) ASSERT_TRUE(k.cells[i] == 0.0 && k.Flags()[i] == 0);
  EXPECT_FALSE(k.IsReady());
  k.RunOnce();  // no chart yet: nothing happens
  EXPECT_FALSE(k.IsReady());

  auto none = Symbols({});
  Kline empty(60, 5, none);
  EXPECT_EQ(empty.key, "60");
  EXPECT_TRUE(empty.IsReady());
  empty.chart = std::make_shared<KlineRoot>();
  empty.RunOnce();
  EXPECT_FALSE(empty.IsChanging(nullptr));
}

TEST(KlineTable, ShortSeriesNewBarsAndSingleCellChanges) {
  auto root = std::make_shared<KlineRoot>();
  auto a = std::make_shared<FakeSeries>(*root, "A");
  for (int id = 0; id < 50; ++id) a->Put(id, id * kMinute, 100 + id, id < 49);
  a->SetLast(49);
  auto one = Symbols({"A"});
  Kline k(60, 200, one);
  k.chart = root;
  k.RunOnce();
  ASSERT_TRUE(k.IsReady());
  EXPECT_EQ(k.contents[0]->left_id, -150);
  EXPECT_EQ(k.contents[0]->last_id, 49);
  EXPECT_EQ(Cell(k, 0, "id"), -150);
  EXPECT_TRUE(std::isnan(Cell(k, 149, "close")));
  EXPECT_EQ(Cell(k, 149, "duration"), 60);
  EXPECT_EQ(Cell(k, 150, "close"), 100);
  EXPECT_EQ(Cell(k, 199, "datetime"), 49 * kMinute);

  // Nothing new: no flag. One field of the newest bar: that cell only.
  k.RunOnce();
  EXPECT_FALSE(k.IsChanging(nullptr));
  a->Put(49, 49 * kMinute, 149, false, 7);
  k.RunOnce();
  const std::string volume = "volume", close = "close", nothing = "nothing";
  EXPECT_TRUE(k.IsChanging(&volume));
  EXPECT_FALSE(k.IsChanging(&close));
  EXPECT_FALSE(k.IsChanging(&nothing));
  int flags = 0;
  for (size_t i = 0; i < k.cell_count(); ++i) flags += k.Flags()[i];
  EXPECT_EQ(flags, 1);
  // A move below 1e-6 keeps the old value and sets no flag.
  a->Put(49, 49 * kMinute, 149 + 1e-7, false, 7);
  k.RunOnce();
  EXPECT_FALSE(k.IsChanging(nullptr));
  EXPECT_EQ(Cell(k, 199, "close"), 149);

  // The info names a newer id than the bars present: the newest bar present is shown.
  a->SetLast(52);
  k.RunOnce();
  EXPECT_EQ(k.contents[0]->last_id, 49);
  // A new bar: every row holds the next bar; datetime and id of the last row always change.
  a->Put(49, 49 * kMinute, 149, true, 7);
  a->Put(50, 50 * kMinute, 149, false, 7);
  k.RunOnce();
  EXPECT_EQ(Cell(k, 199, "id"), 50);
  const std::string datetime = "datetime";
  EXPECT_TRUE(k.IsChanging(&datetime));
  EXPECT_FALSE(k.IsChanging(&close)) << "the close equals the previous bar's";
}

// Random histories of one and of two symbols, checked step by step against a full rewrite.
TEST(KlineTable, IncrementalRefreshEqualsFullRewrite) {
  struct Case {
    const char* name;
    int symbols;
    int64_t rows;
    unsigned seed;
  };
  const Case cases[] = {{"one symbol, 8 rows", 1, 8, 1},    {"one symbol, 40 rows", 1, 40, 2},
                        {"two symbols, 12 rows", 2, 12, 3}, {"three symbols, 30 rows", 3, 30, 4},
                        {"two symbols, 1 row", 2, 1, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(c.seed);
    auto root = std::make_shared<KlineRoot>();
    std::vector<std::shared_ptr<FakeSeries>> series;
    std::vector<std::string> names;
    // Bar times: symbol 0 every minute; later symbols skip some minutes (other sessions) and
    // add half-minute bars symbol 0 never has.
    std::vector<std::vector<int64_t>> times(static_cast<size_t>(c.symbols));
    for (int j = 0; j < c.symbols; ++j) {
      names.push_back("S" + std::to_string(j));
      series.push_back(std::make_shared<FakeSeries>(*root, names.back()));
      for (int64_t m = 0; m < 4000; ++m) {
        if (j > 0 && (m % 11 == 3 || (m / 17) % 4 == j)) continue;
        times[static_cast<size_t>(j)].push_back(m * kMinute);
        if (j > 0 && m % 9 == 0) times[static_cast<size_t>(j)].push_back(m * kMinute + kMinute / 2);
      }
    }
    std::vector<int> first(static_cast<size_t>(c.symbols)), next(static_cast<size_t>(c.symbols));
    auto close_of = [&](int j, int id) { return 100.0 + (id * 7 + j * 3) % 5; };  // repeats: unchanged cells
    auto add_bars = [&](int j, int count) {
      auto& s = *series[static_cast<size_t>(j)];
      int& n = next[static_cast<size_t>(j)];
      const auto& t = times[static_cast<size_t>(j)];
      if (n > first[static_cast<size_t>(j)]) s.Put(n - 1, t[static_cast<size_t>(n - 1)], close_of(j, n - 1), true);
      for (int i = 0; i < count && static_cast<size_t>(n) < t.size(); ++i, ++n)
        s.Put(n, t[static_cast<size_t>(n)], close_of(j, n), i + 1 < count);
      s.SetLast(n - 1);
    };
    for (int j = 0; j < c.symbols; ++j) {
      first[static_cast<size_t>(j)] = next[static_cast<size_t>(j)] = 20;
      add_bars(j, 5);
    }
    Kline k(60, static_cast<int>(c.rows), names);
    k.chart = root;
    Rewrite ref(series, c.rows);
    for (int step = 0; step < 400; ++step) {
      const int j = static_cast<int>(rng() % static_cast<unsigned>(c.symbols));
      auto& s = *series[static_cast<size_t>(j)];
      const int newest = next[static_cast<size_t>(j)] - 1;
      switch (rng() % 8) {
        case 0:
        case 1: {  // the forming bar moves (sometimes to the same values); final bars never change
          const KlineData* bar = s.Bar(newest);
          if (s.node()->kline_data->Find(newest)->record) break;
          s.Put(newest, bar->datetime, bar->close + static_cast<double>(rng() % 3), false, bar->volume + rng() % 2);
          break;
        }
        case 2:
        case 3: add_bars(j, 1); break;
        case 4: add_bars(j, 1 + static_cast<int>(rng() % static_cast<unsigned>(c.rows + 3))); break;
        case 5: {  // history added below the oldest bar held
          int& f = first[static_cast<size_t>(j)];
          for (int i = 0; i < 3 && f > 0; ++i) {
            --f;
            s.Put(f, times[static_cast<size_t>(j)][static_cast<size_t>(f)], close_of(j, f));
          }
          break;
        }
        case 6: {  // the oldest bars dropped
          int& f = first[static_cast<size_t>(j)];
          for (int i = 0; i < 4 && f < newest - 1; ++i) s.Erase(f++);
          break;
        }
        case 7: break;  // nothing new
      }
      k.RunOnce();
      ref.Run();
      ASSERT_TRUE(SameTable(k, ref)) << "step " << step;
    }
  }
}

// A market that answered with empty series (nothing of the contracts has traded yet): the rows
// are ones without a bar, never zeros, and stay so in form as the first bars come.
TEST(KlineTable, SeriesWithoutBarsShowRowsWithoutABar) {
  auto root = std::make_shared<KlineRoot>();
  auto a = std::make_shared<FakeSeries>(*root, "A");
  auto b = std::make_shared<FakeSeries>(*root, "B");
  a->SetLast(-1);
  b->SetLast(-1);
  auto two = Symbols({"A", "B"});
  Kline k(60, 4, two);
  k.chart = root;
  Rewrite ref({a, b}, 4);
  k.RunOnce();
  ref.Run();
  ASSERT_TRUE(k.IsReady());
  ASSERT_TRUE(SameTable(k, ref));
  EXPECT_EQ(k.contents[0]->left_id, -4);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(Cell(k, r, "id"), r - 4) << r;
    EXPECT_TRUE(std::isnan(Cell(k, r, "id1"))) << r;
    for (const char* column : {"datetime", "open", "close", "volume", "close_oi", "datetime1", "close1"})
      EXPECT_TRUE(std::isnan(Cell(k, r, column))) << r << " " << column;
    EXPECT_EQ(Cell(k, r, "duration"), 60) << r;
    EXPECT_EQ(Cell(k, r, "duration1"), 60) << r;
  }
  k.RunOnce();
  ref.Run();
  EXPECT_FALSE(k.IsChanging(nullptr));

  // The first bars: A's forming, then B's; then A's next.
  a->Put(0, 0, 10, false);
  a->SetLast(0);
  const auto step = [&](const char* what) {
    k.RunOnce();
    ref.Run();
    EXPECT_TRUE(SameTable(k, ref)) << what;
  };
  step("A's first bar");
  EXPECT_EQ(Cell(k, 3, "close"), 10);
  EXPECT_EQ(Cell(k, 0, "id"), -3);
  b->Put(0, 0, 20, false);
  b->SetLast(0);
  step("B's first bar");
  EXPECT_EQ(Cell(k, 3, "close1"), 20);
  a->Put(0, 0, 11);
  a->Put(1, kMinute, 12, false);
  a->SetLast(1);
  step("A's second bar");
}

TEST(KlineTable, LaterSymbolsLineUpOnTheFirstSymbolsTimes) {
  auto root = std::make_shared<KlineRoot>();
  auto a = std::make_shared<FakeSeries>(*root, "A");
  auto b = std::make_shared<FakeSeries>(*root, "B");
  // A trades minutes 0-5; B minutes 2-7 under its own ids 10-15.
  for (int id = 0; id < 6; ++id) a->Put(id, id * kMinute, 10 + id);
  for (int id = 10; id < 16; ++id) b->Put(id, (id - 8) * kMinute, 20 + id);
  a->SetLast(5);
  b->SetLast(15);
  auto two = Symbols({"A", "B"});
  Kline k(60, 4, two);
  k.chart = root;
  k.RunOnce();
  ASSERT_TRUE(k.IsReady());
  // Rows hold A's minutes 2-5; B has them all, with its own ids 10-13.
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(Cell(k, r, "datetime1"), Cell(k, r, "datetime")) << r;
    EXPECT_EQ(Cell(k, r, "id1"), 10 + r) << r;
  }
  // A moves on to minutes 6 and 7 while B stops at 7: B's minute 6 appears; then B misses
  // A's minute 8, which shows NaN bar columns and a NaN id, but the duration.
  a->Put(6, 6 * kMinute, 16);
  a->Put(7, 7 * kMinute, 17);
  a->Put(8, 8 * kMinute, 18);
  a->SetLast(8);
  k.RunOnce();
  EXPECT_EQ(Cell(k, 2, "id1"), 15);
  EXPECT_EQ(Cell(k, 2, "close1"), 35);
  EXPECT_TRUE(std::isnan(Cell(k, 3, "id1")));
  EXPECT_TRUE(std::isnan(Cell(k, 3, "close1")));
  EXPECT_EQ(Cell(k, 3, "duration1"), 60);
  // B's bar of minute 8 comes later: the waiting row fills in.
  b->Put(16, 8 * kMinute, 99, false);
  b->SetLast(16);
  k.RunOnce();
  EXPECT_EQ(Cell(k, 3, "id1"), 16);
  EXPECT_EQ(Cell(k, 3, "close1"), 99);
  const std::string close1 = "close1", close = "close";
  EXPECT_TRUE(k.IsChanging(&close1));
  EXPECT_FALSE(k.IsChanging(&close));
}

}  // namespace
}  // namespace Zelvar2
