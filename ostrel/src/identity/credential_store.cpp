/*
 * Reads and checks the local JSON user store and verifies passwords against it. ReadStoreText
 * refuses a missing, irregular, untrusted or oversized file before reading it.
 * ParseCredentialStore then turns the text into a map from name to entry, and LoadCredentialStore
 * chains the two steps. A malformed user does not fail the whole load: ParseEntry records the
 * reason in that entry's error, and VerifyPassword refuses such entries. Each derivation,
 * including the decoy that SpendVerifyTime runs, increments a process-wide counter that
 * DerivationCount reads.
 */
#include "credential_store.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <rapidjson/document.h>

#include "common/rapid_serialize.h"

namespace ostrel {
namespace identity {
namespace {

// 16 << 20 is 16 MiB, the largest store ReadStoreText will read.
constexpr std::uintmax_t kMaxStoreBytes = 16u << 20;

std::atomic<long> g_derivations{0};

// Turns each single quote into '\'' so that the suggested command pastes as one shell word; a'b
// becomes 'a'\''b'.
std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Why `what` (the store file or its folder) may not be trusted, or "" when it may: another
// user (root aside) must neither own it nor be able to write it.
std::string UnsafeOwnerOrMode(const std::filesystem::path& what, bool folder) {
  struct stat st {};
  if (::stat(what.c_str(), &st) != 0) return "";  // reported by the reading itself
  const std::string name = folder ? "the folder " : "";
  const uid_t me = ::geteuid();
  // Files owned by the effective user or by root pass. Any other owner is refused before the mode
  // is looked at.
  if (st.st_uid != me && st.st_uid != 0) {
    return name + what.string() + " is owned by another user (uid " + std::to_string(st.st_uid) +
           "); fix it with: chown " + std::to_string(me) + " " + ShellQuoted(what.string());
  }
  // Only the group and others write bits are checked, not the read bits. A folder is told to use
  // 700 and a file 600.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return name + what.string() + " is writable by group or others; fix it with: chmod " +
           (folder ? "700 " : "600 ") + ShellQuoted(what.string());
  }
  return "";
}

// The checks run in a fixed order and the first failure sets error. user_id and iterations are
// filled only when every check passes, while salt and hash may already hold decoded bytes.
UserEntry ParseEntry(const rapidjson::Value& v) {
  UserEntry e;
  if (!v.IsObject()) {
    e.error = "not an object";
    return e;
  }
  auto text = [&v](const char* key) -> const rapidjson::Value* {
    auto it = v.FindMember(key);
    return it != v.MemberEnd() && it->value.IsString() ? &it->value : nullptr;
  };
  // Accounts are read before validation, so an entry with an error keeps them. Items that are not
  // strings are skipped.
  auto acc = v.FindMember("accounts");
  if (acc != v.MemberEnd() && acc->value.IsArray()) {
    for (const auto& item : acc->value.GetArray()) {
      if (item.IsString()) e.accounts.emplace_back(item.GetString(), item.GetStringLength());
    }
  }
  const rapidjson::Value* id = text("user_id");
  const rapidjson::Value* kdf = text("kdf");
  const rapidjson::Value* salt = text("salt");
  const rapidjson::Value* hash = text("hash");
  auto iters = v.FindMember("iterations");
  if (!id || id->GetStringLength() == 0) {
    e.error = "missing user_id";
  } else if (std::memchr(id->GetString(), '\0', id->GetStringLength()) != nullptr) {
    // The id keys the user's accounts and records: one cut at the NUL would name another.
    e.error = "user_id must not hold a NUL character";
  } else if (!kdf || std::string(kdf->GetString()) != "pbkdf2_sha256") {
    e.error = "unknown kdf (expected pbkdf2_sha256)";
  } else if (iters == v.MemberEnd() || !iters->value.IsInt() || iters->value.GetInt() < kMinIterations ||
             iters->value.GetInt() > kMaxIterations) {
    e.error = "iterations missing or out of range";
  } else if (!salt || !HexDecode(salt->GetString(), &e.salt) || e.salt.size() < 8) {
    e.error = "bad salt";
  } else if (!hash || !HexDecode(hash->GetString(), &e.hash) || e.hash.size() != 32) {
    e.error = "bad hash";
  } else {
    e.user_id.assign(id->GetString(), id->GetStringLength());
    e.iterations = iters->value.GetInt();
  }
  return e;
}

}  // namespace

// Clears *out, then decodes two digits per byte, high digit first: "0aFf" gives 0x0a, 0xff. An
// empty text returns true with no bytes. A failure partway through leaves the bytes decoded so
// far.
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

StoreLoad ParseCredentialStore(const std::string& text) {
  StoreLoad load;
  rapidjson::Document doc;
  std::string why;
  if (!rapid_serialize::ParseBounded(&doc, text, &why)) {
    load.status = StoreStatus::kInvalid;
    load.error = "not valid JSON (" + why + ")";
    return load;
  }
  if (!doc.IsObject() || !doc.HasMember("users") || !doc["users"].IsObject()) {
    load.status = StoreStatus::kInvalid;
    load.error = "no \"users\" object";
    return load;
  }
  // Every member of "users" becomes one entry, valid or not. emplace keeps the first of two
  // members that share a name.
  for (const auto& m : doc["users"].GetObject()) {
    load.users.emplace(std::string(m.name.GetString(), m.name.GetStringLength()), ParseEntry(m.value));
  }
  load.status = StoreStatus::kOk;
  return load;
}

// Checks the file, then its absolute parent folder, and returns the first refusal it finds.
std::string UntrustedStore(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(path, ec).parent_path();
  for (const auto& [what, is_folder] : {std::make_pair(path, false), std::make_pair(folder, true)}) {
    std::string unsafe = UnsafeOwnerOrMode(what, is_folder);
    if (!unsafe.empty()) return unsafe;
  }
  return "";
}

// Because of this order, a missing file gives kMissing without touching *error, and trust is
// judged before the size or the contents are read.
StoreStatus ReadStoreText(const std::filesystem::path& path, std::string* text, std::string* error) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(st)) return StoreStatus::kMissing;
  if (!std::filesystem::is_regular_file(st)) {
    *error = "not a regular file";
    return StoreStatus::kInvalid;
  }
  // A store that someone else can change could hand out any login: trust neither it nor its folder.
  std::string unsafe = UntrustedStore(path);
  if (!unsafe.empty()) {
    *error = unsafe;
    return StoreStatus::kInvalid;
  }
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxStoreBytes) {
    *error = ec ? ec.message() : "file too large";
    return StoreStatus::kInvalid;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open the file for reading";
    return StoreStatus::kInvalid;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  *text = buf.str();
  return StoreStatus::kOk;
}

StoreLoad LoadCredentialStore(const std::filesystem::path& path) {
  StoreLoad load;
  std::string text;
  load.status = ReadStoreText(path, &text, &load.error);
  if (load.status != StoreStatus::kOk) return load;
  return ParseCredentialStore(text);
}

bool VerifyPassword(const UserEntry& entry, const std::string& password) {
  // An entry with an error, or with a hash that is not 32 bytes long, is refused without running
  // or counting a derivation.
  if (!entry.error.empty() || entry.hash.size() != 32) return false;
  g_derivations.fetch_add(1, std::memory_order_relaxed);
  unsigned char derived[32];
  int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), entry.salt.data(),
                             static_cast<int>(entry.salt.size()), entry.iterations, EVP_sha256(), sizeof derived,
                             derived);
  // CRYPTO_memcmp takes the same time wherever the bytes differ, and a derivation that failed
  // never matches.
  bool same = ok == 1 && CRYPTO_memcmp(derived, entry.hash.data(), sizeof derived) == 0;
  OPENSSL_cleanse(derived, sizeof derived);
  return same;
}

// Takes the iteration count of the first valid entry in name order, or kDefaultIterations when
// there is none, so the decoy costs what a real check of this store would. The result is
// discarded; only the time spent matters.
void SpendVerifyTime(const StoreLoad& load, const std::string& password) {
  UserEntry dummy;
  dummy.iterations = kDefaultIterations;
  for (const auto& [name, entry] : load.users) {
    if (entry.error.empty()) {
      dummy.iterations = entry.iterations;
      break;
    }
  }
  dummy.salt.assign(16, 0x5a);
  dummy.hash.assign(32, 0);
  VerifyPassword(dummy, password);
}

long DerivationCount() { return g_derivations.load(std::memory_order_relaxed); }

}  // namespace identity
}  // namespace ostrel
