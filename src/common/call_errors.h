#pragma once

// TypeErrors of mistyped calls that never show argument values. pybind11's own text for a call
// that matches no signature lists every value it was given ("Invoked with: ..."), passwords
// and auth codes included; a guarded constructor names the argument at fault instead.

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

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

// Wraps `cls.__init__` (one pybind11 constructor over `params`, docstring kept) so that a call
// matching no signature raises TypeError(BadCallText(...)) instead of pybind11's text.
void GuardConstructorErrors(pybind11::handle cls, const std::string& callee, std::vector<Param> params);

}  // namespace Zelvar2
