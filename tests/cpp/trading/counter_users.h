#pragma once

// A users file with counter accounts as tools/zvuser counter add writes them (a small iteration
// count keeps the tests fast), named by ZELVAR2_USERS for the fixture's life.

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace countertest {

inline std::string Hex(const unsigned char* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// salt and hash members of `secret` under `prefix` ("" or "auth_").
inline std::string Hashed(const std::string& prefix, const std::string& secret, int iterations = 1000) {
  const unsigned char salt[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char hash[32];
  PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), salt, sizeof salt, iterations, EVP_sha256(),
                    sizeof hash, hash);
  return "\"" + prefix + "salt\":\"" + Hex(salt, sizeof salt) + "\",\"" + prefix + "hash\":\"" + Hex(hash, sizeof hash) +
         "\"";
}

inline std::string CounterEntry(const std::string& password, const std::string& app_id = "",
                                const std::string& auth_code = "", int iterations = 1000) {
  std::string e = "{\"kdf\":\"pbkdf2_sha256\",\"iterations\":" + std::to_string(iterations) + "," +
                  Hashed("", password, iterations);
  if (!app_id.empty()) e += ",\"app_id\":\"" + app_id + "\"," + Hashed("auth_", auth_code, iterations);
  return e + "}";
}

// User "alice" (password "pw", user id "uid-alice"), and the accounts:
//   ctp   broker 9999: c001 (password "cpw", app id "app1", auth code "auth1")
//   rohon broker RH:   r001 (password "rpw", app id "app2", auth code "auth2")
//   relay broker 8888: a001 (password "xpw")
class CounterUsers {
 public:
  CounterUsers() {
    dir_ = std::filesystem::temp_directory_path() / ("zv_counters_" + std::to_string(getpid()) + "_" +
                                                     std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
    path_ = dir_ / "users.json";
    const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char hash[32];
    const std::string pw = "pw";
    PKCS5_PBKDF2_HMAC(pw.data(), 2, salt, sizeof salt, 1000, EVP_sha256(), sizeof hash, hash);
    std::ofstream(path_) << "{\"version\":1,\"users\":{\"alice\":{\"user_id\":\"uid-alice\",\"kdf\":\"pbkdf2_sha256\","
                            "\"iterations\":1000,\"salt\":\""
                         << Hex(salt, sizeof salt) << "\",\"hash\":\"" << Hex(hash, sizeof hash)
                         << "\",\"accounts\":[]}},\"counters\":{"
                         << "\"ctp\":{\"9999\":{\"c001\":" << CounterEntry("cpw", "app1", "auth1") << "}},"
                         << "\"rohon\":{\"RH\":{\"r001\":" << CounterEntry("rpw", "app2", "auth2") << "}},"
                         << "\"relay\":{\"8888\":{\"a001\":" << CounterEntry("xpw") << "}}}}";
    std::filesystem::permissions(path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    setenv("ZELVAR2_USERS", path_.c_str(), 1);
  }
  ~CounterUsers() {
    unsetenv("ZELVAR2_USERS");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_, path_;
};

}  // namespace countertest
