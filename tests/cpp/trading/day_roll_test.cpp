// The trading-day roll: expiry of day orders, today's volumes into history, pre_balance, and
// the day's snapshot and trades in the account history store.

#include <rapidjson/document.h>

#include "venue_fixture.h"

namespace tradingtest {
namespace {

using ostrel::future::AccountHisRecord;

// 2024-06-03 15:00 UTC+8: the time stamped on Monday's snapshot.
constexpr int64_t kMonday15h = 1717398000LL * kSec;

// Accepts NaN and Infinity literals as well as plain JSON. A parse error is reported as a
// non-fatal failure that shows the offending text.
rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document d;
  d.Parse<rapidjson::kParseNanAndInfFlag>(text.c_str());
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}

// Keeps the records of one kind in their store order. The tests treat kind 3 records as trades and
// kind 8 records as day snapshots.
std::vector<AccountHisRecord> Kind(const std::vector<AccountHisRecord>& all, int32_t kind) {
  std::vector<AccountHisRecord> out;
  for (const auto& r : all) {
    if (r.kind == kind) out.push_back(r);
  }
  return out;
}

class DayRollTest : public VenueTest {
 protected:
  // Monday: 2 lots bought at 70010, 1 lot resting at 69000, the market closes at 70100.
  void TradeMonday() {
    SetQuote("SHFE.tc2501", 70000, 69990, 70010);
    // This order crosses the ask 70010 and fills at once. The next one rests below the market as
    // order "2".
    ASSERT_EQ(Insert("SHFE.tc2501", kBuy, kOpen, 2, 70010)->result_code, 0);
    ASSERT_EQ(Insert("SHFE.tc2501", kBuy, kOpen, 1, 69000)->result_code, 0);
    SetQuote("SHFE.tc2501", 70100, 70090, 70110);
    // 2 lots bought at 70010 and valued at 70100, at 10 per point, give (70100 - 70010) x 2 x 10 =
    // 1800. Less commission of 2 x 5 = 10, the balance is 10000000 + 1800 - 10 = 10001790.
    ASSERT_DOUBLE_EQ(Account()->balance, 10001790);
  }

  // Reads every record from time 0 to the largest int64 time, so nothing the roll writes is left
  // out.
  std::vector<AccountHisRecord> History() {
    return api->GetAccountHisStore()->GetRecords(0, std::numeric_limits<int64_t>::max());
  }
};

TEST_F(DayRollTest, NextDayMovesTodayToHistoryAndBalanceToPreBalance) {
  TradeMonday();
  ostrel::MockDateTime(kMonday10h + kDay - 3600 * kSec);  // Tuesday 09:00
  // The quote after the clock move lets the venue see Tuesday. Its last price of 70200 values the
  // lots that are now yesterday's.
  SetQuote("SHFE.tc2501", 70200, 70190, 70210);

  // The resting 69000 order lives only for the day, so the roll ends it with the end-of-day cancel
  // message.
  auto rest = Order("2");
  EXPECT_EQ(rest->status, kFinished);
  EXPECT_EQ(rest->last_msg, "已撤单: 交易日结束");

  auto p = Position("SHFE.tc2501");
  EXPECT_EQ(p->long_a.volume_his, 2);
  EXPECT_EQ(p->long_a.volume_today, 0);
  EXPECT_EQ(p->long_a.volume_yd, 2);
  EXPECT_DOUBLE_EQ(p->long_a.open_price, 70010);
  // Rolled lots are revalued from Monday's 70100, so position_profit is (70200 - 70100) x 2 x 10 =
  // 2000. float_profit still counts from the open price: (70200 - 70010) x 2 x 10 = 3800.
  EXPECT_DOUBLE_EQ(p->long_a.position_price, 70100);  // the price Monday was valued at
  EXPECT_DOUBLE_EQ(p->long_a.position_profit, 2000);
  EXPECT_DOUBLE_EQ(p->long_a.float_profit, 3800);
  EXPECT_DOUBLE_EQ(p->long_a.close_profit, 0);

  auto a = Account();
  // Monday's closing balance becomes pre_balance, and the day's commission and close profit start
  // again from zero. The balance is 10001790 + 2000 = 10003790.
  EXPECT_DOUBLE_EQ(a->pre_balance, 10001790);
  EXPECT_DOUBLE_EQ(a->commission, 0);
  EXPECT_DOUBLE_EQ(a->close_profit, 0);
  EXPECT_DOUBLE_EQ(a->frozen_margin, 0);
  EXPECT_DOUBLE_EQ(a->position_profit, 2000);
  EXPECT_DOUBLE_EQ(a->balance, 10003790);

  // Older lots close with CLOSE on SHFE, against the roll price.
  ASSERT_EQ(Insert("SHFE.tc2501", kSell, kClose, 1, 70190)->result_code, 0);
  // Close profit is also measured from the roll price: (70190 - 70100) x 1 x 10 = 900.
  EXPECT_DOUBLE_EQ(Account()->close_profit, 900);

  const auto all = History();
  const auto trades = Kind(all, 3);
  const auto snaps = Kind(all, 8);
  // The two trades are Monday's opening buy and Tuesday's closing sell. There is one snapshot
  // because only one roll has happened.
  ASSERT_EQ(trades.size(), 2u);
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0].time, kMonday15h);
  // Monday's trade comes before Monday's snapshot.
  EXPECT_LT(std::find_if(all.begin(), all.end(), [](const AccountHisRecord& r) { return r.kind == 3; }) - all.begin(),
            std::find_if(all.begin(), all.end(), [](const AccountHisRecord& r) { return r.kind == 8; }) - all.begin());

  // The first trade record is Monday's fill of order "1". Its trade id "1-1" joins the order id
  // and the fill number, and it carries the fill time and 2 x 5 commission.
  auto t = Parse(trades[0].content);
  const auto& tr = t["trade"];
  EXPECT_EQ(tr["seqno"].GetInt(), 1);
  EXPECT_STREQ(tr["user_id"].GetString(), "SIM");
  EXPECT_STREQ(tr["exchange_id"].GetString(), "SHFE");
  EXPECT_STREQ(tr["instrument_id"].GetString(), "tc2501");
  EXPECT_STREQ(tr["order_id"].GetString(), "1");
  EXPECT_STREQ(tr["exchange_trade_id"].GetString(), "1-1");
  EXPECT_STREQ(tr["direction"].GetString(), "kBuy");
  EXPECT_STREQ(tr["offset"].GetString(), "kOpen");
  EXPECT_EQ(tr["volume"].GetInt(), 2);
  EXPECT_DOUBLE_EQ(tr["price"].GetDouble(), 70010);
  EXPECT_EQ(tr["trade_date_time"].GetInt64(), kMonday10h);
  EXPECT_DOUBLE_EQ(tr["commission"].GetDouble(), 10);
  EXPECT_STREQ(Parse(trades[1].content)["trade"]["offset"].GetString(), "kClose");
  EXPECT_STREQ(Parse(trades[1].content)["trade"]["direction"].GetString(), "kSell");

  // The snapshot holds Monday's account at the close: pre_balance is the opening ten million,
  // margin is 2 x 5000 = 10000, available is 10001790 - 10000, and risk_ratio is margin over
  // balance.
  auto s = Parse(snaps[0].content);
  EXPECT_EQ(s["datetime"].GetInt64(), kMonday15h);
  const auto& acc = s["snaps"]["SIM"]["account"];
  EXPECT_STREQ(acc["user_id"].GetString(), "SIM");
  EXPECT_STREQ(acc["currency"].GetString(), "CNY");
  EXPECT_DOUBLE_EQ(acc["pre_balance"].GetDouble(), 10000000);
  EXPECT_DOUBLE_EQ(acc["commission"].GetDouble(), 10);
  EXPECT_DOUBLE_EQ(acc["position_profit"].GetDouble(), 1800);
  EXPECT_DOUBLE_EQ(acc["float_profit"].GetDouble(), 1800);
  EXPECT_DOUBLE_EQ(acc["balance"].GetDouble(), 10001790);
  EXPECT_DOUBLE_EQ(acc["margin"].GetDouble(), 10000);
  EXPECT_DOUBLE_EQ(acc["frozen_margin"].GetDouble(), 0);
  EXPECT_DOUBLE_EQ(acc["available"].GetDouble(), 10001790 - 10000);
  EXPECT_DOUBLE_EQ(acc["risk_ratio"].GetDouble(), 10000.0 / 10001790.0);
  EXPECT_DOUBLE_EQ(acc["option_market_value"].GetDouble(), 0);
  // These fields only have to be present; their values are not checked.
  for (const char* k : {"deposit", "withdraw", "close_profit", "premium", "frozen_commission", "frozen_premium"}) {
    EXPECT_TRUE(acc.HasMember(k)) << k;
  }

  // The report's own selection: daily return balance / pre_balance - 1 of the snapshot.
  auto* store = api->GetAccountHisStore();
  // A filter that accepts only kind 8 selects exactly one record, the single snapshot.
  auto selected = store->SelectRecords(all, 2, [](const AccountHisRecord&, const AccountHisRecord& r) {
    return r.kind == 8;
  });
  ASSERT_EQ(selected.size(), 1u);
  // Grouping with a kind 3 predicate gives one group per trade here.
  auto groups = store->GroupRecords(all, 2, [](const AccountHisRecord&, const AccountHisRecord& r) {
    return r.kind == 3;
  });
  ASSERT_EQ(groups.size(), 2u);  // Monday's trade, Tuesday's trade
}

TEST_F(DayRollTest, AccountsRolledTogetherShareOneSnapshotAndTheWeekendRollsOnce) {
  // A second account logs in but never trades. This shows that one roll writes a single snapshot
  // holding every account.
  ASSERT_EQ(Login("SIM2")->result_code, 0);
  TradeMonday();
  // Friday 20:00 belongs to Monday's trading day; one roll per day, none for the weekend.
  for (int64_t t : {kMonday10h + 4 * kDay, kMonday10h + 4 * kDay + 10 * 3600 * kSec,
                    kMonday10h + 5 * kDay, kMonday10h + 7 * kDay}) {
    // The clock visits Friday 10:00, Friday 20:00, Saturday 10:00 and the next Monday 10:00. Each
    // visit is followed by a quote so the venue sees the new time.
    ostrel::MockDateTime(t);
    SetQuote("SHFE.tc2501", 70100, 70090, 70110);
  }
  const auto snaps = Kind(History(), 8);
  ASSERT_EQ(snaps.size(), 2u);  // Monday's (rolled on Friday), Friday's (rolled on Friday night)
  auto s = Parse(snaps[0].content);
  EXPECT_TRUE(s["snaps"].HasMember("SIM"));
  EXPECT_TRUE(s["snaps"].HasMember("SIM2"));
  // SIM2 never traded, so its snapshot keeps the opening balance.
  EXPECT_DOUBLE_EQ(s["snaps"]["SIM2"]["account"]["balance"].GetDouble(), 10000000);
  // Friday's snapshot is stamped at Friday 15:00 even though the roll came at 20:00.
  EXPECT_EQ(snaps[1].time, kMonday15h + 4 * kDay);
  // Sunday and the next Monday morning belong to the trading day opened on Friday night.
  EXPECT_EQ(Position("SHFE.tc2501")->long_a.volume_yd, 2);
}

TEST_F(DayRollTest, ABacktestClockBeforeTheLoginDayMovesTheUntradedAccountBack) {
  ostrel::MockDateTime(kMonday10h - 7 * kDay);  // the Monday before the login
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);
  ASSERT_EQ(Insert("SHFE.tc2501", kBuy, kOpen, 1, 70010)->result_code, 0);
  // No snapshot yet, because the account has no earlier day to close.
  EXPECT_TRUE(Kind(History(), 8).empty());
  // One day later, the roll writes the snapshot of that earlier Monday, stamped at its 15:00.
  ostrel::MockDateTime(kMonday10h - 6 * kDay);
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);
  const auto snaps = Kind(History(), 8);
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0].time, kMonday15h - 7 * kDay);
  // Once traded, the account's days only move forward.
  ostrel::MockDateTime(kMonday10h - 14 * kDay);
  SetQuote("SHFE.tc2501", 70000, 69990, 70010);
  EXPECT_EQ(Kind(History(), 8).size(), 1u);
  EXPECT_EQ(Position("SHFE.tc2501")->long_a.volume_his, 1);
}

TEST_F(DayRollTest, SettlingTheDayAtTheEndOfABacktestWritesTheLastSnapshot) {
  TradeMonday();
  // The venue is looked up in the host's service registry. The dynamic_cast gives null if the
  // service is not a TradingVenue, and the ASSERT then stops the test.
  auto* venue = dynamic_cast<ostrel::trading::TradingVenue*>(
      ScriptedMarket::Host()->FindService(ostrel::trading::kTradingServiceName));
  ASSERT_TRUE(venue);
  // Settles Monday without any clock move. The snapshot, the lots moved to history and the ended
  // resting order match what a clock-driven roll produces.
  venue->SettleTradingDay();
  Cycle();
  const auto snaps = Kind(History(), 8);
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_DOUBLE_EQ(Parse(snaps[0].content)["snaps"]["SIM"]["account"]["balance"].GetDouble(), 10001790);
  EXPECT_EQ(Position("SHFE.tc2501")->long_a.volume_his, 2);
  EXPECT_DOUBLE_EQ(Account()->pre_balance, 10001790);
  EXPECT_EQ(Order("2")->status, kFinished);
}

}  // namespace
}  // namespace tradingtest
