/*
 * Builds one account's backtest report from the core's account history store. The BacktestReport
 * constructor does all the work through ReportCalculate, in a fixed order. GetTradesRecord splits
 * the account's trades into opening and closing lists. GetAccountRecords turns the daily snapshots
 * into balances, the drawdown and daily returns. CulProfitLoss matches closing lots against
 * earlier opening lots, oldest first, to sum profit and loss. ProfitReport::GeneratorReport then
 * derives the ratios, and ProfitReportParser turns a record's JSON text into a Trade or an Account
 * whenever the record holds no source object.
 */
#include "backtest/backtest_report.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "common/common.h"
#include "common/field_mapping.h"
#include "ostrel/backtest.h"
#include "ostrel/time.h"
#include "record_store/node_db.h"

namespace Zelvar2 {
namespace {

// The record kind that marks a trade in the history: GetTradesRecord keeps only records of this
// kind.
constexpr int32_t kTradeRecord = 3;
// The record kind that marks a daily account snapshot: ReportCalculate copies these out for
// GetAccountRecords.
constexpr int32_t kAccountRecord = 8;
constexpr double kSqrtTradingDays = 15.811388300841896;  // sqrt(250)
// Daily risk-free rate, subtracted from the mean daily return in the Sharpe ratio.
constexpr double kDailyRiskFree = 0.0001;

// Eight lines for seven thresholds: line i goes with kPunchThresholds[i], and the last line is for
// any return above the last threshold.
const char* const kPunchLines[] = {
    "幸好是模拟账户，不然你就亏完啦",
    "触底反弹,与其执迷修改参数，不如改变策略思路去Zelvar官网策略库进修",
    "越挫越勇，不如去Zelvar量化官网策略库进修",
    "不要灰心，少侠重新来过",
    "策略看来小有所成",
    "策略看来的得心应手",
    "策略看来春风得意，堪比当代莫卡伦",
    "策略看来独孤求败，小心过拟合噢",
};
const double kPunchThresholds[] = {-1, -0.5, -0.2, 0, 0.2, 0.5, 1};

}  // namespace

std::string ProfitReport::GetPunchLines(double ror) {
  for (int i = 0; i < 7; ++i) {
    if (ror - kPunchThresholds[i] < 0.000001) return kPunchLines[i];
  }
  return kPunchLines[7];
}

ProfitReport* ProfitReport::GeneratorReport(std::vector<double> daily_returns) {
  const double lots = profit_volumes + loss_volumes;
  // Winning rate is by matched lots rather than by trades: 6 profitable lots and 4 losing lots
  // give 0.6, and no matched lots give 0.
  winning_rate = static_cast<float>(lots == 0 ? 0.0 : profit_volumes / lots);
  const double average_profit = profit_volumes == 0 ? 0.0 : profit_value / profit_volumes;
  const double average_loss = loss_volumes == 0 ? 0.0 : loss_value / loss_volumes;
  // loss_value is a sum of negative values, hence fabs. For example, profit 600 over 6 lots (100
  // per lot) against loss -200 over 4 lots (-50 per lot) gives 2.
  profit_loss_ratio = loss_volumes == 0 || average_loss == 0 ? 0.0 : std::fabs(average_profit / average_loss);
  // balance is the last snapshot's balance, or init_balance when the range held no snapshot, which
  // makes growth 1.
  const double growth = balance / init_balance;
  ror = static_cast<float>(growth - 1);
  punchline = GetPunchLines(ror);
  const size_t n = daily_returns.size();
  // Compounds the growth to 250 trading days: growth 1.1 over 125 daily returns gives 1.1^2 - 1 =
  // 0.21.
  annual_yield = n == 0 ? 0.0 : std::pow(growth, 250.0 / static_cast<double>(n)) - 1;
  double sum = 0.0;
  for (double r : daily_returns) sum += r;
  const double mean = n == 0 ? 0.0 : sum / static_cast<double>(n);
  double sharpe = 0.0;
  // The sample standard deviation divides by n - 1, so it needs at least two returns; with fewer,
  // or with returns that never vary, the Sharpe ratio stays 0.
  if (n > 1) {
    double squares = 0.0;
    for (double r : daily_returns) squares += (r - mean) * (r - mean);
    const double sd = std::sqrt(squares / static_cast<double>(n - 1));
    // The mean excess daily return over its deviation, annualised by sqrt(250).
    if (sd != 0) sharpe = kSqrtTradingDays * (mean - kDailyRiskFree) / sd;
  }
  sharpe_ratio = static_cast<float>(sharpe);
  finished = true;
  return this;
}

std::string ProfitReport::ToString() {
  std::ostringstream out;
  // Ratios are printed as percentages: ror 0.21 prints as 21%.
  out << "胜率:" << static_cast<double>(winning_rate) * 100.0 << "%, 盈亏额比例:" << profit_loss_ratio
      << ", 收益率:" << static_cast<double>(ror) * 100.0 << "%, 年化收益率:" << annual_yield * 100.0
      << "%, 最大回撤:" << max_drawdown * 100.0 << "%, 年化夏普率:" << static_cast<double>(sharpe_ratio);
  return out.str();
}

rapid_serialize::Value* ProfitReportParser::Member(rapid_serialize::Value* value, const char* key) {
  // A null result carries through chained calls, so a missing level anywhere in a path ends in
  // null, and Load then changes nothing.
  if (value == nullptr || !value->IsObject()) return nullptr;
  auto it = value->FindMember(key);
  return it == value->MemberEnd() ? nullptr : &it->value;
}

void ProfitReportParser::AddText(std::string& member, const char* key) {
  rapid_serialize::Value* v = Member(current, key);
  // A missing key leaves the member as it was; a null value sets has_error and also leaves it.
  if (v == nullptr) return;
  if (v->IsNull()) {
    has_error = true;
    return;
  }
  if (!v->IsString()) throw std::invalid_argument("type dismatch, expected: number");
  member.assign(v->GetString());  // up to the first NUL
}

// Maps an enum's written name to its number from `names`; a name not in the list throws
// std::invalid_argument.
void ProfitReportParser::AddName(int32_t& member, const char* key,
                                 const std::vector<std::pair<const char*, int32_t>>& names) {
  rapid_serialize::Value* v = Member(current, key);
  if (v == nullptr) return;
  if (v->IsNull()) {
    has_error = true;
    return;
  }
  if (!v->IsString()) throw std::invalid_argument("type dismatch, expected: number");
  // Built with the stored length, so a name holding a NUL is compared whole and matches none of
  // the names.
  const std::string text(v->GetString(), v->GetStringLength());
  for (const auto& [name, value] : names) {
    if (text == name) {
      member = value;
      return;
    }
  }
  throw std::invalid_argument("enum match failed");
}

void ProfitReportParser::DefineStruct(ostrel::future::Trade& t) {
  AddItem(t.seqno, "seqno");
  AddText(t.user_id, "user_id");
  AddText(t.exchange_id, "exchange_id");
  AddText(t.instrument_id, "instrument_id");
  AddText(t.order_id, "order_id");
  AddText(t.exchange_trade_id, "exchange_trade_id");
  // The names map to the numbers the Offset and Direction casts in GetTradesRecord and
  // CulProfitLoss read.
  AddName(t.direction, "direction", {{"kBuy", 0}, {"kSell", 1}});
  AddName(t.offset, "offset", {{"kOpen", 0}, {"kClose", 1}, {"kCloseToday", 2}});
  AddItem(t.volume, "volume");
  AddItem(t.price, "price");
  AddItem(t.trade_date_time, "trade_date_time");
  AddItem(t.commission, "commission");
}

void ProfitReportParser::DefineStruct(ostrel::future::Account& a) {
  // The account's investor_id is read from the key "user_id", and market_value (below) from
  // "option_market_value".
  AddText(a.investor_id, "user_id");
  AddText(a.currency, "currency");
  AddItem(a.pre_balance, "pre_balance");
  AddItem(a.deposit, "deposit");
  AddItem(a.withdraw, "withdraw");
  AddItem(a.close_profit, "close_profit");
  AddItem(a.commission, "commission");
  AddItem(a.premium, "premium");
  AddItem(a.position_profit, "position_profit");
  AddItem(a.float_profit, "float_profit");
  AddItem(a.balance, "balance");
  AddItem(a.margin, "margin");
  AddItem(a.frozen_margin, "frozen_margin");
  AddItem(a.frozen_commission, "frozen_commission");
  AddItem(a.frozen_premium, "frozen_premium");
  AddItem(a.available, "available");
  AddItem(a.risk_ratio, "risk_ratio");
  AddItem(a.market_value, "option_market_value");
}

// account_key reads report_in before report moves it; this works only because account_key is
// declared before report. history is null when there is no API object.
BacktestReport::BacktestReport(std::shared_ptr<ostrel::ZvApi> api_in, bool disable_print_in,
                               std::shared_ptr<ProfitReport> report_in, ReportPrinter print)
    : api(std::move(api_in)),
      account_key(report_in->account_key),
      disable_print(disable_print_in),
      history(api ? api->GetAccountHisStore() : nullptr),
      report(std::move(report_in)),
      print_(std::move(print)) {
  // Runs last, once print_ is set, because ReportCalculate prints.
  ReportCalculate();
}

void BacktestReport::Print(const std::string& line) {
  // Output is dropped when printing is disabled or no printer was given.
  if (!disable_print && print_) print_(line);
}

std::vector<ostrel::future::AccountHisRecord> BacktestReport::WholeHistory() {
  // Without a store the report sees no trades and no snapshots.
  if (history == nullptr) return {};
  // Trades the venue keeps as records come as such: their text would only be parsed back.
  return history->GetRecordsKeeping(ostrel::StringToEpochNano("1970/01/01", nullptr, 8, 0),
                                    ostrel::StringToEpochNano("2099/12/31", nullptr, 8, 0), typeid(ostrel::future::Trade));
}

void BacktestReport::ReportCalculate() {
  // The history is read once; the daily snapshots, a few, are selected (copied out) before the
  // trades take the rest.
  std::vector<ostrel::future::AccountHisRecord> all = WholeHistory();
  // Copies are taken here because `all` is moved into GetTradesRecord on the next line.
  std::vector<ostrel::future::AccountHisRecord> snapshots;
  for (const auto& record : all) {
    if (record.kind == kAccountRecord) snapshots.push_back(record);
  }
  GetTradesRecord(std::move(all));
  GetAccountRecords(snapshots);
  // Must follow GetTradesRecord, which fills open_trades and close_trades.
  CulProfitLoss();
  // daily_returns was filled by GetAccountRecords.
  report->GeneratorReport(daily_returns);
  Print(report->ToString());
}

namespace {

// The fields a trade's history text holds (what parsing it gives), from the trade itself.
void TakeHistoryFields(const ostrel::future::Trade& from, ostrel::future::Trade& to) {
  to.seqno = from.seqno;
  to.user_id = from.user_id;
  to.exchange_id = from.exchange_id;
  to.instrument_id = from.instrument_id;
  to.order_id = from.order_id;
  to.exchange_trade_id = from.exchange_trade_id;
  to.direction = from.direction;
  to.offset = from.offset;
  to.volume = from.volume;
  to.price = from.price;
  to.trade_date_time = from.trade_date_time;
  to.commission = from.commission;
}

}  // namespace

void BacktestReport::GetTradesRecord(std::vector<ostrel::future::AccountHisRecord> all) {
  Print(" INFO - 模拟交易成交记录");
  std::vector<ostrel::future::AccountHisRecordGroup> groups;
  if (history != nullptr) {
    groups = history->GroupRecords(std::move(all), 2, [](const ostrel::future::AccountHisRecord&,
                                              const ostrel::future::AccountHisRecord& r) { return r.kind == kTradeRecord; });
  }
  for (const auto& group : groups) {
    for (const auto& record : group.records) {
      if (record.kind != kTradeRecord) continue;
      ostrel::future::Trade trade;
      // A record that keeps its Trade object is copied field by field; any other record has its
      // JSON text parsed, under the member "trade".
      if (record.source && record.source_type != nullptr && *record.source_type == typeid(ostrel::future::Trade)) {
        TakeHistoryFields(*static_cast<const ostrel::future::Trade*>(record.source.get()), trade);
      } else {
        ProfitReportParser parser;
        parser.FromString(record.content);
        parser.Load(ProfitReportParser::Member(parser.document, "trade"), trade);
      }
      // The store holds every account's trades: this report counts its own only.
      if (trade.user_id != account_key) continue;
      // Every offset other than OPEN (close, or close today) is filed as a closing trade.
      if (trade.offset == static_cast<int32_t>(ostrel::future::Offset::OPEN)) {
        open_trades.push_back(trade);
      } else {
        close_trades.push_back(trade);
      }
      // Commission is summed over this account's trades only, both opening and closing.
      report->commission += trade.commission;
      if (!disable_print) {
        std::ostringstream line;
        line << " INFO - 时间: " << EpochNanoToHumanTime(trade.trade_date_time) << ", 合约: " << trade.exchange_id
             << "." << trade.instrument_id << ", 开平:"
             << g_offset_mapping.Name(static_cast<ostrel::future::Offset>(trade.offset)) << ", 方向:"
             << g_direction_mapping.Name(static_cast<ostrel::future::Direction>(trade.direction)) << ", 手数:"
             << trade.volume << ", 价格:" << trade.price << ", 手续费:" << trade.commission;
        Print(line.str());
      }
    }
  }
  report->open_times = static_cast<int32_t>(open_trades.size());
  report->close_times = static_cast<int32_t>(close_trades.size());
}

void BacktestReport::GetAccountRecords(const std::vector<ostrel::future::AccountHisRecord>& snapshots) {
  Print(" INFO - 模拟交易账户资金");
  // The peak starts at 0, so the first snapshot with a positive balance sets it.
  double peak = 0.0;
  // Options' market value at the close of the day before: the pre-balance leaves it out.
  double held_value = 0.0;
  // A range that played no trading day lost nothing: the balance stays the initial one.
  if (snapshots.empty()) report->balance = report->init_balance;
  for (const auto& record : snapshots) {
    ostrel::future::Account account;
    int64_t datetime = 0;
    {
      ProfitReportParser parser;
      parser.FromString(record.content);
      rapid_serialize::Value* snaps = ProfitReportParser::Member(parser.document, "snaps");
      // The account sits under snaps.<account_key>.account; when any level is missing, the account
      // keeps its default fields.
      rapid_serialize::Value* own = ProfitReportParser::Member(snaps, account_key.c_str());
      parser.Load(ProfitReportParser::Member(own, "account"), account);
      rapid_serialize::Value* when = ProfitReportParser::Member(parser.document, "datetime");
      // A snapshot without an integer datetime is printed with the date of epoch 0.
      if (when != nullptr && when->IsInt64()) datetime = when->GetInt64();
    }
    const double balance = account.balance;
    if (balance > peak) peak = balance;
    report->balance = balance;
    report->end_balance = balance;
    // Drawdown from the running peak: peak 120 and balance 90 give 0.25.
    const double drawdown = (peak - balance) / peak;
    if (drawdown > report->max_drawdown) report->max_drawdown = drawdown;
    // The day's balance against the equity it started from: the day before's, options included,
    // with the day's transfers, which are no gain or loss.
    const double start = account.pre_balance + held_value + account.deposit - account.withdraw;
    // Example: pre_balance 100, held_value 10, deposit 5 and withdraw 0 give start 115; a balance
    // of 126.5 then gives a return of 0.1.
    daily_returns.push_back(balance / start - 1);
    // This day's option market value becomes held_value for the next snapshot.
    held_value = account.market_value;
    if (!disable_print) {
      std::ostringstream line;
      line << std::fixed << std::setprecision(6) << " INFO - 日期: " << GetDateStr(datetime) << ", 账户权益: " << balance
           << ", 可用资金:" << account.available << ", 浮动盈亏:" << account.float_profit << ", 持仓盈亏:"
           << account.position_profit << ", 平仓盈亏:" << account.close_profit << ", 市值:" << account.market_value
           << ", 保证金:" << account.margin << ", 手续费:" << account.commission << ", 风险度:" << account.risk_ratio;
      Print(line.str());
    }
  }
}

void BacktestReport::CulProfitLoss() {
  // A closing trade only ever meets the opening trades of its symbol and opposite direction: keep
  // them per group, in order. With finite prices and volumes a pair that matches nothing adds
  // exactly zero, so a cursor past the used-up lots gives the sums of the pair-by-pair walk in time
  // linear in the trades; a group with anything else is walked pair by pair.
  struct Group {
    std::vector<size_t> opens;
    size_t first = 0;     // every earlier lot is used up
    bool finite = true;   // finite prices, no negative volume
  };
  // The symbol "exchange.instrument" is also the key of instruments in the node store.
  auto symbol_of = [](const ostrel::future::Trade& t) { return t.exchange_id + "." + t.instrument_id; };
  std::map<std::pair<std::string, int32_t>, Group> groups;
  for (size_t i = 0; i < open_trades.size(); ++i) {
    const auto& open = open_trades[i];
    // Opening trades are grouped by symbol and direction, holding their indices in the order they
    // were opened.
    Group& g = groups[{symbol_of(open), open.direction}];
    g.opens.push_back(i);
    if (!std::isfinite(open.price) || open.volume < 0) g.finite = false;
  }
  std::map<std::string, double> multiples;
  // Caches each symbol's volume multiple, NaN included, so the node store is locked at most once
  // per symbol.
  auto multiple_of = [&](const std::string& symbol) {
    auto cached = multiples.find(symbol);
    if (cached != multiples.end()) return cached->second;
    double multiple = std::numeric_limits<double>::quiet_NaN();
    if (api) {
      std::shared_ptr<ostrel::NodeDb> db = api->GetNodeDb();
      std::lock_guard<std::recursive_mutex> lock(db->mutex());
      auto& nodes = db->NodeMap<ostrel::md::Instrument>();
      auto it = nodes.find(symbol);
      if (it != nodes.end() && it->second && it->second->snapshot) multiple = it->second->snapshot->volume_multiple;
    }
    return multiples[symbol] = multiple;
  };
  for (const auto& close : close_trades) {
    const std::string symbol = symbol_of(close);
    // A trade of an instrument the store lacks cannot be valued: it stays out of the matching.
    const double multiple = multiple_of(symbol);
    if (std::isnan(multiple)) continue;
    // remaining counts the lots of this close still to match.
    int32_t remaining = close.volume;
    const bool close_sells = close.direction == static_cast<int32_t>(ostrel::future::Direction::SELL);
    const int32_t open_direction = static_cast<int32_t>(close_sells ? ostrel::future::Direction::BUY
                                                                    : ostrel::future::Direction::SELL);
    auto found = groups.find({symbol, open_direction});
    if (found == groups.end()) continue;
    Group& g = found->second;
    auto match = [&](ostrel::future::Trade& open) {
      // Reduces the open's own volume in open_trades, so a later close sees only the lots still
      // left.
      const int32_t matched = std::min(open.volume, remaining);
      remaining -= matched;
      open.volume -= matched;
      // Example: a buy opened at 100 and closed by a sell at 105, 2 lots, multiple 10: difference
      // 5 and value 100.
      const double difference = close_sells ? close.price - open.price : open.price - close.price;
      const double value = difference * matched * multiple;
      // A zero difference counts as profit, so break-even lots count towards the winning rate.
      if (difference >= 0) {
        report->profit_value += value;
        report->profit_volumes += matched;
      } else {
        report->loss_value += value;
        report->loss_volumes += matched;
      }
    };
    if (g.finite && std::isfinite(close.price) && std::isfinite(multiple) && close.volume >= 0) {
      while (remaining > 0 && g.first < g.opens.size()) {
        auto& open = open_trades[g.opens[g.first]];
        if (open.volume > 0) match(open);
        // Moves the cursor past a used-up lot; an open that started with volume 0 is skipped the
        // same way.
        if (open.volume == 0) ++g.first;
      }
    } else {
      // Walks every opening lot of the group; a used-up lot matches 0 lots here.
      for (size_t i : g.opens) match(open_trades[i]);
    }
  }
}

std::shared_ptr<ProfitReport> NewProfitReport(const std::shared_ptr<ostrel::ZvApi>& api,
                                              const ostrel::md::BackTestService& service,
                                              const std::string& account_key, double init_balance) {
  auto report = std::make_shared<ProfitReport>();
  // Range dates for the report header, from the service's start and end instants.
  report->start_date = GetDateStr(service.start_dt);
  report->end_date = GetDateStr(service.end_dt);
  report->account_key = account_key;
  report->init_balance = init_balance;
  // Starts and ends at the initial balance until the store has a latest account record.
  report->start_balance = init_balance;
  report->end_balance = init_balance;
  if (api) {
    std::shared_ptr<ostrel::NodeDb> db = api->GetNodeDb();
    std::lock_guard<std::recursive_mutex> lock(db->mutex());
    auto& nodes = db->NodeMap<ostrel::future::Account>();
    auto it = nodes.find(account_key + "|0|CNY");
    // Read under the node store's lock; a record without a latest snapshot keeps the initial
    // balance.
    if (it != nodes.end() && it->second && it->second->latest) report->end_balance = it->second->latest->balance;
  }
  return report;
}

}  // namespace Zelvar2
