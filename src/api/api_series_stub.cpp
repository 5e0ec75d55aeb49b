// Placeholders until the tick and K-line tables land (api_series.cpp replaces this file).
#include <stdexcept>

#include "api/api_impl.h"

namespace py = pybind11;

namespace Zelvar2 {

namespace {
// Every series entry point below throws runtime_error with this text, so a Python call reaches an
// exception rather than a table.
const char* const kNotYet = "tick and K-line series are not built yet";
}

// Throws before reading its arguments, so neither the symbol nor the length is checked.
std::shared_ptr<TickWrapper> ZvPythonApi::GetTickSerial(const std::string&, int) { throw std::runtime_error(kNotYet); }

std::shared_ptr<Kline> ZvPythonApi::GetKlineSerial(const py::object&, int, int,
                                                   std::function<void(std::shared_ptr<ostrel::UserCommand>)>) {
  throw std::runtime_error(kNotYet);
}

py::object ZvPythonApi::GetDataFrame(const std::string&, const std::string&, int, int, std::vector<double>&,
                                     const py::list&, py::object&) {
  throw std::runtime_error(kNotYet);
}

// The one entry here that returns quietly: refreshing is a no-op and never raises.
void ZvPythonApi::RefreshSeries() {}

bool ZvPythonApi::IsFrameChanging(const py::object&) { throw std::runtime_error(kNotYet); }

bool ZvPythonApi::IsFrameChanging(const py::object&, const std::string&) { throw std::runtime_error(kNotYet); }

// These wrappers throw before casting self, so even a wrong self type gets this message.
py::object GetTickSerialFrame(py::object, const std::string&, int) { throw std::runtime_error(kNotYet); }

py::object GetKlineSerialFrame(py::object, py::object, int, int) { throw std::runtime_error(kNotYet); }

}  // namespace Zelvar2
