// The model's assembled small-strain stiffness as a dense table, for the
// tests that look at its spectrum (zero modes, highest frequencies).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/kor_solver_implicit_support.hpp"
#include "base/kor_array.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/last_error.hpp"

namespace kor_test {

// Column-major over the equations (free_only: over those no boundary
// condition holds, in equation order); n is its order. A failed assembly
// fails the test and gives an empty table.
inline std::vector<double> assembled_stiffness(bool free_only, int& n) {
  using kor::db;
  n = 0;
  kor::csr_matrix k;
  int ierr = -1;
  kor::assembly_build_csr_pattern(k, ierr);
  if (ierr == 0) kor::assemble_linear_stiffness(k, ierr);
  kor::array1<std::uint8_t> fixed;
  kor::array1<double> values;
  fixed.allocate(static_cast<std::size_t>(db.ndof), 0);
  values.allocate(static_cast<std::size_t>(db.ndof), 0.0);
  if (ierr == 0 && free_only) kor::collect_dirichlet_constraints(fixed, values, 0.0, true, ierr);
  EXPECT_EQ(ierr, 0) << last_error_message();
  std::vector<int> slot(static_cast<std::size_t>(db.ndof) + 1, -1);
  for (int i = 1; ierr == 0 && i <= db.ndof; ++i)
    if (fixed(i) == 0) slot[static_cast<std::size_t>(i)] = n++;
  const auto order = static_cast<std::size_t>(n);
  std::vector<double> a(order * order, 0.0);
  for (int i = 1; ierr == 0 && i <= k.nrow; ++i)
    for (int p = k.row_ptr(i); p < k.row_ptr(i + 1); ++p) {
      const int r = slot[static_cast<std::size_t>(i)];
      const int c = slot[static_cast<std::size_t>(k.col_ind(p))];
      if (r >= 0 && c >= 0)
        a[static_cast<std::size_t>(c) * order + static_cast<std::size_t>(r)] = k.val(p);
    }
  int freed = 0;
  kor::csr_free(k, freed);
  return a;
}

} // namespace kor_test
