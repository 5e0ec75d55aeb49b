#pragma once

// Conversions of the Python arguments of the public calls: a value of the wrong type raises
// TypeError naming the argument and what it takes ("limit_price must be a number or None, not
// str"), an integer outside the C++ range raises ValueError, never the binding layer's raw
// cast-error text.

#include <pybind11/pybind11.h>

#include <string>
#include <type_traits>

namespace Zelvar2 {

// The Python type name of `value`, as argument errors show it.
inline std::string TypeNameOf(const pybind11::handle& value) { return Py_TYPE(value.ptr())->tp_name; }

inline pybind11::type_error ArgumentTypeError(const char* name, const char* accepts, const pybind11::handle& value) {
  return pybind11::type_error(std::string(name) + " must be " + accepts + ", not " + TypeNameOf(value));
}

// `value` converted as the binding layer converts an argument of type T (an int for a float
// parameter, a truth value for a bool), or the errors above.
template <typename T>
T ArgumentAs(const pybind11::handle& value, const char* name, const char* accepts) {
  try {
    return value.cast<T>();
  } catch (const pybind11::cast_error&) {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
        throw pybind11::value_error(std::string(name) + " is out of range: " + std::string(pybind11::str(value)));
      }
    }
    throw ArgumentTypeError(name, accepts, value);
  }
}

}  // namespace Zelvar2
