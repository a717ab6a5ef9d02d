// The linear static solve against the mechanics of prisms: bars in tension,
// a clamped cantilever, reactions in equilibrium with the loads.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/kor_solver_implicit.hpp"
#include "analysis/nonlinear_fixture.hpp"
#include "analysis/static_decks.hpp"
#include "api/kor_api.hpp"
#include "api/kor_api_implicit.hpp"
#include "base/kor_control.hpp"
#include "mesh/kor_database_loads.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

using kor::control;
using kor::db;
using kor_test::end_load;
using kor_test::last_error_message;
using kor_test::prism;
using kor_test::symmetry_supports;

// Solves run through the facade with its printed output swallowed. The helper returns void because
// a gtest ASSERT can only return from a void function; callers wrap it to stop when it fails.
class linear_static : public kor_test::nonlinear_model {
protected:
  // The program's own limits: 50 iterations per equation, tolerance 1e-10.
  void solve() {
    int ierr = -1;
    ::testing::internal::CaptureStdout();
    kor::kor_solve_static_linear(max_iter(), 1e-10, iter, res_norm, ierr);
    ::testing::internal::GetCapturedStdout();
    // The capture is closed before this check: a failing ASSERT returns at once and would leave
    // stdout captured for whatever runs next.
    ASSERT_EQ(ierr, 0) << last_error_message();
  }
  // The floor of 500 serves small systems, and above 10 equations the second term takes over: 60
  // equations allow 3000 iterations. It reads the loaded model, so it must be called after the
  // load.
  static int max_iter() { return std::max(500, 50 * db.ndof); }
  int iter = -1;
  double res_norm = -1.0;
};

TEST_F(linear_static, bar_under_end_load_gives_uniform_stress_and_the_elastic_stretch) {
  const prism p; // 4 C3D8, L 10, A = 2 x 1, E 1000, nu 0.25
  const double force = 20.0;
  ASSERT_NO_FATAL_FAILURE(load(p.deck() + symmetry_supports() + end_load(p, 1, force)));
  ASSERT_NO_FATAL_FAILURE(solve());
  const double area = p.h * p.b;
  // The numbers are simple: stress 20 / 2 = 10, strain 10 / 1000 = 0.01, end stretch 0.01 x 10 =
  // 0.1, and lateral movement -0.0025 times the distance from the symmetry plane.
  const double strain = force / (p.young * area);
  for (int id : p.tip_nodes()) {
    // Deck ids are not table columns, so the id is looked up first. col() yields a zero-based
    // column, so x[1] is y, whereas coord0(1, n) counts from 1 and is x.
    const auto x = db.node_table.coord0.col(kor::database_find_node(id));
    EXPECT_NEAR(u_at(id, 1), force * p.length / (p.young * area), 1e-9) << id;
    // Lateral contraction -nu eps times the distance from the symmetry plane.
    EXPECT_NEAR(u_at(id, 2), -p.poisson * strain * x[1], 1e-10) << id;
    EXPECT_NEAR(u_at(id, 3), -p.poisson * strain * x[2], 1e-10) << id;
  }
  const auto& ips = db.integration_point_state;
  for (int e = 1; e <= db.nelem; ++e)
    for (int g = 0; g < ips.elem_ngp(e); ++g) {
      // Stress is stored by integration point across all elements: the element's first column plus
      // the local index g, which counts from 0.
      const double* s = ips.stress.col(ips.elem_gp_start(e) + g);
      EXPECT_NEAR(s[0], force / area, 1e-8) << e;
      // Supports on symmetry planes leave the bar free to contract, so the other five components
      // must vanish. A clamped end would disturb them.
      for (int c = 1; c < 6; ++c)
        EXPECT_NEAR(s[c], 0.0, 1e-8) << e << " " << c;
    }
  // The support at x = 0 carries the whole load.
  double rx = 0.0;
  for (int n = 1; n <= db.nnode; ++n)
    if (db.node_table.coord0(1, n) == 0.0)
      rx += db.global_vectors.freaction(db.dof_table.dof_id(1, n));
  // Reactions are the forces of the supports on the bar, hence the sign opposite to the load.
  EXPECT_NEAR(rx, -force, 1e-9);
  // One converged step at the end time (0 without a step).
  EXPECT_EQ(control.current_step, 1);
  EXPECT_EQ(control.convergence_status_code, 2);
  // The control block must report the same iteration count and residual that the call returned.
  EXPECT_EQ(control.convergence_iteration, iter);
  EXPECT_EQ(control.convergence_residual_norm, res_norm);
  EXPECT_LT(res_norm, 1e-9);
}

// No force is applied here, so the reaction at the moved end is the only measure of the load: 1000
// x 2 x 0.05 / 10 = 10.
TEST_F(linear_static, prescribed_end_displacement_is_held_by_the_reaction_ea_d_over_l) {
  const prism p;
  const double d = 0.05;
  ASSERT_NO_FATAL_FAILURE(
      load(p.deck() + symmetry_supports() + "*BOUNDARY\nXL, 1, 1, " + prism::num(d) + "\n"));
  ASSERT_NO_FATAL_FAILURE(solve());
  double r_tip = 0.0;
  for (int id : p.tip_nodes()) {
    EXPECT_NEAR(u_at(id, 1), d, 1e-12); // to the solver tolerance
    r_tip += r_at(id, 1);
  }
  // Positive, because the prescribed end has to pull the bar outwards. It sums over the tip nodes,
  // as only their total is fixed by the closed form.
  EXPECT_NEAR(r_tip, p.young * p.h * p.b * d / p.length, 1e-8);
}

TEST_F(linear_static, reactions_balance_the_applied_forces_and_moments) {
  prism p;
  p.nx = 3;
  // Clamped at x = 0; an oblique load on one tip corner and one on a side.
  ASSERT_NO_FATAL_FAILURE(load(
      p.deck() + "*BOUNDARY\nX0, 1, 3\n*CLOAD\n" + std::to_string(p.id(6, 2, 2)) + ", 1, 3.0\n" +
      std::to_string(p.id(6, 2, 2)) + ", 2, -5.0\n" + std::to_string(p.id(6, 0, 2)) + ", 3, 7.0\n" +
      std::to_string(p.id(2, 2, 0)) + ", 2, 11.0\n"));
  ASSERT_NO_FATAL_FAILURE(solve());
  // Sums run over the whole model. The applied forces add up to 3, -5 + 11 = 6 and 7, so the clamp
  // has to supply -3, -6 and -7.
  std::array<double, 3> force{}, moment{};
  for (int n = 1; n <= db.nnode; ++n) {
    const double* x = db.node_table.coord0.col(n);
    double f[3];
    for (int c = 1; c <= 3; ++c) {
      // A component without an equation has an id that is not positive and contributes nothing.
      // The test must come before the lookup, because the vectors count from 1.
      const int e = db.dof_table.dof_id(c, n);
      // At a loaded free node the reaction is near zero and fext holds the load; at the clamp the
      // reaction dominates. Their sum is the total outside force on the node.
      f[c - 1] = e > 0 ? db.global_vectors.freaction(e) + db.global_vectors.fext(e) : 0.0;
      force[static_cast<std::size_t>(c - 1)] += f[c - 1];
    }
    // This is x cross f about the origin. Solid nodes carry forces only, so the clamping moment
    // appears as couples between the nodal reactions.
    moment[0] += x[1] * f[2] - x[2] * f[1];
    moment[1] += x[2] * f[0] - x[0] * f[2];
    moment[2] += x[0] * f[1] - x[1] * f[0];
  }
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(force[static_cast<std::size_t>(c)], 0.0, 1e-8) << c;
    EXPECT_NEAR(moment[static_cast<std::size_t>(c)], 0.0, 1e-7) << c;
  }
}

TEST_F(linear_static, slender_c3d20_cantilever_matches_timoshenko_beam_deflection) {
  // The geometry is set before the deck is written, because deck() and end_load() read these
  // fields.
  prism p;
  p.quadratic = true;
  p.nx = 10;
  p.length = 20.0;
  p.h = 1.0;
  p.b = 1.0;
  p.poisson = 0.3;
  const double force = 0.01;
  ASSERT_NO_FATAL_FAILURE(load(p.deck() + "*BOUNDARY\nX0, 1, 3\n" + end_load(p, 2, force)));
  ASSERT_NO_FATAL_FAILURE(solve());
  // The deflection is averaged over the tip nodes, since beam theory gives one value for the whole
  // section.
  double tip = 0.0;
  for (int id : p.tip_nodes())
    tip += u_at(id, 2);
  tip /= static_cast<double>(p.tip_nodes().size());
  const double inertia = p.b * p.h * p.h * p.h / 12.0;
  const double shear_modulus = p.young / (2.0 * (1.0 + p.poisson));
  // Bending gives 0.01 x 8000 / (3 x 1000 / 12) = 0.32 and shear adds about 0.0006. The clamp also
  // blocks lateral contraction, which beam theory leaves free, so agreement within 3 percent is
  // asked for.
  const double exact = force * std::pow(p.length, 3) / (3.0 * p.young * inertia) +
                       force * p.length / (5.0 / 6.0 * shear_modulus * p.b * p.h);
  EXPECT_NEAR(tip / exact, 1.0, 0.03) << tip << " vs " << exact;
}

// A strip of nx S4 shells, one element wide, clamped at x = 0 on all six
// components: the assembled six-DOF system against the beam with shear.
TEST_F(linear_static, s4_shell_strip_cantilever_matches_the_beam_with_shear) {
  const double length = 10.0, width = 1.0, thick = 0.1, young = 1000.0, force = 1e-4;
  for (int nx : {2, 4, 8}) {
    std::string d = "*NODE\n";
    // Nodes lie in two rows: 1 to nx + 1 along y = 0, then nx + 2 to 2 nx + 2 along y = width. The
    // clamp, load and checks below rely on this numbering.
    for (int i = 0; i <= nx; ++i)
      for (int j = 0; j <= 1; ++j)
        d += std::to_string(1 + i + (nx + 1) * j) + ", " + prism::num(length * i / nx) + ", " +
             prism::num(width * j) + ", 0\n";
    d += "*ELEMENT, TYPE=S4, ELSET=STRIP\n";
    // Corners run around the element, so all normals point to +z. For nx = 2 the first element is
    // 1, 2, 5, 4.
    for (int e = 0; e < nx; ++e)
      d += std::to_string(e + 1) + ", " + std::to_string(1 + e) + ", " + std::to_string(2 + e) +
           ", " + std::to_string(nx + 3 + e) + ", " + std::to_string(nx + 2 + e) + "\n";
    // A Poisson ratio of 0 removes lateral coupling, so the strip behaves as a beam and its shear
    // modulus is exactly E / 2, as used in the shear term below.
    d += "*MATERIAL, NAME=M\n*DENSITY\n1e-9\n*ELASTIC\n" + prism::num(young) + ", 0\n";
    d += "*SHELL SECTION, ELSET=STRIP, MATERIAL=M\n" + prism::num(thick) + "\n";
    d += "*BOUNDARY\n1, 1, 6\n" + std::to_string(nx + 2) + ", 1, 6\n";
    // Half the force on each tip node keeps the strip free of twist.
    d += "*CLOAD\n" + std::to_string(nx + 1) + ", 3, " + prism::num(force / 2) + "\n" +
         std::to_string(2 * nx + 2) + ", 3, " + prism::num(force / 2) + "\n";
    TearDown();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(load(d));
    ASSERT_NO_FATAL_FAILURE(solve());
    const double inertia = width * thick * thick * thick / 12.0;
    const double shear = 5.0 / 6.0 * (young / 2.0) * width * thick;
    // The reference is what the mesh should give, not the continuum. Sampling the linear moment
    // once per element is the midpoint rule, which integrates x squared to L^3 / 3 times 1 - 1 /
    // (4 nx^2). For nx = 2 the factor is 0.9375 and turns 0.4 into 0.375; this is why 1e-6 can be
    // asked of even the coarsest strip.
    const double exact =
        force * std::pow(length, 3) / (3.0 * young * inertia) * (1.0 - 1.0 / (4.0 * nx * nx)) +
        force * length / shear;
    EXPECT_NEAR(u_at(nx + 1, 3) / exact, 1.0, 1e-6) << nx;
    EXPECT_NEAR(u_at(2 * nx + 2, 3) / exact, 1.0, 1e-6) << nx;
    // The clamp carries the load and its moment.
    EXPECT_NEAR(r_at(1, 3) + r_at(nx + 2, 3), -force, 1e-6 * force) << nx;
    // Component 5 is the rotation about y. An upward force at distance L has the moment -F L about
    // y, so the clamp answers with +F L, here 0.001.
    EXPECT_NEAR(r_at(1, 5) + r_at(nx + 2, 5), force * length, 1e-6 * force * length) << nx;
  }
}

// A simply supported square plate (w = 0 on the edges) under uniform
// pressure, m x m elements: the centre deflection against the thin-plate
// series solution w = 0.00406235 q a^4 / D, and the edge reactions carrying
// the whole load q a^2.
std::string pressure_plate_deck(const std::string& type, int m, double a, double t, double young,
                                double nu, double q) {
  const bool quadratic = type == "S8";
  // Quadratic elements need mid-side nodes, so their grid has twice as many intervals: m = 8 gives
  // 16.
  const int g = quadratic ? 2 * m : m; // grid intervals per side
  auto id = [g](int i, int j) { return 1 + i + (g + 1) * j; };
  // An eight-node element has no centre node. Grid points with both indices odd are those centres
  // and are skipped; a node written there would belong to no element. Ids are not closed up, so
  // id() stays valid for the rest.
  auto used = [quadratic](int i, int j) { return !quadratic || i % 2 == 0 || j % 2 == 0; };
  std::string d = "*NODE\n";
  for (int j = 0; j <= g; ++j)
    for (int i = 0; i <= g; ++i)
      if (used(i, j))
        d += std::to_string(id(i, j)) + ", " + prism::num(a * i / g) + ", " +
             prism::num(a * j / g) + ", 0\n";
  d += "*ELEMENT, TYPE=" + type + ", ELSET=P\n";
  const int step = quadratic ? 2 : 1;
  int e = 0;
  for (int j = 0; j < g; j += step)
    for (int i = 0; i < g; i += step) {
      // Corners go counter-clockwise seen from +z, which fixes the normal that the pressure sign
      // refers to. Mid-side nodes follow in the same sense, starting between the first two
      // corners.
      std::vector<int> c = {id(i, j), id(i + step, j), id(i + step, j + step), id(i, j + step)};
      if (quadratic)
        c.insert(c.end(), {id(i + 1, j), id(i + 2, j + 1), id(i + 1, j + 2), id(i, j + 1)});
      d += std::to_string(++e);
      for (int n : c)
        d += ", " + std::to_string(n);
      d += "\n";
    }
  // The edge set must also pass through used(), or it would name skipped ids. Only component 3 is
  // held on it, so the edges stay free to rotate.
  d += "*NSET, NSET=EDGE\n";
  for (int j = 0; j <= g; ++j)
    for (int i = 0; i <= g; ++i)
      if (used(i, j) && (i == 0 || i == g || j == 0 || j == g))
        d += std::to_string(id(i, j)) + "\n";
  d += "*MATERIAL, NAME=M\n*DENSITY\n1e-9\n*ELASTIC\n" + prism::num(young) + ", " + prism::num(nu) +
       "\n";
  d += "*SHELL SECTION, ELSET=P, MATERIAL=M\n" + prism::num(t) + "\n";
  // In-plane motion held at one corner; the load has no in-plane part.
  d += "*BOUNDARY\nEDGE, 3, 3\n1, 1, 2\n" + std::to_string(id(g, 0)) + ", 2, 2\n";
  // The first P is the element set, the second the pressure label of the load card.
  d += "*DLOAD\nP, P, " + prism::num(q) + "\n";
  return d;
}

TEST_F(linear_static, simply_supported_plate_under_pressure_matches_the_thin_plate_solution) {
  const double a = 1.0, t = 0.01, young = 1.0e7, nu = 0.3, q = 1.0;
  // The rigidity is 10 / 10.92 = 0.916, so the expected deflection is about 0.00444. At a
  // thickness of 1/100 of the side, shear adds little to the thin-plate value.
  const double rigidity = young * t * t * t / (12.0 * (1.0 - nu * nu));
  const double exact = 0.00406235 * q * a * a * a * a / rigidity;
  for (const char* type : {"S4", "S4R", "S8"}) {
    // The count must be even, so that a linear mesh has a node at the centre.
    const int m = 8;
    TearDown();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(load(pressure_plate_deck(type, m, a, t, young, nu, q)));
    ASSERT_NO_FATAL_FAILURE(solve());
    const int g = std::string(type) == "S8" ? 2 * m : m;
    // The middle of the grid in the deck's own numbering: 1 + 4 + 9 x 4 = 41 for the linear types
    // and 1 + 8 + 17 x 8 = 145 for S8. Both indices are even there, so the node exists.
    const int centre = 1 + g / 2 + (g + 1) * (g / 2);
    // The pressure pushes against the normal (+z): the plate sags.
    EXPECT_NEAR(-u_at(centre, 3) / exact, 1.0, 0.03) << type << " " << u_at(centre, 3);
    double rz = 0.0;
    for (int n = 1; n <= db.nnode; ++n)
      rz += db.global_vectors.freaction(db.dof_table.dof_id(3, n));
    // The load acts towards -z, so the edges push back with a positive total of q a^2 = 1.
    EXPECT_NEAR(rz, q * a * a, 1e-6) << type;
  }
}

TEST_F(linear_static, every_linear_solver_gives_the_same_displacements) {
  prism p;
  p.nx = 3;
  ASSERT_NO_FATAL_FAILURE(
      load(p.deck() + "*BOUNDARY\nX0, 1, 3\n" + end_load(p, 2, 1.0) + end_load(p, 1, 4.0)));
  std::vector<double> reference;
  for (int method :
       {kor::lsolver_dense, kor::lsolver_cg, kor::lsolver_bicgstab, kor::lsolver_gmres}) {
    // The model is loaded once and only the method changes, so every pass solves the same system.
    control.linear_solver_method = method;
    control.current_step = 0;
    ASSERT_NO_FATAL_FAILURE(solve());
    // The first pass, the dense solver, sets the reference and skips the comparison.
    if (reference.empty()) {
      reference = db.global_vectors.u.vec();
      continue;
    }
    // The tolerance scales with the largest displacement. A relative check per equation would fail
    // on components that are almost zero.
    double top = 0.0;
    for (double x : reference)
      top = std::max(top, std::abs(x));
    for (int i = 1; i <= db.ndof; ++i)
      EXPECT_NEAR(db.global_vectors.u(i), reference[static_cast<std::size_t>(i - 1)], 1e-8 * top)
          << "method " << method << " equation " << i;
  }
}

TEST_F(linear_static, coupling_force_enters_like_a_load_and_the_start_is_always_zero) {
  const prism p;
  ASSERT_NO_FATAL_FAILURE(load(p.deck() + symmetry_supports() + end_load(p, 1, 20.0)));
  ASSERT_NO_FATAL_FAILURE(solve());
  const std::vector<double> with_cload = db.global_vectors.u.vec();
  // The same force from the partner instead of the deck, from a garbage start.
  for (int i = 1; i <= db.ncload; ++i)
    db.concentrated_load_table.cload_value(i) = 0.0;
  for (int id : p.tip_nodes()) {
    // fsph is indexed by equation, not by node, so the deck id goes through the node lookup and
    // the equation table.
    const int e = db.dof_table.dof_id(1, kor::database_find_node(id));
    db.global_vectors.fsph(e) = 20.0 / static_cast<double>(p.tip_nodes().size());
  }
  // Large values are planted in the displacements; if the solver started from them or added to
  // them, the comparison at 1e-10 would break.
  db.global_vectors.u.fill(1.0e6);
  db.global_vectors.v.fill(3.0);
  int ierr = -1;
  // The solver is called below the facade, with a tighter tolerance than solve() uses, to suit
  // that comparison.
  kor::implicit_solve_linear_static(0.0, max_iter(), 1e-12, iter, res_norm, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  for (int i = 1; i <= db.ndof; ++i) {
    EXPECT_NEAR(db.global_vectors.u(i), with_cload[static_cast<std::size_t>(i - 1)], 1e-10);
    EXPECT_EQ(db.global_vectors.v(i), 0.0);
  }
}

TEST_F(linear_static, end_springs_share_the_load_with_the_bar_and_carry_no_reaction) {
  const prism p;
  const double force = 20.0;
  const double k = 30.0; // per tip node, in x
  ASSERT_NO_FATAL_FAILURE(load(p.deck() + symmetry_supports() + end_load(p, 1, force)));
  int ierr = -1;
  // The deck defines no springs, so the single table row is filled by hand after the load. It
  // names a node set, and its stiffness applies to each node of the set.
  kor::database_allocate_robin(1, ierr);
  ASSERT_EQ(ierr, 0);
  db.robin_table.robin_target(1) = "XL";
  db.robin_table.robin_dof(1) = 1;
  db.robin_table.robin_stiffness(1) = k;
  ASSERT_NO_FATAL_FAILURE(solve());
  // P = (E A / L + 4 k) u at the tip.
  const double tip = force / (p.young * p.h * p.b / p.length + 4.0 * k);
  for (int id : p.tip_nodes()) {
    EXPECT_NEAR(u_at(id, 1), tip, 1e-10) << id;
    // The spring is part of K u - f: a free equation carries no reaction.
    EXPECT_NEAR(r_at(id, 1), 0.0, 1e-8) << id;
  }
}

TEST_F(linear_static, unloaded_model_stays_at_rest) {
  const prism p;
  ASSERT_NO_FATAL_FAILURE(load(p.deck() + symmetry_supports()));
  // The start is nonzero, so the exact zeros below have to be written by the solve.
  db.global_vectors.u.fill(2.0);
  int ierr = -1;
  kor::implicit_solve_linear_static(0.0, max_iter(), 1e-12, iter, res_norm, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  // With a zero right-hand side the answer is known at once, so no iteration may be counted.
  EXPECT_EQ(iter, 0);
  for (int i = 1; i <= db.ndof; ++i) {
    EXPECT_EQ(db.global_vectors.u(i), 0.0);
    EXPECT_EQ(db.global_vectors.freaction(i), 0.0);
  }
}

TEST_F(linear_static, facade_solves_at_the_current_time_without_an_end_time) {
  const prism p;
  ASSERT_NO_FATAL_FAILURE(load(p.deck() + symmetry_supports() + end_load(p, 1, 20.0)));
  // The end time lies behind the current time, so there is no interval to advance over. The solve
  // still counts a step, from 3 to 4, while the time stays at 0.5 and the recorded increment is 0.
  control.time_end = 0.0;
  control.current_time = 0.5;
  control.current_step = 3;
  ASSERT_NO_FATAL_FAILURE(solve());
  EXPECT_EQ(control.current_step, 4);
  EXPECT_EQ(control.current_time, 0.5);
  EXPECT_EQ(control.convergence_last_dt, 0.0);
  EXPECT_EQ(control.convergence_last_accepted_time, 0.5);
  EXPECT_EQ(control.analysis_type, kor::analysis_static_linear);

  // The implicit form counts a step and touches neither time nor kind.
  control.analysis_type = kor::analysis_explicit_dynamic;
  // The analysis type was just set to one that a static solve would not choose, so finding it
  // unchanged shows that this call leaves it alone.
  int ierr = -1;
  kor::kor_solve_implicit_linear(max_iter(), 1e-12, iter, res_norm, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(control.current_step, 5);
  EXPECT_EQ(control.current_time, 0.5);
  EXPECT_EQ(control.analysis_type, kor::analysis_explicit_dynamic);
  EXPECT_EQ(control.convergence_status_code, 2);
}

// Nothing is loaded, so the model has no equations. The refusal must also replace the -1 values in
// both outputs with zero.
TEST_F(linear_static, model_without_equations_is_refused) {
  int ierr = -1;
  kor::implicit_solve_linear_static(0.0, 10, 1e-10, iter, res_norm, ierr);
  EXPECT_EQ(ierr, 4000);
  EXPECT_EQ(last_error_message(), "implicit linear solve requires positive ndof");
  EXPECT_EQ(iter, 0);
  EXPECT_EQ(res_norm, 0.0);
}

} // namespace
