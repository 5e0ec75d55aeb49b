#pragma once

// Option ladders: the options of one underlying split into in-the-money, at-the-money and
// out-of-the-money lists around a price.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace Zelvar2 {

struct LadderOption {
  std::string symbol;
  double strike_price;
  int64_t last_exercise_datetime;
};

struct OptionLadder {
  std::vector<std::string> in_the_money;
  std::vector<std::string> at_the_money;  // one option, or none when there are no options
  std::vector<std::string> out_of_the_money;
};

// Distance below which an option can be at the money.
constexpr double kAtTheMoneyLimit = 20482048.0;

// The ladder of `options` (given in ascending symbol order) at `underlying_price`. Only options
// whose last exercise time is in `expiries` take part, or all when it is empty. Options are
// ordered by strike, then symbol; NaN strikes come after every number. The at-the-money option
// is the first one strictly nearest the price (so the lower strike wins a tie), or the first
// option when no distance is below kAtTheMoneyLimit (NaN price or strikes, far prices). Below
// it stand the in-the-money calls ("CALL") or the out-of-the-money puts (any other text).
OptionLadder CalculateOptions(const std::vector<LadderOption>& options, double underlying_price,
                              const std::string& option_class, const std::set<int64_t>& expiries);

// The expiries that `nearbys` selects from the distinct `last_exercise_datetimes`: index 0 is the
// nearest, 1 the next; indexes outside the list select nothing.
std::set<int64_t> SelectExpiries(const std::vector<int64_t>& last_exercise_datetimes, const std::vector<int>& nearbys);

}  // namespace Zelvar2
