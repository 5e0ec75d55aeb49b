#pragma once

#include <pybind11/pybind11.h>

namespace Zelvar2 {

// Registers the empty classes ta, zvdatetime and tafunc.
void BindingHolderClasses(pybind11::module_& m);
// Registers the class ZvApi with its methods.
void BindingZvApi(pybind11::module_& m);

}  // namespace Zelvar2
