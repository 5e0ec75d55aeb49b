/*
 * Matches orders against the top of the quote. It finds the opposite best price, chooses the fill
 * price for a new or a resting order, and checks tick alignment. An unusable price turns into NaN,
 * which each function here treats as no fill.
 */
#include "matching.h"

#include <cmath>

#include "ostrel/enums.h"

namespace ostrel {
namespace trading {
namespace {

constexpr int32_t kBuy = static_cast<int32_t>(future::Direction::BUY);
constexpr int32_t kSell = static_cast<int32_t>(future::Direction::SELL);
constexpr int32_t kAny = static_cast<int32_t>(future::PriceType::ANY);
constexpr double kNaN = md::kNaN;

// A usable price level: a finite, positive number.
bool Usable(double price) { return std::isfinite(price) && price > 0.0; }

}  // namespace

double OppositePrice(int32_t direction, const md::Instrument& quote) {
  // A direction other than buy or sell, or a zero, negative or non-finite level, gives NaN.
  double p = direction == kBuy ? quote.ask_price[0] : direction == kSell ? quote.bid_price[0] : kNaN;
  return Usable(p) ? p : kNaN;
}

double InsertionFillPrice(int32_t direction, int32_t price_type, double limit_price, const md::Instrument& quote) {
  const double opposite = OppositePrice(direction, quote);
  if (std::isnan(opposite)) return kNaN;
  // A new order fills at the opposite price, not at its limit; for example, a buy limited at 101
  // against an ask of 100 fills at 100.
  if (price_type == kAny) return opposite;
  if (direction == kBuy) return opposite <= limit_price ? opposite : kNaN;
  return opposite >= limit_price ? opposite : kNaN;
}

double RestingFillPrice(int32_t direction, double limit_price, const md::Instrument& quote) {
  const double opposite = OppositePrice(direction, quote);
  if (std::isnan(opposite)) return kNaN;
  // A resting order fills at its own limit; for example, a buy resting at 101 fills at 101 once
  // the ask falls to 100.
  if (direction == kBuy) return opposite <= limit_price ? limit_price : kNaN;
  if (direction == kSell) return opposite >= limit_price ? limit_price : kNaN;
  return kNaN;
}

// Any price that is not NaN fills the whole wanted volume.
int32_t FillableVolume(double price, int32_t wanted) { return std::isnan(price) ? 0 : wanted; }

bool OnTick(double price, double tick) {
  if (!(tick > 0.0) || !std::isfinite(tick)) return true;
  const double steps = price / tick;
  // Allows 1e-6 of a tick; for example, 3.3 / 0.1 gives 32.99999…, which rounds to 33 within the
  // tolerance. A NaN price fails the comparison.
  return std::fabs(steps - std::round(steps)) <= 1e-6;
}

}  // namespace trading
}  // namespace ostrel
