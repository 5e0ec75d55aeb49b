#pragma once

// Test kit: record nodes built from Python dicts of the records' own member names, for the
// record classes' tests (every field settable, links included).

#include <pybind11/pybind11.h>

namespace testkit {

// Adds make_record, set_version, hand_out, trading_status and set_trade_status to `m`.
void BindRecordFields(pybind11::module_& m);

}  // namespace testkit
