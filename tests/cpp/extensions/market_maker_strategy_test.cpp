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
  std::shared_ptr<MarketMakerStrategy> Make(const std::string& symbol = kTc) {
    auto s = MarketMakerStrategy::Create(api);
    s->quote = Node<Instrument>(symbol);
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

  int Net(const std::string& symbol) {
    auto p = Position(symbol);
    if (!p) return 0;
    return p->long_a.volume_today + p->long_a.volume_his - p->short_a.volume_today - p->short_a.volume_his;
  }

  // The strategy's closing orders of `direction` as (offset, traded lots), sorted.
  std::multiset<std::pair<int, int>> Closes(const MarketMakerStrategy& s, int direction) {
    std::multiset<std::pair<int, int>> out;
    for (const auto& id : s.OwnOrderIds()) {
      auto o = Order(id);
      if (o && o->direction == direction && o->offset != kOpen) out.insert({o->offset, o->volume_orign - o->volume_left});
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

// A hedge planned on the day of its fill and taken by the venue after the day roll: today's lot
// is an older one by then, and the hedge is sent again to close it instead of being lost.
TEST_F(MarketMakerTest, HedgeOvertakenByTheDayRollIsSentAgain) {
  struct Case {
    std::string symbol;
    double bid, ask;
    int64_t fill_day, next_session;  // the fill, and when its hedge reaches the venue
    std::multiset<std::pair<int, int>> closes;  // the strategy's sells closing the lot
  };
  constexpr int64_t kTuesday9h = kMonday10h + kDay - 3600 * kSec;
  constexpr int64_t kFriday10h = kMonday10h + 4 * kDay;
  constexpr int64_t kNextMonday9h = kMonday10h + 7 * kDay - 3600 * kSec;
  // The refused hedge, the hedge sent again and filled, and the sell quote the slot placed
  // meanwhile against the same lot, refused quietly since the hedge took it.
  const std::multiset<std::pair<int, int>> resent = {{kCloseToday, 0}, {kClose, 1}, {kClose, 0}};
  const std::vector<Case> cases = {
      {kTc, 69990, 70010, kMonday10h, kTuesday9h, resent},
      {"INE.tsc2501", 600, 601, kMonday10h, kTuesday9h, resent},
      {kTc, 69990, 70010, kFriday10h, kNextMonday9h, resent},
      {"INE.tsc2501", 600, 601, kFriday10h, kNextMonday9h, resent},
      // No today / older split: the close fits the rolled lot as it was planned.
      {"DCE.tm2501", 3000, 3001, kMonday10h, kTuesday9h, {{kClose, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol + " at " + std::to_string(c.next_session / kSec));
    TearDown();
    SetUp();
    ostrel::MockDateTime(c.fill_day);
    const double mid = (c.bid + c.ask) / 2;
    SetQuote(c.symbol, mid, c.bid, c.ask);
    auto s = Make(c.symbol);
    s->run_hedge = true;
    s->hedge_order_max_price_adjust = 5;  // the hedge sells well below the fill: it fills at the bid
    Step(*s);
    double buy = kNaN;
    for (const auto& [direction, price] : Alive()) {
      if (direction == kBuy) buy = price;
    }
    ASSERT_FALSE(std::isnan(buy));
    SetQuote(c.symbol, buy, buy - terms.at(c.symbol).tick, buy);  // the buy quote fills
    ASSERT_EQ(Net(c.symbol), 1);
    s->RunOnce();  // follows the fill: the hedge is sent, planned against today's lot
    ostrel::MockDateTime(c.next_session);
    SetQuote(c.symbol, mid, c.bid, c.ask);  // the venue takes it after the roll
    for (int i = 0; i < 3; ++i) {
      Step(*s, 1);
      EXPECT_EQ(s->status_msg.find("报单失败"), std::string::npos) << s->status_msg;
    }
    EXPECT_EQ(Net(c.symbol), 0);
    EXPECT_EQ(Closes(*s, kSell), c.closes);
    EXPECT_EQ(s->status_msg, kRunning);
  }
}

// A quote closing today's lot that reaches the venue after the roll ends without the refusal
// pause; its slot places a fresh one, closing the older lot.
TEST_F(MarketMakerTest, QuoteOvertakenByTheDayRollIsPlacedAfreshWithoutAPause) {
  SetQuote(kTc, 70000, 69990, 70010);
  auto s = Make();
  Step(*s);
  SetQuote(kTc, 69980, 69970, 69980);  // the buy quote at 69980 fills: one lot long today
  ASSERT_EQ(Net(kTc), 1);
  s->RunOnce();  // the market moved: a fresh buy quote, the sell quote cancelled
  Cycle();
  s->RunOnce();  // a fresh sell quote, closing today's lot
  ostrel::MockDateTime(kMonday10h + kDay - 3600 * kSec);  // Tuesday 09:00
  SetQuote(kTc, 69980, 69970, 69990);  // the venue takes it after the roll
  Step(*s);
  EXPECT_EQ(s->status_msg, kRunning);
  EXPECT_EQ(Closes(*s, kSell), (std::multiset<std::pair<int, int>>{{kCloseToday, 0}, {kClose, 0}}));
  EXPECT_EQ(Alive(), (std::multiset<std::pair<int, double>>{{kBuy, 69960}, {kSell, 70000}}));
}

// A closing order refused while its lots are still there is a plain refusal: the strategy pauses.
TEST_F(MarketMakerTest, HedgeRefusedWithItsLotsStillTherePauses) {
  SetQuote(kTc, 70000, 69990, 70010);
  auto s = Make();
  s->run_hedge = true;
  Step(*s);
  ostrel::testing::InjectFailure(future::InsertOrder::kCode, "平仓手数不足, 委托 1 手, 可平 0 手.",
                                 ostrel::trading::kResultRiskRefused);
  SetQuote(kTc, 69980, 69970, 69980);  // the buy quote fills; the hedge is the next insertion
  Step(*s);
  EXPECT_EQ(s->status_msg, "暂停: 报单失败, 平仓手数不足, 委托 1 手, 可平 0 手.");
  EXPECT_EQ(Net(kTc), 1);
  EXPECT_TRUE(Alive().empty());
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
