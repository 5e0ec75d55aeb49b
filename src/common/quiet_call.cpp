#include "common/quiet_call.h"

namespace py = pybind11;

namespace Zelvar2 {

py::object CallQuietly(py::handle callable, py::handle args, py::handle kwargs) {
  return NewReferenceQuietly([&] { return PyObject_Call(callable.ptr(), args.ptr(), kwargs.ptr()); });
}

py::object AttrQuietly(py::handle obj, const std::string& name) {
  const py::str text(name);
  return NewReferenceQuietly([&] { return PyObject_GetAttr(obj.ptr(), text.ptr()); });
}

py::object CallMethodQuietly(py::handle obj, const std::string& name, py::handle arg) {
  const py::object method = AttrQuietly(obj, name);
  return NewReferenceQuietly([&] { return PyObject_CallOneArg(method.ptr(), arg.ptr()); });
}

py::object ImportQuietly(const char* name) {
  return NewReferenceQuietly([name] { return PyImport_ImportModule(name); });
}

std::string TextQuietly(py::handle value) {
  py::object text = PyUnicode_Check(value.ptr())
                        ? py::reinterpret_borrow<py::object>(value)
                        : NewReferenceQuietly([&] { return PyObject_Str(value.ptr()); });
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (!data) throw py::error_already_set();
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace Zelvar2
