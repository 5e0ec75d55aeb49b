// The backtest report over an account history of any content: each input line is one record,
// 'T' + text a trade, 'A' + text a daily snapshot, an hour apart. The report either finishes or
// ends with the parser's std::invalid_argument; it never crashes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "backtest/backtest_report.h"

namespace {

constexpr int64_t kStart = 1717372800000000000;  // 2024-06-03 08:00 UTC+8
constexpr int64_t kHour = 3600000000000;

void Fill(ostrel::future::AccountHisStore& store, const std::string& text) {
  int64_t at = kStart;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const char kind = text[begin];
    if (kind == 'T' || kind == 'A') {
      store.Append({at, kind == 'T' ? 3 : 8, text.substr(begin + 1, end - begin - 1)});
      at += kHour;
    }
    begin = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ostrel::future::AccountHisStore store;
  Fill(store, std::string(reinterpret_cast<const char*>(data), size));
  std::string printed;
  auto print = [&printed](const std::string& line) { printed += line; };
  auto empty = std::make_shared<Zelvar2::ProfitReport>();
  empty->account_key = "zvsim";
  Zelvar2::BacktestReport report(nullptr, false, empty, print);  // no core: an empty history
  auto own = std::make_shared<Zelvar2::ProfitReport>();
  own->account_key = "zvsim";
  own->init_balance = own->start_balance = own->end_balance = 1000000.0;
  report.report = own;
  report.history = &store;
  try {
    report.ReportCalculate();
  } catch (const std::invalid_argument&) {
    // a record the parser refuses ends the report, as in a backtest
  }
  return 0;
}
