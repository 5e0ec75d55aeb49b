#pragma once

// Objects of the module's classes made by `__new__` alone (their `__init__` never ran, or it
// failed) hold no C++ object: pybind11 would hand the C++ code uninitialised memory for them.
// The module's calls refuse such an object, as self or as an argument, with a TypeError:
//   "<call>(): the <class> object was never initialised (made by __new__ alone, or its __init__ failed)"
// before pybind11 converts anything.

#include <pybind11/pybind11.h>

namespace Zelvar2 {

// True when `obj` is an instance of a pybind11 class that holds no C++ object.
bool IsBareObject(PyObject* obj);

// Throws the TypeError above when `obj` is bare; `callee` names the call ("" for none).
void RefuseBareObject(PyObject* obj, const char* callee = "");

// Sets the TypeError above as the pending Python error for the bare `obj`; returns nullptr.
PyObject* SetBareObjectError(PyObject* obj, const char* callee = "");

// Makes the pybind11 function `function` refuse a bare argument, self included (the self of a
// constructor aside). Anything but a pybind11 function is left as it is.
void GuardAgainstBareObjects(pybind11::handle function);

// Guards every pybind11 function of the module `m` and of every class it holds (methods,
// properties, constructors' arguments, static methods), and the classes' buffer protocol.
// Called once every binding is made.
void GuardModuleAgainstBareObjects(pybind11::module_& m);

}  // namespace Zelvar2
