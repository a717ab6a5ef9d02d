#include "linalg/kor_linear_solver_iterative.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_parallel.hpp"
#include "base/kor_system.hpp"
#include "base/kor_text.hpp"
#include "base/kor_threads.hpp"

namespace kor {

namespace {

void fail(std::string_view message, int& ierr) {
  error_set(kor_err_solver, message, ierr);
}

std::size_t len(int n) {
  return static_cast<std::size_t>(n);
}

// The factor arrays of ILU(0), only where that preconditioner is asked for:
// they are as large as the matrix's values.
void allocate_ilu(const csr_matrix& a, int preconditioner, array1<double>& ilu_val,
                  array1<int>& diag_pos) {
  if (preconditioner != lprecond_ilu0) return;
  ilu_val.allocate(len(a.nnz));
  diag_pos.allocate(len(a.nrow));
}

// A GMRES cycle keeps an n x (m+1) basis and two (m+1) x m dense matrices;
// a workspace past the memory rule is refused before it is obtained.
bool gmres_workspace_fits(int n, int m) {
  const double dn = n, dm = m;
  return system_memory_allows(8.0 * (dn * (dm + 1.0) + 2.0 * (dm + 1.0) * dm + 8.0 * dn));
}

// Sums of products in index order within fixed blocks, the blocks added in
// order (one block: the plain sum from 0).
double dot_raw(const double* pa, const double* pb, std::size_t n) {
  return parallel_block_sum(n, [pa, pb](std::size_t i0, std::size_t i1) {
    double s = 0.0;
    for (std::size_t i = i0; i < i1; ++i)
      s += pa[i] * pb[i];
    return s;
  });
}

double dot(const array1<double>& a, const array1<double>& b) {
  return dot_raw(a.data(), b.data(), a.size());
}

double norm2(const array1<double>& a) {
  return std::sqrt(dot(a, a));
}

// r = b - ax, entry by entry.
void subtract_into(const array1<double>& b, const array1<double>& ax, array1<double>& r) {
  const double* pb = b.data();
  const double* pa = ax.data();
  double* pr = r.data();
  parallel_for_each(r.size(), [=](std::size_t i) { pr[i] = pb[i] - pa[i]; });
}

void copy_into(const array1<double>& from, array1<double>& to) {
  const double* pf = from.data();
  double* pt = to.data();
  parallel_for_each(to.size(), [=](std::size_t i) { pt[i] = pf[i]; });
}

// The product of the iterations, y = A x: through the block pattern of a
// matrix of whole 3 x 3 node blocks (the same sums, a ninth of the column
// indices read; csr_block3_build), from the values packed block by block
// where memory allows, otherwise (another structure, or no storage for the
// blocks) the plain rows.
struct system_product {
  csr_block3_pattern blocks;
  bool by_blocks = false;
  bool packed = false;
  explicit system_product(const csr_matrix& a)
      : by_blocks(csr_block3_build(a, blocks)),
        packed(by_blocks && csr_block3_pack(a, blocks, a.val.data())) {}
  void operator()(const csr_matrix& a, const double* x, double* y) const {
    if (packed)
      csr_block3_multiply_packed(blocks, x, y);
    else if (by_blocks)
      csr_block3_multiply(a, blocks, a.val.data(), x, y);
    else
      csr_multiply_values(a, a.val.data(), x, y);
  }
};

bool ilu_present(const array1<double>* ilu_val, const array1<int>* diag_pos) {
  return ilu_val != nullptr && diag_pos != nullptr && ilu_val->has_storage() &&
         diag_pos->has_storage();
}

double floor_pivot(double p) {
  if (std::fabs(p) <= ilu0_pivot_floor) return p < 0.0 ? -ilu0_pivot_floor : ilu0_pivot_floor;
  return p;
}

} // namespace

// ---- system check and preconditioners ------------------------------------

void validate_linear_system(const csr_matrix& a, const array1<double>& b, const array1<double>& x,
                            int max_iter, double tol, std::string_view solver_name, int& ierr) {
  const std::string name = text_trim_right(solver_name);
  if (a.nrow < 1 || a.ncol < 1) {
    fail(name + " solver received an empty matrix", ierr);
    return;
  }
  if (a.nrow != a.ncol) {
    fail(name + " solver requires a square matrix", ierr);
    return;
  }
  if (b.size() != len(a.nrow) || x.size() != len(a.ncol)) {
    fail(name + " solver vector size mismatch", ierr);
    return;
  }
  if (max_iter <= 0) {
    fail(name + " solver max_iter must be positive", ierr);
    return;
  }
  if (tol <= 0.0) {
    fail(name + " solver tolerance must be positive", ierr);
    return;
  }
  ierr = 0;
}

void build_preconditioner(const csr_matrix& a, int preconditioner, array1<double>& diag_inv,
                          int& ierr, array1<double>* ilu_val, array1<int>* diag_pos) {
  switch (preconditioner) {
  case lprecond_none:
    diag_inv.fill(1.0);
    ierr = 0;
    return;
  case lprecond_jacobi:
  case lprecond_gauss_seidel:
    build_jacobi_inverse(a, diag_inv, ierr);
    return;
  case lprecond_ilu0:
    build_jacobi_inverse(a, diag_inv, ierr);
    if (ierr != 0) return;
    if (!ilu_present(ilu_val, diag_pos)) {
      fail("ILU0 preconditioner workspace is missing", ierr);
      return;
    }
    build_ilu0_factor(a, *ilu_val, *diag_pos, ierr);
    return;
  default:
    fail("unsupported linear preconditioner", ierr);
  }
}

void apply_preconditioner(const csr_matrix& a, int preconditioner, const array1<double>& diag_inv,
                          const array1<double>& r, array1<double>& z, int& ierr,
                          const array1<double>* ilu_val, const array1<int>* diag_pos) {
  switch (preconditioner) {
  case lprecond_none:
  case lprecond_jacobi:
    apply_jacobi_inverse(diag_inv, r, z);
    ierr = 0;
    return;
  case lprecond_gauss_seidel:
    apply_forward_gauss_seidel(a, diag_inv, r, z, ierr);
    return;
  case lprecond_ilu0:
    if (!ilu_present(ilu_val, diag_pos)) {
      fail("ILU0 preconditioner workspace is missing", ierr);
      return;
    }
    apply_ilu0(a, *ilu_val, *diag_pos, r, z, ierr);
    return;
  default:
    fail("unsupported linear preconditioner application", ierr);
  }
}

void build_jacobi_inverse(const csr_matrix& a, array1<double>& diag_inv, int& ierr) {
  diag_inv.fill(1.0);
  if (diag_inv.size() != len(a.nrow)) {
    fail("Jacobi preconditioner size mismatch", ierr);
    return;
  }
  parallel_for_each(len(a.nrow), [&a, &diag_inv](std::size_t r) {
    const int i = static_cast<int>(r) + 1;
    double d = 0.0;
    for (int k = a.row_ptr(i); k < a.row_ptr(i + 1); ++k) {
      if (a.col_ind(k) == i) {
        d = a.val(k);
        break;
      }
    }
    if (std::fabs(d) > ls_tiny) diag_inv(i) = 1.0 / d;
  });
  ierr = 0;
}

void apply_jacobi_inverse(const array1<double>& diag_inv, const array1<double>& r,
                          array1<double>& z) {
  const std::size_t n = std::min({diag_inv.size(), r.size(), z.size()});
  const double* d = diag_inv.data();
  const double* pr = r.data();
  double* pz = z.data();
  parallel_for_each(n, [=](std::size_t i) { pz[i] = d[i] * pr[i]; });
  for (std::size_t i = n; i < z.size(); ++i)
    pz[i] = 0.0;
}

void apply_forward_gauss_seidel(const csr_matrix& a, const array1<double>& diag_inv,
                                const array1<double>& r, array1<double>& z, int& ierr) {
  const std::size_t n = len(a.nrow);
  if (r.size() != n || z.size() != n || diag_inv.size() != n) {
    fail("Gauss-Seidel preconditioner size mismatch", ierr);
    return;
  }
  const int* rp = a.row_ptr.data();
  const int* ci = a.col_ind.data();
  const double* v = a.val.data();
  const double* pr = r.data();
  const double* d = diag_inv.data();
  double* pz = z.data();
  // z starts at 0, so entries right of the diagonal (z(j) = 0, j > i) add nothing
  // and are skipped; entries left of it read the finished z(j).
  for (int i = 0; i < a.nrow; ++i) {
    double s = pr[i];
    double di = 0.0;
    const int kend = rp[i + 1] - 1;
    for (int k = rp[i] - 1; k < kend; ++k) {
      const int j = ci[k] - 1;
      if (j < i)
        s -= v[k] * pz[j];
      else if (j == i)
        di = v[k];
    }
    pz[i] = std::fabs(di) > ls_tiny ? s / di : d[i] * pr[i];
  }
  ierr = 0;
}

void find_position_in_row(const csr_matrix& a, int row, int col, int& pos) {
  pos = 0;
  if (row < 1 || row > a.nrow) return;
  int lo = a.row_ptr(row);
  int hi = a.row_ptr(row + 1) - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = a.col_ind(mid);
    if (c == col) {
      pos = mid;
      return;
    }
    if (c < col)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
}

void build_ilu0_factor(const csr_matrix& a, array1<double>& ilu_val, array1<int>& diag_pos,
                       int& ierr) {
  if (ilu_val.size() != len(a.nnz) || diag_pos.size() != len(a.nrow)) {
    fail("ILU0 preconditioner size mismatch", ierr);
    return;
  }
  ilu_val.vec() = a.val.vec();
  diag_pos.fill(0);
  for (int i = 1; i <= a.nrow; ++i) {
    for (int k = a.row_ptr(i); k < a.row_ptr(i + 1); ++k) {
      if (a.col_ind(k) == i) {
        diag_pos(i) = k;
        break;
      }
    }
    if (diag_pos(i) == 0) {
      fail("ILU0 preconditioner requires complete diagonal", ierr);
      return;
    }
  }
  for (int i = 1; i <= a.nrow; ++i) {
    const int first = a.row_ptr(i);
    const int last = a.row_ptr(i + 1) - 1;
    for (int pp = first; pp <= last; ++pp) {
      const int j = a.col_ind(pp);
      double s = a.val(pp);
      const int limit = std::min(i, j);
      // s -= l_ik u_kj over the earlier k of this row; (k, j) outside the pattern drops.
      for (int kk = first; kk < pp; ++kk) {
        const int k = a.col_ind(kk);
        if (k >= limit) break;
        int q = 0;
        find_position_in_row(a, k, j, q);
        if (q > 0) s -= ilu_val(kk) * ilu_val(q);
      }
      if (j < i)
        ilu_val(pp) = s / floor_pivot(ilu_val(diag_pos(j)));
      else
        ilu_val(pp) = s;
    }
    ilu_val(diag_pos(i)) = floor_pivot(ilu_val(diag_pos(i)));
  }
  ierr = 0;
}

void apply_ilu0(const csr_matrix& a, const array1<double>& ilu_val, const array1<int>& diag_pos,
                const array1<double>& r, array1<double>& z, int& ierr) {
  const std::size_t n = len(a.nrow);
  if (r.size() != n || z.size() != n || ilu_val.size() != len(a.nnz) || diag_pos.size() != n) {
    fail("ILU0 preconditioner apply size mismatch", ierr);
    return;
  }
  const int* rp = a.row_ptr.data();
  const int* ci = a.col_ind.data();
  const double* lu = ilu_val.data();
  const int* dp = diag_pos.data();
  const double* pr = r.data();
  double* pz = z.data();
  const int nr = a.nrow;
  // Forward: L w = r with the unit lower factor (w kept in z).
  for (int i = 0; i < nr; ++i) {
    double s = pr[i];
    const int kend = rp[i + 1] - 1;
    for (int k = rp[i] - 1; k < kend; ++k) {
      const int j = ci[k] - 1;
      if (j >= i) break;
      s -= lu[k] * pz[j];
    }
    pz[i] = s;
  }
  // Backward: U z = w.
  for (int i = nr - 1; i >= 0; --i) {
    double s = pz[i];
    const int kend = rp[i + 1] - 1;
    for (int k = dp[i]; k < kend; ++k) { // positions after the diagonal (0-based dp[i] - 1 + 1)
      const int j = ci[k] - 1;
      if (j > i) s -= lu[k] * pz[j];
    }
    const double pivot = lu[dp[i] - 1];
    if (std::fabs(pivot) <= ls_tiny) {
      fail("ILU0 preconditioner encountered zero pivot", ierr);
      return;
    }
    pz[i] = s / pivot;
  }
  ierr = 0;
}

// ---- conjugate gradients ---------------------------------------------------

void cg_validate_preconditioner(int prec, int& ierr) {
  if (prec == lprecond_gauss_seidel || prec == lprecond_ilu0) {
    fail("CG solver does not support nonsymmetric preconditioner", ierr);
    return;
  }
  ierr = 0;
}

namespace {

void cg_initialize_iteration(const csr_matrix& a, const array1<double>& b, const array1<double>& x,
                             int prec, double tol, array1<double>& diag_inv, array1<double>& r,
                             array1<double>& z, array1<double>& p, array1<double>& ap,
                             double& threshold, double& rsold, double& res_norm, bool& done,
                             int& ierr) {
  done = false;
  build_preconditioner(a, prec, diag_inv, ierr);
  if (ierr != 0) return;
  csr_matvec(a, x, ap, ierr);
  if (ierr != 0) return;
  subtract_into(b, ap, r);
  apply_preconditioner(a, prec, diag_inv, r, z, ierr);
  if (ierr != 0) return;
  copy_into(z, p);
  threshold = tol * std::max(1.0, norm2(b));
  res_norm = norm2(r);
  if (res_norm <= threshold) {
    done = true;
    ierr = 0;
    return;
  }
  rsold = dot(r, z);
  if (rsold <= ls_tiny) {
    fail("CG solver detected invalid preconditioned residual", ierr);
    return;
  }
  ierr = 0;
}

} // namespace

void linear_cg_solve(const csr_matrix& a, const array1<double>& b, array1<double>& x, int max_iter,
                     double tol, int& iter, double& res_norm, int& ierr, int preconditioner) {
  iter = 0;
  res_norm = 0.0;
  const int prec = preconditioner;
  cg_validate_preconditioner(prec, ierr);
  if (ierr != 0) return;
  validate_linear_system(a, b, x, max_iter, tol, "CG", ierr);
  if (ierr != 0) return;

  const std::size_t n = len(a.nrow);
  array1<double> r, z, p, ap, diag_inv;
  if (!array_obtain([&] {
        r.allocate(n);
        z.allocate(n);
        p.allocate(n);
        ap.allocate(n);
        diag_inv.allocate(n);
      })) {
    fail("failed to allocate CG workspace", ierr);
    return;
  }

  double threshold = 0.0, rsold = 0.0;
  bool done = false;
  cg_initialize_iteration(a, b, x, prec, tol, diag_inv, r, z, p, ap, threshold, rsold, res_norm,
                          done, ierr);
  if (ierr != 0 || done) return;

  const system_product product(a);

  double* px = x.data();
  double* pr = r.data();
  double* pp = p.data();
  const double* pap = ap.data();
  const double* pz = z.data();
  for (iter = 1; iter <= max_iter; ++iter) {
    threads_follow_load();
    product(a, pp, ap.data());
    const double denom = dot(p, ap);
    if (denom <= ls_tiny) {
      fail("CG solver detected non-positive curvature", ierr);
      return;
    }
    const double alpha = rsold / denom;
    const bool diagonal = prec == lprecond_none || prec == lprecond_jacobi;
    double rr = 0.0, rsnew = 0.0;
    if (diagonal) {
      // x += alpha p; r -= alpha Ap; r . r; z = D^-1 r and r . z, in one
      // pass: the products and block sums of the update, apply_jacobi_inverse
      // and dot, in their order (z is not read where r . r ends the solve).
      const double* pd = diag_inv.data();
      double* pzw = z.data();
      std::tie(rr, rsnew) =
          parallel_block_sum2(n, [=](std::size_t i0, std::size_t i1, double& s, double& t) {
            for (std::size_t i = i0; i < i1; ++i) {
              px[i] += alpha * pp[i];
              pr[i] -= alpha * pap[i];
              s += pr[i] * pr[i];
              pzw[i] = pd[i] * pr[i];
              t += pr[i] * pzw[i];
            }
          });
    } else {
      // x += alpha p; r -= alpha Ap; and r . r, in one pass.
      rr = parallel_block_sum(n, [=](std::size_t i0, std::size_t i1) {
        double s = 0.0;
        for (std::size_t i = i0; i < i1; ++i) {
          px[i] += alpha * pp[i];
          pr[i] -= alpha * pap[i];
          s += pr[i] * pr[i];
        }
        return s;
      });
    }
    res_norm = std::sqrt(rr);
    if (res_norm <= threshold) {
      ierr = 0;
      return;
    }
    if (!diagonal) {
      apply_preconditioner(a, prec, diag_inv, r, z, ierr);
      if (ierr != 0) return;
      rsnew = dot(r, z);
    }
    if (rsnew <= ls_tiny) {
      fail("CG solver detected invalid preconditioned update", ierr);
      return;
    }
    const double beta = rsnew / rsold;
    parallel_for_each(n, [=](std::size_t i) { pp[i] = pz[i] + beta * pp[i]; });
    rsold = rsnew;
  }
  iter = max_iter;
  fail("CG solver did not converge", ierr);
}

// ---- GMRES -----------------------------------------------------------------

namespace {

// The least-squares problem min ||g - H y|| of a Hessenberg H is solved by
// Givens rotations on a copy (r, q), not through the normal equations H^T H:
// those square the condition of H, and on a stiffness matrix under Jacobi
// (condition 1e6 and more) the squared system keeps too few digits for the
// residual ever to reach a tight tolerance. r holds at least (k+1) x k, q at
// least k+1 entries, so the Arnoldi loop allocates nothing.
void gmres_least_squares_into(const array2<double>& h, const array1<double>& g, int k,
                              array1<double>& y, array2<double>& r, array1<double>& q, int& ierr) {
  y.fill(0.0);
  if (k < 1 || len(k) > y.size()) {
    fail("GMRES least-squares size mismatch", ierr);
    return;
  }
  for (int j = 1; j <= k; ++j)
    for (int i = 1; i <= j + 1; ++i)
      r(i, j) = h(i, j);
  for (int i = 1; i <= k + 1; ++i)
    q(i) = g(i);
  // Column j meets rows j and j+1 only: one rotation per column makes R upper
  // triangular, carried along each later column and the right-hand side.
  for (int j = 1; j <= k; ++j) {
    const double p = r(j, j), s = r(j + 1, j);
    const double rho = std::hypot(p, s);
    if (rho <= ls_tiny) {
      fail("GMRES least-squares singular system", ierr);
      return;
    }
    const double c = p / rho, sn = s / rho;
    for (int l = j; l <= k; ++l) {
      const double top = r(j, l), bottom = r(j + 1, l);
      r(j, l) = c * top + sn * bottom;
      r(j + 1, l) = -sn * top + c * bottom;
    }
    const double top = q(j), bottom = q(j + 1);
    q(j) = c * top + sn * bottom;
    q(j + 1) = -sn * top + c * bottom;
  }
  for (int i = k; i >= 1; --i) {
    double s = 0.0;
    for (int l = i + 1; l <= k; ++l)
      s += r(i, l) * y(l);
    y(i) = (q(i) - s) / r(i, i);
  }
  ierr = 0;
}

// The Krylov basis, n x (m+1) by columns. Every column is written before it
// is read (the first by the cycle's start, each next one by the step before),
// so the storage is left as obtained: only the columns a solve reaches are
// ever touched, and a solve of 50 steps holds 50 columns, not the cycle's m+1.
struct gmres_basis {
  std::unique_ptr<double[]> data;
  std::size_t nrow = 0;
  void allocate(std::size_t n, std::size_t ncol) {
    data.reset(new double[n * ncol]); // left unset, as above
    nrow = n;
  }
  double* col(int j) { return data.get() + static_cast<std::size_t>(j - 1) * nrow; }
};

struct gmres_workspace {
  array1<double> diag_inv, ilu_val, r, w, ax, dx, xt;
  gmres_basis v;
  array2<double> h;
  array1<double> g, y;
  array1<int> diag_pos;
  array2<double> rot; // rotated copy of h in the least-squares solve
  array1<double> rhs;
};

// A cycle of at most this many Arnoldi steps, then a restart from the
// iterate reached: the basis is n x (m+1) whatever the iteration limit, and a
// system that needs more steps goes on in further cycles.
constexpr int gmres_restart_steps = 100;

// A cycle that ends above this fraction of the residual it started from has
// stagnated: at that rate a tolerance of 1e-10 takes thousands of cycles.
constexpr double gmres_stagnation_ratio = 0.99;

// First basis vector of a cycle from the residual in ws.r: w = M^-1 r,
// v(:, 1) = w / ||w||, g = ||w|| e1.
void gmres_start_cycle(const csr_matrix& a, int prec, gmres_workspace& ws, int& ierr) {
  apply_preconditioner(a, prec, ws.diag_inv, ws.r, ws.w, ierr, &ws.ilu_val, &ws.diag_pos);
  if (ierr != 0) return;
  const double beta = norm2(ws.w);
  if (beta <= ls_tiny) {
    fail("GMRES preconditioned residual is zero", ierr);
    return;
  }
  double* v1 = ws.v.col(1);
  const double* w = ws.w.data();
  parallel_for_each(ws.w.size(), [=](std::size_t i) { v1[i] = w[i] / beta; });
  ws.g.fill(0.0);
  ws.g(1) = beta;
  ierr = 0;
}

void gmres_initialize_iteration(const csr_matrix& a, const array1<double>& b,
                                const array1<double>& x, int prec, double tol, gmres_workspace& ws,
                                double& threshold, double& res_norm, bool& done, int& ierr) {
  done = false;
  build_preconditioner(a, prec, ws.diag_inv, ierr, &ws.ilu_val, &ws.diag_pos);
  if (ierr != 0) return;
  csr_matvec(a, x, ws.ax, ierr);
  if (ierr != 0) return;
  subtract_into(b, ws.ax, ws.r);
  threshold = tol * std::max(1.0, norm2(b));
  res_norm = norm2(ws.r);
  if (res_norm <= threshold) {
    done = true;
    ierr = 0;
    return;
  }
  gmres_start_cycle(a, prec, ws, ierr);
}

// dx = V(:, 1..j) y(1..j) and xt = x + dx. Each entry of dx is summed over
// the columns in increasing order from 0, as column after column would add
// it, so the bits do not depend on how the entries are split; one pass over
// the columns a stretch of entries at a time instead of one pass over dx per
// column.
void gmres_combine_basis(gmres_workspace& ws, int j, const double* x) {
  constexpr std::size_t stretch = 512;
  const std::size_t nn = ws.w.size();
  const auto nstretch = static_cast<std::ptrdiff_t>((nn + stretch - 1) / stretch);
  const double* y = ws.y.data();
  const double* v = ws.v.col(1);
  const std::size_t ld = ws.v.nrow;
  double* dx = ws.dx.data();
  double* xt = ws.xt.data();
  const bool split = nn * static_cast<std::size_t>(j) >= 4 * parallel_min_length();
#pragma omp parallel for schedule(static) if (split && nstretch > 1)
  for (std::ptrdiff_t k = 0; k < nstretch; ++k) {
    const std::size_t q0 = static_cast<std::size_t>(k) * stretch;
    const std::size_t len = std::min(stretch, nn - q0);
    double sum[stretch];
    std::fill(sum, sum + len, 0.0);
    for (int i = 0; i < j; ++i) {
      const double yi = y[i];
      const double* vi = v + static_cast<std::size_t>(i) * ld + q0;
      for (std::size_t q = 0; q < len; ++q)
        sum[q] += yi * vi[q];
    }
    for (std::size_t q = 0; q < len; ++q) {
      dx[q0 + q] = sum[q];
      xt[q0 + q] = x[q0 + q] + sum[q];
    }
  }
}

// One Arnoldi step j of the cycle: w = M^-1 A v_j orthogonalised against
// v_1..v_j by modified Gram-Schmidt (one pass) into h(1..j+1, j), and
// v_{j+1} = w / ||w|| unless w vanished or j is the last step of the cycle.
void gmres_arnoldi_step(const csr_matrix& a, const system_product& product, int prec,
                        gmres_workspace& ws, int j, int m, int& ierr) {
  const std::size_t nn = ws.w.size();
  product(a, ws.v.col(j), ws.ax.data());
  apply_preconditioner(a, prec, ws.diag_inv, ws.ax, ws.w, ierr, &ws.ilu_val, &ws.diag_pos);
  if (ierr != 0) return;
  double* w = ws.w.data();
  // Each subtraction of v_i passes over w once together with the product
  // that comes next (with v_{i+1}, or w's own for the norm): the same terms,
  // in the same blocks and order, as a dot after each subtraction.
  double hij = dot_raw(w, ws.v.col(1), nn);
  double norm_sq = 0.0;
  for (int i = 1; i <= j; ++i) {
    ws.h(i, j) = hij;
    const double* vi = ws.v.col(i);
    const double* next = i < j ? ws.v.col(i + 1) : w;
    const double h = hij;
    const double product = parallel_block_sum(nn, [=](std::size_t i0, std::size_t i1) {
      double sum = 0.0;
      for (std::size_t q = i0; q < i1; ++q) {
        w[q] -= h * vi[q];
        sum += w[q] * next[q];
      }
      return sum;
    });
    if (i < j)
      hij = product;
    else
      norm_sq = product;
  }
  const double hnorm = std::sqrt(norm_sq);
  ws.h(j + 1, j) = hnorm;
  if (j < m) {
    // A vanished w leaves a zero column (a basis of an earlier cycle may
    // still be there): the next step then fails as a singular least squares.
    double* vn = ws.v.col(j + 1);
    if (hnorm > ls_tiny)
      parallel_for_each(nn, [=](std::size_t q) { vn[q] = w[q] / hnorm; });
    else
      std::fill(vn, vn + nn, 0.0);
  }
  ierr = 0;
}

} // namespace

void gmres_least_squares(const array2<double>& h, const array1<double>& g, int k, array1<double>& y,
                         int& ierr) {
  if (k < 1 || len(k) > y.size()) {
    y.fill(0.0);
    fail("GMRES least-squares size mismatch", ierr);
    return;
  }
  array2<double> rot;
  array1<double> rhs;
  if (!array_obtain([&] {
        rot.allocate(len(k) + 1, len(k));
        rhs.allocate(len(k) + 1);
      })) {
    y.fill(0.0);
    fail("failed to allocate GMRES least-squares", ierr);
    return;
  }
  gmres_least_squares_into(h, g, k, y, rot, rhs, ierr);
}

void linear_gmres_solve(const csr_matrix& a, const array1<double>& b, array1<double>& x,
                        int max_iter, double tol, int& iter, double& res_norm, int& ierr,
                        int preconditioner) {
  iter = 0;
  res_norm = 0.0;
  const int prec = preconditioner;
  validate_linear_system(a, b, x, max_iter, tol, "GMRES", ierr);
  if (ierr != 0) return;
  const int n = a.nrow;
  const int m = std::min({max_iter, n, gmres_restart_steps});
  const std::size_t nn = len(n), mm = len(m);

  gmres_workspace ws;
  if (!gmres_workspace_fits(n, m) || !array_obtain([&] {
        ws.diag_inv.allocate(nn);
        allocate_ilu(a, prec, ws.ilu_val, ws.diag_pos);
        ws.r.allocate(nn);
        ws.w.allocate(nn);
        ws.ax.allocate(nn);
        ws.dx.allocate(nn);
        ws.xt.allocate(nn);
        ws.v.allocate(nn, mm + 1);
        ws.h.allocate(mm + 1, mm);
        ws.g.allocate(mm + 1);
        ws.y.allocate(mm);
        ws.rot.allocate(mm + 1, mm);
        ws.rhs.allocate(mm + 1);
      })) {
    fail("failed to allocate GMRES workspace", ierr);
    return;
  }

  double threshold = 0.0;
  bool done = false;
  gmres_initialize_iteration(a, b, x, prec, tol, ws, threshold, res_norm, done, ierr);
  if (ierr != 0 || done) return;
  const system_product product(a);

  const double* px = x.data();
  const double* pb = b.data();
  double* pr = ws.r.data();
  const double* pax = ws.ax.data();
  // x stays the start of the cycle until the cycle ends; each step's iterate
  // x + V y is formed anew and judged on its true residual.
  for (;;) {
    const double cycle_start_res = res_norm;
    const int cycle_start_iter = iter;
    for (int j = 1; j <= m && iter < max_iter; ++j) {
      threads_follow_load();
      gmres_arnoldi_step(a, product, prec, ws, j, m, ierr);
      if (ierr != 0) return;
      gmres_least_squares_into(ws.h, ws.g, j, ws.y, ws.rot, ws.rhs, ierr);
      if (ierr != 0) return;
      // dx = V y, xt = x + dx, r = b - A xt.
      gmres_combine_basis(ws, j, px);
      product(a, ws.xt.data(), ws.ax.data());
      parallel_for_each(nn, [=](std::size_t q) { pr[q] = pb[q] - pax[q]; });
      res_norm = norm2(ws.r);
      iter += 1;
      if (res_norm <= threshold) {
        copy_into(ws.xt, x);
        ierr = 0;
        return;
      }
    }
    // The cycle's last iterate becomes the start of the next; r holds its
    // residual already.
    copy_into(ws.xt, x);
    if (iter >= max_iter) break;
    // A full cycle that hardly lowered the residual is a failure that more
    // cycles do not mend (a singular or badly scaled system): the next
    // method is given the time instead.
    if (iter - cycle_start_iter == m && !(res_norm < gmres_stagnation_ratio * cycle_start_res)) {
      fail("GMRES solver stagnated over a restart cycle", ierr);
      return;
    }
    gmres_start_cycle(a, prec, ws, ierr);
    if (ierr != 0) return;
  }
  fail("GMRES solver did not converge", ierr);
}

// ---- BiCGSTAB --------------------------------------------------------------

namespace {

struct bicgstab_workspace {
  array1<double> r, rhat, p, v, s, t, phat, shat;
  array1<double> diag_inv, ilu_val;
  array1<int> diag_pos;
};

void bicgstab_initialize_iteration(const csr_matrix& a, const array1<double>& b,
                                   const array1<double>& x, int prec, double tol,
                                   bicgstab_workspace& ws, double& threshold, double& res_norm,
                                   bool& done, int& ierr) {
  done = false;
  build_preconditioner(a, prec, ws.diag_inv, ierr, &ws.ilu_val, &ws.diag_pos);
  if (ierr != 0) return;
  csr_matvec(a, x, ws.v, ierr); // v as scratch for A x
  if (ierr != 0) return;
  subtract_into(b, ws.v, ws.r);
  copy_into(ws.r, ws.rhat); // the shadow residual stays r0 for the whole solve
  ws.p.fill(0.0);
  ws.v.fill(0.0);
  threshold = tol * std::max(1.0, norm2(b));
  res_norm = norm2(ws.r);
  done = res_norm <= threshold;
  ierr = 0;
}

void bicgstab_finish_omega_step(const csr_matrix& a, const system_product& product, int prec,
                                bicgstab_workspace& ws, double alpha, double& omega,
                                array1<double>& x, double threshold, double& res_norm, bool& done,
                                int& ierr) {
  done = false;
  apply_preconditioner(a, prec, ws.diag_inv, ws.s, ws.shat, ierr, &ws.ilu_val, &ws.diag_pos);
  if (ierr != 0) return;
  product(a, ws.shat.data(), ws.t.data());
  const double tt = dot(ws.t, ws.t);
  if (tt <= ls_tiny) {
    fail("BiCGSTAB omega breakdown", ierr);
    return;
  }
  omega = dot(ws.t, ws.s) / tt;
  const std::size_t n = ws.r.size();
  double* px = x.data();
  double* pr = ws.r.data();
  const double* phat = ws.phat.data();
  const double* shat = ws.shat.data();
  const double* ps = ws.s.data();
  const double* pt = ws.t.data();
  const double om = omega;
  const double rr = parallel_block_sum(n, [=](std::size_t i0, std::size_t i1) {
    double sum = 0.0;
    for (std::size_t i = i0; i < i1; ++i) {
      px[i] = (px[i] + alpha * phat[i]) + om * shat[i];
      pr[i] = ps[i] - om * pt[i];
      sum += pr[i] * pr[i];
    }
    return sum;
  });
  res_norm = std::sqrt(rr);
  if (res_norm <= threshold) {
    done = true;
    ierr = 0;
    return;
  }
  if (std::fabs(omega) <= ls_tiny) {
    fail("BiCGSTAB omega stagnation", ierr);
    return;
  }
  ierr = 0;
}

} // namespace

void linear_bicgstab_solve(const csr_matrix& a, const array1<double>& b, array1<double>& x,
                           int max_iter, double tol, int& iter, double& res_norm, int& ierr,
                           int preconditioner) {
  iter = 0;
  res_norm = 0.0;
  const int prec = preconditioner;
  validate_linear_system(a, b, x, max_iter, tol, "BiCGSTAB", ierr);
  if (ierr != 0) return;
  const std::size_t n = len(a.nrow);
  bicgstab_workspace ws;
  if (!array_obtain([&] {
        for (array1<double>* vec :
             {&ws.r, &ws.rhat, &ws.p, &ws.v, &ws.s, &ws.t, &ws.phat, &ws.shat, &ws.diag_inv})
          vec->allocate(n);
        allocate_ilu(a, prec, ws.ilu_val, ws.diag_pos);
      })) {
    fail("failed to allocate BiCGSTAB workspace", ierr);
    return;
  }

  double threshold = 0.0;
  bool done = false;
  bicgstab_initialize_iteration(a, b, x, prec, tol, ws, threshold, res_norm, done, ierr);
  if (ierr != 0 || done) return;
  const system_product product(a);

  double rho_old = 1.0, alpha = 1.0, omega = 1.0;
  double* pp = ws.p.data();
  double* ps = ws.s.data();
  double* px = x.data();
  const double* pr = ws.r.data();
  const double* pv = ws.v.data();
  const double* phat = ws.phat.data();
  for (iter = 1; iter <= max_iter; ++iter) {
    threads_follow_load();
    const double rho_new = dot(ws.rhat, ws.r);
    if (std::fabs(rho_new) <= ls_tiny) {
      fail("BiCGSTAB rho breakdown", ierr);
      return;
    }
    const double beta = (rho_new / rho_old) * (alpha / omega);
    parallel_for_each(n, [=](std::size_t i) { pp[i] = pr[i] + beta * (pp[i] - omega * pv[i]); });
    apply_preconditioner(a, prec, ws.diag_inv, ws.p, ws.phat, ierr, &ws.ilu_val, &ws.diag_pos);
    if (ierr != 0) return;
    product(a, ws.phat.data(), ws.v.data());
    const double denom = dot(ws.rhat, ws.v);
    if (std::fabs(denom) <= ls_tiny) {
      fail("BiCGSTAB alpha breakdown", ierr);
      return;
    }
    alpha = rho_new / denom;
    const double al = alpha;
    const double ss = parallel_block_sum(n, [=](std::size_t i0, std::size_t i1) {
      double sum = 0.0;
      for (std::size_t i = i0; i < i1; ++i) {
        ps[i] = pr[i] - al * pv[i];
        sum += ps[i] * ps[i];
      }
      return sum;
    });
    res_norm = std::sqrt(ss);
    if (res_norm <= threshold) {
      // Converged at the half step; r is left as it was.
      parallel_for_each(n, [=](std::size_t i) { px[i] += al * phat[i]; });
      ierr = 0;
      return;
    }
    bicgstab_finish_omega_step(a, product, prec, ws, alpha, omega, x, threshold, res_norm, done,
                               ierr);
    if (ierr != 0 || done) return;
    rho_old = rho_new;
  }
  iter = max_iter;
  fail("BiCGSTAB solver did not converge", ierr);
}

} // namespace kor
