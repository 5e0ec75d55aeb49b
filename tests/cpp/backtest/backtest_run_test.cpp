// A whole backtest on the built-in market: two accounts trade through commands while the clock
// steps, the run ends, and each account's report matches figures computed here from the
// account's trades and the daily snapshots.

#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "backtest/backtest_report.h"
#include "backtest_fixture.h"
#include "ostrel/account_his_store.h"

namespace backtesttest {
namespace {

// The one contract every order trades; it is also charted in one-minute bars and quoted.
const char kSymbol[] = "DCE.m2409";
// Initial balance of each account's report, and the base Compute divides by for the first day's
// return and the total return.
constexpr double kInit = 10000000;

// An order placed from the step callback when the step index equals step, for the account named by
// key.
struct Order {
  size_t step;
  const char* key;
  int direction;
  int offset;
  int volume;
};

// Opens and closes on known bars over four trading days, a weekend between.
const Order kOrders[] = {
    {10, "SIM", kBuy, kOpen, 2},     {50, "SIM2", kSell, kOpen, 1},  {100, "SIM", kBuy, kOpen, 3},
    {500, "SIM", kSell, kClose, 4},  {700, "SIM2", kBuy, kClose, 1}, {900, "SIM", kSell, kOpen, 1},
    {1200, "SIM", kBuy, kClose, 1},
};

struct Outcome {
  // Printed report lines per account, collected through the callback passed to BacktestReport.
  std::map<std::string, std::vector<std::string>> lines;
  std::map<std::string, std::shared_ptr<Zelvar2::ProfitReport>> reports;
  std::map<std::string, std::vector<future::Trade>> trades;  // from the record store, in fill order
  std::vector<std::string> snapshots;                        // history contents of kind 8
  // The contract's volume multiple, read once after the run; Compute scales price differences by
  // it.
  double multiple = 0;
};

Outcome RunBacktest(bool disable_print = false) {
  Outcome run;
  BacktestCore core(At("2024-06-12 09:00:00"), At("2024-06-18 15:00:00"));
  core.api->RunOnce(0);
  core.Login("SIM");
  core.Login("SIM2");
  core.Chart(kSymbol, 60);
  core.Quote(kSymbol);
  // Each order must fill within its own step: the check right after Trade requires volume_left of
  // zero, so a later order never meets an unfilled one.
  core.RunToEnd([&](size_t step) {
    for (const Order& o : kOrders) {
      if (o.step != step) continue;
      auto c = core.Trade(o.key, kSymbol, o.direction, o.offset, o.volume);
      auto order = core.Latest<future::Order>(std::string(o.key) + "|" + c->order_id);
      ASSERT_TRUE(order);
      EXPECT_EQ(order->volume_left, 0) << "step " << step << ": " << order->last_msg;
    }
  });
  EXPECT_EQ(core.service->GetStatus(), 3);
  run.multiple = core.Latest<md::Instrument>(kSymbol)->volume_multiple;
  // Trades come out of the node map in its key order and are grouped by the account key each trade
  // carries.
  for (const auto& [key, node] : core.api->GetNodeDb()->NodeMap<future::Trade>()) {
    run.trades[node->latest->_user_key].push_back(*node->latest);
  }
  for (auto& [key, list] : run.trades) {
    // stable_sort keeps the map's order for fills with the same time, so Compute pairs lots in a
    // fixed order.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.trade_date_time < b.trade_date_time; });
  }
  for (const auto& r : core.api->GetAccountHisStore()->GetRecords(0, INT64_MAX)) {
    if (r.kind == 8) run.snapshots.push_back(r.content);
  }
  for (const char* key : {"SIM", "SIM2"}) {
    auto report = Zelvar2::NewProfitReport(core.api, *core.service, key, kInit);
    EXPECT_EQ(report->start_date, "2024-06-12");
    EXPECT_EQ(report->end_date, "2024-06-18");
    // This value is taken before BacktestReport runs, so the check after it shows printing leaves
    // end_balance as it was.
    const double account_balance = report->end_balance;
    auto& lines = run.lines[key];
    Zelvar2::BacktestReport(core.api, disable_print, report, [&](const std::string& l) { lines.push_back(l); });
    // The day was settled before the end: the last snapshot holds the account's balance.
    EXPECT_DOUBLE_EQ(report->end_balance, account_balance);
    run.reports[key] = report;
  }
  return run;
}

struct Figures {
  double profit_value = 0, profit_volumes = 0, loss_value = 0, loss_volumes = 0;
  double ror = 0, annual = 0, drawdown = 0, sharpe = 0, commission = 0;
  size_t days = 0;
};

// FIFO lots per direction of the account's fills, and the statistics of its daily snapshots.
Figures Compute(const Outcome& run, const std::string& key) {
  Figures f;
  std::map<int, std::deque<std::pair<int, double>>> open_lots;  // opening direction -> (lots, price)
  for (const auto& t : run.trades.at(key)) {
    f.commission += t.commission;
    if (t.offset == kOpen) {
      open_lots[t.direction].push_back({t.volume, t.price});
      continue;
    }
    // A close consumes lots opened in the other direction, oldest first. SIM's sell-close of 4 at
    // step 500 takes the whole 2-lot from step 10 and 2 of the 3-lot from step 100, leaving 1 lot
    // open.
    auto& lots = open_lots[t.direction == kSell ? kBuy : kSell];
    int left = t.volume;
    while (left > 0 && !lots.empty()) {
      auto& [volume, price] = lots.front();
      const int n = std::min(volume, left);
      // Long lots gain when the selling price is above the opening one, short lots when the buying
      // price is below it. For example, opening at 3000 and closing a sell at 3010 with multiple
      // 10 gives +100 per lot. A zero result counts as a profit.
      const double per_lot = (t.direction == kSell ? t.price - price : price - t.price) * run.multiple;
      (per_lot >= 0 ? f.profit_value : f.loss_value) += per_lot * n;
      (per_lot >= 0 ? f.profit_volumes : f.loss_volumes) += n;
      left -= n;
      volume -= n;
      if (volume == 0) lots.pop_front();
    }
  }
  std::vector<double> returns;
  // Peak starts at 0, so the first balance becomes the peak and the first day's drawdown is 0.
  double peak = 0, balance = kInit;
  for (const auto& text : run.snapshots) {
    rapidjson::Document d;
    d.Parse<rapidjson::kParseNanAndInfFlag>(text.c_str());
    const auto& a = d["snaps"][key.c_str()]["account"];
    const double before = balance;  // the day before's balance, the initial one on the first day
    balance = a["balance"].GetDouble();
    returns.push_back(balance / before - 1);
    peak = std::max(peak, balance);
    // Drawdown is measured against the highest balance so far, and the largest fraction seen is
    // kept.
    f.drawdown = std::max(f.drawdown, (peak - balance) / peak);
  }
  f.days = returns.size();
  f.ror = balance / kInit - 1;
  // Total growth is compounded to 250 over the number of days: with 5 snapshots, the ratio is
  // raised to the 50th power.
  f.annual = std::pow(balance / kInit, 250.0 / returns.size()) - 1;
  double mean = 0;
  for (double r : returns) mean += r / returns.size();
  double var = 0;
  // This is the sample variance, dividing by n - 1: by 4 for this run's 5 daily returns.
  for (double r : returns) var += (r - mean) * (r - mean) / (returns.size() - 1);
  f.sharpe = std::sqrt(250.0) * (mean - 0.0001) / std::sqrt(var);
  return f;
}

TEST_F(BacktestTest, EachAccountsReportMatchesItsTradesAndDailySnapshots) {
  const Outcome run = RunBacktest();
  ASSERT_EQ(run.trades.at("SIM").size(), 5u);
  ASSERT_EQ(run.trades.at("SIM2").size(), 2u);
  EXPECT_EQ(run.snapshots.size(), 5u) << "four trading days and the settled last one";
  bool fell = false;  // some account's balance fell from a high, so the drawdown is checked on a fall
  for (const char* key : {"SIM", "SIM2"}) {
    SCOPED_TRACE(key);
    const Figures f = Compute(run, key);
    const Zelvar2::ProfitReport& r = *run.reports.at(key);
    ASSERT_TRUE(r.finished);
    EXPECT_NEAR(r.profit_value, f.profit_value, 1e-6);
    EXPECT_EQ(r.profit_volumes, f.profit_volumes);
    EXPECT_NEAR(r.loss_value, f.loss_value, 1e-6);
    EXPECT_EQ(r.loss_volumes, f.loss_volumes);
    EXPECT_NEAR(r.commission, f.commission, 1e-9);
    EXPECT_FLOAT_EQ(r.ror, static_cast<float>(f.ror));
    EXPECT_NEAR(r.annual_yield, f.annual, 1e-9);
    EXPECT_NEAR(r.max_drawdown, f.drawdown, 1e-12);
    EXPECT_FLOAT_EQ(r.sharpe_ratio, static_cast<float>(f.sharpe));
    EXPECT_FLOAT_EQ(r.winning_rate,
                    static_cast<float>(f.profit_volumes / (f.profit_volumes + f.loss_volumes)));
    fell = fell || f.drawdown > 0;

    const auto& lines = run.lines.at(key);
    const size_t trades = run.trades.at(key).size();
    // The lines are one header, one line per trade, a second header, one line per snapshot day and
    // the report summary. For SIM that is 1 + 5 + 1 + 5 + 1 = 13 lines.
    ASSERT_EQ(lines.size(), 1 + trades + 1 + f.days + 1);
    EXPECT_EQ(lines[0], " INFO - 模拟交易成交记录");
    // The first fill of both accounts is an opening order, so the first trade line reads OPEN.
    EXPECT_NE(lines[1].find(", 合约: DCE.m2409, 开平:OPEN, 方向:"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1 + trades], " INFO - 模拟交易账户资金");
    EXPECT_EQ(lines[2 + trades].rfind(" INFO - 日期: 2024-06-12, 账户权益: ", 0), 0u) << lines[2 + trades];
    EXPECT_EQ(lines.back(), run.reports.at(key)->ToString());
  }
  EXPECT_TRUE(fell);
}

TEST_F(BacktestTest, TheSameBacktestTwiceGivesTheSameReport) {
  const Outcome first = RunBacktest();
  const Outcome second = RunBacktest();
  // Two separate runs, each with its own core, must print identical lines for both accounts.
  EXPECT_EQ(first.lines, second.lines);
  const Outcome silent = RunBacktest(true);
  // With printing disabled no lines are collected, yet the report still equals the printed summary
  // of a normal run.
  EXPECT_TRUE(silent.lines.at("SIM").empty());
  EXPECT_EQ(silent.reports.at("SIM")->ToString(), first.lines.at("SIM").back());
}

}  // namespace
}  // namespace backtesttest
