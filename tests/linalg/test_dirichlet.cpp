/*
 * Checks how prescribed unknowns are eliminated from a square CSR system K u = f, by a call that
 * takes a whole mask and by one that takes a single DOF. Matrices are written as dense row-major
 * tables, stored through make_dense and read back through to_dense, so expected results are plain
 * tables too. An eliminated DOF ends with a unit row and column and its value in f, while the free
 * rows take the removed column terms into their loads. CSR indices and DOF numbers count from 1,
 * the plain vectors from 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "linalg/kor_sparse_csr.hpp"

namespace {

using kor::array1;
using kor::csr_matrix;

template <class T> array1<T> arr(std::initializer_list<T> v) {
  array1<T> a;
  a.vec().assign(v);
  // The count is the one the vector already holds, so no element is added or dropped here.
  a.resize(v.size());
  return a;
}

std::string last_message() {
  int code = 0, ierr = 0;
  std::string msg;
  kor::kor_get_last_error(code, msg, ierr);
  return msg;
}

// Dense row-major n x n matrix stored in full as a CSR matrix (zeros kept
// except where skip_zero drops them from the pattern).
void make_dense(csr_matrix& a, int n, const std::vector<double>& k, bool skip_zero = false) {
  // Row i occupies positions rp(i) to rp(i + 1) - 1, hence n + 1 entries; a full 2 x 2 matrix
  // gives 1, 3, 5.
  array1<int> rp(static_cast<std::size_t>(n) + 1);
  array1<int> ci;
  rp(1) = 1;
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j)
      if (!skip_zero || k[(i - 1) * n + (j - 1)] != 0.0) ci.vec().push_back(j);
    rp(i + 1) = static_cast<int>(ci.vec().size()) + 1;
  }
  ci.resize(ci.vec().size());
  int ierr = -1;
  kor::csr_create_pattern(a, n, n, rp, ci, ierr);
  // ASSERT_EQ needs a void function, and a failure returns from this helper only, not from the
  // calling test.
  ASSERT_EQ(ierr, 0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      const double v = k[(i - 1) * n + (j - 1)];
      // Uses the same condition as the pattern loop above, so a value is set only where an entry
      // was stored.
      if (!skip_zero || v != 0.0) kor::csr_set_value(a, i, j, v, ierr);
    }
}

// Positions outside the pattern read as 0, so a dropped entry and a stored zero compare equal.
std::vector<double> to_dense(const csr_matrix& a) {
  std::vector<double> d(static_cast<std::size_t>(a.nrow) * a.ncol, 0.0);
  for (int i = 1; i <= a.nrow; ++i)
    for (int k = a.row_ptr(i); k < a.row_ptr(i + 1); ++k)
      d[(i - 1) * a.ncol + (a.col_ind(k) - 1)] = a.val(k);
  return d;
}

TEST(dirichlet, two_by_two_prescribed_second_dof) {
  for (const bool mask_form : {true, false}) {
    csr_matrix a;
    make_dense(a, 2, {4, 1, 1, 3});
    array1<double> f = arr<double>({1.0, 2.0});
    int ierr = -1;
    // The 99.0 belongs to a free DOF and must be ignored. With u2 = 0.5 the first load becomes 1 -
    // 1 * 0.5 = 0.5, and the second is replaced by 0.5 itself.
    if (mask_form)
      kor::csr_apply_dirichlet_mask(a, f, arr<std::uint8_t>({0, 1}), arr<double>({99.0, 0.5}),
                                    ierr);
    else
      kor::csr_apply_dirichlet(a, f, 2, 0.5, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(to_dense(a), std::vector<double>({4, 0, 0, 1}));
    EXPECT_EQ(f.vec(), std::vector<double>({0.5, 0.5}));
    EXPECT_EQ(a.nnz, 4); // eliminated entries stay in the pattern
    kor::csr_add_value(a, 1, 2, 2.0, ierr);
    EXPECT_EQ(ierr, 0);
  }
}

// Symmetric 5 x 5 matrix with a sparse pattern, an exact solution u* with
// u3 and u5 prescribed, f = K u*: the eliminated system must still be solved by
// u* (its free rows are the original equations with the prescribed columns
// moved to the right), stay symmetric, and the mask form must equal the
// single-DOF form applied in either order.
TEST(dirichlet, mask_equals_repeated_single_dof_and_keeps_exact_solution) {
  const std::vector<double> k = {6,  -1, 0,  -2, 0,  //
                                 -1, 5,  -1, 0,  0,  //
                                 0,  -1, 7,  0,  -3, //
                                 -2, 0,  0,  4,  -1, //
                                 0,  0,  -3, -1, 8};
  const std::vector<double> ustar = {1.0, -2.0, 0.25, 3.0, -0.75};
  array1<double> f0(5, 0.0);
  // Row 4 gives -2 * 1 + 4 * 3 + 0.75 = 10.75; eliminating u5 later takes out the 0.75 and leaves
  // 10, which is what the free columns alone produce.
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      f0(i + 1) += k[i * 5 + j] * ustar[j];
  const array1<std::uint8_t> fixed = arr<std::uint8_t>({0, 0, 1, 0, 1});
  const array1<double> values = arr<double>({0, 0, 0.25, 0, -0.75});

  csr_matrix am;
  make_dense(am, 5, k, true);
  array1<double> fm = f0;
  int ierr = -1;
  kor::csr_apply_dirichlet_mask(am, fm, fixed, values, ierr);
  ASSERT_EQ(ierr, 0);

  const std::vector<double> dm = to_dense(am);
  for (int i = 0; i < 5; ++i) {
    double s = 0;
    for (int j = 0; j < 5; ++j) {
      s += dm[i * 5 + j] * ustar[j];
      EXPECT_EQ(dm[i * 5 + j], dm[j * 5 + i]);
    }
    EXPECT_NEAR(s, fm(i + 1), 1e-13) << "row " << i + 1;
  }

  // DOFs 3 and 5 are coupled by -3, so the order could matter. Whichever goes first clears that
  // coupling, so the second moves nothing into the load already prescribed, and its own load is
  // overwritten by its value.
  for (const std::vector<int>& order : {std::vector<int>{3, 5}, std::vector<int>{5, 3}}) {
    csr_matrix as;
    make_dense(as, 5, k, true);
    array1<double> fs = f0;
    for (int d : order)
      kor::csr_apply_dirichlet(as, fs, d, values(d), ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(to_dense(as), dm);
    for (int i = 1; i <= 5; ++i)
      EXPECT_NEAR(fs(i), fm(i), 1e-13);
  }
}

TEST(dirichlet, zero_values_and_empty_mask_and_repeated_single_dof) {
  csr_matrix a;
  make_dense(a, 3, {2, -1, 0, -1, 2, -1, 0, -1, 2});
  array1<double> f = arr<double>({1.0, 2.0, 3.0});
  int ierr = -1;
  kor::csr_apply_dirichlet_mask(a, f, array1<std::uint8_t>(3, 0), arr<double>({5, 5, 5}), ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(to_dense(a), std::vector<double>({2, -1, 0, -1, 2, -1, 0, -1, 2}));
  EXPECT_EQ(f.vec(), std::vector<double>({1, 2, 3}));

  // A zero prescribed value (a Newton correction) leaves the free loads alone.
  kor::csr_apply_dirichlet_mask(a, f, arr<std::uint8_t>({0, 1, 0}), array1<double>(3, 0.0), ierr);
  EXPECT_EQ(to_dense(a), std::vector<double>({2, 0, 0, 0, 1, 0, 0, 0, 2}));
  EXPECT_EQ(f.vec(), std::vector<double>({1, 0, 3}));

  // DOF 2 is already eliminated, so no coupling is left to move and f(2) stays 0. The second call
  // only replaces 4.0 by -1.5 in f(1).
  kor::csr_apply_dirichlet(a, f, 1, 4.0, ierr);
  kor::csr_apply_dirichlet(a, f, 1, -1.5, ierr);
  EXPECT_EQ(to_dense(a), std::vector<double>({1, 0, 0, 0, 1, 0, 0, 0, 2}));
  EXPECT_EQ(f.vec(), std::vector<double>({-1.5, 0, 3}));
}

TEST(dirichlet, failures_change_nothing) {
  // 3 x 3 with the diagonal of row 3 missing from the pattern.
  const std::vector<double> k = {4, 1, 0, 1, 3, 1, 0, 1, 0};
  csr_matrix sq;
  make_dense(sq, 3, k, true);
  csr_matrix rect;
  int ierr = -1;
  kor::csr_create_pattern(rect, 3, 4, arr<int>({1, 2, 3, 4}), arr<int>({1, 2, 4}), ierr);
  csr_matrix none;

  // One refused call: nrhs, nfixed and nvalues are the array lengths passed in, and dof is read
  // only when mask is false. An empty fixed leaves the whole mask at 0.
  struct fail_case {
    csr_matrix* a;
    bool mask;
    std::size_t nrhs, nfixed, nvalues;
    std::vector<std::uint8_t> fixed;
    int dof;
    const char* message;
  };
  const std::vector<fail_case> cases = {
      {&none, true, 3, 3, 3, {}, 0, "CSR matrix is not allocated"},
      {&none, false, 3, 0, 0, {}, 1, "CSR matrix is not allocated"},
      {&rect, true, 3, 3, 3, {}, 0, "Dirichlet application requires a square CSR matrix"},
      {&rect, false, 3, 0, 0, {}, 1, "Dirichlet application requires a square CSR matrix"},
      {&sq, true, 3, 2, 3, {}, 0, "Dirichlet mask size mismatch"},
      {&sq, true, 2, 3, 3, {}, 0, "Dirichlet mask size mismatch"},
      {&sq, true, 3, 3, 4, {}, 0, "Dirichlet mask size mismatch"},
      {&sq, false, 2, 0, 0, {}, 1, "Dirichlet RHS size mismatch"},
      {&sq, false, 3, 0, 0, {}, 0, "Dirichlet DOF is out of range"},
      {&sq, false, 3, 0, 0, {}, 4, "Dirichlet DOF is out of range"},
      {&sq, false, 3, 0, 0, {}, 3, "Dirichlet DOF has no diagonal entry in CSR pattern"},
      // Rows 1 and 2 are valid fixed rows before the faulty row 3.
      {&sq, true, 3, 3, 3, {1, 1, 1}, 0, "Dirichlet DOF has no diagonal entry in CSR pattern"},
  };
  for (const auto& c : cases) {
    array1<double> f(c.nrhs, 2.0);
    array1<std::uint8_t> fixed(c.nfixed, 0);
    for (std::size_t i = 0; i < c.fixed.size(); ++i)
      fixed(i + 1) = c.fixed[i];
    array1<double> values(c.nvalues, 1.0);
    // The cases share the same matrices, so each one also relies on the earlier refusals having
    // left the values intact.
    const std::vector<double> before = c.a->val.vec();
    ierr = 0;
    if (c.mask)
      kor::csr_apply_dirichlet_mask(*c.a, f, fixed, values, ierr);
    else
      kor::csr_apply_dirichlet(*c.a, f, c.dof, 1.0, ierr);
    EXPECT_EQ(ierr, kor::kor_err_solver) << c.message;
    EXPECT_EQ(last_message(), c.message);
    EXPECT_EQ(c.a->val.vec(), before) << c.message;
    // Loads start at 2.0 while the prescribed values are 1.0, so a row applied before the failure
    // was noticed would show up here.
    EXPECT_EQ(f.vec(), std::vector<double>(c.nrhs, 2.0)) << c.message;
  }
}

} // namespace
