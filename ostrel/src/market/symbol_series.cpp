// A symbol's series: its tick ids and times, ticks, bars of any length, quotes and depth.

#include <algorithm>
#include <limits>
#include <string>

#include "market/price_model.h"
#include "market/random_streams.h"
#include "market/symbol_path.h"

namespace ostrel {
namespace market {

namespace {

// Turns a symbol's day-indexed tick positions into timestamps, tick rows, bars, quotes and
// five-level depth for SymbolPath. Tick ids map to (day k, index) through the one-day record
// id_day_, which SplitTick, DayOfIds and LocateTickAtOrBefore all read and refresh; callers that
// step through ids in order keep hitting it. Ticks, Bars and FillQuote fetch the path answering
// for day k through On(k) and read its anchors, minute bars and per-minute ticks. Single-entry
// memos in TickAtOrBefore, BarOfTick and LastTickOfBar return at once when the same question is
// repeated.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// tau below this is the night, on the evening's date (as in DayTimeToNs); kDayTau is in the day.
constexpr int64_t kNightEndTau = 6 * 3600 * kNsPerSec;
constexpr int64_t kDayTau = 12 * 3600 * kNsPerSec;

}  // namespace

// Depth is a pure function of the day, the tick index and the price, so the same tick always shows
// the same book. The low bit of h puts bid1 at the price or one tick below it. Ask1 is one tick
// above bid1, or two ticks when bits 1..4 are all zero (1 in 16). Each level takes 6 bits for bid
// volume and the next 6 for ask volume, giving 1..64 units times depth_scale.
void SymbolPath::FillDepth(int64_t k, int64_t idx, int64_t price, const DayBar& day, Depth& d) const {
  const int64_t n = sessions_->ticks_per_day;
  // k * n + idx is the tick's position counted over all days, so each tick mixes a different value
  // into the depth stream's seed.
  const uint64_t h = Mix64(model_->Rand(entry_->path.key, kStreamDepth, 0) + static_cast<uint64_t>(k * n + idx));
  const int64_t depth_scale = std::max<int64_t>(1, entry_->path.base_volume / 200000);
  const int64_t bid1 = price - static_cast<int64_t>(h & 1);
  const int64_t ask1 = bid1 + 1 + static_cast<int64_t>(((h >> 1) & 15) == 0);
  uint64_t bits = h >> 5;
  for (int lv = 0; lv < 5; ++lv) {
    const int64_t b = bid1 - lv, a = ask1 + lv;
    // A level below one tick or outside the day's limits becomes NaN with volume 0. For example,
    // with lower 100 and bid1 101, levels 2..4 (prices 99..97) are empty.
    const bool bid_ok = b >= 1 && (!day.has_limits || b >= day.lower);
    const bool ask_ok = !day.has_limits || a <= day.upper;
    d.bid[lv] = bid_ok ? Price(b) : kNaN;
    d.ask[lv] = ask_ok ? Price(a) : kNaN;
    d.bid_volume[lv] = bid_ok ? static_cast<int32_t>((1 + (bits & 63)) * depth_scale) : 0;
    d.ask_volume[lv] = ask_ok ? static_cast<int32_t>((1 + ((bits >> 6) & 63)) * depth_scale) : 0;
    // A rotate right by 12 uses up the 12 bits of one level and brings fresh bits around for the
    // next.
    bits = (bits >> 12) | (bits << 52);
  }
}

// Repeated asks for the same ns skip the search; any other ns replaces the memo.
int64_t SymbolPath::TickAtOrBefore(int64_t ns) const {
  if (tick_at_.known && tick_at_.ns == ns) return tick_at_.id;
  const int64_t id = LocateTickAtOrBefore(ns);
  tick_at_ = TickMemo{true, ns, id};
  return id;
}

int64_t SymbolPath::LocateTickAtOrBefore(int64_t ns) const {
  DayTime dt;
  const IdDay& c = id_day_;
  // The fast path applies only while ns lies between the session open of the night base and the
  // close of the day base of the day held in id_day_.
  if (c.k != INT64_MIN && ns >= c.night_ns + sessions_->OpenTau() && ns < c.day_ns + sessions_->CloseTau()) {
    // Inside the sessions' span of the day last asked for (all of it in that trading day): its
    // tau as LocateTradingDay finds it, quiet hours between the night and the day included.
    dt.day_index = c.k;
    // Night taus are measured from night_ns. A time after the night ends but before the day base
    // reaches kNightEndTau is pinned to kNightEndTau. Day taus are measured from day_ns.
    dt.tau_ns = ns < c.night_ns + kNightEndTau ? ns - c.night_ns : (ns < c.day_ns + kNightEndTau ? kNightEndTau : ns - c.day_ns);
  } else {
    dt = LocateTradingDay(ns);
  }
  int64_t k = dt.day_index;
  const int64_t n = sessions_->ticks_per_day;
  int64_t count = sessions_->TicksUpTo(dt.tau_ns);
  int64_t idx;
  // No tick of day k is held yet at this tau (for example, its night is not held), so the answer
  // is the last tick of the day before.
  if (count <= FirstTick(k)) {
    --k;
    idx = n - 1;
  } else {
    idx = count - 1;
  }
  // Times after the path's last day fall back to the final tick of that day.
  if (k > entry_->path.last_day) {
    k = entry_->path.last_day;
    idx = n - 1;
  }
  // Returns -1 when ns lies before the first tick of the path.
  if (k < entry_->path.first_day || k < 0) return -1;
  return TickId(k, idx);
}

// Refreshes the single held day only when k changes, so a call can replace the record that
// LocateTickAtOrBefore and SplitTick rely on.
const SymbolPath::IdDay& SymbolPath::DayOfIds(int64_t k) const {
  if (id_day_.k != k) {
    id_day_.k = k;
    id_day_.start = tick_ids_.DayStart(k);
    id_day_.first = tick_ids_.First(k);
    // The day's ids cover indices first..n-1. For example, start 500, first 40 and n 100 give end
    // 560, so the day has 60 ids.
    id_day_.end = id_day_.start + sessions_->ticks_per_day - id_day_.first;
    id_day_.night_ns = DayTimeToNs(k, 0);
    // Day-side taus must be added to the day's own date base rather than the evening's.
    // Subtracting kDayTau from the midday timestamp gives that base.
    id_day_.day_ns = DayTimeToNs(k, kDayTau) - kDayTau;
    id_day_.trading_day = YyyyMmDd(TradingDateOf(k));
  }
  return id_day_;
}

int64_t SymbolPath::DayNs(int64_t k, int64_t tau_ns) const {
  const IdDay& d = DayOfIds(k);
  // The base is picked the same way LocateTickAtOrBefore splits night from day.
  return (tau_ns < kNightEndTau ? d.night_ns : d.day_ns) + tau_ns;
}

void SymbolPath::SplitTick(int64_t id, int64_t* k, int64_t* idx) const {
  // An id outside the held day's range [start, end) goes through tick_ids_.Split. Only its day is
  // used; the index is then recomputed from the refreshed record.
  if (id < id_day_.start || id >= id_day_.end) {
    int64_t day = 0, item = 0;
    tick_ids_.Split(id, &day, &item);
    DayOfIds(day);
  }
  *k = id_day_.k;
  *idx = id_day_.first + id - id_day_.start;
}

int64_t SymbolPath::TickTime(int64_t id) const {
  int64_t k = 0, idx = 0;
  SplitTick(id, &k, &idx);
  return DayNs(k, sessions_->TickTau(idx));
}

int64_t SymbolPath::DayOfTick(int64_t id) const {
  int64_t k = 0, idx = 0;
  SplitTick(id, &k, &idx);
  return k;
}

bool SymbolPath::ClosesDay(int64_t id) const {
  int64_t k = 0, idx = 0;
  SplitTick(id, &k, &idx);
  return idx == sessions_->ticks_per_day - 1;
}

// Fills out with ticks for ids first..last inclusive, one day at a time. A negative first is
// raised to 0, and an empty range leaves out empty.
void SymbolPath::Ticks(int64_t first, int64_t last, std::vector<md::TickData>& out) {
  out.clear();
  if (first < 0) first = 0;
  if (last < first) return;
  out.reserve(static_cast<size_t>(last - first + 1));
  const int64_t n = sessions_->ticks_per_day;
  const double mult = entry_->info->volume_multiple;
  const double tick_price = static_cast<double>(tick_units_) / scale_;
  int64_t id = first;
  while (id <= last) {
    int64_t k = 0, idx0 = 0;
    SplitTick(id, &k, &idx0);
    // The chunk stops at the day's last index or at `last`, whichever comes first.
    const int64_t idx1 = std::min(n - 1, idx0 + (last - id));
    SymbolPath* p = On(k);
    const int32_t trading_day = TradingDay(k);
    const DayBar day = p->Anchors(k);
    // Days without valid anchors still produce one row per tick, carrying only its time and
    // trading day.
    if (!day.valid) {
      for (int64_t i = idx0; i <= idx1; ++i) {
        md::TickData t;
        t.datetime = DayNs(k, sessions_->TickTau(i));
        t.trading_day = trading_day;
        out.push_back(t);
      }
      id += idx1 - idx0 + 1;
      continue;
    }
    const std::vector<MinuteBar>& minutes = p->Full(k).minutes;
    const int64_t oi_open = day.oi_open, oi_delta = static_cast<int64_t>(day.oi_close) - day.oi_open;
    // The day's figures just before idx0.
    RunningState st;
    st.high = INT64_MIN;
    st.low = INT64_MAX;
    // Starting mid-day takes the running high, low, volume and turnover up to the previous tick.
    // At the day's first held tick, high and low start at their extremes so the first price sets
    // both.
    if (idx0 > FirstTick(k)) st = p->StateAt(k, idx0 - 1);
    for (int64_t idx = idx0; idx <= idx1;) {
      const int64_t j = idx / kTicksPerMinute;
      const MinuteBar& mb = minutes[static_cast<size_t>(j)];
      const auto& ticks = p->MinuteTicks(k, j);
      const int64_t end = std::min(idx1, (j + 1) * kTicksPerMinute - 1);
      const MinuteBar* before = j > 0 ? &minutes[static_cast<size_t>(j - 1)] : nullptr;
      // Turnover is the day's total at the end of the minute before, plus the share of this
      // minute's turnover for the volume traded so far in it.
      const int64_t volume_before = before ? before->day_volume : 0;
      const int64_t turnover_before = before ? before->day_turnover : 0;
      // Tick times run evenly inside one minute (minutes never straddle a break).
      const int64_t t0 = DayNs(k, sessions_->TickTau(idx));
      for (int64_t i = idx; i <= end; ++i) {
        const TickPoint& tp = ticks[static_cast<size_t>(i - j * kTicksPerMinute)];
        st.high = std::max(st.high, tp.price);
        st.low = std::min(st.low, tp.price);
        st.volume += tp.volume;
        st.turnover = turnover_before + TurnoverPart(mb, st.volume - volume_before);
        md::TickData t;
        t.datetime = t0 + (i - idx) * kTickNs;
        t.trading_day = trading_day;
        t.last_price = Price(tp.price);
        t.highest = Price(st.high);
        t.lowest = Price(st.low);
        t.volume = st.volume;
        t.amount = static_cast<double>(st.turnover) * tick_price * mult;
        t.average = st.volume > 0 ? static_cast<double>(st.turnover) / static_cast<double>(st.volume) * tick_price : t.last_price;
        // Open interest moves linearly across the day and reaches oi_close at the last index. For
        // example, oi_open 1000, oi_close 1100, n 4 and i 1 give 1000 + 100 * 2 / 4 = 1050.
        t.open_interest = oi_open + oi_delta * (i + 1) / n;
        Depth d;
        p->FillDepth(k, i, tp.price, day, d);
        double* bid_prices[5] = {&t.bid_price1, &t.bid_price2, &t.bid_price3, &t.bid_price4, &t.bid_price5};
        double* ask_prices[5] = {&t.ask_price1, &t.ask_price2, &t.ask_price3, &t.ask_price4, &t.ask_price5};
        int32_t* bid_vols[5] = {&t.bid_volume1, &t.bid_volume2, &t.bid_volume3, &t.bid_volume4, &t.bid_volume5};
        int32_t* ask_vols[5] = {&t.ask_volume1, &t.ask_volume2, &t.ask_volume3, &t.ask_volume4, &t.ask_volume5};
        for (int lv = 0; lv < 5; ++lv) {
          *bid_prices[lv] = d.bid[lv];
          *ask_prices[lv] = d.ask[lv];
          *bid_vols[lv] = d.bid_volume[lv];
          *ask_vols[lv] = d.ask_volume[lv];
        }
        out.push_back(t);
      }
      idx = end + 1;
    }
    id += idx1 - idx0 + 1;
  }
}

// Daily-multiple durations group whole days: 2-day bars put day 7 in bar 3. Other durations map
// the tick index to a slot of the session's intraday grid.
int64_t SymbolPath::BarOfTick(int64_t duration_s, int64_t tick_id) const {
  BarMemo& m = bar_of_tick_;
  if (m.duration_s == duration_s && m.in == tick_id) return m.out;
  int64_t k = 0, idx = 0;
  SplitTick(tick_id, &k, &idx);
  int64_t bar = 0;
  if (duration_s % 86400 == 0) {
    bar = k / (duration_s / 86400);
  } else {
    const BarGrid& g = IntradayGrid(sessions_->kind, duration_s);
    bar = BarIds(g).Id(k, g.SlotOfTick(idx));
  }
  m = BarMemo{duration_s, tick_id, bar};
  return bar;
}

int64_t SymbolPath::LastTickOfBar(int64_t duration_s, int64_t bar_id) const {
  BarMemo& memo = last_tick_of_bar_;
  if (memo.duration_s == duration_s && memo.in == bar_id) return memo.out;
  const int64_t n = sessions_->ticks_per_day;
  int64_t last = 0;
  if (duration_s % 86400 == 0) {
    const int64_t m = duration_s / 86400;
    // The bar's last day is capped at the path's last day. For example, 5-day bars give bar 2 days
    // 10..14.
    const int64_t last_day = std::min(bar_id * m + m - 1, entry_->path.last_day);
    last = TickId(last_day, n - 1);
  } else {
    const BarGrid& g = IntradayGrid(sessions_->kind, duration_s);
    int64_t k = 0, slot = 0;
    BarIds(g).Split(bar_id, &k, &slot);
    last = TickId(k, g.slots[static_cast<size_t>(slot)].end_tick - 1);
  }
  memo = BarMemo{duration_s, bar_id, last};
  return last;
}

// Builds bars first..last inclusive, counting only ticks with ids up to `upto`. complete marks
// each bar whose last tick is at or before upto.
void SymbolPath::Bars(int64_t duration_s, int64_t first, int64_t last, int64_t upto, std::vector<md::KlineData>& out,
                      std::vector<bool>& complete) {
  out.clear();
  complete.clear();
  if (first < 0) first = 0;
  const int64_t n = sessions_->ticks_per_day;
  // Aggregates ticks [f, e) of day k into `bar` (bar.volume/high/low must start empty).
  auto aggregate = [&](int64_t k, int64_t f, int64_t e, md::KlineData& bar, bool& started) {
    // Days without valid anchors add nothing to the bar.
    SymbolPath* p = On(k);
    if (!p->Anchors(k).valid) return;
    int64_t hi = INT64_MIN, lo = INT64_MAX, o = 0, c = 0, v = 0;
    bool any = false;
    int64_t m = f / kTicksPerMinute;
    // The day's first tick held (after the night, when the night was not held).
    const int64_t day_first = FirstTick(k);
    // A whole day takes the built day bar and skips every minute.
    if (f == day_first && e == n) {
      // A whole day: its bar.
      const DayBar& day = p->Built(k).bar;
      o = day.open;
      hi = day.high;
      lo = day.low;
      c = day.close;
      v = day.volume;
      any = true;
      m = n / kTicksPerMinute;
    }
    static const std::vector<MinuteBar> kNone;
    // The day's full minutes are requested only when some minute from m onward still begins before
    // e.
    const std::vector<MinuteBar>& minutes = m * kTicksPerMinute < e ? p->Full(k).minutes : kNone;
    // The minute's day_high, day_low and day_volume are running day figures, so one minute bar
    // covers everything from the day's start through that minute.
    if (f == day_first && e >= f + kTicksPerMinute && !any) {
      // From the day's start: the running figures of the last whole minute.
      const int64_t whole = e / kTicksPerMinute;
      const MinuteBar& last = minutes[static_cast<size_t>(whole - 1)];
      o = minutes[static_cast<size_t>(f / kTicksPerMinute)].open;
      hi = last.day_high;
      lo = last.day_low;
      c = last.close;
      v = last.day_volume;
      any = true;
      m = whole;
    }
    // Adds a whole minute's bar, or one tick (open, close, high and low all its price).
    auto add = [&](int64_t open, int64_t close, int64_t high, int64_t low, int64_t volume) {
      if (!any) o = open;
      c = close;
      hi = std::max(hi, high);
      lo = std::min(lo, low);
      v += volume;
      any = true;
    };
    for (; m * kTicksPerMinute < e; ++m) {
      const int64_t ms = m * kTicksPerMinute, me = ms + kTicksPerMinute;
      // Minutes lying wholly inside [f, e) are added as bars; a minute that is cut off is added
      // tick by tick.
      if (ms >= f && me <= e) {
        const MinuteBar& mb = minutes[static_cast<size_t>(m)];
        add(mb.open, mb.close, mb.high, mb.low, mb.volume);
      } else {
        const auto& ticks = p->MinuteTicks(k, m);
        for (int64_t i = std::max(ms, f); i < std::min(me, e); ++i) {
          const TickPoint& tp = ticks[static_cast<size_t>(i - ms)];
          add(tp.price, tp.price, tp.price, tp.price, tp.volume);
        }
      }
    }
    if (!any) return;
    // The first day to contribute sets the open and open interest; later days only widen high and
    // low.
    if (!started) {
      bar.open = p->Price(o);
      bar.high = p->Price(hi);
      bar.low = p->Price(lo);
      bar.open_oi = p->OpenInterest(k, f);
      started = true;
    } else {
      bar.high = std::max(bar.high, p->Price(hi));
      bar.low = std::min(bar.low, p->Price(lo));
    }
    bar.close = p->Price(c);
    bar.volume += v;
    bar.close_oi = p->OpenInterest(k, e - 1);
  };
  const bool daily = duration_s % 86400 == 0;
  const BarGrid* grid = daily ? nullptr : &IntradayGrid(sessions_->kind, duration_s);
  const DayItemIds bar_ids = daily ? DayItemIds(1, 0) : BarIds(*grid);
  // Intraday bars: the day and slot of `first`, then slot by slot.
  int64_t bar_day = 0, bar_slot = 0;
  // Only the start of an intraday run needs splitting; after it, slots advance one by one in the
  // loop below.
  if (!daily) bar_ids.Split(first, &bar_day, &bar_slot);
  for (int64_t id = first; id <= last; ++id) {
    md::KlineData bar;
    bool started = false;
    int64_t last_tick = 0;
    if (daily) {
      last_tick = LastTickOfBar(duration_s, id);
      const int64_t m = duration_s / 86400;
      bar.datetime = LocalDayToNs(TradingDateOf(id * m));
      for (int64_t k = id * m; k < id * m + m; ++k) {
        const int64_t start = TickDayStart(k), first_idx = FirstTick(k);
        // Stops at a non-trading day or at a day whose first tick lies after upto.
        if (!Trades(k) || start > upto) break;
        // The count of ticks is capped by upto. For example, start 1000, first_idx 0 and upto 1009
        // give e = 10, so ticks 0..9 are used.
        aggregate(k, first_idx, std::min(n, first_idx + upto - start + 1), bar, started);
      }
    } else {
      const int64_t k = bar_day;
      const BarSlot& slot = grid->slots[static_cast<size_t>(bar_slot)];
      last_tick = TickId(k, slot.end_tick - 1);
      bar.datetime = DayNs(k, slot.tau_start_ns);
      const int64_t first_idx = FirstTick(k);
      const int64_t f = std::max(slot.first_tick, first_idx);
      const int64_t e = std::min(slot.end_tick, first_idx + upto - TickDayStart(k) + 1);
      if (Trades(k) && e > f) aggregate(k, f, e, bar, started);
      // Past the last slot, the run moves to the next day's first slot held.
      if (++bar_slot == static_cast<int64_t>(grid->slots.size())) {
        ++bar_day;
        bar_slot = bar_ids.First(bar_day);
      }
    }
    out.push_back(bar);
    complete.push_back(last_tick <= upto);
  }
}

// A negative tick sets only quote_marker to "1" and leaves the rest of q as it was. Otherwise the
// marker is the trading day.
void SymbolPath::FillQuote(int64_t tick, int64_t now_ns, md::Instrument& q) {
  q.quote_marker = "1";
  if (tick < 0) return;
  const int64_t n = sessions_->ticks_per_day;
  int64_t k = 0, idx = 0;
  SplitTick(tick, &k, &idx);
  SymbolPath* p = On(k);
  const DayBar day = p->Anchors(k);
  const int32_t trading_day = TradingDay(k);
  q.quote_marker = std::to_string(trading_day);
  q.datetime = DayNs(k, sessions_->TickTau(idx));
  if (!day.valid) {
    q.last_price = q.highest = q.lowest = q.average = kNaN;
    q.amount = 0;
    q.volume = 0;
    q.open_interest = 0;
    for (size_t i = 0; i < 10; ++i) {
      q.bid_price[i] = q.ask_price[i] = kNaN;
      q.bid_volume[i] = q.ask_volume[i] = 0;
    }
    return;
  }
  const RunningState st = p->StateAt(k, idx);
  Depth d;
  p->FillDepth(k, idx, st.price, day, d);
  const double tick_price = static_cast<double>(tick_units_) / scale_;
  q.last_price = Price(st.price);
  // Only five depth levels exist; levels 6..10 are NaN with volume 0.
  for (size_t i = 0; i < 10; ++i) {
    q.bid_price[i] = i < 5 ? d.bid[i] : kNaN;
    q.ask_price[i] = i < 5 ? d.ask[i] : kNaN;
    q.bid_volume[i] = i < 5 ? d.bid_volume[i] : 0;
    q.ask_volume[i] = i < 5 ? d.ask_volume[i] : 0;
  }
  q.highest = Price(st.high);
  q.lowest = Price(st.low);
  q.amount = static_cast<double>(st.turnover) * tick_price * entry_->info->volume_multiple;
  // Volume and open interest are clamped to INT32_MAX before narrowing.
  q.volume = static_cast<int32_t>(std::min<int64_t>(st.volume, INT32_MAX));
  q.open_interest = static_cast<int32_t>(
      std::min<int64_t>(day.oi_open + (static_cast<int64_t>(day.oi_close) - day.oi_open) * (idx + 1) / n, INT32_MAX));
  q.average = st.volume > 0 ? static_cast<double>(st.turnover) / static_cast<double>(st.volume) * tick_price : q.last_price;
  q.open = p->Price(day.open);
  q.pre_close = p->Price(day.pre_close);
  q.pre_settlement = q.pre_close;
  q.pre_open_interest = day.oi_open;
  q.upper_limit = day.has_limits ? p->Price(day.upper) : kNaN;
  q.lower_limit = day.has_limits ? p->Price(day.lower) : kNaN;
  // Close and settlement appear only once the quote is at the day's last tick and now_ns has
  // reached the session close.
  const bool closed = idx == n - 1 && now_ns >= DayNs(k, sessions_->CloseTau());
  q.close = closed ? p->Price(day.close) : kNaN;
  q.settlement = closed ? p->Settlement(k) : kNaN;
  // Margin is figured from pre_settlement, which is set equal to the previous close.
  q.margin = entry_->LotMargin(q.pre_settlement);
  q.commission = entry_->commission;
}

}  // namespace market
}  // namespace ostrel
