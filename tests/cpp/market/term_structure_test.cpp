// The months of a product against each other: within the day a calendar spread is a random walk
// (what it does in the first minutes says nothing of the rest, it does not snap back), and across
// the listed months the curve is a smooth function of the time to expiry.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "market/price_model.h"
#include "ostrel/time.h"
#include "spread_stats.h"
#include "support/slowdown.h"

namespace ostrel {
namespace market {
namespace {

const char* const kDates[] = {"2024-09-11 15:30:00", "2025-06-11 15:30:00", "2026-12-11 15:30:00"};
constexpr uint64_t kSeeds[] = {kDefaultSeed, 7};

struct Product {
  const char* exchange;
  const char* product;
};

// The main month of a product on day k and the next one listed.
std::pair<std::string, std::string> MainAndNext(PriceModel& m, const ProductSpec& p, int64_t k) {
  const std::string main = m.catalogue().MainContract(p, k);
  bool after = false;
  for (const EntryPtr& e : m.catalogue().LiveMonths(p, k)) {
    if (after) return {main, e->info->symbol};
    after = e->info->symbol == main;
  }
  return {main, ""};
}

// Fine ticks (gold, silver, crude) and coarse ones; 60 days before three dates, two seeds, the
// figures pooled per product. A staircase (the day's net change walked a tick at a time with a
// few round trips) gives gold a variance ratio of 1.5 to 2.2 and t of 6 to 8 a case for holding
// the sign of the day's move (17 pooled); index futures priced each on its own, rounded apart,
// bounce a tick back and forth (variance ratio 0.02). On a random walk pooled t spreads about 1
// around 0: 3.5 is passed by chance in fewer than one run in a hundred of these 22 checks.
TEST(TermStructure, AnIntradayCalendarSpreadIsARandomWalk) {
  const Product products[] = {{"SHFE", "au"}, {"SHFE", "ag"}, {"INE", "sc"},   {"CZCE", "TA"},
                              {"DCE", "i"},   {"SHFE", "cu"}, {"DCE", "m"},    {"CZCE", "SR"},
                              {"GFEX", "lc"}, {"CFFEX", "T"}, {"CFFEX", "IF"}};
  // Under a sanitizer (tens of times slower) the first seed only.
  const size_t seeds = zvtest::kInstrumented ? 1 : std::size(kSeeds);
  for (const Product& pr : products) {
    const std::string name = std::string(pr.exchange) + "." + pr.product;
    double vr = 0, lag = 0;
    std::vector<double> follow, reversion;
    int cases = 0;
    for (size_t i = 0; i < seeds; ++i) {
      PriceModel m(kSeeds[i]);
      const ProductSpec* p = m.catalogue().FindProduct(pr.exchange, pr.product);
      ASSERT_TRUE(p) << name;
      for (const char* date : kDates) {
        const int64_t end = StringToEpochNano(date);
        const auto [near, far] = MainAndNext(m, *p, LocateTradingDay(end).day_index);
        ASSERT_FALSE(far.empty()) << name << " " << date;
        const SpreadStats s = MeasureSpread(m, near, far, end, 60);
        // A monthly index future is listed about two months before it expires: fewer days then.
        ASSERT_GE(s.days, 15) << near << "/" << far;
        ASSERT_GT(s.minutes, 150 * s.days) << near << "/" << far;
        vr += s.variance_ratio;
        lag += s.lag1_autocorr;
        follow.insert(follow.end(), s.follow_days.begin(), s.follow_days.end());
        reversion.insert(reversion.end(), s.reversion_days.begin(), s.reversion_days.end());
        ++cases;
      }
    }
    vr /= cases;
    lag /= cases;
    EXPECT_GE(vr, 0.8) << name;
    EXPECT_LE(vr, 1.25) << name;
    EXPECT_LE(std::fabs(lag), 0.1) << name;
    EXPECT_LE(std::fabs(TStat(follow)), 3.5) << name << " holding the sign of the day's move";
    EXPECT_LE(std::fabs(TStat(reversion)), 3.5) << name << " z-score reversion";
  }
}

// Twelve days a month apart before three dates, two seeds. Months with offsets of their own
// and nothing shared put neighbouring gaps of opposite sign in 37 to 80 % of places.
TEST(TermStructure, TheCurveAcrossTheMonthsIsSmooth) {
  const Product products[] = {{"SHFE", "au"}, {"SHFE", "ag"}, {"INE", "sc"}, {"CZCE", "TA"},  {"DCE", "i"},
                              {"SHFE", "cu"}, {"DCE", "m"},   {"CZCE", "SR"}, {"CFFEX", "T"}, {"CFFEX", "IF"}};
  for (const Product& pr : products) {
    const std::string name = std::string(pr.exchange) + "." + pr.product;
    CurveStats all;
    for (uint64_t seed : kSeeds) {
      PriceModel m(seed);
      const ProductSpec* p = m.catalogue().FindProduct(pr.exchange, pr.product);
      ASSERT_TRUE(p) << name;
      for (const char* date : kDates) {
        const int64_t k = LocateTradingDay(StringToEpochNano(date)).day_index;
        for (int i = 0; i < 12; ++i) MeasureCurve(m, *p, k - 21 * i, all);
      }
    }
    ASSERT_GT(all.places, 60) << name;
    EXPECT_LE(all.OppositeShare(), 0.2) << name;
    // Most of the gaps' size is the day's one slope (carry and the curve's slope).
    EXPECT_GE(all.SlopeShare(), 0.75) << name;
  }
}

// A month's spread and its moves through a day are the same whatever was asked before (days in
// order, in reverse, or each after one years away), over fronts that change between them, and
// the day's moves take the month from the day before's close to its own.
TEST(TermStructure, ASpreadIsThatOfItsDayWhateverWasAskedBefore) {
  const char* const months[] = {"SHFE.au2412", "SHFE.au2506", "CZCE.SR501", "DCE.i2505", "CFFEX.IF2412"};
  const int64_t at = StringToEpochNano("2024-11-29 15:30:00");
  const int64_t end = LocateTradingDay(at).day_index;
  std::vector<int64_t> days;
  for (int64_t k = end - 300; k <= end; k += 7) days.push_back(k);
  auto read = [&](PriceModel& m, const std::vector<int64_t>& order, bool far) {
    std::map<std::pair<std::string, int64_t>, std::string> out;
    std::vector<std::pair<int32_t, int32_t>> moves;
    for (int64_t k : order) {
      for (const char* symbol : months) {
        const EntryPtr e = m.catalogue().Find(symbol, at);
        if (!e) continue;
        if (far) m.SpreadTicks(*e, k > 3000 ? k - 2500 : k + 2500);
        const int64_t from = m.SpreadTicks(*e, k - 1), to = m.SpreadTicks(*e, k);
        m.SpreadMoves(*e, k, from, to, moves);
        std::string text = std::to_string(from) + " " + std::to_string(to);
        int64_t sum = 0;
        for (const auto& [minute, step] : moves) {
          text += " " + std::to_string(minute) + ":" + std::to_string(step);
          sum += step;
        }
        EXPECT_EQ(from + sum, to) << symbol << " day " << k;
        out[{symbol, k}] = text;
      }
    }
    return out;
  };
  for (uint64_t seed : kSeeds) {
    PriceModel forward(seed), backward(seed), jumping(seed);
    const auto expected = read(forward, days, false);
    ASSERT_EQ(expected.size(), days.size() * std::size(months));
    std::vector<int64_t> reversed(days.rbegin(), days.rend());
    EXPECT_EQ(read(backward, reversed, false), expected) << seed;
    EXPECT_EQ(read(jumping, days, true), expected) << seed;
  }
}

}  // namespace
}  // namespace market
}  // namespace ostrel
