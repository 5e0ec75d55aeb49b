// Instrument and option queries of the market (commands 20001 and 20002), checked against
// answers derived here from the records the market itself publishes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ostrel/enums.h"
#include "ostrel/test_control.h"
#include "ostrel/time.h"
#include "ostrel/zv_api.h"
#include "record_store/commands.h"
#include "record_store/node_db.h"

namespace ostrel {
namespace market {
namespace {

using PC = md::ProductClass;
using Record = std::shared_ptr<const md::Instrument>;
using Records = std::map<std::string, Record>;

// The default instant of every QueryCore, a Wednesday morning in a day session.
const int64_t kWednesday = StringToEpochNano("2024-06-12 10:00:00");
// A January instant, used both as a query_time inside a June core and as a core's own mocked time.
const int64_t kJanuary = StringToEpochNano("2024-01-10 10:00:00");

// Turns the enum into the int32 that the records' ins_class field holds.
int32_t Cls(PC c) { return static_cast<int32_t>(c); }

// A core whose market stands still at `at` (mocked date, manual engine clock). Cores of one
// test may live side by side when they share `at`.
class QueryCore {
 public:
  // Sets the manual clock and the mocked date before creating the API, so the new core starts out
  // at `at`.
  explicit QueryCore(int64_t at = kWednesday) {
    testing::UseManualClock(1000000000000LL);
    MockDateTime(at);
    api = ZvApi::Create(ZvApiOptions(), nullptr);
  }
  // Stops the core when the wrapper goes out of scope. Each test builds a fresh core for each
  // query, so records from earlier queries never mix in.
  ~QueryCore() { api->Stop(); }

  // Sends the command synchronously and hands the same object back, so callers can read
  // result_code and error_msg from it.
  std::shared_ptr<md::SubscribeObjectInfo> Info(std::shared_ptr<md::SubscribeObjectInfo> c) {
    SyncRequest(api, c);
    return c;
  }
  // query_time stays -1 unless a time is passed.
  std::shared_ptr<md::SubscribeOptionsByUnderlyingSymbol> Options(const std::string& underlying, int64_t query_time = -1) {
    auto c = std::make_shared<md::SubscribeOptionsByUnderlyingSymbol>();
    c->underlying_symbols = {underlying};
    c->query_time = query_time;
    SyncRequest(api, c);
    return c;
  }
  // Every instrument record in the store, as published.
  Records All() {
    // Copies from the first reader's instrument map and skips nodes that have no snapshot yet.
    Records out;
    for (const auto& [symbol, node] : api->GetNodeDb()->readers[0]->GetNodeMap<md::Instrument>())
      if (node->snapshot) out[symbol] = node->snapshot;
    return out;
  }
  // Returns the node even when it has no snapshot, and nullptr when the symbol is not in the
  // store.
  std::shared_ptr<ContentNode<md::Instrument>> Node(const std::string& symbol) {
    auto& nodes = api->GetNodeDb()->readers[0]->GetNodeMap<md::Instrument>();
    auto it = nodes.find(symbol);
    return it == nodes.end() ? nullptr : it->second;
  }

  std::shared_ptr<ZvApi> api;
};

// Builds an object-info command. The expired and has_night flags use 0 to select records with the
// property, 1 to select records without it, and 2 for no selection.
std::shared_ptr<md::SubscribeObjectInfo> InfoCommand(std::vector<PC> classes, std::vector<std::string> exchanges,
                                                     std::vector<std::string> products, int32_t expired, int32_t has_night) {
  auto c = std::make_shared<md::SubscribeObjectInfo>();
  c->ins_class = std::move(classes);
  c->exchange_ids = std::move(exchanges);
  c->product_ids = std::move(products);
  c->expired = expired;
  c->has_night = has_night;
  return c;
}

// The exchange and product a record belongs to: continuous and index records of a product name
// them in their instrument id ("SHFE.cu").
std::string ExchangeOf(const md::Instrument& r) {
  // Only CONT and INDEX ids containing a dot name their product's exchange. "SHFE.cu" gives
  // "SHFE"; other records fall back to exchange_id.
  const bool linked_product = (r.ins_class == Cls(PC::CONT) || r.ins_class == Cls(PC::INDEX)) &&
                              r.instrument_id.find('.') != std::string::npos;
  return linked_product ? r.instrument_id.substr(0, r.instrument_id.find('.')) : r.exchange_id;
}

// Flag 2 passes everything. Otherwise flag 0 passes records that have the property and flag 1
// passes records that lack it: with flag 1 and the property set, (false) == true fails.
bool FlagPasses(int32_t flag, bool has_property) { return flag == 2 || (flag == 0) == has_property; }

// What a query should send, derived from the records' own fields.
bool Expected(const md::Instrument& r, const md::SubscribeObjectInfo& q) {
  // Rebuilds the query's class list as int32 values for comparison with ins_class.
  std::vector<int32_t> classes;
  for (PC c : q.ins_class) classes.push_back(Cls(c));
  // With no classes given, five classes are assumed and options are left out.
  if (classes.empty()) classes = {Cls(PC::FUTURE), Cls(PC::CONT), Cls(PC::INDEX), Cls(PC::STOCK), Cls(PC::FUND)};
  if (std::find(classes.begin(), classes.end(), r.ins_class) == classes.end()) return false;
  auto in = [](const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  // The exchange filter accepts a match on either exchange_id or the derived exchange, so "CONT"
  // and "SHFE" both reach "CONT.SHFE.cu".
  if (!q.exchange_ids.empty() && !in(q.exchange_ids, r.exchange_id) && !in(q.exchange_ids, ExchangeOf(r))) return false;
  if (!q.product_ids.empty()) {
    // Strips a trailing "_o", so "cu_o" becomes "cu". Only options may match on this base name.
    const std::string base = r.product_id.size() > 2 && r.product_id.compare(r.product_id.size() - 2, 2, "_o") == 0
                                 ? r.product_id.substr(0, r.product_id.size() - 2)
                                 : r.product_id;
    if (!in(q.product_ids, r.product_id) && !(r.ins_class == Cls(PC::OPTION) && in(q.product_ids, base))) return false;
  }
  // Both flags must pass. has_night is read as a non-empty night trading time.
  return FlagPasses(q.expired, r.expired) && FlagPasses(q.has_night, !r.trading_time_night.empty());
}

// One filter combination. name labels the generated test.
struct InfoCase {
  const char* name;
  std::vector<PC> classes;
  std::vector<std::string> exchanges, products;
  int32_t expired, has_night;
};

// Makes gtest print the case by its name instead of its bytes.
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class InstrumentInfoQuery : public ::testing::TestWithParam<InfoCase> {
 protected:
  // Everything the market lists at kWednesday, published by one query without selection.
  static const Records& Universe() {
    // Built once per process by a static initializer. The core is destroyed afterwards; the copied
    // shared_ptrs keep the records alive.
    static const Records all = [] {
      QueryCore core;
      // Every class and both flags at 2, so every record listed at kWednesday is published.
      auto c = core.Info(InfoCommand({PC::FUTURE, PC::CONT, PC::INDEX, PC::OPTION, PC::STOCK, PC::FUND}, {}, {}, 2, 2));
      EXPECT_EQ(c->result_code, 0) << c->error_msg;
      return core.All();
    }();
    return all;
  }
};

TEST_P(InstrumentInfoQuery, SendsExactlyTheMatchingRecordsAndTheirLinks) {
  const InfoCase& tc = GetParam();
  auto q = InfoCommand(tc.classes, tc.exchanges, tc.products, tc.expired, tc.has_night);
  std::set<std::string> expected, links;
  // The expected set is derived from the universe alone. The links collect each matching record's
  // underlying symbol.
  for (const auto& [symbol, r] : Universe()) {
    if (!Expected(*r, *q)) continue;
    expected.insert(symbol);
    if (!r->underlying_symbol.key.empty()) links.insert(r->underlying_symbol.key);
  }
  // A case that selects nothing would pass trivially, so it is rejected.
  ASSERT_FALSE(expected.empty()) << "a case that selects nothing shows nothing";

  // A fresh core, so the store holds only what this one query sent.
  QueryCore core;
  core.Info(q);
  ASSERT_EQ(q->result_code, 0) << q->error_msg;
  const Records got = core.All();
  for (const auto& s : expected) EXPECT_TRUE(got.count(s)) << s << " is missing";
  for (const auto& [symbol, r] : got) {
    // Extra records are allowed only when they are underlyings of matched records.
    EXPECT_TRUE(expected.count(symbol) || links.count(symbol)) << symbol << " was not asked for";
    // Each record is the one the market lists, expired flag included.
    auto u = Universe().find(symbol);
    ASSERT_NE(u, Universe().end()) << symbol;
    // A record sent by a narrow query must carry the same expired flag as in the full universe.
    EXPECT_EQ(r->expired, u->second->expired) << symbol;
  }
}

// expired and has_night: 0 only with the property, 1 only without, 2 no selection (the module
// sends 1 for expired=False and 0 for has_night=True).
INSTANTIATE_TEST_SUITE_P(
    Filters, InstrumentInfoQuery,
    ::testing::Values(InfoCase{"UnexpiredFutures", {PC::FUTURE}, {}, {}, 1, 2},
                      InfoCase{"ExpiredShfeFutures", {PC::FUTURE}, {"SHFE"}, {}, 0, 2},
                      InfoCase{"DayOnlyFutures", {PC::FUTURE}, {}, {}, 2, 1},
                      InfoCase{"CopperWithNightSession", {PC::FUTURE, PC::CONT}, {}, {"cu"}, 2, 0},
                      InfoCase{"DefaultClassesOfDce", {}, {"DCE"}, {}, 2, 2},
                      InfoCase{"ContinuousByPseudoExchange", {PC::CONT, PC::INDEX}, {"CONT"}, {}, 2, 2},
                      InfoCase{"LiveEtfOptions", {PC::OPTION}, {"SSE"}, {}, 1, 2},
                      InfoCase{"CopperOptions", {PC::OPTION}, {"SHFE"}, {"cu"}, 2, 2},
                      InfoCase{"StocksAndFundsOfSzse", {PC::STOCK, PC::FUND}, {"SZSE"}, {}, 2, 1},
                      InfoCase{"UnexpiredGfexWithoutNight", {PC::FUTURE}, {"GFEX"}, {}, 1, 1}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.name); });

// Names three symbols directly and narrows them by flag. From the cases, cu2401 is expired, cu2408
// and jd2409 are live, and only the copper contracts have a night session.
TEST(InstrumentInfoQueryBySymbol, FlagsNarrowNamedInstrumentsWithoutFailing) {
  struct Case {
    int32_t expired, has_night;
    std::set<std::string> sent;
  } cases[] = {
      {2, 2, {"SHFE.cu2408", "SHFE.cu2401", "DCE.jd2409"}},
      {1, 2, {"SHFE.cu2408", "DCE.jd2409"}},
      {0, 2, {"SHFE.cu2401"}},
      {2, 0, {"SHFE.cu2408", "SHFE.cu2401"}},
      {1, 1, {"DCE.jd2409"}},
  };
  for (const auto& c : cases) {
    QueryCore core;
    auto q = InfoCommand({}, {}, {}, c.expired, c.has_night);
    q->symbols = {"SHFE.cu2408", "SHFE.cu2401", "DCE.jd2409"};
    core.Info(q);
    // A flag that filters out named symbols must still give result code 0.
    EXPECT_EQ(q->result_code, 0) << q->error_msg;
    std::set<std::string> sent;
    for (const auto& [symbol, r] : core.All()) sent.insert(symbol);
    // The sent set must match exactly, so an underlying sent along would also fail the case.
    EXPECT_EQ(sent, c.sent) << "expired " << c.expired << ", has_night " << c.has_night;
  }
}

// The calendar date at UTC+8 as YYYYMMDD.
std::string DateText(int64_t ns) {
  // Converts to wall-clock time at offset 8 hours. tm_year counts from 1900 and tm_mon from 0,
  // hence the two corrections.
  const LocalDateTime t = EpochNanoToLocalDateTime(ns, 8);
  // Holds eight digits and the terminator with room to spare.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.tm.tm_year + 1900, t.tm.tm_mon + 1, t.tm.tm_mday);
  return buf;
}

// Describes one underlying and what its chain must show at kWednesday.
struct OptionsCase {
  const char* underlying;
  bool etf;            // options with adjusted ("A") contracts
  bool some_expired;   // the chain still shows recently expired options
  bool all_expired;
};

// Prints the underlying so failures name it.
void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.underlying; }

class OptionsByUnderlying : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsByUnderlying, EveryOptionIsWellFormed) {
  const OptionsCase& tc = GetParam();
  QueryCore core;
  auto c = core.Options(tc.underlying);
  ASSERT_EQ(c->result_code, 0) << c->error_msg;
  // The options query also publishes the underlying's own record, whose instrument_id places the
  // side letter in ETF codes.
  auto under = core.Node(tc.underlying);
  ASSERT_TRUE(under && under->snapshot);
  const std::string under_id = under->snapshot->instrument_id;

  // Keys options by (expiry, strike) and collects the option classes seen there. Every key needs
  // both 1 and 2.
  std::map<std::pair<int64_t, double>, std::set<int32_t>> sides;
  int options = 0, expired = 0, adjusted = 0;
  for (const auto& [symbol, r] : core.All()) {
    // The underlying's own record is in the store too and is not an option.
    if (symbol == tc.underlying) continue;
    SCOPED_TRACE(symbol);
    ++options;
    EXPECT_EQ(r->ins_class, Cls(PC::OPTION));
    EXPECT_EQ(r->underlying_symbol.key, tc.underlying);
    EXPECT_EQ(r->underlying_symbol.node, under);
    // The date text must be the UTC+8 calendar date of the last exercise instant.
    EXPECT_EQ(r->last_exercise_date, DateText(r->last_exercise_datetime));
    EXPECT_TRUE(std::isfinite(r->strike_price) && r->strike_price > 0) << r->strike_price;
    ASSERT_TRUE(r->option_class == 1 || r->option_class == 2) << r->option_class;
    // The expired flag must agree with the last exercise instant compared against the core's time.
    EXPECT_EQ(r->expired, r->last_exercise_datetime < kWednesday);
    expired += r->expired;
    sides[{r->last_exercise_datetime, r->strike_price}].insert(r->option_class);
    // The code names the side right after the underlying's code ("510050C2406M02750",
    // "cu2408C72000", "m2409-C-3000", "IO2406-C-3500").
    const std::string& code = r->instrument_code;
    const std::string side = r->option_class == 1 ? "C" : "P";
    // On ETF codes the side letter sits right after the underlying's id: "510050C2406M02750" has
    // 'C' at index 6. Elsewhere it is the first C or P after the first digit: "m2409-C-3000" has
    // it at 6, after the digit at 1.
    const size_t at = tc.etf ? under_id.size() : code.find_first_of("CP", code.find_first_of("0123456789"));
    // Guards substr when no side letter was found.
    ASSERT_LT(at, code.size()) << code;
    EXPECT_EQ(code.substr(at, 1), side) << code;
    // An adjusted contract (its multiplier changed by a distribution) and only it carries "A".
    const bool is_adjusted = tc.etf && r->volume_multiple != 10000;
    EXPECT_EQ(code.find('A') != std::string::npos, is_adjusted) << code;
    adjusted += is_adjusted;
    // Only futures underlyings on non-ETF chains are checked for expiring after their options.
    if (!tc.etf && under->snapshot->ins_class == Cls(PC::FUTURE)) {
      EXPECT_LT(r->last_exercise_datetime, under->snapshot->last_exercise_datetime) << "options expire before the future";
    }
  }
  // At least 20 options, so the side and pair checks cover a real chain.
  EXPECT_GE(options, 20);
  for (const auto& [key, classes] : sides) EXPECT_EQ(classes.size(), 2u) << "a call and a put at strike " << key.second;
  EXPECT_EQ(adjusted > 0, tc.etf);
  EXPECT_EQ(expired > 0, tc.some_expired);
  // Only the cu2406 case has every option expired.
  EXPECT_EQ(expired == options, tc.all_expired);

  // Each option is also found by its own symbol, as the same record.
  QueryCore by_symbol;
  // A second core asks for every published symbol by name, with no flag selection, so expired
  // options come back too.
  auto q = InfoCommand({}, {}, {}, 2, 2);
  for (const auto& [symbol, r] : core.All()) q->symbols.push_back(symbol);
  by_symbol.Info(q);
  EXPECT_EQ(q->result_code, 0) << q->error_msg;
  const Records again = by_symbol.All();
  for (const auto& [symbol, r] : core.All()) {
    if (symbol == tc.underlying) continue;
    auto it = again.find(symbol);
    ASSERT_NE(it, again.end()) << symbol;
    // The records fetched by name must agree with the chain's records field by field.
    EXPECT_EQ(it->second->strike_price, r->strike_price) << symbol;
    EXPECT_EQ(it->second->option_class, r->option_class) << symbol;
    EXPECT_EQ(it->second->last_exercise_datetime, r->last_exercise_datetime) << symbol;
    EXPECT_EQ(it->second->instrument_code, r->instrument_code) << symbol;
  }
}

// The cu2406 case covers an underlying whose whole chain has expired by kWednesday.
INSTANTIATE_TEST_SUITE_P(
    Underlyings, OptionsByUnderlying,
    ::testing::Values(OptionsCase{"SSE.510050", true, true, false}, OptionsCase{"SSE.510300", true, true, false},
                      OptionsCase{"SZSE.159919", true, true, false}, OptionsCase{"SSE.000300", false, true, false},
                      OptionsCase{"SHFE.cu2408", false, false, false}, OptionsCase{"DCE.m2409", false, false, false},
                      OptionsCase{"CZCE.SR409", false, false, false}, OptionsCase{"SHFE.cu2406", false, true, true}),
    [](const ::testing::TestParamInfo<OptionsCase>& info) {
      // Test names cannot contain dots, so "SSE.510050" becomes "SSE510050".
      std::string name = info.param.underlying;
      name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
      return name;
    });

// Collects the symbols of the copper futures among the given records.
std::set<std::string> CopperFutures(const Records& records) {
  std::set<std::string> out;
  for (const auto& [symbol, r] : records)
    if (r->ins_class == Cls(PC::FUTURE) && r->product_id == "cu") out.insert(symbol);
  return out;
}

// A June core queried with a January query_time must list January's copper months and no later
// ones. The same holds for the 50 ETF option chain.
TEST(InstrumentQueryTime, TheCatalogueIsTheOneOfTheQueryTime) {
  // A query for January, asked in June: no contract listed after January appears.
  QueryCore june;
  // Both flags at 2, so expired months of January are included as well.
  auto past = InfoCommand({PC::FUTURE}, {"SHFE"}, {"cu"}, 2, 2);
  past->query_time = kJanuary;
  june.Info(past);
  ASSERT_EQ(past->result_code, 0) << past->error_msg;
  const std::set<std::string> in_january = CopperFutures(june.All());
  EXPECT_TRUE(in_january.count("SHFE.cu2401") && in_january.count("SHFE.cu2412"));
  // cu2501 and cu2505 were not yet listed in January.
  for (const char* later : {"SHFE.cu2501", "SHFE.cu2505"}) EXPECT_FALSE(in_january.count(later)) << later;

  QueryCore now;
  // Without a query_time the core's own June time applies, and cu2505 is listed then.
  now.Info(InfoCommand({PC::FUTURE}, {"SHFE"}, {"cu"}, 2, 2));
  EXPECT_TRUE(CopperFutures(now.All()).count("SHFE.cu2505"));

  // Options: the January chain ends before the June chain does.
  auto last_expiry = [](const Records& records) {
    // The latest last-exercise instant among the option records; it stays 0 if there are none.
    int64_t last = 0;
    for (const auto& [symbol, r] : records)
      if (r->ins_class == Cls(PC::OPTION)) last = std::max(last, r->last_exercise_datetime);
    return last;
  };
  QueryCore january_chain;
  ASSERT_EQ(january_chain.Options("SSE.510050", kJanuary)->result_code, 0);
  QueryCore june_chain;
  ASSERT_EQ(june_chain.Options("SSE.510050")->result_code, 0);
  EXPECT_LT(last_expiry(january_chain.All()), last_expiry(june_chain.All()));
  // The January chain must still reach beyond January itself.
  EXPECT_GT(last_expiry(january_chain.All()), kJanuary);
}

// Here the core's mocked time and query_time are the same instant, and the main contract must be
// that day's.
TEST(InstrumentQueryTime, TheMainContractIsTheOneOfThatDay) {
  // As in a backtest: the market's clock and the query time agree.
  struct Case {
    int64_t at;
    const char* main;
  } cases[] = {{kJanuary, "SHFE.rb2405"}, {kWednesday, "SHFE.rb2410"}};
  for (const auto& c : cases) {
    // The core is mocked at the case's time, not at kWednesday.
    QueryCore core(c.at);
    auto q = InfoCommand({PC::CONT}, {"SHFE"}, {"rb"}, 2, 2);
    q->query_time = c.at;
    core.Info(q);
    ASSERT_EQ(q->result_code, 0) << q->error_msg;
    auto cont = core.Node("CONT.SHFE.rb");
    ASSERT_TRUE(cont && cont->snapshot);
    // The continuous record names its main contract through the underlying key.
    EXPECT_EQ(cont->snapshot->underlying_symbol.key, c.main);
    ASSERT_TRUE(cont->snapshot->underlying_symbol.node);
    // The linked node must hold a live contract.
    EXPECT_FALSE(cont->snapshot->underlying_symbol.node->snapshot->expired);
  }
}

}  // namespace
}  // namespace market
}  // namespace ostrel
