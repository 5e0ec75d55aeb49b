// The market-making strategy: quotes on both sides, pauses, hedges.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "extensions/extension_support.h"
#include "ostrel/extensions.h"
#include "ostrel/market.h"
#include "ostrel/time.h"
#include "ostrel/trading.h"
#include "record_store/commands.h"
#include "record_store/node_db.h"

namespace ostrel {
namespace extension {

namespace {

constexpr char kRunningText[] = "运行中: 做市运行中";
constexpr char kPausePrefix[] = "暂停: ";
constexpr char kClosedText[] = "合约当前不在交易时间内";
constexpr int64_t kNsPerSec = 1000000000LL;
// After a refused order, quoting pauses for 5 seconds.
constexpr int64_t kRefusalPauseNs = 5 * kNsPerSec;
// The order status as an int, for comparison with the status field of order records.
constexpr int kAlive = static_cast<int>(future::OrderStatus::ALIVE);

class MarketMakerStrategyImpl : public MarketMakerStrategy {
 public:
  MarketMakerStrategyImpl() = default;
};

// Time of day at UTC+8 as HHMMSS.
int TimeOfDay(int64_t epoch_ns) {
  // Floor division keeps negative times on the right day. The remainder trick maps seconds into 0
  // to 86399. For example, epoch_ns 0 gives s = 28800 and the result 80000.
  int64_t s = FloorDiv(epoch_ns, kNsPerSec) + 8 * 3600;
  s = ((s % 86400) + 86400) % 86400;
  return static_cast<int>(s / 3600 * 10000 + s % 3600 / 60 * 100 + s % 60);
}

// Whether `t` lies in a period of the switch-point map.
bool InPeriods(const std::map<int, bool>& points, int t) {
  // Each key is a switch time in HHMMSS, and its value says whether a period starts or ends there.
  // The last key not after t decides. With {90000:true, 113000:false}, t = 100000 gives true, t =
  // 113000 gives false and t = 80000 gives false.
  auto it = points.upper_bound(t);
  if (it == points.begin()) return false;
  return std::prev(it)->second;
}

std::string FormatSeconds(double seconds) {
  char buf[64];
  // %g gives the short form: 2.5 becomes "2.5" and 10.0 becomes "10".
  std::snprintf(buf, sizeof buf, "%g", seconds);
  return buf;
}

}  // namespace

std::shared_ptr<MarketMakerStrategy> MarketMakerStrategy::Create(std::shared_ptr<ZvApi> api) {
  if (!api) throw std::invalid_argument("做市策略需要行情交易核心.");
  auto strategy = std::make_shared<MarketMakerStrategyImpl>();
  strategy->api_ = std::move(api);
  strategy->status_msg = "未运行";
  return strategy;
}

// An empty account throws. The status shows a pause until RunOnce sees a quote.
void MarketMakerStrategy::Init(const std::string& account_key) {
  if (account_key.empty()) throw std::invalid_argument("做市策略需要账户.");
  account_key_ = account_key;
  running = true;
  status_msg = std::string(kPausePrefix) + "等待行情";
}

// Orders already answered are cancelled now. Orders still unanswered are cancelled by a later
// RunOnce, once FollowOrders has given them an id.
void MarketMakerStrategy::Stop(const std::string& reason) {
  running = false;
  status_msg = "停止: " + (reason.empty() ? std::string("做市已停止") : reason);
  CancelAll();
}

// An insertion without an answer counts as alive. An answered order is judged by the published
// snapshot of its order record.
bool MarketMakerStrategy::OrderAlive(const OwnOrder& order) const {
  if (order.ended) return false;
  if (order.insert) return true;  // not answered yet: it may still make an alive order
  auto rec = SnapshotRecord<future::Order>(*api_->GetNodeDb(), account_key_ + "|" + order.order_id);
  return rec && rec->status == kAlive;
}

bool MarketMakerStrategy::HasAliveOwnOrders() const {
  for (const auto& o : orders_) {
    if (OrderAlive(*o)) return true;
  }
  return false;
}

// Returns a copy. FollowOrders only ever adds ids to this set.
std::set<std::string> MarketMakerStrategy::OwnOrderIds() const { return own_ids_; }

// The symbol is split at its first dot into exchange and instrument; a symbol without a dot
// becomes the exchange, with an empty instrument. The order goes into orders_ before it is sent,
// so FollowOrders picks up its answer.
std::shared_ptr<MarketMakerStrategy::OwnOrder> MarketMakerStrategy::Insert(const std::string& symbol, int direction,
                                                                           int offset, int volume, double price) {
  const auto dot = symbol.find('.');
  auto c = std::make_shared<future::InsertOrder>();
  c->user_key = account_key_;
  c->timeout_ms = kCommandTimeoutMs;
  c->exchange_id = symbol.substr(0, dot);
  c->instrument_id = dot == std::string::npos ? std::string() : symbol.substr(dot + 1);
  c->direction = direction;
  c->offset = offset;
  c->volume = volume;
  c->price_type = static_cast<int32_t>(future::PriceType::LIMIT);
  c->limit_price = price;
  c->time_condition = static_cast<int32_t>(future::OrderTimeCondition::GFD);
  c->volume_condition = static_cast<int32_t>(future::OrderVolumeCondition::ANY);
  auto order = std::make_shared<OwnOrder>();
  order->insert = c;
  orders_.push_back(order);
  api_->Request(c);
  return order;
}

void MarketMakerStrategy::CancelOrder(OwnOrder& order) {
  if (order.ended || order.insert) return;  // an unanswered insertion is cancelled once answered
  // A cancel whose command is not yet in state 2, the state FollowOrders also treats as answered,
  // is not sent twice. After it has been answered, a new cancel may be sent.
  if (order.cancel && order.cancel->state != 2) return;
  auto c = std::make_shared<future::CancelOrder>();
  c->user_key = account_key_;
  c->order_id = order.order_id;
  c->timeout_ms = kCommandTimeoutMs;
  order.cancel = c;
  api_->Request(c);
}

void MarketMakerStrategy::CancelAll() {
  if (!api_) return;
  for (const auto& o : orders_) {
    if (OrderAlive(*o)) CancelOrder(*o);
  }
}

// Hedge orders keep working; only quoting orders are cancelled.
void MarketMakerStrategy::CancelQuotes() {
  for (const auto& o : orders_) {
    if (!o->hedge && OrderAlive(*o)) CancelOrder(*o);
  }
}

// Reads the unit-0 position. A buy closes short lots and a sell closes long lots. On SHFE and INE
// the whole volume must fit into free today lots, or else into free older lots. For example, with
// 1 today and 3 older free, a buy of 2 gives CLOSE and a buy of 4 gives OPEN. Elsewhere both kinds
// add up.
int MarketMakerStrategy::OffsetFor(const std::string& symbol, int direction, int volume) const {
  auto pos = LatestRecord<future::Position>(*api_->GetNodeDb(), account_key_ + "|0|" + symbol);
  const Holdings held = HoldingsOf(pos.get());
  const SideVolumes& closable = direction == static_cast<int>(future::Direction::BUY) ? held.short_side
                                                                                     : held.long_side;
  const std::string exchange = symbol.substr(0, symbol.find('.'));
  if (SplitsToday(exchange)) {
    if (closable.today_free >= volume) return static_cast<int>(future::Offset::CLOSETODAY);
    if (closable.his_free >= volume) return static_cast<int>(future::Offset::CLOSE);
  } else if (closable.today_free + closable.his_free >= volume) {
    return static_cast<int>(future::Offset::CLOSE);
  }
  return static_cast<int>(future::Offset::OPEN);
}

// Takes the symbol from hedge_instrument_id, or else the quote's. It takes the tick from the
// instrument record, or else the quote's. The price moves hedge_order_max_price_adjust ticks
// before rounding: a buy at 100 with tick 0.5 and adjust 2 becomes 101.
void MarketMakerStrategy::Hedge(int direction, int volume, double price) {
  const std::string symbol = hedge_instrument_id.empty() ? (quote && quote->latest ? quote->latest->symbol : "")
                                                         : hedge_instrument_id;
  if (symbol.empty()) return;
  auto ins = LatestRecord<md::Instrument>(*api_->GetNodeDb(), symbol);
  const double tick = ins && ins->price_tick > 0 ? ins->price_tick : (quote && quote->latest ? quote->latest->price_tick : 0.0);
  // Toward an easier fill: a buy pays more, a sell asks less.
  const double step = hedge_order_max_price_adjust * (std::isfinite(tick) ? tick : 0.0);
  const double p = direction == static_cast<int>(future::Direction::BUY) ? price + step : price - step;
  waiting_hedges_.push_back(WaitingHedge{symbol, direction, volume, RoundToTick(p, tick)});
  SendWaitingHedges();
}

// Swapping the queue out lets hedges for symbols that are not trading be queued again in their
// order. Hedges are not processed twice in one pass, and each sent hedge gets its offset from the
// position at send time.
void MarketMakerStrategy::SendWaitingHedges() {
  std::vector<WaitingHedge> waiting;
  waiting.swap(waiting_hedges_);
  for (const WaitingHedge& h : waiting) {
    if (!md::TradesNow(*api_, h.symbol)) {
      waiting_hedges_.push_back(h);
      continue;
    }
    auto o = Insert(h.symbol, h.direction, OffsetFor(h.symbol, h.direction, h.volume), h.volume, h.price);
    o->hedge = true;
  }
}

// An index loop is used because Hedge can append to orders_ and invalidate iterators. Appended
// orders are still visited in this pass, but they skip out while unanswered.
void MarketMakerStrategy::FollowOrders(int64_t now_ns) {
  auto db = api_->GetNodeDb();
  for (std::size_t i = 0; i < orders_.size(); ++i) {
    const auto o = orders_[i];  // Hedge may append to orders_
    if (o->ended) continue;
    if (o->insert) {
      if (o->insert->state != 2) continue;
      auto done = std::move(o->insert);
      o->insert.reset();
      o->order_id = done->order_id;
      // Refused orders that still received an id are also remembered as own ids.
      if (!o->order_id.empty()) own_ids_.insert(o->order_id);
      if (done->result_code == trading::kResultMarketClosed) {
        // The market closed while the order was on its way: a hedge waits until it trades
        // again; quotes are placed afresh then.
        o->ended = true;
        if (o->hedge) {
          waiting_hedges_.push_back(WaitingHedge{done->exchange_id + "." + done->instrument_id, done->direction,
                                                 done->volume, done->limit_price});
        }
        continue;
      }
      if (done->result_code != 0) {
        o->ended = true;
        if (ClosingLotsMovedAway(*db, *done)) {
          // The lots it was to close moved on its way (the day roll made today's lots older
          // ones, another order closed them): a hedge is sent again with the offset the
          // position takes now; a quote's slot places a fresh one.
          if (o->hedge) {
            waiting_hedges_.push_back(WaitingHedge{done->exchange_id + "." + done->instrument_id, done->direction,
                                                   done->volume, done->limit_price});
          }
          continue;
        }
        // A refused order is not sent again at once: the strategy pauses a little.
        pause_until_ns_ = now_ns + kRefusalPauseNs;
        pause_text_ = "报单失败, " + done->error_msg;
        continue;
      }
      // Stopped or paused since it was sent: cancel it now that it has an id.
    }
    // A successful answer falls through, so its record is checked in the same pass.
    auto rec = LatestRecord<future::Order>(*db, account_key_ + "|" + o->order_id);
    if (!rec) continue;
    for (const auto& link : rec->trades) {
      // seen_trades keeps each trade from being handled again on later passes.
      if (!link.node || !link.node->latest || !o->seen_trades.insert(link.key).second) continue;
      const auto& trade = *link.node->latest;
      if (pause_seconds_when_trade > 0) {
        pause_until_ns_ = now_ns + static_cast<int64_t>(pause_seconds_when_trade * kNsPerSec);
        pause_text_ = "挂单成交, 暂停" + FormatSeconds(pause_seconds_when_trade) + "秒";
      }
      // Only quote fills are hedged, at the trade's volume and price and in the opposite
      // direction, so hedge fills never cause further hedges.
      if (run_hedge && !o->hedge) {
        const int opposite = trade.direction == static_cast<int>(future::Direction::BUY)
                                 ? static_cast<int>(future::Direction::SELL)
                                 : static_cast<int>(future::Direction::BUY);
        Hedge(opposite, trade.volume, trade.price);
      }
    }
    // Ended orders are dropped from orders_ below. A slot may still hold one, and KeepSlot checks
    // ended before reusing it.
    if (rec->status != kAlive) o->ended = true;
  }
  orders_.erase(std::remove_if(orders_.begin(), orders_.end(),
                               [](const std::shared_ptr<OwnOrder>& o) { return o->ended; }),
                orders_.end());
}

// The checks run in a fixed order, and the first one that fails gives the returned reason. An
// empty string means quoting may go on.
std::string MarketMakerStrategy::PauseReason(const md::Instrument& q, int64_t now_ns) {
  const int t = TimeOfDay(now_ns);
  // Times after midnight of a night session continue past 240000.
  if (!InPeriods(time_range, t) && !(t < 60000 && InPeriods(time_range, t + 240000))) return "超出做市时间范围";
  if (now_ns < pause_until_ns_) return pause_text_;
  if (quote_spread <= 0 || quote_volume <= 0) return "报价价差或报价手数未设置";
  const double bid = q.bid_price[0];
  const double ask = q.ask_price[0];
  const double tick = q.price_tick;
  if (!std::isfinite(bid) || !std::isfinite(ask) || q.bid_volume[0] <= 0 || q.ask_volume[0] <= 0) {
    return "单边市不报价";
  }
  if (!(tick > 0)) return "单边市不报价";
  // The spread is measured in ticks: bid 100, ask 101 and tick 0.5 give 2 ticks, which pauses
  // quoting when spread_limit is below 2.
  if ((ask - bid) / tick > spread_limit + 1e-6) return "盘口价宽超过指定阈值";
  // Pauses when either side is fewer than price_limit ticks from its limit price; missing limits
  // are skipped.
  if ((std::isfinite(q.upper_limit) && (q.upper_limit - ask) / tick < price_limit - 1e-6) ||
      (std::isfinite(q.lower_limit) && (bid - q.lower_limit) / tick < price_limit - 1e-6)) {
    return "市场价格接近涨跌停";
  }
  auto pos = LatestRecord<future::Position>(*api_->GetNodeDb(), account_key_ + "|0|" + q.symbol);
  const Holdings held = HoldingsOf(pos.get());
  if (std::abs(held.long_side.Total() - held.short_side.Total()) > net_position_limit) return "净持仓超过阈值";
  // close_profit is negative for a loss, so the check compares the loss against
  // close_profit_limit.
  if (-held.close_profit > close_profit_limit) return "平仓亏损超过阈值";
  // last_price_seen_ comes from the previous RunOnce that got this far, so this measures the move
  // between two runs in ticks.
  if (move_speed_limit > 0 && has_last_price_ && std::isfinite(q.last_price) &&
      std::fabs(q.last_price - last_price_seen_) / tick > move_speed_limit + 1e-6) {
    return "价格变动过快";
  }
  return std::string();
}

// A slot holds at most one order. An unanswered order, or one whose record is not visible yet, is
// left alone. An alive order off by more than half a tick, or with a different volume left, is
// cancelled but stays in the slot until it ends, and a later call places its replacement.
void MarketMakerStrategy::KeepSlot(Slot& slot, int direction, int volume, double price) {
  if (slot.order && slot.order->ended) slot.order.reset();
  if (slot.order) {
    OwnOrder& o = *slot.order;
    if (o.insert) return;
    auto rec = LatestRecord<future::Order>(*api_->GetNodeDb(), account_key_ + "|" + o.order_id);
    if (!rec) return;
    if (rec->status != kAlive) {
      slot.order.reset();
    } else {
      const double tick = quote->latest->price_tick;
      if (std::fabs(rec->limit_price - price) > tick / 2 || rec->volume_left != volume) CancelOrder(o);
      return;
    }
  }
  slot.order = Insert(quote->latest->symbol, direction, OffsetFor(quote->latest->symbol, direction, volume), volume,
                      price);
}

// Each call first follows the answers and fills, then either cancels everything (when stopped) or
// pauses, or places and adjusts the two quoting levels.
void MarketMakerStrategy::RunOnce() {
  if (!api_ || account_key_.empty()) return;
  const auto q = quote ? quote->latest : nullptr;
  // The market's time: the core clock, or the newest quote's when that is ahead (a live market
  // under a mocked clock moves on while the clock stands still).
  const int64_t now = std::max(NowAsEpochNano(), q ? q->datetime : int64_t{0});
  FollowOrders(now);
  // While stopped, queued hedges are dropped and every call cancels whatever is still alive,
  // including orders answered in this pass.
  if (!running) {
    waiting_hedges_.clear();
    CancelAll();
    return;
  }
  SendWaitingHedges();
  if (!q || q->quote_marker.empty()) {
    status_msg = std::string(kPausePrefix) + "等待行情";
    CancelQuotes();
    return;
  }
  // A closed market: the orders stay as they are until it trades again.
  if (!md::TradesNow(*api_, q->symbol)) {
    status_msg = std::string(kPausePrefix) + kClosedText;
    return;
  }
  const std::string reason = PauseReason(*q, now);
  // The last price is updated after PauseReason, and even while paused, so the speed check always
  // compares against the previous call.
  if (std::isfinite(q->last_price)) {
    last_price_seen_ = q->last_price;
    has_last_price_ = true;
  }
  if (!reason.empty()) {
    status_msg = kPausePrefix + reason;
    CancelQuotes();
    return;
  }
  status_msg = kRunningText;
  // Orders that are no one's quote any more (stopped or paused before they were answered).
  for (const auto& o : orders_) {
    bool in_slot = false;
    for (auto& level : slots_) {
      for (auto& slot : level) in_slot = in_slot || slot.order == o;
    }
    if (!in_slot && !o->hedge && OrderAlive(*o)) CancelOrder(*o);
  }
  const double tick = q->price_tick;
  const double bid = q->bid_price[0];
  const double ask = q->ask_price[0];
  const double mid = (bid + ask) / 2;
  const int32_t spreads[2] = {quote_spread, quote_spread_2};
  const int32_t volumes[2] = {quote_volume, quote_volume_2};
  for (int level = 0; level < 2; ++level) {
    if (spreads[level] <= 0 || volumes[level] <= 0) {
      for (auto& slot : slots_[level]) {
        if (slot.order && OrderAlive(*slot.order)) CancelOrder(*slot.order);
      }
      continue;
    }
    // The buy price is mid minus half the spread, floored to a tick, with 1e-6 added so that exact
    // multiples survive rounding error. Example: bid 100, ask 101, tick 0.5 and spread 4 give mid
    // 100.5, buy 99.5 and sell 101.5.
    double buy = std::floor((mid - spreads[level] * tick / 2) / tick + 1e-6) * tick;
    double sell = buy + spreads[level] * tick;
    // Never cross the market.
    buy = std::min(buy, ask - tick);
    sell = std::max(sell, bid + tick);
    // A thin best level on a side pushes that side's price one tick further away.
    if (bid_min_volume > 0 && q->bid_volume[0] < bid_min_volume) buy -= tick;
    if (ask_min_volume > 0 && q->ask_volume[0] < ask_min_volume) sell += tick;
    // In each level, slot 0 is the buy and slot 1 is the sell.
    KeepSlot(slots_[level][0], static_cast<int>(future::Direction::BUY), volumes[level], RoundToTick(buy, tick));
    KeepSlot(slots_[level][1], static_cast<int>(future::Direction::SELL), volumes[level], RoundToTick(sell, tick));
  }
}

}  // namespace extension
}  // namespace ostrel
