/*
 * Checks the unit and creates the data folder before assigning anything, so a failure at either
 * step leaves the object unchanged.
 */
#include "accounts/trading_unit.h"

#include <filesystem>
#include <stdexcept>

#include "common/common.h"

namespace Zelvar2 {

void TradingUnit::EnableTradingUnit(int unit) {
  if (unit <= 0 || unit >= 100) {
    throw std::invalid_argument("交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.");
  }
  const std::filesystem::path folder = exe_path() / ".zelvar2/data";
  std::filesystem::create_directories(folder);
  default_unit_id = unit;
  trade_unit_path = (folder / "trade_unit.db").string();
}

}  // namespace Zelvar2
