/*
 * Checks one material's Mohr-Coulomb columns in the database through a chain of tests that stops
 * at the first fault, ordered so that later tests can use the bounds set by earlier ones.
 */
#include "mesh/kor_material_mohr_coulomb_db.hpp"

#include "base/kor_error.hpp"
#include "base/kor_limits.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

constexpr double half_pi = 1.5707963267948966;

// x in [lo, hi]; false for NaN.
bool within(double x, double lo, double hi) {
  return x >= lo && x <= hi;
}

} // namespace

void mc_validate_material(int mat, int& ierr) {
  ierr = 0;
  const material_table& mt = db.material_table;
  // Must precede the reads below. The range test on the reduction column stands for the other
  // Mohr-Coulomb columns too, so they have to be sized alike.
  if (mat < 1 || mat > db.n_material || !mt.mat_mc_reduction.in_range(mat)) {
    error_set(kor_err_material, "invalid Mohr-Coulomb material index", ierr);
    return;
  }
  const double phi = mt.mat_mc_phi(mat);
  const double c = mt.mat_mc_cohesion(mat);
  const double psi = mt.mat_mc_dilation(mat);
  const double t = mt.mat_mc_tension(mat);

  const char* fault = nullptr;
  // The negated comparisons make NaN fail, as a comparison with NaN is false. Phi, c and psi are
  // tested before they serve as upper limits for the residual values, and the last test can use
  // plain <= because NaN in c or t was caught earlier.
  if (!(phi > 0.0 && phi < half_pi))
    fault = "Mohr-Coulomb friction angle must be in (0,90deg)";
  else if (!(c >= 0.0))
    fault = "Mohr-Coulomb cohesion must be non-negative";
  else if (!within(psi, 0.0, phi))
    fault = "Mohr-Coulomb dilation angle must be in [0,phi]";
  else if (!(t >= 0.0))
    fault = "Mohr-Coulomb tensile strength must be non-negative";
  else if (!within(mt.mat_mc_res_phi(mat), 0.0, phi))
    fault = "residual friction angle must be in [0,phi]";
  else if (!within(mt.mat_mc_res_cohesion(mat), 0.0, c))
    fault = "residual cohesion must be in [0,c]";
  else if (!within(mt.mat_mc_res_dilation(mat), 0.0, psi))
    fault = "residual dilation angle must be in [0,psi]";
  else if (!(mt.mat_mc_reduction(mat) > 0.0))
    fault = "strength reduction factor must be positive";
  else if (c <= smallest_normal && t <= smallest_normal) // phi > 0 holds after the first check
    fault = "Mohr-Coulomb needs cohesion or tensile cutoff";
  if (fault != nullptr) error_set(kor_err_material, fault, ierr);
}

} // namespace kor
