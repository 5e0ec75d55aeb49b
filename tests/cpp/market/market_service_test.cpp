#include <iterator>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/field_serializer.h"

#include "market/market_service.h"
#include <set>
#include <tuple>
#include "ostrel/market.h"
#include "ostrel/series_store.h"
#include "ostrel/service.h"
#include "ostrel/test_control.h"
#include "ostrel/time.h"
#include "ostrel/zv_api.h"
#include "record_store/commands.h"
#include "record_store/node_db.h"

namespace ostrel {
namespace market {
namespace {

const int64_t kWednesday10 = StringToEpochNano("2024-06-12 10:00:00");
const int64_t kSaturday = StringToEpochNano("2024-06-15 12:00:00");
constexpr int64_t kMs = 1000000;

// A core whose clock is mocked at `at` and whose engine clock is manual.
class MarketCore {
 public:
  explicit MarketCore(int64_t at = kWednesday10, ZvApiOptions options = ZvApiOptions()) {
    MockDateTime(at);
    api = ZvApi::Create(options, nullptr);
  }
  ~MarketCore() { api->Stop(); }

  template <typename T>
  std::shared_ptr<T> Send(std::shared_ptr<T> c) {
    SyncRequest(api, c);
    return c;
  }
  std::shared_ptr<md::SubscribeObjectInfo> Info(std::vector<std::string> symbols) {
    auto c = std::make_shared<md::SubscribeObjectInfo>();
    c->symbols = std::move(symbols);
    return Send(c);
  }
  std::shared_ptr<md::SubscribeQuote> Quote(std::set<std::string> symbols) {
    auto c = std::make_shared<md::SubscribeQuote>();
    c->symbols = std::move(symbols);
    return Send(c);
  }
  std::shared_ptr<md::SubscribeChartLatest> Chart(std::vector<std::string> symbols, int64_t duration_s, int32_t width) {
    auto c = std::make_shared<md::SubscribeChartLatest>();
    c->chart_id = "chart";
    c->symbols = std::move(symbols);
    c->duration = duration_s * 1000000000LL;
    c->view_width = width;
    return Send(c);
  }
  std::shared_ptr<ContentNode<md::Instrument>> Node(const std::string& symbol) {
    auto db = api->GetNodeDb();
    auto& nodes = db->readers[0]->GetNodeMap<md::Instrument>();
    auto it = nodes.find(symbol);
    return it == nodes.end() ? nullptr : it->second;
  }
  // Lets `ms` of wall time pass and runs the cycles that brings.
  int Advance(int64_t ms) {
    testing::AdvanceClock(ms * kMs);
    int n = 0;
    while (int r = api->RunOnce(0)) n += r;
    return n;
  }

  std::shared_ptr<ZvApi> api;
};

class MarketServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ResetAll();
    testing::UseManualClock(1000000000000LL);
  }
  void TearDown() override {
    testing::ResetAll();
    MockDateTime(0);
  }
  // Options of a live core whose ticks come every 10 ms.
  static ZvApiOptions TenMsTicks() {
    ZvApiOptions options;
    options.live_tick_interval_ms = 10;
    return options;
  }
  static MarketService* MarketOf(MarketCore& core) {
    return dynamic_cast<MarketService*>(std::dynamic_pointer_cast<ServiceHost>(core.api)->FindService("market"));
  }
  // The core's market service, seen as the clock the venue and the backtest ask.
  static md::MarketClock* ClockOf(MarketCore& core) {
    auto engine = std::dynamic_pointer_cast<ServiceHost>(core.api);
    return engine ? dynamic_cast<md::MarketClock*>(engine->FindService("market")) : nullptr;
  }
};

// The series as the module's tables reach it: the symbol's node under the root, the newest id
// from the series_info leaf (record, else fallback), items by id in entries then extra_entries.
struct SeriesView {
  std::shared_ptr<md::SeriesNode> node;
  int32_t last_id() const { return node ? md::SeriesLastId(*node) : -1; }
  const md::TickData* Tick(int id) const {
    auto leaf = node->tick_data->Find(id);
    return leaf ? leaf->value() : nullptr;
  }
  const md::KlineData* Bar(int id) const {
    auto leaf = node->kline_data->Find(id);
    return leaf ? leaf->value() : nullptr;
  }
};

SeriesView TickSeries(const std::shared_ptr<ZvApi>& api, const std::string& symbol) {
  return {api->GetSeriesStore()->root->tick_root->Find(symbol)};
}

SeriesView KlineSeries(const std::shared_ptr<ZvApi>& api, const std::string& symbol, int64_t duration_s) {
  auto by_duration = api->GetSeriesStore()->root->kline_root->Find(symbol);
  if (!by_duration) return {};
  return {by_duration->Find(static_cast<long>(duration_s * 1000000000LL))};
}

TEST(SeriesStoreNodes, LookupAndLeafValueRules) {
  DictNode<int, LeafNode<md::KlineData>> dict;
  auto a = std::make_shared<LeafNode<md::KlineData>>();
  auto b = std::make_shared<LeafNode<md::KlineData>>();
  md::KlineData final_bar, partial_bar;
  final_bar.close = 1.0;
  partial_bar.close = 2.0;
  a->record = std::make_shared<const md::KlineData>(final_bar);
  a->fallback_record = std::make_shared<const md::KlineData>(partial_bar);
  b->fallback_record = std::make_shared<const md::KlineData>(partial_bar);
  dict.entries[1] = a;
  dict.extra_entries[1] = b;
  dict.extra_entries[2] = b;
  EXPECT_EQ(dict.Find(1), a) << "entries first";
  EXPECT_EQ(dict.Find(2), b) << "then extra_entries";
  EXPECT_FALSE(dict.Find(3));
  EXPECT_EQ(a->value()->close, 1.0) << "record before fallback_record";
  EXPECT_EQ(b->value()->close, 2.0);
  EXPECT_EQ(LeafNode<md::KlineData>().value(), nullptr);
  md::SeriesNode empty;
  EXPECT_EQ(md::SeriesLastId(empty), -1);
}

TEST_F(MarketServiceTest, InstrumentInfoForKnownSymbolsAndRefusalForUnknownOnes) {
  MarketCore core;
  auto ok = core.Info({"SHFE.cu2408", "CZCE.SR409", "SSE.510050", "CONT.SHFE.cu"});
  EXPECT_EQ(ok->state, 2);
  EXPECT_EQ(ok->result_code, 0) << ok->error_msg;
  for (const char* s : {"SHFE.cu2408", "CZCE.SR409", "SSE.510050", "CONT.SHFE.cu"}) {
    auto node = core.Node(s);
    ASSERT_TRUE(node && node->snapshot) << s;
    EXPECT_TRUE(node->snapshot->quote_marker.empty()) << s << ": no quote before a quote subscription";
    EXPECT_EQ(node->snapshot->margin > 0, (node->snapshot->ins_class == 2 || node->snapshot->ins_class == 1)) << s << ": futures carry a margin";
  }
  // The continuous record links to its main contract, whose node is in the store.
  auto cont = core.Node("CONT.SHFE.cu")->snapshot;
  ASSERT_TRUE(cont->underlying_symbol.node);
  EXPECT_EQ(cont->underlying_symbol.node->snapshot->symbol, cont->underlying_symbol.key);

  for (const char* bad : {"SHFE.cu2413", "SHFE.nope", "", "cu2408"}) {
    auto c = core.Info({bad});
    EXPECT_EQ(c->state, 2);
    EXPECT_NE(c->result_code, 0) << bad;
    EXPECT_NE(c->error_msg.find("unknown instrument"), std::string::npos) << c->error_msg;
    EXPECT_FALSE(core.Node(bad)) << bad;
  }
  // By class, exchange and product.
  auto q = std::make_shared<md::SubscribeObjectInfo>();
  q->ins_class = {md::ProductClass::FUTURE};
  q->exchange_ids = {"DCE"};
  q->product_ids = {"m"};
  core.Send(q);
  EXPECT_EQ(q->result_code, 0);
  EXPECT_TRUE(core.Node("DCE.m2409"));
  EXPECT_TRUE(core.Node("DCE.m2401") && core.Node("DCE.m2401")->snapshot->expired);
  EXPECT_FALSE(core.Node("DCE.y2409"));
}

TEST_F(MarketServiceTest, OptionsByUnderlyingAreLinkedAndComplete) {
  MarketCore core;
  for (const char* u : {"SSE.510050", "SSE.510300", "SZSE.159919", "SSE.000300", "SHFE.cu2408"}) {
    auto c = std::make_shared<md::SubscribeOptionsByUnderlyingSymbol>();
    c->underlying_symbols = {u};
    core.Send(c);
    ASSERT_EQ(c->result_code, 0) << u << c->error_msg;
    auto under = core.Node(u);
    ASSERT_TRUE(under) << u;
    int options = 0;
    auto db = core.api->GetNodeDb();
    for (const auto& [symbol, node] : db->readers[0]->GetNodeMap<md::Instrument>()) {
      if (!node->snapshot || node->snapshot->underlying_symbol.key != u || node->snapshot->ins_class != 4) continue;
      EXPECT_EQ(node->snapshot->underlying_symbol.node, under) << symbol;
      ++options;
    }
    PriceModel same_seed(0);
    EXPECT_EQ(options, static_cast<int>(same_seed.catalogue().OptionsOf(u, kWednesday10).size())) << u;
    EXPECT_GT(options, 20) << u;
  }
  auto bad = std::make_shared<md::SubscribeOptionsByUnderlyingSymbol>();
  bad->underlying_symbols = {"SSE.999999"};
  core.Send(bad);
  EXPECT_NE(bad->result_code, 0);
}

TEST_F(MarketServiceTest, FirstQuoteAtOnceThenOneTickPerInterval) {
  ZvApiOptions options;
  options.live_tick_interval_ms = 100;
  MarketCore core(kWednesday10, options);
  core.Info({"SHFE.cu2408"});
  auto c = core.Quote({"SHFE.cu2408", "SHFE.nope"});
  EXPECT_NE(c->result_code, 0) << "an unknown symbol is reported";
  auto node = core.Node("SHFE.cu2408");
  ASSERT_TRUE(node && node->snapshot);
  const md::Instrument first = *node->snapshot;
  EXPECT_FALSE(first.quote_marker.empty());
  EXPECT_EQ(first.datetime, kWednesday10);
  EXPECT_LT(first.bid_price[0], first.ask_price[0]);
  EXPECT_TRUE(std::isnan(first.close));
  EXPECT_TRUE(std::isnan(first.bid_price[5]));

  // Wall time passes in steps of the interval: one new tick (500 ms of market time) each.
  for (int i = 1; i <= 5; ++i) {
    EXPECT_GT(core.Advance(100), 0);
    EXPECT_EQ(node->snapshot->datetime, kWednesday10 + i * 500 * kMs);
    EXPECT_GE(node->snapshot->volume, first.volume);
  }
  // Less than an interval brings nothing.
  EXPECT_EQ(core.Advance(40), 0);
  EXPECT_EQ(NowAsEpochNano(), kWednesday10) << "the mocked clock itself stands still";
}

// A quote writes over a record it replaced once nothing else holds it: whether a reader keeps
// each record a quote or two longer (so another one, or none, is free), every quote reads the same.
TEST_F(MarketServiceTest, QuotesReadTheSameWhicheverReplacedRecordIsWrittenOver) {
  std::vector<std::string> seen[4];
  for (size_t held = 0; held < 4; ++held) {
    testing::UseManualClock(1000000000000LL);
    MarketCore core(kWednesday10, TenMsTicks());
    core.Info({"SHFE.cu2408"});
    core.Quote({"SHFE.cu2408"});
    auto node = core.Node("SHFE.cu2408");
    ASSERT_TRUE(node);
    std::deque<std::shared_ptr<const md::Instrument>> kept;
    for (int i = 0; i < 30; ++i) {
      ASSERT_GT(core.Advance(10), 0);
      kept.push_back(node->snapshot);
      while (kept.size() > held) kept.pop_front();
      seen[held].push_back(Zelvar2::FieldSerializer::Print(*node->snapshot, rapid_serialize::NanStyle::kBare));
    }
  }
  for (size_t held = 1; held < 4; ++held) EXPECT_EQ(seen[held], seen[0]) << held << " kept";
}

TEST_F(MarketServiceTest, NoTicksOutsideTheSessions) {
  MarketCore core(kSaturday);
  core.Quote({"SHFE.cu2408", "SSE.600000"});
  auto node = core.Node("SHFE.cu2408");
  ASSERT_TRUE(node && node->snapshot);
  const int64_t shown = node->snapshot->datetime;
  EXPECT_EQ(shown, StringToEpochNano("2024-06-15 00:59:59.5")) << "the last tick of Friday night";
  EXPECT_FALSE(std::isnan(core.Node("SSE.600000")->snapshot->close)) << "Friday's close";
  // A whole weekend hour of wall time: nothing arrives.
  EXPECT_EQ(core.Advance(3600 * 1000), 0);
  EXPECT_EQ(node->snapshot->datetime, shown);
  EXPECT_EQ(core.api->RunOnce(0), 0);
}

TEST_F(MarketServiceTest, ANewMockedTimeBringsItsTicksAtOnce) {
  ZvApiOptions options;
  options.live_tick_interval_ms = 100;
  MarketCore core(kSaturday, options);
  core.Quote({"SHFE.cu2408"});
  auto node = core.Node("SHFE.cu2408");
  ASSERT_TRUE(node && node->snapshot);
  EXPECT_EQ(core.Advance(1000), 0) << "the weekend: the next tick is days of wall time away";
  EXPECT_EQ(core.api->RunOnce(0), 0);
  // The clock restarts at the new mocked time: Monday's ticks are overdue, the quote jumps there.
  const int64_t monday10 = StringToEpochNano("2024-06-17 10:00:00");
  MockDateTime(monday10);
  EXPECT_GT(core.api->RunOnce(0), 0);
  EXPECT_EQ(node->snapshot->datetime, monday10);
  EXPECT_EQ(core.Advance(40), 0);
  EXPECT_GT(core.Advance(60), 0);
  EXPECT_EQ(node->snapshot->datetime, monday10 + 500 * kMs);
}

TEST_F(MarketServiceTest, SeriesLayoutAsTheTablesReadIt) {
  MarketCore core(kWednesday10, TenMsTicks());
  core.Info({"SHFE.cu2408"});
  auto c = core.Chart({"SHFE.cu2408"}, 0, 300);
  ASSERT_EQ(c->result_code, 0) << c->error_msg;
  SeriesView ticks = TickSeries(core.api, "SHFE.cu2408");
  ASSERT_TRUE(ticks.node);
  const int32_t last = ticks.last_id();
  ASSERT_GE(last, 300);
  for (int id = last - 299; id <= last; ++id) {
    const md::TickData* t = ticks.Tick(id);
    ASSERT_TRUE(t) << id;
    ASSERT_LE(t->datetime, kWednesday10);
    if (id > last - 299) {
      ASSERT_EQ(t->datetime - ticks.Tick(id - 1)->datetime, 500 * kMs) << "one session";
    }
  }
  EXPECT_EQ(ticks.Tick(last)->datetime, kWednesday10);
  EXPECT_FALSE(ticks.Tick(last + 1));
  EXPECT_EQ(ticks.node->version, core.api->GetSeriesStore()->version);

  auto k = core.Chart({"SHFE.cu2408"}, 60, 100);
  ASSERT_EQ(k->result_code, 0);
  SeriesView bars = KlineSeries(core.api, "SHFE.cu2408", 60);
  ASSERT_TRUE(bars.node);
  const int32_t last_bar = bars.last_id();
  auto newest = bars.node->kline_data->Find(last_bar);
  ASSERT_TRUE(newest);
  EXPECT_FALSE(newest->record) << "the forming bar is provisional";
  ASSERT_TRUE(newest->fallback_record);
  EXPECT_EQ(newest->fallback_record->datetime, kWednesday10);
  ASSERT_TRUE(bars.node->kline_data->Find(last_bar - 1)->record);
  for (int id = last_bar - 99; id <= last_bar; ++id) ASSERT_TRUE(bars.Bar(id)) << id;

  // Time passes: the same nodes grow in place, stamped with the update's version.
  const auto tick_node = ticks.node;
  const auto bar_node = bars.node;
  core.Advance(10 * 130);  // 65 s of market time
  EXPECT_EQ(TickSeries(core.api, "SHFE.cu2408").node, tick_node);
  EXPECT_EQ(KlineSeries(core.api, "SHFE.cu2408", 60).node, bar_node);
  EXPECT_EQ(ticks.last_id(), last + 130);
  EXPECT_EQ(bars.last_id(), last_bar + 1);
  EXPECT_TRUE(bars.node->kline_data->Find(last_bar)->record) << "the bar of 10:00 is complete now";
  EXPECT_FALSE(bars.node->kline_data->Find(last_bar)->fallback_record);
  EXPECT_EQ(bars.node->version, core.api->GetSeriesStore()->version);
  const md::KlineData* done = bars.Bar(last_bar);
  EXPECT_LE(done->low, std::min(done->open, done->close));
  EXPECT_GE(done->high, std::max(done->open, done->close));
}

// A live core on 10 ms ticks with a four-bar minute chart of SHFE.cu2408.
class MinuteChartTest : public MarketServiceTest {
 protected:
  void SetUp() override {
    MarketServiceTest::SetUp();
    chart_ = std::make_unique<MarketCore>(kWednesday10, TenMsTicks());
    chart_->Info({"SHFE.cu2408"});
    ASSERT_EQ(chart_->Chart({"SHFE.cu2408"}, 60, 4)->result_code, 0);
    market_ = MarketOf(*chart_);
    ASSERT_TRUE(market_);
  }
  void TearDown() override {
    chart_.reset();
    MarketServiceTest::TearDown();
  }
  std::unique_ptr<MarketCore> chart_;
  MarketService* market_ = nullptr;
};

TEST_F(MinuteChartTest, BarsKeptTickByTickEqualBarsBuiltAfresh) {
  MarketCore& core = *chart_;
  MarketService* market = market_;
  SeriesView bars = KlineSeries(core.api, "SHFE.cu2408", 60);
  std::vector<md::KlineData> fresh;
  std::vector<bool> complete;
  // Three minutes and a bit, one tick at a time: every bar shown, forming or complete, is the
  // bar the path builds from scratch at that moment.
  for (int step = 0; step < 400; ++step) {
    ASSERT_GT(core.Advance(10), 0);
    SymbolPath* path = market->model().Path("SHFE.cu2408", market->MarketNow());
    const int32_t last = bars.last_id();
    path->Bars(60, last - 3, last, path->TickAtOrBefore(market->MarketNow()), fresh, complete);
    for (int i = 0; i < 4; ++i) {
      auto leaf = bars.node->kline_data->Find(last - 3 + i);
      ASSERT_TRUE(leaf && leaf->value()) << step << " " << i;
      const md::KlineData& shown = *leaf->value();
      EXPECT_EQ(static_cast<bool>(leaf->record), static_cast<bool>(complete[static_cast<size_t>(i)])) << step << " " << i;
      EXPECT_EQ(std::tie(shown.datetime, shown.open, shown.high, shown.low, shown.close, shown.volume, shown.open_oi,
                         shown.close_oi),
                std::tie(fresh[i].datetime, fresh[i].open, fresh[i].high, fresh[i].low, fresh[i].close,
                         fresh[i].volume, fresh[i].open_oi, fresh[i].close_oi))
          << step << " " << i;
    }
  }
}

TEST_F(MinuteChartTest, ASeriesKeepsItsNewestBarsContiguousAndBounded) {
  MarketCore& core = *chart_;
  MarketService* market = market_;
  SeriesView bars = KlineSeries(core.api, "SHFE.cu2408", 60);
  const size_t bound = 4 + 256;  // the width asked for and the slack the market keeps
  std::vector<md::KlineData> fresh;
  std::vector<bool> complete;
  size_t held = 0;
  auto check = [&](const std::string& when) {
    const auto& entries = bars.node->kline_data->entries;
    ASSERT_FALSE(entries.empty());
    held = entries.size();
    ASSERT_LE(held, bound) << when;
    EXPECT_EQ(entries.rbegin()->first, bars.last_id()) << when;
    EXPECT_EQ(static_cast<size_t>(entries.rbegin()->first - entries.begin()->first + 1), held) << "no hole " << when;
    SymbolPath* path = market->model().Path("SHFE.cu2408", market->MarketNow());
    const int first = entries.begin()->first, last = entries.rbegin()->first;
    path->Bars(60, first, last, path->TickAtOrBefore(market->MarketNow()), fresh, complete);
    for (const auto& [id, leaf] : entries) {
      const size_t i = static_cast<size_t>(id - first);
      ASSERT_TRUE(leaf && leaf->value()) << when << " " << id;
      EXPECT_EQ(static_cast<bool>(leaf->record), static_cast<bool>(complete[i])) << when << " " << id;
      EXPECT_EQ(std::tie(leaf->value()->datetime, leaf->value()->close, leaf->value()->volume),
                std::tie(fresh[i].datetime, fresh[i].close, fresh[i].volume))
          << when << " " << id;
    }
  };
  // Jumps of ten minutes, more than the width: nothing older stays behind a gap.
  for (int step = 0; step < 3; ++step) {
    core.Advance(12000);
    check("jump " + std::to_string(step));
  }
  // Then two minutes at a time, across the lunch break and into the night, past the bound.
  for (int step = 0; step < 400; ++step) {
    core.Advance(2400);
    check("step " + std::to_string(step));
  }
  EXPECT_EQ(held, bound) << "the run went past the bound";
}

TEST_F(MarketServiceTest, ATickSeriesThatJumpsPastItsWidthLeavesNoGap) {
  MarketCore core(kWednesday10, TenMsTicks());
  core.Info({"SHFE.cu2408"});
  ASSERT_EQ(core.Chart({"SHFE.cu2408"}, 0, 5)->result_code, 0);
  SeriesView ticks = TickSeries(core.api, "SHFE.cu2408");
  for (int64_t ms : {10, 30, 1000, 10}) {  // one tick, three, a hundred, one
    core.Advance(ms);
    const auto& entries = ticks.node->tick_data->entries;
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.rbegin()->first, ticks.last_id()) << ms;
    EXPECT_EQ(static_cast<size_t>(entries.rbegin()->first - entries.begin()->first + 1), entries.size())
        << "no hole after " << ms << " ms";
  }
}

TEST_F(MarketServiceTest, MultiSymbolBarsLineUpAndDailyHistoryReachesBack) {
  MarketCore core;
  auto c = core.Chart({"SHFE.cu2408", "SHFE.cu2409", "SHFE.al2408"}, 300, 500);
  ASSERT_EQ(c->result_code, 0);
  SeriesView a = KlineSeries(core.api, "SHFE.cu2408", 300);
  SeriesView b = KlineSeries(core.api, "SHFE.cu2409", 300);
  SeriesView d = KlineSeries(core.api, "SHFE.al2408", 300);
  ASSERT_EQ(a.last_id(), b.last_id());
  ASSERT_EQ(a.last_id(), d.last_id());
  for (int id = a.last_id() - 499; id <= a.last_id(); ++id) {
    ASSERT_TRUE(a.Bar(id) && b.Bar(id) && d.Bar(id)) << id;
    ASSERT_EQ(a.Bar(id)->datetime, b.Bar(id)->datetime) << id;
    ASSERT_EQ(a.Bar(id)->datetime, d.Bar(id)->datetime) << id;
  }
  auto day = core.Chart({"SSE.510050"}, 86400, 8000);
  ASSERT_EQ(day->result_code, 0);
  SeriesView days = KlineSeries(core.api, "SSE.510050", 86400);
  EXPECT_EQ(days.node->kline_data->entries.size(), 8000u);
  EXPECT_GT(days.Bar(days.last_id())->datetime, days.Bar(days.last_id() - 7999)->datetime + 30LL * 365 * 86400 * 1000000000LL);

  for (auto bad : {std::make_tuple(std::string("SHFE.cu2408"), int64_t{86401}, 10),
                   std::make_tuple(std::string("SHFE.cu2408"), int64_t{60}, 0),
                   std::make_tuple(std::string("SHFE.nope"), int64_t{60}, 10)}) {
    auto r = core.Chart({std::get<0>(bad)}, std::get<1>(bad), std::get<2>(bad));
    EXPECT_NE(r->result_code, 0) << std::get<0>(bad) << " " << std::get<1>(bad);
  }
}

// A later symbol of a chart is served back to its bar at or before the first bar of the first
// symbol's window, and no further: the module lines it up by bar time, older bars are never shown.
TEST_F(MarketServiceTest, LaterSymbolsOfAChartReachBackOnlyToTheFirstSymbolsWindow) {
  constexpr int32_t kWidth = 200;
  constexpr size_t kSlack = 256;  // what a series may hold beyond its width before it is trimmed
  const std::vector<std::vector<std::string>> charts = {
      {"SHFE.cu2408", "SHFE.zn2409"},                // one session family
      {"CFFEX.IF2406", "SHFE.cu2408", "DCE.m2409"},  // a day-only lead: the others' nights lie in its window
      {"SHFE.cu2408", "CFFEX.IF2406"},               // a later symbol idle through the lead's night
  };
  for (const auto& symbols : charts) {
    const std::string name = symbols[0] + " " + symbols[1];
    MarketCore core(kWednesday10, TenMsTicks());
    ASSERT_EQ(core.Chart(symbols, 60, kWidth)->result_code, 0) << name;
    auto check = [&](const std::string& when) {
      SeriesView lead = KlineSeries(core.api, symbols[0], 60);
      ASSERT_TRUE(lead.Bar(lead.last_id() - kWidth + 1)) << name << when;
      const int64_t window_start = lead.Bar(lead.last_id() - kWidth + 1)->datetime;
      for (size_t j = 1; j < symbols.size(); ++j) {
        SeriesView later = KlineSeries(core.api, symbols[j], 60);
        const auto& entries = later.node->kline_data->entries;
        ASSERT_FALSE(entries.empty()) << symbols[j] << when;
        // Its bar at or before the window's first bar time is held, and the bars after it.
        int reach = INT32_MIN;
        for (const auto& [id, leaf] : entries) {
          if (leaf->value()->datetime > window_start) break;
          reach = id;
        }
        ASSERT_NE(reach, INT32_MIN) << symbols[j] << when << ": nothing at or before the window";
        EXPECT_EQ(static_cast<size_t>(entries.rbegin()->first - entries.begin()->first + 1), entries.size())
            << symbols[j] << when;
        const size_t needed = static_cast<size_t>(entries.rbegin()->first - reach + 1);
        EXPECT_LE(entries.size(), needed + kSlack) << symbols[j] << when;
        if (when.empty()) {
          EXPECT_EQ(entries.begin()->first, reach) << symbols[j] << ": kept from its subscription";
        }
      }
    };
    check("");
    // Across the lunch break and into the evening: the window moves, the later symbols follow it.
    for (int step = 0; step < 6; ++step) {
      core.Advance(150000);  // 2 h of market time
      check(" after " + std::to_string(2 * (step + 1)) + " h");
    }
  }
}

// A contract's ticks and bars of every length begin with its first trading day's first session:
// windows that reach further back hold nothing before it. The evening before, its trading day
// has begun (it is listed) but nothing has traded: its quote shows no price.
TEST_F(MarketServiceTest, AContractsTicksAndBarsBeginOnItsFirstTradingDay) {
  struct Case {
    const char* symbol;
    const char* first_day;      // its first trading day
    const char* first_session;  // that day's first session (a night's the evening before)
  } cases[] = {
      {"SHFE.cu2511", "2024-12-02", "2024-11-29 21:00:00"},
      {"CZCE.SR601", "2025-02-05", "2025-02-05 09:00:00"},  // no night session after a holiday
      {"CFFEX.IF2509", "2025-01-20", "2025-01-20 09:30:00"},
      {"GFEX.lc2606", "2025-07-01", "2025-07-01 09:00:00"},
      {"INE.sc2606", "2025-07-01", "2025-06-30 21:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    const int64_t date = LocalDayOf(StringToEpochNano(std::string(c.first_day) + " 12:00:00"));
    const int64_t session = StringToEpochNano(c.first_session);
    {
      MarketCore core(StringToEpochNano(std::string(c.first_day) + " 10:00:00"));
      ASSERT_EQ(core.Chart({c.symbol}, 86400, 30)->result_code, 0);
      ASSERT_EQ(core.Chart({c.symbol}, 60, 2000)->result_code, 0);
      ASSERT_EQ(core.Chart({c.symbol}, 0, 100000)->result_code, 0);
      const auto& days = KlineSeries(core.api, c.symbol, 86400).node->kline_data->entries;
      ASSERT_EQ(days.size(), 1u) << "bars before its first day";
      EXPECT_EQ(days.begin()->second->value()->datetime, LocalDayToNs(date));
      const auto& minutes = KlineSeries(core.api, c.symbol, 60).node->kline_data->entries;
      ASSERT_FALSE(minutes.empty());
      EXPECT_EQ(minutes.begin()->second->value()->datetime, session);
      const auto& ticks = TickSeries(core.api, c.symbol).node->tick_data->entries;
      ASSERT_FALSE(ticks.empty());
      EXPECT_EQ(ticks.begin()->second->value()->datetime, session);
      EXPECT_LT(ticks.size(), 100000u);
    }
    {
      const int64_t eve = LocalDayToNs(PrevTradingDate(date), 18 * 3600);
      MarketCore core(eve - 6 * 3600 * kNsPerSec, TenMsTicks());
      EXPECT_NE(core.Quote({c.symbol})->result_code, 0) << "a contract not yet listed is unknown";
      MockDateTime(eve);
      ASSERT_EQ(core.Quote({c.symbol})->result_code, 0);
      EXPECT_TRUE(std::isnan(core.Node(c.symbol)->snapshot->last_price)) << "a price before it traded";
      core.Advance((session - eve) / 500 / kMs * 10);
      EXPECT_EQ(core.Node(c.symbol)->snapshot->datetime, session);
      EXPECT_TRUE(std::isfinite(core.Node(c.symbol)->snapshot->last_price));
    }
  }
}

// Everything two cores show of a few series and quotes, as text.
std::string Snapshot(MarketCore& core) {
  core.Quote({"CONT.SHFE.cu", "SSE.510050"});
  core.Chart({"CFFEX.IF2406"}, 0, 2000);
  core.Chart({"CZCE.SR409"}, 60, 500);
  core.Advance(5000);
  std::string out;
  char buf[256];
  for (const char* s : {"CONT.SHFE.cu", "SSE.510050"}) {
    const md::Instrument& q = *core.Node(s)->snapshot;
    std::snprintf(buf, sizeof buf, "%lld %.17g %.17g %.17g %d %.17g\n", static_cast<long long>(q.datetime), q.last_price,
                  q.bid_price[0], q.ask_price[0], q.volume, q.amount);
    out += buf;
  }
  SeriesView t = TickSeries(core.api, "CFFEX.IF2406");
  for (int id = t.last_id() - 1999; id <= t.last_id(); ++id) {
    const md::TickData* x = t.Tick(id);
    std::snprintf(buf, sizeof buf, "%d %lld %.17g %.17g %lld\n", id, static_cast<long long>(x->datetime), x->last_price,
                  x->bid_price1, static_cast<long long>(x->volume));
    out += buf;
  }
  SeriesView k = KlineSeries(core.api, "CZCE.SR409", 60);
  for (int id = k.last_id() - 499; id <= k.last_id(); ++id) {
    const md::KlineData* x = k.Bar(id);
    std::snprintf(buf, sizeof buf, "%d %lld %.17g %.17g %.17g %.17g %lld\n", id, static_cast<long long>(x->datetime), x->open,
                  x->high, x->low, x->close, static_cast<long long>(x->volume));
    out += buf;
  }
  return out;
}

TEST_F(MarketServiceTest, TwoCoresWithTheSameSeedShowTheSameMarket) {
  std::string first, second, other;
  {
    MarketCore core;
    first = Snapshot(core);
  }
  testing::UseManualClock(1000000000000LL);
  {
    MarketCore core;
    second = Snapshot(core);
  }
  testing::UseManualClock(1000000000000LL);
  {
    ZvApiOptions options;
    options.market_seed = 99;
    MarketCore core(kWednesday10, options);
    other = Snapshot(core);
  }
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
}

TEST_F(MarketServiceTest, NextEventFollowsTheFinestSubscription) {
  MarketCore core;
  auto* clock = ClockOf(core);
  ASSERT_TRUE(clock);
  EXPECT_EQ(clock->NextEventAfter(kWednesday10), StringToEpochNano("2024-06-12 10:00:59.5"))
      << "nothing subscribed: the market's minutes";
  core.Quote({"SSE.600000"});
  EXPECT_EQ(clock->NextEventAfter(kWednesday10), StringToEpochNano("2024-06-12 10:00:59.5")) << "quotes: minute bars";
  EXPECT_EQ(clock->NextEventAfter(StringToEpochNano("2024-06-12 11:29:59.5")), StringToEpochNano("2024-06-12 13:00:59.5"));
  core.Chart({"SSE.600000"}, 300, 10);
  EXPECT_EQ(clock->NextEventAfter(kWednesday10), StringToEpochNano("2024-06-12 10:04:59.5"));
  EXPECT_EQ(clock->NextEventAfter(StringToEpochNano("2024-06-14 15:00:00")), StringToEpochNano("2024-06-17 09:34:59.5"))
      << "over the weekend";
  core.Chart({"SHFE.cu2408"}, 0, 10);
  EXPECT_EQ(clock->NextEventAfter(kWednesday10), kWednesday10 + 500 * kMs);
  EXPECT_EQ(clock->NextEventAfter(StringToEpochNano("2024-06-12 15:00:00")), StringToEpochNano("2024-06-12 21:00:00"));
}

// A contract trades only inside its own sessions of a trading day.
TEST_F(MarketServiceTest, InstrumentsTradeOnlyInsideTheirSessions) {
  MarketCore core;
  auto* clock = ClockOf(core);
  ASSERT_TRUE(clock);
  struct Case {
    const char* what;
    const char* at;
    bool future;  // SHFE.cu2408: 21:00-01:00, 09:00-10:15, 10:30-11:30, 13:30-15:00
    bool stock;   // SSE.600000: 09:30-11:30, 13:00-15:00
  };
  const Case cases[] = {
      {"weekend", "2024-06-08 10:00:00", false, false},
      {"holiday (Monday)", "2024-06-10 10:00:00", false, false},
      {"no night session before the holiday", "2024-06-07 21:30:00", false, false},
      {"nor on the holiday's evening", "2024-06-10 21:30:00", false, false},
      {"before the open", "2024-06-12 08:30:00", false, false},
      {"futures open first", "2024-06-12 09:00:00", true, false},
      {"both trade", "2024-06-12 10:00:00", true, true},
      {"last tick before the break", "2024-06-12 10:14:59.5", true, true},
      {"10:15 break", "2024-06-12 10:15:00", false, true},
      {"lunch", "2024-06-12 11:30:00", false, false},
      {"stocks reopen first", "2024-06-12 13:00:00", false, true},
      {"after the close", "2024-06-12 15:00:00", false, false},
      {"evening", "2024-06-12 20:59:59", false, false},
      {"night session", "2024-06-12 21:00:00", true, false},
      {"after midnight", "2024-06-13 00:59:59.5", true, false},
      {"night over", "2024-06-13 01:00:00", false, false},
      {"Friday night", "2024-06-14 23:30:00", true, false},
      {"after the last trading day", "2024-08-16 10:00:00", false, true},
  };
  for (const Case& c : cases) {
    const int64_t at = StringToEpochNano(c.at);
    EXPECT_EQ(clock->InSession("SHFE.cu2408", at), c.future) << c.what << " " << c.at;
    EXPECT_EQ(clock->InSession("SSE.600000", at), c.stock) << c.what << " " << c.at;
  }
  EXPECT_TRUE(clock->InSession("SHFE.zz9999", StringToEpochNano("2024-06-08 10:00:00")))
      << "nothing is known of a contract the market does not model";
}

// The stretch of trading that holds an instant begins at the last open or end of a break.
TEST_F(MarketServiceTest, SessionStretchesBeginAtTheLastReopening) {
  MarketCore core;
  auto* clock = ClockOf(core);
  ASSERT_TRUE(clock);
  struct Case {
    const char* symbol;
    const char* at;
    const char* start;  // nullptr: not trading
  };
  const Case cases[] = {
      {"SHFE.cu2408", "2024-06-12 09:00:00", "2024-06-12 09:00:00"},
      {"SHFE.cu2408", "2024-06-12 10:14:59.7", "2024-06-12 09:00:00"},
      {"SHFE.cu2408", "2024-06-12 10:15:00", nullptr},
      {"SHFE.cu2408", "2024-06-12 10:30:00.2", "2024-06-12 10:30:00"},
      {"SHFE.cu2408", "2024-06-12 14:59:59.5", "2024-06-12 13:30:00"},
      {"SHFE.cu2408", "2024-06-13 00:30:00", "2024-06-12 21:00:00"},
      {"SHFE.cu2408", "2024-06-08 10:00:00", nullptr},
      {"SSE.600000", "2024-06-12 13:00:00", "2024-06-12 13:00:00"},
      {"SSE.600000", "2024-06-12 10:20:00", "2024-06-12 09:30:00"},
      {"SHFE.zz9999", "2024-06-12 10:00:00", nullptr},
  };
  // Forward, backward and twice over: what was found before never changes an answer.
  const size_t n = std::size(cases);
  for (int pass = 0; pass < 3; ++pass) {
    for (size_t i = 0; i < n; ++i) {
      const Case& c = cases[pass == 1 ? n - 1 - i : i];
      const int64_t want = c.start ? StringToEpochNano(c.start) : INT64_MIN;
      for (int again = 0; again < (pass == 2 ? 2 : 1); ++again) {
        EXPECT_EQ(clock->SessionStretchStart(c.symbol, StringToEpochNano(c.at)), want)
            << c.symbol << " " << c.at << " pass " << pass;
      }
    }
  }
}

TEST_F(MarketServiceTest, NextEventFollowsWhatStillTradesOnceAContractExpired) {
  MarketCore core;
  auto* clock = ClockOf(core);
  ASSERT_TRUE(clock);
  const int64_t after_expiry = StringToEpochNano("2024-06-17 15:20:00");  // cu2406 traded last that day
  core.Chart({"SHFE.cu2406"}, 0, 10);
  EXPECT_EQ(clock->NextEventAfter(StringToEpochNano("2024-06-17 14:00:00")), StringToEpochNano("2024-06-17 14:00:00.5"));
  EXPECT_EQ(clock->NextEventAfter(after_expiry), StringToEpochNano("2024-06-17 21:00:59.5")) << "the market's minutes";
  core.Quote({"SSE.600000"});
  EXPECT_EQ(clock->NextEventAfter(after_expiry), StringToEpochNano("2024-06-18 09:30:59.5")) << "a quote still trading";
  core.Chart({"SHFE.cu2408"}, 300, 10);
  EXPECT_EQ(clock->NextEventAfter(after_expiry), StringToEpochNano("2024-06-17 21:04:59.5")) << "a series still trading";
}

TEST_F(MarketServiceTest, ContinuousRecordsRollAndContractsExpireAsTheMarketMovesOn) {
  ZvApiOptions options;
  options.live_tick_interval_ms = 1;  // 500 s of market time per second of wall time
  MarketCore core(StringToEpochNano("2024-06-19 14:00:00"), options);
  core.Info({"CONT.CFFEX.IF", "CFFEX.IF2406"});
  core.Quote({"CONT.CFFEX.IF"});
  auto cont = core.Node("CONT.CFFEX.IF");
  EXPECT_EQ(cont->snapshot->underlying_symbol.key, "CFFEX.IF2406");
  const double before = cont->snapshot->last_price;
  // To Thursday morning: two days before its expiry the June contract hands over to July.
  core.Advance((StringToEpochNano("2024-06-20 09:31:00") - StringToEpochNano("2024-06-19 14:00:00")) / 500 / kMs);
  EXPECT_EQ(cont->snapshot->underlying_symbol.key, "CFFEX.IF2407");
  ASSERT_TRUE(cont->snapshot->underlying_symbol.node);
  EXPECT_EQ(cont->snapshot->underlying_symbol.node->snapshot->symbol, "CFFEX.IF2407");
  EXPECT_NE(cont->snapshot->last_price, before);
  EXPECT_FALSE(core.Node("CFFEX.IF2406")->snapshot->expired);
  // After the expiry on Friday at 15:00 the contract shows as expired from the next trading day.
  core.Advance((StringToEpochNano("2024-06-24 09:31:00") - StringToEpochNano("2024-06-20 09:31:00")) / 500 / kMs);
  EXPECT_TRUE(core.Node("CFFEX.IF2406")->snapshot->expired);
  EXPECT_EQ(cont->snapshot->datetime, StringToEpochNano("2024-06-24 09:31:00"));
  // The quotes since the roll, made over the records of earlier ones, keep the new contract.
  EXPECT_EQ(cont->snapshot->underlying_symbol.key, "CFFEX.IF2407");
  EXPECT_EQ(cont->snapshot->underlying_symbol.node.get(), core.Node("CFFEX.IF2407").get());
}

// At expiry an index option settles on the price its index's futures settle at that day (the
// index's mean over the last two hours), so a conversion (call - put against the future) held
// to the end is flat: C - P = F - K. An ETF option settles on the ETF's close.
TEST_F(MarketServiceTest, IndexOptionsSettleAsTheFuturesOfTheirIndexEtfOptionsOnTheEtfsClose) {
  struct Case {
    const char* underlying;
    const char* month;      // yymm of the options
    const char* future;     // the index future settling with them; empty: an ETF
    const char* after;      // a time after their last trading day
  } cases[] = {
      {"SSE.000300", "2507", "CFFEX.IF2507", "2025-07-21 10:00:00"},
      {"SSE.000300", "2406", "CFFEX.IF2406", "2024-06-24 10:00:00"},
      {"SSE.000300", "2412", "CFFEX.IF2412", "2024-12-23 10:00:00"},
      {"SSE.000300", "2602", "CFFEX.IF2602", "2026-02-25 10:00:00"},  // last day moved by the Spring Festival
      {"SSE.510050", "2406", "", "2024-06-27 10:00:00"},
      {"SZSE.159919", "2412", "", "2024-12-26 10:00:00"},
  };
  int apart = 0;  // index cases whose index close differs from the futures' settlement
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.underlying) + " " + c.month);
    MarketCore core(StringToEpochNano(c.after));
    MarketService* market = MarketOf(core);
    const int64_t now = market->MarketNow();
    const Catalogue& cat = market->model().catalogue();
    const int year = 2000 + std::stoi(std::string(c.month).substr(0, 2)), month = std::stoi(std::string(c.month).substr(2));
    std::map<double, std::pair<double, double>> settled;  // strike -> (call, put)
    int64_t last_day = -1;
    for (const EntryPtr& e : cat.OptionsOf(c.underlying, now)) {
      if (e->info->delivery_year != year || e->info->delivery_month != month) continue;
      const double value = market->FinalSettlement(e->info->symbol);
      ASSERT_TRUE(std::isfinite(value)) << e->info->symbol;
      auto& pair = settled.try_emplace(e->strike, md::kNaN, md::kNaN).first->second;
      (e->option_class == 1 ? pair.first : pair.second) = value;
      last_day = e->path.last_day;
    }
    ASSERT_GE(settled.size(), 10u);
    SymbolPath* u = market->model().Path(c.underlying, now);
    const double close = u->Price(u->Day(last_day).close);
    double s = close;
    if (*c.future) {
      EntryPtr f = cat.Find(c.future, now);
      ASSERT_TRUE(f);
      ASSERT_EQ(f->path.last_day, last_day);
      s = market->FinalSettlement(c.future);
      if (std::fabs(s - close) > 0.1) ++apart;
    }
    for (const auto& [strike, cp] : settled) {
      EXPECT_NEAR(cp.first, std::max(0.0, s - strike), 1e-9) << "call " << strike << " on " << s << " (close " << close << ")";
      EXPECT_NEAR(cp.second, std::max(0.0, strike - s), 1e-9) << "put " << strike;
      EXPECT_NEAR(cp.first - cp.second, s - strike, 1e-9) << "conversion at " << strike;
    }
  }
  EXPECT_GE(apart, 3) << "the cases must tell the index's two-hour mean from its close";
}

TEST_F(MarketServiceTest, OtherMarketDataAddressesAreRefusedClearly) {
  ZvApiOptions options;
  options.md_url = "wss://md.example/";
  MarketCore core(kWednesday10, options);
  auto c = core.Info({"SHFE.cu2408"});
  EXPECT_EQ(c->state, 2);
  EXPECT_NE(c->result_code, 0);
  EXPECT_NE(c->error_msg.find("wss://md.example/"), std::string::npos) << c->error_msg;
  EXPECT_NE(core.Chart({"SHFE.cu2408"}, 60, 10)->result_code, 0);
}

}  // namespace
}  // namespace market
}  // namespace ostrel
