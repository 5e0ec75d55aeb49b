#pragma once

// A plain C API call into Python made where Python may end the thread at exit, as an object.

#include <pybind11/pybind11.h>

#include <utility>

#include "common/common.h"

namespace Zelvar2 {

// The new reference `call` returns, run as StoppingQuietlyAtExit runs it; throws
// pybind11::error_already_set when it returns null.
template <typename F>
pybind11::object NewReferenceQuietly(F&& call) {
  auto result = pybind11::reinterpret_steal<pybind11::object>(StoppingQuietlyAtExit(std::forward<F>(call)));
  if (!result) throw pybind11::error_already_set();
  return result;
}

}  // namespace Zelvar2
