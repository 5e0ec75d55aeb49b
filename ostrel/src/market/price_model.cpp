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
// Ticks of a minute after its first, and the window of the stationary walks (days).
constexpr int kSteps = kTicksPerMinute - 1;
constexpr int64_t kWindow = 500;

enum Stream : uint64_t {
  kStreamFactor = 1,
  kStreamOffset,
  kStreamOpen,
  kStreamVolume,
  kStreamOi,
  kStreamDay,
  kStreamMinute,
  kStreamDepth,
  kStreamFamilyDay,
  kStreamFamilyMinute,
  kStreamSpread,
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

// A price in whole ticks, at least one.
int64_t ToTicks(double price, double tick) { return std::max<int64_t>(1, static_cast<int64_t>(std::llround(price / tick))); }

// The price of one tick as a symbol shows it (a whole number of units of 10^-decs).
double TickPrice(const PathParams& p) {
  const double scale = std::pow(10.0, p.price_decs);
  return static_cast<double>(std::max<int64_t>(1, static_cast<int64_t>(std::llround(p.price_tick * scale)))) / scale;
}

// sqrt((rest - 1) / rest): the spread of a bridge's next step, `rest` steps before its end.
const std::array<double, kTicksPerMinute + 1> kBridgeSd = [] {
  std::array<double, kTicksPerMinute + 1> t{};
  for (size_t i = 1; i < t.size(); ++i) t[i] = std::sqrt(static_cast<double>(i - 1) / static_cast<double>(i));
  return t;
}();

// Brownian bridge over tick positions through fixed points, clamped to [lo, hi]; `fixed` holds
// (position, value) sorted by position, first and last point included.
void Bridge(double* vals, const std::array<std::pair<int, double>, 4>& fixed, size_t count, double sd, double lo,
            double hi, uint64_t key) {
  for (size_t f = 0; f + 1 < count; ++f) {
    const int p0 = fixed[f].first, p1 = fixed[f + 1].first;
    const double v1 = fixed[f + 1].second;
    double x = fixed[f].second;
    vals[p0] = x;
    for (int p = p0 + 1; p < p1; ++p) {
      const int rest = p1 - p + 1;
      const double next = x + (v1 - x) / rest + sd * kBridgeSd[static_cast<size_t>(rest)] * Normal(Mix64(key + static_cast<uint64_t>(p)));
      x = std::min(hi, std::max(lo, next));
      vals[p] = x;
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


// A minute's share of its day's variance, 0.5 to 1.5 in 256 steps, and its square root.
const std::array<double, 256> kShareSqrt = [] {
  std::array<double, 256> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = std::sqrt(0.5 + (static_cast<double>(i) + 0.5) / 256.0);
  return t;
}();

// The square roots of EdgeWeights.
const std::vector<double>& EdgeSqrt(SessionKind kind, bool night) {
  constexpr size_t kKinds = static_cast<size_t>(SessionKind::kCount);
  static const std::array<std::vector<double>, 2 * kKinds> table = [] {
    std::array<std::vector<double>, 2 * kKinds> t;
    for (size_t i = 0; i < 2 * kKinds; ++i) {
      const auto kind = static_cast<SessionKind>(i % kKinds);
      for (double w : EdgeWeights(kind, i < kKinds)) t[i].push_back(std::sqrt(w));
    }
    return t;
  }();
  return table[static_cast<size_t>(kind) + (night ? 0 : kKinds)];
}

// The variance time of a day's path (in units of a step's variance at weight one) at each
// minute's first and last tick, from the day's first minute held. A minute's weight comes from
// EdgeWeights; it takes 119 steps, and one step leads into it from the minute before, or a
// minute's worth where it opens a session period (a break, lunch, the day after the night).
struct VarianceTimes {
  std::vector<double> open, close;
  std::vector<double> step;  // the spread of the step into each minute
};
const VarianceTimes& VarianceTime(SessionKind kind, bool night) {
  constexpr size_t kKinds = static_cast<size_t>(SessionKind::kCount);
  static const std::array<VarianceTimes, 2 * kKinds> table = [] {
    std::array<VarianceTimes, 2 * kKinds> t;
    for (size_t i = 0; i < 2 * kKinds; ++i) {
      const auto k = static_cast<SessionKind>(i % kKinds);
      const std::vector<double>& weights = EdgeWeights(k, i < kKinds);
      const std::vector<int64_t>& starts = Sessions(k).ticks_before;
      double time = 0;
      bool held = false;
      for (size_t j = 0; j < weights.size(); ++j) {
        const double w = weights[j];
        if (held) {
          const bool period = std::binary_search(starts.begin(), starts.end(), static_cast<int64_t>(j) * kTicksPerMinute);
          time += w * (period ? kTicksPerMinute : 1);
        }
        t[i].step.push_back(std::sqrt(time - (t[i].close.empty() ? 0.0 : t[i].close.back())));
        t[i].open.push_back(time);
        time += w * kSteps;
        t[i].close.push_back(time);
        held = held || w > 0;
      }
    }
    return t;
  }();
  return table[static_cast<size_t>(kind) + (night ? 0 : kKinds)];
}

// The extremes of a Brownian bridge from a minute's first to its last tick over its steps,
// moved in by the usual correction for a walk seen at discrete steps (`key`: the day's stream).
[[gnu::always_inline]] inline void BridgeExtremes(const FamilyMinute& mn, uint64_t key, int j, double* high, double* low) {
  const double top = std::max(mn.a, mn.z), bottom = std::min(mn.a, mn.z);
  if (!(mn.sd > 0)) {
    *high = top;
    *low = bottom;
    return;
  }
  const uint64_t h = Mix64(key ^ (0x400000ULL + static_cast<uint64_t>(j)));
  const double d2 = (mn.z - mn.a) * (mn.z - mn.a);
  const double q = 2.0 * mn.sd * mn.sd * kSteps;
  const double shift = 0.5826 * mn.sd;
  *high = std::max(top, 0.5 * (mn.a + mn.z + std::sqrt(d2 + q * Exponential(h))) - shift);
  *low = std::min(bottom, 0.5 * (mn.a + mn.z - std::sqrt(d2 + q * Exponential(h << 12))) + shift);
}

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

// The most a minute's high or low can pass its first or last tick's x, per unit of a step's
// spread (the largest exponential draw of the bridge's extremes).
const double kReachPerSd = 0.5 * std::sqrt(2.0 * kSteps * Exponential(0));

// A sequence of 64-bit draws from one seed (a day is drawn whole, so one sequence serves it).
struct Draws {
  uint64_t state;
  uint64_t Next() {
    state += 0xA0761D6478BD642FULL;
    const unsigned __int128 t = static_cast<unsigned __int128>(state) * (state ^ 0xE7037ED1A0B428DBULL);
    return static_cast<uint64_t>(t >> 64) ^ static_cast<uint64_t>(t);
  }
};

// Where a minute's high (or low) sits among its inner ticks 1..118: the first, from a random
// start, that a walk of step `sd` can reach from the first and last ticks' x (and from the
// other extreme's tick `other`, when placed), else the one that comes nearest.
int PlaceExtreme(double level, double a, double z, int other, double other_level, double sd, uint64_t h) {
  constexpr int kInner = kSteps - 1;
  const double reach = 3.0 * sd;
  const int start = static_cast<int>(h % static_cast<uint64_t>(kInner));
  int best = -1;
  double best_slack = -1e300;
  for (int step = 0; step < kInner; ++step) {
    const int pos = 1 + (start + step) % kInner;
    if (pos == other) continue;
    double slack = std::min(reach * SqrtTicks(pos) - std::fabs(level - a), reach * SqrtTicks(kSteps - pos) - std::fabs(level - z));
    if (other > 0) slack = std::min(slack, reach * SqrtTicks(std::abs(pos - other)) - std::fabs(level - other_level));
    if (slack >= 0) return pos;
    if (slack > best_slack) {
      best_slack = slack;
      best = pos;
    }
  }
  return best;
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

double PriceModel::Stationary(uint64_t key, int64_t k) {
  k = Clamp(k, 0, kMaxDay);
  // Recent values of each walk: a day's anchors ask for the day and the one before.
  FactorCache& cache = factors_[key];
  FactorCache::Slot& slot = cache.slots[static_cast<size_t>(k & 7)];
  if (slot.day == k) return slot.value;
  const double x = Walk(key, k + kWindow) - Walk(key, k);
  slot.day = k;
  slot.value = x;
  return x;
}

// Stationary, spread about 16 daily moves, and each day's change has the family's volatility.
double PriceModel::LogClose(uint64_t factor_key, double daily_vol, int64_t k) {
  return daily_vol * 0.7071067811865476 * Stationary(factor_key, k);
}

double PriceModel::LogOpen(uint64_t factor_key, double daily_vol, int64_t k) {
  return LogClose(factor_key, daily_vol, k - 1) + 0.2 * daily_vol * Normal(Rand(factor_key, kStreamOpen, static_cast<uint64_t>(k)));
}

double PriceModel::Offset(const CatalogueEntry& e, int64_t k) {
  const PathParams& p = e.path;
  const int64_t tau = p.last_day == INT64_MAX ? 0 : std::max<int64_t>(0, p.last_day - k);
  double s = p.carry * static_cast<double>(tau) / 245.0;
  if (p.offset_scale > 0) {
    const double fade = p.fade_days > 0 ? std::min(1.0, static_cast<double>(tau) / static_cast<double>(p.fade_days)) : 1.0;
    if (fade > 0) s += p.offset_scale * fade * Stationary(Mix64(p.key ^ (kStreamOffset * 0x9E3779B97F4A7C15ULL)), k);
  }
  return s;
}

int64_t PriceModel::SpreadTicks(const CatalogueEntry& e, int64_t k) {
  const double level = e.path.base_price * std::exp(LogClose(e.path.factor_key, e.path.daily_vol, k)) / e.path.price_tick;
  return static_cast<int64_t>(std::llround(level * std::expm1(Offset(e, k))));
}

void PriceModel::SpreadMoves(const CatalogueEntry& e, int64_t k, int64_t from, int64_t to,
                             std::vector<std::pair<int32_t, int32_t>>& out) {
  out.clear();
  const int m = static_cast<int>(Sessions(e.path.session).ticks_per_day / kTicksPerMinute);
  const int first = static_cast<int>(TickIds(e.path.session).First(k) / kTicksPerMinute);
  // Moves happen between minutes, after the day's first.
  const int slots = m - 1 - first;
  if (slots <= 0) return;
  const int64_t delta = to - from;
  const int64_t d = std::llabs(delta);
  const int32_t sign = delta < 0 ? -1 : 1;
  Draws draws{Rand(e.path.key, kStreamSpread, static_cast<uint64_t>(k))};
  // The day's change a tick at a time, and a few ticks there and back; a change larger than
  // the moves allowed spreads over them.
  const int64_t cap = 4 * static_cast<int64_t>(slots);
  const int64_t extra = d < cap ? static_cast<int64_t>(draws.Next() & 3) : 0;
  const int64_t along = std::min(d, cap), total = along + 2 * extra;
  for (int64_t i = 0; i < total; ++i)
    out.emplace_back(first + 1 + static_cast<int32_t>(draws.Next() % static_cast<uint64_t>(slots)), 0);
  std::sort(out.begin(), out.end());
  int64_t ahead = along + extra, left = total, done = 0;
  for (auto& move : out) {
    if (Uniform(draws.Next()) * static_cast<double>(left) < static_cast<double>(ahead)) {
      const int64_t size = along > 0 && d > along ? d / along + (done < d % along ? 1 : 0) : 1;
      move.second = static_cast<int32_t>(sign * size);
      ++done;
      --ahead;
    } else {
      move.second = -sign;
    }
    --left;
  }
}

double PriceModel::FutureOpenInterest(const CatalogueEntry& e, int64_t k) {
  return static_cast<double>(e.path.base_oi) * catalogue_.Liquidity(e, k) * OiNoise(e, k);
}

double PriceModel::OiNoise(const CatalogueEntry& e, int64_t day) const {
  const int64_t knot = day / 10;
  const double f = static_cast<double>(day - knot * 10) / 10.0;
  const double a = Normal(Rand(e.path.key, kStreamOi, static_cast<uint64_t>(knot)));
  const double z = Normal(Rand(e.path.key, kStreamOi, static_cast<uint64_t>(knot + 1)));
  return 1.0 + 0.15 * (a + (z - a) * f);
}

double PriceModel::IndexSpread(const CatalogueEntry& index, int64_t k, bool open) {
  if (!index.product) return 0.0;
  double weight = 0, sum = 0;
  for (const EntryPtr& month : catalogue_.LiveMonths(*index.product, k)) {
    const double w = FutureOpenInterest(*month, k);
    if (!(w > 0)) continue;
    weight += w;
    sum += w * static_cast<double>(SpreadTicks(*month, open ? k - 1 : k));
  }
  return weight > 0 ? sum / weight : 0.0;
}

int64_t PriceModel::CloseTicks(const CatalogueEntry& e, int64_t k) {
  const PathParams& p = e.path;
  switch (p.link) {
    case PathLink::kOption: {
      EntryPtr u = catalogue_.Cached(e.underlying);
      if (!u) return ToTicks(p.base_price, p.price_tick);
      const double s = static_cast<double>(CloseTicks(*u, k)) * TickPrice(u->path);
      return ToTicks(OptionValue(e.option_class, s, e.strike, YearsLeft(e, k), e.option_vol), p.price_tick);
    }
    case PathLink::kOwn:
      return ToTicks(p.base_price * std::exp(LogClose(p.factor_key, p.daily_vol, k) + Offset(e, k)), p.price_tick);
    case PathLink::kCalendar:
    case PathLink::kProductIndex: {
      const double level = p.base_price * std::exp(LogClose(p.factor_key, p.daily_vol, k)) / p.price_tick;
      const double spread = p.link == PathLink::kCalendar ? static_cast<double>(SpreadTicks(e, k)) : IndexSpread(e, k, false);
      return std::max<int64_t>(1, RoundToInt(level + spread));
    }
  }
  return 1;
}

double PriceModel::PreSettlement(const CatalogueEntry& e, int64_t k) {
  // As a day's bar takes its previous close (SymbolPath::Cache), in the path's price units.
  return static_cast<double>(CloseTicks(e, k - 1)) * TickPrice(e.path);
}

FamilyPath* PriceModel::Family(const PathParams& path) {
  const uint64_t key = Mix64(path.factor_key + static_cast<uint64_t>(path.session));
  auto it = families_.find(key);
  if (it != families_.end()) return it->second.get();
  auto family = std::make_unique<FamilyPath>(this, path.factor_key, path.daily_vol, path.session);
  FamilyPath* raw = family.get();
  families_.emplace(key, std::move(family));
  return raw;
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
// FamilyPath

FamilyPath::FamilyPath(PriceModel* model, uint64_t key, double daily_vol, SessionKind kind)
    : model_(model), key_(key), daily_vol_(daily_vol), sessions_(&Sessions(kind)), tick_ids_(TickIds(kind)) {}

const FamilyDay& FamilyPath::Day(int64_t k) {
  FamilyDay& d = days_[static_cast<size_t>(k & 3)];
  if (d.day != k) Build(d, k);
  return d;
}

// The day's walk over its ticks: each minute a move whose variance follows the session's edges,
// scaled to the family's volatility and bridged linearly (in variance time) to the day's close.
void FamilyPath::Build(FamilyDay& d, int64_t k) {
  d.day = k;
  d.extremes = false;
  const int m = static_cast<int>(sessions_->ticks_per_day / kTicksPerMinute);
  d.walk.assign(static_cast<size_t>(m), 0.0);
  d.walk_open.assign(static_cast<size_t>(m), 0.0);
  d.first = static_cast<int>(tick_ids_.First(k) / kTicksPerMinute);
  d.x_close = std::expm1(model_->LogClose(key_, daily_vol_, k) - model_->LogOpen(key_, daily_vol_, k));
  d.key = model_->Rand(key_, kStreamFamilyDay, static_cast<uint64_t>(k));
  const bool night = d.first == 0;
  d.unit = EdgeSqrt(sessions_->kind, night).data();
  const VarianceTimes& times = VarianceTime(sessions_->kind, night);
  const double* step = times.step.data();
  d.time_open = times.open.data();
  d.time = times.close.data();
  Draws draws{d.key};
  const double sqrt_steps = SqrtTicks(kSteps);
  double x = 0;
  double* walk = d.walk.data();
  double* walk_open = d.walk_open.data();
  for (int j = d.first; j < m; ++j) {
    const uint64_t h = draws.Next();
    // The step into the minute (triangular, of the variance the time table gives it).
    if (j > d.first) {
      const double in = (static_cast<double>((h & 0xFFFF) + ((h >> 16) & 0xFFFF)) * (1.0 / 65535.0) - 1.0) * 2.449489742783178;
      x += step[j] * in;
    }
    walk_open[j] = x;
    x += d.unit[j] * sqrt_steps * Normal(draws.Next());
    walk[j] = x;
  }
  const double time = d.time[m - 1];
  d.scale = time > 0 ? daily_vol_ / std::sqrt(time) : 0.0;
  d.drift = time > 0 ? (d.x_close - d.scale * x) / time : 0.0;
  // The minutes of a night not held stay at the open.
}

const FamilyDay& FamilyPath::Full(int64_t k) {
  FamilyDay& d = days_[static_cast<size_t>(k & 3)];
  if (d.day != k) Build(d, k);
  if (!d.extremes) {
    const size_t m = d.walk.size();
    d.high.resize(m);
    d.low.resize(m);
    for (size_t j = 0; j < m; ++j) BridgeExtremes(d.Minute(static_cast<int>(j)), d.key, static_cast<int>(j), &d.high[j], &d.low[j]);
    d.extremes = true;
  }
  return d;
}

// The extremes of a Brownian bridge from the minute's first to its last tick over its steps,
// moved in by the usual correction for a walk seen at discrete steps.
void FamilyPath::Extremes(const FamilyDay& d, int j, double* high, double* low) const {
  if (d.extremes) {
    *high = d.high[static_cast<size_t>(j)];
    *low = d.low[static_cast<size_t>(j)];
    return;
  }
  BridgeExtremes(d.Minute(j), d.key, j, high, low);
}

const FamilyPath::Ticks& FamilyPath::MinuteTicks(int64_t k, int64_t j) {
  if (ticks_day_ == k && ticks_minute_ == j) return ticks_;
  const FamilyDay& d = Day(k);
  const FamilyMinute mn = d.Minute(static_cast<int>(j));
  double high = 0, low = 0;
  Extremes(d, static_cast<int>(j), &high, &low);
  const uint64_t key = model_->Rand(key_, kStreamFamilyMinute, static_cast<uint64_t>(k * 1024 + j));
  ticks_.at_high = PlaceExtreme(high, mn.a, mn.z, -1, 0.0, mn.sd, Mix64(key ^ 0x33));
  ticks_.at_low = PlaceExtreme(low, mn.a, mn.z, ticks_.at_high, high, mn.sd, Mix64(key ^ 0x44));
  std::array<std::pair<int, double>, 4> fixed{
      {{0, mn.a}, {ticks_.at_high, high}, {ticks_.at_low, low}, {kSteps, mn.z}}};
  std::sort(fixed.begin(), fixed.end());
  Bridge(ticks_.x.data(), fixed, fixed.size(), mn.sd, low, high, key);
  ticks_day_ = k;
  ticks_minute_ = j;
  return ticks_;
}

// ---------------------------------------------------------------------------------------------
// SymbolPath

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
    mb.open = mb.active > 0 ? first_tick : prev_close;
    mb.close = mb.active >= 2 ? last_tick : mb.open;
    mb.high = std::max(mb.open, mb.close);
    mb.low = std::min(mb.open, mb.close);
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
  if (entry_->index.empty() || k != entry_->path.last_day) return Price(b.close);
  // An index future's final settlement: its index's mean over the last two hours, in its ticks.
  if (settlement_day_ != k) {
    SymbolPath* index = model_->Path(model_->catalogue().Find(entry_->index, 0));  // indices exist at any time
    double mean = index ? index->MeanPrice(k, index->ticks_per_day() - 2 * 3600 * kTicksPerSec) : kNaN;
    settlement_ = std::isfinite(mean) ? Price(ToTicks(mean, Price(1))) : Price(b.close);
    settlement_day_ = k;
  }
  return settlement_;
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
  q.settlement = closed ? p->Settlement(k) : kNaN;
  q.margin = entry_->LotMargin(q.pre_settlement);
  q.commission = entry_->commission;
}

}  // namespace market
}  // namespace ostrel
