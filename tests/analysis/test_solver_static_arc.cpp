// Arc-length continuation against the mechanics of prisms: the choice of the
// load mode, the reference load, the path rows, the predictor's orientation,
// the bordered correction and whole solves of elastic and J2 bars.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "analysis/kor_solver_implicit.hpp"
#include "analysis/kor_solver_implicit_support.hpp"
#include "analysis/kor_solver_static_arc.hpp"
#include "analysis/nonlinear_fixture.hpp"
#include "analysis/static_decks.hpp"
#include "api/kor_api.hpp"
#include "base/kor_control.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"
#include "linalg/kor_linear_solver_dispatch.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "output/kor_output_csv.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/last_error.hpp"

namespace {

using kor::array1;
using kor::control;
using kor::db;
using kor_test::last_error_message;
using kor_test::end_load;
using kor_test::prism;
using kor_test::symmetry_supports;

// Checks arc-length continuation by loading small prism decks, calling the kor routines singly or
// as a whole solve, and comparing what they leave behind with closed-form bar results. Nearly
// everything passes through two globals: kor::db holds displacements, reactions and material
// state, kor::control holds settings, load factor, path rows and failure codes. A test therefore
// loads its deck first, then sets the control fields, and clears path rows or lifecycle events
// before a solve whose counts it checks. Early tests cover selection, reference load, path rows
// and direction memory; later ones run increments and full solves, including the failing ones.
const std::string refusal =
    "METHOD=ARC_LENGTH_OR_DISPLACEMENT_CONTROL requires a nonzero proportional load or "
    "nonzero prescribed displacement; no simplified fallback is available";

const std::string arc_method = "*NONLINEAR CONTINUATION, METHOD=ARC_LENGTH\n";

// Base fixture for the tests that call single routines. The remembered arc direction lives outside
// the model, so loading a deck is not relied on to clear it and SetUp does so explicitly.
class static_arc : public kor_test::nonlinear_model {
protected:
  // No direction or radius of an earlier solve carries into a test.
  void SetUp() override {
    // The base set-up must succeed before anything else runs; the wrapper ends SetUp if it raised
    // a fatal failure.
    ASSERT_NO_FATAL_FAILURE(kor_test::nonlinear_model::SetUp());
    kor::reset_static_arc_direction();
  }
  // Maps a node id of the deck and a component (1 to 3) to its 1-based equation number. An unknown
  // id records a non-fatal failure and gives 0, which is no valid equation, so the test goes on
  // but is already marked as failed.
  static int eq(int id, int c) {
    const int n = kor::database_find_node(id);
    EXPECT_GT(n, 0) << id;
    return n > 0 ? db.dof_table.dof_id(c, n) : 0;
  }
};

// ---- Selection --------------------------------------------------------------

TEST_F(static_arc, selection_runs_the_load_mode_only_for_loads_on_free_equations) {
  const prism p;
  struct selection_case {
    const char* what;
    std::string model;
    bool arc;
    int ierr;
  };
  // The expected outcomes fall into three groups: load mode (arc true, 0), displacement control
  // (arc false, 0) and refusal (arc false, 4000). A nonzero prescription takes precedence over a
  // load. The last two cases bracket the threshold below which a prescription is treated as zero:
  // 1e-15 is refused, 1e-13 accepted.
  const std::vector<selection_case> cases = {
      {"load on zero supports", symmetry_supports() + end_load(p, 1, 20.0), true, 0},
      {"prescribed displacement wins",
       symmetry_supports() + "*BOUNDARY\nXL, 1, 1, 0.01\n" + end_load(p, 1, 20.0), false, 0},
      {"neither", symmetry_supports(), false, 4000},
      {"load only on prescribed equations", symmetry_supports() + end_load(p, 1, 0.0) +
                                                "*CLOAD\n" + std::to_string(p.id(0, 0, 0)) +
                                                ", 1, 50.0\n",
       false, 4000},
      {"prescription of 1e-15 counts as zero", symmetry_supports() + "*BOUNDARY\nXL, 1, 1, 1e-15\n",
       false, 4000},
      {"prescription of 1e-13 is a control", symmetry_supports() + "*BOUNDARY\nXL, 1, 1, 1e-13\n",
       false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(load(p.deck() + c.model + arc_method));
    ASSERT_EQ(control.nonlinear_continuation_method, kor::nlc_arc_disp);
    // An arbitrary factor that must still be there after the call, so selection may not leave a
    // trial load factor behind.
    control.load_factor = 0.25;
    // Starts from the opposite of the expected answer, so a call that forgets to write the flag
    // fails.
    bool arc = !c.arc;
    int ierr = -1;
    kor::select_static_arc_driver(1.0, arc, ierr);
    EXPECT_EQ(arc, c.arc);
    EXPECT_EQ(ierr, c.ierr);
    EXPECT_EQ(control.load_factor, 0.25);
    // A refusal must set the message and the whole failure record in control, not only the error
    // code.
    if (c.ierr != 0) {
      EXPECT_EQ(last_error_message(), refusal);
      EXPECT_EQ(control.convergence_status_code, -1);
      EXPECT_EQ(control.convergence_failure_code, 3);
      EXPECT_EQ(control.convergence_failure_reason_id, 90);
      EXPECT_EQ(control.nlc_last_adjust, -1);
    }
    // Any other method answers no without a scan.
    control.nonlinear_continuation_method = kor::nlc_two_stage;
    kor::select_static_arc_driver(1.0, arc, ierr);
    EXPECT_FALSE(arc);
    EXPECT_EQ(ierr, 0);
  }
}

TEST_F(static_arc, availability_reports_the_free_reference_norm) {
  const prism p;
  // 20 along the bar on the tip; 50 on a supported equation does not count.
  ASSERT_NO_FATAL_FAILURE(load(p.deck() + symmetry_supports() + end_load(p, 1, 20.0) + "*CLOAD\n" +
                               std::to_string(p.id(0, 0, 0)) + ", 1, 50.0\n" + arc_method));
  // The norm belongs to the reference load, so a current factor of 3 must not scale it.
  control.load_factor = 3.0;
  bool available = false;
  double ref_norm = -1.0;
  int ierr = -1;
  kor::arc_load_mode_available(1.0, available, ref_norm, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  EXPECT_TRUE(available);
  // With n tip nodes each carries 20/n, and the norm over them is (20/n) sqrt(n). The 50 on the
  // supported node would raise it well beyond the tolerance if it were counted.
  const double per_node = 20.0 / static_cast<double>(p.tip_nodes().size());
  EXPECT_NEAR(ref_norm, per_node * std::sqrt(static_cast<double>(p.tip_nodes().size())),
              1e-7 * ref_norm);
}

// ---- Reference load ---------------------------------------------------------

TEST_F(static_arc, reference_load_is_the_unit_load_and_leaves_a_plain_assembly_behind) {
  const prism p;
  ASSERT_NO_FATAL_FAILURE(load(p.deck() + symmetry_supports() + end_load(p, 2, 8.0) + arc_method));
  // The reference vector must not depend on the current factor. At 1e6 the assembled loads are a
  // million times larger than the unit load, yet the same absolute tolerance of 1e-6 applies.
  for (const double lambda : {0.0, 0.7, 1e6}) {
    SCOPED_TRACE(lambda);
    control.load_factor = lambda;
    array1<double> fref = zeros();
    int ierr = -1;
    kor::arc_reference_load(1.0, fref, ierr);
    ASSERT_EQ(ierr, 0) << last_error_message();
    EXPECT_EQ(control.load_factor, lambda);
    // Copies what the reference call left in the database. The plain assembly below, at the same
    // factor, must reproduce both vectors bit for bit, so a caller may go on using them without
    // assembling again.
    const array1<double> fext = db.global_vectors.fext;
    const array1<double> fcontact = db.global_vectors.fcontact;
    array1<double> plain = zeros();
    kor::assemble_nonlinear_external(1.0, plain, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(db.global_vectors.fext.vec(), fext.vec());
    EXPECT_EQ(db.global_vectors.fcontact.vec(), fcontact.vec());
    // Proportional loads: the load vector at factor 1.
    const double ntip = static_cast<double>(p.tip_nodes().size());
    for (int id : p.tip_nodes()) EXPECT_NEAR(fref(eq(id, 2)), 8.0 / ntip, 1e-6) << id;
    // The norm covers the entries the loop did not visit: 8/n on n equations gives 8/sqrt(n), so a
    // stray load elsewhere would show up here.
    EXPECT_NEAR(kor::nl_vector_norm(fref), 8.0 / std::sqrt(ntip), 1e-6);
  }
  // One entry short of ndof, to reach the size check.
  array1<double> wrong(static_cast<std::size_t>(db.ndof - 1), 0.0);
  int ierr = -1;
  kor::arc_reference_load(1.0, wrong, ierr);
  EXPECT_EQ(ierr, 4000);
  EXPECT_EQ(last_error_message(), "arc-length reference load vector size is inconsistent with ndof");
}

// ---- Path rows --------------------------------------------------------------

TEST_F(static_arc, path_row_counts_free_loaded_equations_above_the_reference_tolerance) {
  const prism p;
  // Norm about 1000: ref_tol about 1e-9. 1e-8 counts, 1e-10 does not, the
  // load on a supported equation takes no part.
  const int a = p.id(8, 2, 2), b = p.id(8, 2, 0), c = p.id(4, 2, 0), s = p.id(0, 2, 2);
  // The four loads differ by equation and size so that exactly two of them, on a and b, qualify as
  // control equations.
  ASSERT_NO_FATAL_FAILURE(load(p.deck() + symmetry_supports() + "*CLOAD\n" + std::to_string(a) +
                               ", 1, 1000.0\n" + std::to_string(b) + ", 2, 1e-8\n" +
                               std::to_string(c) + ", 1, 1e-10\n" + std::to_string(s) +
                               ", 1, 1.0\n" + arc_method));
  auto& g = db.global_vectors;
  for (int i = 1; i <= db.ndof; ++i) g.u(i) = 0.0;
  // The two counted displacements form a 3-4-5 triangle: the L2 norm is 5 and the largest
  // magnitude 4. The negative sign on the second shows that the maximum is taken of absolute
  // values.
  g.u(eq(a, 1)) = 3.0;
  g.u(eq(b, 2)) = -4.0;
  g.u(eq(s, 1)) = 100.0; // prescribed: not in the norms
  for (int i = 1; i <= db.ndof; ++i) g.freaction(i) = 0.0;
  // Opposite signs separate a signed sum from a sum of magnitudes: 7 - 7.5 = -0.5, where
  // magnitudes would give 14.5.
  g.freaction(eq(s, 1)) = 7.0;
  g.freaction(eq(a, 2)) = -7.5;
  control.load_factor = 0.5;
  control.current_step = 4;
  control.convergence_iteration = 3;
  control.convergence_residual_norm = 2e-9;
  kor::nlc_path_reset();
  int ierr = -1;
  kor::record_static_arc_path(0.4, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  ASSERT_EQ(control.nlc_path_count, 1);
  EXPECT_EQ(control.nlc_path_int(kor::nlc_path_i_step, 1), 4);
  EXPECT_EQ(control.nlc_path_int(kor::nlc_path_i_control_dof_count, 1), 2);
  EXPECT_EQ(control.nlc_path_int(kor::nlc_path_i_iteration, 1), 3);
  EXPECT_EQ(control.nlc_path_real(kor::nlc_path_r_time, 1), 0.4);
  EXPECT_EQ(control.nlc_path_real(kor::nlc_path_r_parameter, 1), 0.5);
  // In load mode the generalized reaction of the row is the load factor itself, hence the same 0.5
  // as the path parameter.
  EXPECT_EQ(control.nlc_path_real(kor::nlc_path_r_reaction_generalized, 1), 0.5);
  EXPECT_EQ(control.nlc_path_real(kor::nlc_path_r_actual_l2, 1), 5.0);
  EXPECT_EQ(control.nlc_path_real(kor::nlc_path_r_prescribed_l2, 1), 5.0);
  EXPECT_EQ(control.nlc_path_real(kor::nlc_path_r_actual_max, 1), 4.0);
  EXPECT_EQ(control.nlc_path_real(kor::nlc_path_r_residual_linf, 1), 2e-9);
  EXPECT_EQ(control.nlc_path_real(kor::nlc_path_r_reaction_sum, 1), -0.5);
  EXPECT_EQ(control.nlc_last_arc_mode, kor::nlc_arc_mode_load);
  EXPECT_TRUE(std::filesystem::exists(kor::output_csv_path_filename()));

  // Without a reaction vector there is no row.
  g.freaction = array1<double>();
  kor::record_static_arc_path(0.4, ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(last_error_message(), "arc-length path requires reaction vector");
  // The failed call must not append a partial row, so the count is still that of the first call.
  EXPECT_EQ(control.nlc_path_count, 1);
}

// ---- Direction memory -------------------------------------------------------

TEST_F(static_arc, predictor_orientation_follows_the_last_accepted_increment) {
  const prism p;
  ASSERT_NO_FATAL_FAILURE(load(p.deck() + symmetry_supports() + end_load(p, 1, 20.0) + arc_method));
  auto& u = db.global_vectors.u;
  // The start point for each stored increment: the direction is the current u minus this vector,
  // together with the current load factor minus the start factor passed in.
  const array1<double> u_start = zeros();
  array1<double> du_load = zeros();
  du_load(1) = 1.0;
  kor::reset_static_arc_direction();
  // A stale value that the next call has to overwrite with 0.
  control.nlc_last_arc_predictor_dot = 9.0;
  EXPECT_EQ(kor::static_arc_predictor_sign(1.0, 1.0, du_load), 1.0); // no memory
  EXPECT_EQ(control.nlc_last_arc_predictor_dot, 0.0);

  // Remembered increment du(1) = 2, dl = 0.5 with psi 2: dot = -2 t + 0.5 * 4.
  int ierr = -1;
  for (int i = 1; i <= db.ndof; ++i) u(i) = 0.0;
  u(1) = 2.0;
  control.load_factor = 1.5;
  // Stores du(1) = 2 - 0 and dl = 1.5 - 1.0 = 0.5. With load scale 2 the load part of the dot
  // product is 2 * 2 * 0.5 = 2, and the displacement part is 2 * du_load(1).
  kor::store_static_arc_direction(u_start, 1.0, ierr);
  ASSERT_EQ(ierr, 0);
  du_load(1) = -3.0; // dot -6 + 2 = -4: flipped
  EXPECT_EQ(kor::static_arc_predictor_sign(1.0, 2.0, du_load), -1.0);
  EXPECT_EQ(control.nlc_last_arc_predictor_dot, -4.0);
  // The incoming sign is a candidate, not a factor on the result: -1 already points along the last
  // increment here, so it is kept and not flipped back to +1.
  EXPECT_EQ(kor::static_arc_predictor_sign(-1.0, 2.0, du_load), -1.0);
  du_load(1) = -1.0; // dot exactly 0: kept
  EXPECT_EQ(kor::static_arc_predictor_sign(1.0, 2.0, du_load), 1.0);
  EXPECT_EQ(kor::static_arc_predictor_sign(-1.0, 2.0, du_load), -1.0);
  du_load(1) = 1.0; // dot 4: kept
  EXPECT_EQ(kor::static_arc_predictor_sign(1.0, 2.0, du_load), 1.0);
  // A new solve starts without it.
  kor::static_arc_driver d;
  // Beginning a driver has to drop the direction stored above. It also sets the first pseudo-time
  // step to final time over increments, 1.0 / 10 = 0.1.
  kor::begin_static_arc_driver(1.0, 10, d, ierr);
  ASSERT_EQ(ierr, 0);
  du_load(1) = -3.0;
  EXPECT_EQ(kor::static_arc_predictor_sign(1.0, 2.0, du_load), 1.0);
  EXPECT_EQ(control.nlc_last_arc_predictor_dot, 0.0);
  EXPECT_EQ(d.dt_try, 0.1);
  EXPECT_EQ(control.load_factor, 0.0); // on the ramp from its start
  // Stores a real direction again, du(1) = 2 and dl = 0 - 1 = -1. Without it the zero-length case
  // below would pass merely because the memory was already empty.
  kor::store_static_arc_direction(u_start, 1.0, ierr);
  ASSERT_EQ(ierr, 0);

  // A zero-length increment is no direction.
  for (int i = 1; i <= db.ndof; ++i) u(i) = 0.0;
  control.load_factor = 1.0;
  kor::store_static_arc_direction(u_start, 1.0, ierr);
  ASSERT_EQ(ierr, 0);
  du_load(1) = -3.0;
  // Had the previous direction survived, the dot would be 2 * -3 + 4 * -1 = -10 and the sign would
  // flip. Getting +1 and a dot of 0 shows that the zero-length increment cleared it.
  EXPECT_EQ(kor::static_arc_predictor_sign(1.0, 2.0, du_load), 1.0);
  EXPECT_EQ(control.nlc_last_arc_predictor_dot, 0.0);
}

// ---- Increment and driver ----------------------------------------------------

// A J2 prism (sigma_y, linear hardening H) on symmetry supports, pulled along
// x by P on its tip face.
struct j2_bar {
  prism p;
  double sigma_y = 10.0;
  // Slope of yield stress against plastic strain, not against total strain. A negative value makes
  // the bar soften.
  double hardening = 1000.0;
  double force = 60.0;
  std::string deck() const {
    std::string d = p.deck();
    // Two table points set the slope: with the defaults the yield stress goes from 10 at plastic
    // strain 0 to 50 at 0.04. The table ends there, so the closed forms hold only up to that
    // plastic strain.
    const std::string plastic = "*PLASTIC\n" + prism::num(sigma_y) + ", 0.0\n" +
                                prism::num(sigma_y + 0.04 * hardening) + ", 0.04\n";
    // The plastic data must stand with the material, so it goes in ahead of the section keyword.
    // The deck has to contain that keyword, since inserting at a position not found throws.
    d.insert(d.find("*SOLID SECTION"), plastic);
    return d + symmetry_supports() + end_load(p, 1, force) + arc_method;
  }
  // The uniaxial closed form at load factor lambda.
  double tip(double lambda) const {
    // Stress is force over area. For the default bar at factor 1 it is 60 / 2 = 30, giving a tip
    // displacement of 10 * (0.03 + 20 / 1000) = 0.5. Yield is reached at factor 1/3. The form
    // needs positive hardening, because under softening the stress drops below sigma_y again and
    // the plastic term would vanish.
    const double sigma = lambda * force / (p.h * p.b);
    return p.length * (sigma / p.young + std::fmax(0.0, sigma - sigma_y) / hardening);
  }
};

// Adds whole solves to the fixture, with short readers for the path table and the event log. Rows
// and events are both numbered from 1.
class static_arc_solve : public static_arc {
protected:
  // The whole solve from the deck's state: pseudo-time 0 to final_time.
  int solve(double final_time, int ninc, int max_iter, double tol) {
    int ierr = -1;
    ::testing::internal::CaptureStdout();
    // Standard output is captured around the call to keep the solver's printing out of the test
    // log. Iteration total and residual go to members, so a test can check them after the error
    // code is returned.
    kor::implicit_solve_static_arc(final_time, ninc, max_iter, tol, iter_total, res_norm, ierr);
    ::testing::internal::GetCapturedStdout();
    return ierr;
  }
  static double row(int field, int r) { return control.nlc_path_real(field, r); }
  static int row_int(int field, int r) { return control.nlc_path_int(field, r); }
  // Returns the event ids in the order they were logged, which lets tests compare a whole
  // sequence, look at the last event or count one kind.
  static std::vector<int> events() {
    std::vector<int> ids;
    for (int k = 1; k <= kor::nl_lifecycle_get_event_count(); ++k) {
      int step = 0, inc = 0, it = 0, id = 0, reason = 0;
      std::string name, reason_name;
      kor::nl_lifecycle_get_event(k, step, inc, it, id, name, reason, reason_name);
      ids.push_back(id);
    }
    return ids;
  }
  int iter_total = -1;
  double res_norm = -1.0;
  int ierr_ = 0;
};

TEST_F(static_arc_solve, elastic_bar_ends_on_the_sphere_along_the_linear_solution) {
  const prism p; // 4 C3D8, L 10, A 2, E 1000
  const std::string deck = p.deck() + symmetry_supports() + end_load(p, 1, 200.0) + arc_method;
  // The linear solution at load factor 1.
  ASSERT_NO_FATAL_FAILURE(load(deck));
  int iter = 0;
  double lin_res = 0.0;
  int ierr = -1;
  kor::implicit_solve_linear_static(1.0, 50 * db.ndof, 1e-12, iter, lin_res, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  // A copy, since the later loads and solves overwrite the displacements in the database.
  const array1<double> u_lin = db.global_vectors.u;
  // Squared norm of the linear solution. A point on the straight path at factor f has arc length f
  // * sqrt(lin2 + psi^2) from rest, which is the relation behind the expected values below.
  const double lin2 = kor::nl_vector_norm(u_lin) * kor::nl_vector_norm(u_lin);

  // An explicit radius of 1 puts the factor on the sphere about the start,
  // 1 / sqrt(|u_lin|^2 + psi^2); without one the radius is the one that
  // makes the load-factor step the increment's pseudo-time size, 1 here.
  struct sphere_case {
    double radius, psi, lambda, arc_length;
  };
  const sphere_case sphere_cases[] = {
      {1.0, 1.0, 1.0 / std::sqrt(lin2 + 1.0), 1.0},
      {1.0, 0.5, 1.0 / std::sqrt(lin2 + 0.25), 1.0},
      {0.0, 1.0, 1.0, std::sqrt(lin2 + 1.0)},
      {0.0, 0.5, 1.0, std::sqrt(lin2 + 0.25)},
  };
  for (const sphere_case& c : sphere_cases) {
    SCOPED_TRACE(c.radius);
    SCOPED_TRACE(c.psi);
    ASSERT_NO_FATAL_FAILURE(load(deck));
    control.nlc_arc_length_radius = c.radius;
    control.nlc_arc_load_scale = c.psi;
    control.nonlinear_trace_file = (dir_.path() / "trace.csv").string();
    // A leftover trace from the previous case would spoil the stage list read at the end.
    std::filesystem::remove(control.nonlinear_trace_file);
    kor::nlc_path_reset();
    kor::nl_lifecycle_reset();
    ASSERT_EQ(solve(1.0, 1, 20, 1e-10), 0) << last_error_message();
    const double lambda = c.lambda;
    EXPECT_NEAR(control.load_factor, lambda, 1e-6 * lambda);
    for (int i = 1; i <= db.ndof; ++i)
      EXPECT_NEAR(db.global_vectors.u(i), lambda * u_lin(i), 1e-6 * kor::nl_vector_norm(u_lin)) << i;
    EXPECT_EQ(control.current_step, 1);
    EXPECT_EQ(control.current_time, 1.0);
    EXPECT_EQ(iter_total, 1); // the predictor is on the path
    // The first increment of a solve has no remembered direction, so the dot stays 0.
    EXPECT_EQ(control.nlc_last_arc_predictor_dot, 0.0);
    ASSERT_EQ(control.nlc_path_count, 1);
    EXPECT_EQ(row(kor::nlc_path_r_parameter, 1), control.load_factor);
    // The sphere residual is a difference of squared lengths, so its bound scales with the square
    // of the arc length.
    EXPECT_LE(row(kor::nlc_path_r_arc_residual, 1), 1e-10 * c.arc_length * c.arc_length);
    EXPECT_NEAR(row(kor::nlc_path_r_arc_length, 1), c.arc_length, 1e-10 * c.arc_length);
    // The support carries the load that the factor scales.
    double rx = 0.0;
    for (int n = 1; n <= db.nnode; ++n)
      if (db.node_table.coord0(1, n) == 0.0)
        rx += db.global_vectors.freaction(db.dof_table.dof_id(1, n));
    EXPECT_NEAR(rx, -200.0 * lambda, 1e-6);
    // A static solve must leave no velocity or acceleration behind for whatever uses the state
    // next.
    for (const auto* v : {&db.global_vectors.v, &db.global_vectors.a, &db.global_vectors.vhalf})
      for (double x : *v) EXPECT_EQ(x, 0.0);
    EXPECT_EQ(events(), (std::vector<int>{10, 20, 25, 30, 70, 40}));
    // One bordered solve, from the predictor: eight stages.
    std::ifstream trace(control.nonlinear_trace_file);
    std::vector<std::string> stages;
    for (std::string line; std::getline(trace, line);) stages.push_back(line.substr(0, line.find(',')));
    // One stiffness serves two linear solves, one for the residual and one for the load; the
    // bordered correction combines their results.
    EXPECT_EQ(stages, (std::vector<std::string>{"arc_pattern_begin", "arc_pattern_done",
                                                "arc_stiffness_begin", "arc_stiffness_done",
                                                "arc_linear_res_begin", "arc_linear_res_done",
                                                "arc_linear_load_begin", "arc_linear_load_done"}));
  }

  // Increments of adapted size and radius: along a straight path each takes
  // one iteration, so the pseudo-time steps grow by 1.5 (0.1, 0.15, 0.225,
  // 0.3375) and the radii, Delta lambda sqrt(|u_lin|^2 + 1), double (factor
  // steps 0.1, 0.2, 0.4, 0.8): the path lands on the full load at pseudo-time
  // 0.8125. With pseudo-time 0.5 the radius is held to that of the largest
  // increment (a factor step of 0.5), and the last increment, cut to the
  // 0.025 left of its planned 0.3375, takes that fraction of it.
  struct pace_case {
    double final_time;
    int ninc; // increment size 0.1
    std::vector<double> times, steps; // of the rows
  };
  // In the first case the factors add up to 0.1 + 0.2 + 0.4 = 0.7, and the fourth step is cut from
  // 0.8 to 0.3 to land on 1 before the pseudo-time runs out. In the second the pseudo-time ends
  // first: the last factor step is 0.5 * 0.025 / 0.3375, about 0.037, and the solve stops near
  // 0.737.
  const pace_case pace_cases[] = {
      {1.0, 10, {0.1, 0.25, 0.475, 0.8125}, {0.1, 0.2, 0.4, 0.3}},
      {0.5, 5, {0.1, 0.25, 0.475, 0.5}, {0.1, 0.2, 0.4, 0.5 * 0.025 / 0.3375}},
  };
  for (const pace_case& c : pace_cases) {
    SCOPED_TRACE(c.final_time);
    ASSERT_NO_FATAL_FAILURE(load(deck));
    control.nonlinear_trace_file.clear();
    kor::nlc_path_reset();
    ASSERT_EQ(solve(c.final_time, c.ninc, 20, 1e-10), 0) << last_error_message();
    ASSERT_EQ(control.nlc_path_count, static_cast<int>(c.times.size()));
    ASSERT_EQ(control.nlc_path_count, control.current_step);
    // Running sum of the expected factor steps, compared with the path parameter of each row.
    double lambda = 0.0;
    for (int r = 1; r <= control.nlc_path_count; ++r) {
      const std::size_t k = static_cast<std::size_t>(r - 1);
      lambda += c.steps[k];
      EXPECT_LE(row(kor::nlc_path_r_arc_residual, r), 1e-10) << r;
      EXPECT_EQ(row_int(kor::nlc_path_i_step, r), r);
      EXPECT_NEAR(row(kor::nlc_path_r_time, r), c.times[k], 1e-12) << r;
      EXPECT_NEAR(row(kor::nlc_path_r_parameter, r), lambda, 1e-9) << r;
      // On the path the free displacement norm is the factor times |u_lin|.
      EXPECT_NEAR(row(kor::nlc_path_r_actual_l2, r),
                  row(kor::nlc_path_r_parameter, r) * kor::nl_vector_norm(u_lin), 1e-7)
          << r;
    }
    // The radius of the row (that of the arc point a landing starts from).
    for (int r = 1; r < control.nlc_path_count; ++r)
      EXPECT_NEAR(row(kor::nlc_path_r_arc_length, r),
                  c.steps[static_cast<std::size_t>(r - 1)] * std::sqrt(lin2 + 1.0), 1e-9)
          << r;
    EXPECT_NEAR(control.load_factor, lambda, 1e-9);
  }
}

TEST_F(static_arc_solve, j2_bar_follows_the_uniaxial_curve_past_yield) {
  const j2_bar bar;
  ASSERT_NO_FATAL_FAILURE(load(bar.deck()));
  kor::nlc_path_reset();
  // The correction gets up to 200 iterations, because past yield the elastic predictor leaves the
  // path and has to be brought back.
  ASSERT_EQ(solve(1.0, 10, 200, 1e-11), 0) << last_error_message();
  ASSERT_EQ(control.nlc_path_count, control.current_step);
  // The path passes yield.
  EXPECT_GT(control.load_factor * bar.force / (bar.p.h * bar.p.b), 1.2 * bar.sigma_y);
  for (int r = 1; r <= control.nlc_path_count; ++r) {
    const double lambda = row(kor::nlc_path_r_parameter, r);
    // The tip moves most: actual_max is its axial displacement.
    EXPECT_NEAR(row(kor::nlc_path_r_actual_max, r), bar.tip(lambda), 1e-6 * bar.tip(lambda))
        << r << " lambda " << lambda;
  }
  const auto& ips = db.integration_point_state;
  // The bar is in uniform uniaxial stress, so every integration point must show the same axial
  // stress, and the first state variable must equal (sigma - sigma_y) / H. At a stress of 30 that
  // would be 20 / 1000 = 0.02.
  const double sigma = control.load_factor * bar.force / (bar.p.h * bar.p.b);
  for (int g = 1; g <= static_cast<int>(ips.stress.ncol()); ++g) {
    EXPECT_NEAR(ips.stress(1, g), sigma, 1e-6 * sigma) << g;
    EXPECT_NEAR(ips.statev(1, g), (sigma - bar.sigma_y) / bar.hardening, 1e-8) << g;
  }
}

TEST_F(static_arc_solve, softening_bar_passes_its_limit_load_with_a_falling_load_factor) {
  j2_bar bar;
  bar.hardening = -200.0; // the yield stress falls from 10 to 2 over a plastic strain of 0.04
  ASSERT_NO_FATAL_FAILURE(load(bar.deck()));
  // Caps the pseudo-time step at its starting size of 1 / 20, so it cannot grow and the solve
  // takes exactly 20 increments, enough rows to follow the falling branch.
  control.static_max_increment = 0.05;
  kor::nlc_path_reset();
  ASSERT_EQ(solve(1.0, 20, 100, 1e-10), 0) << last_error_message();
  ASSERT_EQ(control.nlc_path_count, 20);
  const double area = bar.p.h * bar.p.b;
  // The load peaks at first yield: factor 10 * 2 / 60 = 1/3, with a tip displacement of 10 * 10 /
  // 1000 = 0.1. Below that displacement a row is elastic, above it softening.
  const double lambda_limit = bar.sigma_y * area / bar.force;
  const double tip_yield = bar.p.length * bar.sigma_y / bar.p.young;
  int softening_rows = 0;
  bool flipped = false;
  for (int r = 1; r <= control.nlc_path_count; ++r) {
    const double lambda = row(kor::nlc_path_r_parameter, r);
    const double tip = row(kor::nlc_path_r_actual_max, r);
    const double sigma = lambda * bar.force / area;
    EXPECT_LE(lambda, lambda_limit * (1.0 + 1e-9)) << r;
    if (tip <= tip_yield) {
      EXPECT_NEAR(tip, bar.p.length * sigma / bar.p.young, 1e-9) << r;
      continue;
    }
    // Past the limit: the load falls as the plastic strain grows.
    ++softening_rows;
    // Both numerator and slope are negative past the peak, so the plastic strain is positive. At
    // stress 8 it is -2 / -200 = 0.01, and the tip is at 10 * (0.008 + 0.01) = 0.18, further out
    // than at the peak despite the lower load.
    EXPECT_NEAR(tip, bar.p.length * (sigma / bar.p.young + (sigma - bar.sigma_y) / bar.hardening),
                1e-6 * tip) << r;
    // Only two neighbouring softening rows are compared, since the last elastic row may lie below
    // the first softening one. Reading row r - 1 relies on the first row being elastic.
    if (row(kor::nlc_path_r_actual_max, r - 1) > tip_yield) {
      EXPECT_LT(lambda, row(kor::nlc_path_r_parameter, r - 1)) << r;
    }
    // On the falling branch the displacement for a unit load points against the last increment, so
    // the dot turns negative and the predictor has to be reversed to keep going forward.
    flipped = flipped || row(kor::nlc_path_r_arc_predictor_dot, r) < 0.0;
  }
  EXPECT_GT(softening_rows, 5);
  EXPECT_TRUE(flipped);
  // Below 0.6 of the limit the stress is under 6, which means a plastic strain above 0.02: the
  // solve has gone well down the branch and has not merely stopped at the peak.
  EXPECT_LT(control.load_factor, 0.6 * lambda_limit);
}

TEST_F(static_arc_solve, increment_state_sets_radius_and_constraint_tolerance) {
  const prism p;
  ASSERT_NO_FATAL_FAILURE(load(p.deck() + symmetry_supports() + end_load(p, 1, 20.0) + arc_method));
  struct radius_case {
    double explicit_radius, dt, radius, arc_tol, sign;
  };
  const double tol = 1e-8;
  // Without an explicit radius the state starts with the size of dt, and the sign of dt becomes
  // the direction. The tolerance is tol times the larger of 1 and the squared radius: a radius of
  // 0.1 keeps tol, a radius of 2 gives 4 tol.
  for (const radius_case& c : {radius_case{0.0, 0.1, 0.1, tol, 1.0},
                               radius_case{0.0, -0.1, 0.1, tol, -1.0},
                               radius_case{2.0, 0.1, 2.0, 4.0 * tol, 1.0}}) {
    control.nlc_arc_length_radius = c.explicit_radius;
    control.nlc_arc_load_scale = 0.0; // floored at 2^-26
    control.load_factor = 0.3;
    kor::static_arc_state s;
    int ierr = -1;
    kor::init_static_arc_state(5, c.dt, tol, s, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(s.arc_radius, c.radius);
    EXPECT_EQ(s.arc_tol, c.arc_tol);
    EXPECT_EQ(s.sign_dir, c.sign);
    EXPECT_EQ(s.lambda_start, 0.3);
    EXPECT_EQ(s.load_scale, 1.4901161193847656e-08);
    EXPECT_EQ(control.convergence_increment, 5);
  }
  control.nlc_arc_length_radius = 0.0;
  kor::static_arc_state s;
  int ierr = -1;
  // No explicit radius and dt = 0 leave a radius of zero, which is refused.
  kor::init_static_arc_state(1, 0.0, tol, s, ierr);
  EXPECT_EQ(ierr, 4000);
  EXPECT_EQ(last_error_message(), "arc-length increment requires positive radius");
}

TEST_F(static_arc_solve, correction_at_the_start_point_is_singular_and_changes_nothing) {
  const prism p;
  ASSERT_NO_FATAL_FAILURE(load(p.deck() + symmetry_supports() + end_load(p, 1, 20.0) + arc_method));
  kor::static_arc_state s;
  // The vectors must be sized before the residual is written and the correction is applied.
  ASSERT_TRUE(s.allocate(static_cast<std::size_t>(db.ndof)));
  control.nlc_arc_length_radius = 0.0;
  control.load_factor = 0.4;
  int ierr = -1;
  kor::init_static_arc_state(1, 0.1, 1e-10, s, ierr);
  ASSERT_EQ(ierr, 0);
  for (int i = 1; i <= db.ndof; ++i) db.global_vectors.u(i) = 0.0;
  kor::update_static_arc_measure(s); // u = u_start, lambda = lambda_start
  // No distance has been covered yet, so the sphere residual is 0 - 0.1^2 = -0.01.
  EXPECT_DOUBLE_EQ(s.arc_residual, -0.01);
  // A nonzero residual gives the linear solves something to work on, so the failure comes from the
  // constraint row: its derivatives are proportional to the distance from the start point, and
  // they all vanish there.
  s.residual(1) = 1.0;
  kor::apply_static_arc_correction(0.1, 20, 1e-10, s, ierr);
  EXPECT_EQ(ierr, 4000);
  EXPECT_EQ(last_error_message(), "arc-length augmented equation is singular");
  EXPECT_EQ(control.load_factor, 0.4);
  for (int i = 1; i <= db.ndof; ++i) EXPECT_EQ(db.global_vectors.u(i), 0.0);
}

TEST_F(static_arc_solve, one_iteration_evaluates_once_corrects_once_and_restores_everything) {
  const j2_bar bar;
  ASSERT_NO_FATAL_FAILURE(load(bar.deck()));
  control.load_factor = 0.0;
  kor::nl_lifecycle_reset();
  // Reference copy for the exact comparison after the failed increment.
  const array1<double> u0 = db.global_vectors.u;
  int iter_used = -1;
  double res = -1.0;
  int ierr = -1;
  // Radius 1 from rest reaches past yield: the elastic predictor is off the
  // path.
  kor::static_arc_increment(1, 1.0, 1.0, 1, 1e-10, std::numeric_limits<double>::infinity(),
                            iter_used, res, ierr);
  EXPECT_EQ(ierr, 4000);
  EXPECT_EQ(last_error_message(), "arc-length augmented Newton iteration did not converge");
  EXPECT_EQ(iter_used, 1);
  EXPECT_GT(res, 0.0);
  EXPECT_EQ(control.convergence_iteration, 1);
  EXPECT_GT(control.convergence_correction_norm, 0.0); // corrected, not evaluated
  // From here on the checks show the rollback: load factor, displacements and plastic state are
  // back at their start values, although a correction had already been applied.
  EXPECT_EQ(control.load_factor, 0.0);
  EXPECT_EQ(db.global_vectors.u.vec(), u0.vec());
  EXPECT_EQ(control.convergence_status_code, -1);
  EXPECT_EQ(control.convergence_failure_code, 1);
  EXPECT_EQ(control.convergence_failure_reason_id, 120);
  EXPECT_EQ(events(), (std::vector<int>{10, 20, 25, 30}));
  const auto& statev = db.integration_point_state.statev;
  for (std::size_t g = 1; g <= statev.ncol(); ++g) EXPECT_EQ(statev(1, g), 0.0) << g;
}

TEST_F(static_arc_solve, failed_increment_without_cutback_ends_the_solve_at_the_last_accepted) {
  const j2_bar bar;
  ASSERT_NO_FATAL_FAILURE(load(bar.deck()));
  kor::nlc_path_reset();
  // One iteration suffices while the bar is elastic (the predictor is on
  // the path) and never once it yields.
  EXPECT_EQ(solve(1.0, 10, 1, 1e-10), 4000);
  EXPECT_EQ(last_error_message(), "arc-length augmented Newton iteration did not converge");
  EXPECT_EQ(control.convergence_status_code, -1);
  EXPECT_EQ(control.convergence_failure_code, 2);
  EXPECT_EQ(control.convergence_failure_reason_id, 110);
  ASSERT_GT(control.current_step, 0);
  EXPECT_EQ(control.nlc_path_count, control.current_step);
  EXPECT_EQ(control.current_time, row(kor::nlc_path_r_time, control.nlc_path_count));
  EXPECT_EQ(control.load_factor, row(kor::nlc_path_r_parameter, control.nlc_path_count));
  // The increment that would yield is rejected, so the last accepted stress is at most 10, that is
  // a factor of at most 1/3.
  EXPECT_LE(control.load_factor * bar.force / (bar.p.h * bar.p.b), bar.sigma_y);
  EXPECT_EQ(events().back(), kor::nlc_event_reject);

  // With cutback a failing increment is retried at half the size, eight
  // times. A fixed radius of 1 reaches past yield whatever the size.
  ASSERT_NO_FATAL_FAILURE(load(bar.deck()));
  kor::nlc_path_reset();
  kor::nl_lifecycle_reset();
  control.allow_step_cutback = true;
  control.nlc_arc_length_radius = 1.0;
  EXPECT_EQ(solve(1.0, 10, 1, 1e-10), 4000);
  EXPECT_EQ(control.convergence_cutback_count, 8);
  EXPECT_EQ(control.convergence_failure_code, 2);
  EXPECT_EQ(control.current_step, 0);
  EXPECT_EQ(control.nlc_path_count, 0);
  // Eight halvings of 0.1 give 0.1 / 256 = 0.000390625. The first attempt and eight retries make
  // nine trials, none of them accepted.
  EXPECT_DOUBLE_EQ(control.nlc_last_target_dt, 0.1 / 256.0);
  const std::vector<int> ids = events();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), kor::nlc_event_cutback), 8);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), kor::nlc_event_trial_begin), 9);
  control.nlc_arc_length_radius = 0.0;

  // A failed linear solve gives reason 10.
  ASSERT_NO_FATAL_FAILURE(load(bar.deck()));
  control.allow_step_cutback = false;
  // One GMRES iteration without a preconditioner cannot solve this system, so the linear solver is
  // what fails. Cutback is off, which ends the solve at the first failure.
  control.nonlinear_linear_iter_limit = 1;
  kor::linear_solver_configure(kor::lsolver_gmres, kor::lprecond_none, ierr_);
  EXPECT_NE(solve(1.0, 10, 20, 1e-10), 0);
  EXPECT_EQ(control.convergence_failure_reason_id, 10);
  EXPECT_EQ(control.current_step, 0);
}

TEST_F(static_arc_solve, load_that_vanishes_at_the_target_time_fails_the_predictor) {
  const prism p;
  std::string late = end_load(p, 1, 20.0);
  // The first seven characters of the load text are the keyword line with its newline; replacing
  // them attaches the amplitude and leaves the data lines as they are. The amplitude is zero up to
  // 0.5 and then rises to 1 at time 1, so at the first target time of 0.1 there is no load.
  late.replace(0, 7, "*CLOAD, AMPLITUDE=LATE\n");
  ASSERT_NO_FATAL_FAILURE(load(p.deck() + symmetry_supports() +
                               "*AMPLITUDE, NAME=LATE\n0.0, 0.0, 0.5, 0.0, 1.0, 1.0\n" + late +
                               arc_method));
  // The load mode is chosen at the end time, where the load acts ...
  bool arc = false;
  int ierr = -1;
  kor::select_static_arc_driver(1.0, arc, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_TRUE(arc);
  // ... but the first increment has none to follow.
  EXPECT_EQ(solve(1.0, 10, 20, 1e-10), 4000);
  EXPECT_EQ(last_error_message(), "arc-length Riks mode requires a nonzero proportional load");
  EXPECT_EQ(control.current_step, 0);
  EXPECT_EQ(control.load_factor, 0.0);
}

TEST_F(static_arc_solve, failed_path_table_ends_the_solve_after_the_commit) {
  const prism p;
  ASSERT_NO_FATAL_FAILURE(load(p.deck() + symmetry_supports() + end_load(p, 1, 20.0) + arc_method));
  int ierr = -1;
  kor::output_csv_set_directory("out", ierr);
  ASSERT_EQ(ierr, 0);
  // A directory under the table's file name makes opening that file for writing fail.
  std::filesystem::create_directories(kor::output_csv_path_filename()); // not a file
  kor::nlc_path_reset();
  EXPECT_EQ(solve(1.0, 10, 20, 1e-10), 6000);
  // The row is written out after the increment is committed, so the step, its time and the row in
  // memory stay although the solve returns an error.
  EXPECT_EQ(control.current_step, 1);
  EXPECT_NEAR(control.current_time, 0.1, 1e-15);
  EXPECT_EQ(control.nlc_path_count, 1);
  EXPECT_EQ(events().back(), kor::nlc_event_commit);
}

} // namespace
