#pragma once

// The backtest object behind the Python ZvBacktest, and the exception that ends a backtest.

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "ostrel/backtest.h"

namespace Zelvar2 {

// One bound of a backtest range as the caller gave it: the instant it converts to, and the
// date itself when it was a date (a trading day to the core, whatever the process's zone).
struct BacktestBound {
  std::chrono::system_clock::time_point instant;
  int32_t date = 0;  // yyyymmdd for a date, 0 for a date-time or a time
};

// A bound's fields as the caller wrote them: a date, or a date-time with its time of day.
struct WrittenBound {
  int year = 0, month = 0, day = 0;
  bool has_time = false;
  int hour = 0, minute = 0, second = 0, micros = 0;
};
// "YYYY-MM-DD"; a date-time adds " HH:MM:SS", and ".ffffff" when it has microseconds.
std::string BoundText(const WrittenBound& bound);

class BackTest {
 public:
  // Creates the core's backtest service over [start, end].
  BackTest(std::chrono::system_clock::time_point start, std::chrono::system_clock::time_point end);
  // The same; a bound that was a date plays whole trading days.
  BackTest(const BacktestBound& start, const BacktestBound& end);

  std::shared_ptr<ostrel::md::BackTestService> GetService() const { return service; }

  const std::shared_ptr<ostrel::md::BackTestService> service;
};

// Thrown by wait_update once the backtest has ended and been reported.
class BacktestFinished : public std::exception {
 public:
  explicit BacktestFinished(std::string text) : message(std::move(text)) {}
  const char* what() const noexcept override { return message.c_str(); }

  std::string message;
};

}  // namespace Zelvar2
