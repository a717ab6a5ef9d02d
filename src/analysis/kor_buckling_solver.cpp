#include "analysis/kor_buckling_solver.hpp"

#include <cmath>
#include <cstddef>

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
  eig_generalized_spd(n, klinear, kgeom, num_modes, factors, modes, buckling_eigen_max_iter(n),
                      buckling_eigen_tol, residuals, ierr);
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
