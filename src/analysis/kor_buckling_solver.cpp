#include "analysis/kor_buckling_solver.hpp"

#include <cmath>
#include <cstddef>
#include <string>

#include "analysis/kor_eigensolver.hpp"
#include "base/kor_error.hpp"
#include "base/kor_limits.hpp"

namespace kor {

int buckling_eigen_max_iter(int n) {
  // 50 n^2 in 64 bits, held to the int range.
  const long long cap = 50LL * n * n;
  if (cap > 2147483647LL) return 2147483647;
  return cap > 200 ? static_cast<int>(cap) : 200;
}

void buckling_dense_solve(int n, const array2<double>& klinear, const array2<double>& kgeom,
                          int num_modes, array1<double>& factors, array2<double>& modes,
                          array1<double>& residuals, int& ierr) {
  // A pivot at round-off of the largest is a motion the load does no work
  // on, not a definite matrix.
  if (eig_positive_definite(n, kgeom, 1e-10)) {
    eig_generalized_spd(n, klinear, kgeom, num_modes, factors, modes, buckling_eigen_max_iter(n),
                        buckling_eigen_tol, residuals, ierr);
    return;
  }
  buckling_dense_solve_stiffness_definite(n, klinear, kgeom, num_modes, factors, modes, residuals,
                                          ierr);
}

namespace {

// c = a^T b c2 (a n x m, b n x n, c2 n x m): the m x m form of b on the
// columns of a and c2.
void column_form(int n, int m, const array2<double>& a, const array2<double>& b,
                 const array2<double>& c2, array1<double>& bc, array2<double>& c) {
  for (int j = 1; j <= m; ++j) {
    for (int i = 1; i <= n; ++i) {
      double x = 0.0;
      for (int k = 1; k <= n; ++k)
        x += b(i, k) * c2(k, j);
      bc(i) = x;
    }
    for (int i = 1; i <= m; ++i) {
      double x = 0.0;
      for (int k = 1; k <= n; ++k)
        x += a(k, i) * bc(k);
      c(i, j) = x;
    }
  }
}

} // namespace

void buckling_dense_solve_stiffness_definite(int n, const array2<double>& klinear,
                                             const array2<double>& kgeom, int num_modes,
                                             array1<double>& factors, array2<double>& modes,
                                             array1<double>& residuals, int& ierr) {
  const std::size_t un = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (n < 1 || num_modes < 1 || num_modes > n || factors.size() < static_cast<std::size_t>(num_modes) ||
      residuals.size() < static_cast<std::size_t>(num_modes) || modes.nrow() < un ||
      modes.ncol() < static_cast<std::size_t>(num_modes) || klinear.nrow() < un ||
      klinear.ncol() < un || kgeom.nrow() < un || kgeom.ncol() < un) {
    error_set(kor_err_solver, "invalid generalized eigensolver size", ierr);
    return;
  }
  const int max_iter = buckling_eigen_max_iter(n);
  // The motions the stiffness holds: a rigid motion left free (a column
  // turning about its own axis on a single pin) carries neither stiffness
  // nor, under the load, geometric stiffness, and is left out; one the load
  // does work on is a model that gives way at no load.
  array1<double> kvalues, mu, bc;
  array2<double> kvectors, q, kq, kgq, kred, kgred, y;
  if (!array_obtain([&] {
        kvalues.allocate(un);
        kvectors.allocate(un, un);
        bc.allocate(un);
      })) {
    error_set(kor_err_internal, "failed to allocate generalized eigensolver workspace", ierr);
    return;
  }
  eig_sym_jacobi(n, klinear, kvalues, kvectors, max_iter, buckling_eigen_tol, ierr);
  if (ierr != 0) return;
  const double k_top = std::fmax(std::fabs(kvalues(1)), std::fabs(kvalues(n)));
  double kg_top = 0.0;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      kg_top = std::fmax(kg_top, std::fabs(kgeom(i, j)));
  constexpr double held = 1e-10;
  int first = 1; // the first motion the stiffness holds
  while (first <= n && !(kvalues(first) > held * k_top)) {
    double free_work = 0.0;
    for (int i = 1; i <= n; ++i) {
      double x = 0.0;
      for (int k = 1; k <= n; ++k)
        x += kgeom(i, k) * kvectors(k, first);
      free_work = std::fmax(free_work, std::fabs(x));
    }
    if (kvalues(first) < -held * k_top || free_work > 1e-8 * kg_top) {
      error_set(kor_err_solver,
                "buckling model is not held: the stiffness is singular where the geometric "
                "stiffness is not",
                ierr);
      return;
    }
    ++first;
  }
  const int m = n - first + 1;
  const auto um = static_cast<std::size_t>(m);
  if (m < num_modes) {
    error_set(kor_err_solver, "buckling model is not held: the stiffness is singular", ierr);
    return;
  }
  if (!array_obtain([&] {
        q.allocate(un, um);
        kred.allocate(um, um);
        kgred.allocate(um, um);
        y.allocate(um, um);
        mu.allocate(um);
      })) {
    error_set(kor_err_internal, "failed to allocate generalized eigensolver workspace", ierr);
    return;
  }
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= n; ++i)
      q(i, j) = first == 1 ? (i == j ? 1.0 : 0.0) : kvectors(i, first + j - 1);
  // Kg phi = mu K phi on the held motions, K the definite matrix; the load
  // factors are 1 / mu of the largest positive mu.
  column_form(n, m, q, klinear, q, bc, kred);
  column_form(n, m, q, kgeom, q, bc, kgred);
  for (int j = 2; j <= m; ++j)
    for (int i = 1; i < j; ++i) {
      kred(i, j) = kred(j, i) = 0.5 * (kred(i, j) + kred(j, i));
      kgred(i, j) = kgred(j, i) = 0.5 * (kgred(i, j) + kgred(j, i));
    }
  // The factors come from the largest mu, and the stiff motions weigh the
  // residual of their modes by the square root of K's condition: the
  // rotations go on to 1e-14 (still well above the round-off they reach).
  eig_generalized_spd(m, kgred, kred, m, mu, y, max_iter, 1e-14, ierr);
  if (ierr != 0) return;
  // A motion the load does no work on has mu at round-off: no factor.
  const double mu_top = std::fmax(std::fabs(mu(1)), std::fabs(mu(m)));
  int positive = 0;
  while (positive < m && mu(m - positive) > 1e-12 * mu_top)
    ++positive;
  if (positive < num_modes) {
    error_set(kor_err_solver,
              "buckling has " + std::to_string(positive) + " positive load factors of the " +
                  std::to_string(num_modes) + " asked for: the load does not compress the model",
              ierr);
    return;
  }
  // phi = Q y / sqrt(mu): phi^T Kg phi = 1, as the direct solve scales.
  for (int k = 1; k <= num_modes; ++k) {
    const int col = m - k + 1;
    factors(k) = 1.0 / mu(col);
    const double scale = 1.0 / std::sqrt(mu(col));
    for (int i = 1; i <= n; ++i) {
      double x = 0.0;
      for (int j = 1; j <= m; ++j)
        x += q(i, j) * y(j, col);
      modes(i, k) = scale * x;
    }
  }
  eig_modal_residuals(n, klinear, kgeom, num_modes, factors, modes, residuals, ierr);
}

void buckling_euler_column_load(double young, double inertia, double length, double kfactor,
                                double& critical_load, int& ierr) {
  if (!(young > 0.0) || !(inertia > 0.0)) {
    error_set(kor_err_solver, "Euler buckling material stiffness is invalid", ierr);
    return;
  }
  if (!(length > 0.0) || !(kfactor > 0.0)) {
    error_set(kor_err_solver, "Euler buckling length data is invalid", ierr);
    return;
  }
  const double kl = kfactor * length;
  critical_load = 9.869604401089358 * young * inertia / (kl * kl);
  ierr = 0;
}

void buckling_prepare_geometric(int n, const array2<double>& kgeom_in, int sign_mode,
                                array2<double>& kgeom_out, int& ierr) {
  const auto un = static_cast<std::size_t>(n > 0 ? n : 0);
  if (n < 1 || kgeom_in.nrow() < un || kgeom_in.ncol() < un || kgeom_out.nrow() < un ||
      kgeom_out.ncol() < un) {
    error_set(kor_err_solver, "buckling geometric matrix size is invalid", ierr);
    return;
  }
  if (sign_mode != buckling_geom_direct && sign_mode != buckling_geom_negated) {
    error_set(kor_err_solver, "invalid buckling geometric sign mode", ierr);
    return;
  }
  const double s = sign_mode == buckling_geom_negated ? -1.0 : 1.0;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      kgeom_out(i, j) = s * kgeom_in(i, j);
  ierr = 0;
}

void buckling_mode_participation(int n, const array1<double>& mode,
                                 const array1<double>& load_pattern, double& participation,
                                 int& ierr) {
  if (n < 1 || !mode.in_range(n) || !load_pattern.in_range(n)) {
    error_set(kor_err_solver, "buckling participation size is invalid", ierr);
    return;
  }
  double mm = 0.0, ll = 0.0, ml = 0.0;
  for (int i = 1; i <= n; ++i) {
    mm += mode(i) * mode(i);
    ll += load_pattern(i) * load_pattern(i);
    ml += load_pattern(i) * mode(i);
  }
  const double nm = std::sqrt(mm);
  const double nl = std::sqrt(ll);
  if (nl <= smallest_normal || nm <= smallest_normal) {
    error_set(kor_err_solver, "buckling participation vector is zero", ierr);
    return;
  }
  participation = ml / (nm * nl);
  ierr = 0;
}

} // namespace kor
