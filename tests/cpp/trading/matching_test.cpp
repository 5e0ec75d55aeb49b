// Matching: resting limit orders, market orders, FAK, FOK and cancellation.

#include "venue_fixture.h"

namespace tradingtest {
namespace {

TEST_F(VenueTest, LimitOrderRestsThenFillsAtItsLimitWhenTheMarketCrosses) {
  // The buy at 69900 is below the ask 70010 and the sell at 70200 is above the bid 69990, so
  // neither can fill yet.
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);
  auto buy = Insert("SHFE.tc2501", kBuy, kOpen, 1, 69900);
  auto sell = Insert("SHFE.tc2501", kSell, kOpen, 1, 70200);
  ASSERT_EQ(buy->result_code, 0);
  ASSERT_EQ(sell->result_code, 0);
  EXPECT_EQ(Order(buy->order_id)->status, kAlive);
  EXPECT_EQ(Order(buy->order_id)->last_msg, "未成交");
  EXPECT_EQ(Order(sell->order_id)->status, kAlive);
  // Both freeze margin and commission until they fill.
  EXPECT_DOUBLE_EQ(Account()->frozen_margin, 10000);
  EXPECT_DOUBLE_EQ(Account()->frozen_commission, 10);
  EXPECT_DOUBLE_EQ(Account()->available, 10000000 - 10010);

  // ask1 69850 <= 69900: the buy fills at its limit, not at the ask.
  SetQuote("SHFE.tc2501", 69860, 69840, 69850);
  auto b = Order(buy->order_id);
  EXPECT_EQ(b->status, kFinished);
  EXPECT_DOUBLE_EQ(b->trade_price, 69900);
  EXPECT_EQ(Order(sell->order_id)->status, kAlive);
  EXPECT_EQ(Position("SHFE.tc2501")->long_a.volume_today, 1);
  // Only the sell's 5000 stays frozen.
  EXPECT_DOUBLE_EQ(Account()->frozen_margin, 5000);

  // bid1 70250 >= 70200: the sell fills at 70200.
  SetQuote("SHFE.tc2501", 70260, 70250, 70270);
  auto s = Order(sell->order_id);
  EXPECT_EQ(s->status, kFinished);
  EXPECT_DOUBLE_EQ(s->trade_price, 70200);
  EXPECT_EQ(Position("SHFE.tc2501")->short_a.volume_today, 1);
  EXPECT_DOUBLE_EQ(Account()->frozen_margin, 0);
  // The long and short lots each hold 5000 and are not netted: 2 x 5000 = 10000.
  EXPECT_DOUBLE_EQ(Account()->margin, 10000);
}

TEST_F(VenueTest, MarketOrderFillsAtTheOppositePriceOrIsCancelled) {
  SetQuote("DCE.tm2501", 3000, 2999, 3001);
  // A NaN price makes a market order. The buy fills at the ask 3001 and the sell at the bid 2999.
  auto buy = Insert("DCE.tm2501", kBuy, kOpen, 2, kNaN);
  ASSERT_EQ(buy->result_code, 0);
  EXPECT_EQ(Order(buy->order_id)->status, kFinished);
  EXPECT_DOUBLE_EQ(Order(buy->order_id)->trade_price, 3001);
  auto sell = Insert("DCE.tm2501", kSell, kOpen, 1, kNaN);
  EXPECT_DOUBLE_EQ(Order(sell->order_id)->trade_price, 2999);

  // No ask: the market buy is cancelled, nothing stays frozen.
  SetQuote("DCE.tm2501", 3000, 2999, kNaN);
  auto none = Insert("DCE.tm2501", kBuy, kOpen, 1, kNaN);
  EXPECT_EQ(none->result_code, 0);
  auto o = Order(none->order_id);
  EXPECT_EQ(o->status, kFinished);
  EXPECT_EQ(o->volume_left, 1);
  EXPECT_EQ(o->last_msg, "已撤单: 没有对手价");
  EXPECT_TRUE(o->trades.empty());
  EXPECT_DOUBLE_EQ(Account()->frozen_margin, 0);
  EXPECT_DOUBLE_EQ(Account()->frozen_commission, 0);
}

TEST_F(VenueTest, FakAndFokFillAtOnceOrCancel) {
  // A buy of 3 lots with a limit at or above the ask 70010 fills in full at the ask. Below the
  // ask, both FAK and FOK cancel instead of resting.
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);
  struct Case {
    const char* advanced;
    double price;
    int filled;
    const char* msg;
  } cases[] = {
      {"FAK", 70010, 3, "全部成交"},
      {"FAK", 70000, 0, "已撤单: 不能立即成交"},
      {"FOK", 70020, 3, "全部成交"},
      {"FOK", 69990, 0, "已撤单: 不能立即成交"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.advanced) + " at " + std::to_string(c.price));
    auto cmd = Insert("SHFE.tc2501", kBuy, kOpen, 3, c.price, c.advanced);
    ASSERT_EQ(cmd->result_code, 0);
    auto o = Order(cmd->order_id);
    EXPECT_EQ(o->status, kFinished);
    // FAK and FOK both give the order the same time_condition value, 1.
    EXPECT_EQ(o->time_condition, 1);
    EXPECT_EQ(o->volume_left, 3 - c.filled);
    EXPECT_EQ(o->last_msg, c.msg);
    if (c.filled) {
      EXPECT_DOUBLE_EQ(o->trade_price, 70010);
    }
    // Neither kind leaves an order resting, so no margin stays frozen after any case.
    EXPECT_DOUBLE_EQ(Account()->frozen_margin, 0);
  }
  // The two cases that fill add 3 lots each, 6 in total.
  EXPECT_EQ(Position("SHFE.tc2501")->long_a.volume_today, 6);
}

TEST_F(VenueTest, CancelAliveOrderReleasesItsFreezeAndFinishedOrdersRefuse) {
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);
  auto rest = Insert("SHFE.tc2501", kBuy, kOpen, 2, 69000);
  ASSERT_EQ(Order(rest->order_id)->status, kAlive);
  // The resting 2-lot order holds 2 x (5000 + 5) = 10010.
  EXPECT_DOUBLE_EQ(Account()->available, 10000000 - 10010);

  auto c = Cancel(rest->order_id);
  EXPECT_EQ(c->result_code, 0) << c->error_msg;
  auto o = Order(rest->order_id);
  EXPECT_EQ(o->status, kFinished);
  EXPECT_EQ(o->volume_left, 2);
  EXPECT_EQ(o->last_msg, "已撤单");
  EXPECT_DOUBLE_EQ(Account()->available, 10000000);
  EXPECT_DOUBLE_EQ(Account()->frozen_margin, 0);

  // A cancelled order no longer fills.
  SetQuote("SHFE.tc2501", 68000, 67990, 68010);
  EXPECT_EQ(Order(rest->order_id)->volume_left, 2);

  // A second cancel of the same order, a cancel of a filled order, and a cancel of an unknown id
  // each fail with their own result code and message.
  auto again = Cancel(rest->order_id);
  EXPECT_EQ(again->result_code, ostrel::trading::kResultOrderFinished);
  EXPECT_EQ(again->error_msg, "委托单 " + rest->order_id + " 已是最终状态, 不能撤单.");
  // 68010 meets the new ask, so this order fills at once and is already final.
  auto filled = Insert("SHFE.tc2501", kBuy, kOpen, 1, 68010);
  EXPECT_EQ(Cancel(filled->order_id)->result_code, ostrel::trading::kResultOrderFinished);
  auto unknown = Cancel("999");
  EXPECT_EQ(unknown->result_code, ostrel::trading::kResultUnknownOrder);
  EXPECT_EQ(unknown->error_msg, "委托单 999 不存在.");
}

// The venue keeps only the ids of finished orders: they stay taken and stay final.
TEST_F(VenueTest, FinishedOrdersKeepTheirIds) {
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);
  // Sends an order whose id is chosen by the caller instead of numbered by the venue.
  auto own = [&](const std::string& id, double price) {
    auto c = InsertCommand("SHFE.tc2501", kBuy, kOpen, 1, price);
    c->order_id = id;
    return Send(c);
  };
  ASSERT_EQ(own("2", 70010)->result_code, 0);  // filled at once: finished
  ASSERT_EQ(Order("2")->status, kFinished);
  // Reusing the id of a finished order is refused, and that order stays as it was.
  auto again = own("2", 69000);
  EXPECT_EQ(again->result_code, ostrel::trading::kResultDuplicateOrderId);
  EXPECT_EQ(again->error_msg, "委托单号 2 重复.");
  EXPECT_EQ(Order("2")->volume_left, 0);
  // The venue's own numbers pass over a finished order's id.
  auto first = Insert("SHFE.tc2501", kBuy, kOpen, 1, 70010);
  auto second = Insert("SHFE.tc2501", kBuy, kOpen, 1, 70010);
  EXPECT_EQ(first->order_id, "1");
  EXPECT_EQ(second->order_id, "3");
  // All three orders filled at once, so every cancel is refused as final.
  for (const std::string id : {"1", "2", "3"}) {
    auto c = Cancel(id);
    EXPECT_EQ(c->result_code, ostrel::trading::kResultOrderFinished) << id;
    EXPECT_EQ(c->error_msg, "委托单 " + id + " 已是最终状态, 不能撤单.");
  }
  // One lot per filled order gives 3.
  EXPECT_EQ(Position("SHFE.tc2501")->long_a.volume_today, 3);
}

TEST_F(VenueTest, RestingCloseOrderFreezesItsLotsUntilCancelled) {
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);
  Insert("SHFE.tc2501", kBuy, kOpen, 2, 70010);
  // 71000 is above the bid, so the close rests and holds both lots.
  auto close = Insert("SHFE.tc2501", kSell, kCloseToday, 2, 71000);
  ASSERT_EQ(close->result_code, 0);
  EXPECT_EQ(Position("SHFE.tc2501")->long_a.volume_frozen_today, 2);
  // Frozen lots cannot be closed twice.
  auto more = Insert("SHFE.tc2501", kSell, kCloseToday, 1, 71000);
  EXPECT_EQ(more->result_code, ostrel::trading::kResultRiskRefused);
  Cancel(close->order_id);
  // Cancelling frees the lots, and a new one-lot close is accepted.
  EXPECT_EQ(Position("SHFE.tc2501")->long_a.volume_frozen_today, 0);
  EXPECT_EQ(Insert("SHFE.tc2501", kSell, kCloseToday, 1, 71000)->result_code, 0);
}

}  // namespace
}  // namespace tradingtest
