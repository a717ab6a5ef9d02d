/*
 * Checks the analysis of compressed-row matrices: norms, diagonal counts, symmetry and the class
 * drawn from them, as well as the residual norm and the export that analyses first. Most tests
 * build a matrix from a dense table, let csr_analyze fill a csr_profile and compare its members
 * with values worked out by hand or from the table. The profile then feeds the validation, class
 * and summary routines, which refuse one with bad measures. Failed calls are checked by status,
 * stored message and the values left in their outputs.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "base/kor_parallel.hpp"
#include "linalg/kor_sparse_csr_diagnostics.hpp"
#include "support/csr_fixture.hpp"

namespace {

using kor::array1;
using kor::csr_matrix;
using kor::csr_profile;
using kor_test::csr_from_rows;
using kor_test::dense_rows;
using kor_test::last_error_message;
using kor_test::vec1;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

// Sums and maxima of small whole numbers are exact and compared with EXPECT_EQ; quotients and the
// square root allow for rounding.
TEST(csr_diagnostics, profile_of_a_nonsymmetric_matrix_matches_hand_values) {
  // [1 -2 0; 0 3 0; 4 0 -6]: column sums 5 5 6, row sums 3 3 10.
  csr_matrix a;
  csr_from_rows(a, {{1, -2, 0}, {0, 3, 0}, {4, 0, -6}});
  csr_profile p;
  int ierr = -1;
  kor::csr_analyze(a, p, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(p.nrow, 3);
  EXPECT_EQ(p.ncol, 3);
  EXPECT_EQ(p.nnz, 5);
  EXPECT_EQ(p.square, 1);
  EXPECT_EQ(p.min_row_nnz, 1);
  EXPECT_EQ(p.max_row_nnz, 2);
  EXPECT_DOUBLE_EQ(p.avg_row_nnz, 5.0 / 3.0);
  EXPECT_DOUBLE_EQ(p.density, 5.0 / 9.0);
  EXPECT_EQ(p.one_norm, 6.0);
  EXPECT_EQ(p.inf_norm, 10.0);
  // 1 + 4 + 9 + 16 + 36 = 66.
  EXPECT_DOUBLE_EQ(p.frob_norm, std::sqrt(66.0));
  EXPECT_EQ(p.max_abs_value, 6.0);
  // The diagonal is 1, 3, -6. The signed extremes are -6 and 3, the extremes of magnitude 1 and 6,
  // so the two pairs cannot be exchanged.
  EXPECT_EQ(p.min_diag, -6.0);
  EXPECT_EQ(p.max_diag, 3.0);
  EXPECT_EQ(p.min_abs_diag, 1.0);
  EXPECT_EQ(p.max_abs_diag, 6.0);
  EXPECT_EQ(p.positive_diag_count, 2);
  EXPECT_EQ(p.negative_diag_count, 1);
  EXPECT_EQ(p.zero_diag_count, 0);
  EXPECT_EQ(p.diagonal_complete, 1);
  // (1,2) and (3,1) have no mirror: the largest of their magnitudes.
  EXPECT_EQ(p.symmetric_pattern, 0);
  EXPECT_EQ(p.asym_norm, 4.0);
  EXPECT_EQ(p.class_id, kor::csr_class_general);
}

struct class_case {
  const char* name;
  dense_rows a;
  bool keep_diagonal; // store zero diagonal entries too
  // As the cases show: 1 for a rectangular matrix or an unsymmetric pattern, 2 for a symmetric
  // pattern whose values differ, 3 for symmetric values with a zero, missing or negative diagonal
  // entry, 4 for symmetric values with a complete positive diagonal.
  int class_id;
  // A zero stored on the diagonal and a diagonal entry absent from the pattern are counted
  // separately; the same table gives one or the other depending on keep_diagonal.
  int zero_diag, missing_diag;
  // A negative number means that the mismatch is taken from the table instead, because 0.5 + 1e-14
  // is rounded when stored and the difference is not exactly 1e-14.
  double asym_norm;
};

TEST(csr_diagnostics, classifies_general_structural_symmetric_and_spd_candidate) {
  // The mirror cases bracket the tolerance: 1e-14 passes and 1e-12 fails beside entries of size 1,
  // while 1e-11 passes beside entries of 1e3.
  const std::vector<class_case> cases = {
      {"1x1 (2)", {{2}}, false, 4, 0, 0, 0.0},
      {"upper triangle only", {{1, 5}, {0, 2}}, false, 1, 0, 0, 5.0},
      {"mirrors 1e-14 apart count as equal", {{1, 0.5}, {0.5 + 1e-14, 1}}, false, 4, 0, 0, -1},
      {"mirrors 1e-12 apart: pattern only", {{1, 0.5}, {0.5 + 1e-12, 1}}, false, 2, 0, 0, -1},
      {"stored zero diagonal", {{0, 1}, {1, 2}}, true, 3, 1, 0, 0.0},
      {"missing diagonal", {{0, 1}, {1, 2}}, false, 3, 0, 1, 0.0},
      {"negative diagonal", {{-1, 1}, {1, 2}}, false, 3, 0, 0, 0.0},
      {"tridiagonal SPD", {{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}}, false, 4, 0, 0, 0.0},
      // Tolerance scales with the largest entry: 1e-11 apart in a matrix of 1e3.
      {"scaled mirrors", {{1e3, 1}, {1 + 1e-11, 1e3}}, false, 4, 0, 0, -1},
      {"2x3 rectangular", {{1, 0, 1}, {0, 1, 0}}, false, 1, 0, 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    csr_matrix a;
    csr_from_rows(a, c.a, c.keep_diagonal);
    csr_profile p;
    int ierr = -1;
    kor::csr_analyze(a, p, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(p.class_id, c.class_id);
    EXPECT_EQ(p.zero_diag_count, c.zero_diag);
    EXPECT_EQ(p.missing_diag_count, c.missing_diag);
    if (c.asym_norm >= 0.0) {
      EXPECT_EQ(p.asym_norm, c.asym_norm);
    } else {
      // The largest mirror mismatch, not a sum over both sides.
      EXPECT_DOUBLE_EQ(p.asym_norm, std::fabs(c.a[1][0] - c.a[0][1]));
    }
  }
}

// A banded matrix of 700 rows (three blocks of the analysis, several threads)
// whose symmetry measures are checked against every mirror of its dense
// table: a symmetric one, one pair of mirrors apart, an entry moved off its
// mirror (as many entries above the diagonal as below, the pattern not
// symmetric) and an entry without a mirror.
TEST(csr_diagnostics, symmetry_of_many_rows_is_that_of_every_mirror_compared) {
  constexpr int n = 700, band = 40;
  dense_rows base(n, std::vector<double>(n, 0.0));
  // Fills the upper band and mirrors it, so the base is exactly symmetric. Positions where (7i +
  // 3j) % 5 is 0 stay empty unless on the diagonal: (0, 5) gives 15 and is empty, (0, 1) gives 3
  // and holds 1.017. The values lie between 1 and 1.096, so no filled position is taken for an
  // empty one.
  for (int i = 0; i < n; ++i)
    for (int j = i; j < std::min(n, i + band); ++j)
      if ((i * 7 + j * 3) % 5 != 0 || i == j)
        base[i][j] = base[j][i] = 1.0 + 0.001 * ((i * 31 + j * 17) % 97);
  struct symmetry_case {
    const char* name;
    std::function<void(dense_rows&)> change;
  };
  const std::vector<symmetry_case> cases = {
      {"symmetric", [](dense_rows&) {}},
      {"one pair 1e-3 apart", [](dense_rows& a) { a[400][420] += 1e-3; }},
      {"an entry moved off its mirror",
       [](dense_rows& a) {
         a[650][660] = 0.0;
         a[600][580] = 2.5;
       }},
      {"an entry without a mirror", [](dense_rows& a) { a[10][45] = 3.0; }},
  };
  const int saved_threads = omp_get_max_threads();
  kor::parallel_set_min_length(1); // the blocks in parallel
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes its own copy, so the cases do not build on one another.
    dense_rows rows = base;
    c.change(rows);
    // The expected measures come from comparing each position of the changed table with its
    // mirror. Nonzero stands for stored, as csr_from_rows leaves zeros out.
    double asym = 0.0;
    bool pattern = true;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        asym = std::max(asym, std::fabs(rows[i][j] - rows[j][i]));
        if ((rows[i][j] != 0.0) != (rows[j][i] != 0.0)) pattern = false;
      }
    csr_matrix a;
    csr_from_rows(a, rows);
    for (const int threads : {1, 3, 8}) {
      omp_set_num_threads(threads);
      csr_profile p;
      int ierr = -1;
      kor::csr_analyze(a, p, ierr);
      ASSERT_EQ(ierr, 0);
      EXPECT_EQ(p.symmetric_pattern, pattern ? 1 : 0) << threads;
      // Exact equality is possible because the measure is a maximum of single differences, not a
      // sum, so it does not depend on how the rows are split among threads.
      EXPECT_EQ(p.asym_norm, asym) << threads;
      // Equal values are not enough on their own: the pattern must be symmetric as well.
      EXPECT_EQ(p.symmetric_values, pattern && asym <= 2.220446049250313e-13 * 2.0 ? 1 : 0)
          << threads;
    }
  }
  // Both settings outlast the test, so they are put back for the tests that follow.
  kor::parallel_set_min_length(kor::parallel_default_min_length);
  omp_set_num_threads(saved_threads);
}

TEST(csr_diagnostics, rectangular_matrix_has_no_diagonal_or_symmetry_members) {
  csr_matrix a;
  csr_from_rows(a, {{1, 0, 2}, {0, 3, 0}});
  csr_profile p;
  int ierr = -1;
  kor::csr_analyze(a, p, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(p.square, 0);
  EXPECT_EQ(p.class_id, 1);
  EXPECT_EQ(p.symmetric_pattern + p.symmetric_values + p.diagonal_complete, 0);
  // Entries (1, 1) = 1 and (2, 2) = 3 are positive, yet they are not counted: diagonal measures
  // are kept for square matrices only.
  EXPECT_EQ(p.missing_diag_count + p.zero_diag_count + p.positive_diag_count, 0);
  EXPECT_EQ(p.max_abs_diag, 0.0);
  EXPECT_EQ(p.asym_norm, 0.0);
  // Three entries in 2 * 3 places.
  EXPECT_DOUBLE_EQ(p.density, 0.5);
}

TEST(csr_diagnostics, empty_or_non_finite_matrices_are_rejected) {
  {
    csr_matrix a; // counts are checked before the arrays
    csr_profile p;
    int ierr = 0;
    kor::csr_analyze(a, p, ierr);
    EXPECT_EQ(ierr, kor::kor_err_solver);
    EXPECT_EQ(last_error_message(), "CSR diagnostics received empty matrix");
    // Even after a refusal the class is the general one, so a caller reading it finds a valid
    // class.
    EXPECT_EQ(p.class_id, 1);
    // Plausible counts without any arrays get past the first check and reach the one for storage.
    a.nrow = a.ncol = a.nnz = 1;
    kor::csr_analyze(a, p, ierr);
    EXPECT_EQ(last_error_message(), "CSR diagnostics need allocated arrays");
  }
  struct bad_case {
    const char* name;
    dense_rows a;
    const char* message;
  };
  // The infinite entry spoils the row sum and the sum of squares as well as the column sum, so its
  // message also fixes that the one norm is tested first.
  const std::vector<bad_case> cases = {
      {"inf entry", {{1, inf_value}, {0, 1}}, "CSR one norm is not finite"},
      // NaN adds nothing to the maxima but spoils the sum of squares.
      {"NaN entry", {{1, 0}, {nan_value, 1}}, "CSR Frobenius norm is not finite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    csr_matrix a;
    csr_from_rows(a, c.a);
    csr_profile p;
    int ierr = 0;
    kor::csr_analyze(a, p, ierr);
    EXPECT_EQ(ierr, kor::kor_err_solver);
    EXPECT_EQ(last_error_message(), c.message);
    EXPECT_EQ(p.nrow, 2); // filled in before the failure
  }
}

TEST(csr_diagnostics, validate_profile_names_the_first_bad_measure) {
  csr_profile p;
  int ierr = 0;
  p.nnz = -1;
  kor::csr_validate_profile(p, ierr);
  EXPECT_EQ(last_error_message(), "CSR profile has invalid dimensions");
  // Without the reset the negative nnz would be reported again and hide the measures set next.
  kor::csr_profile_reset(p);
  // Two bad measures at once: the density is reported because it is tested before the asymmetry
  // norm.
  p.density = -0.5;
  p.asym_norm = nan_value;
  // Zero is not the value expected, so the 1 below shows that csr_profile_class falls back to the
  // general class when validation fails.
  int class_id = 0;
  kor::csr_profile_class(p, class_id, ierr);
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(last_error_message(), "CSR density is negative");
  EXPECT_EQ(class_id, 1);
  // With the density repaired, the NaN set earlier is the next fault found.
  p.density = 0.5;
  kor::csr_validate_profile(p, ierr);
  EXPECT_EQ(last_error_message(), "CSR asymmetry norm is not finite");
}

// The relative norm is the absolute one divided by the larger of 1 and the norm of b. For b = (6,
// 8) and x = (3, 0), A x = (6, 3), so the residual (0, 5) gives 5 and 5 / 10 = 0.5; for b = (0.3,
// 0.4) the divisor stays 1.
TEST(csr_diagnostics, residual_norm_absolute_and_relative_to_max_one_and_b) {
  csr_matrix a;
  csr_from_rows(a, {{2, 0}, {1, 3}});
  struct res_case {
    std::vector<double> b, x;
    double abs_norm, rel_norm;
  };
  // b - A x with A x = (2 x1, x1 + 3 x2).
  const std::vector<res_case> cases = {
      {{0.3, 0.4}, {0, 0}, 0.5, 0.5}, // ||b|| < 1: rel = abs
      {{6, 8}, {3, 0}, 5.0, 0.5},     // r = (0, 5), ||b|| = 10
      {{2, 4}, {1, 1}, 0.0, 0.0},     // exact solution
  };
  for (const auto& c : cases) {
    double abs_norm = -1, rel_norm = -1;
    int ierr = -1;
    kor::csr_residual_norm(a, vec1(c.b), vec1(c.x), abs_norm, rel_norm, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_DOUBLE_EQ(abs_norm, c.abs_norm);
    EXPECT_DOUBLE_EQ(rel_norm, c.rel_norm);
  }
  double abs_norm = -1, rel_norm = -1;
  int ierr = 0;
  // x has three values for a matrix of two columns. Both norms start at -1, so the zeros checked
  // below are written by the refusal.
  kor::csr_residual_norm(a, vec1({1, 1}), vec1({1, 1, 1}), abs_norm, rel_norm, ierr);
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(last_error_message(), "CSR residual vector size mismatch");
  EXPECT_EQ(abs_norm, 0.0);
  EXPECT_EQ(rel_norm, 0.0);
}

TEST(csr_diagnostics, successful_profile_resets_the_stored_error) {
  csr_matrix a;
  csr_from_rows(a, {{4}});
  int ierr = 0;
  // Plants an error first, since a stored success would otherwise prove nothing about the call
  // below.
  kor::error_set(kor::kor_err_solver, "earlier failure", ierr);
  csr_profile p;
  kor::csr_analyze(a, p, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(kor::error_last_code(), 0);
  EXPECT_EQ(last_error_message(), "success");
}

TEST(csr_diagnostics, summary_and_checked_export) {
  csr_matrix a;
  csr_from_rows(a, {{1, 0, 2}, {0, 3, 0}});
  // Two rows need three row pointers, and the matrix happens to have three entries, so all arrays
  // have length 3.
  array1<int> rp(3), ci(3);
  array1<double> v(3);
  csr_profile p;
  int ierr = 0;
  // The 1 after the index base demands a square matrix, which this 2x3 one is not; the same call
  // with 0 accepts it.
  kor::csr_export_checked(a, 0, 1, rp, ci, v, p, ierr);
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(last_error_message(), "CSR checked export requires square");
  EXPECT_EQ(p.nnz, 3); // the profile was filled first
  kor::csr_export_checked(a, 0, 0, rp, ci, v, p, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(rp.vec(), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(ci.vec(), (std::vector<int>{0, 2, 1}));

  int nrow, ncol, nnz, cls, sp, sv, md, zd;
  double n1, ninf, nasym, dens;
  kor::csr_profile_summary(p, nrow, ncol, nnz, cls, sp, sv, md, zd, n1, ninf, nasym, dens, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(nrow, 2);
  EXPECT_EQ(ncol, 3);
  EXPECT_EQ(nnz, 3);
  EXPECT_EQ(cls, 1);
  // The column sums are 1, 3, 2 and the row sums 3 and 3, so both norms are 3.
  EXPECT_EQ(n1, 3.0);
  EXPECT_EQ(ninf, 3.0);
  EXPECT_DOUBLE_EQ(dens, 0.5);
  // Spoils a profile that was valid a moment ago. The summary checks it before handing anything
  // out, and the outputs, still filled by the previous call, must go back to zeros and the general
  // class.
  p.one_norm = inf_value;
  kor::csr_profile_summary(p, nrow, ncol, nnz, cls, sp, sv, md, zd, n1, ninf, nasym, dens, ierr);
  EXPECT_EQ(last_error_message(), "CSR one norm is not finite");
  EXPECT_EQ(nrow + ncol + nnz, 0);
  EXPECT_EQ(cls, 1);
  EXPECT_EQ(n1, 0.0);
}

} // namespace
