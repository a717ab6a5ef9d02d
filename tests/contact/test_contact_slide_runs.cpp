// Friction of examples/contact_slide.inp run as mechanics has it: the cube
// (mass m, weight m g) on its fixed plate with mu = 0.3, pulled in +x. Half
// of mu m g sticks, explicitly and statically, the friction carrying the
// pull; the full 2 mu m g slides at mu g against mu m g, every contact point
// accumulating the distance slid and the pair the work mu m g times it. The
// same deck with element-set targets finds only the facets that face each
// other: the same forces as its surface pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "api/kor_api_explicit.hpp"
#include "api/kor_api_implicit.hpp"
#include "base/kor_control.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"
#include "mesh/kor_contact_history.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/csv_table.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

using kor::db;

constexpr double mu = 0.3, g = 9810.0, mass = 7.85e-9 * 20.0 * 20.0 * 20.0;
constexpr double node_pull = 0.0205356; // per pulled node: 2 mu m g over 18 nodes

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string slide_deck(double pull_scale) {
  const std::string deck =
      kor_test::read_file(std::filesystem::path(KOR_SOURCE_DIR) / "examples" / "contact_slide.inp");
  char pull[40];
  std::snprintf(pull, sizeof pull, "PULLED, 1, %.17g\n", node_pull * pull_scale);
  return replaced(deck, "PULLED, 1, 0.0205356\n", pull);
}

class contact_slide_run : public kor_test::facade_session {
protected:
  // Mean displacement (component c) of the cube's base nodes 101..109.
  static double base_u(int c) {
    double sum = 0.0;
    for (int id = 101; id <= 109; ++id)
      sum += db.global_vectors.u(db.dof_table.dof_id(c, kor::database_find_node(id)));
    return sum / 9.0;
  }
  static double pair_ftx() { return db.contact_pair_state.contact_pair_tangent_force(1, 1); }
};

// Half the Coulomb limit (a quarter of the deck's pull): the cube stays where it is and the
// friction force is the pull, in the explicit run as in a static solve (which starts with the cube
// exactly touching the plate).
TEST_F(contact_slide_run, half_the_coulomb_pull_sticks_explicitly_and_statically) {
  const double pull = mu * mass * g / 2.0;
  ASSERT_NO_FATAL_FAILURE(read_and_build(slide_deck(0.25)));
  int ierr = 0;
  kor::kor_set_output_interval(0, ierr);
  ASSERT_NO_FATAL_FAILURE(run_explicit_to(5.0e-4));
  const double ux_early = base_u(1);
  ASSERT_NO_FATAL_FAILURE(run_explicit_to(1.0e-3));
  // Free, the pull would move it by (pull / m) (t2^2 - t1^2) / 2 = 5.5e-4 mm.
  EXPECT_LT(std::fabs(base_u(1) - ux_early), 1e-3 * 5.5e-4) << ux_early;
  EXPECT_LT(std::fabs(ux_early), 1e-5) << ux_early;
  const kor::contact_pair_state& ps = db.contact_pair_state;
  EXPECT_EQ(ps.contact_pair_slip_count(1), 0);
  EXPECT_EQ(ps.contact_pair_stick_count(1), 16);
  // The sudden pull rings the cube on its stick spring and its rocking on
  // the contact (about 10 % of the pull at 1 ms); by 2 ms the ringing has
  // died down to about 1 % and the friction is the pull.
  ASSERT_NO_FATAL_FAILURE(run_explicit_to(2.0e-3));
  EXPECT_EQ(ps.contact_pair_slip_count(1), 0);
  EXPECT_LT(std::fabs(base_u(1) - ux_early), 1e-3 * 5.5e-4) << ux_early;
  EXPECT_NEAR(pair_ftx() / -pull, 1.0, 0.05);

  int finalize = 0;
  kor::kor_finalize(finalize);
  kor::kor_initialize(finalize);
  ASSERT_NO_FATAL_FAILURE(read_and_build(slide_deck(0.25)));
  ASSERT_NO_FATAL_FAILURE(solve_static());
  EXPECT_EQ(ps.contact_pair_slip_count(1), 0);
  EXPECT_GT(ps.contact_pair_stick_count(1), 0);
  EXPECT_NEAR(pair_ftx() / -pull, 1.0, 1e-6);
  // Still: its base moved only by the stick spring, pull / (penalty x 400 mm^2).
  EXPECT_NEAR(base_u(1), pull / (1000.0 * 400.0), 0.05 * pull / (1000.0 * 400.0));
}

// The full pull slides: slip and friction work are a length and an energy.
TEST_F(contact_slide_run, sliding_points_accumulate_the_distance_slid_and_the_pair_its_work) {
  ASSERT_NO_FATAL_FAILURE(read_and_build(slide_deck(1.0)));
  int ierr = 0;
  kor::kor_set_output_interval(0, ierr);
  ASSERT_NO_FATAL_FAILURE(run_explicit_to(1.0e-3));
  const double distance = base_u(1); // the plate is held
  // It slid at mu g from rest: 0.5 mu g t^2.
  EXPECT_NEAR(distance / (0.5 * mu * g * 1.0e-6), 1.0, 0.03);
  EXPECT_NEAR(pair_ftx() / (-mu * mass * g), 1.0, 0.03);
  const kor::contact_history_data& h = kor::contact_history();
  ASSERT_GT(h.hist_count, 0);
  for (int k = 1; k <= h.hist_count; ++k)
    EXPECT_NEAR(h.hist_slip(k) / distance, 1.0, 0.01) << "slot " << k;
  EXPECT_NEAR(db.contact_pair_state.contact_pair_fric_work_total(1) / (mu * mass * g * distance),
              1.0, 0.01);
}

// Nonlinear Newmark at 2e-5 s (forty times the explicit step): the friction
// of every residual is measured from the step's start, and the cube slides
// at mu g.
TEST_F(contact_slide_run, nonlinear_newmark_converges_and_slides_at_mu_g) {
  ASSERT_NO_FATAL_FAILURE(read_and_build(slide_deck(1.0)));
  int ierr = 0;
  kor::kor_set_output_interval(0, ierr);
  kor::control.dt_user = 2.0e-5;
  kor::control.use_user_dt = true;
  kor::control.time_end = 2.0e-4;
  int iter = 0;
  double res = 0.0;
  ::testing::internal::CaptureStdout();
  kor::kor_run_newmark_nonlinear(25, 1e-8, iter, res, ierr);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(ierr, 0) << out << kor_test::last_error_message();
  // Friction and approach damping take energy out; none is made.
  const double share = kor_test::newmark_energy_made_share(out);
  EXPECT_GE(share, 0.0) << out;
  EXPECT_LE(share, 0.01) << out;
  // Every point slides at the Coulomb limit of its normal force: the pair's
  // friction is mu times the normal contact force on the cube, against the
  // slide, while the cube still settles onto the plate.
  const kor::contact_pair_state& ps = db.contact_pair_state;
  EXPECT_EQ(ps.contact_pair_slip_count(1), 16);
  double normal = 0.0;
  for (int id = 101; id <= 109; ++id)
    normal += db.global_vectors.fcontact(db.dof_table.dof_id(3, kor::database_find_node(id)));
  EXPECT_NEAR(pair_ftx() / (-mu * normal), 1.0, 1e-6);
  EXPECT_NEAR(base_u(1) / (0.5 * mu * g * 4.0e-8), 1.0, 0.15);
  // The friction stiffness is that of the slide and the approach damping's
  // that of its pressure, which follows the facet centres' velocity: Newton
  // converges quadratically, in a few iterations a step while the cube
  // settles.
  int steps = 0;
  for (int k = 1; k <= kor::nl_lifecycle_get_event_count(); ++k) {
    int step = 0, inc = 0, it = 0, id = 0, reason = 0;
    std::string name, reason_name;
    kor::nl_lifecycle_get_event(k, step, inc, it, id, name, reason, reason_name);
    if (id != kor::nlc_event_commit) continue;
    ++steps;
    EXPECT_LE(it, 6) << "step " << step;
  }
  EXPECT_EQ(steps, 10);
}

// The pair as element sets (CUBE, PLATE), which also hold the far faces of
// both bodies: only facets that face each other are candidates, so the
// forces are those of the surface pair.
TEST_F(contact_slide_run, element_set_targets_give_the_surface_pair_forces) {
  std::vector<double> forces[2];
  int active[2] = {0, 0};
  for (int form = 0; form < 2; ++form) {
    SCOPED_TRACE(form == 0 ? "surfaces" : "element sets");
    int ierr = 0;
    if (form == 1) {
      kor::kor_finalize(ierr);
      kor::kor_initialize(ierr);
    }
    const std::string deck = slide_deck(1.0);
    ASSERT_NO_FATAL_FAILURE(read_and_build(
        form == 0 ? deck : replaced(deck, "CUBE_BASE, PLATE_TOP\n", "CUBE, PLATE\n")));
    kor::kor_set_output_interval(0, ierr);
    ASSERT_NO_FATAL_FAILURE(run_explicit_to(5.0e-5));
    forces[form] = db.global_vectors.fcontact.vec();
    active[form] = db.contact_pair_state.contact_pair_active(1);
  }
  EXPECT_EQ(active[0], 16);
  EXPECT_EQ(active[1], active[0]);
  ASSERT_EQ(forces[0].size(), forces[1].size());
  double largest = 0.0;
  for (double f : forces[0])
    largest = std::max(largest, std::fabs(f));
  ASSERT_GT(largest, 0.0);
  for (std::size_t i = 0; i < forces[0].size(); ++i)
    EXPECT_NEAR(forces[1][i], forces[0][i], 1e-6 * largest) << "equation " << i + 1;
}

// The sliding deck with the whole plate as master (48 facets: the
// hierarchy, then the cached candidates, in parallel loops) run on one
// thread and on eight: every result file is the same byte for byte, the
// contact tables but for their processor-time columns.
TEST(contact_slide_threads, one_and_eight_threads_write_the_same_results) {
  const std::string deck = replaced(replaced(slide_deck(1.0), "CUBE_BASE, PLATE_TOP\n",
                                             "CUBE_BASE, PLATE\n"),
                                    "5.0e-7, 3.0e-3", "5.0e-7, 5.0e-4");
  const char* saved = std::getenv("OMP_NUM_THREADS");
  const std::string saved_value = saved != nullptr ? saved : "";
  std::vector<std::string> files[2];
  const char* threads[2] = {"1", "8"};
  for (int run = 0; run < 2; ++run) {
    kor_test::temp_dir dir;
    dir.write("slide.inp", deck);
    setenv("OMP_NUM_THREADS", threads[run], 1);
    const auto r = kor_test::run_program(
        {"slide.inp", "--run", "--output-dir", "out", "--output-interval", "250"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    for (int step = 250; step <= 1000; step += 250)
      for (const char* stem : {"contact", "nodes", "elements"})
        files[run].push_back(
            kor_test::read_file(dir.path() / "out" / kor_test::step_file(stem, step)));
  }
  if (saved != nullptr)
    setenv("OMP_NUM_THREADS", saved_value.c_str(), 1);
  else
    unsetenv("OMP_NUM_THREADS");
  // A contact row without its last three fields (search, force and tangent
  // processor time).
  const auto without_times = [](const std::string& text) {
    std::string out;
    for (const std::string& line : kor_test::split_lines(text)) {
      std::string kept = line;
      for (int k = 0; k < 3; ++k)
        kept = kept.substr(0, kept.rfind(','));
      out += kept + "\n";
    }
    return out;
  };
  ASSERT_EQ(files[0].size(), files[1].size());
  for (std::size_t i = 0; i < files[0].size(); ++i) {
    SCOPED_TRACE(i);
    if (i % 3 == 0) {
      const kor_test::csv_table contact(files[0][i]);
      EXPECT_EQ(contact.value(1, "active_count"), 16.0);
      EXPECT_EQ(contact.value(1, "search_masters"), 48.0);
      EXPECT_EQ(without_times(files[1][i]), without_times(files[0][i]));
    } else {
      EXPECT_EQ(files[1][i], files[0][i]);
    }
  }
}

} // namespace

namespace {

// The sliding deck without its pull, one body dragged instead by prescribed
// motion in x at 10 m/s (10 mm over 1 ms) once the cube has settled on the
// plate (0.2 ms, the approach damping near critical): the plate in -x under
// the resting cube, or the cube in +x over the held plate.
std::string drag_deck(bool drag_plate) {
  std::string deck = replaced(slide_deck(0.0), "DAMPING=0.01", "DAMPING=0.025");
  const std::string ramp = "*AMPLITUDE, NAME=DRAG\n0.0, 0.0, 2.0e-4, 0.0, 1.2e-3, 1.0\n";
  if (drag_plate)
    return replaced(deck, "*BOUNDARY\nPLATE_NODES, 1, 3\n",
                    ramp + "*BOUNDARY\nPLATE_NODES, 2, 3\n*BOUNDARY, AMPLITUDE=DRAG\n"
                           "PLATE_NODES, 1, 1, -10.0\n");
  return replaced(deck, "*BOUNDARY\nPLATE_NODES, 1, 3\n",
                  ramp + "*NSET, NSET=CUBE_NODES, GENERATE\n101, 127, 1\n*BOUNDARY\n"
                         "PLATE_NODES, 1, 3\n*BOUNDARY, AMPLITUDE=DRAG\nCUBE_NODES, 1, 1, 10.0\n");
}

// x reaction summed over the node ids first..last.
double reaction_x(int first, int last) {
  double sum = 0.0;
  for (int id = first; id <= last; ++id)
    sum += db.global_vectors.freaction(db.dof_table.dof_id(1, kor::database_find_node(id)));
  return sum;
}

} // namespace

// Friction follows the prescribed motion: dragged at 10 m/s, the plate under
// the resting cube (or the cube over the held plate) slides at the Coulomb
// limit, the support of the dragged body taking mu m g and the pair doing
// the work mu m g times the distance slid, in the explicit run and in
// nonlinear Newmark; the dragged nodes move at the prescribed speed at every
// step.
TEST_F(contact_slide_run, a_body_dragged_by_prescribed_motion_slides_at_the_coulomb_limit) {
  const double limit = mu * mass * g;
  for (const bool newmark : {false, true})
    for (const bool drag_plate : {true, false}) {
      SCOPED_TRACE(std::string(newmark ? "Newmark" : "explicit") +
                   (drag_plate ? ", plate dragged" : ", cube dragged"));
      int ierr = 0;
      kor::kor_finalize(ierr);
      kor::kor_initialize(ierr);
      ASSERT_NO_FATAL_FAILURE(read_and_build(drag_deck(drag_plate)));
      kor::kor_set_output_interval(0, ierr);
      const double speed = drag_plate ? -1.0e4 : 1.0e4;
      const int dragged = kor::database_find_node(drag_plate ? 25 : 119);
      const int dragged_eq = db.dof_table.dof_id(1, dragged);
      const double dt = newmark ? 2.0e-5 : 5.0e-7;
      const int chunks = newmark ? 30 : 12;
      const double chunk = newmark ? dt : 5.0e-5;
      const double start = 2.0e-4;
      for (int k = 1; k <= chunks; ++k) {
        if (newmark) {
          kor::control.dt_user = dt;
          kor::control.use_user_dt = true;
          kor::control.time_end = k * chunk;
          int iter = 0;
          double res = 0.0;
          ::testing::internal::CaptureStdout();
          kor::kor_run_newmark_nonlinear(25, 1e-8, iter, res, ierr);
          const std::string out = ::testing::internal::GetCapturedStdout();
          ASSERT_EQ(ierr, 0) << out << kor_test::last_error_message();
        } else {
          ASSERT_NO_FATAL_FAILURE(run_explicit_to(k * chunk));
        }
        const double expected = k * chunk > start + 0.5 * dt ? speed : 0.0;
        EXPECT_NEAR(db.global_vectors.v(dragged_eq), expected, 1e-9 * 1e4) << "to " << k * chunk;
      }
      const double t = chunks * chunk;
      const double support = drag_plate ? reaction_x(1, 50) : reaction_x(101, 127);
      // The support takes mu times the normal force the cube now carries,
      // which is its weight but for the ringing of the cube on the contact
      // that the trapezoidal rule leaves undamped.
      double normal = 0.0;
      for (int id = 101; id <= 109; ++id)
        normal += db.global_vectors.fcontact(db.dof_table.dof_id(3, kor::database_find_node(id)));
      EXPECT_NEAR(support / (drag_plate ? -mu * normal : mu * normal), 1.0, 1e-3);
      EXPECT_NEAR(support / (drag_plate ? -limit : limit), 1.0, newmark ? 0.03 : 0.01);
      // The mean friction over the distance slid (the cube's motion relative
      // to the plate) is mu m g.
      const double plate_u = drag_plate ? speed * (t - start) : 0.0;
      const double slid = std::fabs(base_u(1) - plate_u);
      EXPECT_NEAR(db.contact_pair_state.contact_pair_fric_work_total(1) / (limit * slid), 1.0, 0.02);
      if (!newmark) {
        // Over the last run (the guard starts with each) the dragged support's
        // reaction does the work the friction takes.
        const kor::explicit_energies e = kor::explicit_energy_balance();
        const double made =
            e.kinetic + e.internal - e.external - e.contact - e.reaction - e.kinetic0;
        const double last = limit * 1.0e4 * chunk;
        EXPECT_NEAR(e.reaction, last, 0.02 * last);
        EXPECT_LT(std::fabs(made), 1e-3 * e.reaction);
      }
    }
}

namespace {

// The cube settles on the plate by gravity for 0.5 ms, then the plate is
// dragged at 10 m/s in -x to 1.5 ms, one explicit run from rest.
std::string settle_then_drag_deck() {
  std::string deck = replaced(slide_deck(0.0), "DAMPING=0.01", "DAMPING=0.025");
  deck = replaced(deck, "*BOUNDARY\nPLATE_NODES, 1, 3\n",
                  "*AMPLITUDE, NAME=DRAG\n0.0, 0.0, 5.0e-4, 0.0, 1.5e-3, 1.0\n"
                  "*BOUNDARY\nPLATE_NODES, 2, 3\n*BOUNDARY, AMPLITUDE=DRAG\n"
                  "PLATE_NODES, 1, 1, -10.0\n");
  return deck;
}

} // namespace

// Settled and then dragged in the same run: the support's work books the
// plate's own sudden start, the guard lets the run through, and the cube
// slides at the Coulomb limit: the mean friction over the distance slid and
// the plate's reaction at the end are mu m g within 2 %, the friction's work
// what the plate's support gave but the cube's motion.
TEST_F(contact_slide_run, a_cube_settled_by_gravity_then_dragged_slides_at_mu_m_g) {
  const double limit = mu * mass * g;
  ASSERT_NO_FATAL_FAILURE(read_and_build(settle_then_drag_deck()));
  int ierr = 0;
  kor::kor_set_output_interval(0, ierr);
  ASSERT_NO_FATAL_FAILURE(run_explicit_to(1.5e-3));
  EXPECT_EQ(kor::control.current_step, 3000);
  const double plate_u = -1.0e4 * (1.5e-3 - 5.0e-4);
  const double slid = std::fabs(base_u(1) - plate_u);
  EXPECT_GT(slid, 5.0);
  EXPECT_NEAR(db.contact_pair_state.contact_pair_fric_work_total(1) / (limit * slid), 1.0, 0.02);
  EXPECT_NEAR(reaction_x(1, 50) / -limit, 1.0, 0.02);
  EXPECT_NEAR(pair_ftx() / -limit, 1.0, 0.02); // on the cube, which the plate pulls in -x
  const kor::explicit_energies e = kor::explicit_energy_balance();
  const double made = e.kinetic + e.internal - e.external - e.contact - e.reaction - e.kinetic0;
  EXPECT_LT(std::fabs(made), 1e-3 * e.reaction);
}
