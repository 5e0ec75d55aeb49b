#pragma once

// Texts and checks the futures and securities books share.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "account_book.h"
#include "matching.h"
#include "ostrel/trading.h"

namespace ostrel {
namespace trading {

// A number as "%.15g", and money with two decimals.
inline std::string Num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

inline std::string Money(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

inline Outcome Refuse(int32_t code, std::string text) { return Outcome{code, std::move(text)}; }

// The refusal of an order whose instrument is not trading now.
inline Outcome RefuseClosed(const std::string& symbol) {
  return Refuse(kResultMarketClosed, "下单失败, 合约 " + symbol + " 当前不在交易时间内.");
}

// A limit price's refusal when it is not a positive number or not a whole number of ticks.
inline Outcome CheckLimitPrice(double price, double tick) {
  if (!std::isfinite(price) || price <= 0.0) return Refuse(kResultBadPrice, "委托价格 " + Num(price) + " 非法.");
  if (!OnTick(price, tick)) {
    return Refuse(kResultBadPrice, "委托价格 " + Num(price) + " 不是最小变动价位 " + Num(tick) + " 的整数倍.");
  }
  return Outcome{};
}

}  // namespace trading
}  // namespace ostrel
