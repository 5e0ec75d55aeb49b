#pragma once

// Python functions written against the C API that own their state.

#include <pybind11/pybind11.h>

#include <memory>

namespace Zelvar2 {

// A builtin function over the method table `state->def`, called with the capsule of `state` as
// its self. The function owns `state` through that capsule, so the table lives as long as it.
template <typename State>
pybind11::object FunctionOwning(std::unique_ptr<State> state) {
  pybind11::capsule owner(state.get(), [](void* p) { delete static_cast<State*>(p); });
  PyMethodDef* def = &state.release()->def;
  pybind11::object function = pybind11::reinterpret_steal<pybind11::object>(PyCFunction_New(def, owner.ptr()));
  if (!function) throw pybind11::error_already_set();
  return function;
}

}  // namespace Zelvar2
