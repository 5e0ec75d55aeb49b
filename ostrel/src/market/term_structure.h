#pragma once

// The curve of a product's months. A month prices the product's level plus its calendar spread,
// a whole number of ticks read off a curve the product's months share: a smooth function of the
// months to expiry M,
//     carry x M + slope x M + curvature x M^2 / 12,
// with the product's level (its daily walk; an index future's: its index's) as the curve's
// level, plus a small part of each month's own. Carry is fixed; slope (ticks a month),
// curvature (ticks) and the own parts (ticks) are whole numbers that step by one at random
// events and keep each step for a while (the slope and the own parts 500 days, the curvature two
// years of fronts), so they are stationary and wander slowly.
// The curve is pinned at the nearest month listed (the front), whose distance to a month, in
// months, is whole: a slope step moves each month that many ticks, an own step its month alone,
// so every spread between two months moves in whole ticks at these events and at no others.
// The curvature steps only when the front changes, moving every month at one instant; the bend
// is summed month by month from the front, each step rounded, so that as months near expiry a
// spread slides down the bend one way, a tick now and then. Within the day the events of
// the day fall at random minutes: every calendar spread is a random walk whose intraday variance
// is its daily variance. What the day's close needs beyond its events (the front's roll along
// the curve, the slide, rounding) is known the evening before and moves the month from the open.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "market/catalogue.h"
#include "market/random_streams.h"

namespace ostrel {
namespace market {

class PriceModel;

class TermStructure {
 public:
  // The curve of the product `month` is a month of.
  TermStructure(PriceModel* model, const CatalogueEntry& month);

  // A month's spread in ticks from the product's level at the close of day k.
  int64_t SpreadTicks(const CatalogueEntry& month, int64_t k);
  // Its moves through day k from `from` (its SpreadTicks of day k - 1) to `to` (of day k):
  // (minute, ticks) in order of minutes.
  void SpreadMoves(const CatalogueEntry& month, int64_t k, int64_t from, int64_t to,
                   std::vector<std::pair<int32_t, int32_t>>& out);

 private:
  struct Event {
    int32_t minute;
    int32_t step;  // +1 or -1
    bool operator<(const Event& o) const { return minute < o.minute || (minute == o.minute && step < o.step); }
  };
  struct Front {
    int month = 0;          // month index (year x 12 + month - 1)
    int64_t last_day = 0;   // its last trading day
    int64_t from = INT64_MAX, to = INT64_MIN;  // the days it is the front on (as far as known)
  };
  // The curve on one day.
  struct CurveDay {
    int64_t day = INT64_MIN;
    int front = 0;                 // the front's month index
    int64_t front_last_day = 0;
    double front_months = 0;       // its months to expiry
    WindowWalk::Day slope;
    int64_t curvature = 0, curvature_before = 0;  // the day's and the day before's
    // The front's spread less its own part, on the day before's slope and curvature (known at
    // the day's open).
    int64_t level = 0;
    bool events = false;           // the events below drawn
    int32_t curvature_minute = 0;  // of a new front's curvature
    std::vector<Event> slope_events;
    // The bend from the front to n months on (a step a month, each rounded), at the day's
    // curvature and at the day before's; as far as asked.
    std::vector<int64_t> bend, bend_before;
  };
  struct MonthState {
    MonthState(uint64_t key, double rate, int64_t window) : own(key, rate, window) {}
    WindowWalk own;
    std::array<std::pair<int64_t, WindowWalk::Day>, 4> days{};
  };

  CurveDay& Day(int64_t k);
  // The front on day k.
  const Front& FrontOf(int64_t k);
  // Whether the product lists month index `mi`, and that month's last trading day.
  bool Listed(int mi) const { return ((product_->month_mask >> (mi % 12)) & 1) != 0; }
  int64_t LastDay(int mi);
  // The day's slope events and the minute of its curvature's move (the same for every month).
  void DrawEvents(CurveDay& d);
  // The own part of the month of index `mi`.
  MonthState& Month(int mi);
  WindowWalk::Day Own(MonthState& m, int64_t k);
  // The curve's bend at M months (M^2 / 12, straight beyond a year).
  static double Bend(double months);
  // The bend on day d from the front to `months` months on, at the day's curvature or the day
  // before's. Summed a month at a time, each step rounded, so that as the months near expiry
  // a spread slides down the bend one way.
  static int64_t BendTo(CurveDay& d, int64_t months, bool before);
  // The spread on day d of the month of index `mi` ending on `last_day`, less its bend and own part.
  int64_t Straight(const CurveDay& d, int mi, int64_t last_day) const;
  // A random minute of day k after its first held.
  int32_t Minute(int64_t k, Draws& draws) const;

  PriceModel* model_;
  const ProductSpec* product_;
  uint64_t key_;               // the product's random streams
  double carry_;               // ticks a year of months to expiry
  double own_rate_;            // of a month's own part
  WindowWalk slope_, curvature_;
  std::array<Front, 2> fronts_;  // the last two found
  std::array<CurveDay, 4> days_;
  std::unordered_map<int, std::unique_ptr<MonthState>> months_;
  std::unordered_map<int, int64_t> last_days_;
  std::vector<int64_t> scratch_;
  std::vector<std::pair<int32_t, int32_t>> moves_;
};

}  // namespace market
}  // namespace ostrel
