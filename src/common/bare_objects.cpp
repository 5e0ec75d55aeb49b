#include "common/bare_objects.h"

#include <string>
#include <unordered_set>

#include "common/dict_walk.h"

namespace py = pybind11;

namespace Zelvar2 {

namespace {

using Dispatch = PyObject* (*)(PyObject*, PyObject*, PyObject*);

struct Pybind11Function : py::cpp_function {
  // pybind11's dispatcher: the C function of the method table of every pybind11 function.
  static constexpr Dispatch kDispatcher = &Pybind11Function::dispatcher;
};
constexpr Dispatch g_dispatch = Pybind11Function::kDispatcher;
// pybind11's buffer-protocol function, of every pybind11 class that offers a buffer.
constexpr getbufferproc g_getbuffer = &py::detail::pybind11_getbuffer;

std::string BareText(PyObject* obj, const char* callee) {
  std::string text = callee && *callee ? std::string(callee) + "(): " : std::string();
  return text + "the " + Py_TYPE(obj)->tp_name +
         " object was never initialised (made by __new__ alone, or its __init__ failed)";
}

// In place of pybind11's dispatcher: refuses a bare argument before pybind11 converts any (a
// constructor's self is bare by nature).
PyObject* GuardedDispatch(PyObject* capsule, PyObject* args, PyObject* kwargs) {
  const auto* rec =
      static_cast<const py::detail::function_record*>(PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
  if (!rec) return nullptr;
  const Py_ssize_t n = PyTuple_GET_SIZE(args);
  for (Py_ssize_t i = rec->is_constructor ? 1 : 0; i < n; ++i) {
    PyObject* arg = PyTuple_GET_ITEM(args, i);
    if (IsBareObject(arg)) return SetBareObjectError(arg, rec->name);
  }
  if (kwargs) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t at = 0;
    while (PyDict_Next(kwargs, &at, &key, &value)) {
      if (IsBareObject(value)) return SetBareObjectError(value, rec->name);
    }
  }
  return g_dispatch(capsule, args, kwargs);
}

int GuardedGetBuffer(PyObject* obj, Py_buffer* view, int flags) {
  if (IsBareObject(obj)) {
    if (view) view->obj = nullptr;
    SetBareObjectError(obj);
    return -1;
  }
  return g_getbuffer(obj, view, flags);
}

void GuardBuffer(PyTypeObject* type) {
  PyBufferProcs* procs = type->tp_as_buffer;
  if (procs && procs->bf_getbuffer == g_getbuffer) procs->bf_getbuffer = &GuardedGetBuffer;
}

// The method table of `function` when it is a pybind11 function, else nullptr. pybind11's own test
// (its self holds a function record) takes any capsule without a name for a record on Python 3.11,
// as the module's own C functions have: the method must be pybind11's dispatcher too (or ours).
PyMethodDef* Pybind11MethodOf(py::handle function) {
  PyObject* f = py::detail::get_function(function).ptr();  // a method's function
  if (!f || !PyCFunction_Check(f)) return nullptr;
  PyObject* self = PyCFunction_GET_SELF(f);
  if (!self || !PyCapsule_CheckExact(self) ||
      !py::detail::is_function_record_capsule(py::reinterpret_borrow<py::capsule>(self))) {
    return nullptr;
  }
  PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(f)->m_ml;
  const auto meth = reinterpret_cast<Dispatch>(reinterpret_cast<void (*)()>(def->ml_meth));
  return meth == g_dispatch || meth == &GuardedDispatch ? def : nullptr;
}

// The guard reads pybind11's function records: it refuses to start on a pybind11 that keeps its
// functions otherwise (where it would silently guard nothing).
void CheckPybind11Functions() {
  py::cpp_function probe([](int) {}, py::name("probe"));
  PyMethodDef* def = Pybind11MethodOf(probe);
  const auto* rec = def ? py::reinterpret_borrow<py::capsule>(PyCFunction_GET_SELF(probe.ptr()))
                              .get_pointer<py::detail::function_record>()
                        : nullptr;
  if (!rec || std::string(rec->name) != "probe" || rec->nargs != 1 || rec->is_constructor) {
    throw py::import_error("the bare-object guard does not know the functions of pybind11 " +
                           std::to_string(PYBIND11_VERSION_MAJOR) + "." + std::to_string(PYBIND11_VERSION_MINOR) +
                           ": build zelvar2 with pybind11 2.13");
  }
}

void GuardClass(PyObject* cls, std::unordered_set<PyObject*>& seen) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  if (!seen.insert(cls).second || !py::detail::get_type_info(type)) return;
  GuardBuffer(type);
  ForEachDictValue(type->tp_dict, [&](PyObject* member) {
    if (PyObject_TypeCheck(member, &PyProperty_Type)) {
      GuardAgainstBareObjects(py::getattr(member, "fget", py::none()));
      GuardAgainstBareObjects(py::getattr(member, "fset", py::none()));
    } else if (PyObject_TypeCheck(member, &PyStaticMethod_Type)) {
      GuardAgainstBareObjects(py::getattr(member, "__func__", py::none()));
    } else if (PyType_Check(member)) {
      GuardClass(member, seen);
    } else {
      GuardAgainstBareObjects(member);
    }
  });
}

}  // namespace

bool IsBareObject(PyObject* obj) {
  static auto* const base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
  if (!obj || !PyObject_TypeCheck(obj, base)) return false;
  auto* inst = reinterpret_cast<py::detail::instance*>(obj);
  if (inst->simple_layout) return !inst->simple_instance_registered;
  for (const auto& v_h : py::detail::values_and_holders(inst)) {
    if (v_h.instance_registered()) return false;
  }
  return true;
}

void RefuseBareObject(PyObject* obj, const char* callee) {
  if (IsBareObject(obj)) throw py::type_error(BareText(obj, callee));
}

PyObject* SetBareObjectError(PyObject* obj, const char* callee) {
  PyErr_SetString(PyExc_TypeError, BareText(obj, callee).c_str());
  return nullptr;
}

void GuardAgainstBareObjects(py::handle function) {
  // pybind11 functions are called through their method table's C function (METH_VARARGS: no
  // vectorcall), which each function owns: putting ours in its place guards every call.
  if (PyMethodDef* def = Pybind11MethodOf(function)) {
    def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&GuardedDispatch));
  }
}

void GuardModuleAgainstBareObjects(py::module_& m) {
  CheckPybind11Functions();
  std::unordered_set<PyObject*> seen;
  ForEachDictValue(PyModule_GetDict(m.ptr()), [&](PyObject* member) {
    if (PyType_Check(member)) {
      GuardClass(member, seen);
    } else {
      GuardAgainstBareObjects(member);
    }
  });
}

}  // namespace Zelvar2
