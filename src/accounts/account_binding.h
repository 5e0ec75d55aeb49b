#pragma once

#include <pybind11/pybind11.h>

namespace Zelvar2 {

// Registers ZvBaseAccount and the account classes on the module.
void BindingZvAccount(pybind11::module_& m);

}  // namespace Zelvar2
