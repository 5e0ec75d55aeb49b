// Python class ZvMarketMaker.
#include <pybind11/pybind11.h>

#include "extensions/market_maker.h"
#include "extensions/tool_docs.h"

namespace py = pybind11;

namespace Zelvar2 {

// Registers ZvMarketMaker under that Python name: the constructor takes api and symbol, status and
// status_msg are read-only properties, cancel calls Stop with an empty reason by default, and
// set_market_maker passes keyword arguments through.
void BindingZvMarketMaker(py::module_& m) {
  py::class_<ZvMarketMaker>(m, "ZvMarketMaker")
      .def(py::init<const py::object&, const std::string&>(), py::arg("api"), py::arg("symbol"), kMarketMakerInitDoc)
      .def_property_readonly("status", &ZvMarketMaker::GetStatus, kStatusDoc)
      .def_property_readonly("status_msg", &ZvMarketMaker::GetStatusMsg, kStatusMsgDoc)
      .def("cancel", &ZvMarketMaker::Stop, py::arg("reason") = std::string(), kCancelDoc)
      .def("set_market_maker", &ZvMarketMaker::SetMarketMakerConfig, kSetMarketMakerDoc);
}

}  // namespace Zelvar2
