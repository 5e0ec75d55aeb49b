// Python registration of ZvBacktest and BacktestFinished.
#include "backtest/backtest_binding.h"

#include <pybind11/chrono.h>

#include <stdexcept>

#include "backtest/backtest.h"
#include "common/common.h"
#include "ostrel/backtest.h"

namespace py = pybind11;

namespace Zelvar2 {
namespace {

// Throws std::invalid_argument when a date or datetime bound names a year outside those a
// backtest may name, written as the caller gave it.
void RefuseBoundOutsideYears(PyObject* bound) {
  const int year = PyDateTime_GET_YEAR(bound);
  if (year >= ostrel::md::kFirstBacktestYear && year <= ostrel::md::kLastBacktestYear) return;
  WrittenBound written{year, PyDateTime_GET_MONTH(bound), PyDateTime_GET_DAY(bound)};
  if (PyDateTime_Check(bound)) {
    written.has_time = true;
    written.hour = PyDateTime_DATE_GET_HOUR(bound);
    written.minute = PyDateTime_DATE_GET_MINUTE(bound);
    written.second = PyDateTime_DATE_GET_SECOND(bound);
    written.micros = PyDateTime_DATE_GET_MICROSECOND(bound);
  }
  throw std::invalid_argument(
      ostrel::md::BoundOutsideYearsText(written.has_time ? "datetime" : "date", BoundText(written)));
}

}  // namespace
}  // namespace Zelvar2

namespace pybind11 {
namespace detail {

// A bound of ZvBacktest: pybind11's time conversion, plus the date when the argument was a
// datetime.date (not a datetime.datetime). Shown as the time conversion is.
template <>
struct type_caster<Zelvar2::BacktestBound> {
  PYBIND11_TYPE_CASTER(Zelvar2::BacktestBound, const_name("datetime.datetime"));

  bool load(handle src, bool convert) {
    // Before the time conversion: its nanoseconds since the epoch overflow outside these years.
    if (PyDate_Check(src.ptr())) Zelvar2::RefuseBoundOutsideYears(src.ptr());
    make_caster<std::chrono::system_clock::time_point> instant;
    if (!instant.load(src, convert)) return false;
    value.instant = cast_op<std::chrono::system_clock::time_point>(instant);
    value.date = 0;
    if (PyDate_Check(src.ptr()) && !PyDateTime_Check(src.ptr())) {
      value.date = PyDateTime_GET_YEAR(src.ptr()) * 10000 + PyDateTime_GET_MONTH(src.ptr()) * 100 +
                   PyDateTime_GET_DAY(src.ptr());
    }
    return true;
  }

  static handle cast(const Zelvar2::BacktestBound& bound, return_value_policy policy, handle parent) {
    return make_caster<std::chrono::system_clock::time_point>::cast(bound.instant, policy, parent);
  }
};

}  // namespace detail
}  // namespace pybind11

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
  // The datetime module's C API, for the bounds' conversions (pybind11's among them): imported
  // now rather than by whichever thread converts the first bound.
  if (!PyDateTimeAPI) PyDateTime_IMPORT;
  if (!PyDateTimeAPI) throw py::error_already_set();
  // Made as the module is imported; the class object lives until the process ends.
  static PyObject* finished = nullptr;
  finished = py::exception<BacktestFinished>(m, "BacktestFinished", PyExc_Exception).release().ptr();
  py::register_exception_translator([](std::exception_ptr pending) {
    try {
      if (pending) std::rethrow_exception(pending);
    } catch (const BacktestFinished& e) {
      PyErr_SetString(finished, e.what());
    }
  });

  py::class_<BackTest>(m, "ZvBacktest")
      .def(py::init<const BacktestBound&, const BacktestBound&>(),
           py::arg("start_dt"), py::arg("end_dt"), kInitDoc);
}

ReportPrinter PythonReportPrinter() {
  return [](const std::string& line) { PrintToPython(line); };
}

}  // namespace Zelvar2
