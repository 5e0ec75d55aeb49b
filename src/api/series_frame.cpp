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
// An integer row of a frame that mixes numbers and text (the K-line and tick frames) is built
// straight from the blocks, the same Series pandas would build at less than half the cost.
const char* const kFrameClasses = R"(
import numpy as _np
import pandas as _pd
from pandas.core.indexing import _iLocIndexer
from pandas.core.internals.managers import SingleBlockManager as _SingleBlockManager


# pandas 2 marks a row copied out of a frame, to warn when it is written to.
_MARKS_COPIES = hasattr(_pd.DataFrame, "_set_is_copy")
# pandas builds derived objects from a block manager through the *_from_mgr hooks (2.1 on).
_FROM_MGR = hasattr(_pd.DataFrame, "_constructor_from_mgr")


class Series(_pd.Series):
    _metadata = ["_key", "_df_type"]

    @property
    def _constructor(self):
        return Series

    @property
    def _constructor_expanddim(self):
        return DataFrame

    # Built directly as our classes: pandas would build a plain object and re-wrap it.
    def _constructor_from_mgr(self, mgr, axes):
        ser = Series._from_mgr(mgr, axes)
        ser._name = None
        return ser

    def _constructor_expanddim_from_mgr(self, mgr, axes):
        return DataFrame._from_mgr(mgr, mgr.axes)

    def __reduce_ex__(self, protocol):
        # Pickled, a Series is a plain pandas copy: the table it views stays in this process.
        return _pd.Series, (_pd.Series(self, copy=True),)


class _RowIndexer(_iLocIndexer):
    # frame.iloc[i] for an integer i, built straight from the blocks when the frame mixes
    # numbers and text (the row is then a copy of object dtype, as pandas makes it).
    def __getitem__(self, key):
        if type(key) is int and _FROM_MGR:
            row = self.obj._row(key)
            if row is not None:
                return row
        return super().__getitem__(key)


class DataFrame(_pd.DataFrame):
    _metadata = ["_key", "_df_type"]

    @property
    def _constructor(self):
        return DataFrame

    @property
    def _constructor_sliced(self):
        return Series

    def _constructor_from_mgr(self, mgr, axes):
        return DataFrame._from_mgr(mgr, axes)

    def _constructor_sliced_from_mgr(self, mgr, axes):
        ser = Series._from_mgr(mgr, axes)
        ser._name = None
        return ser

    @property
    def iloc(self):
        return _RowIndexer("iloc", self)

    def _row(self, i):
        # None when pandas' own path is needed: one block only (the row is then a view), or
        # blocks that are not plain NumPy.
        mgr = self._mgr
        blocks = mgr.blocks
        plan = self.__dict__.get("_row_plan")
        if plan is None or plan[0] is not blocks:
            cells = None
            if len(blocks) > 1 and any(b.dtype == object for b in blocks) and all(
                    isinstance(b.values, _np.ndarray) and b.values.ndim == 2 for b in blocks):
                cells = [(b, b.mgr_locs.as_array.tolist()) for b in blocks]
            plan = (blocks, cells)
            object.__setattr__(self, "_row_plan", plan)
        cells = plan[1]
        if cells is None:
            return None
        index = self.index
        n = len(index)
        if i < 0:
            i += n
        if not 0 <= i < n:
            return None
        columns = mgr.axes[0]
        values = _np.empty(len(columns), dtype=object)
        for b, at in cells:
            for j, x in zip(at, b.values[:, i]):
                values[j] = x
        ser = Series._from_mgr(_SingleBlockManager.from_array(values, columns), [columns])
        object.__setattr__(ser, "_name", index[i])
        ser = ser.__finalize__(self)
        if _MARKS_COPIES:
            ser._set_is_copy(self, copy=True)
        return ser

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
