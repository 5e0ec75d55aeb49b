#pragma once

#include <string>

namespace Zelvar2 {

// An account's default trading unit and the path of the core's trading-unit data file.
// Units are off (0, no path) until EnableTradingUnit succeeds.
class TradingUnit {
 public:
  TradingUnit() = default;

  // Accepts 1 to 99 (else std::invalid_argument, nothing changes); creates the folder
  // <executable's directory>/.zelvar2/data and fixes the path of trade_unit.db in it. When the
  // folder cannot be created the filesystem error propagates and nothing changes.
  void EnableTradingUnit(int unit);
  int GetDefaultUnitID() const { return default_unit_id; }
  bool IsEnable() const { return default_unit_id != 0; }
  std::string GetTradeUnitPath() const { return trade_unit_path; }

 private:
  int default_unit_id = 0;
  std::string trade_unit_path;
};

}  // namespace Zelvar2
