#include "market/price_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/enums.h"

namespace ostrel {
namespace market {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kMaxDay = 200000;  // about the year 2766

enum Stream : uint64_t {
  kStreamFactor = 1,
  kStreamIdio,
  kStreamOpen,
  kStreamHigh,
  kStreamLow,
  kStreamVolume,
  kStreamOi,
  kStreamDay,
  kStreamMinute,
  kStreamDepth,
};

double NormCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// Black-Scholes price (Black-76 on a futures price, same formula with zero rates).
double OptionValue(int option_class, double s, double k, double t, double vol) {
  if (!(s > 0) || !(k > 0)) return 0.0;
  if (t <= 0) return option_class == 1 ? std::max(0.0, s - k) : std::max(0.0, k - s);
  const double v = vol * (1.0 + 0.4 * std::fabs(std::log(k / s)));
  const double sd = v * std::sqrt(t);
  const double d1 = (std::log(s / k) + 0.5 * sd * sd) / sd;
  const double d2 = d1 - sd;
  if (option_class == 1) return s * NormCdf(d1) - k * NormCdf(d2);
  return k * NormCdf(-d2) - s * NormCdf(-d1);
}

// Years left until an option's last trading day, seen from the close of trading day `k`.
double YearsLeft(const CatalogueEntry& option, int64_t k) {
  return std::max<int64_t>(0, option.path.last_day - k) / 245.0 + 1e-4;
}

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Brownian bridge through fixed points over positions; values clamped to [lo, hi].
// `fixed` holds (point index, value) sorted by index, first and last point included.
template <typename PosFn>
void Bridge(int64_t* vals, const std::vector<std::pair<int, int64_t>>& fixed, PosFn pos, double s2, int64_t lo,
            int64_t hi, uint64_t key) {
  for (size_t f = 0; f + 1 < fixed.size(); ++f) {
    const int p0 = fixed[f].first, p1 = fixed[f + 1].first;
    const int64_t v1 = fixed[f + 1].second;
    vals[p0] = fixed[f].second;
    double x = static_cast<double>(fixed[f].second);
    const double end = static_cast<double>(pos(p1));
    for (int p = p0 + 1; p < p1; ++p) {
      const double prev = static_cast<double>(pos(p - 1));
      const double delta = static_cast<double>(pos(p)) - prev;
      const double rest = end - prev;
      const double mean = x + (static_cast<double>(v1) - x) * delta / rest;
      const double var = s2 * delta * (rest - delta) / rest;
      const double next = mean + std::sqrt(var) * Normal(Mix64(key + static_cast<uint64_t>(p)));
      const int64_t v = Clamp(static_cast<int64_t>(std::llround(next)), lo, hi);
      vals[p] = v;
      x = static_cast<double>(v);
    }
    vals[p1] = v1;
  }
}

// Splits `total` into parts proportional to `weights` (exact integer sum).
void Split(int64_t total, const double* weights, int n, int64_t* out) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += weights[i];
  if (!(sum > 0)) {
    for (int i = 0; i < n; ++i) out[i] = 0;
    if (n > 0) out[n - 1] = total;
    return;
  }
  double acc = 0;
  int64_t prev = 0;
  for (int i = 0; i < n; ++i) {
    acc += weights[i];
    const int64_t cum = i == n - 1 ? total : static_cast<int64_t>(std::floor(static_cast<double>(total) * acc / sum));
    out[i] = std::max<int64_t>(0, cum - prev);
    prev = std::max(prev, cum);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// PriceModel

PriceModel::PriceModel(uint64_t seed)
    : seed_(seed == 0 ? kDefaultSeed : seed),
      catalogue_([this](const CatalogueEntry& e, int64_t k) { return AnchorClose(e, k); }) {}

uint64_t PriceModel::Rand(uint64_t key, uint64_t stream, uint64_t index) const {
  return Mix64(seed_ ^ Mix64(key ^ Mix64(stream * 0x9E3779B97F4A7C15ULL + index)));
}

double PriceModel::Factor(uint64_t factor_key, double daily_vol, int64_t k) {
  k = Clamp(k, 0, kMaxDay);
  std::vector<double>& x = factors_[factor_key];
  if (x.empty()) x.push_back(3.0 * daily_vol * Normal(Rand(factor_key, kStreamFactor, 0)));
  while (static_cast<int64_t>(x.size()) <= k) {
    const int64_t i = static_cast<int64_t>(x.size());
    const double z = std::max(-2.5, std::min(2.5, Normal(Rand(factor_key, kStreamFactor, static_cast<uint64_t>(i)))));
    x.push_back(0.998 * x.back() + daily_vol * z);
  }
  return x[static_cast<size_t>(k)];
}

double PriceModel::AnchorClose(const CatalogueEntry& e, int64_t k) {
  if (e.kind == EntryKind::kOption) {
    // An option's anchor is its value on the underlying's anchor.
    EntryPtr u = catalogue_.Cached(e.underlying);
    if (!u) return e.path.base_price;
    const double s = AnchorClose(*u, k);
    return OptionValue(e.option_class, s, e.strike, YearsLeft(e, k), e.option_vol);
  }
  double lp = std::log(e.path.base_price) + Factor(e.path.factor_key, e.path.daily_vol, k);
  if (e.kind == EntryKind::kFuture) {
    lp += e.path.carry * static_cast<double>(std::max<int64_t>(0, e.path.last_day - k)) / 245.0;
    lp += e.path.idio * Normal(Rand(e.path.key, kStreamIdio, static_cast<uint64_t>(k)));
  }
  return std::exp(lp);
}

SymbolPath* PriceModel::Path(const EntryPtr& entry) {
  if (!entry) return nullptr;
  const std::string& symbol = entry->info->symbol;
  auto it = paths_.find(symbol);
  if (it != paths_.end()) return it->second.get();
  auto path = std::make_unique<SymbolPath>(this, entry);
  SymbolPath* raw = path.get();
  paths_.emplace(symbol, std::move(path));
  return raw;
}

SymbolPath* PriceModel::Path(const std::string& symbol, int64_t ref_ns) {
  auto it = paths_.find(symbol);
  if (it != paths_.end()) return it->second.get();
  EntryPtr e = catalogue_.Cached(symbol);
  return Path(e ? e : catalogue_.Find(symbol, ref_ns));
}

// ---------------------------------------------------------------------------------------------
// SymbolPath

SymbolPath::SymbolPath(PriceModel* model, EntryPtr entry)
    : model_(model),
      entry_(std::move(entry)),
      sessions_(&Sessions(entry_->path.session)),
      tick_ids_(TickIds(entry_->path.session)) {
  scale_ = std::pow(10.0, entry_->path.price_decs);
  tick_units_ = std::max<int64_t>(1, static_cast<int64_t>(std::llround(entry_->path.price_tick * scale_)));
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

SymbolPath::DayCache& SymbolPath::Cache(int64_t k) {
  DayCache& c = days_[static_cast<size_t>(k & 3)];
  if (c.day == k) return c;
  c.day = k;
  c.minutes.clear();
  c.tv.clear();
  DayBar& b = c.bar;
  b = DayBar();
  if (!Trades(k) || k < 0) return c;
  const CatalogueEntry& e = *entry_;
  const double tick = e.path.price_tick;
  auto to_ticks = [&](double price) { return std::max<int64_t>(1, static_cast<int64_t>(std::llround(price / tick))); };
  const double vol = e.path.daily_vol;
  double lo_price = 0, hi_price = 0, o_price = 0, c_price = 0, pre_price = 0;
  double moneyness = 0;
  if (e.kind == EntryKind::kOption) {
    SymbolPath* u = model_->Path(model_->catalogue().Cached(e.underlying));
    if (!u) return c;
    const DayBar ub = u->Day(k);
    if (!ub.valid) return c;
    const double t_close = YearsLeft(e, k);
    const double t_open = t_close + 0.8 / 245.0;
    auto value = [&](int64_t ticks, double t) { return OptionValue(e.option_class, u->Price(ticks), e.strike, t, e.option_vol); };
    c_price = value(ub.close, t_close);
    o_price = value(ub.open, t_open);
    const double a = value(ub.high, t_close), d = value(ub.low, t_close);
    hi_price = std::max(a, d);
    lo_price = std::min(a, d);
    pre_price = value(ub.pre_close, t_close + 1.0 / 245.0);
    moneyness = std::log(e.strike / u->Price(ub.close));
    b.has_limits = std::isfinite(e.path.limit_pct);
    b.pre_close = to_ticks(pre_price);
    if (b.has_limits) {
      const int64_t band = std::max<int64_t>(1, static_cast<int64_t>(u->Price(ub.pre_close) * e.path.limit_pct / tick));
      b.upper = b.pre_close + band;
      b.lower = std::max<int64_t>(1, b.pre_close - band);
    }
  } else {
    c_price = model_->AnchorClose(e, k);
    const double prev = model_->AnchorClose(e, k - 1);
    pre_price = prev;
    o_price = prev * std::exp(0.2 * vol * Normal(model_->Rand(e.path.key, kStreamOpen, static_cast<uint64_t>(k))));
    const double amp = 0.5 * vol;
    hi_price = std::max(o_price, c_price) * (1.0 + amp * std::fabs(Normal(model_->Rand(e.path.key, kStreamHigh, static_cast<uint64_t>(k)))));
    lo_price = std::min(o_price, c_price) * (1.0 - amp * std::fabs(Normal(model_->Rand(e.path.key, kStreamLow, static_cast<uint64_t>(k)))));
    b.pre_close = to_ticks(pre_price);
    b.has_limits = std::isfinite(e.path.limit_pct);
    if (b.has_limits) {
      const double pre = static_cast<double>(b.pre_close) * tick;
      b.upper = static_cast<int64_t>(std::floor(pre * (1 + e.path.limit_pct) / tick + 1e-9));
      b.lower = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(pre * (1 - e.path.limit_pct) / tick - 1e-9)));
    }
  }
  b.open = to_ticks(o_price);
  b.close = to_ticks(c_price);
  b.high = std::max({to_ticks(hi_price), b.open, b.close});
  b.low = std::min({to_ticks(lo_price), b.open, b.close});
  if (b.has_limits) {
    b.open = Clamp(b.open, b.lower, b.upper);
    b.close = Clamp(b.close, b.lower, b.upper);
    b.high = Clamp(b.high, std::max(b.open, b.close), b.upper);
    b.low = Clamp(b.low, b.lower, std::min(b.open, b.close));
  }
  // Volume and open interest follow the contract's liquidity.
  auto liquidity = [&](int64_t day) {
    if (e.kind == EntryKind::kFuture) return model_->catalogue().Liquidity(e, day);
    if (e.kind == EntryKind::kOption) {
      const double m = moneyness / 0.1;
      return std::exp(-m * m) + 0.05;
    }
    return 1.0;
  };
  auto oi_noise = [&](int64_t day) {
    const int64_t knot = day / 10;
    const double f = static_cast<double>(day - knot * 10) / 10.0;
    const double a = Normal(model_->Rand(e.path.key, kStreamOi, static_cast<uint64_t>(knot)));
    const double z = Normal(model_->Rand(e.path.key, kStreamOi, static_cast<uint64_t>(knot + 1)));
    return 1.0 + 0.15 * (a + (z - a) * f);
  };
  const double liq = liquidity(k);
  const double u = Uniform(model_->Rand(e.path.key, kStreamVolume, static_cast<uint64_t>(k)));
  const double move = std::fabs(static_cast<double>(b.close - b.open)) * tick / std::max(1e-12, vol * c_price);
  b.volume = static_cast<int64_t>(static_cast<double>(e.path.base_volume) * liq * (0.6 + 0.8 * u) * (1.0 + 0.5 * std::min(4.0, move)));
  if (e.path.base_oi > 0) {
    b.oi_close = static_cast<int32_t>(static_cast<double>(e.path.base_oi) * liq * oi_noise(k));
    b.oi_open = Trades(k - 1) ? static_cast<int32_t>(static_cast<double>(e.path.base_oi) * liquidity(k - 1) * oi_noise(k - 1))
                              : b.oi_close;
  }
  b.valid = true;
  return c;
}

DayBar SymbolPath::Day(int64_t k) {
  SymbolPath* p = On(k);
  return p->Cache(k).bar;
}

void SymbolPath::BuildMinutes(DayCache& c) {
  const DayBar& b = c.bar;
  const int64_t n = sessions_->ticks_per_day;
  const int all = static_cast<int>(n / kTicksPerMinute);
  c.minutes.assign(static_cast<size_t>(all), MinuteBar());
  c.tv.assign(static_cast<size_t>(all), -1);
  if (!b.valid) return;
  // A night not held (before a holiday): its minutes stay flat at the open, without volume, and
  // the day's path runs over the minutes held.
  const int skip = static_cast<int>(tick_ids_.First(c.day) / kTicksPerMinute);
  for (int j = 0; j < skip; ++j) c.minutes[static_cast<size_t>(j)] = MinuteBar{b.open, b.open, b.open, b.open, 0};
  MinuteBar* held = c.minutes.data() + skip;
  const int m = all - skip;
  const uint64_t key = model_->Rand(entry_->path.key, kStreamDay, static_cast<uint64_t>(c.day));
  const int points = 2 * m;
  std::vector<int64_t> vals(static_cast<size_t>(points));
  std::vector<std::pair<int, int64_t>> fixed{{0, b.open}, {points - 1, b.close}};
  const int free_points = points - 2;
  int ph = -1;
  if (b.high > std::max(b.open, b.close)) {
    ph = 1 + static_cast<int>(Mix64(key ^ 0x11) % static_cast<uint64_t>(free_points));
    fixed.push_back({ph, b.high});
  }
  if (b.low < std::min(b.open, b.close)) {
    int pl = 1 + static_cast<int>(Mix64(key ^ 0x22) % static_cast<uint64_t>(free_points));
    if (pl == ph) pl = pl + 1 <= free_points ? pl + 1 : pl - 1;
    fixed.push_back({pl, b.low});
  }
  std::sort(fixed.begin(), fixed.end());
  const double range = static_cast<double>(b.high - b.low);
  const double s2 = (0.35 * range) * (0.35 * range) / static_cast<double>(n) + 1e-4;
  auto pos = [](int p) { return static_cast<int64_t>(kTicksPerMinute * (p >> 1) + (kTicksPerMinute - 1) * (p & 1)); };
  Bridge(vals.data(), fixed, pos, s2, b.low, b.high, key);
  const double ext = std::sqrt(s2 * kTicksPerMinute) * 0.6;
  std::vector<double> w(static_cast<size_t>(m));
  std::vector<int64_t> v(static_cast<size_t>(m));
  for (int j = 0; j < m; ++j) {
    MinuteBar& mb = held[j];
    mb.open = vals[static_cast<size_t>(2 * j)];
    mb.close = vals[static_cast<size_t>(2 * j + 1)];
    const uint64_t h = Mix64(key ^ (0x100000ULL + static_cast<uint64_t>(j)));
    mb.high = std::min(b.high, std::max(mb.open, mb.close) + static_cast<int64_t>(std::llround(std::fabs(Normal(h)) * ext)));
    mb.low = std::max(b.low, std::min(mb.open, mb.close) - static_cast<int64_t>(std::llround(std::fabs(Normal(Mix64(h))) * ext)));
    // More trading near the opening and the close of the day.
    const double edge = std::exp(-j / 20.0) + std::exp(-(m - 1 - j) / 20.0);
    w[static_cast<size_t>(j)] = (1.0 + 0.8 * edge) * (0.5 + Uniform(Mix64(h ^ 0x5555)));
  }
  Split(b.volume, w.data(), m, v.data());
  for (int j = 0; j < m; ++j) held[j].volume = v[static_cast<size_t>(j)];
}

const std::vector<MinuteBar>& SymbolPath::Minutes(int64_t k) {
  SymbolPath* p = On(k);
  DayCache& c = p->Cache(k);
  if (c.minutes.empty()) p->BuildMinutes(c);
  return c.minutes;
}

const std::array<TickPoint, kTicksPerMinute>& SymbolPath::MinuteTicks(int64_t k, int64_t j) {
  SymbolPath* p = On(k);
  if (p != this) return p->MinuteTicks(k, j);
  if (exp_day_ == k && exp_minute_ == j) return exp_ticks_;
  const MinuteBar mb = Minutes(k)[static_cast<size_t>(j)];
  const DayBar& b = Cache(k).bar;
  const uint64_t key = model_->Rand(entry_->path.key, kStreamMinute, static_cast<uint64_t>(k * 1024 + j));
  int64_t vals[kTicksPerMinute];
  std::vector<std::pair<int, int64_t>> fixed{{0, mb.open}, {static_cast<int>(kTicksPerMinute - 1), mb.close}};
  int ih = -1;
  if (mb.high > std::max(mb.open, mb.close)) {
    ih = 1 + static_cast<int>(Mix64(key ^ 0x33) % (kTicksPerMinute - 2));
    fixed.push_back({ih, mb.high});
  }
  if (mb.low < std::min(mb.open, mb.close)) {
    int il = 1 + static_cast<int>(Mix64(key ^ 0x44) % (kTicksPerMinute - 2));
    if (il == ih) il = il + 1 <= static_cast<int>(kTicksPerMinute - 2) ? il + 1 : il - 1;
    fixed.push_back({il, mb.low});
  }
  std::sort(fixed.begin(), fixed.end());
  const double range = static_cast<double>(b.high - b.low);
  const double s2 = (0.35 * range) * (0.35 * range) / static_cast<double>(sessions_->ticks_per_day) + 1e-4;
  Bridge(vals, fixed, [](int p) { return static_cast<int64_t>(p); }, s2, mb.low, mb.high, key);
  double w[kTicksPerMinute];
  int64_t v[kTicksPerMinute];
  for (int i = 0; i < kTicksPerMinute; ++i) {
    const uint64_t h = Mix64(key ^ (0x200000ULL + static_cast<uint64_t>(i)));
    w[i] = (h & 3) == 0 ? 0.0 : static_cast<double>((h >> 2) & 255) + 1.0;
  }
  Split(mb.volume, w, kTicksPerMinute, v);
  for (int i = 0; i < kTicksPerMinute; ++i) exp_ticks_[static_cast<size_t>(i)] = TickPoint{vals[i], v[i]};
  exp_day_ = k;
  exp_minute_ = j;
  return exp_ticks_;
}

int32_t SymbolPath::OpenInterest(int64_t k, int64_t idx) {
  const DayBar b = Day(k);
  const int64_t n = sessions_->ticks_per_day;
  return static_cast<int32_t>(b.oi_open + (static_cast<int64_t>(b.oi_close) - b.oi_open) * (idx + 1) / n);
}

int64_t SymbolPath::TvBefore(int64_t k, int64_t j) {
  SymbolPath* p = On(k);
  if (p != this) return p->TvBefore(k, j);
  Minutes(k);
  DayCache& c = Cache(k);
  int64_t sum = 0;
  for (int64_t m = 0; m < j; ++m) {
    int64_t& tv = c.tv[static_cast<size_t>(m)];
    if (tv < 0) {
      const auto& ticks = MinuteTicks(k, m);
      int64_t s = 0;
      for (const auto& t : ticks) s += t.price * t.volume;
      tv = s;
    }
    sum += tv;
  }
  return sum;
}

int64_t SymbolPath::TickAtOrBefore(int64_t ns) const {
  const DayTime dt = LocateTradingDay(ns);
  int64_t k = dt.day_index;
  const int64_t n = sessions_->ticks_per_day;
  int64_t count = sessions_->TicksUpTo(dt.tau_ns);
  int64_t idx;
  if (count <= tick_ids_.First(k)) {
    --k;
    idx = n - 1;
  } else {
    idx = count - 1;
  }
  if (k > entry_->path.last_day) {
    k = entry_->path.last_day;
    idx = n - 1;
  }
  if (k < entry_->path.first_day || k < 0) return -1;
  return tick_ids_.Id(k, idx);
}

int64_t SymbolPath::TickTime(int64_t id) const {
  int64_t k = 0, idx = 0;
  tick_ids_.Split(id, &k, &idx);
  return DayTimeToNs(k, sessions_->TickTau(idx));
}

int64_t SymbolPath::DayOfTick(int64_t id) const {
  int64_t k = 0, idx = 0;
  tick_ids_.Split(id, &k, &idx);
  return k;
}

bool SymbolPath::ClosesDay(int64_t id) const {
  int64_t k = 0, idx = 0;
  tick_ids_.Split(id, &k, &idx);
  return idx == sessions_->ticks_per_day - 1;
}

void SymbolPath::Ticks(int64_t first, int64_t last, std::vector<md::TickData>& out) {
  out.clear();
  if (first < 0) first = 0;
  if (last < first) return;
  out.reserve(static_cast<size_t>(last - first + 1));
  const int64_t n = sessions_->ticks_per_day;
  const double mult = entry_->info->volume_multiple;
  const uint64_t depth_key = model_->Rand(entry_->path.key, kStreamDepth, 0);
  const int64_t depth_scale = std::max<int64_t>(1, entry_->path.base_volume / 200000);
  int64_t id = first;
  while (id <= last) {
    int64_t k = 0, idx0 = 0;
    tick_ids_.Split(id, &k, &idx0);
    const int64_t idx1 = std::min(n - 1, idx0 + (last - id));
    SymbolPath* p = On(k);
    const DayBar day = p->Cache(k).bar;
    const std::vector<MinuteBar>& minutes = p->Minutes(k);
    const int32_t trading_day = YyyyMmDd(TradingDateOf(k));
    if (!day.valid) {
      for (int64_t i = idx0; i <= idx1; ++i) {
        md::TickData t;
        t.datetime = DayTimeToNs(k, sessions_->TickTau(i));
        t.trading_day = trading_day;
        out.push_back(t);
      }
      id += idx1 - idx0 + 1;
      continue;
    }
    // Day state just before idx0.
    const int64_t j0 = idx0 / kTicksPerMinute;
    int64_t hi = INT64_MIN, lo = INT64_MAX, vol = 0;
    for (int64_t m = 0; m < j0; ++m) {
      hi = std::max(hi, minutes[static_cast<size_t>(m)].high);
      lo = std::min(lo, minutes[static_cast<size_t>(m)].low);
      vol += minutes[static_cast<size_t>(m)].volume;
    }
    int64_t tv = p->TvBefore(k, j0);
    const int64_t oi_open = day.oi_open, oi_delta = static_cast<int64_t>(day.oi_close) - day.oi_open;
    {
      const auto& ticks = p->MinuteTicks(k, j0);
      for (int64_t i = j0 * kTicksPerMinute; i < idx0; ++i) {
        const TickPoint& tp = ticks[static_cast<size_t>(i - j0 * kTicksPerMinute)];
        hi = std::max(hi, tp.price);
        lo = std::min(lo, tp.price);
        vol += tp.volume;
        tv += tp.price * tp.volume;
      }
    }
    const double tick_price = static_cast<double>(tick_units_) / scale_;
    // Running high and low so far (none before the day's first tick).
    double hi_price = hi == INT64_MIN ? 0.0 : Price(hi), lo_price = lo == INT64_MAX ? 0.0 : Price(lo);
    for (int64_t idx = idx0; idx <= idx1;) {
      const int64_t j = idx / kTicksPerMinute;
      const auto& ticks = p->MinuteTicks(k, j);
      const int64_t end = std::min(idx1, (j + 1) * kTicksPerMinute - 1);
      // Tick times run evenly inside one minute (minutes never straddle a break).
      const int64_t t0 = DayTimeToNs(k, sessions_->TickTau(idx));
      for (int64_t i = idx; i <= end; ++i) {
        const TickPoint& tp = ticks[static_cast<size_t>(i - j * kTicksPerMinute)];
        if (tp.price > hi) {
          hi = tp.price;
          hi_price = Price(hi);
        }
        if (tp.price < lo) {
          lo = tp.price;
          lo_price = Price(lo);
        }
        vol += tp.volume;
        tv += tp.price * tp.volume;
        md::TickData t;
        t.datetime = t0 + (i - idx) * kTickNs;
        t.trading_day = trading_day;
        t.last_price = Price(tp.price);
        t.highest = hi_price;
        t.lowest = lo_price;
        t.volume = vol;
        t.amount = static_cast<double>(tv) * tick_price * mult;
        t.average = vol > 0 ? static_cast<double>(tv) / static_cast<double>(vol) * tick_price : t.last_price;
        t.open_interest = oi_open + oi_delta * (i + 1) / n;
        const uint64_t h = Mix64(depth_key + static_cast<uint64_t>(k * n + i));
        const int64_t bid1 = tp.price - static_cast<int64_t>(h & 1);
        const int64_t ask1 = bid1 + 1 + static_cast<int64_t>(((h >> 1) & 15) == 0);
        double* bid_prices[5] = {&t.bid_price1, &t.bid_price2, &t.bid_price3, &t.bid_price4, &t.bid_price5};
        double* ask_prices[5] = {&t.ask_price1, &t.ask_price2, &t.ask_price3, &t.ask_price4, &t.ask_price5};
        int32_t* bid_vols[5] = {&t.bid_volume1, &t.bid_volume2, &t.bid_volume3, &t.bid_volume4, &t.bid_volume5};
        int32_t* ask_vols[5] = {&t.ask_volume1, &t.ask_volume2, &t.ask_volume3, &t.ask_volume4, &t.ask_volume5};
        uint64_t bits = h >> 5;
        for (int lv = 0; lv < 5; ++lv) {
          const int64_t b = bid1 - lv, a = ask1 + lv;
          const bool bid_ok = b >= 1 && (!day.has_limits || b >= day.lower);
          const bool ask_ok = !day.has_limits || a <= day.upper;
          *bid_prices[lv] = bid_ok ? Price(b) : kNaN;
          *ask_prices[lv] = ask_ok ? Price(a) : kNaN;
          *bid_vols[lv] = bid_ok ? static_cast<int32_t>((1 + (bits & 63)) * depth_scale) : 0;
          *ask_vols[lv] = ask_ok ? static_cast<int32_t>((1 + ((bits >> 6) & 63)) * depth_scale) : 0;
          bits = (bits >> 12) | (bits << 52);
        }
        out.push_back(t);
      }
      idx = end + 1;
    }
    id += idx1 - idx0 + 1;
  }
}

int64_t SymbolPath::BarOfTick(int64_t duration_s, int64_t tick_id) const {
  int64_t k = 0, idx = 0;
  tick_ids_.Split(tick_id, &k, &idx);
  if (duration_s % 86400 == 0) return k / (duration_s / 86400);
  const BarGrid& g = IntradayGrid(sessions_->kind, duration_s);
  return BarIds(g).Id(k, g.SlotOfTick(idx));
}

int64_t SymbolPath::LastTickOfBar(int64_t duration_s, int64_t bar_id) const {
  const int64_t n = sessions_->ticks_per_day;
  if (duration_s % 86400 == 0) {
    const int64_t m = duration_s / 86400;
    const int64_t last_day = std::min(bar_id * m + m - 1, entry_->path.last_day);
    return tick_ids_.Id(last_day, n - 1);
  }
  const BarGrid& g = IntradayGrid(sessions_->kind, duration_s);
  int64_t k = 0, slot = 0;
  BarIds(g).Split(bar_id, &k, &slot);
  return tick_ids_.Id(k, g.slots[static_cast<size_t>(slot)].end_tick - 1);
}

void SymbolPath::Bars(int64_t duration_s, int64_t first, int64_t last, int64_t upto, std::vector<md::KlineData>& out,
                      std::vector<bool>& complete) {
  out.clear();
  complete.clear();
  if (first < 0) first = 0;
  const int64_t n = sessions_->ticks_per_day;
  // Aggregates ticks [f, e) of day k into `bar` (bar.volume/high/low must start empty).
  auto aggregate = [&](int64_t k, int64_t f, int64_t e, md::KlineData& bar, bool& started) {
    SymbolPath* p = On(k);
    const DayBar day = p->Cache(k).bar;
    if (!day.valid) return;
    int64_t hi = INT64_MIN, lo = INT64_MAX, o = 0, c = 0, v = 0;
    bool any = false;
    const bool whole_day = f == tick_ids_.First(k) && e == n;
    if (whole_day) {
      // A whole day: its minutes (and so its ticks) aggregate to the day bar by construction.
      o = day.open;
      hi = day.high;
      lo = day.low;
      c = day.close;
      v = day.volume;
      any = true;
    }
    for (int64_t m = f / kTicksPerMinute; !whole_day && m * kTicksPerMinute < e; ++m) {
      const std::vector<MinuteBar>& minutes = p->Minutes(k);
      const int64_t ms = m * kTicksPerMinute, me = ms + kTicksPerMinute;
      if (ms >= f && me <= e) {
        const MinuteBar& mb = minutes[static_cast<size_t>(m)];
        if (!any) o = mb.open;
        c = mb.close;
        hi = std::max(hi, mb.high);
        lo = std::min(lo, mb.low);
        v += mb.volume;
        any = true;
      } else {
        const auto& ticks = p->MinuteTicks(k, m);
        for (int64_t i = std::max(ms, f); i < std::min(me, e); ++i) {
          const TickPoint& tp = ticks[static_cast<size_t>(i - ms)];
          if (!any) o = tp.price;
          c = tp.price;
          hi = std::max(hi, tp.price);
          lo = std::min(lo, tp.price);
          v += tp.volume;
          any = true;
        }
      }
    }
    if (!any) return;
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
        const int64_t start = tick_ids_.DayStart(k), first_idx = tick_ids_.First(k);
        if (!Trades(k) || start > upto) break;
        aggregate(k, first_idx, std::min(n, first_idx + upto - start + 1), bar, started);
      }
    } else {
      const int64_t k = bar_day;
      const BarSlot& slot = grid->slots[static_cast<size_t>(bar_slot)];
      last_tick = tick_ids_.Id(k, slot.end_tick - 1);
      bar.datetime = DayTimeToNs(k, slot.tau_start_ns);
      const int64_t first_idx = tick_ids_.First(k);
      const int64_t f = std::max(slot.first_tick, first_idx);
      const int64_t e = std::min(slot.end_tick, first_idx + upto - tick_ids_.DayStart(k) + 1);
      if (Trades(k) && e > f) aggregate(k, f, e, bar, started);
      if (++bar_slot == static_cast<int64_t>(grid->slots.size())) {
        ++bar_day;
        bar_slot = bar_ids.First(bar_day);
      }
    }
    out.push_back(bar);
    complete.push_back(last_tick <= upto);
  }
}

void SymbolPath::FillQuote(int64_t tick, int64_t now_ns, md::Instrument& q) {
  q.quote_marker = "1";
  if (tick < 0) return;
  std::vector<md::TickData> one;
  Ticks(tick, tick, one);
  const md::TickData& t = one.front();
  int64_t k = 0, idx = 0;
  tick_ids_.Split(tick, &k, &idx);
  SymbolPath* p = On(k);
  const DayBar day = p->Cache(k).bar;
  q.quote_marker = std::to_string(t.trading_day);
  q.datetime = t.datetime;
  q.last_price = t.last_price;
  const double bids[5] = {t.bid_price1, t.bid_price2, t.bid_price3, t.bid_price4, t.bid_price5};
  const double asks[5] = {t.ask_price1, t.ask_price2, t.ask_price3, t.ask_price4, t.ask_price5};
  const int32_t bidv[5] = {t.bid_volume1, t.bid_volume2, t.bid_volume3, t.bid_volume4, t.bid_volume5};
  const int32_t askv[5] = {t.ask_volume1, t.ask_volume2, t.ask_volume3, t.ask_volume4, t.ask_volume5};
  for (int i = 0; i < 10; ++i) {
    q.bid_price[static_cast<size_t>(i)] = i < 5 ? bids[i] : kNaN;
    q.ask_price[static_cast<size_t>(i)] = i < 5 ? asks[i] : kNaN;
    q.bid_volume[static_cast<size_t>(i)] = i < 5 ? bidv[i] : 0;
    q.ask_volume[static_cast<size_t>(i)] = i < 5 ? askv[i] : 0;
  }
  q.highest = t.highest;
  q.lowest = t.lowest;
  q.amount = t.amount;
  q.volume = static_cast<int32_t>(std::min<int64_t>(t.volume, INT32_MAX));
  q.open_interest = static_cast<int32_t>(std::min<int64_t>(t.open_interest, INT32_MAX));
  q.average = t.average;
  if (!day.valid) return;
  q.open = p->Price(day.open);
  q.pre_close = p->Price(day.pre_close);
  q.pre_settlement = q.pre_close;
  q.pre_open_interest = day.oi_open;
  q.upper_limit = day.has_limits ? p->Price(day.upper) : kNaN;
  q.lower_limit = day.has_limits ? p->Price(day.lower) : kNaN;
  const bool closed = idx == sessions_->ticks_per_day - 1 && now_ns >= DayTimeToNs(k, sessions_->CloseTau());
  q.close = closed ? p->Price(day.close) : kNaN;
  q.settlement = closed ? p->Price(day.close) : kNaN;
  q.margin = entry_->LotMargin(q.pre_settlement);
  q.commission = entry_->commission;
}

}  // namespace market
}  // namespace ostrel
