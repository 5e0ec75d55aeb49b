// The identity client over the local credential store.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "identity/credential_store.h"
#include "ostrel/halvex_id.h"
#include "structlog/structlog.h"

namespace {

namespace fs = std::filesystem;

// Renders n bytes as lower-case hex, high nibble first, two characters per byte; for example byte
// 0xA3 gives "a3".
std::string Hex(const unsigned char* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// A user entry as tools/zvuser writes it.
std::string Entry(const std::string& user_id, const std::string& password, int iterations = 1000,
                  const std::string& accounts = "[\"88001\"]") {
  // The fixed salt keeps entries reproducible. The hash is a 32-byte PBKDF2-HMAC-SHA256 of the
  // password with the given iteration count, written as 64 hex characters.
  const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char hash[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt, iterations, EVP_sha256(),
                    sizeof hash, hash);
  return "{\"user_id\":\"" + user_id + "\",\"kdf\":\"pbkdf2_sha256\",\"iterations\":" + std::to_string(iterations) +
         ",\"salt\":\"" + Hex(salt, sizeof salt) + "\",\"hash\":\"" + Hex(hash, sizeof hash) +
         "\",\"accounts\":" + accounts + "}";
}

class Identity : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent runs from sharing one store.
    dir = fs::temp_directory_path() / ("h4_identity_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The mode is set explicitly because the client refuses a folder that group or others can
    // write, and the umask could otherwise allow that.
    fs::permissions(dir, fs::perms::owner_all);  // whatever the umask
    path = dir / "users.json";
    // The store holds three entries, each needed below: one valid entry, one with an unsupported
    // kdf, and one whose user_id decodes to text holding a NUL.
    Write("{\"version\":1,\"users\":{\"alice\":" + Entry("uid-alice", "s3cret pw") +
          ",\"bob\":{\"user_id\":\"uid-bob\",\"kdf\":\"md5\"},\"dave\":" + Entry("uid\\u0000dave", "pw-of-dave") +
          "}}");
    // Points the client at this file; CredentialStorePath takes this variable before HOME, as the
    // last test checks.
    setenv("ZELVAR2_USERS", path.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZELVAR2_USERS");
    fs::remove_all(dir);
  }
  void Write(const std::string& text) {
    // Rewrites the whole file and resets it to owner read and write, since the client refuses a
    // store file that group or others can write.
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  }
  std::shared_ptr<ostrel::HalvexId> Client() {
    // Each call builds a fresh client, so login state never carries over between calls.
    return ostrel::HalvexId::Create(structlog::Logger::Root(), "halvex_zv", "", "", fs::path());
  }
  fs::path dir, path;
};

TEST_F(Identity, LoginGivesTheUserIdAndA64HexToken) {
  auto id = Client();
  EXPECT_EQ(id->store_path(), path);
  std::string err, extra;
  ASSERT_TRUE(id->Login("alice", "s3cret pw", &err, &extra)) << err;
  EXPECT_EQ(id->GetUserId(), "uid-alice");
  const std::string token = id->GetAccessToken();
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto other = Client();
  ASSERT_TRUE(other->Login("alice", "s3cret pw", &err, &extra));
  // A second login by the same user with the same password gets a different token.
  EXPECT_NE(other->GetAccessToken(), token);
}

TEST_F(Identity, RefusedLoginsSayWhyAndNeverEchoThePassword) {
  struct Case {
    std::string user, password, expected;
    bool store_missing;
  };
  const std::string p = path.string();
  const Case cases[] = {
      {"alice", "wrong-pw-123", "wrong password for user \"alice\"", false},
      {"carol", "pw-of-carol", "no user \"carol\" in " + p + "; add one with: tools/zvuser add carol", false},
      {"bob", "pw-of-bob", "the entry of user \"bob\" in " + p + " is invalid: unknown kdf (expected pbkdf2_sha256)",
       false},
      {"dave", "pw-of-dave", "the entry of user \"dave\" in " + p + " is invalid: user_id must not hold a NUL character",
       false},
      {"alice", "", "user name and password must not be empty", false},
      {"alice", "s3cret pw",
       "no user store at " + p + " (named by ZELVAR2_USERS); add one with: tools/zvuser add alice", true},
  };
  for (const Case& c : cases) {
    // The missing-store case comes last because removing the file would change every case after
    // it.
    if (c.store_missing) fs::remove(path);
    auto id = Client();
    std::string err;
    EXPECT_FALSE(id->Login(c.user, c.password, &err, nullptr)) << c.user;
    EXPECT_EQ(err, c.expected);
    // An empty password is not searched for: find of an empty string matches at position 0 and
    // would always fail this check.
    if (!c.password.empty()) {
      EXPECT_EQ(err.find(c.password), std::string::npos);
    }
    // A refused login leaves neither a user id nor a token behind.
    EXPECT_TRUE(id->GetUserId().empty());
    EXPECT_TRUE(id->GetAccessToken().empty());
  }
}

TEST_F(Identity, DamagedStoresAreReportedNotTrusted) {
  const std::pair<std::string, std::string> cases[] = {
      {"{broken", "not valid JSON"},
      {"{\"users\":[]}", "no \"users\" object"},
      {"{\"users\":{\"alice\":" + Entry("uid", "pw", 10) + "}}", "iterations missing or out of range"},
  };
  // Each case overwrites the whole store. The third case builds an entry with 10 iterations, which
  // the client reports as out of range.
  for (const auto& [text, expected] : cases) {
    Write(text);
    std::string err;
    EXPECT_FALSE(Client()->Login("alice", "pw", &err, nullptr));
    EXPECT_NE(err.find(expected), std::string::npos) << err;
  }
}

TEST_F(Identity, BoundAccountsAreReadFromTheStore) {
  auto id = Client();
  EXPECT_FALSE(id->IsAccountBound("88001"));  // nobody logged in
  ASSERT_TRUE(id->Login("alice", "s3cret pw", nullptr, nullptr));
  EXPECT_TRUE(id->IsAccountBound("88001"));
  EXPECT_FALSE(id->IsAccountBound("88002"));
  // The binding is read from the file when queried, not fixed at login. After this rewrite adds
  // the second account, the same logged-in client reports it as bound.
  Write("{\"version\":1,\"users\":{\"alice\":" + Entry("uid-alice", "s3cret pw", 1000, "[\"88001\",\"88002\"]") + "}}");
  EXPECT_TRUE(id->IsAccountBound("88002"));
}

TEST_F(Identity, StopDropsTheTokenAndRefusesLaterLogins) {
  auto id = Client();
  ASSERT_TRUE(id->Login("alice", "s3cret pw", nullptr, nullptr));
  id->Stop();
  // A second Stop is accepted and changes nothing.
  id->Stop();
  EXPECT_TRUE(id->GetAccessToken().empty());
  std::string err;
  EXPECT_FALSE(id->Login("alice", "s3cret pw", &err, nullptr));
  EXPECT_EQ(err, "the identity client was stopped");
}

TEST_F(Identity, StoreOthersCanChangeIsRefusedWithTheFix) {
  const std::string p = path.string(), d = dir.string();
  struct Case {
    fs::path target;
    fs::perms mode;
    std::string expected;
  };
  const Case cases[] = {
      {path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write,
       p + " is writable by group or others; fix it with: chmod 600 '" + p + "'"},
      {path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write,
       p + " is writable by group or others; fix it with: chmod 600 '" + p + "'"},
      {dir, fs::perms::owner_all | fs::perms::others_all,
       "the folder " + d + " is writable by group or others; fix it with: chmod 700 '" + d + "'"},
  };
  for (const Case& c : cases) {
    // Each case restores the earlier mode afterwards, so the next case starts from a store the
    // client accepts.
    const fs::perms before = fs::status(c.target).permissions();
    fs::permissions(c.target, c.mode);
    std::string err;
    EXPECT_FALSE(Client()->Login("alice", "s3cret pw", &err, nullptr));
    EXPECT_EQ(err, "the user store " + p + " cannot be used: " + c.expected);
    fs::permissions(c.target, before);
  }
  // Readable by others is fine (the file holds hashes only).
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  EXPECT_TRUE(Client()->Login("alice", "s3cret pw", nullptr, nullptr));

  // Changing the owner to another uid needs root, so without root the ownership case is skipped.
  if (geteuid() != 0) return;  // only root can give the file away
  ASSERT_EQ(chown(path.c_str(), 4242, static_cast<gid_t>(-1)), 0);
  std::string err;
  EXPECT_FALSE(Client()->Login("alice", "s3cret pw", &err, nullptr));
  EXPECT_EQ(err, "the user store " + p + " cannot be used: " + p +
                     " is owned by another user (uid 4242); fix it with: chown 0 '" + p + "'");
}

TEST_F(Identity, UnknownUserCostsOneDerivationLikeAWrongPassword) {
  auto id = Client();
  // Both refusals raise the derivation count by exactly one, whether the user exists or not.
  const long before = ostrel::identity::DerivationCount();
  EXPECT_FALSE(id->Login("alice", "wrong-pw-123", nullptr, nullptr));
  EXPECT_EQ(ostrel::identity::DerivationCount(), before + 1);
  EXPECT_FALSE(id->Login("nobody", "wrong-pw-123", nullptr, nullptr));
  EXPECT_EQ(ostrel::identity::DerivationCount(), before + 2);
}

TEST(CredentialStorePath, EnvironmentFirstThenHome) {
  setenv("ZELVAR2_USERS", "/x/users.json", 1);
  EXPECT_EQ(ostrel::CredentialStorePath(), fs::path("/x/users.json"));
  unsetenv("ZELVAR2_USERS");
  const char* home = getenv("HOME");
  // HOME is saved so that it can be put back after the check.
  std::string saved = home ? home : "";
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(ostrel::CredentialStorePath(), fs::path("/home/someone/.zelvar2/users.json"));
  if (home) setenv("HOME", saved.c_str(), 1);
}

}  // namespace
