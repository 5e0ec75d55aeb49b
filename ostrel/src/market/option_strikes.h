#pragma once

// The strikes one option series (one underlying, one expiry) lists, day by day. Strikes lie on a
// grid of the product's spacing (strike = grid x step). On its first day the series lists
// `initial` strikes either side of the at-the-money one; on every later trading day it adds the
// strikes that keep at least kStrikesEachSide strikes above and as many below the underlying's
// previous settlement. Listed strikes stay listed to expiry, so the range listed by a day is the
// widest of the days before: a contiguous range that only grows. The whole life of the series
// is laid out at construction from the settlement path, so every later question is a lookup.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace ostrel {
namespace market {

constexpr int kStrikesEachSide = 5;

class StrikeSeries {
 public:
  // `pre_settlement(k)`: the underlying's previous settlement on trading day k (a value that is
  // not positive lists nothing new that day). Days run from `first_day` to `last_day`.
  StrikeSeries(int64_t first_day, int64_t last_day, double step, int initial,
               const std::function<double(int64_t)>& pre_settlement);

  int64_t first_day() const { return first_day_; }
  int64_t last_day() const { return last_day_; }
  double step() const { return step_; }

  // Grid range [lo, hi] listed by trading day k (every strike after the last day); lo > hi
  // before the first day.
  std::pair<int32_t, int32_t> Range(int64_t k) const;
  // Trading day a grid strike is listed on; INT64_MAX when it never is.
  int64_t ListDay(int32_t grid) const;
  // Strikes in the order they are listed (each day ascending, lower ones before higher ones).
  const std::vector<int32_t>& order() const { return order_; }
  double Strike(int32_t grid) const;
  // The grid nearest a strike.
  int32_t GridOf(double strike) const;

 private:
  int64_t first_day_;
  int64_t last_day_;
  double step_;
  std::vector<int32_t> lo_, hi_;  // per day from first_day_
  std::vector<int32_t> order_;
};

}  // namespace market
}  // namespace ostrel
