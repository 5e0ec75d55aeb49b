#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "flat_set.h"
#include "ostrel/account_his_store.h"
#include "record_store/future_records.h"
#include "record_store/md_records.h"

namespace ostrel {
namespace trading {

// Outcome of one request on an account: code 0 = success, else a ResultCode and its text.
struct Outcome {
  int32_t code = 0;
  std::string text;
  bool ok() const { return code == 0; }
};

// An order as the venue receives it.
struct OrderRequest {
  std::string order_id;  // empty: the venue numbers it
  std::string exchange_id;
  std::string instrument_id;
  int32_t direction = 2;
  int32_t offset = 6;
  int32_t price_type = 4;
  double limit_price = 0.0;
  int32_t volume = 0;
  int32_t volume_condition = 0;
  int32_t time_condition = 3;
  int32_t unit_id = 0;
};

// What an account book needs from around it.
class BookHost {
 public:
  virtual ~BookHost() = default;
  // Newest version of a contract, or null.
  virtual std::shared_ptr<const md::Instrument> FindInstrument(const std::string& symbol) = 0;
  virtual NodePointer<md::Instrument> InstrumentLink(const std::string& symbol) = 0;
  // A link to the trade stored under `key` in this update.
  virtual NodePointer<future::Trade> TradeLink(const std::string& key) = 0;
  // The venue's clock (ns since the epoch).
  virtual int64_t Now() = 0;
  // Whether the contract trades at Now() (inside one of its sessions).
  virtual bool Trades(const std::string& symbol) = 0;
  // Whether `quote` (the contract's latest) predates the stretch of its sessions that holds
  // Now(): the market has not yet published a quote since it reopened.
  virtual bool Stale(const md::Instrument& quote) = 0;
  // Final settlement price of an expired contract (an option: its intrinsic value, 0 when out
  // of the money); NaN when unknown.
  virtual double FinalSettlement(const md::Instrument& ins) = 0;
  virtual void Publish(std::shared_ptr<const future::Order> record) = 0;
  virtual void Publish(std::shared_ptr<const future::Trade> record, const std::string& key) = 0;
  // Trades, positions and accounts come with their store key (the record's own), made once.
  virtual void Publish(std::shared_ptr<const future::Position> record, const std::string& key) = 0;
  virtual void Publish(std::shared_ptr<const future::Account> record, const std::string& key) = 0;
  virtual void Publish(std::shared_ptr<const future::Rate> record) = 0;
  virtual void AppendHistory(future::AccountHisRecord record) = 0;
  // A fill for the history; its text is made when the history is read.
  virtual void AppendTradeHistory(std::shared_ptr<const future::Trade> trade) = 0;
};

// The book of one venue account: funds, positions per trading unit and symbol, orders,
// trades and rate settings. Money is shared by the account's units; each unit keeps its own
// positions, orders, trades and amounts. Records are published by Flush.
class AccountBook {
 public:
  AccountBook(BookHost& host, std::string key, double balance, int64_t trading_day);

  const std::string& key() const { return key_; }
  int64_t trading_day() const { return trading_day_; }

  struct Inserted {
    Outcome outcome;
    std::string order_id;  // empty when no order record was made
  };
  Inserted InsertOrder(const OrderRequest& request);
  Outcome CancelOrder(const std::string& order_id);
  Outcome Transfer(double amount, bool is_deposit);
  Outcome SetMargin(const std::string& symbol, double margin);
  Outcome SetCommission(const std::string& symbol, const std::vector<double>& commissions);

  // A new quote of `symbol`: fills the resting orders it crosses and marks positions to it.
  void OnQuote(const std::string& symbol);

  // End of the trading day: alive orders expire and the open lots of contracts whose last
  // trading day comes before `next_day` are settled at the final settlement price; returns the
  // day's whole account, then rolls today's volumes into history and the balance into
  // pre_balance for `next_day`.
  future::Account CloseDay(int64_t next_day);

  // Before the first order and the first roll, a clock that moved to another trading day (a
  // backtest clock installed after the login) only moves the account's day.
  bool MoveOpeningDay(int64_t day);

  // The whole account (unit 0 record) as it stands.
  future::Account WholeAccount() const;

  // Publishes every record changed since the last call.
  void Flush();
  // Marks every record of the account for the next Flush.
  void TouchAll();

  // Trading units kept in the trading-unit store (unit_books.cpp). Units other than 0 the book
  // holds; a unit's holdings and amounts as a JSON text (alive orders are not kept); the unit
  // read back from such a text (rolled to the book's day when saved on an earlier one; false on
  // a text it cannot use); the unit dropped with its orders (alive ones are released).
  std::vector<int32_t> UnitIds() const;
  std::string SaveUnit(int32_t unit) const;
  bool RestoreUnit(int32_t unit, const std::string& json);
  void DropUnit(int32_t unit);

 private:
  struct Side {
    int32_t his = 0;
    int32_t today = 0;
    int32_t yd = 0;
    int32_t frozen_his = 0;
    int32_t frozen_today = 0;
    double his_open_cost = 0.0;      // money at the open prices
    double today_open_cost = 0.0;
    double his_position_cost = 0.0;  // money at the last roll's price
    double close_profit = 0.0;       // today's
    int32_t volume() const { return his + today; }
  };

  struct Holding {
    int32_t unit = 0;
    std::string exchange_id;
    std::string instrument_id;
    std::string symbol;      // exchange_id.instrument_id
    std::string record_key;  // the position record's store key
    NodePointer<md::Instrument> instrument;  // the contract's link, kept while its node holds a record
    std::array<Side, 2> sides;  // 0 long, 1 short
    double mark = md::kNaN;     // last price the position is valued at
    double multiple = 1.0;
    bool option = false;
    double margin_per_lot = 0.0;  // as of the last valuation
  };

  struct Funds {
    double pre_balance = 0.0;  // units other than 0 roll their own profit into it
    double close_profit = 0.0;
    double commission = 0.0;
    double premium = 0.0;
    double frozen_margin = 0.0;
    double frozen_commission = 0.0;
    double frozen_premium = 0.0;
    int alive_orders = 0;
  };

  struct OrderState {
    future::Order record;
    std::string symbol;
    bool option = false;
    double multiple = 1.0;
    double frozen_margin_lot = 0.0;
    double frozen_commission_lot = 0.0;
    double frozen_premium_lot = 0.0;
    int32_t frozen_his = 0;  // close orders: volumes still frozen on the position
    int32_t frozen_today = 0;
    int32_t fills = 0;
    uint64_t seq = 0;  // arrival order among the account's orders
    bool awaits_quote = false;  // came in before the first quote since the market reopened
  };

  struct RateSetting {
    std::string exchange_id;
    double margin = md::kNaN;
    std::array<double, 3> commission{md::kNaN, md::kNaN, md::kNaN};
  };

  // Amounts of a set of holdings valued at their marks.
  struct Valuation {
    double position_profit = 0.0;
    double float_profit = 0.0;
    double margin = 0.0;
    double market_value = 0.0;  // long option value minus short option value
  };

  struct SideFigures {
    double open_price = md::kNaN;
    double position_price = md::kNaN;
    double open_cost = 0.0;
    double position_cost = 0.0;
    double float_profit = 0.0;
    double position_profit = 0.0;
    double margin = 0.0;
    double market_value = 0.0;
  };

  using HoldingKey = std::pair<std::string, int32_t>;  // symbol, unit

  Outcome CheckOrder(const OrderRequest& request, const md::Instrument* ins) const;
  std::string NextOrderId();
  bool Known(const std::string& order_id) const;
  bool KnownFinished(const std::string& order_id) const;
  void KeepFinished(const std::string& order_id, int32_t unit);
  // The number an id names when it is one the venue has given out (canonical decimal), else -1.
  int64_t GivenNumber(const std::string& order_id) const;
  double MarginPerLot(const std::string& instrument_id, const md::Instrument* ins) const;
  double CommissionPerLot(const std::string& instrument_id, const md::Instrument* ins, int32_t offset) const;
  // Sets the holding's symbol and record key from its unit and ids.
  void NameHolding(Holding& h) const;
  Holding& HoldingOf(const std::string& symbol, int32_t unit, const md::Instrument* ins);
  Holding* FindHolding(const std::string& symbol, int32_t unit);
  Funds& FundsOf(int32_t unit);
  int32_t Closable(const Holding* h, int32_t side, int32_t offset, bool split_today) const;

  // The insertion rule against `quote`: fills what crosses it; an IOC order drops the rest.
  void MatchNew(OrderState& o, const md::Instrument& quote);
  // An opening order that waited for the first quote after a break, held afresh at that quote's
  // terms (premium at its fill price, margin and commission); false when the funds no longer
  // cover it: it is then finished with the arrival's refusal and holds nothing.
  bool HoldAtQuote(OrderState& o, const md::Instrument& quote);
  void Fill(OrderState& o, int32_t volume, double price);
  void ReleaseRest(OrderState& o);
  void Finish(OrderState& o, const std::string& msg);
  void Revalue(Holding& h);
  // Closes every lot of `h` at `price` (futures: close profit; options: premium received or paid).
  void SettleExpired(Holding& h, double price);

  SideFigures Figures(const Holding& h, int side) const;
  Valuation Value(int32_t unit, bool whole) const;
  future::Account BuildAccount(int32_t unit) const;
  const std::string& AccountKey(int32_t unit) const;
  std::shared_ptr<future::Position> BuildPosition(const Holding& h) const;
  void PublishRate(const std::string& instrument_id);
  double WholeAvailable() const;

  BookHost& host_;
  const std::string key_;
  int64_t trading_day_;
  bool opening_ = true;  // no order yet on the opening day: transfers set the opening balance

  double pre_balance_;  // the whole account's
  double deposit_ = 0.0;
  double withdraw_ = 0.0;
  std::map<int32_t, Funds> units_;
  mutable std::map<int32_t, std::string> account_keys_;  // the account records' store keys by unit
  std::map<HoldingKey, Holding> holdings_;
  std::map<std::string, OrderState> orders_;  // until published finished
  // Finished orders' ids, with their unit: numbers the venue has given out in a table by number
  // (unit + 1; 0 for none), other ids in a map.
  std::vector<int8_t> finished_numbers_;
  std::unordered_map<std::string, int32_t> finished_;
  // Alive orders by symbol, by arrival (a symbol's map may stay empty until the day's end).
  std::map<std::string, std::map<uint64_t, OrderState*>> alive_by_symbol_;
  uint64_t next_seq_ = 0;
  std::map<std::string, RateSetting> rates_;                         // by instrument code
  uint64_t next_order_ = 1;
  bool client_ids_ = false;  // an order came with an id of the client's
  int32_t trade_seq_ = 0;

  FlatSet<std::string> dirty_orders_;
  FlatSet<HoldingKey> dirty_holdings_;
  bool dirty_account_ = true;
};

}  // namespace trading
}  // namespace ostrel
