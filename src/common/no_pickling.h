#pragma once

// The module's objects stand for C++ state of this process and cannot be written out or
// duplicated. Every way of pickling or copying one (pickle protocols 0 to 5, `__reduce__`,
// `__reduce_ex__`, copy.copy, copy.deepcopy) raises Python's own TypeError:
//   "cannot pickle '<module>.<class>' object"
// Without it, protocols 0 and 1 reach pybind11's base type through copyreg, whose allocation
// throws through a C slot and ends the process.

#include <pybind11/pybind11.h>

namespace Zelvar2 {

// Gives every pybind11 class of the module `m` (nested classes too) the refusing `__reduce__`
// and `__reduce_ex__`. Called once every class is bound, before the bare-object guard.
void RefusePickling(pybind11::module_& m);

}  // namespace Zelvar2
