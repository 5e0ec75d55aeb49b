// The GUI document's JSON form and the per-connection diff frames, over a real record store.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>

#include "ostrel/backtest.h"
#include "ostrel/time.h"
#include "record_store/node_db.h"
#include "web_gui/gui_document.h"
#include "web_gui/web_data.h"

namespace {

using Zelvar2::GuiDocument;
using Zelvar2::GuiSource;
using Zelvar2::SubscribeSymbol;
using Zelvar2::WebDataSerializer;
namespace future = ostrel::future;

// Stands for a number the writer must either leave out or write as null, depending on the record
// type.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kT1 = 1640995200000000000;  // 2022-01-01 00:00:00 UTC
// One second after kT1 (1,000,000,000 ns), so a clock moved to it keys a new snapshot under
// "1640995201000000000".
constexpr int64_t kT2 = kT1 + 1000000000;

// Serializes any record through WebDataSerializer and renders it with the same ToString the frames
// use, so tests can compare exact text.
template <class T>
std::string Write(T& value) {
  WebDataSerializer writer;
  writer.FromVar(value);
  return GuiDocument::ToString(*writer.document);
}

// An account for user key "acc" in currency "CNY" where only the balance varies, so a change shows
// as a single balance leaf. pre_balance 1000 and available 900 appear in frames as 1000.0 and
// 900.0.
std::shared_ptr<future::Account> MakeAccount(double balance) {
  auto a = std::make_shared<future::Account>();
  a->_user_key = "acc";
  a->currency = "CNY";
  a->pre_balance = 1000;
  a->balance = balance;
  a->available = 900;
  return a;
}

// Order "7" for "acc". Status 1 keeps volume_left at 2 and is written "ALIVE"; any other status
// sets volume_left to 0, so going from status 1 to 2 changes only volume_left and status.
std::shared_ptr<future::Order> MakeOrder(int status) {
  auto o = std::make_shared<future::Order>();
  o->_user_key = "acc";
  o->order_id = "7";
  o->exchange_id = "SHFE";
  o->instrument_id = "cu2201";
  o->direction = 1;
  o->offset = 2;
  o->status = status;
  o->volume_orign = 2;
  o->volume_left = status == 1 ? 2 : 0;
  o->limit_price = 70000.5;
  o->insert_date_time = kT1;
  return o;
}

class GuiDocumentTest : public ::testing::Test {
 protected:
  // The mocked clock fixes the first snapshot key at 1640995200000000000; TearDown sets it back to
  // 0.
  void SetUp() override { ostrel::MockDateTime(kT1); }
  void TearDown() override { ostrel::MockDateTime(0); }

  // The source shares the fixture's db and registry, so records replaced and symbols added after
  // construction show up in later diffs. A null service gives mode "run"; a backtest service gives
  // mode "backtest".
  std::unique_ptr<GuiDocument> MakeDocument(std::shared_ptr<ostrel::md::BackTestService> service = nullptr) {
    GuiSource source;
    source.db = db;
    source.registry = registry;
    source.account_key = "acc";
    source.user_key = "acc";
    source.user_name = "alice";
    source.file_path = "/s/run.py";
    source.file_name = "run.py";
    source.backtest_service = std::move(service);
    return std::make_unique<GuiDocument>(std::move(source));
  }

  // Shared with every document the fixture builds; tests write records here and read frames from
  // the document.
  std::shared_ptr<ostrel::NodeDb> db = std::make_shared<ostrel::NodeDb>();
  std::shared_ptr<SubscribeSymbol> registry = std::make_shared<SubscribeSymbol>();
};

// A scripted session: the first frame carries the whole document less nulls and empty
// containers; later frames carry only new or changed leaves, arrays padded with nulls.
TEST_F(GuiDocumentTest, FramesOfAScriptedSequenceOfRecordChanges) {
  auto gui = MakeDocument();
  // Added before the first frame, so "subscribed" is already part of the full document.
  registry->QuoteAppend("SHFE.cu2201");

  // No account record yet: "CNY" is null and not sent.
  EXPECT_EQ(gui->GetLatestDiff("1"),
            R"({"aid":"rtn_data","data":[{"action":{"accounts":{"acc":{"md_url_status":true,"account_key":"acc",)"
            R"("account_name":"alice","account_id":"alice","account_type":"FUTURE"}},"mode":"run","md_url_status":true,)"
            R"("user_name":"alice","file_path":"/s/run.py","file_name":"run.py"},)"
            R"("subscribed":[{"symbol":"SHFE.cu2201"}],)"
            R"("_zelvar_backtest":{"start_dt":0,"end_dt":0,"current_dt":0}}]})");
  // Nothing changed, the clock stands: no frame.
  EXPECT_EQ(gui->GetLatestDiff("1"), "");

  // The account's first version is sent both under trade.acc.accounts and under a snapshot keyed
  // by the mocked time; the unchanged "action" part is not repeated.
  db->ReplaceRecord(MakeAccount(1000));
  EXPECT_EQ(gui->GetLatestDiff("1"),
            R"({"aid":"rtn_data","data":[{"trade":{"acc":{"accounts":{"CNY":{"currency":"CNY","pre_balance":1000.0,)"
            R"("balance":1000.0,"client_equity":0.0,"available":900.0,"float_profit":0.0,"position_profit":0.0,)"
            R"("close_profit":0.0,"frozen_margin":0.0,"margin":0.0,"frozen_commission":0.0,"commission":0.0,)"
            R"("frozen_premium":0.0,"premium":0.0,"deposit":0.0,"withdraw":0.0,"risk_ratio":0.0}}}},)"
            R"("snapshots":{"1640995200000000000":{"accounts":{"CNY":{"currency":"CNY","pre_balance":1000.0,)"
            R"("balance":1000.0,"client_equity":0.0,"available":900.0,"float_profit":0.0,"position_profit":0.0,)"
            R"("close_profit":0.0,"frozen_margin":0.0,"margin":0.0,"frozen_commission":0.0,"commission":0.0,)"
            R"("frozen_premium":0.0,"premium":0.0,"deposit":0.0,"withdraw":0.0,"risk_ratio":0.0}}}}}]})");

  // An order arrives and the clock moves on: the order and the new snapshot.
  db->ReplaceRecord(MakeOrder(1));
  // With the clock at kT2 the snapshot key is new, so the whole unchanged account is sent again
  // under "1640995201000000000".
  ostrel::MockDateTime(kT2);
  EXPECT_EQ(gui->GetLatestDiff("1"),
            R"({"aid":"rtn_data","data":[{"trade":{"acc":{"orders":{"7":{"order_id":"7","exchange_order_id":"",)"
            R"("exchange_id":"SHFE","instrument_id":"cu2201","volume_orign":2,"volume_left":2,"limit_price":70000.5,)"
            R"("insert_date_time":1640995200000000000,"last_msg":"","direction":"SELL","offset":"CLOSETODAY",)"
            R"("status":"ALIVE"}}}},)"
            R"("snapshots":{"1640995201000000000":{"accounts":{"CNY":{"currency":"CNY","pre_balance":1000.0,)"
            R"("balance":1000.0,"client_equity":0.0,"available":900.0,"float_profit":0.0,"position_profit":0.0,)"
            R"("close_profit":0.0,"frozen_margin":0.0,"margin":0.0,"frozen_commission":0.0,"commission":0.0,)"
            R"("frozen_premium":0.0,"premium":0.0,"deposit":0.0,"withdraw":0.0,"risk_ratio":0.0}}}}}]})");

  // Below the tolerance nothing is sent; the order's fill and a balance move of 0.000002 are.
  db->ReplaceRecord(MakeAccount(1000.0000005));
  // 1000.0000005 differs from the last sent 1000 by 5e-7, which is below the tolerance, so no
  // frame is produced.
  EXPECT_EQ(gui->GetLatestDiff("1"), "");
  // A difference of 2e-6 exceeds the tolerance, so balance is sent both in trade and in the kT2
  // snapshot, together with the order's two changed leaves.
  db->ReplaceRecord(MakeAccount(1000.000002));
  db->ReplaceRecord(MakeOrder(2));
  EXPECT_EQ(gui->GetLatestDiff("1"),
            R"({"aid":"rtn_data","data":[{"trade":{"acc":{"accounts":{"CNY":{"balance":1000.000002}},)"
            R"("orders":{"7":{"volume_left":0,"status":"FINISHED"}}}},)"
            R"("snapshots":{"1640995201000000000":{"accounts":{"CNY":{"balance":1000.000002}}}}}]})");

  // A quote that sorts first shifts the array: both elements changed, none is padding here;
  // then a K-line series appended at the end is sent behind a null for the unchanged ones.
  registry->QuoteAppend("CFFEX.IF2201");
  // "CFFEX.IF2201" sorts before "SHFE.cu2201", so index 0 and index 1 both hold new values.
  EXPECT_EQ(gui->GetLatestDiff("1"),
            R"({"aid":"rtn_data","data":[{"subscribed":[{"symbol":"CFFEX.IF2201"},{"symbol":"SHFE.cu2201"}]}]})");
  // The K-line and tick entries land at indices 2 and 3 behind the two unchanged quotes, which are
  // sent as null padding.
  registry->klineAppend({"SHFE.cu2201"}, 60000000000L);
  registry->TickAppend("SHFE.cu2201", 0);
  EXPECT_EQ(gui->GetLatestDiff("1"),
            R"({"aid":"rtn_data","data":[{"subscribed":[null,null,{"symbol":["SHFE.cu2201"],)"
            R"("dur_nano":60000000000},{"symbol":"SHFE.cu2201","dur_nano":0}]}]})");

  // A value that becomes null is not signalled; the browser keeps the old one.
  auto nan_balance = MakeAccount(kNaN);
  // Keeps available at the value already sent, so only the balance, now NaN and written as null,
  // differs, and a null is never sent.
  nan_balance->available = 900;
  nan_balance->balance = kNaN;
  db->ReplaceRecord(nan_balance);
  EXPECT_EQ(gui->GetLatestDiff("1"), "");
}

// Each connection id keeps its own last-sent document. An id with no history receives the full
// document, and Forget drops an id's history.
TEST_F(GuiDocumentTest, ConnectionsGetIndependentDiffsAndAForgottenOneStartsOver) {
  auto gui = MakeDocument();
  db->ReplaceRecord(MakeAccount(1000));
  // The first frame for "a" is the whole document, including the balance of 1000.
  const std::string first = gui->GetLatestDiff("a");
  ASSERT_FALSE(first.empty());
  db->ReplaceRecord(MakeAccount(2000));
  EXPECT_NE(gui->GetLatestDiff("a"), "");
  // "b" never saw anything: the whole document, with the new balance.
  const std::string b = gui->GetLatestDiff("b");
  EXPECT_NE(b.find(R"("balance":2000.0)"), std::string::npos);
  EXPECT_NE(b.find(R"("action")"), std::string::npos);
  // "a" already received the 2000 balance above, so nothing is left to send.
  EXPECT_EQ(gui->GetLatestDiff("a"), "");
  gui->Forget("a");
  // After Forget, "a" is treated as new, and its frame equals b's byte for byte.
  EXPECT_EQ(gui->GetLatestDiff("a"), b);
}

// BuildDocument fills one document per pass, and passing it to GetLatestDiff diffs each
// connection's history against that single build.
TEST_F(GuiDocumentTest, OneDocumentPerPassServesPagesAtDifferentPoints) {
  auto gui = MakeDocument();
  db->ReplaceRecord(MakeAccount(1000));
  auto first = std::make_shared<rapidjson::Document>();
  gui->BuildDocument(*first);
  // "old" records the first build as sent.
  ASSERT_NE(gui->GetLatestDiff("old", first), "");

  db->ReplaceRecord(MakeAccount(2000));
  auto pass = std::make_shared<rapidjson::Document>();
  gui->BuildDocument(*pass);
  const std::string fresh = gui->GetLatestDiff("new1", pass);
  // Two ids with no history compared against the same build get identical full frames.
  EXPECT_EQ(gui->GetLatestDiff("new2", pass), fresh);  // same history, same frame
  // "old" has seen the 1000 build, so it gets only the balance. The snapshot key is still kT1
  // because the clock has not moved.
  EXPECT_EQ(gui->GetLatestDiff("old", pass),
            R"({"aid":"rtn_data","data":[{"trade":{"acc":{"accounts":{"CNY":{"balance":2000.0}}}},)"
            R"("snapshots":{"1640995200000000000":{"accounts":{"CNY":{"balance":2000.0}}}}}]})");
  // Within the pass every page is now up to date.
  for (const char* id : {"old", "new1", "new2"}) EXPECT_EQ(gui->GetLatestDiff(id, pass), "") << id;
}

// Created with start kT1 and end kT2; the frame shows current_dt equal to start_dt while the
// backtest clock stands.
TEST_F(GuiDocumentTest, BacktestModeShowsTheClockAndSendsNothingWhileItStands) {
  auto service = ostrel::md::BackTestService::Create(kT1, kT2);
  auto gui = MakeDocument(service);
  const std::string frame = gui->GetLatestDiff("1");
  EXPECT_NE(frame.find(R"("mode":"backtest")"), std::string::npos);
  EXPECT_NE(frame.find(R"("_zelvar_backtest":{"start_dt":1640995200000000000,"end_dt":1640995201000000000,)"
                       R"("current_dt":1640995200000000000})"),
            std::string::npos);
  // Not finished: no report path, whatever is stored.
  auto report = std::make_shared<Zelvar2::ProfitReport>();
  report->account_key = "acc";
  gui->SetReport(report);
  EXPECT_EQ(gui->GetLatestDiff("1"), "");
}

// Records whose _user_key is "acc2" are filtered out of this "acc" document, so neither the
// "orders" nor the "positions" key appears at all.
TEST_F(GuiDocumentTest, OtherAccountsRecordsStayOutOfTheViews) {
  auto gui = MakeDocument();
  auto other = MakeOrder(1);
  other->_user_key = "acc2";
  db->ReplaceRecord(other);
  auto position = std::make_shared<future::Position>();
  position->_user_key = "acc2";
  position->exchange_id = "SHFE";
  position->instrument_id = "cu2201";
  db->ReplaceRecord(position);
  const std::string frame = gui->GetLatestDiff("1");
  EXPECT_EQ(frame.find("orders"), std::string::npos);
  EXPECT_EQ(frame.find("positions"), std::string::npos);
}

// ---- the writer ----

TEST(WebDataSerializer, PositionSkipsNaNNumbersAndSumsBothBlocksOfASide) {
  // pos_long is 6 (2 + 1 from long_a plus 3 from long_b) and pos_short is 1. close_profit sums to
  // 3.0 (1 + 2). float_profit_long is 5.0 and float_profit_short is -1.5. The overall
  // "float_profit" is omitted because short_b's NaN enters the sum.
  future::Position p;
  p.exchange_id = "SHFE";
  p.instrument_id = "cu2201";
  p.long_a.volume_his = 2;
  p.long_a.volume_today = 1;
  p.long_b.volume_today = 3;
  p.short_a.volume_his = 1;
  p.long_a.open_price = kNaN;          // "open_price_long" left out
  p.short_b.float_profit = kNaN;       // the sum "float_profit" left out
  p.long_a.float_profit = 5;
  p.short_a.float_profit = -1.5;
  p.long_a.close_profit = 1;
  p.long_b.close_profit = 2;
  EXPECT_EQ(Write(p),
            R"({"exchange_id":"SHFE","instrument_id":"cu2201","pos_long_his":2,"pos_long_today":1,)"
            R"("pos_short_his":1,"pos_short_today":0,"open_price_short":0.0,"open_cost_long":0.0,)"
            R"("open_cost_short":0.0,"position_price_long":0.0,"position_price_short":0.0,"position_cost_long":0.0,)"
            R"("position_cost_short":0.0,"float_profit_long":5.0,"float_profit_short":-1.5,)"
            R"("position_profit_long":0.0,"position_profit_short":0.0,"position_profit":0.0,"pos_long":6,)"
            R"("pos_short":1,"close_profit":3.0})");
}

TEST(WebDataSerializer, EnumerationTextsAndNumbersThatAreNotFinite) {
  struct Case {
    int direction, offset, status;
    const char* texts;
  };
  // direction 0/1/2 maps to BUY/SELL/UNKNOWN. offset 0/1/2/6 maps to
  // OPEN/CLOSE/CLOSETODAY/UNKNOWN. status 1/2 maps to ALIVE/FINISHED.
  const Case cases[] = {
      {0, 0, 1, R"("direction":"BUY","offset":"OPEN","status":"ALIVE")"},
      {1, 2, 1, R"("direction":"SELL","offset":"CLOSETODAY","status":"ALIVE")"},
      {2, 6, 2, R"("direction":"UNKNOWN","offset":"UNKNOWN","status":"FINISHED")"},
      {0, 1, 2, R"("direction":"BUY","offset":"CLOSE","status":"FINISHED")"},
      {9, 3, 0, R"("direction":"","offset":"","status":"")"},  // outside the tables: empty text
  };
  for (const auto& c : cases) {
    future::Order o;
    o.direction = c.direction;
    o.offset = c.offset;
    o.status = c.status;
    o.limit_price = kNaN;  // kept as a member, written as null: frames never carry NaN
    const std::string text = Write(o);
    EXPECT_NE(text.find(c.texts), std::string::npos) << text;
    EXPECT_NE(text.find(R"("limit_price":null)"), std::string::npos) << text;
  }
  // trade_id is written from exchange_trade_id, and an infinite price is written as null just like
  // NaN.
  future::Trade t;
  t.exchange_trade_id = "T9";
  t.price = std::numeric_limits<double>::infinity();
  const std::string trade = Write(t);
  EXPECT_NE(trade.find(R"("trade_id":"T9","exchange_trade_id":"T9")"), std::string::npos) << trade;
  EXPECT_NE(trade.find(R"("price":null)"), std::string::npos) << trade;
}

// account_key and end_balance are not written. The float 0.1f widened to double prints as
// 0.10000000149011612, and sharpe_ratio appears twice, as "sharpe_ratio" and "sharpe_ratio1".
TEST(WebDataSerializer, ReportWidensFloatsAndRepeatsTheSharpeRatio) {
  Zelvar2::ProfitReport r;
  r.account_key = "not written";
  r.end_balance = 42;  // not written
  r.ror = 0.1f;
  r.sharpe_ratio = 1.5f;
  r.start_date = "2022-01-04";
  r.end_date = "2022-01-05";
  r.finished = true;
  r.punchline = "p";
  EXPECT_EQ(Write(r),
            R"({"annual_yield":0.0,"start_date":"2022-01-04","end_date":"2022-01-05","start_balance":0.0,)"
            R"("open_times":0,"close_times":0,"finished":true,"balance":0.0,"commission":0.0,"init_balance":0.0,)"
            R"("loss_value":0.0,"loss_volumes":0.0,"max_drawdown":0.0,"profit_loss_ratio":0.0,"profit_value":0.0,)"
            R"("profit_volumes":0.0,"ror":0.10000000149011612,"sharpe_ratio":1.5,"sharpe_ratio1":1.5,)"
            R"("winning_rate":0.0,"zelvar_punchline":"p"})");
}

TEST(WebDataSerializer, TradeMapsOptionalMembersAndNullEntries) {
  Zelvar2::WebTrade empty;
  // Even an empty trade writes "accounts" as an empty object, while empty "orders" is left out.
  EXPECT_EQ(Write(empty), R"({"accounts":{}})");
  Zelvar2::WebTrade t;
  t.accounts["CNY"] = nullptr;
  auto b = std::make_shared<ostrel::ContentNode<future::Order>>();
  b->latest = std::make_shared<future::Order>();
  t.orders["b"] = b;
  // A node with no latest version is written as null, just like a null pointer entry. Orders come
  // out in key order, "a" before "b".
  t.orders["a"] = std::make_shared<ostrel::ContentNode<future::Order>>();  // no version yet
  const std::string text = Write(t);
  // rfind with position 0 only matches at the start, so this checks that the text begins with the
  // prefix.
  EXPECT_EQ(text.rfind(R"({"accounts":{"CNY":null},"orders":{"a":null,"b":{"order_id":"")", 0), 0u) << text;
}

// ---- the diff ----

rapidjson::Document Parse(const char* text) {
  // The text "null" parses to a null document, which stands for a connection with no history.
  rapidjson::Document d;
  d.Parse(text);
  return d;
}

// Each case diffs "last" against "now". A diff rendered as "null" means nothing to send.
TEST(GuiDiff, MergeDiffComparesLeavesByKind) {
  struct Case {
    const char* last;
    const char* now;
    const char* diff;  // "null": nothing to send
  };
  const Case cases[] = {
      {"null", R"({"a":1,"b":{},"c":[],"d":null})", R"({"a":1})"},
      {R"({"x":1.0})", R"({"x":1.0000005})", "null"},
      {R"({"x":1.0})", R"({"x":1.000002})", R"({"x":1.000002})"},
      {R"({"x":1})", R"({"x":1.0})", "null"},           // an integer read as a double
      {R"({"x":"1"})", R"({"x":1.0})", R"({"x":1.0})"},  // another kind counts as changed
      {R"({"s":"ab"})", R"({"s":"ab"})", "null"},
      {R"({"i":5000000000})", R"({"i":5000000001})", R"({"i":5000000001})"},
      {R"({"t":true})", R"({"t":false})", R"({"t":false})"},
      {R"({"t":1})", R"({"t":false})", "null"},  // both not true
      {R"({"v":5})", R"({"v":null})", "null"},   // removals are never sent
      {R"({"r":[1,2]})", R"({"r":[1,3,4]})", R"({"r":[null,3,4]})"},
      {R"({"r":[1]})", R"({"r":{"0":1}})", R"({"r":{"0":1}})"},  // a member name never indexes an array
      {R"({"0":{"1":2}})", R"({"0":{"1":3}})", R"({"0":{"1":3}})"},
  };
  for (const auto& c : cases) {
    rapidjson::Document last = Parse(c.last);
    rapidjson::Document now = Parse(c.now);
    rapidjson::Document diff;
    // Numbers compare by value within a tolerance between 5e-7 and 2e-6, so 1 against 1.0 is
    // unchanged. Booleans compare only as "is true", so 1 against false is unchanged. Array
    // elements that are unchanged become null, and new ones are appended. A different kind of
    // value, such as an object where an array was, counts as changed.
    GuiDocument::MergeDiff(last, now, diff);
    EXPECT_EQ(GuiDocument::ToString(diff), c.diff) << c.last << " -> " << c.now;
  }
}

TEST(GuiDiff, GetPathListsEveryLeafNullsIncludedButNoEmptyContainers) {
  rapidjson::Document d = Parse(R"({"a":{"b":[1,{"c":null}],"e":{}},"f":[],"g~/":true})");
  std::vector<rapidjson::Pointer> paths;
  // Starting from the empty pointer, this collects one pointer per leaf in document order. {} and
  // [] give none, and a null counts as a leaf. "g~/" is escaped per JSON Pointer as "~0~1".
  GuiDocument::GetPath(d, rapidjson::Pointer(), paths);
  std::vector<std::string> texts;
  for (const auto& p : paths) {
    rapidjson::StringBuffer out;
    p.Stringify(out);
    texts.push_back(out.GetString());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"/a/b/0", "/a/b/1/c", "/g~0~1"}));
}

}  // namespace
