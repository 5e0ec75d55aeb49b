// Expiry: at the first day roll after a contract's last trading day its open lots settle at the
// final settlement price, orders on it end, and its margin is free again.

#include "venue_fixture.h"

namespace tradingtest {
namespace {

constexpr int64_t kMonday15h = 1717398000LL * kSec;
constexpr int64_t kTuesday9h = kMonday10h + kDay - 3600 * kSec;

class ExpiryTest : public VenueTest {
 protected:
  void SetUp() override {
    VenueTest::SetUp();
    Define({"SHFE.tx2406", 10, 10, 5000, 5, 2, kMonday15h});            // last day Monday
    Define({"SHFE.tx2407", 10, 10, 5000, 5, 2, kMonday15h + kDay});     // last day Tuesday
  }

  // A quote that carries the day's settlement price.
  void SettleQuote(const std::string& symbol, double last, double settlement) {
    auto q = MakeQuote(symbol, last, last - terms.at(symbol).tick, last + terms.at(symbol).tick);
    q->settlement = settlement;
    db->ReplaceRecord(q);
    Cycle();
  }
};

TEST_F(ExpiryTest, AFutureSettlesAtTheFinalSettlementAfterItsLastDay) {
  SetQuote("SHFE.tx2406", 70000, 69990, 70010);
  SetQuote("SHFE.tx2407", 70000, 69990, 70010);
  ASSERT_EQ(Insert("SHFE.tx2406", kBuy, kOpen, 2, 70010)->result_code, 0);   // long 2
  ASSERT_EQ(Insert("SHFE.tx2406", kSell, kOpen, 1, 69990)->result_code, 0);  // short 1
  ASSERT_EQ(Insert("SHFE.tx2406", kBuy, kOpen, 1, 60000)->result_code, 0);   // rests
  ASSERT_EQ(Insert("SHFE.tx2407", kBuy, kOpen, 1, 70010)->result_code, 0);
  EXPECT_DOUBLE_EQ(Account()->frozen_margin, 5000);
  SettleQuote("SHFE.tx2406", 70400, 70500);

  ostrel::MockDateTime(kTuesday9h);
  SetQuote("SHFE.tx2407", 70000, 69990, 70010);

  auto gone = Position("SHFE.tx2406");
  EXPECT_EQ(gone->long_a.volume_his + gone->long_a.volume_today, 0);
  EXPECT_EQ(gone->short_a.volume_his + gone->short_a.volume_today, 0);
  EXPECT_DOUBLE_EQ(gone->long_a.margin, 0);
  EXPECT_EQ(Order("3")->status, kFinished);
  EXPECT_EQ(Order("3")->last_msg, "已撤单: 交易日结束");
  // A contract whose last day is still to come is untouched.
  EXPECT_EQ(Position("SHFE.tx2407")->long_a.volume_his, 1);

  // Long: (70500 - 70010) x 2 x 10; short: (69990 - 70500) x 1 x 10; commissions 4 x 5.
  auto a = Account();
  EXPECT_DOUBLE_EQ(a->pre_balance, 10000000 + 9800 - 5100 - 20 + (70000 - 70010) * 10);
  EXPECT_DOUBLE_EQ(a->margin, 5000);  // tx2407 only
  EXPECT_DOUBLE_EQ(a->frozen_margin, 0);

  // The next roll settles tx2407, closed on Tuesday at 70200.
  SettleQuote("SHFE.tx2407", 70100, 70200);
  ostrel::MockDateTime(kTuesday9h + kDay);
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);
  EXPECT_EQ(Position("SHFE.tx2407")->long_a.volume_his, 0);
  EXPECT_DOUBLE_EQ(Account()->pre_balance, 10000000 + 9800 - 5100 - 20 + (70200 - 70010) * 10);
  EXPECT_DOUBLE_EQ(Account()->margin, 0);
  EXPECT_DOUBLE_EQ(Account()->available, Account()->balance);
}

TEST_F(ExpiryTest, OptionsSettleAtIntrinsicValueOrAreAbandoned) {
  struct Case {
    const char* name;
    int option_class;
    double strike;
    int direction;
    double settled;  // money the position receives (+) or pays (-) at expiry
  } cases[] = {
      {"long call in the money", 1, 70000, kBuy, 5000},
      {"short call in the money", 1, 70000, kSell, -5000},
      {"long put out of the money", 2, 70000, kBuy, 0},
      {"short put out of the money", 2, 70000, kSell, 0},
      {"long put in the money", 2, 71000, kBuy, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Terms option{"SHFE.tx2406O", 10, 1, 8000, 5, 4, kMonday15h};
    option.underlying = "SHFE.tx2406";
    option.option_class = c.option_class;
    option.strike = c.strike;
    Define(option);
    SetQuote("SHFE.tx2406O", 600, 599, 601);
    const double price = c.direction == kBuy ? 601 : 599;
    ASSERT_EQ(Insert("SHFE.tx2406O", c.direction, kOpen, 1, price)->result_code, 0);
    const double premium = (c.direction == kBuy ? -price : price) * 10;
    // The underlying settles at 70500 on the option's last day; the option's own quote does not.
    SettleQuote("SHFE.tx2406", 70400, 70500);
    SetQuote("SHFE.tx2406O", 550, 549, 551);

    ostrel::MockDateTime(kTuesday9h);
    SetQuote("SHFE.tc2501", 70000, 69990, 70010);
    auto p = Position("SHFE.tx2406O");
    EXPECT_EQ(p->long_a.volume_his + p->short_a.volume_his, 0);
    auto a = Account();
    EXPECT_DOUBLE_EQ(a->pre_balance, 10000000 - 5 + premium + c.settled);
    EXPECT_DOUBLE_EQ(a->margin, 0);
    EXPECT_DOUBLE_EQ(a->market_value, 0);
    EXPECT_DOUBLE_EQ(a->available, a->balance);
  }
}

}  // namespace
}  // namespace tradingtest
