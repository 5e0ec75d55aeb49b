/*
 * Checks the listings of the catalogue built by a price model with a fixed seed: which contracts
 * exist at a given instant, how symbols resolve, when each futures month is first and last found,
 * how continuous and index records point at a main contract, how complete the option chains are,
 * and whether every record field is filled. Every lookup (Query, Find, Record, MainContract,
 * OptionsOf) takes the instant as an argument. The same entry can therefore be found or not found,
 * and live or expired, depending only on that time. The one free test checks ContractExpiryNs on
 * its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "market/price_model.h"
#include "ostrel/enums.h"
#include "ostrel/time.h"

namespace ostrel {
namespace market {
namespace {

// The reference time of these tests: the catalogue lists what is trading then.
const int64_t kRef = StringToEpochNano("2024-06-12 10:00:00");

// Turns the enum into the int32 that query class lists and the records' ins_class field hold, so
// the two compare without casts at each use.
int32_t Cls(md::ProductClass c) { return static_cast<int32_t>(c); }

// Each test gets a fresh model and reads its catalogue through cat().
class CatalogueTest : public ::testing::Test {
 protected:
  // The seed is fixed, so every test in this fixture sees the same listings and symbols.
  PriceModel model_{7};
  // Returns a reference into model_, so it is valid only while the fixture lives.
  const Catalogue& cat() { return model_.catalogue(); }
};

// Each case gives the expected last trading instant at 15:00 when the rule's nominal day falls on
// a holiday or a weekend. In June 2024 the 15th is a Saturday and moves to Monday the 17th, while
// the third Friday, the 21st, stays put.
TEST(ContractExpiry, ALastDayOnAHolidayMovesToTheNextTradingDay) {
  struct Case {
    ExpiryRule rule;
    int year, month;
    const char* last_day;
  } cases[] = {
      {ExpiryRule::kThirdFriday, 2026, 2, "2026-02-24 15:00:00"},  // 20th: Spring Festival
      {ExpiryRule::kDay15, 2024, 2, "2024-02-19 15:00:00"},        // 15th: Spring Festival
      {ExpiryRule::kDay15, 2024, 6, "2024-06-17 15:00:00"},        // 15th: a Saturday
      {ExpiryRule::kThirdFriday, 2024, 6, "2024-06-21 15:00:00"},
  };
  for (const auto& c : cases) {
    // The expected text is streamed, so a failing case names its date.
    EXPECT_EQ(ContractExpiryNs(c.rule, c.year, c.month, false), StringToEpochNano(c.last_day)) << c.last_day;
  }
}

// For each of the six exchanges, a futures-only query at kRef must return only that exchange's
// entries, with at least three live months and one expired.
TEST_F(CatalogueTest, FuturesOfEveryExchangeWithLiveAndExpiredContracts) {
  for (const char* ex : {"SHFE", "DCE", "CZCE", "CFFEX", "INE", "GFEX"}) {
    CatalogueQuery q;
    q.classes = {Cls(md::ProductClass::FUTURE)};
    q.exchanges = {ex};
    int live = 0, expired = 0;
    for (const auto& e : cat().Query(q, kRef)) {
      EXPECT_EQ(e->info->exchange_id, ex);
      // The expired flag comes from the record built at kRef, not from the entry.
      const md::Instrument r = cat().Record(*e, kRef);
      (r.expired ? expired : live)++;
      // The code after the product: four digits, three on CZCE.
      std::string digits = r.instrument_id.substr(r.product_id.size());
      // Removing the product prefix leaves the month code: "cu2407" leaves "2407", but "SR409" on
      // CZCE leaves "409".
      EXPECT_EQ(digits.size(), std::string(ex) == "CZCE" ? 3u : 4u) << r.symbol;
      EXPECT_EQ(r.symbol, std::string(ex) + "." + r.instrument_id);
    }
    EXPECT_GE(live, 3) << ex;
    EXPECT_GE(expired, 1) << ex;
  }
}

// Lists live, expired, spot, continuous and index symbols that must resolve. It also lists
// malformed or unlisted ones that Find must return null for: a thirteenth month, an unknown
// product, a four-digit CZCE code, a symbol without its exchange, an empty string, and an
// option-style suffix.
TEST_F(CatalogueTest, SymbolsAreFoundOrRefused) {
  struct Case {
    const char* symbol;
    bool found;
    bool expired;
  } cases[] = {
      {"SHFE.cu2407", true, false},   {"SHFE.cu2201", true, true},    {"CZCE.SR409", true, false},
      {"CZCE.SR401", true, true},     {"CFFEX.IF2406", true, false},  {"GFEX.lc2409", true, false},
      {"SSE.600000", true, false},    {"SZSE.159919", true, false},   {"SSE.000300", true, false},
      {"CONT.SHFE.cu", true, false},  {"INDEX.DCE.m", true, false},   {"SHFE.cu3001", false, false},
      {"SHFE.cu2413", false, false},  {"SHFE.xx2407", false, false},  {"CZCE.SR2409", false, false},
      {"DCE.m2402", false, false},    {"cu2407", false, false},       {"", false, false},
      {"SHFE.cu2408C99999", false, false},
  };
  for (const auto& c : cases) {
    EntryPtr e = cat().Find(c.symbol, kRef);
    // ASSERT, so Record is never called through a null entry.
    ASSERT_EQ(e != nullptr, c.found) << c.symbol;
    if (e) {
      EXPECT_EQ(cat().Record(*e, kRef).expired, c.expired) << c.symbol;
    }
  }
}

// The 18:00 case is found although no night session has opened, because the listing follows the
// trading day and not the sessions.
TEST_F(CatalogueTest, ANightSessionListsWhatItsTradingDayLists) {
  // Friday 2023-12-29 21:00 belongs to trading day 2024-01-02, which lists cu2412; the
  // afternoon before does not.
  struct Case {
    const char* at;
    bool found;
  } cases[] = {
      {"2023-12-29 14:00:00", false},
      {"2023-12-29 18:00:00", true},
      {"2023-12-29 21:00:00", true},
      {"2024-01-02 09:00:00", true},
  };
  for (const auto& c : cases) {
    // Each case is looked up at its own instant rather than at kRef.
    EXPECT_EQ(cat().Find("SHFE.cu2412", StringToEpochNano(c.at)) != nullptr, c.found) << c.at;
  }
}

// A futures month lists on the first trading day of the month its product's horizon before it
// (the quarterly bond months: nine months), a CFFEX index month on the trading day after the near
// month that makes room for it expired; from then to its last day it is found, and its price
// path begins on that day.
TEST_F(CatalogueTest, AFuturesContractIsListedFromItsFirstTradingDayToItsLastDay) {
  // The first_day texts are calendar dates, turned below into trading-day indices.
  struct Case {
    const char* symbol;
    const char* first_day;  // its first trading day
  } cases[] = {
      {"SHFE.cu2511", "2024-12-02"},   // a Monday: Friday's night session belongs to it
      {"DCE.m2509", "2024-10-08"},     // after the National Day holidays
      {"CZCE.SR601", "2025-02-05"},    // after the Spring Festival
      {"CFFEX.IF2509", "2025-01-20"},  // the trading day after IF2501 expired
      {"CFFEX.IF2701", "2026-11-23"},  // after IF2611
      {"CFFEX.T2512", "2025-03-03"},
      {"INE.sc2606", "2025-07-01"},
      {"GFEX.lc2606", "2025-07-01"},
  };
  // Maps a trading-day index to noon of that day, so each lookup falls inside a day session.
  auto noon = [](int64_t k) { return DayTimeToNs(k, 12 * 3600 * kNsPerSec); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    // The local calendar day of the first date, taken at noon so the date cannot slip across
    // midnight.
    const int64_t date = LocalDayOf(StringToEpochNano(std::string(c.first_day) + " 12:00:00"));
    // The trading-day index of that date. The path's first_day, the previous day and the loop
    // bounds are all compared against it.
    const int64_t first = TradingDayIndex(date);
    EntryPtr e = cat().Find(c.symbol, noon(first));
    ASSERT_TRUE(e);
    // The price path starts on the listing day itself.
    EXPECT_EQ(e->path.first_day, first);
    // Index first - 1 is the previous trading day, not the previous calendar day.
    EXPECT_FALSE(cat().Find(c.symbol, noon(first - 1))) << "listed the day before";
    // Its trading day begins at 18:00 the evening before.
    EXPECT_TRUE(cat().Find(c.symbol, LocalDayToNs(PrevTradingDate(date), 18 * 3600)));
    // ASSERT inside the loop stops at the first day without a listing, so a gap is reported once.
    for (int64_t k = first; k <= e->path.last_day; ++k)
      ASSERT_TRUE(cat().Find(c.symbol, noon(k))) << "not listed on " << YyyyMmDd(TradingDateOf(k));
  }
  // Every futures month of every product listed over two years is found from its first day on.
  std::map<std::string, EntryPtr> months;
  CatalogueQuery q;
  q.classes = {Cls(md::ProductClass::FUTURE)};
  // Samples every 14 calendar days across 2025 and 2026. emplace keeps the first entry seen for
  // each symbol.
  for (int64_t day = LocalDayOf(StringToEpochNano("2025-01-02 12:00:00")); YyyyMmDd(day) < 20270101; day += 14)
    for (const auto& e : cat().Query(q, LocalDayToNs(day, 12 * 3600))) months.emplace(e->info->symbol, e);
  // More than 600 distinct months shows the sampling really covered the products, not an empty
  // query.
  ASSERT_GT(months.size(), 600u);
  for (const auto& [symbol, e] : months) {
    const int64_t first = e->path.first_day;
    // An entry whose path ends before it starts would make the checks below meaningless.
    ASSERT_LE(first, e->path.last_day) << symbol;
    EXPECT_FALSE(cat().Find(symbol, noon(first - 1))) << symbol << " listed before " << YyyyMmDd(TradingDateOf(first));
    EXPECT_TRUE(cat().Find(symbol, noon(first))) << symbol << " not listed on " << YyyyMmDd(TradingDateOf(first));
  }
}

// Expects one continuous and one index record for each product, each naming its product and
// leading to a live main contract.
TEST_F(CatalogueTest, ContinuousAndIndexRecordsNameTheirProduct) {
  CatalogueQuery q;
  q.classes = {Cls(md::ProductClass::CONT), Cls(md::ProductClass::INDEX)};
  int count = 0;
  for (const auto& e : cat().Query(q, kRef)) {
    // Spot entries come back for the INDEX class but are not tied to a product, so they are left
    // out of the count.
    if (e->kind == EntryKind::kSpot) continue;  // stock indices
    const md::Instrument& r = *e->info;
    // The product follows the first "." of the instrument id.
    EXPECT_EQ(r.instrument_id.substr(r.instrument_id.find('.') + 1), r.product_id) << r.symbol;
    // MainContract takes the product and a trading-day index, here that of kRef.
    const std::string main = cat().MainContract(*e->product, LocateTradingDay(kRef).day_index);
    EntryPtr m = cat().Find(main, kRef);
    ASSERT_TRUE(m) << r.symbol;
    // The main contract belongs to the same ProductSpec object, compared as pointers.
    EXPECT_EQ(m->product, e->product);
    EXPECT_FALSE(cat().Record(*m, kRef).expired);
    ++count;
  }
  // The count expects one CONT and one INDEX record per product.
  EXPECT_EQ(count, 2 * static_cast<int>(cat().products().size()));
  // The main contract rolls forward and is the most liquid listed contract.
  const ProductSpec* m = cat().FindProduct("DCE", "m");
  // In mid-February 2024 the DCE meal main contract is m2405; by mid-May it has rolled to m2409.
  EXPECT_EQ(cat().MainContract(*m, LocateTradingDay(StringToEpochNano("2024-02-15 10:00:00")).day_index), "DCE.m2405");
  EXPECT_EQ(cat().MainContract(*m, LocateTradingDay(StringToEpochNano("2024-05-15 10:00:00")).day_index), "DCE.m2409");
}

// For ETF, index and futures underlyings, live options must form full call/put pairs over enough
// expiries and strikes. Codes containing 'A' must appear exactly on the ETF chains.
TEST_F(CatalogueTest, OptionChainsAreComplete) {
  struct Case {
    const char* underlying;
    int min_expiries;
    bool adjusted;
  } cases[] = {
      {"SSE.510050", 3, true}, {"SSE.510300", 3, true}, {"SZSE.159919", 3, true},
      {"SSE.000300", 3, false}, {"SHFE.cu2408", 1, false}, {"DCE.m2409", 1, false}, {"CZCE.SR409", 1, false},
  };
  for (const auto& c : cases) {
    // Maps each expiry instant to its set of strikes, kept separately for calls and puts.
    std::map<int64_t, std::set<double>> calls, puts;
    bool has_a = false;
    for (const auto& e : cat().OptionsOf(c.underlying, kRef)) {
      const md::Instrument& r = *e->info;
      EXPECT_EQ(r.ins_class, Cls(md::ProductClass::OPTION));
      EXPECT_EQ(r.underlying_symbol.key, c.underlying);
      EXPECT_EQ(r.strike_price, e->strike);
      EXPECT_EQ(r.last_exercise_date.size(), 8u);
      // Looking an option up by its symbol must return the very same entry pointer.
      EXPECT_EQ(cat().Find(r.symbol, kRef), e) << r.symbol << " is found by its symbol";
      if (r.instrument_code.find('A') != std::string::npos) has_a = true;
      // Expired options still count toward the field checks and the 'A' flag, but are kept out of
      // the chain comparison.
      if (e->expire_ns < kRef) continue;
      (r.option_class == 1 ? calls : puts)[r.last_exercise_datetime].insert(r.strike_price);
    }
    EXPECT_GE(static_cast<int>(calls.size()), c.min_expiries) << c.underlying;
    // Equal maps mean the calls and puts have the same expiries and, at each expiry, the same
    // strikes.
    EXPECT_EQ(calls, puts) << c.underlying << ": every strike has a call and a put";
    for (const auto& [expiry, strikes] : calls) EXPECT_GE(strikes.size(), 9u) << c.underlying;
    EXPECT_EQ(has_a, c.adjusted) << c.underlying;
  }
  // An underlying without options and an unknown one both give an empty list rather than an error.
  EXPECT_TRUE(cat().OptionsOf("SHFE.al2408", kRef).empty());
  EXPECT_TRUE(cat().OptionsOf("SHFE.nope", kRef).empty());
}

// Queries all six classes at kRef and checks every record's common fields, then the extra fields
// that futures, options and options alone must fill.
TEST_F(CatalogueTest, EveryRecordFieldIsFilled) {
  CatalogueQuery q;
  q.classes = {Cls(md::ProductClass::FUTURE), Cls(md::ProductClass::CONT), Cls(md::ProductClass::INDEX),
               Cls(md::ProductClass::OPTION), Cls(md::ProductClass::STOCK), Cls(md::ProductClass::FUND)};
  std::set<int32_t> seen;
  for (const auto& e : cat().Query(q, kRef)) {
    const md::Instrument& r = *e->info;
    seen.insert(r.ins_class);
    EXPECT_FALSE(r.exchange_id.empty());
    EXPECT_FALSE(r.trading_time_day.empty()) << r.symbol;
    EXPECT_FALSE(r.instrument_name.empty()) << r.symbol;
    EXPECT_FALSE(r.instrument_code.empty()) << r.symbol;
    EXPECT_FALSE(r.product_id.empty()) << r.symbol;
    EXPECT_GT(r.price_tick, 0) << r.symbol;
    EXPECT_GT(r.volume_multiple, 0) << r.symbol;
    // The tick must be a whole number of units at price_decs decimals. A tick of 0.2 with one
    // decimal gives 2.0, which passes.
    EXPECT_NEAR(r.price_tick * std::pow(10.0, r.price_decs), std::round(r.price_tick * std::pow(10.0, r.price_decs)), 1e-9);
    if (r.ins_class == Cls(md::ProductClass::FUTURE) || r.ins_class == Cls(md::ProductClass::OPTION)) {
      EXPECT_GT(r.expire_datetime, 0) << r.symbol;
      // For futures and options the last exercise instant equals the expiry instant.
      EXPECT_EQ(r.last_exercise_datetime, r.expire_datetime) << r.symbol;
      EXPECT_GT(r.delivery_year, 2000) << r.symbol;
      EXPECT_GT(r.max_limit_order_volume, 0) << r.symbol;
      EXPECT_GT(r.max_market_order_volume, 0) << r.symbol;
      // The margin ratio may be zero, but the commission must be positive.
      EXPECT_GE(e->margin_ratio, 0) << r.symbol;
      EXPECT_GT(e->commission, 0) << r.symbol;
    }
    if (r.ins_class == Cls(md::ProductClass::OPTION)) {
      EXPECT_TRUE(r.option_class == 1 || r.option_class == 2);
      EXPECT_TRUE(r.exercise_type == 1 || r.exercise_type == 2);
      EXPECT_GT(r.strike_price, 0);
    }
  }
  // All six classes must show up at kRef, so none of the class checks above can pass vacuously.
  EXPECT_EQ(seen.size(), 6u);
}

}  // namespace
}  // namespace market
}  // namespace ostrel
