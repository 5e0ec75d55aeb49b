/*
 * Builds TypeError texts for calls that fit no constructor signature, naming the argument at fault
 * rather than its value. ConstructReportingBadCalls runs a pybind11 constructor. Only when
 * pybind11 reports incompatible constructor arguments does it swap that text for BadCallText,
 * which binds the positional and keyword arguments to the Param list as Python would and reports
 * the first problem it meets. KeptText stores docstrings for the life of the process.
 */
#include "common/call_errors.h"

#include <cstdint>
#include <deque>
#include <utility>

namespace py = pybind11;

namespace Zelvar2 {

namespace {

const char* KindName(ArgKind kind) {
  switch (kind) {
    case ArgKind::kStr:
      return "str";
    case ArgKind::kInt:
    case ArgKind::kInt64:
      return "int";
    case ArgKind::kFloat:
      return "float";
    case ArgKind::kBool:
      return "bool";
    case ArgKind::kAny:
      break;
  }
  return "object";
}

// Whether pybind11 converts `value` for a parameter of `kind` (the conversions a call makes).
bool Converts(ArgKind kind, py::handle value) {
  // Loading with convert set to true allows the implicit conversions of a call's converting pass;
  // kAny accepts any value.
  switch (kind) {
    case ArgKind::kStr:
      return py::detail::make_caster<std::string>().load(value, true);
    case ArgKind::kInt:
      return py::detail::make_caster<int>().load(value, true);
    case ArgKind::kInt64:
      return py::detail::make_caster<int64_t>().load(value, true);
    case ArgKind::kFloat:
      return py::detail::make_caster<double>().load(value, true);
    case ArgKind::kBool:
      return py::detail::make_caster<bool>().load(value, true);
    case ArgKind::kAny:
      break;
  }
  return true;
}

std::string TypeText(const std::string& callee, const Param& p, py::handle value) {
  const std::string given = Py_TYPE(value.ptr())->tp_name;
  // When the value already has the expected Python type yet failed to convert, the number cannot
  // fit. For example, 2**40 for a kInt parameter reads "is out of range for int"; the other kinds
  // always get "must be X, not Y".
  const bool same_type = (p.kind == ArgKind::kInt || p.kind == ArgKind::kInt64) ? PyLong_Check(value.ptr())
                         : p.kind == ArgKind::kFloat                           ? PyFloat_Check(value.ptr())
                                                                               : false;
  if (same_type) return callee + "(): argument '" + p.name + "' is out of range for " + KindName(p.kind);
  return callee + "(): argument '" + p.name + "' must be " + KindName(p.kind) + ", not " + given;
}

std::string Names(const std::vector<Param>& params) {
  std::string out;
  for (const Param& p : params) out += (out.empty() ? "" : ", ") + std::string(p.name);
  return out;
}

}  // namespace

std::string BadCallText(const std::string& callee, const std::vector<Param>& params, const py::tuple& args,
                        const py::dict& kwargs) {
  // Checks run in a fixed order, and the first failure wins: too many positionals, then each
  // keyword (unknown, then given twice), then missing required arguments, then types in parameter
  // order.
  if (args.size() > params.size()) {
    return callee + "() takes at most " + std::to_string(params.size()) + " arguments (" +
           std::to_string(args.size()) + " given)";
  }
  // Null handles mark unfilled slots, and the positionals fill the first slots in order.
  std::vector<py::handle> given(params.size());
  for (size_t i = 0; i < args.size(); ++i) given[i] = args[i];
  for (const auto& item : kwargs) {
    const std::string key = py::str(item.first);
    size_t i = 0;
    while (i < params.size() && key != params[i].name) ++i;
    if (i == params.size()) {
      return callee + "() got an unexpected keyword argument '" + key + "'; its arguments are " + Names(params);
    }
    // For example, with params (user, password), args ("a",) and kwargs {user: "b"}, slot 0 is
    // already filled, so the text is "got multiple values for argument 'user'".
    if (given[i]) return callee + "() got multiple values for argument '" + key + "'";
    given[i] = item.second;
  }
  for (size_t i = 0; i < params.size(); ++i) {
    if (!given[i] && params[i].required) return callee + "() missing required argument '" + params[i].name + "'";
  }
  for (size_t i = 0; i < params.size(); ++i) {
    if (given[i] && !Converts(params[i].kind, given[i])) return TypeText(callee, params[i], given[i]);
  }
  // Reached when every argument binds and converts on its own, so no single argument can be named.
  return callee + "(): the arguments do not fit; its arguments are " + Names(params);
}

void ConstructReportingBadCalls(const py::object& typed, py::handle made, const py::args& args,
                                const py::kwargs& kwargs, const std::string& callee,
                                const std::vector<Param>& params) {
  try {
    // A plain C API call: a ZvApi is also made on other threads (common/quiet_call.h).
    py::tuple with_self(args.size() + 1);
    // The constructor takes the new object as its first argument, so it leads the tuple ahead of
    // the caller's arguments.
    with_self[0] = made;
    for (size_t i = 0; i < args.size(); ++i) with_self[i + 1] = args[i];
    CallQuietly(typed, with_self, kwargs);
  } catch (py::error_already_set& e) {
    // pybind11's text for "no signature fits" lists the values: replace it, and only it.
    if (!e.matches(PyExc_TypeError) ||
        std::string(e.what()).find("incompatible constructor arguments") == std::string::npos) {
      // Any other error, including TypeErrors raised inside the constructor, passes through
      // unchanged.
      throw;
    }
    throw py::type_error(BadCallText(callee, params, args, kwargs));
  }
}

const char* KeptText(const std::string& text) {
  // A deque keeps earlier elements in place as it grows, so each returned pointer stays valid.
  // Every call adds a copy, even of a text already kept.
  static std::deque<std::string> texts;  // stable addresses
  return texts.emplace_back(text).c_str();
}

}  // namespace Zelvar2
