// kor_control: the run controls, the one process-wide store of run settings,
// tolerances, switches and last-result diagnostics, and the continuation path
// store.
//
// The command line, the deck reader, the facade setters and the solvers write
// the members of `kor::control` directly; everything else reads them directly.
// The store validates nothing: range checks belong to its writers. Every
// member starts at its default (the in-class initializer); the four sub-resets
// restore one reset group each from a default-constructed run_controls, so a
// default is written only once, here.
//
// Reset groups: T control_reset_time_nlc, S control_reset_solver_ctl,
// D control_reset_diag, F control_reset_flags.
//
// The continuation path store (nlc_path_*) owns two tables of rows, field c of
// row r at (c, r). Its rows are written only by nlc_path_append; static
// analysis may rewrite nlc_path_r_next_dt and nlc_path_i_adapt_adjust of the
// last row. Everyone else only reads rows 1..nlc_path_count.
#pragma once

#include <cstddef>
#include <string>

#include "base/kor_array.hpp"

namespace kor {

// Analysis kinds (analysis_type).
inline constexpr int analysis_explicit_dynamic = 1;
inline constexpr int analysis_static_linear = 2;
inline constexpr int analysis_static_nonlinear = 3;
inline constexpr int analysis_implicit_dynamic = 4;
inline constexpr int analysis_buckling = 5;

// Convergence status (convergence_status_code).
inline constexpr int convergence_status_idle = 0;
inline constexpr int convergence_status_iterating = 1;
inline constexpr int convergence_status_converged = 2;
inline constexpr int convergence_status_cutback = 3;
inline constexpr int convergence_status_failed = -1;

// Convergence failure (convergence_failure_code).
inline constexpr int conv_fail_none = 0;
inline constexpr int conv_fail_nonconvergence = 1;
inline constexpr int conv_fail_cutback_limit = 2;
inline constexpr int conv_fail_stopped = 3;

// Failure reasons (convergence_failure_reason_id, lifecycle reasons).
inline constexpr int nfail_none = 0;
inline constexpr int nfail_linear_solve = 10;
inline constexpr int nfail_residual_stagnation = 20;
inline constexpr int nfail_correction_limit = 30;
inline constexpr int nfail_line_search = 40;
inline constexpr int nfail_trust_rejection = 50;
inline constexpr int nfail_contact_active_set = 60;
inline constexpr int nfail_contact_projection = 61;
inline constexpr int nfail_contact_penetration = 62;
inline constexpr int nfail_friction_switch = 70;
inline constexpr int nfail_material_return = 80;
inline constexpr int nfail_arc_constraint = 90;
inline constexpr int nfail_constraint_residual = 100;
inline constexpr int nfail_min_step = 110;
inline constexpr int nfail_nonconvergence = 120;
inline constexpr int nfail_stopped = 130;

// Cutback reasons (conv_last_cutback_reason_id).
inline constexpr int cutback_reason_none = 0;
inline constexpr int cutback_reason_linear_solve = 10;
inline constexpr int cutback_reason_min_step = 110;
inline constexpr int cutback_reason_nonconvergence = 120;

// Linear solvers (linear_solver_method, linear_solver_last_method).
inline constexpr int lsolver_cg = 1;
inline constexpr int lsolver_bicgstab = 2;
inline constexpr int lsolver_gmres = 3;
inline constexpr int lsolver_dense = 4;

// Preconditioners (linear_precond_method, linear_solver_last_prec).
inline constexpr int lprecond_none = 0;
inline constexpr int lprecond_jacobi = 1;
inline constexpr int lprecond_gauss_seidel = 2;
inline constexpr int lprecond_ilu0 = 3;

// Linear-solve status (linear_solver_last_status).
inline constexpr int ls_status_idle = 0;
inline constexpr int ls_status_converged = 1;
inline constexpr int ls_status_failed = -1;

// Linear-solve failure classes (linsol_last_fail_class).
inline constexpr int ls_fail_none = 0;
inline constexpr int ls_fail_nonconvergence = 1;
inline constexpr int ls_fail_invalid_matrix = 2;
inline constexpr int ls_fail_dense_fallback = 3;
inline constexpr int ls_fail_configuration = 4;
inline constexpr int ls_fail_diagnostic = 5;

// Continuation methods (nonlinear_continuation_method).
inline constexpr int nlc_two_stage = 1;
inline constexpr int nlc_adapt_newton = 2;
inline constexpr int nlc_trust_damped = 3;
inline constexpr int nlc_arc_disp = 4;
inline constexpr int nlc_mc_substep = 5;
inline constexpr int nlc_default = 1;

// Increment-size and trust-radius decisions (nlc_last_adjust, nlc_last_trust_adjust).
inline constexpr int nlc_adj_none = 0;
inline constexpr int nlc_adj_grow = 1;
inline constexpr int nlc_adj_keep = 2;
inline constexpr int nlc_adj_shrink = 3;
inline constexpr int nlc_adj_cutback = 4;
inline constexpr int nlc_adj_failed = -1;

// Control mode of an increment (nlc_last_arc_mode).
inline constexpr int nlc_arc_mode_none = 0;
inline constexpr int nlc_arc_mode_load = 1;
inline constexpr int nlc_arc_mode_disp = 2;

// Real fields of a continuation path row.
inline constexpr int nlc_path_r_time = 1;
inline constexpr int nlc_path_r_parameter = 2;
inline constexpr int nlc_path_r_prescribed_l2 = 3;
inline constexpr int nlc_path_r_prescribed_max = 4;
inline constexpr int nlc_path_r_actual_l2 = 5;
inline constexpr int nlc_path_r_actual_max = 6;
inline constexpr int nlc_path_r_residual_linf = 7;
inline constexpr int nlc_path_r_residual_l2 = 8;
inline constexpr int nlc_path_r_reaction_sum = 9;
inline constexpr int nlc_path_r_reaction_generalized = 10;
inline constexpr int nlc_path_r_work = 11;
inline constexpr int nlc_path_r_residual_norm = 12;
inline constexpr int nlc_path_r_relative_residual = 13;
inline constexpr int nlc_path_r_correction_norm = 14;
inline constexpr int nlc_path_r_lin_init_resid = 15;
inline constexpr int nlc_path_r_lin_final_resid = 16;
inline constexpr int nlc_path_r_lin_rel_resid = 17;
inline constexpr int nlc_path_r_target_dt = 18;
inline constexpr int nlc_path_r_actual_dt = 19;
inline constexpr int nlc_path_r_next_dt = 20;
inline constexpr int nlc_path_r_trust_radius = 21;
inline constexpr int nlc_path_r_next_trust_radius = 22;
inline constexpr int nlc_path_r_trust_damping = 23;
inline constexpr int nlc_path_r_trust_merit_ratio = 24;
inline constexpr int nlc_path_r_total_residual = 25;
inline constexpr int nlc_path_r_force_residual = 26;
inline constexpr int nlc_path_r_contact_residual = 27;
inline constexpr int nlc_path_r_cons_residual = 28;
inline constexpr int nlc_path_r_arc_residual = 29;
inline constexpr int nlc_path_r_arc_length = 30;
inline constexpr int nlc_path_r_arc_load_delta = 31;
inline constexpr int nlc_path_r_arc_predictor_dot = 32;
inline constexpr int nlc_path_real_count = 32;

// Integer fields of a continuation path row.
inline constexpr int nlc_path_i_step = 1;
inline constexpr int nlc_path_i_control_dof_count = 2;
inline constexpr int nlc_path_i_iteration = 3;
inline constexpr int nlc_path_i_status_code = 4;
inline constexpr int nlc_path_i_failure_code = 5;
inline constexpr int nlc_path_i_lin_method = 6;
inline constexpr int nlc_path_i_lin_precond = 7;
inline constexpr int nlc_path_i_lin_iter = 8;
inline constexpr int nlc_path_i_lin_status = 9;
inline constexpr int nlc_path_i_adapt_adjust = 10;
inline constexpr int nlc_path_i_cutback_count = 11;
inline constexpr int nlc_path_i_trust_adjust = 12;
inline constexpr int nlc_path_i_trust_rejections = 13;
inline constexpr int nlc_path_i_reason_id = 14;
inline constexpr int nlc_path_i_material_fail_count = 15;
inline constexpr int nlc_path_i_arc_mode = 16;
inline constexpr int nlc_path_i_arc_pred_ok = 17;
inline constexpr int nlc_path_i_arc_load_reversal = 18;
inline constexpr int nlc_path_i_arc_turning_point = 19;
inline constexpr int nlc_path_int_count = 19;

// First capacity of the path store; it doubles from here.
inline constexpr int nlc_path_initial_capacity = 8;

// Buckling geometric lines: table capacity and member kinds.
inline constexpr int buckling_max_geom_line = 64;
inline constexpr int buck_geom_explicit = 1;
inline constexpr int buck_geom_preload = 2;

// Cyclic symmetry: capacity of the pair tables.
inline constexpr int cyclic_max_pair = 128;

// Field length of linear_solver_last_reason; writers store it with
// text_store(reason, linear_solver_reason_length).
inline constexpr std::size_t linear_solver_reason_length = 64;

struct run_controls {
  // Time, steps and output.
  double time_start = 0.0;       // T
  double time_end = 0.0;         // T
  double current_time = 0.0;     // T
  int current_step = 0;          // S
  double dt_user = 0.0;          // T
  bool use_user_dt = false;      // F
  double dt_stable = 0.0;        // T
  double stable_dt_safety = 0.8; // T
  int nstep_max = 0;             // S; below 1: no step limit
  int output_interval = 1;       // S; below 1: no result output

  // Analysis selection and static increments.
  int analysis_type = analysis_explicit_dynamic; // S
  double static_initial_increment = 1.0;         // T
  double static_min_increment = 0.0;             // T
  double static_max_increment = 1.0;             // T
  bool static_max_increment_given = false;       // T; the deck wrote the maximum
  int max_increment = 0;                         // S
  double static_predictor_max_scale = 2.0;       // T
  double load_factor = 1.0;                      // T

  // Newton iterations, line search and cutback.
  int max_newton_iter = 25;               // S
  double newton_tol_force = 1.0e-8;       // T
  double newton_tol_disp = 1.0e-8;        // T
  double line_search_min_alpha = 0.125;   // T
  double line_search_reduction = 0.5;     // T
  double line_search_accept_ratio = 0.95; // T
  int max_cutback = 8;                    // S
  double cutback_factor = 0.5;            // T
  int nonlinear_linear_iter_limit = 0;    // S; below 1: the solver derives it

  // Linear-solver selection and the last-solve record.
  int linear_solver_method = lsolver_cg;          // S
  bool linear_solver_chosen = false; // S; the method was given on the command line
  int linear_precond_method = lprecond_jacobi;    // S
  int linear_solver_last_method = 1;              // S
  int linear_solver_last_prec = 1;                // S
  int linear_solver_last_iter = 0;                // S
  int linear_solver_last_status = ls_status_idle; // S
  int linear_solver_last_matrix_class = 1;        // S; 1 general .. 4 pd candidate
  int linsol_last_fail_class = ls_fail_none;      // S
  std::string linear_solver_last_reason = "idle"; // S; at most 64 characters
  double linear_solver_initial_resid = 0.0;       // D
  double linear_solver_last_resid = 0.0;          // D
  double linear_solver_relative_resid = 0.0;      // D
  // The round-off floor of the residual a Krylov solve stopped at and was
  // taken at; 0 for a solve that met its tolerance or failed.
  double linear_solver_last_floor = 0.0; // D

  // Nonlinear continuation settings.
  int nonlinear_continuation_method = nlc_two_stage; // S
  int nlc_target_newton = 6;                         // S
  double nlc_growth_factor = 1.5;                    // T
  double nlc_shrink_factor = 0.5;                    // T

  // Trust region (damped Newton).
  double nlc_trust_radius = 0.0;         // T; 0: the first correction sets it
  double nlc_trust_min_radius = 1.0e-12; // T
  double nlc_trust_max_radius = 0.0;     // T; 0: no upper bound
  double nlc_trust_growth_factor = 1.5;  // T
  double nlc_trust_shrink_factor = 0.5;  // T
  double nlc_trust_accept_ratio = 0.0;   // T
  double nlc_trust_good_ratio = 0.75;    // T

  // Arc length and Mohr-Coulomb sub-stepping.
  double nlc_arc_length_radius = 0.0;     // T; 0: the first increment sets it
  double nlc_arc_load_scale = 1.0;        // T
  double nlc_mc_target_strain = 0.0025;   // T
  double nlc_mc_yield_tolerance = 1.0e-7; // T
  double nlc_mc_plastic_limit = 0.05;     // T
  int nlc_mc_min_substeps = 1;            // S
  int nlc_mc_max_substeps = 64;           // S

  // Last-increment continuation diagnostics.
  double nlc_last_target_dt = 0.0;           // T
  double nlc_last_actual_dt = 0.0;           // T
  double nlc_next_target_dt = 0.0;           // T
  double nlc_last_trust_radius = 0.0;        // T
  double nlc_next_trust_radius = 0.0;        // T
  double nlc_last_damping = 1.0;             // T
  double nlc_last_merit_ratio = 0.0;         // T
  double nlc_last_arc_constraint = 0.0;      // T
  double nlc_last_arc_lambda = 1.0;          // T
  double nlc_last_arc_length = 0.0;          // T
  double nlc_last_arc_predictor_dot = 0.0;   // T
  int nlc_last_iter = 0;                     // S
  int nlc_last_adjust = nlc_adj_none;        // S
  int nlc_last_trust_adjust = nlc_adj_none;  // S
  int nlc_last_rejections = 0;               // S
  int nlc_last_arc_mode = nlc_arc_mode_none; // S

  // Newmark integration and Rayleigh damping.
  double newmark_beta = 0.25;           // T
  double newmark_gamma = 0.5;           // T
  double rayleigh_alpha_mass = 0.0;     // T
  double rayleigh_beta_stiffness = 0.0; // T

  // Shell and hourglass factors.
  double shell_drilling_stiffness_factor = 1.0e-4; // T
  double shell3_shear_locking_factor = 0.15;       // T
  double shell3_shear_locking_min_scale = 1.0e-4;  // T
  // Scales of the physical hourglass stiffness of the one-point S4R and C3D8R.
  double shell4r_hourglass_factor = 1.0; // T
  double solid8r_hourglass_factor = 1.0; // T

  // Buckling controls and geometric lines (tables of buckling_max_geom_line).
  int buckling_num_modes = 1;                                                  // S
  bool buckling_static_preload_req = false;                                    // S
  bool buckling_preload_completed = false;                                     // S
  int buckling_preload_iter = 0;                                               // S
  double buckling_preload_residual = 0.0;                                      // S
  int buckling_geom_line_count = 0;                                            // S
  int buck_geom_line_parse = buck_geom_explicit;                               // S
  array1<int> buckling_geom_line_node1{buckling_max_geom_line, 0};             // S
  array1<int> buckling_geom_line_node2{buckling_max_geom_line, 0};             // S
  array1<int> buck_geom_line_kind{buckling_max_geom_line, buck_geom_explicit}; // S
  array1<double> buckling_geom_line_force{buckling_max_geom_line, 0.0};        // S
  array1<double> buck_geom_line_area{buckling_max_geom_line, 0.0};             // S

  // Cyclic symmetry (pair tables of cyclic_max_pair).
  int cyclic_pair_count = 0;                          // S
  int cyclic_num_sectors = 0;                         // S
  int cyclic_wave_number = 0;                         // S
  int cyclic_dof_count = 3;                           // S
  double cyclic_penalty = 1.0e12;                     // S
  array1<int> cyclic_master_node{cyclic_max_pair, 0}; // S
  array1<int> cyclic_slave_node{cyclic_max_pair, 0};  // S

  // Convergence diagnostics of the nonlinear solves.
  int convergence_increment = 0;                         // D
  int convergence_iteration = 0;                         // D
  int convergence_cutback_count = 0;                     // D
  int convergence_status_code = convergence_status_idle; // D
  int convergence_failure_code = conv_fail_none;         // D
  int convergence_failure_reason_id = nfail_none;        // D
  int conv_last_cutback_reason_id = cutback_reason_none; // D
  int convergence_material_fail_count = 0;               // D
  double convergence_residual_norm = 0.0;                // D
  double convergence_rel_resid_norm = 0.0;               // D
  double convergence_correction_norm = 0.0;              // D
  double convergence_contact_gap_norm = 0.0;             // D
  double convergence_combined_norm = 0.0;                // D
  double convergence_total_resid_norm = 0.0;             // D
  double convergence_force_resid_norm = 0.0;             // D
  double convergence_contact_resid_norm = 0.0;           // D
  double convergence_cons_resid_norm = 0.0;              // D
  double convergence_arc_resid_norm = 0.0;               // D
  double convergence_last_dt = 0.0;                      // D
  double convergence_last_accepted_time = 0.0;           // D
  bool convergence_converged = false;                    // D

  // Shell stability statistics.
  int shell_stability_sample_count = 0;         // D
  int shell_stability_last_elem = 0;            // D
  double shell_stability_last_drilling = 0.0;   // D
  double shell_stab_last_shear_scale = 1.0;     // D
  double shell_stability_min_shear_scale = 1.0; // D
  double shell_stability_max_drilling = 0.0;    // D

  // Trace file (a path, kept whole; empty: no trace) and logical switches.
  std::string nonlinear_trace_file;            // D
  bool large_deformation = true;               // F
  bool use_sph_coupling = false;               // F
  bool use_line_search = true;                 // F
  bool allow_step_cutback = false;             // F
  bool use_static_predictor = false;           // F
  bool use_disp_path_adaptive = true;          // F
  bool static_ramp_load = true;                // F
  bool shell_finite_strain_requested = false;  // F
  bool shell_membrane_locking_control = false; // F
  // Whether the solid matrices carry the tangent of the stress rotation the
  // internal force applies (unsymmetric): cleared by linear analyses, and
  // while the Newton matrix of a model of more than 1500 equations goes to
  // CG, which needs a symmetric one.
  bool solid_rotation_tangent = true; // F
  // Set by a linear analysis while it recovers its stresses: the plastic
  // models (J2, Mohr-Coulomb) then answer with their linear elastic law.
  bool linear_material_response = false; // F
  // Set while the first iteration of an increment whose prescribed values
  // move builds its matrix from the committed point state: a J2 point that
  // reached the yield surface during its last update then answers with the
  // tangent of a step like that one taken from the surface.
  bool tangent_repeats_last_step = false; // F
  // Set while a Newton correction whose matrix proved singular (the solve
  // failed, needed a shifted diagonal or went far beyond the model) is solved
  // again: the plastic models (J2, Mohr-Coulomb) then answer the Newton
  // matrix with their elastic tangent.
  bool tangent_elastic_material = false; // F

  // Continuation path store: (field, row), nlc_path_capacity rows allocated,
  // rows 1..nlc_path_count in use. Empty (no storage) until the first append.
  array2<double> nlc_path_real; // nlc_path_real_count fields per row
  array2<int> nlc_path_int;     // nlc_path_int_count fields per row
  int nlc_path_count = 0;
  int nlc_path_capacity = 0;
  double nlc_path_accumulated_work = 0.0; // work of the current path so far
};

// The run controls of the process.
extern run_controls control;

// Every variable to its default: the four sub-resets in the order T, S, D, F.
void control_set_defaults();
// Times, time steps, increment sizes, load factor, real tolerances and
// settings, real nlc_last_/nlc_next_ diagnostics, Newmark, Rayleigh, shell and
// hourglass factors.
void control_reset_time_nlc();
// Integer settings, the last-solve record but its residuals, continuation
// integers, buckling and cyclic-symmetry controls with their tables; ends by
// releasing the continuation path store.
void control_reset_solver_ctl();
// Of those, what a deck's buckling and cyclic-symmetry keywords set (the
// buckling request and lines, the cyclic pairs and their tables), without
// the results of a run.
void control_reset_deck_tables();
// Convergence diagnostics, linear-solve residuals, shell stability statistics,
// the trace file.
void control_reset_diag();
// The logical switches and use_user_dt.
void control_reset_flags();

// Code-to-name tables: a fixed lower-case name, "unknown" for a code without one.
std::string linsol_fail_class_name(int failure_class);
std::string convergence_failure_reason_name(int reason_id);
std::string cutback_reason_name(int reason_id);

// The cutback reason recorded for a cutback with this failure code and reason.
int cutback_reason_from_failure(int failure_code, int failure_reason_id);
// The failure reason recorded when only a conv_fail_ code is known.
int convergence_reason_from_failure(int failure_code);

// Continuation path store.
//
// Appends one row: the arguments, the run-control diagnostics of the increment
// as they stand now (set them before appending), the accumulated work and the
// path indicators. On a failed growth nothing is written and ierr is the code.
void nlc_path_append(int step, double time, double parameter, int control_dof_count,
                     double prescribed_l2, double prescribed_max, double actual_l2,
                     double actual_max, double residual_linf, double residual_l2,
                     double reaction_sum, double reaction_generalized, int iteration,
                     double residual_norm, double relative_residual, double correction_norm,
                     int status_code, int failure_code, int& ierr);
// Room for at least `required` rows: capacity 8, doubled as often as needed.
// Stored rows are kept; on failure (9000) the store is unchanged.
void nlc_path_ensure_capacity(int required, int& ierr);
// Compares a new row (parameter, prescribed L2 norm, generalized reaction)
// with the last two stored rows and adds its trapezoidal work
// 0.5 (f + f_last)(d - d_last) to nlc_path_accumulated_work.
void nlc_path_arc_indicators(double parameter, double prescribed_l2, double reaction,
                             double& load_delta, int& predictor_ok, int& load_reversal,
                             int& turning_point);
// Real fields 1-14 of an allocated row (11 from the accumulated work), then 15-32.
void nlc_path_store_real(int row, double time, double parameter, double prescribed_l2,
                         double prescribed_max, double actual_l2, double actual_max,
                         double residual_linf, double residual_l2, double reaction_sum,
                         double reaction_generalized, double residual_norm,
                         double relative_residual, double correction_norm, double load_delta);
// Real fields 15-32 of an allocated row from the run controls (31 = load_delta).
void nlc_path_store_real_diagnostics(int row, double load_delta);
// The 19 integer fields of an allocated row.
void nlc_path_store_int(int row, int step, int control_dof_count, int iteration, int status_code,
                        int failure_code, int predictor_ok, int load_reversal, int turning_point);
// A new path in the existing tables: count and work to 0, capacity kept.
void nlc_path_reset();
// Frees both tables: count, capacity and work to 0.
void nlc_path_release();

} // namespace kor
