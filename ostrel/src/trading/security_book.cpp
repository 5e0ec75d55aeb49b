/*
 * Keeps one securities account's cash, holdings and orders in memory and turns order requests and
 * quotes into fills. InsertOrder checks a request, records an order and holds the cash (buys) or
 * shares (sells) it may need. It then matches the order against the current quote or leaves it
 * alive in alive_by_symbol_, where OnQuote later fills it when a quote crosses. Each fill takes
 * the order's whole remaining volume, releases its hold and charges the actual amount plus fees.
 * Changes only mark orders, holdings or the account dirty; Flush publishes them through the host,
 * and CloseDay rolls today's figures into history between days.
 */
#include "security_book.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "book_text.h"
#include "matching.h"
#include "ostrel/enums.h"
#include "ostrel/security.h"
#include "ostrel/time.h"
#include "ostrel/trading.h"

namespace ostrel {
namespace trading {
namespace {

// Enum values as the int32_t that request and record fields carry, so comparisons need no casts.
constexpr int32_t kBuy = static_cast<int32_t>(security::Direction::BUY);
constexpr int32_t kSell = static_cast<int32_t>(security::Direction::SELL);
constexpr int32_t kLimit = static_cast<int32_t>(security::PriceType::LIMIT);
constexpr int32_t kAny = static_cast<int32_t>(security::PriceType::ANY);
constexpr int32_t kAlive = static_cast<int32_t>(security::OrderStatus::ALIVE);
constexpr int32_t kFinished = static_cast<int32_t>(security::OrderStatus::FINISHED);
constexpr int32_t kStock = static_cast<int32_t>(md::ProductClass::STOCK);
constexpr int32_t kFund = static_cast<int32_t>(md::ProductClass::FUND);
constexpr double kCent = 1e-9;  // tolerance of money comparisons

// Rounds to the nearest cent, halves away from zero: Cents(12.346) is 12.35.
double Cents(double v) { return std::round(v * 100.0) / 100.0; }

// A trading date (days since 1970-01-01) as YYYYMMDD.
std::string DateText(int64_t day) {
  // CivilFromDays splits the day count; day 0 prints as 19700101.
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(day, &y, &m, &d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld%02u%02u", static_cast<long long>(y), m, d);
  return buf;
}

}  // namespace

StockFees StockFeesOf(const md::Instrument& ins, int32_t direction, double amount) {
  // The contract's own commission is the minimum only when it is finite and positive; otherwise
  // the account-wide kSecurityMinCommission applies.
  const double minimum =
      std::isfinite(ins.commission) && ins.commission > 0.0 ? ins.commission : kSecurityMinCommission;
  StockFees fees;
  // The rate-based commission is rounded first and then raised to the minimum, so any fill whose
  // rounded commission falls below it pays the minimum.
  fees.commission = std::max(Cents(amount * kSecurityCommissionRate), minimum);
  // Funds (ETFs) pay no stamp duty.
  if (direction == kSell && ins.ins_class == kStock) fees.stamp_duty = Cents(amount * kSecurityStampDutyRate);
  return fees;
}

// `cash` becomes both today's available money and yesterday's available money and total assets, so
// the first day's profit rate has a base.
SecurityBook::SecurityBook(SecurityHost& host, std::string key, double cash, int64_t trading_day)
    : host_(host), key_(std::move(key)), trading_day_(trading_day) {
  cash_._user_key = key_;
  cash_.user_id = key_;
  cash_.currency = "CNY";
  cash_.available = cash;
  cash_.available_his = cash;
  cash_.asset_his = cash;
}

// Checks run in a fixed order and the first failure is returned: direction, price type, volume,
// contract existence and class, per-order volume cap, buy lot size, then for limit orders the tick
// and the limit-price band. Sell lot rules need holdings and are left to InsertOrder.
Outcome SecurityBook::Check(const StockOrderRequest& r, const md::Instrument* ins, const std::string& symbol) const {
  if (r.direction != kBuy && r.direction != kSell) {
    return Refuse(kResultBadArgument, "下单方向错误, 只支持 BUY 或 SELL.");
  }
  if (r.price_type != kLimit && r.price_type != kAny) {
    return Refuse(kResultBadArgument, "价格类型错误, 只支持限价 LIMIT 或市价 ANY.");
  }
  if (r.volume <= 0) {
    return Refuse(kResultBadVolume, "下单股数 " + std::to_string(r.volume) + " 错误, 必须大于 0.");
  }
  if (!ins || r.exchange_id.empty() || r.instrument_id.empty()) {
    return Refuse(kResultUnknownInstrument, "合约 " + symbol + " 不存在.");
  }
  if (ins->ins_class != kStock && ins->ins_class != kFund) {
    return Refuse(kResultUnknownInstrument, "合约 " + symbol + " 不是股票或基金, 证券账户不能交易.");
  }
  // A cap of zero or less means no cap.
  const int32_t max_volume = r.price_type == kLimit ? ins->max_limit_order_volume : ins->max_market_order_volume;
  if (max_volume > 0 && r.volume > max_volume) {
    return Refuse(kResultBadVolume, "下单股数 " + std::to_string(r.volume) + " 超过单笔最大委托股数 " +
                                        std::to_string(max_volume) + ".");
  }
  if (r.direction == kBuy && r.volume % kSecurityLot != 0) {
    return Refuse(kResultBadVolume, "买入股数 " + std::to_string(r.volume) + " 错误, 须为 " +
                                        std::to_string(kSecurityLot) + " 股的整数倍.");
  }
  if (r.price_type == kLimit) {
    const Outcome price_ok = CheckLimitPrice(r.limit_price, ins->price_tick);
    if (!price_ok.ok()) return price_ok;
    // The kCent slack lets a price equal to a limit pass despite rounding; a non-finite limit is
    // not checked.
    if ((std::isfinite(ins->upper_limit) && r.limit_price > ins->upper_limit + kCent) ||
        (std::isfinite(ins->lower_limit) && r.limit_price < ins->lower_limit - kCent)) {
      return Refuse(kResultBadPrice, "委托价格 " + Num(r.limit_price) + " 超出涨跌停价格范围 [" +
                                         Num(ins->lower_limit) + ", " + Num(ins->upper_limit) + "].");
    }
  }
  return Outcome{};
}

// Returns the existing holding or creates an empty one stamped with today's date; the exchange and
// instrument ids are used only on creation.
SecurityBook::Holding& SecurityBook::HoldingOf(const std::string& symbol, const std::string& exchange_id,
                                               const std::string& instrument_id) {
  auto it = holdings_.find(symbol);
  if (it != holdings_.end()) return it->second;
  Holding& h = holdings_[symbol];
  h.record._user_key = key_;
  h.record.user_id = key_;
  h.record.exchange_id = exchange_id;
  h.record.instrument_id = instrument_id;
  h.record.create_date = DateText(trading_day_);
  return h;
}

// Shares held before today that no sale or alive sell order has taken: shares bought today
// become sellable only on the next trading day.
int32_t SecurityBook::Sellable(const Holding& h) const {
  // Example: 500 held before today, 200 sold today and 100 in alive sell orders leaves 200; max
  // keeps the result from going negative.
  return std::max(0, h.record.volume_his - h.record.sell_volume_today - h.frozen_sell);
}

SecurityBook::Inserted SecurityBook::InsertOrder(const StockOrderRequest& r) {
  // This EXCHANGE.INSTRUMENT symbol keys holdings, alive orders and host lookups alike.
  const std::string symbol = r.exchange_id + "." + r.instrument_id;
  const std::shared_ptr<const md::Instrument> ins = host_.FindInstrument(symbol);
  Outcome checked = Check(r, ins.get(), symbol);
  // Requests that fail Check make no record, so the returned order id stays empty.
  if (!checked.ok()) return Inserted{checked, std::string()};

  int32_t sellable = 0;
  if (r.direction == kSell) {
    auto h = holdings_.find(symbol);
    sellable = h == holdings_.end() ? 0 : Sellable(h->second);
    // Odd lots are sold only all together (a sale beyond the sellable shares is a risk refusal below).
    if (r.volume <= sellable && r.volume % kSecurityLot != 0 && r.volume != sellable) {
      return Inserted{Refuse(kResultBadVolume, "卖出股数 " + std::to_string(r.volume) + " 错误, 须为 " +
                                                   std::to_string(kSecurityLot) +
                                                   " 股的整数倍, 零股须一次全部卖出."),
                      std::string()};
    }
  }

  // From here on every path leaves an order record, finished or alive, marked dirty so Flush
  // publishes it; ids count up from 1 within this book.
  const std::string id = std::to_string(next_order_++);
  OrderState& o = orders_[id];
  o.symbol = symbol;
  security::Order& rec = o.record;
  rec._user_key = key_;
  rec.user_id = key_;
  rec.exchange_id = r.exchange_id;
  rec.instrument_id = r.instrument_id;
  rec.order_id = id;
  rec.direction = r.direction;
  rec.volume_orign = r.volume;
  rec.price_type = r.price_type;
  rec.limit_price = r.price_type == kLimit ? r.limit_price : md::kNaN;
  rec.insert_date_time = host_.Now();
  rec.status = kAlive;
  rec.volume_left = r.volume;
  rec.instrument_node = host_.InstrumentLink(symbol);
  dirty_orders_.insert(id);
  Inserted out{Outcome{}, id};

  // Outside the contract's sessions nothing trades, and nothing is held.
  if (!host_.Trades(symbol)) {
    // Finish releases nothing here because holds is still false.
    out.outcome = RefuseClosed(symbol);
    Finish(o, out.outcome.text);
    return out;
  }
  const double opposite = OppositePrice(r.direction, *ins);
  // A market order needs an opposite price at least to size its cash hold.
  if (r.price_type == kAny && std::isnan(opposite)) {
    Finish(o, "已撤单: 市价单无对手价.");
    return out;
  }
  if (r.direction == kBuy) {
    // Market buys hold cash at the current opposite price; the fill may later come at another
    // price, which MatchNew checks.
    const double price = r.price_type == kLimit ? r.limit_price : opposite;
    const double amount = price * r.volume;
    const double fee = StockFeesOf(*ins, r.direction, amount).total();
    // Example: 100 shares at 10.00 with a fee of 5 need 1005.00 available.
    if (amount + fee > cash_.available + kCent) {
      const std::string msg = "可用资金不足: 需要 " + Money(amount + fee) + ", 可用 " + Money(cash_.available) + ".";
      Finish(o, msg);
      out.outcome = Refuse(kResultRiskRefused, msg);
      return out;
    }
    o.frozen_per_share = price;
    o.frozen_fee = fee;
    // The hold moves money from available into the frozen balance and frozen fee; Release reverses
    // it for the shares left.
    cash_.available -= amount + fee;
    cash_.buy_frozen_balance += amount;
    cash_.buy_frozen_fee += fee;
  } else {
    if (r.volume > sellable) {
      const std::string msg =
          "可卖股数不足: 可卖 " + std::to_string(sellable) + " 股, 委托 " + std::to_string(r.volume) + " 股.";
      Finish(o, msg);
      out.outcome = Refuse(kResultRiskRefused, msg);
      return out;
    }
    // The holding exists here because sellable was at least the positive volume.
    holdings_.at(symbol).frozen_sell += r.volume;
  }
  // holds tells Release that a hold is outstanding and must be given back once.
  o.holds = true;
  dirty_account_ = true;

  // Only orders that got a hold are listed as alive for OnQuote; Finish removes them.
  alive_by_symbol_[symbol].insert(id);
  // A quote from before the market reopened is no price to trade at: the first one after it is.
  if (host_.Stale(*ins)) {
    // The order waits in alive_by_symbol_ until OnQuote runs MatchNew on the first fresh quote.
    o.awaits_quote = true;
    return out;
  }
  MatchNew(o, *ins);
  return out;
}

void SecurityBook::MatchNew(OrderState& o, const md::Instrument& quote) {
  const security::Order& rec = o.record;
  const double price = InsertionFillPrice(rec.direction, rec.price_type, rec.limit_price, quote);
  // NaN means no fill now: a market order is then cancelled, and a limit order keeps resting.
  if (std::isnan(price)) {
    if (rec.price_type == kAny) Finish(o, "已撤单: 市价单无对手价.");
    return;
  }
  if (rec.direction == kBuy) {
    // A market buy held cash at an earlier price: the fill must still be paid for.
    const double need = price * rec.volume_left + StockFeesOf(quote, rec.direction, price * rec.volume_left).total();
    // The hold counts as available because Fill releases it before charging. Example: 1000 plus a
    // 5 fee held at 10.00 for 100 shares; a fill at 10.10 needs 1010 plus its fee, checked against
    // available plus 1005.
    const double held = o.holds ? o.frozen_per_share * rec.volume_left + o.frozen_fee : 0.0;
    if (need > cash_.available + held + kCent) {
      Finish(o, "可用资金不足: 需要 " + Money(need) + ", 可用 " + Money(cash_.available + held) + ".");
      return;
    }
  }
  Fill(o, quote, price);
}

void SecurityBook::Release(OrderState& o) {
  // The early return keeps a second Release from giving the same hold back twice.
  if (!o.holds) return;
  o.holds = false;
  const int32_t left = o.record.volume_left;
  if (o.record.direction == kBuy) {
    // Only volume_left shares are released, so Fill must call this before zeroing volume_left.
    const double amount = o.frozen_per_share * left;
    cash_.available += amount + o.frozen_fee;
    cash_.buy_frozen_balance -= amount;
    cash_.buy_frozen_fee -= o.frozen_fee;
    // Float residue below kCent snaps to zero so the published frozen figures read 0 once nothing
    // is held.
    if (std::fabs(cash_.buy_frozen_balance) < kCent) cash_.buy_frozen_balance = 0.0;
    if (std::fabs(cash_.buy_frozen_fee) < kCent) cash_.buy_frozen_fee = 0.0;
    o.frozen_fee = 0.0;
  } else {
    auto h = holdings_.find(o.symbol);
    // A sell hold only reserves shares in frozen_sell; no money moved.
    if (h != holdings_.end()) h->second.frozen_sell -= left;
  }
  dirty_account_ = true;
}

// Releases any hold, marks the record final with `msg`, drops it from the alive list and marks it
// for publishing.
void SecurityBook::Finish(OrderState& o, const std::string& msg) {
  Release(o);
  o.record.status = kFinished;
  o.record.status_msg = msg;
  auto alive = alive_by_symbol_.find(o.symbol);
  if (alive != alive_by_symbol_.end()) alive->second.erase(o.record.order_id);
  dirty_orders_.insert(o.record.order_id);
}

void SecurityBook::Fill(OrderState& o, const md::Instrument& ins, double price) {
  security::Order& rec = o.record;
  // A fill always takes the whole volume left, so each order yields at most one trade.
  const int32_t volume = rec.volume_left;
  const double amount = price * volume;
  const StockFees fees = StockFeesOf(ins, rec.direction, amount);
  const double fee = fees.total();
  Release(o);  // the held cash or shares are replaced by what the fill takes

  // A buy of a symbol not yet held creates its holding here.
  Holding& h = HoldingOf(o.symbol, rec.exchange_id, rec.instrument_id);
  security::Position& p = h.record;
  if (rec.direction == kBuy) {
    cash_.available -= amount + fee;
    cash_.buy_balance_today += amount;
    cash_.buy_fee_today += fee;
    p.volume += volume;
    p.buy_volume_today += volume;
    p.buy_balance_today += amount;
    p.buy_fee_today += fee;
    // Cost includes fees, so hold profit is net of buying costs.
    p.cost += amount + fee;
  } else {
    // Sales take out cost in proportion to the shares held before the sale. Example: 300 shares
    // costing 3030, selling 100 at 11.00 with a fee of 6: cost_out 1010, realised 1100 - 6 - 1010
    // = 84.
    const double cost_out = p.volume > 0 ? p.cost * volume / p.volume : 0.0;
    const double realised = amount - fee - cost_out;
    cash_.available += amount - fee;
    cash_.sell_balance_today += amount;
    cash_.sell_fee_today += fee;
    p.volume -= volume;
    // Selling out resets cost to zero so no rounding leftover lingers.
    p.cost = p.volume > 0 ? p.cost - cost_out : 0.0;
    p.sell_volume_today += volume;
    p.sell_balance_today += amount;
    p.sell_fee_today += fee;
    p.real_profit_today += realised;
    p.real_profit_total += realised;
  }
  // The mark follows the quote's last price when it is usable; the fill price only seeds a mark
  // that was never set.
  if (std::isfinite(ins.last_price) && ins.last_price > 0.0) h.mark = ins.last_price;
  if (std::isnan(h.mark)) h.mark = price;
  Revalue(h);

  auto trade = std::make_shared<security::Trade>();
  trade->_user_key = key_;
  trade->user_id = key_;
  // The trade is stored under this id, and the order links to it by the same key.
  trade->exchange_trade_id = host_.NextTradeId();
  trade->trade_id = trade->exchange_trade_id;
  trade->exchange_id = rec.exchange_id;
  trade->instrument_id = rec.instrument_id;
  trade->order_id = rec.order_id;
  trade->direction = rec.direction;
  trade->volume = volume;
  trade->price = price;
  trade->fee = fee;
  trade->trade_date_time = host_.Now();
  rec.trades.insert(host_.TradeLink(trade->exchange_trade_id));
  host_.Publish(std::shared_ptr<const security::Trade>(std::move(trade)));

  // Zeroed after Release and the trade; Finish then releases nothing more because holds is already
  // false.
  rec.volume_left = 0;
  Finish(o, "全部成交");
  dirty_account_ = true;
}

// Unknown ids and finished orders are refused; any alive order, resting or awaiting a quote, is
// cancelled with its hold released.
Outcome SecurityBook::CancelOrder(const std::string& order_id) {
  auto it = orders_.find(order_id);
  if (it == orders_.end()) return Refuse(kResultUnknownOrder, "委托单 " + order_id + " 不存在.");
  if (it->second.record.status == kFinished) {
    return Refuse(kResultOrderFinished, "委托单 " + order_id + " 已是最终状态, 不能撤单.");
  }
  Finish(it->second, "已撤单");
  return Outcome{};
}

void SecurityBook::OnQuote(const std::string& symbol) {
  const std::shared_ptr<const md::Instrument> ins = host_.FindInstrument(symbol);
  // Books skip symbols the host cannot find.
  if (!ins) return;
  auto alive = alive_by_symbol_.find(symbol);
  if (alive != alive_by_symbol_.end()) {
    // The ids are copied because Fill and Finish erase from this set while the loop runs.
    const std::vector<std::string> ids(alive->second.begin(), alive->second.end());
    for (const std::string& id : ids) {
      OrderState& o = orders_.at(id);
      if (o.awaits_quote) {
        // A still-stale quote leaves the order waiting; the first fresh one applies the insertion
        // rule, which may cancel a market order.
        if (host_.Stale(*ins)) continue;
        o.awaits_quote = false;
        MatchNew(o, *ins);
        continue;
      }
      // A resting order fills only when the quote crosses its limit price; otherwise NaN leaves it
      // alive.
      const double price = RestingFillPrice(o.record.direction, o.record.limit_price, *ins);
      if (!std::isnan(price)) Fill(o, *ins, price);
    }
  }
  auto h = holdings_.find(symbol);
  // An unchanged price republishes nothing: the records would read the same.
  if (h != holdings_.end() && std::isfinite(ins->last_price) && ins->last_price > 0.0 &&
      ins->last_price != h->second.mark) {
    h->second.mark = ins->last_price;
    Revalue(h->second);
  }
}

// Recomputes derived position figures from mark and the today and history fields, then marks
// position and account dirty. Example: market_value_his 1000, 500 bought today with fee 5, market
// value now 1600: profit_today 95, base 1505, rate about 0.063.
void SecurityBook::Revalue(Holding& h) {
  security::Position& p = h.record;
  if (std::isfinite(h.mark)) {
    p.last_price = h.mark;
    p.market_value = p.volume * h.mark;
  }
  p.hold_profit = p.volume > 0 ? p.market_value - p.cost : 0.0;
  p.profit_today = p.market_value - p.market_value_his - p.buy_balance_today - p.buy_fee_today +
                   p.sell_balance_today - p.sell_fee_today;
  p.float_profit_today = p.profit_today - p.real_profit_today;
  const double base = p.market_value_his + p.buy_balance_today + p.buy_fee_today;
  p.profit_rate_today = base > 0.0 ? p.profit_today / base : 0.0;
  p.profit_total = p.real_profit_total + p.hold_profit;
  // The invested base adds to the current cost any past buying beyond the cost carried from before
  // today, floored at zero.
  const double invested = p.cost + std::max(0.0, p.buy_balance_his + p.buy_fee_his - p.cost_his);
  p.profit_rate_total = invested > 0.0 ? p.profit_total / invested : 0.0;
  dirty_holdings_.insert(p.exchange_id + "." + p.instrument_id);
  dirty_account_ = true;
}

void SecurityBook::CloseDay(int64_t next_day) {
  // Alive orders finish first so their holds return before the history figures are taken.
  for (auto& [id, o] : orders_) {
    if (o.record.status == kAlive) Finish(o, "已撤单: 交易日结束");
  }
  for (auto& [symbol, h] : holdings_) {
    security::Position& p = h.record;
    // Copying volume into volume_his is what makes today's buys sellable on the next day.
    p.volume_his = p.volume;
    p.buy_volume_his += p.buy_volume_today;
    p.buy_balance_his += p.buy_balance_today;
    p.buy_fee_his += p.buy_fee_today;
    p.sell_volume_his += p.sell_volume_today;
    p.sell_balance_his += p.sell_balance_today;
    p.sell_fee_his += p.sell_fee_today;
    p.buy_volume_today = 0;
    p.buy_balance_today = 0.0;
    p.buy_fee_today = 0.0;
    p.sell_volume_today = 0;
    p.sell_balance_today = 0.0;
    p.sell_fee_today = 0.0;
    p.shared_volume_today = 0;
    p.devidend_balance_today = 0.0;
    p.real_profit_today = 0.0;
    p.cost_his = p.cost;
    p.market_value_his = p.market_value;
    p.real_profit_total_his = p.real_profit_total;
    // With today's figures zeroed and market_value_his equal to market_value, Revalue yields a
    // profit_today of zero.
    Revalue(h);
  }
  double market_value = 0.0;
  for (const auto& [symbol, h] : holdings_) market_value += h.record.market_value;
  cash_.available_his = cash_.available;
  // Yesterday's total assets are the base of the next day's profit rate in Flush.
  cash_.asset_his = cash_.available + cash_.buy_frozen_balance + cash_.buy_frozen_fee + market_value;
  cash_.buy_balance_today = 0.0;
  cash_.buy_fee_today = 0.0;
  cash_.sell_balance_today = 0.0;
  cash_.sell_fee_today = 0.0;
  cash_.dividend_balance_today = 0.0;
  trading_day_ = next_day;
  dirty_account_ = true;
}

void SecurityBook::TouchAll() {
  // Marks every record for republishing so the next Flush sends the whole book.
  for (const auto& [id, o] : orders_) dirty_orders_.insert(id);
  for (const auto& [symbol, h] : holdings_) dirty_holdings_.insert(symbol);
  dirty_account_ = true;
}

void SecurityBook::Flush() {
  // Each dirty record is published once as a snapshot copy, then the marks are cleared; with
  // nothing dirty Flush publishes nothing.
  for (const std::string& id : dirty_orders_) {
    host_.Publish(std::make_shared<const security::Order>(orders_.at(id).record));
  }
  dirty_orders_.clear();
  for (const std::string& symbol : dirty_holdings_) {
    host_.Publish(std::make_shared<const security::Position>(holdings_.at(symbol).record));
  }
  dirty_holdings_.clear();
  if (!dirty_account_) return;
  dirty_account_ = false;
  // Account totals are summed from the holdings on every publish; cash_ keeps only the money
  // figures.
  auto a = std::make_shared<security::Account>(cash_);
  for (const auto& [symbol, h] : holdings_) {
    const security::Position& p = h.record;
    a->market_value += p.market_value;
    a->cost += p.cost;
    a->hold_profit += p.hold_profit;
    a->float_profit_today += p.float_profit_today;
    a->real_profit_today += p.real_profit_today;
    a->profit_today += p.profit_today;
  }
  // Assets count held buy money as the account's own; profit_today over yesterday's assets gives
  // the day's rate.
  a->asset = a->available + a->buy_frozen_balance + a->buy_frozen_fee + a->market_value;
  a->profit_rate_today = a->asset_his > 0.0 ? a->profit_today / a->asset_his : 0.0;
  // Today's sale proceeds are not withdrawable before the next trading day.
  a->drawable = std::max(0.0, a->available - (a->sell_balance_today - a->sell_fee_today));
  host_.Publish(std::shared_ptr<const security::Account>(std::move(a)));
}

}  // namespace trading
}  // namespace ostrel
