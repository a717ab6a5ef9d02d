#include "material/kor_material_mohr_coulomb.hpp"

#include <algorithm>
#include <cmath>

#include "base/kor_error.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

constexpr double tiny = mc_tiny;

// Slot k (1-based) of a 32-slot state vector.
inline double& slot(double* state, int k) {
  return state[k - 1];
}
inline double slot(const double* state, int k) {
  return state[k - 1];
}

// Column-major 6 x 6 entry (i, j), 1-based.
inline double& d66(double* dmat, int i, int j) {
  return dmat[(j - 1) * 6 + (i - 1)];
}

// A row that exists in every material array this module reads.
bool mc_row_exists(int mat) {
  const material_table& mt = db.material_table;
  return mat >= 1 && mat <= db.n_material && mt.mat_e.in_range(mat) &&
         mt.mat_mc_reduction.in_range(mat);
}

// Nearest integer of a stored slot value; fallback where it is not a
// representable branch number (NaN, huge).
int slot_to_int(double x, int fallback) {
  if (!(std::fabs(x) < 1.0e9)) return fallback;
  return static_cast<int>(std::lround(x));
}

double hydrostatic(const double* s) {
  return (s[0] + s[1] + s[2]) / 3.0;
}

void deviatoric(const double* s, double* dev) {
  const double p = hydrostatic(s);
  dev[0] = s[0] - p;
  dev[1] = s[1] - p;
  dev[2] = s[2] - p;
  dev[3] = s[3];
  dev[4] = s[4];
  dev[5] = s[5];
}

double mises(const double* s) {
  const double q2 = 1.5 * (s[0] * s[0] + s[1] * s[1] + s[2] * s[2] +
                           2.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]));
  return std::sqrt(std::max(0.0, q2));
}

// Largest off-diagonal |a(p,q)|, pivot (1,2), (1,3) or (2,3); ties keep the earlier.
double max_offdiag(const mc_mat3& a, int& p, int& q) {
  p = 1;
  q = 2;
  double amax = std::fabs(a(1, 2));
  if (std::fabs(a(1, 3)) > amax) {
    p = 1;
    q = 3;
    amax = std::fabs(a(1, 3));
  }
  if (std::fabs(a(2, 3)) > amax) {
    p = 2;
    q = 3;
    amax = std::fabs(a(2, 3));
  }
  return amax;
}

// a' = R^T a R for the plane rotation (p, q) that zeroes a(p,q).
void rotate_tensor(mc_mat3& a, int p, int q, double cs, double sn) {
  const int r = 6 - p - q;
  const double app = a(p, p);
  const double aqq = a(q, q);
  const double apq = a(p, q);
  const double arp = a(r, p);
  const double arq = a(r, q);
  a(p, p) = cs * cs * app - 2.0 * cs * sn * apq + sn * sn * aqq;
  a(q, q) = sn * sn * app + 2.0 * cs * sn * apq + cs * cs * aqq;
  a(p, q) = 0.0;
  a(q, p) = 0.0;
  a(r, p) = cs * arp - sn * arq;
  a(p, r) = a(r, p);
  a(r, q) = cs * arq + sn * arp;
  a(q, r) = a(r, q);
}

void swap_pair(mc_vec3& values, mc_mat3& vectors, int i, int j) {
  std::swap(values(i), values(j));
  for (int row = 1; row <= 3; ++row)
    std::swap(vectors(row, i), vectors(row, j));
}

// Effective parameters with the derived values of one evaluation: Kp and b
// of the shear criterion and the Drucker-Prager slopes of phi and psi.
struct mc_surface {
  double phi = 0.0;
  double c = 0.0;
  double psi = 0.0;
  double t = 0.0;
  double kp = 0.0;
  double b = 0.0;
  double alpha_phi = 0.0;
  double k_phi = 0.0;
  double alpha_psi = 0.0;
};

// Isotropic elastic constants of the material.
struct mc_elastic {
  double lambda = 0.0;
  double g = 0.0;
  double bulk = 0.0;
};

void surface_of(int mat, mc_surface& sf, int& ierr) {
  material_mc_params(mat, sf.phi, sf.c, sf.psi, sf.t, ierr);
  if (ierr != 0) return;
  const double sphi = std::sin(sf.phi);
  sf.kp = (1.0 + sphi) / std::max(tiny, 1.0 - sphi);
  sf.b = 2.0 * sf.c * std::sqrt(sf.kp);
}

// The cone slopes, needed by the shear returns only.
void add_slopes(mc_surface& sf) {
  double k_psi = 0.0;
  dp_slopes(sf.phi, sf.c, sf.alpha_phi, sf.k_phi);
  dp_slopes(sf.psi, sf.c, sf.alpha_psi, k_psi);
}

void elastic_of(int mat, mc_elastic& el, int& ierr) {
  lame_params(mat, el.lambda, el.g, ierr);
  if (ierr != 0) return;
  el.bulk = el.lambda + 2.0 * el.g / 3.0;
}

void elastic_increment_of(const mc_elastic& el, const double* deps, double* dsig) {
  const double vol = deps[0] + deps[1] + deps[2];
  double out[6];
  for (int i = 0; i < 3; ++i)
    out[i] = 2.0 * el.g * deps[i] + el.lambda * vol;
  for (int i = 3; i < 6; ++i)
    out[i] = el.g * deps[i];
  std::copy(out, out + 6, dsig);
}

void yield_values_of(const mc_surface& sf, const double* stress, double& shear_f, double& tension_f,
                     int& branch) {
  mc_vec3 s;
  mc_mat3 v;
  int ierr = 0;
  material_mc_principal(stress, s, v, ierr);
  shear_f = sf.kp * s(1) - s(3) - sf.b;
  tension_f = s(1) - sf.t;
  const double tol = 1e-10 * std::max({1.0, std::fabs(sf.b), std::fabs(sf.t)});
  if (tension_f > tol && shear_f > tol)
    branch = mc_branch_mixed;
  else if (tension_f > tol)
    branch = mc_branch_tension;
  else if (shear_f > tol)
    branch = mc_branch_shear;
  else
    branch = mc_branch_elastic;
}

void project_of(const mc_surface& sf, const double* stress_in, double* stress_out) {
  mc_vec3 s;
  mc_mat3 v;
  int ierr = 0;
  material_mc_principal(stress_in, s, v, ierr);
  // Compression positive: a1 >= a2 >= a3.
  double a1 = -s(3);
  double a2 = -s(2);
  double a3 = -s(1);
  const double f = a1 - sf.kp * a3 - sf.b;
  if (f > 0.0) {
    // Closest point of the plane a1 - Kp a3 = b in principal space.
    const double dl = f / (1.0 + sf.kp * sf.kp);
    a1 -= dl;
    a3 += sf.kp * dl;
    a2 = std::min(a1, std::max(a3, a2));
  }
  mc_vec3 r;
  r(1) = -a3;
  r(2) = -a2;
  r(3) = -a1;
  principal_to_stress(r, v, stress_out);
}

void shear_of(const mc_surface& sf, const mc_elastic& el, const double* stress_in,
              double* stress_out) {
  const double p = -hydrostatic(stress_in); // compression positive
  double s[6];
  deviatoric(stress_in, s);
  const double q = mises(s);
  double y[6];
  if (q <= tiny) {
    std::copy(stress_in, stress_in + 6, y);
  } else {
    // Radial Drucker-Prager step; the dilation angle sets the volumetric part.
    double dl = (q - sf.alpha_phi * p - sf.k_phi) /
                std::max(sf.alpha_psi * sf.alpha_phi * el.bulk + 3.0 * el.g, tiny);
    if (dl < 0.0) dl = 0.0;
    const double q_new = std::max(q - 3.0 * el.g * dl, 0.0);
    const double p_new = p + sf.alpha_psi * el.bulk * dl;
    const double scale = q_new / q;
    for (int i = 0; i < 6; ++i)
      y[i] = scale * s[i];
    for (int i = 0; i < 3; ++i)
      y[i] -= p_new;
  }
  project_of(sf, y, stress_out);
}

void tension_of(const mc_surface& sf, const double* stress_in, double* stress_out) {
  mc_vec3 s;
  mc_mat3 v;
  int ierr = 0;
  material_mc_principal(stress_in, s, v, ierr);
  for (int i = 1; i <= 3; ++i)
    if (s(i) > sf.t) s(i) = sf.t;
  principal_to_stress(s, v, stress_out);
}

bool branch_known(int branch) {
  return branch >= mc_branch_elastic && branch <= mc_branch_mixed;
}

// The return of a known branch.
void active_of(const mc_surface& sf, const mc_elastic& el, int branch, const double* stress_in,
               double* stress_out) {
  switch (branch) {
  case mc_branch_shear:
    shear_of(sf, el, stress_in, stress_out);
    return;
  case mc_branch_tension:
    tension_of(sf, stress_in, stress_out);
    return;
  case mc_branch_mixed: {
    double y[6];
    shear_of(sf, el, stress_in, y);
    tension_of(sf, y, stress_out);
    return;
  }
  default:
    std::copy(stress_in, stress_in + 6, stress_out);
  }
}

void fail_branch(int& ierr) {
  error_set(kor_err_material, "invalid Mohr-Coulomb active branch for tangent", ierr);
}

} // namespace

// ---------------------------------------------------------------------------
// Parameters and elasticity

void material_mc_params(int mat, double& phi, double& cohesion, double& dilation, double& tension,
                        int& ierr) {
  ierr = 0;
  if (!mc_row_exists(mat)) {
    error_set(kor_err_material, "invalid Mohr-Coulomb material index", ierr);
    return;
  }
  const material_table& mt = db.material_table;
  const double f = std::max(1.0, mt.mat_mc_reduction(mat)); // a factor below 1 reduces nothing
  phi = std::max(mt.mat_mc_res_phi(mat), std::atan(std::tan(mt.mat_mc_phi(mat)) / f));
  cohesion = std::max(mt.mat_mc_res_cohesion(mat), mt.mat_mc_cohesion(mat) / f);
  dilation =
      std::max(mt.mat_mc_res_dilation(mat), std::atan(std::tan(mt.mat_mc_dilation(mat)) / f));
  tension = mt.mat_mc_tension(mat) / f;
}

void lame_params(int mat, double& lambda, double& shear, int& ierr) {
  ierr = 0;
  if (!mc_row_exists(mat)) {
    error_set(kor_err_material, "invalid material index for MC elasticity", ierr);
    return;
  }
  const double e = db.material_table.mat_e(mat);
  const double nu = db.material_table.mat_nu(mat);
  if (!(e > 0.0)) {
    error_set(kor_err_material, "MC material modulus must be positive", ierr);
    return;
  }
  if (!(nu < 0.5 && nu > -1.0)) {
    error_set(kor_err_material, "MC material Poisson ratio must be in (-1,0.5)", ierr);
    return;
  }
  lambda = e * nu / ((1.0 - 2.0 * nu) * (1.0 + nu));
  shear = e / (2.0 * (1.0 + nu));
}

void bulk_shear(int mat, double& bulk, double& shear, int& ierr) {
  double lambda = 0.0;
  lame_params(mat, lambda, shear, ierr);
  if (ierr != 0) return;
  bulk = lambda + 2.0 * shear / 3.0;
}

void elastic_increment(int mat, const double* deps, double* dsig, int& ierr) {
  ierr = 0;
  if (!mc_row_exists(mat)) {
    error_set(kor_err_material, "invalid material index for MC update", ierr);
    return;
  }
  mc_elastic el;
  elastic_of(mat, el, ierr);
  if (ierr != 0) return;
  elastic_increment_of(el, deps, dsig);
}

void elastic_tangent(int mat, double* dmat, int& ierr) {
  double lambda = 0.0;
  double g = 0.0;
  lame_params(mat, lambda, g, ierr);
  if (ierr != 0) return;
  std::fill(dmat, dmat + 36, 0.0);
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j)
      d66(dmat, i, j) = lambda;
    d66(dmat, i, i) = lambda + 2.0 * g;
  }
  for (int i = 4; i <= 6; ++i)
    d66(dmat, i, i) = g;
}

void elastic_strain_from_stress(int mat, const double* stress, double* strain, int& ierr) {
  ierr = 0;
  if (!mc_row_exists(mat)) {
    error_set(kor_err_material, "invalid material index for MC compliance", ierr);
    return;
  }
  const double e = db.material_table.mat_e(mat);
  const double nu = db.material_table.mat_nu(mat);
  if (!(e > 0.0)) {
    error_set(kor_err_material, "MC compliance requires positive modulus", ierr);
    return;
  }
  const double g = e / (2.0 * (1.0 + nu));
  double out[6];
  out[0] = (stress[0] - nu * (stress[1] + stress[2])) / e;
  out[1] = (stress[1] - nu * (stress[2] + stress[0])) / e;
  out[2] = (stress[2] - nu * (stress[0] + stress[1])) / e;
  for (int i = 3; i < 6; ++i)
    out[i] = stress[i] / g;
  std::copy(out, out + 6, strain);
}

// ---------------------------------------------------------------------------
// Principal stresses

void stress_to_tensor(const double* stress, mc_mat3& a) {
  a(1, 1) = stress[0];
  a(2, 2) = stress[1];
  a(3, 3) = stress[2];
  a(1, 2) = a(2, 1) = stress[3];
  a(1, 3) = a(3, 1) = stress[4];
  a(2, 3) = a(3, 2) = stress[5];
}

void jacobi_sym(mc_mat3& a, mc_vec3& values, mc_mat3& vectors, int& ierr) {
  ierr = 0;
  vectors = mc_mat3{};
  for (int i = 1; i <= 3; ++i)
    vectors(i, i) = 1.0;
  for (int sweep = 1; sweep <= 60; ++sweep) {
    int p = 1;
    int q = 2;
    const double off = max_offdiag(a, p, q);
    double amax = 0.0;
    for (double x : a.a)
      amax = std::max(amax, std::fabs(x));
    if (off <= 1e-12 * std::max(1.0, amax)) break;
    if (std::fabs(a(p, q)) > tiny) {
      const double theta = (a(q, q) - a(p, p)) / (2.0 * a(p, q));
      const double root = std::sqrt(1.0 + theta * theta);
      const double tt = theta >= 0.0 ? 1.0 / (root + theta) : -1.0 / (root - theta);
      const double cs = 1.0 / std::sqrt(1.0 + tt * tt);
      const double sn = tt * cs;
      rotate_tensor(a, p, q, cs, sn);
      for (int j = 1; j <= 3; ++j) {
        const double vjp = vectors(j, p);
        const double vjq = vectors(j, q);
        vectors(j, p) = cs * vjp - sn * vjq;
        vectors(j, q) = sn * vjp + cs * vjq;
      }
    }
  }
  for (int i = 1; i <= 3; ++i)
    values(i) = a(i, i);
}

void sort_principal_desc(mc_vec3& values, mc_mat3& vectors) {
  for (int i = 1; i <= 2; ++i)
    for (int j = i + 1; j <= 3; ++j)
      if (values(j) > values(i)) swap_pair(values, vectors, i, j);
}

void principal_to_stress(const mc_vec3& principal, const mc_mat3& vectors, double* stress) {
  mc_mat3 t;
  for (int k = 1; k <= 3; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i)
        t(i, j) += principal(k) * vectors(i, k) * vectors(j, k);
  stress[0] = t(1, 1);
  stress[1] = t(2, 2);
  stress[2] = t(3, 3);
  stress[3] = t(1, 2);
  stress[4] = t(1, 3);
  stress[5] = t(2, 3);
}

void material_mc_principal(const double* stress, mc_vec3& principal, mc_mat3& vectors, int& ierr) {
  mc_mat3 a;
  stress_to_tensor(stress, a);
  jacobi_sym(a, principal, vectors, ierr);
  sort_principal_desc(principal, vectors);
}

// ---------------------------------------------------------------------------
// Yield values and returns

void dp_slopes(double angle, double cohesion, double& alpha, double& k) {
  const double den = std::max(tiny, 3.0 - std::sin(angle));
  alpha = 6.0 * std::sin(angle) / den;
  k = 6.0 * cohesion * std::cos(angle) / den;
}

int mc_branch_bit(int branch) {
  switch (branch) {
  case mc_branch_elastic:
    return 1;
  case mc_branch_shear:
    return 2;
  case mc_branch_tension:
    return 4;
  case mc_branch_mixed:
    return 8;
  default:
    return 0;
  }
}

void material_mc_yield_values(int mat, const double* stress, double& shear_f, double& tension_f,
                              int& branch, int& ierr) {
  mc_surface sf;
  surface_of(mat, sf, ierr);
  if (ierr != 0) return;
  yield_values_of(sf, stress, shear_f, tension_f, branch);
}

void project_mc_plane(int mat, const double* stress_in, double* stress_out, int& ierr) {
  mc_surface sf;
  surface_of(mat, sf, ierr);
  if (ierr != 0) return;
  project_of(sf, stress_in, stress_out);
}

void return_shear(int mat, const double* stress_in, double* stress_out, int& ierr) {
  mc_surface sf;
  surface_of(mat, sf, ierr);
  if (ierr != 0) return;
  add_slopes(sf);
  mc_elastic el;
  elastic_of(mat, el, ierr);
  if (ierr != 0) return;
  shear_of(sf, el, stress_in, stress_out);
}

void return_tension(int mat, const double* stress_in, double* stress_out, int& ierr) {
  mc_surface sf;
  surface_of(mat, sf, ierr);
  if (ierr != 0) return;
  tension_of(sf, stress_in, stress_out);
}

void active_set_return(int mat, int branch, const double* stress_in, double* stress_out,
                       int& ierr) {
  ierr = 0;
  switch (branch) {
  case mc_branch_elastic:
    std::copy(stress_in, stress_in + 6, stress_out);
    return;
  case mc_branch_tension:
    return_tension(mat, stress_in, stress_out, ierr);
    return;
  case mc_branch_shear:
  case mc_branch_mixed: {
    mc_surface sf;
    surface_of(mat, sf, ierr);
    if (ierr != 0) return;
    add_slopes(sf);
    mc_elastic el;
    elastic_of(mat, el, ierr);
    if (ierr != 0) return;
    active_of(sf, el, branch, stress_in, stress_out);
    return;
  }
  default:
    fail_branch(ierr);
  }
}

// ---------------------------------------------------------------------------
// Single step

void set_single_step_diag(double* state_new, int branch, double shear_f, double tension_f,
                          double plastic_mag) {
  slot(state_new, mc_state_substeps) = 1.0;
  slot(state_new, mc_state_requested_steps) = 1.0;
  slot(state_new, mc_state_driver_status) = 0.0;
  slot(state_new, mc_state_branch_mask) = mc_branch_bit(branch);
  slot(state_new, mc_state_max_yield) = std::max({0.0, shear_f, tension_f});
  slot(state_new, mc_state_max_plastic_step) = std::max(0.0, plastic_mag);
}

void material_mc_update_dt(int mat, double dt, const double* deps, const double* state_old,
                           const double* stress_old, double* stress_new, double* state_new,
                           int& ierr) {
  double dsig[6];
  elastic_increment(mat, deps, dsig, ierr);
  if (ierr != 0) return;
  double trial[6];
  for (int i = 0; i < 6; ++i)
    trial[i] = stress_old[i] + dsig[i];

  // One evaluation of the parameters serves the whole step.
  mc_surface sf;
  surface_of(mat, sf, ierr);
  if (ierr != 0) return;
  double fs = 0.0;
  double ft = 0.0;
  int branch = mc_branch_elastic;
  yield_values_of(sf, trial, fs, ft, branch);

  // Built locally so that the outputs may alias the inputs.
  double st[32];
  std::copy(state_old, state_old + 32, st);
  slot(st, mc_state_shear_f) = std::max(fs, 0.0);
  slot(st, mc_state_tension_f) = std::max(ft, 0.0);
  slot(st, mc_state_reduction) = db.material_table.mat_mc_reduction(mat);

  double sig[6];
  if (branch == mc_branch_elastic) {
    std::copy(trial, trial + 6, sig);
    slot(st, mc_state_branch) = 0.0;
    slot(st, 20) = 0.0;
    slot(st, 21) = std::max(fs, ft);
    slot(st, 22) = 0.0;
    set_single_step_diag(st, mc_branch_elastic, fs, ft, 0.0);
  } else {
    add_slopes(sf);
    mc_elastic el;
    elastic_of(mat, el, ierr);
    if (ierr != 0) return;
    active_of(sf, el, branch, trial, sig);
    // Plastic strain from the stress correction through the compliance.
    double corr[6];
    for (int i = 0; i < 6; ++i)
      corr[i] = trial[i] - sig[i];
    double dep[6];
    elastic_strain_from_stress(mat, corr, dep, ierr);
    if (ierr != 0) return;
    // Tensor norm of the increment (half the engineering shears), so that
    // the accumulated value does not depend on the coordinate frame.
    double m2 = 0.0;
    for (int i = 0; i < 3; ++i)
      m2 += dep[i] * dep[i];
    for (int i = 3; i < 6; ++i)
      m2 += 0.5 * dep[i] * dep[i];
    const double m = std::sqrt(m2);
    int branch_after = 0;
    yield_values_of(sf, sig, fs, ft, branch_after);
    slot(st, 1) = slot(state_old, 1) + m;
    for (int i = 0; i < 6; ++i)
      slot(st, 5 + i) = slot(state_old, 5 + i) + dep[i];
    slot(st, mc_state_branch) = branch;
    slot(st, mc_state_shear_f) = std::max(fs, 0.0);
    slot(st, mc_state_tension_f) = std::max(ft, 0.0);
    slot(st, 21) = std::max(fs, ft);
    slot(st, 22) = m;
    slot(st, 20) = dt > 0.0 ? m / dt : 0.0;
    set_single_step_diag(st, branch, fs, ft, m);
  }
  std::copy(sig, sig + 6, stress_new);
  std::copy(st, st + 32, state_new);
}

// ---------------------------------------------------------------------------
// Tangent

void clean_tangent_noise(double* dmat) {
  double scale = 1.0;
  for (int i = 0; i < 36; ++i)
    scale = std::max(scale, std::fabs(dmat[i]));
  for (int i = 0; i < 36; ++i)
    if (std::fabs(dmat[i]) < 1e-10 * scale) dmat[i] = 0.0;
}

void active_set_algorithmic_tangent(int mat, const double* stress_ref, int branch, double* dmat,
                                    int& ierr) {
  ierr = 0;
  if (!branch_known(branch)) {
    fail_branch(ierr);
    return;
  }
  mc_surface sf;
  mc_elastic el;
  if (branch != mc_branch_elastic) {
    surface_of(mat, sf, ierr);
    if (ierr != 0) return;
    add_slopes(sf);
  }
  // The perturbations need the elasticity in every branch.
  elastic_of(mat, el, ierr);
  if (ierr != 0) return;
  double base[6];
  active_of(sf, el, branch, stress_ref, base);
  double out[36];
  for (int j = 1; j <= 6; ++j) {
    double e[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    e[j - 1] = mc_tangent_strain_eps;
    double dsig[6];
    elastic_increment_of(el, e, dsig);
    double trial[6];
    for (int i = 0; i < 6; ++i)
      trial[i] = stress_ref[i] + dsig[i];
    double ret[6];
    active_of(sf, el, branch, trial, ret);
    for (int i = 1; i <= 6; ++i)
      d66(out, i, j) = (ret[i - 1] - base[i - 1]) / mc_tangent_strain_eps;
  }
  clean_tangent_noise(out);
  std::copy(out, out + 36, dmat);
}

void material_mc_tangent(int mat, const double* stress_cur, const double* state_cur, double* dmat,
                         int& ierr) {
  elastic_tangent(mat, dmat, ierr);
  if (ierr != 0) return;
  const int branch = slot_to_int(slot(state_cur, mc_state_branch), -1);
  if (branch == mc_branch_elastic || slot(state_cur, 22) <= tiny) return;
  active_set_algorithmic_tangent(mat, stress_cur, branch, dmat, ierr);
}

} // namespace kor
