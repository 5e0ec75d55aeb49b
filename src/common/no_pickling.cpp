#include "common/no_pickling.h"

#include <string>
#include <unordered_set>

#include "common/dict_walk.h"

namespace py = pybind11;

namespace Zelvar2 {

namespace {

py::object Refuse(py::handle self, const py::args& /*protocol*/) {
  throw py::type_error(std::string("cannot pickle '") + Py_TYPE(self.ptr())->tp_name + "' object");
}

void RefuseClass(py::handle cls, std::unordered_set<PyObject*>& seen) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  if (!seen.insert(cls.ptr()).second || !py::detail::get_type_info(type)) return;
  // copy.copy and copy.deepcopy ask __reduce_ex__ too: the two refuse every way
  for (const char* name : {"__reduce__", "__reduce_ex__"}) {
    py::setattr(cls, name, py::cpp_function(&Refuse, py::name(name), py::is_method(cls)));
  }
  ForEachDictValue(type->tp_dict, [&](PyObject* member) {
    if (PyType_Check(member)) RefuseClass(member, seen);
  });
}

}  // namespace

void RefusePickling(py::module_& m) {
  std::unordered_set<PyObject*> seen;
  ForEachDictValue(PyModule_GetDict(m.ptr()), [&](PyObject* member) {
    if (PyType_Check(member)) RefuseClass(member, seen);
  });
}

}  // namespace Zelvar2
