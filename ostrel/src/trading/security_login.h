#pragma once

// Login checks of the simulated-trading service (see ostrel/security.h).

#include <string>

#include "ostrel/trading.h"

namespace ostrel {
namespace security {
struct ReqLogin;
}

namespace trading {

// The empty text when `key` may log in at `front_url` with `token` as the account of the
// token's user followed by `key_suffix`; else the reason. Never shows the token.
std::string CheckServiceLogin(const std::string& key, const std::string& token, const std::string& front_url,
                              const char* own_front_url, const std::string& broker_id, const char* own_broker,
                              const std::string& key_suffix);

// Backend 3 of futures logins: accounts of broker kRxBrokerId are the simulated-trading
// service's; every other broker is a relay account, checked by `relay` (refused while empty).
std::string CheckBackend3Login(const future::ReqLogin& login, double& initial_balance, const LoginCheck& relay);

// The securities login (command 10001, backend 1).
std::string CheckSecurityLogin(const security::ReqLogin& login);

}  // namespace trading
}  // namespace ostrel
