#pragma once

// A two-dimensional table of doubles, row-major, that Python views through the buffer
// protocol (NumPy arrays over it share its memory).

#include <cstdint>
#include <memory>

namespace Zelvar2 {

class Matrix {
 public:
  // Largest element count whose byte size the allocator accepts.
  static constexpr int64_t kMaxElements = (int64_t{1} << 60) - 1;

  // A rows x cols matrix of zeros. A negative count is std::invalid_argument; an element count
  // above kMaxElements (or one that overflows) is std::bad_alloc; both before allocating.
  Matrix(int64_t rows, int64_t cols);

  int64_t rows() const { return rows_; }
  int64_t cols() const { return cols_; }
  double* data() { return data_.get(); }

  // Element (i, j); std::out_of_range (with an empty text) outside the shape.
  double& At(int64_t i, int64_t j);

 private:
  int64_t rows_;
  int64_t cols_;
  std::unique_ptr<double[]> data_;
};

}  // namespace Zelvar2
