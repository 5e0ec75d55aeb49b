// The target-position agent on the venue with quotes set by the test.

#include <stdexcept>
#include <vector>

#include "ostrel/extensions.h"
#include "market_steps.h"
#include "venue_fixture.h"

namespace tradingtest {
namespace {

using ostrel::extension::TargetPosAgent;

const ostrel::ServiceRegistration kScriptedMarket(10, [](ostrel::ServiceHost& host) {
  return std::make_shared<ScriptedMarket>(host);
});

constexpr char kTc[] = "SHFE.tc2501";  // tick 10
constexpr char kTm[] = "DCE.tm2501";   // tick 1

struct Placed {
  int direction;
  int offset;
  int volume;
  double price;
  bool operator==(const Placed& o) const {
    return direction == o.direction && offset == o.offset && volume == o.volume && price == o.price;
  }
};

std::ostream& operator<<(std::ostream& os, const Placed& p) {
  return os << "{dir " << p.direction << ", offset " << p.offset << ", vol " << p.volume << ", price " << p.price
            << "}";
}

class TargetPosAgentTest : public VenueTest {
 protected:
  std::shared_ptr<TargetPosAgent> Make(const std::string& symbol, const std::string& mode = "ACTIVE",
                                       const std::string& priority = "今昨,开",
                                       TargetPosAgent::PriceFunction fn = {}) {
    return TargetPosAgent::Create(api, "SIM", symbol, 0, mode, priority, std::move(fn));
  }

  // Steps the agent as wait_update does, until it has nothing more to send.
  void Drive(TargetPosAgent& agent, int max_steps = 20) {
    for (int i = 0; i < max_steps; ++i) {
      const int r = agent.RunOnce();
      ASSERT_GE(r, 0) << agent.error_msg;
      Cycle();
      if (r == 0 && agent.RunOnce() == 0) return;
      Cycle();
    }
  }

  int Net(const std::string& symbol) {
    auto p = Position(symbol);
    if (!p) return 0;
    return p->long_a.volume_today + p->long_a.volume_his - p->short_a.volume_today - p->short_a.volume_his;
  }

  std::vector<Placed> Orders(const TargetPosAgent& agent) {
    std::vector<Placed> out;
    for (const auto& id : agent.OrderIds()) {
      auto o = Order(id);
      if (o) out.push_back({o->direction, o->offset, o->volume_orign, o->limit_price});
    }
    return out;
  }
};

TEST_F(TargetPosAgentTest, ReachesEachTargetClosingTodaysLotsFirst) {
  SetQuote(kTc, 70000, 69990, 70010);
  auto agent = Make(kTc);
  const std::vector<int> targets = {3, -2, 0};
  for (int target : targets) {
    agent->SetTargetVolume(target);
    Drive(*agent);
    EXPECT_EQ(Net(kTc), target);
  }
  // Buys at the ask, sells at the bid; a sell from +3 closes today's 3 lots before opening 2.
  const std::vector<Placed> expected = {{kBuy, kOpen, 3, 70010},
                                        {kSell, kCloseToday, 3, 69990},
                                        {kSell, kOpen, 2, 69990},
                                        {kBuy, kCloseToday, 2, 70010}};
  EXPECT_EQ(Orders(*agent), expected);
  auto p = Position(kTc);
  EXPECT_EQ(p->long_a.volume_today + p->short_a.volume_today, 0);
}

TEST_F(TargetPosAgentTest, OffsetPriorityDecidesWhatCloses) {
  struct Case {
    std::string priority;
    std::string symbol;
    std::vector<Placed> from_plus2_to_minus1;  // the agent's orders from 2 lots long
  };
  const std::vector<Case> cases = {
      // Without 今, today's lots stay and the short side is opened: a locked position.
      {"昨,开", kTc, {{kSell, kOpen, 3, 69990}}},
      {"今,开", kTc, {{kSell, kCloseToday, 2, 69990}, {kSell, kOpen, 1, 69990}}},
      // Only closing allowed: closes what it can and stops short of the target.
      {"今", kTc, {{kSell, kCloseToday, 2, 69990}}},
      // Exchanges that do not tell today from older lots close with CLOSE.
      {"今昨,开", kTm, {{kSell, kClose, 2, 3000}, {kSell, kOpen, 1, 3000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.priority + " " + c.symbol);
    TearDown();
    SetUp();
    SetQuote(kTc, 70000, 69990, 70010);
    SetQuote(kTm, 3000, 3000, 3001);
    ASSERT_EQ(Insert(c.symbol, kBuy, kOpen, 2, c.symbol == kTc ? 70010 : 3001)->result_code, 0);
    auto agent = Make(c.symbol, "ACTIVE", c.priority);
    agent->SetTargetVolume(-1);
    Drive(*agent);
    EXPECT_EQ(Orders(*agent), c.from_plus2_to_minus1);
  }
}

TEST_F(TargetPosAgentTest, OneWorkingOrderAtATimeAndRepricedWhenTheMarketMovesAway) {
  SetQuote(kTc, 70000, 69990, 70010);
  auto agent = Make(kTc, "PASSIVE");
  agent->SetTargetVolume(2);
  EXPECT_EQ(agent->RunOnce(), 1);
  EXPECT_EQ(agent->RunOnce(), 0);  // the insertion is not answered yet: nothing more is sent
  Cycle();
  EXPECT_EQ(agent->RunOnce(), 0);  // resting at the bid, which has not moved
  ASSERT_EQ(agent->OrderIds().size(), 1u);
  const std::string first = agent->OrderIds()[0];
  EXPECT_EQ(Order(first)->status, kAlive);
  EXPECT_DOUBLE_EQ(Order(first)->limit_price, 69990);

  SetQuote(kTc, 70020, 70010, 70030);  // the bid moves up, away from the order
  EXPECT_EQ(agent->RunOnce(), 1);      // cancels
  Cycle();
  EXPECT_EQ(Order(first)->status, kFinished);
  EXPECT_EQ(agent->RunOnce(), 1);  // re-places at the new bid
  Cycle();
  agent->RunOnce();
  ASSERT_EQ(agent->OrderIds().size(), 2u);
  EXPECT_DOUBLE_EQ(Order(agent->OrderIds()[1])->limit_price, 70010);
  EXPECT_EQ(Order(agent->OrderIds()[1])->status, kAlive);

  // The market comes down to the order: it fills and the target is reached.
  SetQuote(kTc, 70000, 69990, 70010);
  Drive(*agent);
  EXPECT_EQ(Net(kTc), 2);
}

TEST_F(TargetPosAgentTest, NewTargetCancelsTheWorkingOrder) {
  SetQuote(kTc, 70000, 69990, 70010);
  auto agent = Make(kTc, "PASSIVE");
  agent->SetTargetVolume(2);
  agent->RunOnce();
  Cycle();
  agent->RunOnce();
  const std::string first = agent->OrderIds().at(0);
  EXPECT_EQ(Order(first)->status, kAlive);
  agent->SetTargetVolume(-1);
  EXPECT_EQ(agent->RunOnce(), 1);
  Cycle();
  EXPECT_EQ(Order(first)->status, kFinished);
  EXPECT_EQ(Order(first)->volume_left, 2);
  agent->RunOnce();
  Cycle();
  agent->RunOnce();
  auto second = Order(agent->OrderIds().at(1));
  EXPECT_EQ(second->direction, kSell);
  EXPECT_EQ(second->volume_orign, 1);
}

TEST_F(TargetPosAgentTest, PositionReachedByOtherMeansCancelsTheWorkingOrder) {
  SetQuote(kTc, 70000, 69990, 70010);
  auto agent = Make(kTc, "PASSIVE");
  agent->SetTargetVolume(2);
  agent->RunOnce();
  Cycle();
  agent->RunOnce();
  const std::string first = agent->OrderIds().at(0);
  ASSERT_EQ(Order(first)->status, kAlive);
  // Someone else buys one lot: only one is missing now, the working order of 2 would overshoot.
  ASSERT_EQ(Insert(kTc, kBuy, kOpen, 1, 70010)->result_code, 0);
  EXPECT_EQ(agent->RunOnce(), 1);
  Cycle();
  EXPECT_EQ(Order(first)->status, kFinished);
  agent->RunOnce();
  Cycle();
  agent->RunOnce();
  auto second = Order(agent->OrderIds().at(1));
  EXPECT_EQ(second->direction, kBuy);
  EXPECT_EQ(second->volume_orign, 1);
}

// A closing order planned before the trading day ends and taken by the venue after the roll:
// today's lots are older ones by then, and the agent plans again instead of failing.
TEST_F(TargetPosAgentTest, ClosingOrderOvertakenByTheDayRollIsPlannedAgain) {
  struct Case {
    std::string symbol;
    double bid, ask;
    int64_t next_session;  // when the order planned on Monday (or Friday) reaches the venue
    std::vector<Placed> orders;
  };
  constexpr int64_t kTuesday9h = kMonday10h + kDay - 3600 * kSec;
  constexpr int64_t kFriday10h = kMonday10h + 4 * kDay;
  constexpr int64_t kNextMonday9h = kMonday10h + 7 * kDay - 3600 * kSec;
  const std::vector<Case> cases = {
      {kTc, 69990, 70010, kTuesday9h,
       {{kBuy, kOpen, 3, 70010}, {kSell, kCloseToday, 3, 69990}, {kSell, kClose, 3, 69990}, {kSell, kOpen, 2, 69990}}},
      {"INE.tsc2501", 600, 601, kTuesday9h,
       {{kBuy, kOpen, 3, 601}, {kSell, kCloseToday, 3, 600}, {kSell, kClose, 3, 600}, {kSell, kOpen, 2, 600}}},
      {kTc, 69990, 70010, kNextMonday9h,
       {{kBuy, kOpen, 3, 70010}, {kSell, kCloseToday, 3, 69990}, {kSell, kClose, 3, 69990}, {kSell, kOpen, 2, 69990}}},
      // No today / older split: the close fits the rolled lots as it was planned.
      {kTm, 3000, 3001, kTuesday9h, {{kBuy, kOpen, 3, 3001}, {kSell, kClose, 3, 3000}, {kSell, kOpen, 2, 3000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol + " at " + std::to_string(c.next_session / kSec));
    TearDown();
    SetUp();
    if (c.next_session == kNextMonday9h) ostrel::MockDateTime(kFriday10h);
    SetQuote(c.symbol, (c.bid + c.ask) / 2, c.bid, c.ask);
    auto agent = Make(c.symbol);
    agent->SetTargetVolume(3);
    Drive(*agent);
    ASSERT_EQ(Net(c.symbol), 3);
    agent->SetTargetVolume(-2);
    ASSERT_EQ(agent->RunOnce(), 1);  // planned against today's lots, not yet taken
    ostrel::MockDateTime(c.next_session);
    SetQuote(c.symbol, (c.bid + c.ask) / 2, c.bid, c.ask);
    Drive(*agent);
    EXPECT_EQ(Net(c.symbol), -2);
    EXPECT_EQ(Orders(*agent), c.orders);
  }
}

TEST_F(TargetPosAgentTest, ClosingOrderOvertakenByAnotherOrderIsPlannedAgain) {
  SetQuote(kTc, 70000, 69990, 70010);
  auto agent = Make(kTc);
  agent->SetTargetVolume(3);
  Drive(*agent);
  // Another order closing one lot reaches the venue before the agent's close of three.
  auto other = InsertCommand(kTc, kSell, kCloseToday, 1, 69990);
  other->user_key = "SIM";
  api->Request(other);
  agent->SetTargetVolume(-2);
  ASSERT_EQ(agent->RunOnce(), 1);
  Cycle();
  ASSERT_EQ(other->result_code, 0);
  Drive(*agent);
  EXPECT_EQ(Net(kTc), -2);
  const std::vector<Placed> expected = {{kBuy, kOpen, 3, 70010},
                                        {kSell, kCloseToday, 3, 69990},
                                        {kSell, kCloseToday, 2, 69990},
                                        {kSell, kOpen, 2, 69990}};
  EXPECT_EQ(Orders(*agent), expected);
}

// A close refused while the position still holds its lots is no move of the position: it fails.
TEST_F(TargetPosAgentTest, ClosingOrderRefusedWithItsLotsStillThereFails) {
  SetQuote(kTc, 70000, 69990, 70010);
  auto agent = Make(kTc);
  agent->SetTargetVolume(3);
  Drive(*agent);
  ostrel::testing::InjectFailure(future::InsertOrder::kCode, "平仓手数不足, 委托 3 手, 可平 0 手.",
                                 ostrel::trading::kResultRiskRefused);
  agent->SetTargetVolume(0);
  ASSERT_EQ(agent->RunOnce(), 1);
  Cycle();
  EXPECT_LT(agent->RunOnce(), 0);
  EXPECT_EQ(agent->error_msg, "平仓手数不足, 委托 3 手, 可平 0 手.");
  EXPECT_EQ(Net(kTc), 3);
}

TEST_F(TargetPosAgentTest, PriceFunctionGivesThePrice) {
  SetQuote(kTc, 70000, 69990, 70010);
  std::vector<ostrel::future::Direction> asked;
  auto agent = Make(kTc, "ACTIVE", "今昨,开", [&asked](const ostrel::future::Direction& d) {
    asked.push_back(d);
    return d == ostrel::future::Direction::BUY ? 70050.0 : 69950.0;
  });
  agent->SetTargetVolume(1);
  Drive(*agent);
  agent->SetTargetVolume(0);
  Drive(*agent);
  const std::vector<Placed> expected = {{kBuy, kOpen, 1, 70050}, {kSell, kCloseToday, 1, 69950}};
  EXPECT_EQ(Orders(*agent), expected);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), ostrel::future::Direction::BUY);
  EXPECT_EQ(asked.back(), ostrel::future::Direction::SELL);
}

TEST_F(TargetPosAgentTest, PriceFunctionErrorsPassThrough) {
  SetQuote(kTc, 70000, 69990, 70010);
  auto agent = Make(kTc, "ACTIVE", "今昨,开",
                    [](const ostrel::future::Direction&) -> double { throw std::runtime_error("no price"); });
  agent->SetTargetVolume(1);
  EXPECT_THROW(agent->RunOnce(), std::runtime_error);
  EXPECT_TRUE(agent->OrderIds().empty());
}

TEST_F(TargetPosAgentTest, RefusedOrderFailsTheStepWithTheVenueText) {
  SetQuote(kTc, 70000, 69990, 70010);
  auto agent = Make(kTc);
  agent->SetTargetVolume(100000);  // far beyond the funds
  EXPECT_EQ(agent->RunOnce(), 1);
  Cycle();
  EXPECT_LT(agent->RunOnce(), 0);
  EXPECT_FALSE(agent->error_msg.empty());
  EXPECT_EQ(Net(kTc), 0);
}

TEST_F(TargetPosAgentTest, NoQuoteNoOrder) {
  auto agent = Make(kTc);
  agent->SetTargetVolume(1);
  EXPECT_EQ(agent->RunOnce(), 0);
  EXPECT_TRUE(agent->OrderIds().empty());
}

TEST_F(TargetPosAgentTest, CreateRefusesBadTexts) {
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"MARKET", "今昨,开"}, {"active", "今昨,开"}, {"ACTIVE", ""}, {"ACTIVE", "今,平"}, {"ACTIVE", ","}};
  for (const auto& [mode, priority] : bad) {
    SCOPED_TRACE(mode + " / " + priority);
    EXPECT_THROW(Make(kTc, mode, priority), std::invalid_argument);
  }
  EXPECT_THROW(TargetPosAgent::Create(api, "SIM", "tc2501", 0, "ACTIVE", "开", {}), std::invalid_argument);
  EXPECT_NO_THROW(Make(kTc, "PASSIVE", "开今昨"));
}

// On the built-in market: nothing is sent while the market is closed, an order the lunch break
// overtook on its way is refused without failing the agent, and the target is reached after it.
TEST(TargetPosAgentOnMarket, HoldsAcrossTheLunchBreakAndReachesTheTargetAfterIt) {
  constexpr int64_t kMs = 1000000;
  constexpr char kCu[] = "SHFE.cu2408";
  markettest::StartClock("2024-06-12 11:29:59");
  ostrel::ZvApiOptions options;
  options.live_tick_interval_ms = 100;  // 5 s of market time per second of the test clock
  auto api = ostrel::ZvApi::Create(options, nullptr);
  markettest::Subscribe(api, kCu);
  auto login = std::make_shared<future::ReqLogin>();
  login->user_key = "SIM";
  login->backend = 4;
  markettest::SendOk(api, login);
  auto cycles = [&] {
    while (api->RunOnce(0) > 0) {
    }
  };
  auto net = [&] {
    auto p = markettest::NodeOf<future::Position>(api, std::string("SIM|0|") + kCu);
    if (!p || !p->latest) return 0;
    const future::Position& r = *p->latest;
    return r.long_a.volume_today + r.long_a.volume_his + r.long_b.volume_today + r.long_b.volume_his -
           r.short_a.volume_today - r.short_a.volume_his - r.short_b.volume_today - r.short_b.volume_his;
  };
  auto agent = TargetPosAgent::Create(api, "SIM", kCu, 0, "ACTIVE", "今昨,开", {});
  cycles();
  agent->SetTargetVolume(2);
  ASSERT_EQ(agent->RunOnce(), 1) << "11:29:59: the market trades";
  ostrel::testing::AdvanceClock(400 * kMs);  // 11:30:01 before the order arrives
  for (int i = 0; i < 10; ++i) {
    cycles();
    ASSERT_EQ(agent->RunOnce(), 0) << agent->error_msg;
  }
  ASSERT_EQ(agent->OrderIds().size(), 1u) << "nothing sent at lunch";
  auto refused = markettest::NodeOf<future::Order>(api, "SIM|" + agent->OrderIds()[0]);
  ASSERT_TRUE(refused && refused->latest);
  EXPECT_EQ(refused->latest->last_msg, "下单失败, 合约 SHFE.cu2408 当前不在交易时间内.");
  EXPECT_EQ(net(), 0);

  ostrel::testing::AdvanceClock(1440000 * kMs);  // two hours: 13:30:01
  for (int i = 0; i < 20 && net() != 2; ++i) {
    cycles();
    ASSERT_GE(agent->RunOnce(), 0) << agent->error_msg;
    cycles();
  }
  EXPECT_EQ(net(), 2);
  const int64_t reopen = ostrel::StringToEpochNano("2024-06-12 13:30:00");
  for (std::size_t i = 1; i < agent->OrderIds().size(); ++i) {
    auto o = markettest::NodeOf<future::Order>(api, "SIM|" + agent->OrderIds()[i]);
    ASSERT_TRUE(o && o->latest);
    EXPECT_GE(o->latest->insert_date_time, reopen);
  }
  api->Stop();
  markettest::StopClock();
}

}  // namespace
}  // namespace tradingtest
