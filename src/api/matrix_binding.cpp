/*
 * Exposes Matrix to Python with two constructors, one from a shape and one from a 2-D float32
 * buffer. Tuple-indexed get and set go through At's bounds check, and a buffer view lets NumPy
 * read the matrix's doubles in place.
 */
#include "api/matrix_binding.h"

#include <pybind11/stl.h>

#include <utility>

#include "api/matrix.h"

namespace py = pybind11;

namespace Zelvar2 {

namespace {

using Index = std::pair<int64_t, int64_t>;

// A matrix filled from a two-dimensional buffer of single-precision floats, read through its
// strides (so transposed and sliced arrays read as they show).
std::unique_ptr<Matrix> FromBuffer(const py::buffer& b) {
  py::buffer_info info = b.request();
  // Only format "f" (float32) with exactly two dimensions is accepted; float64 or 1-D arrays raise
  // this error.
  if (info.format != "f" || info.ndim != 2) throw std::runtime_error("Incompatible buffer format!");
  auto m = std::make_unique<Matrix>(info.shape[0], info.shape[1]);
  const char* base = static_cast<const char*>(info.ptr);
  // Any out-of-range index here would be a bug, since the loops stay inside the shape just taken
  // from the buffer.
  for (int64_t i = 0; i < m->rows(); ++i)
    for (int64_t j = 0; j < m->cols(); ++j)
      m->At(i, j) = *reinterpret_cast<const float*>(base + i * info.strides[0] + j * info.strides[1]);
  return m;
}

}  // namespace

void BindingMatrix(py::module_& m) {
  py::class_<Matrix>(m, "Matrix", py::buffer_protocol())
      .def(py::init<int64_t, int64_t>())
      .def(py::init(&FromBuffer))
      .def("rows", &Matrix::rows)
      .def("cols", &Matrix::cols)
      .def("__getitem__", [](Matrix& self, Index at) { return self.At(at.first, at.second); })
      .def("__setitem__", [](Matrix& self, Index at, double v) { self.At(at.first, at.second) = v; })
      .def_buffer([](Matrix& self) {
        // The view points at the matrix's own storage, with row stride cols*8 bytes and column
        // stride 8, matching At's row-major layout.
        return py::buffer_info(self.data(), sizeof(double), py::format_descriptor<double>::format(), 2,
                               {self.rows(), self.cols()},
                               {self.cols() * static_cast<int64_t>(sizeof(double)), static_cast<int64_t>(sizeof(double))});
      });
}

}  // namespace Zelvar2
