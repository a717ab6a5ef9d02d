// Tiny decks of one steel C3D8 cube (10 mm, element 100, nodes 101..108)
// against a plate, read and built through the facade: which sides of shells
// and solids meet, how deep a pair may reach, and where the pressure of a
// facet pair sits. Contact forces come from one force assembly at the
// deck's geometry (penalty 1000) or from a short explicit run.
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "contact/kor_contact.hpp"
#include "contact/kor_contact_depth.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/csv_table.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

using kor::db;

constexpr double penalty = 1000.0;

// The cube [0, 10]^2 in x, y from z_base to z_base + 10; base node i (1..4,
// counter-clockwise from (0, 0)) lowered by sink[i - 1].
std::string cube_nodes(double z_base, const std::array<double, 4>& sink = {0, 0, 0, 0}) {
  std::ostringstream d;
  d.precision(17);
  const double x[4] = {0, 10, 10, 0}, y[4] = {0, 0, 10, 10};
  d << "*NODE\n";
  for (int i = 0; i < 4; ++i)
    d << 101 + i << ", " << x[i] << ", " << y[i] << ", " << z_base - sink[i] << "\n";
  for (int i = 0; i < 4; ++i)
    d << 105 + i << ", " << x[i] << ", " << y[i] << ", " << z_base + 10.0 << "\n";
  d << "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n100, 101, 102, 103, 104, 105, 106, 107, 108\n";
  return d.str();
}

const char* steel = "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n"
                    "*SOLID SECTION, ELSET=CUBE, MATERIAL=STEEL\n";

// An S4 plate [x0, x1]^2 at height z, element 1, nodes 1..4 (normal +z, or
// -z with its node order reversed).
std::string shell_plate(double x0, double x1, double z, bool reversed) {
  std::ostringstream d;
  d.precision(17);
  d << "*NODE\n1, " << x0 << ", " << x0 << ", " << z << "\n2, " << x1 << ", " << x0 << ", " << z
    << "\n3, " << x1 << ", " << x1 << ", " << z << "\n4, " << x0 << ", " << x1 << ", " << z
    << "\n*ELEMENT, TYPE=S4, ELSET=PLATE\n1, " << (reversed ? "4, 3, 2, 1" : "1, 2, 3, 4")
    << "\n*SHELL SECTION, ELSET=PLATE, MATERIAL=STEEL\n1.0\n";
  return d.str();
}

// A C3D8 plate [0, 10]^2 x [-2, 0], element 1, nodes 1..8; its top is face S2.
std::string solid_plate() {
  return "*NODE\n1, 0, 0, -2\n2, 10, 0, -2\n3, 10, 10, -2\n4, 0, 10, -2\n"
         "5, 0, 0, 0\n6, 10, 0, 0\n7, 10, 10, 0\n8, 0, 10, 0\n"
         "*ELEMENT, TYPE=C3D8, ELSET=PLATE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
         "*SOLID SECTION, ELSET=PLATE, MATERIAL=STEEL\n";
}

class contact_sides : public kor_test::facade_session {
protected:
  // One force assembly at the deck's geometry.
  void assemble() {
    int ierr = -1;
    kor::contact_apply_plane_forces(ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  }
  static double force(int node_ext, int c) {
    const int node = kor::database_find_node(node_ext);
    EXPECT_GT(node, 0) << node_ext;
    const int dof = node > 0 ? db.dof_table.dof_id(c, node) : 0;
    return dof > 0 ? db.global_vectors.fcontact(dof) : 0.0;
  }
  static double force_sum(int first, int last, int c) {
    double sum = 0.0;
    for (int id = first; id <= last; ++id)
      sum += force(id, c);
    return sum;
  }
};

// A cube 0.5 mm below an unloaded plate named without a side rests there:
// the plate's facet measures on the side the cube was found on.
TEST_F(contact_sides, a_body_behind_a_shell_named_without_a_side_rests_there) {
  std::ostringstream d;
  d << shell_plate(-10.0, 20.0, 0.0, false) << cube_nodes(-10.5) << steel
    << "*SURFACE, NAME=CUBE_TOP\nCUBE, S2\n"
    << "*CONTACT PAIR, PENALTY=1000.0\nCUBE_TOP, PLATE\n"
    << "*NSET, NSET=PLATE_NODES\n1, 2, 3, 4\n*BOUNDARY\nPLATE_NODES, 1, 6\n"
    << "*DYNAMIC\n5.0e-7, 1.0e-4\n";
  ASSERT_NO_FATAL_FAILURE(read_and_build(d.str()));
  ASSERT_NO_FATAL_FAILURE(run_explicit_to(1.0e-4));
  for (int id = 101; id <= 108; ++id)
    for (int c = 1; c <= 3; ++c) {
      const int node = kor::database_find_node(id);
      EXPECT_EQ(db.global_vectors.v(db.dof_table.dof_id(c, node)), 0.0) << id << " " << c;
    }
  EXPECT_EQ(db.contact_totals.contact_active_count, 0);
  EXPECT_EQ(db.contact_totals.contact_max_penetration, 0.0);
}

// An S4 plate pressed 0.01 into the cube's top: as a slave named without a
// side, or by the side that faces the cube, it carries penalty x 0.01 x
// 100 mm^2 = 1000 N up, spread evenly over its nodes; by the side turned
// away, nothing. Its node order decides which side is which.
TEST_F(contact_sides, a_stated_shell_side_faces_the_body_it_presses_into) {
  struct side_case {
    const char* label;
    bool reversed;
    double force;
  };
  const side_case cases[] = {{"", false, 1000.0},    {"SNEG", false, 1000.0}, {"SPOS", false, 0.0},
                             {"SPOS", true, 1000.0}, {"SNEG", true, 0.0},     {"", true, 1000.0}};
  for (const side_case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + (c.reversed ? " reversed" : ""));
    int ierr = 0;
    kor::kor_finalize(ierr);
    kor::kor_initialize(ierr);
    std::ostringstream d;
    d << shell_plate(0.0, 10.0, 9.99, c.reversed) << cube_nodes(0.0) << steel
      << "*SURFACE, NAME=PLATE_SIDE\nPLATE" << (*c.label != '\0' ? ", " : "") << c.label << "\n"
      << "*SURFACE, NAME=CUBE_TOP\nCUBE, S2\n"
      << "*CONTACT PAIR, PENALTY=1000.0\nPLATE_SIDE, CUBE_TOP\n";
    ASSERT_NO_FATAL_FAILURE(read_and_build(d.str()));
    ASSERT_NO_FATAL_FAILURE(assemble());
    for (int id = 1; id <= 4; ++id)
      EXPECT_NEAR(force(id, 3), c.force / 4.0, 1e-9 * penalty) << id;
    EXPECT_NEAR(force_sum(105, 108, 3), -c.force, 1e-9 * penalty);
    EXPECT_NEAR(db.contact_totals.contact_max_penetration, c.force > 0.0 ? 0.01 : 0.0, 1e-12);
  }
}

// The cube's top exactly touching an S4 plate from below (gap 0), the plate
// named without a side: the side kept is the one the cube's top faces, as
// with SNEG. Pushed up 0.02 into the held plate, one force assembly (the
// explicit step's) carries penalty x 0.02 x 100 mm^2 = 2000 N, and a static
// solve pushing the cube's base up by 0.02 the same force as with SNEG (the
// cube's own compression shares the push).
TEST_F(contact_sides, a_body_touching_a_shell_named_without_a_side_from_below_is_held) {
  double statics[2] = {0.0, 0.0};
  for (int form = 0; form < 2; ++form) {
    const char* label = form == 0 ? "" : ", SNEG";
    SCOPED_TRACE(label);
    for (const bool solve : {false, true}) {
      int ierr = 0;
      kor::kor_finalize(ierr);
      kor::kor_initialize(ierr);
      std::ostringstream d;
      d << shell_plate(-10.0, 20.0, 0.0, false) << cube_nodes(-10.0) << steel
        << "*SURFACE, NAME=PLATE_SIDE\nPLATE" << label << "\n"
        << "*SURFACE, NAME=CUBE_TOP\nCUBE, S2\n"
        << "*CONTACT PAIR, PENALTY=1000.0\nCUBE_TOP, PLATE_SIDE\n"
        << "*NSET, NSET=PLATE_NODES\n1, 2, 3, 4\n*NSET, NSET=BASE\n101, 102, 103, 104\n"
        << "*BOUNDARY\nPLATE_NODES, 1, 6\nBASE, 1, 2\nBASE, 3, 3, 0.02\n*STATIC\n0.5, 1.0\n";
      ASSERT_NO_FATAL_FAILURE(read_and_build(d.str()));
      if (solve) {
        ASSERT_NO_FATAL_FAILURE(solve_static());
        statics[form] = force_sum(105, 108, 3);
        EXPECT_LT(statics[form], -100.0);
        continue;
      }
      ASSERT_NO_FATAL_FAILURE(assemble());
      for (int id = 101; id <= 108; ++id)
        db.global_vectors.u(db.dof_table.dof_id(3, kor::database_find_node(id))) = 0.02;
      ASSERT_NO_FATAL_FAILURE(assemble());
      EXPECT_NEAR(force_sum(105, 108, 3), -2000.0, 1e-6 * penalty);
      EXPECT_NEAR(force_sum(1, 4, 3), 2000.0, 1e-6 * penalty);
    }
  }
  EXPECT_NEAR(statics[0], statics[1], 1e-9 * std::fabs(statics[1]));
}

// A 4 mm steel cube (one C3D8, mass m = 5.024e-7) over a held 10 x 10 x 6 mm
// plate, its base 0.01 above the plate's top, thrown down at 141 m/s:
// kinetic energy 1/2 m v^2 = 4994 N mm against the penalty's energy at the
// depth limit (half the cube's 4 mm base), 1/2 penalty x 16 mm^2 x 2^2. Penalty
// 100 stores 3200 of it: the cube is driven through and the run fails with
// the pair, the depth and a penalty that would hold it, m v^2 / (16 x 4) =
// 156; penalty 200 (6400) holds it and throws it back.
std::string thrown_cube_deck(double penalty_value, double base_z = 0.01) {
  std::ostringstream d;
  d.precision(17);
  d << "*NODE\n1, 0, 0, -6\n2, 10, 0, -6\n3, 10, 10, -6\n4, 0, 10, -6\n"
    << "5, 0, 0, 0\n6, 10, 0, 0\n7, 10, 10, 0\n8, 0, 10, 0\n"
    << "*ELEMENT, TYPE=C3D8, ELSET=PLATE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
    << "*SOLID SECTION, ELSET=PLATE, MATERIAL=STEEL\n*NODE\n";
  const double x[4] = {3, 7, 7, 3}, y[4] = {3, 3, 7, 7};
  for (int i = 0; i < 4; ++i)
    d << 101 + i << ", " << x[i] << ", " << y[i] << ", " << base_z << "\n";
  for (int i = 0; i < 4; ++i)
    d << 105 + i << ", " << x[i] << ", " << y[i] << ", " << base_z + 4.0 << "\n";
  d << "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n100, 101, 102, 103, 104, 105, 106, 107, 108\n" << steel
    << "*SURFACE, NAME=CUBE_BASE\nCUBE, S1\n*SURFACE, NAME=PLATE_TOP\nPLATE, S2\n"
    << "*CONTACT PAIR, PENALTY=" << penalty_value << "\nCUBE_BASE, PLATE_TOP\n"
    << "*NSET, NSET=PLATE_NODES\n1, 2, 3, 4, 5, 6, 7, 8\n*BOUNDARY\nPLATE_NODES, 1, 3\n"
    << "*DYNAMIC\n2.0e-7, 1.0e-4\n";
  return d.str();
}

TEST_F(contact_sides, a_cube_driven_through_the_depth_limit_fails_the_run) {
  for (const double p : {100.0, 200.0}) {
    SCOPED_TRACE(p);
    int ierr = 0;
    kor::kor_finalize(ierr);
    kor::kor_initialize(ierr);
    ASSERT_NO_FATAL_FAILURE(read_and_build(thrown_cube_deck(p)));
    for (int id = 101; id <= 108; ++id)
      db.global_vectors.v(db.dof_table.dof_id(3, kor::database_find_node(id))) = -1.41e5;
    kor::kor_set_output_interval(0, ierr);
    kor::control.time_end = 1.0e-4;
    ::testing::internal::CaptureStdout();
    kor::kor_run_explicit(ierr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (p < 150.0) {
      ASSERT_EQ(ierr, kor::kor_err_solver) << out;
      const std::string message = kor_test::last_error_message();
      const std::string head = "explicit contact pair 1: slave facet 1 of element 100 passed the "
                               "depth limit 2.000E+00 of master facet 2 of element 1 at depth ";
      EXPECT_EQ(message.rfind(head, 0), 0u) << message;
      const std::string tail = " while closing, at step " +
                               std::to_string(kor::control.current_step + 1) +
                               "; a penalty of about ";
      const std::size_t at = message.find(tail);
      ASSERT_NE(at, std::string::npos) << message;
      const double depth = std::stod(message.substr(head.size()));
      EXPECT_GT(depth, 2.0);
      EXPECT_LT(depth, 2.5);
      const double hold = std::stod(message.substr(at + tail.size()));
      EXPECT_NEAR(hold, 156.0, 8.0) << message;
      continue;
    }
    ASSERT_EQ(ierr, 0) << out << kor_test::last_error_message();
    // Thrown back: every node rising, the base above the plate.
    for (int id = 101; id <= 108; ++id) {
      const int node = kor::database_find_node(id);
      EXPECT_GT(db.global_vectors.v(db.dof_table.dof_id(3, node)), 1.0e5) << id;
      if (id <= 104)
        EXPECT_GT(db.node_table.coord0(3, node) + db.global_vectors.u(db.dof_table.dof_id(3, node)),
                  0.0)
            << id;
    }
  }
}

// The thrown cube's correction, as a Newton step held only by the cube's
// inertia would make it: its base, 0.01 over the plate, may be carried no
// deeper than half the depth limit of 2, so a plunge of 1000 is cut to
// (0.01 + 1) / 1000 of itself. A plunge that stays within the bound, a
// rise, and a path that crosses the plate's plane beside its facet are
// taken whole.
TEST_F(contact_sides, a_correction_carries_a_free_cube_no_deeper_than_half_the_depth_limit) {
  ASSERT_NO_FATAL_FAILURE(read_and_build(thrown_cube_deck(100.0)));
  struct correction_case {
    const char* name;
    double dx, dz, share;
  };
  const correction_case cases[] = {
      {"plunge", 0.0, -1000.0, (0.01 + 1.0) / 1000.0},
      {"plunge across", 1000.0, -2.0, (0.01 + 1.0) / 2.0},
      {"within the bound", 0.0, -0.9, 1.0},
      {"rise", 0.0, 1000.0, 1.0},
      {"beside the plate", 1.0e4, -2.0, 1.0},
  };
  for (const correction_case& c : cases) {
    SCOPED_TRACE(c.name);
    kor::array1<double> du(static_cast<std::size_t>(db.ndof), 0.0);
    for (int id = 101; id <= 108; ++id) {
      const int node = kor::database_find_node(id);
      du(db.dof_table.dof_id(1, node)) = c.dx;
      du(db.dof_table.dof_id(3, node)) = c.dz;
    }
    int ierr = -1;
    EXPECT_NEAR(kor::contact_correction_share(du, ierr), c.share, 1e-12);
    EXPECT_EQ(ierr, 0) << kor_test::last_error_message();
  }
}

// A 10 x 10 x 5 mm steel block (one C3D8, mass m = 3.925e-6) 0.5 above a
// held plate of two 10 x 10 C3D8 elements side by side, falling under g =
// 1e7 onto a penalty far too weak to hold it: at the depth limit 5 its
// energy m g (0.5 + 5) wants p A 5^2 / 2 with A = 100, p = 0.1727. Over
// element 2 its base meets element 1 only by its Poisson sliver; the hint
// takes the base's whole overlap, and the message names element 2, the
// master under it, where the sliver alone gave 9e6. A penalty of 0.2
// holds it.
std::string falling_block_deck(double x0, double penalty_value) {
  std::ostringstream d;
  d.precision(17);
  d << "*NODE\n";
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i)
        d << 1 + i + 3 * j + 6 * k << ", " << 10 * i << ", " << 10 * j << ", " << 2 * k - 2 << "\n";
  d << "*ELEMENT, TYPE=C3D8, ELSET=PLATE\n1, 1, 2, 5, 4, 7, 8, 11, 10\n2, 2, 3, 6, 5, 8, 9, 12, 11\n"
    << "*SOLID SECTION, ELSET=PLATE, MATERIAL=STEEL\n*NODE\n";
  const double x[4] = {x0, x0 + 10, x0 + 10, x0}, y[4] = {0, 0, 10, 10};
  for (int i = 0; i < 4; ++i)
    d << 101 + i << ", " << x[i] << ", " << y[i] << ", 0.5\n";
  for (int i = 0; i < 4; ++i)
    d << 105 + i << ", " << x[i] << ", " << y[i] << ", 5.5\n";
  d << "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n100, 101, 102, 103, 104, 105, 106, 107, 108\n" << steel
    << "*SURFACE, NAME=CUBE_BASE\nCUBE, S1\n*SURFACE, NAME=PLATE_TOP\nPLATE, S2\n"
    << "*CONTACT PAIR, PENALTY=" << penalty_value << "\nCUBE_BASE, PLATE_TOP\n"
    << "*NSET, NSET=PLATE_NODES, GENERATE\n1, 12, 1\n*BOUNDARY\nPLATE_NODES, 1, 3\n"
    << "*DLOAD\nCUBE, GRAV, 1.0e7, 0.0, 0.0, -1.0\n*DYNAMIC\n2.0e-7, 2.0e-3\n";
  return d.str();
}

TEST_F(contact_sides, the_penalty_hint_of_a_block_driven_through_takes_its_whole_overlap) {
  struct falling_case {
    double x0;       // the block's left edge
    double penalty;  // of the pair
    int under;       // the plate element under the block; 0: held
  };
  const double hold = 2.0 * 3.925e-6 * 1.0e7 * 5.5 / (100.0 * 25.0);
  for (const falling_case c : {falling_case{0.0, 0.01, 1}, falling_case{10.0, 0.01, 2},
                               falling_case{10.0, 0.2, 0}}) {
    SCOPED_TRACE(c.x0);
    int ierr = 0;
    kor::kor_finalize(ierr);
    kor::kor_initialize(ierr);
    ASSERT_NO_FATAL_FAILURE(read_and_build(falling_block_deck(c.x0, c.penalty)));
    kor::kor_set_output_interval(0, ierr);
    ::testing::internal::CaptureStdout();
    kor::kor_run_explicit(ierr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (c.under == 0) {
      EXPECT_EQ(ierr, 0) << out << kor_test::last_error_message();
      continue;
    }
    ASSERT_EQ(ierr, kor::kor_err_solver) << out;
    const std::string message = kor_test::last_error_message();
    const std::string head = "explicit contact pair 1: slave facet 1 of element 100 passed the "
                             "depth limit 5.000E+00 of master facet 2 of element " +
                             std::to_string(c.under) + " at depth ";
    EXPECT_EQ(message.rfind(head, 0), 0u) << message;
    const std::string tail = "; a penalty of about ";
    const std::size_t at = message.find(tail);
    ASSERT_NE(at, std::string::npos) << message;
    EXPECT_NEAR(std::stod(message.substr(at + tail.size())), hold, 0.05 * hold) << message;
  }
}

// The same cube at rest, starting inside the plate: 0.1 deep it is warned
// of, once, with the count, the deepest overlap and its pair; 2.5 deep
// (beyond the depth limit 2) the run is refused before its first step.
TEST_F(contact_sides, a_start_inside_the_plate_is_warned_or_refused) {
  for (const double depth : {0.1, 2.5}) {
    SCOPED_TRACE(depth);
    int ierr = 0;
    kor::kor_finalize(ierr);
    kor::kor_initialize(ierr);
    ASSERT_NO_FATAL_FAILURE(read_and_build(thrown_cube_deck(1.0e5, -depth)));
    kor::kor_set_output_interval(0, ierr);
    kor::control.time_end = 2.0e-6;
    ::testing::internal::CaptureStdout();
    kor::kor_run_explicit(ierr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (depth < 2.0) {
      ASSERT_EQ(ierr, 0) << out << kor_test::last_error_message();
      const std::string warning =
          "[WARNING] 1 contact facet pair starts overlapping; the deepest, 1.000E-01, in contact "
          "pair 1";
      const std::size_t at = out.find(warning);
      EXPECT_NE(at, std::string::npos) << out;
      EXPECT_EQ(out.find("overlapping", at + warning.size()), std::string::npos) << out;
      continue;
    }
    EXPECT_EQ(ierr, kor::kor_err_input) << out;
    EXPECT_EQ(kor_test::last_error_message(),
              "explicit contact pair 1: slave facet 1 of element 100 starts 2.500E+00 deep in "
              "master facet 2 of element 1, deeper than its depth limit 2.000E+00");
    EXPECT_EQ(kor::control.current_step, 0);
    EXPECT_EQ(db.global_vectors.u(db.dof_table.dof_id(3, kor::database_find_node(101))), 0.0);
  }
}

// Element-set and ALL targets pair every facet of the cube with every
// master: only the cube's base, 0.01 into the plate's top, is a contact. The
// cube's top and the plate's underside face each other 12 mm apart, and
// (with ALL) the cube's own top and base or opposite sides 10 mm: deeper
// than half the smaller facet's size (5 mm), so no contact, and the cube
// carries penalty x 0.01 x 100 mm^2 = 1000 N.
TEST_F(contact_sides, far_sides_deeper_than_half_a_facet_are_no_contact) {
  for (const char* pair : {"CUBE, PLATE", "CUBE, ALL"}) {
    SCOPED_TRACE(pair);
    int ierr = 0;
    kor::kor_finalize(ierr);
    kor::kor_initialize(ierr);
    std::ostringstream d;
    d << solid_plate() << cube_nodes(-0.01) << steel << "*CONTACT PAIR, PENALTY=1000.0\n"
      << pair << "\n";
    ASSERT_NO_FATAL_FAILURE(read_and_build(d.str()));
    ASSERT_NO_FATAL_FAILURE(assemble());
    EXPECT_NEAR(force_sum(101, 108, 3), 1000.0, 1e-9 * penalty);
    for (int id = 105; id <= 108; ++id)
      EXPECT_EQ(force(id, 3), 0.0) << id;
    EXPECT_NEAR(force_sum(5, 8, 3), -1000.0, 1e-9 * penalty);
    for (int c = 1; c <= 2; ++c)
      EXPECT_NEAR(force_sum(101, 108, c), 0.0, 1e-12);
    EXPECT_NEAR(db.contact_totals.contact_max_penetration, 0.01, 1e-12);
  }
}

// The cube's base tilted about y: penetration pen(x) = a + b x with a =
// 0.015, b = -0.001 (0.015 at x = 0, 0.005 at x = 10). The pressure penalty
// x pen(x) at every mortar point gives each base node penalty x the
// integral of its shape times pen over the 10 x 10 overlap: 25 a + (L^3 / 12)
// b at x = 0 and 25 a + (L^3 / 6) b at x = 10, so the pair carries the
// moment that holds the tilt; the master nodes carry the opposite. The
// deepest point is the edge at x = 0, 0.015.
TEST_F(contact_sides, a_tilted_base_presses_harder_where_it_is_deeper) {
  const double a = 0.015, b = -0.001, L = 10.0;
  std::ostringstream d;
  d << solid_plate() << cube_nodes(0.0, {a, a + b * L, a + b * L, a}) << steel
    << "*SURFACE, NAME=CUBE_BASE\nCUBE, S1\n*SURFACE, NAME=PLATE_TOP\nPLATE, S2\n"
    << "*CONTACT PAIR, PENALTY=1000.0\nCUBE_BASE, PLATE_TOP\n";
  ASSERT_NO_FATAL_FAILURE(read_and_build(d.str()));
  ASSERT_NO_FATAL_FAILURE(assemble());
  const double near_edge = penalty * (25.0 * a + L * L * L / 12.0 * b);
  const double far_edge = penalty * (25.0 * a + L * L * L / 6.0 * b);
  for (int id : {101, 104})
    EXPECT_NEAR(force(id, 3), near_edge, 1e-9 * near_edge) << id;
  for (int id : {102, 103})
    EXPECT_NEAR(force(id, 3), far_edge, 1e-9 * near_edge) << id;
  for (int id : {5, 8})
    EXPECT_NEAR(force(id, 3), -near_edge, 1e-9 * near_edge) << id;
  for (int id : {6, 7})
    EXPECT_NEAR(force(id, 3), -far_edge, 1e-9 * near_edge) << id;
  // Total penalty x mean penetration x area.
  EXPECT_NEAR(force_sum(101, 104, 3), penalty * (a + 0.5 * b * L) * L * L, 1e-9);
  EXPECT_NEAR(db.contact_totals.contact_max_penetration, a, 1e-12);
}

// One C3D8 cube resting on a fixed plate under gravity with mu = 0.3,
// pulled in +x at its top by half the Coulomb force: its one facet pair
// carries the pull's moment (eccentricity e = 1.5 mm, inside the base's
// kern), so the pressure runs linearly across the 10 mm base, p = pm (1 +
// 12 e x / L^2), from 0.1 pm to 1.9 pm. The nearly rigid base moves by u;
// each point holds k u (k the penalty) up to its own limit mu p: the rear
// strip, where mu p < k u, slips and the rest sticks, so the mean of min(k
// u, mu p) over the base is the pull's 0.5 mu pm. A static solve holds the
// cube: the pair's friction is minus the pull, it partly sticks and partly
// slips, and the base's shift is that u.
TEST_F(contact_sides, one_facet_pair_holds_the_moment_of_a_pull_at_the_top) {
  const double mu = 0.3, weight = 7.85e-9 * 1000.0 * 9810.0, pull = 0.5 * mu * weight;
  std::ostringstream d;
  d.precision(17);
  d << "*NODE\n1, 0, 0, -2\n2, 20, 0, -2\n3, 20, 20, -2\n4, 0, 20, -2\n"
    << "5, 0, 0, 0\n6, 20, 0, 0\n7, 20, 20, 0\n8, 0, 20, 0\n"
    << "*ELEMENT, TYPE=C3D8, ELSET=PLATE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
    << "*SOLID SECTION, ELSET=PLATE, MATERIAL=STEEL\n*NODE\n";
  const double x[4] = {5, 15, 15, 5}, y[4] = {5, 5, 15, 15};
  for (int i = 0; i < 8; ++i)
    d << 101 + i << ", " << x[i % 4] << ", " << y[i % 4] << ", " << (i < 4 ? 0.0 : 10.0) << "\n";
  d << "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n100, 101, 102, 103, 104, 105, 106, 107, 108\n" << steel
    << "*SURFACE, NAME=CUBE_BASE\nCUBE, S1\n*SURFACE, NAME=PLATE_TOP\nPLATE, S2\n"
    << "*CONTACT PAIR, PENALTY=1000.0, FRICTION=0.3\nCUBE_BASE, PLATE_TOP\n"
    << "*NSET, NSET=PLATE_NODES, GENERATE\n1, 8, 1\n*NSET, NSET=TOP, GENERATE\n105, 108, 1\n"
    << "*BOUNDARY\nPLATE_NODES, 1, 3\n*DLOAD\nCUBE, GRAV, 9810.0, 0.0, 0.0, -1.0\n"
    << "*CLOAD\nTOP, 1, " << pull / 4.0 << "\n*STATIC\n0.5, 1.0\n";
  ASSERT_NO_FATAL_FAILURE(read_and_build(d.str()));
  ASSERT_NO_FATAL_FAILURE(solve_static());
  const kor::contact_pair_state& ps = db.contact_pair_state;
  EXPECT_GT(ps.contact_pair_slip_count(1), 0);
  EXPECT_GT(ps.contact_pair_stick_count(1), 0);
  EXPECT_NEAR(ps.contact_pair_tangent_force(1, 1) / -pull, 1.0, 1e-6);
  double ux = 0.0;
  for (int id = 101; id <= 104; ++id)
    ux += 0.25 * db.global_vectors.u(db.dof_table.dof_id(1, kor::database_find_node(id)));
  // c = k u / (mu pm): the mean over the base of min(c, 1 + 0.18 x) is 0.5.
  const auto mean_held = [](double c) {
    const double xs = std::clamp((c - 1.0) / 0.18, -5.0, 5.0); // slips behind xs
    return ((xs + 5.0) + 0.09 * (xs * xs - 25.0) + c * (5.0 - xs)) / 10.0;
  };
  double lo = 0.0, hi = 1.0;
  for (int k = 0; k < 60; ++k) (mean_held(0.5 * (lo + hi)) < 0.5 ? lo : hi) = 0.5 * (lo + hi);
  const double u = 0.5 * (lo + hi) / 0.5 * pull / (penalty * 100.0); // 1.12 x the stick spring's
  EXPECT_NEAR(ux, u, 0.05 * u);
  // Vertical equilibrium: the plate carries the weight.
  EXPECT_NEAR(force_sum(101, 108, 3), weight, 1e-6 * weight);
}

// One C3D8 cube dropped 0.01 mm onto a fixed C3D8 plate, tilted 20 degrees
// about y so that it lands on the edge of its base, in an explicit run
// (g = 981000 mm/s^2 to land within a few hundred steps, penalty 1e4). The
// base presses along a strip by the edge: penetration d at the edge falling
// to 0 at d / tan(20) from it, so the pair's force is F = k L d^2 / (2 tan)
// (mean penetration d / 2 = F / (k x strip area)) and its stored energy
// k L d^3 / (6 tan). At every output step the edge presses as soon as it is
// behind the plate, `max_penetration` is the edge's depth and follows that
// law, and the kinetic and strain energy stay within the work of gravity.
TEST(contact_sides_run, a_cube_dropped_on_its_edge_presses_there_within_the_penalty_law) {
  const double k = 1.0e4, L = 10.0, g = 981000.0, mass = 7.85e-9 * 1000.0;
  const double tilt = 20.0 * std::acos(-1.0) / 180.0, c = std::cos(tilt), s = std::sin(tilt);
  std::ostringstream d;
  d.precision(17);
  d << "*NODE\n1, -15, -15, -5\n2, 25, -15, -5\n3, 25, 25, -5\n4, -15, 25, -5\n"
    << "5, -15, -15, 0\n6, 25, -15, 0\n7, 25, 25, 0\n8, -15, 25, 0\n";
  const double x[8] = {0, 10, 10, 0, 0, 10, 10, 0}, y[8] = {0, 0, 10, 10, 0, 0, 10, 10};
  for (int i = 0; i < 8; ++i) {
    const double z = i < 4 ? 0.0 : 10.0;
    d << 101 + i << ", " << c * x[i] + s * z << ", " << y[i] << ", " << -s * x[i] + c * z + 10.0 * s + 0.01
      << "\n";
  }
  d << "*ELEMENT, TYPE=C3D8, ELSET=PLATE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
    << "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n100, 101, 102, 103, 104, 105, 106, 107, 108\n" << steel
    << "*SOLID SECTION, ELSET=PLATE, MATERIAL=STEEL\n"
    << "*SURFACE, NAME=CUBE_BASE\nCUBE, S1\n*SURFACE, NAME=PLATE_TOP\nPLATE, S2\n"
    << "*CONTACT PAIR, PENALTY=1.0e4\nCUBE_BASE, PLATE_TOP\n"
    << "*NSET, NSET=PLATE_NODES, GENERATE\n1, 8, 1\n*BOUNDARY\nPLATE_NODES, 1, 3\n"
    << "*DLOAD\nCUBE, GRAV, 981000.0, 0.0, 0.0, -1.0\n*DYNAMIC\n5.0e-7, 4.0e-4\n";
  kor_test::temp_dir dir;
  dir.write("drop.inp", d.str());
  const auto r = kor_test::run_program(
      {"drop.inp", "--run", "--output-dir", "out", "--output-interval", "20"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("[WARNING]"), std::string::npos) << r.out;
  const std::filesystem::path out = dir.path() / "out";
  const kor_test::csv_table history(kor_test::read_file(out / "history.csv"));
  ASSERT_EQ(history.rows.size(), 41u);
  double start_height = 0.0, deepest = 0.0;
  for (std::size_t row = 0; row < history.rows.size(); ++row) {
    const int step = static_cast<int>(history.value(row, "step"));
    SCOPED_TRACE(step);
    const kor_test::csv_table nodes(kor_test::read_file(out / kor_test::step_file("nodes", step)));
    double height = 0.0, lowest = 1e30;
    for (std::size_t n = 8; n < 16; ++n) {
      height += nodes.value(n, "z") / 8.0;
      lowest = std::fmin(lowest, nodes.value(n, "z"));
    }
    if (row == 0) start_height = height;
    const double work = mass * g * (start_height - height);
    const kor_test::csv_table element(
        kor_test::read_file(out / kor_test::step_file("elements", step)));
    double strain = 0.0;
    for (const char* comp : {"11", "22", "33", "12", "13", "23"})
      strain += 0.5 * 1000.0 * element.value(1, std::string("s") + comp) *
                element.value(1, std::string("e") + comp);
    EXPECT_LE(history.value(row, "kinetic_energy") + strain, 1.01 * work + 1e-12);
    const double force = history.value(row, "contact_force_norm");
    const double depth = history.value(row, "contact_max_penetration");
    if (-lowest > 1e-4) {
      EXPECT_GT(force, 0.0); // no edge behind the plate without force
    }
    if (!(force > 0.0)) continue;
    EXPECT_NEAR(depth, -lowest, 0.01 * -lowest + 1e-4);
    EXPECT_NEAR(depth, std::sqrt(2.0 * force * std::tan(tilt) / (k * L)), 0.01 * depth);
    EXPECT_LE(k * L * depth * depth * depth / (6.0 * std::tan(tilt)), 1.01 * work);
    deepest = std::fmax(deepest, depth);
  }
  EXPECT_GT(deepest, 0.01); // it landed
}

} // namespace
