#pragma once

// The one way C++ reads a Python list: its items taken first as a tuple (PyList_AsTuple, as
// CPython's own code takes them: a reference to each, no Python code run), then walked. pybind11's
// py::list iterator points into the list's item array with its end fixed at the start, and Python
// code run for an item (its __str__) may change the list and free that array; a change made after
// this read changes nothing already taken (tests/python/test_safe_reads.py refuses the iterator).

#include <pybind11/pybind11.h>

namespace Zelvar2 {

// The items of `list`, a list or an instance of a subclass of list.
inline pybind11::tuple ListItems(pybind11::handle list) {
  auto items = pybind11::reinterpret_steal<pybind11::tuple>(PyList_AsTuple(list.ptr()));
  if (!items) throw pybind11::error_already_set();
  return items;
}

}  // namespace Zelvar2
