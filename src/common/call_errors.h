#pragma once

// TypeErrors of mistyped calls that never show argument values. pybind11's own text for a call
// that matches no signature lists every value it was given ("Invoked with: ..."), passwords
// and auth codes included; a guarded constructor names the argument at fault instead.

#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "common/quiet_call.h"

namespace Zelvar2 {

// What a parameter takes, as pybind11 converts it.
enum class ArgKind { kStr, kInt, kInt64, kFloat, kBool, kAny };

struct Param {
  const char* name;
  ArgKind kind;
  bool required;
};

// Why a call with positional `args` (self not included) and keyword `kwargs` does not fit
// `params`, as a TypeError text of `callee` ("ZvAccount"): an unknown keyword, a value given
// twice, too many positional arguments, a missing argument, or an argument of the wrong type.
std::string BadCallText(const std::string& callee, const std::vector<Param>& params, const pybind11::tuple& args,
                        const pybind11::dict& kwargs);

// Calls `typed` (a pybind11 constructor) on the object `made`; a call matching no signature
// raises TypeError(BadCallText(...)) instead of pybind11's text, which lists the values.
void ConstructReportingBadCalls(const pybind11::object& typed, pybind11::handle made, const pybind11::args& args,
                                const pybind11::kwargs& kwargs, const std::string& callee,
                                const std::vector<Param>& params);

// A copy of `text` that lives as long as the process (docstrings handed to pybind11).
const char* KeptText(const std::string& text);

// Replaces `cls.__init__` (one pybind11 constructor over `params`) by a py::init factory that
// runs it on a new object of the class and takes that object's holder: the docstring is kept,
// and a call matching no signature raises TypeError(BadCallText(...)).
template <typename Class>
void GuardConstructorErrors(Class& cls, const std::string& callee, std::vector<Param> params) {
  namespace py = pybind11;
  using Holder = typename Class::holder_type;
  py::object typed = cls.attr("__init__");
  const char* doc = KeptText(py::str(typed.attr("__doc__")));
  py::delattr(cls, "__init__");
  py::options options;
  options.disable_function_signatures();  // the kept docstring already starts with it
  const py::handle type = cls;            // the class outlives its constructor
  cls.def(py::init([typed, type, callee, params = std::move(params)](const py::args& args, const py::kwargs& kwargs) {
            // Plain C API calls: a ZvApi is also made on other threads (common/quiet_call.h).
            const py::object made = CallQuietly(py::object(type.attr("__new__")), py::make_tuple(type));
            ConstructReportingBadCalls(typed, made, args, kwargs, callee, params);
            return made.cast<Holder>();
          }),
          py::doc(doc));
}

}  // namespace Zelvar2
