// The target-position agent: one working order at a time toward the target net position.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "extensions/extension_support.h"
#include "ostrel/extensions.h"
#include "ostrel/market.h"
#include "ostrel/trading.h"
#include "record_store/commands.h"
#include "record_store/node_db.h"

namespace ostrel {
namespace extension {

namespace {

// Each key is three bytes long, matching the three-byte slices that Create cuts from
// offset_priority.
constexpr char kToday[] = "\xE4\xBB\x8A";      // 今
constexpr char kYesterday[] = "\xE6\x98\xA8";  // 昨
constexpr char kOpen[] = "\xE5\xBC\x80";       // 开

class TargetPosAgentImpl : public TargetPosAgent {
 public:
  TargetPosAgentImpl() = default;
};

}  // namespace

// Every argument is checked before anything is built, so a bad call throws std::invalid_argument
// and leaves no agent and no quote subscription. A price_function, when given, overrides the quote
// price in PriceFor.
std::shared_ptr<TargetPosAgent> TargetPosAgent::Create(std::shared_ptr<ZvApi> api, const std::string& account_key,
                                                       const std::string& symbol, int trading_unit,
                                                       const std::string& price_mode,
                                                       const std::string& offset_priority,
                                                       PriceFunction price_function) {
  if (!api) throw std::invalid_argument("目标持仓 task 需要行情交易核心.");
  if (account_key.empty()) throw std::invalid_argument("目标持仓 task 需要账户.");
  // The symbol splits at its first dot, so "EX.abc" gives exchange "EX" and instrument "abc";
  // ".abc", "EX." and "EXabc" throw.
  const auto dot = symbol.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == symbol.size()) {
    throw std::invalid_argument("合约代码 " + symbol + " 不存在, 请检查合约代码是否填写正确.");
  }
  if (price_mode != "ACTIVE" && price_mode != "PASSIVE") {
    throw std::invalid_argument("下单方式 " + price_mode + " 错误, 应为 \"ACTIVE\", \"PASSIVE\" 或一个价格函数.");
  }
  std::vector<Step> steps;
  const std::string bad_priority =
      "开平仓顺序 " + offset_priority + " 错误, 只能由 今, 昨, 开 和逗号组成, 例如 \"今昨,开\".";
  // Commas are skipped and carry no meaning. Every other position must start one of the three
  // keys, and each match appends one step in order. So kToday, kYesterday, a comma, then kOpen
  // gives the steps T, Y, O. A stray byte or a short tail throws.
  for (std::size_t i = 0; i < offset_priority.size();) {
    if (offset_priority[i] == ',') {
      ++i;
      continue;
    }
    const std::string ch = offset_priority.substr(i, 3);
    if (ch == kToday) {
      steps.push_back(Step{'T'});
    } else if (ch == kYesterday) {
      steps.push_back(Step{'Y'});
    } else if (ch == kOpen) {
      steps.push_back(Step{'O'});
    } else {
      throw std::invalid_argument(bad_priority);
    }
    i += 3;
  }
  if (steps.empty()) throw std::invalid_argument(bad_priority);

  auto agent = std::make_shared<TargetPosAgentImpl>();
  agent->api_ = std::move(api);
  agent->account_key_ = account_key;
  agent->symbol_ = symbol;
  agent->exchange_id_ = symbol.substr(0, dot);
  agent->instrument_id_ = symbol.substr(dot + 1);
  agent->unit_ = trading_unit;
  agent->passive_ = price_mode == "PASSIVE";
  agent->steps_ = std::move(steps);
  agent->price_function_ = std::move(price_function);
  SubscribeQuote(*agent->api_, symbol);
  return agent;
}

// Only a change of target bumps target_serial_. Repeating the current target therefore never makes
// the working order stale in RunOnce.
void TargetPosAgent::SetTargetVolume(int volume) {
  if (has_target_ && volume == target_) return;
  has_target_ = true;
  target_ = volume;
  ++target_serial_;
}

int TargetPosAgent::Fail(const std::string& text) {
  error_msg = text;
  return -1;
}

// Without price_function, an active buy takes the best ask and an active sell the best bid, while
// passive mode swaps the two. A zero, negative, NaN or infinite price gives false and leaves
// *price untouched.
bool TargetPosAgent::PriceFor(future::Direction direction, const md::Instrument& quote, double* price) {
  double p;
  if (price_function_) {
    p = price_function_(direction);
  } else {
    const bool buy = direction == future::Direction::BUY;
    p = (buy != passive_) ? quote.ask_price[0] : quote.bid_price[0];
  }
  if (!std::isfinite(p) || p <= 0.0) return false;
  *price = p;
  return true;
}

// Keeping the command in cancelling_ makes RunOnce wait until its state is 2 before it looks at
// the working order again.
void TargetPosAgent::SendCancel(const std::string& order_id) {
  auto c = std::make_shared<future::CancelOrder>();
  c->user_key = account_key_;
  c->order_id = order_id;
  c->timeout_ms = kCommandTimeoutMs;
  cancelling_ = c;
  api_->Request(c);
}

// Sends at most one command per call. It returns 1 when it sent an insert or a cancel, 0 when it
// waits or has nothing to do, and -1 through Fail. A pending insert is settled first, then the
// working order is checked, and only with neither in flight is a new order planned.
int TargetPosAgent::RunOnce() {
  if (!has_target_) return 0;
  auto db = api_->GetNodeDb();
  // While the insert's state is not 2 nothing else happens, so no second order is ever sent on top
  // of it.
  if (inserting_) {
    if (inserting_->state != 2) return 0;
    auto done = std::move(inserting_);
    inserting_.reset();
    if (!done->order_id.empty()) order_ids_.push_back(done->order_id);
    // The market closed while the order was on its way: plan again once it trades.
    if (done->result_code == trading::kResultMarketClosed) return 0;
    if (done->result_code == 0) {
      working_id_ = done->order_id;
    } else if (!ClosingLotsMovedAway(*db, *done)) {
      return Fail(done->error_msg.empty() ? "目标持仓 task 下单失败." : done->error_msg);
    }
    // Otherwise the lots it was to close moved before the venue took it (the day roll made
    // today's lots older ones, another order closed them): plan again from the position now.
  }
  const auto quote = LatestRecord<md::Instrument>(*db, symbol_);
  // Without a quote, or without a finite positive tick, 1e-9 is used, which keeps the half-tick
  // test and RoundToTick on a positive step.
  const double tick = quote && std::isfinite(quote->price_tick) && quote->price_tick > 0 ? quote->price_tick : 1e-9;
  if (!working_id_.empty()) {
    if (cancelling_ && cancelling_->state != 2) return 0;
    const auto order = LatestRecord<future::Order>(*db, account_key_ + "|" + working_id_);
    if (order && order->status == static_cast<int32_t>(future::OrderStatus::ALIVE)) {
      bool stale = working_serial_ != target_serial_;
      if (!stale) {
        // The position moved by other means (another order of the account): the rest of the
        // working order must still fit what is missing, or it would overshoot.
        const auto position = LatestRecord<future::Position>(
            *db, account_key_ + "|" + std::to_string(unit_) + "|" + symbol_);
        const Holdings held = HoldingsOf(position.get());
        // missing is the signed number of lots still needed. The order is stale when none are
        // needed, when it points the other way, or when what it has left is larger. Example:
        // target 5 and net 2 give missing 3, so a buy with 4 left is cancelled and one with 3 left
        // stays.
        const int missing = target_ - (held.long_side.Total() - held.short_side.Total());
        const int signed_left = order->direction == static_cast<int32_t>(future::Direction::BUY)
                                    ? order->volume_left
                                    : -order->volume_left;
        stale = missing == 0 || (missing > 0) != (signed_left > 0) || std::abs(signed_left) > std::abs(missing);
      }
      // With tick 0.2, a new price 0.2 away is beyond the 0.1 half tick and cancels the order. If
      // no price can be had, the order stays.
      if (!stale && quote && !quote->quote_marker.empty()) {
        double price = 0.0;
        const bool priced = PriceFor(static_cast<future::Direction>(order->direction), *quote, &price);
        // The market moved away from the working order: re-price it.
        stale = priced && std::fabs(price - order->limit_price) > tick / 2;
      }
      if (!stale) return 0;
      SendCancel(working_id_);
      return 1;
    }
    // An order that is no longer alive stops being tracked, and the same call goes on to plan the
    // next order.
    if (!order) return 0;  // not published yet
    working_id_.clear();
    cancelling_.reset();
  }

  if (!quote || quote->quote_marker.empty()) return 0;
  const auto position = LatestRecord<future::Position>(
      *db, account_key_ + "|" + std::to_string(unit_) + "|" + symbol_);
  const Holdings held = HoldingsOf(position.get());
  // delta is the target minus the net lots (long minus short). Its sign gives the direction and
  // its size the lots still needed.
  const int delta = target_ - (held.long_side.Total() - held.short_side.Total());
  if (delta == 0) return 0;
  const auto direction = delta > 0 ? future::Direction::BUY : future::Direction::SELL;
  // A buy closes short lots, a sell long lots.
  const SideVolumes& closable = delta > 0 ? held.short_side : held.long_side;
  const bool split = SplitsToday(exchange_id_);
  const int need = std::abs(delta);
  int volume = 0;
  future::Offset offset = future::Offset::OPEN;
  // The first step that yields a positive volume wins, so one order never mixes offsets. Example:
  // delta -3, long today_free 1, his_free 5, steps T then Y: the result is a sell of 1 closing
  // today's lots, and the other 2 wait for a later call.
  for (const Step& step : steps_) {
    if (step.kind == 'T') {
      volume = std::min(need, closable.today_free);
      // Exchanges for which SplitsToday holds get CLOSETODAY; on the others, today's lots are
      // closed with a plain CLOSE.
      offset = split ? future::Offset::CLOSETODAY : future::Offset::CLOSE;
    } else if (step.kind == 'Y') {
      volume = std::min(need, closable.his_free);
      offset = future::Offset::CLOSE;
    } else {
      volume = need;
      offset = future::Offset::OPEN;
    }
    if (volume > 0) break;
  }
  if (volume <= 0) return 0;  // the priority allows nothing more now
  if (!md::TradesNow(*api_, symbol_)) return 0;  // hold the order until the market trades
  double price = 0.0;
  if (!PriceFor(direction, *quote, &price)) return 0;  // no price to trade at now

  auto c = std::make_shared<future::InsertOrder>();
  c->user_key = account_key_;
  c->timeout_ms = kCommandTimeoutMs;
  c->exchange_id = exchange_id_;
  c->instrument_id = instrument_id_;
  c->direction = static_cast<int32_t>(direction);
  c->offset = static_cast<int32_t>(offset);
  c->volume = volume;
  c->price_type = static_cast<int32_t>(future::PriceType::LIMIT);
  c->limit_price = RoundToTick(price, tick);
  c->time_condition = static_cast<int32_t>(future::OrderTimeCondition::GFD);
  c->volume_condition = static_cast<int32_t>(future::OrderVolumeCondition::ANY);
  c->unit_id = unit_;
  // Setting inserting_ makes the next calls wait for this insert, and working_serial_ records the
  // target this order serves.
  inserting_ = c;
  working_serial_ = target_serial_;
  api_->Request(c);
  return 1;
}

}  // namespace extension
}  // namespace ostrel
