/*
 * Keeps the futures and securities order enums in separate namespaces because their numbering
 * differs: futures OrderStatus counts from 1, securities from 0, so a raw integer means different
 * things in each.
 */
#pragma once

#include <cstdint>

// Enumerations of the core's records; stored as 32-bit integers.
namespace ostrel {
namespace md {
enum class ProductClass : int32_t {
  // Each value is a distinct bit, so several classes can be OR-ed into one 32-bit mask without
  // clashing.
  CONT = 1, FUTURE = 2, OPTION = 4, COMBINE = 8, INDEX = 16, SPOT = 32, STOCK = 64, BOND = 128, FUND = 256
};
enum class OptionClass : int32_t { CALL = 1, PUT = 2 };
enum class OptionExerciseType : int32_t { A = 1, E = 2 };
}  // namespace md

namespace future {
enum class PriceType : int32_t { LIMIT = 0, ANY = 1, BEST = 2, FIVELEVEL = 3, INVALID = 4 };
enum class OrderVolumeCondition : int32_t { ANY = 0, MIN = 1, ALL = 2, INVALID = 3 };
// IOC starts at 1, so 0 is not a valid value here.
enum class OrderTimeCondition : int32_t { IOC = 1, GFS = 2, GFD = 3, GTD = 4, GTC = 5, GFA = 6, INVALID = 7 };
enum class OrderStatus : int32_t { ALIVE = 1, FINISHED = 2 };
enum class Direction : int32_t { BUY = 0, SELL = 1, INVALID = 2 };
enum class Offset : int32_t {
  OPEN = 0, CLOSE = 1, CLOSETODAY = 2, CLOSEYESTERDAY = 3, OPENANDCLOSE = 4, CLOSEANDOPEN = 5, INVALID = 6
};
}  // namespace future

namespace security {
enum class Direction : int32_t { BUY = 0, SELL = 1 };
enum class PriceType : int32_t { LIMIT = 0, ANY = 1 };
enum class OrderStatus : int32_t { ALIVE = 0, FINISHED = 1 };
}  // namespace security
}  // namespace ostrel
