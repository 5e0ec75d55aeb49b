#pragma once

// Walks a Python dict's values in order (borrowed references), for the module-wide passes that
// visit every class and member once the bindings are made.

#include <Python.h>

namespace Zelvar2 {

template <typename Visit>
void ForEachDictValue(PyObject* dict, Visit&& visit) {
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t at = 0;
  while (PyDict_Next(dict, &at, &key, &value)) visit(value);
}

}  // namespace Zelvar2
