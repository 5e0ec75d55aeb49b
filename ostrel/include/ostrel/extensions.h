#pragma once

// Strategy extensions of the core: the target-position agent and the market-making strategy.
// Both act only through the public core api (Request, GetNodeDb) and only inside their own
// RunOnce; every call here is owner-thread only (the thread that runs ZvApi::RunOnce).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ostrel/enums.h"
#include "ostrel/zv_api.h"
#include "record_store/content_node.h"
#include "record_store/md_records.h"

namespace ostrel {
namespace future {
struct InsertOrder;
struct CancelOrder;
}  // namespace future

namespace extension {

// Keeps the net position of one symbol, in one account and trading unit, at a target volume.
// One working order at a time: the next order is planned from the position once the previous
// one has ended. A working order whose price no longer is the one the price mode gives, or
// that a new target made pointless, is cancelled and re-planned. A closing order the venue
// refused because its lots moved on the way (the day roll turned today's lots into older ones,
// another order closed them) is re-planned from the position as it is then; other refusals
// fail the step.
class TargetPosAgent {
 public:
  using PriceFunction = std::function<double(const future::Direction&)>;

  // `price_mode`: "ACTIVE" or "PASSIVE"; `offset_priority`: steps of "今" (close today's lots),
  // "昨" (close older lots), "开" (open), optionally separated by ",". Anything else, or an
  // empty account key or symbol: std::invalid_argument. With `price_function` set, it gives
  // every order price (the price mode is then not used). Subscribes the symbol's quote.
  static std::shared_ptr<TargetPosAgent> Create(std::shared_ptr<ZvApi> api, const std::string& account_key,
                                                const std::string& symbol, int trading_unit,
                                                const std::string& price_mode, const std::string& offset_priority,
                                                PriceFunction price_function);
  virtual ~TargetPosAgent() = default;

  virtual void SetTargetVolume(int volume);
  // One step: 0 while working or done, 1 when it sent a command, negative on a failure (the
  // text in error_msg). Exceptions of the price function pass through.
  virtual int RunOnce();

  std::string error_msg;

  // What the agent holds, for inspection.
  bool HasTarget() const { return has_target_; }
  int TargetVolume() const { return target_; }
  // Ids of every order this agent inserted, oldest first.
  const std::vector<std::string>& OrderIds() const { return order_ids_; }

 protected:
  TargetPosAgent() = default;

 private:
  struct Step {
    char kind;  // 'T' today, 'Y' older lots, 'O' open
  };
  int Fail(const std::string& text);
  bool PriceFor(future::Direction direction, const md::Instrument& quote, double* price);
  void SendCancel(const std::string& order_id);

  std::shared_ptr<ZvApi> api_;
  std::string account_key_;
  std::string symbol_;
  std::string exchange_id_;
  std::string instrument_id_;
  int unit_ = 0;
  bool passive_ = false;
  std::vector<Step> steps_;
  PriceFunction price_function_;

  bool has_target_ = false;
  int target_ = 0;
  int64_t target_serial_ = 0;  // counts target changes
  std::shared_ptr<future::InsertOrder> inserting_;
  std::string working_id_;
  int64_t working_serial_ = 0;  // target serial the working order was planned for
  std::shared_ptr<future::CancelOrder> cancelling_;
  std::vector<std::string> order_ids_;
};

// Quotes both sides of one futures contract for one account around the market, pausing under
// the configured conditions (status_msg says which) and hedging fills when asked. Pauses cancel
// the quotes only: a hedge order stays until it fills. While the quoted contract is not trading
// (outside its sessions) the strategy holds: it sends nothing and leaves its orders as they
// are; a hedge of a contract that is not trading waits until it trades. A closing order the
// venue refused because its lots moved on the way (the day roll, another order) is planned
// again: a hedge is sent again, a quote placed afresh; other refusals pause the strategy 5 s.
class MarketMakerStrategy {
 public:
  static std::shared_ptr<MarketMakerStrategy> Create(std::shared_ptr<ZvApi> api);
  virtual ~MarketMakerStrategy() = default;

  // One step: follows fills, checks the pause conditions, keeps or cancels the quotes.
  virtual void RunOnce();
  // Starts quoting for `account_key` (running = true).
  virtual void Init(const std::string& account_key);
  // Stops quoting and cancels the strategy's own orders; the cancellations complete in later
  // steps.
  virtual void Stop(const std::string& reason);

  // True while an order of this strategy may still be alive: an insertion not yet answered, or
  // an own order whose published status is ALIVE. Orders of others never count.
  bool HasAliveOwnOrders() const;
  // Ids of every order this strategy inserted (quotes and hedges).
  std::set<std::string> OwnOrderIds() const;

  bool running = false;
  std::string status_msg;
  int32_t quote_spread = 0;
  int32_t quote_volume = 0;
  int32_t quote_spread_2 = 0;
  int32_t quote_volume_2 = 0;
  int32_t min_position_volume = 0;
  int32_t bid_min_volume = 0;
  int32_t ask_min_volume = 0;
  bool use_quote_command = false;
  int32_t spread_limit = 100;
  int32_t price_limit = 1;
  std::map<int, bool> time_range;
  int32_t net_position_limit = 100;
  double close_profit_limit = 10000.0;
  double move_speed_limit = 0.0;  // ticks the last price may move in one step; 0: off
  double pause_seconds_when_trade = 0.0;
  bool run_hedge = false;
  std::string hedge_instrument_id;
  int32_t hedge_order_max_price_adjust = 0;
  std::shared_ptr<ContentNode<md::Instrument>> quote;

 protected:
  MarketMakerStrategy() = default;

 private:
  struct OwnOrder {
    std::shared_ptr<future::InsertOrder> insert;  // until answered
    std::string order_id;
    std::shared_ptr<future::CancelOrder> cancel;  // the last cancellation sent
    std::set<std::string> seen_trades;
    bool hedge = false;  // hedge orders are not hedged again
    bool ended = false;
  };
  // A quote slot: side 0 buy, 1 sell; level 0 or 1.
  struct Slot {
    std::shared_ptr<OwnOrder> order;
  };

  std::string PauseReason(const md::Instrument& q, int64_t now_ns);
  void FollowOrders(int64_t now_ns);
  void Hedge(int direction, int volume, double price);
  // Sends the hedges waiting for their contract to trade, those whose contract trades now.
  void SendWaitingHedges();
  // Every own order (stopping), or the quotes only (pausing).
  void CancelAll();
  void CancelQuotes();
  void CancelOrder(OwnOrder& order);
  bool OrderAlive(const OwnOrder& order) const;
  std::shared_ptr<OwnOrder> Insert(const std::string& symbol, int direction, int offset, int volume, double price);
  int OffsetFor(const std::string& symbol, int direction, int volume) const;
  void KeepSlot(Slot& slot, int direction, int volume, double price);

  std::shared_ptr<ZvApi> api_;
  std::string account_key_;
  struct WaitingHedge {
    std::string symbol;
    int direction = 0;
    int volume = 0;
    double price = 0.0;
  };
  std::vector<std::shared_ptr<OwnOrder>> orders_;
  std::vector<WaitingHedge> waiting_hedges_;
  Slot slots_[2][2];
  std::set<std::string> own_ids_;
  int64_t pause_until_ns_ = 0;  // a timed pause (after a fill, after a refused order)
  std::string pause_text_;
  double last_price_seen_ = 0.0;
  bool has_last_price_ = false;
};

}  // namespace extension
}  // namespace ostrel
