#include "api/series_frame.h"

#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "api/kline.h"

namespace py = pybind11;

namespace Zelvar2 {

namespace {

// The two subclasses, defined once per process. `_metadata` makes pandas copy `_key` and
// `_df_type` onto every frame and Series it derives (iloc, column access, slices, tail ...).
const char* const kFrameClasses = R"(
import pandas as _pd


class Series(_pd.Series):
    _metadata = ["_key", "_df_type"]

    @property
    def _constructor(self):
        return Series

    @property
    def _constructor_expanddim(self):
        return DataFrame

    def __reduce_ex__(self, protocol):
        # Pickled, a Series is a plain pandas copy: the table it views stays in this process.
        return _pd.Series, (_pd.Series(self, copy=True),)


class DataFrame(_pd.DataFrame):
    _metadata = ["_key", "_df_type"]

    @property
    def _constructor(self):
        return DataFrame

    @property
    def _constructor_sliced(self):
        return Series

    def __reduce_ex__(self, protocol):
        return _pd.DataFrame, (_pd.DataFrame(self, copy=True),)


Series.__module__ = DataFrame.__module__ = "zelvar2"
)";

py::object FrameClass() {
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
  return storage
      .call_once_and_store_result([] {
        py::dict scope;
        py::exec(kFrameClasses, scope);
        return py::object(scope["DataFrame"]);
      })
      .get_stored();
}

}  // namespace

py::object MakeSeriesDataFrame(const std::string& df_type, const std::string& key, size_t rows, size_t cols,
                               double* data, const py::object& columns, const py::object& owner) {
  py::object frame_class = FrameClass();
  const auto width = static_cast<py::ssize_t>(cols);
  py::array_t<double> array({static_cast<py::ssize_t>(rows), width},
                            {width * static_cast<py::ssize_t>(sizeof(double)), static_cast<py::ssize_t>(sizeof(double))},
                            data, owner);
  py::object frame = frame_class(array, py::arg("columns") = columns, py::arg("copy") = false);
  frame.attr("_key") = key;
  frame.attr("_df_type") = df_type;
  return frame;
}

py::object Kline::GetDataFrame(py::object& owner) {
  py::object frame = MakeSeriesDataFrame("kline", key, static_cast<size_t>(row_count), static_cast<size_t>(column_count),
                                         cells.get(), py::cast(columns), owner);
  for (size_t j = 0; j < contents.size(); ++j)
    frame[py::str(j == 0 ? std::string("symbol") : "symbol" + std::to_string(j))] = contents[j]->symbol;
  return frame;
}

}  // namespace Zelvar2
