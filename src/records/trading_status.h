#pragma once

#include <string>

// The exchange trading status of one instrument. The trading-status worker owns one per
// requested symbol (held by std::shared_ptr) and fills `trade_status` in place on the Python
// thread; the Python class TradingStatus shares the same struct.
struct TradingStatus {
  std::string symbol;        // as the strategy requested it
  std::string trade_status;  // "AUCTIONORDERING", "CONTINOUS", "NOTRADING"; empty until known
};
