// Trading-unit resolution and record access of the account base.
#include <gtest/gtest.h>

#include <stdexcept>

#include "account_helpers.h"
#include "accounts/zv_sim.h"

namespace fu = ostrel::future;
using accounts_test::FakeCore;
using accounts_test::MakeOrder;
using accounts_test::PlainAccount;

namespace {

// Expected std::invalid_argument texts of GetCurrentUnitID. kRangeText is for a unit outside 1 to
// 99 (100 and -1 in the table, on any account kind). kSimText is for a nonzero unit on the local
// simulated ZvSim. kOffText is for a nonzero unit when trading units were never enabled.
constexpr char kRangeText[] = "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.";
constexpr char kSimText[] = "本地模拟账户 ZvSim 暂不支持交易单元功能.";
constexpr char kOffText[] = "交易单元功能未启用, 请在初始化账户实例时指定默认交易单元.";

// Runs `call` and returns the what() of the std::invalid_argument it throws; any other exception
// escapes to the test. A call that throws nothing gives a marker text that matches no expected
// text, so the EXPECT_EQ fails with a readable value.
std::string InvalidArgumentText(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "<no std::invalid_argument>";
}

// With units off, unit 0 gives 0; with default unit 5 enabled, unit 0 resolves to 5, and 7 or 99
// pass through as given. The range check comes before the kind check: ZvSim with 100 gets the
// range text, not the simulated-account text.
TEST(UnitResolution, TableOfAccountsAndUnits) {
  Zelvar2::ZvSim sim(10000000.0, "SIM");
  PlainAccount off("OFF");
  PlainAccount on("ON");
  on.EnableTradingUnit(5);
  PlainAccount stock("STOCK", Zelvar2::kAccountKindRxStock);
  // With no unit enabled, a stock account is refused a nonzero unit in the same way as a plain
  // futures account.
  stock.req_login.reset();  // securities accounts have no futures login command

  struct Case {
    Zelvar2::ZvBaseAccount* account;
    int unit;
    int expected;         // when no error
    const char* error;    // expected std::invalid_argument text, or null
  } cases[] = {
      {&off, 0, 0, nullptr},     {&on, 0, 5, nullptr},       {&on, 7, 7, nullptr},
      {&on, 99, 99, nullptr},    {&off, 100, 0, kRangeText}, {&on, -1, 0, kRangeText},
      {&sim, 100, 0, kRangeText}, {&sim, 7, 0, kSimText},    {&sim, 0, 0, nullptr},
      {&off, 7, 0, kOffText},    {&stock, 7, 0, kOffText},   {&stock, 0, 0, nullptr},
  };
  // All cases share one loop, so SCOPED_TRACE labels each failure with key and unit, e.g. "ON unit
  // 7".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account->user_key + " unit " + std::to_string(c.unit));
    if (c.error) {
      EXPECT_EQ(InvalidArgumentText([&] { c.account->GetCurrentUnitID(c.unit); }), c.error);
    } else {
      EXPECT_EQ(c.account->GetCurrentUnitID(c.unit), c.expected);
    }
  }
  EXPECT_FALSE(off.IsEnableTradeUnit());
  EXPECT_TRUE(on.IsEnableTradeUnit());
  off.EnableTradingUnit(0);  // 0 keeps units off
  EXPECT_FALSE(off.IsEnableTradeUnit());
}

// Two plain accounts "A" and "B" on one FakeCore share a store, so each test can check that an
// account's getters keep only records of its own user key.
class RecordAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    core = std::make_shared<FakeCore>();
    account.SetApi(core);
    other.SetApi(core);
  }

  std::shared_ptr<FakeCore> core;
  PlainAccount account{"A"};
  PlainAccount other{"B"};
};

// Without SetApi there is no store, and the getters throw std::runtime_error instead of returning
// empty results.
TEST_F(RecordAccess, GettersBeforeSetApiFail) {
  PlainAccount lone("L");
  EXPECT_THROW(lone.GetOrders(0), std::runtime_error);
  EXPECT_THROW(lone.GetAccount(0), std::runtime_error);
  EXPECT_THROW(lone.GetOrder("1"), std::runtime_error);
}

// GetOrders(0) returns a reference to a map that keeps following the store: orders delivered later
// appear in it without a second call. For orders, unit 0 takes every unit, so the unit 3 order is
// included.
TEST_F(RecordAccess, OrdersOfEveryUnitFollowTheStoreAndExcludeOtherAccounts) {
  auto early = MakeOrder("A", "1");
  early.unit_id = 3;
  core->Deliver(early);
  const auto& orders = account.GetOrders(0);
  EXPECT_EQ(&orders, &account.GetOrders(0));  // one live map per account and unit
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders.count("1"), 1u);  // keyed by order id, unit 3 included

  core->Deliver(MakeOrder("A", "2"));
  core->Deliver(MakeOrder("B", "9"));
  EXPECT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders.count("2"), 1u);
  EXPECT_EQ(orders.count("9"), 0u);
}

// The same trade is delivered under both keys; only A's copy is in A's map. GetTrade returns the
// map's own node, and null for an unknown id.
TEST_F(RecordAccess, TradesKeyedByExchangeTradeId) {
  fu::Trade t;
  t._user_key = "A";
  t.exchange_trade_id = "T1";
  t.order_id = "1";
  core->Deliver(t);
  t._user_key = "B";
  core->Deliver(t);
  const auto& trades = account.GetTrades(0);
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades.begin()->first, "T1");
  EXPECT_EQ(trades.begin()->second->latest->_user_key, "A");
  EXPECT_EQ(account.GetTrade("T1"), trades.begin()->second);
  EXPECT_EQ(account.GetTrade("T2"), nullptr);
}

// Put only appends; Deliver runs the cycle that applies both records. The unit 2 position is
// absent, so for positions unit 0 means unit 0 only, unlike orders. Keys are
// "exchange.instrument".
TEST_F(RecordAccess, PositionsOfUnitZeroOnlyBySymbol) {
  fu::Position p;
  p._user_key = "A";
  p.exchange_id = "SHFE";
  p.instrument_id = "cu2201";
  core->Put(p);
  p.unit_id = 2;
  p.instrument_id = "al2201";
  core->Deliver(p);
  const auto& positions = account.GetPositions(0);
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions.begin()->first, "SHFE.cu2201");
}

// Both call orders are tried, one on each account. The aggregate position named ALL, made with the
// account's user key, never enters the symbol-keyed map, and the real position stays in it.
TEST_F(RecordAccess, PositionsAndThePositionNamedAllDoNotShareAView) {
  fu::Position p;
  p.exchange_id = "SHFE";
  p.instrument_id = "cu2201";
  for (const char* key : {"A", "B"}) {
    p._user_key = key;
    core->Deliver(p);
  }
  // GetPosition("ALL") first, then GetPositions; and the other way round.
  ASSERT_TRUE(account.GetPosition("ALL", 0));
  const auto& positions = account.GetPositions(0);
  EXPECT_EQ(positions.count("SHFE.cu2201"), 1u);

  const auto& others = other.GetPositions(0);
  auto all = other.GetPosition("ALL", 0);
  ASSERT_TRUE(all && all->latest);
  EXPECT_EQ(all->latest->instrument_id, "ALL");
  EXPECT_EQ(all->latest->_user_key, "B");
  EXPECT_EQ(others.count("SHFE.cu2201"), 1u);
  EXPECT_EQ(others.count(fu::PositionBase::MakeKey("B", 0, "ALL")), 0u);  // keyed by symbol only
}

// For an instrument known to the store but never traded, GetPosition makes a zero position. It
// splits the symbol into exchange and instrument, fills user and investor with the account key,
// links the instrument's node, and returns the same node on a second call.
TEST_F(RecordAccess, PositionNeverTradedIsMadeOnceAndLinkedToItsInstrument) {
  ostrel::md::Instrument ins;
  ins.symbol = "SHFE.cu2201";
  core->Deliver(ins);
  auto node = account.GetPosition("SHFE.cu2201", 0);
  ASSERT_TRUE(node && node->latest);
  EXPECT_EQ(node->latest->exchange_id, "SHFE");
  EXPECT_EQ(node->latest->instrument_id, "cu2201");
  EXPECT_EQ(node->latest->_user_key, "A");
  EXPECT_EQ(node->latest->investor_id, "A");
  EXPECT_EQ(node->latest->long_a.volume_today, 0);
  EXPECT_EQ(node->latest->instrument_node.key, "SHFE.cu2201");
  EXPECT_EQ(node->latest->instrument_node.node, core->db->NodeMap<ostrel::md::Instrument>().at("SHFE.cu2201"));
  EXPECT_EQ(account.GetPosition("SHFE.cu2201", 0), node);

  // A symbol with no dot puts the whole text in both exchange_id and instrument_id and links no
  // instrument.
  auto bare = account.GeneratePosition("cu", 0);
  EXPECT_EQ(bare->exchange_id, "cu");
  EXPECT_EQ(bare->instrument_id, "cu");
  EXPECT_EQ(bare->instrument_node.node, nullptr);
}

// With no record in the store, GetAccount(0) makes a zero-balance CNY record keyed
// "user|unit|currency", here "A|0|CNY". It inserts the record into the store's map and returns
// that same node afterwards.
TEST_F(RecordAccess, AccountRecordIsMadeWhenMissing) {
  auto node = account.GetAccount(0);
  ASSERT_TRUE(node && node->latest);
  EXPECT_EQ(node->latest->GetKey(), "A|0|CNY");
  EXPECT_EQ(node->latest->currency, "CNY");
  EXPECT_EQ(node->latest->investor_id, "A");
  EXPECT_EQ(node->latest->balance, 0.0);
  EXPECT_EQ(core->db->NodeMap<fu::Account>().at("A|0|CNY"), node);
  EXPECT_EQ(account.GetAccount(0), node);
}

// A USD record of the same account is not taken for the CNY one; the CNY record is made as if none
// existed.
TEST_F(RecordAccess, AccountInAnotherCurrencyOnlyStillGivesTheCnyRecord) {
  fu::Account usd;
  usd._user_key = "A";
  usd.currency = "USD";
  usd.balance = 5;
  core->Deliver(usd);
  auto node = account.GetAccount(0);  // must not raise "map::at"
  ASSERT_TRUE(node && node->latest);
  EXPECT_EQ(node->latest->currency, "CNY");
  EXPECT_EQ(node->latest->balance, 0.0);
}

// A futures order is found only through its own account. Security lookups take the store's keys,
// so trade "S1" of user A is found as "A|S1", and both accounts get the same positions map.
TEST_F(RecordAccess, DirectLookups) {
  core->Deliver(MakeOrder("A", "1"));
  EXPECT_NE(account.GetOrder("1"), nullptr);
  EXPECT_EQ(other.GetOrder("1"), nullptr);
  EXPECT_EQ(account.GetOrder("2"), nullptr);

  ostrel::security::Trade st;
  st._user_key = "A";
  st.trade_id = "S1";
  core->Put(st);
  ostrel::security::Account sa;
  sa._user_key = "A";
  sa.currency = "CNY";
  core->Put(sa);
  ostrel::security::Position sp;
  sp._user_key = "A";
  sp.exchange_id = "SSE";
  sp.instrument_id = "600000";
  core->Deliver(sp);
  EXPECT_EQ(account.GetStockTrade("S1"), nullptr);  // the store's key, taken as given
  EXPECT_NE(account.GetStockTrade("A|S1"), nullptr);
  EXPECT_EQ(account.GetStockTrades().size(), 1u);
  EXPECT_NE(account.GetStockAccount(), nullptr);
  EXPECT_EQ(other.GetStockAccount(), nullptr);
  EXPECT_NE(account.GetStockPosition("SSE.600000"), nullptr);
  EXPECT_EQ(account.GetStockOrder("1"), nullptr);
  EXPECT_EQ(&account.GetStockPositions(), &other.GetStockPositions());  // the store's own map
}

}  // namespace
