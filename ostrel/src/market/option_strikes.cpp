/*
 * Lays out, at construction, which grid strikes one option series lists on each day, working from
 * a callback that gives each day's previous settlement, and then answers questions about range,
 * listing day and grid/strike conversion from what it stored. The constructor walks the days in
 * order and grows a running [lo, hi]. It stores that range for every day and appends only the
 * newly added grids to order_. Range and ListDay only read the stored vectors, and ListDay's
 * binary search relies on the ranges never shrinking.
 */
#include "market/option_strikes.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace ostrel {
namespace market {

StrikeSeries::StrikeSeries(int64_t first_day, int64_t last_day, double step, int initial,
                           const std::function<double(int64_t)>& pre_settlement)
    : first_day_(first_day), last_day_(std::max(first_day, last_day)), step_(step) {
  // last_day_ was raised to at least first_day_, so at least one day is stored and lo_.back() in
  // ListDay always exists.
  const size_t days = static_cast<size_t>(last_day_ - first_day_ + 1);
  lo_.reserve(days);
  hi_.reserve(days);
  int32_t lo = 1, hi = 0;  // empty until a day with a settlement
  for (int64_t k = first_day_; k <= last_day_; ++k) {
    const double price = pre_settlement(k);
    // A price that is not positive, infinite or NaN, or a step that is not positive, adds nothing;
    // the day still records the previous range.
    if (price > 0 && std::isfinite(price) && step_ > 0) {
      double x = price / step_;
      // A settlement on the grid is at the money, neither above nor below.
      if (std::fabs(x - std::round(x)) < 1e-6) x = std::round(x);
      // Example, step 1: price 102.3 gives 98..107, five grids strictly below and five above;
      // price 100 snaps to 100 and gives 95..105 around it.
      int64_t want_lo = static_cast<int64_t>(std::ceil(x)) - kStrikesEachSide;
      int64_t want_hi = static_cast<int64_t>(std::floor(x)) + kStrikesEachSide;
      if (lo > hi) {
        // The series' first strikes: `initial` either side of the nearest one.
        int64_t c = static_cast<int64_t>(std::llround(x));
        // Raising the centre keeps the first range from starting below grid 1: initial 10 and x 4
        // give c 11 and, after clamping, 1..21.
        if (c - initial < 1) c = initial + 1;
        want_lo = std::min(want_lo, c - initial);
        want_hi = std::max(want_hi, c + initial);
      }
      // Grids below 1 are never listed; the upper clamp keeps the int32_t casts in range.
      want_lo = std::max<int64_t>(1, want_lo);
      want_hi = std::min<int64_t>(INT32_MAX, want_hi);
      const int32_t new_lo = lo > hi ? static_cast<int32_t>(want_lo) : std::min(lo, static_cast<int32_t>(want_lo));
      const int32_t new_hi = lo > hi ? static_cast<int32_t>(want_hi) : std::max(hi, static_cast<int32_t>(want_hi));
      if (lo > hi) {
        for (int32_t g = new_lo; g <= new_hi; ++g) order_.push_back(g);
      } else {
        // Only grids outside the old range are appended, lower ones first, so order_ holds each
        // grid once, in listing order.
        for (int32_t g = new_lo; g < lo; ++g) order_.push_back(g);
        for (int32_t g = hi + 1; g <= new_hi; ++g) order_.push_back(g);
      }
      lo = new_lo;
      hi = new_hi;
    }
    // Days that list nothing still store a range, so index i of lo_ and hi_ is day first_day_ + i.
    lo_.push_back(lo);
    hi_.push_back(hi);
  }
}

std::pair<int32_t, int32_t> StrikeSeries::Range(int64_t k) const {
  if (k < first_day_) return {1, 0};
  // Days after last_day_ read the last day's range.
  const size_t i = static_cast<size_t>(std::min(k, last_day_) - first_day_);
  return {lo_[i], hi_[i]};
}

int64_t StrikeSeries::ListDay(int32_t grid) const {
  // The last day's range holds every earlier one, so a grid outside it is never listed.
  if (lo_.empty() || grid < lo_.back() || grid > hi_.back()) return INT64_MAX;
  // Ranges only grow: the first day whose range holds the strike.
  size_t a = 0, b = lo_.size() - 1;
  while (a < b) {
    const size_t m = (a + b) / 2;
    if (lo_[m] <= grid && grid <= hi_[m]) {
      b = m;
    } else {
      a = m + 1;
    }
  }
  return first_day_ + static_cast<int64_t>(a);
}

// Rounding to four decimals removes the error of grid * step: grid 3 at step 0.1 gives 0.3, not
// 0.30000000000000004.
double StrikeSeries::Strike(int32_t grid) const { return std::round(grid * step_ * 10000) / 10000; }

int32_t StrikeSeries::GridOf(double strike) const {
  return static_cast<int32_t>(std::llround(strike / step_));
}

}  // namespace market
}  // namespace ostrel
