#pragma once

#include <cstdint>

#include "record_store/md_records.h"

namespace ostrel {
namespace trading {

// The matching rules of the venue (infinite depth at the best price):
//  - at insertion a buy fills at ask1 when it is a market order or its limit is >= ask1; a sell
//    at bid1 when it is a market order or its limit is <= bid1;
//  - a resting limit buy fills at its limit once ask1 <= limit, a resting sell once bid1 >= limit.
// Returns the fill price, or NaN when the order does not cross the quote now.
double InsertionFillPrice(int32_t direction, int32_t price_type, double limit_price, const md::Instrument& quote);
double RestingFillPrice(int32_t direction, double limit_price, const md::Instrument& quote);

// Volume that can fill now at `price` (NaN: none); the book is infinitely deep.
int32_t FillableVolume(double price, int32_t wanted);

// The opposite best price an order of `direction` trades against (NaN when there is none).
double OppositePrice(int32_t direction, const md::Instrument& quote);

// Whether `price` is a whole number of ticks (a tick that is not a positive number checks nothing).
bool OnTick(double price, double tick);

}  // namespace trading
}  // namespace ostrel
