// Refusals: close-today rules, closable volume, funds, and argument-level checks.

#include "venue_fixture.h"

namespace tradingtest {
namespace {

using ostrel::trading::kResultBadArgument;
using ostrel::trading::kResultBadPrice;
using ostrel::trading::kResultBadVolume;
using ostrel::trading::kResultNotLoggedIn;
using ostrel::trading::kResultRiskRefused;
using ostrel::trading::kResultUnknownInstrument;

// One contract for the close-rule tests: the quote is set to last ± tick, and each buy crosses it
// one tick over the last price.
struct Contract {
  std::string symbol;
  double last;
  double tick;
};

// Builds a position with both older lots and today's lots, so each close offset can be checked
// against the pool it may draw from.
class CloseRulesTest : public VenueTest {
 protected:
  // 2 lots of each contract bought on Monday become older lots on Tuesday, then 1 lot of each
  // is bought on Tuesday.
  void HoldOlderAndToday(const std::vector<Contract>& contracts) {
    // On day one, a buy limit of last + tick meets the ask of last + tick; the check at 292 shows
    // that these 2 lots filled.
    for (const Contract& c : contracts) {
      SetQuote(c.symbol, c.last, c.last - c.tick, c.last + c.tick);
      ASSERT_EQ(Insert(c.symbol, kBuy, kOpen, 2, c.last + c.tick)->result_code, 0);
    }
    // Moving the clock one day turns Monday's 2 lots into older ones before Tuesday's single lot
    // is bought.
    ostrel::MockDateTime(kMonday10h + kDay);
    for (const Contract& c : contracts) {
      SetQuote(c.symbol, c.last, c.last - c.tick, c.last + c.tick);
      ASSERT_EQ(Insert(c.symbol, kBuy, kOpen, 1, c.last + c.tick)->result_code, 0);
      auto p = Position(c.symbol);
      ASSERT_EQ(p->long_a.volume_his, 2);
      ASSERT_EQ(p->long_a.volume_today, 1);
    }
  }
};

// On SHFE and INE, CLOSE and CLOSETODAY draw on separate pools; each contract runs the same steps,
// and SCOPED_TRACE names the one that fails.
TEST_F(CloseRulesTest, ShfeAndIneCloseYesterdayWithCloseAndTodayWithCloseToday) {
  const std::vector<Contract> contracts = {{"SHFE.tc2501", 70000, 10}, {"INE.tsc2501", 600, 0.1}};
  HoldOlderAndToday(contracts);
  for (const Contract& k : contracts) {
    SCOPED_TRACE(k.symbol);
    // Selling at the bid meets the quote, so accepted closes fill at once and the position counts
    // drop straight away.
    const double bid = k.last - k.tick;
    // CLOSE takes only older lots: 3 is more than the 2 held.
    auto too_many = Insert(k.symbol, kSell, kClose, 3, bid);
    EXPECT_EQ(too_many->result_code, kResultRiskRefused);
    EXPECT_EQ(too_many->error_msg, "平仓手数不足, 委托 3 手, 可平 2 手.");
    // Two older lots are accepted, leaving one lot of today, which a later CLOSETODAY of 2
    // exceeds.
    auto yd = Insert(k.symbol, kSell, kClose, 2, bid);
    ASSERT_EQ(yd->result_code, 0) << yd->error_msg;
    auto p = Position(k.symbol);
    EXPECT_EQ(p->long_a.volume_his, 0);
    EXPECT_EQ(p->long_a.volume_today, 1);
    // CLOSETODAY takes only today's lots.
    EXPECT_EQ(Insert(k.symbol, kSell, kCloseToday, 2, bid)->result_code, kResultRiskRefused);
    EXPECT_EQ(Insert(k.symbol, kSell, kCloseToday, 1, bid)->result_code, 0);
    EXPECT_EQ(Position(k.symbol)->long_a.volume_today, 0);
  }
}

// On DCE, CLOSETODAY is refused as a bad argument before any volume check, with no order id; CLOSE
// takes older lots first.
TEST_F(CloseRulesTest, OtherExchangesCloseOlderLotsFirstAndRefuseCloseToday) {
  HoldOlderAndToday({{"DCE.tm2501", 3000, 1}});
  auto today = Insert("DCE.tm2501", kSell, kCloseToday, 1, 2999);
  EXPECT_EQ(today->result_code, kResultBadArgument);
  EXPECT_EQ(today->error_msg, "合约 DCE.tm2501 不支持平今 CLOSETODAY, 仅上期所和上期能源合约区分平今平昨.");
  EXPECT_TRUE(today->order_id.empty());

  // A CLOSE of 2 against 2 older lots and 1 of today takes the older ones (volume_his 0,
  // volume_today 1), then a CLOSE of 1 takes today's lot.
  auto c = Insert("DCE.tm2501", kSell, kClose, 2, 2999);
  ASSERT_EQ(c->result_code, 0);
  EXPECT_EQ(Position("DCE.tm2501")->long_a.volume_his, 0);
  EXPECT_EQ(Position("DCE.tm2501")->long_a.volume_today, 1);
  EXPECT_EQ(Insert("DCE.tm2501", kSell, kClose, 1, 2999)->result_code, 0);
  EXPECT_EQ(Position("DCE.tm2501")->long_a.volume_today, 0);
}

// A risk refusal still leaves an order record: finished, volume_left still 3, the error text as
// last_msg, and the 2 held lots untouched.
TEST_F(VenueTest, ClosingMoreThanHeldLeavesAFinishedOrderWithTheReason) {
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);
  Insert("SHFE.tc2501", kBuy, kOpen, 2, 70010);
  auto c = Insert("SHFE.tc2501", kSell, kCloseToday, 3, 69990);
  EXPECT_EQ(c->result_code, kResultRiskRefused);
  EXPECT_EQ(c->error_msg, "平仓手数不足, 委托 3 手, 可平 2 手.");
  ASSERT_FALSE(c->order_id.empty());
  auto o = Order(c->order_id);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->status, kFinished);
  EXPECT_EQ(o->volume_left, 3);
  EXPECT_EQ(o->last_msg, c->error_msg);
  EXPECT_EQ(Position("SHFE.tc2501")->long_a.volume_today, 2);
  // Closing a short position that does not exist: nothing closable.
  auto none = Insert("SHFE.tc2501", kBuy, kCloseToday, 1, 70010);
  // A buy CLOSETODAY closes the short side, where nothing is held, so 0 lots are closable.
  EXPECT_EQ(none->error_msg, "平仓手数不足, 委托 1 手, 可平 0 手.");
}

TEST_F(VenueTest, OpeningBeyondAvailableFundsIsRefusedWithAFinishedOrder) {
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);
  // 1998 lots need 1998 * 5005 = 9,999,990; 1999 lots need 10,004,995.
  auto c = Insert("SHFE.tc2501", kBuy, kOpen, 1999, 69000);
  EXPECT_EQ(c->result_code, kResultRiskRefused);
  EXPECT_EQ(c->error_msg, "资金不足, 开仓需要 10004995.00, 可用资金 10000000.00.");
  auto o = Order(c->order_id);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->status, kFinished);
  EXPECT_EQ(o->last_msg, c->error_msg);
  EXPECT_DOUBLE_EQ(Account()->frozen_margin, 0);
  EXPECT_DOUBLE_EQ(Account()->available, 10000000);

  // 10,000,000 - 9,999,990 leaves exactly 10 available.
  auto fits = Insert("SHFE.tc2501", kBuy, kOpen, 1998, 69000);
  EXPECT_EQ(fits->result_code, 0) << fits->error_msg;
  EXPECT_DOUBLE_EQ(Account()->available, 10);
  // The 10 left cannot cover one more lot's 5,005, so an open on the sell side is refused as well.
  EXPECT_EQ(Insert("SHFE.tc2501", kSell, kOpen, 1, 71000)->result_code, kResultRiskRefused);
}

// Each case changes one field of an otherwise valid request; every refusal has its own code and
// text and no order id, and after the loop no order record exists.
TEST_F(VenueTest, ArgumentLevelRefusalsLeaveNoRecord) {
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);
  struct Case {
    const char* name;
    std::function<void(future::InsertOrder&)> change;
    int32_t code;
    const char* text;
  } cases[] = {
      {"unknown instrument", [](future::InsertOrder& c) { c.instrument_id = "zz9999"; }, kResultUnknownInstrument,
       "合约 SHFE.zz9999 不存在."},
      {"volume 0", [](future::InsertOrder& c) { c.volume = 0; }, kResultBadVolume, "下单数量 0 错误, 必须大于 0."},
      {"negative volume", [](future::InsertOrder& c) { c.volume = -2; }, kResultBadVolume,
       "下单数量 -2 错误, 必须大于 0."},
      {"NaN price", [](future::InsertOrder& c) { c.limit_price = kNaN; }, kResultBadPrice, "委托价格 nan 非法."},
      {"infinite price", [](future::InsertOrder& c) { c.limit_price = INFINITY; }, kResultBadPrice,
       "委托价格 inf 非法."},
      {"zero price", [](future::InsertOrder& c) { c.limit_price = 0; }, kResultBadPrice, "委托价格 0 非法."},
      {"price off tick", [](future::InsertOrder& c) { c.limit_price = 70005; }, kResultBadPrice,
       "委托价格 70005 不是最小变动价位 10 的整数倍."},
      {"direction INVALID", [](future::InsertOrder& c) { c.direction = 2; }, kResultBadArgument,
       "下单方向错误, 只支持 BUY 或 SELL."},
      {"offset INVALID", [](future::InsertOrder& c) { c.offset = 6; }, kResultBadArgument,
       "开平标志错误, 只支持 OPEN, CLOSE 或 CLOSETODAY."},
      {"price type BEST", [](future::InsertOrder& c) { c.price_type = 2; }, kResultBadArgument,
       "价格类型错误, 只支持限价 LIMIT 或市价 ANY."},
      {"unit 100", [](future::InsertOrder& c) { c.unit_id = 100; }, kResultBadArgument,
       "交易单元 100 错误, 仅支持 0 - 99."},
      {"not logged in", [](future::InsertOrder& c) { c.user_key = "NOBODY"; }, kResultNotLoggedIn,
       "账户 NOBODY 未登录."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = std::make_shared<future::InsertOrder>();
    c->user_key = "SIM";
    c->exchange_id = "SHFE";
    c->instrument_id = "tc2501";
    c->direction = kBuy;
    c->offset = kOpen;
    c->volume = 1;
    c->price_type = 0;
    c->limit_price = 70010;
    // The base request is valid (SIM, BUY OPEN 1 at the tick-aligned 70010), so the one change is
    // the only cause of refusal.
    k.change(*c);
    ostrel::SyncRequest(api, c);
    EXPECT_EQ(c->result_code, k.code);
    EXPECT_EQ(c->error_msg, k.text);
    EXPECT_TRUE(c->order_id.empty());
  }
  EXPECT_TRUE(db->NodeMap<future::Order>().empty());
}

// The limits are inclusive: 73010, one tick above 73000, is refused, while 73000 is accepted.
TEST_F(VenueTest, PricesOutsideTheDailyLimitsAndExpiredContractsAreRefused) {
  auto q = MakeQuote("SHFE.tc2501", 70000, 69990, 70010);
  q->upper_limit = 73000;
  q->lower_limit = 67000;
  // The record is replaced and a cycle is run before any order, so the checks below see these
  // limits.
  db->ReplaceRecord(q);
  Cycle();
  auto high = Insert("SHFE.tc2501", kBuy, kOpen, 1, 73010);
  EXPECT_EQ(high->result_code, kResultBadPrice);
  EXPECT_EQ(high->error_msg, "委托价格 73010 超出涨跌停板 [67000, 73000].");
  EXPECT_EQ(Insert("SHFE.tc2501", kBuy, kOpen, 1, 73000)->result_code, 0);

  // A fresh quote marked expired replaces the one with limits, and an order at a valid price then
  // gets the expiry text.
  auto expired = MakeQuote("SHFE.tc2501", 70000, 69990, 70010);
  expired->expired = true;
  db->ReplaceRecord(expired);
  Cycle();
  EXPECT_EQ(Insert("SHFE.tc2501", kBuy, kOpen, 1, 70010)->error_msg, "合约 SHFE.tc2501 已到期, 不能交易.");
}

}  // namespace
}  // namespace tradingtest
