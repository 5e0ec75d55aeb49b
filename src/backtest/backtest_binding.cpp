// Python registration of ZvBacktest and BacktestFinished.
#include "backtest/backtest_binding.h"

#include <pybind11/chrono.h>

#include "backtest/backtest.h"

namespace py = pybind11;

namespace Zelvar2 {
namespace {

const char* const kInitDoc =
    " \n"
    "      Zelvar2 回测类\n"
    "\n"
    "      将该类传入 ZvApi 的构造函数, 则策略就会进入回测模式。\n"
    "\n"
    "      Args:\n"
    "\n"
    "        start_dt (datetime): 回测起始时间, 如果类型为 date 则指的是交易日, 如果为 datetime 则指的是具体时间点\n"
    "        end_dt (datetime):   回测结束时间, 如果类型为 date 则指的是交易日, 如果为 datetime 则指的是具体时间点\n"
    "\n"
    "     ";

}  // namespace

void BindingBacktest(py::module_& m) {
  // The class object lives until the process ends.
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> finished;
  finished.call_once_and_store_result(
      [&]() { return py::exception<BacktestFinished>(m, "BacktestFinished", PyExc_Exception); });
  py::register_exception_translator([](std::exception_ptr pending) {
    try {
      if (pending) std::rethrow_exception(pending);
    } catch (const BacktestFinished& e) {
      py::set_error(finished.get_stored(), e.what());
    }
  });

  py::class_<BackTest>(m, "ZvBacktest")
      .def(py::init<std::chrono::system_clock::time_point, std::chrono::system_clock::time_point>(),
           py::arg("start_dt"), py::arg("end_dt"), kInitDoc);
}

ReportPrinter PythonReportPrinter() {
  return [](const std::string& line) {
    py::gil_scoped_acquire gil;
    py::print(line);
  };
}

}  // namespace Zelvar2
