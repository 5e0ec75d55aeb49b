/*
 * Tests the SubscribeSymbol registry, which records quote, kline and tick subscriptions. Each test
 * checks what an append call returns and what GetContent lists afterwards: entry order, the type
 * code of each entry and its duration. The last test calls GetContent from a second thread while
 * another thread is appending.
 */
#include "web_gui/subscribed_instrument.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace Zelvar2 {
namespace {

using Symbols = std::vector<std::string>;

// Flattens each GetContent entry into a (type, symbol, dur_nano) tuple so that a whole list can be
// compared with one EXPECT_EQ.
std::vector<std::tuple<int32_t, std::string, int64_t>> Contents(const SubscribeSymbol& registry) {
  std::vector<std::tuple<int32_t, std::string, int64_t>> out;
  for (const auto& c : registry.GetContent()) out.emplace_back(c.type, c.symbol, c.dur_nano);
  return out;
}

TEST(SubscriptionRegistry, EmptyRegistryReturnsEmptyCopies) {
  SubscribeSymbol registry;
  EXPECT_TRUE(registry.GetQuoteSymbolSet().empty());
  EXPECT_TRUE(registry.GetKlineSymbols().empty());
  EXPECT_TRUE(registry.GetContent().empty());
}

TEST(SubscriptionRegistry, QuoteSetIsSortedAndEachSymbolOnce) {
  SubscribeSymbol registry;
  EXPECT_EQ(registry.QuoteAppend("SHFE.cu2201"), (std::set<std::string>{"SHFE.cu2201"}));
  EXPECT_EQ(registry.QuoteAppend("SHFE.cu2201"), (std::set<std::string>{"SHFE.cu2201"}));
  // Every QuoteAppend returns the whole set so far, sorted as strings, so "CFFEX..." comes before
  // "SHFE...".
  EXPECT_EQ(registry.QuoteAppend("CFFEX.IF2101"), (std::set<std::string>{"CFFEX.IF2101", "SHFE.cu2201"}));
  EXPECT_EQ(registry.QuoteAppend(Symbols{"DCE.m2205", "DCE.m2205"}),
            (std::set<std::string>{"CFFEX.IF2101", "DCE.m2205", "SHFE.cu2201"}));
  // An empty list adds nothing and returns the current set unchanged.
  EXPECT_EQ(registry.QuoteAppend(Symbols{}), registry.GetQuoteSymbolSet());
  // Five appends named three distinct symbols, so there are three entries. Repeats add none.
  EXPECT_EQ(registry.GetContent().size(), 3u);
}

TEST(SubscriptionRegistry, KlineEntriesFollowTheJoinedKeyOrder) {
  SubscribeSymbol registry;
  registry.klineAppend({"SHFE.cu2201"}, 60000000000L);
  // "...300000000000" sorts before "...60000000000": the text continues with 3, not 6.
  EXPECT_EQ(registry.klineAppend({"SHFE.cu2201"}, 300000000000L), (Symbols{"SHFE.cu2201", "SHFE.cu2201"}));
  // The joined keys are "DCE.m220560000000000", "SHFE.cu2201300000000000" and
  // "SHFE.cu220160000000000", so DCE comes first. The symbol of each entry is returned, which is
  // why SHFE appears twice.
  EXPECT_EQ(registry.klineAppend({"SHFE.cu2201", "DCE.m2205"}, 60000000000L),
            (Symbols{"DCE.m2205", "SHFE.cu2201", "SHFE.cu2201"}));
  auto contents = Contents(registry);
  ASSERT_EQ(contents.size(), 3u);
  // Index 1 is the middle key from the order above: the 300-second SHFE kline, with type code 1.
  EXPECT_EQ(contents[1], std::make_tuple(1, std::string("SHFE.cu2201"), int64_t{300000000000}));
}

// "X1"+"10" and "X"+"110" both join to "X110". The second append finds that key taken and adds
// nothing.
TEST(SubscriptionRegistry, EqualJoinedKeysShareOneEntryAndTheFirstStays) {
  SubscribeSymbol registry;
  registry.klineAppend({"X1"}, 10);  // key "X110"
  registry.klineAppend({"X"}, 110);  // key "X110" as well
  EXPECT_EQ(Contents(registry), (std::vector<std::tuple<int32_t, std::string, int64_t>>{{1, "X1", 10}}));
}

TEST(SubscriptionRegistry, ContentListsQuotesThenKlinesThenTicksWithTheirTypes) {
  SubscribeSymbol registry;
  registry.TickAppend("A.tick", 0);
  registry.klineAppend({"B.kline"}, 60000000000L);
  registry.QuoteAppend("C.quote");
  // Entries are grouped by type (0 quote, 1 kline, 2 tick), whatever the order they were appended
  // in. A quote reports duration -1, and a tick keeps the 0 it was given.
  EXPECT_EQ(Contents(registry), (std::vector<std::tuple<int32_t, std::string, int64_t>>{
                                    {0, "C.quote", -1}, {1, "B.kline", 60000000000}, {2, "A.tick", 0}}));
}

TEST(SubscriptionRegistry, ReadersOnAnotherThreadSeeConsistentCopies) {
  SubscribeSymbol registry;
  std::thread writer([&registry] {
    for (int i = 0; i < 2000; ++i) registry.QuoteAppend("S." + std::to_string(i));
  });
  size_t last = 0;
  for (int i = 0; i < 2000; ++i) {
    // Each GetContent call is a copy taken while the writer keeps appending. The size it reports
    // may stay the same or grow but must never fall.
    const size_t n = registry.GetContent().size();
    EXPECT_GE(n, last);
    last = n;
  }
  writer.join();
  // Once the writer has joined, all 2000 distinct symbols must be in the set.
  EXPECT_EQ(registry.GetQuoteSymbolSet().size(), 2000u);
}

}  // namespace
}  // namespace Zelvar2
