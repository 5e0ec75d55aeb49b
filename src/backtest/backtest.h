#pragma once

// The backtest object behind the Python ZvBacktest, and the exception that ends a backtest.

#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "ostrel/backtest.h"

namespace Zelvar2 {

class BackTest {
 public:
  // Creates the core's backtest service over [start, end].
  BackTest(std::chrono::system_clock::time_point start, std::chrono::system_clock::time_point end);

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
