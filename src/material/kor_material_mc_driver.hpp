// kor_material_mc_driver: sub-stepping of the Mohr-Coulomb update.
//
// Under the continuation method nlc_mc_substep the Mohr-Coulomb entry splits a
// strain increment into n equal substeps, n = max(min_substeps,
// ceil(max_i |deps_i| / target_strain)) cut to max_substeps, runs the single
// step of kor_material_mohr_coulomb on each in turn and records what the
// substeps met in a diagnostics record, which then goes into state slots
// 27-32. Every other method takes the single step.
//
// Vectors as in kor_material_mohr_coulomb.hpp (stress/strain 6, state 32,
// tangent 6 x 6 column-major; outputs may alias inputs). No module state, no
// allocation; the material table and the run controls are only read.
#pragma once

#include <array>

namespace kor {

// Driver status.
inline constexpr int mc_drv_ok = 0;
inline constexpr int mc_drv_limited = 1;

struct mc_driver_options {
  int max_substeps = 64;
  int min_substeps = 1;
  double target_strain = 0.0025; // largest strain component per substep aimed at
  double yield_tolerance = 1e-7; // yield value above which the result is limited
  double plastic_limit = 0.05;   // plastic step above which the result is limited
  double cutback_factor = 0.5;   // checked only, in (0, 1)
  double grow_factor = 1.5;      // checked only, above 1
  bool enforce_yield = true;     // apply the yield-tolerance test
  bool track_tangent = true;     // record the tangent figures at the end
};

struct mc_driver_diag {
  int status = mc_drv_ok;
  int substeps = 0;
  int requested_steps = 0;
  int limited_steps = 0;             // 1 when the request was cut to max_substeps
  std::array<int, 4> branch_count{}; // substeps ending in branch 0..3 (indexed by branch)
  int final_branch = 0;
  double final_shear_f = 0.0;
  double final_tension_f = 0.0;
  double max_shear_f = 0.0; // clamped at 0 from below
  double max_tension_f = 0.0;
  double max_yield = 0.0; // max over substeps of max(0, f_s, f_t)
  double max_plastic_step = 0.0;
  double plastic_total = 0.0;
  double work_total = 0.0; // sum of deps . (sigma_old + sigma_new) / 2
  double tangent_trace = 0.0;
  double tangent_min_diag = 0.0;
  double tangent_max_diag = 0.0;
};

void mc_driver_options_init(mc_driver_options& options);

// First failing test, 3000: "MC driver max_substeps is invalid",
// "MC driver min_substeps is invalid", "MC driver tolerance is invalid",
// "MC driver cutback factor is invalid", "MC driver grow factor is invalid".
// Success clears the stored last error.
void mc_driver_options_valid(const mc_driver_options& options, int& ierr);

void mc_driver_diag_reset(mc_driver_diag& diag);

// Substeps the target strain asks for (at least min_substeps; not cut to
// max_substeps; a count beyond the integer range is held at its largest value).
int choose_substeps(const double* deps, const mc_driver_options& options);

// The sub-stepped update; a limited result (status 1) is not an error. A
// successful update clears the stored last error.
void mc_driver_update(int mat, const double* deps, double dt, const double* state_old,
                      const double* stress_old, const mc_driver_options& options,
                      double* stress_new, double* state_new, mc_driver_diag& diag, int& ierr);

// Adds one substep (stress_old -> stress_new under deps) to the record.
void add_step_diag(int mat, const double* deps, const double* stress_old, const double* stress_new,
                   const double* state_new, double old_plastic, const mc_driver_options& options,
                   mc_driver_diag& diag, int& ierr);

// deps . (stress_old + stress_new) / 2.
double stress_work(const double* stress_old, const double* stress_new, const double* deps);

// Trace and extreme diagonal entries of the tangent at (stress, state).
void add_tangent_diag(int mat, const double* stress, const double* state, mc_driver_diag& diag,
                      int& ierr);

// Slots 27-32 from the record: substeps, requested, status, branch mask
// (1, 2, 4, 8 for each branch met), largest yield value, largest plastic step.
void apply_mc_diag_state(double* state_new, const mc_driver_diag& diag);

// The Mohr-Coulomb entry of the material-point dispatch (stress_old already
// rotated by the spin): the single step, or under nonlinear_continuation_method
// nlc_mc_substep the driver with the five nlc_mc_* run controls (tangent
// figures off) and its diagnostics in slots 27-32.
void material_update_mc(int mat, double dt, const double* deps, const double* state_old,
                        const double* stress_old, double* stress_new, double* state_new, int& ierr);

} // namespace kor
