// The market-making strategy on the venue with quotes set by the test (the scripted market is
// registered in target_pos_agent_test.cpp). The test clock stands at 10:00:00 UTC+8.

#include <set>
#include <string>
#include <vector>

#include "ostrel/extensions.h"
#include "market_steps.h"
#include "venue_fixture.h"

namespace tradingtest {
namespace {

using ostrel::extension::MarketMakerStrategy;

constexpr char kTc[] = "SHFE.tc2501";  // tick 10, multiple 10
constexpr char kRunning[] = "运行中: 做市运行中";

class MarketMakerTest : public VenueTest {
 protected:
  std::shared_ptr<MarketMakerStrategy> Make() {
    auto s = MarketMakerStrategy::Create(api);
    s->quote = Node<Instrument>(kTc);
    s->Init("SIM");
    s->quote_spread = 4;
    s->quote_volume = 1;
    s->time_range = {{90000, true}, {113000, false}};
    return s;
  }

  void Step(MarketMakerStrategy& s, int times = 3) {
    for (int i = 0; i < times; ++i) {
      s.RunOnce();
      Cycle();
    }
  }

  // Alive orders of the account as (direction, price), sorted.
  std::multiset<std::pair<int, double>> Alive() {
    std::multiset<std::pair<int, double>> out;
    for (const auto& [key, node] : db->NodeMap<future::Order>()) {
      if (node->latest && node->latest->status == kAlive) out.insert({node->latest->direction, node->latest->limit_price});
    }
    return out;
  }
};

TEST_F(MarketMakerTest, QuotesBothSidesAroundTheMiddle) {
  SetQuote(kTc, 70000, 69990, 70010);
  auto s = Make();
  Step(*s);
  EXPECT_EQ(s->status_msg, kRunning);
  const std::multiset<std::pair<int, double>> expected = {{kBuy, 69980}, {kSell, 70020}};
  EXPECT_EQ(Alive(), expected);

  // The market moves: the quotes follow.
  SetQuote(kTc, 70100, 70090, 70110);
  Step(*s);
  const std::multiset<std::pair<int, double>> moved = {{kBuy, 70080}, {kSell, 70120}};
  EXPECT_EQ(Alive(), moved);

  // A second level and the thin-book step back.
  s->quote_spread_2 = 8;
  s->quote_volume_2 = 1;
  s->bid_min_volume = 10;  // the scripted bid-1 volume is 5
  Step(*s, 4);
  const std::multiset<std::pair<int, double>> two = {{kBuy, 70070}, {kBuy, 70050}, {kSell, 70120}, {kSell, 70140}};
  EXPECT_EQ(Alive(), two);
}

TEST_F(MarketMakerTest, PausesCancelTheQuotes) {
  struct Case {
    std::string name;
    std::function<void(MarketMakerStrategy&)> setup;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"spread", [](MarketMakerStrategy& s) { s.spread_limit = 1; }, "暂停: 盘口价宽超过指定阈值"},
      {"time", [](MarketMakerStrategy& s) { s.time_range = {{130000, true}, {150000, false}}; }, "暂停: 超出做市时间范围"},
      {"unset", [](MarketMakerStrategy& s) { s.quote_volume = 0; }, "暂停: 报价价差或报价手数未设置"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    SetQuote(kTc, 70000, 69990, 70010);
    auto s = Make();
    Step(*s);
    ASSERT_EQ(Alive().size(), 2u);
    c.setup(*s);
    Step(*s);
    EXPECT_EQ(s->status_msg, c.status);
    EXPECT_TRUE(Alive().empty());
  }
}

TEST_F(MarketMakerTest, OneSidedMarketPauses) {
  SetQuote(kTc, 70000, 69990, kNaN);
  auto s = Make();
  Step(*s);
  EXPECT_EQ(s->status_msg, "暂停: 单边市不报价");
  EXPECT_TRUE(Alive().empty());
}

TEST_F(MarketMakerTest, NightPeriodsContinuePastMidnight) {
  ostrel::MockDateTime(kMonday10h - 9 * 3600 * kSec - 1800 * kSec);  // 00:30 UTC+8
  SetQuote(kTc, 70000, 69990, 70010);
  auto s = Make();
  s->time_range = {{210000, true}, {250000, false}};
  Step(*s);
  EXPECT_EQ(s->status_msg, kRunning);
  s->time_range = {{210000, true}, {243000, false}};
  Step(*s);
  EXPECT_EQ(s->status_msg, "暂停: 超出做市时间范围");
}

TEST_F(MarketMakerTest, FillPausesAndHedges) {
  SetQuote(kTc, 70000, 69990, 70010);
  auto s = Make();
  s->pause_seconds_when_trade = 30;
  s->run_hedge = true;
  s->hedge_order_max_price_adjust = 1;
  Step(*s);
  ASSERT_EQ(Alive().size(), 2u);
  // The ask comes down to the buy quote at 69980: it fills.
  SetQuote(kTc, 69980, 69970, 69980);
  Step(*s);
  EXPECT_EQ(s->status_msg, "暂停: 挂单成交, 暂停30秒");
  // The hedge: a sell of the filled lot one tick below the fill price, closing today's lot.
  bool hedged = false;
  for (const auto& id : s->OwnOrderIds()) {
    auto o = Order(id);
    if (o && o->direction == kSell && o->offset == kCloseToday && o->limit_price == 69970) hedged = true;
  }
  EXPECT_TRUE(hedged);
  // After the pause the quotes come back.
  ostrel::MockDateTime(kMonday10h + 31 * kSec);
  SetQuote(kTc, 70000, 69990, 70010);
  Step(*s, 4);
  EXPECT_EQ(s->status_msg, kRunning);
}

// The fill pause cancels the quotes only: a hedge that does not fill at once stays working.
TEST_F(MarketMakerTest, AHedgeStaysWorkingThroughTheFillPauseUntilItFills) {
  SetQuote(kTc, 70000, 69990, 70010);
  auto s = Make();
  s->pause_seconds_when_trade = 30;
  s->run_hedge = true;
  s->hedge_order_max_price_adjust = -2;  // a sell two ticks above the fill: it rests
  Step(*s);
  ASSERT_EQ(Alive().size(), 2u);
  SetQuote(kTc, 69980, 69970, 69980);  // the buy quote at 69980 fills
  Step(*s, 6);
  EXPECT_EQ(s->status_msg, "暂停: 挂单成交, 暂停30秒");
  std::string hedge;
  for (const auto& id : s->OwnOrderIds()) {
    auto o = Order(id);
    if (o && o->direction == kSell && o->offset == kCloseToday) hedge = id;
  }
  ASSERT_FALSE(hedge.empty());
  EXPECT_EQ(Order(hedge)->limit_price, 70000);
  EXPECT_EQ(Order(hedge)->status, kAlive) << Order(hedge)->last_msg;
  EXPECT_EQ(Alive(), (std::multiset<std::pair<int, double>>{{kSell, 70000}})) << "the quotes are cancelled";
  // Still paused, the market reaches the hedge's price: it fills.
  SetQuote(kTc, 70000, 70000, 70010);
  Step(*s);
  EXPECT_EQ(s->status_msg, "暂停: 挂单成交, 暂停30秒");
  EXPECT_EQ(Order(hedge)->status, kFinished);
  EXPECT_EQ(Order(hedge)->volume_left, 0);
  EXPECT_EQ(Order(hedge)->trades.size(), 1u);
}

TEST_F(MarketMakerTest, NetPositionAndCloseLossPause) {
  SetQuote(kTc, 70000, 69990, 70010);
  auto s = Make();
  ASSERT_EQ(Insert(kTc, kBuy, kOpen, 3, 70010)->result_code, 0);
  s->net_position_limit = 2;
  Step(*s);
  EXPECT_EQ(s->status_msg, "暂停: 净持仓超过阈值");
  EXPECT_TRUE(Alive().empty());
  // Closing at the bid loses 20 per lot: 600 in all.
  ASSERT_EQ(Insert(kTc, kSell, kCloseToday, 3, 69990)->result_code, 0);
  s->close_profit_limit = 500;
  Step(*s);
  EXPECT_EQ(s->status_msg, "暂停: 平仓亏损超过阈值");
  s->close_profit_limit = 700;
  Step(*s);
  EXPECT_EQ(s->status_msg, kRunning);
}

TEST_F(MarketMakerTest, StopWaitsOnlyForItsOwnOrders) {
  SetQuote(kTc, 70000, 69990, 70010);
  auto s = Make();
  Step(*s);
  // Someone else's order on the same account stays alive throughout.
  auto other = Insert(kTc, kBuy, kOpen, 1, 69900);
  ASSERT_EQ(other->result_code, 0);
  EXPECT_TRUE(s->HasAliveOwnOrders());
  s->Stop("done");
  EXPECT_FALSE(s->running);
  EXPECT_TRUE(s->HasAliveOwnOrders());  // cancellations sent, not yet answered
  for (int i = 0; i < 5 && s->HasAliveOwnOrders(); ++i) {
    api->RunOnce(0);
    s->RunOnce();
  }
  EXPECT_FALSE(s->HasAliveOwnOrders());
  EXPECT_EQ(Order(other->order_id)->status, kAlive);
  const std::multiset<std::pair<int, double>> left = {{kBuy, 69900}};
  EXPECT_EQ(Alive(), left);
  // Stopped, it places nothing again.
  Step(*s);
  EXPECT_EQ(Alive(), left);
}

TEST_F(MarketMakerTest, StopBeforeTheInsertionIsAnsweredStillCancelsIt) {
  SetQuote(kTc, 70000, 69990, 70010);
  auto s = Make();
  s->RunOnce();  // two insertions sent
  s->Stop("");
  EXPECT_TRUE(s->HasAliveOwnOrders());
  for (int i = 0; i < 5 && s->HasAliveOwnOrders(); ++i) {
    api->RunOnce(0);
    s->RunOnce();
  }
  EXPECT_FALSE(s->HasAliveOwnOrders());
  EXPECT_TRUE(Alive().empty());
}

// On the built-in market: at lunch the strategy sends nothing and says why; it quotes once the
// contract trades again.
TEST(MarketMakerOnMarket, HoldsWhileTheContractIsClosed) {
  constexpr int64_t kMs = 1000000;
  markettest::StartClock("2024-06-12 12:00:00");
  ostrel::ZvApiOptions options;
  options.live_tick_interval_ms = 100;  // 5 s of market time per second of the test clock
  auto api = ostrel::ZvApi::Create(options, nullptr);
  markettest::Subscribe(api, "SHFE.cu2408");
  auto login = std::make_shared<future::ReqLogin>();
  login->user_key = "SIM";
  login->backend = 4;
  markettest::SendOk(api, login);
  auto s = MarketMakerStrategy::Create(api);
  s->quote = markettest::NodeOf<Instrument>(api, "SHFE.cu2408");
  s->Init("SIM");
  s->quote_spread = 4;
  s->quote_volume = 1;
  s->time_range = {{0, true}};
  auto steps = [&] {
    for (int i = 0; i < 4; ++i) {
      s->RunOnce();
      while (api->RunOnce(0) > 0) {
      }
    }
  };
  steps();
  EXPECT_EQ(s->status_msg, "暂停: 合约当前不在交易时间内");
  EXPECT_TRUE(s->OwnOrderIds().empty());
  ostrel::testing::AdvanceClock(1080000 * kMs);  // 13:30:00
  steps();
  EXPECT_EQ(s->status_msg, kRunning);
  int alive = 0;
  for (const auto& [key, node] : api->GetNodeDb()->NodeMap<future::Order>()) {
    alive += node->latest && node->latest->status == kAlive;
  }
  EXPECT_EQ(alive, 2) << "a quote on each side";
  api->Stop();
  markettest::StopClock();
}

}  // namespace
}  // namespace tradingtest
