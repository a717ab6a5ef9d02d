/*
 * Advances a Mohr-Coulomb point through one strain increment, either in a single call of the point
 * update or split into equal substeps, as the continuation method in control selects. On the
 * substepped path the options are checked first, the largest strain component sets the number of
 * substeps, and each substep starts from the stress and state the previous one ended on. A
 * diagnostics record gathers yield values, branches and plastic strain along the way, and its
 * summary goes into the state slots after the last substep. The record only reports: exceeding a
 * limit sets a status and changes no stress.
 */
#include "material/kor_material_mc_driver.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "material/kor_material_mohr_coulomb.hpp"

namespace kor {

namespace {

// Takes the 1-based slot numbers of the state layout, so slot 1 is state[0].
inline double& slot(double* state, int k) {
  return state[k - 1];
}
inline double slot(const double* state, int k) {
  return state[k - 1];
}

} // namespace

void mc_driver_options_init(mc_driver_options& options) {
  options = mc_driver_options{};
}

// The comparisons are written negated so that a NaN option is rejected too. Passing guarantees 1
// <= min_substeps <= max_substeps and a positive target_strain, which the divisions in
// choose_substeps and mc_driver_update rely on.
void mc_driver_options_valid(const mc_driver_options& options, int& ierr) {
  if (options.max_substeps <= 0) {
    error_set(kor_err_material, "MC driver max_substeps is invalid", ierr);
    return;
  }
  if (options.max_substeps < options.min_substeps || options.min_substeps < 1) {
    error_set(kor_err_material, "MC driver min_substeps is invalid", ierr);
    return;
  }
  if (!(options.target_strain > 0.0) || !(options.yield_tolerance >= 0.0) ||
      !(options.plastic_limit > 0.0)) {
    error_set(kor_err_material, "MC driver tolerance is invalid", ierr);
    return;
  }
  if (!(options.cutback_factor > 0.0 && options.cutback_factor < 1.0)) {
    error_set(kor_err_material, "MC driver cutback factor is invalid", ierr);
    return;
  }
  if (!(options.grow_factor > 1.0)) {
    error_set(kor_err_material, "MC driver grow factor is invalid", ierr);
    return;
  }
  error_clear(ierr);
}

void mc_driver_diag_reset(mc_driver_diag& diag) {
  diag = mc_driver_diag{};
}

// Sizes substeps so that no strain component exceeds target_strain in one of them: a largest
// component of 0.0025 with a target of 0.001 gives ceil(2.5) = 3. A zero increment gives 0 and is
// raised to min_substeps.
int choose_substeps(const double* deps, const mc_driver_options& options) {
  double largest = 0.0;
  for (int i = 0; i < 6; ++i) {
    const double a = std::fabs(deps[i]);
    if (a > largest) largest = a;
  }
  const double wanted = std::ceil(largest / options.target_strain);
  // Held in the integer range; the caller cuts it to max_substeps anyway.
  const int n = wanted < static_cast<double>(INT_MAX) ? static_cast<int>(wanted) : INT_MAX;
  return std::max(options.min_substeps, n);
}

// Trapezoidal work per unit volume over the step. Shear strains are engineering values, so the
// shear terms need no factor of 2.
double stress_work(const double* stress_old, const double* stress_new, const double* deps) {
  double w = 0.0;
  for (int i = 0; i < 6; ++i)
    w += deps[i] * (stress_old[i] + stress_new[i]) / 2.0;
  return w;
}

void add_step_diag(int mat, const double* deps, const double* stress_old, const double* stress_new,
                   const double* state_new, double old_plastic, const mc_driver_options& options,
                   mc_driver_diag& diag, int& ierr) {
  double fs = 0.0;
  double ft = 0.0;
  int unused_branch = 0;
  material_mc_yield_values(mat, stress_new, fs, ft, unused_branch, ierr);
  if (ierr != 0) return;
  const double stored = slot(state_new, mc_state_branch);
  // The range test comes before the conversion because a NaN or huge slot value has no valid int.
  // Such values become -1 and, like any code outside 0 to 3, are counted as branch 0, which keeps
  // the index into branch_count in bounds.
  int br = std::fabs(stored) < 1.0e9 ? static_cast<int>(std::lround(stored)) : -1;
  if (br < 0 || br > 3) br = 0;
  const double step = std::max(slot(state_new, 1) - old_plastic, 0.0);

  diag.substeps += 1;
  diag.branch_count[static_cast<std::size_t>(br)] += 1;
  diag.final_branch = br;
  diag.final_shear_f = fs;
  diag.final_tension_f = ft;
  diag.max_shear_f = std::max(diag.max_shear_f, std::max(fs, 0.0));
  diag.max_tension_f = std::max(diag.max_tension_f, std::max(ft, 0.0));
  diag.max_yield = std::max(diag.max_yield, std::max({0.0, fs, ft}));
  diag.max_plastic_step = std::max(diag.max_plastic_step, step);
  diag.plastic_total += step;
  diag.work_total += stress_work(stress_old, stress_new, deps);

  // Once set to limited, the status is not put back by later substeps.
  if (options.enforce_yield && diag.max_yield > options.yield_tolerance)
    diag.status = mc_drv_limited;
  // The limit applies to each substep, not to the sum: with a limit of 0.01, four substeps of
  // 0.004 pass although they total 0.016.
  if (step > options.plastic_limit) diag.status = mc_drv_limited;
  error_clear(ierr);
}

void add_tangent_diag(int mat, const double* stress, const double* state, mc_driver_diag& diag,
                      int& ierr) {
  double dmat[36];
  material_mc_tangent(mat, stress, state, dmat, ierr);
  if (ierr != 0) return;
  double trace = 0.0;
  double dmin = dmat[0];
  double dmax = dmat[0];
  for (int i = 0; i < 6; ++i) {
    // Diagonal entries sit at the same index in row-major and column-major storage, so the layout
    // of dmat does not matter here.
    const double d = dmat[i * 6 + i];
    trace += d;
    dmin = std::min(dmin, d);
    dmax = std::max(dmax, d);
  }
  diag.tangent_trace = trace;
  diag.tangent_min_diag = dmin;
  diag.tangent_max_diag = dmax;
}

void mc_driver_update(int mat, const double* deps, double dt, const double* state_old,
                      const double* stress_old, const mc_driver_options& options,
                      double* stress_new, double* state_new, mc_driver_diag& diag, int& ierr) {
  mc_driver_diag_reset(diag);
  mc_driver_options_valid(options, ierr);
  if (ierr != 0) return;

  int n = choose_substeps(deps, options);
  diag.requested_steps = n;
  diag.status = mc_drv_ok;
  // Capping makes the substeps larger but still applies the whole increment: 50 requested with a
  // maximum of 20 runs 20 substeps of deps / 20. requested_steps keeps the 50.
  if (n > options.max_substeps) {
    n = options.max_substeps;
    diag.status = mc_drv_limited;
    diag.limited_steps = 1;
  }

  // The running point, kept locally so that the outputs may alias the inputs.
  double stress[6];
  double state[32];
  std::copy(stress_old, stress_old + 6, stress);
  std::copy(state_old, state_old + 32, state);
  double d[6];
  for (int i = 0; i < 6; ++i)
    d[i] = deps[i] / n;
  // Each substep gets its share of the time so that the strain rate stays that of the full step;
  // dt <= 0 is passed on as 0, meaning no rate.
  const double h = dt > 0.0 ? dt / n : 0.0;

  for (int k = 1; k <= n; ++k) {
    const double old_plastic = slot(state, 1);
    double stress_next[6];
    double state_next[32];
    material_mc_update_dt(mat, h, d, state, stress, stress_next, state_next, ierr);
    if (ierr != 0) return;
    add_step_diag(mat, d, stress, stress_next, state_next, old_plastic, options, diag, ierr);
    if (ierr != 0) return;
    std::copy(stress_next, stress_next + 6, stress);
    std::copy(state_next, state_next + 32, state);
  }
  // Written only after every substep has succeeded, so a failing substep leaves the caller's
  // outputs untouched.
  std::copy(stress, stress + 6, stress_new);
  std::copy(state, state + 32, state_new);
  diag.substeps = n;

  if (options.track_tangent) {
    add_tangent_diag(mat, stress_new, state_new, diag, ierr);
    if (ierr != 0) return;
  }
  error_clear(ierr);
}

// Must run after state_new has been filled, since the update copies the whole state over these
// slots.
void apply_mc_diag_state(double* state_new, const mc_driver_diag& diag) {
  slot(state_new, mc_state_substeps) = diag.substeps;
  slot(state_new, mc_state_requested_steps) = diag.requested_steps;
  slot(state_new, mc_state_driver_status) = diag.status;
  // One bit for each branch met in any substep: branches 0 and 2 give 1 + 4 = 5.
  int mask = 0;
  if (diag.branch_count[0] > 0) mask += 1;
  if (diag.branch_count[1] > 0) mask += 2;
  if (diag.branch_count[2] > 0) mask += 4;
  if (diag.branch_count[3] > 0) mask += 8;
  slot(state_new, mc_state_branch_mask) = mask;
  slot(state_new, mc_state_max_yield) = diag.max_yield;
  slot(state_new, mc_state_max_plastic_step) = diag.max_plastic_step;
}

void material_update_mc(int mat, double dt, const double* deps, const double* state_old,
                        const double* stress_old, double* stress_new, double* state_new,
                        int& ierr) {
  // The direct path returns without calling apply_mc_diag_state, so the driver's summary is stored
  // only when substepping is selected.
  if (control.nonlinear_continuation_method != nlc_mc_substep) {
    material_mc_update_dt(mat, dt, deps, state_old, stress_old, stress_new, state_new, ierr);
    return;
  }
  mc_driver_options options;
  mc_driver_options_init(options);
  options.min_substeps = control.nlc_mc_min_substeps;
  options.max_substeps = control.nlc_mc_max_substeps;
  options.target_strain = control.nlc_mc_target_strain;
  options.yield_tolerance = control.nlc_mc_yield_tolerance;
  options.plastic_limit = control.nlc_mc_plastic_limit;
  options.track_tangent = false;
  mc_driver_diag diag;
  mc_driver_update(mat, deps, dt, state_old, stress_old, options, stress_new, state_new, diag,
                   ierr);
  if (ierr != 0) return;
  apply_mc_diag_state(state_new, diag);
}

} // namespace kor
