/*
 * Implements the behaviour shared by all account kinds on top of the core (api) and its node store
 * (node_db). This covers sending the login and waiting for it to become ready, filtered views of
 * orders, trades, positions and funds, keyed lookups, inserting and cancelling orders, and console
 * notices. SetApi must run before anything that calls Store or Core, since both throw while it has
 * not. Views are cached in member maps under a key, so repeated queries return references into the
 * same view while the account holds it. Futures records are keyed as user_key|id.
 */
#include "accounts/zv_base_account.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include "accounts/order_notice.h"
#include "accounts/trading_unit.h"
#include "accounts/zv_auth.h"
#include "accounts/zv_http_client.h"
#include "common/common.h"
#include "ostrel/halvex_id.h"

namespace Zelvar2 {

namespace fu = ostrel::future;
namespace se = ostrel::security;

namespace {

constexpr int32_t kOrderTimeoutMs = 10000;

// Finds the view cached under `key`, or makes it with `filter` and `key_fn` and caches it.
template <typename T, typename Filter, typename KeyFn>
const ViewPtr<T>& CachedView(std::map<std::string, ViewPtr<T>>& cache, const std::string& key, ostrel::NodeDb& db,
                             Filter filter, KeyFn key_fn) {
  // filter and key_fn are used only when the key is first seen. Later calls get the cached view
  // whatever lambdas they pass, so each cache key must encode every value its filter captures.
  auto it = cache.find(key);
  if (it == cache.end()) {
    it = cache.emplace(key, db.CreateView<T>(std::move(filter), std::move(key_fn))).first;
  }
  return it->second;
}

// True when the store holds `key`'s login content T with both ready flags in its snapshot.
template <typename T>
bool LoginContentReady(ostrel::NodeDb& db, const std::string& key) {
  // The snapshot pointer is copied while the store's lock is held, and the flags are then read
  // through that copy.
  std::lock_guard<std::recursive_mutex> lock(db.mutex());
  auto& nodes = db.NodeMap<T>();
  auto it = nodes.find(key);
  if (it == nodes.end() || !it->second) return false;
  const auto snapshot = it->second->snapshot;
  // Both flags must be set in the published snapshot. A ready flag present only in latest does not
  // count.
  return snapshot && snapshot->ready_flag_1 && snapshot->ready_flag_2;
}

}  // namespace

void BindAccountIfNeeded(const std::shared_ptr<ZvAuth>& user, const std::string& account) {
  if (!user) throw std::runtime_error("ZvApi 实例未正确初始化.");
  // A user without an identity client falls through to the HTTP bind rather than being treated as
  // bound.
  if (user->identity_client && user->identity_client->IsAccountBound(account)) return;
  ZvHttpClient(user).BindAccount(account);
}

std::shared_ptr<fu::ReqLogin> FreshLogin(const fu::ReqLogin& login) {
  auto copy = std::make_shared<fu::ReqLogin>(login);
  // Clearing the state and result fields lets the copy travel as a new command, while the stored
  // original stays untouched.
  copy->state = 0;
  copy->result_code = 0;
  copy->error_msg.clear();
  return copy;
}

std::string CommandErrorText(const ostrel::UserCommand& command) {
  // With no message, the code is reported instead, for example "result code -3".
  if (!command.error_msg.empty()) return command.error_msg;
  return "result code " + std::to_string(command.result_code);
}

std::string ExchangeOf(const std::string& symbol) {
  // A symbol without a dot is returned whole by both ExchangeOf and InstrumentOf. For
  // "SHFE.cu2201" they return "SHFE" and "cu2201".
  const auto dot = symbol.find('.');
  return dot == std::string::npos ? symbol : symbol.substr(0, dot);
}

namespace {

// Whether `symbol` reads exchange_id.instrument_id (without forming it).
bool IsSymbolOf(const std::string& symbol, const std::string& exchange_id, const std::string& instrument_id) {
  // The comparison is done in place. For example, "SHFE.cu2201" against "SHFE" and "cu2201" first
  // checks the length 11 == 4+1+6, then the dot at index 4.
  const size_t n = exchange_id.size();
  return symbol.size() == n + 1 + instrument_id.size() && symbol.compare(0, n, exchange_id) == 0 && symbol[n] == '.' &&
         symbol.compare(n + 1, std::string::npos, instrument_id) == 0;
}

}  // namespace

std::string InstrumentOf(const std::string& symbol) {
  const auto dot = symbol.find('.');
  return dot == std::string::npos ? symbol : symbol.substr(dot + 1);
}

// trading_unit is never null after construction, so the unit methods dereference it unchecked.
ZvBaseAccount::ZvBaseAccount() : trading_unit(std::make_shared<TradingUnit>()) {}

ZvBaseAccount::~ZvBaseAccount() = default;

ostrel::NodeDb& ZvBaseAccount::Store() const {
  if (!node_db) throw std::runtime_error("ZvApi 实例未正确初始化.");
  return *node_db;
}

const std::shared_ptr<ostrel::ZvApi>& ZvBaseAccount::Core() const {
  if (!api) throw std::runtime_error("ZvApi 实例未正确初始化.");
  return api;
}

std::string ZvBaseAccount::CallbackName() const { return AccountAddressText(this); }

void ZvBaseAccount::SendLogin(const std::shared_ptr<ostrel::UserCommand>& login) {
  ZvSyncRequest(Core(), login, kSyncWaitMs);
  if (login->result_code != 0) throw std::runtime_error("用户登录失败, " + login->error_msg);
}

void ZvBaseAccount::WaitLoginReady() {
  ostrel::NodeDb& db = Store();
  const std::string key = user_key;
  // db is captured by reference and key by value, and the predicate is rerun until it is true or
  // kReadyLimit is reached.
  RunUntilReady(Core(), [&db, key] { return LoginContentReady<fu::LoginContent>(db, key); }, kReadyLimit);
}

void ZvBaseAccount::WaitStockLoginReady() {
  ostrel::NodeDb& db = Store();
  const std::string key = user_key;
  RunUntilReady(Core(), [&db, key] { return LoginContentReady<se::LoginContent>(db, key); }, kReadyLimit);
}

void ZvBaseAccount::SetApi(std::shared_ptr<ostrel::ZvApi> core) {
  api = std::move(core);
  // A null core also clears node_db, so Store throws again instead of reading a stale store.
  node_db = api ? api->GetNodeDb() : nullptr;
}

void ZvBaseAccount::SetAuth(std::shared_ptr<ZvAuth> user) { auth = std::move(user); }

void ZvBaseAccount::EnableTradingUnit(int unit) {
  // Unit 0 means "no unit" and leaves units off without touching the folder, unlike TradingUnit,
  // which refuses 0.
  if (unit == 0) return;
  trading_unit->EnableTradingUnit(unit);
}

bool ZvBaseAccount::IsEnableTradeUnit() const { return trading_unit->IsEnable(); }

int ZvBaseAccount::GetCurrentUnitID(int unit) const {
  // Here 0 is allowed and means the default unit. The checks run in order: range, default,
  // simulator refusal, enabled. For example, unit 5 on a ZvSim throws the simulator error even
  // when units are enabled.
  if (unit < 0 || unit > 99) {
    throw std::invalid_argument("交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.");
  }
  if (unit == 0) return trading_unit->GetDefaultUnitID();
  if (req_login && req_login->backend == kLocalSimBackend) {
    throw std::invalid_argument("本地模拟账户 ZvSim 暂不支持交易单元功能.");
  }
  if (IsEnableTradeUnit()) return unit;
  throw std::invalid_argument("交易单元功能未启用, 请在初始化账户实例时指定默认交易单元.");
}

const NodeMap<fu::Order>& ZvBaseAccount::GetOrders(int unit) {
  const int u = GetCurrentUnitID(unit);
  const std::string key = user_key;
  // u is 0 when units are off, and then records of every unit of this user match.
  auto filter = [key, u](const std::shared_ptr<const fu::Order>& r) { return r->_user_key == key && (u == 0 || r->unit_id == u); };
  auto key_fn = [](const std::shared_ptr<const fu::Order>& r) { return r->order_id; };
  // The cache key is the user and the unit, for example "acc|0", so each unit gets its own view.
  return CachedView<fu::Order>(order_views, user_key + "|" + std::to_string(u), Store(), filter, key_fn)->records();
}

const NodeMap<fu::Trade>& ZvBaseAccount::GetTrades(int unit) {
  const int u = GetCurrentUnitID(unit);
  const std::string key = user_key;
  auto filter = [key, u](const std::shared_ptr<const fu::Trade>& r) { return r->_user_key == key && (u == 0 || r->unit_id == u); };
  auto key_fn = [](const std::shared_ptr<const fu::Trade>& r) { return r->exchange_trade_id; };
  return CachedView<fu::Trade>(trade_views, user_key + "|" + std::to_string(u), Store(), filter, key_fn)->records();
}

const NodeMap<fu::Position>& ZvBaseAccount::GetPositions(int unit) {
  const int u = GetCurrentUnitID(unit);
  const std::string key = user_key;
  // Unlike the order and trade filters, positions require an exact unit match, even for 0.
  auto filter = [key, u](const std::shared_ptr<const fu::Position>& r) { return r->unit_id == u && r->_user_key == key; };
  auto key_fn = [](const std::shared_ptr<const fu::Position>& r) { return r->symbol(); };
  // Its own cache: GetPosition("ALL") forms the same key for a view of another filter.
  const std::string cache_key = fu::PositionBase::MakeKey(user_key, u, "ALL");
  return CachedView<fu::Position>(position_list_views, cache_key, Store(), filter, key_fn)->records();
}

NodePtr<fu::Position> ZvBaseAccount::GetPosition(const std::string& symbol, int unit) {
  const int u = GetCurrentUnitID(unit);
  const std::string k = fu::PositionBase::MakeKey(user_key, u, symbol);
  const std::string key = user_key;
  auto filter = [key, u, symbol](const std::shared_ptr<const fu::Position>& r) {
    return r->unit_id == u && r->_user_key == key && IsSymbolOf(symbol, r->exchange_id, r->instrument_id);
  };
  // Records are kept under their own key (GetKey), the store's.
  const auto& view = CachedView<fu::Position>(position_views, k, Store(), filter, nullptr);
  // When no matching record exists, an empty position is put into the store and its node returned,
  // so any symbol yields a position node.
  auto found = view->records().find(k);
  if (found != view->records().end()) return found->second;
  return Store().ReplaceRecord(GeneratePosition(symbol, u));
}

std::shared_ptr<fu::Position> ZvBaseAccount::GeneratePosition(const std::string& symbol, int unit) {
  auto position = std::make_shared<fu::Position>();
  position->_user_key = user_key;
  position->investor_id = user_key;
  position->unit_id = unit;
  position->exchange_id = ExchangeOf(symbol);
  position->instrument_id = InstrumentOf(symbol);
  position->instrument_node.key = symbol;
  position->instrument_node.node = FindNode<ostrel::md::Instrument>(Store(), symbol);
  return position;
}

NodePtr<fu::Account> ZvBaseAccount::GetAccount(int unit) {
  const int u = GetCurrentUnitID(unit);
  // The key includes the currency, for example "acc|0|CNY", the same key GetAccount creates a
  // record under when none is found.
  const std::string k = user_key + "|" + std::to_string(u) + "|CNY";
  const std::string key = user_key;
  auto filter = [key, u](const std::shared_ptr<const fu::Account>& r) { return r->_user_key == key && r->unit_id == u; };
  const auto& view = CachedView<fu::Account>(account_views, k, Store(), filter, nullptr);
  // Records of the unit in another currency may be present: only the CNY one counts.
  auto found = view->records().find(k);
  if (found != view->records().end()) return found->second;
  auto account = std::make_shared<fu::Account>();
  account->_user_key = user_key;
  account->investor_id = user_key;
  account->currency = "CNY";
  account->unit_id = u;
  return Store().ReplaceRecord(std::move(account));
}

NodePtr<fu::Order> ZvBaseAccount::GetOrder(const std::string& order_id) {
  return FindNode<fu::Order>(Store(), user_key + "|" + order_id);
}

NodePtr<fu::Trade> ZvBaseAccount::GetTrade(const std::string& trade_id) {
  return FindNode<fu::Trade>(Store(), user_key + "|" + trade_id);
}

NodePtr<se::Account> ZvBaseAccount::GetStockAccount() { return FindNode<se::Account>(Store(), user_key + "|CNY"); }

NodePtr<se::Order> ZvBaseAccount::GetStockOrder(const std::string& order_id) {
  return FindNode<se::Order>(Store(), user_key + "|" + order_id);
}

NodePtr<se::Trade> ZvBaseAccount::GetStockTrade(const std::string& trade_id) {
  // Stock trades are looked up by trade_id alone, without the user_key prefix the other lookups
  // use.
  return FindNode<se::Trade>(Store(), trade_id);
}

NodePtr<se::Position> ZvBaseAccount::GetStockPosition(const std::string& symbol) {
  return FindNode<se::Position>(Store(), user_key + "|" + symbol);
}

// These return the store's whole maps, so records of other users are not filtered out.
const NodeMap<se::Order>& ZvBaseAccount::GetStockOrders() { return Store().NodeMap<se::Order>(); }
const NodeMap<se::Trade>& ZvBaseAccount::GetStockTrades() { return Store().NodeMap<se::Trade>(); }
const NodeMap<se::Position>& ZvBaseAccount::GetStockPositions() { return Store().NodeMap<se::Position>(); }

NodePtr<fu::Order> ZvBaseAccount::InsertOrder(std::shared_ptr<fu::InsertOrder> command, const NotifyFunction& notify) {
  if (!command) throw std::invalid_argument("InsertOrder: no command");
  ZvSyncRequest(Core(), command, kSyncWaitMs);
  // The order is looked up under command->order_id as it stands after the synchronous request.
  auto node = FindNode<fu::Order>(Store(), user_key + "|" + command->order_id);
  // On success the node is returned as found, which may be null when the core has not stored the
  // order yet.
  if (command->result_code == 0) return node;
  if (node) {
    notify(InsertFailureNotice(user_key, command->order_id, command->error_msg));
    return node;
  }
  // A refusal with no stored order gets a local FINISHED record under a fresh id, carrying the
  // error in last_msg. No notice is sent in this branch.
  auto order = std::make_shared<fu::Order>();
  order->_user_key = user_key;
  order->order_id = NextLocalOrderId(this);
  order->exchange_id = command->exchange_id;
  order->instrument_id = command->instrument_id;
  order->direction = command->direction;
  order->offset = command->offset;
  order->price_type = command->price_type;
  order->limit_price = command->limit_price;
  order->volume_condition = command->volume_condition;
  order->time_condition = command->time_condition;
  order->volume_orign = command->volume;
  order->volume_left = command->volume;
  order->status = static_cast<int32_t>(ostrel::future::OrderStatus::FINISHED);
  order->last_msg = command->error_msg;
  return Store().ReplaceRecord(std::move(order));
}

void ZvBaseAccount::CancelOrder(const std::string& order_id, NotifyFunction notify) {
  (void)notify;
  auto command = std::make_shared<fu::CancelOrder>();
  // The cancel is sent with a 10-second timeout through Request, without waiting for or examining
  // its result.
  command->timeout_ms = kOrderTimeoutMs;
  command->user_key = user_key;
  command->order_id = order_id;
  Core()->Request(command);
}

NodePtr<se::Order> ZvBaseAccount::InsertStockOrder(std::shared_ptr<se::InsertOrder> command, NotifyFunction notify) {
  if (!command) throw std::invalid_argument("InsertStockOrder: no command");
  ZvSyncRequest(Core(), command, kSyncWaitMs);
  auto node = FindNode<se::Order>(Store(), user_key + "|" + command->order_id);
  // Unlike the futures path, a stock refusal notifies only when the account creates the local
  // record itself.
  if (node || command->result_code == 0) return node;
  auto order = std::make_shared<se::Order>();
  order->_user_key = user_key;
  order->order_id = NextLocalOrderId(this);
  order->exchange_id = command->exchange_id;
  order->instrument_id = command->instrument_id;
  order->direction = command->direction;
  order->price_type = command->price_type;
  order->limit_price = command->limit_price;
  order->volume_orign = command->volume;
  order->volume_left = command->volume;
  order->status = static_cast<int32_t>(ostrel::security::OrderStatus::FINISHED);
  order->status_msg = command->error_msg;
  notify(StockInsertFailureNotice(order->order_id, command->error_msg));
  return Store().ReplaceRecord(std::move(order));
}

void ZvBaseAccount::CancelStockOrder(const std::string& order_id, NotifyFunction notify) {
  auto command = std::make_shared<se::CancelOrder>();
  command->timeout_ms = kOrderTimeoutMs;
  command->user_key = user_key;
  command->order_id = order_id;
  ZvSyncRequest(Core(), command, kSyncWaitMs);
  if (command->result_code != 0) notify(StockCancelFailureNotice(order_id, command->error_msg));
}

void ZvBaseAccount::SubscribeNotice(NotifyFunction notify) {
  notify(ConnectedNotice(user_key));
  // The previous view is released first, so only the new view's callback stays held by this
  // account.
  notice_view.reset();
  notice_view = Store().CreateView<fu::Notice>(nullptr, nullptr);
  // The callback captures this, and the view is a member of the account.
  notice_view->AddChangeCallback(CallbackName(), [this, notify](NodePtr<fu::Notice> node) {
    if (!node || !node->latest) return;
    notify(ServerNotice(user_key, node->latest->content));
  });
}

void ZvBaseAccount::TrackOrderStatus(NotifyFunction notify, bool prints) {
  ostrel::NodeDb& db = Store();
  {
    std::lock_guard<std::recursive_mutex> lock(db.mutex());
    // readers.at(0) throws std::out_of_range when the store has no reader. The view is created
    // under the store's lock.
    order_status_view = db.readers.at(0)->CreateView<ostrel::ZvApiViewKey, fu::Order>(0, nullptr, nullptr);
    order_status_view->TrackChangesOnly();  // read through changed() alone
  }
  if (!prints) return;  // the view still answers is_changing; nothing to print
  order_status_view->AddChangeCallback(CallbackName(), [this, notify](NodePtr<fu::Order> node) {
    // Relay accounts print no order notices here, and null nodes are skipped.
    if (account_kind == kAccountKindRelay || !node) return;
    if (auto text = OrderNoticeText(user_key, *node)) notify(*text);
  });
}

}  // namespace Zelvar2
