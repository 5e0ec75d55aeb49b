/*
 * Keeps three ordered maps of subscriptions (quotes, K-line series, tick series) behind one mutex.
 * Each public method takes the lock and then reads or writes the maps; the *Locked helpers take no
 * lock and are only called with it held. The append methods return the symbol list as it stands
 * after the append.
 */
#include "web_gui/subscribed_instrument.h"

namespace Zelvar2 {

namespace {

// -1 gives 0 (quote), 0 gives 2 (tick series), and any other value, negatives included, gives 1.
int32_t TypeOfDuration(int64_t dur_nano) {
  if (dur_nano == -1) return 0;
  if (dur_nano == 0) return 2;
  return 1;
}

}  // namespace

void SubscribeSymbol::Append(Entries& entries, const std::string& symbol, int64_t dur_nano) {
  // try_emplace keeps the first entry under a key.
  entries.try_emplace(symbol + std::to_string(dur_nano), SubscribedContent{TypeOfDuration(dur_nano), symbol, dur_nano});
}

std::set<std::string> SubscribeSymbol::QuoteSymbolsLocked() const {
  std::set<std::string> symbols;
  for (const auto& entry : quotes) symbols.insert(entry.second.symbol);
  return symbols;
}

// A symbol with two bar durations appears twice, in key order: "ab" at 60000000000 and
// 300000000000 ns has keys "ab60000000000" and "ab300000000000", and the second sorts first.
std::vector<std::string> SubscribeSymbol::KlineSymbolsLocked() const {
  std::vector<std::string> symbols;
  for (const auto& entry : klines) symbols.push_back(entry.second.symbol);
  return symbols;
}

std::set<std::string> SubscribeSymbol::QuoteAppend(const std::string& symbol) {
  std::lock_guard<std::mutex> lock(mutex_);
  Append(quotes, symbol, -1);
  return QuoteSymbolsLocked();
}

std::set<std::string> SubscribeSymbol::QuoteAppend(const std::vector<std::string>& symbols) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& symbol : symbols) Append(quotes, symbol, -1);
  return QuoteSymbolsLocked();
}

std::vector<std::string> SubscribeSymbol::klineAppend(const std::vector<std::string>& symbols, long dur_nano) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& symbol : symbols) Append(klines, symbol, dur_nano);
  return KlineSymbolsLocked();
}

void SubscribeSymbol::TickAppend(const std::string& symbol, long dur_nano) {
  std::lock_guard<std::mutex> lock(mutex_);
  Append(ticks, symbol, dur_nano);
}

std::set<std::string> SubscribeSymbol::GetQuoteSymbolSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return QuoteSymbolsLocked();
}

std::vector<std::string> SubscribeSymbol::GetKlineSymbols() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return KlineSymbolsLocked();
}

// The copies are made under the lock, so the result stays valid after later appends.
std::vector<SubscribedContent> SubscribeSymbol::GetContent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SubscribedContent> result;
  for (const Entries* entries : {&quotes, &klines, &ticks}) {
    for (const auto& entry : *entries) result.push_back(entry.second);
  }
  return result;
}

}  // namespace Zelvar2
