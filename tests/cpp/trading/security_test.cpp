// The securities accounts of the simulated-trading service: logins checked against the access
// token's user and the rules of a mainland stock account (lots, T+1, price limits, fees).

#include "security_fixture.h"

namespace tradingtest {
namespace {

using ostrel::trading::kRxStockFrontUrl;

// Each case is one StockLogin. An empty refusal means the login must return 0 and publish a
// LoginContent for that key with both ready flags set. Otherwise the result must be
// kResultLoginRefused, and the message must contain the refusal text.
TEST_F(SecurityTest, LoginAdmitsOnlyTheTokensOwnUserAtTheServicesOwnGateway) {
  const std::string a = alice->GetAccessToken();
  const std::string b = bob->GetAccessToken();
  struct Case {
    const char* name;
    std::string key, token, front_url, broker;
    int backend;
    std::string refusal;  // empty: admitted
  };
  const Case cases[] = {
      {"own token", kAlice, a, "", "Rexano股票模拟", 1, ""},
      {"own gateway", kAlice, a, kRxStockFrontUrl, "Rexano股票模拟", 1, ""},
      {"token of another user", kAlice, b, "", "Rexano股票模拟", 1, "不属于当前登录的 Halvex 用户"},
      {"no token", kAlice, "", "", "Rexano股票模拟", 1, "用户认证信息无效"},
      {"made-up token", kAlice, std::string(64, 'a'), "", "Rexano股票模拟", 1, "用户认证信息无效"},
      {"futures key", "uid-alice", a, "", "Rexano股票模拟", 1, "不属于"},
      {"other gateway", kAlice, a, "wss://example.test/trade", "Rexano股票模拟", 1, "\"wss://example.test/trade\""},
      {"other broker", kAlice, a, "", "9999", 1, "\"9999\""},
      {"other backend", kAlice, a, "", "Rexano股票模拟", 3, "不支持的登录方式 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto login = StockLogin(c.key, c.token, c.front_url, c.broker, c.backend);
    if (c.refusal.empty()) {
      EXPECT_EQ(login->result_code, 0) << login->error_msg;
      auto ready = Latest<security::LoginContent>(c.key);
      ASSERT_TRUE(ready);
      EXPECT_TRUE(ready->ready_flag_1 && ready->ready_flag_2);
      continue;
    }
    EXPECT_EQ(login->result_code, ostrel::trading::kResultLoginRefused);
    EXPECT_NE(login->error_msg.find(c.refusal), std::string::npos) << login->error_msg;
    // Whatever the refusal, neither user's token may appear in the message. Both a and b are
    // checked, so a leak of the other user's token is caught too.
    EXPECT_EQ(login->error_msg.find(a), std::string::npos);
    EXPECT_EQ(login->error_msg.find(b), std::string::npos);
  }
  // A token withdrawn by the end of its session opens nothing any more.
  bob->Stop();
  // Bob logs in with his own key and token, so this refusal can only come from Stop withdrawing
  // the token, not from a user mismatch.
  EXPECT_EQ(StockLogin(kBob, b)->result_code, ostrel::trading::kResultLoginRefused);
  // The command's JSON never carries the token.
  EXPECT_EQ(StockLogin(kAlice, a)->ToJson().find(a), std::string::npos);
}

// uid-alice is admitted with its own token and refused with Bob's. A tokenless login at broker
// 9999 fails until a relay check is registered for backend 3.
TEST_F(SecurityTest, FuturesBackend3AdmitsTheServiceAccountAndHandsOtherBrokersToTheRelayCheck) {
  auto rx = [&](const std::string& key, const std::string& token, const std::string& broker) {
    auto c = std::make_shared<future::ReqLogin>();
    c->backend = 3;
    c->user_name = key;
    c->password = key;
    c->broker_id = broker;
    c->access_token = token;
    return Send(c, key);
  };
  EXPECT_EQ(rx("uid-alice", alice->GetAccessToken(), "Rexano模拟")->result_code, 0);
  auto stolen = rx("uid-alice", bob->GetAccessToken(), "Rexano模拟");
  EXPECT_EQ(stolen->result_code, ostrel::trading::kResultLoginRefused);
  EXPECT_NE(stolen->error_msg.find("不属于"), std::string::npos);
  // Before any relay check exists, nothing admits a broker other than the service's own, so only a
  // nonzero code is asserted here.
  EXPECT_NE(rx("88001", "", "9999")->result_code, 0);

  // A relay check registered for backend 3 sees the other brokers only.
  auto* venue = dynamic_cast<ostrel::trading::TradingVenue*>(
      ScriptedMarket::Host()->FindService(ostrel::trading::kTradingServiceName));
  ASSERT_TRUE(venue);
  int relay_calls = 0;
  // The relay counts its calls and returns an empty string, and the next login's code 0 shows that
  // this admits it.
  venue->RegisterLoginBackend(3, [&](const future::ReqLogin&, double&) {
    ++relay_calls;
    return std::string();
  });
  EXPECT_EQ(rx("88001", "", "9999")->result_code, 0);
  EXPECT_EQ(rx("uid-alice", bob->GetAccessToken(), "Rexano模拟")->result_code, ostrel::trading::kResultLoginRefused);
  // Only the 9999 login reaches the relay. The stolen-token login at the service's own broker is
  // refused without calling it, so the count stays at 1.
  EXPECT_EQ(relay_calls, 1);
}

// The commission is 0.025% of the amount, lifted to a minimum taken from the instrument's
// commission field, or 5 when that field is NaN. Class 64 sells add 0.05% stamp duty rounded to
// the cent, and class 256 pays none. For example, 812 gives a commission of 0.203, raised to 5,
// and duty of 0.406, shown as 0.41.
TEST(StockFees, CommissionHasAMinimumAndStockSalesPayStampDuty) {
  struct Case {
    int32_t ins_class, direction;
    double amount, minimum, commission, stamp_duty;
  };
  const Case cases[] = {
      {64, 0, 812.0, 5.0, 5.0, 0.0},            // 0.20 commission lifted to the minimum
      {64, 0, 450000.0, 5.0, 112.5, 0.0},       // 0.025%
      {64, 1, 460000.0, 5.0, 115.0, 230.0},     // sells add 0.05% stamp duty
      {64, 1, 812.0, 5.0, 5.0, 0.41},           // 0.406 rounded to the cent
      {256, 1, 460000.0, 5.0, 115.0, 0.0},      // funds pay none
      {64, 0, 812.0, kNaN, 5.0, 0.0},           // no minimum in the catalogue: 5
      {64, 0, 812.0, 1.0, 1.0, 0.0},            // the catalogue's minimum
  };
  for (const Case& c : cases) {
    ostrel::md::Instrument ins;
    ins.ins_class = c.ins_class;
    // The fee minimum travels in the instrument's commission field.
    ins.commission = c.minimum;
    const auto fees = ostrel::trading::StockFeesOf(ins, c.direction, c.amount);
    EXPECT_DOUBLE_EQ(fees.commission, c.commission) << c.amount;
    EXPECT_DOUBLE_EQ(fees.stamp_duty, c.stamp_duty) << c.amount;
  }
}

// Buying 10000 at 45.00 costs 450000 plus 112.5 commission, 450112.5 in all. The same-day sell
// finds 0 shares sellable. After NextTradingDay the lot counts as history and sells at 46.00 for
// 460000, less 115 commission and 230 stamp duty.
TEST_F(SecurityTest, SharesBoughtTodaySellOnlyFromTheNextTradingDay) {
  StockQuote("SSE.600999", 45.00, 44.99, 45.00);
  auto buy = Stock("SSE.600999", kBuy, 10000, 45.00);
  ASSERT_EQ(buy->result_code, 0) << buy->error_msg;
  EXPECT_EQ(SOrder(buy->order_id)->status, kSecFinished);
  EXPECT_EQ(SOrder(buy->order_id)->volume_left, 0);
  auto p = SPosition("SSE.600999");
  EXPECT_EQ(p->volume, 10000);
  EXPECT_EQ(p->volume_his, 0);
  EXPECT_EQ(p->create_date, "20240603");
  EXPECT_DOUBLE_EQ(p->cost, 450000 + 112.5);
  EXPECT_DOUBLE_EQ(SAccount()->available, 10000000 - 450000 - 112.5);

  // This is a risk refusal, so unlike the argument refusals it still records an order, finished
  // with the message.
  auto same_day = Stock("SSE.600999", kSell, 10000, 44.99);
  EXPECT_EQ(same_day->result_code, ostrel::trading::kResultRiskRefused);
  auto refused = SOrder(same_day->order_id);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, kSecFinished);
  EXPECT_EQ(refused->status_msg, "可卖股数不足: 可卖 0 股, 委托 10000 股.");
  EXPECT_EQ(SPosition("SSE.600999")->volume, 10000);

  NextTradingDay();
  StockQuote("SSE.600999", 46.00, 46.00, 46.01);
  p = SPosition("SSE.600999");
  EXPECT_EQ(p->volume_his, 10000);
  EXPECT_EQ(p->buy_volume_today, 0);
  EXPECT_EQ(p->buy_volume_his, 10000);
  auto sell = Stock("SSE.600999", kSell, 10000, 46.00);
  ASSERT_EQ(sell->result_code, 0) << sell->error_msg;
  p = SPosition("SSE.600999");
  EXPECT_EQ(p->volume, 0);
  EXPECT_DOUBLE_EQ(p->sell_fee_today, 115 + 230);
  // 460000 − 345 − 450112.5 = 9542.5, with the buy's commission counted through the position cost.
  EXPECT_DOUBLE_EQ(p->real_profit_today, 460000 - 345 - 450112.5);
  auto a = SAccount();
  EXPECT_DOUBLE_EQ(a->available, 10000000 - 450112.5 + 460000 - 345);
  EXPECT_DOUBLE_EQ(a->sell_fee_today, 345);
  // Available already includes the 460000 − 345 received today, while drawable stays at 9549887.5.
  EXPECT_DOUBLE_EQ(a->drawable, 10000000 - 450112.5);  // today's proceeds are not withdrawable yet

  ASSERT_EQ(SOrder(sell->order_id)->trades.size(), 1u);
  // The trade's key is also its exchange trade id, which the lookup below checks.
  const std::string trade_key = SOrder(sell->order_id)->trades.begin()->key;
  auto trade = Latest<security::Trade>(trade_key);
  ASSERT_TRUE(trade);
  EXPECT_EQ(trade->exchange_trade_id, trade_key);
  EXPECT_DOUBLE_EQ(trade->fee, 345);
  EXPECT_EQ(trade->volume, 10000);
}

// Each case fails validation before any order exists, so no order id, no stored order and
// untouched cash are expected. The limits 7.31 and 8.93 are 8.12 minus and plus 10% (7.308 and
// 8.932) to the cent, and 8.125 lies off the 0.01 grid.
TEST_F(SecurityTest, ArgumentRefusalsLeaveNoOrder) {
  struct Case {
    const char* name;
    std::string symbol;
    int direction, volume;
    double price;
    int code;
    std::string text;
  };
  // SSE.600999 trades at 8.12: limits 7.31 .. 8.93.
  const Case cases[] = {
      {"odd buy", "SSE.600999", kBuy, 150, 8.12, 1004, "买入股数 150 错误, 须为 100 股的整数倍."},
      {"no volume", "SSE.600999", kBuy, 0, 8.12, 1004, "下单股数 0 错误"},
      {"above the upper limit", "SSE.600999", kBuy, 100, 8.94, 1005, "超出涨跌停价格范围 [7.31, 8.93]"},
      {"below the lower limit", "SSE.600999", kSell, 100, 7.30, 1005, "超出涨跌停价格范围"},
      {"off tick", "SSE.600999", kBuy, 100, 8.125, 1005, "最小变动价位"},
      {"a future", "SHFE.tc2501", kBuy, 100, 70000, 1003, "不是股票或基金"},
      {"unknown", "SSE.600998", kBuy, 100, 8.12, 1003, "不存在"},
      {"bad direction", "SSE.600999", 2, 100, 8.12, 1002, "下单方向错误"},
  };
  // Gives SHFE.tc2501 an instrument record, so it is found and then refused by its class.
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Stock(c.symbol, c.direction, c.volume, c.price);
    EXPECT_EQ(r->result_code, c.code);
    EXPECT_NE(r->error_msg.find(c.text), std::string::npos) << r->error_msg;
    EXPECT_TRUE(r->order_id.empty());
  }
  EXPECT_TRUE(db->NodeMap<security::Order>().empty());
  EXPECT_DOUBLE_EQ(SAccount()->available, 10000000);
  // An account that never logged in.
  EXPECT_EQ(Stock("SSE.600999", kBuy, 100, 8.12, kBob)->result_code, ostrel::trading::kResultNotLoggedIn);
}

// 200 shares become sellable after the day rolls. 50 is refused with 1004, being neither a
// multiple of 100 nor the whole holding. 100 then sells, and 200 is refused by risk because only
// 100 remain.
TEST_F(SecurityTest, OddLotsSellOnlyAllTogether) {
  ASSERT_EQ(Stock("SSE.600999", kBuy, 200, 8.12)->result_code, 0);
  NextTradingDay();
  StockQuote("SSE.600999", 8.12, 8.11, 8.12);
  EXPECT_EQ(Stock("SSE.600999", kSell, 50, 8.11)->result_code, 1004);
  ASSERT_EQ(Stock("SSE.600999", kSell, 100, 8.11)->result_code, 0);
  EXPECT_EQ(Stock("SSE.600999", kSell, 200, 8.11)->result_code, ostrel::trading::kResultRiskRefused);
  EXPECT_EQ(SPosition("SSE.600999")->volume, 100);
}

// 0.025% of 8000 is only 2, so the 5.00 minimum is frozen instead.
TEST_F(SecurityTest, RestingOrdersHoldCashUntilFilledCancelledOrTheDayEnds) {
  // 1000 shares at 8.00 hold 8000 and the 5.00 minimum commission.
  auto rest = Stock("SSE.600999", kBuy, 1000, 8.00);
  ASSERT_EQ(rest->result_code, 0);
  EXPECT_EQ(SOrder(rest->order_id)->status, kSecAlive);
  auto a = SAccount();
  EXPECT_DOUBLE_EQ(a->buy_frozen_balance, 8000);
  EXPECT_DOUBLE_EQ(a->buy_frozen_fee, 5);
  EXPECT_DOUBLE_EQ(a->available, 10000000 - 8005);

  ASSERT_EQ(StockCancel(rest->order_id)->result_code, 0);
  EXPECT_EQ(SOrder(rest->order_id)->status_msg, "已撤单");
  EXPECT_DOUBLE_EQ(SAccount()->available, 10000000);
  EXPECT_DOUBLE_EQ(SAccount()->buy_frozen_balance, 0);
  // A second cancel hits a finished order, and an id that was never issued is reported as unknown.
  EXPECT_EQ(StockCancel(rest->order_id)->result_code, ostrel::trading::kResultOrderFinished);
  EXPECT_EQ(StockCancel("404")->result_code, ostrel::trading::kResultUnknownOrder);

  // A resting buy fills at its limit once the ask comes down to it.
  auto fills = Stock("SSE.600999", kBuy, 1000, 8.00);
  // The ask falls to 7.99, below the 8.00 limit. The fill costs 8000 plus 5, and the position is
  // valued at the last price: 1000 × 7.99 = 7990.
  StockQuote("SSE.600999", 7.99, 7.98, 7.99);
  EXPECT_EQ(SOrder(fills->order_id)->status, kSecFinished);
  EXPECT_DOUBLE_EQ(SAccount()->available, 10000000 - 8005);
  EXPECT_DOUBLE_EQ(SPosition("SSE.600999")->market_value, 7990);

  // One left alive at the day's end expires and gives its cash back.
  auto expires = Stock("SSE.600999", kBuy, 100, 7.50);
  // The 100 at 7.50 buy holds 755 until the roll cancels it, after which only the earlier fill's
  // 8005 is missing.
  NextTradingDay();
  StockQuote("SSE.600999", 7.99, 7.98, 7.99);
  EXPECT_EQ(SOrder(expires->order_id)->status_msg, "已撤单: 交易日结束");
  EXPECT_DOUBLE_EQ(SAccount()->available, 10000000 - 8005);
  EXPECT_DOUBLE_EQ(SAccount()->buy_frozen_fee, 0);
}

TEST_F(SecurityTest, RiskRefusalsAndMarketOrdersFinishTheOrder) {
  // 1300000 × 8.12 = 10556000, which exceeds the 10000000 cash. rfind at position 0 tests that the
  // message begins with the funds refusal.
  auto too_much = Stock("SSE.600999", kBuy, 1300000, 8.12, kAlice);
  EXPECT_EQ(too_much->result_code, ostrel::trading::kResultRiskRefused);
  EXPECT_EQ(SOrder(too_much->order_id)->status_msg.rfind("可用资金不足", 0), 0u);
  EXPECT_DOUBLE_EQ(SAccount()->available, 10000000);

  // A NaN price sends a market order. With an ask it fills completely, and once the ask is NaN the
  // next one is cancelled for lacking a counter price.
  auto market = Stock("SSE.600999", kBuy, 100, kNaN);
  EXPECT_EQ(market->result_code, 0);
  EXPECT_EQ(SOrder(market->order_id)->volume_left, 0);
  StockQuote("SSE.600999", 8.12, 8.11, kNaN);
  auto no_ask = Stock("SSE.600999", kBuy, 100, kNaN);
  EXPECT_EQ(SOrder(no_ask->order_id)->status_msg, "已撤单: 市价单无对手价.");
}

// Each account numbers its own orders, so equal order ids must still give distinct trade keys,
// each stored with its own account's _user_key.
TEST_F(SecurityTest, TradesOfEveryAccountAreStoredUnderOneUniqueId) {
  ASSERT_EQ(StockLogin(kBob, bob->GetAccessToken())->result_code, 0);
  auto a = Stock("SSE.600999", kBuy, 100, 8.12, kAlice);
  auto b = Stock("SSE.600999", kBuy, 100, 8.12, kBob);
  const std::string ta = SOrder(a->order_id, kAlice)->trades.begin()->key;
  const std::string tb = SOrder(b->order_id, kBob)->trades.begin()->key;
  EXPECT_EQ(a->order_id, b->order_id);  // order ids are per account
  EXPECT_NE(ta, tb);
  EXPECT_EQ(Latest<security::Trade>(ta)->_user_key, kAlice);
  EXPECT_EQ(Latest<security::Trade>(tb)->_user_key, kBob);
  EXPECT_EQ(Latest<security::Trade>(tb)->trade_id, tb);
}

}  // namespace
}  // namespace tradingtest
