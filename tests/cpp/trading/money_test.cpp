// Logins, transfers, margin and commission settings, trading units.

#include "venue_fixture.h"

namespace tradingtest {
namespace {

using ostrel::trading::kResultBadArgument;
using ostrel::trading::kResultLoginRefused;
using ostrel::trading::kResultNotLoggedIn;
using ostrel::trading::kResultWithdrawRefused;

// Adds senders for per-symbol margin and commission settings. Each returns the command after Send,
// so the test can read its result code and message.
class SettingsTest : public VenueTest {
 protected:
  std::shared_ptr<future::SetMarginRate> SetMargin(const std::string& symbol, double margin) {
    auto c = std::make_shared<future::SetMarginRate>();
    c->symbol = symbol;
    c->margin = margin;
    return Send(c);
  }
  std::shared_ptr<future::SetCommissionRate> SetCommission(const std::string& symbol,
                                                           std::vector<double> commissions) {
    auto c = std::make_shared<future::SetCommissionRate>();
    c->symbol = symbol;
    c->commissions = std::move(commissions);
    return Send(c);
  }
};

TEST_F(VenueTest, SimulatedLoginOpensTheAccountWithTenMillion) {
  // The SIM account is already logged in when the test starts.
  auto login = Latest<future::LoginContent>("SIM");
  ASSERT_TRUE(login);
  EXPECT_TRUE(login->ready_flag_1);
  EXPECT_TRUE(login->ready_flag_2);
  auto a = Account();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->_user_key, "SIM");
  EXPECT_EQ(a->investor_id, "SIM");
  EXPECT_EQ(a->unit_id, 0);
  EXPECT_DOUBLE_EQ(a->pre_balance, 10000000);
  EXPECT_DOUBLE_EQ(a->balance, 10000000);
  EXPECT_DOUBLE_EQ(a->available, 10000000);
  EXPECT_DOUBLE_EQ(a->deposit, 0);

  // Logging in again keeps the book.
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);
  Insert("SHFE.tc2501", kBuy, kOpen, 1, 70010);
  ASSERT_EQ(Login("SIM")->result_code, 0);
  EXPECT_EQ(Position("SHFE.tc2501")->long_a.volume_today, 1);

  // A login with a second argument of 0 is refused and leaves no login record. An empty account
  // name is refused too.
  auto unknown = Login("CTP1", 0);
  EXPECT_EQ(unknown->result_code, kResultLoginRefused);
  EXPECT_EQ(unknown->error_msg, "登录失败: 不支持的登录方式 0.");
  EXPECT_FALSE(Latest<future::LoginContent>("CTP1"));
  EXPECT_EQ(Login("", 4)->error_msg, "登录失败: 账户为空.");
}

TEST_F(VenueTest, TransfersBeforeTheFirstOrderSetTheOpeningBalance) {
  // As the simulated account's login does for initial balances of 20,000,000 and 5,000,000.
  ASSERT_EQ(Transfer(10000000, true)->result_code, 0);
  EXPECT_DOUBLE_EQ(Account()->pre_balance, 20000000);
  EXPECT_DOUBLE_EQ(Account()->deposit, 0);
  ASSERT_EQ(Login("SMALL")->result_code, 0);
  // A withdrawal (false) of 5000000 from SMALL's 10000000 sets both pre_balance and balance to
  // 5000000.
  ASSERT_EQ(Transfer(5000000, false, "SMALL")->result_code, 0);
  EXPECT_DOUBLE_EQ(Account(0, "SMALL")->pre_balance, 5000000);
  EXPECT_DOUBLE_EQ(Account(0, "SMALL")->balance, 5000000);
  // A zero transfer is accepted, but NaN is refused.
  EXPECT_EQ(Transfer(0, false, "SMALL")->result_code, 0);
  auto nan = Transfer(kNaN, false, "SMALL");
  EXPECT_EQ(nan->result_code, kResultBadArgument);
  EXPECT_EQ(nan->error_msg, "转账金额 nan 非法, 必须是不小于 0 的数.");
  // 6000000 is more than the 5000000 available.
  auto too_much = Transfer(6000000, false, "SMALL");
  EXPECT_EQ(too_much->result_code, kResultWithdrawRefused);
  EXPECT_EQ(too_much->error_msg, "出金金额 6000000.00 超过可用资金 5000000.00, 出金失败.");
  // An account that never logged in cannot transfer.
  EXPECT_EQ(Transfer(1, true, "NOBODY")->result_code, kResultNotLoggedIn);
}

TEST_F(VenueTest, DepositsAndWithdrawalsAfterTradingAndAWithdrawalAboveAvailableRefused) {
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);
  Insert("SHFE.tc2501", kBuy, kOpen, 1, 70000);  // rests: 5005 frozen
  // Once an order exists, transfers count as deposit and withdraw and leave pre_balance alone. The
  // balance is 10000000 + 1000 - 300 = 10000700, and available is that less the 5005 frozen.
  ASSERT_EQ(Transfer(1000, true)->result_code, 0);
  ASSERT_EQ(Transfer(300, false)->result_code, 0);
  auto a = Account();
  EXPECT_DOUBLE_EQ(a->deposit, 1000);
  EXPECT_DOUBLE_EQ(a->withdraw, 300);
  EXPECT_DOUBLE_EQ(a->pre_balance, 10000000);
  EXPECT_DOUBLE_EQ(a->balance, 10000700);
  EXPECT_DOUBLE_EQ(a->available, 10000700 - 5005);

  // One cent over the 9995695 available is refused and the withdraw total stays 300. The exact
  // amount is allowed and leaves nothing available.
  auto refused = Transfer(10000700 - 5005 + 0.01, false);
  EXPECT_EQ(refused->result_code, kResultWithdrawRefused);
  EXPECT_EQ(refused->error_msg, "出金金额 9995695.01 超过可用资金 9995695.00, 出金失败.");
  EXPECT_DOUBLE_EQ(Account()->withdraw, 300);
  EXPECT_EQ(Transfer(9995695, false)->result_code, 0);
  EXPECT_DOUBLE_EQ(Account()->available, 0);
}

TEST_F(SettingsTest, MarginSettingChangesWhatLaterOrdersFreezeAndHeldPositionsUse) {
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);
  Insert("SHFE.tc2501", kBuy, kOpen, 1, 70010);
  EXPECT_DOUBLE_EQ(Account()->margin, 5000);

  // The 3000 per lot setting is stored in the Rate record keyed by account and instrument id, with
  // the commission entry left NaN. The held lot's margin is revalued at once.
  auto c = SetMargin("SHFE.tc2501", 3000);
  ASSERT_EQ(c->result_code, 0) << c->error_msg;
  auto rate = Latest<future::Rate>("SIM|tc2501");
  ASSERT_TRUE(rate);
  EXPECT_EQ(rate->exchange_id, "SHFE");
  EXPECT_DOUBLE_EQ(rate->margin_rates[0].per_lot, 3000);
  EXPECT_TRUE(std::isnan(rate->commission_rates[0].per_lot));
  EXPECT_DOUBLE_EQ(Position("SHFE.tc2501")->long_a.margin, 3000);
  EXPECT_DOUBLE_EQ(Account()->margin, 3000);

  // 2 resting lots freeze 2 x 3000 = 6000 under the setting.
  Insert("SHFE.tc2501", kBuy, kOpen, 2, 69000);  // rests
  EXPECT_DOUBLE_EQ(Account()->frozen_margin, 6000);

  // NaN clears the setting: the contract's margin again.
  ASSERT_EQ(SetMargin("SHFE.tc2501", kNaN)->result_code, 0);
  EXPECT_DOUBLE_EQ(Account()->margin, 5000);
  EXPECT_TRUE(std::isnan(Latest<future::Rate>("SIM|tc2501")->margin_rates[0].per_lot));

  // A negative margin is refused, and so is a symbol without an exchange prefix.
  EXPECT_EQ(SetMargin("SHFE.tc2501", -1)->error_msg, "保证金 -1 非法, 必须是不小于 0 的数.");
  EXPECT_EQ(SetMargin("tc2501", 1)->error_msg, "合约代码 tc2501 错误, 应为 交易所.合约.");
  // Settings need no quote of the contract.
  EXPECT_EQ(SetMargin("DCE.zz2509", 100)->result_code, 0);
}

TEST_F(SettingsTest, CommissionSettingsApplyPerOffsetAndNaNLeavesAnEntryUnset) {
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);
  // The three entries are per-lot commissions for OPEN, CLOSE and CLOSETODAY. The NaN in the
  // middle leaves CLOSE unset.
  auto c = SetCommission("SHFE.tc2501", {2, kNaN, 1});
  ASSERT_EQ(c->result_code, 0) << c->error_msg;
  auto rate = Latest<future::Rate>("SIM|tc2501");
  ASSERT_TRUE(rate);
  EXPECT_DOUBLE_EQ(rate->commission_rates[0].per_lot, 2);
  EXPECT_TRUE(std::isnan(rate->commission_rates[1].per_lot));
  EXPECT_DOUBLE_EQ(rate->commission_rates[2].per_lot, 1);

  // 3 resting lots freeze 3 x 2 = 6 commission. The order is cancelled before the filling order is
  // sent.
  auto rest = Insert("SHFE.tc2501", kBuy, kOpen, 3, 69000);
  EXPECT_DOUBLE_EQ(Account()->frozen_commission, 6);
  Cancel(rest->order_id);
  auto open = Insert("SHFE.tc2501", kBuy, kOpen, 3, 70010);
  EXPECT_DOUBLE_EQ(Trade(open->order_id + "-1")->commission, 6);
  auto today = Insert("SHFE.tc2501", kSell, kCloseToday, 1, 69990);
  EXPECT_DOUBLE_EQ(Trade(today->order_id + "-1")->commission, 1);
  // Opening commission of 3 x 2 = 6 plus close-today commission of 1 x 1 = 1 gives 7.
  EXPECT_DOUBLE_EQ(Account()->commission, 7);

  // A later setting of CLOSE only keeps OPEN and CLOSETODAY.
  ASSERT_EQ(SetCommission("SHFE.tc2501", {kNaN, 4, kNaN})->result_code, 0);
  rate = Latest<future::Rate>("SIM|tc2501");
  EXPECT_DOUBLE_EQ(rate->commission_rates[0].per_lot, 2);
  EXPECT_DOUBLE_EQ(rate->commission_rates[1].per_lot, 4);
  EXPECT_DOUBLE_EQ(rate->commission_rates[2].per_lot, 1);

  // A negative entry is refused, and the message names it.
  auto bad = SetCommission("SHFE.tc2501", {1, -2, 3});
  EXPECT_EQ(bad->result_code, kResultBadArgument);
  EXPECT_EQ(bad->error_msg, "手续费 -2 非法, 必须是不小于 0 的数.");
}

TEST_F(VenueTest, TradingUnitsKeepTheirOwnBooksAndShareTheMoney) {
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);
  // The last two arguments are the user key and the unit id. Unit 3 buys 2 lots at 70010 and unit
  // 5 sells 1 lot at 69990.
  ASSERT_EQ(Insert("SHFE.tc2501", kBuy, kOpen, 2, 70010, "", "SIM", 3)->result_code, 0);
  ASSERT_EQ(Insert("SHFE.tc2501", kSell, kOpen, 1, 69990, "", "SIM", 5)->result_code, 0);
  auto p3 = Position("SHFE.tc2501", 3);
  auto p5 = Position("SHFE.tc2501", 5);
  ASSERT_TRUE(p3 && p5);
  EXPECT_EQ(p3->unit_id, 3);
  EXPECT_EQ(p3->long_a.volume_today, 2);
  EXPECT_EQ(p5->short_a.volume_today, 1);
  // Unit 0 holds no position of its own.
  EXPECT_FALSE(Position("SHFE.tc2501", 0));
  // Unit 3 cannot close what unit 5 holds.
  EXPECT_EQ(Insert("SHFE.tc2501", kBuy, kCloseToday, 1, 70010, "", "SIM", 3)->result_code,
            ostrel::trading::kResultRiskRefused);

  auto a3 = Account(3);
  auto a5 = Account(5);
  auto whole = Account(0);
  ASSERT_TRUE(a3 && a5 && whole);
  EXPECT_DOUBLE_EQ(a3->commission, 10);
  EXPECT_DOUBLE_EQ(a3->margin, 10000);
  // With the last price at 70000, unit 3 has (70000 - 70010) x 2 x 10 = -200 and unit 5 has (69990
  // - 70000) x 1 x 10 = -100. A unit's balance starts at zero, so unit 3 ends at -200 - 10 = -210.
  EXPECT_DOUBLE_EQ(a3->position_profit, -200);
  EXPECT_DOUBLE_EQ(a3->balance, -210);
  EXPECT_DOUBLE_EQ(a5->margin, 5000);
  EXPECT_DOUBLE_EQ(a5->position_profit, -100);
  // Unit 0 sums the units: commission 10 + 5, margin 10000 + 5000, and balance 10000000 - 15 -
  // 300.
  EXPECT_DOUBLE_EQ(whole->commission, 15);
  EXPECT_DOUBLE_EQ(whole->margin, 15000);
  EXPECT_DOUBLE_EQ(whole->balance, 10000000 - 15 - 300);
  // Units share the whole account's available money. Each unit's risk_ratio divides its own margin
  // by the whole account's balance.
  EXPECT_DOUBLE_EQ(a3->available, whole->available);
  EXPECT_DOUBLE_EQ(a5->available, whole->available);
  EXPECT_DOUBLE_EQ(a3->risk_ratio, 10000 / whole->balance);
  EXPECT_DOUBLE_EQ(whole->risk_ratio, 15000 / whole->balance);
  // Trade and order records carry the unit they were placed under.
  auto trade = Trade("1-1");
  ASSERT_TRUE(trade);
  EXPECT_EQ(trade->unit_id, 3);
  EXPECT_EQ(Order("2")->unit_id, 5);
}

}  // namespace
}  // namespace tradingtest
