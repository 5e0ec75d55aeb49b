#pragma once

// The calls from C++ into Python made where another thread than the importing one may be: in a
// ZvApi's construction, the GUI, the end of a backtest, notices, tables and queries. Python ends
// such a thread as it retakes the interpreter lock while the interpreter shuts down; pybind11's
// calls, prints and imports would then drop their objects without the lock as the thread unwinds.
// After import every call into Python on those paths goes through StoppingQuietlyAtExit (plain C
// API calls; common/stopping_quietly.h), HoldingInterpreterLock, PrintToPython (common/common.h) or
// the helpers below; only code run as zelvar2 is imported uses pybind11's
// (tests/python/test_quiet_calls.py checks).

#include <pybind11/pybind11.h>

#include <string>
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

// callable(*args, **kwargs); `args` a tuple, `kwargs` a dict or null.
pybind11::object CallQuietly(pybind11::handle callable, pybind11::handle args, pybind11::handle kwargs = {});
// obj.name, as getattr reads it: the whole name, a NUL in it included.
pybind11::object AttrQuietly(pybind11::handle obj, const std::string& name);
// obj.name(arg)
pybind11::object CallMethodQuietly(pybind11::handle obj, const std::string& name, pybind11::handle arg);
// The module `name`, as `import name` gives it.
pybind11::object ImportQuietly(const char* name);
// str(value) as UTF-8: a str as it is, anything else through its __str__.
std::string TextQuietly(pybind11::handle value);

}  // namespace Zelvar2
