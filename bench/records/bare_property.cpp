// The baseline of the record-read benchmark: a plain pybind11 property and method over a struct.

#include <pybind11/pybind11.h>

#include <memory>

namespace py = pybind11;

namespace {

struct Plain {
  double value = 70000.0;
};

}  // namespace

PYBIND11_MODULE(_bench_bare_property, m) {
  py::class_<Plain, std::shared_ptr<Plain>>(m, "Plain")
      .def(py::init<>())
      .def_readonly("value", &Plain::value)
      .def("get_value", [](const Plain& p, bool) { return p.value; });
}
