/*
 * Builds zero-filled row-major matrices once the shape passes its checks, and reaches element (i,
 * j) at flat index i * cols + j after a bounds check.
 */
#include "api/matrix.h"

#include <new>
#include <stdexcept>
#include <string>

namespace Zelvar2 {

namespace {

int64_t CheckedCount(int64_t rows, int64_t cols) {
  if (rows < 0 || cols < 0) {
    throw std::invalid_argument("Matrix shape (" + std::to_string(rows) + ", " + std::to_string(cols) +
                                ") has a negative count");
  }
  int64_t count = 0;
  // count is used only when the multiplication did not overflow; rows = cols = 2^31 gives 2^62,
  // above kMaxElements, so bad_alloc is thrown before new[].
  if (__builtin_mul_overflow(rows, cols, &count) || count > Matrix::kMaxElements) throw std::bad_alloc();
  return count;
}

}  // namespace

Matrix::Matrix(int64_t rows, int64_t cols) : rows_(rows), cols_(cols) {
  const int64_t count = CheckedCount(rows, cols);
  // The trailing () zero-initializes every double.
  data_.reset(new double[static_cast<size_t>(count)]());
}

double& Matrix::At(int64_t i, int64_t j) {
  if (i < 0 || i >= rows_ || j < 0 || j >= cols_) throw std::out_of_range("");
  return data_[static_cast<size_t>(i * cols_ + j)];
}

}  // namespace Zelvar2
