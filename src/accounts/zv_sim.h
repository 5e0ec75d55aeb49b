#pragma once

// The local simulated account: matched by the core against the market data it receives; the
// only account kind a backtest accepts.

#include <cstdint>
#include <memory>
#include <string>

#include "accounts/zv_base_account.h"

namespace Zelvar2 {

class ZvSim : public ZvBaseAccount {
 public:
  // The balance the core opens every simulated account with; Login moves it to init_balance.
  static constexpr double kOpeningBalance = 10000000.0;

  ZvSim(double init_balance, const std::string& account_id);

  void Login() override;
  void EnableBacktestMode() override;

  // Subscribes the contract's instrument information; std::runtime_error on failure.
  void SubInstrumentInfo(const std::string& symbol);
  // Margin per contract used by the simulation; returns `margin`.
  double SetMargin(const std::string& symbol, double margin);
  double GetMargin(const std::string& symbol);
  // Commission per contract for type "ALL", "OPEN", "CLOSE" or "CLOSETODAY"; returns `commission`.
  double SetCommission(const std::string& symbol, double commission, const std::string& type);
  double GetCommission(const std::string& symbol, const std::string& type);
  // Entry `index` of the latest Rate version's commissions, or `fallback` when absent or NaN.
  static double GetCommissionByOffset(const NodePtr<ostrel::future::Rate>& node, int index, double fallback);

  // First state of the request-id generator for a clock reading in seconds.
  static uint64_t RequestIdSeed(int64_t seconds);

  uint64_t request_id_state = 1;
  bool is_backtest = false;

 private:
  // The instrument record of `symbol`, subscribed when the store lacks it; std::invalid_argument
  // when the core does not know the contract.
  std::shared_ptr<const ostrel::md::Instrument> RequireInstrument(const std::string& symbol);
  NodePtr<ostrel::future::Rate> FindRate(const std::string& symbol);
  std::shared_ptr<const ostrel::md::Instrument> FindInstrument(const std::string& symbol);
  // Sends a command and raises with the core's text when it is refused.
  void SendChecked(const std::shared_ptr<ostrel::UserCommand>& command);
};

}  // namespace Zelvar2
