// Python class TargetPosTask.
#include <pybind11/pybind11.h>

#include "extensions/target_pos_task.h"
#include "extensions/tool_docs.h"

namespace py = pybind11;

namespace Zelvar2 {

// Registers TargetPosTask on module m with a six-argument constructor whose keyword names and
// defaults Python callers see: price "ACTIVE", account None and trading_unit 0. price is taken as
// a Python object, so the docstring's example can pass a function there. set_target_volume
// forwards to ZvTargetPosTask::SetTargetVolume.
void BindingTargetPosTask(py::module_& m) {
  py::class_<ZvTargetPosTask>(m, "TargetPosTask")
      .def(py::init<const py::object&, const std::string&, const py::object&, const std::string&, const py::object&,
                    int>(),
           py::arg("api"), py::arg("symbol"), py::arg("price") = "ACTIVE", py::arg("offset_priority") = "今昨,开",
           py::arg("account") = py::none(), py::arg("trading_unit") = 0, kTargetPosInitDoc)
      .def("set_target_volume", &ZvTargetPosTask::SetTargetVolume, kSetTargetVolumeDoc);
}

}  // namespace Zelvar2
