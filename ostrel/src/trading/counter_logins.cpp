#include "counter_logins.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include <rapidjson/document.h>

#include "identity/credential_store.h"

#include "ostrel/halvex_id.h"

namespace ostrel {
namespace counters {
namespace {

constexpr int kMinIterations = 1000;
constexpr int kMaxIterations = 10000000;
constexpr int kDummyIterations = 200000;  // an unknown account costs what a wrong password costs
constexpr std::uintmax_t kMaxStoreBytes = 16u << 20;

bool HexDecode(const std::string& text, std::vector<unsigned char>* out) {
  if (text.size() % 2 != 0) return false;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = value(text[i]), lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

std::string Text(const rapidjson::Value& v, const char* key) {
  if (!v.IsObject()) return {};
  auto it = v.FindMember(key);
  return it != v.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString(), it->value.GetStringLength())
                                                     : std::string();
}

// PBKDF2-SHA256 of `secret` compared in constant time with the hex hash; false on any bad field.
bool Verify(const std::string& secret, const std::string& salt_hex, const std::string& hash_hex, int iterations) {
  std::vector<unsigned char> salt, hash;
  const bool usable = HexDecode(salt_hex, &salt) && salt.size() >= 8 && HexDecode(hash_hex, &hash) &&
                      hash.size() == 32 && iterations >= kMinIterations && iterations <= kMaxIterations;
  static const unsigned char kDummySalt[16] = {0};
  unsigned char derived[32];
  int ok = PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), usable ? salt.data() : kDummySalt,
                             static_cast<int>(usable ? salt.size() : sizeof kDummySalt),
                             usable ? iterations : kDummyIterations, EVP_sha256(), sizeof derived, derived);
  const bool same = usable && ok == 1 && CRYPTO_memcmp(derived, hash.data(), sizeof derived) == 0;
  OPENSSL_cleanse(derived, sizeof derived);
  return same;
}

// The "counters" section of the users file; false when the file is missing, unreadable or
// unsafe (`*unsafe` then says why).
bool LoadCounters(rapidjson::Document* doc, std::string* unsafe = nullptr) {
  const std::filesystem::path path = CredentialStorePath();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  const std::string why = identity::UntrustedStore(path);
  if (!why.empty()) {
    if (unsafe) *unsafe = why;
    return false;
  }
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxStoreBytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  doc->Parse(text.c_str(), text.size());
  return !doc->HasParseError() && doc->IsObject() && doc->HasMember("counters") && (*doc)["counters"].IsObject();
}

const rapidjson::Value* Member(const rapidjson::Value& v, const std::string& key) {
  if (!v.IsObject()) return nullptr;
  auto it = v.FindMember(rapidjson::Value(key.c_str(), static_cast<rapidjson::SizeType>(key.size())));
  return it == v.MemberEnd() ? nullptr : &it->value;
}

std::string FrontRefused(const std::string& url) {
  return "登录失败: 无法连接交易前置 " + url + ", 本地柜台只接受空地址或 " + kCounterFrontUrl + ".";
}

bool IsOwnFront(const std::string& url) { return url.empty() || url == kCounterFrontUrl; }

// Broker, account and password (and, when `client_auth`, app id and auth code) of `kind`.
std::string CheckAccount(const std::string& kind, const future::ReqLogin& login, bool client_auth) {
  if (login.broker_id.empty()) return "登录失败: 期货公司代码为空.";
  if (login.user_name.empty()) return "登录失败: 帐号为空.";
  rapidjson::Document doc;
  std::string unsafe;
  const rapidjson::Value* brokers = LoadCounters(&doc, &unsafe) ? Member(doc["counters"], kind) : nullptr;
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
    if (it != entry->MemberEnd() && it->value.IsInt()) iterations = it->value.GetInt();
  }
  const rapidjson::Value empty;
  const rapidjson::Value& e = entry ? *entry : empty;
  const bool password_ok =
      entry && Text(e, "kdf") == "pbkdf2_sha256" && Verify(login.password, Text(e, "salt"), Text(e, "hash"), iterations);
  if (!password_ok) return "登录失败: 帐号或密码错误.";
  if (client_auth) {
    const bool auth_ok = Verify(login.auth_code, Text(e, "auth_salt"), Text(e, "auth_hash"), iterations);
    if (!auth_ok || login.app_id != Text(e, "app_id")) return "登录失败: 客户端认证失败, AppID 或授权码错误.";
  }
  return {};
}

}  // namespace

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
  for (const std::string& url : login.front_urls) {
    if (!IsOwnFront(url)) return FrontRefused(url);
  }
  if (!IsOwnFront(login.front_url)) return FrontRefused(login.front_url);
  return CheckAccount(kind, login, true);
}

std::string CheckRelayLogin(const future::ReqLogin& login) {
  if (!IsOwnFront(login.front_url)) return FrontRefused(login.front_url);
  return CheckAccount(kKindRelay, login, false);
}

bool IsRelayLogin(const future::ReqLogin& login) { return login.relay_product_info == kRelayProductInfo; }

trading::LoginCheck Backend3Check(trading::LoginCheck simulated_service) {
  return [simulated_service](const future::ReqLogin& login, double& balance) -> std::string {
    if (IsRelayLogin(login)) return CheckRelayLogin(login);
    if (simulated_service) return simulated_service(login, balance);
    return "登录失败: 不支持的登录方式 3.";
  };
}

}  // namespace counters
}  // namespace ostrel
