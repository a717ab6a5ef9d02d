/*
 * Checks the global control store kor::control: its defaults, its reset functions, its tables of
 * code names and the continuation path kept in it. One list names each variable with its reset
 * group and default, and the default and reset tests walk that list, so a reset is judged both by
 * what it restores and by what it leaves alone. The path tests append rows whose values follow
 * from the row number, then read them back from the two tables after growth, reset, release or a
 * refused request. All of them share one global store, so the fixture puts it back to its defaults
 * before and after each test that changes it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_text.hpp"

namespace {

using kor::run_controls;

// One variable of the store: its reset group, a way to move it off its
// default, and a test that it holds the documented default.
struct control_var {
  // Serves only as the label in a failure message.
  std::string name;
  // The letter of the one sub-reset expected to restore this variable; each other sub-reset must
  // leave it moved.
  char group;
  // Takes the store as an argument, so one entry works on the global store as well as on a local
  // one.
  std::function<void(run_controls&)> perturb;
  std::function<bool(const run_controls&)> at_default;
};

// The only fixed point of 3x + 1.25 is -0.625, which no default in the list holds, so the value
// does change: 0.0 becomes 1.25 and 0.8 becomes 3.65. A plain scaling would leave the many zero
// defaults where they are.
void move_off(double& x) {
  x = x * 3.0 + 1.25;
}
// 3x + 7 equals x only at -3.5, so no integer maps to itself: 0 becomes 7 and 25 becomes 82.
void move_off(int& x) {
  x = x * 3 + 7;
}
// A second flip brings the first value back, so a flag is sure to be off its default only when it
// stood at its default before.
void move_off(bool& x) {
  x = !x;
}
void move_off(std::string& x) {
  x = "changed";
}

// T is deduced from the member pointer alone, because std::type_identity_t keeps def out of the
// deduction. The default then converts to the member's type; otherwise the literal "idle" would
// deduce a character pointer against std::string and the call would not compile.
template <class T>
control_var scalar(const char* name, char group, T run_controls::*m, std::type_identity_t<T> def) {
  // Both lambdas hold the member pointer and the default by value, so they stay valid after this
  // function returns and are bound to no particular store.
  return {name, group, [m](run_controls& c) { move_off(c.*m); },
          [m, def](const run_controls& c) { return c.*m == def; }};
}

// An entry for a table of n elements which all share one default, fill. The table must already
// hold its n elements when perturb runs, since that writes into elements 1 and n.
template <class T>
control_var table(const char* name, char group, kor::array1<T> run_controls::*m, std::size_t n,
                  std::type_identity_t<T> fill) {
  return {name, group,
          [m, n](run_controls& c) {
            // Indices start at 1, so the first and the last element are moved. A reset that
            // refills only part of the table from either end leaves one of them off its default
            // and is caught.
            move_off((c.*m)(1));
            move_off((c.*m)(static_cast<std::int64_t>(n)));
          },
          [m, n, fill](const run_controls& c) {
            // The size comes first: an empty table would otherwise pass the loop below without a
            // single comparison.
            if ((c.*m).size() != n) return false;
            for (const T& x : (c.*m))
              if (x != fill) return false;
            return true;
          }};
}

// The member's name is both turned into the label and used for the pointer, so the two cannot
// drift apart.
#define VAR(m, g, d) scalar(#m, g, &run_controls::m, d)
#define TAB(m, g, n, d) table(#m, g, &run_controls::m, n, d)

// Every variable with its reset group (T time/nlc reals, S solver controls,
// D diagnostics, F flags) and its default.
std::vector<control_var> all_control_vars() {
  // A new control variable needs an entry here to be covered by the default and reset tests. A
  // wrong letter shows up twice: a variable listed under S but restored by the T reset fails the T
  // pass, where it should have stayed moved, and the S pass, where it should have come back. The
  // path tables and their counters are not listed, as they start without storage; the tests check
  // them separately.
  return {
      VAR(time_start, 'T', 0.0),
      VAR(time_end, 'T', 0.0),
      VAR(current_time, 'T', 0.0),
      VAR(current_step, 'S', 0),
      VAR(dt_user, 'T', 0.0),
      VAR(use_user_dt, 'F', false),
      VAR(dt_stable, 'T', 0.0),
      VAR(stable_dt_safety, 'T', 0.8),
      VAR(nstep_max, 'S', 0),
      VAR(output_interval, 'S', 1),
      VAR(analysis_type, 'S', 1),
      VAR(static_initial_increment, 'T', 1.0),
      VAR(static_min_increment, 'T', 0.0),
      VAR(static_max_increment, 'T', 1.0),
      VAR(max_increment, 'S', 0),
      VAR(static_predictor_max_scale, 'T', 2.0),
      VAR(load_factor, 'T', 1.0),
      VAR(max_newton_iter, 'S', 25),
      VAR(newton_tol_force, 'T', 1.0e-8),
      VAR(newton_tol_disp, 'T', 1.0e-8),
      VAR(line_search_min_alpha, 'T', 0.125),
      VAR(line_search_reduction, 'T', 0.5),
      VAR(line_search_accept_ratio, 'T', 0.95),
      VAR(max_cutback, 'S', 8),
      VAR(cutback_factor, 'T', 0.5),
      VAR(nonlinear_linear_iter_limit, 'S', 0),
      VAR(linear_solver_method, 'S', 1),
      VAR(linear_precond_method, 'S', 1),
      VAR(linear_solver_last_method, 'S', 1),
      VAR(linear_solver_last_prec, 'S', 1),
      VAR(linear_solver_last_iter, 'S', 0),
      VAR(linear_solver_last_status, 'S', 0),
      VAR(linear_solver_last_matrix_class, 'S', 1),
      VAR(linsol_last_fail_class, 'S', 0),
      VAR(linear_solver_last_reason, 'S', "idle"),
      VAR(linear_solver_initial_resid, 'D', 0.0),
      VAR(linear_solver_last_resid, 'D', 0.0),
      VAR(linear_solver_relative_resid, 'D', 0.0),
      VAR(nonlinear_continuation_method, 'S', 1),
      VAR(nlc_target_newton, 'S', 6),
      VAR(nlc_growth_factor, 'T', 1.5),
      VAR(nlc_shrink_factor, 'T', 0.5),
      VAR(nlc_trust_radius, 'T', 0.0),
      VAR(nlc_trust_min_radius, 'T', 1.0e-12),
      VAR(nlc_trust_max_radius, 'T', 0.0),
      VAR(nlc_trust_growth_factor, 'T', 1.5),
      VAR(nlc_trust_shrink_factor, 'T', 0.5),
      VAR(nlc_trust_accept_ratio, 'T', 0.0),
      VAR(nlc_trust_good_ratio, 'T', 0.75),
      VAR(nlc_arc_length_radius, 'T', 0.0),
      VAR(nlc_arc_load_scale, 'T', 1.0),
      VAR(nlc_mc_target_strain, 'T', 0.0025),
      VAR(nlc_mc_yield_tolerance, 'T', 1.0e-7),
      VAR(nlc_mc_plastic_limit, 'T', 0.05),
      VAR(nlc_mc_min_substeps, 'S', 1),
      VAR(nlc_mc_max_substeps, 'S', 64),
      VAR(nlc_last_target_dt, 'T', 0.0),
      VAR(nlc_last_actual_dt, 'T', 0.0),
      VAR(nlc_next_target_dt, 'T', 0.0),
      VAR(nlc_last_trust_radius, 'T', 0.0),
      VAR(nlc_next_trust_radius, 'T', 0.0),
      VAR(nlc_last_damping, 'T', 1.0),
      VAR(nlc_last_merit_ratio, 'T', 0.0),
      VAR(nlc_last_arc_constraint, 'T', 0.0),
      VAR(nlc_last_arc_lambda, 'T', 1.0),
      VAR(nlc_last_arc_length, 'T', 0.0),
      VAR(nlc_last_arc_predictor_dot, 'T', 0.0),
      VAR(nlc_last_iter, 'S', 0),
      VAR(nlc_last_adjust, 'S', 0),
      VAR(nlc_last_trust_adjust, 'S', 0),
      VAR(nlc_last_rejections, 'S', 0),
      VAR(nlc_last_arc_mode, 'S', 0),
      VAR(newmark_beta, 'T', 0.25),
      VAR(newmark_gamma, 'T', 0.5),
      VAR(rayleigh_alpha_mass, 'T', 0.0),
      VAR(rayleigh_beta_stiffness, 'T', 0.0),
      VAR(shell_drilling_stiffness_factor, 'T', 1.0e-4),
      VAR(shell3_shear_locking_factor, 'T', 0.15),
      VAR(shell3_shear_locking_min_scale, 'T', 1.0e-4),
      VAR(shell4r_hourglass_factor, 'T', 1.0),
      VAR(solid8r_hourglass_factor, 'T', 1.0),
      VAR(buckling_num_modes, 'S', 1),
      VAR(buckling_static_preload_req, 'S', false),
      VAR(buckling_preload_completed, 'S', false),
      VAR(buckling_preload_iter, 'S', 0),
      VAR(buckling_preload_residual, 'S', 0.0),
      VAR(buckling_geom_line_count, 'S', 0),
      VAR(buck_geom_line_parse, 'S', 1),
      TAB(buckling_geom_line_node1, 'S', 64, 0),
      TAB(buckling_geom_line_node2, 'S', 64, 0),
      TAB(buck_geom_line_kind, 'S', 64, 1),
      TAB(buckling_geom_line_force, 'S', 64, 0.0),
      TAB(buck_geom_line_area, 'S', 64, 0.0),
      VAR(cyclic_pair_count, 'S', 0),
      VAR(cyclic_num_sectors, 'S', 0),
      VAR(cyclic_wave_number, 'S', 0),
      VAR(cyclic_dof_count, 'S', 3),
      VAR(cyclic_penalty, 'S', 1.0e12),
      TAB(cyclic_master_node, 'S', 128, 0),
      TAB(cyclic_slave_node, 'S', 128, 0),
      VAR(convergence_increment, 'D', 0),
      VAR(convergence_iteration, 'D', 0),
      VAR(convergence_cutback_count, 'D', 0),
      VAR(convergence_status_code, 'D', 0),
      VAR(convergence_failure_code, 'D', 0),
      VAR(convergence_failure_reason_id, 'D', 0),
      VAR(conv_last_cutback_reason_id, 'D', 0),
      VAR(convergence_material_fail_count, 'D', 0),
      VAR(convergence_residual_norm, 'D', 0.0),
      VAR(convergence_rel_resid_norm, 'D', 0.0),
      VAR(convergence_correction_norm, 'D', 0.0),
      VAR(convergence_contact_gap_norm, 'D', 0.0),
      VAR(convergence_combined_norm, 'D', 0.0),
      VAR(convergence_total_resid_norm, 'D', 0.0),
      VAR(convergence_force_resid_norm, 'D', 0.0),
      VAR(convergence_contact_resid_norm, 'D', 0.0),
      VAR(convergence_cons_resid_norm, 'D', 0.0),
      VAR(convergence_arc_resid_norm, 'D', 0.0),
      VAR(convergence_last_dt, 'D', 0.0),
      VAR(convergence_last_accepted_time, 'D', 0.0),
      VAR(convergence_converged, 'D', false),
      VAR(shell_stability_sample_count, 'D', 0),
      VAR(shell_stability_last_elem, 'D', 0),
      VAR(shell_stability_last_drilling, 'D', 0.0),
      VAR(shell_stab_last_shear_scale, 'D', 1.0),
      VAR(shell_stability_min_shear_scale, 'D', 1.0),
      VAR(shell_stability_max_drilling, 'D', 0.0),
      VAR(nonlinear_trace_file, 'D', ""),
      VAR(large_deformation, 'F', true),
      VAR(use_sph_coupling, 'F', false),
      VAR(use_line_search, 'F', true),
      VAR(allow_step_cutback, 'F', false),
      VAR(use_static_predictor, 'F', false),
      VAR(use_disp_path_adaptive, 'F', true),
      VAR(static_ramp_load, 'F', true),
      VAR(shell_finite_strain_requested, 'F', false),
      VAR(shell_membrane_locking_control, 'F', false),
  };
}

#undef VAR
#undef TAB

// Works on the global store, not on a copy, and moves each variable from whatever value it has at
// the time.
void perturb_all(const std::vector<control_var>& vars) {
  for (const auto& v : vars)
    v.perturb(kor::control);
}

// One row appended with distinct, recognisable values for row k.
void append_row(int k, int& ierr) {
  // Small whole numbers are exact in a double, so the rows can be compared with == later. Row 3,
  // for example, gets time 3, parameter 6, reaction 30, correction norm 42, step 30, control count
  // 4 and iteration 5.
  const double x = k;
  kor::nlc_path_append(10 * k, x, 2 * x, k + 1, 3 * x, 4 * x, 5 * x, 6 * x, 7 * x, 8 * x, 9 * x,
                       10 * x, k + 2, 12 * x, 13 * x, 14 * x, kor::convergence_status_converged,
                       kor::conv_fail_none, ierr);
}

// Expects the row made by append_row(k) to sit at position k, so it fits only paths filled in the
// order 1, 2, 3 from empty. The tables are indexed by field, then row. A sample of the fields
// passed in is compared; work and the arc indicators are left out because they depend on the row
// before as well.
bool row_intact(int k) {
  const auto& r = kor::control.nlc_path_real;
  const auto& t = kor::control.nlc_path_int;
  const double x = k;
  return r(kor::nlc_path_r_time, k) == x && r(kor::nlc_path_r_parameter, k) == 2 * x &&
         r(kor::nlc_path_r_reaction_generalized, k) == 10 * x &&
         r(kor::nlc_path_r_correction_norm, k) == 14 * x && t(kor::nlc_path_i_step, k) == 10 * k &&
         t(kor::nlc_path_i_control_dof_count, k) == k + 1 &&
         t(kor::nlc_path_i_iteration, k) == k + 2 &&
         t(kor::nlc_path_i_status_code, k) == kor::convergence_status_converged;
}

// The store outlives a single test, so a value left behind would reach later tests in the same
// process.
class control_test : public ::testing::Test {
protected:
  // The growth test counts on this to start from a path without rows or capacity.
  void SetUp() override { kor::control_set_defaults(); }
  void TearDown() override { kor::control_set_defaults(); }
};

// Looks at a newly constructed store rather than the global one, so it is the member initialisers
// that are tested here, not the reset functions.
TEST_F(control_test, default_store_holds_every_documented_default) {
  const run_controls fresh;
  for (const auto& v : all_control_vars())
    EXPECT_TRUE(v.at_default(fresh)) << v.name;
  EXPECT_FALSE(fresh.nlc_path_real.has_storage());
  EXPECT_FALSE(fresh.nlc_path_int.has_storage());
  EXPECT_EQ(fresh.nlc_path_count, 0);
  EXPECT_EQ(fresh.nlc_path_capacity, 0);
  EXPECT_EQ(fresh.nlc_path_accumulated_work, 0.0);
}

// Each pass moves all listed variables, runs one sub-reset and looks at all of them again.
TEST_F(control_test, each_sub_reset_restores_exactly_its_group) {
  const auto vars = all_control_vars();
  const std::vector<std::pair<char, void (*)()>> resets = {
      {'T', kor::control_reset_time_nlc},
      {'S', kor::control_reset_solver_ctl},
      {'D', kor::control_reset_diag},
      {'F', kor::control_reset_flags},
  };
  for (const auto& [group, reset] : resets) {
    // A new store for each pass makes every variable start at its default, without which the flags
    // could be flipped back to it by the next perturbation.
    kor::control = run_controls{};
    perturb_all(vars);
    reset();
    // The comparison works both ways: variables of the group must be back, and all others must
    // still be off. After the flags reset, use_line_search is true again while max_newton_iter
    // still has to be 82, moved from 25.
    for (const auto& v : vars)
      EXPECT_EQ(v.at_default(kor::control), v.group == group)
          << "reset " << group << ", variable " << v.name;
  }
  // After the last pass only the F group stands at its defaults, so the store is moved again
  // before the full reset is tried.
  perturb_all(vars);
  kor::control_set_defaults();
  for (const auto& v : vars)
    EXPECT_TRUE(v.at_default(kor::control)) << v.name;
  EXPECT_EQ(kor::control.linear_solver_last_reason, "idle");
  EXPECT_TRUE(kor::control.nonlinear_trace_file.empty());
}

TEST_F(control_test, only_the_solver_reset_empties_the_path_store) {
  int ierr = 0;
  // The flag tells whether the reset is expected to empty the path.
  const std::vector<std::pair<void (*)(), bool>> resets = {
      {kor::control_reset_time_nlc, false},
      {kor::control_reset_diag, false},
      {kor::control_reset_flags, false},
      {kor::control_reset_solver_ctl, true},
  };
  for (const auto& [reset, empties] : resets) {
    // Drops the rows kept by the pass before, so that the two new ones land at positions 1 and 2,
    // where row_intact looks for them.
    kor::nlc_path_release();
    append_row(1, ierr);
    append_row(2, ierr);
    ASSERT_EQ(ierr, 0);
    reset();
    if (empties) {
      // Emptying here means giving up the storage too, unlike nlc_path_reset, which sets the count
      // to zero and keeps the capacity.
      EXPECT_FALSE(kor::control.nlc_path_real.has_storage());
      EXPECT_FALSE(kor::control.nlc_path_int.has_storage());
      EXPECT_EQ(kor::control.nlc_path_count, 0);
      EXPECT_EQ(kor::control.nlc_path_capacity, 0);
      EXPECT_EQ(kor::control.nlc_path_accumulated_work, 0.0);
    } else {
      EXPECT_EQ(kor::control.nlc_path_count, 2);
      EXPECT_TRUE(row_intact(1) && row_intact(2));
    }
  }
}

TEST(control_names, code_tables_give_fixed_names_and_unknown_otherwise) {
  struct name_case {
    std::string (*table)(int);
    int code;
    const char* name;
  };
  // Codes are written as plain numbers so that renumbering a constant shows up as a failure. The
  // cases include gaps and values just outside a range, such as 6, 63 and -1. The cutback table
  // knows fewer codes than the failure table: 20 and 130 have names in one and are unknown in the
  // other.
  const name_case cases[] = {
      {kor::linsol_fail_class_name, 0, "none"},
      {kor::linsol_fail_class_name, 1, "linear-nonconvergence"},
      {kor::linsol_fail_class_name, 2, "invalid-matrix-class"},
      {kor::linsol_fail_class_name, 3, "dense-fallback-failure"},
      {kor::linsol_fail_class_name, 4, "linear-configuration-failure"},
      {kor::linsol_fail_class_name, 5, "linear-diagnostic-failure"},
      {kor::linsol_fail_class_name, 6, "unknown"},
      {kor::linsol_fail_class_name, -1, "unknown"},
      {kor::convergence_failure_reason_name, 0, "none"},
      {kor::convergence_failure_reason_name, 10, "linear-solve-failure"},
      {kor::convergence_failure_reason_name, 20, "residual-stagnation"},
      {kor::convergence_failure_reason_name, 30, "correction-norm-limit"},
      {kor::convergence_failure_reason_name, 40, "line-search-failure"},
      {kor::convergence_failure_reason_name, 50, "trust-rejection"},
      {kor::convergence_failure_reason_name, 60, "contact-active-set-oscillation"},
      {kor::convergence_failure_reason_name, 61, "contact-projection-failure"},
      {kor::convergence_failure_reason_name, 62, "contact-excessive-penetration"},
      {kor::convergence_failure_reason_name, 63, "unknown"},
      {kor::convergence_failure_reason_name, 70, "friction-stick-slip-switching"},
      {kor::convergence_failure_reason_name, 80, "material-return-failure"},
      {kor::convergence_failure_reason_name, 90, "arc-constraint-failure"},
      {kor::convergence_failure_reason_name, 100, "constraint-residual-failure"},
      {kor::convergence_failure_reason_name, 110, "minimum-step-exhausted"},
      {kor::convergence_failure_reason_name, 120, "nonlinear-nonconvergence"},
      {kor::convergence_failure_reason_name, 130, "run-stopped"},
      {kor::convergence_failure_reason_name, -1, "unknown"},
      {kor::cutback_reason_name, 0, "none"},
      {kor::cutback_reason_name, 10, "linear-solve-failure"},
      {kor::cutback_reason_name, 20, "unknown"},
      {kor::cutback_reason_name, 110, "minimum-step-exhausted"},
      {kor::cutback_reason_name, 120, "nonlinear-nonconvergence"},
      {kor::cutback_reason_name, 130, "unknown"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.table(c.code), c.name) << "code " << c.code;
  // A caller's field of 10 characters receives the cut name.
  EXPECT_EQ(kor::text_field(kor::convergence_failure_reason_name(10), 10), "linear-sol");
}

TEST(control_names, failure_codes_map_to_reasons) {
  struct cutback_case {
    int failure_code, reason_id, expected;
  };
  // A reason that is itself a cutback reason wins over the failure code: (1, 10) gives 10 and (0,
  // 110) gives 110. Any other nonzero reason gives the general 120, even beside code 2 or code 0.
  // Only with reason 0 does the code decide: 0 stays 0, 2 gives 110 and the rest give 120.
  const cutback_case cutbacks[] = {
      {0, 0, 0},   {1, 0, 120},   {2, 0, 110},  {3, 0, 120},  {-5, 0, 120},
      {1, 10, 10}, {0, 110, 110}, {0, 40, 120}, {2, 20, 120}, {0, -3, 120},
  };
  for (const auto& c : cutbacks)
    EXPECT_EQ(kor::cutback_reason_from_failure(c.failure_code, c.reason_id), c.expected)
        << c.failure_code << ", " << c.reason_id;

  // Code 3 has a reason of its own here, 130, whereas the cutback mapping above turns the same
  // code into 120.
  const std::pair<int, int> reasons[] = {{0, 0}, {1, 120}, {2, 110}, {3, 130}, {4, 120}, {-1, 120}};
  for (const auto& [code, expected] : reasons)
    EXPECT_EQ(kor::convergence_reason_from_failure(code), expected) << code;
}

TEST_F(control_test, path_capacity_doubles_from_eight_keeping_every_row) {
  int ierr = 0;
  // Each row count is the first that needs the next capacity: row 1 allocates 8, row 9 no longer
  // fits in 8 and row 17 no longer fits in 16.
  const std::pair<int, int> growth[] = {{1, 8}, {9, 16}, {17, 32}};
  int appended = 0;
  for (const auto& [rows, capacity] : growth) {
    // The counter runs on across the three stages, so row k is always made with the number k:
    // first 1, then 2 to 9, then 10 to 17.
    while (appended < rows)
      append_row(++appended, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(kor::control.nlc_path_count, rows);
    EXPECT_EQ(kor::control.nlc_path_capacity, capacity);
    // A path row is a column of each table, so growth widens both together while the number of
    // fields, 32 real and 19 integer, stays fixed.
    EXPECT_EQ(kor::control.nlc_path_real.ncol(), static_cast<std::size_t>(capacity));
    EXPECT_EQ(kor::control.nlc_path_int.ncol(), static_cast<std::size_t>(capacity));
    EXPECT_EQ(kor::control.nlc_path_real.nrow(), 32u);
    EXPECT_EQ(kor::control.nlc_path_int.nrow(), 19u);
    // All rows are read again after each growth, since the older ones had to be carried over into
    // the larger tables.
    for (int k = 1; k <= rows; ++k)
      EXPECT_TRUE(row_intact(k)) << "row " << k;
    // Rows above the count are zero after a growth.
    for (int f = 1; f <= kor::nlc_path_real_count; ++f)
      EXPECT_EQ(kor::control.nlc_path_real(f, capacity), 0.0);
  }
}

TEST_F(control_test, path_reset_reuses_the_tables_and_release_starts_again_from_eight) {
  int ierr = 0;
  // Nine rows bring the capacity to 16, which tells tables that were kept from tables allocated
  // anew at 8.
  for (int k = 1; k <= 9; ++k)
    append_row(k, ierr);
  kor::nlc_path_reset();
  EXPECT_EQ(kor::control.nlc_path_count, 0);
  EXPECT_EQ(kor::control.nlc_path_capacity, 16);
  // Number 5 goes into position 1, so its time is checked directly instead of through row_intact.
  // Its parameter is 10; compared with the old ninth row, whose parameter was 18, the load delta
  // would be -8 instead of 0.
  append_row(5, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(kor::control.nlc_path_count, 1);
  EXPECT_EQ(kor::control.nlc_path_capacity, 16);
  EXPECT_EQ(kor::control.nlc_path_real(kor::nlc_path_r_time, 1), 5.0);
  // The new path's first row adds no work and compares with nothing.
  EXPECT_EQ(kor::control.nlc_path_real(kor::nlc_path_r_work, 1), 0.0);
  EXPECT_EQ(kor::control.nlc_path_real(kor::nlc_path_r_arc_load_delta, 1), 0.0);

  kor::nlc_path_release();
  append_row(1, ierr);
  EXPECT_EQ(kor::control.nlc_path_capacity, 8);
}

TEST_F(control_test, path_growth_beyond_the_row_limit_fails_and_keeps_the_store) {
  int ierr = 0;
  for (int k = 1; k <= 3; ++k)
    append_row(k, ierr);
  // Kept to show that a refused request leaves the accumulated work alone, along with the count,
  // the capacity and the rows.
  const double work = kor::control.nlc_path_accumulated_work;
  kor::error_clear(ierr);
  // Doubling from 8 cannot meet this request within an int: 2^30 is still too small and 2^31 no
  // longer fits.
  kor::nlc_path_ensure_capacity(INT_MAX, ierr);
  EXPECT_EQ(ierr, kor::kor_err_internal);
  int code = 0;
  std::string message;
  // The query reports through a status of its own, so ierr keeps the result of the refused call.
  int qerr = 0;
  kor::kor_get_last_error(code, message, qerr);
  EXPECT_EQ(code, 9000);
  EXPECT_EQ(message, "failed to allocate nonlinear continuation path storage");
  EXPECT_EQ(kor::control.nlc_path_count, 3);
  EXPECT_EQ(kor::control.nlc_path_capacity, 8);
  EXPECT_EQ(kor::control.nlc_path_accumulated_work, work);
  for (int k = 1; k <= 3; ++k)
    EXPECT_TRUE(row_intact(k));

  // A request already covered, or none at all, succeeds without growing.
  for (const int required : {-1, 0, 8}) {
    // On the first pass ierr still holds the earlier failure, so the call has to set it back to 0
    // itself.
    kor::nlc_path_ensure_capacity(required, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(kor::control.nlc_path_capacity, 8);
  }
  // The store remains usable after the refusal: the fourth row goes in behind the three that were
  // kept.
  append_row(4, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_TRUE(row_intact(4));
}

TEST_F(control_test, path_work_of_a_linear_spring_is_half_k_d_squared) {
  // f = k d is linear in d, so the trapezoidal rule is exact: W = k d^2 / 2.
  const double k = 250.0;
  // The last point goes back from 2.0 to 1.0, so work has to be given back: the path holds 500 at
  // d = 2, the step adds (500 + 250) / 2 x (-1) = -375, and 125 remains. Starting at 0 makes the
  // zero work of a first row agree with the formula.
  const double d[] = {0.0, 0.5, 1.25, 2.0, 1.0};
  int ierr = 0;
  for (int n = 0; n < 5; ++n) {
    kor::nlc_path_append(n + 1, n, d[n], 1, d[n], d[n], d[n], d[n], 0, 0, k * d[n], k * d[n], 3, 0,
                         0, 0, 2, 0, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_DOUBLE_EQ(kor::control.nlc_path_real(kor::nlc_path_r_work, n + 1),
                     0.5 * k * d[n] * d[n]);
  }
  // The running total equals the work of the last row, 125, not the largest value reached on the
  // way.
  EXPECT_DOUBLE_EQ(kor::control.nlc_path_accumulated_work, 0.5 * k * 1.0);
}

TEST_F(control_test, path_indicators_flag_load_reversal_and_reaction_extremum) {
  struct path_case {
    const char* what;
    std::vector<double> parameter, reaction;
    // The last parameter less the one before it, and 0 for a first row: 0.75 after 1.0 gives
    // -0.25.
    double load_delta;
    int predictor_ok, load_reversal, turning_point; // of the last row
  };
  // Ordered comparisons with NaN are false, so a reaction that is not a number must not look like
  // a change of direction.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Both flags need two successive changes, hence three rows. Parameters 0, 1, 0.75 change by 1
  // and then -0.25, which sets the reversal and clears the predictor flag. Reactions 0, 2, 1.5
  // change by 2 and then -0.5, which sets the turning point but leaves the predictor flag at 1. A
  // change of zero has no sign, so it sets neither flag. The values are exact in binary, which
  // allows the load delta to be compared with ==.
  const path_case cases[] = {
      {"first row", {0.3}, {1.0}, 0.0, 1, 0, 0},
      {"second row reversing compares with nothing", {1.0, 0.5}, {1.0, 0.0}, -0.5, 1, 0, 0},
      {"monotone path", {0.0, 1.0, 2.5}, {0.0, 1.0, 2.0}, 1.5, 1, 0, 0},
      {"parameter turns back", {0.0, 1.0, 0.75}, {0.0, 1.0, 2.0}, -0.25, 0, 1, 0},
      {"reaction passes a maximum", {0.0, 1.0, 2.0}, {0.0, 2.0, 1.5}, 1.0, 1, 0, 1},
      {"equal last reactions set no turning point", {0.0, 1.0, 2.0}, {1.0, 1.0, 0.5}, 1.0, 1, 0, 0},
      {"unchanged parameter sets no reversal", {0.0, 1.0, 1.0}, {0.0, 1.0, 2.0}, 0.0, 1, 0, 0},
      {"NaN reaction sets no flag", {0.0, 1.0, 2.0}, {0.0, 1.0, nan}, 1.0, 1, 0, 0},
  };
  for (const auto& c : cases) {
    // Without this the first row of a case would be compared with the last rows of the case
    // before.
    kor::nlc_path_reset();
    int ierr = 0;
    for (std::size_t i = 0; i < c.parameter.size(); ++i)
      kor::nlc_path_append(1, 0, c.parameter[i], 1, static_cast<double>(i), 0, 0, 0, 0, 0, 0,
                           c.reaction[i], 1, 0, 0, 0, 2, 0, ierr);
    ASSERT_EQ(ierr, 0);
    const int n = kor::control.nlc_path_count;
    EXPECT_EQ(kor::control.nlc_path_real(kor::nlc_path_r_arc_load_delta, n), c.load_delta)
        << c.what;
    EXPECT_EQ(kor::control.nlc_path_int(kor::nlc_path_i_arc_pred_ok, n), c.predictor_ok) << c.what;
    EXPECT_EQ(kor::control.nlc_path_int(kor::nlc_path_i_arc_load_reversal, n), c.load_reversal)
        << c.what;
    EXPECT_EQ(kor::control.nlc_path_int(kor::nlc_path_i_arc_turning_point, n), c.turning_point)
        << c.what;
  }
}

TEST_F(control_test, path_row_takes_the_diagnostics_standing_at_append_time) {
  auto& c = kor::control;
  // Real diagnostics in field order 15..30 and 32; integer ones 6..16.
  double* real_sources[] = {&c.linear_solver_initial_resid,
                            &c.linear_solver_last_resid,
                            &c.linear_solver_relative_resid,
                            &c.nlc_last_target_dt,
                            &c.nlc_last_actual_dt,
                            &c.nlc_next_target_dt,
                            &c.nlc_last_trust_radius,
                            &c.nlc_next_trust_radius,
                            &c.nlc_last_damping,
                            &c.nlc_last_merit_ratio,
                            &c.convergence_total_resid_norm,
                            &c.convergence_force_resid_norm,
                            &c.convergence_contact_resid_norm,
                            &c.convergence_cons_resid_norm,
                            &c.convergence_arc_resid_norm,
                            &c.nlc_last_arc_length};
  // The order of both arrays is part of the test: entry i must be the source of the i-th
  // consecutive field, counted from the first diagnostic field of its table.
  int* int_sources[] = {&c.linear_solver_last_method,
                        &c.linear_solver_last_prec,
                        &c.linear_solver_last_iter,
                        &c.linear_solver_last_status,
                        &c.nlc_last_adjust,
                        &c.convergence_cutback_count,
                        &c.nlc_last_trust_adjust,
                        &c.nlc_last_rejections,
                        &c.convergence_failure_reason_id,
                        &c.convergence_material_fail_count,
                        &c.nlc_last_arc_mode};
  // A different number for each source makes two swapped fields visible, not just a missing one.
  for (int i = 0; i < 16; ++i)
    *real_sources[i] = 100.0 + i;
  // Set by itself because its field, 32, does not follow directly on the run that ends at 30.
  c.nlc_last_arc_predictor_dot = 132.0;
  for (int i = 0; i < 11; ++i)
    *int_sources[i] = 200 + i;

  int ierr = 0;
  append_row(1, ierr);
  ASSERT_EQ(ierr, 0);
  // Overwriting the sources after the append proves that the row holds copies of the values and
  // does not read the store later.
  for (double* p : real_sources)
    *p = -1.0;
  for (int* p : int_sources)
    *p = -1;

  // Entry 0 is linear_solver_initial_resid with 100 and entry 15 is nlc_last_arc_length with 115.
  // Inserting a field constant inside this run shifts the later ones and fails here.
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(c.nlc_path_real(kor::nlc_path_r_lin_init_resid + i, 1), 100.0 + i) << i;
  EXPECT_EQ(c.nlc_path_real(kor::nlc_path_r_arc_predictor_dot, 1), 132.0);
  for (int i = 0; i < 11; ++i)
    EXPECT_EQ(c.nlc_path_int(kor::nlc_path_i_lin_method + i, 1), 200 + i) << i;
  // The fields given as arguments must hold their own values still, untouched by the diagnostics
  // copied in beside them.
  EXPECT_TRUE(row_intact(1));
}

} // namespace
