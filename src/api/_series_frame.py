"""The DataFrame and Series of the tick and K-line tables.

Subclasses of pandas' own, named DataFrame and Series: `_metadata` makes pandas copy `_key` and
`_df_type` onto every frame and Series it derives (iloc, column access, slices, tail ...), by which
is_changing finds the table again. The reads a strategy makes per bar take short paths that give
what pandas gives: iloc with an int or a plain slice goes straight to the method pandas ends in, an
integer row of a frame that mixes numbers and text (the K-line and tick frames) is built straight
from the blocks, objects and their metadata are set without pandas' generic machinery, and a float
mean without arguments skips the dispatch around NumPy's sum.

The extension loads this file, from its own folder, as it is imported.
"""

import inspect as _inspect
import re as _re
import weakref as _weakref

import numpy as _np
import pandas as _pd

# The pandas releases the classes below are made for, as pyproject.toml asks for them: other
# releases lack or change the internals they use.
_PANDAS_RANGE = ">=2.1,<3.2"


def _check_pandas(version):
    low, high = ((int(a), int(b)) for a, b in _re.findall(r"(\d+)\.(\d+)", _PANDAS_RANGE))
    at = _re.match(r"(\d+)\.(\d+)", version)
    if at is None or not low <= (int(at[1]), int(at[2])) < high:
        raise ImportError(f"zelvar2 需要 pandas {_PANDAS_RANGE}, 当前为 {version}")


_check_pandas(_pd.__version__)

from pandas.core.flags import Flags as _Flags
from pandas.core.indexes.multi import MultiIndex as _MultiIndex
from pandas.core.indexes.range import RangeIndex as _RangeIndex
from pandas.core.indexing import _iLocIndexer
from pandas.core.internals.blocks import NumpyBlock as _NumpyBlock
from pandas.core.internals.managers import SingleBlockManager as _SingleBlockManager
from pandas.arrays import StringArray as _StringArray
try:  # the dtype of a row across blocks, as pandas decides it
    from pandas.core.internals.managers import interleaved_dtype as _interleaved_dtype
except ImportError:
    from pandas.core.internals.base import interleaved_dtype as _interleaved_dtype
from pandas._libs.internals import BlockPlacement as _BlockPlacement

try:  # pandas 2 keeps the columns it handed out, unless copy-on-write is on
    from pandas._config import using_copy_on_write as _cow, warn_copy_on_write as _warn_cow
except ImportError:
    _cow = None
try:  # pandas 3 may hand out Python scalars in place of NumPy ones
    from pandas.core.dtypes.cast import maybe_unbox_numpy_scalar as _unbox
except ImportError:
    _unbox = None

# pandas 2 marks a row copied out of a frame, to warn when it is written to.
_MARKS_COPIES = hasattr(_pd.DataFrame, "_set_is_copy")
# pandas builds derived objects from a block manager through the *_from_mgr hooks (2.1 on).
_FROM_MGR = hasattr(_pd.DataFrame, "_constructor_from_mgr")
_FLOAT64 = _np.dtype(_np.float64)
_OBJECT = _np.dtype(object)
_row_cells = None  # the extension's row reader, set after import when NumPy's float64 is a float
_INTS = (int, type(None))
_NO_CACHE = {}


def _from_mgr(cls, mgr, axes):
    # What NDFrame.__init__ sets, set directly (checked against pandas below).
    obj = object.__new__(cls)
    d = obj.__dict__
    if _MARKS_COPIES:
        d["_is_copy"] = None
        d["_mgr"] = mgr
        d["_item_cache"] = {}
    else:
        d["_mgr"] = mgr
    d["_attrs"] = {}
    flags = object.__new__(_Flags)
    flags.__dict__.update(_allows_duplicate_labels=True, _obj=_weakref.ref(obj))
    d["_flags"] = flags
    return obj


def _same_init():
    probe = _pd.Series([1.0])
    ours, theirs = _from_mgr(_pd.Series, probe._mgr, probe._mgr.axes), _pd.Series._from_mgr(probe._mgr, probe._mgr.axes)
    return ({k: type(v) for k, v in ours.__dict__.items()} == {k: type(v) for k, v in theirs.__dict__.items()}
            and ours.__dict__.get("_is_copy", 0) is theirs.__dict__.get("_is_copy", 0) and ours._attrs == theirs._attrs
            and ours.flags.__dict__.keys() == theirs.flags.__dict__.keys() and ours.flags == theirs.flags
            and ours._flags._obj() is ours)


_FAST_INIT = _same_init()
# Whether a row's labels are the frame's column Index itself (pandas 2) or a view of it.
_probe = _pd.DataFrame({"a": [1.0], "b": ["x"]})
_ROW_SHARES_COLUMNS = _probe.iloc[0].index is _probe.columns
del _probe


class _Indexer(_iLocIndexer):
    # iloc with an int or a plain int slice goes straight to the frame's or Series' own method
    # pandas would end in, after the same checks; anything else takes pandas' whole path.
    def __getitem__(self, key):
        if self.axis is None:
            obj = self.obj
            if type(key) is int:
                if type(obj) is DataFrame:
                    row = obj._row(key)
                    if row is not None:
                        return row
                n = len(obj._mgr.axes[-1])
                if -n <= key < n:
                    return obj._ixs(key)
            elif type(key) is slice and key.step is None:
                start, stop = key.start, key.stop
                if type(start) in _INTS and type(stop) in _INTS and (start is not None or stop is not None):
                    return obj._slice(key, axis=0)
        return super().__getitem__(key)


def _finalize(self, other, method):
    # pandas' __finalize__ for a source of our classes without attrs and with the default flags:
    # only the metadata to copy.
    if (type(other) is Series or type(other) is DataFrame) and method != "concat":
        od, sd = other.__dict__, self.__dict__
        of, sf = od.get("_flags"), sd.get("_flags")
        if not od.get("_attrs") and of is not None and sf is not None and of._allows_duplicate_labels and \
                sf._allows_duplicate_labels:
            if type(self) is Series and type(other) is Series:
                sd["_name"] = od.get("_name")
            sd["_key"] = od.get("_key")
            sd["_df_type"] = od.get("_df_type")
            return True
    return False


def _unnamed_series(mgr, axes):
    # Built directly as our Series: pandas would build a plain object and re-wrap it.
    ser = Series._from_mgr(mgr, axes)
    ser.__dict__["_name"] = None
    return ser


class _Ours:
    # What our Series and DataFrame share; first in their bases, before pandas' class.
    def __finalize__(self, other, method=None, **kwargs):
        if _finalize(self, other, method):
            return self
        return super().__finalize__(other, method, **kwargs)

    @property
    def iloc(self):
        return _Indexer("iloc", self)


class Series(_Ours, _pd.Series):
    # pandas' own Series carries its name this way: copies and derived Series keep it.
    _metadata = ["_name", "_key", "_df_type"]

    @property
    def _constructor(self):
        return Series

    @property
    def _constructor_expanddim(self):
        return DataFrame

    # Built directly as our classes: pandas would build a plain object and re-wrap it.
    def _constructor_from_mgr(self, mgr, axes):
        return _unnamed_series(mgr, axes)

    def _constructor_expanddim_from_mgr(self, mgr, axes):
        return DataFrame._from_mgr(mgr, mgr.axes)

    def __getitem__(self, key):
        # A label given as text: pandas looks it up as a scalar label, after checks text passes.
        if type(key) is str:
            return self._get_value(key)
        return super().__getitem__(key)

    def __getattr__(self, name):
        # A label read as an attribute (row.close): pandas' own test, then the label's value.
        mgr = self.__dict__.get("_mgr")
        if mgr is not None and name not in self._internal_names_set and name not in self._metadata \
                and name not in self._accessors:
            index = mgr.axes[0]
            if index.dtype == _OBJECT and name in index:
                return self._get_value(name)
        return super().__getattr__(name)

    def _slice(self, slobj, axis=0, **kwargs):
        mgr = self._mgr.get_slice(slobj, axis=axis, **kwargs)
        out = Series._from_mgr(mgr, mgr.axes)
        out.__dict__["_name"] = self._name
        if _finalize(out, self, None):
            return out
        return out.__finalize__(self)

    def mean(self, *args, **kwargs):
        # The mean of a float64 Series, called without arguments, computed as pandas does it.
        if not args and not kwargs:
            values = self._mgr.internal_values()
            if type(values) is _np.ndarray and values.dtype == _FLOAT64 and values.size:
                mask = _np.isnan(values)
                nans = _np.count_nonzero(mask)
                if nans:
                    values = values.copy()
                    _np.putmask(values, mask, 0)
                count = _np.float64(values.size - nans)
                the_sum = values.sum(None, dtype=_FLOAT64)
                result = the_sum / count if count > 0 else _np.nan
                # float64 data: pandas 3.1's object_with_dtype (3.0 lacks it) would change nothing
                return result if _unbox is None else _unbox(result)
        return super().mean(*args, **kwargs)

    mean.__doc__ = _pd.Series.mean.__doc__
    mean.__signature__ = _inspect.signature(_pd.Series.mean)

    def __reduce_ex__(self, protocol):
        # Pickled, a Series is a plain pandas copy: the table it views stays in this process.
        return _pd.Series, (_pd.Series(self, copy=True),)


def _block_cells(b):
    # What _row_cells reads of a block, None if it cannot read it.
    v = b.values
    if type(b) is _NumpyBlock and type(v) is _np.ndarray and v.ndim == 2 and (
            v.dtype == _FLOAT64 or v.dtype == object):
        return v
    if type(v) is _StringArray and b.ndim == 2 and len(b.mgr_locs) == 1:
        return v
    return None


def _row_plan(frame, blocks):
    # How frame.iloc[i] is built from the blocks when the row is a copy of object dtype (the frame
    # mixes numbers and text): what to read of each block, in block order, and the columns the
    # cells land on.
    if _row_cells is None or len(blocks) < 2 or _interleaved_dtype([b.dtype for b in blocks]) != _OBJECT:
        return None
    arrays = tuple(_block_cells(b) for b in blocks)
    if any(a is None for a in arrays):
        return None
    at = [j for b in blocks for j in b.mgr_locs.as_array.tolist()]
    order = None if at == list(range(len(at))) else _np.array(at, dtype=_np.intp)
    return arrays, len(at), order, _BlockPlacement(slice(0, len(at)))


class DataFrame(_Ours, _pd.DataFrame):
    _metadata = ["_key", "_df_type"]

    @property
    def _constructor(self):
        return DataFrame

    @property
    def _constructor_sliced(self):
        return Series

    def __getitem__(self, key):
        # A column pandas has handed out before: its own lookup, down to its cache.
        if type(key) is str and _cow is not None:
            d = self.__dict__
            res = d.get("_item_cache", _NO_CACHE).get(key)
            if res is not None and not _cow() and not _warn_cow():
                columns = d["_mgr"].axes[0]
                if type(columns) is not _MultiIndex and columns.is_unique and key in columns:
                    return res
        return super().__getitem__(key)

    def __getattr__(self, name):
        # A column read as an attribute once more: pandas' own test, then the column by name.
        d = self.__dict__
        cache = d.get("_item_cache")
        if cache and name in cache and name not in self._internal_names_set and name not in self._metadata \
                and name not in self._accessors:
            columns = d["_mgr"].axes[0]
            if columns.dtype == _OBJECT and name in columns:
                return self[name]
        return super().__getattr__(name)

    def _constructor_from_mgr(self, mgr, axes):
        return DataFrame._from_mgr(mgr, axes)

    def _constructor_sliced_from_mgr(self, mgr, axes):
        return _unnamed_series(mgr, axes)

    def _row(self, i):
        # The row pandas' _ixs builds, made without its generic machinery; None where pandas'
        # own path is needed (one block: the row is then a view; blocks not plain NumPy; attrs
        # or flags to carry over; a position out of range).
        d = self.__dict__
        mgr = d["_mgr"]
        blocks = mgr.blocks
        plan = d.get("_row_plan")
        if plan is None or plan[0] is not blocks:
            plan = (blocks, _row_plan(self, blocks) if _FROM_MGR else None)
            if plan[1] is not None and not _same_row(self, plan):
                plan = (blocks, None)
            object.__setattr__(self, "_row_plan", plan)
        cells = plan[1]
        if cells is None or d.get("_attrs") or not d["_flags"]._allows_duplicate_labels:
            return None
        return _build_row(self, mgr, cells, i)

    def __reduce_ex__(self, protocol):
        return _pd.DataFrame, (_pd.DataFrame(self, copy=True),)


def _build_row(frame, mgr, cells, i):
    index = mgr.axes[1]
    n = len(index)
    if i < 0:
        i += n
    if not 0 <= i < n:
        return None
    arrays, width, order, placement = cells
    values = _row_cells(arrays, i, width)
    if order is not None:
        placed = _np.empty(width, dtype=object)
        placed[order] = values
        values = placed
    columns = mgr.axes[0] if _ROW_SHARES_COLUMNS else mgr.axes[0].view()
    ser = Series._from_mgr(_SingleBlockManager(_NumpyBlock(values, placement, 1), columns), None)
    d = ser.__dict__
    if _MARKS_COPIES:
        d["_is_copy"] = _weakref.ref(frame)
    d["_name"] = index._range[i] if type(index) is _RangeIndex else index[i]
    fd = frame.__dict__
    d["_key"] = fd.get("_key")
    d["_df_type"] = fd.get("_df_type")
    return ser


def _same_row(frame, plan):
    # Checked once per block layout: the row built here is the one pandas builds.
    mgr = frame._mgr
    n = len(mgr.axes[1])
    if not n:
        return True
    ours, theirs = _build_row(frame, mgr, plan[1], n - 1), frame._ixs(n - 1)
    return (type(ours) is type(theirs) and ours.__dict__.keys() == theirs.__dict__.keys()
            and type(ours._mgr) is type(theirs._mgr) and type(ours._mgr.blocks[0]) is type(theirs._mgr.blocks[0])
            and ours.dtype == theirs.dtype and ours.name == theirs.name and ours.index.equals(theirs.index)
            and type(ours.index) is type(theirs.index) and (ours.index is mgr.axes[0]) == (theirs.index is mgr.axes[0])
            and [type(x) for x in ours._values] == [type(x) for x in theirs._values] and ours.equals(theirs)
            and (not _MARKS_COPIES or theirs._is_copy is not None and theirs._is_copy() is frame))


if _FAST_INIT:
    Series._from_mgr = DataFrame._from_mgr = classmethod(_from_mgr)
Series.__module__ = DataFrame.__module__ = "zelvar2"
