// Arc-length continuation against the mechanics of prisms: the choice of the
// load mode, the reference load, the path rows, the predictor's orientation,
// the bordered correction and whole solves of elastic and J2 bars.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/kor_solver_implicit_support.hpp"
#include "analysis/kor_solver_static_arc.hpp"
#include "analysis/static_decks.hpp"
#include "api/kor_api.hpp"
#include "base/kor_control.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "output/kor_output_csv.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using kor::array1;
using kor::control;
using kor::db;
using kor_test::last_error_message;
using kor_test::prism;

const std::string refusal =
    "METHOD=ARC_LENGTH_OR_DISPLACEMENT_CONTROL requires a nonzero proportional load or "
    "nonzero prescribed displacement; no simplified fallback is available";

std::string bar_supports() { return "*BOUNDARY\nX0, 1, 1\nY0, 2, 2\nZ0, 3, 3\n"; }

std::string tip_load(const prism& p, int dof, double total) {
  const auto tip = p.tip_nodes();
  std::string s = "*CLOAD\n";
  for (int id : tip)
    s += std::to_string(id) + ", " + std::to_string(dof) + ", " +
         prism::num(total / static_cast<double>(tip.size())) + "\n";
  return s;
}

const std::string arc_method = "*NONLINEAR CONTINUATION, METHOD=ARC_LENGTH\n";

class static_arc : public kor_test::facade_session {
protected:
  void load(const std::string& deck) {
    dir_.write("deck.inp", deck);
    int ierr = -1;
    ::testing::internal::CaptureStdout();
    kor::kor_read_inp("deck.inp", ierr);
    if (ierr == 0) kor::kor_build_model(ierr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0) << out << last_error_message();
  }
  static int eq(int id, int c) {
    const int n = kor::database_find_node(id);
    EXPECT_GT(n, 0) << id;
    return n > 0 ? db.dof_table.dof_id(c, n) : 0;
  }
  static array1<double> zeros() { return array1<double>(static_cast<std::size_t>(db.ndof), 0.0); }
  static double norm(const array1<double>& a) {
    double s = 0.0;
    for (double x : a) s += x * x;
    return std::sqrt(s);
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
  const std::vector<selection_case> cases = {
      {"load on zero supports", bar_supports() + tip_load(p, 1, 20.0), true, 0},
      {"prescribed displacement wins",
       bar_supports() + "*BOUNDARY\nXL, 1, 1, 0.01\n" + tip_load(p, 1, 20.0), false, 0},
      {"neither", bar_supports(), false, 4000},
      {"load only on prescribed equations", bar_supports() + tip_load(p, 1, 0.0) +
                                                "*CLOAD\n" + std::to_string(p.id(0, 0, 0)) +
                                                ", 1, 50.0\n",
       false, 4000},
      {"prescription of 1e-15 counts as zero", bar_supports() + "*BOUNDARY\nXL, 1, 1, 1e-15\n",
       false, 4000},
      {"prescription of 1e-13 is a control", bar_supports() + "*BOUNDARY\nXL, 1, 1, 1e-13\n",
       false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(load(p.deck() + c.model + arc_method));
    ASSERT_EQ(control.nonlinear_continuation_method, kor::nlc_arc_disp);
    control.load_factor = 0.25;
    bool arc = !c.arc;
    int ierr = -1;
    kor::select_static_arc_driver(1.0, arc, ierr);
    EXPECT_EQ(arc, c.arc);
    EXPECT_EQ(ierr, c.ierr);
    EXPECT_EQ(control.load_factor, 0.25);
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
  ASSERT_NO_FATAL_FAILURE(load(p.deck() + bar_supports() + tip_load(p, 1, 20.0) + "*CLOAD\n" +
                               std::to_string(p.id(0, 0, 0)) + ", 1, 50.0\n" + arc_method));
  control.load_factor = 3.0;
  bool available = false;
  double ref_norm = -1.0;
  int ierr = -1;
  kor::arc_load_mode_available(1.0, available, ref_norm, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  EXPECT_TRUE(available);
  const double per_node = 20.0 / static_cast<double>(p.tip_nodes().size());
  EXPECT_NEAR(ref_norm, per_node * std::sqrt(static_cast<double>(p.tip_nodes().size())),
              1e-7 * ref_norm);
}

// ---- Reference load ---------------------------------------------------------

TEST_F(static_arc, reference_load_is_the_unit_load_and_leaves_a_plain_assembly_behind) {
  const prism p;
  ASSERT_NO_FATAL_FAILURE(load(p.deck() + bar_supports() + tip_load(p, 2, 8.0) + arc_method));
  for (const double lambda : {0.0, 0.7, 1e6}) {
    SCOPED_TRACE(lambda);
    control.load_factor = lambda;
    array1<double> fref = zeros();
    int ierr = -1;
    kor::arc_reference_load(1.0, fref, ierr);
    ASSERT_EQ(ierr, 0) << last_error_message();
    EXPECT_EQ(control.load_factor, lambda);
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
    EXPECT_NEAR(norm(fref), 8.0 / std::sqrt(ntip), 1e-6);
  }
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
  ASSERT_NO_FATAL_FAILURE(load(p.deck() + bar_supports() + "*CLOAD\n" + std::to_string(a) +
                               ", 1, 1000.0\n" + std::to_string(b) + ", 2, 1e-8\n" +
                               std::to_string(c) + ", 1, 1e-10\n" + std::to_string(s) +
                               ", 1, 1.0\n" + arc_method));
  auto& g = db.global_vectors;
  for (int i = 1; i <= db.ndof; ++i) g.u(i) = 0.0;
  g.u(eq(a, 1)) = 3.0;
  g.u(eq(b, 2)) = -4.0;
  g.u(eq(s, 1)) = 100.0; // prescribed: not in the norms
  for (int i = 1; i <= db.ndof; ++i) g.freaction(i) = 0.0;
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
  EXPECT_EQ(control.nlc_path_count, 1);
}

// ---- Direction memory -------------------------------------------------------

TEST_F(static_arc, predictor_orientation_follows_the_last_accepted_increment) {
  const prism p;
  ASSERT_NO_FATAL_FAILURE(load(p.deck() + bar_supports() + tip_load(p, 1, 20.0) + arc_method));
  auto& u = db.global_vectors.u;
  const array1<double> u_start = zeros();
  array1<double> du_load = zeros();
  du_load(1) = 1.0;
  kor::reset_static_arc_direction();
  control.nlc_last_arc_predictor_dot = 9.0;
  EXPECT_EQ(kor::static_arc_predictor_sign(1.0, 1.0, du_load), 1.0); // no memory
  EXPECT_EQ(control.nlc_last_arc_predictor_dot, 0.0);

  // Remembered increment du(1) = 2, dl = 0.5 with psi 2: dot = -2 t + 0.5 * 4.
  int ierr = -1;
  for (int i = 1; i <= db.ndof; ++i) u(i) = 0.0;
  u(1) = 2.0;
  control.load_factor = 1.5;
  kor::store_static_arc_direction(u_start, 1.0, ierr);
  ASSERT_EQ(ierr, 0);
  du_load(1) = -3.0; // dot -6 + 2 = -4: flipped
  EXPECT_EQ(kor::static_arc_predictor_sign(1.0, 2.0, du_load), -1.0);
  EXPECT_EQ(control.nlc_last_arc_predictor_dot, -4.0);
  EXPECT_EQ(kor::static_arc_predictor_sign(-1.0, 2.0, du_load), -1.0);
  du_load(1) = -1.0; // dot exactly 0: kept
  EXPECT_EQ(kor::static_arc_predictor_sign(1.0, 2.0, du_load), 1.0);
  EXPECT_EQ(kor::static_arc_predictor_sign(-1.0, 2.0, du_load), -1.0);
  du_load(1) = 1.0; // dot 4: kept
  EXPECT_EQ(kor::static_arc_predictor_sign(1.0, 2.0, du_load), 1.0);

  // A zero-length increment is no direction.
  for (int i = 1; i <= db.ndof; ++i) u(i) = 0.0;
  control.load_factor = 1.0;
  kor::store_static_arc_direction(u_start, 1.0, ierr);
  ASSERT_EQ(ierr, 0);
  du_load(1) = -3.0;
  EXPECT_EQ(kor::static_arc_predictor_sign(1.0, 2.0, du_load), 1.0);
  EXPECT_EQ(control.nlc_last_arc_predictor_dot, 0.0);
}

} // namespace
