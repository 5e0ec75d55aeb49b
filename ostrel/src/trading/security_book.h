#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "account_book.h"
#include "record_store/md_records.h"
#include "record_store/security_records.h"

namespace ostrel {
namespace trading {

// What a securities book needs from around it.
class SecurityHost {
 public:
  virtual ~SecurityHost() = default;
  virtual std::shared_ptr<const md::Instrument> FindInstrument(const std::string& symbol) = 0;
  virtual NodePointer<md::Instrument> InstrumentLink(const std::string& symbol) = 0;
  virtual NodePointer<security::Trade> TradeLink(const std::string& key) = 0;
  virtual int64_t Now() = 0;
  // Whether the contract trades at Now() (inside one of its sessions).
  virtual bool Trades(const std::string& symbol) = 0;
  // Whether `quote` is from before the market last reopened (see BookHost::Stale).
  virtual bool Stale(const md::Instrument& quote) = 0;
  // A trade id no other trade of the venue has.
  virtual std::string NextTradeId() = 0;
  virtual void Publish(std::shared_ptr<const security::Order> record) = 0;
  // Stored under its exchange_trade_id.
  virtual void Publish(std::shared_ptr<const security::Trade> record) = 0;
  virtual void Publish(std::shared_ptr<const security::Position> record) = 0;
  virtual void Publish(std::shared_ptr<const security::Account> record) = 0;
};

// An order of a securities account as the venue receives it.
struct StockOrderRequest {
  std::string exchange_id;
  std::string instrument_id;
  int32_t direction = 2;
  int32_t price_type = 2;
  double limit_price = md::kNaN;
  int32_t volume = 0;
};

// Commission and stamp duty of one fill of `amount` (price x shares), each rounded to the cent.
struct StockFees {
  double commission = 0.0;
  double stamp_duty = 0.0;
  double total() const { return commission + stamp_duty; }
};
StockFees StockFeesOf(const md::Instrument& ins, int32_t direction, double amount);

// The book of one securities account (see ostrel/security.h for its rules): cash, holdings
// with their T+1 sellable shares, orders and trades. Records are published by Flush.
class SecurityBook {
 public:
  SecurityBook(SecurityHost& host, std::string key, double cash, int64_t trading_day);

  const std::string& key() const { return key_; }
  int64_t trading_day() const { return trading_day_; }

  struct Inserted {
    Outcome outcome;
    std::string order_id;  // empty when no order record was made
  };
  Inserted InsertOrder(const StockOrderRequest& request);
  Outcome CancelOrder(const std::string& order_id);
  // A new quote of `symbol`: fills the resting orders it crosses and values holdings at it.
  void OnQuote(const std::string& symbol);
  // End of the trading day: alive orders expire, today's shares become sellable and today's
  // figures move into the history figures for `next_day`.
  void CloseDay(int64_t next_day);

  void Flush();
  void TouchAll();

 private:
  struct Holding {
    security::Position record;
    int32_t frozen_sell = 0;  // shares held by alive sell orders
    double mark = md::kNaN;
  };

  struct OrderState {
    security::Order record;
    std::string symbol;
    double frozen_per_share = 0.0;  // buys: cash held per share left
    double frozen_fee = 0.0;        // buys: fee held for the shares left
    bool holds = false;             // cash (buys) or shares (sells) are held for it
    bool awaits_quote = false;      // came in before the first quote since the market reopened
  };

  Outcome Check(const StockOrderRequest& r, const md::Instrument* ins, const std::string& symbol) const;
  Holding& HoldingOf(const std::string& symbol, const std::string& exchange_id, const std::string& instrument_id);
  int32_t Sellable(const Holding& h) const;
  // The insertion rule against `quote`: a market order fills at the opposite price or is
  // cancelled; a limit order fills at it when it crosses, else rests.
  void MatchNew(OrderState& o, const md::Instrument& quote);
  void Fill(OrderState& o, const md::Instrument& ins, double price);
  void Finish(OrderState& o, const std::string& msg);
  void Release(OrderState& o);
  void Revalue(Holding& h);

  SecurityHost& host_;
  const std::string key_;
  int64_t trading_day_;
  security::Account cash_;  // money figures; market value and totals are computed on Flush
  std::map<std::string, Holding> holdings_;  // by symbol
  std::map<std::string, OrderState> orders_;
  std::map<std::string, std::set<std::string>> alive_by_symbol_;  // order ids
  uint64_t next_order_ = 1;

  std::set<std::string> dirty_orders_;
  std::set<std::string> dirty_holdings_;
  bool dirty_account_ = true;
};

}  // namespace trading
}  // namespace ostrel
