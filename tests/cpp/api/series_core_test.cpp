// K-line and tick tables over a real core's series store: several symbols of different session
// families line up by bar time, and the core serves later symbols' bars back to the first
// symbol's window.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "api/kline.h"
#include "api/tick_wrapper.h"
#include "ostrel/test_control.h"
#include "ostrel/time.h"
#include "ostrel/zv_api.h"
#include "record_store/commands.h"

namespace Zelvar2 {
namespace {

constexpr int64_t kMs = 1000000;

class SeriesCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ostrel::testing::ResetAll();
    ostrel::testing::UseManualClock(1000000000000LL);
    ostrel::MockDateTime(ostrel::StringToEpochNano("2024-06-12 10:00:00"));
    ostrel::ZvApiOptions options;
    options.live_tick_interval_ms = 1;  // 500 ms of market time per ms of the manual clock
    api = ostrel::ZvApi::Create(options, nullptr);
  }
  void TearDown() override {
    api->Stop();
    ostrel::testing::ResetAll();
    ostrel::MockDateTime(0);
  }
  int Subscribe(std::vector<std::string> symbols, int64_t duration_s, int32_t width) {
    auto c = std::make_shared<ostrel::md::SubscribeChartLatest>();
    c->chart_id = "test";
    c->symbols = std::move(symbols);
    c->duration = duration_s * 1000000000LL;
    c->view_width = width;
    ostrel::SyncRequest(api, c);
    return c->result_code;
  }
  void Advance(int64_t ms) {
    ostrel::testing::AdvanceClock(ms * kMs);
    while (api->RunOnce(0)) {
    }
  }
  std::shared_ptr<ostrel::ZvApi> api;
};

// Every row of symbol j >= 1 shows j's bar of symbol 0's time in that row, or NaN when j has no
// bar of that time among all it holds; and j holds bars back to row 0's time.
void ExpectAligned(const Kline& k, const std::string& where) {
  const auto width = static_cast<size_t>(k.column_count);
  auto cell = [&](int64_t r, size_t c) { return k.cells[static_cast<size_t>(r) * width + c]; };
  for (size_t j = 1; j < k.contents.size(); ++j) {
    auto node = k.chart->Find(k.contents[j]->symbol)->Find(k.contents[j]->duration * 1000000000L);
    ASSERT_TRUE(node);
    std::map<int64_t, int> held;  // bar time -> id
    for (const auto& [id, leaf] : node->kline_data->entries)
      if (leaf->value() && id <= k.contents[j]->last_id) held[leaf->value()->datetime] = id;
    ASSERT_FALSE(held.empty());
    EXPECT_LE(held.begin()->first, cell(0, 0)) << where << ": symbol " << j << " reaches back to row 0";
    int shown = 0;
    for (int64_t r = 0; r < k.row_count; ++r) {
      const auto t = static_cast<int64_t>(cell(r, 0));
      const auto found = held.find(t);
      const double id = cell(r, j * 10 + 1);
      if (found == held.end()) {
        ASSERT_TRUE(std::isnan(id) && std::isnan(cell(r, j * 10))) << where << " row " << r;
      } else {
        ASSERT_EQ(id, found->second) << where << " row " << r;
        ASSERT_EQ(cell(r, j * 10), cell(r, 0)) << where << " row " << r;
        const auto* bar = node->kline_data->Find(found->second)->value();
        ASSERT_EQ(cell(r, j * 10 + 5), bar->close) << where << " row " << r;
        ++shown;
      }
    }
    EXPECT_GT(shown, 0) << where;
  }
}

TEST_F(SeriesCoreTest, SymbolsOfOtherSessionsLineUpOnTheFirstSymbolsBars) {
  // Index futures trade fewer hours than copper (no night session): 600 index-future bars
  // span more than two days, which copper needs well over 600 bars to cover.
  const std::vector<std::vector<std::string>> lists = {
      {"CFFEX.IF2406", "SHFE.cu2408"}, {"SHFE.cu2408", "DCE.m2409", "CFFEX.IF2406"}};
  for (const auto& symbols : lists) {
    ASSERT_EQ(Subscribe(symbols, 60, 600), 0);
    std::vector<std::string> names = symbols;
    Kline k(60, 600, names);
    k.chart = api->GetSeriesStore()->root->kline_root;
    k.RunOnce();
    ASSERT_TRUE(k.IsReady()) << symbols[0];
    ExpectAligned(k, symbols[0] + " at 10:00");
    // Two hours later, refreshed once per cycle: still lined up, and the history still reaches.
    for (int step = 0; step < 24; ++step) {
      Advance(600);  // five minutes
      k.RunOnce();
    }
    ExpectAligned(k, symbols[0] + " at 12:00");
  }
}

TEST_F(SeriesCoreTest, TickTableFollowsTheCore) {
  ASSERT_EQ(Subscribe({"SHFE.cu2408"}, 0, 50), 0);
  TickWrapper t(50);
  t.series = api->GetSeriesStore()->root->tick_root->Find("SHFE.cu2408");
  ASSERT_TRUE(t.series);
  t.RefreshFromSeries();
  const int32_t first = t.last_id;
  ASSERT_GT(first, 0);
  Advance(7);
  t.RefreshFromSeries();
  EXPECT_EQ(t.last_id, first + 7);
  for (size_t r = 0; r < 50; ++r) {
    const double* row = t.data.data() + r * TickWrapper::kColumnCount;
    ASSERT_EQ(row[0], t.last_id - 49 + static_cast<int>(r));
    ASSERT_GT(row[3], 0) << "a tick in every row";
    if (r > 0) {
      ASSERT_EQ(row[1] - row[1 - static_cast<int>(TickWrapper::kColumnCount)], 5e8);
    }
  }
}

}  // namespace
}  // namespace Zelvar2
