#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_system.hpp"
#include "linalg/kor_linear_solver_iterative.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "support/csr_fixture.hpp"

namespace {

using kor::array1;
using kor::csr_matrix;

constexpr int p_none = kor::lprecond_none, p_jacobi = kor::lprecond_jacobi,
              p_gs = kor::lprecond_gauss_seidel, p_ilu = kor::lprecond_ilu0;

std::string last_message() {
  int code = 0, ierr = 0;
  std::string msg;
  kor::kor_get_last_error(code, msg, ierr);
  return msg;
}

array1<double> vec(std::initializer_list<double> v) {
  array1<double> a(v.size());
  std::size_t i = 1;
  for (double x : v)
    a(i++) = x;
  return a;
}

// CSR matrix from a dense row-major n x n matrix; zeros are left out of the
// pattern, except on the diagonal when keep_diag.
void from_dense(csr_matrix& a, int n, const std::vector<double>& d, bool keep_diag = true) {
  array1<int> rp(static_cast<std::size_t>(n) + 1);
  std::vector<int> cols;
  std::vector<double> vals;
  rp(1) = 1;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double v = d[i * n + j];
      if (v != 0.0 || std::signbit(v) || (keep_diag && i == j)) {
        cols.push_back(j + 1);
        vals.push_back(v);
      }
    }
    rp(i + 2) = static_cast<int>(cols.size()) + 1;
  }
  array1<int> ci(cols.size());
  ci.vec() = cols;
  int ierr = -1;
  kor::csr_create_pattern(a, n, n, rp, ci, ierr);
  ASSERT_EQ(ierr, 0);
  a.val.vec() = vals;
}

// tridiag(lo, mid, up) of order n.
void tridiag(csr_matrix& a, int n, double lo, double mid, double up) {
  std::vector<double> d(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    d[i * n + i] = mid;
    if (i > 0) d[i * n + i - 1] = lo;
    if (i + 1 < n) d[i * n + i + 1] = up;
  }
  from_dense(a, n, d);
}

array1<double> matvec(const csr_matrix& a, const array1<double>& x) {
  array1<double> y(static_cast<std::size_t>(a.nrow));
  int ierr = -1;
  kor::csr_matvec(a, x, y, ierr);
  return y;
}

double residual(const csr_matrix& a, const array1<double>& b, const array1<double>& x) {
  const array1<double> ax = matvec(a, x);
  double s = 0;
  for (std::size_t i = 1; i <= b.size(); ++i)
    s += (b(i) - ax(i)) * (b(i) - ax(i));
  return std::sqrt(s);
}

enum class method { cg, gmres, bicgstab };

void solve(method m, const csr_matrix& a, const array1<double>& b, array1<double>& x, int max_iter,
           double tol, int& iter, double& res, int& ierr, int prec) {
  switch (m) {
  case method::cg:
    kor::linear_cg_solve(a, b, x, max_iter, tol, iter, res, ierr, prec);
    break;
  case method::gmres:
    kor::linear_gmres_solve(a, b, x, max_iter, tol, iter, res, ierr, prec);
    break;
  case method::bicgstab:
    kor::linear_bicgstab_solve(a, b, x, max_iter, tol, iter, res, ierr, prec);
    break;
  }
}

// ---- system check and preconditioners ------------------------------------

TEST(linear_system_check, reports_first_fault_headed_by_solver_name) {
  csr_matrix empty, rect, sq;
  int ierr = -1;
  kor::csr_create_pattern(
      rect, 2, 3,
      [] {
        array1<int> r(3);
        r(1) = 1;
        r(2) = 2;
        r(3) = 3;
        return r;
      }(),
      [] {
        array1<int> c(2);
        c(1) = 1;
        c(2) = 3;
        return c;
      }(),
      ierr);
  tridiag(sq, 2, -1, 2, -1);
  struct check_case {
    const csr_matrix* a;
    std::size_t nb, nx;
    int max_iter;
    double tol;
    const char* message; // nullptr: passes
  };
  const std::vector<check_case> cases = {
      {&empty, 0, 0, 0, 0.0, "GMRES solver received an empty matrix"},
      {&rect, 2, 3, 0, 0.0, "GMRES solver requires a square matrix"},
      {&sq, 3, 2, 10, 1e-8, "GMRES solver vector size mismatch"},
      {&sq, 2, 1, 10, 1e-8, "GMRES solver vector size mismatch"},
      {&sq, 2, 2, 0, 0.0, "GMRES solver max_iter must be positive"},
      {&sq, 2, 2, 10, 0.0, "GMRES solver tolerance must be positive"},
      {&sq, 2, 2, 10, -1.0, "GMRES solver tolerance must be positive"},
      {&sq, 2, 2, 10, std::nan(""), nullptr},
  };
  for (const auto& c : cases) {
    array1<double> b(c.nb), x(c.nx);
    kor::validate_linear_system(*c.a, b, x, c.max_iter, c.tol, "GMRES  ", ierr);
    if (c.message) {
      EXPECT_EQ(ierr, kor::kor_err_solver);
      EXPECT_EQ(last_message(), c.message);
    } else {
      EXPECT_EQ(ierr, 0);
    }
  }
}

TEST(preconditioners, one_by_one_system_gives_r_over_diagonal) {
  csr_matrix a;
  from_dense(a, 1, {4.0});
  for (int code : {p_none, p_jacobi, p_gs, p_ilu}) {
    array1<double> d(1), ilu(1), r = vec({8.0}), z(1);
    array1<int> pos(1);
    int ierr = -1;
    kor::build_preconditioner(a, code, d, ierr, &ilu, &pos);
    ASSERT_EQ(ierr, 0);
    kor::apply_preconditioner(a, code, d, r, z, ierr, &ilu, &pos);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(z(1), code == p_none ? 8.0 : 2.0) << "code " << code;
    EXPECT_EQ(r(1), 8.0);
  }
}

TEST(preconditioners, zero_or_absent_diagonal_falls_back_or_fails) {
  // Row 2 has a zero diagonal stored; row 3 of the second matrix has none.
  csr_matrix zero_diag, no_diag;
  from_dense(zero_diag, 3, {2, 0, 0, 1, 0, 0, 0, 1, 4});
  from_dense(no_diag, 3, {2, 0, 0, 1, 3, 0, 0, 1, 0}, false);
  const array1<double> r = vec({2.0, 5.0, 8.0});
  array1<double> d(3), z(3);
  int ierr = -1;
  kor::build_preconditioner(zero_diag, p_jacobi, d, ierr);
  kor::apply_preconditioner(zero_diag, p_jacobi, d, r, z, ierr);
  EXPECT_EQ(z.vec(), std::vector<double>({1.0, 5.0, 2.0}));
  // Gauss-Seidel: row 2 takes r(2) alone, without -a21 z1; row 3 uses z2 = 5.
  kor::apply_preconditioner(zero_diag, p_gs, d, r, z, ierr);
  EXPECT_EQ(z.vec(), std::vector<double>({1.0, 5.0, (8.0 - 5.0) / 4.0}));

  array1<double> ilu(static_cast<std::size_t>(no_diag.nnz));
  array1<int> pos(3);
  kor::build_preconditioner(no_diag, p_ilu, d, ierr, &ilu, &pos);
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(last_message(), "ILU0 preconditioner requires complete diagonal");
}

TEST(preconditioners, ilu0_pivot_floor) {
  const double f = std::ldexp(1.0, -26);
  struct pivot_case {
    double in, out;
  };
  for (const pivot_case c : {pivot_case{-1e-10, -f}, pivot_case{0.0, f}, pivot_case{-0.0, f},
                             pivot_case{f, f}, pivot_case{-f, -f}, pivot_case{1e-7, 1e-7}}) {
    csr_matrix a;
    from_dense(a, 1, {c.in});
    array1<double> ilu(1);
    array1<int> pos(1);
    int ierr = -1;
    kor::build_ilu0_factor(a, ilu, pos, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(ilu(1), c.out) << c.in;
    EXPECT_FALSE(std::signbit(ilu(1)) != (c.out < 0)) << c.in;
  }
  // A pivot that vanishes in the elimination: [1 1; 1 1] gives u22 = 0, floored.
  csr_matrix a;
  from_dense(a, 2, {1, 1, 1, 1});
  array1<double> ilu(4);
  array1<int> pos(2);
  int ierr = -1;
  kor::build_ilu0_factor(a, ilu, pos, ierr);
  EXPECT_EQ(ilu.vec(), std::vector<double>({1, 1, 1, f}));
  EXPECT_EQ(pos.vec(), std::vector<int>({1, 4}));
}

TEST(preconditioners, gauss_seidel_and_ilu0_are_exact_where_no_fill_arises) {
  // Lower triangular: one forward sweep solves A z = r.
  csr_matrix lower;
  from_dense(lower, 3, {2, 0, 0, -1, 4, 0, 3, 0.5, -5});
  // Nonsymmetric tridiagonal: ILU(0) is the exact LU factorisation.
  csr_matrix tri;
  tridiag(tri, 6, -1.0, 3.0, -2.0);
  struct exact_case {
    const csr_matrix* a;
    int code;
  };
  for (const exact_case c : {exact_case{&lower, p_gs}, exact_case{&tri, p_ilu}}) {
    const std::size_t n = static_cast<std::size_t>(c.a->nrow);
    array1<double> d(n), ilu(static_cast<std::size_t>(c.a->nnz)), r(n), z(n);
    array1<int> pos(n);
    for (std::size_t i = 1; i <= n; ++i)
      r(i) = std::sin(static_cast<double>(i)) + 2.0;
    int ierr = -1;
    kor::build_preconditioner(*c.a, c.code, d, ierr, &ilu, &pos);
    kor::apply_preconditioner(*c.a, c.code, d, r, z, ierr, &ilu, &pos);
    ASSERT_EQ(ierr, 0);
    EXPECT_LT(residual(*c.a, r, z), 1e-14) << "code " << c.code;
  }
}

TEST(preconditioners, refusals) {
  csr_matrix a;
  tridiag(a, 3, -1, 2, -1);
  array1<double> d(3), r(3, 1.0), z(3), ilu(7), short_ilu(6);
  array1<int> pos(3);
  int ierr = -1;
  struct refusal {
    bool build;
    int code;
    array1<double>* ilu;
    array1<int>* pos;
    const char* message;
  };
  for (const refusal c :
       {refusal{true, 4, &ilu, &pos, "unsupported linear preconditioner"},
        refusal{true, -1, &ilu, &pos, "unsupported linear preconditioner"},
        refusal{false, 4, &ilu, &pos, "unsupported linear preconditioner application"},
        refusal{false, -1, &ilu, &pos, "unsupported linear preconditioner application"},
        refusal{true, p_ilu, nullptr, &pos, "ILU0 preconditioner workspace is missing"},
        refusal{false, p_ilu, &ilu, nullptr, "ILU0 preconditioner workspace is missing"},
        refusal{true, p_ilu, &short_ilu, &pos, "ILU0 preconditioner size mismatch"},
        refusal{false, p_ilu, &short_ilu, &pos, "ILU0 preconditioner apply size mismatch"}}) {
    d.fill(0.0);
    if (c.build)
      kor::build_preconditioner(a, c.code, d, ierr, c.ilu, c.pos);
    else
      kor::apply_preconditioner(a, c.code, d, r, z, ierr, c.ilu, c.pos);
    EXPECT_EQ(ierr, kor::kor_err_solver);
    EXPECT_EQ(last_message(), c.message);
  }
  // The ILU build fills the Jacobi inverse before it finds the workspace missing.
  kor::build_preconditioner(a, p_ilu, d, ierr);
  EXPECT_EQ(d.vec(), std::vector<double>(3, 0.5));

  array1<double> d2(2);
  kor::build_jacobi_inverse(a, d2, ierr);
  EXPECT_EQ(last_message(), "Jacobi preconditioner size mismatch");
  kor::apply_forward_gauss_seidel(a, d2, r, z, ierr);
  EXPECT_EQ(last_message(), "Gauss-Seidel preconditioner size mismatch");
  array1<double> longz(5, 7.0);
  kor::apply_jacobi_inverse(d, r, longz);
  EXPECT_EQ(longz.vec(), std::vector<double>({0.5, 0.5, 0.5, 0.0, 0.0}));
  int p = -1;
  kor::find_position_in_row(a, 0, 1, p);
  EXPECT_EQ(p, 0);
  kor::find_position_in_row(a, 4, 1, p);
  EXPECT_EQ(p, 0);
  kor::find_position_in_row(a, 1, 3, p);
  EXPECT_EQ(p, 0);
  kor::find_position_in_row(a, 2, 3, p);
  EXPECT_EQ(p, 5);
}

// ---- solvers ---------------------------------------------------------------

// tridiag(-1, 2, -1) has n distinct eigenvalues; b = ones lies in the span of
// the n/2 eigenvectors symmetric about the middle, so CG (Jacobi is a scalar
// multiple of the identity here) needs n/2 iterations for it and n for a
// generic b.
TEST(cg, tridiagonal_laplacian_takes_n_over_2_for_ones_and_n_for_random_b) {
  std::mt19937 gen(12345);
  std::uniform_real_distribution<double> uni(-1.0, 1.0);
  for (int n : {50, 100, 200}) {
    csr_matrix a;
    tridiag(a, n, -1, 2, -1);
    for (const bool ones : {true, false}) {
      array1<double> b(static_cast<std::size_t>(n), 1.0), x(static_cast<std::size_t>(n), 0.0);
      if (!ones)
        for (auto& v : b)
          v = uni(gen);
      int iter = -1, ierr = -1;
      double res = -1;
      kor::linear_cg_solve(a, b, x, 10 * n, 1e-10, iter, res, ierr, p_jacobi);
      ASSERT_EQ(ierr, 0) << n;
      EXPECT_EQ(iter, ones ? n / 2 : n) << "n = " << n << (ones ? " ones" : " random");
      EXPECT_LE(residual(a, b, x), 1e-9 * std::max(1.0, std::sqrt(static_cast<double>(n))));
    }
  }
}

// Block diagonal matrices whose eigenvalues take k = 4 distinct values: the
// minimal polynomial has degree 4, so CG (symmetric blocks) and GMRES
// (nonsymmetric, diagonalisable blocks) finish in at most 4 iterations.
TEST(krylov, k_distinct_eigenvalues_need_at_most_k_iterations) {
  const double lam[4] = {1.0, 2.5, 4.0, 7.0};
  const int nblock = 8, n = 2 * nblock;
  std::vector<double> sym(n * n, 0.0), nonsym(n * n, 0.0);
  for (int blk = 0; blk < nblock; ++blk) {
    const double l1 = lam[blk % 4], l2 = lam[(blk + 1 + blk / 4) % 4];
    const int i = 2 * blk;
    // Rotation by 45 degrees of diag(l1, l2).
    sym[i * n + i] = sym[(i + 1) * n + i + 1] = 0.5 * (l1 + l2);
    sym[i * n + i + 1] = sym[(i + 1) * n + i] = 0.5 * (l1 - l2);
    // Upper triangular with distinct diagonal: diagonalisable.
    nonsym[i * n + i] = l1;
    nonsym[(i + 1) * n + i + 1] = l2;
    nonsym[i * n + i + 1] = 1.0 + blk;
  }
  csr_matrix as, an;
  from_dense(as, n, sym);
  from_dense(an, n, nonsym);
  struct k_case {
    method m;
    const csr_matrix* a;
  };
  for (const k_case c :
       {k_case{method::cg, &as}, k_case{method::gmres, &as}, k_case{method::gmres, &an}}) {
    array1<double> b(static_cast<std::size_t>(n)), x(static_cast<std::size_t>(n), 0.0);
    for (int i = 1; i <= n; ++i)
      b(i) = 1.0 + 0.1 * i;
    int iter = -1, ierr = -1;
    double res = -1;
    solve(c.m, *c.a, b, x, 100, 1e-10, iter, res, ierr, p_none);
    ASSERT_EQ(ierr, 0);
    EXPECT_LE(iter, 4);
    EXPECT_LE(residual(*c.a, b, x), 1e-10 * 10.0);
  }
}

TEST(krylov, exact_preconditioner_finishes_at_iteration_one) {
  csr_matrix a;
  tridiag(a, 40, -1.5, 4.0, -0.5);
  for (const method m : {method::gmres, method::bicgstab}) {
    array1<double> b(40), x(40, 0.0);
    for (int i = 1; i <= 40; ++i)
      b(i) = std::cos(0.3 * i);
    int iter = -1, ierr = -1;
    double res = -1;
    solve(m, a, b, x, 100, 1e-10, iter, res, ierr, p_ilu);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(iter, 1);
    EXPECT_LE(residual(a, b, x), 1e-10 * std::sqrt(40.0));
  }
}

// Every method and preconditioner it accepts reaches the solution found by a
// second method: dense Gaussian elimination of the same nonsymmetric-pattern
// SPD system.
TEST(krylov, all_methods_and_preconditioners_agree_with_dense_elimination) {
  const int n = 5;
  const std::vector<double> d = {10, -1, 2,  0,  0,  //
                                 -1, 11, -1, 3,  0,  //
                                 2,  -1, 10, -1, 0,  //
                                 0,  3,  -1, 8,  -2, //
                                 0,  0,  0,  -2, 9};
  const std::vector<double> rhs = {6, 25, -11, 15, -3};
  // Gaussian elimination without pivoting (diagonally dominant).
  std::vector<double> m = d, y = rhs;
  for (int k = 0; k < n; ++k)
    for (int i = k + 1; i < n; ++i) {
      const double f = m[i * n + k] / m[k * n + k];
      for (int j = k; j < n; ++j)
        m[i * n + j] -= f * m[k * n + j];
      y[i] -= f * y[k];
    }
  for (int i = n - 1; i >= 0; --i) {
    for (int j = i + 1; j < n; ++j)
      y[i] -= m[i * n + j] * y[j];
    y[i] /= m[i * n + i];
  }
  csr_matrix a;
  from_dense(a, n, d);
  struct combo {
    method m;
    int prec;
  };
  std::vector<combo> combos = {{method::cg, p_none}, {method::cg, p_jacobi}};
  for (const method me : {method::gmres, method::bicgstab})
    for (int p : {p_none, p_jacobi, p_gs, p_ilu})
      combos.push_back({me, p});
  for (const combo c : combos) {
    array1<double> b(5), x(5, 1.0);
    b.vec() = rhs;
    int iter = -1, ierr = -1;
    double res = -1;
    solve(c.m, a, b, x, 50, 1e-13, iter, res, ierr, c.prec);
    ASSERT_EQ(ierr, 0) << static_cast<int>(c.m) << " " << c.prec;
    for (int i = 0; i < n; ++i)
      EXPECT_NEAR(x(i + 1), y[i], 1e-11);
    EXPECT_LE(res, 1e-13 * std::sqrt(6.0 * 6 + 25 * 25 + 11 * 11 + 15 * 15 + 9));
  }
}

TEST(krylov, guess_that_already_solves_returns_at_iteration_zero) {
  csr_matrix a;
  tridiag(a, 4, -1, 2, -1);
  for (const method m : {method::cg, method::gmres, method::bicgstab}) {
    array1<double> b(4, 0.0), x(4, 0.0);
    int iter = -1, ierr = -1;
    double res = -1;
    solve(m, a, b, x, 10, 1e-8, iter, res, ierr, p_jacobi);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(iter, 0);
    EXPECT_EQ(res, 0.0);
    // The preconditioner is still built: a bad code fails even here.
    solve(m, a, b, x, 10, 1e-8, iter, res, ierr, 5);
    EXPECT_EQ(last_message(), "unsupported linear preconditioner");
    EXPECT_EQ(iter, 0);
  }
}

TEST(cg, one_by_one_systems_and_refusals) {
  csr_matrix pos, neg;
  from_dense(pos, 1, {4.0});
  from_dense(neg, 1, {-1.0});
  struct cg_case {
    const csr_matrix* a;
    double b;
    int prec;
    int max_iter;
    int ierr, iter;
    double x;
    const char* message;
  };
  const std::vector<cg_case> cases = {
      {&pos, 8.0, p_jacobi, 10, 0, 1, 2.0, nullptr},
      {&neg, 1.0, p_none, 10, 4000, 1, 0.0, "CG solver detected non-positive curvature"},
      {&neg, 1.0, p_jacobi, 10, 4000, 0, 0.0, "CG solver detected invalid preconditioned residual"},
      {&pos, 8.0, p_gs, 0, 4000, 0, 0.0, "CG solver does not support nonsymmetric preconditioner"},
      {&pos, 8.0, p_ilu, 0, 4000, 0, 0.0, "CG solver does not support nonsymmetric preconditioner"},
      {&pos, 8.0, 5, 10, 4000, 0, 0.0, "unsupported linear preconditioner"},
  };
  for (const auto& c : cases) {
    array1<double> b = vec({c.b}), x = vec({0.0});
    int iter = -1, ierr = -1;
    double res = -1;
    kor::linear_cg_solve(*c.a, b, x, c.max_iter, 1e-10, iter, res, ierr, c.prec);
    EXPECT_EQ(ierr, c.ierr);
    EXPECT_EQ(iter, c.iter);
    EXPECT_EQ(x(1), c.x);
    if (c.message) {
      EXPECT_EQ(last_message(), c.message);
    }
  }
  // The omitted preconditioner is Jacobi: one iteration on a diagonal system.
  csr_matrix diag;
  from_dense(diag, 3, {1, 0, 0, 0, 10, 0, 0, 0, 100});
  array1<double> b = vec({1, 1, 1}), x(3, 0.0);
  int iter = -1, ierr = -1;
  double res = -1;
  kor::linear_cg_solve(diag, b, x, 10, 1e-12, iter, res, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(iter, 1);
}

TEST(krylov, iteration_limit_leaves_last_iterate_and_its_residual) {
  csr_matrix a;
  tridiag(a, 10, -1, 2, -1);
  struct limit_case {
    method m;
    const char* message;
  };
  for (const limit_case c : {limit_case{method::cg, "CG solver did not converge"},
                             limit_case{method::gmres, "GMRES solver did not converge"},
                             limit_case{method::bicgstab, "BiCGSTAB solver did not converge"}}) {
    array1<double> b(10), x(10, 0.0);
    for (int i = 1; i <= 10; ++i)
      b(i) = i;
    int iter = -1, ierr = -1;
    double res = -1;
    solve(c.m, a, b, x, 3, 1e-12, iter, res, ierr, p_jacobi);
    EXPECT_EQ(ierr, kor::kor_err_solver);
    EXPECT_EQ(last_message(), c.message);
    EXPECT_EQ(iter, 3);
    EXPECT_NE(x(1), 0.0); // the last iterate, not the guess
    // GMRES reports the true residual of that iterate; the others their recurrence.
    EXPECT_NEAR(res, residual(a, b, x), 1e-12 * residual(a, b, x) + 1e-13);
  }
}

// A = shift (A e1 = e2, A e2 = 0): the Krylov space of r0 = e1 is {e1, e2};
// the second Arnoldi step yields a zero Hessenberg column, an exact
// breakdown with b outside the range of A. The normal matrix is singular and
// x stays the initial guess.
TEST(gmres, exact_breakdown_reports_singular_least_squares_and_keeps_guess) {
  csr_matrix a;
  from_dense(a, 3, {0, 0, 0, 1, 0, 0, 0, 0, 0});
  array1<double> b = vec({1, 0, 0}), x = vec({0, 5, 0});
  int iter = -1, ierr = -1;
  double res = -1;
  kor::linear_gmres_solve(a, b, x, 10, 1e-10, iter, res, ierr, p_none);
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(last_message(), "GMRES least-squares singular system");
  EXPECT_EQ(x.vec(), std::vector<double>({0, 5, 0}));
  EXPECT_EQ(iter, 1);
  EXPECT_EQ(res, 1.0);
}

TEST(gmres, least_squares_minimises_overdetermined_residual) {
  // h = [1 0; 1 1; 0 1], g = (1, 0, 0): the normal equations [2 1; 1 2] y = (1, 0)
  // give y = (2/3, -1/3).
  kor::array2<double> h(3, 2, 0.0);
  h(1, 1) = 1;
  h(2, 1) = 1;
  h(2, 2) = 1;
  h(3, 2) = 1;
  array1<double> g = vec({1, 0, 0}), y(3, 9.0);
  int ierr = -1;
  kor::gmres_least_squares(h, g, 2, y, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_NEAR(y(1), 2.0 / 3.0, 1e-15);
  EXPECT_NEAR(y(2), -1.0 / 3.0, 1e-15);
  EXPECT_EQ(y(3), 0.0);
  kor::gmres_least_squares(h, g, 4, y, ierr);
  EXPECT_EQ(last_message(), "GMRES least-squares size mismatch");
}

TEST(bicgstab, identity_exits_at_half_step) {
  csr_matrix a;
  from_dense(a, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  array1<double> b = vec({3, -2, 0.5}), x(3, 0.0);
  int iter = -1, ierr = -1;
  double res = -1;
  kor::linear_bicgstab_solve(a, b, x, 10, 1e-12, iter, res, ierr, p_none);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(iter, 1);
  EXPECT_EQ(res, 0.0);
  EXPECT_EQ(x.vec(), b.vec());
}

// A = [1 1; 1 0], b = e1: alpha = 1, s = (0, -1), t = A s = (-1, 0) is
// orthogonal to s, so omega = 0 exactly.
TEST(bicgstab, omega_zero_stagnates_after_the_alpha_step) {
  csr_matrix a;
  from_dense(a, 2, {1, 1, 1, 0});
  array1<double> b = vec({1, 0}), x(2, 0.0);
  int iter = -1, ierr = -1;
  double res = -1;
  kor::linear_bicgstab_solve(a, b, x, 10, 1e-12, iter, res, ierr, p_none);
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(last_message(), "BiCGSTAB omega stagnation");
  EXPECT_EQ(iter, 1);
  EXPECT_EQ(x.vec(), std::vector<double>({1, 0}));
  EXPECT_EQ(res, 1.0);
}

// The 1-D Laplacian of order 200 (condition about 1.6e4) needs more Arnoldi
// steps than one cycle holds: the restarted cycles reach the solution found
// by elimination, and a limit inside the third cycle stops there with that
// step's iterate and its true residual.
TEST(gmres, restarted_cycles_converge_past_one_basis_and_count_steps_across_cycles) {
  const int n = 200;
  csr_matrix a;
  tridiag(a, n, -1.0, 2.0, -1.0);
  array1<double> b(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i)
    b(i) = std::sin(0.05 * i) + 0.01 * i;
  // Thomas elimination of the same tridiagonal system.
  std::vector<double> c(n + 1), d(n + 1), exact(n + 1);
  c[1] = -1.0 / 2.0;
  d[1] = b(1) / 2.0;
  for (int i = 2; i <= n; ++i) {
    const double m = 2.0 + c[i - 1];
    c[i] = -1.0 / m;
    d[i] = (b(i) + d[i - 1]) / m;
  }
  exact[n] = d[n];
  for (int i = n - 1; i >= 1; --i)
    exact[i] = d[i] - c[i] * exact[i + 1];
  double top = 0.0, norm_b = 0.0;
  for (int i = 1; i <= n; ++i) {
    top = std::max(top, std::abs(exact[i]));
    norm_b += b(i) * b(i);
  }
  norm_b = std::sqrt(norm_b);

  // Jacobi on a constant diagonal is the unpreconditioned method again.
  for (int p : {p_none, p_gs, p_ilu}) {
    array1<double> x(static_cast<std::size_t>(n), 0.0);
    int iter = -1, ierr = -1;
    double res = -1;
    kor::linear_gmres_solve(a, b, x, 20000, 1e-10, iter, res, ierr, p);
    ASSERT_EQ(ierr, 0) << "preconditioner " << p;
    if (p == p_none) {
      EXPECT_GT(iter, 100);
    }
    EXPECT_LE(res, 1e-10 * std::max(1.0, norm_b)) << p;
    EXPECT_NEAR(res, residual(a, b, x), 1e-3 * res) << p;
    for (int i = 1; i <= n; ++i)
      ASSERT_NEAR(x(i), exact[i], 1e-6 * top) << "preconditioner " << p << " entry " << i;
  }

  array1<double> x(static_cast<std::size_t>(n), 0.0);
  int iter = -1, ierr = -1;
  double res = -1;
  kor::linear_gmres_solve(a, b, x, 250, 1e-14, iter, res, ierr, p_none);
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(last_message(), "GMRES solver did not converge");
  EXPECT_EQ(iter, 250);
  EXPECT_NE(x(1), 0.0);
  EXPECT_NEAR(res, residual(a, b, x), 1e-12 * residual(a, b, x));
}

} // namespace

// A limit as large as the system no longer sizes the basis: n unknowns whose
// single cycle of n steps would need an n x n basis beyond the machine's
// memory solve in the bounded basis of a restarted cycle.
TEST(gmres, an_iteration_limit_of_the_system_size_keeps_the_basis_bounded) {
  ASSERT_GT(kor::system_physical_memory_bytes(), 0.0);
  const int n = std::min(kor_test::order_past_the_memory(), 2000000);
  csr_matrix a;
  ASSERT_NO_FATAL_FAILURE(kor_test::csr_diagonal(a, n, 2.0, 2.0));
  int ierr = -1;
  array1<double> b(static_cast<std::size_t>(n), 1.0), x(static_cast<std::size_t>(n), 0.0);
  int iter = -1;
  double res = -1;
  kor::linear_gmres_solve(a, b, x, n, 1e-10, iter, res, ierr, p_none);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(iter, 1);
  EXPECT_NEAR(x(1), 0.5, 1e-12);
  EXPECT_NEAR(x(n), 0.5, 1e-12);
}

namespace {

// diag(1, 2, ..., n-1, 0) x = 1: the last equation has no solution, and no
// Krylov method lowers its part of the residual. A full restart cycle that
// lowers the residual by less than a hundredth ends GMRES at once, not at
// the iteration limit (the restarted Laplacian above still converges).
TEST(gmres, a_cycle_that_cannot_lower_the_residual_ends_the_solve_early) {
  const int n = 150;
  std::vector<double> d(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i + 1 < n; ++i)
    d[static_cast<std::size_t>(i) * n + i] = i + 1.0;
  csr_matrix a;
  from_dense(a, n, d);
  array1<double> b(static_cast<std::size_t>(n), 1.0);
  array1<double> x(static_cast<std::size_t>(n), 0.0);
  int iter = -1, ierr = -1;
  double res = -1;
  kor::linear_gmres_solve(a, b, x, 100000, 1e-10, iter, res, ierr, p_none);
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_LE(iter, 1000);
  // Where it stopped, little more than the unsolvable equation is left.
  EXPECT_NEAR(res, 1.0, 0.05);
}

} // namespace
