/*
 * Routes the securities commands to one SecurityBook per account key and serves as the books'
 * SecurityHost. Market data, time, sessions and staleness come from the BookHost venue, while
 * records go to the NodeDb, trades keyed by their ids. A book exists only after a successful
 * login, and commands for a key without one are refused as not logged in. OnQuotes, Roll and Flush
 * fan out to every book.
 */
#include "security_venue.h"

#include "ostrel/trading.h"
#include "record_store/commands.h"
#include "security_login.h"
#include "trading_day.h"
#include "venue_steps.h"

namespace ostrel {
namespace trading {
namespace {

Outcome NotLoggedIn(const std::string& key) { return Outcome{kResultNotLoggedIn, "证券账户 " + key + " 未登录."}; }

}  // namespace

SecurityVenue::SecurityVenue(BookHost& venue, NodeDb& db) : venue_(venue), db_(db) {}

std::vector<int32_t> SecurityVenue::CommandCodes() {
  return {security::ReqLogin::kCode, security::InsertOrder::kCode, security::CancelOrder::kCode};
}

bool SecurityVenue::Handles(int32_t code) {
  return code == security::ReqLogin::kCode || code == security::InsertOrder::kCode ||
         code == security::CancelOrder::kCode;
}

SecurityBook* SecurityVenue::Book(const std::string& key) { return FindBook(books_, key); }

Outcome SecurityVenue::Login(const std::shared_ptr<UserCommand>& command) {
  auto login = As<security::ReqLogin>(command);
  const std::string refused = CheckSecurityLogin(*login);
  if (!refused.empty()) return Outcome{kResultLoginRefused, refused};
  const std::string& key = login->user_key;
  // A repeated login keeps the existing book and its state; only a first login starts one with
  // kInitialBalance on the current trading day.
  auto& book = books_[key];
  if (!book) book = std::make_unique<SecurityBook>(static_cast<SecurityHost&>(*this), key, kInitialBalance,
                                                   TradingDayOf(Now()));
  AppendReadyLogin<security::LoginContent>(db_, key);
  // TouchAll makes the next Flush republish the whole book for the newly logged-in client.
  book->TouchAll();
  return Outcome{};
}

Outcome SecurityVenue::OnCommand(const std::shared_ptr<UserCommand>& command) {
  switch (command->command_id) {
    case security::ReqLogin::kCode:
      return Login(command);
    case security::InsertOrder::kCode: {
      auto c = As<security::InsertOrder>(command);
      SecurityBook* book = Book(c->user_key);
      if (!book) return NotLoggedIn(c->user_key);
      StockOrderRequest r;
      r.exchange_id = c->exchange_id;
      r.instrument_id = c->instrument_id;
      r.direction = c->direction;
      r.price_type = c->price_type;
      r.limit_price = c->limit_price;
      r.volume = c->volume;
      SecurityBook::Inserted inserted = book->InsertOrder(r);
      // The id is written back into the command whenever a record was made, including orders
      // refused after recording.
      if (!inserted.order_id.empty()) c->order_id = inserted.order_id;
      return inserted.outcome;
    }
    case security::CancelOrder::kCode: {
      auto c = As<security::CancelOrder>(command);
      SecurityBook* book = Book(c->user_key);
      return book ? book->CancelOrder(c->order_id) : NotLoggedIn(c->user_key);
    }
    default:
      return Outcome{kResultBadArgument, "command " + std::to_string(command->command_id) + " is not a securities command"};
  }
}

void SecurityVenue::OnQuotes(const std::vector<std::string>& symbols) {
  for (auto& [key, book] : books_) {
    // Every book sees every changed symbol; OnQuote changes nothing for a symbol a book has no
    // alive orders or holding in.
    for (const std::string& symbol : symbols) book->OnQuote(symbol);
  }
}

void SecurityVenue::Roll(int64_t day, bool force) {
  for (auto& [key, book] : books_) {
    const int64_t current = book->trading_day();
    // force moves each book one day past its own day; otherwise only books behind `day` close, so
    // repeating a day closes nothing.
    if (force) {
      book->CloseDay(current + 1);
    } else if (current < day) {
      book->CloseDay(day);
    }
  }
}

void SecurityVenue::Flush() {
  for (auto& [key, book] : books_) book->Flush();
}

std::shared_ptr<const md::Instrument> SecurityVenue::FindInstrument(const std::string& symbol) {
  return venue_.FindInstrument(symbol);
}

NodePointer<md::Instrument> SecurityVenue::InstrumentLink(const std::string& symbol) {
  return venue_.InstrumentLink(symbol);
}

NodePointer<security::Trade> SecurityVenue::TradeLink(const std::string& key) {
  NodePointer<security::Trade> link;
  link.key = key;
  link.node = NodeFor<security::Trade>(db_, key);
  return link;
}

int64_t SecurityVenue::Now() { return venue_.Now(); }

bool SecurityVenue::Trades(const std::string& symbol) { return venue_.Trades(symbol); }

bool SecurityVenue::Stale(const md::Instrument& quote) { return venue_.Stale(quote); }

// Ids come from one venue-wide counter, so trades of different books get different ids.
std::string SecurityVenue::NextTradeId() { return "S" + std::to_string(next_trade_++); }

void SecurityVenue::Publish(std::shared_ptr<const security::Order> record) { db_.Append(std::move(record)); }

void SecurityVenue::Publish(std::shared_ptr<const security::Trade> record) {
  std::string key = record->exchange_trade_id;
  db_.Append(std::move(key), std::move(record));
}

void SecurityVenue::Publish(std::shared_ptr<const security::Position> record) { db_.Append(std::move(record)); }

void SecurityVenue::Publish(std::shared_ptr<const security::Account> record) { db_.Append(std::move(record)); }

}  // namespace trading
}  // namespace ostrel
