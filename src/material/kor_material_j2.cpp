#include "material/kor_material_j2.hpp"

#include "base/kor_control.hpp"
#include "base/kor_format.hpp"
#include "base/kor_log.hpp"
#include "base/kor_text.hpp"

#include "material/kor_material_mc_driver.hpp"
#include "material/kor_material_mohr_coulomb.hpp"

#include <atomic>
#include <cmath>

#include "base/kor_error.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// Slot k (1-based) of a 32-slot state and component i (1-based) of a vector.
inline double& slot(double* st, int k) {
  return st[k - 1];
}
inline double slot(const double* st, int k) {
  return st[k - 1];
}

inline void copy_n(const double* from, int n, double* to) {
  for (int i = 0; i < n; ++i)
    to[i] = from[i];
}

inline const material_table& mtab() {
  return db.material_table;
}

// The material row is valid for the table as it is stored.
inline bool material_row_valid(int mat) {
  return mat >= 1 && mat <= db.n_material && mtab().mat_plastic_model.in_range(mat);
}

// A point of a tabulated J2 material at plastic strain eqps: past the last
// row of a curve of several rows the material is flagged for the WARNING of
// material_report_curve_ends. Points of one material are updated on several
// threads, so the flag is an atomic; it is written once.
void note_curve_end(int mat, double eqps) {
  material_table& t = db.material_table;
  const int rows = t.mat_plastic_count(mat);
  if (rows < 2 || !(eqps > t.mat_plastic_strain(t.mat_plastic_start(mat) + rows - 1))) return;
  if (!t.mat_curve_end_passed.in_range(mat)) return;
  std::atomic_ref<int> flag(t.mat_curve_end_passed(mat));
  if (flag.load(std::memory_order_relaxed) == 0) flag.store(1, std::memory_order_relaxed);
}

bool valid_modulus(double young) {
  return young > 0.0;
}
bool valid_poisson(double poisson) {
  return poisson > -1.0 && poisson < 0.5;
}

bool rate_model_jc(int mat) {
  return material_code_is(mtab().mat_rate_model(mat), "JOHNSON_COOK");
}
bool temp_model_jc(int mat) {
  return material_code_is(mtab().mat_temp_model(mat), "JOHNSON_COOK");
}

// The derivative of the radial return with respect to the strain increment
// of its update, from the point's state after it: the trial Mises stress is
// q + 3G dgamma, the return scales the trial deviator by
// beta = 1 - 3G dgamma / q_trial, and
//   D = De - (1 - beta) De_dev - (1 / (3G + H) - dgamma / q_trial) a a^T,
// a = De n with the flow direction n (engineering shear). dgamma -> 0 gives
// the continuum tangent De - a a^T / (3G + H). dmat holds De on entry.
// With repeat the step is the update's strain increment again, from the
// point after it, in the flow direction: the whole trial rise q_trial -
// q_start of the update flows, dgamma = (q_trial - q_start) / (3G + H), and
// the trial is q + (3G + H) dgamma (the radius grown by H dgamma).
void j2_consistent_tangent(int mat, const double* stress_cur, const double* state_cur, bool repeat,
                           material_matrix6& dmat, int& ierr) {
  double s[6];
  deviatoric_stress(stress_cur, s);
  const double q = mises_stress(s);
  if (!(q > material_tiny)) {
    ierr = 0;
    return;
  }
  double dgamma = slot(state_cur, 22);
  // The rate term of the yield curve sees the step's rate, dgamma / dt.
  const double rate = slot(state_cur, 20);
  const double dt = rate > material_tiny ? dgamma / rate : 0.0;
  double sigma_y = 0.0, h = 0.0;
  yield_curve_for_step(mat, slot(state_cur, 1), dgamma, dt, state_cur, sigma_y, h, ierr);
  if (ierr != 0) return;
  const double g = dmat(4, 4);
  double denom = 3.0 * g + h;
  if (!(denom > material_tiny)) {
    ierr = 0;
    return;
  }
  double q_trial = q + 3.0 * g * dgamma;
  if (repeat) {
    // Never less flow than the update took.
    const double whole = (q_trial - slot(state_cur, j2_start_mises_state)) / denom;
    if (whole > dgamma) {
      dgamma = whole;
      yield_curve_for_step(mat, slot(state_cur, 1), dgamma, dt, state_cur, sigma_y, h, ierr);
      if (ierr != 0) return;
      denom = 3.0 * g + h;
      if (!(denom > material_tiny)) {
        ierr = 0;
        return;
      }
    }
    q_trial = q + denom * dgamma;
  }
  const double shrink = 3.0 * g * dgamma / q_trial; // 1 - beta
  const double flow = 1.0 / denom - dgamma / q_trial;
  double a[6];
  for (int i = 0; i < 6; ++i)
    a[i] = 3.0 * g * s[i] / q; // De n = 2G (3/2) s / q
  // De_dev: 2G (I - 1/3 1 1^T) on the normal block, G on the shear diagonal.
  for (int j = 1; j <= 6; ++j)
    for (int i = 1; i <= 6; ++i) {
      double dev = 0.0;
      if (i <= 3 && j <= 3)
        dev = 2.0 * g * ((i == j ? 1.0 : 0.0) - 1.0 / 3.0);
      else if (i == j)
        dev = g;
      dmat(i, j) -= shrink * dev + flow * a[i - 1] * a[j - 1];
    }
  ierr = 0;
}

// D = De - (De n)(De n)^T / (n . De n + H), the slope of a further
// infinitesimal plastic step from the stored state. dmat holds De on entry.
void j2_continuum_tangent(int mat, const double* stress_cur, const double* state_cur,
                          material_matrix6& dmat, int& ierr) {
  double s[6];
  deviatoric_stress(stress_cur, s);
  const double q = mises_stress(s);
  if (q > material_tiny) {
    double sigma_y = 0.0, h = 0.0;
    yield_curve_for_step(mat, slot(state_cur, 1), slot(state_cur, 22), 0.0, state_cur, sigma_y, h,
                         ierr);
    if (ierr != 0) return;
    double n[6];
    for (int i = 0; i < 3; ++i)
      n[i] = 1.5 * s[i] / q;
    for (int i = 3; i < 6; ++i)
      n[i] = 3.0 * s[i] / q;
    double a[6];
    double denom = h;
    for (int i = 1; i <= 6; ++i) {
      double sum = 0.0;
      for (int j = 1; j <= 6; ++j)
        sum += dmat(i, j) * n[j - 1];
      a[i - 1] = sum;
    }
    for (int i = 0; i < 6; ++i)
      denom += n[i] * a[i];
    if (denom > material_tiny)
      for (int j = 1; j <= 6; ++j)
        for (int i = 1; i <= 6; ++i)
          dmat(i, j) -= a[i - 1] * a[j - 1] / denom;
  }
  ierr = 0;
}

// A yielded hardening point (eqps and slope H > 0) whose Mises stress is its
// yield stress, to a margin far above the update's tolerance and far below
// any elastic unloading that matters.
bool j2_hardening_on_yield_surface(int mat, const double* stress_cur, const double* state_cur,
                                   int& ierr) {
  ierr = 0;
  if (!(slot(state_cur, 1) > 0.0)) return false;
  double s[6];
  deviatoric_stress(stress_cur, s);
  const double q = mises_stress(s);
  double sigma_y = 0.0, h = 0.0;
  yield_curve_for_step(mat, slot(state_cur, 1), 0.0, 0.0, state_cur, sigma_y, h, ierr);
  if (ierr != 0) return false;
  return h > 0.0 && q > material_tiny && q >= sigma_y - 1.0e-8 * (sigma_y > 1.0 ? sigma_y : 1.0);
}

void material_tangent_at(int mat, const double* stress_cur, const double* state_cur,
                         bool consistent, material_matrix6& dmat, int& ierr) {
  elastic_tangent_matrix(mat, dmat, ierr);
  if (ierr != 0) return;
  if (slot(state_cur, 4) >= 0.5) {
    for (double& x : dmat.a)
      x = 0.0;
    ierr = 0;
    return;
  }
  const material_model_code code = database_material_model(mat);
  // A linear analysis stiffens with the law its stress update follows.
  if (control.linear_material_response && material_model_takes_linear_law(code)) return;
  // A Newton matrix taken again after its plastic tangent proved singular.
  if (consistent && control.tangent_elastic_material && material_model_is_plastic(code)) return;
  if (code == mat_model_sde) {
    stress_dependent_tangent_matrix(mat, stress_cur, state_cur, dmat, ierr);
    return;
  }
  if (code == mat_model_mohr_coulomb) {
    material_mc_tangent(mat, stress_cur, state_cur, dmat.a, ierr);
    return;
  }
  if ((code == mat_model_j2 || code == mat_model_j2_jc) && slot(state_cur, 22) > material_tiny) {
    if (consistent)
      j2_consistent_tangent(mat, stress_cur, state_cur, control.tangent_repeats_last_step, dmat,
                            ierr);
    else
      j2_continuum_tangent(mat, stress_cur, state_cur, dmat, ierr);
    return;
  }
  if (consistent && (code == mat_model_j2 || code == mat_model_j2_jc)) {
    // A step without flow that leaves the point on the yield surface (a zero
    // strain increment, as for the points a new load increment has not yet
    // reached) is neutral, not unloading: the point goes on to load
    // plastically, and the continuum tangent (the limit of the consistent
    // one) says so. Without hardening that tangent has no stiffness along
    // the flow, and a yielded region of such points would leave the system
    // singular, so a perfectly plastic point is elastic until it flows, as
    // is every point inside the surface.
    const bool on_surface = j2_hardening_on_yield_surface(mat, stress_cur, state_cur, ierr);
    if (ierr != 0) return;
    if (on_surface) j2_continuum_tangent(mat, stress_cur, state_cur, dmat, ierr);
    return;
  }
  ierr = 0;
}

} // namespace

bool material_code_is(std::string_view stored, std::string_view code) {
  // Trimming keeps the first character (or leaves nothing): a different one
  // decides without it, as it does at every point for the absent models.
  if (!code.empty() && (stored.empty() || stored.front() != code.front())) return false;
  return text_view_trim_right(stored) == code;
}

// ---- Dispatch --------------------------------------------------------------

void material_report_curve_ends() {
  material_table& t = db.material_table;
  for (int m = 1; m <= db.n_material && t.mat_curve_end_passed.in_range(m); ++m) {
    if (t.mat_curve_end_passed(m) != 1) continue;
    t.mat_curve_end_passed(m) = 2;
    const double last = t.mat_plastic_strain(t.mat_plastic_start(m) + t.mat_plastic_count(m) - 1);
    log_warning("material " + text_trim_right(t.mat_name(m)) +
                " passes the last *PLASTIC row (plastic strain " + text_trim(fmt_es(last, 12, 5)) +
                "): its curve goes on along the last segment, not flat");
  }
}

bool material_model_is_plastic(material_model_code code) {
  return code == mat_model_j2 || code == mat_model_j2_jc || code == mat_model_mohr_coulomb;
}

bool material_model_takes_linear_law(material_model_code code) {
  return material_model_is_plastic(code) || code == mat_model_sde;
}

bool material_is_plastic(int mat) {
  if (!material_row_valid(mat)) return false;
  return material_model_is_plastic(database_material_model(mat));
}

bool materials_any_plastic() {
  for (int mat = 1; mat <= db.n_material; ++mat)
    if (material_is_plastic(mat)) return true;
  return false;
}

material_point_codes material_codes_of(int mat) {
  material_point_codes codes;
  if (!material_row_valid(mat)) return codes;
  codes.model = database_material_model(mat);
  const std::string& failure = mtab().mat_failure_model(mat);
  if (material_code_is(failure, "EQPS"))
    codes.failure = mat_failure_eqps;
  else if (material_code_is(failure, "JOHNSON_COOK"))
    codes.failure = mat_failure_jc;
  return codes;
}

void material_update_small_strain_dt(int mat, double dt, const double* deps,
                                     const double* state_old, const double* stress_old,
                                     double* stress_new, double* state_new, int& ierr,
                                     const double* spin_inc) {
  material_update_small_strain_codes(mat, material_codes_of(mat), dt, deps, state_old, stress_old,
                                     stress_new, state_new, ierr, spin_inc);
}

void material_update_small_strain_codes(int mat, const material_point_codes& codes, double dt,
                                        const double* deps, const double* state_old,
                                        const double* stress_old, double* stress_new,
                                        double* state_new, int& ierr, const double* spin_inc) {
  if (!material_row_valid(mat)) {
    error_set(kor_err_material, "invalid material index for stress update", ierr);
    return;
  }
  // Local copies of the inputs let the outputs share the caller's blocks.
  double stress_in[6];
  double state_in[material_nstate];
  double deps_in[6];
  copy_n(state_old, material_nstate, state_in);
  copy_n(deps, 6, deps_in);
  if (spin_inc != nullptr)
    apply_jaumann_increment(stress_old, spin_inc, stress_in);
  else
    copy_n(stress_old, 6, stress_in);

  const material_model_code code = codes.model;
  if (control.linear_material_response && material_model_takes_linear_law(code))
    material_update_elastic(mat, deps_in, state_in, stress_in, stress_new, state_new, ierr);
  else if (code == mat_model_j2 || code == mat_model_j2_jc)
    material_update_j2(mat, dt, deps_in, state_in, stress_in, stress_new, state_new, ierr);
  else if (code == mat_model_mohr_coulomb)
    material_update_mc(mat, dt, deps_in, state_in, stress_in, stress_new, state_new, ierr);
  else if (code == mat_model_sde)
    material_update_sde(mat, deps_in, state_in, stress_in, stress_new, state_new, ierr);
  else
    material_update_elastic(mat, deps_in, state_in, stress_in, stress_new, state_new, ierr);
  if (ierr != 0) return;

  material_apply_failure_code(mat, codes.failure, stress_new, state_new);
  ierr = 0;
}

namespace {

// ds(i, j) = (W S - S W)(i, j) for j >= i; every_product false skips the
// products with the zero diagonal of W (the loops are unrolled, so the skip
// costs no test).
template <bool every_product>
inline void jaumann_rate(const double (&s)[3][3], const double (&w)[3][3], double (&ds)[3][3]) {
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i)
#pragma GCC unroll 3
    for (int j = i; j < 3; ++j) {
      double ws = 0.0, sw = 0.0;
#pragma GCC unroll 3
      for (int k = 0; k < 3; ++k) {
        if (every_product || k != i) ws += w[i][k] * s[k][j];
        if (every_product || k != j) sw += s[i][k] * w[k][j];
      }
      ds[i][j] = ws - sw;
    }
}

} // namespace

void apply_jaumann_increment(const double* stress_old, const double* spin_inc, double* stress_obj) {
  const double s[3][3] = {{stress_old[0], stress_old[3], stress_old[4]},
                          {stress_old[3], stress_old[1], stress_old[5]},
                          {stress_old[4], stress_old[5], stress_old[2]}};
  const double wxy = spin_inc[0], wxz = spin_inc[1], wyz = spin_inc[2];
  const double w[3][3] = {{0.0, wxy, wxz}, {-wxy, 0.0, wyz}, {-wxz, -wyz, 0.0}};
  // dS = W S - S W. With a finite stress the products with the zero
  // diagonal of W are zeros, and a zero leaves these sums as they are (a sum
  // from +0 never becomes -0), so they are skipped; otherwise every product
  // is taken, as a NaN must spread.
  bool finite = true;
  for (int i = 0; i < 6; ++i)
    finite = finite && std::isfinite(stress_old[i]);
  double ds[3][3];
  if (finite)
    jaumann_rate<false>(s, w, ds);
  else
    jaumann_rate<true>(s, w, ds);
  double out[6] = {stress_old[0] + ds[0][0], stress_old[1] + ds[1][1], stress_old[2] + ds[2][2],
                   stress_old[3] + ds[0][1], stress_old[4] + ds[0][2], stress_old[5] + ds[1][2]};
  copy_n(out, 6, stress_obj);
}

// ---- Linear elasticity -----------------------------------------------------

void material_update_elastic(int mat, const double* deps, const double* state_old,
                             const double* stress_old, double* stress_new, double* state_new,
                             int& ierr) {
  double dsig[6];
  elastic_stress_increment(mat, deps, dsig, ierr);
  if (ierr != 0) return;
  double sig[6];
  for (int i = 0; i < 6; ++i)
    sig[i] = stress_old[i] + dsig[i];
  copy_n(state_old, material_nstate, state_new);
  copy_n(sig, 6, stress_new);
  slot(state_new, 20) = 0.0;
  slot(state_new, 22) = 0.0;
  ierr = 0;
}

void elastic_stress_increment(int mat, const double* deps, double* dsig, int& ierr) {
  if (!material_row_valid(mat)) {
    error_set(kor_err_material, "invalid material index for stress update", ierr);
    return;
  }
  isotropic_stress_from_strain(mtab().mat_e(mat), mtab().mat_nu(mat), deps, dsig, ierr);
}

void isotropic_stress_from_strain(double young, double poisson, const double* eps_in, double* sig,
                                  int& ierr) {
  if (!valid_modulus(young)) {
    error_set(kor_err_material, "elastic modulus must be positive", ierr);
    return;
  }
  if (!valid_poisson(poisson)) {
    error_set(kor_err_material, "Poisson ratio must be in (-1,0.5)", ierr);
    return;
  }
  const double g = young / (2.0 * (1.0 + poisson));
  const double lambda = young * poisson / ((1.0 - 2.0 * poisson) * (1.0 + poisson));
  const double tr = eps_in[0] + eps_in[1] + eps_in[2];
  double out[6];
  for (int i = 0; i < 3; ++i)
    out[i] = 2.0 * g * eps_in[i] + lambda * tr;
  for (int i = 3; i < 6; ++i)
    out[i] = g * eps_in[i];
  copy_n(out, 6, sig);
  ierr = 0;
}

void shear_modulus(int mat, double& shear, int& ierr) {
  if (!material_row_valid(mat)) {
    error_set(kor_err_material, "invalid material index for stress update", ierr);
    return;
  }
  const double young = mtab().mat_e(mat);
  const double poisson = mtab().mat_nu(mat);
  if (!valid_modulus(young)) {
    error_set(kor_err_material, "elastic modulus must be positive", ierr);
    return;
  }
  if (!valid_poisson(poisson)) {
    error_set(kor_err_material, "Poisson ratio must be in (-1,0.5)", ierr);
    return;
  }
  shear = young / (2.0 * (1.0 + poisson));
  ierr = 0;
}

void plastic_strain_increment(int mat, const double* stress_from, const double* stress_new,
                              const double* deps, double* deps_p) {
  const double young = mtab().mat_e(mat);
  const double poisson = mtab().mat_nu(mat);
  double ds[6];
  for (int i = 0; i < 6; ++i)
    ds[i] = stress_new[i] - stress_from[i];
  const double tr = ds[0] + ds[1] + ds[2];
  for (int i = 0; i < 3; ++i)
    deps_p[i] = deps[i] - ((1.0 + poisson) * ds[i] - poisson * tr) / young;
  for (int i = 3; i < 6; ++i)
    deps_p[i] = deps[i] - 2.0 * (1.0 + poisson) * ds[i] / young;
}

double mises_stress(const double* s) {
  return std::sqrt(1.5 * (s[0] * s[0] + s[1] * s[1] + s[2] * s[2] +
                          2.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5])));
}

double hydrostatic_stress(const double* s) {
  return (s[0] + s[1] + s[2]) / 3.0;
}

void deviatoric_stress(const double* s, double* dev) {
  const double p = hydrostatic_stress(s);
  double out[6] = {s[0] - p, s[1] - p, s[2] - p, s[3], s[4], s[5]};
  copy_n(out, 6, dev);
}

// ---- J2 plasticity -----------------------------------------------------------

void material_update_j2(int mat, double dt, const double* deps, const double* state_old,
                        const double* stress_old, double* stress_new, double* state_new,
                        int& ierr) {
  double dsig[6];
  elastic_stress_increment(mat, deps, dsig, ierr);
  if (ierr != 0) return;
  double g = 0.0;
  shear_modulus(mat, g, ierr);
  if (ierr != 0) return;

  double trial[6];
  for (int i = 0; i < 6; ++i)
    trial[i] = stress_old[i] + dsig[i];
  double s[6];
  deviatoric_stress(trial, s);
  const double q_trial = mises_stress(s);
  const double eqps_old = slot(state_old, 1);

  double sigma_y = 0.0, h = 0.0;
  yield_curve_for_step(mat, eqps_old, 0.0, dt, state_old, sigma_y, h, ierr);
  if (ierr != 0) return;
  const double tol = 1.0e-10 * (sigma_y > 1.0 ? sigma_y : 1.0);
  const bool johnson_cook = database_material_model(mat) == mat_model_j2_jc;

  if (q_trial - sigma_y <= tol) {
    double temp_old = slot(state_old, 3);
    copy_n(state_old, material_nstate, state_new);
    copy_n(trial, 6, stress_new);
    // No plastic flow in this update, so no plastic rate or increment: the
    // tangent of the point is elastic again (an unloaded point that kept its
    // last plastic increment would be given the elastoplastic one).
    slot(state_new, 20) = 0.0;
    slot(state_new, 22) = 0.0;
    if (johnson_cook) {
      if (temp_old <= 0.0) slot(state_new, 3) = material_reference_temperature(mat);
      slot(state_new, 21) = sigma_y;
    }
    ierr = 0;
    return;
  }

  if (q_trial <= 0.0) {
    error_set(kor_err_material, "J2 trial stress has zero deviatoric norm", ierr);
    return;
  }
  double dgamma = (q_trial - sigma_y) / (3.0 * g + h);
  if (dgamma < 0.0) dgamma = 0.0;
  // Newton on r(dgamma) = q_trial - 3G dgamma - sigma_y(eqps + dgamma), kept
  // inside the bracket [lo, hi] of the residuals seen so far (r(lo) > 0,
  // r(hi) < 0): a step that leaves it bisects instead. A curve whose slope
  // is understated near zero plastic strain (Johnson-Cook with n < 1) would
  // otherwise cycle between 0 and an overshoot and leave the stress outside
  // the yield surface. Past 25 passes only a bracketed iteration goes on.
  double lo = 0.0, hi = -1.0; // hi < 0: no upper bound seen yet
  for (int pass = 1; pass <= 200; ++pass) {
    if (pass > 25 && hi < 0.0) break;
    yield_curve_for_step(mat, eqps_old + dgamma, dgamma, dt, state_old, sigma_y, h, ierr);
    if (ierr != 0) return;
    const double r = q_trial - 3.0 * g * dgamma - sigma_y;
    if (std::fabs(r) <= tol) break;
    if (r > 0.0)
      lo = dgamma;
    else
      hi = dgamma;
    double next = dgamma + r / (3.0 * g + h);
    if (next < 0.0) next = 0.0;
    if (hi >= 0.0 && !(next > lo && next < hi)) next = 0.5 * (lo + hi);
    dgamma = next;
  }

  // sigma = p I + (1 - 3G dgamma / q_trial) s
  const double scale = 1.0 - 3.0 * g * dgamma / q_trial;
  const double p = hydrostatic_stress(trial);
  double sig[6];
  for (int i = 0; i < 3; ++i)
    sig[i] = p + scale * s[i];
  for (int i = 3; i < 6; ++i)
    sig[i] = scale * s[i];
  double s_start[6];
  deviatoric_stress(stress_old, s_start);
  const double q_start = mises_stress(s_start);
  update_j2_plastic_state(mat, dt, state_old, s, q_trial, sigma_y, dgamma, state_new);
  if (!johnson_cook) note_curve_end(mat, slot(state_new, 1));
  slot(state_new, j2_start_mises_state) = q_start;
  copy_n(sig, 6, stress_new);
  ierr = 0;
}

void yield_curve_for_step(int mat, double eqps, double dgamma, double dt, const double* state_old,
                          double& yield_stress, double& hardening, int& ierr) {
  if (!material_row_valid(mat)) {
    error_set(kor_err_material, "invalid material index for stress update", ierr);
    return;
  }
  if (database_material_model(mat) == mat_model_j2_jc)
    yield_curve_johnson_cook(mat, eqps, dgamma, dt, state_old, yield_stress, hardening, ierr);
  else
    yield_curve(mat, eqps, yield_stress, hardening, ierr);
}

void yield_curve(int mat, double eqps, double& yield_stress, double& hardening, int& ierr) {
  if (!material_row_valid(mat)) {
    error_set(kor_err_material, "invalid material index for stress update", ierr);
    return;
  }
  const material_table& t = mtab();
  const int k0 = t.mat_plastic_start(mat);
  const int m = t.mat_plastic_count(mat);
  if (m < 1) {
    error_set(kor_err_material, "J2 material has no plastic curve", ierr);
    return;
  }
  // The curve rows must lie inside the flat curve arrays.
  const long long last = static_cast<long long>(k0) + m - 1;
  if (k0 < 1 || last > db.n_plastic_item || !t.mat_plastic_stress.in_range(last) ||
      !t.mat_plastic_strain.in_range(last)) {
    error_set(kor_err_material, "J2 plastic curve lies outside the curve table", ierr);
    return;
  }
  const auto& stress = t.mat_plastic_stress;
  const auto& strain = t.mat_plastic_strain;
  if (m == 1) {
    yield_stress = stress(k0);
    hardening = 0.0;
    ierr = 0;
    return;
  }
  int lo = k0 + m - 2;
  for (int i = k0; i <= k0 + m - 2; ++i)
    if (eqps <= strain(i + 1)) {
      lo = i;
      break;
    }
  if (eqps >= strain(k0 + m - 1)) lo = k0 + m - 2;
  const int hi = lo + 1;
  if (strain(hi) <= strain(lo)) {
    error_set(kor_err_material, "plastic strain curve must be increasing", ierr);
    return;
  }
  hardening = (stress(hi) - stress(lo)) / (strain(hi) - strain(lo));
  yield_stress = stress(lo) + (eqps - strain(lo)) * hardening;
  ierr = 0;
}

void yield_curve_johnson_cook(int mat, double eqps, double dgamma, double dt,
                              const double* state_old, double& yield_stress, double& hardening,
                              int& ierr) {
  if (!material_row_valid(mat)) {
    error_set(kor_err_material, "invalid material index for stress update", ierr);
    return;
  }
  const material_table& t = mtab();
  const double a = t.mat_jc_a(mat);
  const double b = t.mat_jc_b(mat);
  const double n = t.mat_jc_n(mat);
  const double c = t.mat_jc_c(mat);
  if (!(a > 0.0)) {
    error_set(kor_err_material, "Johnson-Cook A must be positive", ierr);
    return;
  }
  // Strain part f and its slope.
  double f = a, df = 0.0;
  if (b > 0.0) {
    if (eqps > 0.0) {
      f = a + b * std::pow(eqps, n);
      if (n > 0.0) df = b * n * std::pow(eqps, n - 1.0 > 0.0 ? n - 1.0 : 0.0);
    } else if (n <= 1.0e-14) {
      f = a + b;
    }
  }
  // Rate part g and its slope with respect to dgamma.
  double gr = 1.0, dgr = 0.0;
  const double epsdot0 = t.mat_jc_epsdot0(mat);
  if (rate_model_jc(mat) && c > 0.0 && dt > 0.0) {
    const double rate = dgamma / dt;
    if (rate > epsdot0) {
      gr = 1.0 + c * std::log(rate / epsdot0);
      if (dgamma > 0.0) dgr = c / dgamma;
    }
  }
  double temp = slot(state_old, 3);
  if (temp <= 0.0) temp = t.mat_jc_troom(mat);
  const double h = johnson_cook_temperature_factor(mat, temp);
  yield_stress = f * gr * h;
  hardening = (f * dgr + df * gr) * h;
  ierr = 0;
}

double johnson_cook_temperature_factor(int mat, double temp) {
  if (!material_row_valid(mat)) return 1.0;
  const material_table& t = mtab();
  const double m = t.mat_jc_m(mat);
  const double troom = t.mat_jc_troom(mat);
  const double tmelt = t.mat_jc_tmelt(mat);
  if (!temp_model_jc(mat) || m <= 0.0 || tmelt <= troom) return 1.0;
  double ts = (temp - troom) / (tmelt - troom);
  ts = ts < 0.0 ? 0.0 : (ts > 1.0 ? 1.0 : ts);
  const double factor = 1.0 - std::pow(ts, m);
  return factor > 0.0 ? factor : 0.0;
}

double material_reference_temperature(int mat) {
  if (!material_row_valid(mat)) return 293.15;
  const double troom = mtab().mat_jc_troom(mat);
  return troom > 0.0 ? troom : 293.15;
}

void update_j2_plastic_state(int mat, double dt, const double* state_old, const double* dev_trial,
                             double seq_trial, double yield_stress, double dgamma,
                             double* state_new) {
  if (!material_row_valid(mat)) return;
  double st[material_nstate];
  copy_n(state_old, material_nstate, st);
  slot(st, 1) = slot(state_old, 1) + dgamma;
  // Flow direction n = 3/2 s / q, engineering shear doubles the shear terms.
  for (int i = 1; i <= 3; ++i)
    slot(st, 4 + i) = slot(state_old, 4 + i) + dgamma * 1.5 * dev_trial[i - 1] / seq_trial;
  for (int i = 4; i <= 6; ++i)
    slot(st, 4 + i) = slot(state_old, 4 + i) + dgamma * 3.0 * dev_trial[i - 1] / seq_trial;
  if (slot(st, 3) <= 0.0) slot(st, 3) = material_reference_temperature(mat);
  slot(st, 20) = dt > 0.0 ? dgamma / dt : 0.0;
  slot(st, 21) = yield_stress;
  slot(st, 22) = dgamma;
  apply_adiabatic_temperature(mat, yield_stress, dgamma, st);
  copy_n(st, material_nstate, state_new);
}

void apply_adiabatic_temperature(int mat, double yield_stress, double dgamma, double* state_new) {
  if (!material_row_valid(mat)) return;
  const material_table& t = mtab();
  const double chi = t.mat_jc_chi(mat);
  const double cp = t.mat_jc_cp(mat);
  const double rho = t.mat_density(mat);
  if (chi <= 0.0 || cp <= 0.0 || rho <= 0.0) return;
  // Plastic work converted to heat: dT = chi sigma_y dgamma / (rho cp).
  slot(state_new, 3) += chi * yield_stress * dgamma / (rho * cp);
}

// ---- Failure -------------------------------------------------------------------

void material_apply_failure(int mat, const double* stress_new, double* state_new, int& ierr) {
  ierr = 0;
  material_apply_failure_code(mat, material_codes_of(mat).failure, stress_new, state_new);
}

void material_apply_failure_code(int mat, material_failure_code failure, const double* stress_new,
                                 double* state_new) {
  if (!material_row_valid(mat)) return;
  if (failure == mat_failure_eqps) {
    if (slot(state_new, 1) >= mtab().mat_eqps_fail(mat)) {
      slot(state_new, 2) = 1.0;
      slot(state_new, 4) = 1.0;
    }
  } else if (failure == mat_failure_jc) {
    if (slot(state_new, 22) > 0.0) {
      const double eps_f = jc_failure_strain(mat, stress_new, state_new);
      slot(state_new, 2) += slot(state_new, 22) / eps_f;
      if (slot(state_new, 2) >= 1.0) {
        slot(state_new, 2) = 1.0;
        slot(state_new, 4) = 1.0;
      }
    }
  }
}

double jc_failure_strain(int mat, const double* stress, const double* state) {
  if (!material_row_valid(mat)) return 1.0e-12;
  const material_table& t = mtab();
  double s[6];
  deviatoric_stress(stress, s);
  const double q = mises_stress(s);
  const double eta = q > 0.0 ? hydrostatic_stress(stress) / q : 0.0;
  const double d4 = t.mat_jc_d4(mat);
  const double d5 = t.mat_jc_d5(mat);
  const double base = t.mat_jc_d1(mat) + t.mat_jc_d2(mat) * std::exp(t.mat_jc_d3(mat) * eta);
  double fr = 1.0;
  const double epsdot0 = t.mat_jc_epsdot0(mat);
  const double rate = slot(state, 20);
  if (rate_model_jc(mat) && std::fabs(d4) > 0.0 && rate > 0.0 && epsdot0 > 0.0) {
    const double ratio = rate / epsdot0;
    fr = 1.0 + d4 * std::log(ratio > 1.0e-12 ? ratio : 1.0e-12);
  }
  double ft = 1.0;
  if (std::fabs(d5) > 0.0) ft = 1.0 + d5 * jc_damage_temperature_star(mat, slot(state, 3));
  const double eps_f = base * fr * ft;
  return eps_f > 1.0e-12 ? eps_f : 1.0e-12;
}

double jc_damage_temperature_star(int mat, double temp) {
  if (!material_row_valid(mat)) return 0.0;
  const double troom = mtab().mat_jc_troom(mat);
  const double tmelt = mtab().mat_jc_tmelt(mat);
  if (!temp_model_jc(mat) || troom >= tmelt) return 0.0;
  const double ts = (temp - troom) / (tmelt - troom);
  return ts < 0.0 ? 0.0 : (ts > 1.0 ? 1.0 : ts);
}

// ---- Stress-dependent elasticity -------------------------------------------------

void stress_dependent_modulus(int mat, double pressure, double& young, double& blend, int& ierr) {
  if (!material_row_valid(mat)) {
    error_set(kor_err_material, "invalid material index for stress-dependent elastic modulus",
              ierr);
    return;
  }
  const material_table& t = mtab();
  const double et = t.mat_sde_e_tension(mat);
  const double ec = t.mat_sde_e_compression(mat);
  const double p0 = t.mat_sde_transition(mat);
  if (!(ec > 0.0) || !(et > 0.0)) {
    error_set(kor_err_material, "stress-dependent elastic moduli must be positive", ierr);
    return;
  }
  if (p0 <= material_tiny)
    blend = pressure >= 0.0 ? 1.0 : 0.0;
  else
    blend = 0.5 * (std::tanh(pressure / p0) + 1.0);
  young = et + blend * (ec - et);
  ierr = 0;
}

void material_update_sde(int mat, const double* deps, const double* state_old,
                         const double* stress_old, double* stress_new, double* state_new,
                         int& ierr) {
  if (!material_row_valid(mat)) {
    error_set(kor_err_material, "invalid material index for stress-dependent elastic modulus",
              ierr);
    return;
  }
  const double nu = mtab().mat_nu(mat);
  const double p0 = mtab().mat_sde_transition(mat);
  double eps[6];
  for (int i = 0; i < 6; ++i)
    eps[i] = slot(state_old, sde_eps_start + i) + deps[i];

  double p = slot(state_old, sde_pressure_state);
  if (std::fabs(p) <= material_tiny) p = -hydrostatic_stress(stress_old);
  double young = 0.0, blend = 0.0, p_new = p;
  double sig[6];
  // Damped fixed point on the pressure that the modulus depends on.
  for (int pass = 1; pass <= 40; ++pass) {
    stress_dependent_modulus(mat, p, young, blend, ierr);
    if (ierr != 0) return;
    isotropic_stress_from_strain(young, nu, eps, sig, ierr);
    if (ierr != 0) return;
    p_new = -hydrostatic_stress(sig);
    double scale = std::fabs(p_new) > 1.0 ? std::fabs(p_new) : 1.0;
    if (p0 > scale) scale = p0;
    if (std::fabs(p) > scale) scale = std::fabs(p);
    if (std::fabs(p_new - p) <= 1.0e-10 * scale) break;
    p = 0.5 * (p + p_new);
  }
  p = p_new;
  stress_dependent_modulus(mat, p, young, blend, ierr);
  if (ierr != 0) return;
  isotropic_stress_from_strain(young, nu, eps, sig, ierr);
  if (ierr != 0) return;
  p = -hydrostatic_stress(sig);
  stress_dependent_modulus(mat, p, young, blend, ierr);
  if (ierr != 0) return;

  double st[material_nstate];
  copy_n(state_old, material_nstate, st);
  for (int k : {1, 2, 4, 5, 6, 7, 8, 9, 10, 20, 22})
    slot(st, k) = 0.0;
  for (int i = 0; i < 6; ++i)
    slot(st, sde_eps_start + i) = eps[i];
  slot(st, sde_modulus_state) = young;
  slot(st, sde_pressure_state) = p;
  slot(st, sde_blend_state) = blend;
  copy_n(st, material_nstate, state_new);
  copy_n(sig, 6, stress_new);
  ierr = 0;
}

void stress_dependent_tangent_matrix(int mat, const double* stress_cur, const double* state_cur,
                                     material_matrix6& dmat, int& ierr) {
  if (!material_row_valid(mat)) {
    error_set(kor_err_material, "invalid material index for stress-dependent elastic modulus",
              ierr);
    return;
  }
  double young = slot(state_cur, sde_modulus_state);
  if (young <= 0.0) {
    double blend = 0.0;
    stress_dependent_modulus(mat, -hydrostatic_stress(stress_cur), young, blend, ierr);
    if (ierr != 0) return;
  }
  isotropic_tangent_from_modulus(young, mtab().mat_nu(mat), dmat, ierr);
}

// ---- Tangent -------------------------------------------------------------------------

void material_tangent_small_strain(int mat, const double* stress_cur, const double* state_cur,
                                   material_matrix6& dmat, int& ierr) {
  material_tangent_at(mat, stress_cur, state_cur, true, dmat, ierr);
}

void material_tangent_continuum(int mat, const double* stress_cur, const double* state_cur,
                                material_matrix6& dmat, int& ierr) {
  material_tangent_at(mat, stress_cur, state_cur, false, dmat, ierr);
}

bool j2_flow_stress_sensitivity(int mat, const double* state_cur, const material_matrix6& dmat,
                                material_matrix6& p) {
  if (!material_row_valid(mat)) return false;
  const material_model_code code = database_material_model(mat);
  if (code != mat_model_j2 && code != mat_model_j2_jc) return false;
  if (!(slot(state_cur, 22) > material_tiny) || slot(state_cur, 4) >= 0.5) return false;
  const double young = mtab().mat_e(mat), nu = mtab().mat_nu(mat);
  if (!valid_modulus(young) || !valid_poisson(nu)) return false;
  // De^-1: 1/E and -nu/E on the normal block, 1/G on the shear diagonal.
  material_matrix6 c;
  for (double& x : c.a)
    x = 0.0;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      c(i, j) = i == j ? 1.0 / young : -nu / young;
  for (int i = 4; i <= 6; ++i)
    c(i, i) = 2.0 * (1.0 + nu) / young;
  for (int j = 1; j <= 6; ++j)
    for (int i = 1; i <= 6; ++i) {
      double sum = 0.0;
      for (int k = 1; k <= 6; ++k)
        sum += dmat(i, k) * c(k, j);
      p(i, j) = sum;
    }
  return true;
}

void elastic_tangent_matrix(int mat, material_matrix6& dmat, int& ierr) {
  if (!material_row_valid(mat)) {
    error_set(kor_err_material, "invalid material index for elastic tangent", ierr);
    return;
  }
  isotropic_tangent_from_modulus(mtab().mat_e(mat), mtab().mat_nu(mat), dmat, ierr);
}

void isotropic_tangent_from_modulus(double young, double poisson, material_matrix6& dmat,
                                    int& ierr) {
  if (!valid_modulus(young)) {
    error_set(kor_err_material, "elastic tangent requires positive modulus", ierr);
    return;
  }
  if (!valid_poisson(poisson)) {
    error_set(kor_err_material, "elastic tangent Poisson ratio must be in (-1,0.5)", ierr);
    return;
  }
  const double g = young / (2.0 * (1.0 + poisson));
  const double lambda = young * poisson / ((1.0 - 2.0 * poisson) * (1.0 + poisson));
  for (double& x : dmat.a)
    x = 0.0;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      dmat(i, j) = i == j ? lambda + 2.0 * g : lambda;
  for (int i = 4; i <= 6; ++i)
    dmat(i, i) = g;
  ierr = 0;
}

} // namespace kor
