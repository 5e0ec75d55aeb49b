#pragma once

// Casts of Python values for the strategy tools, failing with the binding layer's plain
// cast-error text.

#include <pybind11/pybind11.h>

#include <stdexcept>

namespace Zelvar2 {

inline constexpr const char* kToolCastErrorText =
    "Unable to cast Python instance to C++ type (compile in debug mode for details)";

template <typename T>
T CastOrThrow(const pybind11::handle& value) {
  try {
    return value.cast<T>();
  } catch (const pybind11::cast_error&) {
    throw std::runtime_error(kToolCastErrorText);
  }
}

}  // namespace Zelvar2
