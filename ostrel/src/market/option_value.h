#pragma once

// An option's value on its underlying's price.

#include <cstdint>

#include "market/catalogue.h"

namespace ostrel {
namespace market {

// Black-Scholes price (Black-76 on a futures price, same formula with zero rates), with a
// volatility that rises away from the money. `option_class`: 1 call, 2 put.
double OptionValue(int option_class, double s, double k, double t, double vol);

// Years left until an option's last trading day, seen from the close of trading day `k`.
double YearsLeft(const CatalogueEntry& option, int64_t k);

}  // namespace market
}  // namespace ostrel
