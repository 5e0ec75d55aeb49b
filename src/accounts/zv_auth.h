#pragma once

#include <memory>
#include <string>

namespace ostrel {
class HalvexId;
}

// The logged-in user of the identity service: user id, bearer token and the identity client
// that logged in. Copies share the client; nothing changes after construction.
class ZvAuth {
 public:
  // Logs `user_name` in (see zv_auth.cpp). Throws std::invalid_argument for empty credentials
  // and for a refused login; the password never appears in the error text.
  ZvAuth(const std::string& user_name, const std::string& password, const std::string& extra);

  std::string user_id;
  std::string access_token;
  std::shared_ptr<ostrel::HalvexId> identity_client;
};

namespace Zelvar2 {
// Client id and secret handed to the identity client. The secret is a setting
// (ZELVAR2_CLIENT_SECRET, empty by default), never compiled in.
extern const char* const kIdentityClientId;
std::string IdentityClientSecret();
}  // namespace Zelvar2
