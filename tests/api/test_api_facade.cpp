/*
 * Exercises the kor_* and cpl_* facade calls from refusal before initialisation through reading a
 * deck, building the model and summing its mass, and checks the codes, messages and state they
 * leave. A call reports through its ierr argument, and the matching text is fetched afterwards
 * from the last error, so it is read before another call can replace it. The tests also reach
 * straight into the shared control and db globals: they plant a value, make a call and see whether
 * it was kept, reset or refused. Model checks depend on the order initialize, read, build, lumped
 * mass.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "api/kor_api.hpp"
#include "api/kor_api_diagnostics.hpp"
#include "api/kor_api_explicit.hpp"
#include "api/kor_api_implicit.hpp"
#include "api/kor_api_stable_dt.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "coupling/kor_coupling.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

using kor::control;
using kor::db;

// Two unit C3D8 cubes along x, sharing the face x = 1.
const std::string two_cube_deck = R"(*NODE
1, 0.0, 0.0, 0.0
2, 1.0, 0.0, 0.0
3, 1.0, 1.0, 0.0
4, 0.0, 1.0, 0.0
5, 0.0, 0.0, 1.0
6, 1.0, 0.0, 1.0
7, 1.0, 1.0, 1.0
8, 0.0, 1.0, 1.0
9, 2.0, 0.0, 0.0
10, 2.0, 1.0, 0.0
11, 2.0, 0.0, 1.0
12, 2.0, 1.0, 1.0
*ELEMENT, TYPE=C3D8, ELSET=BAR
1, 1, 2, 3, 4, 5, 6, 7, 8
2, 2, 9, 10, 3, 6, 11, 12, 7
*NSET, NSET=TIP
9, 10, 11, 12
*MATERIAL, NAME=STEEL
*DENSITY
7.85e-9
*ELASTIC
210000.0, 0.3
*SOLID SECTION, ELSET=BAR, MATERIAL=STEEL
)";

// Each test starts with the facade finalised, because the state behind it is global and outlives a
// fixture object. Tests that need a live facade call initialize() themselves.
class api_facade : public kor_test::facade_directory {
protected:
  void SetUp() override {
    facade_directory::SetUp();
    int ierr = 0;
    kor::kor_finalize(ierr);
  }
  // ASSERT_EQ returns only from this helper, so after a failure here the calling test still runs
  // on.
  void initialize() {
    int ierr = 0;
    kor::kor_initialize(ierr);
    ASSERT_EQ(ierr, 0);
  }
};

// Each row pairs an operation with the name its refusal must carry. ierr is put back to 0 before
// each call, so the error code seen afterwards was written by that call and is not left over from
// the row before.
TEST_F(api_facade, every_checked_operation_refuses_before_initialize_with_its_own_name) {
  // The lambdas capture these by reference and share them between rows, so after the loop they
  // hold leftovers. That is why the two default checks below call their query again first.
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  int i = 0;
  std::string text;
  const std::pair<std::string, std::function<void(int&)>> ops[] = {
      {"kor_read_inp", [&](int& e) { kor::kor_read_inp("a.inp", e); }},
      {"kor_build_model", [&](int& e) { kor::kor_build_model(e); }},
      {"kor_write_output", [&](int& e) { kor::kor_write_output(0, 0.0, e); }},
      {"kor_write_restart", [&](int& e) { kor::kor_write_restart("r.rst", e); }},
      {"kor_read_restart", [&](int& e) { kor::kor_read_restart("r.rst", e); }},
      {"kor_set_rayleigh_damping", [&](int& e) { kor::kor_set_rayleigh_damping(0, 0, e); }},
      {"kor_get_mass_summary", [&](int& e) { kor::kor_get_mass_summary(x, y, e); }},
      {"kor_compute_internal_force", [&](int& e) { kor::kor_compute_internal_force(e); }},
      {"kor_compute_lumped_mass", [&](int& e) { kor::kor_compute_lumped_mass(e); }},
      {"kor_run_explicit", [&](int& e) { kor::kor_run_explicit(e); }},
      {"kor_advance_explicit", [&](int& e) { kor::kor_advance_explicit(1.0, e); }},
      {"kor_estimate_stable_dt", [&](int& e) { kor::kor_estimate_stable_dt(x, e); }},
      {"kor_solve_static_linear",
       [&](int& e) { kor::kor_solve_static_linear(10, 1e-10, i, x, e); }},
      {"kor_solve_implicit_linear",
       [&](int& e) { kor::kor_solve_implicit_linear(10, 1e-10, i, x, e); }},
      {"kor_get_convergence_status",
       [&](int& e) {
         bool b = true;
         kor::kor_get_convergence_status(i, i, x, y, b, e);
       }},
      {"kor_get_convergence_reason", [&](int& e) { kor::kor_get_convergence_reason(i, text, e); }},
      {"kor_get_linsol_failure_info",
       [&](int& e) { kor::kor_get_linsol_failure_info(i, text, e); }},
      {"kor_set_linear_solver", [&](int& e) { kor::kor_set_linear_solver(1, 1, e); }},
      {"kor_get_shell_stabilization",
       [&](int& e) { kor::kor_get_shell_stabilization(x, y, z, e); }},
  };
  for (const auto& [name, call] : ops) {
    int ierr = 0;
    call(ierr);
    EXPECT_EQ(ierr, kor::kor_err_internal) << name;
    EXPECT_EQ(kor_test::last_error_message(), name + " called before kor_initialize");
  }
  // A refused query still hands back its defaults.
  kor::kor_get_linsol_failure_info(i, text, i);
  EXPECT_EQ(text, "none");
  kor::kor_get_shell_stabilization(x, y, z, i);
  EXPECT_EQ(x, 1e-4);
  EXPECT_EQ(y, 0.0625);
  EXPECT_EQ(z, 1e-4);
  // The count, size and time queries answer in every state.
  int n = -1, e = -1, d = -1, ierr = -1;
  kor::kor_get_model_size(n, e, d, ierr);
  EXPECT_EQ(ierr, 0);
  // All three start at -1, so outputs left untouched would sum to -3; for counts that cannot be
  // negative, a sum of 0 means each one is 0.
  EXPECT_EQ(n + e + d, 0);
}

TEST_F(api_facade, missing_deck_fails_with_1000_and_keeps_the_time_controls) {
  initialize();
  // Set after initialize(), which puts the controls back to their defaults and would wipe these
  // values.
  control.time_end = 5.0;
  control.dt_user = 0.5;
  int ierr = 0;
  kor::kor_read_inp("a.inp", ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(kor_test::last_error_message(), "input file does not exist: a.inp");
  EXPECT_EQ(control.time_end, 5.0);
  EXPECT_EQ(control.dt_user, 0.5);
}

TEST_F(api_facade, deck_read_and_build_give_counts_facets_mass_and_reset_time) {
  initialize();
  dir_.write("bar.inp", two_cube_deck);
  // Non-zero time and step make the reset by the read visible; straight after initialize() a
  // missing reset could go unnoticed.
  control.current_time = 3.0;
  control.current_step = 7;
  int ierr = 0;
  kor::kor_read_inp("bar.inp", ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  EXPECT_EQ(control.current_time, 0.0);
  EXPECT_EQ(control.current_step, 0);
  kor::kor_build_model(ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  // Two cubes have twelve faces; the shared one is no boundary.
  int nfacet = -1, max_nodes = -1;
  kor::cpl_get_facet_count(nfacet, max_nodes, ierr);
  // Two cubes have 2 x 6 = 12 faces, and the shared face accounts for two of them, one per cube,
  // which leaves 10.
  EXPECT_EQ(nfacet, 10);
  EXPECT_EQ(max_nodes, 4);

  int c[9];
  kor::kor_get_model_counts(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], ierr);
  // The first three follow from the deck: 12 nodes, 2 elements and 12 x 3 = 36 degrees of freedom,
  // as solid nodes carry translations only.
  const int expected[9] = {12, 2, 36, 1, 1, 1, 1, 4, 2};
  for (int k = 0; k < 9; ++k)
    EXPECT_EQ(c[k], expected[k]) << "count " << k;

  double mass = -1.0;
  double inertia = -1.0;
  kor::kor_get_mass_summary(mass, inertia, ierr);
  EXPECT_EQ(ierr, 0);
  // mass went in as -1, so this 0 was written by the query. After a build the query succeeds even
  // though nothing has been summed yet, whereas without a model it fails.
  EXPECT_EQ(mass, 0.0); // no lumped mass computed yet
  kor::kor_compute_lumped_mass(ierr);
  ASSERT_EQ(ierr, 0);
  kor::kor_get_mass_summary(mass, inertia, ierr);
  // Two unit volumes at 7.85e-9 give 1.57e-8. The tolerance is relative to the mass, since an
  // absolute 1e-12 would be far looser at this magnitude.
  EXPECT_NEAR(mass, 2.0 * 7.85e-9, 1e-12 * mass);
  EXPECT_EQ(inertia, 0.0);

  // A deleted element uncovers the shared face of its neighbour.
  db.element_table.elem_status(2) = 1;
  kor::kor_build_model(ierr);
  kor::cpl_get_facet_count(nfacet, max_nodes, ierr);
  EXPECT_EQ(nfacet, 6);

  // Reading a deck again after a run sets time and step back to 0.
  control.current_time = 1.0;
  control.current_step = 4;
  kor::kor_read_inp("bar.inp", ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(control.current_step, 0);
  kor::cpl_get_facet_count(nfacet, max_nodes, ierr);
  // Facets come from the build, not from the read: a new deck drops the old ones, and the count
  // stays 0 until kor_build_model runs again.
  EXPECT_EQ(nfacet, 0);
}

TEST_F(api_facade, setters_refuse_bad_values_and_restart_needs_a_model) {
  initialize();
  struct damping_case {
    double alpha, beta;
    int code;
  };
  // The first row has a valid alpha beside a bad beta, so it shows that both values are checked
  // before either is stored. Zero is the lowest value accepted for each.
  const damping_case cases[] = {{0.0, -1.0, 1000}, {-0.1, 0.0, 1000}, {0.0, 0.0, 0}, {0.2, 0.3, 0}};
  for (const damping_case& c : cases) {
    // 9.0 occurs in no row, so finding it afterwards proves that a refused call stored nothing.
    control.rayleigh_alpha_mass = 9.0;
    control.rayleigh_beta_stiffness = 9.0;
    int ierr = -1;
    kor::kor_set_rayleigh_damping(c.alpha, c.beta, ierr);
    EXPECT_EQ(ierr, c.code);
    EXPECT_EQ(control.rayleigh_alpha_mass, c.code == 0 ? c.alpha : 9.0);
    EXPECT_EQ(control.rayleigh_beta_stiffness, c.code == 0 ? c.beta : 9.0);
  }
  int ierr = 0;
  kor::kor_set_output_interval(-1, ierr);
  EXPECT_EQ(ierr, kor::kor_err_output);
  double mass = 0.0;
  double inertia = 0.0;
  // No deck has been read since initialize(), so there is no mass vector to sum.
  kor::kor_get_mass_summary(mass, inertia, ierr);
  EXPECT_EQ(kor_test::last_error_message(), "mass vector is not allocated");
  kor::kor_write_restart("r.rst", ierr);
  EXPECT_EQ(ierr, kor::kor_err_output);
  EXPECT_EQ(kor_test::last_error_message(), "restart write requires allocated vectors");
  // The refusal comes before the file is opened, so no empty restart file is left behind.
  EXPECT_FALSE(std::filesystem::exists("r.rst"));
}

TEST_F(api_facade, convergence_record_fills_norms_and_outcome_for_the_queries) {
  initialize();
  control.convergence_contact_gap_norm = 0.5;
  // Without the two optional pointers, the relative norm is the third argument, 1e-3, and the gap
  // norm is the 0.5 planted in control. The combined norm is the larger of the two, not their sum:
  // 0.5 rather than 0.501.
  kor::kor_record_convergence(3, 7, 1e-3, 1e-2, 0.1, 2.5, false);
  double rel = 0.0;
  double gap = 0.0;
  double combined = 0.0;
  int ierr = -1;
  kor::kor_get_convergence_metrics(rel, gap, combined, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(rel, 1e-3);
  EXPECT_EQ(gap, 0.5);
  EXPECT_EQ(combined, 0.5);
  int id = 0;
  std::string name;
  kor::kor_get_convergence_reason(id, name, ierr);
  EXPECT_EQ(id, 120);
  EXPECT_EQ(name, "nonlinear-nonconvergence");
  int cutbacks = -1, status = 0, failure = 0;
  double last_dt = 0.0, accepted = 0.0;
  kor::kor_get_convergence_diagnostics(cutbacks, last_dt, accepted, status, failure, ierr);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(failure, 1);
  EXPECT_EQ(last_dt, 0.1);
  EXPECT_EQ(accepted, 2.5);

  const double given_rel = 2e-4;
  const double given_gap = 0.0;
  // The pointers take precedence over the fallbacks: 2e-4 replaces the 1e-3 passed as third
  // argument. A given gap of 0.0 counts as a value and not as absent, so the combined norm drops
  // to 2e-4.
  kor::kor_record_convergence(4, 2, 1e-3, 1e-5, 0.1, 2.6, true, &given_rel, &given_gap);
  kor::kor_get_convergence_metrics(rel, gap, combined, ierr);
  EXPECT_EQ(rel, 2e-4);
  EXPECT_EQ(gap, 0.0);
  EXPECT_EQ(combined, 2e-4);
  int inc = 0, iter = 0;
  double res = 0.0, corr = 0.0;
  bool converged = false;
  kor::kor_get_convergence_status(inc, iter, res, corr, converged, ierr);
  EXPECT_EQ(inc, 4);
  EXPECT_EQ(iter, 2);
  EXPECT_TRUE(converged);
  kor::kor_get_convergence_reason(id, name, ierr);
  EXPECT_EQ(id, 0);
}

TEST_F(api_facade, shell_settings_and_continuation_row_check_their_ranges) {
  initialize();
  struct shell_case {
    double drill, shear, min_scale;
    std::string message;
  };
  // The first row sits on accepted limits: drilling factor 1.0, shear factor 0.0 and minimum scale
  // 1.0. The third row breaks two rules, as its minimum scale of 0.0 is refused by itself in the
  // fourth, so its message also fixes the order of the checks: shear factor before minimum scale.
  // The last two rows pass a valid drilling factor of 0.5, which would show up in control if it
  // were stored before the other checks.
  const shell_case cases[] = {
      {1.0, 0.0, 1.0, ""},
      {1.5, 0.0, 1.0, "shell drilling factor is out of range"},
      {0.5, -0.1, 0.0, "S3 shear locking factor is negative"},
      {0.5, 0.1, 0.0, "S3 shear minimum scale is out of range"},
  };
  for (const shell_case& c : cases) {
    int ierr = -1;
    kor::kor_set_shell_stabilization(c.drill, c.shear, c.min_scale, ierr);
    EXPECT_EQ(ierr, c.message.empty() ? 0 : 1000) << c.message;
    if (!c.message.empty()) {
      EXPECT_EQ(kor_test::last_error_message(), c.message);
    }
    EXPECT_EQ(control.shell_drilling_stiffness_factor, 1.0); // only the first case stores
  }
  int count = -1;
  int ierr = -1;
  kor::kor_get_continuation_path_count(count, ierr);
  EXPECT_EQ(count, 0);
  kor::continuation_path_row row;
  // The count is 0, so even row 1 is out of range.
  kor::kor_get_continuation_path_row(1, row, ierr);
  EXPECT_EQ(ierr, 1000);
  EXPECT_EQ(kor_test::last_error_message(),
            "continuation path row index is outside available range");
}

} // namespace
