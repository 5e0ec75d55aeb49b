#include "market/family_path.h"

#include <algorithm>
#include <cmath>

#include "market/price_model.h"
#include "market/random_streams.h"

namespace ostrel {
namespace market {

namespace {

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

// sqrt(i) for the trading ticks of a minute.
const std::array<double, kTicksPerMinute + 1> kSqrtTicks = [] {
  std::array<double, kTicksPerMinute + 1> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = std::sqrt(static_cast<double>(i));
  return t;
}();
inline double SqrtTicks(int32_t i) { return kSqrtTicks[static_cast<size_t>(i)]; }

}  // namespace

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

namespace {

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
  // The spread of the step into each minute and of its walk from its first tick to its last,
  // per unit of a sum of two 16-bit draws less 65535 (a triangular draw).
  std::vector<double> in_draw, across_draw;
};
const VarianceTimes& VarianceTime(SessionKind kind, bool night) {
  constexpr double kTriangular = 2.449489742783178 / 65535.0;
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
        t[i].in_draw.push_back(std::sqrt(time - (t[i].close.empty() ? 0.0 : t[i].close.back())) * kTriangular);
        t[i].across_draw.push_back(std::sqrt(w * kSteps) * kTriangular);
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

const double kReachPerSd = 0.5 * std::sqrt(2.0 * kSteps * Exponential(0));

FamilyPath::FamilyPath(PriceModel* model, uint64_t key, double daily_vol, SessionKind kind)
    : model_(model), key_(key), daily_vol_(daily_vol), sessions_(&Sessions(kind)), tick_ids_(TickIds(kind)) {}

const FamilyDay& FamilyPath::Day(int64_t k) {
  FamilyDay& d = days_[static_cast<size_t>(k & 3)];
  if (d.day != k) Build(d, k);
  return d;
}

// The day's walk over its ticks: each minute a move whose variance follows the session's edges,
// scaled to the family's volatility and bridged linearly (in variance time) to the day's close.
// One draw a minute: the step into it and the walk across it, each triangular.
void FamilyPath::Build(FamilyDay& d, int64_t k) {
  d.day = k;
  d.extremes = false;
  const int m = static_cast<int>(sessions_->ticks_per_day / kTicksPerMinute);
  d.open.resize(static_cast<size_t>(m));
  d.close.resize(static_cast<size_t>(m));
  d.first = static_cast<int>(tick_ids_.First(k) / kTicksPerMinute);
  d.x_close = std::expm1(model_->LogClose(key_, daily_vol_, k) - model_->LogOpen(key_, daily_vol_, k));
  d.key = model_->Rand(key_, kStreamFamilyDay, static_cast<uint64_t>(k));
  const bool night = d.first == 0;
  d.unit = EdgeSqrt(sessions_->kind, night).data();
  const VarianceTimes& times = VarianceTime(sessions_->kind, night);
  const double* in_spread = times.in_draw.data();
  const double* across_spread = times.across_draw.data();
  double* open = d.open.data();
  double* close = d.close.data();
  // Triangular draws of unit variance from two 16-bit halves: (u1 + u2 - 65535) x sqrt(6) / 65535,
  // the constant folded into the tables.
  auto sum16 = [](uint64_t h) {
    return static_cast<double>(static_cast<int64_t>((h & 0xFFFF) + ((h >> 16) & 0xFFFF)) - 65535);
  };
  Draws draws{d.key};
  double x = 0;
  if (d.first < m) {
    // None into the first minute held.
    open[d.first] = 0.0;
    x = across_spread[d.first] * sum16(draws.Next() >> 32);
    close[d.first] = x;
  }
  for (int j = d.first + 1; j < m; ++j) {
    const uint64_t h = draws.Next();
    const double in = in_spread[j] * sum16(h);
    open[j] = x + in;
    x += in + across_spread[j] * sum16(h >> 32);
    close[j] = x;
  }
  const double time = times.close[static_cast<size_t>(m - 1)];
  const double scale = time > 0 ? daily_vol_ / std::sqrt(time) : 0.0;
  const double drift = time > 0 ? (d.x_close - scale * x) / time : 0.0;
  d.scale = scale;
  const double* time_open = times.open.data();
  const double* time_close = times.close.data();
  for (int j = d.first; j < m; ++j) {
    open[j] = scale * open[j] + drift * time_open[j];
    close[j] = scale * close[j] + drift * time_close[j];
  }
  // The minutes of a night not held stay at the open.
  for (int j = 0; j < d.first; ++j) open[j] = close[j] = 0.0;
}

const FamilyDay& FamilyPath::Full(int64_t k) {
  FamilyDay& d = days_[static_cast<size_t>(k & 3)];
  if (d.day != k) Build(d, k);
  if (!d.extremes) {
    const size_t m = d.close.size();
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

}  // namespace market
}  // namespace ostrel
