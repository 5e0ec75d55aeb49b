// The pieces of ZvApi's queries that stand without a core: the trading units of the position
// records, their deletion in the trading-unit store, and the symbol information text and frame.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/api_impl.h"
#include "ostrel/trade_unit_store.h"
#include "record_store/node_db.h"

namespace py = pybind11;
namespace fs = std::filesystem;

namespace Zelvar2 {
namespace {

// A position record with only the fields the unit query and its account filter read.
std::shared_ptr<ostrel::future::Position> PositionOf(const std::string& user, int unit, const std::string& id) {
  auto p = std::make_shared<ostrel::future::Position>();
  p->_user_key = user;
  p->unit_id = unit;
  p->exchange_id = "SHFE";
  p->instrument_id = id;
  return p;
}

// Account A holds unit 3 twice and unit 0 once. The result lists each unit once, ascending,
// without unit 0 or B's unit 2.
TEST(TradingUnitsOf, UnitsOfTheAccountAscendingWithoutUnitZeroOrOtherAccounts) {
  ostrel::NodeDb db;
  for (const auto& p : {PositionOf("A", 3, "cu2205"), PositionOf("A", 1, "cu2205"), PositionOf("A", 3, "al2205"),
                        PositionOf("A", 0, "cu2205"), PositionOf("B", 2, "cu2205")}) {
    db.Append(p);
  }
  // Applies the queued appends before querying.
  db.ApplyPending();
  EXPECT_EQ(TradingUnitsOf(db, "A"), (std::vector<int>{1, 3}));
  EXPECT_EQ(TradingUnitsOf(db, "B"), (std::vector<int>{2}));
  EXPECT_EQ(TradingUnitsOf(db, "C"), (std::vector<int>{}));
}

using Instrument = ostrel::md::Instrument;
using InstrumentNode = std::shared_ptr<ostrel::ContentNode<Instrument>>;

// The instrument ID is the text after the first dot: "SHFE.cu2205" gives "cu2205". With no dot,
// npos + 1 wraps to 0 and the whole symbol is kept. Passing night = false leaves the night session
// empty.
std::shared_ptr<Instrument> InstrumentOf(const std::string& symbol, ostrel::md::ProductClass cls,
                                         const std::string& exchange, bool night = true) {
  auto r = std::make_shared<Instrument>();
  r->symbol = symbol;
  r->ins_class = static_cast<int32_t>(cls);
  r->exchange_id = exchange;
  r->instrument_id = symbol.substr(symbol.find('.') + 1);
  if (night) r->trading_time_night = {{"21:00:00", "25:00:00"}};
  return r;
}

// A store with CONT records whose links are sound, empty, dangling or not yet published.
struct MainContracts : ::testing::Test {
  ostrel::NodeDb db;

  // Runs one store cycle in this order: clear the reader's view changes, apply pending appends,
  // publish, run callbacks, release applied actions. The first reader must exist.
  void Cycle() {
    auto& reader = *db.readers[0];
    reader.ClearViewChanges();
    db.ApplyPending();
    reader.PublishChanged();
    reader.RunChangeCallbacks();
    db.ReleaseAppliedActions();
  }
  // at() throws unless the symbol was already published by a Cycle.
  InstrumentNode Node(const std::string& symbol) { return db.NodeMap<Instrument>().at(symbol); }
  void Cont(const std::string& symbol, const std::string& link, InstrumentNode node, bool night = true) {
    auto r = InstrumentOf(symbol, ostrel::md::ProductClass::CONT, "CONT", night);
    r->underlying_symbol = {link, std::move(node)};
    db.Append(r);
  }

  // The futures are published in their own cycle first, so Node can hand their nodes to the CONT
  // links below.
  void SetUp() override {
    using PC = ostrel::md::ProductClass;
    db.Append(InstrumentOf("SHFE.cu2205", PC::FUTURE, "SHFE"));
    db.Append(InstrumentOf("DCE.m2205", PC::FUTURE, "DCE"));
    db.Append(InstrumentOf("CZCE.AP205", PC::FUTURE, "CZCE", false));
    Cycle();
    // This node is built by hand and never appended, so the zn link points at a record the store
    // has not published.
    auto unpublished = std::make_shared<ostrel::ContentNode<Instrument>>();
    unpublished->latest = InstrumentOf("SHFE.zn2205", PC::FUTURE, "SHFE");
    Cont("CONT.SHFE.cu", "SHFE.cu2205", Node("SHFE.cu2205"));
    Cont("CONT.DCE.m", "DCE.m2205", Node("DCE.m2205"));
    Cont("CONT.CZCE.AP", "CZCE.AP205", Node("CZCE.AP205"), false);
    Cont("CONT.SHFE.al", "", nullptr);                     // no main contract
    Cont("CONT.SHFE.au", "SHFE.au2206", nullptr);          // link to a record never stored
    Cont("CONT.SHFE.zn", "SHFE.zn2205", unpublished);      // link to a record not published yet
    Cycle();
  }
};

TEST_F(MainContracts, RecordsWithoutAPublishedMainContractAreSkipped) {
  using V = std::vector<std::string>;
  struct Case {
    std::string exchange, product;
    std::optional<bool> night;
    V want;
  };
  // Results are underlying symbols in ascending order. The exchange filter matches the
  // underlying's exchange, and night = false matches only the CZCE pair, which was built without a
  // night session.
  const Case cases[] = {
      {"", "", std::nullopt, V{"CZCE.AP205", "DCE.m2205", "SHFE.cu2205"}},
      {"SHFE", "", std::nullopt, V{"SHFE.cu2205"}},  // by the underlying's exchange
      {"CONT", "", std::nullopt, V{}},               // never by the record's own
      {"", "m", std::nullopt, V{"DCE.m2205"}},
      {"", "zn", std::nullopt, V{}},
      {"", "", false, V{"CZCE.AP205"}},
      {"DCE", "", true, V{"DCE.m2205"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MainContractsOf(db, c.exchange, c.product, c.night), c.want) << c.exchange << "/" << c.product;
  }
}

class DeleteTradingUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and test name keep each test's directory apart; remove_all clears anything
    // left from an earlier run.
    dir = fs::temp_directory_path() / ("zv_units_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    store = std::make_unique<ostrel::TradeUnitStore>((dir / "trade_unit.db").string());
    // A holds units 1, 2 and 5; B holds unit 2, which no deletion of A's units may touch.
    for (int unit : {1, 2, 5}) store->Save("A", unit, "{\"n\":" + std::to_string(unit) + "}");
    store->Save("B", 2, "{}");
  }
  void TearDown() override { fs::remove_all(dir); }
  // What a fresh store reads back from the file.
  std::vector<int> OnDisk(const std::string& key) const {
    // A fresh store over the same file shows what a deletion wrote, not just what the open store
    // holds in memory.
    return ostrel::TradeUnitStore((dir / "trade_unit.db").string()).Units(key);
  }

  fs::path dir;
  std::unique_ptr<ostrel::TradeUnitStore> store;
};

TEST_F(DeleteTradingUnits, OneUnitThenAllOfTheFirstAccountOnly) {
  DeleteTradingUnitsIn(*store, "A", py::int_(2));
  EXPECT_EQ(OnDisk("A"), (std::vector<int>{1, 5}));
  DeleteTradingUnitsIn(*store, "A", py::str("ALL"));
  EXPECT_EQ(OnDisk("A"), (std::vector<int>{}));
  EXPECT_EQ(OnDisk("B"), (std::vector<int>{2}));
}

TEST_F(DeleteTradingUnits, ZeroDeletesEveryUnit) {
  // Unit 0 acts like "ALL" and deletes every unit of the account.
  DeleteTradingUnitsIn(*store, "A", py::int_(0));
  EXPECT_EQ(OnDisk("A"), (std::vector<int>{}));
  EXPECT_EQ(OnDisk("B"), (std::vector<int>{2}));
}

TEST_F(DeleteTradingUnits, RefusalsChangeNothing) {
  const std::string refused = "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.";
  // Integers outside 0 to 99 raise invalid_argument with the message above.
  for (int unit : {100, -1}) {
    try {
      DeleteTradingUnitsIn(*store, "A", py::int_(unit));
      ADD_FAILURE() << unit << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), refused);
    }
  }
  // Texts other than "ALL" (case matters) and non-integers are refused naming the argument.
  for (const py::object& arg : {py::object(py::str("x")), py::object(py::str("all")), py::object(py::float_(1.5))}) {
    try {
      DeleteTradingUnitsIn(*store, "A", arg);
      ADD_FAILURE() << std::string(py::repr(arg)) << " accepted";
    } catch (const py::type_error& e) {
      // rfind at position 0 checks that the message starts with this text.
      EXPECT_EQ(std::string(e.what()).rfind("trading_unit must be an int from 0 to 99 or \"ALL\", not ", 0), 0u)
          << e.what();
    }
  }
  // None of the refused calls changed A's units.
  EXPECT_EQ(OnDisk("A"), (std::vector<int>{1, 2, 5}));
}

TEST(SymbolInfo, NanAndInfinitiesSurviveTheTextAndPandas) {
  // Makes pandas importable from the embedded interpreter.
  py::module_::import("sys").attr("path").attr("append")(ZV_TEST_SITE_PACKAGES);
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<ostrel::md::Instrument> rows(2);
  rows[0].instrument_id = "cu2205";
  rows[0].exchange_id = "SHFE";
  rows[0].upper_limit = inf;
  rows[0].lower_limit = -inf;
  rows[0].pre_settlement = 74640.0;  // strike_price stays NaN
  // Copies row 0 so the second row differs only in its ID and upper limit.
  rows[1] = rows[0];
  rows[1].instrument_id = "al2205";
  rows[1].upper_limit = 1.5;

  const std::string text = SymbolInfoJson(rows);
  EXPECT_NE(text.find("\"strike_price\":NaN"), std::string::npos) << text;
  // The text writes non-finite values as bare NaN and Infinity tokens and has no spaces.
  EXPECT_NE(text.find("\"upper_limit\":Infinity,\"lower_limit\":-Infinity"), std::string::npos) << text;
  EXPECT_EQ(text.find(' '), std::string::npos) << text;

  py::object frame = SymbolInfoFrame(text);
  EXPECT_EQ(py::len(frame), 2u);
  EXPECT_EQ(frame.attr("at")[py::make_tuple(0, "instrument_id")].cast<std::string>(), "cu2205");
  EXPECT_EQ(frame.attr("at")[py::make_tuple(1, "instrument_id")].cast<std::string>(), "al2205");
  EXPECT_TRUE(std::isnan(frame.attr("at")[py::make_tuple(0, "strike_price")].cast<double>()));
  EXPECT_EQ(frame.attr("at")[py::make_tuple(0, "upper_limit")].cast<double>(), inf);
  EXPECT_EQ(frame.attr("at")[py::make_tuple(0, "lower_limit")].cast<double>(), -inf);
  EXPECT_EQ(frame.attr("at")[py::make_tuple(1, "upper_limit")].cast<double>(), 1.5);
  EXPECT_EQ(frame.attr("at")[py::make_tuple(0, "pre_settlement")].cast<double>(), 74640.0);

  std::vector<ostrel::md::Instrument> none;
  // An empty list gives "[]", and that text gives an empty frame.
  EXPECT_EQ(SymbolInfoJson(none), "[]");
  EXPECT_EQ(py::len(SymbolInfoFrame("[]")), 0u);
}

}  // namespace
}  // namespace Zelvar2
