/*
 * Prices calls and puts with a zero-rate Black formula whose volatility rises with the strike's
 * log distance from the price, and converts days to expiry into years.
 */
#include "market/option_value.h"

#include <algorithm>
#include <cmath>

namespace ostrel {
namespace market {

namespace {

double NormCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

}  // namespace

double OptionValue(int option_class, double s, double k, double t, double vol) {
  if (!(s > 0) || !(k > 0)) return 0.0;
  // Expired options are worth their intrinsic value.
  if (t <= 0) return option_class == 1 ? std::max(0.0, s - k) : std::max(0.0, k - s);
  // Example: vol 0.2 with k 20% above s gives 0.2 × (1 + 0.4 × 0.182) ≈ 0.215.
  const double v = vol * (1.0 + 0.4 * std::fabs(std::log(k / s)));
  const double sd = v * std::sqrt(t);
  const double d1 = (std::log(s / k) + 0.5 * sd * sd) / sd;
  const double d2 = d1 - sd;
  if (option_class == 1) return s * NormCdf(d1) - k * NormCdf(d2);
  return k * NormCdf(-d2) - s * NormCdf(-d1);
}

double YearsLeft(const CatalogueEntry& option, int64_t k) {
  // The 1e-4 floor keeps t positive on the last day, so the formula is used there.
  return std::max<int64_t>(0, option.path.last_day - k) / 245.0 + 1e-4;
}

}  // namespace market
}  // namespace ostrel
