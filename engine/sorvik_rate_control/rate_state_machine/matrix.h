// A dense matrix of doubles as the Kalman filter takes and gives it: row-major values, vectors as
// one column. It keeps the linear-algebra library out of every header.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

namespace sorvik_rate_control::rate_state_machine {

class Matrix {
 public:
  Matrix() = default;
  // Throws std::invalid_argument unless there are rows × cols values.
  Matrix(std::size_t rows, std::size_t cols, std::vector<double> rowMajor)
      : rows_(rows), cols_(cols), values_(std::move(rowMajor)) {
    if (values_.size() != rows_ * cols_) throw std::invalid_argument("matrix values do not fill its rows and columns");
  }
  static Matrix column(std::initializer_list<double> values) { return Matrix(values.size(), 1, values); }

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  bool empty() const { return values_.empty(); }
  // Throws std::out_of_range outside the matrix.
  double at(std::size_t row, std::size_t col) const {
    if (row >= rows_ || col >= cols_) throw std::out_of_range("matrix index outside the matrix");
    return values_[row * cols_ + col];
  }
  const std::vector<double>& rowMajor() const { return values_; }

  bool operator==(const Matrix&) const = default;

 private:
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  std::vector<double> values_;
};

}  // namespace sorvik_rate_control::rate_state_machine
