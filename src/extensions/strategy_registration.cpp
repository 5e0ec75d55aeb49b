// ZvPythonApi's side of the strategy tools: the registry of target-position agents and the
// list of market makers that wait_update steps.
#include <algorithm>
#include <stdexcept>

#include "accounts/trading_unit.h"
#include "api/api_impl.h"
#include "extensions/target_pos_task.h"
#include "ostrel/extensions.h"

namespace py = pybind11;

namespace Zelvar2 {

// Agents are keyed by user key, symbol and trading unit, as in "u1-SYM-0": a second call with the
// same three returns the stored agent, ignoring its price mode, offset priority and price
// function, and the symbol is checked only on creation.
std::shared_ptr<ostrel::extension::TargetPosAgent> ZvPythonApi::AddTargetPosAgent(
    const std::string& symbol, const std::string& price_mode, const std::string& offset_priority, int trading_unit,
    const py::object& account, const py::object& price_callable) {
  auto target = GetAccountPtrFromPythonObject(account);
  // A nonzero trading unit is refused, before any lookup, when the account has trade units
  // disabled.
  if (trading_unit != 0 && !target->IsEnableTradeUnit()) {
    throw std::runtime_error("交易单元功能未启用, 请在初始化账户实例时指定默认交易单元.");
  }
  const std::string key = target->user_key + "-" + symbol + "-" + std::to_string(trading_unit);
  auto found = target_pos_agents.find(key);
  if (found != target_pos_agents.end()) return found->second;
  EnsureInsValid(symbol);
  auto agent = ostrel::extension::TargetPosAgent::Create(Core(), target->user_key, symbol, trading_unit, price_mode,
                                                         offset_priority, MakePriceFunction(price_callable));
  target_pos_agents[key] = agent;
  return agent;
}

void ZvPythonApi::AddMarketMakerStrategy(std::shared_ptr<ostrel::extension::MarketMakerStrategy> strategy) {
  // Duplicates are found by pointer identity, so registering the same strategy twice keeps one
  // entry.
  if (std::find(market_makers.begin(), market_makers.end(), strategy) != market_makers.end()) return;
  market_makers.push_back(std::move(strategy));
}

}  // namespace Zelvar2
