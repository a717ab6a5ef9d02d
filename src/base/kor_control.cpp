/*
 * Keeps one global store of run settings, results and diagnostics, puts groups of it back to their
 * defaults, turns failure codes into reasons and labels, and records a continuation path as rows
 * of two tables. A reset builds a default store and copies one group from it. For the path,
 * nlc_path_append drives the other functions: it grows the tables, compares the new point with the
 * last rows, fills one row and raises the count last. Much of a row comes from the store itself,
 * so solver and convergence values must be set before the append.
 */
#include "base/kor_control.hpp"

#include <climits>
#include <cstdint>
#include <new>

#include "base/kor_error.hpp"

namespace kor {

// The resets and the path functions work on this object directly instead of taking it as a
// parameter, so a call to one of them changes what the others see.
run_controls control;

namespace {

// Each group copies its members from a default-constructed store, so the
// defaults live only in the in-class initializers.

void copy_time_nlc(run_controls& c, const run_controls& d) {
  // Copying is member by member: a new member of run_controls has to be listed in one of these
  // groups, or a reset leaves its old value in place.
  c.time_start = d.time_start;
  c.time_end = d.time_end;
  c.current_time = d.current_time;
  c.dt_user = d.dt_user;
  c.dt_stable = d.dt_stable;
  c.stable_dt_safety = d.stable_dt_safety;
  c.static_initial_increment = d.static_initial_increment;
  c.static_min_increment = d.static_min_increment;
  c.static_max_increment = d.static_max_increment;
  c.static_max_increment_given = d.static_max_increment_given;
  c.static_predictor_max_scale = d.static_predictor_max_scale;
  c.load_factor = d.load_factor;
  c.newton_tol_force = d.newton_tol_force;
  c.newton_tol_disp = d.newton_tol_disp;
  c.line_search_min_alpha = d.line_search_min_alpha;
  c.line_search_reduction = d.line_search_reduction;
  c.line_search_accept_ratio = d.line_search_accept_ratio;
  c.cutback_factor = d.cutback_factor;
  c.nlc_growth_factor = d.nlc_growth_factor;
  c.nlc_shrink_factor = d.nlc_shrink_factor;
  c.nlc_trust_radius = d.nlc_trust_radius;
  c.nlc_trust_min_radius = d.nlc_trust_min_radius;
  c.nlc_trust_max_radius = d.nlc_trust_max_radius;
  c.nlc_trust_growth_factor = d.nlc_trust_growth_factor;
  c.nlc_trust_shrink_factor = d.nlc_trust_shrink_factor;
  c.nlc_trust_accept_ratio = d.nlc_trust_accept_ratio;
  c.nlc_trust_good_ratio = d.nlc_trust_good_ratio;
  c.nlc_arc_length_radius = d.nlc_arc_length_radius;
  c.nlc_arc_load_scale = d.nlc_arc_load_scale;
  c.nlc_mc_target_strain = d.nlc_mc_target_strain;
  c.nlc_mc_yield_tolerance = d.nlc_mc_yield_tolerance;
  c.nlc_mc_plastic_limit = d.nlc_mc_plastic_limit;
  // The last and next values from here to nlc_last_arc_predictor_dot are mostly copied into path
  // rows by nlc_path_store_real_diagnostics. Clearing them keeps a new run from recording values
  // of the previous one.
  c.nlc_last_target_dt = d.nlc_last_target_dt;
  c.nlc_last_actual_dt = d.nlc_last_actual_dt;
  c.nlc_next_target_dt = d.nlc_next_target_dt;
  c.nlc_last_trust_radius = d.nlc_last_trust_radius;
  c.nlc_next_trust_radius = d.nlc_next_trust_radius;
  c.nlc_last_damping = d.nlc_last_damping;
  c.nlc_last_merit_ratio = d.nlc_last_merit_ratio;
  c.nlc_last_arc_constraint = d.nlc_last_arc_constraint;
  c.nlc_last_arc_lambda = d.nlc_last_arc_lambda;
  c.nlc_last_arc_length = d.nlc_last_arc_length;
  c.nlc_last_arc_predictor_dot = d.nlc_last_arc_predictor_dot;
  c.newmark_beta = d.newmark_beta;
  c.newmark_gamma = d.newmark_gamma;
  c.rayleigh_alpha_mass = d.rayleigh_alpha_mass;
  c.rayleigh_beta_stiffness = d.rayleigh_beta_stiffness;
  c.shell_drilling_stiffness_factor = d.shell_drilling_stiffness_factor;
  c.shell3_shear_locking_factor = d.shell3_shear_locking_factor;
  c.shell3_shear_locking_min_scale = d.shell3_shear_locking_min_scale;
  c.shell4r_hourglass_factor = d.shell4r_hourglass_factor;
  c.solid8r_hourglass_factor = d.solid8r_hourglass_factor;
}

// What a deck's buckling and cyclic-symmetry keywords set, with their tables.
void copy_deck_tables(run_controls& c, const run_controls& d) {
  // The counts and the tables they belong to go back together, so a count cannot outlast its rows.
  c.buckling_num_modes = d.buckling_num_modes;
  c.buckling_static_preload_req = d.buckling_static_preload_req;
  c.buckling_geom_line_count = d.buckling_geom_line_count;
  c.buck_geom_line_parse = d.buck_geom_line_parse;
  c.buckling_geom_line_node1 = d.buckling_geom_line_node1;
  c.buckling_geom_line_node2 = d.buckling_geom_line_node2;
  c.buck_geom_line_kind = d.buck_geom_line_kind;
  c.buckling_geom_line_force = d.buckling_geom_line_force;
  c.buck_geom_line_area = d.buck_geom_line_area;
  c.cyclic_pair_count = d.cyclic_pair_count;
  c.cyclic_num_sectors = d.cyclic_num_sectors;
  c.cyclic_wave_number = d.cyclic_wave_number;
  c.cyclic_dof_count = d.cyclic_dof_count;
  c.cyclic_penalty = d.cyclic_penalty;
  c.cyclic_master_node = d.cyclic_master_node;
  c.cyclic_slave_node = d.cyclic_slave_node;
}

// The last call pulls in the deck tables, so resetting this group clears them too. The path tables
// are not copied here; control_reset_solver_ctl releases them itself.
void copy_solver_ctl(run_controls& c, const run_controls& d) {
  c.current_step = d.current_step;
  c.nstep_max = d.nstep_max;
  c.output_interval = d.output_interval;
  c.analysis_type = d.analysis_type;
  c.max_increment = d.max_increment;
  c.max_newton_iter = d.max_newton_iter;
  c.max_cutback = d.max_cutback;
  c.nonlinear_linear_iter_limit = d.nonlinear_linear_iter_limit;
  c.linear_solver_method = d.linear_solver_method;
  c.linear_solver_chosen = d.linear_solver_chosen;
  c.linear_precond_method = d.linear_precond_method;
  c.linear_solver_last_method = d.linear_solver_last_method;
  c.linear_solver_last_prec = d.linear_solver_last_prec;
  c.linear_solver_last_iter = d.linear_solver_last_iter;
  c.linear_solver_last_status = d.linear_solver_last_status;
  c.linear_solver_last_matrix_class = d.linear_solver_last_matrix_class;
  c.linsol_last_fail_class = d.linsol_last_fail_class;
  c.linear_solver_last_reason = d.linear_solver_last_reason;
  c.nonlinear_continuation_method = d.nonlinear_continuation_method;
  c.nlc_target_newton = d.nlc_target_newton;
  c.nlc_mc_min_substeps = d.nlc_mc_min_substeps;
  c.nlc_mc_max_substeps = d.nlc_mc_max_substeps;
  c.nlc_last_iter = d.nlc_last_iter;
  c.nlc_last_adjust = d.nlc_last_adjust;
  c.nlc_last_trust_adjust = d.nlc_last_trust_adjust;
  c.nlc_last_rejections = d.nlc_last_rejections;
  c.nlc_last_arc_mode = d.nlc_last_arc_mode;
  c.buckling_preload_completed = d.buckling_preload_completed;
  c.buckling_preload_iter = d.buckling_preload_iter;
  c.buckling_preload_residual = d.buckling_preload_residual;
  copy_deck_tables(c, d);
}

// The path writers read the residual norms, the cutback count and the failure reason from this
// group, so a reset between solving and nlc_path_append would put defaults into the row.
void copy_diag(run_controls& c, const run_controls& d) {
  c.linear_solver_initial_resid = d.linear_solver_initial_resid;
  c.linear_solver_last_resid = d.linear_solver_last_resid;
  c.linear_solver_relative_resid = d.linear_solver_relative_resid;
  c.linear_solver_last_floor = d.linear_solver_last_floor;
  c.convergence_increment = d.convergence_increment;
  c.convergence_iteration = d.convergence_iteration;
  c.convergence_cutback_count = d.convergence_cutback_count;
  c.convergence_status_code = d.convergence_status_code;
  c.convergence_failure_code = d.convergence_failure_code;
  c.convergence_failure_reason_id = d.convergence_failure_reason_id;
  c.conv_last_cutback_reason_id = d.conv_last_cutback_reason_id;
  c.convergence_material_fail_count = d.convergence_material_fail_count;
  c.convergence_residual_norm = d.convergence_residual_norm;
  c.convergence_rel_resid_norm = d.convergence_rel_resid_norm;
  c.convergence_correction_norm = d.convergence_correction_norm;
  c.convergence_contact_gap_norm = d.convergence_contact_gap_norm;
  c.convergence_combined_norm = d.convergence_combined_norm;
  c.convergence_total_resid_norm = d.convergence_total_resid_norm;
  c.convergence_force_resid_norm = d.convergence_force_resid_norm;
  c.convergence_contact_resid_norm = d.convergence_contact_resid_norm;
  c.convergence_cons_resid_norm = d.convergence_cons_resid_norm;
  c.convergence_arc_resid_norm = d.convergence_arc_resid_norm;
  c.convergence_last_dt = d.convergence_last_dt;
  c.convergence_last_accepted_time = d.convergence_last_accepted_time;
  c.convergence_converged = d.convergence_converged;
  c.shell_stability_sample_count = d.shell_stability_sample_count;
  c.shell_stability_last_elem = d.shell_stability_last_elem;
  c.shell_stability_last_drilling = d.shell_stability_last_drilling;
  c.shell_stab_last_shear_scale = d.shell_stab_last_shear_scale;
  c.shell_stability_min_shear_scale = d.shell_stability_min_shear_scale;
  c.shell_stability_max_drilling = d.shell_stability_max_drilling;
  // The trace file goes back to its default along with the diagnostics; a caller that sets it must
  // do so after control_reset_diag or control_set_defaults.
  c.nonlinear_trace_file = d.nonlinear_trace_file;
}

void copy_flags(run_controls& c, const run_controls& d) {
  // The switch is reset here but dt_user belongs to copy_time_nlc, so resetting only one of the
  // two groups can leave them out of step.
  c.use_user_dt = d.use_user_dt;
  c.large_deformation = d.large_deformation;
  c.use_sph_coupling = d.use_sph_coupling;
  c.use_line_search = d.use_line_search;
  c.allow_step_cutback = d.allow_step_cutback;
  c.use_static_predictor = d.use_static_predictor;
  c.use_disp_path_adaptive = d.use_disp_path_adaptive;
  c.static_ramp_load = d.static_ramp_load;
  c.shell_finite_strain_requested = d.shell_finite_strain_requested;
  c.shell_membrane_locking_control = d.shell_membrane_locking_control;
  c.solid_rotation_tangent = d.solid_rotation_tangent;
  c.linear_material_response = d.linear_material_response;
  c.tangent_repeats_last_step = d.tangent_repeats_last_step;
  c.tangent_elastic_material = d.tangent_elastic_material;
}

// Guards the row writers. The row must lie within the recorded capacity and within the columns of
// both tables, since the capacity is a separate number that does not prove storage exists. After
// nlc_path_release the capacity is 0 and every row is refused.
bool path_row_allocated(int row) {
  return row >= 1 && row <= control.nlc_path_capacity && control.nlc_path_real.col_in_range(row) &&
         control.nlc_path_int.col_in_range(row);
}

} // namespace

// The groups share no member, so the order of the calls does not matter. The solver group also
// releases the path, which means recording starts again without storage.
void control_set_defaults() {
  control_reset_time_nlc();
  control_reset_solver_ctl();
  control_reset_diag();
  control_reset_flags();
}

void control_reset_time_nlc() {
  copy_time_nlc(control, run_controls{});
}

void control_reset_solver_ctl() {
  copy_solver_ctl(control, run_controls{});
  // Drops the recorded rows, the capacity and the accumulated work, so a call in the middle of a
  // run loses the path so far.
  nlc_path_release();
}

// Clears only the buckling and cyclic group; the step counters, the solver settings and the
// recorded path keep their values, unlike with control_reset_solver_ctl.
void control_reset_deck_tables() {
  copy_deck_tables(control, run_controls{});
}

void control_reset_diag() {
  copy_diag(control, run_controls{});
}

void control_reset_flags() {
  copy_flags(control, run_controls{});
}

// A code without a case gives "unknown" and raises no error, so any integer may be passed.
std::string linsol_fail_class_name(int failure_class) {
  switch (failure_class) {
  case ls_fail_none:
    return "none";
  case ls_fail_nonconvergence:
    return "linear-nonconvergence";
  case ls_fail_invalid_matrix:
    return "invalid-matrix-class";
  case ls_fail_dense_fallback:
    return "dense-fallback-failure";
  case ls_fail_configuration:
    return "linear-configuration-failure";
  case ls_fail_diagnostic:
    return "linear-diagnostic-failure";
  default:
    return "unknown";
  }
}

// cutback_reason_name takes its labels from here for the codes it accepts, so changing one of
// those strings changes the cutback label as well.
std::string convergence_failure_reason_name(int reason_id) {
  switch (reason_id) {
  case nfail_none:
    return "none";
  case nfail_linear_solve:
    return "linear-solve-failure";
  case nfail_residual_stagnation:
    return "residual-stagnation";
  case nfail_correction_limit:
    return "correction-norm-limit";
  case nfail_line_search:
    return "line-search-failure";
  case nfail_trust_rejection:
    return "trust-rejection";
  case nfail_contact_active_set:
    return "contact-active-set-oscillation";
  case nfail_contact_projection:
    return "contact-projection-failure";
  case nfail_contact_penetration:
    return "contact-excessive-penetration";
  case nfail_friction_switch:
    return "friction-stick-slip-switching";
  case nfail_material_return:
    return "material-return-failure";
  case nfail_arc_constraint:
    return "arc-constraint-failure";
  case nfail_constraint_residual:
    return "constraint-residual-failure";
  case nfail_min_step:
    return "minimum-step-exhausted";
  case nfail_nonconvergence:
    return "nonlinear-nonconvergence";
  case nfail_stopped:
    return "run-stopped";
  default:
    return "unknown";
  }
}

std::string cutback_reason_name(int reason_id) {
  // Cutback reasons share their codes and names with the failure reasons.
  switch (reason_id) {
  // Only these codes are passed on, which works as long as each equals its nfail_ counterpart.
  // Another failure reason, such as nfail_line_search, gives "unknown" here although
  // convergence_failure_reason_name has a label for it.
  case cutback_reason_none:
  case cutback_reason_linear_solve:
  case cutback_reason_min_step:
  case cutback_reason_nonconvergence:
    return convergence_failure_reason_name(reason_id);
  default:
    return "unknown";
  }
}

// Reduces a failure to the few cutback reasons. The reason id takes precedence, and the failure
// code counts only when the id is nfail_none. For example, nfail_line_search with
// conv_fail_cutback_limit gives cutback_reason_nonconvergence, while nfail_none with the same code
// gives cutback_reason_min_step.
int cutback_reason_from_failure(int failure_code, int failure_reason_id) {
  if (failure_reason_id != nfail_none) {
    if (failure_reason_id == nfail_linear_solve) return cutback_reason_linear_solve;
    if (failure_reason_id == nfail_min_step) return cutback_reason_min_step;
    return cutback_reason_nonconvergence;
  }
  if (failure_code == conv_fail_none) return cutback_reason_none;
  if (failure_code == conv_fail_cutback_limit) return cutback_reason_min_step;
  // Takes in every remaining code, conv_fail_stopped included; a stopped run has no cutback reason
  // of its own.
  return cutback_reason_nonconvergence;
}

// Derives a reason when only the failure code is known. The cutback limit becomes nfail_min_step,
// which cutback_reason_from_failure in turn maps to cutback_reason_min_step, so both routes agree.
int convergence_reason_from_failure(int failure_code) {
  switch (failure_code) {
  case conv_fail_none:
    return nfail_none;
  case conv_fail_nonconvergence:
    return nfail_nonconvergence;
  case conv_fail_cutback_limit:
    return nfail_min_step;
  case conv_fail_stopped:
    return nfail_stopped;
  default:
    // An unlisted code still reads as a failure and never as nfail_none.
    return nfail_nonconvergence;
  }
}

// Makes room for at least the required number of rows and keeps the stored ones; it never shrinks
// the tables. A request already covered returns at once with ierr set to success.
void nlc_path_ensure_capacity(int required, int& ierr) {
  ierr = kor_success;
  if (control.nlc_path_capacity >= required) return;

  // Held in 64 bits so that doubling can pass INT_MAX without signed overflow and be rejected
  // afterwards.
  std::int64_t capacity = control.nlc_path_capacity > nlc_path_initial_capacity
                              ? control.nlc_path_capacity
                              : nlc_path_initial_capacity;
  // The loop ends only if it starts above zero, so nlc_path_initial_capacity has to be positive.
  // Doubling keeps the number of reallocations small when rows arrive one at a time.
  while (capacity < required)
    capacity *= 2;
  // From a capacity of 1073741824, a request for one more row doubles to 2147483648, one above a
  // 32-bit INT_MAX, and fails here before any allocation.
  if (capacity > INT_MAX) {
    error_set(kor_err_internal, "failed to allocate nonlinear continuation path storage", ierr);
    return;
  }

  // Build the grown tables aside and swap them in only when both exist: a
  // failed growth leaves every stored row where it was.
  array2<double> grown_real;
  array2<int> grown_int;
  // array_obtain turns bad_alloc and length_error into false, so running out of memory reaches the
  // caller through ierr and not as an exception.
  if (!array_obtain([&] {
        grown_real.allocate(nlc_path_real_count, static_cast<std::size_t>(capacity), 0.0);
        grown_int.allocate(nlc_path_int_count, static_cast<std::size_t>(capacity), 0);
      })) {
    error_set(kor_err_internal, "failed to allocate nonlinear continuation path storage", ierr);
    return;
  }
  // Only rows up to the count are copied; the others keep the zeros from allocate. A path row is
  // one column of the array, field index first, so the inner loops run through adjacent memory.
  for (int row = 1; row <= control.nlc_path_count; ++row) {
    for (int f = 1; f <= nlc_path_real_count; ++f)
      grown_real(f, row) = control.nlc_path_real(f, row);
    for (int f = 1; f <= nlc_path_int_count; ++f)
      grown_int(f, row) = control.nlc_path_int(f, row);
  }
  // The old tables end up in the locals and are freed on return, so pointers or element references
  // taken before the growth are no longer valid.
  std::swap(control.nlc_path_real, grown_real);
  std::swap(control.nlc_path_int, grown_int);
  // The cast loses nothing after the INT_MAX test. The capacity is raised only once both tables
  // have that many columns.
  control.nlc_path_capacity = static_cast<int>(capacity);
}

// Compares the point about to be stored with the last one or two rows. The count must not include
// the new point yet, or it would be compared with itself. The call also adds to
// nlc_path_accumulated_work, so calling it twice for one point counts the work twice.
void nlc_path_arc_indicators(double parameter, double prescribed_l2, double reaction,
                             double& load_delta, int& predictor_ok, int& load_reversal,
                             int& turning_point) {
  // These values stand when the path is too short to judge: no load change, predictor accepted, no
  // reversal and no turning point.
  load_delta = 0.0;
  predictor_ok = 1;
  load_reversal = 0;
  turning_point = 0;
  const int n = control.nlc_path_count;
  if (n < 1) return; // the first row of a path adds no work

  const auto& r = control.nlc_path_real;
  // Suffix 1 marks the last stored row and suffix 0 the row before it; the new point is in the
  // arguments.
  const double p1 = r(nlc_path_r_parameter, n);
  const double d1 = r(nlc_path_r_prescribed_l2, n);
  const double f1 = r(nlc_path_r_reaction_generalized, n);
  load_delta = parameter - p1;
  const double reaction_delta = reaction - f1;
  // Trapezoidal work of the generalized reaction over the prescribed norm.
  control.nlc_path_accumulated_work += 0.5 * (reaction + f1) * (prescribed_l2 - d1);
  // One stored row gives a load change but no earlier change to compare it with, so load_delta and
  // the work are set while the flags keep their defaults.
  if (n < 2) return;

  const double p0 = r(nlc_path_r_parameter, n - 1);
  const double f0 = r(nlc_path_r_reaction_generalized, n - 1);
  // Strict tests: a zero or NaN product sets no flag.
  if (load_delta * (p1 - p0) < 0.0) {
    // Reached when the parameter changes direction. With stored values 0.4 and 0.6 and a new value
    // of 0.5, the changes are 0.2 and -0.1, their product is -0.02, and both flags flip together.
    predictor_ok = 0;
    load_reversal = 1;
  }
  // The same test on the reaction: after 8 and 12, a new value of 11 gives 4 times -1, so the flag
  // is set. It marks the new row, although the peak itself is the row before.
  if ((f1 - f0) * reaction_delta < 0.0) turning_point = 1;
}

// Writes the real fields of one row. The arguments after row are all double, so a swapped pair
// compiles without complaint. A row without storage is skipped silently, which is why
// nlc_path_append secures the capacity first.
void nlc_path_store_real(int row, double time, double parameter, double prescribed_l2,
                         double prescribed_max, double actual_l2, double actual_max,
                         double residual_linf, double residual_l2, double reaction_sum,
                         double reaction_generalized, double residual_norm,
                         double relative_residual, double correction_norm, double load_delta) {
  if (!path_row_allocated(row)) return;
  auto& r = control.nlc_path_real;
  r(nlc_path_r_time, row) = time;
  r(nlc_path_r_parameter, row) = parameter;
  r(nlc_path_r_prescribed_l2, row) = prescribed_l2;
  r(nlc_path_r_prescribed_max, row) = prescribed_max;
  r(nlc_path_r_actual_l2, row) = actual_l2;
  r(nlc_path_r_actual_max, row) = actual_max;
  r(nlc_path_r_residual_linf, row) = residual_linf;
  r(nlc_path_r_residual_l2, row) = residual_l2;
  r(nlc_path_r_reaction_sum, row) = reaction_sum;
  r(nlc_path_r_reaction_generalized, row) = reaction_generalized;
  // The total already includes this point, because nlc_path_arc_indicators ran first. A reaction
  // going from 10 to 14 while the prescribed norm goes from 0.2 to 0.3 adds 0.5 * 24 * 0.1 = 1.2.
  r(nlc_path_r_work, row) = control.nlc_path_accumulated_work;
  r(nlc_path_r_residual_norm, row) = residual_norm;
  r(nlc_path_r_relative_residual, row) = relative_residual;
  r(nlc_path_r_correction_norm, row) = correction_norm;
  nlc_path_store_real_diagnostics(row, load_delta);
}

// Takes a snapshot of what the store holds at the time of the call, so its values must already
// describe the increment being recorded. load_delta is passed in because it is derived from the
// previous row and not kept in the store.
void nlc_path_store_real_diagnostics(int row, double load_delta) {
  if (!path_row_allocated(row)) return;
  const run_controls& c = control;
  auto& r = control.nlc_path_real;
  r(nlc_path_r_lin_init_resid, row) = c.linear_solver_initial_resid;
  r(nlc_path_r_lin_final_resid, row) = c.linear_solver_last_resid;
  r(nlc_path_r_lin_rel_resid, row) = c.linear_solver_relative_resid;
  r(nlc_path_r_target_dt, row) = c.nlc_last_target_dt;
  r(nlc_path_r_actual_dt, row) = c.nlc_last_actual_dt;
  r(nlc_path_r_next_dt, row) = c.nlc_next_target_dt;
  r(nlc_path_r_trust_radius, row) = c.nlc_last_trust_radius;
  r(nlc_path_r_next_trust_radius, row) = c.nlc_next_trust_radius;
  r(nlc_path_r_trust_damping, row) = c.nlc_last_damping;
  r(nlc_path_r_trust_merit_ratio, row) = c.nlc_last_merit_ratio;
  r(nlc_path_r_total_residual, row) = c.convergence_total_resid_norm;
  r(nlc_path_r_force_residual, row) = c.convergence_force_resid_norm;
  r(nlc_path_r_contact_residual, row) = c.convergence_contact_resid_norm;
  r(nlc_path_r_cons_residual, row) = c.convergence_cons_resid_norm;
  r(nlc_path_r_arc_residual, row) = c.convergence_arc_resid_norm;
  r(nlc_path_r_arc_length, row) = c.nlc_last_arc_length;
  r(nlc_path_r_arc_load_delta, row) = load_delta;
  r(nlc_path_r_arc_predictor_dot, row) = c.nlc_last_arc_predictor_dot;
}

// Writes the integer fields, partly from arguments and partly from the store. The failure code is
// an argument but the reason id is read from convergence_failure_reason_id, so the caller has to
// keep the two consistent.
void nlc_path_store_int(int row, int step, int control_dof_count, int iteration, int status_code,
                        int failure_code, int predictor_ok, int load_reversal, int turning_point) {
  if (!path_row_allocated(row)) return;
  const run_controls& c = control;
  auto& t = control.nlc_path_int;
  t(nlc_path_i_step, row) = step;
  t(nlc_path_i_control_dof_count, row) = control_dof_count;
  t(nlc_path_i_iteration, row) = iteration;
  t(nlc_path_i_status_code, row) = status_code;
  t(nlc_path_i_failure_code, row) = failure_code;
  t(nlc_path_i_lin_method, row) = c.linear_solver_last_method;
  t(nlc_path_i_lin_precond, row) = c.linear_solver_last_prec;
  t(nlc_path_i_lin_iter, row) = c.linear_solver_last_iter;
  t(nlc_path_i_lin_status, row) = c.linear_solver_last_status;
  t(nlc_path_i_adapt_adjust, row) = c.nlc_last_adjust;
  t(nlc_path_i_cutback_count, row) = c.convergence_cutback_count;
  t(nlc_path_i_trust_adjust, row) = c.nlc_last_trust_adjust;
  t(nlc_path_i_trust_rejections, row) = c.nlc_last_rejections;
  t(nlc_path_i_reason_id, row) = c.convergence_failure_reason_id;
  t(nlc_path_i_material_fail_count, row) = c.convergence_material_fail_count;
  t(nlc_path_i_arc_mode, row) = c.nlc_last_arc_mode;
  t(nlc_path_i_arc_pred_ok, row) = predictor_ok;
  t(nlc_path_i_arc_load_reversal, row) = load_reversal;
  t(nlc_path_i_arc_turning_point, row) = turning_point;
}

// Adds one point at the end of the path. Growth comes first, because it can fail; then the
// indicators, which need the old count; then the row itself.
void nlc_path_append(int step, double time, double parameter, int control_dof_count,
                     double prescribed_l2, double prescribed_max, double actual_l2,
                     double actual_max, double residual_linf, double residual_l2,
                     double reaction_sum, double reaction_generalized, int iteration,
                     double residual_norm, double relative_residual, double correction_norm,
                     int status_code, int failure_code, int& ierr) {
  // Tested first because the count plus one would overflow in the next call.
  if (control.nlc_path_count == INT_MAX) {
    error_set(kor_err_internal, "failed to allocate nonlinear continuation path storage", ierr);
    return;
  }
  nlc_path_ensure_capacity(control.nlc_path_count + 1, ierr);
  // Leaving here keeps the count and the accumulated work as they were, since the indicators have
  // not run yet.
  if (ierr != kor_success) return;

  double load_delta = 0.0;
  int predictor_ok = 1;
  int load_reversal = 0;
  int turning_point = 0;
  nlc_path_arc_indicators(parameter, prescribed_l2, reaction_generalized, load_delta, predictor_ok,
                          load_reversal, turning_point);

  const int row = control.nlc_path_count + 1;
  // A reset path reuses old rows: clear the row before filling it.
  for (int f = 1; f <= nlc_path_real_count; ++f)
    control.nlc_path_real(f, row) = 0.0;
  for (int f = 1; f <= nlc_path_int_count; ++f)
    control.nlc_path_int(f, row) = 0;
  nlc_path_store_real(row, time, parameter, prescribed_l2, prescribed_max, actual_l2, actual_max,
                      residual_linf, residual_l2, reaction_sum, reaction_generalized, residual_norm,
                      relative_residual, correction_norm, load_delta);
  nlc_path_store_int(row, step, control_dof_count, iteration, status_code, failure_code,
                     predictor_ok, load_reversal, turning_point);
  // From here on the row counts as stored and serves as the previous point of the next append.
  control.nlc_path_count = row;
  ierr = kor_success;
}

// Starts a new path but keeps the tables and their capacity, so the next append reuses row 1
// without allocating. Old values stay in the tables until overwritten, so readers must go by
// nlc_path_count.
void nlc_path_reset() {
  control.nlc_path_count = 0;
  // The first row of a path adds no work but stores the total, so a value left over would show up
  // in it.
  control.nlc_path_accumulated_work = 0.0;
}

// Unlike nlc_path_reset, this also frees the tables; the next append allocates them again.
void nlc_path_release() {
  control.nlc_path_real.release();
  control.nlc_path_int.release();
  control.nlc_path_count = 0;
  // Has to be cleared with the tables: otherwise nlc_path_ensure_capacity would see enough room
  // and return, and the append would index arrays without storage.
  control.nlc_path_capacity = 0;
  control.nlc_path_accumulated_work = 0.0;
}

} // namespace kor
