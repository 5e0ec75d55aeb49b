#pragma once

// ZvTargetPosTask, the object behind the Python class TargetPosTask: a handle on the API
// object's target-position agent for one account, symbol and trading unit.

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "ostrel/extensions.h"

namespace Zelvar2 {

class ZvTargetPosTask {
 public:
  ZvTargetPosTask(const pybind11::object& api, const std::string& symbol, const pybind11::object& price,
                  const std::string& offset_priority, const pybind11::object& account, int trading_unit);

  void SetTargetVolume(int volume);

  std::shared_ptr<ostrel::extension::TargetPosAgent> agent;
};

// The price function handed to an agent: calls `callable` with "BUY" or "SELL" under the
// interpreter lock and reads its result as float() would; an empty function for None.
ostrel::extension::TargetPosAgent::PriceFunction MakePriceFunction(const pybind11::object& callable);

// Registers the Python class TargetPosTask.
void BindingTargetPosTask(pybind11::module_& m);

}  // namespace Zelvar2
