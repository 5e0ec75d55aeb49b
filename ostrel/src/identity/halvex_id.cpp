/*
 * Backs the identity client with the local credential store. Login checks the name and password,
 * then issues a fresh random token of 64 hex digits. It records that token with the user id in a
 * process-wide table that UserOfAccessToken reads from any thread. Each client guards its own
 * fields with mutex_, and wherever both locks are held, mutex_ is taken before the table's mutex.
 * Stop withdraws and wipes the token, after which logins and bindings fail.
 */
#include "ostrel/halvex_id.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "credential_store.h"

namespace ostrel {
namespace fs = std::filesystem;

namespace {

// Writes two lowercase digits per byte, high nibble first: byte 0x3c becomes "3c".
std::string HexEncode(const unsigned char* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return out;
}

std::string AddUserHint(const std::string& name) {
  return "add one with: tools/zvuser add " + (name.empty() ? std::string("<name>") : name);
}

// Tokens handed out by the live clients of this process, with their user ids.
struct TokenTable {
  std::mutex mutex;
  std::map<std::string, std::string> users;
};

TokenTable& Tokens() {
  static TokenTable* table = new TokenTable();  // never destroyed: clients may end after exit starts
  return *table;
}

void Issue(const std::string& token, const std::string& user_id) {
  std::lock_guard<std::mutex> lock(Tokens().mutex);
  Tokens().users[token] = user_id;
}

// An empty token, as held before any login, is ignored.
void Withdraw(const std::string& token) {
  if (token.empty()) return;
  std::lock_guard<std::mutex> lock(Tokens().mutex);
  Tokens().users.erase(token);
}

}  // namespace

// Returns "" for an empty or unknown token, including one withdrawn by a later login or by Stop.
std::string UserOfAccessToken(const std::string& token) {
  if (token.empty()) return std::string();
  std::lock_guard<std::mutex> lock(Tokens().mutex);
  auto it = Tokens().users.find(token);
  return it == Tokens().users.end() ? std::string() : it->second;
}

// A non-empty ZELVAR2_USERS wins. Otherwise the home folder comes from HOME, then from the passwd
// entry. With neither, the result is the relative path .zelvar2/users.json.
fs::path CredentialStorePath() {
  if (const char* env = std::getenv("ZELVAR2_USERS"); env && *env) return fs::path(env);
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  return fs::path(home) / ".zelvar2" / "users.json";
}

std::shared_ptr<HalvexId> HalvexId::Create(structlog::Logger& /*logger*/, const std::string& /*client_id*/,
                                           const std::string& /*client_secret*/, const std::string& /*extra*/,
                                           const fs::path& /*cache_path*/) {
  return std::make_shared<HalvexId>(CredentialStorePath());
}

HalvexId::HalvexId(fs::path store_path) : store_path_(std::move(store_path)) {}

HalvexId::~HalvexId() { Stop(); }

bool HalvexId::Login(const std::string& user, const std::string& password, std::string* error,
                     std::string* /*extra_out*/) {
  auto fail = [error](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked here and again after the slow store read and derivation, because Stop may run in
    // between.
    if (stopped_) return fail("the identity client was stopped");
  }
  if (user.empty() || password.empty()) return fail("user name and password must not be empty");

  // The store is read afresh on every login, so changes to it apply to the next login.
  identity::StoreLoad load = identity::LoadCredentialStore(store_path_);
  if (load.status == identity::StoreStatus::kMissing) {
    return fail("no user store at " + store_path_.string() + " (named by ZELVAR2_USERS); " +
                AddUserHint(user));
  }
  if (load.status != identity::StoreStatus::kOk) {
    return fail("the user store " + store_path_.string() + " cannot be used: " + load.error);
  }
  auto it = load.users.find(user);
  if (it == load.users.end()) {
    // The decoy derivation makes refusing an unknown name take about as long as refusing a wrong
    // password.
    identity::SpendVerifyTime(load, password);
    return fail("no user \"" + user + "\" in " + store_path_.string() + "; " + AddUserHint(user));
  }
  const identity::UserEntry& entry = it->second;
  if (!entry.error.empty()) {
    return fail("the entry of user \"" + user + "\" in " + store_path_.string() + " is invalid: " + entry.error);
  }
  if (!identity::VerifyPassword(entry, password)) return fail("wrong password for user \"" + user + "\"");

  // The 32 random bytes become a 64-digit token, and the raw bytes are wiped once encoded.
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) return fail("no random source for the access token");
  std::string token = HexEncode(raw, sizeof raw);
  OPENSSL_cleanse(raw, sizeof raw);

  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return fail("the identity client was stopped");
  user_name_ = user;
  user_id_ = entry.user_id;
  accounts_ = entry.accounts;
  // mutex_ stays held while Withdraw and Issue take the table's mutex.
  Withdraw(access_token_);  // a second login replaces the first token
  access_token_ = std::move(token);
  Issue(access_token_, user_id_);
  return true;
}

std::string HalvexId::GetUserId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return user_id_;
}

std::string HalvexId::GetAccessToken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return access_token_;
}

// Requires a login. The cached accounts are copied under mutex_, and the store is read without
// holding it. When the store loads, its current list for the user wins, and a user since removed
// has no accounts. When it does not load, the list from login is used.
bool HalvexId::IsAccountBound(const std::string& account_id) const {
  std::string user;
  std::vector<std::string> accounts;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (user_id_.empty()) return false;
    user = user_name_;
    accounts = accounts_;
  }
  identity::StoreLoad load = identity::LoadCredentialStore(store_path_);
  if (load.status == identity::StoreStatus::kOk) {
    auto it = load.users.find(user);
    accounts = it == load.users.end() ? std::vector<std::string>() : it->second.accounts;
  }
  for (const auto& a : accounts) {
    if (a == account_id) return true;
  }
  return false;
}

void HalvexId::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  Withdraw(access_token_);
  // The token text is overwritten in place before it is cleared.
  OPENSSL_cleanse(access_token_.data(), access_token_.size());
  access_token_.clear();
}

}  // namespace ostrel
