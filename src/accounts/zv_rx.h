#pragma once

// Accounts of the simulated-trading service: one simulated futures account (ZvRx) and one
// simulated securities account (ZvRxStock) per user of the identity service, keyed by the
// user's id. Neither takes credentials: the core admits them with the user's access token.

#include <cstdint>
#include <memory>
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

// The login command of a service account (Login: the futures or securities ReqLogin): `key` as
// its key, user name and password, admitted with the user's `access_token`.
template <typename Login>
std::shared_ptr<Login> ServiceLogin(const std::string& key, int32_t backend, const std::string& broker_id,
                                    const std::string& front_url, const std::string& access_token) {
  auto login = std::make_shared<Login>();
  login->user_key = key;
  login->timeout_ms = ostrel::kLoginTimeoutMs;
  login->backend = backend;
  login->broker_id = broker_id;
  login->user_name = key;
  login->password = key;
  login->front_url = front_url;
  login->access_token = access_token;
  return login;
}

}  // namespace Zelvar2
