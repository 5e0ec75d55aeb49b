// Option chains follow their underlying: strike listing of one series, and a sweep of every
// option chain of the catalogue over a year of trading days.

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "market/option_strikes.h"
#include "market/price_model.h"
#include "ostrel/enums.h"
#include "support/slowdown.h"

namespace ostrel {
namespace market {
namespace {

// A series of step 10 over days 100..104 on a scripted settlement path.
struct StrikeCase {
  const char* name;
  std::vector<double> settlements;  // days 100, 101, ...
  int initial;
  std::vector<std::pair<int32_t, int32_t>> ranges;  // listed by each day
};

TEST(StrikeSeries, ListsFiveEitherSideOfEachSettlementAndKeepsWhatItListed) {
  const StrikeCase cases[] = {
      // On the grid: 100 is at the money, five above and five below it.
      {"on the grid", {100}, 2, {{5, 15}}},
      // The first day lists `initial` either side when that is wider.
      {"wide first day", {100}, 7, {{3, 17}}},
      {"between strikes", {104}, 2, {{6, 15}}},
      // Up, then down past the first range: the range only grows.
      {"drift", {100, 130, 86, 100}, 2, {{5, 15}, {5, 18}, {4, 18}, {4, 18}}},
      // No settlement on a day lists nothing new that day.
      {"gap", {0, 100, std::nan(""), 200}, 2, {{1, 0}, {5, 15}, {5, 15}, {5, 25}}},
      // Near zero there is no room for five below.
      {"near zero", {20}, 2, {{1, 7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& s = c.settlements;
    const int64_t last = 100 + static_cast<int64_t>(s.size()) - 1;
    StrikeSeries series(100, last, 10.0, c.initial, [&](int64_t k) { return s[static_cast<size_t>(k - 100)]; });
    EXPECT_GT(series.Range(99).first, series.Range(99).second) << "nothing before the first day";
    for (size_t i = 0; i < c.ranges.size(); ++i) EXPECT_EQ(series.Range(100 + static_cast<int64_t>(i)), c.ranges[i]) << i;
    EXPECT_EQ(series.Range(last + 30), c.ranges.back()) << "after expiry: everything listed";
    // Each strike's listing day is the first day its range holds it, and the listing order
    // holds each strike once, a day's strikes after the days before.
    std::set<int32_t> seen;
    int64_t previous_day = 0;
    for (int32_t g : series.order()) {
      EXPECT_TRUE(seen.insert(g).second) << g;
      const int64_t day = series.ListDay(g);
      EXPECT_GE(day, previous_day);
      previous_day = day;
      const auto [lo, hi] = series.Range(day);
      EXPECT_TRUE(lo <= g && g <= hi) << g;
      const auto [plo, phi] = series.Range(day - 1);
      EXPECT_FALSE(plo <= g && g <= phi) << g;
    }
    const auto [lo, hi] = c.ranges.back();
    EXPECT_EQ(static_cast<int32_t>(seen.size()), std::max(0, hi - lo + 1));
    EXPECT_EQ(series.ListDay(hi + 1), INT64_MAX);
  }
}

TEST(StrikeSeries, StrikesAreWholeStepsAndFoundBack) {
  StrikeSeries etf(10, 20, 0.05, 6, [](int64_t) { return 2.75; });
  const auto [lo, hi] = etf.Range(10);
  EXPECT_EQ(etf.Strike(lo), 2.45);
  EXPECT_EQ(etf.Strike(hi), 3.05);
  for (int32_t g = lo; g <= hi; ++g) EXPECT_EQ(etf.GridOf(etf.Strike(g)), g);
}

// The sweep: every option chain of the catalogue, every trading day of a year, at noon. Under a
// sanitizer (tens of times slower) a month: its expiries, listings and new strikes.
struct Chain {
  std::set<double> calls, puts;  // standard strikes
  double step = 0;               // the product's strike spacing
};

double StepOf(const CatalogueEntry& option) {
  static const std::map<std::string, double> steps = {
      {"SHFE", 1000}, {"DCE", 50}, {"CZCE", 100}, {"CFFEX", 50}, {"SSE", 0.05}, {"SZSE", 0.05}};
  return steps.at(option.info->exchange_id);
}

class OptionChainSweep : public ::testing::TestWithParam<uint64_t> {};

TEST_P(OptionChainSweep, ChainsStraddleTheUnderlyingAndKeepTheirStrikes) {
  PriceModel model(GetParam());
  const Catalogue& cat = model.catalogue();
  CatalogueQuery options;
  options.classes = {static_cast<int32_t>(md::ProductClass::OPTION)};
  std::map<std::string, int64_t> first_seen;  // option -> first day it was listed
  std::set<std::string> live_before;          // unexpired options of the day before
  const int64_t first = TradingDayIndex(TradingDateOnOrAfter(DaysFromCivil(2026, 1, 1)));
  const int64_t last =
      TradingDayIndex(PrevTradingDate(zvtest::kInstrumented ? DaysFromCivil(2026, 2, 1) : DaysFromCivil(2027, 1, 1)));
  int days = 0, additions = 0;
  for (int64_t k = first; k <= last; ++k, ++days) {
    const int64_t noon = DayTimeToNs(k, 12 * 3600 * kNsPerSec);
    std::map<std::pair<std::string, int64_t>, Chain> chains;  // (underlying, expiry)
    std::set<std::string> live;
    for (const EntryPtr& e : cat.Query(options, noon)) {
      const md::Instrument& r = *e->info;
      if (e->expire_ns < noon) continue;
      live.insert(r.symbol);
      auto [it, fresh] = first_seen.emplace(r.symbol, k);
      if (fresh && k > first) {
        // A strike listed today: it trades from today and is not found the day before.
        ++additions;
        EXPECT_EQ(e->path.first_day, k) << r.symbol;
        EXPECT_EQ(cat.Find(r.symbol, DayTimeToNs(k - 1, 12 * 3600 * kNsPerSec)), nullptr) << r.symbol;
      }
      EXPECT_EQ(cat.Find(r.symbol, noon), e) << r.symbol;
      if (r.instrument_code.find('A') != std::string::npos) continue;  // adjusted contracts
      Chain& chain = chains[{r.underlying_symbol.key, e->expire_ns}];
      chain.step = StepOf(*e);
      (r.option_class == 1 ? chain.calls : chain.puts).insert(r.strike_price);
    }
    for (const auto& symbol : live_before) {
      const EntryPtr e = cat.Cached(symbol);
      if (e->expire_ns >= noon) {
        EXPECT_TRUE(live.count(symbol)) << symbol << " left the chain before expiry";
      }
    }
    live_before = std::move(live);
    std::set<std::string> underlyings;
    for (const auto& [key, chain] : chains) {
      const std::string& underlying = key.first;
      // A future stands for its product ("DCE.m2705": "DCE.m"), a fund or an index for itself.
      const size_t code = underlying.find('.') + 1;
      underlyings.insert(std::isalpha(static_cast<unsigned char>(underlying[code]))
                             ? underlying.substr(0, underlying.find_first_of("0123456789", code))
                             : underlying);
      SCOPED_TRACE(underlying + " on " + std::to_string(YyyyMmDd(TradingDateOf(k))));
      ASSERT_EQ(chain.calls, chain.puts) << "every strike has a call and a put";
      // The previous settlement as the underlying's quotes show it.
      SymbolPath* u = model.Path(cat.Cached(underlying));
      const DayBar bar = u->Anchors(k);
      ASSERT_TRUE(bar.valid);
      const double settlement = u->Price(bar.pre_close);
      int above = 0, below = 0;
      for (double strike : chain.calls) {
        if (strike > settlement + 1e-9) ++above;
        if (strike < settlement - 1e-9) ++below;
      }
      EXPECT_GE(above, kStrikesEachSide) << "settlement " << settlement;
      EXPECT_GE(below, kStrikesEachSide) << "settlement " << settlement;
      // Contiguous at the product's spacing.
      EXPECT_NEAR(*chain.calls.rbegin() - *chain.calls.begin(), chain.step * static_cast<double>(chain.calls.size() - 1),
                  1e-6);
    }
    // Every optionable underlying has a chain every day.
    EXPECT_EQ(underlyings, (std::set<std::string>{"CZCE.SR", "DCE.m", "SHFE.cu", "SSE.000300", "SSE.510050",
                                                  "SSE.510300", "SZSE.159919"}))
        << YyyyMmDd(TradingDateOf(k));
  }
  EXPECT_GT(days, zvtest::kInstrumented ? 18 : 230);
  EXPECT_GT(additions, days) << "the chains add strikes as the underlyings move";
}

INSTANTIATE_TEST_SUITE_P(Seeds, OptionChainSweep, ::testing::Values(kDefaultSeed, 7));

TEST(OptionChains, AreAFunctionOfSeedSymbolAndDate) {
  // Asked straight for a late day, a fresh model lists what one walked there day by day lists.
  const int64_t day = TradingDayIndex(DaysFromCivil(2026, 12, 11));
  const int64_t at = DayTimeToNs(day, 10 * 3600 * kNsPerSec);
  auto chain = [&](PriceModel& m, const char* underlying) {
    std::map<std::string, std::tuple<double, int64_t>> out;
    for (const EntryPtr& e : m.catalogue().OptionsOf(underlying, at))
      out[e->info->symbol] = {e->strike, e->path.first_day};
    return out;
  };
  PriceModel walked, direct;
  for (int64_t k = day - 60; k < day; ++k) walked.catalogue().OptionsOf("DCE.m2705", DayTimeToNs(k, 10 * 3600 * kNsPerSec));
  for (int64_t k = day - 60; k < day; ++k) walked.catalogue().OptionsOf("SSE.510050", DayTimeToNs(k, 10 * 3600 * kNsPerSec));
  for (const char* u : {"DCE.m2705", "SSE.510050"}) {
    const auto a = chain(walked, u), b = chain(direct, u);
    EXPECT_FALSE(a.empty()) << u;
    EXPECT_EQ(a, b) << u;
  }
}

}  // namespace
}  // namespace market
}  // namespace ostrel
