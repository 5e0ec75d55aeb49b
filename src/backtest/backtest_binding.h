#pragma once

#include <pybind11/pybind11.h>

#include "backtest/backtest_report.h"

namespace Zelvar2 {

// Creates the exception BacktestFinished with its translator, then the class ZvBacktest.
void BindingBacktest(pybind11::module_& m);

// Report lines through Python's print (takes the interpreter lock itself).
ReportPrinter PythonReportPrinter();

}  // namespace Zelvar2
