#pragma once

// Login checks of the built-in broker counters (see ostrel/counters.h for the users file).

#include <string>

#include "ostrel/counters.h"
#include "ostrel/trading.h"
#include "record_store/commands.h"

namespace ostrel {
namespace counters {

// Counter kinds as the users file names them.
constexpr const char* kKindCtp = "ctp";
constexpr const char* kKindRohon = "rohon";
constexpr const char* kKindRelay = "relay";

// Checks a counter login of `kind` (kKindCtp, kKindRohon): front addresses, broker, account,
// password, app id and auth code. Empty when admitted, else the refusal text (never holding a
// secret).
std::string CheckCounterLogin(const std::string& kind, const future::ReqLogin& login);

// Checks a relay login: front address, broker, account and password.
std::string CheckRelayLogin(const future::ReqLogin& login);

// Relay logins carry the relay product tag; every other backend-3 login belongs to the
// simulated-trading service.
bool IsRelayLogin(const future::ReqLogin& login);

// The check for login backend 3: relay logins go to CheckRelayLogin, the others to
// `simulated_service` (refused when it is empty). The simulated-trading service registers
// backend 3 with this, passing its own check, so both kinds share the backend.
trading::LoginCheck Backend3Check(trading::LoginCheck simulated_service);

}  // namespace counters
}  // namespace ostrel
