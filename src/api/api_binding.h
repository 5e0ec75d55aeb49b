#pragma once

#include <pybind11/pybind11.h>

#include <memory>

namespace Zelvar2 {

class ZvPythonApi;
using ZvApiClass = pybind11::class_<ZvPythonApi, std::shared_ptr<ZvPythonApi>>;

// Registers the empty classes ta, zvdatetime and tafunc.
void BindingHolderClasses(pybind11::module_& m);
// Registers the class ZvApi with its methods.
void BindingZvApi(pybind11::module_& m);
// Adds the order and trading-record methods (after the series methods).
void BindingZvApiTrading(ZvApiClass& cls);
// Adds trading units, the instrument queries and margin rates (after the trading methods).
void BindingZvApiQueries(ZvApiClass& cls);
// Adds get_trading_status (row 28 of the method table: right after query_all_level_finance_options).
void BindingZvApiTradingStatus(ZvApiClass& cls);
// Adds the securities twins of the trading methods (last of the methods).
void BindingZvApiSecurities(ZvApiClass& cls);

}  // namespace Zelvar2
