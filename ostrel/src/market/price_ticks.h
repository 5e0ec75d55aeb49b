#pragma once

// Prices in whole ticks.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "market/catalogue.h"

namespace ostrel {
namespace market {

inline int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

// A price in whole ticks, at least one.
inline int64_t ToTicks(double price, double tick) {
  return std::max<int64_t>(1, static_cast<int64_t>(std::llround(price / tick)));
}

// The price of one tick as a symbol shows it (a whole number of units of 10^-decs).
inline double TickPrice(const PathParams& p) {
  const double scale = std::pow(10.0, p.price_decs);
  return static_cast<double>(std::max<int64_t>(1, static_cast<int64_t>(std::llround(p.price_tick * scale)))) / scale;
}

// Nearest whole tick of a price (halves up) for x >= -0.5; below that some value <= 0, which
// the callers clamp to at least one tick. Cheaper than llround or floor, which are calls.
inline int64_t RoundToInt(double x) { return static_cast<int64_t>(x + 0.5); }

}  // namespace market
}  // namespace ostrel
