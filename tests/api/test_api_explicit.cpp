#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "api/kor_api.hpp"
#include "api/kor_api_explicit.hpp"
#include "api/kor_api_stable_dt.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "element/kor_element_internal.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"
#include "output/kor_output_csv.hpp"
#include "output/kor_output_vtk.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

using kor::control;
using kor::db;

constexpr double steel_e = 210000.0;
constexpr double steel_nu = 0.3;
constexpr double steel_rho = 7.85e-9;

// A straight bar of nx unit-cube C3D8 elements along x, one elastic material,
// and ncload concentrated loads (filled by the test). Nodes 4i+1..4i+4 lie on
// the cross-section x = i.
void make_bar(int nx, int ncload, double nu = steel_nu) {
  int ierr = 0;
  kor::database_finalize(ierr);
  const int nnode = 4 * (nx + 1);
  kor::database_allocate_model(nnode, nx, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, ncload, 0, ierr);
  ASSERT_EQ(ierr, 0);
  const double yz[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i <= nx; ++i)
    for (int k = 0; k < 4; ++k) {
      const int n = 4 * i + k + 1;
      db.node_table.node_id_ext(n) = n;
      db.node_table.coord0(1, n) = i;
      db.node_table.coord0(2, n) = yz[k][0];
      db.node_table.coord0(3, n) = yz[k][1];
    }
  for (int e = 1; e <= nx; ++e) {
    const int a = 4 * (e - 1);
    // Corners ordered so that the natural axes are right-handed (positive Jacobian).
    const int conn[8] = {a + 1, a + 5, a + 6, a + 2, a + 4, a + 8, a + 7, a + 3};
    db.element_table.elem_id_ext(e) = e;
    db.element_table.elem_type(e) = "C3D8";
    db.element_table.elem_nnode(e) = 8;
    db.element_table.elem_mat(e) = 1;
    db.element_table.elem_sec(e) = 1;
    for (int k = 0; k < 8; ++k)
      db.element_table.elem_conn(k + 1, e) = conn[k];
  }
  db.material_table.mat_name(1) = "STEEL";
  db.material_table.mat_plastic_model(1) = "ELASTIC";
  db.material_table.mat_density(1) = steel_rho;
  db.material_table.mat_e(1) = steel_e;
  db.material_table.mat_nu(1) = nu;
  db.section_table.section_type(1) = "SOLID";
  db.section_table.section_material_name(1) = "STEEL";
  kor::database_assign_dofs(ierr);
  ASSERT_EQ(ierr, 0);
}

// Loads the four end nodes (x = nx) with F/4 each in x.
void load_end(int nx, double force) {
  for (int k = 1; k <= 4; ++k) {
    db.concentrated_load_table.cload_target(k) = std::to_string(4 * nx + k);
    db.concentrated_load_table.cload_dof(k) = 1;
    db.concentrated_load_table.cload_value(k) = force / 4.0;
    db.concentrated_load_table.cload_amp(k) = 0;
  }
}

// A bar of nx bricks loaded at its end by force, set for a run of nsteps
// given steps of ratio x the stable estimate, without output.
void prepare_loaded_bar_run(int nx, double force, double ratio, int nsteps) {
  make_bar(nx, 4);
  load_end(nx, force);
  int ierr = 0;
  kor::kor_set_output_interval(0, ierr);
  double dt_stable = 0.0;
  kor::kor_estimate_stable_dt(dt_stable, ierr);
  ASSERT_EQ(ierr, 0);
  control.current_time = 0.0;
  control.current_step = 0;
  control.dt_user = ratio * dt_stable;
  control.use_user_dt = true;
  control.time_end = nsteps * control.dt_user;
}

double dilatational_wave_speed(double e, double nu, double rho) {
  const double lambda = e * nu / ((1.0 + nu) * (1.0 - 2.0 * nu));
  const double mu = e / (2.0 * (1.0 + nu));
  return std::sqrt((lambda + 2.0 * mu) / rho);
}

// The facade opens korvane.log in the working directory: run inside a fresh one.
class api_explicit : public kor_test::facade_session {};

TEST_F(api_explicit, stable_step_of_a_unit_hexahedron_is_safety_times_two_over_its_top_frequency) {
  // A lone unit C3D8 with its mass lumped to the corners: 2 / omega_max is
  // 0.734 h / c, below the edge transit time h / c.
  make_bar(1, 0);
  double dt = -1.0;
  int ierr = -1;
  kor::kor_estimate_stable_dt(dt, ierr);
  ASSERT_EQ(ierr, 0);
  const double c = dilatational_wave_speed(steel_e, steel_nu, steel_rho);
  EXPECT_NEAR(c, 6.001e6, 1e3);
  EXPECT_NEAR(dt, 0.8 * 0.734 / c, 0.01 * dt);
  EXPECT_EQ(control.dt_stable, dt);
  const double dt0 = dt;

  // The current configuration counts: stretching the bar to twice its length
  // along x leaves the unit edges in y and z the shortest.
  for (int n = 1; n <= db.nnode; ++n)
    db.global_vectors.u(db.dof_table.dof_id(1, n)) = db.node_table.coord0(1, n);
  kor::kor_estimate_stable_dt(dt, ierr);
  EXPECT_NEAR(dt, dt0, 1e-12 * dt);
  // Squeezing it to a quarter makes the x edges the shortest.
  for (int n = 1; n <= db.nnode; ++n)
    db.global_vectors.u(db.dof_table.dof_id(1, n)) = -0.75 * db.node_table.coord0(1, n);
  kor::kor_estimate_stable_dt(dt, ierr);
  EXPECT_NEAR(dt, 0.25 * dt0, 1e-12 * dt);
}

TEST_F(api_explicit, stable_step_refuses_bad_materials_and_returns_zero_without_active_elements) {
  struct bad_case {
    double e, nu, rho;
    int mat;
    std::string message;
  };
  const bad_case cases[] = {
      {steel_e, 0.5, steel_rho, 1, "stable time step found invalid Poisson ratio"},
      {steel_e, -1.0, steel_rho, 1, "stable time step found invalid Poisson ratio"},
      {steel_e, steel_nu, 0.0, 1, "stable time step requires positive density"},
      {-1.0, steel_nu, steel_rho, 1, "stable time step requires positive elastic modulus"},
      {steel_e, steel_nu, steel_rho, 2, "stable time step found invalid material index"},
  };
  for (const bad_case& c : cases) {
    make_bar(1, 0);
    db.material_table.mat_e(1) = c.e;
    db.material_table.mat_nu(1) = c.nu;
    db.material_table.mat_density(1) = c.rho;
    db.element_table.elem_mat(1) = c.mat;
    double dt = -1.0;
    int ierr = 0;
    kor::kor_estimate_stable_dt(dt, ierr);
    EXPECT_EQ(ierr, kor::kor_err_material) << c.message;
    EXPECT_EQ(kor_test::last_error_message(), c.message);
    EXPECT_EQ(dt, 0.0);
  }
  make_bar(2, 0);
  db.element_table.elem_status(1) = 1;
  db.element_table.elem_status(2) = 1;
  double dt = -1.0;
  int ierr = -1;
  kor::kor_estimate_stable_dt(dt, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(dt, 0.0);
  control.time_end = 1.0;
  kor::kor_run_explicit(ierr);
  EXPECT_EQ(kor_test::last_error_message(), "explicit run requires a positive time step");
}

TEST_F(api_explicit, steps_are_shortened_to_end_time_and_output_follows_the_interval) {
  struct run_case {
    double time_end, dt;
    int nstep_max, interval;
    int code;
    std::vector<int> output_steps;
    double final_time;
  };
  const run_case cases[] = {
      {1.0, 0.3, 0, 1, 0, {0, 1, 2, 3, 4}, 1.0},
      {1.0, 0.3, 2, 1, kor::kor_err_solver, {0, 1, 2}, 0.6},
      {1.2, 0.1, 0, 5, 0, {0, 5, 10, 12}, 1.2},
      {1.0, 0.3, 0, 0, 0, {}, 1.0},
      // The remaining 1e-13 after the last full step is within the tolerance.
      {1.0 + 1e-13, 0.5, 0, 1, 0, {0, 1, 2}, 1.0},
  };
  for (const run_case& c : cases) {
    make_bar(1, 0);
    // A material slow enough for steps of tenths of a second (its stable
    // estimate is above them): the step count is what is tested here.
    db.material_table.mat_density(1) = 1e8;
    int ierr = 0;
    control.current_time = 0.0;
    control.current_step = 0;
    control.time_end = c.time_end;
    control.dt_user = c.dt;
    control.use_user_dt = true;
    control.nstep_max = c.nstep_max;
    kor::kor_set_output_interval(c.interval, ierr);
    ASSERT_EQ(ierr, 0);
    // What reading a new deck does to the writers.
    kor::output_csv_reset();
    kor::output_vtu_reset();
    kor::kor_run_explicit(ierr);
    SCOPED_TRACE("end " + std::to_string(c.time_end) + " interval " + std::to_string(c.interval));
    EXPECT_EQ(ierr, c.code) << kor_test::last_error_message();
    if (c.code != 0) {
      EXPECT_EQ(kor_test::last_error_message(), "explicit run stopped before end time");
    }
    EXPECT_NEAR(control.current_time, c.final_time, 1e-12);
    EXPECT_EQ(kor::output_vtu_series_count(), static_cast<int>(c.output_steps.size()));
    for (int s : c.output_steps)
      EXPECT_TRUE(std::filesystem::exists(
          "nodes_" + std::string(8 - std::to_string(s).size(), '0') + std::to_string(s) + ".csv"))
          << "step " << s;
    for (const auto& entry : std::filesystem::directory_iterator("."))
      if (entry.path().extension() == ".csv" || entry.path().extension() == ".vtu")
        std::filesystem::remove(entry.path());
  }
}

TEST_F(api_explicit, first_step_from_rest_follows_the_central_difference_formulas) {
  make_bar(1, 4);
  load_end(1, 400.0);
  int ierr = 0;
  kor::kor_compute_lumped_mass(ierr);
  ASSERT_EQ(ierr, 0);
  const double dt = 1e-8;
  kor::kor_advance_explicit(dt, ierr);
  ASSERT_EQ(ierr, 0);
  const int eq = db.dof_table.dof_id(1, 5);
  const double m = db.global_vectors.mass_diag(eq);
  EXPECT_NEAR(m, steel_rho / 8.0, 1e-12 * m);
  const double f = 100.0;
  EXPECT_NEAR(db.global_vectors.a(eq), f / m, 1e-12 * f / m);
  EXPECT_NEAR(db.global_vectors.vhalf(eq), 0.5 * dt * f / m, 1e-12 * dt * f / m);
  EXPECT_NEAR(db.global_vectors.u(eq), 0.5 * dt * dt * f / m, 1e-12 * dt * dt * f / m);
  EXPECT_NEAR(db.global_vectors.v(eq), dt * f / m, 1e-12 * dt * f / m);
  EXPECT_EQ(control.current_step, 1);
  EXPECT_EQ(control.current_time, dt);

  // A zero mass stops the next step before anything moves.
  db.global_vectors.mass_diag(eq) = 0.0;
  const double u_before = db.global_vectors.u(eq);
  kor::kor_advance_explicit(dt, ierr);
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(kor_test::last_error_message(), "non-positive lumped mass in explicit step");
  EXPECT_EQ(db.global_vectors.u(eq), u_before);
  EXPECT_EQ(control.current_step, 1);
}

TEST_F(api_explicit, free_bar_under_constant_end_load_gains_momentum_force_times_time) {
  const int nx = 4;
  const double force = 1000.0;
  const int nsteps = 200;
  prepare_loaded_bar_run(nx, force, 0.5, nsteps);
  int ierr = 0;
  kor::kor_run_explicit(ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  EXPECT_EQ(control.current_step, nsteps);
  double px = 0.0;
  double py = 0.0;
  double mass = 0.0;
  for (int n = 1; n <= db.nnode; ++n) {
    const int ex = db.dof_table.dof_id(1, n);
    px += db.global_vectors.mass_diag(ex) * db.global_vectors.v(ex);
    py += db.global_vectors.mass_diag(ex) * db.global_vectors.v(db.dof_table.dof_id(2, n));
    mass += db.global_vectors.mass_diag(ex);
  }
  const double impulse = force * control.current_time;
  EXPECT_NEAR(mass, steel_rho * nx, 1e-12 * mass);
  EXPECT_NEAR(px, impulse, 1e-9 * impulse);
  EXPECT_NEAR(py, 0.0, 1e-9 * impulse);
  // The bar is deformed: the load end has moved more than a rigid bar would.
  const double rigid = 0.5 * force / mass * control.current_time * control.current_time;
  EXPECT_GT(db.global_vectors.u(db.dof_table.dof_id(1, 4 * nx + 1)), rigid);
}

// A given step is judged against the stable estimate: below it the run is
// quiet; above it the run warns with both steps and, once the energy balance
// breaks, stops at that step with the steps before it kept; 10 or more times
// above it the run is refused before its first step.
TEST_F(api_explicit, given_step_above_the_stable_one_warns_stops_on_made_energy_or_is_refused) {
  for (const double ratio : {0.5, 5.0, 100.0}) {
    SCOPED_TRACE(ratio);
    prepare_loaded_bar_run(1, 400.0, ratio, 1000);
    int ierr = 0;
    ::testing::internal::CaptureStdout();
    kor::kor_run_explicit(ierr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const bool warned = out.find("[WARNING] explicit time step ") != std::string::npos &&
                        out.find(" is above the stable estimate ") != std::string::npos;
    EXPECT_EQ(warned, ratio > 1.0 && ratio < 10.0) << out;
    if (ratio < 1.0) {
      EXPECT_EQ(ierr, 0) << kor_test::last_error_message();
      EXPECT_EQ(control.current_step, 1000);
      continue;
    }
    if (ratio >= 10.0) {
      EXPECT_EQ(ierr, kor::kor_err_input);
      const std::string message = kor_test::last_error_message();
      EXPECT_EQ(message.rfind("explicit time step ", 0), 0u) << message;
      EXPECT_NE(message.find(" is 10 or more times the stable estimate "), std::string::npos)
          << message;
      EXPECT_EQ(control.current_step, 0);
      continue;
    }
    // The balance breaks long before the state stops being finite.
    EXPECT_EQ(ierr, kor::kor_err_solver);
    const std::string message = kor_test::last_error_message();
    const std::string head = "explicit energy balance fails at step " +
                             std::to_string(control.current_step) + ": kinetic ";
    EXPECT_EQ(message.rfind(head, 0), 0u) << message;
    EXPECT_NE(message.find(", energy made "), std::string::npos) << message;
    EXPECT_GE(control.current_step, 2);
    EXPECT_LT(control.current_step, 100);
    EXPECT_NEAR(control.current_time, control.current_step * control.dt_user,
                1e-9 * control.current_time);
  }
}

// Energy made slowly, from nothing: a free bar moving rigidly whose
// velocities are raised by 0.2 % after every step, no force doing work. The
// guard lets the made energy (kinetic now less at the start) pass while it
// is under 5 % of the largest energy and stops the run at the first step
// whose made energy is above it, long before it reaches 50 %.
TEST_F(api_explicit, energy_guard_stops_at_the_first_step_that_made_five_percent) {
  prepare_loaded_bar_run(2, 0.0, 0.5, 1000);
  int ierr = 0;
  kor::kor_compute_lumped_mass(ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  kor::global_vectors& g = db.global_vectors;
  for (int i = 1; i <= db.ndof; ++i)
    g.v(i) = 1000.0;
  auto kinetic = [&](const kor::array1<double>& vel) {
    double k = 0.0;
    for (int i = 1; i <= db.ndof; ++i)
      k += 0.5 * g.mass_diag(i) * vel(i) * vel(i);
    return k;
  };
  const double ke0 = kinetic(g.v);
  int expected_step = 0;
  double made_share = 0.0;
  for (int step = 1; step <= 200 && ierr == 0; ++step) {
    // Each step judges the balance of the state it starts from (the steps
    // done so far), from the velocity it starts with.
    const double ke = step == 1 ? ke0 : kinetic(g.vhalf);
    made_share = (ke - ke0) / ke;
    if (expected_step == 0 && made_share > 0.05) expected_step = step;
    kor::kor_advance_explicit(control.dt_user, ierr);
    if (ierr != 0) break;
    for (int i = 1; i <= db.ndof; ++i) {
      g.vhalf(i) *= 1.002;
      g.v(i) *= 1.002;
    }
  }
  ASSERT_GT(expected_step, 10) << kor_test::last_error_message();
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(control.current_step + 1, expected_step) << kor_test::last_error_message();
  EXPECT_LT(made_share, 0.06);
  EXPECT_EQ(kor_test::last_error_message().rfind(
                "explicit energy balance fails at step " + std::to_string(control.current_step),
                0),
            0u)
      << kor_test::last_error_message();
}

// A free bar pulled at one end by a constant force: the guard's works are
// the closed forms (external F . u of the loaded nodes, internal 1/2 u . fint
// of the linear bar, kinetic 1/2 m v^2) and they balance.
TEST_F(api_explicit, energy_guard_balances_the_closed_forms_of_a_pulled_bar) {
  const int nx = 4;
  const double force = 400.0;
  prepare_loaded_bar_run(nx, force, 0.5, 400);
  int ierr = 0;
  kor::kor_run_explicit(ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  // The last balance is that of the last step's start, u_n = u - dt vhalf.
  const kor::global_vectors& g = db.global_vectors;
  const double dt = control.dt_user;
  double external = 0.0;
  double internal = 0.0;
  double kinetic = 0.0;
  for (int n = 1; n <= db.nnode; ++n)
    for (int c = 1; c <= 3; ++c) {
      const int i = db.dof_table.dof_id(c, n);
      const double un = g.u(i) - dt * g.vhalf(i);
      const double vn = g.vhalf(i) - 0.5 * dt * g.a(i);
      if (c == 1 && n > 4 * nx) external += 0.25 * force * un;
      internal += 0.5 * un * g.fint(i);
      kinetic += 0.5 * g.mass_diag(i) * vn * vn;
    }
  const kor::explicit_energies e = kor::explicit_energy_balance();
  EXPECT_NEAR(e.external, external, 1e-9 * external);
  EXPECT_NEAR(e.internal, internal, 1e-3 * internal);
  EXPECT_NEAR(e.kinetic, kinetic, 1e-9 * kinetic);
  EXPECT_EQ(e.contact, 0.0);
  EXPECT_EQ(e.kinetic0, 0.0);
  // Within a tenth of the strain energy: most of the work goes into flight.
  EXPECT_NEAR(e.kinetic + e.internal, e.external, 0.1 * internal);
}

TEST_F(api_explicit, undamped_bar_released_from_a_stretch_keeps_its_energy_over_ten_periods) {
  const int nx = 10;
  make_bar(nx, 0, 0.0);
  int ierr = 0;
  kor::kor_compute_lumped_mass(ierr);
  ASSERT_EQ(ierr, 0);
  const double strain = 1e-4;
  for (int n = 1; n <= db.nnode; ++n)
    db.global_vectors.u(db.dof_table.dof_id(1, n)) =
        strain * (db.node_table.coord0(1, n) - 0.5 * nx);
  double dt_stable = 0.0;
  kor::kor_estimate_stable_dt(dt_stable, ierr);
  // Leapfrog's energy error grows with (omega dt)^2 of the highest mode the
  // release excites: a quarter of the stable step keeps it well below 1%.
  const double dt = 0.25 * dt_stable;
  // Fundamental axial mode of a free-free bar (nu = 0): period 2 L / c.
  const double period = 2.0 * nx / std::sqrt(steel_e / steel_rho);
  const int nsteps = static_cast<int>(std::ceil(10.0 * period / dt));
  const kor::global_vectors& g = db.global_vectors;
  auto energy_at_step_start = [&]() {
    // After a step, fint and a belong to the start state u_n = u - dt vhalf;
    // its synchronous velocity is vhalf - dt/2 a.
    double e = 0.0;
    for (int i = 1; i <= db.ndof; ++i) {
      const double un = g.u(i) - dt * g.vhalf(i);
      const double vn = g.vhalf(i) - 0.5 * dt * g.a(i);
      e += 0.5 * un * g.fint(i) + 0.5 * g.mass_diag(i) * vn * vn;
    }
    return e;
  };
  kor::kor_advance_explicit(dt, ierr);
  ASSERT_EQ(ierr, 0);
  const double e0 = energy_at_step_start();
  const double elastic = 0.5 * steel_e * strain * strain * nx;
  EXPECT_NEAR(e0, elastic, 1e-3 * elastic);
  double emin = e0;
  double emax = e0;
  double kmax = 0.0;
  for (int s = 1; s < nsteps; ++s) {
    kor::kor_advance_explicit(dt, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    const double e = energy_at_step_start();
    emin = std::fmin(emin, e);
    emax = std::fmax(emax, e);
    double k = 0.0;
    for (int i = 1; i <= db.ndof; ++i)
      k += 0.5 * g.mass_diag(i) * g.v(i) * g.v(i);
    kmax = std::fmax(kmax, k);
  }
  EXPECT_LT((emax - emin) / e0, 0.01);
  // The energy really travels between strain and motion.
  EXPECT_GT(kmax, 0.5 * e0);
}

} // namespace

namespace {

// A free steel block of 20 x 20 x 5 mm in 4 x 4 x 1 C3D8 whose top face is
// moved in x by 15 mm times the amplitude DRAG (its pairs of time and
// value), run at 2.5e-7 s to 1.7e-3 s.
std::string dragged_block_deck(const std::string& amplitude) {
  std::string d = "*NODE\n";
  const auto node = [](int i, int j, int k) { return 1 + i + 5 * (j + 5 * k); };
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= 4; ++j)
      for (int i = 0; i <= 4; ++i)
        d += std::to_string(node(i, j, k)) + ", " + std::to_string(5 * i) + ".0, " +
             std::to_string(5 * j) + ".0, " + std::to_string(5 * k) + ".0\n";
  d += "*ELEMENT, TYPE=C3D8, ELSET=BLOCK\n";
  int e = 0;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      d += std::to_string(++e);
      for (const int n : {node(i, j, 0), node(i + 1, j, 0), node(i + 1, j + 1, 0),
                          node(i, j + 1, 0), node(i, j, 1), node(i + 1, j, 1),
                          node(i + 1, j + 1, 1), node(i, j + 1, 1)})
        d += ", " + std::to_string(n);
      d += "\n";
    }
  return d + "*NSET, NSET=TOP, GENERATE\n26, 50, 1\n"
             "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n"
             "*SOLID SECTION, ELSET=BLOCK, MATERIAL=STEEL\n"
             "*AMPLITUDE, NAME=DRAG\n" +
         amplitude + "\n*BOUNDARY, AMPLITUDE=DRAG\nTOP, 1, 1, 15.0\n*DYNAMIC\n2.5e-7, 1.7e-3\n";
}

std::string number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

// Ten segments of 1e-5 s whose rates rise 1, 2, .., 10 times 0.06, then
// that last rate to the end.
std::string segmented_ramp() {
  std::string a = "0.0, 0.0";
  double value = 0.0;
  for (int k = 1; k <= 10; ++k) {
    value += 0.06 * k * 1e-5;
    a += ", " + number(k * 1e-5) + ", " + number(value);
  }
  return a + ", 1.7e-3, " + number(value + 0.6 * (1.7e-3 - 1e-4));
}

} // namespace

// The support gives the energy of a sound drag whose motion starts late,
// stops, or changes rate at amplitude breakpoints: the run completes, and
// the supports' work is the kinetic energy and the work of the internal
// forces to 1e-6 of it but for what the free equations' central difference
// leaves at the step, m (dt a)^2 / 8 (the guard's measure of a run that
// diverges, here a thousandth of the work or less). A support that jumps
// from rest to v gives its own mass m v^2 / 2 at that step, as its
// reaction's work says, also at the model's first step.
TEST_F(api_explicit, a_support_that_starts_late_stops_or_changes_rate_makes_no_energy) {
  const std::pair<const char*, std::string> ramps[] = {
      {"late start", "0.0, 0.0, 2.0e-4, 0.0, 1.7e-3, 0.001"},
      // From the first step on: the guard's first step books the support's
      // forces with the rest.
      {"constant speed from the start", "0.0, 0.0, 1.7e-3, 0.001"},
      {"ramp that stops", "0.0, 0.0, 1.5e-3, 0.001, 1.7e-3, 0.001"},
      {"segmented ramp", segmented_ramp()},
  };
  const double dt = 2.5e-7;
  for (const auto& [name, ramp] : ramps) {
    SCOPED_TRACE(name);
    int ierr = 0;
    kor::kor_finalize(ierr);
    kor::kor_initialize(ierr);
    ASSERT_NO_FATAL_FAILURE(read_and_build(dragged_block_deck(ramp)));
    kor::kor_set_output_interval(0, ierr);
    ASSERT_NO_FATAL_FAILURE(run_explicit_to(1.7e-3));
    EXPECT_EQ(control.current_step, 6800);
    const kor::explicit_energies e = kor::explicit_energy_balance();
    const double made = e.kinetic + e.internal - e.external - e.contact - e.reaction - e.kinetic0;
    // The free equations' share at the last balance (the top's x is held).
    double free_share = 0.0;
    for (int n = 1; n <= db.nnode; ++n)
      for (int c = 1; c <= 3; ++c) {
        if (c == 1 && db.node_table.node_id_ext(n) > 25) continue;
        const int i = db.dof_table.dof_id(c, n);
        const double x = dt * db.global_vectors.a(i);
        free_share += db.global_vectors.mass_diag(i) * x * x / 8.0;
      }
    EXPECT_GT(e.reaction, 0.0);
    EXPECT_EQ(e.external, 0.0);
    EXPECT_NEAR(made, free_share, 1e-6 * e.reaction)
        << "kinetic " << e.kinetic << " internal " << e.internal << " reaction " << e.reaction;
    EXPECT_LT(made, 2e-3 * (e.reaction + e.kinetic0));
  }
}
