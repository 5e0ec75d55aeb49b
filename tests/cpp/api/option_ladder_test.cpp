/*
 * Tests how CalculateOptions splits an option chain into in-, at- and out-of-the-money symbol
 * lists around a price, and how SelectExpiries turns expiry ranks into a set of expiries. Chain
 * builds single-expiry inputs named by strike, and the parameterised LadderSplit cases run one
 * five-strike chain through calls, puts, ties, NaN and far prices. The remaining tests cover
 * expiry filtering, equal strikes, NaN strikes and rank selection. An empty expiry set passed to
 * CalculateOptions selects every option.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "api/option_ladder.h"

namespace Zelvar2 {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Two distinct expiry values; the tests rely only on their being different.
constexpr int64_t kJune = 1718953200000000000LL;
constexpr int64_t kJuly = 1721372400000000000LL;

using Symbols = std::vector<std::string>;

// Options named by their strike ("K96"), all of one expiry, in ascending symbol order.
std::vector<LadderOption> Chain(const std::vector<double>& strikes, int64_t expiry = kJune) {
  std::vector<LadderOption> out;
  // The cast truncates, so a strike of 101.5 would also be named K101; every chain here uses whole
  // strikes.
  for (double k : strikes) out.push_back({"K" + std::to_string(static_cast<int>(k)), k, expiry});
  // Symbol order is not strike order: K100 < K102 < K104 < K96 < K98 as text, so a correct split
  // cannot depend on the input order.
  std::sort(out.begin(), out.end(), [](const LadderOption& a, const LadderOption& b) { return a.symbol < b.symbol; });
  return out;
}

// One split case: the price and option class given, and the three symbol lists expected back in
// strike order.
struct LadderCase {
  const char* name;
  double price;
  const char* option_class;
  Symbols in, at, out;
};

class LadderSplit : public ::testing::TestWithParam<LadderCase> {};

TEST_P(LadderSplit, InAtAndOutOfTheMoneyAroundThePrice) {
  const LadderCase& c = GetParam();
  // The empty expiry set lets all five June options take part.
  const OptionLadder l = CalculateOptions(Chain({96, 98, 100, 102, 104}), c.price, c.option_class, {});
  EXPECT_EQ(l.in_the_money, c.in);
  EXPECT_EQ(l.at_the_money, c.at);
  EXPECT_EQ(l.out_of_the_money, c.out);
}

// The name generator turns each case's name into its test name, so names must be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Strikes96To104, LadderSplit,
    ::testing::Values(
        LadderCase{"Call100", 100, "CALL", {"K96", "K98"}, {"K100"}, {"K102", "K104"}},
        LadderCase{"Put100", 100, "PUT", {"K102", "K104"}, {"K100"}, {"K96", "K98"}},
        // 99 is as near to 98 as to 100: the lower strike wins.
        LadderCase{"Call99", 99, "CALL", {"K96"}, {"K98"}, {"K100", "K102", "K104"}},
        LadderCase{"Put99", 99, "PUT", {"K100", "K102", "K104"}, {"K98"}, {"K96"}},
        LadderCase{"Call101Point5", 101.5, "CALL", {"K96", "K98", "K100"}, {"K102"}, {"K104"}},
        // No distance below the limit: the first option is at the money.
        LadderCase{"CallNaN", kNaN, "CALL", {}, {"K96"}, {"K98", "K100", "K102", "K104"}},
        LadderCase{"PutNaN", kNaN, "PUT", {"K98", "K100", "K102", "K104"}, {"K96"}, {}},
        LadderCase{"Call1e9", 1e9, "CALL", {}, {"K96"}, {"K98", "K100", "K102", "K104"}},
        LadderCase{"Put1e9", 1e9, "PUT", {"K98", "K100", "K102", "K104"}, {"K96"}, {}},
        // Within the limit a far price still finds the nearest strike.
        LadderCase{"Call1e7", 1e7, "CALL", {"K96", "K98", "K100", "K102"}, {"K104"}, {}},
        // Only the exact text CALL splits as calls.
        LadderCase{"LowerCaseCallSplitsAsPut", 100, "call", {"K102", "K104"}, {"K100"}, {"K96", "K98"}}),
    [](const ::testing::TestParamInfo<LadderCase>& info) { return std::string(info.param.name); });

TEST(OptionLadder, NoOptionsGiveThreeEmptyLists) {
  for (double price : {100.0, kNaN}) {
    const OptionLadder l = CalculateOptions({}, price, "CALL", {});
    EXPECT_TRUE(l.in_the_money.empty() && l.at_the_money.empty() && l.out_of_the_money.empty());
  }
  // Options that the expiry set excludes count as none.
  const OptionLadder l = CalculateOptions(Chain({96, 100}), 100, "CALL", {kJuly});
  EXPECT_TRUE(l.in_the_money.empty() && l.at_the_money.empty() && l.out_of_the_money.empty());
}

// June holds strikes 96, 100 and 104, and July holds 98 and 102, so the two filters give visibly
// different splits.
TEST(OptionLadder, OnlyOptionsOfTheSelectedExpiriesTakePart) {
  std::vector<LadderOption> options = Chain({96, 100, 104}, kJune);
  for (auto& o : Chain({98, 102}, kJuly)) options.push_back(o);
  // Appending the July options breaks symbol order, so the whole list is sorted again.
  std::sort(options.begin(), options.end(),
            [](const LadderOption& a, const LadderOption& b) { return a.symbol < b.symbol; });

  // Price 101 is one from 100 and three from 104, so 100 is at the money.
  OptionLadder june = CalculateOptions(options, 101, "CALL", {kJune});
  EXPECT_EQ(june.in_the_money, (Symbols{"K96"}));
  EXPECT_EQ(june.at_the_money, (Symbols{"K100"}));
  EXPECT_EQ(june.out_of_the_money, (Symbols{"K104"}));

  // With every strike, 101 lies halfway between 100 and 102; the lower strike, 100, wins.
  OptionLadder all = CalculateOptions(options, 101, "CALL", {});
  EXPECT_EQ(all.in_the_money, (Symbols{"K96", "K98"}));
  EXPECT_EQ(all.at_the_money, (Symbols{"K100"}));
  EXPECT_EQ(all.out_of_the_money, (Symbols{"K102", "K104"}));
  // Selecting both expiries gives the same result as selecting none.
  EXPECT_EQ(CalculateOptions(options, 101, "CALL", {kJune, kJuly}).in_the_money, all.in_the_money);
}

TEST(OptionLadder, EqualStrikesStandInSymbolOrder) {
  const std::vector<LadderOption> options = {{"A100", 100, kJune}, {"B100", 100, kJune}, {"C98", 98, kJune}};
  // Both 100 strikes match the price exactly; the first by symbol is at the money, and for a call
  // the other joins the out-of-the-money side.
  const OptionLadder l = CalculateOptions(options, 100, "CALL", {});
  EXPECT_EQ(l.in_the_money, (Symbols{"C98"}));
  EXPECT_EQ(l.at_the_money, (Symbols{"A100"}));
  EXPECT_EQ(l.out_of_the_money, (Symbols{"B100"}));
}

// Enough entries for the sort to leave its insertion-sort path: a comparator that is not a strict
// weak order (plain < with NaN) would scramble or overrun here.
TEST(OptionLadder, NaNStrikesStandLastInSymbolOrder) {
  std::vector<LadderOption> options;
  for (int i = 0; i < 40; ++i) {
    char name[16];
    // The two-digit padding keeps symbol order equal to index order, which strike_of relies on.
    std::snprintf(name, sizeof name, "S%02d", i);
    // Every third option (i = 0, 3, ..., 39) has a NaN strike, 14 of 40. The others get 100 + (i *
    // 7) % 23, so S23 is the only option with strike 100.
    options.push_back({name, i % 3 == 0 ? kNaN : 100.0 + (i * 7) % 23, kJune});
  }
  const OptionLadder l = CalculateOptions(options, 100, "CALL", {});
  Symbols all = l.in_the_money;
  all.insert(all.end(), l.at_the_money.begin(), l.at_the_money.end());
  all.insert(all.end(), l.out_of_the_money.begin(), l.out_of_the_money.end());
  // Only the count is checked here; the loop below checks the order.
  ASSERT_EQ(all.size(), options.size());

  // Drops the leading S and parses the index: "S23" gives options[23].
  auto strike_of = [&](const std::string& s) { return options[static_cast<size_t>(std::stoi(s.substr(1)))].strike_price; };
  const size_t numbers = static_cast<size_t>(std::count_if(
      options.begin(), options.end(), [](const LadderOption& o) { return !std::isnan(o.strike_price); }));
  for (size_t i = 0; i < all.size(); ++i) {
    // The 26 numeric strikes come first, ascending, with equal strikes in symbol order.
    if (i < numbers) {
      ASSERT_FALSE(std::isnan(strike_of(all[i]))) << i;
      if (i > 0) {
        const double a = strike_of(all[i - 1]), b = strike_of(all[i]);
        EXPECT_TRUE(a < b || (a == b && all[i - 1] < all[i])) << all[i - 1] << " " << all[i];
      }
    } else {
      // The NaN strikes follow in symbol order.
      ASSERT_TRUE(std::isnan(strike_of(all[i]))) << i;
      if (i > numbers) {
        EXPECT_LT(all[i - 1], all[i]);
      }
    }
  }
  // S23, the one strike of 100, is at the money.
  EXPECT_EQ(strike_of(l.at_the_money.at(0)), 100.0);
  EXPECT_TRUE(std::isnan(strike_of(l.out_of_the_money.back())));
}

TEST(OptionLadder, NearbysSelectDistinctExpiriesByRank) {
  // Three distinct expiries, 10, 20 and 30, with duplicates and not in sorted order.
  const std::vector<int64_t> expiries = {30, 10, 20, 10, 30};
  struct Case {
    std::vector<int> nearbys;
    std::set<int64_t> selected;
  };
  // Nearby n picks the n-th smallest distinct expiry. Duplicate ranks collapse, and any rank that
  // is negative or at least 3 selects nothing.
  const Case cases[] = {
      {{0, 1}, {10, 20}}, {{2}, {30}}, {{2, 0, 2}, {10, 30}}, {{99}, {}}, {{3}, {}}, {{-1, 1}, {20}}, {{}, {}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (int n : c.nearbys) label += std::to_string(n) + " ";
    EXPECT_EQ(SelectExpiries(expiries, c.nearbys), c.selected) << "nearbys " << label;
  }
  // With no expiries, even rank 0 selects nothing.
  EXPECT_TRUE(SelectExpiries({}, {0}).empty());
}

}  // namespace
}  // namespace Zelvar2
