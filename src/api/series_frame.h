#pragma once

// Tick and K-line tables as pandas DataFrames that view the table's buffer without copying it.
// The frames and the Series pandas slices out of them (rows, columns, row ranges) carry `_key`
// and `_df_type` as text, by which is_changing finds the table again: the frame is an instance
// of a pandas.DataFrame subclass named DataFrame whose Series subclass is named Series, both
// listing the two attributes in `_metadata`. The classes are defined in the Python module
// _series_frame.py, which ships beside the extension.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Zelvar2 {

// Loads the DataFrame classes (from sys.modules, else from _series_frame.py in `folder`), sets
// them as `package._series_frame` and makes every one-time look-up the frames need. Called as
// zelvar2 is imported, so that a thread asking for its first table runs no one-time work: Python
// may end such a thread at exit in the middle of it.
void PrepareSeriesFrames(pybind11::module_& package, const std::string& folder);
// The frames' attribute names `_key` and `_df_type`, interned.
const pybind11::str& FrameKeyName();
const pybind11::str& FrameTypeName();

// A DataFrame over `rows` x `cols` doubles at `data` (row-major), with the given column labels,
// `_key` and `_df_type`. The NumPy array under it has `owner` as its base object, which must
// keep the buffer alive and unmoved.
pybind11::object MakeSeriesDataFrame(const std::string& df_type, const std::string& key, size_t rows, size_t cols,
                                     double* data, const pybind11::object& columns, const pybind11::object& owner);

// Whether `obj` is one of those frames or Series (not a subclass, not a plain pandas object).
bool IsSeriesFrameObject(const pybind11::handle& obj);

}  // namespace Zelvar2
