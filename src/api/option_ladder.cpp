/*
 * Splits options into in-, at- and out-of-the-money symbol lists around an underlying price, and
 * picks expiry times by their rank among the distinct expiries. CalculateOptions keeps pointers to
 * the options whose expiry is selected and sorts them with StrikeBefore. It then finds the entry
 * nearest the price and files every other entry by its sorted position relative to that one.
 */
#include "api/option_ladder.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace Zelvar2 {

namespace {

// Strict weak order: numeric strikes ascending, then NaN strikes; equal strikes by symbol.
bool StrikeBefore(const LadderOption* a, const LadderOption* b) {
  const bool a_nan = std::isnan(a->strike_price);
  const bool b_nan = std::isnan(b->strike_price);
  // Exactly one strike is NaN here: a comes first only when b is the NaN one.
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a->strike_price != b->strike_price) return a->strike_price < b->strike_price;
  return a->symbol < b->symbol;
}

}  // namespace

OptionLadder CalculateOptions(const std::vector<LadderOption>& options, double underlying_price,
                              const std::string& option_class, const std::set<int64_t>& expiries) {
  std::vector<const LadderOption*> entries;
  for (const auto& o : options)
    if (expiries.empty() || expiries.count(o.last_exercise_datetime)) entries.push_back(&o);
  std::sort(entries.begin(), entries.end(), StrikeBefore);

  OptionLadder ladder;
  if (entries.empty()) return ladder;
  size_t at = 0;
  // Starting at the limit means an entry must be strictly closer to replace it; if none is, at
  // stays 0.
  double nearest = kAtTheMoneyLimit;
  for (size_t i = 0; i < entries.size(); ++i) {
    const double distance = std::fabs(entries[i]->strike_price - underlying_price);
    if (distance < nearest) {
      nearest = distance;
      at = i;
    }
  }
  const bool call = option_class == "CALL";
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& symbol = entries[i]->symbol;
    if (i == at) {
      ladder.at_the_money.push_back(symbol);
    } else if ((i < at) == call) {
      ladder.in_the_money.push_back(symbol);
    } else {
      ladder.out_of_the_money.push_back(symbol);
    }
  }
  return ladder;
}

std::set<int64_t> SelectExpiries(const std::vector<int64_t>& last_exercise_datetimes, const std::vector<int>& nearbys) {
  const std::set<int64_t> distinct(last_exercise_datetimes.begin(), last_exercise_datetimes.end());
  // The set has already sorted and deduplicated the times, so index n here is the n-th nearest;
  // {30, 10, 30, 20} gives [10, 20, 30].
  const std::vector<int64_t> ordered(distinct.begin(), distinct.end());
  std::set<int64_t> out;
  for (int n : nearbys)
    if (n >= 0 && static_cast<size_t>(n) < ordered.size()) out.insert(ordered[static_cast<size_t>(n)]);
  return out;
}

}  // namespace Zelvar2
