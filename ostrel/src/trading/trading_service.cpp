/*
 * Runs the futures venue as one engine service and hosts the securities venue beside it. Every
 * command and every cycle first calls Prepare, which refreshes the quote book and rolls any book
 * whose trading day differs from the market clock's. A command is then routed by its code to the
 * account's AccountBook, or to SecurityVenue. Cycles hand each changed symbol to every book, and
 * both paths end in FlushAll, which syncs the trading-unit store before the books flush. As the
 * books' BookHost, the service answers instrument lookups, links and the clock from the quote book
 * and the market service, and turns published records into node-database appends and
 * account-history entries.
 */
#include "trading_service.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "history_json.h"
#include "ostrel/enums.h"
#include "ostrel/market.h"
#include "ostrel/security.h"
#include "ostrel/time.h"
#include "record_store/commands.h"
#include "record_store/node_db.h"
#include "security_login.h"
#include "trading_day.h"
#include "venue_steps.h"

namespace ostrel {
namespace trading {
namespace {

constexpr int32_t kSimulatedBackend = 4;  // ZvSim: the account lives only in this core

}  // namespace

// securities_ is given *this as its BookHost while the service is still being built. The
// kRxBackend lambda reads relay_check_ only when it is called, so a check registered later through
// RegisterLoginBackend takes effect without re-registering the lambda.
TradingService::TradingService(ServiceHost& host)
    : host_(host), quotes_(host.node_db()), securities_(static_cast<BookHost&>(*this), host.node_db()) {
  login_checks_[kRxBackend] = [this](const future::ReqLogin& login, double& balance) {
    return CheckBackend3Login(login, balance, relay_check_);
  };
}

// The futures codes come first, then the securities venue's codes.
std::vector<int32_t> TradingService::CommandCodes() const {
  std::vector<int32_t> codes = {future::ReqLogin::kCode,      future::InsertOrder::kCode,
                                future::CancelOrder::kCode,   future::TransferMoney::kCode,
                                future::SetMarginRate::kCode, future::SetCommissionRate::kCode};
  for (int32_t code : SecurityVenue::CommandCodes()) codes.push_back(code);
  return codes;
}

// Backend 4 throws, so the venue's own accounts can never be sent to an outside check. Any other
// backend replaces an earlier check for the same number, except kRxBackend, whose built-in entry
// stays and only relay_check_ changes.
void TradingService::RegisterLoginBackend(int32_t backend, LoginCheck check) {
  if (backend == kSimulatedBackend) throw std::invalid_argument("login backend 4 is the venue's own");
  // Backend 3 is shared with the simulated-trading service, which keeps its own accounts: a
  // check registered for it serves the relay accounts.
  if (backend == kRxBackend) {
    relay_check_ = std::move(check);
    return;
  }
  login_checks_[backend] = std::move(check);
}

void TradingService::OnUpdateBegin(int64_t /*version*/) { quotes_.BeginUpdate(); }

void TradingService::Prepare() {
  quotes_.Refresh();
  // force is false here, so only books whose day differs from the clock's day are moved or closed.
  Roll(TradingDayOf(Now()), false);
}

// A book already on `day` is left alone, and a book ahead of it is moved back by MoveOpeningDay
// without closing. Every other book closes into `day`, or into its own next day when forced: a
// forced book on day 19000 closes into 19001 whatever `day` is.
void TradingService::Roll(int64_t day, bool force) {
  // Accounts closing the same day share one snapshot record (one entry per account key).
  std::map<int64_t, std::vector<std::pair<std::string, future::Account>>> closed;
  for (auto& [key, book] : accounts_) {
    const int64_t current = book->trading_day();
    if (!force && current >= day) {
      if (current > day) book->MoveOpeningDay(day);
      continue;
    }
    closed[current].emplace_back(key, book->CloseDay(force ? current + 1 : day));
  }
  securities_.Roll(day, force);
  // One snapshot history record is written per closed day, holding every account that closed from
  // it, stamped at 15:00 of that old day.
  for (const auto& [old_day, snaps] : closed) {
    const int64_t at = TradingDayCloseNs(old_day);
    AppendHistory(future::AccountHisRecord{at, kHistorySnapshot, SnapshotHistoryJson(snaps, at)});
  }
  if (!closed.empty()) FlushAll();
}

void TradingService::SettleTradingDay() {
  // Also called between cycles, when the actions scanned last are released: scan afresh.
  quotes_.BeginUpdate();
  quotes_.Refresh();
  // Day 0 with force closes every futures book and securities book into the day after its own.
  Roll(0, true);
}

void TradingService::FlushAll() {
  // Units deleted from the store are dropped from their books, and their records deleted, before
  // the books flush.
  SyncUnits();
  for (auto& [key, book] : accounts_) book->Flush();
  securities_.Flush();
}

AccountBook* TradingService::Book(const std::string& key) { return FindBook(accounts_, key); }

Outcome TradingService::Login(const future::ReqLogin& login) {
  const std::string& key = login.user_key;
  if (key.empty()) return Outcome{kResultLoginRefused, "登录失败: 账户为空."};
  // The check may change the balance through the reference. Backend 4 skips checks and keeps
  // kInitialBalance.
  double balance = kInitialBalance;
  if (login.backend != kSimulatedBackend) {
    auto check = login_checks_.find(login.backend);
    if (check == login_checks_.end()) {
      return Outcome{kResultLoginRefused, "登录失败: 不支持的登录方式 " + std::to_string(login.backend) + "."};
    }
    std::string refused = check->second(login, balance);
    if (!refused.empty()) return Outcome{kResultLoginRefused, refused};
  }
  // operator[] inserts a null entry for a new key. A repeated login keeps the existing book, so
  // the balance from this login is ignored and units are not restored again.
  auto& book = accounts_[key];
  if (!book) {
    book = std::make_unique<AccountBook>(static_cast<BookHost&>(*this), key, balance, TradingDayOf(Now()));
    // Trading units are restored only for new books of checked backends. Backend-4 accounts
    // therefore never get a saved_units_ entry, and SyncUnits never writes their units.
    if (login.backend != kSimulatedBackend) RestoreUnits(*book);
  }
  AppendReadyLogin<future::LoginContent>(host_.node_db(), key);
  book->TouchAll();
  return Outcome{};
}

void TradingService::OnCommand(CycleContext& ctx, const std::shared_ptr<UserCommand>& command) {
  // Prepare runs first, so the command acts on the current trading day and the latest quotes.
  Prepare();
  Outcome outcome;
  auto not_logged_in = [](const std::string& key) {
    return Outcome{kResultNotLoggedIn, "账户 " + key + " 未登录."};
  };
  switch (command->command_id) {
    case future::ReqLogin::kCode:
      outcome = Login(*As<future::ReqLogin>(command));
      break;
    case future::InsertOrder::kCode: {
      auto c = As<future::InsertOrder>(command);
      AccountBook* book = Book(c->user_key);
      if (!book) {
        outcome = not_logged_in(c->user_key);
        break;
      }
      OrderRequest r;
      r.order_id = c->order_id;
      r.exchange_id = c->exchange_id;
      r.instrument_id = c->instrument_id;
      r.direction = c->direction;
      r.offset = c->offset;
      r.price_type = c->price_type;
      r.limit_price = c->limit_price;
      r.volume = c->volume;
      r.volume_condition = c->volume_condition;
      r.time_condition = c->time_condition;
      r.unit_id = c->unit_id;
      AccountBook::Inserted inserted = book->InsertOrder(r);
      // The id the book assigned is written back into the command, so the finished command carries
      // the new order's id.
      if (!inserted.order_id.empty()) c->order_id = inserted.order_id;
      outcome = inserted.outcome;
      break;
    }
    case future::CancelOrder::kCode: {
      auto c = As<future::CancelOrder>(command);
      AccountBook* book = Book(c->user_key);
      outcome = book ? book->CancelOrder(c->order_id) : not_logged_in(c->user_key);
      break;
    }
    case future::TransferMoney::kCode: {
      auto c = As<future::TransferMoney>(command);
      AccountBook* book = Book(c->user_key);
      outcome = book ? book->Transfer(c->amount, c->is_deposit) : not_logged_in(c->user_key);
      break;
    }
    case future::SetMarginRate::kCode: {
      auto c = As<future::SetMarginRate>(command);
      AccountBook* book = Book(c->user_key);
      outcome = book ? book->SetMargin(c->symbol, c->margin) : not_logged_in(c->user_key);
      break;
    }
    case future::SetCommissionRate::kCode: {
      auto c = As<future::SetCommissionRate>(command);
      AccountBook* book = Book(c->user_key);
      outcome = book ? book->SetCommission(c->symbol, c->commissions) : not_logged_in(c->user_key);
      // A commission set for all offsets alike shows as the contract's own (read back as "ALL").
      const auto& k = c->commissions;
      auto* board = dynamic_cast<md::InstrumentBoard*>(host_.FindService("market"));
      // All three entries must be equal and not NaN. For example, {0.5, 0.5, 0.5} shows 0.5 on the
      // board, while {0.5, 0.5, 1.0} leaves the board unchanged.
      if (outcome.ok() && board && k.size() == 3 && !std::isnan(k[0]) && k[0] == k[1] && k[1] == k[2]) {
        board->ShowCommission(c->symbol, k[0]);
      }
      break;
    }
    default:
      if (SecurityVenue::Handles(command->command_id)) {
        outcome = securities_.OnCommand(command);
        break;
      }
      outcome = Outcome{kResultBadArgument, "command " + std::to_string(command->command_id) + " is not a trading command"};
  }
  // FlushAll runs for failed commands too, and before Finish, so a command's records are appended
  // before it is reported done.
  FlushAll();
  ctx.Finish(command, outcome.code, outcome.text);
}

void TradingService::OnCycle(CycleContext& /*ctx*/) {
  Prepare();
  // Each futures book gets every changed symbol, then the securities venue gets the whole list.
  const std::vector<std::string>& changed = quotes_.TakeChanged();
  if (!changed.empty()) {
    for (auto& [key, book] : accounts_) {
      for (const std::string& symbol : changed) book->OnQuote(symbol);
    }
    securities_.OnQuotes(changed);
  }
  FlushAll();
}

// ---------------------------------------------------------------------------------------------
// BookHost

std::shared_ptr<const md::Instrument> TradingService::FindInstrument(const std::string& symbol) {
  return quotes_.Find(symbol);
}

// The key is always set. The node is set only for a symbol the quote book knows, so a link to an
// unknown symbol has a key but a null node.
NodePointer<md::Instrument> TradingService::InstrumentLink(const std::string& symbol) {
  NodePointer<md::Instrument> link;
  link.key = symbol;
  if (quotes_.Find(symbol)) {
    link.node = quotes_.StoredNode(symbol);
    // A contract appended in this cycle and not applied yet: its node is made now.
    if (!link.node) link.node = NodeFor<md::Instrument>(host_.node_db(), symbol);
  }
  return link;
}

NodePointer<future::Trade> TradingService::TradeLink(const std::string& key) {
  NodePointer<future::Trade> link;
  link.key = key;
  // Unlike InstrumentLink, this always yields a node, creating an empty one if needed.
  link.node = NodeFor<future::Trade>(host_.node_db(), key);
  return link;
}

md::MarketClock* TradingService::Market() {
  // A null result is cached too, so a market service registered after the first call is never
  // found.
  if (!market_looked_up_) {
    market_ = dynamic_cast<md::MarketClock*>(host_.FindService("market"));
    market_looked_up_ = true;
  }
  return market_;
}

// The venue keeps the market's time: live on a mocked clock the market moves on, and day
// orders, the day roll and trade times must follow it.
int64_t TradingService::Now() {
  const md::MarketClock* market = Market();
  return market ? market->MarketNow() : NowAsEpochNano();
}

bool TradingService::Trades(const std::string& symbol) {
  md::MarketClock* market = Market();
  // Without a market, every symbol counts as trading.
  return !market || market->InSession(symbol, Now());
}

bool TradingService::Stale(const md::Instrument& quote) {
  md::MarketClock* market = Market();
  if (!market || quote.datetime <= 0) return false;  // a record never quoted: nothing to wait for
  // A quote is stale when its time is before the start of the symbol's current session stretch.
  return quote.datetime < market->SessionStretchStart(quote.symbol, Now());
}

double TradingService::FinalSettlement(const md::Instrument& ins) {
  if (md::MarketClock* market = Market()) {
    // The market's final price wins when it is finite.
    const double price = market->FinalSettlement(ins.symbol);
    if (std::isfinite(price)) return price;
  }
  // A contract the market does not model: its own record's figures.
  auto settled = [](const md::Instrument& r) {
    return std::isfinite(r.settlement) ? r.settlement : r.last_price;
  };
  if (ins.ins_class != static_cast<int32_t>(md::ProductClass::OPTION)) return settled(ins);
  auto underlying = quotes_.Find(ins.underlying_symbol.key);
  if (!underlying || !std::isfinite(settled(*underlying)) || !std::isfinite(ins.strike_price)) return md::kNaN;
  const double s = settled(*underlying);
  const bool call = ins.option_class == static_cast<int32_t>(md::OptionClass::CALL);
  // An option settles at its intrinsic value on the underlying's settled price. A call struck at
  // 100 with the underlying at 105 gives 5; the put gives max(0, -5) = 0. The result is NaN when
  // the underlying or the strike is unknown.
  return std::max(0.0, call ? s - ins.strike_price : ins.strike_price - s);
}

// Orders and rates are appended under their own keys; trades, positions and accounts are appended
// under the key the book passes.
void TradingService::Publish(std::shared_ptr<const future::Order> record) { host_.node_db().Append(std::move(record)); }
void TradingService::Publish(std::shared_ptr<const future::Trade> record, const std::string& key) {
  host_.node_db().AppendOwnKey(key, std::move(record));
}
void TradingService::Publish(std::shared_ptr<const future::Position> record, const std::string& key) {
  host_.node_db().AppendOwnKey(key, std::move(record));
}
void TradingService::Publish(std::shared_ptr<const future::Account> record, const std::string& key) {
  host_.node_db().AppendOwnKey(key, std::move(record));
}
void TradingService::Publish(std::shared_ptr<const future::Rate> record) { host_.node_db().Append(std::move(record)); }

void TradingService::AppendHistory(future::AccountHisRecord record) {
  host_.account_his_store().Append(std::move(record));
}

void TradingService::AppendTradeHistory(std::shared_ptr<const future::Trade> trade) {
  const int64_t at = trade->trade_date_time;
  // The store receives the trade and a function that renders it as text, rather than the text
  // itself. The typeid tells it what the void pointer holds, so the cast in the lambda matches.
  host_.account_his_store().AppendDeferred(
      at, kHistoryTrade, std::move(trade),
      [](const void* t) { return TradeHistoryJson(*static_cast<const future::Trade*>(t)); }, &typeid(future::Trade));
}

// After the market service, so that its quotes of an update are appended before the venue looks.
const ServiceRegistration kTradingRegistration(100, [](ServiceHost& host) {
  return std::make_shared<TradingService>(host);
});

}  // namespace trading
}  // namespace ostrel
