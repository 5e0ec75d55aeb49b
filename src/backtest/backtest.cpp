#include "backtest/backtest.h"

namespace Zelvar2 {
namespace {

int64_t EpochNano(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

BackTest::BackTest(std::chrono::system_clock::time_point start, std::chrono::system_clock::time_point end)
    : service(ostrel::md::BackTestService::Create(EpochNano(start), EpochNano(end))) {}

BackTest::BackTest(const BacktestBound& start, const BacktestBound& end)
    : service(ostrel::md::BackTestService::Create(EpochNano(start.instant), EpochNano(end.instant), start.date,
                                                  end.date)) {}

}  // namespace Zelvar2
