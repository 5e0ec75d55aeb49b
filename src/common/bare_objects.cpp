#include "common/bare_objects.h"

#include <string>
#include <unordered_set>

namespace py = pybind11;

namespace Zelvar2 {

namespace {

using Dispatch = PyObject* (*)(PyObject*, PyObject*, PyObject*);

// pybind11's dispatcher, the C function of every pybind11 function of this module (the first
// function guarded names it), and its buffer-protocol function.
Dispatch g_dispatch = nullptr;
getbufferproc g_getbuffer = nullptr;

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
  if (!procs || !procs->bf_getbuffer || procs->bf_getbuffer == &GuardedGetBuffer) return;
  if (!g_getbuffer) g_getbuffer = procs->bf_getbuffer;
  if (procs->bf_getbuffer == g_getbuffer) procs->bf_getbuffer = &GuardedGetBuffer;
}

void GuardClass(PyObject* cls, std::unordered_set<PyObject*>& seen) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  if (!seen.insert(cls).second || !py::detail::get_type_info(type)) return;
  GuardBuffer(type);
  PyObject* name = nullptr;
  PyObject* member = nullptr;
  Py_ssize_t at = 0;
  while (PyDict_Next(type->tp_dict, &at, &name, &member)) {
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
  }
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
  PyObject* f = py::detail::get_function(function).ptr();  // a method's function
  if (!f || !PyCFunction_Check(f)) return;
  PyObject* self = PyCFunction_GET_SELF(f);
  if (!self || !PyCapsule_CheckExact(self) ||
      !py::detail::is_function_record_capsule(py::reinterpret_borrow<py::capsule>(self))) {
    return;
  }
  // pybind11 functions are called through their method table's C function (METH_VARARGS: no
  // vectorcall), which each function owns: putting ours in its place guards every call.
  PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(f)->m_ml;
  const auto meth = reinterpret_cast<Dispatch>(reinterpret_cast<void (*)()>(def->ml_meth));
  if (meth == &GuardedDispatch) return;
  if (!g_dispatch) g_dispatch = meth;
  if (meth != g_dispatch) return;
  def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&GuardedDispatch));
}

void GuardModuleAgainstBareObjects(py::module_& m) {
  std::unordered_set<PyObject*> seen;
  PyObject* name = nullptr;
  PyObject* member = nullptr;
  Py_ssize_t at = 0;
  PyObject* members = PyModule_GetDict(m.ptr());
  while (PyDict_Next(members, &at, &name, &member)) {
    if (PyType_Check(member)) {
      GuardClass(member, seen);
    } else {
      GuardAgainstBareObjects(member);
    }
  }
}

}  // namespace Zelvar2
