// The Newmark steps against the mechanics of one free equation: a C3D8 cube
// held everywhere but at one displacement, so that the model is m u'' + k u
// = f exactly, with k and m taken from the assembled stiffness and the lumped
// mass. Closed forms of the trapezoidal rule, its period and energy, the
// damped recurrence, a penalty-tied model at rest, and the step's checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/kor_solver_implicit_support.hpp"
#include "analysis/kor_solver_newmark.hpp"
#include "analysis/nonlinear_fixture.hpp"
#include "api/kor_api.hpp"
#include "api/kor_api_explicit.hpp"
#include "api/kor_api_implicit.hpp"
#include "base/kor_control.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"
#include "element/kor_element_state.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_database_loads.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/last_error.hpp"

namespace {

using kor::control;
using kor::db;
using kor_test::last_error_message;

// Unit cube, density 8 (mass 1 per node), E 1000, nu 0.25; node 7 (1, 1, 1)
// free along x only.
const std::string cube_mesh = "*NODE\n"
                              "1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n"
                              "5, 0, 0, 1\n6, 1, 0, 1\n7, 1, 1, 1\n8, 0, 1, 1\n"
                              "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
                              "*MATERIAL, NAME=MAT\n*DENSITY\n8.0\n*ELASTIC\n1000.0, 0.25\n"
                              "*SOLID SECTION, ELSET=CUBE, MATERIAL=MAT\n";
const std::string one_free_equation = cube_mesh + "*NSET, NSET=HELD\n1, 2, 3, 4, 5, 6, 8\n"
                                                  "*BOUNDARY\nHELD, 1, 3\n7, 2, 3\n";

enum class step_kind { linear, nonlinear };

// The facade with a deck read and built, and its lumped mass.
class newmark : public kor_test::nonlinear_model {
protected:
  void load(const std::string& deck) {
    ASSERT_NO_FATAL_FAILURE(nonlinear_model::load(deck));
    int ierr = -1;
    ::testing::internal::CaptureStdout();
    kor::kor_compute_lumped_mass(ierr);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0) << last_error_message();
  }
  // The free equation with its stiffness and mass.
  void free_equation() {
    eq = db.dof_table.dof_id(1, kor::database_find_node(7));
    ASSERT_GT(eq, 0);
    kor::csr_matrix k;
    int ierr = 0;
    kor::assembly_build_csr_pattern(k, ierr);
    ASSERT_EQ(ierr, 0);
    kor::assemble_linear_stiffness(k, ierr);
    ASSERT_EQ(ierr, 0);
    kor::csr_get_value(k, eq, eq, stiffness, ierr);
    kor::csr_free(k, ierr);
    mass = db.global_vectors.mass_diag(eq);
    ASSERT_GT(stiffness, 0.0);
    ASSERT_NEAR(mass, 1.0, 1e-12);
  }
  void add_spring(double k_s, double c_s) {
    int ierr = 0;
    kor::database_allocate_robin(1, ierr);
    ASSERT_EQ(ierr, 0);
    auto& rt = db.robin_table;
    rt.robin_target(1) = "7";
    rt.robin_dof(1) = 1;
    rt.robin_stiffness(1) = k_s;
    rt.robin_damping(1) = c_s;
    rt.robin_reference(1) = 0.0;
    rt.robin_amp(1) = 0;
  }
  // Displaced by u0 at rest, in equilibrium with no load: a = -k u0 / m.
  void release(double u0, double k_total) {
    auto& g = db.global_vectors;
    g.u.fill(0.0);
    g.v.fill(0.0);
    g.a.fill(0.0);
    g.u(eq) = u0;
    g.a(eq) = -k_total * u0 / mass;
  }
  // One step through the facade, which advances the time.
  void step(step_kind kind, double dt) {
    int iter = 0;
    double res_norm = 0.0;
    int ierr = -1;
    ::testing::internal::CaptureStdout();
    if (kind == step_kind::linear)
      kor::kor_advance_implicit_newmark(dt, 500, 1e-14, iter, res_norm, ierr);
    else
      kor::kor_advance_newmark_nonlinear(dt, 10, 1e-13, iter, res_norm, ierr);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0) << last_error_message();
  }
  double u() const { return db.global_vectors.u(eq); }
  double v() const { return db.global_vectors.v(eq); }
  double a() const { return db.global_vectors.a(eq); }

  int eq = 0;
  double stiffness = 0.0;
  double mass = 0.0;
};

TEST_F(newmark, one_free_equation_follows_the_trapezoidal_rule_and_the_damped_recurrence) {
  ASSERT_NO_FATAL_FAILURE(load(one_free_equation));
  ASSERT_NO_FATAL_FAILURE(free_equation());
  const double k = stiffness, m = mass, dt = 0.05, u0 = 0.01;
  ASSERT_NO_FATAL_FAILURE(release(u0, k));
  ASSERT_NO_FATAL_FAILURE(step(step_kind::linear, dt));
  const double r = k * dt * dt / (4.0 * m);
  EXPECT_NEAR(u(), u0 * (1.0 - r) / (1.0 + r), 1e-13);
  // No load: the held equations carry what the free one pulls; the free one
  // is in balance, m a + k u = 0.
  EXPECT_NEAR(m * a() + k * u(), 0.0, 1e-10);
  EXPECT_NEAR(db.global_vectors.freaction(eq), 0.0, 1e-10);
  EXPECT_DOUBLE_EQ(control.current_time, dt);
  EXPECT_EQ(control.current_step, 1);

  // Rayleigh damping, beta 0.3, gamma 0.6, moving start: each step solves
  // m a1 + c v1 + k u1 = 0 with c = alphaR m + betaR k and the Newmark
  // relations, here written out for the one equation.
  const double alpha_r = 0.4, beta_r = 2e-3, beta = 0.3, gamma = 0.6;
  control.rayleigh_alpha_mass = alpha_r;
  control.rayleigh_beta_stiffness = beta_r;
  control.newmark_beta = beta;
  control.newmark_gamma = gamma;
  const double c = alpha_r * m + beta_r * k;
  double un = u(), vn = v() + 0.3, an = 0.0;
  db.global_vectors.v(eq) = vn;
  an = -(c * vn + k * un) / m;
  db.global_vectors.a(eq) = an;
  for (int n = 0; n < 5; ++n) {
    ASSERT_NO_FATAL_FAILURE(step(step_kind::linear, dt));
    const double a0 = 1.0 / (beta * dt * dt), a1 = gamma / (beta * dt);
    const double up = un + dt * vn + dt * dt * (0.5 - beta) * an;
    const double vp = vn + dt * (1.0 - gamma) * an;
    const double u1 = (m * a0 * up + c * a1 * up - c * vp) / (m * a0 + c * a1 + k);
    const double acc = a0 * (u1 - up);
    un = u1;
    vn = vp + gamma * dt * acc;
    an = acc;
    EXPECT_NEAR(u(), un, 1e-12 * std::fabs(u0)) << n;
    EXPECT_NEAR(v(), vn, 1e-10) << n;
    EXPECT_NEAR(m * a() + c * v() + k * u(), 0.0, 1e-9) << n;
  }
}

// A run starts from equilibrium: m a = F - k u - c v on the free equation,
// with c = alphaR m + betaR k; the held equations have the zero rates of
// their supports, and no trial is left open.
TEST_F(newmark, start_acceleration_balances_load_spring_and_damping) {
  ASSERT_NO_FATAL_FAILURE(load(one_free_equation + "*CLOAD\n7, 1, 3.0\n"));
  ASSERT_NO_FATAL_FAILURE(free_equation());
  control.rayleigh_alpha_mass = 0.4;
  control.rayleigh_beta_stiffness = 2e-3;
  const double c = 0.4 * mass + 2e-3 * stiffness, u0 = 1e-6, v0 = 2e-4;
  auto& g = db.global_vectors;
  g.a.fill(7.0);
  g.u(eq) = u0;
  g.v(eq) = v0;
  int ierr = -1;
  kor::newmark_start_acceleration(ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  EXPECT_NEAR(a(), (3.0 - stiffness * u0 - c * v0) / mass, 1e-9);
  for (int i = 1; i <= db.ndof; ++i) {
    if (i != eq) {
      EXPECT_EQ(g.a(i), 0.0) << i;
    }
  }
  EXPECT_FALSE(kor::element_state_trial_is_open());
}

class newmark_both : public newmark, public ::testing::WithParamInterface<step_kind> {};

TEST_P(newmark_both, spring_counts_once_period_and_energy_of_the_trapezoidal_rule) {
  ASSERT_NO_FATAL_FAILURE(load(one_free_equation));
  ASSERT_NO_FATAL_FAILURE(free_equation());
  const double k_s = 0.7 * stiffness;
  ASSERT_NO_FATAL_FAILURE(add_spring(k_s, 0.0));
  // Small enough that the rotation terms of the internal force stay below
  // round-off: the model is linear for both steps.
  const double k = stiffness + k_s, m = mass, u0 = 1e-6;
  const double w = std::sqrt(k / m);
  const double dt = 0.3 / w; // about 21 steps a period
  ASSERT_NO_FATAL_FAILURE(release(u0, k));
  // Free oscillation of period pi dt / atan(w dt / 2): the trapezoidal rule
  // turns (u, v / w) by 2 atan(w dt / 2) each step, keeping its length.
  const double turn = 2.0 * std::atan(0.5 * w * dt);
  const double energy0 = 0.5 * k * u0 * u0;
  for (int n = 1; n <= 40; ++n) {
    ASSERT_NO_FATAL_FAILURE(step(GetParam(), dt));
    EXPECT_NEAR(u(), u0 * std::cos(n * turn), 1e-9 * u0) << n;
    const double energy = 0.5 * m * v() * v() + 0.5 * k * u() * u();
    EXPECT_NEAR(energy, energy0, 1e-9 * energy0) << n;
  }
}

// The damped loop of the one equation through either step, and the half-step
// velocity it leaves: vhalf = v - dt a / 2 at every step, the start an
// explicit step needs; one explicit step after it is the central difference
// u + dt (vhalf + dt a'), a' = -k u / m (the explicit run has no Rayleigh
// damping).
TEST_P(newmark_both, damped_steps_leave_the_half_step_velocity_of_central_differences) {
  ASSERT_NO_FATAL_FAILURE(load(one_free_equation));
  ASSERT_NO_FATAL_FAILURE(free_equation());
  const double k = stiffness, m = mass, dt = 0.05, u0 = 1e-6;
  const double alpha_r = 0.4, beta_r = 2e-3, beta = 0.3, gamma = 0.6;
  control.rayleigh_alpha_mass = alpha_r;
  control.rayleigh_beta_stiffness = beta_r;
  control.newmark_beta = beta;
  control.newmark_gamma = gamma;
  const double c = alpha_r * m + beta_r * k, w = std::sqrt(k / m);
  ASSERT_NO_FATAL_FAILURE(release(u0, k));
  double un = u0, vn = 0.5 * w * u0, an = -(c * vn + k * un) / m;
  db.global_vectors.v(eq) = vn;
  db.global_vectors.a(eq) = an;
  const double a0 = 1.0 / (beta * dt * dt), a1 = gamma / (beta * dt);
  for (int n = 1; n <= 5; ++n) {
    ASSERT_NO_FATAL_FAILURE(step(GetParam(), dt));
    const double up = un + dt * vn + dt * dt * (0.5 - beta) * an;
    const double vp = vn + dt * (1.0 - gamma) * an;
    const double u1 = (m * a0 * up + c * a1 * up - c * vp) / (m * a0 + c * a1 + k);
    an = a0 * (u1 - up);
    vn = vp + gamma * dt * an;
    un = u1;
    EXPECT_NEAR(u(), un, 1e-7 * u0) << n;
    EXPECT_NEAR(db.global_vectors.vhalf(eq), vn - 0.5 * dt * an, 1e-7 * w * u0) << n;
  }
  int ierr = -1;
  kor::kor_advance_explicit(dt, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  const double vhalf = vn - 0.5 * dt * an + dt * (-k * un / m);
  EXPECT_NEAR(u(), un + dt * vhalf, 1e-7 * u0);
}

INSTANTIATE_TEST_SUITE_P(steps, newmark_both,
                         ::testing::Values(step_kind::linear, step_kind::nonlinear),
                         [](const auto& info) {
                           return info.param == step_kind::linear ? "linear" : "nonlinear";
                         });

TEST_F(newmark, penalty_tied_model_at_its_static_solution_stays_put) {
  // Base held, top free; node 6 tied to node 5 by the cyclic builder (four
  // sectors of the cube centred on the z axis: the tie is u6 = u5 turned by
  // 90 degrees about z) with a stiff penalty; a constant load.
  const std::string centred_cube = "*NODE\n"
                                   "1, -0.5, -0.5, 0\n2, 0.5, -0.5, 0\n3, 0.5, 0.5, 0\n"
                                   "4, -0.5, 0.5, 0\n5, -0.5, -0.5, 1\n6, 0.5, -0.5, 1\n"
                                   "7, 0.5, 0.5, 1\n8, -0.5, 0.5, 1\n" +
                                   cube_mesh.substr(cube_mesh.find("*ELEMENT"));
  ASSERT_NO_FATAL_FAILURE(load(centred_cube +
                               "*NSET, NSET=BASE\n1, 2, 3, 4\n*BOUNDARY\nBASE, 1, 3\n"
                               "*CLOAD\n7, 1, 5.0\n8, 2, -3.0\n6, 3, 2.0\n"
                               "*CYCLIC SYMMETRY, SECTORS=4, DOF=3, PENALTY=1e7\n5, 6\n"));
  ASSERT_GT(db.nmpc, 0);
  int iter = 0;
  double res_norm = 0.0;
  int ierr = -1;
  ::testing::internal::CaptureStdout();
  kor::kor_solve_static_linear(5000, 1e-14, iter, res_norm, ierr);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(ierr, 0) << last_error_message();
  const kor::array1<double> u_static = db.global_vectors.u;
  double scale = 0.0;
  for (int i = 1; i <= db.ndof; ++i)
    scale = std::fmax(scale, std::fabs(u_static(i)));
  ASSERT_GT(scale, 0.0);
  for (int n = 0; n < 3; ++n) {
    ::testing::internal::CaptureStdout();
    kor::kor_advance_implicit_newmark(0.01, 5000, 1e-14, iter, res_norm, ierr);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0) << last_error_message();
  }
  for (int i = 1; i <= db.ndof; ++i)
    EXPECT_NEAR(db.global_vectors.u(i), u_static(i), 1e-8 * scale) << i;
}

// A prescribed equation moves as prescribed, in either step: its velocity is
// the change of its value over the step (no swing about it), its
// acceleration the change of that velocity (none on the first step, where
// the motion starts at its speed). The ramp rises 0.5 in 0.4, then holds.
TEST_P(newmark_both, prescribed_motion_sets_the_rates_of_its_equation) {
  ASSERT_NO_FATAL_FAILURE(
      load(cube_mesh + "*NSET, NSET=HELD\n1, 2, 3, 4, 5, 6, 8\n*BOUNDARY\nHELD, 1, 3\n7, 2, 3\n"
                       "*AMPLITUDE, NAME=RAMP\n0.0, 0.0, 0.4, 1.0, 1.0, 1.0\n"
                       "*BOUNDARY, AMPLITUDE=RAMP\n7, 1, 1, 0.5\n"));
  ASSERT_NO_FATAL_FAILURE(free_equation());
  const double expected[4][3] = {{0.25, 1.25, 0.0}, {0.5, 1.25, 0.0}, {0.5, 0.0, -6.25},
                                 {0.5, 0.0, 0.0}};
  for (const auto& e : expected) {
    ASSERT_NO_FATAL_FAILURE(step(GetParam(), 0.2));
    EXPECT_NEAR(u(), e[0], 1e-12);
    EXPECT_NEAR(v(), e[1], 1e-12);
    EXPECT_NEAR(a(), e[2], 1e-12);
    EXPECT_NEAR(db.global_vectors.vhalf(eq), e[1] - 0.1 * e[2], 1e-12);
  }
}

TEST_F(newmark, checks_refuse_bad_parameters_before_anything_is_assembled) {
  ASSERT_NO_FATAL_FAILURE(load(one_free_equation));
  struct check_case {
    double dt, beta, gamma, alpha_r, beta_r;
    bool zero_mass;
    const char* message;
  };
  const std::vector<check_case> cases = {
      {0.0, 0.25, 0.5, 0.0, 0.0, false, "implicit Newmark time step must be positive"},
      {0.1, 0.0, 0.5, 0.0, 0.0, false, "implicit Newmark parameters must be positive"},
      {0.1, 0.25, -1.0, 0.0, 0.0, false, "implicit Newmark parameters must be positive"},
      {0.1, 0.25, 0.5, -1.0, 0.0, false, "Rayleigh damping factors must be non-negative"},
      {0.1, 0.25, 0.5, 0.0, -1e-3, true, "Rayleigh damping factors must be non-negative"},
      {0.1, 0.25, 0.5, 0.0, 0.0, true, "implicit Newmark found non-positive lumped mass"},
  };
  const double m1 = db.global_vectors.mass_diag(1);
  for (const auto& c : cases) {
    control.rayleigh_alpha_mass = c.alpha_r;
    control.rayleigh_beta_stiffness = c.beta_r;
    db.global_vectors.mass_diag(1) = c.zero_mass ? 0.0 : m1;
    db.global_vectors.u(3) = 0.125;
    int iter = -1;
    double res_norm = -1.0;
    int ierr = 0;
    kor::implicit_advance_newmark_linear(c.dt, c.beta, c.gamma, 100, 1e-10, iter, res_norm, ierr);
    EXPECT_EQ(ierr, kor::kor_err_solver) << c.message;
    EXPECT_EQ(last_error_message(), c.message);
    EXPECT_EQ(iter, 0);
    EXPECT_EQ(res_norm, 0.0);
    EXPECT_EQ(db.global_vectors.u(3), 0.125);
  }
}

// Base held, top free: twelve equations, so one CG iteration cannot solve.
const std::string cube_on_base = cube_mesh + "*NSET, NSET=BASE\n1, 2, 3, 4\n*BOUNDARY\nBASE, 1, 3\n"
                                             "*CLOAD\n7, 1, 5.0\n";

TEST_F(newmark, failed_linear_solve_puts_the_start_state_back) {
  ASSERT_NO_FATAL_FAILURE(load(cube_on_base));
  auto& g = db.global_vectors;
  for (int i = 1; i <= db.ndof; ++i) {
    g.u(i) = 1e-3 * i;
    g.v(i) = -2e-3 * i;
    g.a(i) = 0.5 * i;
    g.vhalf(i) = 7.0;
  }
  const kor::global_vectors before = g;
  int iter = 0;
  double res_norm = 0.0;
  int ierr = 0;
  ::testing::internal::CaptureStdout();
  kor::kor_advance_implicit_newmark(0.01, 1, 1e-30, iter, res_norm, ierr);
  ::testing::internal::GetCapturedStdout();
  ASSERT_NE(ierr, 0);
  for (int i = 1; i <= db.ndof; ++i) {
    EXPECT_EQ(g.u(i), before.u(i)) << i;
    EXPECT_EQ(g.v(i), before.v(i)) << i;
    EXPECT_EQ(g.a(i), before.a(i)) << i;
    EXPECT_EQ(g.vhalf(i), before.vhalf(i)) << i;
  }
  EXPECT_EQ(control.current_step, 0);
  EXPECT_EQ(control.current_time, 0.0);
}

TEST_F(newmark, linear_run_stops_at_the_step_limit_and_says_so) {
  ASSERT_NO_FATAL_FAILURE(load(cube_on_base + "*DYNAMIC\n0.1, 0.3\n"));
  control.nstep_max = 2;
  control.output_interval = 0;
  int iter = 0;
  double res_norm = 0.0;
  int ierr = 0;
  ::testing::internal::CaptureStdout();
  kor::kor_run_implicit_newmark(500, 1e-12, iter, res_norm, ierr);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(last_error_message(), "implicit Newmark run stopped before end time");
  EXPECT_EQ(control.current_step, 2);
  EXPECT_NEAR(control.current_time, 0.2, 1e-15);
  // The record of the last step stays: a converged linear step.
  EXPECT_EQ(control.convergence_status_code, kor::convergence_status_converged);
  EXPECT_GT(iter, 0);
}

// The events of the lifecycle history from entry first on.
std::vector<int> events_from(int first) {
  std::vector<int> ids;
  for (int i = first; i <= kor::nl_lifecycle_get_event_count(); ++i) {
    int step = 0, increment = 0, iteration = 0, id = 0, reason = 0;
    std::string name, reason_name;
    kor::nl_lifecycle_get_event(i, step, increment, iteration, id, name, reason, reason_name);
    ids.push_back(id);
  }
  return ids;
}

TEST_F(newmark, nonlinear_step_at_rest_converges_at_its_first_evaluation) {
  ASSERT_NO_FATAL_FAILURE(load(one_free_equation));
  const int before = kor::nl_lifecycle_get_event_count();
  int iter_used = -1;
  double res_norm = -1.0;
  int ierr = -1;
  kor::implicit_newmark_nonlinear_step(0.1, 0.25, 0.5, 5, 1e-10, iter_used, res_norm, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  EXPECT_EQ(iter_used, 1);
  EXPECT_EQ(res_norm, 0.0);
  EXPECT_EQ(events_from(before + 1), (std::vector<int>{10, 20, 25, 30, 70, 40}));
  EXPECT_EQ(control.convergence_status_code, kor::convergence_status_converged);
  EXPECT_EQ(control.convergence_correction_norm, 0.0); // no correction solved
}

TEST_F(newmark, rejected_nonlinear_step_leaves_the_state_bit_for_bit) {
  ASSERT_NO_FATAL_FAILURE(load(cube_on_base));
  int iter = 0;
  double res_norm = 0.0;
  int ierr = -1;
  // A stressed state to start from, moving.
  ::testing::internal::CaptureStdout();
  kor::kor_solve_static_linear(5000, 1e-12, iter, res_norm, ierr);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(ierr, 0) << last_error_message();
  auto& g = db.global_vectors;
  for (int i = 1; i <= db.ndof; ++i) {
    g.v(i) = 0.01 * i;
    g.a(i) = -0.3 * i;
    g.vhalf(i) = 0.02 * i;
  }
  const kor::global_vectors kin = g;
  const kor::array2<double> stress = db.integration_point_state.stress;
  const kor::array2<double> strain = db.integration_point_state.strain;
  ASSERT_GT(stress.size(), 0u);
  const int before = kor::nl_lifecycle_get_event_count();
  int iter_used = -1;
  ierr = 0;
  kor::implicit_newmark_nonlinear_step(0.01, 0.25, 0.5, 1, 1e-12, iter_used, res_norm, ierr);
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(last_error_message(), "nonlinear Newmark Newton iteration did not converge");
  EXPECT_EQ(iter_used, 1);
  EXPECT_EQ(events_from(before + 1), (std::vector<int>{10, 20, 25, 30, 30, 50}));
  EXPECT_EQ(control.convergence_status_code, kor::convergence_status_failed);
  EXPECT_EQ(control.convergence_failure_code, kor::conv_fail_nonconvergence);
  EXPECT_EQ(control.convergence_failure_reason_id, kor::nfail_nonconvergence);
  for (int i = 1; i <= db.ndof; ++i) {
    EXPECT_EQ(g.u(i), kin.u(i)) << i;
    EXPECT_EQ(g.v(i), kin.v(i)) << i;
    EXPECT_EQ(g.a(i), kin.a(i)) << i;
    EXPECT_EQ(g.vhalf(i), kin.vhalf(i)) << i;
  }
  const auto& p = db.integration_point_state;
  for (std::size_t k = 0; k < stress.size(); ++k) {
    EXPECT_EQ(p.stress.data()[k], stress.data()[k]) << k;
    EXPECT_EQ(p.strain.data()[k], strain.data()[k]) << k;
  }
  EXPECT_FALSE(kor::element_state_trial_is_open());

  // The same step with room to iterate converges from that very state.
  kor::implicit_newmark_nonlinear_step(0.01, 0.25, 0.5, 10, 1e-10, iter_used, res_norm, ierr);
  EXPECT_EQ(ierr, 0) << last_error_message();
  EXPECT_GT(iter_used, 1);
}

TEST_F(newmark, nonlinear_checks_record_no_event) {
  ASSERT_NO_FATAL_FAILURE(load(one_free_equation));
  struct check_case {
    int max_iter;
    double tol;
    const char* message;
  };
  for (const check_case& c : {check_case{0, 1e-8, "nonlinear Newmark max_iter must be positive"},
                              check_case{5, 0.0, "nonlinear Newmark tolerance must be positive"}}) {
    const int before = kor::nl_lifecycle_get_event_count();
    control.convergence_status_code = kor::convergence_status_converged;
    int iter_used = -1;
    double res_norm = -1.0;
    int ierr = 0;
    kor::implicit_newmark_nonlinear_step(0.1, 0.25, 0.5, c.max_iter, c.tol, iter_used, res_norm,
                                         ierr);
    EXPECT_EQ(ierr, kor::kor_err_solver);
    EXPECT_EQ(last_error_message(), c.message);
    EXPECT_EQ(kor::nl_lifecycle_get_event_count(), before);
    // The diagnostics were reset for the step before the checks.
    EXPECT_EQ(control.convergence_status_code, kor::convergence_status_iterating);
  }
}

// A load pulse that is 0 everywhere except around t = 0.2: with one Newton
// iteration allowed a step converges only where the target-time load is 0.
const std::string pulse_deck = one_free_equation +
                               "*AMPLITUDE, NAME=PULSE\n0.0, 0.0, 0.16, 0.0, 0.2, 1.0, 0.24, 0.0\n"
                               "1.0, 0.0\n*CLOAD, AMPLITUDE=PULSE\n7, 1, 3.0\n"
                               "*DYNAMIC\n0.1, 0.3\n";

TEST_F(newmark, nonlinear_run_cuts_back_a_failed_step_once) {
  ASSERT_NO_FATAL_FAILURE(load(pulse_deck));
  control.allow_step_cutback = true;
  control.cutback_factor = 0.5;
  control.max_cutback = 8;
  int ierr = 0;
  kor::kor_set_output_directory("out", ierr);
  ASSERT_EQ(ierr, 0);
  const int before = kor::nl_lifecycle_get_event_count();
  int iter_total = 0;
  double res_norm = 0.0;
  ::testing::internal::CaptureStdout();
  kor::kor_run_newmark_nonlinear(1, 1e-10, iter_total, res_norm, ierr);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(ierr, 0) << last_error_message();
  EXPECT_EQ(control.current_step, 4);
  EXPECT_EQ(iter_total, 4);
  EXPECT_EQ(control.convergence_cutback_count, 1);
  const auto ids = events_from(before + 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), kor::nlc_event_cutback), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), kor::nlc_event_accept), 4);
  // The start and the four steps, at 0.1, 0.15, 0.25 and 0.3.
  const auto rows = kor_test::split_lines(kor_test::read_file("out/history.csv"));
  ASSERT_EQ(rows.size(), 6u);
  const double times[] = {0.0, 0.1, 0.15, 0.25, 0.3};
  for (int r = 0; r < 5; ++r) {
    const std::string& row = rows[static_cast<std::size_t>(r) + 1];
    const std::size_t c = row.find(',');
    EXPECT_NEAR(std::stod(row.substr(c + 1)), times[r], 1e-14) << row;
  }
}

TEST_F(newmark, nonlinear_run_stops_without_cutback_or_at_the_step_limit) {
  ASSERT_NO_FATAL_FAILURE(load(pulse_deck));
  control.output_interval = 0;
  int iter_total = 0;
  double res_norm = 0.0;
  int ierr = 0;
  ::testing::internal::CaptureStdout();
  kor::kor_run_newmark_nonlinear(1, 1e-10, iter_total, res_norm, ierr);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(last_error_message(),
            "nonlinear Newmark Newton iteration did not converge; --allow-cutback lets the step be "
            "cut");
  EXPECT_EQ(control.current_step, 1);
  EXPECT_EQ(control.convergence_status_code, kor::convergence_status_failed);
  EXPECT_EQ(control.convergence_failure_code, kor::conv_fail_cutback_limit);
  EXPECT_EQ(control.convergence_failure_reason_id, kor::nfail_min_step);
  EXPECT_EQ(events_from(kor::nl_lifecycle_get_event_count()), (std::vector<int>{50}));

  ASSERT_NO_FATAL_FAILURE(load(one_free_equation + "*DYNAMIC\n0.1, 0.3\n"));
  control.output_interval = 0;
  control.nstep_max = 2;
  ::testing::internal::CaptureStdout();
  kor::kor_run_newmark_nonlinear(5, 1e-10, iter_total, res_norm, ierr);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(last_error_message(), "nonlinear Newmark run stopped before end time");
  EXPECT_EQ(control.current_step, 2);
  EXPECT_EQ(control.convergence_status_code, kor::convergence_status_failed);
  EXPECT_EQ(control.convergence_failure_code, kor::conv_fail_stopped);
  EXPECT_EQ(control.convergence_failure_reason_id, kor::nfail_stopped);
}

TEST_F(newmark, state_that_is_not_finite_fails_the_linear_step_and_is_put_back) {
  ASSERT_NO_FATAL_FAILURE(load(one_free_equation));
  ASSERT_NO_FATAL_FAILURE(free_equation());
  db.global_vectors.v(eq) = std::nan("");
  int iter = 0;
  double res_norm = 0.0;
  int ierr = 0;
  ::testing::internal::CaptureStdout();
  kor::kor_advance_implicit_newmark(0.01, 500, 1e-12, iter, res_norm, ierr);
  ::testing::internal::GetCapturedStdout();
  // Refused by the solver or by the step's own check: never a step done.
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(u(), 0.0);
  EXPECT_TRUE(std::isnan(v()));
  EXPECT_EQ(control.current_step, 0);
}

TEST_F(newmark, nonlinear_step_lands_on_the_same_state_with_or_without_line_search) {
  // One load step of the moving cube; the update rules differ, the
  // converged state may not.
  struct variant {
    bool line_search;
    double min_alpha;
  };
  std::vector<kor::array1<double>> results;
  for (const variant& c : {variant{true, 0.125}, variant{false, 0.125}, variant{true, 1.0}}) {
    ASSERT_NO_FATAL_FAILURE(load(cube_on_base));
    control.use_line_search = c.line_search;
    control.line_search_min_alpha = c.min_alpha;
    control.rayleigh_alpha_mass = 0.5;
    control.rayleigh_beta_stiffness = 1e-3;
    int iter_used = 0;
    double res_norm = 0.0;
    int ierr = -1;
    kor::implicit_newmark_nonlinear_step(0.02, 0.25, 0.5, 20, 1e-12, iter_used, res_norm, ierr);
    ASSERT_EQ(ierr, 0) << last_error_message();
    EXPECT_LE(res_norm, 1e-12 * 5.0); // relative to the 5 N load
    results.push_back(db.global_vectors.u);
  }
  for (std::size_t r = 1; r < results.size(); ++r)
    for (int i = 1; i <= db.ndof; ++i)
      EXPECT_NEAR(results[r](i), results[0](i), 1e-12) << r << " " << i;
}

} // namespace

namespace {

// A 4 x 1 x 1 bar of unit C3D8 bricks clamped at x = 0, pulled along y at
// its tip against a spring to ground, and with Rayleigh
// damping: every term of the linear step's matrix and right-hand side.
std::string damped_bar(const std::string& material, const std::string& dynamic) {
  std::string deck = "*NODE\n";
  for (int i = 0; i <= 4; ++i)
    for (int k = 0; k <= 1; ++k)
      for (int j = 0; j <= 1; ++j) {
        const int id = 1 + i + 5 * (j + 2 * k);
        deck += std::to_string(id) + ", " + std::to_string(i) + ", " + std::to_string(j) + ", " +
                std::to_string(k) + "\n";
      }
  deck += "*ELEMENT, TYPE=C3D8, ELSET=BAR\n";
  for (int i = 0; i < 4; ++i) {
    const int n = 1 + i;
    deck += std::to_string(i + 1) + ", " + std::to_string(n) + ", " + std::to_string(n + 1) +
            ", " + std::to_string(n + 6) + ", " + std::to_string(n + 5) + ", " +
            std::to_string(n + 10) + ", " + std::to_string(n + 11) + ", " +
            std::to_string(n + 16) + ", " + std::to_string(n + 15) + "\n";
  }
  deck += "*NSET, NSET=ROOT\n1, 6, 11, 16\n*NSET, NSET=TIP\n5, 10, 15, 20\n";
  deck += material + "*SOLID SECTION, ELSET=BAR, MATERIAL=MAT\n*BOUNDARY\nROOT, 1, 3\n";
  deck += "*CLOAD\nTIP, 2, 3.0\n" + dynamic;
  return deck;
}

const std::string elastic_mat = "*MATERIAL, NAME=MAT\n*DENSITY\n8.0\n*ELASTIC\n1000.0, 0.25\n";
const std::string plastic_mat =
    "*MATERIAL, NAME=MAT\n*DENSITY\n8.0\n*ELASTIC\n1000.0, 0.25\n*PLASTIC\n5.0, 0.0\n";

} // namespace

// The run keeps its effective matrix while the step stays: one build for a
// run of one step size, a second for a shorter last step, one per step
// where the element stiffness could follow the state (a plastic law). Its
// steps land bit for bit where single steps (each building its own matrix)
// do after the same first step.
TEST_F(newmark, linear_run_builds_its_matrix_once_per_step_size_and_lands_on_the_same_state) {
  struct run_result {
    std::vector<double> u, v, a;
    int builds = 0;
  };
  // The run to the deck's end time, or its first step and then single steps.
  const auto run = [&](const std::string& material, const std::string& dynamic, bool single) {
    run_result r;
    load(damped_bar(material, dynamic));
    control.output_interval = 0;
    control.rayleigh_alpha_mass = 0.3;
    control.rayleigh_beta_stiffness = 2e-3;
    int ierr = 0;
    kor::database_allocate_robin(1, ierr);
    auto& rt = db.robin_table;
    rt.robin_target(1) = "TIP";
    rt.robin_dof(1) = 2;
    rt.robin_stiffness(1) = 40.0;
    rt.robin_damping(1) = 0.0;
    rt.robin_reference(1) = 0.0;
    rt.robin_amp(1) = 0;
    const double end = control.time_end;
    const double dt = control.dt_user;
    if (single) control.time_end = dt;
    int iter = 0;
    double res_norm = 0.0;
    ::testing::internal::CaptureStdout();
    kor::kor_run_implicit_newmark(500, 1e-13, iter, res_norm, ierr);
    EXPECT_EQ(ierr, 0) << last_error_message();
    r.builds = kor::newmark_linear_matrix_builds();
    while (single && control.current_time < end && ierr == 0)
      kor::kor_advance_implicit_newmark(dt, 500, 1e-13, iter, res_norm, ierr);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ierr, 0) << last_error_message();
    const auto& g = db.global_vectors;
    r.u.assign(g.u.begin(), g.u.end());
    r.v.assign(g.v.begin(), g.v.end());
    r.a.assign(g.a.begin(), g.a.end());
    return r;
  };
  const std::string fixed = "*DYNAMIC\n0.125, 1.0\n"; // 8 steps, exact in binary
  const run_result whole = run(elastic_mat, fixed, false);
  EXPECT_EQ(whole.builds, 1);
  EXPECT_EQ(control.current_step, 8);
  const run_result single = run(elastic_mat, fixed, true);
  EXPECT_EQ(control.current_step, 8);
  EXPECT_EQ(whole.u, single.u);
  EXPECT_EQ(whole.v, single.v);
  EXPECT_EQ(whole.a, single.a);
  EXPECT_GT(*std::max_element(whole.u.begin(), whole.u.end()), 1e-3); // the bar moved

  EXPECT_EQ(run(elastic_mat, "*DYNAMIC\n0.25, 0.875\n", false).builds, 2); // 3 x 0.25, 0.125
  EXPECT_EQ(run(plastic_mat, fixed, false).builds, 8);
}
