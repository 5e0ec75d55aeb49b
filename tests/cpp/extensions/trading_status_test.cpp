/*
 * Tests TradingStatusWorker against a local websocket TestServer whose log records each connection
 * open and close, each received header and each text the worker sends. Each fixture test uses a
 * manual clock, points the worker at the server through environment variables, and builds the
 * worker with a token. Symbols are registered with SubInstruments and sent as one subscription
 * covering every symbol. Texts pushed by the server are each answered with a peek_message and
 * queued, and RunOnce later drains the queue into the statuses map. The Subscribe, Send and
 * Deliver helpers wait on the server log so that each check runs only after the network side has
 * finished.
 */
#include "extensions/trading_status.h"

#include <stdlib.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/test_server.h"
#include "ostrel/test_control.h"
#include "record_store/node_db.h"

namespace {

using zvtest::TestServer;

// Log line for a received peek_message; the worker sends one for every text it receives, so
// counting these tells how many texts were handled.
const std::string kPeek = "recv {\"aid\":\"peek_message\"}";
// The prefix stops after the comma and space so that it matches every subscription, whatever its
// ins_list.
const std::string kSubscribe = "recv {\"aid\":\"subscribe_trading_status\", ";

// Symbol and status are pasted in unescaped, so callers pass only text that keeps the JSON valid,
// e.g. Status("SHFE.cu2201", "CONTINOUS") yields
// {"aid":"rtn_data","data":[{"trading_status":{"SHFE.cu2201":{"symbol":"SHFE.cu2201","trade_status":"CONTINOUS"}}}]}.
std::string Status(const std::string& symbol, const std::string& status) {
  return "{\"aid\":\"rtn_data\",\"data\":[{\"trading_status\":{\"" + symbol + "\":{\"symbol\":\"" + symbol +
         "\",\"trade_status\":\"" + status + "\"}}}]}";
}

// Elements that count how many of them are alive.
struct Counted {
  // Constructions minus destructions across all instances; each round below expects it to be back
  // at zero.
  static int alive;
  Counted() { ++alive; }
  Counted(const Counted&) { ++alive; }
  // Assignment creates no object, so it leaves the count alone.
  Counted& operator=(const Counted&) = default;
  ~Counted() { --alive; }
};
int Counted::alive = 0;

TEST(DrainingSpscQueue, DestroysTheElementsLeftInIt) {
  // Capacity 4 and 6 pushes, then 4 - left pops; e.g. left = 3 pops once, leaving 3 queued plus
  // out, so alive is 4.
  for (const int left : {0, 1, 3, 4}) {
    ASSERT_EQ(Counted::alive, 0);
    {
      DrainingSpscQueue<Counted, 4> queue;
      for (int i = 0; i < 6; ++i) queue.push(Counted());  // the last two do not fit
      Counted out;
      for (int i = 0; i < 4 - left; ++i) ASSERT_TRUE(queue.pop(out));
      EXPECT_EQ(Counted::alive, left + 1);
    }
    // Leaving the scope must destroy out and every element still queued.
    EXPECT_EQ(Counted::alive, 0) << left << " left";
  }
}

class TradingStatusWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ostrel::testing::ResetAll();
    // Set before the api is created.
    ostrel::testing::UseManualClock(1000000000000LL);
    api = ostrel::ZvApi::Create(ostrel::ZvApiOptions(), nullptr);
    server = std::make_unique<TestServer>();
    // Set before each ConnectServer; the tests below change the URL between calls, and the next
    // call uses the new one.
    setenv("ZELVAR2_CA_FILE", (zvtest::CertDir() + "/ca.pem").c_str(), 1);
    PointAt(server->Url());
    worker = std::make_shared<TradingStatusWorker>(api, structlog::Logger::Root(), "s3cret-t0ken");
  }
  void TearDown() override {
    // The worker goes before the api it was built with is stopped.
    worker.reset();
    api->Stop();
    ostrel::testing::ResetAll();
    unsetenv("ZELVAR2_CA_FILE");
    unsetenv("ZELVAR2_TRADING_STATUS_URL");
  }
  static void PointAt(const std::string& url) { setenv("ZELVAR2_TRADING_STATUS_URL", url.c_str(), 1); }

  // Subscribes and waits until the service has the subscription.
  void Subscribe(const std::string& symbol) {
    // Only new symbols may be passed: a repeated symbol sends nothing (see SubscriptionBytes), and
    // the wait would then time out.
    const size_t before = server->log.CountPrefix(kSubscribe);
    worker->SubInstruments(symbol);
    ASSERT_TRUE(server->log.WaitFor([&] { return server->log.CountPrefix(kSubscribe) > before; }));
  }
  // Sends the texts and waits until each was acknowledged: each is then in the worker's queue, or
  // dropped when the queue was full.
  void Send(const std::vector<std::string>& texts) {
    // Waits for an open session (more opens than closes), since pushed texts need one to arrive.
    ASSERT_TRUE(server->log.WaitFor([&] { return server->log.Count("open") > server->log.Count("close"); }));
    const size_t before = server->log.Count(kPeek);
    for (const auto& text : texts) server->server->Push(text);
    // Exactly one peek per text, so before + N peeks means all N texts were handled.
    ASSERT_TRUE(server->log.WaitCount(kPeek, before + texts.size()));
  }
  // Sends the texts, then drains them.
  void Deliver(const std::vector<std::string>& texts) {
    ASSERT_NO_FATAL_FAILURE(Send(texts));
    worker->RunOnce();
  }
  // at throws for a symbol never subscribed.
  std::string StatusOf(const std::string& symbol) { return worker->statuses.at(symbol)->trade_status; }

  std::shared_ptr<ostrel::ZvApi> api;
  std::unique_ptr<TestServer> server;
  std::shared_ptr<TradingStatusWorker> worker;
};

TEST_F(TradingStatusWorkerTest, HandshakeHeadersInOrderAndTheTokenNeverLogged) {
  std::ostringstream log;
  structlog::SetOutput(&log);
  // ConnectServer returns the worker itself.
  ASSERT_EQ(worker->ConnectServer(), worker);
  EXPECT_TRUE(worker->connected());
  EXPECT_EQ(worker->ConnectServer(), worker);  // connected: returns at once
  ASSERT_TRUE(server->log.WaitCount("open", 1));
  std::vector<std::string> headers;
  for (const auto& e : server->log.All()) {
    if (e.rfind("header ", 0) == 0) headers.push_back(e.substr(7));
  }
  ASSERT_GE(headers.size(), 2u);
  // Only the last two headers are checked, and their order matters.
  EXPECT_EQ(std::vector<std::string>(headers.end() - 2, headers.end()),
            (std::vector<std::string>{"Authorization: Bearer s3cret-t0ken", "Agent: zelvar2"}));

  // A failed attempt logs too; neither record shows the token.
  TestServer rogue("rogue");
  PointAt(rogue.Url());
  auto other = std::make_shared<TradingStatusWorker>(api, structlog::Logger::Root(), "s3cret-t0ken");
  // The rogue server's certificate does not verify against the CA file, so this attempt fails.
  EXPECT_THROW(other->ConnectServer(), std::runtime_error);
  // Restored before the local stream goes out of scope, so later logging does not write into it.
  structlog::SetOutput(&std::cerr);
  EXPECT_NE(log.str().find("websocket open"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("websocket connection failed"), std::string::npos) << log.str();
  EXPECT_EQ(log.str().find("s3cret-t0ken"), std::string::npos) << log.str();
}

TEST_F(TradingStatusWorkerTest, SubscriptionBytes) {
  worker->ConnectServer();
  struct Case {
    std::string symbol;
    std::string sent;  // empty: nothing is sent
  };
  // Each subscription lists the whole symbol set, sorted by bytes and comma joined; quote,
  // backslash and control bytes are JSON-escaped, and a repeated symbol sends nothing.
  const std::vector<Case> cases = {
      {"SHFE.cu2201", R"({"aid":"subscribe_trading_status", "ins_list":"SHFE.cu2201"})"},
      {"CFFEX.IF2101", R"({"aid":"subscribe_trading_status", "ins_list":"CFFEX.IF2101,SHFE.cu2201"})"},
      {"SHFE.cu2201", ""},
      {"SHFE.\"x\\y", R"({"aid":"subscribe_trading_status", "ins_list":"CFFEX.IF2101,SHFE.\"x\\y,SHFE.cu2201"})"},
      {std::string("a\nb\x01", 4),
       R"({"aid":"subscribe_trading_status", "ins_list":"CFFEX.IF2101,SHFE.\"x\\y,SHFE.cu2201,a\u000ab\u0001"})"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    worker->SubInstruments(c.symbol);
    if (!c.sent.empty()) expected.push_back("recv " + c.sent);
  }
  // Waits until at least as many subscriptions as expected have arrived, then compares them in
  // arrival order.
  ASSERT_TRUE(server->log.WaitFor([&] { return server->log.CountPrefix(kSubscribe) >= expected.size(); }));
  std::vector<std::string> sent;
  for (const auto& e : server->log.All()) {
    if (e.rfind(kSubscribe, 0) == 0) sent.push_back(e);
  }
  EXPECT_EQ(sent, expected);
  // The fixed part before the symbol list is 47 bytes.
  EXPECT_EQ(std::string(R"({"aid":"subscribe_trading_status", "ins_list":")").size(), 47u);
  // Four distinct symbols, each holding an empty record from subscription until a status arrives.
  EXPECT_EQ(worker->statuses.size(), 4u);
  for (const auto& entry : worker->statuses) {
    EXPECT_EQ(entry.second->symbol, entry.first);
    EXPECT_EQ(entry.second->trade_status, "");
  }
}

TEST_F(TradingStatusWorkerTest, StatusMapping) {
  // Instrument nodes: one published twice (prev_snapshot set), one published once.
  {
    auto db = api->GetNodeDb();
    // The node db is changed under its own mutex.
    std::lock_guard<std::recursive_mutex> lock(db->mutex());
    auto record = std::make_shared<const ostrel::md::Instrument>();
    auto twice = std::make_shared<ostrel::ContentNode<ostrel::md::Instrument>>();
    // With a prev_snapshot, BEFORETRADING is stored as AUCTIONORDERING; without one, or with no
    // node at all, it is stored as NOTRADING.
    twice->latest = twice->snapshot = twice->prev_snapshot = record;
    auto once = std::make_shared<ostrel::ContentNode<ostrel::md::Instrument>>();
    once->latest = once->snapshot = record;
    db->NodeMap<ostrel::md::Instrument>()["SHFE.cu2201"] = twice;
    db->NodeMap<ostrel::md::Instrument>()["SHFE.ag2201"] = once;
  }
  struct Case {
    const char* symbol;
    const char* received;
    const char* stored;
  };
  // AUCTIONORDERING, CONTINOUS and NOTRADING are stored as received; anything else, including
  // lowercase, CLOSED and empty, is stored as NOTRADING.
  const Case cases[] = {
      {"SHFE.cu2201", "BEFORETRADING", "AUCTIONORDERING"},  // with an earlier snapshot
      {"SHFE.ag2201", "BEFORETRADING", "NOTRADING"},        // without one
      {"DCE.m2201", "BEFORETRADING", "NOTRADING"},          // no record at all
      {"CZCE.SR201", "AUCTIONORDERING", "AUCTIONORDERING"},
      {"CFFEX.IF2101", "CONTINOUS", "CONTINOUS"},
      {"INE.sc2201", "NOTRADING", "NOTRADING"},
      {"SHFE.rb2201", "continous", "NOTRADING"},
      {"SHFE.zn2201", "CLOSED", "NOTRADING"},
      {"SHFE.al2201", "", "NOTRADING"},
  };
  worker->ConnectServer();
  for (const auto& c : cases) worker->SubInstruments(c.symbol);
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.push_back(Status(c.symbol, c.received));
  Deliver(texts);
  for (const auto& c : cases) EXPECT_EQ(StatusOf(c.symbol), c.stored) << c.symbol << " " << c.received;

  // The record is shared and changed in place; document order, the later element wins.
  auto record = worker->statuses.at("SHFE.cu2201");
  // One text with two data elements, which both set SHFE.cu2201; the pointer taken above sees the
  // final value AUCTIONORDERING.
  Deliver({R"({"data":[{"trading_status":{"SHFE.cu2201":{"trade_status":"CONTINOUS"},"CFFEX.IF2101":{"trade_status":"NOTRADING"}}},)"
           R"({"trading_status":{"SHFE.cu2201":{"trade_status":"AUCTIONORDERING"}}}]})"});
  EXPECT_EQ(record->trade_status, "AUCTIONORDERING");
  EXPECT_EQ(StatusOf("CFFEX.IF2101"), "NOTRADING");
}

TEST_F(TradingStatusWorkerTest, MalformedMessagesChangeNothingAndAreEachAcknowledgedOnce) {
  worker->ConnectServer();
  Subscribe("SHFE.cu2201");
  Subscribe("SHFE.\"x");
  Deliver({Status("SHFE.cu2201", "CONTINOUS")});
  ASSERT_EQ(StatusOf("SHFE.cu2201"), "CONTINOUS");
  // Each text breaks the shape at a different depth: not JSON, wrong types, missing or non-string
  // trade_status, an unsubscribed symbol, trailing bytes, and an embedded NUL.
  const std::vector<std::string> texts = {
      "not json",
      "",
      "[1,2]",
      "\"data\"",
      R"({"data":{}})",
      R"({"data":"x"})",
      R"({"data":[1,"x",null,[],{"other":1}]})",
      R"({"data":[{"trading_status":[]}]})",
      R"({"data":[{"trading_status":"SHFE.cu2201"}]})",
      R"({"data":[{"trading_status":{"SHFE.cu2201":"NOTRADING"}}]})",
      R"({"data":[{"trading_status":{"SHFE.cu2201":{}}}]})",
      R"({"data":[{"trading_status":{"SHFE.cu2201":{"trade_status":5}}}]})",
      R"({"data":[{"trading_status":{"SHFE.cu2201":{"trade_status":null}}}]})",
      R"({"data":[{"trading_status":{"UNKNOWN.x1":{"trade_status":"NOTRADING"}}}]})",
      R"({"data":[{"trading_status":{"SHFE.cu2201":{"trade_status":"NOTRADING"}}}]} x)",
      std::string(R"({"data":[{"trading_status":{"SHFE.cu2201":{"trade_status":"NOTRA)") + '\0' + "DING\"}}}]}",
  };
  for (const auto& text : texts) {
    const size_t before = server->log.Count(kPeek);
    Deliver({text});
    // A rejected text is still acknowledged exactly once.
    EXPECT_EQ(server->log.Count(kPeek), before + 1) << text;
    EXPECT_EQ(StatusOf("SHFE.cu2201"), "CONTINOUS") << text;
    // The unsubscribed UNKNOWN.x1 is not added.
    EXPECT_EQ(worker->statuses.size(), 2u) << text;
  }
  // A symbol with a quote, escaped in the service's JSON, and a leading byte-order mark.
  Deliver({"\xEF\xBB\xBF" R"({"data":[{"trading_status":{"SHFE.\"x":{"trade_status":"CONTINOUS"}}}]})"});
  EXPECT_EQ(StatusOf("SHFE.\"x"), "CONTINOUS");
}

TEST_F(TradingStatusWorkerTest, AFullQueueDropsTheTextButStillAcknowledgesIt) {
  worker->ConnectServer();
  Subscribe("SHFE.cu2201");
  // 10001 texts exceed what the queue holds, so texts arriving while it is full, including the
  // final CONTINOUS, are dropped.
  std::vector<std::string> texts(10000, Status("SHFE.cu2201", "AUCTIONORDERING"));
  texts.push_back(Status("SHFE.cu2201", "CONTINOUS"));
  Deliver(texts);
  // Every text is acknowledged, dropped or not.
  EXPECT_EQ(server->log.Count(kPeek), 10001u);
  EXPECT_EQ(StatusOf("SHFE.cu2201"), "AUCTIONORDERING");
  // RunOnce emptied the queue, so a new text is kept again.
  Deliver({Status("SHFE.cu2201", "NOTRADING")});  // the queue is empty again
  EXPECT_EQ(StatusOf("SHFE.cu2201"), "NOTRADING");
}

// A worker that goes with texts it never drained frees them (LeakSanitizer reports them otherwise).
TEST_F(TradingStatusWorkerTest, TextsLeftInTheQueueGoWithTheWorker) {
  worker->ConnectServer();
  Subscribe("SHFE.cu2201");
  Send(std::vector<std::string>(5, Status("SHFE.cu2201", "CONTINOUS")));
  std::weak_ptr<TradingStatusWorker> weak = worker;
  // The worker goes with five undrained texts still queued.
  worker.reset();
  EXPECT_TRUE(weak.expired());
}

TEST_F(TradingStatusWorkerTest, RefusedConnectionsRaiseWithinTheBoundAndALaterCallConnects) {
  TestServer rogue("rogue");
  struct Case {
    std::string url;
    std::string text;
  };
  const std::vector<Case> cases = {
      {rogue.Url(), "交易状态服务连接失败: tls: certificate verify failed"},
      {"ws://localhost:" + std::to_string(server->server->port()) + "/status",
       "交易状态服务地址无效 (仅支持 wss://): ws://localhost:"},
  };
  for (const auto& c : cases) {
    PointAt(c.url);
    const auto start = std::chrono::steady_clock::now();
    try {
      worker->ConnectServer();
      ADD_FAILURE() << c.url << " connected";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.text, 0), 0u) << e.what();
    }
    // Each failure returns within kConnectWaitMs.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(TradingStatusWorker::kConnectWaitMs));
    EXPECT_FALSE(worker->connected());
  }
  // Neither case opened a session on the rogue server.
  EXPECT_EQ(rogue.log.Count("open"), 0u);
  PointAt(server->Url());
  // The same worker connects after earlier failed calls.
  worker->ConnectServer();
  EXPECT_TRUE(worker->connected());
}

TEST_F(TradingStatusWorkerTest, AfterAServerRestartTheFullSubscriptionIsSentAgainAndStatusesFlow) {
  worker->ConnectServer();
  Subscribe("SHFE.cu2201");
  Subscribe("CFFEX.IF2101");
  Deliver({Status("SHFE.cu2201", "CONTINOUS")});
  const uint16_t port = server->server->port();
  // A new server on the same port; the worker reconnects on its own.
  server.reset();
  server = std::make_unique<TestServer>("server", port);
  // After reconnecting, the worker sends one subscription holding both symbols in sorted order.
  const std::string full = kSubscribe + R"("ins_list":"CFFEX.IF2101,SHFE.cu2201"})";
  ASSERT_TRUE(server->log.WaitCount(full, 1));
  Deliver({Status("SHFE.cu2201", "NOTRADING")});
  EXPECT_EQ(StatusOf("SHFE.cu2201"), "NOTRADING");
}

TEST_F(TradingStatusWorkerTest, TheNetworkThreadHoldsNoReferenceToTheWorker) {
  worker->ConnectServer();
  Subscribe("SHFE.cu2201");
  std::weak_ptr<TradingStatusWorker> weak = worker;
  worker.reset();  // joins the network thread; the service sees the connection end
  EXPECT_TRUE(weak.expired());
  // The server logs the close once the worker has gone.
  ASSERT_TRUE(server->log.WaitCount("close", 1));
}

TEST_F(TradingStatusWorkerTest, UnconnectedWorkerKeepsSymbolsAndDrainsNothing) {
  worker->SubInstruments("SHFE.cu2201");
  // With no connection there is nothing queued, so the record keeps its empty status.
  worker->RunOnce();
  EXPECT_EQ(StatusOf("SHFE.cu2201"), "");
  // The symbol travels with the subscription sent once a session opens.
  worker->ConnectServer();
  ASSERT_TRUE(server->log.WaitCount(kSubscribe + R"("ins_list":"SHFE.cu2201"})", 1));
}

}  // namespace
