#pragma once

#include <string>

#include "accounts/zv_base_account.h"

namespace Zelvar2 {

// The simulated securities account of the simulated-trading service (see zv_rx.h): key
// <user id>-sim-securities, logged in with the securities login command.
class ZvRxStock : public ZvBaseAccount {
 public:
  ZvRxStock(int default_trading_unit, const std::string& td_url);

  void Login() override;

  std::string td_url;
};

}  // namespace Zelvar2
