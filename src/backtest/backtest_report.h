#pragma once

// The report of one simulated account at the end of a backtest: the account's trades and daily
// snapshots from the core's account history store, FIFO profit and loss of the closing trades,
// return, annualised return, maximum drawdown and Sharpe ratio, and the printed lines.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/rapid_serialize.h"
#include "ostrel/account_his_store.h"
#include "ostrel/zv_api.h"
#include "record_store/future_records.h"

namespace ostrel {
namespace md {
class BackTestService;
}
}  // namespace ostrel

namespace Zelvar2 {

// Prints one report line (the API object passes Python's print).
using ReportPrinter = std::function<void(const std::string&)>;

// One account's backtest result; complete once `finished` is true, never changed afterwards.
class ProfitReport {
 public:
  ProfitReport() = default;

  std::string account_key;
  std::string start_date;  // "YYYY-MM-DD"
  std::string end_date;
  double start_balance = 0.0;
  double end_balance = 0.0;
  double commission = 0.0;
  int32_t open_times = 0;
  int32_t close_times = 0;
  bool finished = false;
  double annual_yield = 0.0;
  double balance = 0.0;  // of the last daily snapshot
  double init_balance = 0.0;
  double loss_value = 0.0;
  double loss_volumes = 0.0;
  double max_drawdown = 0.0;
  double profit_loss_ratio = 0.0;
  double profit_value = 0.0;
  double profit_volumes = 0.0;
  float ror = 0.0f;
  float sharpe_ratio = 0.0f;
  float winning_rate = 0.0f;
  std::string punchline;

  // Fills the derived figures from the matched lots, the balances and the daily returns.
  ProfitReport* GeneratorReport(std::vector<double> daily_returns);
  static std::string GetPunchLines(double ror);
  // The summary line.
  std::string ToString();
};

// Reads history records into trades and accounts; each record gets its own parser.
class ProfitReportParser : public rapid_serialize::Serializer<ProfitReportParser> {
 public:
  void DefineStruct(ostrel::future::Trade& trade);
  void DefineStruct(ostrel::future::Account& account);

  // Loads `obj` from `value` (null or not an object: nothing changes).
  template <class T>
  void Load(rapid_serialize::Value* value, T& obj) {
    is_save = false;
    current = value;
    DefineStruct(obj);
  }

  // The member `key` of `value` when `value` is an object holding it, else null.
  static rapid_serialize::Value* Member(rapid_serialize::Value* value, const char* key);

 private:
  void AddText(std::string& member, const char* key);
  void AddName(int32_t& member, const char* key, const std::vector<std::pair<const char*, int32_t>>& names);
};

// Computes and prints the report of `report->account_key`; all the work happens in the
// constructor. A parser error (std::invalid_argument) ends it and passes out, with the report
// left unfinished.
class BacktestReport {
 public:
  BacktestReport(std::shared_ptr<ostrel::ZvApi> api, bool disable_print, std::shared_ptr<ProfitReport> report,
                 ReportPrinter print);

  void ReportCalculate();
  void GetTradesRecord(std::vector<ostrel::future::AccountHisRecord> all);
  void GetAccountRecords(const std::vector<ostrel::future::AccountHisRecord>& snapshots);
  void CulProfitLoss();

  std::shared_ptr<ostrel::ZvApi> api;
  std::string account_key;
  bool disable_print = false;
  ostrel::future::AccountHisStore* history = nullptr;
  std::vector<ostrel::future::Trade> open_trades;
  std::vector<ostrel::future::Trade> close_trades;
  std::vector<double> daily_returns;
  std::shared_ptr<ProfitReport> report;

 private:
  void Print(const std::string& line);
  std::vector<ostrel::future::AccountHisRecord> WholeHistory();

  ReportPrinter print_;
};

// A report as the API object starts it at the end of a backtest: the service's range as dates,
// the account key, the initial balance, and the end balance of the account record
// "<key>|0|CNY" (the initial balance when the store has no such record).
std::shared_ptr<ProfitReport> NewProfitReport(const std::shared_ptr<ostrel::ZvApi>& api,
                                              const ostrel::md::BackTestService& service,
                                              const std::string& account_key, double init_balance);

}  // namespace Zelvar2
