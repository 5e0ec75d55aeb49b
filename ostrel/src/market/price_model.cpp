/*
 * Computes every symbol's prices as pure functions of the seed, the entry and the day, and caches
 * results only to save work. Family levels come from Stationary, which is a seeded random walk
 * less itself 500 days earlier, scaled to the family's daily volatility. Entries priced on their
 * own add a slow offset, calendar months and product indices add a spread from their product's
 * curve, and options take their value on their underlying's close. PreSettlement feeds the
 * catalogue the model owns. Path and Family create SymbolPath and FamilyPath objects once and keep
 * them in maps.
 */
#include "market/price_model.h"

#include <algorithm>
#include <cmath>

#include "market/option_value.h"
#include "market/price_ticks.h"

namespace ostrel {
namespace market {

namespace {

constexpr int64_t kMaxDay = 200000;  // about the year 2766
// The window of the stationary walks (days).
constexpr int64_t kWindow = 500;

}  // namespace

// A seed of 0 is replaced by kDefaultSeed, so both give identical paths; the catalogue reaches
// back into this model for settlements through the callback.
PriceModel::PriceModel(uint64_t seed)
    : seed_(seed == 0 ? kDefaultSeed : seed),
      catalogue_([this](const CatalogueEntry& e, int64_t k) { return PreSettlement(e, k); }) {}

uint64_t PriceModel::Rand(uint64_t key, uint64_t stream, uint64_t index) const {
  // Hashes the stream and index, then the key, then the seed in nested rounds, so any draw is
  // taken directly without the ones before it.
  return Mix64(seed_ ^ Mix64(key ^ Mix64(stream * 0x9E3779B97F4A7C15ULL + index)));
}

// A walk of unit steps on days 0..2^18, at any day without the days before it: the value at
// each dyadic midpoint is drawn from the bridge between its interval's ends, top down.
double PriceModel::Walk(uint64_t key, int64_t k) const {
  constexpr int kLevels = 18;
  static const std::array<double, kLevels + 1> half_sd = [] {
    std::array<double, kLevels + 1> t{};
    // The midpoint of an interval of 2^l days on a bridge of unit steps has spread sqrt(2^l)/2,
    // which is half_sd[l].
    for (int l = 0; l <= kLevels; ++l) t[static_cast<size_t>(l)] = 0.5 * std::sqrt(static_cast<double>(int64_t{1} << l));
    return t;
  }();
  int64_t lo = 0, hi = int64_t{1} << kLevels;
  // Day 0 is fixed at 0; day 2^18 gets the full spread 2 × 256 = 512.
  double vlo = 0, vhi = 2.0 * half_sd[kLevels] * Normal(Rand(key, kStreamFactor, 0));
  for (int level = kLevels; level > 0; --level) {
    if (k == lo) return vlo;
    if (k == hi) return vhi;
    const int64_t mid = (lo + hi) / 2;
    // A midpoint's draw is indexed by its own day, so every descent through an interval sees the
    // same value.
    const double vmid = 0.5 * (vlo + vhi) + half_sd[static_cast<size_t>(level)] * Normal(Rand(key, kStreamFactor, static_cast<uint64_t>(mid)));
    if (k < mid) {
      hi = mid;
      vhi = vmid;
    } else {
      lo = mid;
      vlo = vmid;
    }
  }
  // After 18 halvings the interval is one day wide, so k is one of its ends.
  return k == lo ? vlo : vhi;
}

double PriceModel::Stationary(uint64_t key, int64_t k) {
  // kMaxDay + kWindow = 200500 stays within Walk's 2^18 = 262144 days.
  k = Clamp(k, 0, kMaxDay);
  // Recent values of each walk: a day's anchors ask for the day and the one before.
  FactorCache& cache = factors_[key];
  // Day k and day k − 1 always fall in different slots of k & 7, so asking for both evicts
  // neither.
  FactorCache::Slot& slot = cache.slots[static_cast<size_t>(k & 7)];
  if (slot.day == k) return slot.value;
  const double x = Walk(key, k + kWindow) - Walk(key, k);
  slot.day = k;
  slot.value = x;
  return x;
}

// Stationary, spread about 16 daily moves, and each day's change has the family's volatility.
double PriceModel::LogClose(uint64_t factor_key, double daily_vol, int64_t k) {
  // Scaling by 1/sqrt(2) turns Stationary's daily change spread of sqrt(2) into one of daily_vol.
  return daily_vol * 0.7071067811865476 * Stationary(factor_key, k);
}

double PriceModel::LogOpen(uint64_t factor_key, double daily_vol, int64_t k) {
  // The overnight gap, spread 0.2 daily_vol, is drawn per day and does not carry into the next
  // close.
  return LogClose(factor_key, daily_vol, k - 1) + 0.2 * daily_vol * Normal(Rand(factor_key, kStreamOpen, static_cast<uint64_t>(k)));
}

double PriceModel::Offset(const CatalogueEntry& e, int64_t k) {
  const PathParams& p = e.path;
  // A key derived from the entry's key and the offset stream keeps the offset walk apart from the
  // family factor.
  return p.offset_scale > 0 ? p.offset_scale * Stationary(Mix64(p.key ^ (kStreamOffset * 0x9E3779B97F4A7C15ULL)), k) : 0.0;
}

TermStructure* PriceModel::Curve(const CatalogueEntry& e) {
  // Curves are keyed by factor_key, so months sharing a factor share one TermStructure, built from
  // the first month asked for.
  if (e.kind != EntryKind::kFuture || e.path.link != PathLink::kCalendar || !e.product) return nullptr;
  auto it = curves_.find(e.path.factor_key);
  if (it != curves_.end()) return it->second.get();
  return curves_.emplace(e.path.factor_key, std::make_unique<TermStructure>(this, e)).first->second.get();
}

int64_t PriceModel::SpreadTicks(const CatalogueEntry& e, int64_t k) {
  TermStructure* curve = Curve(e);
  return curve ? curve->SpreadTicks(e, k) : 0;
}

void PriceModel::SpreadMoves(const CatalogueEntry& e, int64_t k, int64_t from, int64_t to,
                             std::vector<std::pair<int32_t, int32_t>>& out) {
  out.clear();
  if (TermStructure* curve = Curve(e)) curve->SpreadMoves(e, k, from, to, out);
}

double PriceModel::FutureOpenInterest(const CatalogueEntry& e, int64_t k) {
  return static_cast<double>(e.path.base_oi) * catalogue_.Liquidity(e, k) * OiNoise(e, k);
}

double PriceModel::OiNoise(const CatalogueEntry& e, int64_t day) const {
  // Interpolates linearly between knots ten days apart: day 23 is 0.3 of the way from knot 2 to
  // knot 3, giving 1 + 0.15(0.7a + 0.3z).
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
    // Months with zero or NaN interest are skipped; if none remain, the spread is 0.
    if (!(w > 0)) continue;
    weight += w;
    // At the open, day k − 1's closing spreads are used, weighted by day k's interest.
    sum += w * static_cast<double>(SpreadTicks(*month, open ? k - 1 : k));
  }
  return weight > 0 ? sum / weight : 0.0;
}

int64_t PriceModel::CloseTicks(const CatalogueEntry& e, int64_t k) {
  const PathParams& p = e.path;
  switch (p.link) {
    case PathLink::kOption: {
      // Without a cached underlying, the option stays at its base price.
      EntryPtr u = catalogue_.Cached(e.underlying);
      if (!u) return ToTicks(p.base_price, p.price_tick);
      // Recurses through CloseTicks for the underlying and converts its ticks back to a price
      // before valuing.
      const double s = static_cast<double>(CloseTicks(*u, k)) * TickPrice(u->path);
      return ToTicks(OptionValue(e.option_class, s, e.strike, YearsLeft(e, k), e.option_vol), p.price_tick);
    }
    case PathLink::kOwn:
      return ToTicks(p.base_price * std::exp(LogClose(p.factor_key, p.daily_vol, k) + Offset(e, k)), p.price_tick);
    case PathLink::kCalendar:
    case PathLink::kProductIndex: {
      // Works in ticks: with base 100, tick 0.5 and level 0 the result is 200 ticks, and a spread
      // of −3 gives 197; the result is never below one tick.
      const double level = p.base_price * std::exp(LogClose(p.factor_key, p.daily_vol, k)) / p.price_tick;
      const double spread = p.link == PathLink::kCalendar ? static_cast<double>(SpreadTicks(e, k)) : IndexSpread(e, k, false);
      return std::max<int64_t>(1, RoundToInt(level + spread));
    }
  }
  // Reached only for a link value outside the named ones.
  return 1;
}

double PriceModel::PreSettlement(const CatalogueEntry& e, int64_t k) {
  // As a day's bar takes its previous close (SymbolPath::Cache), in the path's price units.
  return static_cast<double>(CloseTicks(e, k - 1)) * TickPrice(e.path);
}

FamilyPath* PriceModel::Family(const PathParams& path) {
  // Keyed by factor and session together, so one factor traded in different sessions gets separate
  // families.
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
  // A repeat ask for the same symbol skips the map; the pointer stays valid because paths are
  // never removed.
  if (last_path_ != nullptr && symbol == last_symbol_) return last_path_;
  SymbolPath* path;
  auto it = paths_.find(symbol);
  if (it != paths_.end()) {
    path = it->second.get();
  } else {
    // The catalogue's cache is tried first, then Find at ref_ns; a null entry gives a null path.
    EntryPtr e = catalogue_.Cached(symbol);
    path = Path(e ? e : catalogue_.Find(symbol, ref_ns));
  }
  // A miss leaves the remembered symbol unchanged, so each later ask for it is looked up again.
  if (path != nullptr) {
    last_symbol_ = symbol;
    last_path_ = path;
  }
  return path;
}

}  // namespace market
}  // namespace ostrel
