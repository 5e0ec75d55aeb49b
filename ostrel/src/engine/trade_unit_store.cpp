/*
 * Keeps per-account JSON values for trading units 1 to 99 in memory and mirrors them to one file
 * shaped as {"version":1,"accounts":{account:{unit:value}}}. The constructor reads the file once.
 * A file that cannot be opened, parsed or understood is renamed aside, and the error is kept for
 * load_error. Save and DeleteTradeUnit build a changed copy of the map, write it through
 * WriteLocked, and swap it in only after the write succeeded, so a failed write leaves both memory
 * and file unchanged. Every accessor holds mutex_, and an empty path keeps the data in memory
 * only.
 */
#include "ostrel/trade_unit_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <rapidjson/document.h>

#include "common/rapid_serialize.h"

namespace ostrel {
namespace fs = std::filesystem;
namespace {

// lowest is 1 for Load and Save, and 0 for DeleteTradeUnit, where unit 0 means all units of the
// account.
void CheckUnit(int unit, int lowest) {
  if (unit < lowest || unit > 99) {
    throw std::invalid_argument("trading unit " + std::to_string(unit) + " is outside " + std::to_string(lowest) +
                                " to 99");
  }
}

std::string Compact(const rapidjson::Value& v) {
  return rapid_serialize::WriteJson(v, rapid_serialize::NanStyle::kBare);
}

// Loops until the whole text is written, because write may accept only part of it. EINTR is
// retried, and any other failure or a zero-byte write throws.
void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("cannot write the trading-unit file: ") + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
}

}  // namespace

// An empty path, a missing file or a whitespace-only file leaves the store empty with no load
// error.
TradeUnitStore::TradeUnitStore(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  std::error_code ec;
  if (!fs::exists(path_, ec)) return;
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream text;
  if (in.is_open()) text << in.rdbuf();
  std::string s = text.str();
  // The is_open test keeps a file that could not be opened out of this early return, so it reaches
  // the error branch below.
  if (in.is_open() && s.find_first_not_of(" \t\r\n") == std::string::npos) return;  // empty file
  rapidjson::Document doc;
  std::string why;
  const bool parsed = rapid_serialize::ParseBounded(&doc, s, &why, true);
  std::string error;
  if (!in.is_open()) {
    error = "cannot open the file";
  } else if (!parsed) {
    error = "not valid JSON (" + why + ")";
  } else if (!doc.IsObject() || !doc.HasMember("accounts") || !doc["accounts"].IsObject()) {
    error = "no \"accounts\" object";
  }
  if (error.empty()) {
    for (const auto& account : doc["accounts"].GetObject()) {
      // Account members that are not objects are skipped without any error.
      if (!account.value.IsObject()) continue;
      auto& units = accounts_[std::string(account.name.GetString(), account.name.GetStringLength())];
      for (const auto& u : account.value.GetObject()) {
        char* end = nullptr;
        // A unit name counts only when the whole name is decimal and within 1 to 99: "7" and "07"
        // both give unit 7, and a later member overwrites an earlier one, while "7a", "0" and
        // "100" are skipped.
        long unit = std::strtol(u.name.GetString(), &end, 10);
        if (end && *end == '\0' && unit >= 1 && unit <= 99) units[static_cast<int>(unit)] = Compact(u.value);
      }
    }
    return;
  }
  // Keep the unreadable file for inspection instead of overwriting it later.
  std::string aside = path_ + ".bad";
  // Picks the first free name among path.bad, path.bad1, path.bad2 and so on.
  for (int i = 1; fs::exists(aside, ec); ++i) aside = path_ + ".bad" + std::to_string(i);
  fs::rename(path_, aside, ec);
  // " kept as ..." is added only when the rename succeeded.
  load_error_ = path_ + ": " + error + (ec ? "" : "; kept as " + aside);
}

std::string TradeUnitStore::load_error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return load_error_;
}

// Returns an empty string for an unknown account or unit, and unit 0 throws.
std::string TradeUnitStore::Load(const std::string& account_key, int unit) const {
  CheckUnit(unit, 1);
  std::lock_guard<std::mutex> lock(mutex_);
  auto a = accounts_.find(account_key);
  if (a == accounts_.end()) return std::string();
  auto u = a->second.find(unit);
  return u == a->second.end() ? std::string() : u->second;
}

// Throws before touching anything when json does not parse, and stores the compact rewrite rather
// than the caller's text.
void TradeUnitStore::Save(const std::string& account_key, int unit, const std::string& json) {
  CheckUnit(unit, 1);
  rapidjson::Document doc;
  std::string why;
  if (!rapid_serialize::ParseBounded(&doc, json, &why, true)) {
    throw std::invalid_argument("trading-unit data is not valid JSON (" + why + ")");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto next = accounts_;
  next[account_key][unit] = Compact(doc);
  WriteLocked(next);
  accounts_.swap(next);
}

// The units come out in ascending order because the per-account map is ordered by unit.
std::vector<int> TradeUnitStore::Units(const std::string& account_key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int> out;
  auto a = accounts_.find(account_key);
  if (a != accounts_.end()) {
    for (const auto& u : a->second) out.push_back(u.first);
  }
  return out;
}

// Returns how many units were removed, and nothing is written when that is 0. An account left with
// no units is removed entirely. For example, an account holding units 1 and 3 gives 2 for unit 0
// and then disappears.
int TradeUnitStore::DeleteTradeUnit(const std::string& account_key, int unit) {
  CheckUnit(unit, 0);
  std::lock_guard<std::mutex> lock(mutex_);
  auto a = accounts_.find(account_key);
  if (a == accounts_.end()) return 0;
  auto next = accounts_;
  auto& units = next[account_key];
  int deleted = 0;
  if (unit == 0) {
    deleted = static_cast<int>(units.size());
    next.erase(account_key);
  } else {
    deleted = static_cast<int>(units.erase(unit));
    if (units.empty()) next.erase(account_key);
  }
  if (deleted == 0) return 0;
  WriteLocked(next);
  accounts_.swap(next);
  return deleted;
}

// Every caller shown holds mutex_. The whole file is rebuilt from data on each call.
void TradeUnitStore::WriteLocked(const std::map<std::string, Units_>& data) const {
  if (path_.empty()) return;
  rapidjson::Document doc(rapidjson::kObjectType);
  auto& alloc = doc.GetAllocator();
  rapidjson::Value accounts(rapidjson::kObjectType);
  for (const auto& [key, units] : data) {
    rapidjson::Value obj(rapidjson::kObjectType);
    for (const auto& [unit, text] : units) {
      rapidjson::Document value(&alloc);
      // Parses each stored text again into the outer document's allocator, so the value can be
      // moved into it without a deep copy across allocators.
      rapid_serialize::ParseBounded(&value, text, nullptr, true);  // checked when it was stored
      obj.AddMember(rapidjson::Value(std::to_string(unit), alloc), rapidjson::Value(value, alloc), alloc);
    }
    accounts.AddMember(rapidjson::Value(key, alloc), obj, alloc);
  }
  doc.AddMember("version", 1, alloc);
  doc.AddMember("accounts", accounts, alloc);
  std::string text = Compact(doc) + "\n";

  fs::path target(path_);
  std::error_code ec;
  // A failure to create the directories is not reported here; the open below then fails and
  // throws.
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  std::random_device rd;
  // The temporary name carries a random number and O_EXCL, so an existing file with that name
  // makes open fail instead of being overwritten.
  std::string tmp = path_ + ".tmp" + std::to_string(rd());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
  try {
    WriteAll(fd, text);
    // fsync runs before the rename so that the renamed file already holds the data on disk. On any
    // failure the temporary file is removed and the error is rethrown.
    if (::fsync(fd) != 0) throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  ::close(fd);
  // The temporary file sits in the target's directory, so rename replaces the old file in one step
  // and readers see either the old contents or the new.
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(err));
  }
}

}  // namespace ostrel
