/*
 * Keeps a simulated futures and options account. It checks and books orders, matches them against
 * quotes the host supplies, and holds funds per trading unit and holdings per symbol and unit. An
 * accepted order freezes funds if it opens, or closable lots if it closes. A fill releases its
 * share of the freeze and books cost, commission, premium and close profit; a cancel, an IOC
 * remainder or the day's end releases the rest. Changes only mark orders, holdings and the account
 * dirty; `Flush` builds and publishes their records through the host, except trades and rates,
 * which go out at once. `CloseDay` expires alive orders, settles expired contracts and rolls the
 * day into history.
 */
#include "account_book.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "history_json.h"
#include "book_text.h"
#include "matching.h"
#include "trading_day.h"
#include "ostrel/enums.h"
#include "ostrel/trading.h"

namespace ostrel {
namespace trading {
namespace {

using future::Direction;
using future::Offset;
using future::OrderStatus;
using future::OrderTimeCondition;
using future::OrderVolumeCondition;
using future::PriceType;

// Enum values as `int32_t`, to compare directly with request and record fields.
constexpr int32_t kBuy = static_cast<int32_t>(Direction::BUY);
constexpr int32_t kSell = static_cast<int32_t>(Direction::SELL);
constexpr int32_t kOpen = static_cast<int32_t>(Offset::OPEN);
constexpr int32_t kClose = static_cast<int32_t>(Offset::CLOSE);
constexpr int32_t kCloseToday = static_cast<int32_t>(Offset::CLOSETODAY);
constexpr int32_t kLimit = static_cast<int32_t>(PriceType::LIMIT);
constexpr int32_t kAny = static_cast<int32_t>(PriceType::ANY);
constexpr int32_t kIoc = static_cast<int32_t>(OrderTimeCondition::IOC);
constexpr int32_t kGfd = static_cast<int32_t>(OrderTimeCondition::GFD);
constexpr int32_t kVolAny = static_cast<int32_t>(OrderVolumeCondition::ANY);
constexpr int32_t kVolAll = static_cast<int32_t>(OrderVolumeCondition::ALL);
constexpr int32_t kAlive = static_cast<int32_t>(OrderStatus::ALIVE);
constexpr int32_t kFinished = static_cast<int32_t>(OrderStatus::FINISHED);
constexpr int32_t kFuture = static_cast<int32_t>(md::ProductClass::FUTURE);
constexpr int32_t kOption = static_cast<int32_t>(md::ProductClass::OPTION);

// Money comparisons allow for the rounding of sums of products.
constexpr double kMoneyEpsilon = 1e-6;

// Texts of the order states the venue sets.
const char* const kMsgAccepted = "未成交";
const char* const kMsgPartFilled = "部分成交";
const char* const kMsgFilled = "全部成交";
const char* const kMsgCancelled = "已撤单";
const char* const kMsgNoOpposite = "已撤单: 没有对手价";
const char* const kMsgNotImmediate = "已撤单: 不能立即成交";
const char* const kMsgRestCancelled = "部分成交, 剩余已撤单";
const char* const kMsgDayEnd = "已撤单: 交易日结束";

// A symbol without a dot gives the whole text as both exchange and instrument.
void SplitSymbol(const std::string& symbol, std::string* exchange, std::string* instrument) {
  const auto dot = symbol.find('.');
  if (dot == std::string::npos) {
    *exchange = symbol;
    *instrument = symbol;
  } else {
    *exchange = symbol.substr(0, dot);
    *instrument = symbol.substr(dot + 1);
  }
}

// Exchange and instrument of a rate setting's symbol, which must have both.
Outcome SplitRateSymbol(const std::string& symbol, std::string* exchange, std::string* instrument) {
  SplitSymbol(symbol, exchange, instrument);
  // "SHFE." or ".rb" are refused as well as a symbol with no dot.
  if (symbol.find('.') == std::string::npos || exchange->empty() || instrument->empty()) {
    return Refuse(kResultBadArgument, "合约代码 " + symbol + " 错误, 应为 交易所.合约.");
  }
  return Outcome{};
}

// SHFE and INE keep today's and older positions apart (CLOSE closes older, CLOSETODAY today's).
bool SplitsToday(const std::string& exchange) { return exchange == "SHFE" || exchange == "INE"; }

bool Finite(double v) { return std::isfinite(v); }

// The refusal of an opening order the available funds do not cover.
std::string ShortOfFunds(double need, double available) {
  return "资金不足, 开仓需要 " + Money(need) + ", 可用资金 " + Money(available) + ".";
}

// Contract size of an instrument; 1 when it has none usable.
double VolumeMultiple(const md::Instrument& ins) {
  return Finite(ins.volume_multiple) && ins.volume_multiple > 0 ? ins.volume_multiple : 1.0;
}

// Side of the position an order acts on: an opening buy or a closing sell act on the long side.
int SideOf(int32_t direction, int32_t offset) {
  // 0 is the long side and 1 the short side. Buy-open and sell-close act on the long side;
  // sell-open and buy-close act on the short side.
  const bool buy = direction == kBuy;
  return (offset == kOpen) == buy ? 0 : 1;
}

}  // namespace

AccountBook::AccountBook(BookHost& host, std::string key, double balance, int64_t trading_day)
    : host_(host), key_(std::move(key)), trading_day_(trading_day), pre_balance_(balance) {
  // Unit 0 always exists, so the whole account is built and published even before any order.
  units_[0];
}

// ---------------------------------------------------------------------------------------------
// Rates and lookups

double AccountBook::MarginPerLot(const std::string& instrument_id, const md::Instrument* ins) const {
  // A rate override wins unless it is NaN, then the instrument's margin. NaN means no margin data,
  // which makes an opening order that needs margin refused.
  auto it = rates_.find(instrument_id);
  if (it != rates_.end() && !std::isnan(it->second.margin)) return it->second.margin;
  return ins ? ins->margin : md::kNaN;
}

double AccountBook::CommissionPerLot(const std::string& instrument_id, const md::Instrument* ins,
                                     int32_t offset) const {
  // Slot 0 is OPEN, 1 is CLOSE and 2 is CLOSETODAY. The instrument's single commission applies to
  // every offset when no override is set.
  const int k = offset == kOpen ? 0 : offset == kCloseToday ? 2 : 1;
  auto it = rates_.find(instrument_id);
  if (it != rates_.end() && !std::isnan(it->second.commission[k])) return it->second.commission[k];
  const double c = ins ? ins->commission : md::kNaN;
  return Finite(c) ? c : 0.0;  // a contract without commission data charges none
}

// Looks up only; it never creates a holding.
AccountBook::Holding* AccountBook::FindHolding(const std::string& symbol, int32_t unit) {
  auto it = holdings_.find(HoldingKey(symbol, unit));
  return it == holdings_.end() ? nullptr : &it->second;
}

void AccountBook::NameHolding(Holding& h) const {
  h.symbol = h.exchange_id + "." + h.instrument_id;
  h.record_key = future::PositionBase::MakeKey(key_, h.unit, h.symbol);
}

// Creates the holding on first use. The contract size and option flag are set only at creation,
// and only when the instrument is known.
AccountBook::Holding& AccountBook::HoldingOf(const std::string& symbol, int32_t unit, const md::Instrument* ins) {
  auto [it, added] = holdings_.try_emplace(HoldingKey(symbol, unit));
  Holding& h = it->second;
  if (added) {
    h.unit = unit;
    SplitSymbol(symbol, &h.exchange_id, &h.instrument_id);
    NameHolding(h);
    if (ins) {
      h.multiple = VolumeMultiple(*ins);
      h.option = ins->ins_class == kOption;
    }
  }
  return h;
}

AccountBook::Funds& AccountBook::FundsOf(int32_t unit) { return units_[unit]; }

// Exchanges that split today's lots count either today's or older lots, by offset; others count
// all lots. Either way, lots frozen by alive closing orders are taken off. Example, split: his 3,
// frozen_his 1, CLOSE gives 2.
int32_t AccountBook::Closable(const Holding* h, int32_t side, int32_t offset, bool split_today) const {
  if (!h) return 0;
  const Side& s = h->sides[side];
  if (split_today) {
    return offset == kCloseToday ? s.today - s.frozen_today : s.his - s.frozen_his;
  }
  return s.volume() - s.frozen_his - s.frozen_today;
}

// Ids are consecutive numbers. Once any client has chosen its own id, each number is first checked
// against known ids and skipped if taken.
std::string AccountBook::NextOrderId() {
  for (;;) {
    std::string id = std::to_string(next_order_++);
    // Numbers are taken only by the venue unless a client chose an id of its own.
    if (!client_ids_ || !Known(id)) return id;
  }
}

bool AccountBook::Known(const std::string& order_id) const {
  return orders_.count(order_id) != 0 || KnownFinished(order_id);
}

// The id as a number, only if it is plain decimal with no leading zero, has at most 18 digits
// (fits `int64_t`) and is below `next_order_`; otherwise -1. With `next_order_` at 10, "5" gives
// 5, while "007" and "12" give -1.
int64_t AccountBook::GivenNumber(const std::string& id) const {
  if (id.empty() || id.size() > 18 || (id[0] == '0' && id.size() > 1)) return -1;
  int64_t n = 0;
  for (char ch : id) {
    if (ch < '0' || ch > '9') return -1;
    n = n * 10 + (ch - '0');
  }
  return n < static_cast<int64_t>(next_order_) ? n : -1;
}

bool AccountBook::KnownFinished(const std::string& order_id) const {
  const int64_t n = GivenNumber(order_id);
  // Finished numeric ids live in the compact vector; every other finished id lives in the
  // `finished_` map.
  if (n >= 0 && n < static_cast<int64_t>(finished_numbers_.size()) && finished_numbers_[n] != 0) return true;
  return !finished_.empty() && finished_.count(order_id) != 0;
}

// Stores unit + 1 in an `int8_t`, so 0 means absent; units above 126 would not fit and go to the
// map. The vector grows to `next_order_`, which always exceeds `n`, because `GivenNumber` requires
// it.
void AccountBook::KeepFinished(const std::string& order_id, int32_t unit) {
  const int64_t n = GivenNumber(order_id);
  if (n < 0 || unit < 0 || unit > 126) {
    finished_.emplace(order_id, unit);
    return;
  }
  if (n >= static_cast<int64_t>(finished_numbers_.size())) finished_numbers_.resize(next_order_, 0);
  finished_numbers_[n] = static_cast<int8_t>(unit + 1);
}

// ---------------------------------------------------------------------------------------------
// Orders

Outcome AccountBook::CheckOrder(const OrderRequest& r, const md::Instrument* ins) const {
  // Pure checking, with no change to the book. Checks run in this order and the first failure is
  // returned, so an unknown instrument is reported before price or id problems.
  const std::string symbol = r.exchange_id + "." + r.instrument_id;
  if (r.direction != kBuy && r.direction != kSell) {
    return Refuse(kResultBadArgument, "下单方向错误, 只支持 BUY 或 SELL.");
  }
  if (r.offset != kOpen && r.offset != kClose && r.offset != kCloseToday) {
    return Refuse(kResultBadArgument, "开平标志错误, 只支持 OPEN, CLOSE 或 CLOSETODAY.");
  }
  if (r.price_type != kLimit && r.price_type != kAny) {
    return Refuse(kResultBadArgument, "价格类型错误, 只支持限价 LIMIT 或市价 ANY.");
  }
  if (r.time_condition != kGfd && r.time_condition != kIoc) {
    return Refuse(kResultBadArgument, "有效期类型错误, 只支持 GFD 或 IOC.");
  }
  if (r.volume_condition != kVolAny && r.volume_condition != kVolAll) {
    return Refuse(kResultBadArgument, "成交量类型错误, 只支持 ANY 或 ALL.");
  }
  if (r.unit_id < 0 || r.unit_id > 99) {
    return Refuse(kResultBadArgument, "交易单元 " + std::to_string(r.unit_id) + " 错误, 仅支持 0 - 99.");
  }
  if (r.volume <= 0) {
    return Refuse(kResultBadVolume, "下单数量 " + std::to_string(r.volume) + " 错误, 必须大于 0.");
  }
  if (!ins || r.exchange_id.empty() || r.instrument_id.empty()) {
    return Refuse(kResultUnknownInstrument, "合约 " + symbol + " 不存在.");
  }
  if (ins->expired) return Refuse(kResultUnknownInstrument, "合约 " + symbol + " 已到期, 不能交易.");
  if (ins->ins_class != kFuture && ins->ins_class != kOption) {
    return Refuse(kResultUnknownInstrument, "合约 " + symbol + " 不是期货或期权合约, 不能交易.");
  }
  // A maximum of 0 or less means the instrument sets no limit.
  const int32_t max_volume = r.price_type == kLimit ? ins->max_limit_order_volume : ins->max_market_order_volume;
  if (max_volume > 0 && r.volume > max_volume) {
    return Refuse(kResultBadVolume, "下单数量 " + std::to_string(r.volume) + " 超过单笔最大下单数量 " +
                                        std::to_string(max_volume) + ".");
  }
  if (r.price_type == kLimit) {
    // `CheckLimitPrice` checks the price against the tick. The price-limit test below allows 1e-9
    // for rounding and skips a non-finite limit.
    const Outcome price_ok = CheckLimitPrice(r.limit_price, ins->price_tick);
    if (!price_ok.ok()) return price_ok;
    if ((Finite(ins->upper_limit) && r.limit_price > ins->upper_limit + 1e-9) ||
        (Finite(ins->lower_limit) && r.limit_price < ins->lower_limit - 1e-9)) {
      return Refuse(kResultBadPrice, "委托价格 " + Num(r.limit_price) + " 超出涨跌停板 [" + Num(ins->lower_limit) +
                                         ", " + Num(ins->upper_limit) + "].");
    }
  }
  if (r.offset == kCloseToday && !SplitsToday(r.exchange_id)) {
    return Refuse(kResultBadArgument, "合约 " + symbol + " 不支持平今 CLOSETODAY, 仅上期所和上期能源合约区分平今平昨.");
  }
  // Duplicates are checked against alive orders and orders already finished and flushed.
  if (!r.order_id.empty() && Known(r.order_id)) {
    return Refuse(kResultDuplicateOrderId, "委托单号 " + r.order_id + " 重复.");
  }
  const bool option = ins->ins_class == kOption;
  // An option buyer pays premium instead of margin, so margin data is required only for futures
  // opens and option sell-opens.
  const bool needs_margin = r.offset == kOpen && (!option || r.direction == kSell);
  if (needs_margin && !Finite(MarginPerLot(r.instrument_id, ins))) {
    return Refuse(kResultBadArgument, "合约 " + symbol + " 缺少保证金数据, 不能开仓.");
  }
  return Outcome{};
}

// A request that fails `CheckOrder` leaves no record. Past it, an order record always exists and
// is marked dirty, even when it is then refused for a closed market or risk; such an order is
// published finished by `Flush`.
AccountBook::Inserted AccountBook::InsertOrder(const OrderRequest& r) {
  const std::string symbol = r.exchange_id + "." + r.instrument_id;
  const std::shared_ptr<const md::Instrument> ins = host_.FindInstrument(symbol);
  Inserted out;
  out.outcome = CheckOrder(r, ins.get());
  if (!out.outcome.ok()) return out;
  // The first order past validation ends the opening period, in which transfers adjust
  // `pre_balance_` instead of counting as deposits.
  opening_ = false;

  // From now on `NextOrderId` must check its numbers against client-chosen ids.
  if (!r.order_id.empty()) client_ids_ = true;
  const std::string id = r.order_id.empty() ? NextOrderId() : r.order_id;
  OrderState& o = orders_[id];
  o.symbol = symbol;
  o.option = ins->ins_class == kOption;
  o.multiple = VolumeMultiple(*ins);
  future::Order& rec = o.record;
  rec._user_key = key_;
  rec.investor_id = key_;
  rec.user_id = key_;
  rec.exchange_id = r.exchange_id;
  rec.instrument_id = r.instrument_id;
  rec.order_id = id;
  rec.direction = r.direction;
  rec.offset = r.offset;
  rec.price_type = r.price_type;
  // Market orders carry a limit price of 0 and are always IOC.
  rec.limit_price = r.price_type == kLimit ? r.limit_price : 0.0;
  rec.volume_orign = r.volume;
  rec.volume_left = r.volume;
  rec.volume_condition = r.volume_condition;
  rec.time_condition = r.price_type == kAny ? kIoc : r.time_condition;
  rec.insert_date_time = host_.Now();
  rec.unit_id = r.unit_id;
  rec.instrument_node = host_.InstrumentLink(symbol);
  out.order_id = id;
  dirty_orders_.insert(id);

  // Outside the contract's sessions nothing trades, and nothing is frozen.
  if (!host_.Trades(symbol)) {
    out.outcome = RefuseClosed(symbol);
    rec.status = kFinished;
    rec.last_msg = out.outcome.text;
    return out;
  }

  Funds& funds = FundsOf(r.unit_id);
  const int side = SideOf(r.direction, r.offset);
  // The opposite quote is the premium basis for a market option buy.
  const double opposite = OppositePrice(r.direction, *ins);

  // Risk: funds for an opening order, closable volume for a closing one.
  if (r.offset == kOpen) {
    const bool needs_margin = !o.option || r.direction == kSell;
    o.frozen_margin_lot = needs_margin ? MarginPerLot(r.instrument_id, ins.get()) : 0.0;
    o.frozen_commission_lot = CommissionPerLot(r.instrument_id, ins.get(), kOpen);
    if (o.option && r.direction == kBuy) {
      const double basis = r.price_type == kLimit ? r.limit_price : opposite;
      o.frozen_premium_lot = Finite(basis) ? basis * o.multiple : 0.0;
    }
    // Example: margin 1000 and commission 5 per lot, volume 2, gives a need of 2010, compared with
    // the whole account's available funds.
    const double need = (o.frozen_margin_lot + o.frozen_commission_lot + o.frozen_premium_lot) * r.volume;
    const double available = WholeAvailable();
    if (need > available + kMoneyEpsilon) {
      const std::string reason = ShortOfFunds(need, available);
      // The refused order is finished at once, and its per-lot amounts are cleared.
      o.frozen_margin_lot = o.frozen_commission_lot = o.frozen_premium_lot = 0.0;
      rec.status = kFinished;
      rec.last_msg = reason;
      out.outcome = Refuse(kResultRiskRefused, reason);
      return out;
    }
  } else {
    const bool split = SplitsToday(r.exchange_id);
    Holding* h = FindHolding(symbol, r.unit_id);
    const int32_t closable = Closable(h, side, r.offset, split);
    // A missing holding gives 0 closable, so any volume is refused here before `h` is used below.
    if (r.volume > closable) {
      const std::string reason = "平仓手数不足, 委托 " + std::to_string(r.volume) + " 手, 可平 " +
                                 std::to_string(std::max(closable, 0)) + " 手.";
      rec.status = kFinished;
      rec.last_msg = reason;
      out.outcome = Refuse(kResultRiskRefused, reason);
      return out;
    }
    Side& s = h->sides[side];
    if (split) {
      (r.offset == kCloseToday ? o.frozen_today : o.frozen_his) = r.volume;
    } else {
      // Without split lots, history is frozen first, then today's lots. Example: his 3, frozen_his
      // 1, volume 3 freezes 2 history lots and 1 of today's.
      o.frozen_his = std::min(r.volume, s.his - s.frozen_his);
      o.frozen_today = r.volume - o.frozen_his;
    }
    s.frozen_his += o.frozen_his;
    s.frozen_today += o.frozen_today;
    o.frozen_commission_lot = CommissionPerLot(r.instrument_id, ins.get(), r.offset);
    dirty_holdings_.insert(HoldingKey(symbol, r.unit_id));
  }

  // Accepted: freeze, then match against the quote as it stands.
  funds.frozen_margin += o.frozen_margin_lot * r.volume;
  funds.frozen_commission += o.frozen_commission_lot * r.volume;
  funds.frozen_premium += o.frozen_premium_lot * r.volume;
  ++funds.alive_orders;
  rec.status = kAlive;
  rec.exchange_order_id = id;
  rec.last_msg = kMsgAccepted;
  // The sequence orders the alive orders of a symbol; `Finish` removes an order from that list by
  // it.
  o.seq = ++next_seq_;
  alive_by_symbol_[symbol].emplace(o.seq, &o);
  dirty_account_ = true;

  // A quote from before the market reopened is no price to trade at: the first one after it is.
  if (host_.Stale(*ins)) {
    // The order stays alive with its freeze. `OnQuote` weighs its funds again and matches it at
    // the first fresh quote.
    o.awaits_quote = true;
    return out;
  }
  MatchNew(o, *ins);
  return out;
}

// Matches a new order against the current quote. An ALL-volume order fills completely or not at
// all. An IOC or market order that is still alive afterwards has its remainder released and is
// finished: as partly filled, as having no opposite price (NaN), or as not tradable at once.
void AccountBook::MatchNew(OrderState& o, const md::Instrument& quote) {
  future::Order& rec = o.record;
  const double opposite = OppositePrice(rec.direction, quote);
  const double price = InsertionFillPrice(rec.direction, rec.price_type, rec.limit_price, quote);
  int32_t fill = FillableVolume(price, rec.volume_left);
  if (rec.volume_condition == kVolAll && fill < rec.volume_left) fill = 0;
  if (fill > 0) Fill(o, fill, price);
  if (rec.status == kAlive && (rec.time_condition == kIoc || rec.price_type == kAny)) {
    const char* msg = rec.volume_left < rec.volume_orign ? kMsgRestCancelled
                      : std::isnan(opposite)             ? kMsgNoOpposite
                                                         : kMsgNotImmediate;
    ReleaseRest(o);
    Finish(o, msg);
  }
}

// For an order that waited for a fresh quote. A closing order keeps its frozen lots and passes. An
// opening order's freeze is released and recomputed at this quote for its remaining volume. If
// funds fall short it is finished and false is returned, so it is not matched.
bool AccountBook::HoldAtQuote(OrderState& o, const md::Instrument& quote) {
  future::Order& rec = o.record;
  if (rec.offset != kOpen) return true;
  // What the order holds is the account's again while it is weighed anew.
  ReleaseRest(o);
  const bool needs_margin = !o.option || rec.direction == kSell;
  const double margin = needs_margin ? MarginPerLot(rec.instrument_id, &quote) : 0.0;
  // A non-finite margin at this quote keeps the margin lot frozen at arrival.
  if (Finite(margin)) o.frozen_margin_lot = margin;
  o.frozen_commission_lot = CommissionPerLot(rec.instrument_id, &quote, kOpen);
  if (o.option && rec.direction == kBuy) {
    // The price it fills at now, else (it rests) its limit, as on arrival.
    double basis = InsertionFillPrice(rec.direction, rec.price_type, rec.limit_price, quote);
    if (!Finite(basis) && rec.price_type == kLimit) basis = rec.limit_price;
    o.frozen_premium_lot = Finite(basis) ? basis * o.multiple : 0.0;
  }
  const int32_t left = rec.volume_left;
  const double need = (o.frozen_margin_lot + o.frozen_commission_lot + o.frozen_premium_lot) * left;
  const double available = WholeAvailable();
  if (need > available + kMoneyEpsilon) {
    o.frozen_margin_lot = o.frozen_commission_lot = o.frozen_premium_lot = 0.0;
    Finish(o, ShortOfFunds(need, available));
    return false;
  }
  Funds& funds = FundsOf(rec.unit_id);
  funds.frozen_margin += o.frozen_margin_lot * left;
  funds.frozen_commission += o.frozen_commission_lot * left;
  funds.frozen_premium += o.frozen_premium_lot * left;
  return true;
}

// Books `volume` lots at `price`. `money` is the traded value, price × volume × contract size.
void AccountBook::Fill(OrderState& o, int32_t volume, double price) {
  future::Order& rec = o.record;
  const std::shared_ptr<const md::Instrument> ins = host_.FindInstrument(o.symbol);
  Funds& funds = FundsOf(rec.unit_id);
  Holding& h = HoldingOf(o.symbol, rec.unit_id, ins.get());
  const int side = SideOf(rec.direction, rec.offset);
  Side& s = h.sides[side];
  const double sign = side == 0 ? 1.0 : -1.0;
  const double money = price * volume * h.multiple;

  // What was frozen for these lots goes; what they cost is booked.
  funds.frozen_margin -= o.frozen_margin_lot * volume;
  funds.frozen_commission -= o.frozen_commission_lot * volume;
  funds.frozen_premium -= o.frozen_premium_lot * volume;
  // The commission booked uses current rates, which may differ from the amount frozen at
  // insertion.
  const double commission = CommissionPerLot(rec.instrument_id, ins.get(), rec.offset) * volume;
  funds.commission += commission;

  if (rec.offset == kOpen) {
    s.today += volume;
    s.today_open_cost += money;
    // Buying an option pays its premium and writing one receives it.
    if (h.option) funds.premium += rec.direction == kBuy ? -money : money;
  } else {
    // Closing lots come from frozen history lots first, then today's. History lots are measured
    // against position cost, which `CloseDay` resets to the last valuation, and today's against
    // open cost. Example, long, size 10, his 2 at position cost 2000: closing 1 at 105 gives 105 ×
    // 1 × 10 - 1000 = 50.
    const int32_t from_his = std::min(volume, o.frozen_his);
    const int32_t from_today = volume - from_his;
    o.frozen_his -= from_his;
    o.frozen_today -= from_today;
    s.frozen_his -= from_his;
    s.frozen_today -= from_today;
    double close_profit = 0.0;
    if (from_his > 0) {
      const double open_lot = s.his_open_cost / s.his;
      const double position_lot = s.his_position_cost / s.his;
      close_profit += sign * (price * from_his * h.multiple - position_lot * from_his);
      s.his -= from_his;
      // A side emptied of lots gets cost 0, which drops the rounding residue of the subtractions.
      s.his_open_cost = s.his == 0 ? 0.0 : s.his_open_cost - open_lot * from_his;
      s.his_position_cost = s.his == 0 ? 0.0 : s.his_position_cost - position_lot * from_his;
    }
    if (from_today > 0) {
      const double open_lot = s.today_open_cost / s.today;
      close_profit += sign * (price * from_today * h.multiple - open_lot * from_today);
      s.today -= from_today;
      s.today_open_cost = s.today == 0 ? 0.0 : s.today_open_cost - open_lot * from_today;
    }
    if (h.option) {
      // An option's result is in its premium and market value, not in close profit.
      funds.premium += rec.direction == kSell ? money : -money;
    } else {
      s.close_profit += close_profit;
      funds.close_profit += close_profit;
    }
  }
  // A holding with no mark takes the fill price; `Revalue` then prefers a finite last price.
  if (std::isnan(h.mark)) h.mark = price;
  Revalue(h);

  // The trade, linked into the order's version that lowers volume_left.
  ++o.fills;
  auto trade = std::make_shared<future::Trade>();
  trade->_user_key = key_;
  trade->user_id = key_;
  // The trade id is the order id plus the fill count: "12-1", "12-2".
  trade->exchange_trade_id = rec.order_id + "-" + std::to_string(o.fills);
  trade->exchange_id = rec.exchange_id;
  trade->instrument_id = rec.instrument_id;
  trade->aux_order_id = rec.order_id;
  trade->order_id = rec.order_id;
  trade->direction = rec.direction;
  trade->offset = rec.offset;
  trade->volume = volume;
  trade->price = price;
  trade->trade_date_time = host_.Now();
  trade->commission = commission;
  trade->seqno = ++trade_seq_;
  trade->unit_id = rec.unit_id;

  const int32_t filled_before = rec.volume_orign - rec.volume_left;
  // Volume-weighted average: 2 lots at 100, then 1 at 103, gives (200 + 103) / 3 = 101.
  rec.trade_price = filled_before == 0 ? price
                                       : (rec.trade_price * filled_before + price * volume) / (filled_before + volume);
  rec.volume_left -= volume;
  std::string trade_key = trade->GetKey();
  rec.trades.insert(host_.TradeLink(trade_key));
  if (rec.volume_left == 0) {
    Finish(o, kMsgFilled);
  } else {
    rec.last_msg = kMsgPartFilled;
  }

  std::shared_ptr<const future::Trade> published = std::move(trade);
  // The trade goes to the host at once, unlike orders and positions, which wait for `Flush`.
  host_.AppendTradeHistory(published);
  host_.Publish(std::move(published), std::move(trade_key));
  dirty_orders_.insert(rec.order_id);
  dirty_holdings_.insert(HoldingKey(o.symbol, rec.unit_id));
  dirty_account_ = true;
}

// Releases the funds frozen for `volume_left` and the lots frozen on the holding, without changing
// the order's status. Callers follow it with `Finish`, or refreeze as `HoldAtQuote` does.
void AccountBook::ReleaseRest(OrderState& o) {
  future::Order& rec = o.record;
  const int32_t left = rec.volume_left;
  Funds& funds = FundsOf(rec.unit_id);
  funds.frozen_margin -= o.frozen_margin_lot * left;
  funds.frozen_commission -= o.frozen_commission_lot * left;
  funds.frozen_premium -= o.frozen_premium_lot * left;
  if (o.frozen_his > 0 || o.frozen_today > 0) {
    Holding* h = FindHolding(o.symbol, rec.unit_id);
    if (h) {
      Side& s = h->sides[SideOf(rec.direction, rec.offset)];
      s.frozen_his -= o.frozen_his;
      s.frozen_today -= o.frozen_today;
      dirty_holdings_.insert(HoldingKey(o.symbol, rec.unit_id));
    }
    o.frozen_his = o.frozen_today = 0;
  }
  dirty_account_ = true;
}

void AccountBook::Finish(OrderState& o, const std::string& msg) {
  future::Order& rec = o.record;
  rec.status = kFinished;
  rec.last_msg = msg;
  dirty_orders_.insert(rec.order_id);
  // The symbol's map stays: OnQuote may be walking it.
  auto list = alive_by_symbol_.find(o.symbol);
  if (list != alive_by_symbol_.end()) list->second.erase(o.seq);
  Funds& funds = FundsOf(rec.unit_id);
  // The unit's alive count falls with each finished order.
  if (--funds.alive_orders <= 0) {
    // Nothing is frozen without alive orders: drop the rounding residue of the sums.
    funds.alive_orders = 0;
    funds.frozen_margin = funds.frozen_commission = funds.frozen_premium = 0.0;
  }
}

// Distinguishes an id never seen from one already final. A final order may still sit in `orders_`
// until the next `Flush`, or be known only through the finished records.
Outcome AccountBook::CancelOrder(const std::string& order_id) {
  auto it = orders_.find(order_id);
  if (it == orders_.end() && !KnownFinished(order_id)) {
    return Refuse(kResultUnknownOrder, "委托单 " + order_id + " 不存在.");
  }
  if (it == orders_.end() || it->second.record.status != kAlive) {
    return Refuse(kResultOrderFinished, "委托单 " + order_id + " 已是最终状态, 不能撤单.");
  }
  OrderState& o = it->second;
  ReleaseRest(o);
  Finish(o, kMsgCancelled);
  return Outcome{};
}

// Resting orders of the symbol are matched first, in the list's order, and then every holding of
// the symbol is revalued.
void AccountBook::OnQuote(const std::string& symbol) {
  const std::shared_ptr<const md::Instrument> ins = host_.FindInstrument(symbol);
  if (!ins) return;
  auto alive = alive_by_symbol_.find(symbol);
  if (alive != alive_by_symbol_.end()) {
    auto& resting = alive->second;
    for (auto it = resting.begin(); it != resting.end();) {
      OrderState& o = *it->second;
      ++it;  // a fill that finishes the order erases its own entry, and no other
      if (o.record.status != kAlive) continue;
      if (o.awaits_quote) {
        // Still stale: the order keeps waiting, with its freeze unchanged.
        if (host_.Stale(*ins)) continue;
        o.awaits_quote = false;
        if (HoldAtQuote(o, *ins)) MatchNew(o, *ins);
        continue;
      }
      // A resting order matches at `RestingFillPrice` for whatever volume `FillableVolume` allows.
      const double price = RestingFillPrice(o.record.direction, o.record.limit_price, *ins);
      const int32_t fill = FillableVolume(price, o.record.volume_left);
      if (fill > 0) Fill(o, fill, price);
    }
  }
  // The symbol's holdings of every unit lie together in the map.
  for (auto it = holdings_.lower_bound(HoldingKey(symbol, std::numeric_limits<int32_t>::min()));
       it != holdings_.end() && it->first.first == symbol; ++it) {
    Holding& h = it->second;
    // Flat holdings are not revalued or republished.
    if (h.sides[0].volume() == 0 && h.sides[1].volume() == 0) continue;
    const double mark = h.mark;
    const double margin_per_lot = h.margin_per_lot;
    Revalue(h);
    // A quote that moves neither price republishes nothing: the records would read the same.
    if (h.mark == mark && h.margin_per_lot == margin_per_lot) continue;
    dirty_holdings_.insert(it->first);
    dirty_account_ = true;
  }
}

// Closes every lot of both sides of an expired contract at `price`. Futures book profit against
// carried cost; options move value into premium. Each side is reset, frozen counts included,
// keeping only its day's close profit.
void AccountBook::SettleExpired(Holding& h, double price) {
  Funds& funds = FundsOf(h.unit);
  for (int side = 0; side < 2; ++side) {
    Side& s = h.sides[side];
    const int32_t volume = s.volume();
    if (volume == 0) continue;
    const double sign = side == 0 ? 1.0 : -1.0;
    // Without any price the lots close at what they were last carried at: no profit, no loss.
    const double value = Finite(price) ? price * volume * h.multiple : s.his_position_cost + s.today_open_cost;
    if (h.option) {
      funds.premium += sign * value;  // the holder receives the value, the writer pays it
    } else {
      const double profit = sign * (value - s.his_position_cost - s.today_open_cost);
      s.close_profit += profit;
      funds.close_profit += profit;
    }
    const double day_close_profit = s.close_profit;
    s = Side();
    s.close_profit = day_close_profit;
  }
  if (Finite(price)) h.mark = price;
  dirty_account_ = true;
}

// Takes the last price and margin per lot only when they are finite; otherwise the previous mark
// and margin stay.
void AccountBook::Revalue(Holding& h) {
  const std::shared_ptr<const md::Instrument> ins = host_.FindInstrument(h.symbol);
  if (ins && Finite(ins->last_price)) h.mark = ins->last_price;
  const double margin = MarginPerLot(h.instrument_id, ins.get());
  if (Finite(margin)) h.margin_per_lot = margin;
}

// ---------------------------------------------------------------------------------------------
// Money

Outcome AccountBook::Transfer(double amount, bool is_deposit) {
  if (!Finite(amount) || amount < 0.0) {
    return Refuse(kResultBadArgument, "转账金额 " + Num(amount) + " 非法, 必须是不小于 0 的数.");
  }
  if (!is_deposit) {
    const double available = WholeAvailable();
    if (amount > available + kMoneyEpsilon) {
      return Refuse(kResultWithdrawRefused,
                    "出金金额 " + Money(amount) + " 超过可用资金 " + Money(available) + ", 出金失败.");
    }
  }
  // Until the first order the transfers set the opening balance (the account's start).
  if (opening_) {
    pre_balance_ += is_deposit ? amount : -amount;
  } else {
    (is_deposit ? deposit_ : withdraw_) += amount;
  }
  dirty_account_ = true;
  return Outcome{};
}

// The override is keyed by instrument id alone; the exchange is kept for the rate record. NaN
// clears it, so margin falls back to the instrument's. Holdings of that instrument in every unit
// are revalued and republished.
Outcome AccountBook::SetMargin(const std::string& symbol, double margin) {
  std::string exchange, instrument;
  const Outcome symbol_ok = SplitRateSymbol(symbol, &exchange, &instrument);
  if (!symbol_ok.ok()) return symbol_ok;
  if (!std::isnan(margin) && (!Finite(margin) || margin < 0.0)) {
    return Refuse(kResultBadArgument, "保证金 " + Num(margin) + " 非法, 必须是不小于 0 的数.");
  }
  RateSetting& rate = rates_[instrument];
  rate.exchange_id = exchange;
  rate.margin = margin;
  PublishRate(instrument);
  for (auto& [hk, h] : holdings_) {
    if (h.instrument_id != instrument) continue;
    Revalue(h);
    dirty_holdings_.insert(hk);
  }
  dirty_account_ = true;
  return Outcome{};
}

// Up to three values, in the order OPEN, CLOSE, CLOSETODAY. A NaN entry, or a slot past the list's
// end, leaves that slot as it was.
Outcome AccountBook::SetCommission(const std::string& symbol, const std::vector<double>& commissions) {
  std::string exchange, instrument;
  const Outcome symbol_ok = SplitRateSymbol(symbol, &exchange, &instrument);
  if (!symbol_ok.ok()) return symbol_ok;
  if (commissions.size() > 3) {
    return Refuse(kResultBadArgument, "手续费最多 3 项 (OPEN, CLOSE, CLOSETODAY), 收到 " +
                                          std::to_string(commissions.size()) + " 项.");
  }
  for (double c : commissions) {
    if (!std::isnan(c) && (!Finite(c) || c < 0.0)) {
      return Refuse(kResultBadArgument, "手续费 " + Num(c) + " 非法, 必须是不小于 0 的数.");
    }
  }
  RateSetting& rate = rates_[instrument];
  rate.exchange_id = exchange;
  for (size_t k = 0; k < commissions.size(); ++k) {
    if (!std::isnan(commissions[k])) rate.commission[k] = commissions[k];  // NaN: not set
  }
  PublishRate(instrument);
  return Outcome{};
}

// The rate record goes out at once, with the same per-lot margin in both margin slots.
void AccountBook::PublishRate(const std::string& instrument_id) {
  const RateSetting& rate = rates_[instrument_id];
  auto rec = std::make_shared<future::Rate>();
  rec->_user_key = key_;
  rec->exchange_id = rate.exchange_id;
  rec->instrument_id = instrument_id;
  rec->margin_rates[0].per_lot = rate.margin;
  rec->margin_rates[1].per_lot = rate.margin;
  for (size_t k = 0; k < 3; ++k) rec->commission_rates[k].per_lot = rate.commission[k];
  host_.Publish(std::shared_ptr<const future::Rate>(std::move(rec)));
}

// ---------------------------------------------------------------------------------------------
// Valuation and records

AccountBook::SideFigures AccountBook::Figures(const Holding& h, int side) const {
  const Side& s = h.sides[side];
  SideFigures f;
  const int32_t volume = s.volume();
  if (volume == 0) return f;
  const double sign = side == 0 ? 1.0 : -1.0;
  const double lots = volume * h.multiple;
  f.open_cost = s.his_open_cost + s.today_open_cost;
  f.position_cost = s.his_position_cost + s.today_open_cost;
  f.open_price = f.open_cost / lots;
  f.position_price = f.position_cost / lots;
  const double value = h.mark * lots;
  f.float_profit = sign * (value - f.open_cost);
  if (h.option) {
    f.market_value = value;
    f.margin = side == 1 ? volume * h.margin_per_lot : 0.0;
  } else {
    f.position_profit = sign * (value - f.position_cost);
    f.margin = volume * h.margin_per_lot;
  }
  return f;
}

// With `whole`, every unit's holdings are summed. Market value counts positive for long and
// negative for short.
AccountBook::Valuation AccountBook::Value(int32_t unit, bool whole) const {
  Valuation v;
  for (const auto& [hk, h] : holdings_) {
    if (!whole && h.unit != unit) continue;
    for (int side = 0; side < 2; ++side) {
      const SideFigures f = Figures(h, side);
      v.position_profit += f.position_profit;
      v.float_profit += f.float_profit;
      v.margin += f.margin;
      v.market_value += side == 0 ? f.market_value : -f.market_value;
    }
  }
  return v;
}

// Unit 0 is the whole account: it holds the transfers and sums every unit's funds. Any other unit
// reports only its own funds and holdings. Risk ratio is margin over equity: 0 with no margin, and
// infinite when equity is not positive.
future::Account AccountBook::BuildAccount(int32_t unit) const {
  future::Account a;
  a._user_key = key_;
  a.investor_id = key_;
  a.currency = "CNY";
  a.unit_id = unit;
  const bool whole = unit == 0;
  if (whole) {
    a.pre_balance = pre_balance_;
    a.deposit = deposit_;
    a.withdraw = withdraw_;
    for (const auto& [u, f] : units_) {
      a.close_profit += f.close_profit;
      a.commission += f.commission;
      a.premium += f.premium;
      a.frozen_margin += f.frozen_margin;
      a.frozen_commission += f.frozen_commission;
      a.frozen_premium += f.frozen_premium;
    }
  } else {
    auto it = units_.find(unit);
    if (it != units_.end()) {
      const Funds& f = it->second;
      a.pre_balance = f.pre_balance;
      a.close_profit = f.close_profit;
      a.commission = f.commission;
      a.premium = f.premium;
      a.frozen_margin = f.frozen_margin;
      a.frozen_commission = f.frozen_commission;
      a.frozen_premium = f.frozen_premium;
    }
  }
  const Valuation v = Value(unit, whole);
  a.position_profit = v.position_profit;
  a.float_profit = v.float_profit;
  a.margin = v.margin;
  a.market_value = v.market_value;
  a.balance = a.pre_balance + a.deposit - a.withdraw + a.close_profit - a.commission + a.premium +
              a.position_profit + a.market_value;
  a.client_equity = a.balance;
  double equity = a.balance;
  if (whole) {
    // Option market value is part of the balance but not spendable, so it is taken off the
    // available funds.
    a.available = a.balance - a.margin - a.frozen_margin - a.frozen_commission - a.frozen_premium - a.market_value;
  } else {
    // A unit spends the account's money: its available is the whole account's, and its margin
    // is measured against the account's balance, which it shares.
    const future::Account all = BuildAccount(0);
    a.available = all.available;
    equity = all.balance;
  }
  a.risk_ratio = a.margin == 0.0 ? 0.0 : equity > 0.0 ? a.margin / equity : INFINITY;
  a.aux_ratio = a.risk_ratio;
  return a;
}

// The key is built once per unit from a bare account record and cached, even from this `const`
// method.
const std::string& AccountBook::AccountKey(int32_t unit) const {
  auto it = account_keys_.find(unit);
  if (it == account_keys_.end()) {
    future::Account a;
    a._user_key = key_;
    a.unit_id = unit;
    a.currency = "CNY";
    it = account_keys_.emplace(unit, a.GetKey()).first;
  }
  return it->second;
}

future::Account AccountBook::WholeAccount() const { return BuildAccount(0); }

// Builds the whole account each call, walking every holding.
double AccountBook::WholeAvailable() const { return BuildAccount(0).available; }

std::shared_ptr<future::Position> AccountBook::BuildPosition(const Holding& h) const {
  auto p = std::make_shared<future::Position>();
  p->_user_key = key_;
  p->investor_id = key_;
  p->exchange_id = h.exchange_id;
  p->instrument_id = h.instrument_id;
  p->last_price = h.mark;
  p->unit_id = h.unit;
  future::SubPosition* blocks[2] = {&p->long_a, &p->short_a};
  for (int side = 0; side < 2; ++side) {
    const Side& s = h.sides[side];
    const SideFigures f = Figures(h, side);
    future::SubPosition& b = *blocks[side];
    b.volume_yd = s.yd;
    b.volume_today = s.today;
    b.volume_his = s.his;
    b.volume_frozen_today = s.frozen_today;
    b.volume_frozen_his = s.frozen_his;
    b.open_price = f.open_price;
    b.float_profit = f.float_profit;
    b.position_price = f.position_price;
    b.position_profit = f.position_profit;
    b.close_profit = s.close_profit;
    b.margin = f.margin;
    b.market_value = f.market_value;
    b.open_cost = f.open_cost;
    b.position_cost = f.position_cost;
  }
  return p;
}

// Publishes every dirty order, holding and, if changed, the account. A finished order is published
// one last time by moving its record, is erased, and keeps only its id through `KeepFinished`.
// Duplicate checks and cancels still know that id.
void AccountBook::Flush() {
  for (const std::string& id : dirty_orders_) {
    auto it = orders_.find(id);
    if (it == orders_.end()) continue;
    // A finished order never changes again: its record goes out whole, only its id is kept.
    future::Order& rec = it->second.record;
    if (rec.status == kFinished) {
      KeepFinished(id, rec.unit_id);
      host_.Publish(std::make_shared<const future::Order>(std::move(rec)));
      orders_.erase(it);
    } else {
      host_.Publish(std::make_shared<const future::Order>(rec));
    }
  }
  dirty_orders_.clear();
  for (const HoldingKey& hk : dirty_holdings_) {
    auto it = holdings_.find(hk);
    if (it == holdings_.end()) continue;
    Holding& h = it->second;
    auto p = BuildPosition(h);
    // A node holding a record stays the contract's (the store drops a node with its record);
    // records are applied only by the cycle this runs in.
    if (!h.instrument.node || !h.instrument.node->latest) h.instrument = host_.InstrumentLink(hk.first);
    p->instrument_node = h.instrument;
    host_.Publish(std::shared_ptr<const future::Position>(std::move(p)), it->second.record_key);
  }
  dirty_holdings_.clear();
  if (dirty_account_) {
    // Every unit shows the account's available money: all of them follow a change.
    for (const auto& [unit, funds] : units_) {
      // Every other unit is published before the whole account.
      if (unit != 0) host_.Publish(std::make_shared<const future::Account>(BuildAccount(unit)), AccountKey(unit));
    }
    host_.Publish(std::make_shared<const future::Account>(BuildAccount(0)), AccountKey(0));
  }
  dirty_account_ = false;
}

// Marks every holding and the account for the next `Flush`.
void AccountBook::TouchAll() {
  for (const auto& [hk, h] : holdings_) dirty_holdings_.insert(hk);
  dirty_account_ = true;
}

// ---------------------------------------------------------------------------------------------
// Trading day

bool AccountBook::MoveOpeningDay(int64_t day) {
  if (!opening_) return false;
  trading_day_ = day;
  return true;
}

// Returns the account as it stood at the day's end, after settlement.
future::Account AccountBook::CloseDay(int64_t next_day) {
  // Orders good for the day expire.
  std::vector<OrderState*> alive;
  for (const auto& [symbol, resting] : alive_by_symbol_) {
    for (const auto& [seq, o] : resting) alive.push_back(o);
  }
  for (OrderState* o : alive) {
    ReleaseRest(*o);
    Finish(*o, kMsgDayEnd);
  }
  alive_by_symbol_.clear();

  // Contracts past their last trading day settle what is still open.
  for (auto& [hk, h] : holdings_) {
    if (h.sides[0].volume() == 0 && h.sides[1].volume() == 0) continue;
    const std::shared_ptr<const md::Instrument> ins = host_.FindInstrument(hk.first);
    // Settles only contracts whose expiry falls on a trading day before `next_day`; an instrument
    // without an expiry time is skipped.
    if (!ins || ins->expire_datetime <= 0 || TradingDayOf(ins->expire_datetime) >= next_day) continue;
    double price = host_.FinalSettlement(*ins);
    // Without a final settlement price the mark is used; if that is NaN too, `SettleExpired`
    // closes at carried cost.
    if (!Finite(price)) price = h.mark;
    SettleExpired(h, price);
    dirty_holdings_.insert(hk);
  }
  const future::Account day = BuildAccount(0);

  // Balances roll into pre_balance (option value excluded), then positions into history at
  // the price they were last valued at.
  pre_balance_ = day.balance - day.market_value;
  deposit_ = withdraw_ = 0.0;
  for (auto& [u, f] : units_) {
    if (u != 0) {
      const future::Account unit = BuildAccount(u);
      f.pre_balance = unit.balance - unit.market_value;
    }
    // No order is alive any more, so every freeze and count goes to zero.
    f.close_profit = f.commission = f.premium = 0.0;
    f.frozen_margin = f.frozen_commission = f.frozen_premium = 0.0;
    f.alive_orders = 0;
  }
  for (auto& [hk, h] : holdings_) {
    for (Side& s : h.sides) {
      const int32_t volume = s.volume();
      s.his_open_cost += s.today_open_cost;
      // Open cost keeps accumulating, but position cost is reset to the mark times the lots, so
      // the next day's position profit counts from the last valuation.
      s.his_position_cost = volume == 0              ? 0.0
                            : Finite(h.mark)         ? h.mark * volume * h.multiple
                                                     : s.his_position_cost + s.today_open_cost;
      s.his = volume;
      s.today = 0;
      s.today_open_cost = 0.0;
      s.yd = volume;
      s.frozen_his = s.frozen_today = 0;
      s.close_profit = 0.0;
    }
  }
  trading_day_ = next_day;
  // After a day's close the opening period is over, so transfers count as deposits and
  // withdrawals.
  opening_ = false;
  TouchAll();
  return day;
}

}  // namespace trading
}  // namespace ostrel
