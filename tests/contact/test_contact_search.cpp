// The facet-pair candidate test on two S4 shells of a deck: the unit-square
// master (element 2) in z = 0 with its normal +z and a unit-square slave
// (element 1) moved to where each case needs it, either with its node order
// reversed (normal -z).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_model_facets.hpp"
#include "contact/kor_contact_search.hpp"
#include "contact/kor_contact_target.hpp"
#include "coupling/kor_coupling.hpp"
#include "input/deck_test.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/last_error.hpp"

namespace {

using kor::db;

struct shell_pair {
  double dx = 0.0, dz = 0.0;    // slave offset
  double tilt = 0.0;            // slave nodes 12..14 lowered by this
  bool share_node = false;      // the slave's first node is the master's node 1
  const char* slave_side = "";  // face label of the slave surface item
  const char* master_side = ""; // face label of the master surface item
  double search = 0.0;
  bool reverse_slave = false, reverse_master = false;
  double master_size = 1.0, slave_size = 1.0; // side lengths of the squares
};

std::string shell_deck(const shell_pair& p) {
  std::ostringstream d;
  d.precision(17);
  const double sx[4] = {0, 1, 1, 0}, sy[4] = {0, 0, 1, 1};
  d << "*NODE\n";
  for (int i = 0; i < 4; ++i)
    d << 1 + i << ", " << p.master_size * sx[i] << ", " << p.master_size * sy[i] << ", 0\n";
  for (int i = 0; i < 4; ++i)
    d << 11 + i << ", " << p.slave_size * sx[i] + p.dx << ", " << p.slave_size * sy[i] << ", "
      << p.dz - (i > 0 ? p.tilt : 0.0) << "\n";
  const int first = p.share_node ? 1 : 11;
  d << "*ELEMENT, TYPE=S4\n2, " << (p.reverse_master ? "4, 3, 2, 1" : "1, 2, 3, 4") << "\n1, ";
  if (p.reverse_slave)
    d << "14, 13, 12, " << first << "\n";
  else
    d << first << ", 12, 13, 14\n";
  d
    << "*SURFACE, NAME=SLAVE\n1, " << p.slave_side << "\n"
    << "*SURFACE, NAME=MASTER\n2, " << p.master_side << "\n"
    << "*CONTACT PAIR, SLAVE=SLAVE, MASTER=MASTER, PENALTY=1, SEARCH=" << p.search << "\n";
  return d.str();
}

class contact_search : public kor_test::deck_test {
protected:
  void TearDown() override {
    kor::contact_facet_set_release(set);
    kor::cpl_finalize_facets();
    deck_test::TearDown();
  }

  void build(const std::string& deck) {
    reset();
    kor::contact_facet_set_release(set);
    ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
    int ierr = -1;
    kor::contact_facet_set_build(set, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    ASSERT_EQ(set.nf, 2);
    for (int f = 1; f <= 2; ++f)
      (set.elem_id(f) == 1 ? sf : mf) = f;
    ASSERT_NE(sf, mf);
  }

  // Moves the slave facet's nodes to height z, in the model as in the set
  // (the pair geometry measures from the model's positions), and measures it.
  void move_slave_to(double z) {
    for (int i = 1; i <= 4; ++i) {
      set.x(3 * i, sf) = z;
      db.node_table.coord0(3, set.frow(i, sf)) = z;
    }
    kor::contact_facet_set_measure(set);
  }

  kor::contact_facet_set set;
  int sf = 0, mf = 0;
};

struct candidate_case {
  const char* name;
  shell_pair pair;
  bool active;
  double gap;
  double weight;
};

TEST_F(contact_search, candidate_test_weighs_only_penetrating_overlapping_pairs) {
  // Tilted: the slave surface z = -0.5 + 0.5 (1 - x)(1 - y) is deepest, at
  // -0.5, along its edges x = 1 and y = 1, where the overlap has corners.
  const double tilted_gap = -0.5;
  const std::vector<candidate_case> cases = {
      {"penetrating", {.dz = -0.1, .master_side = "SPOS"}, true, -0.1, 1.0},
      {"above", {.dz = 0.1}, false, 0.1, 0.0},
      {"gap_exactly_zero", {}, false, 0.0, 0.0},
      // A shell named without a side keeps the slave on the side it is
      // found on: below, it is 0.1 away from the master.
      {"behind_a_master_without_side", {.dz = -0.1}, false, 0.1, 0.0},
      {"master_sneg_flips_the_gap", {.dz = -0.1, .master_side = "SNEG"}, false, 0.1, 0.0},
      {"master_sneg_from_above", {.dz = 0.1, .master_side = "SNEG"}, true, -0.1, 1.0},
      {"reversed_master_sneg_faces_up",
       {.dz = -0.1, .master_side = "SNEG", .reverse_master = true}, true, -0.1, 1.0},
      {"reversed_master_spos_faces_down",
       {.dz = -0.1, .master_side = "SPOS", .reverse_master = true}, false, 0.1, 0.0},
      // A stated slave side must face the master's stated side, however far
      // the slave has pressed through.
      {"slave_side_facing_the_master", {.dz = -0.1, .slave_side = "SNEG", .master_side = "SPOS"},
       true, -0.1, 1.0},
      {"slave_side_turned_away", {.dz = -0.1, .slave_side = "SPOS", .master_side = "SPOS"}, false,
       0.0, 0.0},
      {"reversed_slave_spos_faces_the_master",
       {.dz = -0.1, .slave_side = "SPOS", .master_side = "SPOS", .reverse_slave = true}, true,
       -0.1, 1.0},
      {"reversed_slave_sneg_turned_away",
       {.dz = -0.1, .slave_side = "SNEG", .master_side = "SPOS", .reverse_slave = true}, false,
       0.0, 0.0},
      {"depth_equal_to_search", {.dz = -0.25, .master_side = "SPOS", .search = 0.25}, true, -0.25,
       1.0},
      {"deeper_than_search", {.dz = -0.3, .master_side = "SPOS", .search = 0.25}, false, 0.0, 0.0},
      // Without a search distance the depth limit is half the smaller
      // facet's size, 0.5: deeper, the slave lies beyond the master.
      {"depth_at_the_limit", {.dz = -0.5, .master_side = "SPOS"}, true, -0.5, 1.0},
      // The limit is half the smaller facet's size: 0.25 for a 0.5 slave
      // on a 2 x 2 master.
      {"small_slave_within_its_limit",
       {.dx = 0.5, .dz = -0.2, .master_side = "SPOS", .master_size = 2.0, .slave_size = 0.5},
       true, -0.2, 0.25},
      {"small_slave_deeper_than_its_limit",
       {.dx = 0.5, .dz = -0.5, .master_side = "SPOS", .master_size = 2.0, .slave_size = 0.5},
       false, 0.0, 0.0},
      {"deeper_than_the_limit", {.dz = -0.6, .master_side = "SPOS"}, false, 0.0, 0.0},
      {"beside_the_master", {.dx = 1.2, .dz = -0.1, .master_side = "SPOS"}, false, 0.0, 0.0},
      {"tilted_through_the_master", {.tilt = 0.5, .master_side = "SPOS"}, true, tilted_gap, 1.0},
      {"tilted_sharing_a_node", {.tilt = 0.5, .share_node = true, .master_side = "SPOS"}, false,
       0.0, 0.0},
  };
  for (const candidate_case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(build(shell_deck(c.pair))) << c.name;
    double gap = -9, vn = -9, weight = -9;
    bool active = !c.active;
    int ierr = -1;
    kor::contact_pair_candidate(1, set, sf, mf, gap, vn, weight, active, ierr);
    EXPECT_EQ(ierr, 0) << c.name;
    EXPECT_EQ(active, c.active) << c.name;
    EXPECT_NEAR(gap, c.gap, 1e-15) << c.name;
    EXPECT_NEAR(weight, c.weight, 1e-15) << c.name;
    EXPECT_EQ(vn, 0.0) << c.name;
    // A route asks only for the decision: the same outcome, whether the
    // corners settle it or the points must be measured (near the depth
    // limit and the search distance).
    kor::contact_pair_membership members;
    ASSERT_TRUE(kor::contact_pair_membership_build(1, set, members)) << c.name;
    double decided = -9, vn_decided = -9, weight_decided = -9;
    bool active_decided = !c.active;
    kor::contact_pair_candidate(1, set, members, sf, mf, decided, vn_decided, weight_decided,
                                active_decided, ierr, kor::contact_gap_need::decision);
    EXPECT_EQ(ierr, 0) << c.name;
    EXPECT_EQ(active_decided, active) << c.name;
    EXPECT_EQ(weight_decided, weight) << c.name;
    EXPECT_NEAR(decided, c.gap, 1e-15) << c.name;
    kor::contact_pair_membership_release(members);
  }
}

TEST_F(contact_search, a_facet_never_meets_itself_nor_a_pair_outside_the_table) {
  ASSERT_NO_FATAL_FAILURE(build(shell_deck({.dz = 0.1})));
  db.contact_pair_table.contact_pair_slave(1) = "ALL";
  db.contact_pair_table.contact_pair_master(1) = "ALL";
  double gap = -9, vn = -9, weight = -9;
  bool active = true;
  int ierr = -1;
  // Found above the shell, then pushed 0.1 through it.
  kor::contact_pair_candidate(1, set, sf, mf, gap, vn, weight, active, ierr);
  EXPECT_FALSE(active);
  kor::contact_kept_sides_next_assembly();
  move_slave_to(-0.1);
  kor::contact_pair_candidate(1, set, sf, sf, gap, vn, weight, active, ierr);
  EXPECT_FALSE(active);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(gap, 0.0);
  EXPECT_EQ(weight, 0.0);
  kor::contact_pair_candidate(1, set, sf, mf, gap, vn, weight, active, ierr); // ALL takes both
  EXPECT_TRUE(active);
  for (int pair : {0, 2}) {
    kor::contact_pair_candidate(pair, set, sf, mf, gap, vn, weight, active, ierr);
    EXPECT_FALSE(active) << pair;
    EXPECT_EQ(ierr, 0);
  }
  EXPECT_EQ(kor::contact_pair_search_value(2), 0.0);
}

TEST_F(contact_search, gap_and_normal_velocity_follow_the_oriented_master_normal) {
  ASSERT_NO_FATAL_FAILURE(build(shell_deck({.dz = -0.25, .master_side = "SNEG"})));
  // The slave lies below the master, on the side of the reversed normal -z,
  // and moves up toward it: a positive gap closing at 2.
  for (int i = 1; i <= 4; ++i)
    set.vnod(3 * i, sf) = 2.0;
  double gap = -9, vn = -9, weight = -9;
  int ierr = -1;
  kor::pair_contact_gap(1, set, sf, mf, gap, vn, weight, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(gap, 0.25);
  EXPECT_EQ(vn, -2.0);
  EXPECT_EQ(weight, 0.0);
}

TEST_F(contact_search, zero_normals_fail_on_the_master_and_face_nothing_on_a_sided_slave) {
  ASSERT_NO_FATAL_FAILURE(build(shell_deck({.dz = -0.1})));
  for (int d = 1; d <= 3; ++d)
    set.normal(d, mf) = 0.0;
  double gap = -9, vn = -9, weight = -9;
  bool active = true;
  int ierr = -1;
  kor::contact_pair_candidate(1, set, sf, mf, gap, vn, weight, active, ierr);
  EXPECT_EQ(ierr, kor::kor_err_coupling);
  EXPECT_EQ(kor_test::last_error_message(), "contact pair master facet normal is zero");
  EXPECT_FALSE(active);
  EXPECT_EQ(weight, 0.0);

  ASSERT_NO_FATAL_FAILURE(build(shell_deck({.dz = -0.1, .slave_side = "SPOS"})));
  for (int d = 1; d <= 3; ++d)
    set.normal(d, sf) = 0.0;
  kor::contact_pair_candidate(1, set, sf, mf, gap, vn, weight, active, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_FALSE(active);
  EXPECT_EQ(gap, 0.0);
}

// A shell master named without a side: each facet pair measures on the side
// its slave lay when the pair was first found, and keeps it while the pair is
// found in every force assembly; missed by two, it is new again.
TEST_F(contact_search, a_shell_without_side_keeps_each_slave_on_the_side_it_came_from) {
  for (const double from : {0.1, -0.1}) {
    SCOPED_TRACE(from);
    ASSERT_NO_FATAL_FAILURE(build(shell_deck({.dz = from})));
    const auto candidate = [&](double& gap) {
      double vn = 0.0, weight = 0.0;
      bool active = false;
      int ierr = -1;
      kor::contact_pair_candidate(1, set, sf, mf, gap, vn, weight, active, ierr);
      EXPECT_EQ(ierr, 0);
      return active;
    };
    double gap = 0.0;
    EXPECT_FALSE(candidate(gap)); // resting 0.1 off, on its own side
    EXPECT_NEAR(gap, 0.1, 1e-15);
    // Pushed 0.1 through the shell in the next assembly: held.
    kor::contact_kept_sides_next_assembly();
    move_slave_to(-from);
    EXPECT_TRUE(candidate(gap));
    EXPECT_NEAR(gap, -0.1, 1e-15);
    EXPECT_EQ(kor::contact_pair_master_sign(1, set, sf, mf), from > 0.0 ? 1 : -1);
    // Held there by every assembly in a row, as over the iterations of a
    // solve, however many.
    for (int assembly = 3; assembly <= 6; ++assembly) {
      kor::contact_kept_sides_next_assembly();
      EXPECT_TRUE(candidate(gap)) << "assembly " << assembly;
      EXPECT_NEAR(gap, -0.1, 1e-15) << "assembly " << assembly;
    }
    // Not found by two assemblies: found again, it rests where it is now.
    kor::contact_kept_sides_next_assembly();
    kor::contact_kept_sides_next_assembly();
    EXPECT_FALSE(candidate(gap));
    EXPECT_NEAR(gap, 0.1, 1e-15);
  }
}

TEST(contact_facet_nodes, a_shared_node_is_found_wherever_it_stands) {
  struct share_case {
    const char* name;
    std::vector<int> slave, master;
    bool share;
  };
  const share_case cases[] = {
      {"apart_in_id", {101, 102, 103, 104}, {1, 2, 3, 4}, false},
      {"first_of_both", {7, 50, 51, 52}, {7, 8, 9, 10}, true},
      {"last_of_both", {50, 51, 52, 10}, {7, 8, 9, 10}, true},
      {"inside_the_range_without_a_match", {5, 6, 11, 12}, {4, 8, 9, 13}, false},
      {"a_triangle_on_a_quad", {3, 40, 41}, {9, 3, 2, 1}, true},
      {"no_master_nodes", {1, 2, 3}, {}, false},
  };
  for (const share_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kor::facet_nodes_share(c.slave, c.master), c.share);
  }
}

} // namespace
