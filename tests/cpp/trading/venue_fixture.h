/*
 * Sets up one core with the trading venue and a ScriptedMarket service, a table of contract terms
 * that quotes are built from, and helpers that send commands and read back orders, trades,
 * positions and accounts. Quotes reach the store in one of two ways: SetQuote replaces the record
 * between cycles, and MarketQuote queues it for ScriptedMarket to append inside the next cycle.
 * Both then run cycles until the core is idle. Commands go through Send, which stamps the user key
 * and waits synchronously for the answer. Every lookup joins the user key, the unit and a symbol
 * or id with '|'.
 */
#pragma once

// A core with the trading venue and a scripted market: contracts and quotes are set by the
// test, either replaced in the store between cycles or appended by a market service inside
// the next cycle, so every number of the venue can be computed by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "ostrel/account_his_store.h"
#include "ostrel/service.h"
#include "ostrel/test_control.h"
#include "ostrel/time.h"
#include "ostrel/trading.h"
#include "ostrel/zv_api.h"
#include "record_store/commands.h"
#include "record_store/node_db.h"

namespace tradingtest {

using ostrel::md::Instrument;
namespace future = ostrel::future;

// NaN marks a missing price: in Insert it makes a market order, and in MakeQuote it empties that
// side of the book.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Nanoseconds per second, since clock and date values are counted in nanoseconds.
constexpr int64_t kSec = 1000000000LL;
// Monday 2024-06-03 10:00:00 UTC+8.
constexpr int64_t kMonday10h = 1717380000LL * kSec;
// One day in nanoseconds.
constexpr int64_t kDay = 86400LL * kSec;

// Appends the quotes queued by the test in its next cycle, as the market does.
class ScriptedMarket : public ostrel::Service {
 public:
  // Function-local statics give every ScriptedMarket one shared queue and one host pointer. SetUp
  // clears the queue so that no quote carries over from an earlier test.
  static std::deque<std::shared_ptr<const Instrument>>& Queue() {
    static std::deque<std::shared_ptr<const Instrument>> queue;
    return queue;
  }
  // The host of the core made last (to reach other services).
  static ostrel::ServiceHost*& Host() {
    static ostrel::ServiceHost* host = nullptr;
    return host;
  }
  // Each construction overwrites Host(), so it always points at the host of the core built last.
  explicit ScriptedMarket(ostrel::ServiceHost& host) : host_(host) { Host() = &host; }
  std::string Name() const override { return "scripted-market"; }
  std::vector<int32_t> CommandCodes() const override { return {}; }
  void OnCommand(ostrel::CycleContext&, const std::shared_ptr<ostrel::UserCommand>&) override {}
  // Drains the queue in order and appends each quote to the store inside this cycle.
  void OnCycle(ostrel::CycleContext&) override {
    while (!Queue().empty()) {
      host_.node_db().Append(Queue().front());
      Queue().pop_front();
    }
  }
  // Due at once (0) while quotes wait and never otherwise, so the core has a reason to run another
  // cycle only when there is something to append.
  int64_t NextDueNs() const override { return Queue().empty() ? ostrel::kNeverDue : 0; }

 private:
  ostrel::ServiceHost& host_;
};

// Terms of a scripted contract.
struct Terms {
  // Brace initialisation fills these fields in order, so {"INE.tsc2501", 1000, 0.1, 50000, 20}
  // means multiple 1000, tick 0.1, margin 50000 and commission 20. The defaults are the terms
  // given to SHFE.tc2501.
  std::string symbol;
  double multiple = 10;
  double tick = 10;
  double margin = 5000;
  double commission = 5;
  int32_t ins_class = 2;  // FUTURE
  int64_t expire = 0;     // last trading day's close (0: none)
  // Options only.
  std::string underlying = {};
  int32_t option_class = 0;  // 1 CALL, 2 PUT
  double strike = kNaN;
};

class VenueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ostrel::testing::ResetAll();
    // A manual clock and a mocked date are both set before the api is created, and the quote queue
    // is emptied in between.
    ostrel::testing::UseManualClock(1000 * kSec);
    ScriptedMarket::Queue().clear();
    ostrel::MockDateTime(kMonday10h);
    api = ostrel::ZvApi::Create(ostrel::ZvApiOptions{}, nullptr);
    db = api->GetNodeDb();
    Define({"SHFE.tc2501"});
    Define({"INE.tsc2501", 1000, 0.1, 50000, 20});
    Define({"DCE.tm2501", 10, 1, 3000, 1.5});
    // SIM logs in with backend 4 at broker ZvSim, and every test that uses this fixture starts
    // from that login.
    ASSERT_EQ(Login("SIM")->result_code, 0);
  }

  void TearDown() override {
    // The api is stopped and released before the mocked date is set back to 0 and the test state
    // is reset.
    api->Stop();
    api.reset();
    ostrel::MockDateTime(0);
    ostrel::testing::ResetAll();
  }

  void Define(const Terms& t) { terms[t.symbol] = t; }

  // The symbol's Terms must be defined first, because terms.at throws on an unknown symbol. The
  // exchange and instrument ids are split at the first dot.
  std::shared_ptr<Instrument> MakeQuote(const std::string& symbol, double last, double bid, double ask) {
    const Terms& t = terms.at(symbol);
    auto q = std::make_shared<Instrument>();
    const auto dot = symbol.find('.');
    q->symbol = symbol;
    q->exchange_id = symbol.substr(0, dot);
    q->instrument_id = symbol.substr(dot + 1);
    q->ins_class = t.ins_class;
    q->price_tick = t.tick;
    q->volume_multiple = t.multiple;
    q->margin = t.margin;
    q->commission = t.commission;
    q->expire_datetime = t.expire;
    q->underlying_symbol.key = t.underlying;
    q->option_class = t.option_class;
    q->strike_price = t.strike;
    q->quote_marker = "q";
    q->datetime = ostrel::NowAsEpochNano();
    q->last_price = last;
    q->bid_price[0] = bid;
    q->ask_price[0] = ask;
    // x == x is false only for NaN, so a missing bid or ask gets volume 0 and a present one gets
    // 5.
    q->bid_volume[0] = bid == bid ? 5 : 0;
    q->ask_volume[0] = ask == ask ? 5 : 0;
    return q;
  }

  // A quote replaced in the store between cycles; the venue sees it in the next cycle.
  void SetQuote(const std::string& symbol, double last, double bid, double ask) {
    // ReplaceRecord overwrites the stored instrument outside any cycle, and Cycle then lets the
    // venue see it.
    db->ReplaceRecord(MakeQuote(symbol, last, bid, ask));
    Cycle();
  }

  // A quote the market appends inside the next cycle.
  void MarketQuote(const std::string& symbol, double last, double bid, double ask) {
    ScriptedMarket::Queue().push_back(MakeQuote(symbol, last, bid, ask));
    Cycle();
  }

  // Runs at most 10 cycles and stops as soon as RunOnce reports no work, so a core that stays busy
  // cannot hang the test.
  void Cycle() {
    for (int i = 0; i < 10 && api->RunOnce(0) > 0; ++i) {
    }
  }

  template <typename C>
  std::shared_ptr<C> Send(std::shared_ptr<C> c, const std::string& key = "SIM") {
    c->user_key = key;
    ostrel::SyncRequest(api, c);
    return c;
  }

  std::shared_ptr<future::ReqLogin> Login(const std::string& key, int backend = 4) {
    auto c = std::make_shared<future::ReqLogin>();
    c->backend = backend;
    c->user_name = key;
    c->broker_id = "ZvSim";
    return Send(c, key);
  }

  // price NaN: a market order.
  std::shared_ptr<future::InsertOrder> Insert(const std::string& symbol, int direction, int offset, int volume,
                                              double price, const std::string& advanced = "",
                                              const std::string& key = "SIM", int unit = 0) {
    return Send(InsertCommand(symbol, direction, offset, volume, price, advanced, unit), key);
  }

  // The command Insert sends.
  static std::shared_ptr<future::InsertOrder> InsertCommand(const std::string& symbol, int direction, int offset,
                                                            int volume, double price, const std::string& advanced = "",
                                                            int unit = 0) {
    auto c = std::make_shared<future::InsertOrder>();
    const auto dot = symbol.find('.');
    c->exchange_id = symbol.substr(0, dot);
    c->instrument_id = symbol.substr(dot + 1);
    c->direction = direction;
    c->offset = offset;
    c->volume = volume;
    c->unit_id = unit;
    // A NaN price gives a market order with time condition 1. A limit order gets 3 when advanced
    // is empty and 1 otherwise, and only "FOK" sets volume condition 2. For example, advanced
    // "FAK" gives a limit order with time condition 1 and volume condition 0.
    if (std::isnan(price)) {
      c->price_type = 1;
      c->time_condition = 1;
    } else {
      c->price_type = 0;
      c->limit_price = price;
      c->time_condition = advanced.empty() ? 3 : 1;
    }
    c->volume_condition = advanced == "FOK" ? 2 : 0;
    return c;
  }

  std::shared_ptr<future::CancelOrder> Cancel(const std::string& order_id, const std::string& key = "SIM") {
    auto c = std::make_shared<future::CancelOrder>();
    c->order_id = order_id;
    return Send(c, key);
  }

  std::shared_ptr<future::TransferMoney> Transfer(double amount, bool deposit, const std::string& key = "SIM") {
    auto c = std::make_shared<future::TransferMoney>();
    c->amount = amount;
    c->is_deposit = deposit;
    return Send(c, key);
  }

  template <typename T>
  std::shared_ptr<ostrel::ContentNode<T>> Node(const std::string& key) {
    auto& nodes = db->NodeMap<T>();
    auto it = nodes.find(key);
    return it == nodes.end() ? nullptr : it->second;
  }

  template <typename T>
  std::shared_ptr<const T> Latest(const std::string& key) {
    auto node = Node<T>(key);
    return node ? node->latest : nullptr;
  }

  // Orders and trades are keyed user|id, positions user|unit|symbol and accounts user|unit|CNY,
  // with user SIM and unit 0 by default.
  std::shared_ptr<const future::Order> Order(const std::string& id, const std::string& key = "SIM") {
    return Latest<future::Order>(key + "|" + id);
  }
  std::shared_ptr<const future::Trade> Trade(const std::string& id, const std::string& key = "SIM") {
    return Latest<future::Trade>(key + "|" + id);
  }
  std::shared_ptr<const future::Position> Position(const std::string& symbol, int unit = 0,
                                                   const std::string& key = "SIM") {
    return Latest<future::Position>(key + "|" + std::to_string(unit) + "|" + symbol);
  }
  std::shared_ptr<const future::Account> Account(int unit = 0, const std::string& key = "SIM") {
    return Latest<future::Account>(key + "|" + std::to_string(unit) + "|CNY");
  }

  std::shared_ptr<ostrel::ZvApi> api;
  std::shared_ptr<ostrel::NodeDb> db;
  std::map<std::string, Terms> terms;
};

// Direction, offset and status codes as these tests send them and expect them back.
constexpr int kBuy = 0;
constexpr int kSell = 1;
constexpr int kOpen = 0;
constexpr int kClose = 1;
constexpr int kCloseToday = 2;
constexpr int kAlive = 1;
constexpr int kFinished = 2;

}  // namespace tradingtest
