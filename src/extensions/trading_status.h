#pragma once

// The exchange trading-status client every API object makes. Connecting to the service comes
// later: the worker starts unconnected, without a thread, with no subscribed symbol, and its
// drain has nothing to apply.

#include <map>
#include <memory>
#include <string>

#include "ostrel/zv_api.h"
#include "records/trading_status.h"
#include "structlog/structlog.h"

class TradingStatusWorker : public std::enable_shared_from_this<TradingStatusWorker> {
 public:
  TradingStatusWorker(std::shared_ptr<ostrel::ZvApi> api, structlog::Logger& logger, const std::string& token);

  // Applies the messages received since the last call (none while unconnected).
  void RunOnce();

  // Symbols subscribed by get_trading_status; wait_update reads only whether it is empty.
  std::map<std::string, std::shared_ptr<TradingStatus>> statuses;

 private:
  std::shared_ptr<ostrel::ZvApi> api_;
  structlog::Logger logger_;
  std::string token_;
};
