// ZvSim on our core: login with the initial transfer, orders and their notices with the clock
// fixed, margins and commissions as the core applies them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "account_helpers.h"
#include "accounts/zv_sim.h"
#include "common/common.h"
#include "ostrel/time.h"

namespace fu = ostrel::future;
namespace md = ostrel::md;
using accounts_test::Printed;
using Zelvar2::ZvSim;

namespace {

constexpr int64_t kNow = 1646098205000000000LL;  // 2022-03-01 09:30:05 at UTC+8, day session
// SetUp fixes the clock at kNow, so every line the printers add begins with this stamp. It must
// match EpochNanoToHumanTime of kNow exactly.
constexpr char kStamp[] = "2022-03-01 09:30:05.000000 - ";
constexpr char kSymbol[] = "SHFE.cu2204";
// Used both as a balance the core must refuse and as the margin value that clears a setting.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class SimOnCore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is mocked before the core is created, so everything the core does during the test
    // runs at kNow.
    ostrel::MockDateTime(kNow);
    ostrel::ZvApiOptions options;
    options.enable_market_data = true;
    options.enable_trading = true;
    core = ostrel::ZvApi::Create(options, nullptr);
  }
  void TearDown() override {
    // The core is stopped before the clock mock is set back to 0, the reverse of the order SetUp
    // used.
    core->Stop();
    ostrel::MockDateTime(0);
  }

  // The API object's printer, with its time stamp, into `printed`.
  Zelvar2::NotifyFunction Printer() {
    // Each notice is stamped with the mocked time in the same form as kStamp. It is appended to
    // the fixture's `printed`, so notices from every printer and every account in one test share
    // one ordered list.
    return [this](const std::string& text) {
      printed.push_back(EpochNanoToHumanTime(ostrel::NowAsEpochNano()) + " - " + text);
    };
  }

  void LogIn(ZvSim& sim) {
    // The API must be set before Login. The notice printer is subscribed before Login so that the
    // connection notice lands in printed[0].
    sim.SetApi(core);
    sim.SubscribeNotice(Printer());
    sim.Login();
    sim.TrackOrderStatus(Printer());
  }

  // The contract's record once its first quote arrived.
  std::shared_ptr<const md::Instrument> QuoteOf(const std::string& symbol) {
    // Subscribes the contract info and then the quote, each as a synchronous request allowed
    // 60000. It then runs the core until the stored snapshot has a quote marker and a finite first
    // ask price. If that never happens, nodes.at throws rather than returning null.
    auto info = std::make_shared<md::SubscribeObjectInfo>();
    info->request_id = "1";
    info->symbols = {symbol};
    ZvSyncRequest(core, info, 60000);
    EXPECT_EQ(info->result_code, 0) << info->error_msg;
    auto quote = std::make_shared<md::SubscribeQuote>();
    quote->request_id = "2";
    quote->symbols = {symbol};
    ZvSyncRequest(core, quote, 60000);
    EXPECT_EQ(quote->result_code, 0) << quote->error_msg;
    // A reference to the map itself, so that each poll below sees records added while the core
    // runs.
    auto& nodes = core->GetNodeDb()->NodeMap<md::Instrument>();
    RunUntilReady(core, [&] {
      auto it = nodes.find(symbol);
      return it != nodes.end() && it->second->snapshot && !it->second->snapshot->quote_marker.empty() &&
             std::isfinite(it->second->snapshot->ask_price[0]);
    }, 60);
    return nodes.at(symbol)->snapshot;
  }

  std::shared_ptr<fu::InsertOrder> Order(const std::string& key, int direction, int volume, double price) {
    // This is a limit order for SHFE cu2204. The notices in these tests show direction 0 with
    // offset 0 as "开平:OPEN, 方向:BUY".
    auto c = std::make_shared<fu::InsertOrder>();
    c->user_key = key;
    c->exchange_id = "SHFE";
    c->instrument_id = "cu2204";
    c->direction = direction;
    c->offset = 0;
    c->volume = volume;
    c->price_type = 0;
    c->limit_price = price;
    c->volume_condition = 0;
    c->time_condition = 3;
    return c;
  }

  std::shared_ptr<ostrel::ZvApi> core;
  std::vector<std::string> printed;
};

TEST_F(SimOnCore, LoginMovesTheBalanceToTheInitialOne) {
  // Each balance gets its own account on the one core, keyed by the balance. For example,
  // 10000000.0 gives the key "B10000000". A zero balance must also end with balance and available
  // both at zero.
  for (double balance : {10000000.0, 20000000.0, 5000000.0, 0.0}) {
    ZvSim sim(balance, "B" + std::to_string(static_cast<long>(balance)));
    LogIn(sim);
    auto account = sim.GetAccount(0);
    ASSERT_TRUE(account && account->latest);
    EXPECT_DOUBLE_EQ(account->latest->balance, balance);
    EXPECT_DOUBLE_EQ(account->latest->available, balance);
  }
  // Notices pile up across the loop, so printed[0] belongs to the first account, B10000000.
  EXPECT_EQ(printed[0], std::string(kStamp) + "通知: 账户 B10000000 与交易服务器的网络连接已建立.");
}

TEST_F(SimOnCore, RefusedTransferFailsTheLogin) {
  // No notice printer is subscribed here; the refusal must surface only as the exception, whose
  // text contains "非法".
  ZvSim nan_sim(kNaN, "NAN");
  nan_sim.SetApi(core);
  try {
    nan_sim.Login();
    FAIL() << "a NaN balance was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("非法"), std::string::npos) << e.what();
  }
  ZvSim negative(-5.0, "NEG");  // withdraws more than the opening balance
  negative.SetApi(core);
  EXPECT_THROW(negative.Login(), std::runtime_error);
}

TEST_F(SimOnCore, RestingOrderThenCancelWithTheirNotices) {
  ZvSim sim(10000000.0, "E2E");
  LogIn(sim);
  auto quote = QuoteOf(kSymbol);
  const double price = quote->lower_limit;  // far below the market: rests
  auto node = sim.InsertOrder(Order("E2E", 0, 2, price), Printer());
  ASSERT_TRUE(node && node->latest);
  const std::string id = node->latest->order_id;
  // The new order is listed under account 0 by its id, and GetOrder returns the very same node.
  EXPECT_EQ(sim.GetOrders(0).count(id), 1u);
  EXPECT_EQ(sim.GetOrder(id), node);

  char price_text[64];
  // "%f" gives six decimals, the form the notices use for prices.
  std::snprintf(price_text, sizeof price_text, "%f", price);
  const std::string head = std::string(kStamp) + "通知: 账户 E2E, 订单号:" + id +
                           ", 合约代码:SHFE.cu2204, 开平:OPEN, 方向:BUY, 委托数量:2, 未成交数量:2, 价格:" + price_text;
  // The list holds the connection notice and then the order's ALIVE notice. The ", 信息:" part
  // appears only when the order's message is non-empty.
  ASSERT_EQ(printed.size(), 2u);
  const std::string alive_msg = node->snapshot->last_msg;
  EXPECT_EQ(printed[1], head + ", 状态:ALIVE" + (alive_msg.empty() ? "" : ", 信息:" + alive_msg));

  // Cancelling with a null printer changes nothing at once. The order stays at status 1 until the
  // core answers, and only then is exactly one more notice printed.
  sim.CancelOrder(id, nullptr);
  EXPECT_EQ(node->latest->status, 1);  // not answered yet
  RunUntilReady(core, [&] { return node->snapshot->status == 2; }, 60);
  ASSERT_EQ(printed.size(), 3u);
  const std::string msg = node->latest->last_msg;
  EXPECT_EQ(printed[2], head + ", 状态:FINISHED" + (msg.empty() ? "" : ", 信息:" + msg));
}

TEST_F(SimOnCore, MarketableOrderFillsWithOneNoticeAndATrade) {
  ZvSim sim(10000000.0, "FILL");
  LogIn(sim);
  auto quote = QuoteOf(kSymbol);
  // Buying at the upper limit crosses the market. The order must already be finished, with nothing
  // left, when InsertOrder returns, without running the core.
  auto node = sim.InsertOrder(Order("FILL", 0, 1, quote->upper_limit), Printer());
  ASSERT_TRUE(node && node->latest);
  EXPECT_EQ(node->latest->status, 2);
  EXPECT_EQ(node->latest->volume_left, 0);
  ASSERT_EQ(printed.size(), 2u);
  char price_text[64];
  std::snprintf(price_text, sizeof price_text, "%f", quote->upper_limit);
  std::string expected = std::string(kStamp) + "通知: 账户 FILL, 订单号:" + node->latest->order_id +
                         ", 合约代码:SHFE.cu2204, 开平:OPEN, 方向:BUY, 委托数量:1, 未成交数量:0, 价格:" + price_text +
                         ", 状态:FINISHED";
  if (!node->latest->last_msg.empty()) expected += ", 信息:" + node->latest->last_msg;
  EXPECT_EQ(printed[1], expected);
  EXPECT_EQ(sim.GetTrades(0).size(), 1u);
  auto position = sim.GetPosition(kSymbol, 0);
  // Today's long volume may sit in either long_a or long_b, so only their sum is checked.
  EXPECT_EQ(position->latest->long_a.volume_today + position->latest->long_b.volume_today, 1);
}

TEST_F(SimOnCore, RiskRefusalPrintsTheFailureNoticeAfterTheOrderNotice) {
  ZvSim sim(100000.0, "RISK");  // far too little for the margin of 10 lots
  LogIn(sim);
  auto quote = QuoteOf(kSymbol);
  // At the lower limit the order would rest if accepted, so the refusal comes from the margin
  // check alone.
  auto node = sim.InsertOrder(Order("RISK", 0, 10, quote->lower_limit), Printer());
  ASSERT_TRUE(node && node->latest);
  const auto& o = *node->latest;
  EXPECT_EQ(o.status, 2);
  ASSERT_FALSE(o.last_msg.empty());
  // There are three notices: the connection, the order finishing with the refusal message, and a
  // separate failure notice printed after it.
  ASSERT_EQ(printed.size(), 3u);
  EXPECT_NE(printed[1].find(", 状态:FINISHED, 信息:" + o.last_msg), std::string::npos) << printed[1];
  EXPECT_EQ(printed[2], std::string(kStamp) + "通知: 账户:RISK 下单失败, 委托单编号:" + o.order_id + ", " + o.last_msg);
}

TEST_F(SimOnCore, ArgumentRefusalsGiveSeparateLocalOrders) {
  ZvSim sim(10000000.0, "ARG");
  LogIn(sim);
  // An unknown contract and a zero volume are each refused locally. Each still yields its own
  // order with a distinct id, and neither prints a notice.
  auto bad = Order("ARG", 0, 1, 70000);
  bad->instrument_id = "nosuch";
  auto first = sim.InsertOrder(bad, Printer());
  auto zero = Order("ARG", 0, 0, 70000);
  auto second = sim.InsertOrder(zero, Printer());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->latest->order_id, second->latest->order_id);
  EXPECT_EQ(first->latest->instrument_id, "nosuch");
  EXPECT_EQ(first->latest->status, 2);
  EXPECT_FALSE(first->latest->last_msg.empty());
  EXPECT_EQ(second->latest->volume_orign, 0);
  EXPECT_EQ(printed.size(), 1u);  // only the connection notice
}

TEST_F(SimOnCore, MarginAndCommissionSettings) {
  ZvSim sim(10000000.0, "RATE");
  LogIn(sim);
  auto quote = QuoteOf(kSymbol);
  // With nothing set, the margin is the contract's own, as carried by its quote.
  EXPECT_DOUBLE_EQ(sim.GetMargin(kSymbol), quote->margin);
  EXPECT_EQ(sim.SetMargin(kSymbol, 20000.0), 20000.0);
  EXPECT_DOUBLE_EQ(sim.GetMargin(kSymbol), 20000.0);
  EXPECT_TRUE(std::isnan(sim.SetMargin(kSymbol, kNaN)));  // clears the setting
  EXPECT_DOUBLE_EQ(sim.GetMargin(kSymbol), quote->margin);

  // Setting OPEN leaves CLOSE and ALL at the contract's commission. Setting CLOSETODAY later
  // leaves OPEN at 5.0.
  EXPECT_EQ(sim.SetCommission(kSymbol, 5.0, "OPEN"), 5.0);
  EXPECT_DOUBLE_EQ(sim.GetCommission(kSymbol, "OPEN"), 5.0);
  EXPECT_DOUBLE_EQ(sim.GetCommission(kSymbol, "CLOSE"), quote->commission);
  EXPECT_DOUBLE_EQ(sim.GetCommission(kSymbol, "ALL"), quote->commission);
  EXPECT_EQ(sim.SetCommission(kSymbol, 1.5, "CLOSETODAY"), 1.5);
  EXPECT_DOUBLE_EQ(sim.GetCommission(kSymbol, "CLOSETODAY"), 1.5);
  EXPECT_DOUBLE_EQ(sim.GetCommission(kSymbol, "OPEN"), 5.0);
  EXPECT_EQ(sim.SetCommission(kSymbol, 4.0, "ALL"), 4.0);
  EXPECT_DOUBLE_EQ(sim.GetCommission(kSymbol, "ALL"), 4.0);  // the core shows it as the contract's
  EXPECT_DOUBLE_EQ(sim.GetCommission(kSymbol, "CLOSE"), 4.0);
  // And later quotes keep showing it.
  auto& nodes = core->GetNodeDb()->NodeMap<md::Instrument>();
  // Waits for a quote stamped later than the one already held, to check that the ALL setting
  // survives fresh quotes.
  const int64_t shown_at = nodes.at(kSymbol)->snapshot->datetime;
  RunUntilReady(core, [&] { return nodes.at(kSymbol)->snapshot->datetime > shown_at; }, 60);
  EXPECT_DOUBLE_EQ(nodes.at(kSymbol)->snapshot->commission, 4.0);
  // Resets OPEN to 5.0 as the baseline that the refusals below must leave alone.
  EXPECT_EQ(sim.SetCommission(kSymbol, 5.0, "OPEN"), 5.0);

  EXPECT_THROW(sim.SetMargin(kSymbol, -1.0), std::runtime_error);
  // A symbol without its exchange prefix is refused like a negative value.
  EXPECT_THROW(sim.SetMargin("cu2204", 1.0), std::runtime_error);
  EXPECT_THROW(sim.SetCommission(kSymbol, -2.0, "ALL"), std::runtime_error);
  EXPECT_DOUBLE_EQ(sim.GetCommission(kSymbol, "OPEN"), 5.0);  // a refusal changes nothing
}

}  // namespace
