#include "market/term_structure.h"

#include <algorithm>
#include <cmath>

#include "market/family_path.h"
#include "market/price_model.h"

namespace ostrel {
namespace market {

namespace {

// Days the slope's and the own parts' steps are kept, and months the curvature's are.
constexpr int64_t kWindow = 500;
constexpr int64_t kCurvatureWindow = 24;
constexpr int64_t kMaxDay = 200000;
constexpr double kTradingDaysPerYear = 245.0;
constexpr double kMonthsPerYear = 12.0;
// A day's change of the slope, in ticks a month, per tick of the product's daily move: the
// spread of two neighbouring months moves about a fiftieth of the price's daily move, spreads
// half a year apart about a tenth of it.
constexpr double kSlopeDaily = 0.014;
// An index future's basis follows its index's dividends and rates more closely: half the slope.
constexpr double kIndexSlope = 0.5;
// The curvature's spread against the slope's: at a year its bend is a quarter of the slope's.
constexpr double kCurvatureShare = 0.25;
// The spread of a month's own part, against the price.
constexpr double kOwnSpread = 0.0003;

// Nearest whole number, halves away from zero (llround without its call).
int64_t Round(double x) { return x >= 0 ? static_cast<int64_t>(x + 0.5) : -static_cast<int64_t>(0.5 - x); }

int MonthIndex(const CatalogueEntry& month) { return month.info->delivery_year * 12 + month.info->delivery_month - 1; }

// The spread of the slope's day change, ticks a month.
double SlopeDaily(const CatalogueEntry& month) {
  return (month.index.empty() ? 1.0 : kIndexSlope) * kSlopeDaily * month.path.daily_vol * month.path.base_price /
         month.path.price_tick;
}

// The rate of the events each way of a walk that keeps its steps `window` periods and whose
// level spreads `spread`.
double Rate(double spread, int64_t window) { return spread * spread / (2.0 * static_cast<double>(window)); }

}  // namespace

TermStructure::TermStructure(PriceModel* model, const CatalogueEntry& month)
    : model_(model),
      product_(month.product),
      key_(month.path.factor_key),
      carry_(month.path.carry * month.path.base_price / month.path.price_tick),
      own_rate_(Rate(kOwnSpread * month.path.base_price / month.path.price_tick, kWindow)),
      // A day's change spreads sqrt(4 rate).
      slope_(model->Rand(key_, kStreamSlope, 0), SlopeDaily(month) * SlopeDaily(month) / 4.0, kWindow),
      curvature_(model->Rand(key_, kStreamCurvature, 0),
                 Rate(kCurvatureShare * SlopeDaily(month) * std::sqrt(kWindow / 2.0), kCurvatureWindow), kCurvatureWindow) {}

double TermStructure::Bend(double months) {
  months = std::max(0.0, months);
  return months <= kMonthsPerYear ? months * months / kMonthsPerYear : kMonthsPerYear + 2.0 * (months - kMonthsPerYear);
}

int64_t TermStructure::LastDay(int mi) {
  auto it = last_days_.find(mi);
  if (it != last_days_.end()) return it->second;
  const bool bond = product_->session == SessionKind::kBond;
  const int64_t last = TradingDayIndex(LocalDayOf(ContractExpiryNs(product_->expiry, mi / 12, mi % 12 + 1, bond)));
  last_days_.emplace(mi, last);
  return last;
}

const TermStructure::Front& TermStructure::FrontOf(int64_t k) {
  for (const Front& f : fronts_)
    if (k >= f.from && k <= f.to) return f;
  // As the catalogue lists months: from the month of the trading day on, in the product's mask,
  // not yet expired.
  int y = 0, m = 0, dd = 0;
  CivilFromDays(TradingDateOf(k), &y, &m, &dd);
  Front f;
  for (int mi = y * 12 + m - 1;; ++mi) {
    if (!Listed(mi) || LastDay(mi) < k) continue;
    f.month = mi;
    f.last_day = LastDay(mi);
    break;
  }
  // It is the front from the day after the month listed before it expires.
  int prev = f.month - 1;
  while (!Listed(prev)) --prev;
  f.from = LastDay(prev) + 1;
  f.to = f.last_day;
  fronts_[1] = fronts_[0];
  fronts_[0] = f;
  return fronts_[0];
}

TermStructure::CurveDay& TermStructure::Day(int64_t k) {
  k = std::min(std::max<int64_t>(k, 1), kMaxDay);
  CurveDay& d = days_[static_cast<size_t>(k & 3)];
  if (d.day == k) return d;
  const Front front = FrontOf(k);
  const int before = FrontOf(k - 1).month;
  d.day = k;
  d.front = front.month;
  d.front_last_day = front.last_day;
  d.front_months = static_cast<double>(front.last_day - k) * kMonthsPerYear / kTradingDaysPerYear;
  d.slope = slope_.At(k);
  d.curvature_before = curvature_.At(before).after;
  d.curvature = before == front.month ? d.curvature_before : curvature_.At(front.month).after;
  d.level = Round(carry_ * static_cast<double>(front.last_day - k) / kTradingDaysPerYear +
                  static_cast<double>(d.slope.before) * d.front_months +
                  static_cast<double>(d.curvature_before) * Bend(d.front_months));
  d.events = false;
  d.bend.clear();
  d.bend_before.clear();
  return d;
}

TermStructure::MonthState& TermStructure::Month(int mi) {
  auto it = months_.find(mi);
  if (it != months_.end()) return *it->second;
  auto state = std::make_unique<MonthState>(model_->Rand(key_, kStreamMonth, static_cast<uint64_t>(mi)), own_rate_, kWindow);
  for (auto& slot : state->days) slot.first = INT64_MIN;
  return *months_.emplace(mi, std::move(state)).first->second;
}

WindowWalk::Day TermStructure::Own(MonthState& m, int64_t k) {
  k = std::min(std::max<int64_t>(k, 1), kMaxDay);
  auto& slot = m.days[static_cast<size_t>(k & 3)];
  if (slot.first != k) slot = {k, m.own.At(k)};
  return slot.second;
}

int64_t TermStructure::BendTo(CurveDay& d, int64_t months, bool before) {
  std::vector<int64_t>& bend = before ? d.bend_before : d.bend;
  const double z = static_cast<double>(before ? d.curvature_before : d.curvature);
  const int64_t n = std::max<int64_t>(0, months);
  if (bend.empty()) bend.push_back(0);
  while (static_cast<int64_t>(bend.size()) <= n) {
    const double m = d.front_months + static_cast<double>(bend.size() - 1);
    bend.push_back(bend.back() + Round(z * (Bend(m + 1.0) - Bend(m))));
  }
  return bend[static_cast<size_t>(n)];
}

int64_t TermStructure::Straight(const CurveDay& d, int mi, int64_t last_day) const {
  const int64_t carry = Round(carry_ * static_cast<double>(last_day - d.front_last_day) / kTradingDaysPerYear);
  return d.level + carry + (mi - d.front) * d.slope.after;
}

int64_t TermStructure::SpreadTicks(const CatalogueEntry& month, int64_t k) {
  const int mi = MonthIndex(month);
  const int64_t own = Own(Month(mi), k).after;
  CurveDay& d = Day(k);
  return Straight(d, mi, month.path.last_day) + BendTo(d, mi - d.front, false) + own;
}

int32_t TermStructure::Minute(int64_t k, Draws& draws) const {
  const int m = static_cast<int>(Sessions(product_->session).ticks_per_day / kTicksPerMinute);
  const int first = static_cast<int>(TickIds(product_->session).First(k) / kTicksPerMinute);
  // Moves happen between minutes, after the day's first.
  const int slots = std::max(1, m - 1 - first);
  return first + 1 + static_cast<int32_t>(draws.Next() % static_cast<uint64_t>(slots));
}

void TermStructure::DrawEvents(CurveDay& d) {
  const int64_t k = d.day;
  Draws draws{model_->Rand(key_, kStreamSpread, static_cast<uint64_t>(k))};
  d.slope_events.clear();
  for (int64_t i = 0; i < d.slope.ups; ++i) d.slope_events.push_back(Event{Minute(k, draws), 1});
  for (int64_t i = 0; i < d.slope.downs; ++i) d.slope_events.push_back(Event{Minute(k, draws), -1});
  std::sort(d.slope_events.begin(), d.slope_events.end());
  d.curvature_minute = Minute(k, draws);
  d.events = true;
}

void TermStructure::SpreadMoves(const CatalogueEntry& month, int64_t k, int64_t from, int64_t to,
                                std::vector<std::pair<int32_t, int32_t>>& out) {
  out.clear();
  CurveDay& d = Day(k);
  if (!d.events) DrawEvents(d);
  const int mi = MonthIndex(month);
  const WindowWalk::Day own = Own(Month(mi), k);
  const int64_t months = mi - d.front;
  std::vector<std::pair<int32_t, int32_t>>& moves = moves_;
  moves.clear();
  if (months != 0)
    for (const Event& e : d.slope_events) moves.emplace_back(e.minute, static_cast<int32_t>(months * e.step));
  const int64_t bend = d.curvature == d.curvature_before ? 0 : BendTo(d, months, false) - BendTo(d, months, true);
  moves.emplace_back(d.curvature_minute, static_cast<int32_t>(bend));
  // The month's own events.
  Draws draws{model_->Rand(month.path.key, kStreamSpread, static_cast<uint64_t>(k))};
  for (int64_t i = 0; i < own.ups; ++i) moves.emplace_back(Minute(k, draws), 1);
  for (int64_t i = 0; i < own.downs; ++i) moves.emplace_back(Minute(k, draws), -1);
  // What the day's close needs beyond the events (the front's roll, the month's slide down the
  // bend, rounding) is known the evening before: it moves the month from the day's open, so
  // nothing of it is left for the day to give away.
  const int64_t rest = (to - from) - months * (d.slope.after - d.slope.before) - bend - (own.after - own.before);
  moves.emplace_back(0, static_cast<int32_t>(rest));
  std::sort(moves.begin(), moves.end());
  for (const auto& [minute, step] : moves) {
    if (step == 0) continue;
    if (!out.empty() && out.back().first == minute) {
      out.back().second += step;
    } else {
      out.emplace_back(minute, step);
    }
  }
  out.erase(std::remove_if(out.begin(), out.end(), [](const std::pair<int32_t, int32_t>& m) { return m.second == 0; }),
            out.end());
}

}  // namespace market
}  // namespace ostrel
