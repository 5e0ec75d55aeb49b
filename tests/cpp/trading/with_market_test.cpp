// The venue on the built-in market: fills at the market's quotes, positions valued at the
// quote of the same update.

#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/test_control.h"
#include "ostrel/time.h"
#include "ostrel/zv_api.h"
#include "record_store/commands.h"
#include "record_store/node_db.h"

namespace {

namespace future = ostrel::future;
namespace md = ostrel::md;
constexpr int64_t kMs = 1000000;
const char kSymbol[] = "SHFE.cu2408";

class VenueOnMarket : public ::testing::Test {
 protected:
  void SetUp() override {
    ostrel::testing::ResetAll();
    ostrel::testing::UseManualClock(1000000000000LL);
    ostrel::MockDateTime(ostrel::StringToEpochNano("2024-06-12 10:00:00"));
    ostrel::ZvApiOptions options;
    options.live_tick_interval_ms = 100;
    api = ostrel::ZvApi::Create(options, nullptr);
    auto info = std::make_shared<md::SubscribeObjectInfo>();
    info->symbols = {kSymbol};
    Send(info);
    auto quote = std::make_shared<md::SubscribeQuote>();
    quote->symbols = {kSymbol};
    Send(quote);
    auto login = std::make_shared<future::ReqLogin>();
    login->user_key = "SIM";
    login->backend = 4;
    Send(login);
    ASSERT_EQ(login->result_code, 0);
  }
  void TearDown() override {
    api->Stop();
    ostrel::MockDateTime(0);
    ostrel::testing::ResetAll();
  }
  template <typename C>
  void Send(const std::shared_ptr<C>& c) {
    ostrel::SyncRequest(api, c);
    ASSERT_EQ(c->result_code, 0) << c->error_msg;
  }
  template <typename T>
  std::shared_ptr<ostrel::ContentNode<T>> Node(const std::string& key) {
    auto& nodes = api->GetNodeDb()->NodeMap<T>();
    auto it = nodes.find(key);
    return it == nodes.end() ? nullptr : it->second;
  }
  std::shared_ptr<ostrel::ZvApi> api;
};

TEST_F(VenueOnMarket, FillsAtTheAskAndFollowsEveryTickInTheSameUpdate) {
  auto quote = Node<md::Instrument>(kSymbol);
  ASSERT_TRUE(quote && quote->snapshot);
  const md::Instrument q = *quote->snapshot;
  auto order = std::make_shared<future::InsertOrder>();
  order->user_key = "SIM";
  order->exchange_id = "SHFE";
  order->instrument_id = "cu2408";
  order->direction = 0;
  order->offset = 0;
  order->volume = 2;
  order->price_type = 0;
  order->limit_price = q.ask_price[0] + 10 * q.price_tick;
  Send(order);
  auto trade = Node<future::Trade>("SIM|" + order->order_id + "-1");
  ASSERT_TRUE(trade && trade->snapshot);
  EXPECT_DOUBLE_EQ(trade->snapshot->price, q.ask_price[0]);
  EXPECT_DOUBLE_EQ(trade->snapshot->commission, 2 * q.commission);

  auto position = Node<future::Position>(std::string("SIM|0|") + kSymbol);
  auto account = Node<future::Account>("SIM|0|CNY");
  ASSERT_TRUE(position && account);
  int moves = 0;
  int ticks = 0;
  int64_t shown = q.datetime;
  for (int i = 0; i < 600; ++i) {
    ostrel::testing::AdvanceClock(100 * kMs);
    while (api->RunOnce(0) > 0) {
    }
    const auto& p = position->snapshot;
    const auto& m = quote->snapshot;
    ASSERT_TRUE(p && m);
    EXPECT_DOUBLE_EQ(p->last_price, m->last_price);
    const double profit = (m->last_price - q.ask_price[0]) * 2 * q.volume_multiple;
    EXPECT_NEAR(p->long_a.position_profit, profit, 1e-6);
    EXPECT_DOUBLE_EQ(p->long_a.margin, 2 * m->margin);
    EXPECT_NEAR(account->snapshot->balance, 10000000 - 2 * q.commission + profit, 1e-6);
    if (m->last_price != q.last_price) ++moves;
    if (m->datetime != shown) ++ticks;
    shown = m->datetime;
  }
  EXPECT_EQ(ticks, 600);
  EXPECT_GT(moves, 0) << "the market moved during the test";
}

}  // namespace
