#pragma once

// Per-object method aliases: a class attribute that answers, for each call, with one of two
// methods of the class, chosen by the object it is called on. The class and every other
// object keep their own behaviour, and no global name is looked up.

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <string>

#include "common/bare_objects.h"
#include "common/c_function.h"
#include "common/python_errors.h"
#include "common/stopping_quietly.h"

namespace Zelvar2 {

namespace per_object_detail {

struct __attribute__((visibility("hidden"))) Alias {
  pybind11::object primary;
  pybind11::object alt;
  std::function<bool(pybind11::handle)> use_alt;
  std::string name;
  std::string doc;
  PyMethodDef def{};
};

// The call of an alias (self first): forwarded, arguments untouched, to the chosen method, so
// its own conversions and error texts answer.
__attribute__((visibility("hidden"))) inline PyObject* CallAlias(PyObject* state, PyObject* const* args,
                                                                Py_ssize_t nargs, PyObject* kwnames) {
  auto* alias = static_cast<Alias*>(PyCapsule_GetPointer(state, nullptr));
  if (!alias) return nullptr;
  if (nargs < 1) {
    PyErr_Format(PyExc_TypeError, "%s() needs the object it is called on", alias->name.c_str());
    return nullptr;
  }
  if (IsBareObject(args[0])) return SetBareObjectError(args[0], alias->name.c_str());
  bool alt = false;
  const auto& use_alt = alias->use_alt;
  if (!RunSettingPythonError([&] { alt = use_alt(args[0]); })) return nullptr;
  PyObject* const chosen = (alt ? alias->alt : alias->primary).ptr();
  return StoppingQuietlyAtExit([&] { return PyObject_Vectorcall(chosen, args, static_cast<size_t>(nargs), kwnames); });
}

}  // namespace per_object_detail

// Replaces `cls.<name>` by a dispatcher calling `cls.<alt_name>` for objects where `use_alt`
// holds and the former `cls.<name>` otherwise; the dispatcher keeps the former docstring.
// Does nothing unless the class has both names.
inline void DispatchPerObject(pybind11::object cls, const char* name, const char* alt_name,
                              std::function<bool(pybind11::handle)> use_alt) {
  namespace py = pybind11;
  using per_object_detail::Alias;
  if (!py::hasattr(cls, name) || !py::hasattr(cls, alt_name)) return;
  auto alias = std::make_unique<Alias>();
  alias->primary = cls.attr(name);
  alias->alt = cls.attr(alt_name);
  alias->use_alt = std::move(use_alt);
  alias->name = name;
  const py::object doc = py::getattr(alias->primary, "__doc__", py::none());
  alias->doc = doc.is_none() ? std::string() : py::str(doc).cast<std::string>();
  alias->def = {alias->name.c_str(),
                reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(per_object_detail::CallAlias)),
                METH_FASTCALL | METH_KEYWORDS, alias->doc.empty() ? nullptr : alias->doc.c_str()};
  py::object function = FunctionOwning(std::move(alias));
  // An instance method binds the object it is read from as the first argument.
  py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
  if (!method) throw py::error_already_set();
  py::setattr(cls, name, method);
}

}  // namespace Zelvar2
