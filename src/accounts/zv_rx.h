#pragma once

// Accounts of the simulated-trading service: one simulated futures account (ZvRx) and one
// simulated securities account (ZvRxStock) per user of the identity service, keyed by the
// user's id. Neither takes credentials: the core admits them with the user's access token.

#include <string>

#include "accounts/zv_base_account.h"

namespace Zelvar2 {

class ZvRx : public ZvBaseAccount {
 public:
  // `td_url` empty: the service's own gateway. `default_trading_unit` 0 leaves trading units
  // off; 1 to 99 enables them; anything else throws std::invalid_argument.
  ZvRx(int default_trading_unit, const std::string& td_url);

  // Binds the account to the user first when the identity client does not list it yet.
  void Login() override;

  std::string td_url;
};

}  // namespace Zelvar2
