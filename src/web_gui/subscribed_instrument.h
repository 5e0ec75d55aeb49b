#pragma once

// The registry of the quotes, K-line series and tick series one ZvApi object subscribed; shared
// with the GUI, which reads it from its own thread. Every operation holds the registry's mutex
// and returns copies.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Zelvar2 {

struct SubscribedContent {
  int32_t type = 0;  // 0 quote, 1 K-line series, 2 tick series
  std::string symbol;
  int64_t dur_nano = -1;  // -1 quote, 0 ticks, else the bar duration in ns
};

class SubscribeSymbol {
 public:
  std::set<std::string> QuoteAppend(const std::string& symbol);
  std::set<std::string> QuoteAppend(const std::vector<std::string>& symbols);
  std::vector<std::string> klineAppend(const std::vector<std::string>& symbols, long dur_nano);
  void TickAppend(const std::string& symbol, long dur_nano);

  std::set<std::string> GetQuoteSymbolSet() const;
  std::vector<std::string> GetKlineSymbols() const;
  // Quotes, then K-line series, then tick series, each in key order.
  std::vector<SubscribedContent> GetContent() const;

 private:
  using Entries = std::map<std::string, SubscribedContent>;

  // Adds {type from dur_nano, symbol, dur_nano} under symbol + decimal dur_nano unless present.
  static void Append(Entries& entries, const std::string& symbol, int64_t dur_nano);
  std::set<std::string> QuoteSymbolsLocked() const;
  std::vector<std::string> KlineSymbolsLocked() const;

  mutable std::mutex mutex_;
  Entries quotes;
  Entries klines;
  Entries ticks;
};

}  // namespace Zelvar2
