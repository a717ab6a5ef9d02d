#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "linalg/kor_linear_solver_dispatch.hpp"
#include "linalg/kor_sparse_csr_diagnostics.hpp"
#include "support/csr_fixture.hpp"
#include "support/csr_pattern.hpp"

namespace {

using kor::array1;
using kor::control;
using kor::csr_matrix;
using kor_test::csr_from_rows;
using kor_test::dense_residual;
using kor_test::dense_rows;
using kor_test::last_error_message;
using kor_test::vec1;

class linear_dispatch : public ::testing::Test {
protected:
  void SetUp() override { kor::control_set_defaults(); }
  void TearDown() override { kor::control_set_defaults(); }

  struct outcome {
    int ierr = -1;
    int iter = -1;
    double res_norm = -1.0;
  };
  static outcome solve(const csr_matrix& a, const std::vector<double>& b, array1<double>& x,
                       int max_iter = 100, double tol = 1e-12) {
    outcome o;
    kor::linear_solver_solve(a, vec1(b), x, max_iter, tol, o.iter, o.res_norm, o.ierr);
    return o;
  }
  static std::string reason() {
    int cls = 0, ierr = 0;
    std::string text;
    kor::linear_solver_get_fail_info(cls, text, kor::linear_solver_reason_length, ierr);
    return text;
  }
};

// [4 1 0; 1 3 1; 0 1 2], x = (1, 2, 3) gives b = (6, 10, 8).
const dense_rows spd3 = {{4, 1, 0}, {1, 3, 1}, {0, 1, 2}};
const std::vector<double> spd3_b = {6, 10, 8};

TEST_F(linear_dispatch, record_before_any_solve_is_idle) {
  int method = 0, prec = 0, iter = -1, status = -1, ierr = -1, cls = -1;
  double res = -1, init = -1, rel = -1;
  kor::linear_solver_get_stats(method, prec, iter, res, status, ierr);
  EXPECT_EQ(method, 1);
  EXPECT_EQ(prec, 1);
  EXPECT_EQ(iter, 0);
  EXPECT_EQ(res, 0.0);
  EXPECT_EQ(status, kor::ls_status_idle);
  kor::linear_solver_get_diagnostics(cls, init, res, rel, status, ierr);
  EXPECT_EQ(cls, 1);
  std::string text;
  kor::linear_solver_get_fail_info(cls, text, 64, ierr);
  EXPECT_EQ(cls, kor::ls_fail_none);
  EXPECT_EQ(text, "idle");
  EXPECT_EQ(ierr, 0);
}

TEST_F(linear_dispatch, reason_texts_and_failure_classes) {
  struct reason_case {
    int method, failure_class;
    const char* text;
  };
  const std::vector<reason_case> cases = {
      {1, 0, "cg-selected"},
      {2, 0, "bicgstab-selected"},
      {3, 0, "gmres-selected"},
      {4, 0, "dense-selected"},
      {1, 2, "cg-invalid-matrix-class"},
      {1, 1, "cg-linear-nonconvergence"},
      {2, 1, "bicgstab-linear-nonconvergence"},
      {3, 1, "gmres-linear-nonconvergence"},
      {4, 3, "dense-dense-fallback-failure"},
      {3, 5, "gmres-linear-diagnostic-failure"},
      {9, 0, "unknown-selected"},
      {1, 17, "cg-unknown"},
  };
  for (const auto& c : cases) {
    std::string text;
    kor::linear_solver_reason_text(c.method, c.failure_class, text);
    EXPECT_EQ(text, c.text);
  }
  std::string cut;
  kor::linear_solver_reason_text(2, 1, cut, 10);
  EXPECT_EQ(cut, "bicgstab-l");

  struct classify_case {
    int method, matrix_class, failure_class;
  };
  const std::vector<classify_case> classes = {
      {1, 1, 2}, {1, 2, 2}, {1, 3, 2}, {1, 4, 1}, {2, 3, 1}, {2, 4, 1},
      {3, 1, 1}, {4, 4, 3}, {4, 1, 3}, {0, 4, 4}, {5, 4, 4},
  };
  for (const auto& c : classes) {
    EXPECT_EQ(kor::linear_solver_classify_failure(c.method, c.matrix_class), c.failure_class)
        << "method " << c.method << " class " << c.matrix_class;
  }
}

TEST_F(linear_dispatch, refused_configuration_keeps_settings_and_last_solve_values) {
  int ierr = -1;
  kor::linear_solver_configure(4, 0, ierr);
  ASSERT_EQ(ierr, 0);
  csr_matrix a;
  csr_from_rows(a, spd3);
  array1<double> x(3, 0.0);
  const auto solved = solve(a, spd3_b, x);
  ASSERT_EQ(solved.ierr, 0);

  struct config_case {
    int method, preconditioner;
    const char* message;
    const char* reason;
  };
  const std::vector<config_case> cases = {
      {5, 1, "invalid linear solver method", "invalid-method-linear-configuration-failure"},
      {0, 9, "invalid linear solver method", "invalid-method-linear-configuration-failure"},
      {1, 4, "invalid linear preconditioner",
       "invalid-preconditioner-linear-configuration-failure"},
      {2, -1, "invalid linear preconditioner",
       "invalid-preconditioner-linear-configuration-failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    kor::linear_solver_configure(c.method, c.preconditioner, ierr);
    EXPECT_EQ(ierr, kor::kor_err_solver);
    EXPECT_EQ(last_error_message(), c.message);
    int method = 0, prec = -1, iter = 0, status = 0;
    double res = 0;
    kor::linear_solver_get_settings(method, prec, ierr);
    EXPECT_EQ(method, 4);
    EXPECT_EQ(prec, 0);
    kor::linear_solver_get_stats(method, prec, iter, res, status, ierr);
    EXPECT_EQ(status, kor::ls_status_failed);
    EXPECT_EQ(control.linsol_last_fail_class, kor::ls_fail_configuration);
    EXPECT_EQ(reason(), c.reason);
    // The rest of the record is still the dense solve's.
    EXPECT_EQ(method, 4);
    EXPECT_EQ(iter, 3);
    EXPECT_EQ(res, solved.res_norm);
    EXPECT_EQ(control.linear_solver_last_matrix_class, 4);
  }
  int cls = 0;
  std::string text;
  kor::linear_solver_get_fail_info(cls, text, 10, ierr);
  EXPECT_EQ(cls, 4);
  EXPECT_EQ(text, "invalid-pr");
}

TEST_F(linear_dispatch, dense_solve_records_its_outcome) {
  int ierr = -1;
  kor::linear_solver_configure(kor::lsolver_dense, kor::lprecond_none, ierr);
  csr_matrix a;
  csr_from_rows(a, spd3);
  array1<double> x(3, 0.0);
  const auto o = solve(a, spd3_b, x);
  ASSERT_EQ(o.ierr, 0);
  EXPECT_NEAR(x(1), 1.0, 1e-14);
  EXPECT_NEAR(x(2), 2.0, 1e-14);
  EXPECT_NEAR(x(3), 3.0, 1e-14);
  EXPECT_EQ(o.iter, 3);
  EXPECT_EQ(o.res_norm, dense_residual(spd3, spd3_b, x));
  int cls = 0, status = 0;
  double init = 0, fin = 0, rel = 0;
  kor::linear_solver_get_diagnostics(cls, init, fin, rel, status, ierr);
  EXPECT_EQ(cls, kor::csr_class_spd_cand);
  EXPECT_DOUBLE_EQ(init, std::sqrt(36.0 + 100.0 + 64.0)); // ||b|| from x = 0
  EXPECT_EQ(fin, o.res_norm);
  EXPECT_DOUBLE_EQ(rel, fin / std::sqrt(200.0));
  EXPECT_EQ(status, kor::ls_status_converged);
  EXPECT_EQ(control.linear_solver_last_method, 4);
  EXPECT_EQ(control.linear_solver_last_prec, 0);
  EXPECT_EQ(reason(), "dense-selected");
}

TEST_F(linear_dispatch, failed_method_keeps_its_error_after_the_final_audit) {
  int ierr = -1;
  kor::linear_solver_configure(kor::lsolver_dense, kor::lprecond_none, ierr);
  const dense_rows singular = {{1, 2}, {2, 4}};
  csr_matrix a;
  csr_from_rows(a, singular);
  array1<double> x = vec1({1, 1});
  const auto o = solve(a, {1, 0}, x);
  EXPECT_EQ(o.ierr, kor::kor_err_solver);
  EXPECT_EQ(kor::error_last_code(), kor::kor_err_solver);
  EXPECT_EQ(last_error_message(), "dense solver encountered singular final pivot");
  EXPECT_EQ(x(1), 1.0);
  EXPECT_EQ(o.iter, 0);
  // The audit measured the untouched x: b - A x = (1 - 3, 0 - 6).
  EXPECT_DOUBLE_EQ(o.res_norm, std::sqrt(4.0 + 36.0));
  EXPECT_EQ(control.linear_solver_last_status, kor::ls_status_failed);
  EXPECT_EQ(control.linsol_last_fail_class, kor::ls_fail_dense_fallback);
  EXPECT_EQ(control.linear_solver_last_matrix_class, kor::csr_class_spd_cand);
  EXPECT_EQ(reason(), "dense-dense-fallback-failure");
}

TEST_F(linear_dispatch, failures_before_the_method_are_diagnostic) {
  {
    csr_matrix a; // never created
    array1<double> x(2, 0.0);
    const auto o = solve(a, {1, 1}, x);
    EXPECT_EQ(o.ierr, kor::kor_err_solver);
    EXPECT_EQ(last_error_message(), "CSR diagnostics received empty matrix");
    EXPECT_EQ(o.iter, 0);
    EXPECT_EQ(o.res_norm, 0.0);
    EXPECT_EQ(control.linear_solver_last_status, kor::ls_status_failed);
    EXPECT_EQ(control.linsol_last_fail_class, kor::ls_fail_diagnostic);
    EXPECT_EQ(control.linear_solver_last_matrix_class, 1);
    EXPECT_EQ(control.linear_solver_initial_resid, 0.0);
    EXPECT_EQ(reason(), "csr-analysis-failure");
  }
  {
    csr_matrix a;
    csr_from_rows(a, spd3);
    array1<double> x(3, 0.0);
    const auto o = solve(a, {1, 1}, x);
    EXPECT_EQ(o.ierr, kor::kor_err_solver);
    EXPECT_EQ(last_error_message(), "CSR residual vector size mismatch");
    EXPECT_EQ(o.res_norm, 0.0);
    EXPECT_EQ(control.linsol_last_fail_class, kor::ls_fail_diagnostic);
    EXPECT_EQ(control.linear_solver_last_matrix_class, 4);
    EXPECT_EQ(reason(), "initial-residual-audit-failure");
  }
}

TEST_F(linear_dispatch, unknown_method_code_fails_and_still_audits_x) {
  control.linear_solver_method = 7; // written past configure, as a bad setting would be
  csr_matrix a;
  csr_from_rows(a, spd3);
  array1<double> x = vec1({1, 2, 0});
  const auto o = solve(a, spd3_b, x);
  EXPECT_EQ(o.ierr, kor::kor_err_solver);
  EXPECT_EQ(last_error_message(), "unknown linear solver method");
  EXPECT_EQ(o.iter, 0);
  EXPECT_EQ(x(3), 0.0);
  EXPECT_DOUBLE_EQ(o.res_norm, std::sqrt(0.0 + 9.0 + 36.0)); // b - A x = (0, 3, 6)
  EXPECT_EQ(control.linsol_last_fail_class, kor::ls_fail_configuration);
  EXPECT_EQ(control.linear_solver_last_method, 7);
  EXPECT_EQ(reason(), "unknown-linear-solver-method");
}

TEST_F(linear_dispatch, default_cg_solves_spd_and_reports_the_true_residual) {
  csr_matrix a;
  csr_from_rows(a, spd3);
  array1<double> x(3, 0.0);
  const auto o = solve(a, spd3_b, x, 50, 1e-12);
  ASSERT_EQ(o.ierr, 0);
  EXPECT_NEAR(x(1), 1.0, 1e-10);
  EXPECT_NEAR(x(3), 3.0, 1e-10);
  EXPECT_DOUBLE_EQ(o.res_norm, dense_residual(spd3, spd3_b, x));
  EXPECT_EQ(control.linear_solver_last_status, kor::ls_status_converged);
  EXPECT_EQ(control.linsol_last_fail_class, kor::ls_fail_none);
  EXPECT_EQ(control.linear_solver_last_matrix_class, kor::csr_class_spd_cand);
  EXPECT_EQ(control.linear_solver_last_iter, o.iter);
  EXPECT_EQ(reason(), "cg-selected");
}

TEST_F(linear_dispatch, cg_failure_is_classified_by_matrix_class_and_keeps_its_error) {
  struct cg_fail_case {
    const char* name;
    dense_rows a;
    int max_iter;
    int matrix_class, failure_class;
    const char* reason;
    const char* message;
  };
  const std::vector<cg_fail_case> cases = {
      // Negative diagonal: class 3; with Jacobi r.z = 1/(-1) + 1/2 < 0.
      {"symmetric with a negative diagonal",
       {{-1, 0}, {0, 2}},
       50,
       3,
       2,
       "cg-invalid-matrix-class",
       "CG solver detected invalid preconditioned residual"},
      // SPD candidate needing three iterations, given one.
      {"spd candidate, too few iterations", spd3, 1, 4, 1, "cg-linear-nonconvergence",
       "CG solver did not converge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    csr_matrix a;
    csr_from_rows(a, c.a);
    const std::vector<double> b(c.a.size(), 1.0);
    array1<double> x(c.a.size(), 0.0);
    const auto o = solve(a, b, x, c.max_iter, 1e-12);
    EXPECT_EQ(o.ierr, kor::kor_err_solver);
    // The final audit succeeded after CG failed; the store still has CG's failure.
    EXPECT_EQ(kor::error_last_code(), kor::kor_err_solver);
    EXPECT_EQ(last_error_message(), c.message);
    EXPECT_DOUBLE_EQ(o.res_norm, dense_residual(c.a, b, x));
    EXPECT_EQ(control.linear_solver_last_matrix_class, c.matrix_class);
    EXPECT_EQ(control.linsol_last_fail_class, c.failure_class);
    EXPECT_EQ(control.linear_solver_last_status, kor::ls_status_failed);
    EXPECT_EQ(reason(), c.reason);
  }
}

// A 4 x 5 grid Laplacian with a small shift: symmetric positive definite,
// built from the stencil, with b = A x_exact for a known x_exact.
TEST_F(linear_dispatch, every_method_solves_the_same_spd_system_to_the_tolerance) {
  const int nx = 4, ny = 5, n = nx * ny;
  dense_rows rows(n, std::vector<double>(n, 0.0));
  auto id = [&](int i, int j) { return j * nx + i; };
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      const int r = id(i, j);
      rows[r][r] = 4.1;
      if (i > 0) rows[r][id(i - 1, j)] = -1.0;
      if (i + 1 < nx) rows[r][id(i + 1, j)] = -1.0;
      if (j > 0) rows[r][id(i, j - 1)] = -1.0;
      if (j + 1 < ny) rows[r][id(i, j + 1)] = -1.0;
    }
  }
  std::vector<double> x_exact(n), b(n, 0.0);
  for (int k = 0; k < n; ++k)
    x_exact[k] = std::cos(0.3 * k) + 0.1 * k;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c)
      b[r] += rows[r][c] * x_exact[c];
  }
  csr_matrix a;
  csr_from_rows(a, rows);
  double bnorm = 0.0;
  for (double v : b)
    bnorm += v * v;
  bnorm = std::sqrt(bnorm);
  const double tol = 1e-10;

  struct method_case {
    int method, preconditioner;
    const char* reason;
  };
  const std::vector<method_case> methods = {
      {kor::lsolver_dense, kor::lprecond_none, "dense-selected"},
      {kor::lsolver_cg, kor::lprecond_none, "cg-selected"},
      {kor::lsolver_cg, kor::lprecond_jacobi, "cg-selected"},
      {kor::lsolver_bicgstab, kor::lprecond_ilu0, "bicgstab-selected"},
      {kor::lsolver_bicgstab, kor::lprecond_gauss_seidel, "bicgstab-selected"},
      {kor::lsolver_gmres, kor::lprecond_jacobi, "gmres-selected"},
  };
  for (const auto& m : methods) {
    SCOPED_TRACE(m.reason);
    int ierr = -1;
    kor::linear_solver_configure(m.method, m.preconditioner, ierr);
    ASSERT_EQ(ierr, 0);
    array1<double> x(n, 0.0);
    const auto o = solve(a, b, x, n, tol);
    ASSERT_EQ(o.ierr, 0) << last_error_message();
    EXPECT_EQ(reason(), m.reason);
    EXPECT_LE(o.res_norm, tol * bnorm);
    // The smallest eigenvalue is 4.1 - 2 cos(pi/5) - 2 cos(pi/6) = 0.75, so
    // ||x - x_exact|| <= ||r|| / 0.75.
    double err = 0.0;
    for (int k = 0; k < n; ++k)
      err += (x(k + 1) - x_exact[k]) * (x(k + 1) - x_exact[k]);
    EXPECT_LE(std::sqrt(err), o.res_norm / 0.75 + 1e-14);
  }
}

// A right-hand side of 1e160 squares to more than the largest double: the
// norms overflow, and a method whose test "residual <= tol |b|" then holds
// for any x must not report convergence. The iterative methods fail in the
// dispatch, the dense one refuses the overflow itself; none reports success.
TEST_F(linear_dispatch, solution_or_residual_that_is_not_finite_is_a_failure) {
  csr_matrix a;
  csr_from_rows(a, spd3);
  const std::vector<double> b = {6e160, 1e161, 8e160};
  for (const int method : {kor::lsolver_cg, kor::lsolver_bicgstab, kor::lsolver_gmres}) {
    SCOPED_TRACE(method);
    int ierr = -1;
    kor::linear_solver_configure(method, kor::lprecond_jacobi, ierr);
    ASSERT_EQ(ierr, 0);
    array1<double> x(3, 0.0);
    const auto o = solve(a, b, x);
    EXPECT_EQ(o.ierr, kor::kor_err_solver);
    EXPECT_EQ(last_error_message(), "linear solver solution or residual is not finite");
    EXPECT_EQ(control.linear_solver_last_status, kor::ls_status_failed);
    EXPECT_NE(control.linsol_last_fail_class, kor::ls_fail_none);
  }
  // Scaled down the same system solves: the failure is the overflow alone.
  array1<double> x(3, 0.0);
  const auto o = solve(a, {6e150, 1e151, 8e150}, x);
  EXPECT_EQ(o.ierr, 0) << last_error_message();
}

// The dense solver's fit and work are those of its band: a tridiagonal
// system of 200,000 equations (a full table of 320 GB) fits, at a work
// linear in n; a band as wide as a matrix past the memory does not.
TEST_F(linear_dispatch, dense_fit_and_work_follow_the_band) {
  const int n = 200000;
  std::vector<std::vector<int>> rows(static_cast<std::size_t>(n) + 1);
  for (int i = 1; i <= n; ++i)
    for (int j = std::max(1, i - 1); j <= std::min(n, i + 1); ++j)
      rows[static_cast<std::size_t>(i)].push_back(j);
  csr_matrix a;
  int ierr = -1;
  kor_test::csr_from_rows(a, n, rows, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_TRUE(kor::linear_solver_dense_fits(a));
  const double work = kor::linear_solver_dense_work(a);
  EXPECT_GT(work, 0.0);
  EXPECT_LT(work, 100.0 * n);

  csr_matrix wide;
  ASSERT_NO_FATAL_FAILURE(
      kor_test::csr_diagonal_full_band(wide, kor_test::order_past_the_memory(), 2.0, 2.0));
  EXPECT_FALSE(kor::linear_solver_dense_fits(wide));
  EXPECT_EQ(kor::linear_solver_dense_work(wide), 0.0);
  EXPECT_FALSE(kor::linear_solver_dense_fits(csr_matrix{}));
}

} // namespace

// A solve is a solution only when its true residual meets the tolerance:
// the direct solve of the Wilkinson matrix is refused with the residual it
// reached, and GMRES solves the same system.
TEST_F(linear_dispatch, a_solve_whose_true_residual_misses_its_tolerance_is_a_failure) {
  const int n = 60;
  csr_matrix a;
  csr_from_rows(a, kor_test::wilkinson(n));
  std::vector<double> b(n);
  for (int i = 0; i < n; ++i)
    b[i] = std::sin(1.0 + i);
  int ierr = -1;
  kor::linear_solver_configure(kor::lsolver_dense, kor::lprecond_none, ierr);
  ASSERT_EQ(ierr, 0);
  array1<double> x(n, 0.0);
  auto o = solve(a, b, x);
  EXPECT_EQ(o.ierr, kor::kor_err_solver);
  EXPECT_EQ(last_error_message().rfind("dense true relative residual ",
                                       0),
            0u)
      << last_error_message();
  EXPECT_GT(control.linear_solver_relative_resid, kor::linear_solver_required_residual(
                                                      kor::lsolver_dense, 1e-12));
  EXPECT_EQ(control.linear_solver_last_status, kor::ls_status_failed);
  EXPECT_EQ(reason(), "dense-dense-fallback-failure");

  kor::linear_solver_configure(kor::lsolver_gmres, kor::lprecond_none, ierr);
  x.fill(0.0);
  o = solve(a, b, x, 200, 1e-12);
  ASSERT_EQ(o.ierr, 0) << last_error_message();
  EXPECT_LE(o.res_norm, 1e-12 * std::max(1.0, std::sqrt(std::inner_product(
                                                  b.begin(), b.end(), b.begin(), 0.0))));
}

namespace {

// Q diag(d) Q^T with Q the reflection I - 2 v v^T / v^T v and d spread
// evenly in log from 1 to lmin: symmetric positive definite of condition
// 1 / lmin, with no entry small.
dense_rows reflected_spd(int n, double lmin) {
  std::vector<double> v(static_cast<std::size_t>(n));
  double vv = 0.0;
  for (int i = 0; i < n; ++i) {
    v[i] = 1.0 + 0.37 * i + std::sin(3.0 * i);
    vv += v[i] * v[i];
  }
  auto q = [&](int i, int k) { return (i == k ? 1.0 : 0.0) - 2.0 * v[i] * v[k] / vv; };
  dense_rows rows(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k)
        s += q(i, k) * std::pow(lmin, k / (n - 1.0)) * q(j, k);
      rows[i][j] = s;
      rows[j][i] = s;
    }
  return rows;
}

} // namespace

// Started far from the answer (x0 ~ 1e13, x ~ 1) on a matrix of condition
// 1e14, each CG round ends with its recurrence residual within the
// tolerance and a true one some thousand times lower than it started, the
// round-off of the start it came from: the solve goes on from where it
// stands, round after round (four here), until the true residual is met.
TEST_F(linear_dispatch, cg_goes_on_from_its_true_residual_while_each_round_lowers_it) {
  const int n = 8;
  const dense_rows rows = reflected_spd(n, 1e-14);
  std::vector<double> b(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      b[i] += rows[i][j] * std::sin(2.0 + j);
  csr_matrix a;
  csr_from_rows(a, rows);
  int ierr = -1;
  kor::linear_solver_configure(kor::lsolver_cg, kor::lprecond_none, ierr);
  ASSERT_EQ(ierr, 0);
  array1<double> x(n, 0.0);
  for (int i = 1; i <= n; ++i)
    x(i) = 1e13 * std::cos(2.0 * i);
  const double tol = 1e-14;
  const auto o = solve(a, b, x, 100 * n, tol);
  ASSERT_EQ(o.ierr, 0) << last_error_message();
  const double bn = std::sqrt(std::inner_product(b.begin(), b.end(), b.begin(), 0.0));
  EXPECT_LE(dense_residual(rows, b, x), tol * std::max(1.0, bn));
  EXPECT_EQ(reason(), "cg-selected");
  EXPECT_LT(o.iter, 100 * n);
}

// The stiff spring chain: no x in doubles has a true residual of 1e-10, so
// the rounds stop as soon as one fails to lower it, far inside the
// iteration limit, there within the round-off floor of the residual itself:
// CG's answer is a solution, the one a direct solve gives, and the record
// says where it stopped.
TEST_F(linear_dispatch, cg_whose_rounds_stop_at_the_residuals_round_off_floor_is_a_solution) {
  const int n = 50;
  const dense_rows rows = kor_test::stiff_spring_chain(n);
  const std::vector<double> b = kor_test::sine_load(n);
  csr_matrix a;
  csr_from_rows(a, rows);
  array1<double> x(n, 0.0);
  const int limit = 100 * n;
  const auto o = solve(a, b, x, limit, 1e-10);
  ASSERT_EQ(o.ierr, 0) << last_error_message();
  EXPECT_GT(control.linear_solver_relative_resid, 1e-10);
  EXPECT_LT(o.iter, limit / 10);
  EXPECT_EQ(reason(), "cg-stopped-at-roundoff-floor");
  EXPECT_EQ(control.linear_solver_last_status, kor::ls_status_converged);
  const double floor_norm = kor::linear_solver_residual_floor(a, vec1(b), x);
  EXPECT_EQ(control.linear_solver_last_floor, floor_norm);
  EXPECT_LE(dense_residual(rows, b, x), floor_norm);

  int ierr = -1;
  kor::linear_solver_configure(kor::lsolver_dense, kor::lprecond_none, ierr);
  array1<double> xd(n, 0.0);
  ASSERT_EQ(solve(a, b, xd).ierr, 0) << last_error_message();
  EXPECT_EQ(reason(), "dense-selected");
  EXPECT_EQ(control.linear_solver_last_floor, 0.0);
  double diff = 0.0, size = 0.0;
  for (int i = 1; i <= n; ++i) {
    diff = std::max(diff, std::fabs(x(i) - xd(i)));
    size = std::max(size, std::fabs(xd(i)));
  }
  EXPECT_LE(diff, 1e-9 * size);
}

// The floor row by row, gamma_(k+1) (|b_i| + (|A| |x|)_i): on a diagonal
// matrix (k = 1) in closed form; an x a millionth off the answer leaves a
// residual far above it, so rounds stalled there would not stop at it.
TEST_F(linear_dispatch, residual_floor_is_the_round_off_bound_of_the_residual) {
  const dense_rows rows = {{4e6, 0, 0}, {0, -2, 0}, {0, 0, 1e-3}};
  const std::vector<double> b = {8e6, 1, -3e-3};
  csr_matrix a;
  csr_from_rows(a, rows);
  array1<double> x = vec1({2, -0.5, -3});
  const double u = 0x1p-53;
  const double g = 2 * u / (1 - 2 * u);
  const double f[3] = {g * 16e6, g * 2, g * 6e-3};
  EXPECT_DOUBLE_EQ(kor::linear_solver_residual_floor(a, vec1(b), x),
                   std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]));

  const int n = 50;
  const dense_rows chain = kor_test::stiff_spring_chain(n);
  const std::vector<double> bc = kor_test::sine_load(n);
  csr_from_rows(a, chain);
  int ierr = -1;
  kor::linear_solver_configure(kor::lsolver_dense, kor::lprecond_none, ierr);
  array1<double> xd(n, 0.0);
  ASSERT_EQ(solve(a, bc, xd).ierr, 0) << last_error_message();
  EXPECT_LE(dense_residual(chain, bc, xd), kor::linear_solver_residual_floor(a, vec1(bc), xd));
  for (int i = 1; i <= n; ++i)
    xd(i) *= 1.0 + 1e-6 * std::cos(1.0 * i);
  EXPECT_GT(dense_residual(chain, bc, xd),
            1e3 * kor::linear_solver_residual_floor(a, vec1(bc), xd));
}

// A chain of unit springs held by one of 1e-12: x is some 1e12 times b, and
// the rounds stop at a floor that lies above what a direct solve must reach;
// CG hands over as any miss does.
TEST_F(linear_dispatch, cg_stopped_at_a_floor_above_the_direct_solves_bound_fails) {
  const int n = 50;
  const dense_rows rows = kor_test::held_spring_chain(n);
  const std::vector<double> b = kor_test::sine_load(n);
  csr_matrix a;
  csr_from_rows(a, rows);
  array1<double> x(n, 0.0);
  const auto o = solve(a, b, x, 100 * n, 1e-10);
  EXPECT_EQ(o.ierr, kor::kor_err_solver);
  EXPECT_LT(o.iter, 100 * n);
  EXPECT_LE(dense_residual(rows, b, x), kor::linear_solver_residual_floor(a, vec1(b), x));
  EXPECT_EQ(last_error_message().rfind("cg true relative residual ", 0), 0u)
      << last_error_message();
  EXPECT_EQ(reason(), "cg-linear-nonconvergence");
  EXPECT_EQ(control.linear_solver_last_floor, 0.0);
}

namespace {

// A free chain of n unit springs whose every node carries a mass term m (a
// body held by nothing but its inertia, as a Newmark step sees it), and the
// load that gives it x = 1e6 + 1e-5 sin(i): drifting far as a whole, bent
// so little that the springs carry what the mass terms do, a load some
// 1e11 times smaller than |A| |x|. The sum runs in long double so that b is that of x to the
// last bit.
struct inertia_held_chain {
  dense_rows rows;
  std::vector<double> b, x;
};
inertia_held_chain inertia_held(int n, double m) {
  inertia_held_chain c;
  c.rows.assign(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
  c.x.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    c.rows[i][i] = m + (i > 0 ? 1.0 : 0.0) + (i + 1 < n ? 1.0 : 0.0);
    if (i + 1 < n) c.rows[i][i + 1] = c.rows[i + 1][i] = -1.0;
    c.x[i] = 1e6 + 1e-5 * std::sin(1.0 * i);
  }
  c.b.assign(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i) {
    long double s = 0.0L;
    for (int j = 0; j < n; ++j)
      s += static_cast<long double>(c.rows[i][j]) * c.x[j];
    c.b[i] = static_cast<double>(s);
  }
  return c;
}

} // namespace

// Held by mass terms 2e-12 of its springs, the chain's direct solve is
// right to some 1e-5 yet misses 1e-5 of its load by round-off: refused as it
// stands, and a solution at its round-off floor once refined (as a Newton
// correction asks), x then the one the load was made from. The Wilkinson
// matrix's x, made by the growth of its elimination, moves by more than its
// bound when refined: refused either way.
TEST_F(linear_dispatch, a_dense_solve_short_by_round_off_alone_is_a_solution_once_refined) {
  int ierr = -1;
  kor::linear_solver_configure(kor::lsolver_dense, kor::lprecond_none, ierr);
  ASSERT_EQ(ierr, 0);
  const int n = 40;
  const inertia_held_chain held = inertia_held(n, 2e-12);
  csr_matrix a;
  csr_from_rows(a, held.rows);
  array1<double> x(n, 0.0);
  auto o = solve(a, held.b, x);
  EXPECT_EQ(o.ierr, kor::kor_err_solver);
  EXPECT_EQ(last_error_message().rfind("dense true relative residual ", 0), 0u)
      << last_error_message();
  const auto refined = [&](const std::vector<double>& b) {
    x.fill(0.0);
    kor::linear_solver_solve(a, vec1(b), x, 100, 1e-12, o.iter, o.res_norm, o.ierr, nullptr, true);
  };
  refined(held.b);
  ASSERT_EQ(o.ierr, 0) << last_error_message();
  EXPECT_EQ(reason(), "dense-stopped-at-roundoff-floor");
  EXPECT_EQ(control.linear_solver_last_status, kor::ls_status_converged);
  const double bn =
      std::sqrt(std::inner_product(held.b.begin(), held.b.end(), held.b.begin(), 0.0));
  EXPECT_GT(dense_residual(held.rows, held.b, x), 1e-5 * bn);
  EXPECT_LE(dense_residual(held.rows, held.b, x), control.linear_solver_last_floor);
  for (int i = 1; i <= n; ++i)
    EXPECT_NEAR(x(i), held.x[i - 1], 1e-4 * held.x[i - 1]) << i;

  const int m = 60;
  csr_from_rows(a, kor_test::wilkinson(m));
  std::vector<double> b(m);
  for (int i = 0; i < m; ++i)
    b[i] = std::sin(1.0 + i);
  x = array1<double>(m, 0.0);
  refined(b);
  EXPECT_EQ(o.ierr, kor::kor_err_solver);
  EXPECT_EQ(reason(), "dense-dense-fallback-failure");
  EXPECT_EQ(control.linear_solver_last_floor, 0.0);
}
