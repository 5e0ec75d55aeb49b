#pragma once

// The common base of every account kind: its key, its links to the core, its login command,
// its trading units, the live views of its records, its order paths and its console notices.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ostrel/zv_api.h"
#include "record_store/commands.h"
#include "record_store/node_db.h"

class ZvAuth;

namespace Zelvar2 {

class TradingUnit;

// The notification printer handed in by the API object. It may be called with or without the
// interpreter lock held (inside core cycles), so an implementation that prints through Python
// takes the lock itself.
using NotifyFunction = std::function<void(const std::string&)>;

template <typename T>
using NodePtr = std::shared_ptr<ostrel::ContentNode<T>>;
template <typename T>
using NodeMap = ostrel::NodeMapOf<T>;
template <typename T>
using ViewPtr = std::shared_ptr<ostrel::NodeDbView<T>>;

// The node of `key` in the store, or null.
template <typename T>
NodePtr<T> FindNode(ostrel::NodeDb& db, const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(db.mutex());
  auto& nodes = db.NodeMap<T>();
  auto it = nodes.find(key);
  return it == nodes.end() ? nullptr : it->second;
}

// Values of ZvBaseAccount::account_kind.
enum AccountKind : int {
  kAccountKindSim = 0,
  kAccountKindRx = 1,
  kAccountKindRelay = 2,
  kAccountKindCtp = 3,
  kAccountKindRohon = 4,
  kAccountKindRxStock = 5,
};

// Login backend of the local simulated account.
constexpr int32_t kLocalSimBackend = 4;

class ZvBaseAccount {
 public:
  ZvBaseAccount();
  virtual ~ZvBaseAccount();
  ZvBaseAccount(const ZvBaseAccount&) = delete;
  ZvBaseAccount& operator=(const ZvBaseAccount&) = delete;

  // Announces the trading connection and prints the trading server's notices.
  virtual void SubscribeNotice(NotifyFunction notify);
  virtual void Login() = 0;
  virtual void EnableBacktestMode() {}
  // Sends the order and waits for the core; a refusal is reported through a notice and the
  // returned record, never raised.
  virtual NodePtr<ostrel::future::Order> InsertOrder(std::shared_ptr<ostrel::future::InsertOrder> command,
                                                     const NotifyFunction& notify);
  // Sends the cancellation without waiting for its answer.
  virtual void CancelOrder(const std::string& order_id, NotifyFunction notify);

  NodePtr<ostrel::security::Order> InsertStockOrder(std::shared_ptr<ostrel::security::InsertOrder> command,
                                                    NotifyFunction notify);
  void CancelStockOrder(const std::string& order_id, NotifyFunction notify);
  // Prints a notice whenever an order of this account changes its remaining volume or status.
  // prints false: the view is kept (it tracks the orders' changes) and no notice text is made.
  void TrackOrderStatus(NotifyFunction notify, bool prints = true);

  void SetApi(std::shared_ptr<ostrel::ZvApi> core);
  void SetAuth(std::shared_ptr<ZvAuth> user);

  void EnableTradingUnit(int unit);
  bool IsEnableTradeUnit() const;
  // The unit a call with `unit` acts on (0: the default unit); std::invalid_argument otherwise.
  int GetCurrentUnitID(int unit) const;

  const NodeMap<ostrel::future::Order>& GetOrders(int unit);
  const NodeMap<ostrel::future::Trade>& GetTrades(int unit);
  const NodeMap<ostrel::future::Position>& GetPositions(int unit);
  NodePtr<ostrel::future::Position> GetPosition(const std::string& symbol, int unit);
  NodePtr<ostrel::future::Account> GetAccount(int unit);
  NodePtr<ostrel::future::Order> GetOrder(const std::string& order_id);
  NodePtr<ostrel::future::Trade> GetTrade(const std::string& trade_id);
  std::shared_ptr<ostrel::future::Position> GeneratePosition(const std::string& symbol, int unit);

  NodePtr<ostrel::security::Account> GetStockAccount();
  NodePtr<ostrel::security::Order> GetStockOrder(const std::string& order_id);
  NodePtr<ostrel::security::Trade> GetStockTrade(const std::string& trade_id);
  NodePtr<ostrel::security::Position> GetStockPosition(const std::string& symbol);
  const NodeMap<ostrel::security::Order>& GetStockOrders();
  const NodeMap<ostrel::security::Trade>& GetStockTrades();
  const NodeMap<ostrel::security::Position>& GetStockPositions();

  int account_kind = kAccountKindSim;
  std::string user_key;
  double init_balance = 0.0;
  std::shared_ptr<ostrel::ZvApi> api;
  std::shared_ptr<ostrel::NodeDb> node_db;
  std::shared_ptr<ZvAuth> auth;
  ViewPtr<ostrel::future::Notice> notice_view;
  ViewPtr<ostrel::future::Order> order_status_view;
  std::map<std::string, ViewPtr<ostrel::future::Account>> account_views;
  std::map<std::string, ViewPtr<ostrel::future::Order>> order_views;
  std::map<std::string, ViewPtr<ostrel::future::Trade>> trade_views;
  std::map<std::string, ViewPtr<ostrel::future::Position>> position_views;       // GetPosition's
  std::map<std::string, ViewPtr<ostrel::future::Position>> position_list_views;  // GetPositions'
  std::map<std::string, ViewPtr<ostrel::security::Order>> stock_order_views;
  std::map<std::string, ViewPtr<ostrel::security::Trade>> stock_trade_views;
  std::map<std::string, ViewPtr<ostrel::security::Position>> stock_position_views;
  std::shared_ptr<ostrel::future::ReqLogin> req_login;
  std::shared_ptr<ostrel::security::ReqLogin> stock_req_login;
  std::shared_ptr<TradingUnit> trading_unit;

 protected:
  // Longest wait for a synchronous command, and core cycles run waiting for a login to be ready.
  static constexpr long kSyncWaitMs = 60000;
  static constexpr int kReadyLimit = 60;

  // Sends `login` and waits for it; std::runtime_error "用户登录失败, <message>" on a refusal.
  void SendLogin(const std::shared_ptr<ostrel::UserCommand>& login);
  // Runs the core until the store holds this account's futures (or securities) LoginContent with
  // both ready flags in its snapshot.
  void WaitLoginReady();
  void WaitStockLoginReady();

  // The record store; std::runtime_error "ZvApi 实例未正确初始化." before SetApi.
  ostrel::NodeDb& Store() const;
  // The core api; the same error before SetApi.
  const std::shared_ptr<ostrel::ZvApi>& Core() const;
  // Name of this account's view callbacks: its address in decimal.
  std::string CallbackName() const;
};

// Binds `account` to the user of `user` (through ZvHttpClient) unless the identity client already
// reports it bound; std::runtime_error without a user.
void BindAccountIfNeeded(const std::shared_ptr<ZvAuth>& user, const std::string& account);
// A fresh copy of `login` to hand to the core (a command object is never sent twice).
std::shared_ptr<ostrel::future::ReqLogin> FreshLogin(const ostrel::future::ReqLogin& login);

// Text of a finished command's failure: its error message, or its result code when it has none.
std::string CommandErrorText(const ostrel::UserCommand& command);

// The part of a symbol before the first "." (exchange) or after it (instrument); the whole text
// when it has no ".".
std::string ExchangeOf(const std::string& symbol);
std::string InstrumentOf(const std::string& symbol);

}  // namespace Zelvar2
