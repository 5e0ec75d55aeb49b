#include "market/symbol_path.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "market/option_value.h"
#include "market/price_model.h"
#include "market/price_ticks.h"
#include "market/random_streams.h"
#include "ostrel/enums.h"

namespace ostrel {
namespace market {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The offset of a member's price by minute, walked in order of minutes.
struct OffsetCursor {
  const std::vector<std::pair<int32_t, double>>& offsets;
  size_t at = 0;
  double value = 0;
  int32_t next = INT32_MAX;  // the minute of the next change
  explicit OffsetCursor(const std::vector<std::pair<int32_t, double>>& o) : offsets(o) {
    if (!o.empty()) value = o[0].second;
    if (o.size() > 1) next = o[1].first;
  }
  // Moves to minute j; whether the offset changed.
  bool Advance(int j) {
    if (j < next) return false;
    while (at + 1 < offsets.size() && offsets[at + 1].first <= j) ++at;
    value = offsets[at].second;
    next = at + 1 < offsets.size() ? offsets[at + 1].first : INT32_MAX;
    return true;
  }
};

}  // namespace

SymbolPath::SymbolPath(PriceModel* model, EntryPtr entry)
    : model_(model),
      entry_(std::move(entry)),
      family_(model_->Family(entry_->path)),
      sessions_(&Sessions(entry_->path.session)),
      tick_ids_(TickIds(entry_->path.session)) {
  scale_ = std::pow(10.0, entry_->path.price_decs);
  tick_units_ = std::max<int64_t>(1, static_cast<int64_t>(std::llround(entry_->path.price_tick * scale_)));
  first_tick_id_ = tick_ids_.DayStart(std::max<int64_t>(0, entry_->path.first_day));
  option_ = entry_->path.link == PathLink::kOption;
}

double SymbolPath::Price(int64_t ticks) const { return static_cast<double>(ticks * tick_units_) / scale_; }

SymbolPath* SymbolPath::On(int64_t k) {
  if (entry_->kind != EntryKind::kCont) return this;
  if (on_day_ == k) return on_path_;
  SymbolPath* p = model_->Path(model_->catalogue().Cached(model_->catalogue().MainContract(*entry_->product, k)));
  on_day_ = k;
  on_path_ = p ? p : this;
  return on_path_;
}

double SymbolPath::Pricing::Offset(int64_t j) const {
  if (offsets.empty()) return 0.0;
  auto it = std::upper_bound(offsets.begin(), offsets.end(), j,
                             [](int64_t minute, const std::pair<int32_t, double>& o) { return minute < o.first; });
  return std::prev(it)->second;
}

[[gnu::always_inline]] inline int64_t SymbolPath::PriceAt(const DayCache& c, double x, double offset) {
  const Pricing& pr = c.pricing;
  const int64_t ticks = RoundToInt(pr.level * (1.0 + x) + offset);
  if (__builtin_expect(!option_, 1)) return Clamp(ticks, pr.lo, pr.hi);
  return Clamp(OptionTicks(c, Clamp(ticks, pr.u_lo, pr.u_hi)), pr.lo, pr.hi);
}

int64_t SymbolPath::OptionTicks(const DayCache& c, int64_t s) {
  OptionMemo& memo = option_memo_[static_cast<size_t>(s) & (option_memo_.size() - 1)];
  if (memo.day == c.day && memo.s == s) return memo.v;
  const CatalogueEntry& e = *entry_;
  const double value = OptionValue(e.option_class, static_cast<double>(s) * c.pricing.u_tick_price, e.strike, c.pricing.years,
                                   e.option_vol);
  memo = OptionMemo{c.day, s, ToTicks(value, e.path.price_tick)};
  return memo.v;
}

SymbolPath::DayCache& SymbolPath::Cache(int64_t k) {
  DayCache& c = days_[static_cast<size_t>(k & 3)];
  if (c.day == k) return c;
  c.day = k;
  c.built = false;
  c.extremes = false;
  DayBar& b = c.bar;
  b = DayBar();
  Pricing& pr = c.pricing;
  pr.offsets.clear();
  pr.level = 0;
  pr.lo = pr.u_lo = 1;
  pr.hi = pr.u_hi = INT64_MAX;
  if (!Trades(k) || k < 0) return c;
  const CatalogueEntry& e = *entry_;
  const double tick = e.path.price_tick;
  const double vol = e.path.daily_vol;
  double day_sd = 0;  // a day's move, price units
  double moneyness = 0;
  auto limits = [&](double pre_price, double band_base) {
    b.has_limits = std::isfinite(e.path.limit_pct);
    if (!b.has_limits) return;
    if (band_base > 0) {
      const int64_t band = std::max<int64_t>(1, static_cast<int64_t>(band_base * e.path.limit_pct / tick));
      b.upper = b.pre_close + band;
      b.lower = std::max<int64_t>(1, b.pre_close - band);
    } else {
      b.upper = static_cast<int64_t>(std::floor(pre_price * (1 + e.path.limit_pct) / tick + 1e-9));
      b.lower = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(pre_price * (1 - e.path.limit_pct) / tick - 1e-9)));
    }
    pr.lo = b.lower;
    pr.hi = b.upper;
  };
  b.pre_close = model_->CloseTicks(e, k - 1);
  if (e.path.link == PathLink::kOption) {
    // Its value on its underlying's price, whose pricing it takes over.
    SymbolPath* u = model_->Path(model_->catalogue().Cached(e.underlying));
    if (!u) return c;
    const DayCache& uc = u->Cache(k);
    if (!uc.bar.valid) return c;
    pr.level = uc.pricing.level;
    pr.offsets = uc.pricing.offsets;
    pr.u_lo = uc.pricing.lo;
    pr.u_hi = uc.pricing.hi;
    pr.u_tick_price = u->Price(1);
    pr.years = YearsLeft(e, k);
    limits(0.0, u->Price(uc.bar.pre_close));
    b.open = OptionTicks(c, uc.bar.open);
    b.close = OptionTicks(c, uc.bar.close);
    // The option moves with its underlying: a day's spread of its value from the underlying's.
    const double s_close = u->Price(uc.bar.close);
    const double uv = u->entry().path.daily_vol;
    auto value = [&](double s) { return OptionValue(e.option_class, s, e.strike, pr.years, e.option_vol); };
    day_sd = 0.5 * std::fabs(value(s_close * std::exp(uv)) - value(s_close * std::exp(-uv)));
    moneyness = std::log(e.strike / s_close);
  } else {
    limits(static_cast<double>(b.pre_close) * tick, 0.0);
    const double log_open = model_->LogOpen(e.path.factor_key, vol, k);
    if (e.path.link == PathLink::kOwn) {
      pr.level = e.path.base_price * std::exp(log_open + model_->Offset(e, k)) / tick;
      b.open = RoundToInt(pr.level);
    } else {
      // The product's level, and the spread of this month (or the months' average) in ticks.
      pr.level = e.path.base_price * std::exp(log_open) / tick;
      std::vector<std::pair<int32_t, int32_t>>& moves = scratch_moves_;
      if (e.path.link == PathLink::kCalendar) {
        const int64_t from = model_->SpreadTicks(e, k - 1), to = model_->SpreadTicks(e, k);
        pr.offsets.emplace_back(0, static_cast<double>(from));
        model_->SpreadMoves(e, k, from, to, moves);
        for (const auto& [minute, step] : moves) {
          if (pr.offsets.back().first != minute) pr.offsets.emplace_back(minute, pr.offsets.back().second);
          pr.offsets.back().second += step;
        }
      } else if (e.product) {
        // The months listed that day, weighted by their open interest.
        std::vector<std::pair<int32_t, double>>& steps = scratch_steps_;
        steps.clear();
        double weight = 0, open = 0;
        for (const EntryPtr& month : model_->catalogue().LiveMonths(*e.product, k)) {
          const double w = model_->FutureOpenInterest(*month, k);
          if (!(w > 0)) continue;
          weight += w;
          const int64_t from = model_->SpreadTicks(*month, k - 1);
          open += w * static_cast<double>(from);
          model_->SpreadMoves(*month, k, from, model_->SpreadTicks(*month, k), moves);
          for (const auto& [minute, step] : moves) steps.emplace_back(minute, w * step);
        }
        std::sort(steps.begin(), steps.end());
        const double inv = weight > 0 ? 1.0 / weight : 0.0;
        double sum = open;
        pr.offsets.emplace_back(0, sum * inv);
        for (const auto& [minute, step] : steps) {
          sum += step;
          if (pr.offsets.back().first != minute) pr.offsets.emplace_back(minute, 0.0);
          pr.offsets.back().second = sum * inv;
        }
      }
      b.open = RoundToInt(pr.level + (pr.offsets.empty() ? 0.0 : pr.offsets.front().second));
    }
    b.close = model_->CloseTicks(e, k);
    day_sd = vol * 0.5 * static_cast<double>(b.open + b.close) * tick;
  }
  b.open = Clamp(b.open, pr.lo, pr.hi);
  b.close = Clamp(b.close, pr.lo, pr.hi);
  // Volume and open interest follow the contract's liquidity.
  auto liquidity = [&](int64_t day) {
    if (e.kind == EntryKind::kFuture) return model_->catalogue().Liquidity(e, day);
    if (e.kind == EntryKind::kOption) {
      const double mm = moneyness / 0.1;
      return std::exp(-mm * mm) + 0.05;
    }
    return 1.0;
  };
  const double liq = liquidity(k);
  const double u = Uniform(model_->Rand(e.path.key, kStreamVolume, static_cast<uint64_t>(k)));
  const double move = std::fabs(static_cast<double>(b.close - b.open)) * tick / std::max(1e-12, day_sd);
  b.volume = static_cast<int64_t>(static_cast<double>(e.path.base_volume) * liq * (0.6 + 0.8 * u) * (1.0 + 0.5 * std::min(4.0, move)));
  // Without trades the price cannot move: a day of at most one lot stays at its open.
  if (b.volume <= 1) b.close = b.open;
  b.high = std::max(b.open, b.close);
  b.low = std::min(b.open, b.close);
  if (e.path.base_oi > 0) {
    b.oi_close = static_cast<int32_t>(static_cast<double>(e.path.base_oi) * liq * model_->OiNoise(e, k));
    b.oi_open = Trades(k - 1) ? static_cast<int32_t>(static_cast<double>(e.path.base_oi) * liquidity(k - 1) * model_->OiNoise(e, k - 1))
                              : b.oi_close;
  }
  b.valid = true;
  return c;
}

SymbolPath::DayCache& SymbolPath::Built(int64_t k) {
  DayCache& c = Cache(k);
  if (!c.built) BuildMinutes(c);
  return c;
}

DayBar SymbolPath::Day(int64_t k) { return On(k)->Built(k).bar; }

DayBar SymbolPath::Anchors(int64_t k) { return On(k)->Cache(k).bar; }

bool SymbolPath::ThirdAtHigh(const DayCache& c, int64_t j) const {
  return (Mix64(c.key ^ (0x700000ULL + static_cast<uint64_t>(j))) >> 63) != 0;
}

[[gnu::always_inline]] inline void SymbolPath::MinuteExtremes(const DayCache& c, int j, const MinuteBar& mb, double offset,
                                                              double fh, double fl, int64_t* high, int64_t* low) {
  int64_t hi = std::max(mb.open, mb.close), lo = std::min(mb.open, mb.close);
  if (mb.active >= 3) {
    const bool both = mb.active >= 4;
    const bool at_high = both || ThirdAtHigh(c, j);
    if (at_high) {
      const int64_t p = PriceAt(c, fh, offset);
      hi = std::max(hi, p);
      lo = std::min(lo, p);
    }
    if (both || !at_high) {
      const int64_t p = PriceAt(c, fl, offset);
      hi = std::max(hi, p);
      lo = std::min(lo, p);
    }
  }
  *high = hi;
  *low = lo;
}

// The day's minutes. Minute volumes first; a minute with volume trades on its first tick and,
// up to `active` trades, on its last, at the family's high and low and on others at random.
// Its open and close are the family's x at its first and last trade priced this symbol's way;
// its high and low (BuildExtremes) include the family's extremes it trades at.
void SymbolPath::BuildMinutes(DayCache& c) {
  c.built = true;
  c.extremes = false;
  DayBar& b = c.bar;
  const int64_t n = sessions_->ticks_per_day;
  const int m = static_cast<int>(n / kTicksPerMinute);
  c.minutes.resize(static_cast<size_t>(m));
  if (!b.valid) {
    std::fill(c.minutes.begin(), c.minutes.end(), MinuteBar());
    c.extremes = true;
    return;
  }
  // A night not held (before a holiday): its minutes get no volume, so they stay flat at the
  // open and the day starts on the first minute held.
  const int first = static_cast<int>(FirstTick(c.day) / kTicksPerMinute);
  c.key = model_->Rand(entry_->path.key, kStreamDay, static_cast<uint64_t>(c.day));
  if (b.volume <= 1) {
    // At most one trade, on the day's first tick at its open: a flat day (a contract long
    // before it is listed, say) needs no path.
    MinuteBar flat;
    flat.open = flat.high = flat.low = flat.close = flat.day_high = flat.day_low = b.open;
    std::fill(c.minutes.begin(), c.minutes.end(), flat);
    for (int j = first; j < m; ++j) {
      MinuteBar& mb = c.minutes[static_cast<size_t>(j)];
      mb.day_volume = b.volume;
      mb.day_turnover = b.volume * b.open;
    }
    MinuteBar& opening = c.minutes[static_cast<size_t>(first)];
    opening.volume = opening.active = static_cast<int32_t>(b.volume);
    opening.turnover = b.volume * b.open;
    b.close = b.high = b.low = b.open;
    c.extremes = true;
    return;
  }
  const double* edge = EdgeWeights(sessions_->kind, first == 0).data();
  scratch_w_.resize(static_cast<size_t>(m));
  scratch_v_.resize(static_cast<size_t>(m));
  scratch_h_.resize(static_cast<size_t>(m));
  double* w = scratch_w_.data();
  int64_t* v = scratch_v_.data();
  uint64_t* hs = scratch_h_.data();
  Draws draws{c.key};
  for (int j = 0; j < m; ++j) {
    const uint64_t h = draws.Next();
    hs[j] = h;
    w[j] = edge[j] * (0.5 + static_cast<double>(h >> 44) * (1.0 / 1048576.0));
  }
  Split(b.volume, w, m, v);
  // The day's first tick held trades (it sets the open).
  if (b.volume > 0 && v[first] == 0) {
    for (int j = first + 1; j < m; ++j) {
      if (v[j] > 0) {
        --v[j];
        v[first] = 1;
        break;
      }
    }
  }
  const FamilyDay& d = family_->Day(c.day);
  OffsetCursor offset(c.pricing.offsets);
  int64_t prev_close = b.open;
  int64_t top = INT64_MIN, bottom = INT64_MAX, day_volume = 0, day_turnover = 0;
  for (int j = 0; j < m; ++j) {
    offset.Advance(j);
    MinuteBar& mb = c.minutes[static_cast<size_t>(j)];
    mb.volume = v[j];
    // Trading ticks: up to 60..119 of the minute's 120.
    const int64_t share = 60 + static_cast<int64_t>((((hs[j] >> 36) & 0xFF) * 60) >> 8);
    mb.active = static_cast<int32_t>(std::min<int64_t>(v[j], share));
    const double a = d.XOpen(j), z = d.X(j);
    // Without a branch (how many trade is a coin toss): no trade keeps the close before, one
    // trade is the first tick's, two or more end on the last tick.
    const int64_t first_tick = PriceAt(c, a, offset.value), last_tick = PriceAt(c, z, offset.value);
    const int64_t traded = -static_cast<int64_t>(mb.active > 0), twice = -static_cast<int64_t>(mb.active >= 2);
    mb.open = prev_close ^ ((first_tick ^ prev_close) & traded);
    mb.close = mb.open ^ ((last_tick ^ mb.open) & twice);
    // Which of the two is higher is a coin toss too.
    const int64_t rise = mb.close - mb.open, fell = rise >> 63;
    mb.high = mb.close - (rise & fell);
    mb.low = mb.open + (rise & fell);
    mb.turnover = (mb.volume * (mb.open + mb.close)) >> 1;  // all non-negative
    top = std::max(top, mb.high);
    bottom = std::min(bottom, mb.low);
    day_volume += mb.volume;
    day_turnover += mb.turnover;
    mb.day_volume = day_volume;
    mb.day_turnover = day_turnover;
    prev_close = mb.close;
  }
  // The day's high and low: only minutes whose extremes it trades and that could pass the
  // range of the minutes' opens and closes.
  int64_t high = top, low = bottom;
  OffsetCursor at(c.pricing.offsets);
  const double level = c.pricing.level, reach = kReachPerSd * d.scale;
  // Prices rise with x (but an option's): the x beyond which they would round past the range
  // (limits only pull prices in), a hair inside so rounding never skips a minute that counts.
  double high_x = 0, low_x = 0;
  bool edges = false;
  for (int j = 0; j < m; ++j) {
    if (at.Advance(j)) edges = false;
    const double a = d.XOpen(j), z = d.X(j);
    const MinuteBar& mb = c.minutes[static_cast<size_t>(j)];
    if (mb.active < 3) continue;
    const double r = reach * d.unit[j];
    const double top = std::max(a, z) + r, bottom = std::min(a, z) - r;
    if (!option_) {
      if (!edges) {
        high_x = (static_cast<double>(high) + 0.5 - at.value) / level - 1.0 - 1e-9;
        low_x = (static_cast<double>(low) - 0.5 - at.value) / level - 1.0 + 1e-9;
        edges = true;
      }
      if (top < high_x && bottom >= low_x) continue;
    } else {
      const int64_t p1 = PriceAt(c, top, at.value), p2 = PriceAt(c, bottom, at.value);
      if (std::max(p1, p2) <= high && std::min(p1, p2) >= low) continue;
    }
    int64_t hi = 0, lo = 0;
    double fh = 0, fl = 0;
    family_->Extremes(d, j, &fh, &fl);
    MinuteExtremes(c, j, mb, at.value, fh, fl, &hi, &lo);
    if (hi > high || lo < low) {
      high = std::max(high, hi);
      low = std::min(low, lo);
      edges = false;
    }
  }
  b.close = prev_close;
  b.high = high;
  b.low = low;
}

void SymbolPath::BuildExtremes(DayCache& c) {
  c.extremes = true;
  const FamilyDay& d = family_->Full(c.day);
  OffsetCursor offset(c.pricing.offsets);
  int64_t day_high = INT64_MIN, day_low = INT64_MAX;
  const int m = static_cast<int>(c.minutes.size());
  const double* fh = d.high.data();
  const double* fl = d.low.data();
  for (int j = 0; j < m; ++j) {
    offset.Advance(j);
    MinuteBar& mb = c.minutes[static_cast<size_t>(j)];
    if (mb.active >= 3) MinuteExtremes(c, j, mb, offset.value, fh[j], fl[j], &mb.high, &mb.low);
    day_high = std::max(day_high, mb.high);
    day_low = std::min(day_low, mb.low);
    mb.day_high = day_high;
    mb.day_low = day_low;
  }
}

SymbolPath::DayCache& SymbolPath::Full(int64_t k) {
  DayCache& c = Built(k);
  if (!c.extremes) BuildExtremes(c);
  return c;
}

const std::vector<MinuteBar>& SymbolPath::Minutes(int64_t k) { return On(k)->Full(k).minutes; }

// The ticks of one minute: the first trades, then its last, the family's high and low and
// others chosen at random, up to `active`; each trade prices the family's x of its tick.
const std::array<TickPoint, kTicksPerMinute>& SymbolPath::MinuteTicks(int64_t k, int64_t j) {
  SymbolPath* p = On(k);
  if (p != this) return p->MinuteTicks(k, j);
  if (exp_day_ == k && exp_minute_ == j) return exp_ticks_;
  const DayCache& c = Full(k);
  const MinuteBar mb = c.minutes[static_cast<size_t>(j)];
  const uint64_t key = model_->Rand(entry_->path.key, kStreamMinute, static_cast<uint64_t>(k * 1024 + j));
  const int a = mb.active;
  if (a == 0) {
    exp_ticks_.fill(TickPoint{mb.close, 0});
  } else {
    const FamilyPath::Ticks& ft = family_->MinuteTicks(k, j);
    bool trades[kTicksPerMinute] = {};
    trades[0] = true;
    int inner = 0;  // of ticks 1..118 already chosen
    if (a >= 2) trades[kSteps] = true;
    if (a >= 4) {
      trades[ft.at_high] = trades[ft.at_low] = true;
      inner = 2;
    } else if (a == 3) {
      trades[ThirdAtHigh(c, j) ? ft.at_high : ft.at_low] = true;
      inner = 1;
    }
    // The others: selection sampling among the inner ticks not chosen.
    int64_t need = a - std::min(a, 2) - inner, left = kSteps - 1 - inner;
    for (int i = 1; i < kSteps && need > 0; ++i) {
      if (trades[i]) continue;
      if (Uniform(Mix64(key ^ (0x500000ULL + static_cast<uint64_t>(i)))) * static_cast<double>(left) < static_cast<double>(need)) {
        trades[i] = true;
        --need;
      }
      --left;
    }
    // Volumes: one lot for each trading tick, the rest spread at random.
    double w[kTicksPerMinute];
    int64_t extra[kTicksPerMinute];
    for (int r = 0; r < a; ++r) w[r] = Uniform(Mix64(key ^ (0x600000ULL + static_cast<uint64_t>(r)))) + 0.05;
    Split(mb.volume - a, w, a, extra);
    const double offset = c.pricing.Offset(j);
    int r = 0;
    int64_t price = mb.open;
    for (int i = 0; i < kTicksPerMinute; ++i) {
      int64_t volume = 0;
      if (trades[i]) {
        price = PriceAt(c, ft.x[static_cast<size_t>(i)], offset);
        volume = 1 + extra[r];
        ++r;
      }
      exp_ticks_[static_cast<size_t>(i)] = TickPoint{price, volume};
    }
  }
  exp_day_ = k;
  exp_minute_ = j;
  return exp_ticks_;
}

int32_t SymbolPath::OpenInterest(int64_t k, int64_t idx) {
  const DayBar b = Anchors(k);
  const int64_t n = sessions_->ticks_per_day;
  return static_cast<int32_t>(b.oi_open + (static_cast<int64_t>(b.oi_close) - b.oi_open) * (idx + 1) / n);
}

double SymbolPath::MeanPrice(int64_t k, int64_t from_idx) {
  SymbolPath* p = On(k);
  const int64_t n = sessions_->ticks_per_day;
  from_idx = Clamp(from_idx, FirstTick(k), n - 1);
  double sum = 0;
  for (int64_t idx = from_idx; idx < n;) {
    const int64_t j = idx / kTicksPerMinute;
    const auto& ticks = p->MinuteTicks(k, j);
    for (; idx < (j + 1) * kTicksPerMinute; ++idx) sum += static_cast<double>(ticks[static_cast<size_t>(idx - j * kTicksPerMinute)].price);
  }
  return Price(1) * sum / static_cast<double>(n - from_idx);
}

double SymbolPath::Settlement(int64_t k) {
  SymbolPath* p = On(k);
  if (p != this) return p->Settlement(k);
  const DayBar& b = Built(k).bar;
  if (!b.valid) return kNaN;
  if (k != entry_->path.last_day) return Price(b.close);
  if (settlement_day_ != k) {
    settlement_ = FinalSettlement(k, b.close);
    settlement_day_ = k;
  }
  return settlement_;
}

double SymbolPath::FinalSettlement(int64_t k, int64_t close) {
  const Catalogue& catalogue = model_->catalogue();
  if (!option_) {
    if (entry_->index.empty()) return Price(close);
    // An index future: its index's mean over the last two hours, in its ticks.
    SymbolPath* index = model_->Path(catalogue.Find(entry_->index, 0));  // indices exist at any time
    const double mean = index ? index->MeanPrice(k, index->ticks_per_day() - 2 * 3600 * kTicksPerSec) : kNaN;
    return std::isfinite(mean) ? Price(ToTicks(mean, Price(1))) : Price(close);
  }
  // An option: its intrinsic value on what it settles against, to its tick. An index option
  // settles against its index's futures' final settlement, any other against its underlying's.
  SymbolPath* on = nullptr;
  if (EntryPtr future = catalogue.IndexFutureSettlingWith(*entry_)) {
    on = model_->Path(future);
  } else {
    on = model_->Path(catalogue.Cached(entry_->underlying));
  }
  const double s = on ? on->Settlement(k) : kNaN;
  if (!std::isfinite(s)) return kNaN;
  const double value =
      std::max(0.0, entry_->option_class == static_cast<int>(md::OptionClass::CALL) ? s - entry_->strike : entry_->strike - s);
  return Price(std::llround(value / Price(1)));
}

int64_t SymbolPath::TurnoverPart(const MinuteBar& mb, int64_t volume) {
  if (mb.volume <= 0) return 0;
  if (volume >= mb.volume) return mb.turnover;
  return static_cast<int64_t>(static_cast<__int128>(mb.turnover) * volume / mb.volume);
}

SymbolPath::RunningState SymbolPath::StateAt(int64_t k, int64_t idx) {
  const int64_t j = idx / kTicksPerMinute, i = idx % kTicksPerMinute;
  RunningState st;
  if (idx == sessions_->ticks_per_day - 1) {
    // The day's end: its bar, without the minutes' extremes.
    const DayCache& c = Built(k);
    st.price = c.bar.close;
    st.high = c.bar.high;
    st.low = c.bar.low;
    st.volume = c.bar.volume;
    st.turnover = c.minutes.back().day_turnover;
    return st;
  }
  const std::vector<MinuteBar>& minutes = Full(k).minutes;
  const MinuteBar& mb = minutes[static_cast<size_t>(j)];
  if (i == kTicksPerMinute - 1) {
    st.price = mb.close;
    st.high = mb.day_high;
    st.low = mb.day_low;
    st.volume = mb.day_volume;
    st.turnover = mb.day_turnover;
    return st;
  }
  const MinuteBar* before = j > 0 ? &minutes[static_cast<size_t>(j - 1)] : nullptr;
  st.high = before ? before->day_high : INT64_MIN;
  st.low = before ? before->day_low : INT64_MAX;
  const auto& ticks = MinuteTicks(k, j);
  int64_t volume = 0;
  for (int64_t t = 0; t <= i; ++t) {
    const TickPoint& tp = ticks[static_cast<size_t>(t)];
    st.high = std::max(st.high, tp.price);
    st.low = std::min(st.low, tp.price);
    volume += tp.volume;
  }
  st.price = ticks[static_cast<size_t>(i)].price;
  st.volume = (before ? before->day_volume : 0) + volume;
  st.turnover = (before ? before->day_turnover : 0) + TurnoverPart(mb, volume);
  return st;
}

}  // namespace market
}  // namespace ostrel
