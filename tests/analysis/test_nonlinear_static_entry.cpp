// The entry of a nonlinear static analysis: the derived values, the refusals,
// the choice of driver, what a solve leaves behind, and the facade's solve
// against the closed forms of elastic and J2 bars.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analysis/kor_solver_implicit.hpp"
#include "analysis/nonlinear_bars.hpp"
#include "analysis/nonlinear_fixture.hpp"
#include "api/kor_api_implicit.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "support/last_error.hpp"

namespace {

using kor::control;
using kor::db;
using kor_test::last_error_message;
using kor_test::prism;

// Counters start at -1, a value no solve reports, so an output that was not written shows up in
// the assertions. The prism member is the default bar unless a test changes it before loading.
class nonlinear_entry : public kor_test::nonlinear_model {
protected:
  // The argument replaces the end load of 20 instead of adding to it, so a test that passes its
  // own cards runs without that load. The assertion inside returns only from this helper, hence
  // the wrapper at the call sites.
  void load_elastic(const std::string& extra = kor_test::end_load(prism{}, 1, 20.0)) {
    ASSERT_NO_FATAL_FAILURE(load(p.deck() + kor_test::symmetry_supports() + extra));
  }
  // The error code starts at -1, so a call that never sets it reads as a failure. Callers compare
  // the result with 0.
  int solve_facade(int increments = 0) {
    int ierr = -1;
    kor::kor_solve_static_nonlinear(increments, 25, 1e-10, iter, res, ierr);
    return ierr;
  }
  prism p;
  int iter = -1;
  double res = -1.0;
};

TEST_F(nonlinear_entry, derived_values_of_the_step) {
  ASSERT_NO_FATAL_FAILURE(load_elastic());
  // One struct is reused for all the calls below, so each expectation reads what the latest call
  // wrote.
  kor::static_driver_values d;
  int ierr = -1;
  kor::begin_nonlinear_static_driver(1.0, 4, 10, 1e-8, d, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  EXPECT_EQ(d.ninc, 4);
  // The span from 0 to 1 is cut into 4 equal parts, and 0.25 is exact in binary, so strict
  // equality holds.
  EXPECT_EQ(d.dt_inc, 0.25);
  EXPECT_EQ(d.time_tol, 1e-12);
  // The time tolerance grows with the final time: 1e-12 at 1.0 becomes 1e-6 at 1e6. An absolute
  // tolerance would be lost in rounding at large times.
  kor::begin_nonlinear_static_driver(1e6, 4, 10, 1e-8, d, ierr);
  EXPECT_DOUBLE_EQ(d.time_tol, 1e-6);
  // A requested count of 0 defers to the control block. With both limits at zero there is still
  // one increment, which spans the whole step; with max_increment at 7 the count is 7.
  control.max_increment = 0;
  control.nstep_max = 0;
  kor::begin_nonlinear_static_driver(1.0, 0, 10, 1e-8, d, ierr);
  EXPECT_EQ(d.ninc, 1);
  EXPECT_EQ(d.dt_inc, 1.0);
  control.max_increment = 7;
  kor::begin_nonlinear_static_driver(1.0, 0, 10, 1e-8, d, ierr);
  EXPECT_EQ(d.ninc, 7);
  // A run resumed inside its step ramps from the step's start.
  control.time_start = 0.0;
  // start_time follows the current time, while ramp_start_time follows time_start. With these at
  // 0.5 and 0.0 the two differ, which shows that they come from separate fields.
  control.current_time = 0.5;
  kor::begin_nonlinear_static_driver(1.0, 0, 10, 1e-8, d, ierr);
  EXPECT_EQ(d.ramp_start_time, 0.0);
  EXPECT_EQ(d.start_time, 0.5);
  control.time_start = 0.5;
  kor::begin_nonlinear_static_driver(1.0, 0, 10, 1e-8, d, ierr);
  EXPECT_EQ(d.ramp_start_time, 0.5);
}

TEST_F(nonlinear_entry, the_reset_keeps_the_trust_radius_and_empties_the_path_under_method_4) {
  ASSERT_NO_FATAL_FAILURE(load_elastic());
  // The two radii are nonzero and different, so a reset that clears both, or copies one into the
  // other, would fail.
  control.nlc_trust_radius = 3.0;
  control.nlc_last_trust_radius = 2.0;
  control.nonlinear_continuation_method = kor::nlc_arc_disp;
  int ierr = -1;
  // A row has to exist first, or the zero path count after the reset would prove nothing.
  kor::nlc_path_append(1, 0.1, 0.1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, ierr);
  ASSERT_EQ(control.nlc_path_count, 1);
  kor::reset_static_nl_diag();
  EXPECT_EQ(control.nlc_trust_radius, 3.0);
  EXPECT_EQ(control.nlc_last_trust_radius, 0.0);
  EXPECT_EQ(control.nlc_path_count, 0);
  EXPECT_EQ(control.convergence_status_code, kor::convergence_status_iterating);
}

TEST_F(nonlinear_entry, refused_arguments_stop_the_run_in_order) {
  ASSERT_NO_FATAL_FAILURE(load_elastic());
  // Each row repairs one more argument than the row before. The first has all three wrong and must
  // name max_iter, the second has two wrong and must name the tolerance, and the third has only
  // the final time wrong, 0.0 being no later than the current time.
  struct row {
    int max_iter;
    double tol;
    double final_time;
    const char* message;
  };
  for (const row& r :
       {row{0, 0.0, 0.0, "nonlinear static max_iter must be positive"},
        row{5, 0.0, 0.0, "nonlinear static tolerance must be positive"},
        row{5, 1e-8, 0.0, "nonlinear static final time must be greater than current time"}}) {
    // These start at values that differ from the expected ones, so the refusal itself has to write
    // the error code and zero both outputs.
    int iter_total = -1, ierr = 0;
    double res_norm = -1.0;
    kor::implicit_solve_nonlinear_static(r.final_time, 1, r.max_iter, r.tol, iter_total, res_norm,
                                         ierr);
    EXPECT_EQ(ierr, kor::kor_err_solver);
    EXPECT_EQ(last_error_message(), r.message);
    EXPECT_EQ(iter_total, 0);
    EXPECT_EQ(res_norm, 0.0);
    // Stopped, not iterating.
    EXPECT_EQ(control.convergence_status_code, kor::convergence_status_failed);
    EXPECT_EQ(control.convergence_failure_code, kor::conv_fail_stopped);
    EXPECT_EQ(control.convergence_failure_reason_id, kor::nfail_stopped);
  }
  // A refused run counts no step, even after three attempts.
  EXPECT_EQ(control.current_step, 0);
}

TEST_F(nonlinear_entry, a_loop_leaves_the_load_factor_and_clears_the_dynamic_vectors) {
  ASSERT_NO_FATAL_FAILURE(load_elastic());
  control.time_end = 1.0;
  // The factor scales the applied load and must still be 0.5 after the loop has ramped the load
  // over its increments.
  control.load_factor = 0.5;
  // Nonzero velocities and accelerations are planted so that the zeros checked below must come
  // from the static solve.
  db.global_vectors.v.fill(1.0);
  db.global_vectors.a.fill(1.0);
  ASSERT_EQ(solve_facade(2), 0) << last_error_message();
  EXPECT_EQ(control.load_factor, 0.5);
  EXPECT_EQ(control.analysis_type, kor::analysis_static_nonlinear);
  EXPECT_EQ(control.current_step, 2);
  // Exact equality: the last of the two increments must land on the end time itself, not merely
  // within a tolerance of it.
  EXPECT_EQ(control.current_time, 1.0);
  for (int i = 1; i <= db.ndof; ++i) {
    EXPECT_EQ(db.global_vectors.v(i), 0.0);
    EXPECT_EQ(db.global_vectors.a(i), 0.0);
  }
  // Half the load of 20: the elastic stretch of 10 N.
  for (int id : p.tip_nodes())
    EXPECT_NEAR(u_at(id, 1), 10.0 * p.length / (p.young * p.h * p.b), 1e-9);
}

TEST_F(nonlinear_entry, displacement_control_runs_the_adaptive_loop_unless_switched_off) {
  // An elastic bar stretched at its end: every increment converges at once,
  // so the adaptive loop grows its increments and needs fewer than the fixed.
  const std::string stretch = "*BOUNDARY\nXL, 1, 1, 0.05\n";
  for (const bool adaptive : {true, false}) {
    // The fixture is rebuilt for each pass, since control settings, step count and path rows would
    // otherwise carry over from the previous one.
    TearDown();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(load_elastic(stretch));
    control.time_end = 1.0;
    control.nonlinear_continuation_method = kor::nlc_arc_disp;
    control.use_disp_path_adaptive = adaptive;
    // A quarter of the end time is also the size of the fixed loop's four increments, so a
    // different step count can only come from resizing.
    control.static_initial_increment = 0.25;
    ASSERT_EQ(solve_facade(4), 0) << last_error_message();
    EXPECT_EQ(control.current_time, 1.0);
    // The fixed loop takes its four equal increments; the adaptive one sizes
    // its own (here shortened by the growing reaction of the path).
    if (adaptive) {
      // The check accepts more or fewer increments than four, but not exactly four.
      EXPECT_NE(control.current_step, 4);
    } else {
      EXPECT_EQ(control.current_step, 4);
    }
    EXPECT_EQ(control.nlc_path_count, control.current_step); // one row per increment
    for (int id : p.tip_nodes())
      EXPECT_NEAR(u_at(id, 1), 0.05, 1e-12);
  }
}

TEST_F(nonlinear_entry, every_continuation_method_reaches_the_j2_closed_form) {
  const kor_test::j2_bar bar;
  // The end load is this stress times the bar's area, so the axial stress at full load is 300 and
  // the closed form needs only that number.
  const double sigma = 300.0;
  for (const int method :
       {kor::nlc_two_stage, kor::nlc_adapt_newton, kor::nlc_trust_damped, kor::nlc_mc_substep}) {
    TearDown();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(load(bar.deck() + kor_test::symmetry_supports() +
                                 kor_test::end_load(bar.p, 1, sigma * bar.area()) +
                                 "*STATIC\n0.2, 1.0\n"));
    // Set after the load, so the deck cannot override the method under test. The increments come
    // from the deck too, as the facade is called with a count of 0.
    control.nonlinear_continuation_method = method;
    ASSERT_EQ(solve_facade(), 0) << method << " " << last_error_message();
    EXPECT_EQ(control.current_time, 1.0);
    // Dividing by the closed form makes 1e-6 a relative tolerance.
    for (int id : bar.p.tip_nodes())
      EXPECT_NEAR(u_at(id, 1) / bar.tip(sigma), 1.0, 1e-6) << method;
  }
}

TEST_F(nonlinear_entry, trust_region_on_an_elastic_bar_gives_the_linear_solution) {
  ASSERT_NO_FATAL_FAILURE(load_elastic());
  control.time_end = 1.0;
  control.nonlinear_continuation_method = kor::nlc_trust_damped;
  ASSERT_EQ(solve_facade(1), 0) << last_error_message();
  // With L = 10, E = 1000 and A = 2 this is 20 x 10 / 2000 = 0.1. A radius that cut the correction
  // short without recovering would leave the tip below it.
  const double stretch = 20.0 * p.length / (p.young * p.h * p.b);
  for (int id : p.tip_nodes())
    EXPECT_NEAR(u_at(id, 1), stretch, 1e-9 * stretch);
  EXPECT_GT(control.nlc_trust_radius, 0.0); // set by the first correction, kept
}

TEST_F(nonlinear_entry, the_facade_refuses_before_initialisation) {
  int ierr = 0;
  // The fixture has already initialised the library, so it is shut down here to get the state the
  // facade must refuse. The error code of this call is overwritten by the solve.
  kor::kor_finalize(ierr);
  kor::kor_solve_static_nonlinear(0, 25, 1e-8, iter, res, ierr);
  EXPECT_EQ(ierr, kor::kor_err_internal);
  EXPECT_EQ(last_error_message(), "kor_solve_static_nonlinear called before kor_initialize");
}

} // namespace
