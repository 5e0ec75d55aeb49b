// Trading units of counter accounts outlive the core: their books are kept in the trading-unit
// store (trade_unit.db) and read back at the next login; DeleteTradeUnit drops a unit and its
// records.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "counter_users.h"
#include "ostrel/test_control.h"
#include "ostrel/time.h"
#include "ostrel/trade_unit_store.h"
#include "ostrel/zv_api.h"
#include "record_store/commands.h"
#include "record_store/node_db.h"

namespace {

namespace future = ostrel::future;
namespace md = ostrel::md;
// The exchange-qualified key used by the Instrument and Position nodes; orders send the exchange
// and instrument separately.
const char kSymbol[] = "SHFE.cu2408";

// The trading-unit file sits in the users folder. Start can run many times, each time stopping the
// old core and making a new one on the same file. Whatever a test sees after a later Start was
// therefore read back from that file.
class CounterUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    ostrel::testing::ResetAll();
    ostrel::testing::UseManualClock(1000000000000LL);
    ostrel::MockDateTime(ostrel::StringToEpochNano("2024-06-12 10:00:00"));
    path = (users.dir() / "trade_unit.db").string();
  }
  void TearDown() override {
    // api is null when a test never called Start.
    if (api) api->Stop();
    ostrel::MockDateTime(0);
    ostrel::testing::ResetAll();
  }
  // A new core on the same trading-unit file, with the ctp account logged in and the contract quoted.
  void Start() {
    if (api) api->Stop();
    ostrel::ZvApiOptions options;
    options.trade_unit_path = path;
    api = ostrel::ZvApi::Create(options, nullptr);
    auto info = std::make_shared<md::SubscribeObjectInfo>();
    info->symbols = {kSymbol};
    Send(info);
    auto quote = std::make_shared<md::SubscribeQuote>();
    quote->symbols = {kSymbol};
    Send(quote);
    auto login = std::make_shared<future::ReqLogin>();
    login->user_key = "c001";
    login->backend = 0;
    login->broker_id = "9999";
    login->user_name = "c001";
    login->password = "cpw";
    login->app_id = "app1";
    login->auth_code = "auth1";
    Send(login);
  }
  // A failed ASSERT here returns from Send only; the calling test goes on.
  template <typename C>
  void Send(const std::shared_ptr<C>& c) {
    ostrel::SyncRequest(api, c);
    ASSERT_EQ(c->result_code, 0) << c->error_msg;
  }
  // Needs Start to have subscribed the quote first, since the limit price is taken from the
  // Instrument snapshot's best ask.
  void Buy(int32_t unit, int32_t volume) {
    const auto q = Node<md::Instrument>(kSymbol)->snapshot;
    auto order = std::make_shared<future::InsertOrder>();
    order->user_key = "c001";
    order->exchange_id = "SHFE";
    order->instrument_id = "cu2408";
    order->direction = 0;
    order->offset = 0;
    order->volume = volume;
    order->price_type = 0;
    order->limit_price = q->ask_price[0];
    order->unit_id = unit;
    Send(order);
  }
  template <typename T>
  std::shared_ptr<ostrel::ContentNode<T>> Node(const std::string& key) {
    auto& nodes = api->GetNodeDb()->NodeMap<T>();
    auto it = nodes.find(key);
    return it == nodes.end() ? nullptr : it->second;
  }
  // Adds historical and today's long volume. Returning -1 separates a position never made from one
  // that holds zero.
  int32_t LongVolume(int32_t unit) {
    auto p = Node<future::Position>("c001|" + std::to_string(unit) + "|" + kSymbol);
    return p && p->snapshot ? p->snapshot->long_a.volume_his + p->snapshot->long_a.volume_today : -1;
  }
  countertest::CounterUsers users;
  std::string path;
  std::shared_ptr<ostrel::ZvApi> api;
};

TEST_F(CounterUnits, AUnitsBooksAreReadBackByTheNextCore) {
  Start();
  Buy(3, 2);
  Buy(5, 1);
  ASSERT_EQ(LongVolume(3), 2);
  ASSERT_EQ(LongVolume(5), 1);
  // Despite its name, this holds unit 3's commission, which must survive a restart on the same
  // trading day.
  const double profit3 = Node<future::Account>("c001|3|CNY")->snapshot->commission;
  EXPECT_GT(profit3, 0.0);

  Start();
  EXPECT_EQ(LongVolume(3), 2);
  EXPECT_EQ(LongVolume(5), 1);
  EXPECT_EQ(LongVolume(0), -1) << "nothing was bought outside the units";
  auto unit3 = Node<future::Account>("c001|3|CNY");
  ASSERT_TRUE(unit3 && unit3->snapshot);
  EXPECT_DOUBLE_EQ(unit3->snapshot->commission, profit3) << "the same trading day keeps the day's amounts";
  // Unit 0's account carries the margin of the units' positions.
  EXPECT_GT(Node<future::Account>("c001|0|CNY")->snapshot->margin, 0.0) << "the whole account holds their margin";

  // Buying more in a unit read back adds to it.
  Buy(3, 1);
  EXPECT_EQ(LongVolume(3), 3);
  Start();
  EXPECT_EQ(LongVolume(3), 3);
}

// The mocked date moves forward before the restart. Unit 3's two lots then read back as historical
// and yesterday volume with none today, and its commission starts again at zero.
TEST_F(CounterUnits, AUnitSavedOnAnEarlierDayIsRolledIntoHistory) {
  Start();
  Buy(3, 2);
  ASSERT_GT(Node<future::Account>("c001|3|CNY")->snapshot->commission, 0.0);

  ostrel::MockDateTime(ostrel::StringToEpochNano("2024-06-13 10:00:00"));
  Start();
  auto p = Node<future::Position>(std::string("c001|3|") + kSymbol);
  ASSERT_TRUE(p && p->snapshot);
  EXPECT_EQ(p->snapshot->long_a.volume_his, 2);
  EXPECT_EQ(p->snapshot->long_a.volume_today, 0);
  EXPECT_EQ(p->snapshot->long_a.volume_yd, 2);
  EXPECT_EQ(Node<future::Account>("c001|3|CNY")->snapshot->commission, 0.0) << "a new day's amounts";
}

TEST_F(CounterUnits, DeleteTradeUnitDropsTheUnitAndItsRecords) {
  Start();
  Buy(3, 2);
  Buy(5, 1);
  ASSERT_EQ(LongVolume(3), 2);
  // Returns 1 here, for the one unit deleted.
  EXPECT_EQ(api->GetTradeUnitStore()->DeleteTradeUnit("c001", 3), 1);
  // An empty subscription only drives one more cycle, so the deletion reaches the nodes before
  // they are checked.
  Send(std::make_shared<md::SubscribeQuote>());  // one more cycle
  // Covers both a removed node and a node left without a snapshot.
  auto gone = [](const auto& node) { return !node || !node->snapshot; };
  EXPECT_TRUE(gone(Node<future::Position>(std::string("c001|3|") + kSymbol)));
  EXPECT_TRUE(gone(Node<future::Account>("c001|3|CNY")));
  for (const auto& [key, node] : api->GetNodeDb()->NodeMap<future::Order>()) {
    if (node->snapshot) {
      EXPECT_NE(node->snapshot->unit_id, 3) << key;
    }
  }
  for (const auto& [key, node] : api->GetNodeDb()->NodeMap<future::Trade>()) {
    if (node->snapshot) {
      EXPECT_NE(node->snapshot->unit_id, 3) << key;
    }
  }
  EXPECT_EQ(LongVolume(5), 1);

  // After a restart, unit 3 is still absent, and a fresh read of the store file lists unit 5
  // alone.
  Start();
  EXPECT_EQ(LongVolume(3), -1) << "a deleted unit stays deleted";
  EXPECT_EQ(LongVolume(5), 1);
  ostrel::TradeUnitStore reread(path);
  EXPECT_EQ(reread.Units("c001"), std::vector<int>{5});
}

}  // namespace
