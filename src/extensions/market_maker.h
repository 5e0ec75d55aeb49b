#pragma once

// ZvMarketMaker, the object behind the Python class ZvMarketMaker: creates the core's
// market-making strategy for the API object's only account and registers it with the object.

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "ostrel/extensions.h"
#include "ostrel/zv_api.h"

namespace Zelvar2 {

class ZvMarketMaker {
 public:
  ZvMarketMaker(const pybind11::object& api, const std::string& symbol);

  // "NOT_RUNNING", "RUNNING" or "PAUSE".
  std::string GetStatus();
  std::string GetStatusMsg() const;
  // Stops the strategy and runs core cycles (at most 30 s) until none of its orders is alive.
  void Stop(const std::string& reason);
  void SetMarketMakerConfig(pybind11::kwargs kwargs);
  // Whether an order of this strategy may still be alive; other orders of the account do not
  // count.
  bool HasAliveOrders();

  std::shared_ptr<ostrel::ZvApi> api;
  std::string account_key;
  std::shared_ptr<ostrel::extension::MarketMakerStrategy> strategy;
};

// Registers the Python class ZvMarketMaker.
void BindingZvMarketMaker(pybind11::module_& m);

}  // namespace Zelvar2
