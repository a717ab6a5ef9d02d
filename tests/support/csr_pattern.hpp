// A compressed-row pattern from plain vectors (1-based row starts and
// columns), for the test fixtures and the benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/kor_array.hpp"
#include "linalg/kor_sparse_csr.hpp"

namespace kor_test {

// a becomes the nrow x ncol pattern of row_ptr and cols, all values 0; ierr
// as csr_create_pattern leaves it.
inline void csr_from_pattern(kor::csr_matrix& a, int nrow, int ncol,
                             const std::vector<int>& row_ptr, const std::vector<int>& cols,
                             int& ierr) {
  kor::array1<int> rp(row_ptr.size()), ci(cols.size());
  for (std::size_t k = 0; k < row_ptr.size(); ++k)
    rp(static_cast<std::int64_t>(k + 1)) = row_ptr[k];
  for (std::size_t k = 0; k < cols.size(); ++k)
    ci(static_cast<std::int64_t>(k + 1)) = cols[k];
  kor::csr_create_pattern(a, nrow, ncol, rp, ci, ierr);
}

// a becomes the n x n pattern whose row i (1..n) holds the columns listed in
// rows[i] (any order, repeats allowed); rows[0] is not read.
inline void csr_from_rows(kor::csr_matrix& a, int n, std::vector<std::vector<int>>& rows,
                          int& ierr) {
  std::vector<int> row_ptr(static_cast<std::size_t>(n) + 1), cols;
  row_ptr[0] = 1;
  for (int i = 1; i <= n; ++i) {
    std::vector<int>& r = rows[static_cast<std::size_t>(i)];
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
    cols.insert(cols.end(), r.begin(), r.end());
    row_ptr[static_cast<std::size_t>(i)] = static_cast<int>(cols.size()) + 1;
  }
  csr_from_pattern(a, n, n, row_ptr, cols, ierr);
}

} // namespace kor_test
