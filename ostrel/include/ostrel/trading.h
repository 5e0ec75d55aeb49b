#pragma once

// The core's simulated trading venue: one matching engine and book keeping for every account
// kind. Commands 1 (login, backend 4 and the backends other services register), 3 (insert),
// 4 (cancel), 11 (transfer), 30 (margin) and 31 (commission) are answered by the service named
// kTradingServiceName; other services reach it through ServiceHost::FindService.

#include <cstdint>
#include <functional>
#include <string>

namespace ostrel {
namespace future {
struct ReqLogin;
}

namespace trading {

constexpr const char* kTradingServiceName = "trading";

// Initial balance of an account the venue opens.
constexpr double kInitialBalance = 10000000.0;

// Result codes of refused commands (0 = success). Argument-level refusals leave no record;
// a risk refusal leaves the order FINISHED with the reason in last_msg (and in error_msg).
enum ResultCode : int32_t {
  kResultNotLoggedIn = 1001,        // no account under the command's user_key
  kResultBadArgument = 1002,        // direction, offset, price type, conditions, unit, amount, symbol
  kResultUnknownInstrument = 1003,  // not in the store, expired or not tradable
  kResultBadVolume = 1004,
  kResultBadPrice = 1005,
  kResultDuplicateOrderId = 1006,
  kResultRiskRefused = 1101,        // funds or closable volume
  kResultMarketClosed = 1102,       // outside the instrument's trading sessions (a FINISHED order)
  kResultUnknownOrder = 1201,
  kResultOrderFinished = 1202,
  kResultWithdrawRefused = 1301,
  kResultLoginRefused = 1401,
};

// Checks a login of a backend other than 4; returns the empty text to admit it, else the
// reason. `initial_balance` starts at kInitialBalance and may be changed.
using LoginCheck = std::function<std::string(const future::ReqLogin& login, double& initial_balance)>;

class TradingVenue {
 public:
  virtual ~TradingVenue() = default;
  // Admits logins of `backend` (not 4) through `check`; the account then trades on the venue.
  // Backend 3 is shared with the simulated-trading service (broker "Rexano模拟", see
  // ostrel/security.h), which the venue checks itself: `check` then sees only the other brokers.
  virtual void RegisterLoginBackend(int32_t backend, LoginCheck check) = 0;
  // Ends the current trading day of every account now (the end of a backtest): alive orders
  // expire, the day's snapshot is written, today's volumes and amounts roll over.
  virtual void SettleTradingDay() = 0;
};

}  // namespace trading
}  // namespace ostrel
