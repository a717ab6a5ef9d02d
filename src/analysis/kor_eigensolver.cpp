/*
 * Solves dense symmetric eigenproblems, plain and with a second, positive definite matrix. The
 * generalized path checks its input, factors B, folds the factor's inverse into A from both sides,
 * hands the result to the Jacobi solver, then maps the vectors back, scales them and measures
 * residuals if asked. The Jacobi loop alternates three steps that must stay in step: take the
 * pivot from the tracker, rotate the working matrix and vectors, update the tracker for the same
 * pair. Failure travels through ierr, which a completed step sets back to 0, so it is tested after
 * each step before its output is used.
 */
#include "analysis/kor_eigensolver.hpp"

#include <cmath>
#include <cstddef>

#include "base/kor_error.hpp"
#include "base/kor_limits.hpp"

namespace kor {

namespace {

// Absolute floor for pivots, squared norms and rotation entries: at or below it a value counts as
// zero and is not divided by.
constexpr double tiny = smallest_normal;

// A negative n would wrap to a huge size, so callers test the range of n before they allocate with
// it.
std::size_t len(int n) {
  return static_cast<std::size_t>(n);
}

void fail(const char* message, int& ierr) {
  error_set(kor_err_solver, message, ierr);
}

// Larger arrays pass too, since the routines here work on the leading block.
bool holds(const array2<double>& a, int nrow, int ncol) {
  return a.has_storage() && a.nrow() >= len(nrow) && a.ncol() >= len(ncol);
}

bool holds(const array1<double>& a, int n) {
  return a.has_storage() && a.size() >= len(n);
}

// Every pair i < j within tolerance * max(1, |a(i,j)|, |a(j,i)|); written so
// that a NaN fails it.
bool is_symmetric(int n, const array2<double>& a, double tolerance) {
  for (int j = 2; j <= n; ++j)
    for (int i = 1; i < j; ++i) {
      const double x = a(i, j);
      const double y = a(j, i);
      // The bound is relative for entries above 1 and absolute below. With tolerance 1e-10, the
      // pair 200 and 200.00000001 passes (1e-8 against 2e-8), while 0 and 1e-8 fails (1e-8 against
      // 1e-10).
      double bound = std::fabs(x) > 1.0 ? std::fabs(x) : 1.0;
      if (std::fabs(y) > bound) bound = std::fabs(y);
      if (!(std::fabs(x - y) <= tolerance * bound)) return false;
    }
  return true;
}

bool is_finite(int n, const array2<double>& a) {
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      if (!std::isfinite(a(i, j))) return false;
  return true;
}

// Linv A Linv^T is symmetric only up to round-off. Averaging makes the two halves equal, which the
// rotations rely on: they read w(p, q) and mirror the columns into the rows.
void symmetrize(int n, array2<double>& a) {
  for (int j = 2; j <= n; ++j)
    for (int i = 1; i < j; ++i) {
      const double m = 0.5 * (a(i, j) + a(j, i));
      a(i, j) = m;
      a(j, i) = m;
    }
}

// B = L L^T from the lower triangle of B only; false at the first pivot
// not above floor.
bool cholesky_factor(int n, const array2<double>& b, array2<double>& l, double floor) {
  l.fill(0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      // Going row by row, the entries of L needed here are already known. For B = [4 2; 2 5]: l11
      // = 2, l21 = 2 / 2 = 1, the second pivot is 5 - 1 = 4 and l22 = 2.
      double x = b(i, j);
      for (int k = 1; k < j; ++k)
        x -= l(i, k) * l(j, k);
      if (j == i) {
        // The negated test also stops on a NaN pivot. On false, l is left partly filled and must
        // not be used.
        if (!(x > floor)) return false;
        l(i, i) = std::sqrt(x);
      } else {
        l(i, j) = x / l(j, j);
      }
    }
  return true;
}

void cholesky_lower(int n, const array2<double>& b, array2<double>& l, int& ierr) {
  if (!cholesky_factor(n, b, l, tiny)) {
    fail("generalized eigensolver B is not SPD", ierr);
    return;
  }
  ierr = 0;
}

// Forward substitution, one column at a time: column j solves L x = e_j, and row i needs the rows
// above it in that column. For L = [2 0; 1 2]: linv11 = 0.5, linv21 = (0 - 1 * 0.5) / 2 = -0.25,
// linv22 = 0.5.
void invert_lower(int n, const array2<double>& l, array2<double>& linv, int& ierr) {
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      if (i < j) {
        linv(i, j) = 0.0;
        continue;
      }
      double h = i == j ? 1.0 : 0.0;
      for (int k = j; k < i; ++k)
        h -= l(i, k) * linv(k, j);
      if (std::fabs(l(i, i)) <= tiny) {
        fail("singular Cholesky factor", ierr);
        return;
      }
      linv(i, j) = h / l(i, i);
    }
  ierr = 0;
}

void identity_matrix(int n, array2<double>& v) {
  // Clears the whole array, including any part outside the leading n x n block.
  v.fill(0.0);
  for (int i = 1; i <= n; ++i)
    v(i, i) = 1.0;
}

// c = a b, or a b^T when transposed (n x n); every entry summed over k in
// order from 0.
void multiply(int n, const array2<double>& a, const array2<double>& b, bool transposed,
              array2<double>& c) {
  for (int j = 1; j <= n; ++j) {
    // The column is cleared before a and b are read, so c must be a different array from both.
    double* cj = c.col(j);
    for (int i = 0; i < n; ++i)
      cj[i] = 0.0;
    for (int k = 1; k <= n; ++k) {
      const double bkj = transposed ? b(j, k) : b(k, j);
      const double* ak = a.col(k);
      for (int i = 0; i < n; ++i)
        cj[i] += ak[i] * bkj;
    }
  }
}

double largest_abs_diagonal(int n, const array2<double>& w) {
  double m = 0.0;
  for (int i = 1; i <= n; ++i)
    if (std::fabs(w(i, i)) > m) m = std::fabs(w(i, i));
  return m;
}

// A scale below 1 counts as 1, so small matrices are held to an absolute tolerance. With tol
// 1e-12, a scale of 500 accepts a pivot up to 5e-10, a scale of 0.01 one up to 1e-12.
bool jacobi_converged(double pivot, double scale, double tol) {
  return pivot <= tol * (scale > 1.0 ? scale : 1.0);
}

void swap_pair(int n, array1<double>& values, array2<double>& vectors, int i, int j) {
  const double t = values(i);
  values(i) = values(j);
  values(j) = t;
  for (int k = 1; k <= n; ++k) {
    const double x = vectors(k, i);
    vectors(k, i) = vectors(k, j);
    vectors(k, j) = x;
  }
}

void normalize_euclidean(int n, array2<double>& v) {
  for (int j = 1; j <= n; ++j) {
    double s = 0.0;
    for (int i = 1; i <= n; ++i)
      s += v(i, j) * v(i, j);
    // A column with no length is left as it is instead of being divided by zero.
    if (s <= tiny) continue;
    const double r = std::sqrt(s);
    for (int i = 1; i <= n; ++i)
      v(i, j) /= r;
  }
}

// y = a x on the leading n x n block.
void matvec(int n, const array2<double>& a, const double* x, double* y) {
  // y is cleared first, so it must not overlap x. Both are 0-based pointers, while the columns of
  // a are counted from 1.
  for (int i = 0; i < n; ++i)
    y[i] = 0.0;
  for (int k = 1; k <= n; ++k) {
    const double xk = x[k - 1];
    const double* ak = a.col(k);
    for (int i = 0; i < n; ++i)
      y[i] += ak[i] * xk;
  }
}

void generalized_solve(int n, const array2<double>& amat, const array2<double>& bmat,
                       int num_modes, array1<double>& evalues, array2<double>& modes, int max_iter,
                       double tol, array1<double>* residuals, int& ierr) {
  if (n < 1 || num_modes < 1 || num_modes > n || !holds(amat, n, n) || !holds(bmat, n, n) ||
      !holds(evalues, num_modes) || !holds(modes, n, num_modes) ||
      (residuals != nullptr && !holds(*residuals, num_modes))) {
    fail("invalid generalized eigensolver size", ierr);
    return;
  }
  // Comes before the symmetry tests, because a NaN would fail those as well and be reported as
  // nonsymmetry.
  if (!is_finite(n, amat) || !is_finite(n, bmat)) {
    fail("generalized eigensolver matrix is not finite", ierr);
    return;
  }
  if (!is_symmetric(n, amat, 100.0 * tol)) {
    fail("generalized eigensolver A is nonsymmetric", ierr);
    return;
  }
  if (!is_symmetric(n, bmat, 100.0 * tol)) {
    fail("generalized eigensolver B is nonsymmetric", ierr);
    return;
  }
  array2<double> l, linv, t, c, y;
  array1<double> all;
  if (!array_obtain([&] {
        l.allocate(len(n), len(n));
        linv.allocate(len(n), len(n));
        t.allocate(len(n), len(n));
        c.allocate(len(n), len(n));
        y.allocate(len(n), len(n));
        all.allocate(len(n));
      })) {
    error_set(kor_err_internal, "failed to allocate generalized eigensolver workspace", ierr);
    return;
  }
  // Success writes ierr = 0, so a value left over from the caller does not trip the test that
  // follows.
  cholesky_lower(n, bmat, l, ierr);
  if (ierr != 0) return;
  invert_lower(n, l, linv, ierr);
  if (ierr != 0) return;
  // With phi = Linv^T y, A phi = lambda B phi becomes C y = lambda y with C = Linv A Linv^T, built
  // here in two products with t holding Linv A.
  multiply(n, linv, amat, false, t);
  multiply(n, t, linv, true, c);
  symmetrize(n, c);
  // All n pairs are computed whatever num_modes is; they come back ascending, so the first
  // num_modes are the smallest.
  eig_sym_jacobi(n, c, all, y, max_iter, tol, ierr);
  if (ierr != 0) return;
  // modes(:, k) = Linv^T y(:, k): row i of Linv^T is column i of Linv.
  for (int k = 1; k <= num_modes; ++k) {
    evalues(k) = all(k);
    for (int i = 1; i <= n; ++i) {
      double s = 0.0;
      for (int m = 1; m <= n; ++m)
        s += linv(m, i) * y(m, k);
      modes(i, k) = s;
    }
  }
  // A unit y already gives phi^T B phi = y^T y = 1 in exact arithmetic, so this takes out
  // round-off and catches a norm that is not positive.
  eig_mass_normalize(n, bmat, num_modes, modes, ierr);
  if (ierr != 0) return;
  // Measured against the caller's matrices, not C, so errors of the reduction show up too. It has
  // to follow the scaling, because the floor of 1 in the denominator makes a residual depend on
  // the length of its mode.
  if (residuals != nullptr) {
    eig_modal_residuals(n, amat, bmat, num_modes, evalues, modes, *residuals, ierr);
    if (ierr != 0) return;
  }
  ierr = 0;
}

} // namespace

// ---- Jacobi building blocks ---------------------------------------------------

void max_offdiag(int n, const array2<double>& w, int& p, int& q, double& value) {
  p = 1;
  q = n < 2 ? n : 2;
  value = 0.0;
  for (int i = 1; i < n; ++i)
    for (int j = i + 1; j <= n; ++j) {
      const double a = std::fabs(w(i, j));
      // The strict comparison keeps the first of equal entries; the tracker must break ties the
      // same way to give the same pivot.
      if (a > value) {
        value = a;
        p = i;
        q = j;
      }
    }
}

void jacobi_rotate(int n, array2<double>& w, array2<double>& v, int p, int q) {
  const double wpq = w(p, q);
  // Leaves w and v untouched, since theta below divides by this entry.
  if (std::fabs(wpq) <= tiny) return;
  const double wpp = w(p, p);
  const double wqq = w(q, q);
  const double theta = (wqq - wpp) / (2.0 * wpq);
  const double root = std::sqrt(1.0 + theta * theta);
  // The smaller root of t^2 + 2 theta t - 1 = 0, which keeps the angle within 45 degrees. Each
  // branch adds terms of like sign, so nothing cancels. For wpp = wqq = 2 and wpq = 1: theta = 0,
  // t = 1, c = s = 0.7071, and the diagonal becomes 1 and 3.
  const double t = theta >= 0.0 ? 1.0 / (theta + root) : -1.0 / (root - theta);
  const double c = 1.0 / std::sqrt(1.0 + t * t);
  const double s = t * c;
  // rotate_matrix_entries: every right-hand side from the values before.
  w(p, p) = c * c * wpp - 2.0 * c * s * wpq + s * s * wqq;
  w(q, q) = s * s * wpp + 2.0 * c * s * wpq + c * c * wqq;
  // Set to an exact zero, so round-off here cannot be picked as a pivot again.
  w(p, q) = 0.0;
  w(q, p) = 0.0;
  double* wp = w.col(p);
  double* wq = w.col(q);
  for (int k = 0; k < n; ++k) {
    // The 2 x 2 block on p and q was finished above from the saved values; rotating it again would
    // spoil it.
    if (k == p - 1 || k == q - 1) continue;
    const double wkp = wp[k];
    const double wkq = wq[k];
    wp[k] = c * wkp - s * wkq;
    wq[k] = s * wkp + c * wkq;
  }
  // Mirror entries: row p and row q.
  for (int k = 1; k <= n; ++k) {
    if (k == p || k == q) continue;
    w(p, k) = wp[k - 1];
    w(q, k) = wq[k - 1];
  }
  // rotate_vectors
  double* vp = v.col(p);
  double* vq = v.col(q);
  // The same rotation applied to the columns of v, which so collect the product of all rotations
  // and end as the eigenvectors.
  for (int k = 0; k < n; ++k) {
    const double vkp = vp[k];
    const double vkq = vq[k];
    vp[k] = c * vkp - s * vkq;
    vq[k] = s * vkp + c * vkq;
  }
}

// The last row has nothing to the right of its diagonal, so it gets maximum 0 and column 0.
void jacobi_pivot_tracker::rescan(const array2<double>& w, int i) {
  double m = 0.0;
  int arg = 0;
  for (int j = i + 1; j <= n; ++j) {
    const double a = std::fabs(w(i, j));
    if (a > m) {
      m = a;
      arg = j;
    }
  }
  row_max(i) = m;
  row_arg(i) = arg;
}

// A changed entry (i, j) of a row whose largest entry lies elsewhere.
void jacobi_pivot_tracker::offer(int i, int j, double a) {
  // On a tie the smaller column wins, as in a left-to-right scan: with 5 kept at column 4, a new 5
  // at column 2 moves the argument to 2. A kept entry that shrank would go unnoticed here, which
  // is why update rescans such rows.
  if (a > row_max(i) || (a == row_max(i) && a > 0.0 && j < row_arg(i))) {
    row_max(i) = a;
    row_arg(i) = j;
  }
}

void jacobi_pivot_tracker::reset(int n_in, const array2<double>& w) {
  n = n_in;
  row_max.allocate(len(n), 0.0);
  row_arg.allocate(len(n), 0);
  for (int i = 1; i <= n; ++i)
    rescan(w, i);
}

void jacobi_pivot_tracker::update(const array2<double>& w, int p, int q) {
  // Rows above p changed in columns p and q, rows between in column q; the
  // upper parts of rows p and q changed throughout.
  for (int k = 1; k < q; ++k) {
    if (k == p) continue;
    const int arg = row_arg(k);
    // The kept maximum sat in a rotated column and may have shrunk; the runner-up is not stored,
    // so the row has to be scanned.
    if (arg == q || (k < p && arg == p)) {
      rescan(w, k);
      continue;
    }
    if (k < p) offer(k, p, std::fabs(w(k, p)));
    offer(k, q, std::fabs(w(k, q)));
  }
  rescan(w, p);
  rescan(w, q);
}

void jacobi_pivot_tracker::pivot(int& p, int& q, double& value) const {
  p = 1;
  q = n < 2 ? n : 2;
  value = 0.0;
  // Compares one value per row instead of the whole upper triangle; strict again, so the earliest
  // row wins a tie.
  for (int i = 1; i < n; ++i)
    if (row_max(i) > value) {
      value = row_max(i);
      p = i;
      q = row_arg(i);
    }
}

// ---- Public operations ----------------------------------------------------------

void eig_sym_jacobi(int n, const array2<double>& amat, array1<double>& evalues,
                    array2<double>& evectors, int max_iter, double tol, int& ierr) {
  if (n <= 0) {
    fail("eigensolver matrix size must be positive", ierr);
    return;
  }
  // Written so that a NaN tolerance is refused too.
  if (!(tol > 0.0) || max_iter < 1) {
    fail("invalid symmetric eigensolver controls", ierr);
    return;
  }
  if (!holds(amat, n, n) || !holds(evalues, n) || !holds(evectors, n, n)) {
    fail("eigensolver matrix size must be positive", ierr);
    return;
  }
  if (!is_finite(n, amat)) {
    fail("symmetric eigensolver matrix is not finite", ierr);
    return;
  }
  if (!is_symmetric(n, amat, 100.0 * tol)) {
    fail("symmetric eigensolver received nonsymmetric matrix", ierr);
    return;
  }
  array2<double> w;
  jacobi_pivot_tracker tracker;
  if (!array_obtain([&] {
        w.allocate(len(n), len(n));
        for (int j = 1; j <= n; ++j)
          for (int i = 1; i <= n; ++i)
            w(i, j) = amat(i, j);
        // Needs w filled, so it follows the copy; it allocates, so it stays inside array_obtain.
        tracker.reset(n, w);
      })) {
    error_set(kor_err_internal, "failed to allocate symmetric eigensolver workspace", ierr);
    return;
  }
  // From here on evectors is overwritten, even if the iteration fails later; evalues is written
  // only after convergence.
  identity_matrix(n, evectors);

  int p = 1;
  int q = 1;
  double pivot = 0.0;
  bool converged = false;
  for (int it = 1; it <= max_iter; ++it) {
    // The test comes before the rotation, so a matrix that is already diagonal finishes with no
    // rotation at all.
    tracker.pivot(p, q, pivot);
    // The scale is the largest entry, diagonal included; off the diagonal
    // that is the pivot itself.
    const double diag = largest_abs_diagonal(n, w);
    if (jacobi_converged(pivot, pivot > diag ? pivot : diag, tol)) {
      converged = true;
      break;
    }
    jacobi_rotate(n, w, evectors, p, q);
    // Must follow each rotation with the same p and q, or the next pivot would come from stale row
    // maxima.
    tracker.update(w, p, q);
  }
  // The loop can end right after its last permitted rotation, whose result has not been tested
  // yet.
  if (!converged) {
    tracker.pivot(p, q, pivot);
    const double diag = largest_abs_diagonal(n, w);
    if (!jacobi_converged(pivot, pivot > diag ? pivot : diag, tol)) {
      fail("symmetric eigensolver did not converge", ierr);
      return;
    }
  }
  for (int i = 1; i <= n; ++i)
    evalues(i) = w(i, i);
  eig_sort_pairs(n, evalues, evectors);
  normalize_euclidean(n, evectors);
  ierr = 0;
}

void eig_sort_pairs(int n, array1<double>& values, array2<double>& vectors) {
  // For 3, 1, 2 the first pass gives 1, 3, 2 and the second 1, 2, 3, with the columns moving
  // along.
  for (int i = 1; i < n; ++i)
    for (int j = i + 1; j <= n; ++j)
      if (values(j) < values(i)) swap_pair(n, values, vectors, i, j);
}

void eig_mass_normalize(int n, const array2<double>& bmat, int num_modes, array2<double>& modes,
                        int& ierr) {
  if (num_modes < 1 || num_modes > n || !holds(bmat, n, n) || !holds(modes, n, num_modes)) {
    fail("invalid modal normalization count", ierr);
    return;
  }
  array1<double> bphi;
  if (!array_obtain([&] { bphi.allocate(len(n)); })) {
    error_set(kor_err_internal, "failed to allocate generalized eigensolver workspace", ierr);
    return;
  }
  for (int k = 1; k <= num_modes; ++k) {
    double* phi = modes.col(k);
    matvec(n, bmat, phi, bphi.data());
    double mu = 0.0;
    for (int i = 0; i < n; ++i)
      mu += phi[i] * bphi.data()[i];
    // Stops a zero, negative or NaN norm before the square root and the division.
    if (!(mu > tiny)) {
      fail("modal normalization found nonpositive norm", ierr);
      return;
    }
    const double r = std::sqrt(mu);
    for (int i = 0; i < n; ++i)
      phi[i] /= r;
  }
  ierr = 0;
}

void eig_modal_residuals(int n, const array2<double>& amat, const array2<double>& bmat,
                         int num_modes, const array1<double>& evalues, const array2<double>& modes,
                         array1<double>& residuals, int& ierr) {
  if (num_modes < 1 || num_modes > n || !holds(amat, n, n) || !holds(bmat, n, n) ||
      !holds(evalues, num_modes) || !holds(modes, n, num_modes) ||
      !holds(residuals, num_modes)) {
    fail("invalid modal residual count", ierr);
    return;
  }
  array1<double> aphi, bphi;
  if (!array_obtain([&] {
        aphi.allocate(len(n));
        bphi.allocate(len(n));
      })) {
    error_set(kor_err_internal, "failed to allocate generalized eigensolver workspace", ierr);
    return;
  }
  for (int k = 1; k <= num_modes; ++k) {
    const double* phi = modes.col(k);
    matvec(n, amat, phi, aphi.data());
    matvec(n, bmat, phi, bphi.data());
    const double lambda = evalues(k);
    double rr = 0.0, aa = 0.0, bb = 0.0;
    for (int i = 1; i <= n; ++i) {
      const double r = aphi(i) - lambda * bphi(i);
      rr += r * r;
      aa += aphi(i) * aphi(i);
      bb += bphi(i) * bphi(i);
    }
    // The floor of 1 avoids 0 / 0 when both products vanish. With |A phi| = 200 as the largest
    // term, a difference of 2e-8 gives 1e-10.
    double denom = std::sqrt(aa) > 1.0 ? std::sqrt(aa) : 1.0;
    const double lb = std::fabs(lambda) * std::sqrt(bb);
    if (lb > denom) denom = lb;
    residuals(k) = std::sqrt(rr) / denom;
  }
  ierr = 0;
}

bool eig_positive_definite(int n, const array2<double>& bmat, double relative) {
  if (n < 1 || !holds(bmat, n, n) || !is_finite(n, bmat)) return false;
  array2<double> l;
  // False also covers a work array that could not be obtained, so it does not by itself prove the
  // matrix indefinite.
  if (!array_obtain([&] { l.allocate(len(n), len(n)); })) return false;
  // With relative 1e-10 and a largest diagonal entry of 5000, pivots must exceed 5e-7. An all-zero
  // matrix gives floor 0, falls back to tiny and is refused.
  const double floor = relative * largest_abs_diagonal(n, bmat);
  return cholesky_factor(n, bmat, l, floor > tiny ? floor : tiny);
}

void eig_generalized_spd(int n, const array2<double>& amat, const array2<double>& bmat,
                         int num_modes, array1<double>& evalues, array2<double>& modes,
                         int max_iter, double tol, int& ierr) {
  generalized_solve(n, amat, bmat, num_modes, evalues, modes, max_iter, tol, nullptr, ierr);
}

void eig_generalized_spd(int n, const array2<double>& amat, const array2<double>& bmat,
                         int num_modes, array1<double>& evalues, array2<double>& modes,
                         int max_iter, double tol, array1<double>& residuals, int& ierr) {
  generalized_solve(n, amat, bmat, num_modes, evalues, modes, max_iter, tol, &residuals, ierr);
}

} // namespace kor
