#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace structlog {
class Logger;
}

namespace ostrel {

// The identity client: logs users in against the local credential store, a JSON file named by
// the environment variable ZELVAR2_USERS (default ~/.zelvar2/users.json) and written by
// tools/zvuser. Per user it holds a salted PBKDF2-SHA256 hash, the user id and the bound
// trading accounts. Passwords never appear in error texts or logs.
class HalvexId {
 public:
  // `logger` is only used during the call (the client keeps no reference to it); `client_secret`
  // and `extra` identify the calling program and are not needed by the local store; the client
  // keeps no cache, so `cache_path` is unused.
  static std::shared_ptr<HalvexId> Create(structlog::Logger& logger, const std::string& client_id,
                                          const std::string& client_secret, const std::string& extra,
                                          const std::filesystem::path& cache_path);

  // The store this client reads, as resolved at creation.
  explicit HalvexId(std::filesystem::path store_path);
  HalvexId(const HalvexId&) = delete;
  HalvexId& operator=(const HalvexId&) = delete;
  // Withdraws the client's token (see UserOfAccessToken).
  virtual ~HalvexId();

  // True when the store holds `user` with this password; then a new access token is made.
  // On false `*error` says why (and how to add a user when the store or the user is missing).
  // `extra_out` receives nothing. Returns at once.
  bool Login(const std::string& user, const std::string& password, std::string* error,
             std::string* extra_out);
  // Of the logged-in user; empty before a successful login.
  std::string GetUserId() const;
  // 32 random bytes as 64 lower-case hex digits; empty before a login and after Stop.
  std::string GetAccessToken() const;
  // True when the logged-in user has `account_id` among its bound accounts (read afresh from
  // the store; the accounts read at login when the store has become unreadable).
  bool IsAccountBound(const std::string& account_id) const;
  // Binds `account_id` to the logged-in user in the store (under the store's lock, written
  // atomically with mode 0600). On false `*error` says why.
  bool BindAccount(const std::string& account_id, std::string* error);
  // Ends the session: the token is dropped and later logins fail. Idempotent.
  void Stop();

  const std::filesystem::path& store_path() const { return store_path_; }

 private:
  const std::filesystem::path store_path_;
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::string user_name_;
  std::string user_id_;
  std::string access_token_;
  std::vector<std::string> accounts_;
};

// The user id a token of a live identity client of this process belongs to, or the empty
// text for any other token (unknown, empty, withdrawn by Stop or by the client's end). The
// venue's logins check a token's owner with it. Thread-safe.
std::string UserOfAccessToken(const std::string& token);

// Path of the credential store: $ZELVAR2_USERS, else ~/.zelvar2/users.json.
std::filesystem::path CredentialStorePath();

}  // namespace ostrel
