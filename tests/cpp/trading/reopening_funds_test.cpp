// An order that waits for the first quote after a break is paid for at that quote: what its fill
// takes (premium at the fill price, the margin and commission of the quote) must fit the funds,
// else the order ends refused with the arrival's insufficient-funds text and holds nothing.

#include <cmath>
#include <ostream>

#include "security_fixture.h"

namespace tradingtest {
namespace {

struct ReopeningCase {
  const char* name;
  bool stock;  // alice's securities account, else the futures account SIM
  Terms terms;
  const char* quoted;  // the last quote before the break
  const char* sent;    // the reopening: the order comes in before the market quotes again
  double bid_before, ask_before, margin_before;
  double bid_after, ask_after, margin_after;
  int direction;
  double limit;  // NaN: a market order
  int volume;
  double funds;        // the futures account's balance (a stock account starts with 10,000,000)
  const char* refusal;  // null: the order fills at the first quote after the break
  double available;     // available funds once the first quote after the break is in
};

std::ostream& operator<<(std::ostream& os, const ReopeningCase& c) { return os << c.name; }

constexpr int kOption = 4;
constexpr int kStock = 64;
const Terms kCall{"DCE.m2409-C-3500", 10, 0.5, kNaN, 1.5, kOption};
const Terms kMeal{"DCE.m2409", 10, 1, 3000, 1.5};
const Terms kBank{"SSE.600000", 1, 0.01, 0, 5, kStock};

// Option buys pay no margin; a futures position's margin follows the quote's (a new trading day's
// previous settlement); 50 call lots at 3.0 with commission 1.5 cost 1,575, at 4.0 they cost 2,075.
const ReopeningCase kCases[] = {
    {"option market buy, dearer after the night break", false, kCall, "2024-06-03 14:59:00", "2024-06-03 21:00:00",
     2.5, 3.0, kNaN, 3.5, 4.0, kNaN, kBuy, kNaN, 50, 1575, "资金不足, 开仓需要 2075.00, 可用资金 1575.00.", 1575},
    {"option market buy, dearer but paid for", false, kCall, "2024-06-03 14:59:00", "2024-06-03 21:00:00", 2.5, 3.0,
     kNaN, 3.5, 4.0, kNaN, kBuy, kNaN, 50, 2075, nullptr, 0},
    {"option limit buy over the lunch break, fills below its limit", false, kCall, "2024-06-04 11:29:59.5",
     "2024-06-04 13:30:00", 2.5, 3.0, kNaN, 3.5, 4.0, kNaN, kBuy, 4.5, 50, 2325, nullptr, 250},
    {"option limit buy that rests", false, kCall, "2024-06-04 11:29:59.5", "2024-06-04 13:30:00", 2.5, 3.0, kNaN,
     4.5, 5.0, kNaN, kBuy, 4.0, 50, 2075, nullptr, 0},
    {"future market buy, margin raised by the new day", false, kMeal, "2024-06-03 14:59:00", "2024-06-03 21:00:00",
     3000, 3001, 3000, 3001, 3002, 3500, kBuy, kNaN, 2, 6003, "资金不足, 开仓需要 7003.00, 可用资金 6003.00.", 6003},
    {"future limit buy that rests, margin raised by the new day", false, kMeal, "2024-06-03 14:59:00",
     "2024-06-03 21:00:00", 3000, 3001, 3000, 3101, 3102, 3500, kBuy, 3050, 2, 6003,
     "资金不足, 开仓需要 7003.00, 可用资金 6003.00.", 6003},
    {"future market sell, margin lowered by the new day", false, kMeal, "2024-06-03 14:59:00",
     "2024-06-03 21:00:00", 3000, 3001, 3000, 2990, 2991, 2800, kSell, kNaN, 2, 6003, nullptr, 6003 - 2 * 2801.5},
    {"stock market buy, dearer after lunch", true, kBank, "2024-06-03 11:29:59.5", "2024-06-03 13:00:00", 7.99, 8.0,
     0, 8.99, 9.0, 0, kBuy, kNaN, 1200000, 0, "可用资金不足: 需要 10802700.00, 可用 10000000.00.", 10000000},
    {"stock market buy, cheaper after lunch", true, kBank, "2024-06-03 11:29:59.5", "2024-06-03 13:00:00", 7.99, 8.0,
     0, 7.49, 7.5, 0, kBuy, kNaN, 1200000, 0, nullptr, 10000000 - 9000000 - 2250},
};

class ReopeningFunds : public SecurityTest, public ::testing::WithParamInterface<ReopeningCase> {
 protected:
  void Quote(const ReopeningCase& c, double bid, double ask, double margin, bool by_market) {
    terms[c.terms.symbol].margin = margin;
    const double last = std::isnan(bid) ? ask : bid;
    if (by_market) {
      MarketQuote(c.terms.symbol, last, bid, ask);
    } else {
      SetQuote(c.terms.symbol, last, bid, ask);
    }
  }
};

TEST_P(ReopeningFunds, TheFillIsPaidForAtTheQuoteItIsMatchedAgainst) {
  const ReopeningCase& c = GetParam();
  Define(c.terms);
  if (!c.stock) {
    ASSERT_EQ(Transfer(10000000 - c.funds, false)->result_code, 0);
  }
  ostrel::MockDateTime(ostrel::StringToEpochNano(c.quoted));
  Quote(c, c.bid_before, c.ask_before, c.margin_before, false);
  ostrel::MockDateTime(ostrel::StringToEpochNano(c.sent));

  std::string order_id;
  if (c.stock) {
    auto sent = Stock(c.terms.symbol, c.direction, c.volume, c.limit);
    ASSERT_EQ(sent->result_code, 0) << sent->error_msg;
    ASSERT_EQ(SOrder(sent->order_id)->status, kSecAlive) << "the order waits for the market's next quote";
    order_id = sent->order_id;
  } else {
    auto sent = Insert(c.terms.symbol, c.direction, kOpen, c.volume, c.limit);
    ASSERT_EQ(sent->result_code, 0) << sent->error_msg;
    ASSERT_EQ(Order(sent->order_id)->status, kAlive) << "the order waits for the market's next quote";
    order_id = sent->order_id;
  }
  Quote(c, c.bid_after, c.ask_after, c.margin_after, true);

  const double fill = c.direction == kBuy ? c.ask_after : c.bid_after;
  const bool rests = c.refusal == nullptr && !std::isnan(c.limit) &&
                     (c.direction == kBuy ? c.limit < c.ask_after : c.limit > c.bid_after);
  if (c.stock) {
    auto o = SOrder(order_id);
    auto a = SAccount();
    ASSERT_TRUE(o && a);
    EXPECT_EQ(o->status, kSecFinished);
    EXPECT_EQ(o->status_msg, c.refusal ? c.refusal : "全部成交");
    EXPECT_EQ(o->trades.size(), c.refusal ? 0u : 1u);
    EXPECT_NEAR(a->available, c.available, 1e-6);
    EXPECT_NEAR(a->buy_frozen_balance + a->buy_frozen_fee, 0, 1e-6);
    EXPECT_GE(a->available, 0);
    return;
  }
  auto o = Order(order_id);
  auto a = Account();
  ASSERT_TRUE(o && a);
  EXPECT_NEAR(a->available, c.available, 1e-6);
  EXPECT_GE(a->available, -1e-6);
  if (rests) {
    // Held at the reopened market's terms: the limit price's premium, the new margin.
    EXPECT_EQ(o->status, kAlive);
    EXPECT_NEAR(a->frozen_premium + a->frozen_margin + a->frozen_commission, c.funds - c.available, 1e-6);
    return;
  }
  EXPECT_EQ(o->status, kFinished);
  EXPECT_NEAR(a->frozen_premium + a->frozen_margin + a->frozen_commission, 0, 1e-6);
  if (c.refusal) {
    EXPECT_EQ(o->last_msg, c.refusal);
    EXPECT_EQ(o->volume_left, c.volume);
    EXPECT_TRUE(o->trades.empty());
    return;
  }
  EXPECT_EQ(o->last_msg, "全部成交");
  EXPECT_EQ(o->volume_left, 0);
  EXPECT_DOUBLE_EQ(o->trade_price, fill);
}

INSTANTIATE_TEST_SUITE_P(FuturesOptionsAndStocks, ReopeningFunds, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace tradingtest
