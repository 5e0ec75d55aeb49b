/*
 * Checks logins against the broker counters in the "counters" section of the users file, and lists
 * the brokers that section names. A check first requires the front address to be empty or the
 * local counter's own. It then loads the file and walks kind, broker and account. Finally it
 * verifies the password, and for counter logins also the auth code, using the PBKDF2 salt, hash
 * and iteration count stored on the account. Refusals come back as text, and empty text means
 * admitted. The file is read again on every check and every BuiltInBrokers call, and nothing is
 * kept between calls.
 */
#include "counter_logins.h"

#include <system_error>

#include <rapidjson/document.h>

#include "common/rapid_serialize.h"
#include "identity/credential_store.h"

#include "ostrel/halvex_id.h"

namespace ostrel {
namespace counters {
namespace {

// Returns empty when `v` is not an object, the key is absent or its value is not a string; the
// explicit length keeps any embedded NUL bytes.
std::string Text(const rapidjson::Value& v, const char* key) {
  if (!v.IsObject()) return {};
  auto it = v.FindMember(key);
  return it != v.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString(), it->value.GetStringLength())
                                                     : std::string();
}

// PBKDF2-SHA256 of `secret` compared in constant time with the hex hash; false on any bad field
// (after a derivation as costly as a wrong password's).
bool Verify(const std::string& secret, const std::string& salt_hex, const std::string& hash_hex, int iterations) {
  identity::UserEntry entry;
  // The salt must decode to at least 8 bytes and the hash to exactly 32 bytes, the size of one
  // SHA-256 output, and the iteration count must lie within the store's bounds.
  const bool usable = identity::HexDecode(salt_hex, &entry.salt) && entry.salt.size() >= 8 &&
                      identity::HexDecode(hash_hex, &entry.hash) && entry.hash.size() == 32 &&
                      iterations >= identity::kMinIterations && iterations <= identity::kMaxIterations;
  if (!usable) {
    identity::SpendVerifyTime(identity::StoreLoad{}, secret);
    return false;
  }
  // Set only after the bounds check; the decodes above already filled the salt and hash.
  entry.iterations = iterations;
  return identity::VerifyPassword(entry, secret);
}

// The "counters" section of the users file; false when the file is missing, unreadable or
// unsafe (`*unsafe` then says why).
bool LoadCounters(rapidjson::Document* doc, std::string* unsafe = nullptr) {
  const std::filesystem::path path = CredentialStorePath();
  std::error_code ec;
  // A missing or non-regular path returns false and leaves `unsafe` empty, so CheckAccount reports
  // the broker as not registered.
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::string text, why;
  if (identity::ReadStoreText(path, &text, &why) != identity::StoreStatus::kOk) {
    // Only an untrusted store is worth telling the user; an unreadable one is just absent.
    if (unsafe && !identity::UntrustedStore(path).empty()) *unsafe = why;
    return false;
  }
  // Every failure here, including a "counters" value that is not an object, makes callers treat
  // every broker as absent.
  return rapid_serialize::ParseBounded(doc, text) && doc->IsObject() && doc->HasMember("counters") && (*doc)["counters"].IsObject();
}

const rapidjson::Value* Member(const rapidjson::Value& v, const std::string& key) {
  if (!v.IsObject()) return nullptr;
  // The Value built with an explicit length refers to `key`'s bytes for the lookup, so `key` must
  // outlive this call.
  auto it = v.FindMember(rapidjson::Value(key.c_str(), static_cast<rapidjson::SizeType>(key.size())));
  return it == v.MemberEnd() ? nullptr : &it->value;
}

std::string FrontRefused(const std::string& url) {
  return "登录失败: 无法连接交易前置 " + url + ", 本地柜台只接受空地址或 " + kCounterFrontUrl + ".";
}

// Anything other than empty must equal kCounterFrontUrl exactly, so any other spelling of the same
// address is refused.
bool IsOwnFront(const std::string& url) { return url.empty() || url == kCounterFrontUrl; }

// Broker, account and password (and, when `client_auth`, app id and auth code) of `kind`.
std::string CheckAccount(const std::string& kind, const future::ReqLogin& login, bool client_auth) {
  if (login.broker_id.empty()) return "登录失败: 期货公司代码为空.";
  if (login.user_name.empty()) return "登录失败: 帐号为空.";
  rapidjson::Document doc;
  std::string unsafe;
  const rapidjson::Value* brokers = LoadCounters(&doc, &unsafe) ? Member(doc["counters"], kind) : nullptr;
  // An unsafe file is reported ahead of a missing broker; an unreadable or absent file gives null
  // `brokers` and the not-registered text below.
  if (!unsafe.empty()) return "登录失败: 用户文件不安全, " + unsafe + ".";
  const rapidjson::Value* accounts = brokers ? Member(*brokers, login.broker_id) : nullptr;
  if (!accounts || !accounts->IsObject()) {
    return "登录失败: 期货公司 " + login.broker_id + " 不在本地柜台, 请先登记帐号: tools/zvuser counter add " + kind +
           " " + login.broker_id + " <帐号>.";
  }
  const rapidjson::Value* entry = Member(*accounts, login.user_name);
  int iterations = 0;
  if (entry && entry->IsObject()) {
    auto it = entry->FindMember("iterations");
    // A non-integer or missing count leaves 0, and Verify's bounds then decide.
    if (it != entry->MemberEnd() && it->value.IsInt()) iterations = it->value.GetInt();
  }
  const rapidjson::Value empty;
  // Binds `e` to a null Value when there is no entry, so Text always has a valid object to read
  // and yields empty strings.
  const rapidjson::Value& e = entry ? *entry : empty;
  const bool password_ok =
      entry && Text(e, "kdf") == "pbkdf2_sha256" && Verify(login.password, Text(e, "salt"), Text(e, "hash"), iterations);
  // An unknown account and a wrong password give the same text, so the refusal does not tell which
  // one failed.
  if (!password_ok) return "登录失败: 帐号或密码错误.";
  if (client_auth) {
    // The auth code is verified before the app id is compared, so a wrong app id still costs a
    // full derivation.
    const bool auth_ok = Verify(login.auth_code, Text(e, "auth_salt"), Text(e, "auth_hash"), iterations);
    if (!auth_ok || login.app_id != Text(e, "app_id")) return "登录失败: 客户端认证失败, AppID 或授权码错误.";
  }
  return {};
}

}  // namespace

// Maps every object-valued broker under every kind to counter "ZV" at the local front; a broker
// listed under two kinds gets one entry. Without a readable file the map is empty.
std::map<std::string, BrokerEntry> BuiltInBrokers() {
  std::map<std::string, BrokerEntry> table;
  rapidjson::Document doc;
  if (!LoadCounters(&doc)) return table;
  for (const auto& kind : doc["counters"].GetObject()) {
    if (!kind.value.IsObject()) continue;
    for (const auto& broker : kind.value.GetObject()) {
      if (!broker.value.IsObject()) continue;
      table[std::string(broker.name.GetString(), broker.name.GetStringLength())] = BrokerEntry{{"ZV"}, kCounterFrontUrl};
    }
  }
  return table;
}

std::string CheckCounterLogin(const std::string& kind, const future::ReqLogin& login) {
  // Checks every address in the list and then the single one; the first foreign address is named
  // in the refusal. Client authentication is always required here.
  for (const std::string& url : login.front_urls) {
    if (!IsOwnFront(url)) return FrontRefused(url);
  }
  if (!IsOwnFront(login.front_url)) return FrontRefused(login.front_url);
  return CheckAccount(kind, login, true);
}

std::string CheckRelayLogin(const future::ReqLogin& login) {
  // Only the single front address is checked, and no client authentication is asked for.
  if (!IsOwnFront(login.front_url)) return FrontRefused(login.front_url);
  return CheckAccount(kKindRelay, login, false);
}

bool IsRelayLogin(const future::ReqLogin& login) { return login.relay_product_info == kRelayProductInfo; }

trading::LoginCheck Backend3Check(trading::LoginCheck simulated_service) {
  // Captures the service check by value; `balance` is handed only to it, and the relay check
  // leaves it untouched.
  return [simulated_service](const future::ReqLogin& login, double& balance) -> std::string {
    if (IsRelayLogin(login)) return CheckRelayLogin(login);
    if (simulated_service) return simulated_service(login, balance);
    return "登录失败: 不支持的登录方式 3.";
  };
}

}  // namespace counters
}  // namespace ostrel
