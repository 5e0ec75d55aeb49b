// The end-of-backtest report: the history parser and its errors, the printed lines, FIFO
// profit and loss, and the statistics, over a hand-made history.

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "backtest/backtest_report.h"
#include "backtest_fixture.h"
#include "ostrel/account_his_store.h"

namespace backtesttest {
namespace {

using Zelvar2::BacktestReport;
using Zelvar2::ProfitReport;

// Quiet NaN used as the return rate in the punch-line table: every threshold comparison with it is
// false, so it lands on the last line, the same one as 1.5.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string TradeJson(const std::string& key, const std::string& exchange, const std::string& instrument,
                      const char* direction, const char* offset, int volume, double price, int64_t time,
                      double commission) {
  std::ostringstream s;
  // Direction and offset are written as quoted enum names such as "kBuy"; volume, price, time and
  // commission go in bare, at the stream's default six significant digits, which keeps every price
  // used here exact.
  s << R"({"trade": {"seqno": 1, "user_id": ")" << key << R"(", "exchange_id": ")" << exchange
    << R"(", "instrument_id": ")" << instrument << R"(", "order_id": "o", "exchange_trade_id": "t", "direction": ")"
    << direction << R"(", "offset": ")" << offset << R"(", "volume": )" << volume << R"(, "price": )" << price
    << R"(, "trade_date_time": )" << time << R"(, "commission": )" << commission << "}}";
  return s.str();
}

std::string SnapJson(const std::string& key, double balance, double pre_balance, int64_t datetime) {
  std::ostringstream s;
  // The account's fixed fields (close profit 1.5, commission 2.25, position profit -3, float
  // profit 4, margin 50, available 60.125, risk 0.5) are the values the expected snapshot lines
  // print; only balance, pre-balance and the top-level datetime vary.
  s << R"({"snaps": {")" << key << R"(": {"account": {"user_id": ")" << key
    << R"(", "currency": "CNY", "pre_balance": )" << pre_balance << R"(, "close_profit": 1.5, "commission": 2.25, )"
    << R"("position_profit": -3, "float_profit": 4, "balance": )" << balance
    << R"(, "margin": 50, "available": 60.125, "risk_ratio": 0.5, "option_market_value": 0}}}, "datetime": )"
    << datetime << "}";
  return s.str();
}

// A day's account as the venue records it: the balance includes the options' market value, the
// pre-balance (the day before's balance without it) does not.
std::string DayJson(const std::string& key, double balance, double pre_balance, double market_value,
                    double deposit, double withdraw) {
  std::ostringstream s;
  // Seventeen significant digits let each balance round-trip exactly, so the daily returns can be
  // checked to 1e-12.
  s.precision(17);
  s << R"({"snaps": {")" << key << R"(": {"account": {"user_id": ")" << key << R"(", "currency": "CNY", "pre_balance": )"
    << pre_balance << R"(, "deposit": )" << deposit << R"(, "withdraw": )" << withdraw << R"(, "balance": )" << balance
    << R"(, "option_market_value": )" << market_value << R"(}}}, "datetime": 0})";
  return s.str();
}

// Gathers what one report run produced: the lines passed to the print callback, the report it
// filled and any parse error.
struct Outcome {
  std::vector<std::string> lines;
  std::shared_ptr<ProfitReport> report;
  std::string error;  // text of a std::invalid_argument, empty when none
};

// A live core without a backtest service, its clock mocked to 2024-06-12 10:00, holding one
// instrument, SHFE.cu2408, with a volume multiple of 10.
class ReportTest : public BacktestTest {
 protected:
  void SetUp() override {
    BacktestTest::SetUp();
    // Set after the base SetUp, which has just mocked the clock to 0.
    ostrel::MockDateTime(At("2024-06-12 10:00:00"));
    api = ostrel::ZvApi::Create(ostrel::ZvApiOptions{}, nullptr);
    api->RunOnce(0);
    Instrument("SHFE.cu2408", 10);
  }
  void TearDown() override {
    // The core is stopped before it is released, and the mocked clock is put back before the
    // global reset.
    api->Stop();
    api.reset();
    ostrel::MockDateTime(0);
    BacktestTest::TearDown();
  }

  // Writes an instrument record straight into the node store; its volume_multiple scales every
  // price difference into money. The loop runs cycles until one reports no changes, so the record
  // is settled before a report reads it.
  void Instrument(const std::string& symbol, double multiple) {
    auto r = std::make_shared<md::Instrument>();
    r->symbol = symbol;
    const auto dot = symbol.find('.');
    r->exchange_id = symbol.substr(0, dot);
    r->instrument_id = symbol.substr(dot + 1);
    r->volume_multiple = multiple;
    api->GetNodeDb()->ReplaceRecord(std::shared_ptr<const md::Instrument>(r));
    while (api->RunOnce(0) > 0) {
    }
  }

  void Add(int32_t kind, const std::string& content) {
    // Records go into the history in call order, 60 s apart from 09:00; kind 3 carries a trade and
    // kind 8 an account snapshot.
    api->GetAccountHisStore()->Append(future::AccountHisRecord{next_time_, kind, content});
    next_time_ += 60 * kSec;
  }
  void AddTrade(const char* direction, const char* offset, int volume, double price, const std::string& key = "SIM",
                const std::string& instrument = "cu2408") {
    // Every trade carries the same trade time, 09:01:00.5, whatever its record time, and a
    // commission of 1.5, so four trades sum to 6.
    Add(3, TradeJson(key, "SHFE", instrument, direction, offset, volume, price, At("2024-06-12 09:01:00.5"), 1.5));
  }

  // Each call starts a fresh report, with init and start balance equal. Only std::invalid_argument
  // is caught; any other exception leaves the test.
  Outcome Run(const std::string& key = "SIM", bool disable_print = false, double init_balance = 100) {
    Outcome out;
    out.report = std::make_shared<ProfitReport>();
    out.report->account_key = key;
    out.report->init_balance = init_balance;
    out.report->start_balance = init_balance;
    try {
      BacktestReport(api, disable_print, out.report, [&](const std::string& line) { out.lines.push_back(line); });
    } catch (const std::invalid_argument& e) {
      out.error = e.what();
    }
    return out;
  }

  std::shared_ptr<ostrel::ZvApi> api;
  int64_t next_time_ = At("2024-06-12 09:00:00");
};

TEST_F(ReportTest, PrintsEveryLineOfTheReportInOrder) {
  // FIFO: the close of 4 at 120 takes 2 at 100 (+20 x 2 x 10 = 400) and 2 at 110 (+200); the
  // close-today of 1 at 105.5 takes the last lot at 110 (-4.5 x 10 = -45).
  AddTrade("kBuy", "kOpen", 2, 100);
  AddTrade("kBuy", "kOpen", 3, 110);
  AddTrade("kSell", "kClose", 4, 120);
  AddTrade("kSell", "kCloseToday", 1, 105.5);
  Add(8, SnapJson("SIM", 100, 100, At("2024-06-12 15:00:00")));
  Add(8, SnapJson("SIM", 120, 100, At("2024-06-13 15:00:00")));
  Add(8, SnapJson("SIM", 90, 120, At("2024-06-14 15:00:00")));
  Add(8, SnapJson("SIM", 130, 90, At("2024-06-17 15:00:00")));
  const Outcome out = Run();
  ASSERT_EQ(out.error, "");
  // Balances 100, 120, 90, 130 against pre-balances 100, 100, 120, 90. Return 130/100 - 1 = 30%;
  // annual 1.3^(250/4) - 1; drawdown from 120 to 90 is 25%; Sharpe is sqrt(250) x (mean 0.0986 -
  // 0.0001) / sample std 0.295.
  const std::vector<std::string> expected = {
      " INFO - 模拟交易成交记录",
      " INFO - 时间: 2024-06-12 09:01:00.500000, 合约: SHFE.cu2408, 开平:OPEN, 方向:BUY, 手数:2, 价格:100, 手续费:1.5",
      " INFO - 时间: 2024-06-12 09:01:00.500000, 合约: SHFE.cu2408, 开平:OPEN, 方向:BUY, 手数:3, 价格:110, 手续费:1.5",
      " INFO - 时间: 2024-06-12 09:01:00.500000, 合约: SHFE.cu2408, 开平:CLOSE, 方向:SELL, 手数:4, 价格:120, 手续费:1.5",
      " INFO - 时间: 2024-06-12 09:01:00.500000, 合约: SHFE.cu2408, 开平:CLOSETODAY, 方向:SELL, 手数:1, 价格:105.5, "
      "手续费:1.5",
      " INFO - 模拟交易账户资金",
      " INFO - 日期: 2024-06-12, 账户权益: 100.000000, 可用资金:60.125000, 浮动盈亏:4.000000, 持仓盈亏:-3.000000, "
      "平仓盈亏:1.500000, 市值:0.000000, 保证金:50.000000, 手续费:2.250000, 风险度:0.500000",
      " INFO - 日期: 2024-06-13, 账户权益: 120.000000, 可用资金:60.125000, 浮动盈亏:4.000000, 持仓盈亏:-3.000000, "
      "平仓盈亏:1.500000, 市值:0.000000, 保证金:50.000000, 手续费:2.250000, 风险度:0.500000",
      " INFO - 日期: 2024-06-14, 账户权益: 90.000000, 可用资金:60.125000, 浮动盈亏:4.000000, 持仓盈亏:-3.000000, "
      "平仓盈亏:1.500000, 市值:0.000000, 保证金:50.000000, 手续费:2.250000, 风险度:0.500000",
      " INFO - 日期: 2024-06-17, 账户权益: 130.000000, 可用资金:60.125000, 浮动盈亏:4.000000, 持仓盈亏:-3.000000, "
      "平仓盈亏:1.500000, 市值:0.000000, 保证金:50.000000, 手续费:2.250000, 风险度:0.500000",
      // 4 winning lots (+600, 150 a lot) and 1 losing lot (-45); returns 0, 0.2, -0.25, 4/9.
      "胜率:80%, 盈亏额比例:3.33333, 收益率:30%, 年化收益率:1.32269e+09%, 最大回撤:25%, 年化夏普率:5.27939",
  };
  EXPECT_EQ(out.lines, expected);
  const ProfitReport& r = *out.report;
  EXPECT_TRUE(r.finished);
  EXPECT_DOUBLE_EQ(r.profit_value, 600);
  EXPECT_DOUBLE_EQ(r.profit_volumes, 4);
  EXPECT_DOUBLE_EQ(r.loss_value, -45);
  EXPECT_DOUBLE_EQ(r.loss_volumes, 1);
  // Four trades at 1.5 each.
  EXPECT_DOUBLE_EQ(r.commission, 6);
  // Counts trade records, not lots: two opening trades and two closing ones.
  EXPECT_EQ(r.open_times, 2);
  EXPECT_EQ(r.close_times, 2);
  EXPECT_DOUBLE_EQ(r.balance, 130);
  EXPECT_DOUBLE_EQ(r.end_balance, 130);
  EXPECT_DOUBLE_EQ(r.max_drawdown, 0.25);
  // The report's return rate is compared as a float, so the expected punch line is taken at 0.3f.
  EXPECT_EQ(r.punchline, ProfitReport::GetPunchLines(0.3f));
}

TEST_F(ReportTest, DisablePrintFillsTheSameReportSilently) {
  AddTrade("kBuy", "kOpen", 2, 100);
  // Buying 2 at 100 and selling 2 at 90 loses 10 x 2 x 10 = 200.
  AddTrade("kSell", "kClose", 2, 90);
  Add(8, SnapJson("SIM", 99, 100, 0));
  Add(8, SnapJson("SIM", 80, 99, 0));
  const Outcome printed = Run();
  const Outcome silent = Run("SIM", true);
  // Two headers, two trades, two snapshots and the summary line.
  EXPECT_EQ(printed.lines.size(), 7u);
  EXPECT_TRUE(silent.lines.empty());
  EXPECT_EQ(printed.report->ToString(), silent.report->ToString());
  EXPECT_DOUBLE_EQ(silent.report->loss_value, -200);
  // A snapshot datetime of 0 prints as the epoch's date, 1970-01-01.
  EXPECT_EQ(printed.lines[4].rfind(" INFO - 日期: 1970-01-01, ", 0), 0u) << printed.lines[4];  // no "datetime"
}

TEST_F(ReportTest, EachAccountCountsOnlyItsOwnTrades) {
  AddTrade("kBuy", "kOpen", 1, 100, "SIM");
  AddTrade("kBuy", "kOpen", 5, 100, "SIM2");
  AddTrade("kSell", "kClose", 5, 90, "SIM2");
  AddTrade("kSell", "kClose", 1, 130, "SIM");
  const Outcome a = Run("SIM");
  const Outcome b = Run("SIM2");
  // Two headers, SIM's two trades and the summary; without snapshots no account lines are printed.
  EXPECT_EQ(a.lines.size(), 2u + 2u + 1u);
  EXPECT_EQ(a.report->open_times, 1);
  // SIM: bought 1 at 100, closed at 130, so 30 x 10 = 300; SIM2's 5 lots lose 10 x 5 x 10 = 500.
  EXPECT_DOUBLE_EQ(a.report->profit_value, 300);
  EXPECT_DOUBLE_EQ(a.report->loss_volumes, 0);
  EXPECT_DOUBLE_EQ(a.report->commission, 3);
  EXPECT_DOUBLE_EQ(b.report->loss_value, -500);
  EXPECT_DOUBLE_EQ(b.report->profit_volumes, 0);
}

TEST_F(ReportTest, FifoMatchingFollowsDirectionsAndLeavesWhatIsNotClosed) {
  // The multiple of 5 applies to every m2409 lot below.
  Instrument("DCE.m2409", 5);
  struct Fill {
    const char* direction;
    const char* offset;
    int volume;
    double price;
    const char* instrument;
  };
  // Short 2 @100 then 1 @90 on m2409; a close buying 2 @95 wins 5 on the first two lots; a second
  // close of 3 lots finds only the one left (losing 5); a long on cu2408 is never closed.
  const Fill fills[] = {{"kSell", "kOpen", 2, 100, "m2409"}, {"kBuy", "kOpen", 1, 50, "cu2408"},
                        {"kSell", "kOpen", 1, 90, "m2409"},  {"kBuy", "kClose", 2, 95, "m2409"},
                        {"kBuy", "kClose", 3, 95, "m2409"}};
  for (const Fill& f : fills) {
    Add(3, TradeJson("SIM", std::string(f.instrument) == "m2409" ? "DCE" : "SHFE", f.instrument, f.direction,
                     f.offset, f.volume, f.price, 0, 0));
  }
  const Outcome out = Run();
  // The 2 lots left unmatched by the second close drop out; the open cu2408 long adds nothing.
  // Ratio: (50/2) / (25/1) = 1.
  EXPECT_DOUBLE_EQ(out.report->profit_value, 5 * 2 * 5);
  EXPECT_DOUBLE_EQ(out.report->profit_volumes, 2);
  EXPECT_DOUBLE_EQ(out.report->loss_value, -5 * 1 * 5);
  EXPECT_DOUBLE_EQ(out.report->loss_volumes, 1);
  EXPECT_FLOAT_EQ(out.report->winning_rate, 2.0f / 3);
  EXPECT_DOUBLE_EQ(out.report->profit_loss_ratio, 1);
}

// A long random history, matched pair by pair here as the report defines it, must give the same
// sums as the report's matching; with a NaN price in one instrument that instrument's sums are NaN
// while the other's stay exact.
class LongHistoryTest : public ReportTest {
 protected:
  // Builds 3000 random trades for both instruments, writes them to the history, recomputes the
  // sums independently, then compares them with the report's figures.
  void Check(bool nan_price) {
    Instrument("DCE.m2409", 5);
    struct T {
      bool open, buy, m;
      int volume;
      double price;
    };
    std::vector<T> trades;
    uint64_t state = 12345;
    // A 64-bit linear congruential step with a fixed seed, so every run draws the same history;
    // the high bits are reduced modulo n.
    auto next = [&state](int n) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<int>((state >> 33) % static_cast<uint64_t>(n));
    };
    for (int i = 0; i < 3000; ++i) {
      // A braced list evaluates its initializers left to right, so the draws keep their order:
      // open and buy are coin flips, m2409 comes one time in three, volume is 0 to 4 (zero
      // included), price is a whole 90 to 110.
      trades.push_back({next(2) == 0, next(2) == 0, next(3) == 0, next(5), 90.0 + next(21)});
    }
    // Trade 10 becomes an opening buy of 2 m2409 lots at NaN.
    if (nan_price) trades[10] = {true, true, true, 2, std::nan("")};
    for (const T& t : trades) {
      std::ostringstream price;
      // NaN is written as the bare token NaN; the later no-error assertion needs the report's
      // parser to accept it.
      if (std::isnan(t.price)) price << "NaN"; else price << t.price;
      std::string json = TradeJson("SIM", t.m ? "DCE" : "SHFE", t.m ? "m2409" : "cu2408", t.buy ? "kBuy" : "kSell",
                                   t.open ? "kOpen" : "kClose", t.volume, 0, 0, 0);
      const std::string zero = R"("price": 0,)";
      // Price 0 goes through TradeJson, then its text is swapped for the real price, so the NaN
      // token goes in verbatim.
      json.replace(json.find(zero), zero.size(), "\"price\": " + price.str() + ",");
      Add(3, json);
    }
    // Pair by pair, per instrument: every closing trade against the history's opening trades, oldest first.
    struct Sums { double pv = 0, pn = 0, lv = 0, ln = 0; } sums[2];
    // Copies of the opens, so a close can use up their volumes; a close also draws on opens
    // recorded after it.
    std::vector<T> opens;
    for (const T& t : trades) {
      if (t.open) opens.push_back(t);
    }
    for (const T& t : trades) {
      if (t.open) continue;
      const double multiple = t.m ? 5 : 10;
      int remaining = t.volume;
      for (T& o : opens) {
        // A close only takes the opposite side of its own instrument: a buying close uses up sell
        // opens.
        if (o.m != t.m || o.buy == t.buy) continue;
        // Once the close is used up, matched is 0 and the sums stay unchanged, except that a NaN
        // difference times 0 still makes the loss sum NaN.
        const int matched = std::min(o.volume, remaining);
        remaining -= matched;
        o.volume -= matched;
        // A buying close gains when the short was opened higher; a selling close gains when it
        // sells above the open.
        const double difference = t.buy ? o.price - t.price : t.price - o.price;
        Sums& s = sums[t.m ? 1 : 0];
        // A zero difference counts as a win; a NaN difference fails the test and goes to losses.
        if (difference >= 0) { s.pv += difference * matched * multiple; s.pn += matched; }
        else { s.lv += difference * matched * multiple; s.ln += matched; }
      }
    }
    const Outcome out = Run("SIM", /*disable_print=*/true);
    ASSERT_EQ(out.error, "");
    int n_open = 0;
    for (const T& t : trades) n_open += t.open;
    // Counts records, zero-volume trades included.
    EXPECT_EQ(out.report->open_times, n_open);
    EXPECT_EQ(out.report->close_times, static_cast<int>(trades.size()) - n_open);
    if (!nan_price) {
      // Exact equality holds because whole prices times 5 or 10 give integers, which double sums
      // keep exactly in any order.
      EXPECT_EQ(out.report->profit_value, sums[0].pv + sums[1].pv);
      EXPECT_EQ(out.report->loss_value, sums[0].lv + sums[1].lv);
    } else {
      // Only the loss sum is required to be NaN.
      EXPECT_TRUE(std::isnan(out.report->loss_value));
    }
    EXPECT_EQ(out.report->profit_volumes, sums[0].pn + sums[1].pn);
    EXPECT_EQ(out.report->loss_volumes, sums[0].ln + sums[1].ln);
  }
};

TEST_F(LongHistoryTest, FiniteHistory) { Check(false); }
TEST_F(LongHistoryTest, HistoryWithANaNPrice) { Check(true); }

// zz9999 has no instrument record, so its close is counted but no lots are matched.
TEST_F(ReportTest, AClosingTradeOfAnUnknownInstrumentIsLeftOutOfTheMatching) {
  Add(3, TradeJson("SIM", "SHFE", "zz9999", "kBuy", "kOpen", 1, 10, 0, 0));
  Add(3, TradeJson("SIM", "SHFE", "zz9999", "kSell", "kClose", 1, 20, 0, 0));
  const Outcome out = Run();
  EXPECT_EQ(out.error, "");
  EXPECT_TRUE(out.report->finished);
  EXPECT_EQ(out.report->close_times, 1);
  EXPECT_DOUBLE_EQ(out.report->profit_volumes + out.report->loss_volumes, 0);
}

struct ParseCase {
  const char* name;
  std::string content;  // one trade record, or a snapshot when it starts with {"snaps"
  const char* error;    // expected std::invalid_argument text, "" for none
  const char* line;     // expected printed record line (after the header), "" for none
};

// Each case runs on a fresh ReportTest fixture.
class ParseTest : public ReportTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseTest, ParsesOrRaisesAsTheRecordSays) {
  const ParseCase& c = GetParam();
  // lines[0] is the trade header and lines[1] this trade's line, so a bad trade prints at 2; a
  // snapshot prints at 3, after the account header.
  AddTrade("kBuy", "kOpen", 1, 100);  // a good record first: its line stays printed
  const bool snapshot = c.content.rfind("{\"snaps\"", 0) == 0;
  Add(snapshot ? 8 : 3, c.content);
  const Outcome out = Run();
  EXPECT_EQ(out.error, c.error);
  // The report is marked finished only when parsing raised nothing.
  EXPECT_EQ(out.report->finished, std::string(c.error).empty());
  ASSERT_GE(out.lines.size(), 2u);
  EXPECT_EQ(out.lines[1].rfind(" INFO - 时间: 2024-06-12", 0), 0u) << out.lines[1];
  const size_t at = snapshot ? 3 : 2;
  if (!std::string(c.error).empty()) {
    // For a snapshot the account header is still printed before the error stops the output.
    EXPECT_EQ(out.lines.size(), at) << "nothing printed after the error";
  } else {
    ASSERT_GT(out.lines.size(), at);
    EXPECT_EQ(out.lines[at], c.line);
  }
}

// An open trade object; each case appends the closing part.
const char kTradeHead[] = R"({"trade": {"user_id": "SIM", "exchange_id": "SHFE", "instrument_id": "cu2408", )";
// An open snapshot with balance 10; each case appends the rest.
const char kSnapHead[] = R"({"snaps": {"SIM": {"account": {"balance": 10, )";

// A text price prints as nan and a null commission as 0; a missing time prints as the epoch in
// UTC+8, missing enums as INVALID, and missing snapshot numbers as 0.
INSTANTIATE_TEST_SUITE_P(
    Records, ParseTest,
    ::testing::Values(
        ParseCase{"UnknownDirection", std::string(kTradeHead) + R"("direction": "kHold"}})", "enum match failed", ""},
        ParseCase{"DirectionNotAText", std::string(kTradeHead) + R"("direction": 0}})",
                  "type dismatch, expected: number", ""},
        ParseCase{"UnknownOffset", std::string(kTradeHead) + R"("offset": "kOpenToday"}})", "enum match failed", ""},
        ParseCase{"TextGivenAsNumber", R"({"trade": {"user_id": "SIM", "exchange_id": 7}})",
                  "type dismatch, expected: number", ""},
        ParseCase{"TimeNotAnInteger", std::string(kTradeHead) + R"("trade_date_time": 1.5}})",
                  "type dismatch, expected: number", ""},
        ParseCase{"PriceAsTextIsNaN", std::string(kTradeHead) + R"("direction": "kSell", "offset": "kCloseToday", )"
                                                                R"("volume": 1, "price": "1", "commission": null}})",
                  "", " INFO - 时间: 1970-01-01 08:00:00.000000, 合约: SHFE.cu2408, 开平:CLOSETODAY, 方向:SELL, "
                      "手数:1, 价格:nan, 手续费:0"},
        ParseCase{"NoOffsetNoDirection", std::string(kTradeHead) + R"("volume": null}})", "",
                  " INFO - 时间: 1970-01-01 08:00:00.000000, 合约: SHFE.cu2408, 开平:INVALID, 方向:INVALID, "
                  "手数:0, 价格:0, 手续费:0"},
        ParseCase{"SnapshotTextGivenAsNumber", std::string(kSnapHead) + R"("currency": 1}}}})",
                  "type dismatch, expected: number", ""},
        ParseCase{"SnapshotWithoutPreBalance", std::string(kSnapHead) + R"("available": "x"}}}, "datetime": 0})", "",
                  " INFO - 日期: 1970-01-01, 账户权益: 10.000000, 可用资金:nan, 浮动盈亏:0.000000, "
                  "持仓盈亏:0.000000, 平仓盈亏:0.000000, 市值:0.000000, 保证金:0.000000, 手续费:0.000000, "
                  "风险度:0.000000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReportTest, BrokenOrForeignSnapshotsCountAsEmptyAccounts) {
  Add(8, SnapJson("SIM", 100, 100, 0));
  // 100 falling to 0 gives the drawdown of 1 checked below.
  Add(8, "not json");                       // balance and pre-balance 0: drawdown 1, return NaN
  Add(8, SnapJson("OTHER", 500, 100, 0));  // no entry for this account
  Add(8, SnapJson("SIM", 110, 0, 0));      // pre-balance 0: an infinite return
  const Outcome out = Run();
  ASSERT_EQ(out.error, "");
  EXPECT_DOUBLE_EQ(out.report->max_drawdown, 1.0);
  EXPECT_DOUBLE_EQ(out.report->balance, 110);
  EXPECT_TRUE(std::isnan(out.report->sharpe_ratio));
  // Broken and foreign snapshots still print a line each: two headers, four account lines, the
  // summary.
  EXPECT_EQ(out.lines.size(), 2u + 4u + 1u);
}

TEST_F(ReportTest, AReportStartsFromTheRangeAndTheAccountRecord) {
  // The service is only a source of the date range; it is never run.
  auto service = md::BackTestService::Create(At("2021-01-04 00:00:00"), At("2021-01-08 15:00:00"));
  auto account = std::make_shared<future::Account>();
  account->_user_key = "SIM";
  account->currency = "CNY";
  account->balance = 123.5;
  api->GetNodeDb()->ReplaceRecord(std::shared_ptr<const future::Account>(account));
  // One cycle so the account record is visible to NewProfitReport.
  api->RunOnce(0);
  auto report = Zelvar2::NewProfitReport(api, *service, "SIM", 100);
  EXPECT_EQ(report->account_key, "SIM");
  EXPECT_EQ(report->start_date, "2021-01-04");
  EXPECT_EQ(report->end_date, "2021-01-08");
  EXPECT_DOUBLE_EQ(report->init_balance, 100);
  EXPECT_DOUBLE_EQ(report->start_balance, 100);
  // end_balance is read from the account record's balance; finished stays false until
  // BacktestReport runs.
  EXPECT_DOUBLE_EQ(report->end_balance, 123.5);
  EXPECT_FALSE(report->finished);
  // No account record: the report starts from the initial balance instead of failing.
  EXPECT_DOUBLE_EQ(Zelvar2::NewProfitReport(api, *service, "NOBODY", 100)->end_balance, 100);
}

// Each day's balance against the equity held at the close of the day before (options included,
// the day's transfers added); the first day against the starting equity.
TEST_F(ReportTest, DailyReturnsCompareEachDayWithTheEquityOfTheDayBefore) {
  struct Day {
    double balance, pre_balance, market_value, deposit, withdraw;
  };
  struct Case {
    const char* name;
    std::vector<Day> days;
    std::vector<double> returns;
  };
  const Case cases[] = {
      {"futures only", {{100, 100, 0, 0, 0}, {110, 100, 0, 0, 0}, {99, 110, 0, 0, 0}}, {0.0, 0.1, -0.1}},
      // 20 paid for an option worth 20, then worth 25, then 15.
      {"long option held", {{100, 100, 20, 0, 0}, {105, 80, 25, 0, 0}, {95, 80, 15, 0, 0}},
       {0.0, 0.05, 95.0 / 105 - 1}},
      // 20 received for an option owed at 20, then at 30, then at 10.
      {"short option held", {{100, 100, -20, 0, 0}, {90, 120, -30, 0, 0}, {110, 120, -10, 0, 0}},
       {0.0, -0.1, 110.0 / 90 - 1}},
      // Bought for 20, sold for 30 the same day: nothing held at any close.
      {"option in and out within a day", {{100, 100, 0, 0, 0}, {110, 100, 0, 0, 0}, {110, 110, 0, 0, 0}},
       {0.0, 0.1, 0.0}},
      // Worth 25 at the close before its expiry, settled at 30 into cash on its last day.
      {"option held to expiry", {{100, 100, 20, 0, 0}, {105, 80, 25, 0, 0}, {110, 80, 0, 0, 0}, {110, 110, 0, 0, 0}},
       {0.0, 0.05, 110.0 / 105 - 1, 0.0}},
      // A deposit or a withdrawal is no gain or loss: it moves the day's base with the balance.
      {"transfers", {{120, 100, 0, 20, 0}, {150, 120, 10, 30, 0}, {150, 140, 10, 0, 10}},
       {0.0, 0.0, 150.0 / 140 - 1}},
  };
  // Each day's base is its pre-balance plus the previous day's option value plus deposits minus
  // withdrawals: long option day 2 is 105 / (80 + 20) - 1; transfers day 3 is 150 / (140 + 10 -
  // 10) - 1; transfers day 1 is 120 against 100 plus its deposit of 20.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the history is cleared; record times keep advancing across cases.
    api->GetAccountHisStore()->Clear();
    for (const Day& d : c.days) Add(8, DayJson("SIM", d.balance, d.pre_balance, d.market_value, d.deposit, d.withdraw));
    auto report = std::make_shared<ProfitReport>();
    report->account_key = "SIM";
    report->init_balance = report->start_balance = 100;
    // Built with printing off and no callback, only to read its daily returns.
    BacktestReport r(api, true, report, nullptr);
    ASSERT_EQ(r.daily_returns.size(), c.returns.size());
    for (size_t i = 0; i < c.returns.size(); ++i) EXPECT_NEAR(r.daily_returns[i], c.returns[i], 1e-12) << "day " << i;
  }
}

TEST(ProfitReportTest, StatisticsFromLotsBalancesAndDailyReturns) {
  struct Case {
    const char* name;
    double profit_volumes, profit_value, loss_volumes, loss_value, balance, init_balance;
    std::vector<double> returns;
    double winning_rate, profit_loss_ratio, annual_yield, sharpe;
    int punch_line;
  };
  const Case cases[] = {
      {"nothing at all", 0, 0, 0, 0, 0.0, 100, {}, 0, 0, 0, 0, 0},
      {"losses only", 0, 0, 2, -10, 100, 100, {}, 0, 0, 0, 0, 3},
      {"profits only", 3, 30, 0, 0, 120, 100, {}, 1, 0, 0, 0, 4},
      {"three wins and a loss", 3, 30, 1, -20, 150, 100, {}, 0.75, 0.5, 0, 0, 5},
      {"125 days to 1.1", 0, 0, 0, 0, 110, 100, std::vector<double>(125, 0.0), 0, 0, 0.21, 0, 4},
      {"500 days to 1.21", 0, 0, 0, 0, 121, 100, std::vector<double>(500, 0.0), 0, 0, 0.1, 0, 4},
      {"one day", 0, 0, 0, 0, 250, 100, {0.5}, 0, 0, std::pow(2.5, 250) - 1, 0, 7},
      {"equal days", 0, 0, 0, 0, 100, 100, {0.01, 0.01, 0.01}, 0, 0, 0, 0, 3},
      {"two days", 0, 0, 0, 0, 40, 100, {0.01, 0.03}, 0, 0, std::pow(0.4, 125) - 1,
       15.811388300841896 * (0.02 - 0.0001) / std::sqrt(0.0002), 1},
  };
  // Annual yield is (balance / init)^(250 / days) - 1 and 0 without days: 1.1^2 - 1 = 0.21.
  // Without losing lots the ratio is 0; three wins of 10 a lot against one loss of 20 give 0.5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProfitReport r;
    r.profit_volumes = c.profit_volumes;
    r.profit_value = c.profit_value;
    r.loss_volumes = c.loss_volumes;
    r.loss_value = c.loss_value;
    r.balance = c.balance;
    r.init_balance = c.init_balance;
    // GeneratorReport returns the report it was called on.
    EXPECT_EQ(r.GeneratorReport(c.returns), &r);
    EXPECT_TRUE(r.finished);
    EXPECT_FLOAT_EQ(r.winning_rate, static_cast<float>(c.winning_rate));
    EXPECT_DOUBLE_EQ(r.profit_loss_ratio, c.profit_loss_ratio);
    EXPECT_NEAR(r.annual_yield, c.annual_yield, std::fabs(c.annual_yield) * 1e-9 + 1e-12);
    EXPECT_FLOAT_EQ(r.sharpe_ratio, static_cast<float>(c.sharpe));
    EXPECT_FLOAT_EQ(r.ror, static_cast<float>(c.balance / c.init_balance - 1));
    // A punch_line of 0 marks the case whose line is checked at -2.0 rather than at its own return
    // rate.
    EXPECT_EQ(r.punchline, ProfitReport::GetPunchLines(c.punch_line == 0 ? -2.0 : r.ror)) << c.punch_line;
  }
}

TEST(ProfitReportTest, PunchLineThresholds) {
  const std::pair<double, const char*> cases[] = {
      {-1.5, "幸好是模拟账户，不然你就亏完啦"},
      {-1.0, "幸好是模拟账户，不然你就亏完啦"},
      {-0.6, "触底反弹,与其执迷修改参数，不如改变策略思路去Zelvar官网策略库进修"},
      {-0.3, "越挫越勇，不如去Zelvar量化官网策略库进修"},
      {0.0, "不要灰心，少侠重新来过"},
      {static_cast<double>(0.2f), "策略看来小有所成"},
      {0.3, "策略看来的得心应手"},
      {0.7, "策略看来春风得意，堪比当代莫卡伦"},
      {1.5, "策略看来独孤求败，小心过拟合噢"},
      {kNaN, "策略看来独孤求败，小心过拟合噢"},
  };
  // -1.0 falls in the lowest band; 0.2 is given as 0.2f widened to double, the value the report's
  // float return rate holds.
  for (const auto& [ror, line] : cases) EXPECT_EQ(ProfitReport::GetPunchLines(ror), line) << ror;
}

TEST(ProfitReportTest, SummaryOfAnEmptyRun) {
  ProfitReport r;
  r.init_balance = 1000;
  r.GeneratorReport({});
  // Balance keeps its default, which the line shows as a -100% return.
  EXPECT_EQ(r.ToString(), "胜率:0%, 盈亏额比例:0, 收益率:-100%, 年化收益率:0%, 最大回撤:0%, 年化夏普率:0");
  EXPECT_EQ(r.punchline, "幸好是模拟账户，不然你就亏完啦");
  r.init_balance = 0;  // not guarded: NaN goes into the line as it is
  // 0 / 0 makes the return rate NaN.
  r.GeneratorReport({});
  EXPECT_NE(r.ToString().find("nan%, 年化收益率:"), std::string::npos) << r.ToString();
}

}  // namespace
}  // namespace backtesttest
