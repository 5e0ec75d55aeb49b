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
// tau below this is the night, on the evening's date (as in DayTimeToNs); kDayTau is in the day.
constexpr int64_t kNightEndTau = 6 * 3600 * kNsPerSec;
constexpr int64_t kDayTau = 12 * 3600 * kNsPerSec;

enum Stream : uint64_t {
  kStreamFactor = 1,
  kStreamIdio,
  kStreamOpen,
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

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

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
      // The walk keeps its unrounded value; only what is shown is whole ticks.
      x = std::min(static_cast<double>(hi) + 0.49, std::max(static_cast<double>(lo) - 0.49, next));
      vals[p] = Clamp(static_cast<int64_t>(std::llround(x)), lo, hi);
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
  const double scale = static_cast<double>(total) / sum;
  for (int i = 0; i < n; ++i) {
    acc += weights[i];
    const int64_t cum = i == n - 1 ? total : static_cast<int64_t>(acc * scale);
    out[i] = std::max<int64_t>(0, cum - prev);
    prev = std::max(prev, cum);
  }
}

// Nearest whole tick of a price (halves up) for x >= -0.5; below that some value <= 0, which
// the callers clamp to at least one tick. Cheaper than llround or floor, which are calls.
inline int64_t RoundToInt(double x) { return static_cast<int64_t>(x + 0.5); }

// -ln(u) for u uniform in (0, 1), from the top 12 bits of a hash (the midpoints of 4096 equal
// slices): an exponential draw for a bridge's extremes without a log per draw.
const std::array<float, 4096> kExponential = [] {
  std::array<float, 4096> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>(-std::log((static_cast<double>(i) + 0.5) / 4096.0));
  return t;
}();
inline double Exponential(uint64_t h) { return kExponential[static_cast<size_t>(h >> 52)]; }

// sqrt(i) for the trading ticks of a minute.
const std::array<double, kTicksPerMinute + 1> kSqrtTicks = [] {
  std::array<double, kTicksPerMinute + 1> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = std::sqrt(static_cast<double>(i));
  return t;
}();
inline double SqrtTicks(int32_t i) { return kSqrtTicks[static_cast<size_t>(i)]; }

// Per minute of a day of each kind of session, with and without its night: more trading near
// the opening and the close of the minutes held; none in a night not held.
const std::vector<double>& EdgeWeights(SessionKind kind, bool night) {
  constexpr size_t kKinds = static_cast<size_t>(SessionKind::kCount);
  static const std::array<std::vector<double>, 2 * kKinds> table = [] {
    std::array<std::vector<double>, 2 * kKinds> t;
    for (size_t i = 0; i < 2 * kKinds; ++i) {
      const SessionTemplate& st = Sessions(static_cast<SessionKind>(i % kKinds));
      const int m = static_cast<int>(st.ticks_per_day / kTicksPerMinute);
      const int skip = i < kKinds ? 0 : static_cast<int>(st.NightTicks() / kTicksPerMinute);
      t[i].assign(static_cast<size_t>(skip), 0.0);
      for (int j = 0; j < m - skip; ++j)
        t[i].push_back(1.0 + 0.8 * (std::exp(-j / 20.0) + std::exp(-(m - skip - 1 - j) / 20.0)));
    }
    return t;
  }();
  return table[static_cast<size_t>(kind) + (night ? 0 : kKinds)];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// PriceModel

PriceModel::PriceModel(uint64_t seed)
    : seed_(seed == 0 ? kDefaultSeed : seed),
      catalogue_([this](const CatalogueEntry& e, int64_t k) { return PreSettlement(e, k); }) {}

uint64_t PriceModel::Rand(uint64_t key, uint64_t stream, uint64_t index) const {
  return Mix64(seed_ ^ Mix64(key ^ Mix64(stream * 0x9E3779B97F4A7C15ULL + index)));
}

// A walk of unit steps on days 0..2^18, at any day without the days before it: the value at
// each dyadic midpoint is drawn from the bridge between its interval's ends, top down.
double PriceModel::Walk(uint64_t key, int64_t k) const {
  constexpr int kLevels = 18;
  static const std::array<double, kLevels + 1> half_sd = [] {
    std::array<double, kLevels + 1> t{};
    for (int l = 0; l <= kLevels; ++l) t[static_cast<size_t>(l)] = 0.5 * std::sqrt(static_cast<double>(int64_t{1} << l));
    return t;
  }();
  int64_t lo = 0, hi = int64_t{1} << kLevels;
  double vlo = 0, vhi = 2.0 * half_sd[kLevels] * Normal(Rand(key, kStreamFactor, 0));
  for (int level = kLevels; level > 0; --level) {
    if (k == lo) return vlo;
    if (k == hi) return vhi;
    const int64_t mid = (lo + hi) / 2;
    const double vmid = 0.5 * (vlo + vhi) + half_sd[static_cast<size_t>(level)] * Normal(Rand(key, kStreamFactor, static_cast<uint64_t>(mid)));
    if (k < mid) {
      hi = mid;
      vhi = vmid;
    } else {
      lo = mid;
      vlo = vmid;
    }
  }
  return k == lo ? vlo : vhi;
}

double PriceModel::Factor(uint64_t factor_key, double daily_vol, int64_t k) {
  k = Clamp(k, 0, kMaxDay);
  // Recent values of each factor: a day's anchors ask for the day and the one before.
  FactorCache& cache = factors_[factor_key];
  FactorCache::Slot& slot = cache.slots[static_cast<size_t>(k & 7)];
  if (slot.day == k) return slot.value;
  // The walk less itself a window earlier: stationary, spread about 16 daily moves, and each
  // day's change has the product's daily volatility.
  constexpr int64_t kWindow = 500;
  const double unit = daily_vol * 0.7071067811865476;
  const double x = unit * (Walk(factor_key, k + kWindow) - Walk(factor_key, k));
  slot.day = k;
  slot.value = x;
  return x;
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

double PriceModel::PreSettlement(const CatalogueEntry& e, int64_t k) {
  // As a day's bar rounds its previous close (SymbolPath::Cache), in the path's price units.
  const double tick = e.path.price_tick;
  const int64_t ticks = std::max<int64_t>(1, static_cast<int64_t>(std::llround(AnchorClose(e, k - 1) / tick)));
  const double scale = std::pow(10.0, e.path.price_decs);
  const int64_t units = std::max<int64_t>(1, static_cast<int64_t>(std::llround(tick * scale)));
  return static_cast<double>(ticks * units) / scale;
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
  if (last_path_ != nullptr && symbol == last_symbol_) return last_path_;
  SymbolPath* path;
  auto it = paths_.find(symbol);
  if (it != paths_.end()) {
    path = it->second.get();
  } else {
    EntryPtr e = catalogue_.Cached(symbol);
    path = Path(e ? e : catalogue_.Find(symbol, ref_ns));
  }
  if (path != nullptr) {
    last_symbol_ = symbol;
    last_path_ = path;
  }
  return path;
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
  first_tick_id_ = tick_ids_.DayStart(std::max<int64_t>(0, entry_->path.first_day));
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
  c.built = false;
  c.extremes = false;
  c.step_sd = 0;
  DayBar& b = c.bar;
  b = DayBar();
  if (!Trades(k) || k < 0) return c;
  const CatalogueEntry& e = *entry_;
  const double tick = e.path.price_tick;
  auto to_ticks = [&](double price) { return std::max<int64_t>(1, static_cast<int64_t>(std::llround(price / tick))); };
  const double vol = e.path.daily_vol;
  double o_price = 0, c_price = 0, pre_price = 0;
  double day_sd = 0;  // price units
  double moneyness = 0;
  if (e.kind == EntryKind::kOption) {
    SymbolPath* u = model_->Path(model_->catalogue().Cached(e.underlying));
    if (!u) return c;
    const DayBar ub = u->Anchors(k);
    if (!ub.valid) return c;
    const double t_close = YearsLeft(e, k);
    const double t_open = t_close + 0.8 / 245.0;
    auto value = [&](double s, double t) { return OptionValue(e.option_class, s, e.strike, t, e.option_vol); };
    const double s_close = u->Price(ub.close);
    c_price = value(s_close, t_close);
    o_price = value(u->Price(ub.open), t_open);
    pre_price = value(u->Price(ub.pre_close), t_close + 1.0 / 245.0);
    // The option moves with its underlying: a day's spread of its value from the underlying's.
    const double uv = u->entry().path.daily_vol;
    day_sd = 0.5 * std::fabs(value(s_close * std::exp(uv), t_close) - value(s_close * std::exp(-uv), t_close));
    moneyness = std::log(e.strike / s_close);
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
    day_sd = vol * 0.5 * (o_price + c_price);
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
  if (b.has_limits) {
    b.open = Clamp(b.open, b.lower, b.upper);
    b.close = Clamp(b.close, b.lower, b.upper);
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
  const double move = std::fabs(static_cast<double>(b.close - b.open)) * tick / std::max(1e-12, day_sd);
  b.volume = static_cast<int64_t>(static_cast<double>(e.path.base_volume) * liq * (0.6 + 0.8 * u) * (1.0 + 0.5 * std::min(4.0, move)));
  // Without trades the price cannot move: a day of at most one lot stays at its open.
  if (b.volume <= 1) b.close = b.open;
  b.high = std::max(b.open, b.close);
  b.low = std::min(b.open, b.close);
  c.step_sd = day_sd / tick;
  if (e.path.base_oi > 0) {
    b.oi_close = static_cast<int32_t>(static_cast<double>(e.path.base_oi) * liq * oi_noise(k));
    b.oi_open = Trades(k - 1) ? static_cast<int32_t>(static_cast<double>(e.path.base_oi) * liquidity(k - 1) * oi_noise(k - 1))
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

// The day's path. Minute volumes first; a minute with volume trades on its first tick and on
// some of the others (`active`). On the time of trading ticks the price is a random walk bridged
// from the day's open to its close, with the variance of the day's volatility spread evenly;
// each minute keeps the walk's values at its first and last trading tick (its open and close)
// and draws its high and low from the law of a bridge's extremes between them.
void SymbolPath::BuildMinutes(DayCache& c) {
  c.built = true;
  c.extremes = false;
  DayBar& b = c.bar;
  const int64_t n = sessions_->ticks_per_day;
  const int m = static_cast<int>(n / kTicksPerMinute);
  c.minutes.resize(static_cast<size_t>(m));
  c.latent.resize(static_cast<size_t>(2 * m));
  if (!b.valid) {
    std::fill(c.minutes.begin(), c.minutes.end(), MinuteBar());
    c.extremes = true;
    return;
  }
  // A night not held (before a holiday): its minutes get no volume, so they stay flat at the
  // open and the walk starts on the first minute held.
  const int first = static_cast<int>(FirstTick(c.day) / kTicksPerMinute);
  const double* edge = EdgeWeights(sessions_->kind, first == 0).data();
  c.key = model_->Rand(entry_->path.key, kStreamDay, static_cast<uint64_t>(c.day));
  scratch_w_.resize(static_cast<size_t>(m));
  scratch_v_.resize(static_cast<size_t>(m));
  scratch_h_.resize(static_cast<size_t>(m));
  double* w = scratch_w_.data();
  int64_t* v = scratch_v_.data();
  uint64_t* hs = scratch_h_.data();
  double* xs = c.latent.data();  // the walk at each minute's first and last trading tick
  // The day is drawn whole, so one sequence serves it: two draws per minute.
  uint64_t state = c.key;
  auto next = [&state] {
    state += 0xA0761D6478BD642FULL;
    const unsigned __int128 t = static_cast<unsigned __int128>(state) * (state ^ 0xE7037ED1A0B428DBULL);
    return static_cast<uint64_t>(t >> 64) ^ static_cast<uint64_t>(t);
  };
  scratch_g_.resize(static_cast<size_t>(m));
  uint64_t* gs = scratch_g_.data();
  for (int j = 0; j < m; ++j) {
    const uint64_t h = next();
    hs[j] = h;
    gs[j] = next();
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
  // Trading ticks per minute, and a free walk over them in units of one step.
  scratch_a_.resize(static_cast<size_t>(m));
  int32_t* act = scratch_a_.data();
  int64_t total = 0;
  double x = 0;
  for (int j = 0; j < m; ++j) {
    const uint64_t h = hs[j];
    const int64_t share = 60 + static_cast<int64_t>((h >> 36) & 0xFF) * 60 / 256;  // 60..119
    const int32_t a = static_cast<int32_t>(std::min<int64_t>(v[j], share));
    act[j] = a;
    // The step into the minute (triangular: enough for one tick), none before the first.
    const double step = (static_cast<double>((h & 0xFFFF) + ((h >> 16) & 0xFFFF)) * (1.0 / 65535.0) - 1.0) * 2.449489742783178;
    const double in = total > 0 && a > 0 ? step : 0.0;
    const double move = SqrtTicks(a > 0 ? a - 1 : 0) * Normal(gs[j]);
    xs[2 * j] = x + in;
    x += in + move;  // one addition on the chain from minute to minute
    xs[2 * j + 1] = x;
    total += a;
  }
  const int64_t lo_bound = b.has_limits ? b.lower : 1;
  const int64_t hi_bound = b.has_limits ? b.upper : INT64_MAX;
  const double span = static_cast<double>(total - 1);
  const double s = span > 0 ? c.step_sd / std::sqrt(span) : 0.0;
  c.step_sd = s;
  // The linear correction that bridges the walk to the close; then the prices.
  const double drift = span > 0 ? (static_cast<double>(b.close - b.open) - s * x) / span : 0.0;
  const double o = static_cast<double>(b.open);
  // The most a minute's extreme can pass its open or close (see MinuteExtremes).
  const double reach = 0.5 * std::sqrt(2.0 * Exponential(0)) * s;
  int64_t t = 0;  // time of the minute's first trading tick
  int64_t prev_close = b.open;
  int64_t top = INT64_MIN, bottom = INT64_MAX, day_volume = 0, day_turnover = 0;
  for (int j = 0; j < m; ++j) {
    MinuteBar& mb = c.minutes[static_cast<size_t>(j)];
    mb.volume = v[j];
    mb.active = act[j];
    if (mb.active == 0) {
      mb.open = mb.high = mb.low = mb.close = prev_close;
    } else {
      const double a = o + s * xs[2 * j] + drift * static_cast<double>(t);
      const double z = o + s * xs[2 * j + 1] + drift * static_cast<double>(t + mb.active - 1);
      xs[2 * j] = a;
      xs[2 * j + 1] = z;
      mb.open = Clamp(RoundToInt(a), lo_bound, hi_bound);
      mb.close = Clamp(RoundToInt(z), lo_bound, hi_bound);
      // Without a branch: which of the two is higher is a coin toss.
      mb.high = mb.open > mb.close ? mb.open : mb.close;
      mb.low = mb.open + mb.close - mb.high;
    }
    mb.turnover = mb.volume * (mb.open + mb.close) / 2;
    top = std::max(top, mb.high);
    bottom = std::min(bottom, mb.low);
    day_volume += mb.volume;
    day_turnover += mb.turnover;
    mb.day_volume = day_volume;
    mb.day_turnover = day_turnover;
    prev_close = mb.close;
    t += mb.active;
  }
  // The day's high and low: only minutes whose extremes could pass the open/close range.
  // (A latent price v rounds to at most `high` when v < high + 0.5, to at least `low` when
  // v >= low - 0.5.)
  int64_t high = top, low = bottom;
  double high_edge = static_cast<double>(high) + 0.5, low_edge = static_cast<double>(low) - 0.5;
  for (int j = 0; j < m; ++j) {
    const MinuteBar& mb = c.minutes[static_cast<size_t>(j)];
    if (mb.active < 3) continue;
    const double r = reach * SqrtTicks(mb.active - 1);
    const double a = xs[2 * j], z = xs[2 * j + 1];
    if (std::max(a, z) + r < high_edge && std::min(a, z) - r >= low_edge) continue;
    int64_t hi = 0, lo = 0;
    MinuteExtremes(c, j, &hi, &lo);
    high = std::max(high, hi);
    low = std::min(low, lo);
    high_edge = static_cast<double>(high) + 0.5;
    low_edge = static_cast<double>(low) - 0.5;
  }
  b.close = prev_close;
  b.high = high;
  b.low = low;
}

namespace {

// A minute's high and low: from its open and close, and for a minute of three trading ticks or
// more the extremes of a Brownian bridge from `a` to `z` (the unrounded walk at its open and its
// close) over its steps, moved in by the usual correction for a walk seen at discrete steps.
struct ExtremeLaw {
  double s;                    // one step's spread, in ticks
  int64_t lo_bound, hi_bound;  // the day's price limits, or [1, max]
  uint64_t key;                // the day's random stream

  [[gnu::always_inline]] inline void Apply(int j, double a, double z, int32_t active, int64_t open, int64_t close, int64_t* high,
                                           int64_t* low) const {
    int64_t h_ = open > close ? open : close;  // branch-free: which is higher is a coin toss
    int64_t l_ = open + close - h_;
    if (active >= 3) {
      const uint64_t h = Mix64(key ^ (0x400000ULL + static_cast<uint64_t>(j)));
      const double d2 = (z - a) * (z - a);
      const double q = 2.0 * s * s * static_cast<double>(active - 1);
      const double shift = 0.5826 * s;
      const double hi = 0.5 * (a + z + std::sqrt(d2 + q * Exponential(h))) - shift;
      const double lo = 0.5 * (a + z - std::sqrt(d2 + q * Exponential(h << 12))) + shift;
      int64_t up = std::max<int64_t>(0, Clamp(RoundToInt(hi), lo_bound, hi_bound) - h_);
      int64_t down = std::max<int64_t>(0, l_ - Clamp(RoundToInt(lo), lo_bound, hi_bound));
      // One tick between the open and the close can make only one of the two.
      if (active == 3) (up >= down ? down : up) = 0;
      h_ += up;
      l_ -= down;
    }
    *high = h_;
    *low = l_;
  }
};

}  // namespace

void SymbolPath::MinuteExtremes(const DayCache& c, int j, int64_t* high, int64_t* low) const {
  const MinuteBar& mb = c.minutes[static_cast<size_t>(j)];
  const ExtremeLaw law{c.step_sd, c.bar.has_limits ? c.bar.lower : 1, c.bar.has_limits ? c.bar.upper : INT64_MAX, c.key};
  law.Apply(j, c.latent[static_cast<size_t>(2 * j)], c.latent[static_cast<size_t>(2 * j + 1)], mb.active, mb.open, mb.close, high, low);
}

void SymbolPath::BuildExtremes(DayCache& c) {
  c.extremes = true;
  const ExtremeLaw law{c.step_sd, c.bar.has_limits ? c.bar.lower : 1, c.bar.has_limits ? c.bar.upper : INT64_MAX, c.key};
  const double* xs = c.latent.data();
  MinuteBar* minutes = c.minutes.data();
  const int m = static_cast<int>(c.minutes.size());
  int64_t day_high = INT64_MIN, day_low = INT64_MAX;
  for (int j = 0; j < m; ++j) {
    MinuteBar& mb = minutes[j];
    int64_t hi = 0, lo = 0;
    law.Apply(j, xs[2 * j], xs[2 * j + 1], mb.active, mb.open, mb.close, &hi, &lo);
    mb.high = hi;
    mb.low = lo;
    day_high = std::max(day_high, hi);
    day_low = std::min(day_low, lo);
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

// The ticks of one minute: the first trades, `active - 1` others chosen at random; on the
// trading ticks a bridge from the minute's open to its close through its high and its low.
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
    // Which ticks trade: selection sampling of a - 1 of the ticks 1..119.
    int at[kTicksPerMinute];
    at[0] = 0;
    int chosen = 1;
    for (int i = 1; i < kTicksPerMinute && chosen < a; ++i) {
      const int64_t need = a - chosen, left = kTicksPerMinute - i;
      if (Uniform(Mix64(key ^ (0x500000ULL + static_cast<uint64_t>(i)))) * static_cast<double>(left) < static_cast<double>(need))
        at[chosen++] = i;
    }
    // Prices on the trading ticks.
    int64_t vals[kTicksPerMinute];
    std::vector<std::pair<int, int64_t>> fixed{{0, mb.open}, {a - 1, mb.close}};
    // The high and the low sit on inner trading ticks far enough from the open, the close and
    // each other for a walk of this step to reach them (the first such tick from a random start).
    const int inner = a - 2;
    const double reach = 3.0 * std::max(c.step_sd, 0.5);
    auto place = [&](int64_t level, int other, int64_t other_level, uint64_t salt) {
      const int start = static_cast<int>(Mix64(key ^ salt) % static_cast<uint64_t>(inner));
      int best = -1;
      double best_slack = -1e300;
      for (int step = 0; step < inner; ++step) {
        const int pos = 1 + (start + step) % inner;
        if (pos == other) continue;
        double slack = std::min(reach * std::sqrt(pos) - std::fabs(static_cast<double>(level - mb.open)),
                                reach * std::sqrt(a - 1 - pos) - std::fabs(static_cast<double>(level - mb.close)));
        if (other > 0)
          slack = std::min(slack, reach * std::sqrt(std::abs(pos - other)) - std::fabs(static_cast<double>(level - other_level)));
        if (slack >= 0) return pos;
        if (slack > best_slack) {
          best_slack = slack;
          best = pos;
        }
      }
      return best;
    };
    int ih = -1;
    if (mb.high > std::max(mb.open, mb.close) && inner >= 1) {
      ih = place(mb.high, -1, 0, 0x33);
      fixed.push_back({ih, mb.high});
    }
    if (mb.low < std::min(mb.open, mb.close) && inner >= 1) {
      const int il = place(mb.low, ih, mb.high, 0x44);
      if (il > 0) fixed.push_back({il, mb.low});
    }
    std::sort(fixed.begin(), fixed.end());
    const double s2 = c.step_sd * c.step_sd + 1e-4;
    Bridge(vals, fixed, [](int q) { return static_cast<int64_t>(q); }, s2, mb.low, mb.high, key);
    // Volumes: one lot for each trading tick, the rest spread at random.
    double w[kTicksPerMinute];
    int64_t extra[kTicksPerMinute];
    for (int r = 0; r < a; ++r) w[r] = Uniform(Mix64(key ^ (0x600000ULL + static_cast<uint64_t>(r)))) + 0.05;
    Split(mb.volume - a, w, a, extra);
    int r = 0;
    int64_t price = mb.open;
    for (int i = 0; i < kTicksPerMinute; ++i) {
      int64_t volume = 0;
      if (r < a && at[r] == i) {
        price = vals[r];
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

void SymbolPath::FillDepth(int64_t k, int64_t idx, int64_t price, const DayBar& day, Depth& d) const {
  const int64_t n = sessions_->ticks_per_day;
  const uint64_t h = Mix64(model_->Rand(entry_->path.key, kStreamDepth, 0) + static_cast<uint64_t>(k * n + idx));
  const int64_t depth_scale = std::max<int64_t>(1, entry_->path.base_volume / 200000);
  const int64_t bid1 = price - static_cast<int64_t>(h & 1);
  const int64_t ask1 = bid1 + 1 + static_cast<int64_t>(((h >> 1) & 15) == 0);
  uint64_t bits = h >> 5;
  for (int lv = 0; lv < 5; ++lv) {
    const int64_t b = bid1 - lv, a = ask1 + lv;
    const bool bid_ok = b >= 1 && (!day.has_limits || b >= day.lower);
    const bool ask_ok = !day.has_limits || a <= day.upper;
    d.bid[lv] = bid_ok ? Price(b) : kNaN;
    d.ask[lv] = ask_ok ? Price(a) : kNaN;
    d.bid_volume[lv] = bid_ok ? static_cast<int32_t>((1 + (bits & 63)) * depth_scale) : 0;
    d.ask_volume[lv] = ask_ok ? static_cast<int32_t>((1 + ((bits >> 6) & 63)) * depth_scale) : 0;
    bits = (bits >> 12) | (bits << 52);
  }
}

int64_t SymbolPath::TickAtOrBefore(int64_t ns) const {
  if (tick_at_.known && tick_at_.ns == ns) return tick_at_.id;
  const int64_t id = LocateTickAtOrBefore(ns);
  tick_at_ = TickMemo{true, ns, id};
  return id;
}

int64_t SymbolPath::LocateTickAtOrBefore(int64_t ns) const {
  DayTime dt;
  const IdDay& c = id_day_;
  if (c.k != INT64_MIN && ns >= c.night_ns + sessions_->OpenTau() && ns < c.day_ns + sessions_->CloseTau()) {
    // Inside the sessions' span of the day last asked for (all of it in that trading day): its
    // tau as LocateTradingDay finds it, quiet hours between the night and the day included.
    dt.day_index = c.k;
    dt.tau_ns = ns < c.night_ns + kNightEndTau ? ns - c.night_ns : (ns < c.day_ns + kNightEndTau ? kNightEndTau : ns - c.day_ns);
  } else {
    dt = LocateTradingDay(ns);
  }
  int64_t k = dt.day_index;
  const int64_t n = sessions_->ticks_per_day;
  int64_t count = sessions_->TicksUpTo(dt.tau_ns);
  int64_t idx;
  if (count <= FirstTick(k)) {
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
  return TickId(k, idx);
}

const SymbolPath::IdDay& SymbolPath::DayOfIds(int64_t k) const {
  if (id_day_.k != k) {
    id_day_.k = k;
    id_day_.start = tick_ids_.DayStart(k);
    id_day_.first = tick_ids_.First(k);
    id_day_.end = id_day_.start + sessions_->ticks_per_day - id_day_.first;
    id_day_.night_ns = DayTimeToNs(k, 0);
    id_day_.day_ns = DayTimeToNs(k, kDayTau) - kDayTau;
    id_day_.trading_day = YyyyMmDd(TradingDateOf(k));
  }
  return id_day_;
}

int64_t SymbolPath::DayNs(int64_t k, int64_t tau_ns) const {
  const IdDay& d = DayOfIds(k);
  return (tau_ns < kNightEndTau ? d.night_ns : d.day_ns) + tau_ns;
}

void SymbolPath::SplitTick(int64_t id, int64_t* k, int64_t* idx) const {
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
    const int64_t idx1 = std::min(n - 1, idx0 + (last - id));
    SymbolPath* p = On(k);
    const int32_t trading_day = TradingDay(k);
    const DayBar day = p->Anchors(k);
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
    if (idx0 > FirstTick(k)) st = p->StateAt(k, idx0 - 1);
    for (int64_t idx = idx0; idx <= idx1;) {
      const int64_t j = idx / kTicksPerMinute;
      const MinuteBar& mb = minutes[static_cast<size_t>(j)];
      const auto& ticks = p->MinuteTicks(k, j);
      const int64_t end = std::min(idx1, (j + 1) * kTicksPerMinute - 1);
      const MinuteBar* before = j > 0 ? &minutes[static_cast<size_t>(j - 1)] : nullptr;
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

void SymbolPath::Bars(int64_t duration_s, int64_t first, int64_t last, int64_t upto, std::vector<md::KlineData>& out,
                      std::vector<bool>& complete) {
  out.clear();
  complete.clear();
  if (first < 0) first = 0;
  const int64_t n = sessions_->ticks_per_day;
  // Aggregates ticks [f, e) of day k into `bar` (bar.volume/high/low must start empty).
  auto aggregate = [&](int64_t k, int64_t f, int64_t e, md::KlineData& bar, bool& started) {
    SymbolPath* p = On(k);
    if (!p->Anchors(k).valid) return;
    int64_t hi = INT64_MIN, lo = INT64_MAX, o = 0, c = 0, v = 0;
    bool any = false;
    int64_t m = f / kTicksPerMinute;
    // The day's first tick held (after the night, when the night was not held).
    const int64_t day_first = FirstTick(k);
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
    const std::vector<MinuteBar>& minutes = m * kTicksPerMinute < e ? p->Full(k).minutes : kNone;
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
    for (; m * kTicksPerMinute < e; ++m) {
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
        const int64_t start = TickDayStart(k), first_idx = FirstTick(k);
        if (!Trades(k) || start > upto) break;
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
  for (size_t i = 0; i < 10; ++i) {
    q.bid_price[i] = i < 5 ? d.bid[i] : kNaN;
    q.ask_price[i] = i < 5 ? d.ask[i] : kNaN;
    q.bid_volume[i] = i < 5 ? d.bid_volume[i] : 0;
    q.ask_volume[i] = i < 5 ? d.ask_volume[i] : 0;
  }
  q.highest = Price(st.high);
  q.lowest = Price(st.low);
  q.amount = static_cast<double>(st.turnover) * tick_price * entry_->info->volume_multiple;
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
  const bool closed = idx == n - 1 && now_ns >= DayNs(k, sessions_->CloseTau());
  q.close = closed ? p->Price(day.close) : kNaN;
  q.settlement = closed ? p->Price(day.close) : kNaN;
  q.margin = entry_->LotMargin(q.pre_settlement);
  q.commission = entry_->commission;
}

}  // namespace market
}  // namespace ostrel
