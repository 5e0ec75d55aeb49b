#pragma once

// C functions that Python calls directly: a C++ exception becomes the Python error pybind11's
// dispatcher would set for it.

#include <cxxabi.h>
#include <pybind11/pybind11.h>

namespace Zelvar2 {

// Runs `f`; true when it returned, false (with the Python error set) when it threw. Not noexcept:
// a thread that Python ends at exit while `f` retakes the interpreter lock unwinds through it.
template <typename F>
bool RunSettingPythonError(F&& f) {
  try {
    f();
    return true;
  } catch (pybind11::error_already_set& e) {
    e.restore();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    pybind11::detail::try_translate_exceptions();
  }
  return false;
}

}  // namespace Zelvar2
