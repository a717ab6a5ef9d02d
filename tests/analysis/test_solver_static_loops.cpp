// The rules of the nonlinear static increment loops on a small prism: the
// predictor's extrapolation and run-wide history, the cutback, failure and
// acceptance bookkeeping, the displacement-path rows and the shortening of
// the next increment from the change of the generalized reaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/kor_solver_implicit_support.hpp"
#include "analysis/kor_solver_static_loops.hpp"
#include "analysis/kor_solver_static_nonlinear.hpp"
#include "analysis/nonlinear_bars.hpp"
#include "analysis/nonlinear_fixture.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"

namespace {

using kor::array1;
using kor::control;
using kor::db;
using kor_test::last_error_message;
using kor_test::prism;

// Symmetry supports; the end face x = L displaced by d along x.
std::string supports(double d) {
  return kor_test::symmetry_supports() + "XL, 1, 1, " + prism::num(d) + "\n";
}

class static_loop_rules : public kor_test::nonlinear_model {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(kor_test::nonlinear_model::SetUp());
    kor::static_predictor_reset();
  }
  void TearDown() override {
    kor::static_predictor_reset();
    kor_test::nonlinear_model::TearDown();
  }
  void load_bar(double d = 0.3) {
    prism p;
    p.nx = 1;
    ASSERT_NO_FATAL_FAILURE(load(p.deck() + supports(d)));
    ASSERT_GT(db.ndof, 0);
  }
  static std::size_t n() { return static_cast<std::size_t>(db.ndof); }
  static array1<double>& u() { return db.global_vectors.u; }
  static int eq(int id, int c) {
    const int node = kor::database_find_node(id);
    EXPECT_GT(node, 0) << id;
    return node > 0 ? db.dof_table.dof_id(c, node) : 0;
  }
  // A vector of ndof entries, entry i = scale i.
  static array1<double> ramp(double scale) {
    array1<double> v(n());
    for (std::size_t i = 1; i <= n(); ++i)
      v(i) = scale * static_cast<double>(i);
    return v;
  }
};

struct event {
  int step = 0, increment = 0, iteration = 0, id = 0, reason = 0;
};

event event_at(int k) {
  event e;
  std::string event_name, reason_name;
  kor::nl_lifecycle_get_event(k, e.step, e.increment, e.iteration, e.id, event_name, e.reason,
                              reason_name);
  return e;
}

event last_event() {
  return event_at(kor::nl_lifecycle_get_event_count());
}

// ---- Static predictor ----------------------------------------------------------

TEST_F(static_loop_rules, predictor_extrapolates_within_the_cap_and_never_clamps) {
  ASSERT_NO_FATAL_FAILURE(load_bar());
  control.use_static_predictor = true;
  control.current_time = 0.5; // the step starts after time_start
  int ierr = -1;
  const array1<double> du = ramp(1e-3);
  kor::store_static_predictor(du, 0.1, ierr);
  ASSERT_EQ(ierr, 0);

  struct predictor_case {
    double max_scale;
    double dt_try;
    double ratio; // 0: the try starts at the equilibrium
  };
  const predictor_case cases[] = {
      {2.0, 0.05, 0.5},  // half the last increment
      {2.0, 0.25, 0.0},  // 2.5 above the cap 2: not clamped
      {2.0, 0.2, 2.0},   // exactly the cap: still predicted
      {0.5, 0.1, 1.0},   // a cap below 1 acts as 1
      {0.5, 0.15, 0.0},  // ... so 1.5 is beyond it
      {2.0, -0.05, 0.0}, // a negative ratio
  };
  const array1<double> u0 = ramp(-2e-4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dt_try);
    control.static_predictor_max_scale = c.max_scale;
    u() = u0;
    array1<double> u_equil(n()), du_last(n());
    bool have = false;
    double pdt = -1.0;
    kor::prepare_static_predictor_arrays(1e-12, u_equil, du_last, have, pdt);
    ASSERT_TRUE(have);
    EXPECT_EQ(pdt, 0.1);
    EXPECT_EQ(du_last.vec(), du.vec());
    u_equil.fill(0.0);
    kor::apply_static_predictor_guess(c.dt_try, 1e-12, u_equil, du_last, have, pdt);
    EXPECT_EQ(u_equil.vec(), u0.vec()); // the equilibrium of the restore
    for (std::size_t i = 1; i <= n(); ++i)
      ASSERT_EQ(u()(i), u0(i) + (c.ratio == 0.0 ? 0.0 : (c.dt_try / 0.1) * du(i))) << i;
  }
}

TEST_F(static_loop_rules,
       predictor_history_is_ignored_at_time_start_with_another_size_or_when_off) {
  ASSERT_NO_FATAL_FAILURE(load_bar());
  int ierr = -1;
  const array1<double> du = ramp(1e-3);
  kor::store_static_predictor(du, 0.1, ierr);
  ASSERT_EQ(ierr, 0);
  array1<double> u_equil(n()), du_last(n());
  bool have = true;
  double pdt = 1.0;

  control.use_static_predictor = true;
  control.current_time = control.time_start; // a step from the start of the analysis
  kor::prepare_static_predictor_arrays(1e-12, u_equil, du_last, have, pdt);
  EXPECT_FALSE(have);
  EXPECT_EQ(pdt, 0.0);

  control.current_time = 0.5;
  kor::store_static_predictor(array1<double>(n() - 1, 1.0), 0.1, ierr);
  kor::prepare_static_predictor_arrays(1e-12, u_equil, du_last, have, pdt);
  EXPECT_FALSE(have) << "history of another equation count";

  // Off: nothing moved, the equilibrium not refreshed.
  kor::store_static_predictor(du, 0.1, ierr);
  control.use_static_predictor = false;
  kor::prepare_static_predictor_arrays(1e-12, u_equil, du_last, have, pdt);
  EXPECT_FALSE(have);
  const array1<double> u0 = ramp(3e-4);
  u() = u0;
  u_equil.fill(7.0);
  kor::apply_static_predictor_guess(0.05, 1e-12, u_equil, du, true, 0.1);
  EXPECT_EQ(u().vec(), u0.vec());
  EXPECT_EQ(u_equil(1), 7.0);

  // A size that is not positive drops the held flag and keeps the vector.
  kor::store_static_predictor(du, 0.0, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_FALSE(kor::static_predictor_held());
  EXPECT_EQ(kor::static_predictor_held_dt(), 0.0);
  EXPECT_TRUE(kor::static_predictor_held_du().has_storage());
}

// ---- Cutback, failure, acceptance ------------------------------------------------

TEST_F(static_loop_rules, cutback_is_tested_on_the_size_it_would_give) {
  struct cutback_case {
    bool allow;
    int cut_count;
    double dt_try;
    double dt_min_eff;
    bool expected;
  };
  const cutback_case cases[] = {
      {false, 0, 0.1, 1e-9, false}, // the default: no cutback
      {true, 7, 0.1, 1e-9, true},   // the 8th cutback
      {true, 8, 0.1, 1e-9, false},  // max_cutback reached
      {true, 0, 1e-3, 6e-4, false}, // half the size below dt_min_eff
      {true, 0, 1e-3, 5e-4, true},  // exactly dt_min_eff
      {true, 0, -1e-3, 5e-4, true}, // the magnitude counts
  };
  for (const auto& c : cases) {
    control.allow_step_cutback = c.allow;
    EXPECT_EQ(kor::can_cutback_static(c.dt_try, c.dt_min_eff, c.cut_count), c.expected)
        << c.cut_count << " " << c.dt_try << " " << c.dt_min_eff;
  }
}

TEST_F(static_loop_rules, cutback_restores_the_equilibrium_and_records_the_retry) {
  ASSERT_NO_FATAL_FAILURE(load_bar());
  control.use_static_predictor = true;
  control.current_step = 4;
  control.load_factor = 0.37; // the ramped value of the failed try
  const array1<double> u0 = ramp(1e-4);
  u() = ramp(5e-4); // the predicted start of the failed try
  int ierr = -1;
  kor::error_set(kor::kor_err_solver, "nonlinear static Newton iteration did not converge", ierr);
  control.convergence_failure_code = kor::conv_fail_nonconvergence;
  control.convergence_failure_reason_id = kor::nfail_nonconvergence;
  control.convergence_iteration = 6;

  double dt_try = 0.1;
  int cut_count = 0;
  kor::cutback_static_increment(dt_try, 1.0, u0, cut_count, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(kor::error_last_code(), 0) << "the failed try's error is dropped";
  EXPECT_EQ(dt_try, 0.05);
  EXPECT_EQ(cut_count, 1);
  EXPECT_EQ(u().vec(), u0.vec());
  EXPECT_EQ(control.load_factor, 1.0);
  EXPECT_EQ(control.convergence_cutback_count, 1);
  EXPECT_EQ(control.convergence_last_dt, 0.05);
  EXPECT_EQ(control.nlc_next_target_dt, 0.05);
  EXPECT_EQ(control.convergence_status_code, kor::convergence_status_cutback);
  EXPECT_EQ(control.convergence_failure_code, 0);
  EXPECT_EQ(control.convergence_failure_reason_id, 0);
  EXPECT_EQ(control.conv_last_cutback_reason_id, kor::cutback_reason_nonconvergence);
  EXPECT_EQ(control.nlc_last_adjust, kor::nlc_adj_cutback);
  const event e = last_event();
  EXPECT_EQ(e.step, 5);
  EXPECT_EQ(e.increment, 5);
  EXPECT_EQ(e.iteration, 6);
  EXPECT_EQ(e.id, kor::nlc_event_cutback);
  EXPECT_EQ(e.reason, kor::cutback_reason_nonconvergence);

  // A try that failed in its linear solve is cut back for that reason.
  control.convergence_failure_code = kor::conv_fail_nonconvergence;
  control.convergence_failure_reason_id = kor::nfail_linear_solve;
  kor::cutback_static_increment(dt_try, 1.0, u0, cut_count, ierr);
  EXPECT_EQ(control.conv_last_cutback_reason_id, kor::cutback_reason_linear_solve);
  EXPECT_EQ(dt_try, 0.025);
  EXPECT_EQ(control.convergence_cutback_count, 2);
}

TEST_F(static_loop_rules, failure_keeps_the_error_and_names_the_cause) {
  ASSERT_NO_FATAL_FAILURE(load_bar());
  const array1<double> u0 = ramp(1e-4);
  for (const int lin_status : {kor::ls_status_converged, kor::ls_status_failed}) {
    SCOPED_TRACE(lin_status);
    control.use_static_predictor = true;
    control.current_step = 2;
    control.load_factor = 0.4;
    control.conv_last_cutback_reason_id = 0;
    control.linear_solver_last_status = lin_status;
    u() = ramp(9e-4);
    int ierr = 0;
    kor::error_set(kor::kor_err_solver, "nonlinear static Newton iteration did not converge", ierr);
    kor::fail_static_increment(1.0, u0);
    const int reason =
        lin_status == kor::ls_status_failed ? kor::nfail_linear_solve : kor::nfail_min_step;
    EXPECT_EQ(last_error_message(), "nonlinear static Newton iteration did not converge");
    EXPECT_EQ(u().vec(), u0.vec());
    EXPECT_EQ(control.load_factor, 1.0);
    EXPECT_EQ(control.convergence_status_code, kor::convergence_status_failed);
    EXPECT_EQ(control.convergence_failure_code, kor::conv_fail_cutback_limit);
    EXPECT_EQ(control.convergence_failure_reason_id, reason);
    EXPECT_EQ(control.conv_last_cutback_reason_id, reason);
    EXPECT_EQ(control.nlc_last_adjust, kor::nlc_adj_failed);
    EXPECT_EQ(control.nlc_next_target_dt, 0.0);
    const event e = last_event();
    EXPECT_EQ(e.step, 3);
    EXPECT_EQ(e.increment, 3);
    EXPECT_EQ(e.id, kor::nlc_event_reject);
    EXPECT_EQ(e.reason, reason);
  }
  // An earlier cutback's reason is kept.
  control.conv_last_cutback_reason_id = kor::cutback_reason_nonconvergence;
  kor::fail_static_increment(1.0, u0);
  EXPECT_EQ(control.conv_last_cutback_reason_id, kor::cutback_reason_nonconvergence);
}

TEST_F(static_loop_rules, acceptance_advances_time_and_step_and_keeps_the_change) {
  ASSERT_NO_FATAL_FAILURE(load_bar());
  for (const int method : {kor::nlc_two_stage, kor::nlc_arc_disp}) {
    SCOPED_TRACE(method);
    control.nonlinear_continuation_method = method;
    control.use_static_predictor = true;
    control.current_step = 7;
    control.current_time = 0.3;
    control.load_factor = 0.45;
    control.convergence_failure_code = 1;
    const array1<double> u_equil = ramp(1e-4);
    u() = ramp(3e-4);
    array1<double> du_last(n());
    bool have = false;
    double pdt = 0.0;
    int iter_total = 5;
    int ierr = -1;
    kor::accept_static_increment(0.45, 0.15, 3, 1.0, iter_total, u_equil, du_last, have, pdt, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(iter_total, 8);
    EXPECT_EQ(control.current_time, 0.45);
    EXPECT_EQ(control.convergence_last_accepted_time, 0.45);
    EXPECT_EQ(control.current_step, 8);
    EXPECT_EQ(control.nlc_last_iter, 3);
    EXPECT_EQ(control.nlc_last_actual_dt, 0.15);
    EXPECT_EQ(control.convergence_failure_code, 0);
    // Under method 4 the increment's load stays until its path row is written.
    EXPECT_EQ(control.load_factor, method == kor::nlc_arc_disp ? 0.45 : 1.0);
    EXPECT_EQ(last_event().id, kor::nlc_event_accept);
    EXPECT_EQ(last_event().step, 8);
    EXPECT_EQ(last_event().iteration, 3);
    EXPECT_TRUE(have);
    EXPECT_EQ(pdt, 0.15);
    for (std::size_t i = 1; i <= n(); ++i)
      ASSERT_EQ(du_last(i), u()(i) - u_equil(i));
    EXPECT_TRUE(kor::static_predictor_held());
    EXPECT_EQ(kor::static_predictor_held_dt(), 0.15);
    EXPECT_EQ(kor::static_predictor_held_du().vec(), du_last.vec());
  }
}

// ---- Displacement-path control -----------------------------------------------------

TEST_F(static_loop_rules, path_row_measures_the_controlled_equations_only) {
  ASSERT_NO_FATAL_FAILURE(load_bar(0.3));
  prism p;
  p.nx = 1;
  control.nonlinear_continuation_method = kor::nlc_arc_disp;
  control.current_step = 3;
  control.convergence_iteration = 4;
  kor::nlc_path_reset();
  u().fill(0.0);
  auto& fr = db.global_vectors.freaction;
  fr.fill(0.0);
  // The four tip nodes: prescribed 0.3; actual 0.3 but one at 0.301;
  // reactions 1, 2, 3, 4. A zero prescription (x = 0 face) missed by 2e-3
  // and carrying a reaction of 1000 counts only in the residuals.
  const auto tip = p.tip_nodes();
  ASSERT_EQ(tip.size(), 4U);
  for (std::size_t k = 0; k < tip.size(); ++k) {
    const int e = eq(tip[k], 1);
    u()(e) = k == 0 ? 0.301 : 0.3;
    fr(e) = static_cast<double>(k + 1);
  }
  u()(eq(1, 1)) = 2e-3;
  fr(eq(1, 1)) = 1000.0;
  fr(eq(1, 2)) = 1000.0;

  int ierr = -1;
  kor::record_static_path_if_needed(1.0, 1.0, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  ASSERT_EQ(control.nlc_path_count, 1);
  const auto r = [](int c) { return control.nlc_path_real(c, 1); };
  EXPECT_EQ(control.nlc_path_int(kor::nlc_path_i_step, 1), 3);
  EXPECT_EQ(control.nlc_path_int(kor::nlc_path_i_control_dof_count, 1), 4);
  EXPECT_EQ(control.nlc_path_int(kor::nlc_path_i_iteration, 1), 4);
  EXPECT_EQ(control.nlc_path_int(kor::nlc_path_i_arc_mode, 1), kor::nlc_arc_mode_disp);
  EXPECT_EQ(r(kor::nlc_path_r_time), 1.0);
  EXPECT_EQ(r(kor::nlc_path_r_parameter), 1.0);
  EXPECT_DOUBLE_EQ(r(kor::nlc_path_r_prescribed_l2), 0.6);
  EXPECT_DOUBLE_EQ(r(kor::nlc_path_r_prescribed_max), 0.3);
  EXPECT_DOUBLE_EQ(r(kor::nlc_path_r_actual_l2), std::sqrt(3 * 0.09 + 0.301 * 0.301));
  EXPECT_DOUBLE_EQ(r(kor::nlc_path_r_actual_max), 0.301);
  EXPECT_DOUBLE_EQ(r(kor::nlc_path_r_residual_linf), 2e-3);
  EXPECT_NEAR(r(kor::nlc_path_r_residual_l2), std::sqrt(5e-6), 1e-15);
  EXPECT_DOUBLE_EQ(r(kor::nlc_path_r_reaction_sum), 10.0);
  // sum R p / |p|: 0.3 x 10 / 0.6
  EXPECT_DOUBLE_EQ(r(kor::nlc_path_r_reaction_generalized), 5.0);

  // The file holds the header and the one row; a second row rewrites it.
  const auto lines = [] {
    std::ifstream in("continuation_path.csv");
    int count = 0;
    for (std::string line; std::getline(in, line);)
      ++count;
    return count;
  };
  EXPECT_EQ(lines(), 2);
  kor::record_static_path_if_needed(1.0, 1.0, ierr);
  EXPECT_EQ(lines(), 3);

  // Other methods write no row, but the load factor is restored.
  control.nonlinear_continuation_method = kor::nlc_adapt_newton;
  control.load_factor = 0.3;
  kor::record_static_path_if_needed(1.0, 0.8, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(control.nlc_path_count, 2);
  EXPECT_EQ(control.load_factor, 0.8);

  // Without reactions: 9000, the load factor restored all the same.
  control.nonlinear_continuation_method = kor::nlc_arc_disp;
  control.load_factor = 0.3;
  fr.release();
  kor::record_static_path_if_needed(1.0, 0.8, ierr);
  EXPECT_EQ(ierr, kor::kor_err_internal);
  EXPECT_EQ(last_error_message(), "displacement-control path requires reaction vector");
  EXPECT_EQ(control.load_factor, 0.8);
  EXPECT_EQ(control.nlc_path_count, 2);
}

TEST_F(static_loop_rules, next_increment_shortens_when_the_generalized_reaction_jumps) {
  struct limit_case {
    std::vector<double> reactions; // generalized reactions of the rows
    double dt_next;                // the adaptive proposal
    double expected;               // the size afterwards
    bool limited;
  };
  const double dt_done = 0.1;
  const limit_case cases[] = {
      {{100.0, 110.0}, 0.15, 0.08 / (10.0 / 110.0) * dt_done, true}, // factor 0.88
      {{100.0, 200.0}, 0.15, 0.35 * dt_done, true},                  // 0.16 raised to 0.35
      {{0.01, 0.05}, 0.15, 0.15, false},                             // scale 1: change 0.04
      {{110.0}, 0.15, 0.15, false},                                  // one row
      {{100.0, 110.0}, 0.05, 0.05, false},                           // never lengthened
      {{5.0, 100.0, 110.0}, 0.15, 0.088, true},                      // the last two rows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reactions.back());
    control.nonlinear_continuation_method = kor::nlc_arc_disp;
    control.nlc_last_adjust = kor::nlc_adj_grow;
    kor::nlc_path_reset();
    int ierr = -1;
    for (double f : c.reactions)
      kor::nlc_path_append(1, 0.0, 0.0, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, f, 1, 0.0, 0.0, 0.0,
                           2, 0, ierr);
    ASSERT_EQ(ierr, 0);
    const int last = control.nlc_path_count;
    control.nlc_path_real(kor::nlc_path_r_next_dt, last) = c.dt_next;
    double dt_next = c.dt_next;
    bool limited = !c.limited;
    kor::limit_disp_path_next_dt(dt_done, 1e-9, 1.0, 0.9, dt_next, limited);
    EXPECT_EQ(limited, c.limited);
    EXPECT_NEAR(dt_next, c.expected, 1e-15);
    EXPECT_NEAR(control.nlc_path_real(kor::nlc_path_r_next_dt, last), c.expected, 1e-15);
    EXPECT_EQ(control.nlc_path_int(kor::nlc_path_i_adapt_adjust, last),
              c.limited ? kor::nlc_adj_shrink : kor::nlc_adj_grow);
    if (c.limited) {
      EXPECT_EQ(control.nlc_next_target_dt, dt_next);
    }
  }
  // Outside method 4 nothing is limited.
  control.nonlinear_continuation_method = kor::nlc_adapt_newton;
  double dt_next = 0.15;
  bool limited = true;
  kor::limit_disp_path_next_dt(dt_done, 1e-9, 1.0, 0.9, dt_next, limited);
  EXPECT_FALSE(limited);
  EXPECT_EQ(dt_next, 0.15);
}

} // namespace

// ---- The loops on bars --------------------------------------------------------------

namespace {

// The J2 bar of the nonlinear tests in 2 C3D8 (L 10, A = 2 x 1), with a
// hardening H (stress over plastic strain) of a tenth of E.
kor_test::j2_bar two_element_bar() {
  kor_test::j2_bar b;
  b.p.nx = 2;
  b.hardening = 0.1 * b.young;
  return b;
}
const double young = two_element_bar().young;
const double yield_stress = two_element_bar().yield;
const double hardening = two_element_bar().hardening;

// Its prism, and in deck the mesh with symmetry supports: J2 when plastic,
// else elastic.
prism bar(bool plastic, std::string* deck) {
  const kor_test::j2_bar b = two_element_bar();
  *deck = (plastic ? b.deck() : b.p.deck()) + kor_test::symmetry_supports();
  return b.p;
}

// Uniaxial stress of the bar at strain eps.
double uniaxial_stress(double eps) {
  const double eps_y = yield_stress / young;
  return eps <= eps_y ? young * eps
                      : yield_stress + young * hardening / (young + hardening) * (eps - eps_y);
}

struct step_result {
  int iter_total = 0;
  double res_norm = 0.0;
  int ierr = -1;
};

// One loop from the current time to final_time, with the values the entry
// of a nonlinear static solve derives for ninc increments.
step_result run_loop(bool adaptive, double final_time, int ninc, int max_iter, double tol) {
  const double start = control.current_time;
  const double dt_inc = (final_time - start) / ninc;
  const double time_tol = std::max(1e-30, 1e-12 * std::max(1.0, std::abs(final_time)));
  double dt_min_eff = 0.0, dt_max_eff = 0.0;
  kor::static_increment_bounds(final_time, start, dt_inc, time_tol, dt_min_eff, dt_max_eff);
  const double ramp_start =
      final_time > control.time_start && start > control.time_start ? control.time_start : start;
  const double base = control.load_factor;
  // The entry's reset of the step's counters.
  control.convergence_cutback_count = 0;
  control.conv_last_cutback_reason_id = 0;
  step_result r;
  ::testing::internal::CaptureStdout();
  if (adaptive)
    kor::nonlinear_static_adaptive_loop(final_time, max_iter, tol, dt_inc, time_tol, dt_min_eff,
                                        dt_max_eff, base, ramp_start, r.iter_total, r.res_norm,
                                        r.ierr);
  else
    kor::nonlinear_static_fixed_loop(ninc, start, final_time, max_iter, tol, dt_inc, time_tol,
                                     dt_min_eff, base, ramp_start, r.iter_total, r.res_norm,
                                     r.ierr);
  ::testing::internal::GetCapturedStdout();
  return r;
}

int count_events(int id) {
  int count = 0;
  for (int k = 1; k <= kor::nl_lifecycle_get_event_count(); ++k)
    if (event_at(k).id == id) ++count;
  return count;
}

// A step that failed without cutback after `accepted` increments to `time`.
void expect_failed_after(const step_result& r, int accepted, double time, int iter_total) {
  EXPECT_EQ(r.ierr, kor::kor_err_solver);
  EXPECT_EQ(last_error_message(), "nonlinear static Newton iteration did not converge");
  EXPECT_EQ(r.iter_total, iter_total);
  EXPECT_EQ(control.current_step, accepted);
  EXPECT_EQ(control.current_time, time);
  EXPECT_EQ(control.load_factor, 1.0);
  EXPECT_EQ(control.convergence_status_code, kor::convergence_status_failed);
  EXPECT_EQ(control.convergence_failure_code, kor::conv_fail_cutback_limit);
  EXPECT_EQ(control.convergence_failure_reason_id, kor::nfail_min_step);
  EXPECT_EQ(count_events(kor::nlc_event_reject), 1);
  EXPECT_EQ(count_events(kor::nlc_event_cutback), 0);
  EXPECT_EQ(last_event().id, kor::nlc_event_reject);
  EXPECT_EQ(last_event().step, accepted + 1);
  EXPECT_EQ(last_event().reason, kor::nfail_min_step);
}

} // namespace

TEST_F(static_loop_rules, a_failed_try_without_cutback_ends_the_step_at_the_last_equilibrium) {
  for (const bool adaptive : {false, true}) {
    SCOPED_TRACE(adaptive);
    std::string deck;
    const prism p = bar(false, &deck);
    ASSERT_NO_FATAL_FAILURE(load(deck + kor_test::end_load(p, 1, 400.0)));
    kor::nl_lifecycle_reset();
    control.load_factor = 1.0;
    const step_result r = run_loop(adaptive, 1.0, 4, 1, 1e-10); // one iteration cannot converge
    expect_failed_after(r, 0, 0.0, 0);
    for (double x : u())
      ASSERT_EQ(x, 0.0);
  }
}

TEST_F(static_loop_rules, cutbacks_halve_the_try_as_often_as_allowed_and_no_further) {
  struct cutback_case {
    bool adaptive;
    double min_increment; // static_min_increment; 0: derived (1e-8 dt)
    int cutbacks;
  };
  const cutback_case cases[] = {
      {false, 0.0, 8},   // dt, dt/2, ..., dt/256: nine tries
      {true, 0.0, 8},    //
      {false, 0.125, 3}, // dt/16 would be below dt_min_eff
      {true, 0.125, 3},  //
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.min_increment);
    SCOPED_TRACE(c.adaptive);
    std::string deck;
    const prism p = bar(false, &deck);
    ASSERT_NO_FATAL_FAILURE(load(deck + kor_test::end_load(p, 1, 400.0)));
    kor::nl_lifecycle_reset();
    control.allow_step_cutback = true;
    control.static_min_increment = c.min_increment;
    const step_result r = run_loop(c.adaptive, 1.0, 1, 1, 1e-10);
    EXPECT_EQ(r.ierr, kor::kor_err_solver);
    EXPECT_EQ(count_events(kor::nlc_event_cutback), c.cutbacks);
    EXPECT_EQ(count_events(kor::nlc_event_reject), 1);
    EXPECT_EQ(control.convergence_cutback_count, c.cutbacks);
    EXPECT_EQ(control.nlc_last_target_dt, std::ldexp(1.0, -c.cutbacks)) << "the last try's size";
    EXPECT_EQ(control.conv_last_cutback_reason_id, kor::cutback_reason_nonconvergence);
    EXPECT_EQ(control.convergence_failure_code, kor::conv_fail_cutback_limit);
    EXPECT_EQ(control.current_step, 0);
    EXPECT_EQ(control.load_factor, 1.0);
  }
}

TEST_F(static_loop_rules, after_a_cutback_the_rest_of_the_fixed_increment_is_tried_in_one_piece) {
  // The load starts at t = 0.25: tries ending there converge in the one
  // iteration allowed (no residual), any try beyond cannot.
  std::string deck;
  const prism p = bar(false, &deck);
  std::string late = kor_test::end_load(p, 1, 400.0);
  late.replace(0, 7, "*CLOAD, AMPLITUDE=LATE\n");
  ASSERT_NO_FATAL_FAILURE(
      load(deck + "*AMPLITUDE, NAME=LATE\n0.0, 0.0, 0.25, 0.0, 1.0, 1.0\n" + late));
  kor::nl_lifecycle_reset();
  control.allow_step_cutback = true;
  const step_result r = run_loop(false, 1.0, 1, 1, 1e-10);
  EXPECT_EQ(r.ierr, kor::kor_err_solver);
  // [0, 1] cut twice to [0, 0.25], accepted; then [0.25, 1] whole, cut 8
  // times more.
  EXPECT_EQ(count_events(kor::nlc_event_accept), 1);
  EXPECT_EQ(count_events(kor::nlc_event_cutback), 10);
  EXPECT_EQ(control.nlc_last_target_dt, 0.75 / 256.0);
  EXPECT_EQ(control.current_time, 0.25);
  EXPECT_EQ(control.current_step, 1);
  EXPECT_EQ(r.iter_total, 1) << "iterations of accepted tries only";
}

TEST_F(static_loop_rules, adaptive_increments_grow_and_the_last_ends_at_the_final_time) {
  std::string deck;
  const prism p = bar(false, &deck);
  ASSERT_NO_FATAL_FAILURE(load(deck + kor_test::end_load(p, 1, 400.0)));
  kor::nl_lifecycle_reset();
  control.static_initial_increment = 0.1;
  // A linear bar converges in two iterations: each increment 1.5 the last,
  // 0.1, 0.15, 0.225, 0.3375, then the 0.1875 that remains.
  const step_result r = run_loop(true, 1.0, 10, 20, 1e-10);
  ASSERT_EQ(r.ierr, 0) << last_error_message();
  EXPECT_EQ(control.current_time, 1.0);
  EXPECT_EQ(control.current_step, 5);
  EXPECT_EQ(count_events(kor::nlc_event_accept), 5);
  EXPECT_NEAR(control.nlc_last_actual_dt, 0.1875, 1e-12);
  EXPECT_EQ(r.iter_total, 10);
  EXPECT_EQ(control.load_factor, 1.0);
  // sigma = 200 below yield: the tip moves by L sigma / E.
  for (int id : p.tip_nodes())
    EXPECT_NEAR(u_at(id, 1), 10.0 * 200.0 / young, 1e-12);
}

TEST_F(static_loop_rules, displacement_control_traces_the_uniaxial_curve_row_by_row) {
  std::string deck;
  const prism p = bar(true, &deck);
  const double d = 3.0 * yield_stress / young * p.length; // three times the yield stretch
  ASSERT_NO_FATAL_FAILURE(load(deck + "XL, 1, 1, " + prism::num(d) + "\n"));
  control.nonlinear_continuation_method = kor::nlc_arc_disp;
  kor::nlc_path_reset();
  const step_result r = run_loop(true, 1.0, 10, 30, 1e-10);
  ASSERT_EQ(r.ierr, 0) << last_error_message();
  EXPECT_EQ(control.current_time, 1.0);
  ASSERT_EQ(control.nlc_path_count, control.current_step);
  ASSERT_GE(control.nlc_path_count, 3);
  const double area = p.h * p.b;
  for (int row = 1; row <= control.nlc_path_count; ++row) {
    const double t = control.nlc_path_real(kor::nlc_path_r_time, row);
    const double expected = area * uniaxial_stress(d * t / p.length);
    EXPECT_NEAR(control.nlc_path_real(kor::nlc_path_r_reaction_sum, row), expected, 1e-6 * expected)
        << "row " << row << " t " << t;
    EXPECT_EQ(control.nlc_path_int(kor::nlc_path_i_step, row), row);
    EXPECT_EQ(control.nlc_path_int(kor::nlc_path_i_control_dof_count, row),
              static_cast<int>(p.tip_nodes().size()));
  }
  EXPECT_EQ(control.nlc_path_real(kor::nlc_path_r_time, control.nlc_path_count), 1.0);
  // The jump of the reaction at yield shortened a next increment (a shrink
  // from the Newton count would need 18 iterations under this method).
  int shortened = 0;
  for (int row = 1; row < control.nlc_path_count; ++row)
    if (control.nlc_path_int(kor::nlc_path_i_adapt_adjust, row) == kor::nlc_adj_shrink) {
      ++shortened;
      EXPECT_NEAR(control.nlc_path_real(kor::nlc_path_r_next_dt, row),
                  control.nlc_path_real(kor::nlc_path_r_actual_dt, row + 1), 1e-12);
      EXPECT_LT(control.nlc_path_real(kor::nlc_path_r_next_dt, row),
                control.nlc_path_real(kor::nlc_path_r_actual_dt, row));
    }
  EXPECT_GE(shortened, 1);
  EXPECT_EQ(control.load_factor, 1.0);
  std::ifstream in("continuation_path.csv");
  int lines = 0;
  for (std::string line; std::getline(in, line);)
    ++lines;
  EXPECT_EQ(lines, control.nlc_path_count + 1);
}

TEST_F(static_loop_rules, ten_load_increments_end_where_one_does) {
  // Radial J2 loading with linear hardening is path independent:
  // tip L (sigma / E + (sigma - sigma_y) / H) at sigma = P / A = 300.
  const double sigma = 300.0;
  const double tip = 10.0 * (sigma / young + (sigma - yield_stress) / hardening);
  int iterations_without_predictor = 0;
  for (const auto& [ninc, predictor] :
       {std::pair{1, false}, std::pair{10, false}, std::pair{10, true}}) {
    SCOPED_TRACE(ninc);
    SCOPED_TRACE(predictor);
    std::string deck;
    const prism p = bar(true, &deck);
    ASSERT_NO_FATAL_FAILURE(load(deck + kor_test::end_load(p, 1, sigma * p.h * p.b)));
    control.use_static_predictor = predictor;
    const step_result r = run_loop(false, 1.0, ninc, 30, 1e-12);
    ASSERT_EQ(r.ierr, 0) << last_error_message();
    EXPECT_EQ(control.current_step, ninc);
    EXPECT_EQ(control.current_time, 1.0);
    for (int id : p.tip_nodes())
      EXPECT_NEAR(u_at(id, 1), tip, 1e-6 * tip) << id;
    // Extrapolating along the last increment saves iterations.
    if (ninc == 10 && !predictor) iterations_without_predictor = r.iter_total;
    if (predictor) {
      EXPECT_LT(r.iter_total, iterations_without_predictor);
    }
  }
}

TEST_F(static_loop_rules, a_load_with_an_amplitude_follows_it_alone_at_every_increment) {
  // A linear prism (L 10, A 2, E 1000) pulled by P over a step of pseudo-time
  // 2 in eight increments, as the loops set each one up: a load that names
  // an amplitude gives its history on its own, tip A(t) P L / (E A) and the
  // supports' reaction -A(t) P; a load without one follows the ramp t / 2.
  struct history_case {
    const char* what;
    const char* amplitude; // the *AMPLITUDE table, empty: no amplitude
    double (*at)(double);
  };
  const history_case cases[] = {
      {"load and unload", "0.0, 0.0, 1.0, 1.0, 2.0, 0.0",
       [](double t) { return t <= 1.0 ? t : 2.0 - t; }},
      {"ramp amplitude", "0.0, 0.0, 2.0, 1.0", [](double t) { return 0.5 * t; }},
      {"no amplitude", "", [](double t) { return 0.5 * t; }},
  };
  const prism p;
  const double force = 20.0;
  for (const history_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string loads = kor_test::end_load(p, 1, force);
    if (*c.amplitude != '\0')
      loads = std::string("*AMPLITUDE, NAME=HISTORY\n") + c.amplitude + "\n" +
              "*CLOAD, AMPLITUDE=HISTORY\n" + loads.substr(loads.find('\n') + 1);
    ASSERT_NO_FATAL_FAILURE(load(p.deck() + kor_test::symmetry_supports() + loads));
    control.analysis_type = kor::analysis_static_nonlinear;
    for (int k = 1; k <= 8; ++k) {
      const double t = 0.25 * k;
      SCOPED_TRACE(t);
      kor::set_static_increment_load(t, 0.0, 2.0, 1.0, 0.25);
      int iter = 0, ierr = -1;
      double res = 0.0;
      kor::nonlinear_static_increment(k, t, 0.25, 20, 1e-12, iter, res, ierr);
      ASSERT_EQ(ierr, 0) << last_error_message();
      control.current_time = t;
      control.current_step = k;
      const double a = c.at(t);
      for (int id : p.tip_nodes())
        EXPECT_NEAR(u_at(id, 1), a * force * p.length / (p.young * p.h * p.b), 1e-9) << id;
      double rx = 0.0;
      for (int n = 1; n <= db.nnode; ++n)
        if (db.node_table.coord0(1, n) == 0.0)
          rx += db.global_vectors.freaction(db.dof_table.dof_id(1, n));
      EXPECT_NEAR(rx, -a * force, 1e-9);
    }
  }
}

TEST_F(static_loop_rules, a_failure_after_accepted_increments_keeps_them_exactly) {
  // sigma 400 at the end: the first half (200) is elastic and converges in
  // the two iterations allowed; the second half crosses yield and cannot.
  std::string deck;
  const prism p = bar(true, &deck);
  ASSERT_NO_FATAL_FAILURE(load(deck + kor_test::end_load(p, 1, 400.0 * p.h * p.b)));
  kor::nl_lifecycle_reset();
  expect_failed_after(run_loop(false, 1.0, 2, 2, 1e-10), 1, 0.5, 2);
  for (int id : p.tip_nodes())
    EXPECT_NEAR(u_at(id, 1), 10.0 * 200.0 / young, 1e-12) << id;
  const auto& statev = db.integration_point_state.statev;
  for (std::size_t gp = 1; gp <= statev.ncol(); ++gp)
    ASSERT_EQ(statev(1, gp), 0.0) << gp;

  // With the predictor the second half starts from the extrapolated
  // (elastic) point and needs one iteration less: the step then succeeds.
  ASSERT_NO_FATAL_FAILURE(load(deck + kor_test::end_load(p, 1, 400.0 * p.h * p.b)));
  control.use_static_predictor = true;
  ASSERT_EQ(run_loop(false, 1.0, 2, 2, 1e-10).ierr, 0) << last_error_message();
  const double tip = 10.0 * (400.0 / young + (400.0 - yield_stress) / hardening);
  for (int id : p.tip_nodes())
    EXPECT_NEAR(u_at(id, 1), tip, 1e-6 * tip) << id;
}

TEST_F(static_loop_rules, the_predictor_history_carries_into_the_next_step) {
  // A load growing with time (no ramp): on a linear bar the extrapolation of
  // the first step's change is the next step's solution, which then needs
  // no Newton step at all.
  for (const bool predictor : {false, true}) {
    SCOPED_TRACE(predictor);
    kor::static_predictor_reset();
    std::string deck;
    const prism p = bar(false, &deck);
    std::string growing = kor_test::end_load(p, 1, 400.0);
    growing.replace(0, 7, "*CLOAD, AMPLITUDE=GROW\n");
    ASSERT_NO_FATAL_FAILURE(load(deck + "*AMPLITUDE, NAME=GROW\n0.0, 0.0, 1.0, 1.0\n" + growing));
    control.static_ramp_load = false;
    control.use_static_predictor = predictor;
    ASSERT_EQ(run_loop(false, 0.5, 1, 10, 1e-10).ierr, 0) << last_error_message();
    const step_result second = run_loop(false, 1.0, 1, 10, 1e-10);
    ASSERT_EQ(second.ierr, 0) << last_error_message();
    EXPECT_EQ(second.iter_total, predictor ? 1 : 2);
    for (int id : p.tip_nodes())
      EXPECT_NEAR(u_at(id, 1), 10.0 * 200.0 / young, 1e-12) << id;
  }
}
