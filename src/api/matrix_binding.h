#pragma once

#include <pybind11/pybind11.h>

namespace Zelvar2 {

// Registers the Python class `Matrix` (buffer protocol) in `m`.
void BindingMatrix(pybind11::module_& m);

}  // namespace Zelvar2
