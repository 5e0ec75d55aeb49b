#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ostrel {
namespace identity {

// One user of the credential store, as tools/zvuser writes it:
//   {"version": 1, "users": {"<name>": {"user_id": "...", "kdf": "pbkdf2_sha256",
//    "iterations": 200000, "salt": "<hex>", "hash": "<hex of 32 bytes>", "accounts": [...]}}}
struct UserEntry {
  std::string user_id;
  int iterations = 0;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> hash;
  std::vector<std::string> accounts;
  std::string error;  // non-empty: the entry cannot be used (why)
};

enum class StoreStatus { kOk, kMissing, kInvalid };

struct StoreLoad {
  StoreStatus status = StoreStatus::kMissing;
  std::string error;
  std::map<std::string, UserEntry> users;
};

// Bounds on the iteration count read from the file (a huge count would stall a login).
constexpr int kMinIterations = 1000;
constexpr int kMaxIterations = 10000000;
// The count tools/zvuser writes.
constexpr int kDefaultIterations = 200000;

// Reads the store at `path`. A file or folder writable by group or others, or owned by another
// user than the caller or root, is refused (kInvalid) with the command that fixes it.
StoreLoad LoadCredentialStore(const std::filesystem::path& path);
// Why the store at `path` or its folder cannot be trusted (the refusal text with its fix), or "".
std::string UntrustedStore(const std::filesystem::path& path);
// The text of the store at `path` when it is a trusted regular file of bounded size: kOk with
// `*text`, kMissing without a file, kInvalid with `*error` saying why.
StoreStatus ReadStoreText(const std::filesystem::path& path, std::string* text, std::string* error);
StoreLoad ParseCredentialStore(const std::string& text);

// Bytes of the hex `text` (either case) into `*out`; false on an odd length or a non-hex digit.
bool HexDecode(const std::string& text, std::vector<unsigned char>* out);

// PBKDF2-SHA256 of `password` with the entry's salt and count, compared in constant time.
bool VerifyPassword(const UserEntry& entry, const std::string& password);

// One derivation as costly as checking a password of this store (for an unknown user, so the
// time of a refusal does not tell which names exist).
void SpendVerifyTime(const StoreLoad& load, const std::string& password);

// Number of password derivations run in this process (tests, diagnostics).
long DerivationCount();

}  // namespace identity
}  // namespace ostrel
