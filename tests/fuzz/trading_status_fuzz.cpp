// Trading-status messages: any text the service sends is applied or ignored, never a crash;
// only subscribed symbols change, and only to a status the strategy can see.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "extensions/trading_status.h"

namespace {

const char* const kSymbols[] = {"SHFE.cu2408", "DCE.m2409", "CFFEX.IF2406", "SSE.600000", "NOSUCH.x"};

bool Visible(const std::string& status) {
  return status.empty() || status == "AUCTIONORDERING" || status == "CONTINOUS" || status == "NOTRADING";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::shared_ptr<ostrel::ZvApi> api = ostrel::ZvApi::Create(ostrel::ZvApiOptions(), nullptr);
  TradingStatusWorker worker(api, structlog::Logger::Root(), "fuzz-token");
  for (const char* symbol : kSymbols) worker.statuses[symbol] = std::make_shared<TradingStatus>(TradingStatus{symbol, ""});
  worker.ProcessMsg(std::string(reinterpret_cast<const char*>(data), size));
  if (worker.statuses.size() != std::size(kSymbols)) std::abort();  // a message never subscribes
  for (const auto& [symbol, status] : worker.statuses) {
    if (!Visible(status->trade_status)) std::abort();
  }
  return 0;
}
