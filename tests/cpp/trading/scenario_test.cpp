// A scripted day with hand-computed numbers: open 2 lots at the ask, the quote moves, close 1.

#include "venue_fixture.h"

namespace tradingtest {
namespace {

// The test's market service, ahead of the venue as the built-in market is.
const ostrel::ServiceRegistration kScriptedMarket(10, [](ostrel::ServiceHost& host) {
  return std::make_shared<ScriptedMarket>(host);
});

// SHFE.tc2501: multiple 10, tick 10, margin 5000 and commission 5 per lot.
TEST_F(VenueTest, OpenTwoAtTheAskQuoteMovesCloseOne) {
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);

  auto open = Insert("SHFE.tc2501", kBuy, kOpen, 2, 70020);
  ASSERT_EQ(open->result_code, 0) << open->error_msg;
  EXPECT_EQ(open->order_id, "1");

  SetQuote("SHFE.tc2501", 70100, 70090, 70110);
  auto close = Insert("SHFE.tc2501", kSell, kCloseToday, 1, 70090);
  ASSERT_EQ(close->result_code, 0) << close->error_msg;
  EXPECT_EQ(close->order_id, "2");

  // Orders: filled at the opposite price (insertion), average fill price, every fill linked.
  auto o1 = Order("1");
  ASSERT_TRUE(o1);
  EXPECT_EQ(o1->status, kFinished);
  EXPECT_EQ(o1->volume_orign, 2);
  EXPECT_EQ(o1->volume_left, 0);
  EXPECT_DOUBLE_EQ(o1->limit_price, 70020);
  EXPECT_DOUBLE_EQ(o1->trade_price, 70010);
  EXPECT_EQ(o1->last_msg, "全部成交");
  EXPECT_EQ(o1->exchange_order_id, "1");
  EXPECT_EQ(o1->_user_key, "SIM");
  EXPECT_EQ(o1->instrument_node.key, "SHFE.tc2501");
  ASSERT_TRUE(o1->instrument_node.node);
  ASSERT_EQ(o1->trades.size(), 1u);
  auto o2 = Order("2");
  ASSERT_TRUE(o2);
  EXPECT_EQ(o2->status, kFinished);
  EXPECT_EQ(o2->offset, kCloseToday);
  EXPECT_DOUBLE_EQ(o2->trade_price, 70090);

  // Trades: ids unique per account, commission per lot.
  auto t1 = Trade("1-1");
  ASSERT_TRUE(t1);
  EXPECT_EQ(t1->order_id, "1");
  EXPECT_EQ(t1->direction, kBuy);
  EXPECT_EQ(t1->offset, kOpen);
  EXPECT_EQ(t1->volume, 2);
  EXPECT_DOUBLE_EQ(t1->price, 70010);
  EXPECT_DOUBLE_EQ(t1->commission, 10);
  EXPECT_EQ(t1->trade_date_time, kMonday10h);
  EXPECT_EQ(t1->seqno, 1);
  auto t2 = Trade("2-1");
  ASSERT_TRUE(t2);
  EXPECT_EQ(t2->direction, kSell);
  EXPECT_EQ(t2->offset, kCloseToday);
  EXPECT_EQ(t2->volume, 1);
  EXPECT_DOUBLE_EQ(t2->price, 70090);
  EXPECT_DOUBLE_EQ(t2->commission, 5);
  EXPECT_EQ(t2->seqno, 2);

  // Position: 1 lot of today left at 70010, valued at the last price 70100.
  auto p = Position("SHFE.tc2501");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->long_a.volume_today, 1);
  EXPECT_EQ(p->long_a.volume_his, 0);
  EXPECT_EQ(p->long_a.volume_yd, 0);
  EXPECT_EQ(p->short_a.volume_today + p->short_a.volume_his, 0);
  EXPECT_DOUBLE_EQ(p->last_price, 70100);
  EXPECT_DOUBLE_EQ(p->long_a.open_price, 70010);
  EXPECT_DOUBLE_EQ(p->long_a.position_price, 70010);
  EXPECT_DOUBLE_EQ(p->long_a.open_cost, 700100);
  EXPECT_DOUBLE_EQ(p->long_a.position_cost, 700100);
  EXPECT_DOUBLE_EQ(p->long_a.float_profit, 900);      // (70100 - 70010) * 10
  EXPECT_DOUBLE_EQ(p->long_a.position_profit, 900);
  EXPECT_DOUBLE_EQ(p->long_a.close_profit, 800);      // (70090 - 70010) * 10
  EXPECT_DOUBLE_EQ(p->long_a.margin, 5000);
  EXPECT_DOUBLE_EQ(p->long_a.market_value, 0);
  EXPECT_EQ(p->instrument_node.key, "SHFE.tc2501");

  // Account: balance = 10,000,000 + 800 - 15 + 900.
  auto a = Account();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->currency, "CNY");
  EXPECT_DOUBLE_EQ(a->pre_balance, 10000000);
  EXPECT_DOUBLE_EQ(a->close_profit, 800);
  EXPECT_DOUBLE_EQ(a->commission, 15);
  EXPECT_DOUBLE_EQ(a->position_profit, 900);
  EXPECT_DOUBLE_EQ(a->float_profit, 900);
  EXPECT_DOUBLE_EQ(a->balance, 10001685);
  EXPECT_DOUBLE_EQ(a->margin, 5000);
  EXPECT_DOUBLE_EQ(a->frozen_margin, 0);
  EXPECT_DOUBLE_EQ(a->frozen_commission, 0);
  EXPECT_DOUBLE_EQ(a->available, 9996685);
  EXPECT_DOUBLE_EQ(a->risk_ratio, 5000.0 / 10001685.0);
}

TEST_F(VenueTest, PositionAndAccountFollowEveryQuote) {
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);
  ASSERT_EQ(Insert("SHFE.tc2501", kBuy, kOpen, 2, 70010)->result_code, 0);
  // Valued at the last price right after the fill: (70000 - 70010) * 2 * 10.
  EXPECT_DOUBLE_EQ(Position("SHFE.tc2501")->long_a.float_profit, -200);
  EXPECT_DOUBLE_EQ(Account()->balance, 10000000 - 10 - 200);

  SetQuote("SHFE.tc2501", 69500, 69490, 69510);
  EXPECT_DOUBLE_EQ(Position("SHFE.tc2501")->long_a.position_profit, -10200);
  EXPECT_DOUBLE_EQ(Account()->balance, 10000000 - 10 - 10200);
  EXPECT_DOUBLE_EQ(Account()->available, 10000000 - 10 - 10200 - 10000);

  // A quote the market appends inside a cycle counts in that same cycle.
  MarketQuote("SHFE.tc2501", 70500, 70490, 70510);
  EXPECT_DOUBLE_EQ(Position("SHFE.tc2501")->long_a.position_profit, 9800);
  auto node = Node<future::Account>("SIM|0|CNY");
  ASSERT_TRUE(node && node->snapshot);
  EXPECT_DOUBLE_EQ(node->snapshot->balance, 10000000 - 10 + 9800);
}

TEST_F(VenueTest, FillLinksTheTradeInTheVersionThatLowersVolumeLeft) {
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);
  auto c = Insert("SHFE.tc2501", kBuy, kOpen, 3, 69900);
  ASSERT_EQ(c->result_code, 0);
  auto node = Node<future::Order>("SIM|" + c->order_id);
  ASSERT_TRUE(node && node->snapshot);
  EXPECT_EQ(node->snapshot->status, kAlive);
  EXPECT_TRUE(node->snapshot->trades.empty());

  SetQuote("SHFE.tc2501", 69880, 69870, 69890);
  const auto& filled = node->snapshot;
  EXPECT_EQ(filled->volume_left, 0);
  EXPECT_EQ(filled->status, kFinished);
  ASSERT_EQ(filled->trades.size(), 1u);
  int linked = 0;
  for (const auto& link : filled->trades) {
    ASSERT_TRUE(link.node);
    ASSERT_TRUE(link.node->snapshot) << "the trade is published with the order";
    linked += link.node->snapshot->volume;
  }
  EXPECT_EQ(linked, filled->volume_orign - filled->volume_left);
}

// An option: multiple 10, tick 1, margin 8000 (sellers only) and commission 2 per lot. Its
// result lives in premium and market value: balance = ... + premium + market value.
TEST_F(VenueTest, OptionPremiumAndMarketValue) {
  Define({"SHFE.tc2501C70000", 10, 1, 8000, 2, 4});
  SetQuote("SHFE.tc2501C70000", 500, 498, 502);
  ASSERT_EQ(Insert("SHFE.tc2501C70000", kBuy, kOpen, 2, 510)->result_code, 0);
  auto p = Position("SHFE.tc2501C70000");
  EXPECT_DOUBLE_EQ(p->long_a.open_price, 502);
  EXPECT_DOUBLE_EQ(p->long_a.market_value, 10000);
  EXPECT_DOUBLE_EQ(p->long_a.float_profit, -40);
  EXPECT_DOUBLE_EQ(p->long_a.position_profit, 0);
  EXPECT_DOUBLE_EQ(p->long_a.margin, 0);
  auto a = Account();
  EXPECT_DOUBLE_EQ(a->premium, -10040);
  EXPECT_DOUBLE_EQ(a->market_value, 10000);
  EXPECT_DOUBLE_EQ(a->balance, 9999956);
  EXPECT_DOUBLE_EQ(a->available, 9989956);

  // A resting buy freezes its premium at the limit price.
  auto rest = Insert("SHFE.tc2501C70000", kBuy, kOpen, 1, 400);
  EXPECT_DOUBLE_EQ(Account()->frozen_premium, 4000);
  EXPECT_DOUBLE_EQ(Account()->available, 9989956 - 4002);
  Cancel(rest->order_id);
  EXPECT_DOUBLE_EQ(Account()->frozen_premium, 0);

  // A seller receives the premium and pays margin.
  ASSERT_EQ(Insert("SHFE.tc2501C70000", kSell, kOpen, 1, 490)->result_code, 0);
  a = Account();
  EXPECT_DOUBLE_EQ(a->premium, -5060);
  EXPECT_DOUBLE_EQ(a->market_value, 5000);
  EXPECT_DOUBLE_EQ(a->margin, 8000);
  EXPECT_DOUBLE_EQ(a->balance, 9999934);
  EXPECT_DOUBLE_EQ(a->available, 9999934 - 8000 - 5000);

  SetQuote("SHFE.tc2501C70000", 520, 518, 522);
  EXPECT_DOUBLE_EQ(Account()->balance, 10000134);
  ASSERT_EQ(Insert("SHFE.tc2501C70000", kSell, kCloseToday, 1, 510)->result_code, 0);
  a = Account();
  EXPECT_DOUBLE_EQ(a->premium, 120);
  EXPECT_DOUBLE_EQ(a->close_profit, 0);
  EXPECT_DOUBLE_EQ(a->market_value, 0);  // 1 long and 1 short at 520
  EXPECT_DOUBLE_EQ(a->balance, 10000112);
}

}  // namespace
}  // namespace tradingtest
