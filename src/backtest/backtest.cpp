#include "backtest/backtest.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace Zelvar2 {
namespace {

int64_t EpochNano(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The trading day of a bound, yyyymmdd: a date is one already; a date-time's is the core's (at the
// exchange, UTC+8: from 18:00 on, the next trading day).
int32_t TradingDay(const BacktestBound& bound) {
  return bound.date != 0 ? bound.date : ostrel::md::TradingDayOf(EpochNano(bound.instant));
}

// A bound as the caller gave it: a date-time in the local time it was read in.
std::string BoundText(const BacktestBound& bound) {
  if (bound.date != 0) return BoundText(WrittenBound{bound.date / 10000, bound.date / 100 % 100, bound.date % 100});
  const auto since = bound.instant.time_since_epoch();
  const auto whole = std::chrono::floor<std::chrono::seconds>(since);
  const std::time_t seconds = whole.count();
  std::tm f{};
  localtime_r(&seconds, &f);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since - whole).count();
  return BoundText(WrittenBound{f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, true, f.tm_hour, f.tm_min, f.tm_sec,
                                static_cast<int>(micros)});
}

// The core's service over the range; a range whose end lies before its start is refused. Two
// date-times compare as instants; with a date (a whole trading day of the exchange) the other
// bound compares by its trading day.
std::shared_ptr<ostrel::md::BackTestService> CreateService(const BacktestBound& start, const BacktestBound& end) {
  const bool reversed =
      start.date == 0 && end.date == 0 ? end.instant < start.instant : TradingDay(end) < TradingDay(start);
  if (reversed)
    throw std::invalid_argument("回测结束时间 " + BoundText(end) + " 早于起始时间 " + BoundText(start) +
                                ", 请检查回测起止时间是否填写正确.");
  return ostrel::md::BackTestService::Create(EpochNano(start.instant), EpochNano(end.instant), start.date, end.date);
}

}  // namespace

std::string BoundText(const WrittenBound& bound) {
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d", bound.year, bound.month, bound.day);
  if (bound.has_time) {
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " %02d:%02d:%02d", bound.hour, bound.minute,
                       bound.second);
    if (bound.micros != 0) std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%06d", bound.micros);
  }
  return text;
}

BackTest::BackTest(std::chrono::system_clock::time_point start, std::chrono::system_clock::time_point end)
    : service(ostrel::md::BackTestService::Create(EpochNano(start), EpochNano(end))) {}

BackTest::BackTest(const BacktestBound& start, const BacktestBound& end) : service(CreateService(start, end)) {}

}  // namespace Zelvar2
