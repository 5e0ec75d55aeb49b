#pragma once

// ZvPythonApi, the object behind the Python class ZvApi: construction in a fixed order of
// set-up steps, close, the wait_update main loop, quotes and the symbol check, the series
// tables and change detection. ZvApiData holds the process-wide core api.
//
// Files: api_impl.cpp (construction, close, printer, request ids, main loop), api_quote.cpp
// (quotes, symbol check), api_changing.cpp (is_changing of records), api_series.cpp (tick and
// K-line tables, DataFrames, is_changing of DataFrames), api_binding.cpp (Python class).

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/zv_base_account.h"
#include "ostrel/enums.h"
#include "ostrel/zv_api.h"
#include "record_store/md_records.h"
#include "structlog/structlog.h"

class ZvAuth;
class TickWrapper;
class TradingStatusWorker;
struct TradingStatus;

namespace ostrel {
class TradeUnitStore;
namespace extension {
class MarketMakerStrategy;
class TargetPosAgent;
}  // namespace extension
}  // namespace ostrel

namespace Zelvar2 {

// How long a call waits for the core's synchronous answer.
constexpr long kSyncWaitMs = 60000;

class Kline;
class CWebGui;
class SubscribeSymbol;

// Holder of the process's core api: created by the first API object that reaches SetupApi,
// shared by every later one it can serve (CheckCanShare), stopped again and released at exit.
class ZvApiData {
 public:
  ~ZvApiData();
  static void GetInstance(const ostrel::ZvApiOptions& options, void* logger);
  static std::shared_ptr<ostrel::ZvApi> GetZvApi();
  // Notes that close() of an API object stopped the process's core: every object then refuses
  // the calls that need it.
  static void MarkCoreStopped();
  static bool IsCoreStopped();
  // Throws std::runtime_error, saying why and what to do, when the process's core cannot serve
  // an object with these options (stopped, live against backtest, another backtest range);
  // a backtest over the core's own range is pointed at the core's backtest service.
  static void CheckCanShare(ostrel::ZvApiOptions& options);

 private:
  static std::shared_ptr<ostrel::ZvApi> zvapi;
  static std::shared_ptr<ostrel::md::BackTestService> backtest;  // the core's; empty when live
  static bool stopped;
};

// The system the process runs on, for the log's first line. Read at import: importing the
// platform module runs code compiled from text, where CPython would take a Ctrl+C the script
// catches for one it never caught and end the process with SIGINT at exit.
struct PlatformTexts {
  std::string os;
  std::string python_version;
};
// Reads them (at import).
void ReadPlatform();
// What ReadPlatform read.
const PlatformTexts& Platform();

// What the printers handed to the accounts share with their API object. The printers hold it,
// never the API object, so a printer that outlives its object (an account Python still holds)
// prints nothing once the object closed.
struct NotifyState {
  bool disable_print = false;
  bool closed = false;
};

class ZvPythonApi {
 public:
  ZvPythonApi(pybind11::object& account, pybind11::object& auth, pybind11::object& backtest,
              pybind11::object& web_gui, pybind11::object& debug, bool disable_print, const std::string& md_url,
              int srandom, long mock_date_time);
  ~ZvPythonApi();
  ZvPythonApi(const ZvPythonApi&) = delete;
  ZvPythonApi& operator=(const ZvPythonApi&) = delete;

  // Python close(): stops the core and the identity client, switches the accounts' printers
  // off and detaches the log. Any number of times.
  void Close();
  bool IsClosed() const { return !api; }

  // Python wait_update(deadline): one core cycle, then the refresh of everything kept on top
  // of the stores. False when, live, the cycle brought nothing.
  bool RunOnce(double deadline);

  // Quotes and the symbol check.
  NodePtr<ostrel::md::Instrument> GetQuote(const std::string& symbol);
  std::vector<NodePtr<ostrel::md::Instrument>> GetQuoteList(std::vector<std::string> symbols);
  NodePtr<ostrel::md::Instrument> EnsureInsValid(const std::string& symbol);
  bool SubscribleInstrumens(const std::string& symbol, const std::string& product_id,
                            const std::string& exchange_id, const std::vector<ostrel::md::ProductClass>& ins_class,
                            const pybind11::object& expired, const pybind11::object& has_night);

  // Tick and K-line series (api_series.cpp).
  std::shared_ptr<TickWrapper> GetTickSerial(const std::string& symbol, int data_length);
  std::shared_ptr<Kline> GetKlineSerial(const pybind11::object& symbol, int duration_seconds, int data_length,
                                        std::function<void(std::shared_ptr<ostrel::UserCommand>)> callback);
  pybind11::object GetDataFrame(const std::string& df_type, const std::string& key, int rows, int cols,
                                std::vector<double>& data, const pybind11::list& columns, pybind11::object& owner);
  // Steps 4 and 5 of wait_update: every tick table to its series' newest id, then every
  // K-line table.
  void RefreshSeries();

  // Exchange trading status (api_trading_status.cpp).
  std::shared_ptr<TradingStatus> GetTradingStatus(const std::string& symbol);

  // Orders and trading records (api_trading.cpp).
  std::shared_ptr<ZvBaseAccount> GetAccountPtrFromPythonObject(const pybind11::object& account);
  NodePtr<ostrel::future::Order> InsertOrder(const std::string& symbol, const std::string& direction,
                                             const std::string& offset, int volume,
                                             const pybind11::object& limit_price, const pybind11::object& account,
                                             const pybind11::object& advanced, int trading_unit);
  void CancelOrder(const pybind11::object& order_or_order_id, const pybind11::object& account);
  NodePtr<ostrel::future::Account> GetAccount(const pybind11::object& account, int trading_unit);
  NodePtr<ostrel::future::Position> GetPosition(const std::string& symbol, const pybind11::object& account,
                                                int trading_unit);
  const NodeMap<ostrel::future::Position>& GetPositions(const pybind11::object& account, int trading_unit);
  NodePtr<ostrel::future::Order> GetOrder(const std::string& order_id, const pybind11::object& account,
                                          int trading_unit);
  const NodeMap<ostrel::future::Order>& GetOrders(const pybind11::object& account, int trading_unit);
  NodePtr<ostrel::future::Trade> GetTrade(const std::string& trade_id, const pybind11::object& account,
                                          int trading_unit);
  const NodeMap<ostrel::future::Trade>& GetTrades(const pybind11::object& account, int trading_unit);
  NodePtr<ostrel::security::Order> InsertStockOrder(const std::string& symbol, const std::string& direction,
                                                    int volume, const pybind11::object& limit_price);
  void CancelStockOrder(const pybind11::object& order_or_order_id);
  NodePtr<ostrel::security::Account> GetStockAccount();
  NodePtr<ostrel::security::Position> GetStockPosition(const std::string& symbol);
  const NodeMap<ostrel::security::Position>& GetStockPositions();
  NodePtr<ostrel::security::Order> GetStockOrder(const std::string& order_id);
  const NodeMap<ostrel::security::Order>& GetStockOrders();
  NodePtr<ostrel::security::Trade> GetStockTrade(const std::string& trade_id);
  const NodeMap<ostrel::security::Trade>& GetStockTrades();

  // Instrument queries, option ladders, the symbol information table, trading units and margin
  // rates (api_query.cpp; Python methods in api_query_binding.cpp).
  bool SubscribleOptions(const std::string& underlying_symbol);
  std::vector<std::string> QueryQuotes(const std::string& ins_class, const std::string& exchange_id,
                                       const std::string& product_id, const pybind11::object& expired,
                                       const pybind11::object& has_night);
  std::vector<std::string> QueryContQuotes(const std::string& exchange_id, const std::string& product_id,
                                           const pybind11::object& has_night);
  std::vector<std::string> QueryOptions(const std::string& underlying_symbol, const std::string& option_class,
                                        int exercise_year, int exercise_month, double strike_price,
                                        const pybind11::object& expired, const pybind11::object& has_A);
  std::vector<std::vector<std::string>> QueryAllLevelOptions(const std::string& underlying_symbol,
                                                             double underlying_price, const std::string& option_class,
                                                             int exercise_year, int exercise_month,
                                                             const pybind11::object& has_A);
  std::vector<std::vector<std::string>> QueryAllLevelFinanceOptions(const std::string& underlying_symbol,
                                                                    double underlying_price,
                                                                    const std::string& option_class,
                                                                    const pybind11::object& nearbys,
                                                                    const pybind11::object& has_A);
  // The JSON array text of the symbol information rows of a text or a list of symbols.
  std::string QuerySymbolInfo(const pybind11::object& symbol);
  std::vector<int> GetTradingUnits();
  void DeleteTradingUnits(const pybind11::object& trading_unit);
  std::vector<double> GetMarginRates(const std::string& symbol, const pybind11::object& account);

  // Change detection: records here (api_changing.cpp); DataFrames and their Series in
  // api_series.cpp (IsFrameChanging).
  // The window of is_changing: changes with a version above it happened since the previous
  // wait_update returned.
  int64_t UpdateStart();
  bool IsChanging(pybind11::object obj);
  bool IsChanging(pybind11::object obj, pybind11::str key);
  bool IsChanging(pybind11::object obj, pybind11::list keys);
  bool IsKeyChanging(const pybind11::object& obj, const std::string& key);
  bool FieldChanged(const pybind11::object& obj, const std::string& field);
  bool IsFrameChanging(const pybind11::object& obj);
  bool IsFrameChanging(const pybind11::object& obj, const std::string& key);
  bool FetchedAfterChange(const Kline& table);

  // Strategy tools (src/extensions/strategy_registration.cpp): the agent of an account, symbol
  // and unit, made on first use and kept for the object's life; a market maker, once.
  std::shared_ptr<ostrel::extension::TargetPosAgent> AddTargetPosAgent(const std::string& symbol,
                                                                       const std::string& price_mode,
                                                                       const std::string& offset_priority,
                                                                       int trading_unit, const pybind11::object& account,
                                                                       const pybind11::object& price_callable);
  void AddMarketMakerStrategy(std::shared_ptr<ostrel::extension::MarketMakerStrategy> strategy);
  // The core api of an open object (std::runtime_error once closed).
  std::shared_ptr<ostrel::ZvApi> CoreApi() const { return Core(); }

  // The notification printer: "<core time at UTC+8> - <text>" through Python's print.
  void Notify(const std::string& text);
  const NotifyFunction& Printer() const { return printer_; }

  // Next request id of the market-data subscriptions ("%lu" of the new state).
  std::string NextRequestId();
  // First state of the generator for `srandom` (0: the clock in seconds `now_seconds`).
  static uint64_t RequestIdSeed(int srandom, int64_t now_seconds);

  // True when the only account is a securities account: the six trading names of this object
  // answer with the securities operations (api_binding.cpp dispatches per object).
  bool securities_aliases = false;
  // Backtest: the clock has left the range's start (the first wait_update steps it first).
  bool backtest_stepped = false;
  // A wait_update is running: one called from a function it runs (a price function) is refused.
  bool in_wait_update = false;

  // Members, in the order of the data model.
  std::shared_ptr<ostrel::ZvApi> api;
  ostrel::ZvApiOptions options;
  std::shared_ptr<ZvAuth> auth;
  std::map<std::string, std::shared_ptr<ZvBaseAccount>> accounts;
  uint64_t request_id_state = 1;
  bool disable_print = false;
  bool is_backtest = false;
  int64_t default_wait_ms = 2147483647;
  // Latest wall-clock time (time.time() units) read for a deadline: a deadline at or before it
  // has passed without reading the clock again.
  double deadline_passed_at = 0.0;
  std::string md_url;
  std::map<std::string, ViewPtr<ostrel::md::Instrument>> quote_views;
  std::map<std::string, std::shared_ptr<TickWrapper>> tick_serials;
  std::map<std::string, std::shared_ptr<Kline>> kline_serials;
  std::vector<std::shared_ptr<ostrel::extension::MarketMakerStrategy>> market_makers;
  std::map<std::string, std::shared_ptr<ostrel::extension::TargetPosAgent>> target_pos_agents;
  std::shared_ptr<CWebGui> web_gui;
  std::shared_ptr<SubscribeSymbol> subscribe_symbol;
  std::shared_ptr<TradingStatusWorker> trading_status_worker;

 private:
  // Set-up steps, in the order the constructor runs them.
  void SetupLogger(const pybind11::object& debug, structlog::LogLevel level);
  void SetupAuth(const pybind11::object& auth_arg);
  void SetupAccount(const pybind11::object& account_arg);
  std::shared_ptr<ZvBaseAccount> PyObjectToAccount(const pybind11::object& obj);
  void SetupBackTest(const pybind11::object& backtest);
  void SetupApi();
  void SubscribeInstrumentsInfo();
  void Login();
  void SetupWebGui(const pybind11::object& web_gui_arg);
  void SetupTradingStatus();
  void AliasFuncWhenSecurities();
  // Reports every account, closes and throws BacktestFinished.
  [[noreturn]] void FinishBacktest();

  // The core api of an open object; std::runtime_error once this object closed or another one
  // stopped the shared core. A copy: another thread may close the object while this one waits.
  std::shared_ptr<ostrel::ZvApi> Core() const;
  // Core()'s refusals alone, without the copy.
  void CheckOpen() const;
  // The account named by an object's _user_key, or null.
  std::shared_ptr<ZvBaseAccount> FindAccount(const pybind11::object& obj) const;
  // The account the securities operations act on: the first one.
  ZvBaseAccount& FirstAccount();

  std::shared_ptr<NotifyState> notify_state;
  NotifyFunction printer_;  // prints through notify_state; made once
};

// Python get_tick_serial and get_kline_serial (api_series.cpp): the table of the request as a
// DataFrame whose memory `self` (the Python ZvApi) owns.
pybind11::object GetTickSerialFrame(pybind11::object self, const std::string& symbol, int data_length);
pybind11::object GetKlineSerialFrame(pybind11::object self, pybind11::object symbol, int duration_seconds,
                                     int data_length);

// Units 1 to 99 of the positions of `account_key` in the store, ascending (api_query.cpp).
std::vector<int> TradingUnitsOf(ostrel::NodeDb& db, const std::string& account_key);
// The main contracts of the CONT records in `db` that pass the filters of query_cont_quotes, in
// ascending CONT symbol order; a record whose link is empty or not yet published is skipped.
std::vector<std::string> MainContractsOf(ostrel::NodeDb& db, const std::string& exchange_id,
                                         const std::string& product_id, std::optional<bool> has_night);
// The unit a _delete_trading_unit argument names: "ALL" is 0, else an int from 0 to 99
// (std::invalid_argument outside; the cast error for what is no int).
int TradingUnitArgument(const pybind11::object& trading_unit);
// Deletes the unit `trading_unit` names (0: every unit) of `account_key` in `store`.
void DeleteTradingUnitsIn(ostrel::TradeUnitStore& store, const std::string& account_key,
                          const pybind11::object& trading_unit);
// The symbol information rows as a JSON array text (NaN and infinities as bare words), and the
// DataFrame pandas reads from such a text.
std::string SymbolInfoJson(std::vector<ostrel::md::Instrument>& rows);
pybind11::object SymbolInfoFrame(const std::string& json);
// Looks up what SymbolInfoFrame calls, as zelvar2 is imported.
void PrepareSymbolInfoFrames();

// Texts of the errors raised by every call on a closed API object, and on an open one whose
// shared core another object's close() stopped.
extern const char* const kClosedApiText;
extern const char* const kCoreStoppedText;
// Texts of a later ZvApi that the process's core cannot serve.
extern const char* const kSharedCoreStoppedText;
extern const char* const kSharedCoreLiveText;
extern const char* const kSharedCoreBacktestText;
extern const char* const kSharedCoreOtherRangeText;

}  // namespace Zelvar2
