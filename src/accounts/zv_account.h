#pragma once

// The live futures account reached through the trading relay: bound to the logged-in user, its
// front address looked up by broker when none was given, settlement confirmed after the login.

#include <memory>
#include <string>

#include "accounts/zv_base_account.h"

namespace Zelvar2 {

class ZvAccount : public ZvBaseAccount {
 public:
  ZvAccount(const std::string& broker_id, const std::string& account_id, const std::string& password,
            int default_trading_unit, const std::string& td_url);

  void Login() override;
};

}  // namespace Zelvar2
