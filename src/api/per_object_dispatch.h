#pragma once

// Per-object method aliases: a class attribute that answers, for each call, with one of two
// methods of the class, chosen by the object it is called on. The class and every other
// object keep their own behaviour, and no global name is looked up.

#include <pybind11/pybind11.h>

#include <functional>
#include <string>

namespace Zelvar2 {

// Replaces `cls.<name>` by a dispatcher calling `cls.<alt_name>` for objects where `use_alt`
// holds and the former `cls.<name>` otherwise; the dispatcher keeps the former docstring.
// Does nothing unless the class has both names.
inline void DispatchPerObject(pybind11::object cls, const char* name, const char* alt_name,
                              std::function<bool(pybind11::handle)> use_alt) {
  namespace py = pybind11;
  if (!py::hasattr(cls, name) || !py::hasattr(cls, alt_name)) return;
  py::object primary = cls.attr(name);
  py::object alt = cls.attr(alt_name);
  const std::string doc = py::hasattr(primary, "__doc__") && !primary.attr("__doc__").is_none()
                              ? py::str(primary.attr("__doc__")).cast<std::string>()
                              : std::string();
  py::cpp_function dispatcher(
      [primary, alt, use_alt](py::handle self, py::args args, py::kwargs kwargs) -> py::object {
        const py::object& target = use_alt(self) ? alt : primary;
        // Without keywords the call passes none: an empty dict makes the target look up every
        // parameter left unset in it.
        if (kwargs.empty()) return target(self, *args);
        return target(self, *args, **kwargs);
      },
      py::name(name), py::is_method(cls), py::doc(doc.c_str()));
  py::setattr(cls, name, dispatcher);
}

}  // namespace Zelvar2
