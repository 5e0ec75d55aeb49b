/*
 * Sets up the securities tests: SetUp writes a users file of PBKDF2 entries for alice and bob,
 * points ZELVAR2_USERS at it, logs both identity clients in, defines three securities, logs
 * alice's stock account in with her access token and quotes one stock. The helpers build login,
 * insert and cancel requests and send them under an account key. Records are read back by that key
 * joined to an order id, a symbol or CNY with "|". TearDown undoes SetUp in reverse and calls the
 * base fixture last.
 */
#pragma once

// Securities accounts of the simulated-trading service on the scripted market: two users, alice
// and bob, logged in to the identity client, and alice's stock account logged in.

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ostrel/halvex_id.h"
#include "ostrel/security.h"
#include "trading/security_book.h"
#include "structlog/structlog.h"
#include "venue_fixture.h"

namespace tradingtest {

namespace fs = std::filesystem;
namespace security = ostrel::security;

// Order statuses and price types of the securities records; Stock picks kAnyType whenever its
// price is NaN.
constexpr int kSecAlive = 0;
constexpr int kSecFinished = 1;
constexpr int kLimitType = 0;
constexpr int kAnyType = 1;

// Writes each byte as two lowercase hex digits, high nibble first; for example, byte 31 gives
// "1f".
inline std::string Hex(const unsigned char* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// A user entry as tools/zvuser writes it.
inline std::string Entry(const std::string& user_id, const std::string& password) {
  // A fixed salt and iteration count make the entry the same on every run; the salt and count
  // written into the JSON are the same values used to derive the hash.
  const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char hash[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt, 1000, EVP_sha256(),
                    sizeof hash, hash);
  return "{\"user_id\":\"" + user_id + "\",\"kdf\":\"pbkdf2_sha256\",\"iterations\":1000,\"salt\":\"" +
         Hex(salt, sizeof salt) + "\",\"hash\":\"" + Hex(hash, sizeof hash) + "\",\"accounts\":[]}";
}

// Two users, alice and bob, logged in to the identity client; their securities accounts.
class SecurityTest : public VenueTest {
 protected:
  void SetUp() override {
    VenueTest::SetUp();
    // The process id in the directory name keeps concurrent test processes from sharing one users
    // file.
    dir = fs::temp_directory_path() / ("sec_venue_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path store = dir / "users.json";
    std::ofstream(store) << "{\"version\":1,\"users\":{\"alice\":" + Entry("uid-alice", "pw-a") +
                                ",\"bob\":" + Entry("uid-bob", "pw-b") + "}}";
    fs::permissions(store, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    // The variable is set before the Identity logins below, so they run with this file in place.
    setenv("ZELVAR2_USERS", store.c_str(), 1);
    alice = Identity("alice", "pw-a");
    bob = Identity("bob", "pw-b");
    // Terms go in the order of the tests' Terms: symbol, multiple, tick, margin, commission, then
    // the class value, which is 64 for stocks.
    Define({"SSE.600999", 1, 0.01, 0, 5, 64});
    Define({"SZSE.000999", 1, 0.01, 0, 5, 64});
    Define({"SSE.510999", 1, 0.001, 0, 5, 256});
    ASSERT_EQ(StockLogin(kAlice, alice->GetAccessToken())->result_code, 0);
    StockQuote("SSE.600999", 8.12, 8.11, 8.12);
  }

  // The identities are released before the directory they were set up from is removed, and the
  // base teardown runs last.
  void TearDown() override {
    alice.reset();
    bob.reset();
    unsetenv("ZELVAR2_USERS");
    fs::remove_all(dir);
    VenueTest::TearDown();
  }

  // Uses EXPECT rather than ASSERT because the function returns a value, so the client is returned
  // even when login fails.
  std::shared_ptr<ostrel::HalvexId> Identity(const std::string& user, const std::string& password) {
    auto id = ostrel::HalvexId::Create(structlog::Logger::Root(), "halvex_zv", "", "", fs::path());
    std::string err, extra;
    EXPECT_TRUE(id->Login(user, password, &err, &extra)) << err;
    return id;
  }

  // A stock quote with price limits of +-10% around `last`.
  void StockQuote(const std::string& symbol, double last, double bid, double ask) {
    auto q = MakeQuote(symbol, last, bid, ask);
    // Limits are rounded to cents: with last 8.12 the upper is round(893.2)/100 = 8.93 and the
    // lower is round(730.8)/100 = 7.31.
    q->upper_limit = std::round(last * 110) / 100;
    q->lower_limit = std::round(last * 90) / 100;
    db->ReplaceRecord(q);
    Cycle();
  }

  std::shared_ptr<security::ReqLogin> StockLogin(const std::string& key, const std::string& token,
                                                 const std::string& front_url = "",
                                                 const std::string& broker = "Rexano股票模拟", int backend = 1) {
    auto c = std::make_shared<security::ReqLogin>();
    c->backend = backend;
    c->user_name = key;
    c->password = key;
    c->broker_id = broker;
    c->front_url = front_url;
    c->access_token = token;
    return Send(c, key);
  }

  // price NaN: a market order.
  std::shared_ptr<security::InsertOrder> Stock(const std::string& symbol, int direction, int volume, double price,
                                               const std::string& key = kAlice) {
    auto c = std::make_shared<security::InsertOrder>();
    // Splits at the first dot. For a symbol without one, npos + 1 wraps to 0, so both exchange and
    // instrument get the whole string.
    const auto dot = symbol.find('.');
    c->exchange_id = symbol.substr(0, dot);
    c->instrument_id = symbol.substr(dot + 1);
    c->direction = direction;
    c->volume = volume;
    // A NaN price is still sent as limit_price, alongside the market price type.
    c->price_type = std::isnan(price) ? kAnyType : kLimitType;
    c->limit_price = price;
    return Send(c, key);
  }

  std::shared_ptr<security::CancelOrder> StockCancel(const std::string& id, const std::string& key = kAlice) {
    auto c = std::make_shared<security::CancelOrder>();
    c->order_id = id;
    return Send(c, key);
  }

  // Records are keyed by account key and id, for example "uid-alice-sim-securities|1".
  std::shared_ptr<const security::Order> SOrder(const std::string& id, const std::string& key = kAlice) {
    return Latest<security::Order>(key + "|" + id);
  }
  std::shared_ptr<const security::Position> SPosition(const std::string& symbol, const std::string& key = kAlice) {
    return Latest<security::Position>(key + "|" + symbol);
  }
  std::shared_ptr<const security::Account> SAccount(const std::string& key = kAlice) {
    return Latest<security::Account>(key + "|CNY");
  }

  void NextTradingDay() {
    ostrel::MockDateTime(kMonday10h + kDay);  // Tuesday 10:00
  }

  static constexpr const char* kAlice = "uid-alice-sim-securities";
  static constexpr const char* kBob = "uid-bob-sim-securities";
  fs::path dir;
  std::shared_ptr<ostrel::HalvexId> alice, bob;
};

}  // namespace tradingtest
