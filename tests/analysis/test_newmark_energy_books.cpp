// What the Newmark energy guard books: the work of a perfectly plastic
// point's internal forces, Rayleigh damping under a moving support, the
// contact forces the linear step holds over its steps, and the depth limit
// of a closed pair.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "analysis/kor_solver_newmark.hpp"
#include "api/kor_api.hpp"
#include "api/kor_api_implicit.hpp"
#include "base/kor_control.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/csv_table.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

using kor_test::read_file;
using kor_test::run_program;
using kor_test::temp_dir;

// nx 10 mm C3D8 of steel (E 210000, nu 0.3, density 7.85e-9) along x on the
// symmetry rollers, J2 from 250 with the rows given, 10000 N in x on each
// node of the far end (400 MPa against 250) from rest.
std::string plastic_pull(int nx, const std::string& dt, const std::string& end,
                         const std::string& rows) {
  std::ostringstream d;
  d << "*NODE\n";
  const char* yz[4] = {"0.0, 0.0", "10.0, 0.0", "10.0, 10.0", "0.0, 10.0"};
  for (int i = 0; i <= nx; ++i)
    for (int k = 0; k < 4; ++k)
      d << 4 * i + k + 1 << ", " << 10 * i << ".0, " << yz[k] << "\n";
  d << "*ELEMENT, TYPE=C3D8, ELSET=BAR\n";
  for (int e = 0; e < nx; ++e) {
    const int a = 4 * e;
    d << e + 1 << ", " << a + 1 << ", " << a + 5 << ", " << a + 6 << ", " << a + 2 << ", "
      << a + 4 << ", " << a + 8 << ", " << a + 7 << ", " << a + 3 << "\n";
  }
  d << "*NSET, NSET=X0\n1, 2, 3, 4\n*NSET, NSET=TIP\n";
  const int tip = 4 * nx + 1;
  d << tip << ", " << tip + 1 << ", " << tip + 2 << ", " << tip + 3 << "\n*NSET, NSET=Y0\n";
  for (int i = 0; i <= nx; ++i) d << 4 * i + 1 << ", " << 4 * i + 4 << "\n";
  d << "*NSET, NSET=Z0\n";
  for (int i = 0; i <= nx; ++i) d << 4 * i + 1 << ", " << 4 * i + 2 << "\n";
  d << "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n*PLASTIC\n" << rows
    << "\n*SOLID SECTION, ELSET=BAR, MATERIAL=STEEL\n*BOUNDARY\nX0, 1, 1\nY0, 2, 2\nZ0, 3, 3\n"
       "*CLOAD\nTIP, 1, 10000.0\n*DYNAMIC\n"
    << dt << ", " << end << "\n";
  return d.str();
}

// Kinetic energy of the nodes file of a pull of nx elements (lumped mass:
// an eighth of an element's per node and element).
double pull_kinetic(const kor_test::csv_table& nodes, int nx) {
  const double m = 7.85e-9 * 1000.0 / 8.0;
  double ke = 0.0;
  for (std::size_t i = 0; i < nodes.rows.size(); ++i) {
    const int layer = (static_cast<int>(nodes.value(i, "node_id")) - 1) / 4;
    const double share = layer == 0 || layer == nx ? m : 2.0 * m;
    for (const char* c : {"vx", "vy", "vz"})
      ke += 0.5 * share * nodes.value(i, c) * nodes.value(i, c);
  }
  return ke;
}

double largest_energy(const std::string& out) {
  const std::size_t line = out.find("energy balance: largest energy made ");
  const std::size_t of = out.find(" of ", line);
  return line == std::string::npos ? -1.0 : std::stod(out.substr(of + 4));
}

// One element pulled past yield with no hardening: the balance of the state
// itself (kinetic energy, the elastic energy of the stress, 250 x eqps x V,
// less F u) makes 8.25 once the point has yielded, which the trapezoid of
// the motion cannot see; the guard books the same work within 1 % of the
// run's energy (the end tangents' correction once booked 13.5 to 79.8 and
// stopped the run at step 5), and with a small hardening as without.
TEST(newmark_energy_books, a_perfectly_plastic_pull_passes_on_the_balance_of_its_state) {
  for (const char* rows : {"250.0, 0.0", "250.0, 0.0\n252.5, 0.01"}) {
    SCOPED_TRACE(rows);
    temp_dir dir;
    dir.write("pull.inp", plastic_pull(1, "1e-6", "1e-4", rows));
    const auto r = run_program({"pull.inp", "--implicit-newmark-nonlinear", "--output-dir", "out"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const double share = kor_test::newmark_energy_made_share(r.out);
    const double scale = largest_energy(r.out);
    ASSERT_GT(scale, 0.0) << r.out;
    double state_made = 0.0;
    const double e = 210000.0, nu = 0.3, v = 1000.0;
    for (int s = 1; s <= 100; ++s) {
      const kor_test::csv_table nodes(read_file(dir.path() / "out" / kor_test::step_file("nodes", s)));
      const kor_test::csv_table el(read_file(dir.path() / "out" / kor_test::step_file("elements", s)));
      double work = 0.0;
      for (std::size_t i = 0; i < nodes.rows.size(); ++i)
        if (nodes.value(i, "node_id") > 4.0) work += 10000.0 * nodes.value(i, "ux");
      const double a = el.value(0, "s11"), b = el.value(0, "s22"), c = el.value(0, "s33");
      const double shear = el.value(0, "s12") * el.value(0, "s12") +
                           el.value(0, "s13") * el.value(0, "s13") +
                           el.value(0, "s23") * el.value(0, "s23");
      const double elastic = v / (2.0 * e) *
                             (a * a + b * b + c * c - 2.0 * nu * (a * b + b * c + a * c) +
                              2.0 * (1.0 + nu) * shear);
      // The flow stress the point stood at: 250 and on along the curve.
      const double eqps = el.value(0, "eqps");
      const double flow = std::string(rows).size() > 12 ? 250.0 + 125.0 * eqps : 250.0;
      const double made = pull_kinetic(nodes, 1) + elastic + flow * eqps * v - work;
      state_made = std::fmax(state_made, made);
    }
    EXPECT_GT(state_made, 1.0);
    EXPECT_LT(std::fabs(share * scale - state_made), 0.01 * scale) << r.out;
    EXPECT_NEAR(share * scale, state_made, 0.01 * state_made) << r.out;
    EXPECT_LT(share, 0.01) << r.out;
  }
}

// Ten such elements were stopped at step 43 though their kinetic energy at
// 40 us is that of a run ten times finer to 0.4 %: they run to the end.
TEST(newmark_energy_books, ten_perfectly_plastic_elements_run_as_a_finer_step_does) {
  temp_dir dir;
  dir.write("coarse.inp", plastic_pull(10, "1e-6", "1e-4", "250.0, 0.0"));
  dir.write("fine.inp", plastic_pull(10, "1e-7", "4e-5", "250.0, 0.0"));
  const auto coarse = run_program(
      {"coarse.inp", "--implicit-newmark-nonlinear", "--output-dir", "c", "--output-interval", "40"},
      dir.path());
  ASSERT_EQ(coarse.exit_code, 0) << coarse.out;
  EXPECT_LT(kor_test::newmark_energy_made_share(coarse.out), 0.01) << coarse.out;
  const auto fine = run_program(
      {"fine.inp", "--implicit-newmark-nonlinear", "--output-dir", "f", "--output-interval", "400"},
      dir.path());
  ASSERT_EQ(fine.exit_code, 0) << fine.out;
  const double kc = pull_kinetic(kor_test::csv_table(read_file(dir.path() / "c" / kor_test::step_file("nodes", 40))), 10);
  const double kf = pull_kinetic(kor_test::csv_table(read_file(dir.path() / "f" / kor_test::step_file("nodes", 400))), 10);
  EXPECT_NEAR(kc / kf, 1.0, 0.01);
}

// The pulls above run through the facade: the guard's balance at the end
// against that of the state alone, each point's own (the elements' mean
// stress, which the output holds, has less elastic energy than their points
// where a wave front crosses them).
class plastic_pull_state : public kor_test::facade_session {
 protected:
  // The deck run to end by nonlinear Newmark on threads threads, after the
  // facade started again; the run's status, its console text in out_.
  int run(const std::string& deck, int threads) {
    int ierr = 0;
    kor::kor_finalize(ierr);
    kor::kor_initialize(ierr);
    read_and_build(deck);
    kor::kor_set_output_interval(0, ierr);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    int iter = 0;
    double res = 0.0;
    ::testing::internal::CaptureStdout();
    kor::kor_run_newmark_nonlinear(25, 1e-10, iter, res, ierr);
    out_ = ::testing::internal::GetCapturedStdout();
    omp_set_num_threads(saved);
    return ierr;
  }
  // The pull's material and load: the steel's, or a soil's at its tension
  // cut-off t (flowing along x at sigma_xx = t).
  struct pull_law {
    double young = 210000.0, density = 7.85e-9, load = 10000.0, hardening = 0.0, cut_off = 0.0;
  };
  // Kinetic energy (lumped eighths of the elements' masses), each point's
  // elastic energy and flow work (250 q + H q^2 / 2 per unit volume, or t
  // times its plastic strain along x at the cut-off) over its eighth of the
  // element, less the tip loads' work.
  double state_made(int nx, const pull_law& law) const {
    const kor::model_database& db = kor::db;
    const double e = law.young, nu = 0.3, v = 1000.0 / 8.0, m = law.density * v;
    double made = 0.0;
    for (int node = 1; node <= db.nnode; ++node) {
      const int layer = (db.node_table.node_id_ext(node) - 1) / 4;
      const double share = layer == 0 || layer == nx ? m : 2.0 * m;
      for (int c = 1; c <= 3; ++c) {
        const int eq = db.dof_table.dof_id(c, node);
        if (eq < 1) continue;
        const double vel = db.global_vectors.v(eq);
        made += 0.5 * share * vel * vel;
        if (layer == nx && c == 1) made -= law.load * db.global_vectors.u(eq);
      }
    }
    const kor::integration_point_state& ip = db.integration_point_state;
    for (int el = 1; el <= db.nelem; ++el)
      for (int p = 0; p < 8; ++p) {
        const double* s = ip.stress.col(ip.elem_gp_start(el) + p);
        const double* state = ip.statev.col(ip.elem_gp_start(el) + p);
        const double q = state[0];
        const double flow = law.cut_off > 0.0 ? law.cut_off * state[4]
                                              : 250.0 * q + 0.5 * law.hardening * q * q;
        const double normal = s[0] * s[0] + s[1] * s[1] + s[2] * s[2] -
                              2.0 * nu * (s[0] * s[1] + s[1] * s[2] + s[0] * s[2]);
        const double shear = s[3] * s[3] + s[4] * s[4] + s[5] * s[5];
        made += v * ((normal + 2.0 * (1.0 + nu) * shear) / (2.0 * e) + flow);
      }
    return made;
  }
  static double guard_made() {
    const kor::newmark_energies b = kor::newmark_energy_balance();
    return b.kinetic + b.strain + b.damping - b.external - b.contact - b.support - b.kinetic0;
  }
  std::string out_;
};

// The guard books what each point's return did: its elastic energy and its
// flow work, the hardening's by the flow stress's trapezoid. One and ten
// perfectly plastic elements, one that hardens (H 250) and a Mohr-Coulomb
// soil (E 10000, c 10, phi 30, cut-off 5, 200 N on each far node) make
// within 1 % what their state makes (which the trapezoid of the motion
// alone books as nothing), and pass; at 5e-5, where the one element's state
// makes 8.8 % of the run's energy at its yielding step, the run stops there.
TEST_F(plastic_pull_state, the_guard_makes_what_the_state_makes) {
  struct pull {
    int nx;
    const char* dt;
    const char* rows; // J2 rows, or none for the soil
    pull_law law;
    bool passes;
  };
  const pull_law steel, hardening{210000.0, 7.85e-9, 10000.0, 250.0, 0.0},
      soil{10000.0, 2.0e-9, 200.0, 0.0, 5.0};
  for (const pull& c : {pull{1, "1e-6", "250.0, 0.0", steel, true},
                        pull{1, "1e-6", "250.0, 0.0\n252.5, 0.01", hardening, true},
                        pull{10, "1e-6", "250.0, 0.0", steel, true},
                        pull{1, "2e-6", "", soil, true},
                        pull{1, "5e-5", "250.0, 0.0", steel, false}}) {
    SCOPED_TRACE(std::to_string(c.nx) + " " + c.dt + " " + c.rows);
    std::string deck = plastic_pull(c.nx, c.dt, c.law.cut_off > 0.0 ? "2e-4" : "1e-4", c.rows);
    if (c.law.cut_off > 0.0) {
      const auto swap = [&](const std::string& from, const std::string& to) {
        deck.replace(deck.find(from), from.size(), to);
      };
      swap("*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n*PLASTIC\n\n",
           "*DENSITY\n2.0e-9\n*ELASTIC\n10000.0, 0.3\n*MOHR COULOMB\n30.0, 10.0, 0.0, 5.0\n");
      swap("TIP, 1, 10000.0", "TIP, 1, 200.0");
    }
    const int ierr = run(deck, 1);
    if (!c.passes) {
      EXPECT_NE(ierr, 0) << out_;
      EXPECT_NE(kor_test::last_error_message().find(
                    "implicit Newmark energy balance fails at step 1: "),
                std::string::npos)
          << kor_test::last_error_message();
      continue;
    }
    ASSERT_EQ(ierr, 0) << out_ << kor_test::last_error_message();
    const double state = state_made(c.nx, c.law);
    EXPECT_GT(state, 0.1);
    EXPECT_NEAR(guard_made(), state, 0.01 * state) << out_;
  }
}

// Seventy elements, enough for the pass to share them among threads: the
// books are the same bits on one thread as on four.
TEST_F(plastic_pull_state, the_books_of_a_pull_on_threads_are_those_of_one) {
  double strain[2] = {0.0, 0.0}, made[2] = {0.0, 0.0};
  for (const int threads : {1, 4}) {
    ASSERT_EQ(run(plastic_pull(70, "1e-6", "3e-5", "250.0, 0.0"), threads), 0)
        << out_ << kor_test::last_error_message();
    const int k = threads == 1 ? 0 : 1;
    strain[k] = kor::newmark_energy_balance().strain;
    double scale = 0.0;
    kor::newmark_energy_worst(made[k], scale);
    const double state = state_made(70, pull_law{});
    EXPECT_NEAR(guard_made(), state, 0.01 * state);
  }
  EXPECT_GT(made[0], 1.0);
  EXPECT_EQ(strain[0], strain[1]);
  EXPECT_EQ(made[0], made[1]);
}

// One S4 (10 x 10, 1 thick) of the pull's steel pulled in its plane by 2000 N
// on each far node (400 MPa against 250), its rotations and z held, its near
// edges on rollers; small-strain or finite.
std::string plastic_plate(const std::string& dt, const std::string& end, bool finite) {
  std::string d =
      "*NODE\n1, 0.0, 0.0, 0.0\n2, 10.0, 0.0, 0.0\n3, 10.0, 10.0, 0.0\n4, 0.0, 10.0, 0.0\n"
      "*ELEMENT, TYPE=S4, ELSET=PLATE\n1, 1, 2, 3, 4\n*NSET, NSET=X0\n1, 4\n*NSET, NSET=TIP\n"
      "2, 3\n*NSET, NSET=Y0\n1, 2\n*NSET, NSET=ALL\n1, 2, 3, 4\n*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n"
      "210000.0, 0.3\n*PLASTIC\n250.0, 0.0\n*SHELL SECTION, ELSET=PLATE, MATERIAL=STEEL\n1.0\n"
      "*STEP\n*DYNAMIC\n" + dt + ", " + end + "\n*BOUNDARY\nX0, 1, 1\nY0, 2, 2\nALL, 3, 6\n*CLOAD\n"
      "TIP, 1, 2000.0\n";
  if (finite) d += "*NONLINEAR CONTINUATION, SHELL_GEOMETRIC=FINITE_STRAIN\n";
  return d + "*END STEP\n";
}

// The shell's points are its layers: each books its own return, its
// transverse shear by the section's factor. The plate's state (a quarter
// of its mass on each node, each layer point's elastic energy and 250 q
// over its weight times a quarter of the area, less F u) makes what the
// guard makes, small-strain and finite; at 5e-5 the yielding step stops.
TEST_F(plastic_pull_state, a_plastic_shell_section_books_its_layers) {
  for (const bool finite : {false, true}) {
    SCOPED_TRACE(finite ? "finite" : "small-strain");
    ASSERT_EQ(run(plastic_plate("1e-6", "3e-5", finite), 1), 0) << out_ << kor_test::last_error_message();
    const kor::model_database& db = kor::db;
    const double e = 210000.0, nu = 0.3;
    double state = 0.0;
    for (int node = 1; node <= 4; ++node) {
      const int eq = db.dof_table.dof_id(1, node);
      const int eq2 = db.dof_table.dof_id(2, node);
      const double vx = eq >= 1 ? db.global_vectors.v(eq) : 0.0;
      const double vy = eq2 >= 1 ? db.global_vectors.v(eq2) : 0.0;
      state += 0.5 * 7.85e-9 * 25.0 * (vx * vx + vy * vy);
      if (node == 2 || node == 3) state -= 2000.0 * db.global_vectors.u(eq);
    }
    const kor::shell_layer_point_state& sl = db.shell_layer_point_state;
    for (int i = 1; i <= db.n_shell_layer_gp; ++i) {
      const double* s = &sl.shell_layer_stress(1, i);
      const double normal = s[0] * s[0] + s[1] * s[1] - 2.0 * nu * s[0] * s[1];
      const double shear = s[3] * s[3] + s[4] * s[4] + s[5] * s[5];
      state += 25.0 * sl.shell_layer_weight(i) *
               ((normal + 2.0 * (1.0 + nu) * shear) / (2.0 * e) + 250.0 * sl.shell_layer_statev(1, i));
    }
    EXPECT_GT(state, 1.0);
    EXPECT_NEAR(guard_made(), state, 0.01 * state) << out_;
  }
  EXPECT_NE(run(plastic_plate("5e-5", "1e-4", false), 1), 0) << out_;
  EXPECT_NE(kor_test::last_error_message().find("implicit Newmark energy balance fails at step 1: "),
            std::string::npos)
      << kor_test::last_error_message();
}

// A steel cantilever of 10 C3D8 (100 x 10 x 10) whose base follows x = 1 mm
// sin(2 pi 500 t) through a table, with Rayleigh damping.
std::string shaken_cantilever() {
  std::ostringstream d;
  d << "*NODE\n";
  const char* yz[4] = {"0.0, 0.0", "10.0, 0.0", "10.0, 10.0", "0.0, 10.0"};
  for (int i = 0; i <= 10; ++i)
    for (int k = 0; k < 4; ++k) d << 4 * i + k + 1 << ", " << 10 * i << ".0, " << yz[k] << "\n";
  d << "*ELEMENT, TYPE=C3D8, ELSET=BEAM\n";
  for (int e = 0; e < 10; ++e) {
    const int a = 4 * e;
    d << e + 1 << ", " << a + 1 << ", " << a + 5 << ", " << a + 6 << ", " << a + 2 << ", "
      << a + 4 << ", " << a + 8 << ", " << a + 7 << ", " << a + 3 << "\n";
  }
  d << "*NSET, NSET=BASE\n1, 2, 3, 4\n*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n"
       "210000.0, 0.3\n*SOLID SECTION, ELSET=BEAM, MATERIAL=STEEL\n*AMPLITUDE, NAME=SINE\n";
  for (int k = 0; k <= 100; ++k) {
    const double t = 2e-3 * k / 100.0;
    d << t << ", " << std::sin(2.0 * 3.141592653589793 * 500.0 * t) << (k % 4 == 3 ? "\n" : ", ");
  }
  d << "\n*BOUNDARY\nBASE, 2, 3\n*BOUNDARY, AMPLITUDE=SINE\nBASE, 1, 1, 1.0\n*DYNAMIC\n2e-5, 2e-3\n";
  return d.str();
}

class newmark_damped_base : public kor_test::facade_session {
 protected:
  // A run of the deck through one of the two Newmark runs to end, with the
  // damping given; the x displacement of node 44 then.
  double run(bool nonlinear, double alpha, double beta, double end, int& ierr) {
    read_and_build(shaken_cantilever());
    kor::kor_set_output_interval(0, ierr);
    kor::kor_set_rayleigh_damping(alpha, beta, ierr);
    kor::control.time_end = end;
    run_built(nonlinear, ierr);
    return kor::db.global_vectors.u(kor::db.dof_table.dof_id(1, kor::database_find_node(44)));
  }
  // The built model through one of the two Newmark runs, console captured.
  void run_built(bool nonlinear, int& ierr) {
    int iter = 0;
    double res = 0.0;
    ::testing::internal::CaptureStdout();
    if (nonlinear)
      kor::kor_run_newmark_nonlinear(25, 1e-10, iter, res, ierr);
    else
      kor::kor_run_implicit_newmark(200, 1e-12, iter, res, ierr);
    out_ = ::testing::internal::GetCapturedStdout();
  }
  std::string out_;
};

// Damping of either kind takes energy out however the base moves: both runs
// pass with a damping work that is never negative, and after one step they
// stand where they stand without damping, to 6 digits (the linear step once
// took the trapezoid's swinging velocity of the base into its damping).
TEST_F(newmark_damped_base, rayleigh_damping_under_a_moving_base_is_dissipation) {
  struct damping {
    double alpha, beta;
  };
  for (const damping c : {damping{0.0, 1e-5}, damping{0.0, 1e-7}, damping{200.0, 0.0},
                          damping{0.0, 0.0}}) {
    SCOPED_TRACE(std::to_string(c.alpha) + " " + std::to_string(c.beta));
    double step1[2] = {0.0, 0.0};
    for (const bool nonlinear : {false, true}) {
      int ierr = 0;
      kor::kor_finalize(ierr);
      kor::kor_initialize(ierr);
      const double u = run(nonlinear, c.alpha, c.beta, 2e-3, ierr);
      ASSERT_EQ(ierr, 0) << out_ << kor_test::last_error_message();
      EXPECT_TRUE(std::isfinite(u));
      const kor::newmark_energies e = kor::newmark_energy_balance();
      EXPECT_GE(e.damping, 0.0) << nonlinear;
      if (c.alpha > 0.0 || c.beta > 0.0) {
        EXPECT_GT(e.damping, 0.0) << nonlinear;
      }
      kor::kor_finalize(ierr);
      kor::kor_initialize(ierr);
      step1[nonlinear ? 1 : 0] = run(nonlinear, c.alpha, c.beta, 2e-5, ierr);
      ASSERT_EQ(ierr, 0) << out_ << kor_test::last_error_message();
    }
    EXPECT_NEAR(step1[1] / step1[0], 1.0, 1e-6);
  }
}

// A bar of three C3D8 on a base shaken along it, lateral motion held and nu
// 0, so each element is a spring EA/L with half its mass at either end: a
// short stiff steel element at the base (its mode, 7.3e5 rad/s, far too
// fast for the steps and heavily damped by beta 1e-5) and two soft ones
// (E 2100, 4000 and 9600 rad/s). From 0.2 ms the base follows half a
// period of 0.5 mm sin(2 pi 500 t), its velocity jumping at both ends.
struct shaken_chain {
  static constexpr double length[3] = {1.0, 100.0, 100.0}, modulus[3] = {210000.0, 2100.0, 2100.0};
  static constexpr double area = 100.0, density = 7.85e-9, beta = 1e-5, knot = 5e-6;
  static double base(double t) { // the base's x at a knot time
    return t > 2e-4 && t < 1.2e-3 ? 0.5 * std::sin(2.0 * 3.141592653589793 * 500.0 * (t - 2e-4))
                                  : 0.0;
  }
  static std::string deck(double dt) {
    std::ostringstream d;
    d.precision(17);
    d << "*NODE\n";
    const char* yz[4] = {"0.0, 0.0", "10.0, 0.0", "10.0, 10.0", "0.0, 10.0"};
    double x = 0.0;
    for (int s = 0; s <= 3; x += s < 3 ? length[s] : 0.0, ++s)
      for (int k = 0; k < 4; ++k) d << 4 * s + k + 1 << ", " << x << ", " << yz[k] << "\n";
    for (int e = 0; e < 3; ++e) {
      const int a = 4 * e;
      d << "*ELEMENT, TYPE=C3D8, ELSET=E" << e << "\n" << e + 1 << ", " << a + 1 << ", "
        << a + 2 << ", " << a + 3 << ", " << a + 4 << ", " << a + 5 << ", " << a + 6 << ", "
        << a + 7 << ", " << a + 8 << "\n*MATERIAL, NAME=M" << e << "\n*DENSITY\n" << density
        << "\n*ELASTIC\n" << modulus[e] << ", 0.0\n*SOLID SECTION, ELSET=E" << e
        << ", MATERIAL=M" << e << "\n";
    }
    d << "*NSET, NSET=ALL, GENERATE\n1, 16, 1\n*NSET, NSET=BASE\n1, 2, 3, 4\n"
         "*AMPLITUDE, NAME=SHAKE\n0.0, 0.0\n";
    for (int k = 0; k <= 200; ++k) d << 2e-4 + k * knot << ", " << base(2e-4 + k * knot) << "\n";
    d << "4e-3, 0.0\n*BOUNDARY\nALL, 2, 3\n*BOUNDARY, AMPLITUDE=SHAKE\nBASE, 1, 1, 1.0\n"
         "*DYNAMIC\n" << dt << ", 2e-3\n";
    return d.str();
  }
  // The same system by hand: average acceleration on the three free
  // stations, the base's velocity its motion over the step, C = beta K.
  // Ends with u, v of the stations and the works over the run of the
  // damping forces and of the base's reaction.
  struct result {
    double u[4], v[4], damping, support;
  };
  static result newmark(double dt) {
    double k[3], m[4] = {0.0, 0.0, 0.0, 0.0};
    for (int e = 0; e < 3; ++e) {
      k[e] = modulus[e] * area / length[e];
      m[e] += 0.5 * density * area * length[e];
      m[e + 1] += 0.5 * density * area * length[e];
    }
    const auto k_times = [&](const double* x, double* y) {
      for (int s = 0; s < 4; ++s) y[s] = 0.0;
      for (int e = 0; e < 3; ++e) {
        y[e] += k[e] * (x[e] - x[e + 1]);
        y[e + 1] -= k[e] * (x[e] - x[e + 1]);
      }
    };
    result r{{0, 0, 0, 0}, {0, 0, 0, 0}, 0.0, 0.0};
    double a[4] = {0, 0, 0, 0}, fd[4] = {0, 0, 0, 0}, react = 0.0;
    const double a0 = 4.0 / (dt * dt), a1 = 2.0 / dt;
    const int steps = static_cast<int>(std::lround(2e-3 / dt));
    for (int n = 1; n <= steps; ++n) {
      double up[4], vp[4], w[4], kw[4], u1[4], v1[4];
      for (int s = 0; s < 4; ++s) {
        up[s] = r.u[s] + dt * r.v[s] + 0.25 * dt * dt * a[s];
        vp[s] = r.v[s] + 0.5 * dt * a[s];
      }
      u1[0] = base(n * dt);
      v1[0] = (u1[0] - r.u[0]) / dt;
      // (a0 M + (1 + a1 beta) K) u = a0 M up + beta K (a1 up - vp) on the
      // free stations, the base entering through K u + beta K v.
      for (int s = 0; s < 4; ++s) w[s] = s == 0 ? 0.0 : a1 * up[s] - vp[s];
      k_times(w, kw);
      double diag[4], off[4], rhs[4];
      for (int s = 1; s < 4; ++s) {
        diag[s] = a0 * m[s] + (1.0 + a1 * beta) * (k[s - 1] + (s < 3 ? k[s] : 0.0));
        off[s] = -(1.0 + a1 * beta) * (s < 3 ? k[s] : 0.0); // couples s and s + 1
        rhs[s] = a0 * m[s] * up[s] + beta * kw[s];
      }
      rhs[1] += k[0] * (u1[0] + beta * v1[0]);
      for (int s = 2; s < 4; ++s) { // tridiagonal elimination
        const double f = off[s - 1] / diag[s - 1];
        diag[s] -= f * off[s - 1];
        rhs[s] -= f * rhs[s - 1];
      }
      for (int s = 3; s >= 1; --s) u1[s] = (rhs[s] - (s < 3 ? off[s] * u1[s + 1] : 0.0)) / diag[s];
      for (int s = 1; s < 4; ++s) {
        a[s] = a0 * (u1[s] - up[s]);
        v1[s] = vp[s] + 0.5 * dt * a[s];
      }
      double fd1[4], ku1[4];
      k_times(v1, fd1);
      k_times(u1, ku1);
      for (int s = 0; s < 4; ++s) {
        fd1[s] *= beta;
        r.damping += 0.5 * (fd[s] + fd1[s]) * (u1[s] - r.u[s]);
      }
      const double react1 = ku1[0] + fd1[0];
      r.support += 0.5 * (react + react1) * (u1[0] - r.u[0]);
      react = react1;
      for (int s = 0; s < 4; ++s) {
        fd[s] = fd1[s];
        r.u[s] = u1[s];
        r.v[s] = v1[s];
      }
    }
    return r;
  }
};

// Stiffness damping under a shaken base books what the motion dissipates,
// whatever the step: both Newmark runs follow the hand-written scheme
// (u and v of the tip, the work of the damping forces and of the base's
// reaction), and the damping's work at 5e-5 is within 3 % of that at 5e-6
// (the exact dissipation is 213.8). The end velocities of the stiff mode
// ring after each jump of the base's velocity; their power once booked
// 390 at 5e-6 and 25,000 at 5e-5.
TEST_F(newmark_damped_base, stiffness_damping_of_a_shaken_chain_books_the_hand_schemes_work) {
  double work[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
  const double steps[2] = {5e-6, 5e-5};
  for (int i = 0; i < 2; ++i) {
    const shaken_chain::result hand = shaken_chain::newmark(steps[i]);
    for (const bool nonlinear : {false, true}) {
      SCOPED_TRACE(std::to_string(steps[i]) + (nonlinear ? " nonlinear" : " linear"));
      int ierr = 0;
      kor::kor_finalize(ierr);
      kor::kor_initialize(ierr);
      read_and_build(shaken_chain::deck(steps[i]));
      kor::kor_set_output_interval(0, ierr);
      kor::kor_set_rayleigh_damping(0.0, shaken_chain::beta, ierr);
      kor::control.nstep_max = 0;
      run_built(nonlinear, ierr);
      ASSERT_EQ(ierr, 0) << out_ << kor_test::last_error_message();
      const int tip = kor::db.dof_table.dof_id(1, kor::database_find_node(13));
      EXPECT_NEAR(kor::db.global_vectors.u(tip), hand.u[3], 1e-6 * std::fabs(hand.u[3]));
      EXPECT_NEAR(kor::db.global_vectors.v(tip), hand.v[3], 1e-5 * std::fabs(hand.v[3]));
      const kor::newmark_energies e = kor::newmark_energy_balance();
      EXPECT_NEAR(e.damping, hand.damping, 1e-5 * hand.damping);
      EXPECT_NEAR(e.support, hand.support, 1e-5 * hand.support);
      work[i][nonlinear ? 1 : 0] = e.damping;
    }
  }
  for (int k = 0; k < 2; ++k) {
    EXPECT_GT(work[1][k] / work[0][k], 0.97) << k;
    EXPECT_LT(work[1][k] / work[0][k], 1.0) << k;
  }
}

// A penalty spring k = 1e4 pressed p = 1e-3 deep, its slave carried d by a
// step: the contact-only test books a spring that stays closed by the
// trapezoid, which is its energy drop k (p0^2 - p1^2) / 2 exactly, and one
// that opens within the step by the energy it held, k p^2 / 2, not its
// mean force over a jump 24 times its depth; against a rigid master (the
// slave's equation alone) or a facet that springs back by 1e-5 as it is
// left, whose reaction does no work the spring held. Closed again at the
// next step's depth, a press and its release book no more than nothing: the
// spring is passive. Without a known depth the trapezoid stands, and what
// the trapezoid gives beyond the spring's energy counts as far as the
// step's kinetic energy rose (a body thrown off faster than it came).
TEST(newmark_energy_books, a_contact_that_opens_within_a_step_gives_back_what_its_spring_held) {
  const double k = 1e4, p = 1e-3, f = k * p, jump = 0.024;
  struct step_case {
    const char* name;
    double slave_end, slave_du; // the slave's end force and motion
    bool master;                // the master's equation too (reaction -f, moving master_du)
    double master_end, master_du;
    double depth;
    double ke_rise;
    double expected;
  };
  const step_case cases[] = {
      {"stays closed, half as deep", 0.5 * f, 0.5 * p, false, 0.0, 0.0, p, 0.0,
       0.5 * k * (p * p - 0.25 * p * p)},
      {"opens off a rigid master", 0.0, jump, false, 0.0, 0.0, p, 0.0, 0.5 * k * p * p},
      {"opens off a facet that springs back", 0.0, jump, true, 0.0, 1e-5, p, 0.0,
       0.5 * k * p * p},
      {"opens, depth unknown", 0.0, jump, false, 0.0, 0.0, 0.0, 0.0, 0.5 * f * jump},
      {"opens, the body slowing", 0.0, jump, false, 0.0, 0.0, p, -1.0, 0.5 * k * p * p},
      {"opens, the body sped up a little", 0.0, jump, false, 0.0, 0.0, p, 0.01,
       0.5 * k * p * p + 0.01},
      {"opens, the body thrown off", 0.0, jump, false, 0.0, 0.0, p, 1.0, 0.5 * f * jump},
  };
  for (const step_case& c : cases) {
    SCOPED_TRACE(c.name);
    kor::newmark_contact_step_work w;
    w.add(f, c.slave_end, c.slave_du);
    if (c.master) w.add(-f, -c.master_end, c.master_du);
    EXPECT_NEAR(w.total(c.depth, c.ke_rise), c.expected, 1e-12 * std::fabs(c.expected));
  }
  // Set down from a gap of 0.01 to the depth p, then released.
  kor::newmark_contact_step_work press, release;
  press.add(0.0, f, -(0.01 + p));
  release.add(f, 0.0, jump);
  EXPECT_LE(press.total(0.0, 0.0) + release.total(p, 0.0), 0.0);
  // Its mean force over the jump would have made energy.
  EXPECT_GT(press.total(0.0, 0.0) + release.total(0.0, 0.0), 0.0);
}

// The press example 0.5 mm above its plane, pushed for 50 us and let fly: the
// linear step holds the start state's contact force over each step, which
// threw the cube off at 8900 mm/s after it came in at 6400, the run saying
// it made no energy. Now it rebounds no faster than 1.05 times its impact
// speed or fails naming contact; the nonlinear run keeps its energy.
TEST(newmark_energy_books, a_linear_drop_rebounds_no_faster_than_it_came_or_fails_on_contact) {
  std::string deck = read_file(std::filesystem::path(KOR_SOURCE_DIR) / "examples" /
                               "contact_press.inp");
  std::string raised;
  std::istringstream lines(deck);
  bool nodes = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] == '*') nodes = line.rfind("*NODE", 0) == 0;
    if (nodes && !line.empty() && line[0] != '*') {
      const std::size_t last = line.rfind(',');
      line = line.substr(0, last + 1) + " " + std::to_string(std::stod(line.substr(last + 1)) + 0.5);
    }
    raised += line + "\n";
  }
  const auto swap = [&](const std::string& from, const std::string& to) {
    const std::size_t at = raised.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    raised.replace(at, from.size(), to);
  };
  swap(", DAMPING=0.6", "");
  swap("*CLOAD", "*AMPLITUDE, NAME=PUSH\n0, 1, 5e-5, 1, 5.0001e-5, 0, 1, 0\n*CLOAD, AMPLITUDE=PUSH");
  swap("5.0e-7, 1.0e-3", "1.0e-6, 2.0e-4");
  for (const char* option : {"--implicit-newmark", "--implicit-newmark-nonlinear"}) {
    SCOPED_TRACE(option);
    temp_dir dir;
    dir.write("drop.inp", raised);
    const auto r = run_program({"drop.inp", option, "--output-dir", "out"}, dir.path());
    const bool linear = std::string(option) == "--implicit-newmark";
    if (r.exit_code != 0) {
      EXPECT_TRUE(linear) << r.out;
      EXPECT_NE(r.out.find("Korvane error: implicit Newmark energy balance fails at step "),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find(": contact forces made "), std::string::npos) << r.out;
      continue;
    }
    // The impact speed: the fastest descent; the rebound: the fastest rise.
    double down = 0.0, up = 0.0;
    for (int s = 1; s <= 200; ++s) {
      const kor_test::csv_table n(read_file(dir.path() / "out" / kor_test::step_file("nodes", s)));
      double vz = 0.0;
      for (std::size_t i = 0; i < n.rows.size(); ++i) vz += n.value(i, "vz") / 8.0;
      down = std::fmin(down, vz);
      up = std::fmax(up, vz);
    }
    EXPECT_GT(-down, 1000.0);
    EXPECT_LE(up, -1.05 * down) << r.out;
  }
}

// The slide example with a penalty of 1 under 1e8 mm/s^2: the cube is
// driven through the 5 mm plate, which both Newmark runs let pass before;
// now each fails at the step that passes the depth limit, with cutback
// after a smaller step has been tried, while a penalty that holds the
// impact runs to the end.
TEST(newmark_energy_books, a_body_driven_through_a_plate_fails_the_step_with_the_depth_limit) {
  std::string deck = read_file(std::filesystem::path(KOR_SOURCE_DIR) / "examples" /
                               "contact_slide.inp");
  const auto swap = [&](std::string& d, const std::string& from, const std::string& to) {
    const std::size_t at = d.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    d.replace(at, from.size(), to);
  };
  swap(deck, "PENALTY=1000.0, FRICTION=0.3, DAMPING=0.01", "PENALTY=1.0");
  swap(deck, "GRAV, 9810.0", "GRAV, 1.0e8");
  swap(deck, "*CLOAD\nPULLED, 1, 0.0205356\n", "");
  swap(deck, "5.0e-7, 3.0e-3", "5.0e-6, 5.0e-4");
  std::string held = deck;
  swap(held, "PENALTY=1.0", "PENALTY=100.0");
  struct run_case {
    const char* option;
    bool cutback;
  };
  for (const run_case c : {run_case{"--implicit-newmark", false},
                           run_case{"--implicit-newmark-nonlinear", false},
                           run_case{"--implicit-newmark-nonlinear", true}}) {
    SCOPED_TRACE(std::string(c.option) + (c.cutback ? " with cutback" : ""));
    temp_dir dir;
    dir.write("tunnel.inp", deck);
    std::vector<std::string> args = {"tunnel.inp", c.option, "--output-interval", "1000"};
    if (c.cutback) args.push_back("--allow-cutback");
    const auto r = run_program(args, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const std::string said = "Korvane error: implicit Newmark contact pair 1: slave facet ";
    const std::size_t at = r.out.find(said);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" passed the depth limit 5.000E+00 of master facet ", at),
              std::string::npos);
    EXPECT_NE(r.out.find(" while closing, at step ", at), std::string::npos);
    EXPECT_NE(r.out.find(" or more would hold it", at), std::string::npos);
    if (c.cutback) {
      EXPECT_EQ(r.out.find("  cutbacks:         0"), std::string::npos) << r.out;
    }
  }
  temp_dir dir;
  dir.write("held.inp", held);
  const auto r = run_program({"held.inp", "--implicit-newmark-nonlinear", "--output-interval", "1000"},
                             dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

// A strip of four finite S4 (12 x 1, 0.1 thick, E 1.2e6, nu 0, density 1e-3)
// whose root is turned 1.5 rad about y over turn seconds, in steps of dt.
std::string turned_strip(double turn, double dt) {
  std::ostringstream d;
  d << "*NODE\n";
  for (int row = 0; row < 2; ++row)
    for (int i = 0; i <= 4; ++i) d << row * 5 + i + 1 << ", " << 3.0 * i << ", " << row << ".0, 0.0\n";
  d << "*ELEMENT, TYPE=S4, ELSET=STRIP\n";
  for (int e = 1; e <= 4; ++e) d << e << ", " << e << ", " << e + 1 << ", " << e + 6 << ", " << e + 5 << "\n";
  d << "*NSET, NSET=ROOT\n1, 6\n*MATERIAL, NAME=STRIP\n*DENSITY\n1.0e-3\n*ELASTIC\n1.2e6, 0.0\n"
       "*SHELL SECTION, ELSET=STRIP, MATERIAL=STRIP\n0.1\n*AMPLITUDE, NAME=TURN\n0.0, 0.0, "
    << turn << ", 1.0, 100.0, 1.0\n*STEP\n*DYNAMIC\n" << dt << ", " << 20.0 * dt
    << "\n*BOUNDARY\nROOT, 1, 4, 0.0\nROOT, 6, 6, 0.0\n*BOUNDARY, AMPLITUDE=TURN\nROOT, 5, 5, 1.5\n"
       "*NONLINEAR CONTINUATION, SHELL_GEOMETRIC=FINITE_STRAIN\n*END STEP\n";
  return d.str();
}

// Turned at steps far too long for its motion the strip makes energy and is
// stopped; the strain energy the message names is never negative (a body
// that starts unstrained stores none below 0: a rule that books less has
// missed that much of the energy made).
TEST(newmark_energy_books, a_turn_at_far_too_long_steps_is_stopped_and_names_no_negative_strain) {
  struct turn_case {
    double turn, dt;
  };
  for (const turn_case c : {turn_case{0.01, 0.01}, turn_case{0.02, 0.02 / 3.0},
                            turn_case{0.05, 0.05 / 3.0}, turn_case{0.01, 0.0025}}) {
    SCOPED_TRACE(std::to_string(c.turn) + " " + std::to_string(c.dt));
    temp_dir dir;
    dir.write("turn.inp", turned_strip(c.turn, c.dt));
    const auto r = run_program(
        {"turn.inp", "--implicit-newmark-nonlinear", "--allow-cutback", "--output-interval", "100"},
        dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const std::string said = "implicit Newmark energy balance fails at step ";
    const std::size_t at = r.out.find(said);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string term = ", strain energy ";
    const std::size_t s = r.out.find(term, at);
    ASSERT_NE(s, std::string::npos) << r.out;
    EXPECT_GE(std::stod(r.out.substr(s + term.size(), 12)), 0.0) << r.out;
  }
}

// A 32 x 32 plate (16 x 16 C3D8 of 2 mm, its bottom held), a 16 x 16 x 8
// block (8 x 8 x 2) and a 2 mm cube (one C3D8) on it, each on its own pair
// with a penalty of 1e5 and friction 0.3; the block pressed by 200 N that
// drops to -50 N and back, the cube pressed by 10 N and pushed sideways by
// 1.5 N, below mu N = 3 N.
std::string pressed_pair_deck() {
  std::ostringstream d;
  int node = 0, elem = 0;
  struct grid_part {
    int first_node = 0, first_elem = 0, nx = 0, ny = 0, nz = 0;
    int id(int i, int j, int k) const { return first_node + i + (nx + 1) * (j + (ny + 1) * k); }
  };
  const auto nodes = [&](double x0, double y0, double z0, int nx, int ny, int nz) {
    grid_part g{node + 1, elem + 1, nx, ny, nz};
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
          d << ++node << ", " << x0 + 2.0 * i << ", " << y0 + 2.0 * j << ", " << z0 + 2.0 * k << "\n";
    elem += nx * ny * nz;
    return g;
  };
  d << "*NODE\n";
  const grid_part plate = nodes(0.0, 0.0, 2.0, 16, 16, 1);
  const grid_part block = nodes(8.0, 8.0, 4.0, 8, 8, 2);
  const grid_part cube = nodes(1.0, 1.0, 4.0, 1, 1, 1);
  const auto elements = [&](const char* name, const grid_part& g) {
    d << "*ELEMENT, TYPE=C3D8, ELSET=" << name << "\n";
    int e = g.first_elem;
    for (int k = 0; k < g.nz; ++k)
      for (int j = 0; j < g.ny; ++j)
        for (int i = 0; i < g.nx; ++i)
          d << e++ << ", " << g.id(i, j, k) << ", " << g.id(i + 1, j, k) << ", "
            << g.id(i + 1, j + 1, k) << ", " << g.id(i, j + 1, k) << ", " << g.id(i, j, k + 1)
            << ", " << g.id(i + 1, j, k + 1) << ", " << g.id(i + 1, j + 1, k + 1) << ", "
            << g.id(i, j + 1, k + 1) << "\n";
  };
  elements("PLATE", plate);
  elements("BLOCK", block);
  elements("CUBE", cube);
  d << "*ELSET, ELSET=BLOCK_LOW, GENERATE\n" << block.first_elem << ", " << block.first_elem + 63
    << ", 1\n*NSET, NSET=PLATE_BOTTOM, GENERATE\n" << plate.id(0, 0, 0) << ", "
    << plate.id(16, 16, 0) << ", 1\n*NSET, NSET=BLOCK_TOP, GENERATE\n" << block.id(0, 0, 2)
    << ", " << block.id(8, 8, 2) << ", 1\n*NSET, NSET=CUBE_TOP, GENERATE\n" << cube.id(0, 0, 1)
    << ", " << cube.id(1, 1, 1) << ", 1\n"
    << "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n"
       "*SOLID SECTION, ELSET=PLATE, MATERIAL=STEEL\n*SOLID SECTION, ELSET=BLOCK, MATERIAL=STEEL\n"
       "*SOLID SECTION, ELSET=CUBE, MATERIAL=STEEL\n*SURFACE, NAME=BLOCK_BASE\nBLOCK_LOW, S1\n"
       "*SURFACE, NAME=CUBE_BASE\nCUBE, S1\n*SURFACE, NAME=PLATE_TOP\nPLATE, S2\n"
       "*CONTACT PAIR, PENALTY=1e5, FRICTION=0.3\nBLOCK_BASE, PLATE_TOP\n"
       "*CONTACT PAIR, PENALTY=1e5, FRICTION=0.3\nCUBE_BASE, PLATE_TOP\n"
       "*BOUNDARY\nPLATE_BOTTOM, 1, 3\n*AMPLITUDE, NAME=UPDOWN\n"
       "0.0, 1.0, 2.5e-4, 1.0, 5.0e-4, -0.25, 7.5e-4, 1.0, 1.0, 1.0\n"
       "*CLOAD, AMPLITUDE=UPDOWN\nBLOCK_TOP, 3, "
    << -200.0 / 81.0 << "\n*CLOAD\nCUBE_TOP, 3, -2.5\nCUBE_TOP, 1, 0.375\n*DYNAMIC\n2.0e-5, 1.0e-3\n";
  return d.str();
}

// The pressed pair with cutback once threw the cube 2.4 mm up and 2 mm
// aside, its kinetic energy at 124 N mm against a load work of 18 at most,
// the run saying it made none. Now the cube stays put (within a hundredth
// of a millimetre of where it was pressed) or the run fails on its energy.
TEST(newmark_energy_books, a_frictional_pair_with_cutback_holds_its_cube_or_fails_on_its_energy) {
  temp_dir dir;
  dir.write("pair.inp", pressed_pair_deck());
  const auto r = run_program({"pair.inp", "--implicit-newmark-nonlinear", "--allow-cutback",
                              "--output-dir", "out", "--output-interval", "1"},
                             dir.path());
  if (r.exit_code != 0) {
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("Korvane error: implicit Newmark energy balance fails at step "),
              std::string::npos)
        << r.out;
    return;
  }
  const kor_test::csv_table nodes(read_file(dir.path() / "out" / kor_test::step_file("nodes", 50)));
  for (std::size_t i = nodes.rows.size() - 8; i < nodes.rows.size(); ++i)
    for (const char* c : {"ux", "uy", "uz"}) EXPECT_LT(std::fabs(nodes.value(i, c)), 0.01) << i;
}

// The stable estimate a deck's explicit run names when its given step is
// refused as 10 or more times above it.
double stable_estimate_of(std::string deck, const std::string& step, const temp_dir& dir) {
  deck.replace(deck.find(step), step.size(), "1.0, 1.0e-4");
  dir.write("probe.inp", deck);
  const auto probe = run_program({"probe.inp", "--run", "--output-dir", "p"}, dir.path());
  const std::string said = "the stable estimate ";
  const std::size_t at = probe.out.find(said);
  EXPECT_NE(at, std::string::npos) << probe.out;
  return at == std::string::npos ? 0.0 : std::stod(probe.out.substr(at + said.size(), 12));
}

// The deck run explicitly with its step replaced by dt (end time end).
kor_test::program_result run_explicit_at(std::string deck, const std::string& step, double dt,
                                         const char* end, const temp_dir& dir) {
  char given[64];
  std::snprintf(given, sizeof given, "%.6e, %s", dt, end);
  deck.replace(deck.find(step), step.size(), given);
  dir.write("run.inp", deck);
  return run_program({"run.inp", "--run", "--output-dir", "d", "--output-interval", "100000"},
                     dir.path());
}

// The pressed pair explicitly, with an approach damping in place of
// friction, at 0.78 of the stable estimate: the estimate once left the
// damping out and the run with 0.1 stopped at step 10 on its energy, naming
// nothing of damping (0.05 ran through). The estimate now holds the
// damping's bound, so both run, and an undamped pair's estimate is as it was.
TEST(explicit_damped_step, the_pressed_pair_runs_at_0_78_of_the_estimate_with_its_damping) {
  const std::string given = "2.0e-5, 1.0e-3";
  std::string undamped = pressed_pair_deck();
  for (std::size_t at; (at = undamped.find("FRICTION=0.3")) != std::string::npos;)
    undamped.replace(at, 12, "DAMPING=0.0");
  temp_dir dir;
  const double plain = stable_estimate_of(undamped, given, dir);
  EXPECT_NEAR(plain, 1.47039e-7, 1e-12);
  double last = plain;
  for (const char* damping : {"DAMPING=0.05", "DAMPING=0.1"}) {
    std::string deck = undamped;
    for (std::size_t at = 0; (at = deck.find("DAMPING=0.0", at)) != std::string::npos;)
      at = deck.replace(at, 11, damping).find('\n', at);
    const double estimate = stable_estimate_of(deck, given, dir);
    EXPECT_LT(estimate, last) << damping;
    last = estimate;
    const auto r = run_explicit_at(deck, given, 0.78 * estimate, "3.0e-5", dir);
    EXPECT_EQ(r.exit_code, 0) << damping << "\n" << r.out;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << damping << "\n" << r.out;
  }
}

// The cube pressed on its plane with a heavy approach damping (5 N s/mm on
// each base node, which sets the step): 3 % below the damping's bound (the
// estimate without its safety factor) the run holds, 3 % above it the
// approach is thrown back and the run fails on its energy, after a WARNING
// that names the damping. The bound is the central difference's for a
// damper taking the velocity of the step before, acting while it closes.
TEST(explicit_damped_step, the_damping_bound_parts_a_run_that_holds_from_one_that_diverges) {
  const std::string given = "5.0e-7, 1.0e-3";
  std::string deck = read_file(std::filesystem::path(KOR_SOURCE_DIR) / "examples" /
                               "contact_press.inp");
  deck.replace(deck.find("DAMPING=0.6"), 11, "DAMPING=5.0");
  temp_dir dir;
  const double bound = stable_estimate_of(deck, given, dir) / 0.8; // its safety factor
  ASSERT_GT(bound, 0.0);
  const auto below = run_explicit_at(deck, given, 0.97 * bound, "2.0e-4", dir);
  EXPECT_EQ(below.exit_code, 0) << below.out;
  const auto above = run_explicit_at(deck, given, 1.03 * bound, "2.0e-4", dir);
  EXPECT_EQ(above.exit_code, 1) << above.out;
  EXPECT_NE(above.out.find("the approach damping of the contact pairs allows: the run may diverge"),
            std::string::npos)
      << above.out;
  EXPECT_NE(above.out.find("Korvane error: explicit energy balance fails at step "),
            std::string::npos)
      << above.out;
}

} // namespace
