// ZvRx and ZvRxStock on our core: the login commands they build, the binding step of ZvRx,
// the keys they take from the logged-in user, and the login refusal text.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "accounts/zv_auth.h"
#include "accounts/zv_rx.h"
#include "accounts/zv_rx_stock.h"
#include "ostrel/halvex_id.h"
#include "ostrel/time.h"

namespace {

namespace fs = std::filesystem;
using Zelvar2::ZvRx;
using Zelvar2::ZvRxStock;

// Two lower-case hex digits per byte, high nibble first; 0x9A gives "9a".
std::string Hex(const unsigned char* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

class RxOnCore : public ::testing::Test {
 protected:
  void SetUp() override {
    // A private 0700 directory per process id, named by ZELVAR2_USERS, under a fixed mocked clock.
    // The core is created only after the environment is set.
    dir = fs::temp_directory_path() / ("zv_rx_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    setenv("ZELVAR2_USERS", (dir / "users.json").c_str(), 1);
    ostrel::MockDateTime(1646098205000000000LL);  // 2022-03-01 09:30:05 at UTC+8
    unsetenv("ZELVAR2_IDENTITY_URL");  // bindings go to the local users file
    core = ostrel::ZvApi::Create(ostrel::ZvApiOptions{}, nullptr);
  }
  void TearDown() override {
    // The core stops before its users file is removed. MockDateTime(0) clears the fixed clock.
    core->Stop();
    ostrel::MockDateTime(0);
    unsetenv("ZELVAR2_USERS");
    fs::remove_all(dir);
  }

  // Logs user "u1" (id "uid-1") in, with `accounts` bound to it.
  std::shared_ptr<ZvAuth> User(const std::string& accounts) {
    // Writes a users file with a PBKDF2-SHA256 hash of "pw" (1000 iterations, 16-byte salt,
    // 32-byte hash), hex-encoded, and then logs in as that user. `accounts` is spliced in raw, so
    // it must be a JSON array.
    const unsigned char salt[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    unsigned char hash[32];
    const std::string pw = "pw";
    // The length 2 is the size of "pw".
    PKCS5_PBKDF2_HMAC(pw.data(), 2, salt, sizeof salt, 1000, EVP_sha256(), sizeof hash, hash);
    const fs::path store = dir / "users.json";
    std::ofstream(store) << "{\"version\":1,\"users\":{\"u1\":{\"user_id\":\"uid-1\",\"kdf\":\"pbkdf2_sha256\","
                            "\"iterations\":1000,\"salt\":\"" + Hex(salt, sizeof salt) + "\",\"hash\":\"" +
                            Hex(hash, sizeof hash) + "\",\"accounts\":" + accounts + "}}}";
    // The file is set to owner read/write only.
    fs::permissions(store, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    return std::make_shared<ZvAuth>("u1", pw, "");
  }

  template <typename A>
  void LogIn(A& account, const std::shared_ptr<ZvAuth>& auth) {
    // The core first, then the user, then Login; the login step reads both.
    account.SetApi(core);
    account.SetAuth(auth);
    account.Login();
  }

  // The users file as it stands.
  std::string Store() {
    // The file's raw text, so before and after can be compared byte for byte.
    std::ifstream in(dir / "users.json");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir;
  std::shared_ptr<ostrel::ZvApi> core;
};

TEST_F(RxOnCore, ZvRxLogsInAsTheUserAndBindsOnlyAnUnboundAccount) {
  // Before login, the user key is empty and no login command exists.
  ZvRx rx(0, "");
  EXPECT_EQ(rx.account_kind, Zelvar2::kAccountKindRx);
  EXPECT_TRUE(rx.user_key.empty());
  EXPECT_FALSE(rx.req_login);
  auto auth = User("[]");
  EXPECT_FALSE(auth->identity_client->IsAccountBound("uid-1"));
  LogIn(rx, auth);
  EXPECT_EQ(rx.user_key, "uid-1");
  ASSERT_TRUE(rx.req_login);
  const auto& c = *rx.req_login;
  EXPECT_EQ(c.backend, 3);
  EXPECT_EQ(c.broker_id, "Rexano模拟");
  EXPECT_EQ(c.user_key, "uid-1");
  EXPECT_EQ(c.user_name, "uid-1");
  EXPECT_EQ(c.password, "uid-1");
  EXPECT_EQ(c.timeout_ms, 30000);
  EXPECT_EQ(c.front_url.rfind("wss://", 0), 0u);
  EXPECT_EQ(c.front_url.substr(c.front_url.size() - 6), "/trade");
  EXPECT_EQ(c.result_code, 0);
  EXPECT_FALSE(rx.stock_req_login);
  EXPECT_TRUE(auth->identity_client->IsAccountBound("uid-1"));  // bound in the users file

  // Already bound: the file is left as it is.
  const std::string before = Store();
  // The second login finds the id already bound and leaves the file byte-identical.
  ZvRx again(0, "");
  LogIn(again, auth);
  EXPECT_EQ(Store(), before);
}

TEST_F(RxOnCore, ZvRxStockTakesTheSecuritiesKeyAndNeverBinds) {
  ZvRxStock stock(0, "");
  EXPECT_EQ(stock.account_kind, Zelvar2::kAccountKindRxStock);
  auto auth = User("[]");
  const std::string before = Store();
  LogIn(stock, auth);
  // The stock key is the user id plus "-sim-securities". Backend 1 is used, nothing is bound, and
  // the stock account starts with 10000000 available.
  EXPECT_EQ(stock.user_key, "uid-1-sim-securities");
  ASSERT_TRUE(stock.stock_req_login);
  EXPECT_EQ(stock.stock_req_login->backend, 1);
  EXPECT_EQ(stock.stock_req_login->broker_id, "Rexano股票模拟");
  EXPECT_EQ(stock.stock_req_login->password, "uid-1-sim-securities");
  EXPECT_FALSE(stock.req_login);
  EXPECT_EQ(Store(), before);  // no binding
  EXPECT_NE(stock.GetStockAccount(), nullptr);
  EXPECT_DOUBLE_EQ(stock.GetStockAccount()->latest->available, 10000000.0);
  EXPECT_EQ(stock.GetCurrentUnitID(0), 0);  // not a local simulated account
}

TEST_F(RxOnCore, ARefusedLoginRaisesWithTheCommandsOwnText) {
  auto auth = User("[]");
  // The given URL replaces the default front address.
  ZvRxStock stock(0, "wss://elsewhere.test/trade");
  EXPECT_EQ(stock.td_url, "wss://elsewhere.test/trade");
  try {
    LogIn(stock, auth);
    FAIL() << "login admitted";
  } catch (const std::runtime_error& e) {
    // The exception text is the prefix plus the command's own error_msg. It names the quoted URL
    // and never includes the access token.
    EXPECT_EQ(std::string(e.what()), "用户登录失败, " + stock.stock_req_login->error_msg);
    EXPECT_NE(std::string(e.what()).find("\"wss://elsewhere.test/trade\""), std::string::npos);
    EXPECT_EQ(std::string(e.what()).find(auth->access_token), std::string::npos);
  }
}

}  // namespace
