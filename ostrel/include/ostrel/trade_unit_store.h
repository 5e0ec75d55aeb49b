#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel {

// The trading units' data of every account, kept in one JSON file (the `trade_unit_path` of the
// core's options, "trade_unit.db"): {"version": 1, "accounts": {"<account key>": {"<unit>": <data>}}}.
// Every change rewrites the file atomically (temporary file, then rename), mode 0600. With an
// empty path the data lives in memory only. Units are 1 to 99.
class TradeUnitStore {
 public:
  // Reads the file when it exists. A file that cannot be parsed is kept aside as
  // "<path>.bad" (never overwritten) and the store starts empty; load_error() says why.
  explicit TradeUnitStore(std::string path);

  const std::string& path() const { return path_; }
  std::string load_error() const;

  // The data of `unit` of `account_key` as a JSON text, empty when there is none.
  std::string Load(const std::string& account_key, int unit) const;
  // Replaces that data (`json` must be one JSON value) and writes the file.
  // Throws std::invalid_argument for a bad unit or text, std::runtime_error when writing fails
  // (the data in memory is then unchanged).
  void Save(const std::string& account_key, int unit, const std::string& json);
  // Units of `account_key` holding data, ascending.
  std::vector<int> Units(const std::string& account_key) const;
  // Deletes `unit` of `account_key`, or every unit for 0; returns how many were deleted.
  // Throws std::invalid_argument for a unit outside 0 to 99, std::runtime_error when writing fails.
  int DeleteTradeUnit(const std::string& account_key, int unit);

 private:
  using Units_ = std::map<int, std::string>;
  void WriteLocked(const std::map<std::string, Units_>& data) const;

  const std::string path_;
  mutable std::mutex mutex_;
  std::string load_error_;
  std::map<std::string, Units_> accounts_;  // account key -> unit -> JSON text
};

}  // namespace ostrel
