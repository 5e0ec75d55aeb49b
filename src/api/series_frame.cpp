#include "api/series_frame.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "api/kline.h"
#include "common/common.h"
#include "common/quiet_call.h"

namespace py = pybind11;

namespace Zelvar2 {

namespace {

// Our DataFrame and Series classes are defined by the Python module _series_frame.py, shipped
// beside this extension (in the installed package, and in the build tree's python folder).
constexpr const char* kFrameModule = "zelvar2._series_frame";
constexpr const char* kFrameFile = "_series_frame.py";

// What the frames need, looked up once and kept until the process ends (never destroyed: the
// objects would outlive the interpreter).
struct FrameClasses {
  py::object frame;
  py::object series;
  PyTypeObject* float64 = nullptr;
  py::str key_name, df_type_name;
};
FrameClasses* g_classes = nullptr;

PyTypeObject* Float64Type();

// Row `i` of the blocks' cells (one block row per frame column), laid end to end in block order
// as a new object array: floats as new NumPy float64 scalars, objects as themselves, as pandas'
// own element reads give them. A block is a 2-D float64 or object array, or an array of strings
// held as a 1-D object array in `_ndarray` (one column). NumPy's float64 derives from Python's
// float with its layout (checked before this is offered), so a scalar is a float of that type.
py::object RowCells(const py::tuple& arrays, py::ssize_t i, py::ssize_t width) {
  PyTypeObject* const float64 = Float64Type();
  py::array out(py::dtype("O"), py::array::ShapeContainer{width});
  auto** slots = static_cast<PyObject**>(out.mutable_data());
  py::ssize_t at = 0;
  for (const auto& item : arrays) {
    const bool strings = !py::isinstance<py::array>(item);
    auto block = py::reinterpret_borrow<py::array>(strings ? py::object(item.attr("_ndarray")) : py::reinterpret_borrow<py::object>(item));
    if (strings ? !py::isinstance<py::array>(block) || block.ndim() != 1 : block.ndim() != 2)
      throw py::type_error("a 2-D array or strings");
    const py::ssize_t rows = strings ? 1 : block.shape(0);
    const py::ssize_t length = block.shape(strings ? 0 : 1);
    if (i < 0 || i >= length) throw py::index_error("row out of range");
    const bool is_object = block.dtype().kind() == 'O';
    if (!is_object && (strings || !block.dtype().is(py::dtype::of<double>())))
      throw py::type_error("float64 or object cells");
    const py::ssize_t row_step = strings ? 0 : block.strides(0);
    const char* cell = static_cast<const char*>(block.data()) + i * block.strides(strings ? 0 : 1);
    for (py::ssize_t r = 0; r < rows; ++r, cell += row_step) {
      if (at >= width) throw py::index_error("more cells than the row holds");
      PyObject* value;
      if (is_object) {
        value = *reinterpret_cast<PyObject* const*>(cell);
        if (!value) value = Py_None;
        Py_INCREF(value);
      } else {
        value = float64->tp_alloc(float64, 0);
        if (!value) throw py::error_already_set();
        reinterpret_cast<PyFloatObject*>(value)->ob_fval = *reinterpret_cast<const double*>(cell);
      }
      Py_XDECREF(slots[at]);
      slots[at++] = value;
    }
  }
  if (at != width) throw py::index_error("fewer cells than the row holds");
  return std::move(out);
}

// The frame module: taken from sys.modules when there, else loaded from `folder`.
py::object FrameModule(const std::string& folder) {
  py::dict modules = py::module_::import("sys").attr("modules");
  if (modules.contains(kFrameModule)) return modules[kFrameModule];
  if (folder.empty()) throw std::runtime_error(std::string(kFrameModule) + " is not loaded");
  const std::string path = folder + "/" + kFrameFile;
  py::module_ util = py::module_::import("importlib.util");
  py::object spec = util.attr("spec_from_file_location")(kFrameModule, path);
  py::object module = util.attr("module_from_spec")(spec);
  modules[kFrameModule] = module;
  try {
    spec.attr("loader").attr("exec_module")(module);
  } catch (...) {
    if (modules.contains(kFrameModule)) modules.attr("pop")(kFrameModule);
    throw;
  }
  return module;
}

py::str InternedName(const char* text) {
  PyObject* name = PyUnicode_InternFromString(text);
  if (!name) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(name);
}

FrameClasses* LoadClasses(const std::string& folder) {
  py::object module = FrameModule(folder);
  auto* classes = new FrameClasses{module.attr("DataFrame"), module.attr("Series"), nullptr, InternedName("_key"),
                                   InternedName("_df_type")};
  py::object float64 = py::module_::import("numpy").attr("float64");
  classes->float64 = reinterpret_cast<PyTypeObject*>(float64.ptr());
  // NumPy's tables of functions, which pybind11 otherwise looks up at the first array it makes.
  py::detail::npy_api::get();
  if (PyType_IsSubtype(classes->float64, &PyFloat_Type) && classes->float64->tp_basicsize == PyFloat_Type.tp_basicsize)
    module.attr("_row_cells") = py::cpp_function(&RowCells);
  return classes;
}

// Prepared when zelvar2 is imported; an embedder that never imports it loads the frame module
// into sys.modules itself, and the first frame finds it there.
const FrameClasses& Classes() {
  if (!g_classes) g_classes = LoadClasses("");
  return *g_classes;
}

PyTypeObject* Float64Type() { return Classes().float64; }

}  // namespace

void PrepareSeriesFrames(py::module_& package, const std::string& folder) {
  if (!g_classes) g_classes = LoadClasses(folder);
  package.attr("_series_frame") = py::module_::import("sys").attr("modules")[kFrameModule];
}

const py::str& FrameKeyName() { return Classes().key_name; }
const py::str& FrameTypeName() { return Classes().df_type_name; }

py::object MakeSeriesDataFrame(const std::string& df_type, const std::string& key, size_t rows, size_t cols,
                               double* data, const py::object& columns, const py::object& owner) {
  const auto width = static_cast<py::ssize_t>(cols);
  py::array_t<double> array({static_cast<py::ssize_t>(rows), width},
                            {width * static_cast<py::ssize_t>(sizeof(double)), static_cast<py::ssize_t>(sizeof(double))},
                            data, owner);
  // Pandas runs Python code here, where Python may end a thread at exit: plain C API calls.
  const py::tuple args = py::make_tuple(array);
  py::dict kwargs;
  kwargs["columns"] = columns;
  kwargs["copy"] = false;
  const FrameClasses& classes = Classes();
  const py::str key_text(key), type_text(df_type);
  py::object frame =
      NewReferenceQuietly([&] { return PyObject_Call(classes.frame.ptr(), args.ptr(), kwargs.ptr()); });
  if (StoppingQuietlyAtExit([&] { return PyObject_SetAttr(frame.ptr(), classes.key_name.ptr(), key_text.ptr()); }) != 0 ||
      StoppingQuietlyAtExit([&] { return PyObject_SetAttr(frame.ptr(), classes.df_type_name.ptr(), type_text.ptr()); }) != 0)
    throw py::error_already_set();
  return frame;
}

bool IsSeriesFrameObject(const py::handle& obj) {
  const auto* type = reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()));
  const FrameClasses& classes = Classes();
  return type == classes.frame.ptr() || type == classes.series.ptr();
}

py::object Kline::GetDataFrame(py::object& owner) {
  py::object frame = MakeSeriesDataFrame("kline", key, static_cast<size_t>(row_count), static_cast<size_t>(column_count),
                                         cells.get(), py::cast(columns), owner);
  // insert, not frame[name] = ...: pandas 3.0 takes an item assignment made from C++ for chained
  // assignment (it counts the frame's references) and warns at the caller's line.
  const py::str insert_name("insert");
  for (size_t j = 0; j < contents.size(); ++j) {
    const py::int_ at(columns.size() + j);  // at the end
    const py::str name(j == 0 ? std::string("symbol") : "symbol" + std::to_string(j));
    const py::str symbol(contents[j]->symbol);
    NewReferenceQuietly([&] {
      return PyObject_CallMethodObjArgs(frame.ptr(), insert_name.ptr(), at.ptr(), name.ptr(), symbol.ptr(), nullptr);
    });
  }
  return frame;
}

}  // namespace Zelvar2
