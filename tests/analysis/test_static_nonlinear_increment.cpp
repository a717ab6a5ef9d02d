// One Newton increment of nonlinear statics: the trust region and the
// increment sizing rules, the line search, the Newton step and the increment
// with its trial transaction, against elastic and J2 bars.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/kor_solver_implicit.hpp"
#include "analysis/kor_solver_implicit_support.hpp"
#include "analysis/kor_solver_static_nonlinear.hpp"
#include "analysis/nonlinear_bars.hpp"
#include "analysis/nonlinear_fixture.hpp"
#include "base/kor_error.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"
#include "element/kor_element_state.hpp"
#include "support/last_error.hpp"

namespace {

using kor::array1;
using kor::control;
using kor::db;
using kor_test::last_error_message;

// ---- Trust region --------------------------------------------------------------------

class trust_region : public ::testing::Test {
protected:
  void SetUp() override { kor::control_set_defaults(); }
  void TearDown() override { kor::control_set_defaults(); }
};

TEST_F(trust_region, the_first_correction_sets_the_radius_and_a_longer_one_is_scaled) {
  array1<double> du(2, 0.0);
  du(1) = 2.0;
  double scale = -1.0;
  int ierr = -1;
  kor::apply_static_trust_region(du, 2.0, scale, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(control.nlc_trust_radius, 2.0);
  EXPECT_EQ(scale, 1.0);
  EXPECT_EQ(du(1), 2.0);
  EXPECT_EQ(control.nlc_last_trust_adjust, kor::nlc_adj_keep);
  EXPECT_EQ(control.nlc_last_damping, 1.0);

  du(1) = 3.0;
  du(2) = 4.0;
  kor::apply_static_trust_region(du, 5.0, scale, ierr);
  EXPECT_DOUBLE_EQ(scale, 0.4);
  EXPECT_DOUBLE_EQ(du(1), 1.2);
  EXPECT_DOUBLE_EQ(du(2), 1.6);
  EXPECT_EQ(control.nlc_last_trust_adjust, kor::nlc_adj_shrink);
  EXPECT_DOUBLE_EQ(control.nlc_last_damping, 0.4);
  EXPECT_EQ(control.nlc_last_trust_radius, 2.0);
}

TEST_F(trust_region, the_merit_ratio_decides_the_next_radius) {
  struct row {
    double current, trial, damping, region;
    int rejections;
    double max_radius;
    double growth, shrink;
    bool fails;
    int decision;
    double radius;
    bool descent = false;
  };
  const double d_default = 0.5, g_default = 1.5;
  for (const row& r : {
           row{1.0, 0.5, 1.0, 1.0, 0, 0.0, g_default, d_default, false, kor::nlc_adj_keep, 2.0},
           row{1.0, 0.2, 1.0, 1.0, 0, 0.0, g_default, d_default, false, kor::nlc_adj_grow, 3.0},
           row{1.0, 0.2, 0.5, 1.0, 0, 0.0, g_default, d_default, false, kor::nlc_adj_shrink, 1.0},
           row{1.0, 0.2, 1.0, 1.0, 1, 0.0, g_default, d_default, false, kor::nlc_adj_shrink, 1.0},
           row{1.0, 1.0, 1.0, 1.0, 0, 0.0, g_default, d_default, false, kor::nlc_adj_keep, 2.0},
           // A rise within the relative 1e-12 is a poor step, not a failure.
           row{1.0, 1.0 + 5e-13, 1.0, 1.0, 0, 0.0, g_default, d_default, false, kor::nlc_adj_shrink,
               1.0},
           row{1.0, 1.0 + 2e-12, 1.0, 1.0, 0, 0.0, g_default, d_default, true, kor::nlc_adj_shrink,
               1.0},
           // A rise on a step the line search took as an energy descent: poor.
           row{1.0, 1.8, 1.0, 1.0, 0, 0.0, g_default, d_default, false, kor::nlc_adj_shrink, 1.0,
               true},
           row{1.0, 0.2, 1.0, 1.0, 0, 1.0, g_default, d_default, false, kor::nlc_adj_grow, 1.0},
           // A step the region cut to 0.1 of Newton's: measured against the
           // decrease predicted for that fraction, a near-linear one (residual
           // 0.91) grows the radius, a poor one (0.97) keeps it; a line-search
           // cut shrinks it whatever the region did.
           row{1.0, 0.91, 1.0, 0.1, 0, 0.0, g_default, d_default, false, kor::nlc_adj_grow, 3.0},
           row{1.0, 0.97, 1.0, 0.1, 0, 0.0, g_default, d_default, false, kor::nlc_adj_keep, 2.0},
           row{1.0, 0.95, 0.5, 0.1, 0, 0.0, g_default, d_default, false, kor::nlc_adj_shrink, 1.0},
           // Invalid factors: growth below 1 acts as 1, shrink outside (0, 1) as 0.5.
           row{1.0, 0.2, 1.0, 1.0, 0, 0.0, 0.5, d_default, false, kor::nlc_adj_grow, 2.0},
           row{1.0, 0.2, 0.5, 1.0, 0, 0.0, g_default, 1.5, false, kor::nlc_adj_shrink, 1.0},
           row{1.0, 0.2, 0.5, 1.0, 0, 0.0, g_default, 0.25, false, kor::nlc_adj_shrink, 0.5},
       }) {
    kor::control_set_defaults();
    control.nlc_last_trust_radius = 2.0;
    control.nlc_trust_max_radius = r.max_radius;
    control.nlc_trust_growth_factor = r.growth;
    control.nlc_trust_shrink_factor = r.shrink;
    int ierr = -1;
    kor::error_clear(ierr);
    kor::update_static_trust_region(r.current, r.trial, r.damping, r.region, r.rejections,
                                    r.descent, ierr);
    const std::string what = std::to_string(r.trial) + " " + std::to_string(r.damping);
    EXPECT_EQ(ierr != 0, r.fails) << what;
    if (r.fails) {
      EXPECT_EQ(last_error_message(), "trust-region damped Newton failed to reduce residual merit");
    }
    EXPECT_EQ(control.nlc_last_trust_adjust, r.decision) << what;
    EXPECT_DOUBLE_EQ(control.nlc_trust_radius, r.radius) << what;
    EXPECT_EQ(control.nlc_next_trust_radius, control.nlc_trust_radius);
  }
  EXPECT_EQ(control.nlc_trust_shrink_factor, 0.25); // replaced in use only
}

// ---- Increment sizing ----------------------------------------------------------------

TEST_F(trust_region, newton_counts_grow_keep_or_halve_the_next_increment) {
  struct row {
    int method;
    int iterations;
    double factor;
  };
  for (const row& r : {row{1, 3, 1.5}, row{1, 4, 1.0}, row{1, 8, 1.0}, row{1, 9, 0.5},
                       row{4, 6, 1.5}, row{4, 7, 1.0}, row{4, 17, 1.0}, row{4, 18, 0.5}}) {
    control.nonlinear_continuation_method = r.method;
    double next = -1.0;
    kor::adapt_static_next_dt(r.iterations, 0.1, 1e-9, 1.0, 10.0, next);
    EXPECT_DOUBLE_EQ(next, 0.1 * r.factor) << r.method << " " << r.iterations;
    EXPECT_EQ(control.nlc_next_target_dt, next);
  }
  double next = -1.0;
  kor::adapt_static_next_dt(1, 0.1, 1e-9, 1.0, 0.07, next); // never past the remaining time
  EXPECT_EQ(next, 0.07);
  kor::adapt_static_next_dt(1, 0.1, 1e-9, 1.0, 0.0, next);
  EXPECT_EQ(next, 0.0);
  EXPECT_EQ(control.nlc_last_adjust, kor::nlc_adj_keep);
}

TEST_F(trust_region, increment_bounds_initial_size_and_load_fraction) {
  control.static_min_increment = 0.0;
  control.static_max_increment = 0.0;
  double lo = 0.0, hi = 0.0;
  kor::static_increment_bounds(1.0, 0.0, 0.1, 1e-12, lo, hi);
  EXPECT_DOUBLE_EQ(lo, 1e-9);
  EXPECT_EQ(hi, 1.0); // the step span
  control.static_max_increment = 0.3;
  kor::static_increment_bounds(1.0, 0.0, 0.1, 1e-12, lo, hi);
  EXPECT_EQ(hi, 0.3);
  control.static_initial_increment = 0.2;
  control.current_time = 0.9;
  EXPECT_DOUBLE_EQ(kor::initial_adaptive_dt(1.0, 0.25, lo, hi), 0.1); // what remains
  control.current_time = 0.0;
  EXPECT_EQ(kor::initial_adaptive_dt(1.0, 0.25, lo, hi), 0.2);
  EXPECT_EQ(kor::nonlinear_static_load_fraction(0.5, 0.5, 0.5), 1.0);
  EXPECT_EQ(kor::nonlinear_static_load_fraction(0.25, 0.0, 1.0), 0.25);
  EXPECT_EQ(kor::nonlinear_static_load_fraction(2.0, 0.0, 1.0), 1.0);
  EXPECT_EQ(kor::nonlinear_static_load_fraction(-1.0, 0.0, 1.0), 0.0);
}

// ---- Line search and Newton step ------------------------------------------------------

// The elastic bar at u = 0 with its trial open, its residual and the exact
// correction (the linear solution) at hand.
class newton_step : public kor_test::nonlinear_model {
protected:
  void SetUp() override {
    nonlinear_model::SetUp();
    ASSERT_NO_FATAL_FAILURE(
        load(p.deck() + kor_test::symmetry_supports() + kor_test::end_load(p, 1, 20.0)));
    w.residual = zeros();
    w.external = zeros();
    w.rhs_corr = zeros();
    w.du = zeros();
    w.u_base = zeros();
    w.u_start = zeros();
    int ierr = -1;
    kor::element_state_begin_trial(ierr);
    ASSERT_EQ(ierr, 0);
    kor::static_eval_residual(1.0, 1.0, w.residual, w.external, s.res_norm, s.ref_norm, ierr);
    ASSERT_EQ(ierr, 0);
    exact = zeros();
    kor::static_solve_correction(1.0, w.residual, w.rhs_corr, exact, 25, 1e-12, ierr);
    ASSERT_EQ(ierr, 0) << last_error_message();
    r0 = w.residual;
  }
  // The line search from u = 0 along c x the exact correction, with the
  // residual of u = 0 in hand as the search expects.
  void search(double c) {
    for (int i = 1; i <= db.ndof; ++i) {
      w.du(i) = c * exact(i);
      w.residual(i) = r0(i);
    }
    int ierr = -1;
    kor::nonlinear_static_line_search(1.0, 1.0, w.u_base, w.du, s.res_norm, w.residual, w.external,
                                      trial_res, trial_ref, alpha, rejections, ierr);
    ASSERT_EQ(ierr, 0) << last_error_message();
  }
  kor_test::prism p;
  kor::static_inc_work w;
  kor::static_inc_state s;
  array1<double> exact, r0;
  double trial_res = -1.0, trial_ref = -1.0, alpha = -1.0;
  int rejections = -1;
};

TEST_F(newton_step, line_search_settings_are_replaced_only_in_its_own_copies) {
  struct row {
    double min_alpha, reduction, accept;
    double c; // the direction as a multiple of the exact correction
    int rejections;
    double alpha;
  };
  // The residual along c x exact is (1 - alpha c) r0 for the elastic bar;
  // against the correction (c = -1) the energy rises from the start.
  for (const row& r : {
           row{0.125, 0.5, 0.95, -1.0, 3, 0.125}, // trials 1, 0.5, 0.25, 0.125
           row{1.0, 0.5, 0.95, -1.0, 0, 1.0},     // the full step once, kept
           row{0.125, 1.0, 0.95, -1.0, 3, 0.125}, // reduction 1 acts as 0.5
           row{0.125, 0.25, 0.95, -1.0, 2, 0.125},
           // 0.97 r0 is not enough by the norm, but the energy still falls
           // at the full step: every shorter step would do less.
           row{0.125, 0.5, 0.95, 0.03, 0, 1.0},
           // Twice the correction overshoots (residual r0 at alpha 1 again,
           // the energy risen back): the half step lands on the answer.
           row{0.125, 0.5, 0.95, 2.0, 1, 0.5},
           row{0.125, 0.5, 0.0, 0.03, 0, 1.0}, // accept ratio 0 acts as 1
           row{0.125, 0.5, 0.95, 1.0, 0, 1.0},
       }) {
    control.line_search_min_alpha = r.min_alpha;
    control.line_search_reduction = r.reduction;
    control.line_search_accept_ratio = r.accept;
    ASSERT_NO_FATAL_FAILURE(search(r.c));
    EXPECT_EQ(rejections, r.rejections) << r.min_alpha << " " << r.reduction << " " << r.c;
    EXPECT_EQ(alpha, r.alpha) << r.min_alpha << " " << r.reduction << " " << r.c;
    EXPECT_NEAR(trial_res, std::abs(1.0 - alpha * r.c) * s.res_norm, 1e-9 * s.res_norm);
    EXPECT_EQ(control.line_search_reduction, r.reduction);
    EXPECT_EQ(control.line_search_accept_ratio, r.accept);
  }
}

TEST_F(newton_step, without_line_search_or_trust_a_step_is_one_solve_and_no_residual) {
  control.use_line_search = false;
  control.nonlinear_trace_file = "trace.csv";
  db.global_vectors.fint.fill(7.0);
  int ierr = -1;
  kor::apply_static_newton_step(1.0, 1.0, 25, 1e-12, w, s, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  EXPECT_EQ(s.trial_res_norm, 0.0);
  EXPECT_EQ(s.damping_alpha, 1.0);
  for (int i = 1; i <= db.ndof; ++i) {
    EXPECT_EQ(db.global_vectors.fint(i), 7.0); // no internal-force pass
    EXPECT_NEAR(db.global_vectors.u(i), exact(i), 1e-12);
  }
  std::ifstream trace("trace.csv");
  int lines = 0;
  for (std::string l; std::getline(trace, l);)
    ++lines;
  EXPECT_EQ(lines, 6); // one correction
}

TEST_F(newton_step, a_trust_mode_step_is_shortened_to_the_radius_and_measured) {
  control.nonlinear_continuation_method = kor::nlc_trust_damped;
  control.use_line_search = false;
  s.trust_mode = true;
  double full = 0.0;
  for (double x : exact)
    full += x * x;
  control.nlc_trust_radius = 0.5 * std::sqrt(full);
  int ierr = -1;
  kor::apply_static_newton_step(1.0, 1.0, 25, 1e-12, w, s, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  EXPECT_NEAR(s.trust_scale, 0.5, 1e-9);
  EXPECT_NEAR(s.trial_res_norm, 0.5 * s.res_norm, 1e-8 * s.res_norm);
  // Half the residual removed by half the Newton step: just what the linear
  // model predicts (rho 1), so the radius grows; the region's own cut is no
  // reason to shrink it.
  EXPECT_NEAR(control.nlc_last_merit_ratio, 1.0, 1e-8);
  EXPECT_EQ(control.nlc_last_trust_adjust, kor::nlc_adj_grow);
  EXPECT_NEAR(control.nlc_trust_radius, 0.75 * std::sqrt(full), 1e-9);
}

// ---- Increment --------------------------------------------------------------------------

class newton_increment : public kor_test::nonlinear_model {
protected:
  int run(int max_iter, double tol = 1e-10) {
    int ierr = -1;
    kor::nonlinear_static_increment(control.current_step + 1, 1.0, 1.0, max_iter, tol, iter_used,
                                    res_norm, ierr);
    return ierr;
  }
  std::vector<int> events() {
    std::vector<int> ids;
    for (int k = 1; k <= kor::nl_lifecycle_get_event_count(); ++k) {
      int step = 0, inc = 0, iter = 0, id = 0, reason = 0;
      std::string name, reason_name;
      kor::nl_lifecycle_get_event(k, step, inc, iter, id, name, reason, reason_name);
      EXPECT_EQ(step, 1);
      EXPECT_EQ(inc, 1);
      ids.push_back(id);
    }
    return ids;
  }
  int iter_used = -1;
  double res_norm = -1.0;
};

TEST_F(newton_increment, elastic_bar_reaches_the_linear_solution_with_balanced_reactions) {
  const kor_test::prism p;
  const double force = 20.0;
  ASSERT_NO_FATAL_FAILURE(
      load(p.deck() + kor_test::symmetry_supports() + kor_test::end_load(p, 1, force)));
  int iter = 0, ierr = -1;
  double res = 0.0;
  kor::implicit_solve_linear_static(1.0, 50 * db.ndof, 1e-12, iter, res, ierr);
  ASSERT_EQ(ierr, 0);
  const array1<double> u_lin = db.global_vectors.u;
  db.global_vectors.u.fill(0.0);
  db.global_vectors.freaction.fill(0.0);
  kor::nl_lifecycle_reset();
  ASSERT_EQ(run(25), 0) << last_error_message();
  EXPECT_LE(iter_used, 3);
  for (int i = 1; i <= db.ndof; ++i)
    EXPECT_NEAR(db.global_vectors.u(i), u_lin(i), 1e-9 * force * p.length / p.young) << i;
  double rx = 0.0;
  for (int n = 1; n <= db.nnode; ++n)
    if (db.node_table.coord0(1, n) == 0.0)
      rx += db.global_vectors.freaction(db.dof_table.dof_id(1, n));
  EXPECT_NEAR(rx, -force, 1e-8); // the support holds the load
  EXPECT_EQ(control.convergence_status_code, kor::convergence_status_converged);
  // 10, 20, then 25 and 30 per iteration, then 70.
  std::vector<int> expected = {10, 20};
  for (int k = 0; k < iter_used; ++k) {
    expected.push_back(25);
    expected.push_back(30);
  }
  expected.push_back(70);
  EXPECT_EQ(events(), expected);
}

TEST_F(newton_increment, j2_bar_past_yield_in_one_increment_matches_the_hardening_law) {
  const kor_test::j2_bar bar;
  const double sigma = 300.0;
  ASSERT_NO_FATAL_FAILURE(load(bar.deck() + kor_test::symmetry_supports() +
                               kor_test::end_load(bar.p, 1, sigma * bar.area())));
  ASSERT_EQ(run(25, 1e-12), 0) << last_error_message();
  for (int id : bar.p.tip_nodes())
    EXPECT_NEAR(u_at(id, 1) / bar.tip(sigma), 1.0, 1e-6) << id;
  const auto& ips = db.integration_point_state;
  for (int g = 1; g <= static_cast<int>(ips.statev.ncol()); ++g)
    EXPECT_NEAR(ips.statev(1, g), (sigma - bar.yield) / bar.hardening, 1e-8) << g;
}

TEST_F(newton_increment, a_failed_increment_leaves_everything_as_it_found_it) {
  const kor_test::j2_bar bar;
  const double sigma = 300.0;
  ASSERT_NO_FATAL_FAILURE(load(bar.deck() + kor_test::symmetry_supports() +
                               kor_test::end_load(bar.p, 1, sigma * bar.area())));
  auto& g = db.global_vectors;
  for (int i = 1; i <= db.ndof; ++i)
    g.u(i) = 1e-7 * i; // not the prescribed values: the failure must bring this back
  g.freaction.fill(3.0);
  int ierr = 0;
  kor::element_state_ensure(ierr);
  const array1<double> u0 = g.u;
  const auto& st = db.integration_point_state.stress;
  const std::vector<double> stress0(st.data(), st.data() + st.size());
  const double checksum0 = kor::element_state_checksum();
  kor::nl_lifecycle_reset();
  EXPECT_EQ(run(3, 1e-14), kor::kor_err_solver);
  EXPECT_EQ(last_error_message(), "nonlinear static Newton iteration did not converge");
  EXPECT_EQ(iter_used, 3);
  EXPECT_EQ(res_norm, control.convergence_residual_norm); // the accepted trial's
  EXPECT_GT(res_norm, 0.0);
  EXPECT_EQ(g.u.vec(), u0.vec());
  EXPECT_EQ(std::vector<double>(st.data(), st.data() + st.size()), stress0);
  EXPECT_EQ(kor::element_state_checksum(), checksum0);
  for (int i = 1; i <= db.ndof; ++i)
    EXPECT_EQ(g.freaction(i), 3.0);
  EXPECT_EQ(control.convergence_status_code, kor::convergence_status_failed);
  EXPECT_EQ(control.convergence_failure_code, kor::conv_fail_nonconvergence);
  EXPECT_EQ(control.convergence_failure_reason_id, kor::nfail_nonconvergence);
  // Three steps, then the failure's 30 and the abort's audit.
  const std::vector<int> expected = {10, 20, 25, 30, 25, 30, 25, 30, 30};
  EXPECT_EQ(events(), expected);
  int audit = 0, begins = 0, requested = 0, ok = 0, failed = 0, commits = 0;
  std::string audit_name;
  kor::nl_lifecycle_get_audit(audit, audit_name, begins, requested, ok, failed, commits);
  EXPECT_EQ(audit, kor::nlc_audit_rollback_ok);
  EXPECT_FALSE(kor::element_state_trial_is_open());
}

TEST_F(newton_increment, a_step_failing_late_in_the_increment_also_leaves_everything_as_it_was) {
  // A softening bar loaded past its peak: the first step reduces the
  // residual, a later one cannot, and the trust region refuses it.
  kor_test::j2_bar bar;
  bar.hardening = -1000.0;
  ASSERT_NO_FATAL_FAILURE(load(bar.deck() + kor_test::symmetry_supports() +
                               kor_test::end_load(bar.p, 1, 300.0 * bar.area())));
  control.nonlinear_continuation_method = kor::nlc_trust_damped;
  control.use_line_search = false;
  auto& g = db.global_vectors;
  g.freaction.fill(3.0);
  int ierr = 0;
  kor::element_state_ensure(ierr);
  const array1<double> u0 = g.u;
  const double checksum0 = kor::element_state_checksum();
  EXPECT_EQ(run(25), kor::kor_err_solver);
  EXPECT_EQ(last_error_message(), "trust-region damped Newton failed to reduce residual merit");
  EXPECT_GE(iter_used, 2);
  EXPECT_EQ(g.u.vec(), u0.vec());
  EXPECT_EQ(kor::element_state_checksum(), checksum0);
  for (int i = 1; i <= db.ndof; ++i)
    EXPECT_EQ(g.freaction(i), 3.0);
}

TEST_F(newton_increment, a_state_that_is_not_finite_fails_naming_the_increment) {
  const kor_test::prism p;
  ASSERT_NO_FATAL_FAILURE(
      load(p.deck() + kor_test::symmetry_supports() + kor_test::end_load(p, 1, 20.0)));
  const int free_tip = db.dof_table.dof_id(2, kor::database_find_node(p.tip_nodes().back()));
  db.global_vectors.u(free_tip) = std::nan("");
  EXPECT_EQ(run(25), kor::kor_err_solver);
  EXPECT_EQ(last_error_message(), "nonlinear static solution is not finite at increment 1");
  EXPECT_TRUE(std::isnan(db.global_vectors.u(free_tip))); // u as it was
  EXPECT_EQ(control.convergence_status_code, kor::convergence_status_failed);
}

} // namespace
