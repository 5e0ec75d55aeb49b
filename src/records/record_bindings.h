#pragma once

// Registration of the Python record classes, one call per class, in the module body's order.

#include <pybind11/pybind11.h>

namespace Zelvar2 {

void BindingQuote(pybind11::module_& m);
void BindingTradingStatus(pybind11::module_& m);
void BindingOrder(pybind11::module_& m);
void BindingTrade(pybind11::module_& m);
void BindingAccount(pybind11::module_& m);
void BindingPosition(pybind11::module_& m);
void BindingSecurityAccount(pybind11::module_& m);
void BindingSecurityPosition(pybind11::module_& m);
void BindingSecuritiesOrder(pybind11::module_& m);
void BindingSecuritiesTrade(pybind11::module_& m);

}  // namespace Zelvar2
