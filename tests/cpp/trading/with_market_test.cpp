// The venue on the built-in market: fills at the market's quotes, positions valued at the
// quote of the same update.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/account_his_store.h"
#include "ostrel/test_control.h"
#include "ostrel/time.h"
#include "ostrel/trading.h"
#include "ostrel/zv_api.h"
#include "record_store/commands.h"
#include "record_store/node_db.h"

#include "market/calendar.h"
#include "market/price_model.h"
#include "market_steps.h"

namespace {

namespace future = ostrel::future;
namespace md = ostrel::md;
constexpr int64_t kMs = 1000000;
const char kSymbol[] = "SHFE.cu2408";

class VenueOnMarket : public ::testing::Test {
 protected:
  void SetUp() override {
    markettest::StartClock("2024-06-12 10:00:00");
    ostrel::ZvApiOptions options;
    options.live_tick_interval_ms = 100;
    api = ostrel::ZvApi::Create(options, nullptr);
    markettest::Subscribe(api, kSymbol);
    auto login = std::make_shared<future::ReqLogin>();
    login->user_key = "SIM";
    login->backend = 4;
    Send(login);
    ASSERT_EQ(login->result_code, 0);
  }
  void TearDown() override {
    api->Stop();
    markettest::StopClock();
  }
  template <typename C>
  void Send(const std::shared_ptr<C>& c) {
    markettest::SendOk(api, c);
  }
  template <typename T>
  std::shared_ptr<ostrel::ContentNode<T>> Node(const std::string& key) {
    return markettest::NodeOf<T>(api, key);
  }
  std::shared_ptr<ostrel::ZvApi> api;
};

TEST_F(VenueOnMarket, FillsAtTheAskAndFollowsEveryTickInTheSameUpdate) {
  auto quote = Node<md::Instrument>(kSymbol);
  ASSERT_TRUE(quote && quote->snapshot);
  const md::Instrument q = *quote->snapshot;
  auto order = markettest::BuyOpen("SIM", "cu2408", 2, q.ask_price[0] + 10 * q.price_tick);
  Send(order);
  auto trade = Node<future::Trade>("SIM|" + order->order_id + "-1");
  ASSERT_TRUE(trade && trade->snapshot);
  EXPECT_DOUBLE_EQ(trade->snapshot->price, q.ask_price[0]);
  EXPECT_DOUBLE_EQ(trade->snapshot->commission, 2 * q.commission);

  auto position = Node<future::Position>(std::string("SIM|0|") + kSymbol);
  auto account = Node<future::Account>("SIM|0|CNY");
  ASSERT_TRUE(position && account);
  int moves = 0;
  int ticks = 0;
  int64_t shown = q.datetime;
  for (int i = 0; i < 600; ++i) {
    ostrel::testing::AdvanceClock(100 * kMs);
    while (api->RunOnce(0) > 0) {
    }
    const auto& p = position->snapshot;
    const auto& m = quote->snapshot;
    ASSERT_TRUE(p && m);
    EXPECT_DOUBLE_EQ(p->last_price, m->last_price);
    const double profit = (m->last_price - q.ask_price[0]) * 2 * q.volume_multiple;
    EXPECT_NEAR(p->long_a.position_profit, profit, 1e-6);
    EXPECT_DOUBLE_EQ(p->long_a.margin, 2 * m->margin);
    EXPECT_NEAR(account->snapshot->balance, 10000000 - 2 * q.commission + profit, 1e-6);
    if (m->last_price != q.last_price) ++moves;
    if (m->datetime != shown) ++ticks;
    shown = m->datetime;
  }
  EXPECT_EQ(ticks, 600);
  EXPECT_GT(moves, 0) << "the market moved during the test";
}

// Live on a mocked clock the venue keeps the market's time, not the fixed mocked one.
TEST_F(VenueOnMarket, TheVenueFollowsTheLiveMarketsClock) {
  auto quote = Node<md::Instrument>(kSymbol);
  ASSERT_TRUE(quote && quote->snapshot);
  auto order_at = [&](double price) {
    auto order = markettest::BuyOpen("SIM", "cu2408", 1, price);
    order->time_condition = 3;  // good for the day
    Send(order);
    return Node<future::Order>("SIM|" + order->order_id);
  };
  const double tick = quote->snapshot->price_tick;
  auto resting = order_at(quote->snapshot->bid_price[0] - 100 * tick);
  ASSERT_TRUE(resting && resting->snapshot);
  EXPECT_EQ(resting->snapshot->status, 1);

  // Wednesday 10:00 -> 21:30, Thursday's night session: 41,400 s of market time.
  ostrel::testing::AdvanceClock(41400LL * 2 * 100 * kMs);
  while (api->RunOnce(0) > 0) {
  }
  const int64_t night = ostrel::StringToEpochNano("2024-06-12 21:30:00");
  ASSERT_GE(quote->snapshot->datetime, night - 1000 * kMs);
  EXPECT_EQ(resting->snapshot->status, 2);
  EXPECT_EQ(resting->snapshot->last_msg, "已撤单: 交易日结束");
  const auto history = api->GetAccountHisStore()->GetRecords(0, INT64_MAX);
  int snapshots = 0;
  for (const auto& r : history) {
    if (r.kind == 8) {
      ++snapshots;
      EXPECT_EQ(r.time, ostrel::StringToEpochNano("2024-06-12 15:00:00"));
    }
  }
  EXPECT_EQ(snapshots, 1);

  // A new order and its trade carry the market's time.
  auto filled = order_at(quote->snapshot->ask_price[0] + 10 * tick);
  ASSERT_TRUE(filled && filled->snapshot);
  EXPECT_GE(filled->snapshot->insert_date_time, night);
  ASSERT_EQ(filled->snapshot->trades.size(), 1u);
  const auto& trade = filled->snapshot->trades.begin()->node;
  ASSERT_TRUE(trade && trade->snapshot);
  EXPECT_GE(trade->snapshot->trade_date_time, night);
}

// Outside its sessions the venue refuses an order, freezing nothing, and never fills it at the
// quote left from the session before; back in the session it trades again.
TEST_F(VenueOnMarket, OrdersOutsideTheSessionsAreRefusedWithoutFreezing) {
  auto quote = Node<md::Instrument>(kSymbol);
  auto account = Node<future::Account>("SIM|0|CNY");
  ASSERT_TRUE(quote && quote->snapshot && account && account->snapshot);
  struct Case {
    const char* at;
    bool trades;
  };
  // In time order: the venue rolls its day with the clock.
  const Case cases[] = {{"2024-06-12 10:15:00", false}, {"2024-06-12 10:30:00", true},
                        {"2024-06-12 12:00:00", false}, {"2024-06-12 15:00:00", false},
                        {"2024-06-14 21:30:00", true},  {"2024-06-15 10:00:00", false}};
  for (const Case& c : cases) {
    ostrel::MockDateTime(ostrel::StringToEpochNano(c.at));
    while (api->RunOnce(0) > 0) {
    }
    const md::Instrument& q = *quote->snapshot;
    auto order = markettest::BuyOpen("SIM", "cu2408", 1, q.ask_price[0] + 10 * q.price_tick);
    ostrel::SyncRequest(api, order);
    auto rec = Node<future::Order>("SIM|" + order->order_id);
    ASSERT_TRUE(rec && rec->snapshot) << c.at;
    if (c.trades) {
      EXPECT_EQ(order->result_code, 0) << c.at;
      EXPECT_EQ(rec->snapshot->volume_left, 0) << c.at;
      continue;
    }
    EXPECT_EQ(order->result_code, ostrel::trading::kResultMarketClosed) << c.at;
    EXPECT_EQ(order->error_msg, "下单失败, 合约 SHFE.cu2408 当前不在交易时间内.") << c.at;
    EXPECT_EQ(rec->snapshot->status, 2) << c.at;
    EXPECT_EQ(rec->snapshot->last_msg, order->error_msg) << c.at;
    EXPECT_EQ(rec->snapshot->volume_left, 1) << c.at;
    EXPECT_TRUE(rec->snapshot->trades.empty()) << c.at;
    EXPECT_EQ(account->snapshot->frozen_margin, 0) << c.at;
    EXPECT_EQ(account->snapshot->frozen_commission, 0) << c.at;
  }
  auto position = Node<future::Position>(std::string("SIM|0|") + kSymbol);
  ASSERT_TRUE(position && position->snapshot);
  const future::Position& p = *position->snapshot;
  EXPECT_EQ(p.long_a.volume_today + p.long_a.volume_his + p.long_b.volume_today + p.long_b.volume_his, 2)
      << "only the two orders inside a session filled";
}

// An order that comes in after a break, before the market published the reopened session's
// first quote, is matched by the insertion rule against that first quote, never against the one
// left from before the break; inside a stretch of the session it still fills as it comes in.
TEST_F(VenueOnMarket, AfterABreakOrdersWaitForTheReopenedSessionsFirstQuote) {
  auto quote = Node<md::Instrument>(kSymbol);
  ASSERT_TRUE(quote && quote->snapshot);
  enum class Fills { kAtQuoteBefore, kAtFirstQuoteAfter, kNot };
  struct Case {
    const char* what;
    const char* quoted;  // the clock while the market publishes its last quote
    const char* sent;    // the clock when the order comes in, nothing published since
    int32_t price_type;  // 0 limit, 1 market
    int32_t time_condition;
    int32_t volume_condition;
    int limit_ticks;  // limit price in ticks from the ask shown when the order comes in
    Fills fills;
    const char* last_msg;
  };
  // In time order: the venue rolls its day with the clock.
  const Case cases[] = {
      {"same stretch", "2024-06-12 10:00:01", "2024-06-12 10:10:00", 0, 3, 0, 10, Fills::kAtQuoteBefore, "全部成交"},
      {"lunch, FAK", "2024-06-12 11:29:59.5", "2024-06-12 13:30:00", 0, 1, 0, 200, Fills::kAtFirstQuoteAfter, "全部成交"},
      {"lunch over, FAK that cannot fill", "2024-06-12 13:59:00", "2024-06-12 14:00:00", 0, 1, 0, -200, Fills::kNot,
       "已撤单: 不能立即成交"},
      {"new trading day, market order", "2024-06-12 14:59:59.5", "2024-06-12 21:00:00", 1, 1, 0, 0,
       Fills::kAtFirstQuoteAfter, "全部成交"},
      {"night to day, FOK", "2024-06-13 00:59:59.5", "2024-06-13 09:00:00", 0, 1, 2, 200, Fills::kAtFirstQuoteAfter,
       "全部成交"},
      {"after a break, FAK that cannot fill", "2024-06-13 10:14:59.5", "2024-06-13 10:30:00", 0, 1, 0, -200, Fills::kNot,
       "已撤单: 不能立即成交"},
      {"10:15 break", "2024-06-14 10:14:59.5", "2024-06-14 10:30:00", 0, 3, 0, 200, Fills::kAtFirstQuoteAfter, "全部成交"},
  };
  for (const Case& c : cases) {
    ostrel::MockDateTime(ostrel::StringToEpochNano(c.quoted));
    while (api->RunOnce(0) > 0) {
    }
    const md::Instrument before = *quote->snapshot;
    ASSERT_EQ(before.datetime, ostrel::StringToEpochNano(c.quoted)) << c.what;
    ostrel::MockDateTime(ostrel::StringToEpochNano(c.sent));
    auto order = markettest::BuyOpen("SIM", "cu2408", 2, before.ask_price[0] + c.limit_ticks * before.price_tick);
    order->price_type = c.price_type;
    order->time_condition = c.time_condition;
    order->volume_condition = c.volume_condition;
    ostrel::SyncRequest(api, order);
    ASSERT_EQ(order->result_code, 0) << c.what << ": " << order->error_msg;
    while (api->RunOnce(0) > 0) {
    }
    const md::Instrument after = *quote->snapshot;
    ASSERT_EQ(after.datetime, ostrel::StringToEpochNano(c.sent)) << c.what;
    auto rec = Node<future::Order>("SIM|" + order->order_id);
    ASSERT_TRUE(rec && rec->snapshot) << c.what;
    EXPECT_EQ(rec->snapshot->status, 2) << c.what;
    EXPECT_EQ(rec->snapshot->last_msg, c.last_msg) << c.what;
    if (c.fills == Fills::kNot) {
      EXPECT_EQ(rec->snapshot->volume_left, 2) << c.what;
      EXPECT_TRUE(rec->snapshot->trades.empty()) << c.what;
      continue;
    }
    EXPECT_EQ(rec->snapshot->volume_left, 0) << c.what;
    ASSERT_EQ(rec->snapshot->trades.size(), 1u) << c.what;
    const auto& trade = rec->snapshot->trades.begin()->node;
    ASSERT_TRUE(trade && trade->snapshot) << c.what;
    ASSERT_NE(before.ask_price[0], after.ask_price[0]) << c.what << ": the quotes must tell the fills apart";
    const md::Instrument& matched = c.fills == Fills::kAtQuoteBefore ? before : after;
    EXPECT_DOUBLE_EQ(trade->snapshot->price, matched.ask_price[0]) << c.what;
    EXPECT_EQ(trade->snapshot->volume, 2) << c.what;
  }
  auto account = Node<future::Account>("SIM|0|CNY");
  ASSERT_TRUE(account && account->snapshot);
  EXPECT_NEAR(account->snapshot->frozen_margin, 0, 1e-6) << "nothing stays frozen";
  EXPECT_NEAR(account->snapshot->frozen_commission, 0, 1e-6);
}

// The price a contract expiring on the day of `on_day` settles on, from the model alone:
// `reference`'s close that day, or (`two_hours`) its mean price over the day's last two trading
// hours (13:00 to 15:00), to `tick`.
double ReferencePrice(const std::string& reference, const char* on_day, bool two_hours, double tick) {
  ostrel::market::PriceModel model;
  const int64_t at = ostrel::StringToEpochNano(on_day);
  ostrel::market::SymbolPath* p = model.Path(reference, at);
  const int64_t k = p->DayOfTick(p->TickAtOrBefore(at));
  if (!two_hours) return p->Price(p->Day(k).close);
  const int64_t last = p->tick_ids().Id(k, p->ticks_per_day() - 1);
  std::vector<md::TickData> ticks;
  p->Ticks(last - 14400 + 1, last, ticks);
  EXPECT_EQ(ticks.front().datetime, ostrel::market::LocalDayToNs(ostrel::market::TradingDateOf(k), 13 * 3600));
  double sum = 0;
  for (const auto& t : ticks) sum += t.last_price;
  return std::round(sum / static_cast<double>(ticks.size()) / tick) * tick;
}

// One lot held through its last trading day settles at the market's final settlement price, and
// the quote's `settlement` shows that price from then on: a future's close that day, an index
// future's index's mean over its last two trading hours; an option's intrinsic value against its
// underlying's close (nothing out of the money), an index option's against the mean its index's
// futures settle at.
TEST(VenueExpiryOnMarket, OneLotHeldThroughExpirySettlesAtTheSettlementItsQuoteShows) {
  struct Case {
    const char* symbol;
    const char* last_day_at;  // on its last trading day, before the close
    const char* reference;    // what it settles on: its own close, its underlying's or its index's
    bool two_hours;           // the reference's mean over the day's last two hours, not its close
  } cases[] = {
      {"SHFE.cu2406", "2024-06-17 14:00:00", "SHFE.cu2406", false},
      {"CFFEX.IF2406", "2024-06-21 14:00:00", "SSE.000300", true},
      {"DCE.m2409-C-3700", "2024-08-26 14:00:00", "DCE.m2409", false},  // out of the money
      {"DCE.m2409-P-3700", "2024-08-26 14:00:00", "DCE.m2409", false},
      {"SHFE.cu2409C61000", "2024-08-26 14:00:00", "SHFE.cu2409", false},
      {"CZCE.SR409C6400", "2024-08-26 14:00:00", "CZCE.SR409", false},
      // IO and IF share the tick of 0.2, to which the two-hour mean is rounded.
      {"CFFEX.IO2503-C-2450", "2025-03-21 14:00:00", "SSE.000300", true},
      {"CFFEX.IO2503-P-2750", "2025-03-21 14:00:00", "SSE.000300", true},
      {"CFFEX.IO2503-C-2750", "2025-03-21 14:00:00", "SSE.000300", true},  // out of the money
      {"SSE.10294010", "2024-07-24 14:00:00", "SSE.510050", false},        // out of the money
      {"SSE.10294510", "2024-07-24 14:00:00", "SSE.510050", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    markettest::StartClock(c.last_day_at);
    ostrel::ZvApiOptions options;
    options.live_tick_interval_ms = 100;
    auto api = ostrel::ZvApi::Create(options, nullptr);
    auto send = [&](auto command) {
      ostrel::SyncRequest(api, command);
      EXPECT_EQ(command->result_code, 0) << command->error_msg;
    };
    markettest::Subscribe(api, c.symbol);
    auto login = std::make_shared<future::ReqLogin>();
    login->user_key = "SIM";
    login->backend = 4;
    send(login);
    auto quote = markettest::NodeOf<md::Instrument>(api, c.symbol);
    ASSERT_TRUE(quote && quote->snapshot);
    const double price = quote->snapshot->ask_price[0] + 10 * quote->snapshot->price_tick;
    const std::string symbol = c.symbol;
    auto order = markettest::BuyOpen("SIM", symbol.substr(symbol.find('.') + 1), 1, price);
    order->exchange_id = symbol.substr(0, symbol.find('.'));
    send(order);
    auto trade = markettest::NodeOf<future::Trade>(api, "SIM|" + order->order_id + "-1");
    ASSERT_TRUE(trade && trade->snapshot);
    const double bought = trade->snapshot->price;

    // To 21:30, past the next trading day's start: 27,000 s of market time.
    ostrel::testing::AdvanceClock(27000LL * 2 * 100 * kMs);
    while (api->RunOnce(0) > 0) {
    }
    const md::Instrument& q = *quote->snapshot;
    double expected = ReferencePrice(c.reference, c.last_day_at, c.two_hours, q.price_tick);
    if (q.ins_class == static_cast<int32_t>(md::ProductClass::OPTION)) {
      const bool call = q.option_class == static_cast<int32_t>(md::OptionClass::CALL);
      expected = std::max(0.0, call ? expected - q.strike_price : q.strike_price - expected);
    }
    EXPECT_NEAR(q.settlement, expected, 1e-9);

    auto position = markettest::NodeOf<future::Position>(api, "SIM|0|" + symbol);
    ASSERT_TRUE(position && position->snapshot);
    EXPECT_EQ(position->snapshot->long_a.volume_his + position->snapshot->long_a.volume_today, 0);
    auto account = markettest::NodeOf<future::Account>(api, "SIM|0|CNY");
    ASSERT_TRUE(account && account->snapshot);
    EXPECT_DOUBLE_EQ(account->snapshot->margin, 0);
    // The price the lot was booked at, from what the day left in the account.
    const double booked =
        bought + (account->snapshot->pre_balance - 10000000 + trade->snapshot->commission) / q.volume_multiple;
    EXPECT_NEAR(booked, q.settlement, 1e-6);
    api->Stop();
    markettest::StopClock();
  }
}

}  // namespace
