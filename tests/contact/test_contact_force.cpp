// The contact facet set built from the boundary facets of a deck, and the
// area scale of the two-pass weighting of one slave facet.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "contact/contact_facets_fixture.hpp"
#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_friction.hpp"
#include "contact/kor_contact_model_facets.hpp"
#include "contact/kor_contact_search.hpp"
#include "contact/kor_contact_tangent.hpp"
#include "coupling/kor_coupling.hpp"
#include "input/deck_test.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/last_error.hpp"

namespace {

using kor_test::facet_nodes;
using kor_test::unit_square;

class contact_facet_set_build : public kor_test::deck_test {
protected:
  void TearDown() override {
    kor::contact_facet_set_release(set);
    kor::cpl_finalize_facets();
    deck_test::TearDown();
  }
  kor::contact_facet_set set;
};

TEST_F(contact_facet_set_build, cube_faces_carry_external_ids_centres_and_radii) {
  ASSERT_EQ(read_deck("*NODE\n101, 0, 0, 0\n102, 1, 0, 0\n103, 1, 1, 0\n104, 0, 1, 0\n"
                      "105, 0, 0, 1\n106, 1, 0, 1\n107, 1, 1, 1\n108, 0, 1, 1\n"
                      "*ELEMENT, TYPE=C3D8\n7, 101, 102, 103, 104, 105, 106, 107, 108\n"),
            0)
      << kor_test::last_error_message();
  int ierr = -1;
  kor::contact_facet_set_build(set, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  ASSERT_EQ(set.nf, 6);
  EXPECT_EQ(set.max_nodes, 4);
  for (int f = 1; f <= 6; ++f) {
    EXPECT_EQ(set.elem_id(f), 7);
    EXPECT_EQ(set.fnnode(f), 4);
    EXPECT_NEAR(set.area(f), 1.0, 1e-15);
    EXPECT_NEAR(set.radius(f), std::sqrt(0.5), 1e-15);
    // The face centre lies half a side out from the cube centre, along the
    // outward normal.
    for (int d = 1; d <= 3; ++d)
      EXPECT_NEAR(set.center(d, f), 0.5 + 0.5 * set.normal(d, f), 1e-15) << f << " " << d;
    for (int i = 1; i <= 4; ++i)
      EXPECT_TRUE(set.fconn(i, f) >= 101 && set.fconn(i, f) <= 108);
  }
}

TEST_F(contact_facet_set_build, quadratic_face_centre_is_the_mean_of_all_six_nodes) {
  // A C3D10 whose mid-side node 5 (on edge 1-2) is pulled off its edge.
  const std::map<int, std::array<double, 3>> nodes = {
      {1, {0, 0, 0}},      {2, {1, 0, 0}},     {3, {0, 1, 0}},   {4, {0, 0, 1}},
      {5, {0.5, -0.3, 0}}, {6, {0.5, 0.5, 0}}, {7, {0, 0.5, 0}}, {8, {0, 0, 0.5}},
      {9, {0.5, 0, 0.5}},  {10, {0, 0.5, 0.5}}};
  std::string deck = "*NODE\n";
  for (const auto& [id, p] : nodes)
    deck += std::to_string(id) + ", " + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " +
            std::to_string(p[2]) + "\n";
  deck += "*ELEMENT, TYPE=C3D10\n1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10\n";
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  int ierr = -1;
  kor::contact_facet_set_build(set, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  ASSERT_EQ(set.nf, 4);
  EXPECT_EQ(set.max_nodes, 6);
  int checked = 0;
  for (int f = 1; f <= set.nf; ++f) {
    ASSERT_EQ(set.fnnode(f), 6);
    std::array<double, 3> mean{}, corner_mean{};
    for (int i = 1; i <= 6; ++i)
      for (std::size_t d = 0; d < 3; ++d) {
        const double c = nodes.at(set.fconn(i, f))[d];
        mean[d] += c / 6;
        if (i <= 3) corner_mean[d] += c / 3;
      }
    for (int d = 1; d <= 3; ++d)
      EXPECT_NEAR(set.center(d, f), mean[static_cast<std::size_t>(d - 1)], 1e-15);
    const std::set<int> ids(set.fconn.col(f), set.fconn.col(f) + 6);
    if (ids.count(5) != 0) {
      ++checked;
      EXPECT_GT(std::fabs(mean[1] - corner_mean[1]), 0.04); // node 5 moves the centre
    }
  }
  EXPECT_EQ(checked, 2); // the two faces on edge 1-2
}

TEST_F(contact_facet_set_build, model_without_facets_gives_an_empty_set) {
  int ierr = -1; // no model at all
  kor::contact_facet_set_build(set, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(set.nf, 0);
  EXPECT_FALSE(set.x.has_storage());
}

// Two unit cubes, the upper one 0.5 above the lower; the pair names the
// upper cube's base (slave) and the lower cube's top (master).
const std::string two_cubes_deck =
    "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n5, 0, 0, 1\n6, 1, 0, 1\n"
    "7, 1, 1, 1\n8, 0, 1, 1\n11, 0, 0, 1.5\n12, 1, 0, 1.5\n13, 1, 1, 1.5\n14, 0, 1, 1.5\n"
    "15, 0, 0, 2.5\n16, 1, 0, 2.5\n17, 1, 1, 2.5\n18, 0, 1, 2.5\n"
    "*ELEMENT, TYPE=C3D8, ELSET=LOWER\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
    "*ELEMENT, TYPE=C3D8, ELSET=UPPER\n2, 11, 12, 13, 14, 15, 16, 17, 18\n"
    "*SURFACE, NAME=UPPER_BASE\nUPPER, S1\n*SURFACE, NAME=LOWER_TOP\nLOWER, S2\n"
    "*CONTACT PAIR, PENALTY=1000.0\nUPPER_BASE, LOWER_TOP\n";

// The model's kept set holds only the facets a pair names (its cost follows
// them, not the model), and after the nodes move each of them has the
// geometry a full build measures anew, whether its own nodes moved or not.
TEST_F(contact_facet_set_build, the_model_set_keeps_the_pair_facets_measured_as_a_full_build) {
  ASSERT_EQ(read_deck(two_cubes_deck), 0) << kor_test::last_error_message();
  int ierr = -1;
  kor::database_assign_dofs(ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  kor::contact_model_facet_set_reset();
  const kor::contact_facet_set& kept = kor::contact_model_facet_set("no room", ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  ASSERT_EQ(kept.nf, 2);
  EXPECT_EQ(kept.boundary_nf, 12);
  // The lower cube's top sinks and tilts, the upper cube slides; the upper
  // cube's base is moved too, its top is not read.
  auto& u = kor::db.global_vectors.u;
  auto& v = kor::db.global_vectors.v;
  const auto dof = [](int node_ext, int c) {
    return kor::db.dof_table.dof_id(c, kor::database_find_node(node_ext));
  };
  u(dof(7, 3)) = -0.2;
  v(dof(7, 3)) = -3.0;
  for (int n : {11, 12, 13, 14})
    u(dof(n, 1)) = 0.125;
  for (int pass = 1; pass <= 2; ++pass) { // a second refresh with nothing moved keeps it
    kor::contact_model_facet_set("no room", ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  }
  kor::contact_facet_set_build(set, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  ASSERT_EQ(set.nf, 12);
  int matched = 0;
  for (int f = 1; f <= set.nf; ++f)
    for (int k = 1; k <= kept.nf; ++k) {
      if (set.elem_id(f) != kept.elem_id(k) || set.face_id(f) != kept.face_id(k)) continue;
      ++matched;
      for (int i = 1; i <= 12; ++i) {
        EXPECT_EQ(kept.x(i, k), set.x(i, f)) << f << " " << i;
        EXPECT_EQ(kept.vnod(i, k), set.vnod(i, f)) << f << " " << i;
      }
      for (int d = 1; d <= 3; ++d) {
        EXPECT_EQ(kept.normal(d, k), set.normal(d, f));
        EXPECT_EQ(kept.center(d, k), set.center(d, f));
      }
      EXPECT_EQ(kept.area(k), set.area(f));
      EXPECT_EQ(kept.radius(k), set.radius(f));
    }
  EXPECT_EQ(matched, 2);
  EXPECT_LT(kept.normal(3, 1) * kept.normal(3, 2), 0.0); // the two facets face each other
  kor::contact_model_facet_set_reset();
}

// A node whose x translation is the model's first equation (index 0 of u),
// moving only in x: each change of u there moves the kept facet's node and
// centre as a full build measures them.
TEST_F(contact_facet_set_build, a_node_on_the_first_equation_moves_its_kept_facet) {
  std::string deck = two_cubes_deck;
  deck.replace(deck.find("LOWER, S2"), 9, "LOWER, S1"); // the master: the base on node 1
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  int ierr = -1;
  kor::database_assign_dofs(ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  const int node = kor::database_find_node(1);
  ASSERT_EQ(kor::db.dof_table.dof_id(1, node), 1);
  kor::contact_model_facet_set_reset();
  const kor::contact_facet_set& kept = kor::contact_model_facet_set("no room", ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  int f = 0, at = 0;
  for (int k = 1; k <= kept.nf; ++k)
    for (int i = 1; i <= kept.fnnode(k); ++i)
      if (kept.fconn(i, k) == 1) f = k, at = i;
  ASSERT_GT(f, 0);
  for (const double ux : {0.4, -0.2, 0.0}) {
    kor::db.global_vectors.u(1) = ux;
    kor::contact_model_facet_set("no room", ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    EXPECT_EQ(kept.node_x(f, at)[0], ux) << ux;
    // The base's four corners, x 0 (node 1 moved) and 1, 1 and 0: the mean.
    EXPECT_DOUBLE_EQ(kept.center(1, f), (ux + 1.0 + 1.0 + 0.0) / 4.0) << ux;
    kor::contact_facet_set_build(set, ierr);
    ASSERT_EQ(ierr, 0);
    for (int g = 1; g <= set.nf; ++g)
      if (set.elem_id(g) == kept.elem_id(f) && set.face_id(g) == kept.face_id(f))
        for (int d = 1; d <= 3; ++d)
          EXPECT_EQ(kept.center(d, f), set.center(d, g)) << ux;
  }
  kor::contact_model_facet_set_reset();
}

TEST(contact_area_scale, total_weight_above_the_slave_area_shrinks_it_to_that_area) {
  struct scale_case {
    double area, total, scale;
  };
  const std::vector<scale_case> cases = {
      {1.0, 0.6 + 0.7, 1.0 / (0.6 + 0.7)}, {1.0, 0.3 + 0.4, 1.0}, {1.0, 1.0, 1.0}, {0.0, 5.0, 1.0},
      {kor::contact_tiny, 1.0, 1.0},       {2.0, 8.0, 0.25},
  };
  for (const scale_case& c : cases)
    EXPECT_EQ(kor::contact_area_scale(c.area, c.total), c.scale) << c.area << " " << c.total;
  EXPECT_DOUBLE_EQ(kor::contact_area_scale(1.0, 0.6 + 0.7), 1.0 / 1.3);
}

// A unit-square slave just below two overlapping masters that cover 0.6 and
// 0.7 of it, facing them (its normal down, theirs up): the weighing pass
// sums 1.3 and the scale brings it back to 1.
TEST(contact_area_scale, overlapping_masters_are_scaled_to_cover_the_slave_once) {
  int ierr = -1;
  kor::database_finalize(ierr);
  kor::database_allocate_contact_pair(1, ierr); // slave and master "ALL"
  ASSERT_EQ(ierr, 0);
  const kor::contact_facet_set set =
      kor_test::make_facet_set({{{0, 0, -0.01}, {0, 1, -0.01}, {1, 1, -0.01}, {1, 0, -0.01}},
                                {{-0.4, 0, 0}, {0.6, 0, 0}, {0.6, 1, 0}, {-0.4, 1, 0}},
                                {{0.3, 0, 0}, {1.3, 0, 0}, {1.3, 1, 0}, {0.3, 1, 0}}});
  double total = 0.0;
  for (int mf = 1; mf <= 3; ++mf) {
    double gap = 0, vn = 0, weight = 0;
    bool active = false;
    kor::contact_pair_candidate(1, set, 1, mf, gap, vn, weight, active, ierr);
    ASSERT_EQ(ierr, 0);
    if (active) total += weight;
  }
  EXPECT_NEAR(total, 1.3, 1e-15);
  EXPECT_NEAR(kor::contact_area_scale(set.area(1), total) * total, 1.0, 1e-15);
  kor::database_finalize(ierr);
}

// Pair 1 (penalty 1000) of slave facet 1 on master facet 2 of a hand-made
// set, weighed as a route's cached weighing weighs it.
class contact_kept_overlap : public ::testing::Test {
protected:
  void SetUp() override {
    int ierr = -1;
    kor::database_finalize(ierr);
    kor::database_allocate_contact_pair(1, ierr);
    ASSERT_EQ(ierr, 0);
    kor::db.contact_pair_table.contact_pair_penalty(1) = 1000.0;
  }
  void TearDown() override {
    kor::contact_pair_membership_release(members);
    int ierr = 0;
    kor::database_finalize(ierr);
  }
  // The candidate test of the pair; false unless it is active.
  bool weigh(const kor::contact_facet_set& set, kor::contact_overlap_kept* kept = nullptr) {
    int ierr = 0;
    if (!kor::contact_pair_membership_build(1, set, members)) return false;
    double weight = 0.0;
    bool active = false;
    kor::contact_pair_candidate(1, set, members, 1, 2, gap, vn, weight, active, ierr,
                                kor::contact_gap_need::decision, kept);
    return ierr == 0 && active;
  }
  kor::contact_pair_membership members;
  double gap = 0.0, vn = 0.0;
};

// A facet pair prepared from the overlap its weighing kept is the pair
// clipped and measured afresh, bit for bit: a warped slave (its corners at
// four heights, its outline skewed) pressing a master it partly covers, so
// that the overlap's corners are cut points of both outlines and the
// corners' gaps differ. The force law's points and the tangent's blocks.
TEST_F(contact_kept_overlap, a_pair_prepared_from_its_weighing_is_the_pair_clipped_again) {
  int ierr = 0;
  const kor::contact_facet_set set = kor_test::make_facet_set(
      {{{0.3, 0.2, -0.01}, {0.25, 1.4, -0.013}, {1.45, 1.3, -0.02}, {1.35, 0.1, -0.004}},
       unit_square()});
  kor::contact_overlap_kept kept;
  ASSERT_TRUE(weigh(set, &kept));
  ASSERT_EQ(kept.n, 4); // a corner of each, and two cut points
  const std::span<const kor::contact_overlap_corner> corners(kept.corner.data(),
                                                             static_cast<std::size_t>(kept.n));
  EXPECT_NE(corners[0].gap, corners[2].gap);
  const int sign = kor::contact_pair_master_sign(1, set, members, 1, 2);

  const auto fresh = std::make_unique<kor::contact_force_prep>();
  kor::contact_prepare_force_state(1, set, 1, 2, sign, gap, vn, 1.0, *fresh, ierr);
  ASSERT_EQ(ierr, 0);
  ASSERT_TRUE(fresh->do_add);
  // Handed the overlap alone, and the overlap with the projection.
  ASSERT_EQ(kept.projection.ns, 4);
  ASSERT_EQ(kept.projection.nm, 4);
  ASSERT_EQ(kept.projection.master_sign, sign);
  const std::array<const kor::contact_projection_kept*, 2> handed_with = {nullptr,
                                                                          &kept.projection};
  for (const kor::contact_projection_kept* projection : handed_with) {
    SCOPED_TRACE(projection != nullptr ? "projection kept" : "overlap kept");
    const auto handed = std::make_unique<kor::contact_force_prep>();
    kor::contact_prepare_force_state(1, set, 1, 2, sign, gap, vn, 1.0, *handed, ierr, corners,
                                     projection);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(handed->nrm, fresh->nrm);
    EXPECT_EQ(handed->do_add, fresh->do_add);
    EXPECT_EQ(handed->mortar_area, fresh->mortar_area);
    EXPECT_EQ(handed->contact_area, fresh->contact_area);
    EXPECT_EQ(handed->normal_mag, fresh->normal_mag);
    EXPECT_EQ(handed->deepest, fresh->deepest);
    EXPECT_EQ(handed->slave_w, fresh->slave_w);
    EXPECT_EQ(handed->master_w, fresh->master_w);
    ASSERT_EQ(handed->qcount, fresh->qcount);
    for (int q = 0; q < fresh->qcount; ++q) {
      const auto k = static_cast<std::size_t>(q);
      EXPECT_EQ(handed->qweight[k], fresh->qweight[k]) << q;
      EXPECT_EQ(handed->qshape[k], fresh->qshape[k]) << q;
    }
  }

  // A projection kept for the other orientation lends no normal.
  kor::contact_projection_kept other = kept.projection;
  other.master_sign = -sign;
  other.nrm = {1.0, 0.0, 0.0};
  const auto own = std::make_unique<kor::contact_force_prep>();
  kor::contact_prepare_force_state(1, set, 1, 2, sign, gap, vn, 1.0, *own, ierr, corners, &other);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(own->nrm, fresh->nrm);
  EXPECT_NE(own->nrm, other.nrm);

  const auto tan_fresh = std::make_unique<kor::contact_tangent_prep>();
  const auto tan_handed = std::make_unique<kor::contact_tangent_prep>();
  kor::contact_prepare_pair_tan(1, set, 1, 2, sign, gap, vn, 1.0, 1.0, 0.0, *tan_fresh, ierr);
  ASSERT_EQ(ierr, 0);
  kor::contact_prepare_pair_tan(1, set, 1, 2, sign, gap, vn, 1.0, 1.0, 0.0, *tan_handed, ierr,
                                corners);
  ASSERT_EQ(ierr, 0);
  ASSERT_TRUE(tan_fresh->do_add);
  EXPECT_EQ(tan_handed->w.overlap_area, tan_fresh->w.overlap_area);
  EXPECT_EQ(tan_handed->w.ss_w, tan_fresh->w.ss_w);
  EXPECT_EQ(tan_handed->w.sm_w, tan_fresh->w.sm_w);
  EXPECT_EQ(tan_handed->w.mm_w, tan_fresh->w.mm_w);
}

// The points of a 4-node pair go eight at a time through the maps and the
// slip, and four nodes at a time through the friction's nodal shares; an
// overlap of five corners gives a point count that is no multiple of
// either. Each point's slip is its facets' motion interpolated by its
// shapes less the normal part, each node's friction share the sum over the
// points of its shape times the point's force, and each node's load
// integrals the sums over the closed points of its shape times the weight
// (and the penetration), in point order: the same bits as the plain sums.
TEST_F(contact_kept_overlap, points_in_lanes_keep_the_slips_and_nodal_shares_of_plain_sums) {
  int ierr = 0;
  kor::db.contact_pair_table.contact_pair_friction(1) = 0.3;
  // A slave with one corner over the master's middle and two of the
  // master's corners under it, warped, its outline nearly a square (its
  // map inverted by chord steps, as the lanes take it).
  kor::contact_facet_set set = kor_test::make_facet_set(
      {{{0.3, 0.5, -0.01}, {1.0, 1.2, -0.004}, {1.7001, 0.5, -0.02}, {1.0, -0.2, -0.012}},
       unit_square()});
  for (int f = 1; f <= 2; ++f)
    for (int i = 1; i <= 4; ++i)
      for (int d = 0; d < 3; ++d)
        set.vnod(3 * (i - 1) + d + 1, f) = (f == 1 ? 1.0 : -0.5) * (d + 1) + 0.1 * i;
  ASSERT_TRUE(weigh(set));
  kor::contact_friction_set_step(1e-3);
  const auto prep = std::make_unique<kor::contact_force_prep>();
  kor::contact_prepare_force_state(1, set, 1, 2, gap, vn, 1.0, *prep, ierr);
  ASSERT_EQ(ierr, 0);
  ASSERT_TRUE(prep->friction);
  ASSERT_NE(prep->qcount % 4, 0);
  ASSERT_NE(prep->qcount % 8, 0);
  kor::contact_prepare_point_friction(1, set, 1, 2, *prep);
  kor::contact_friction_set_step(0.0);
  ASSERT_TRUE(prep->friction_active);
  const kor::contact_vector& n = prep->nrm;
  // The nodal shares of the points' forces, by plain sums in point order.
  const auto expect_nodal_shares = [&prep](const char* law) {
    std::array<kor::contact_vector, 8> nodal{};
    for (int q = 0; q < prep->qcount; ++q) {
      const auto k = static_cast<std::size_t>(q);
      const kor::contact_point_shapes& sh = prep->qshape[k];
      for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t c = 0; c < 3; ++c) {
          nodal[i][c] += sh[i] * prep->qforce[k][c];
          nodal[4 + i][c] += sh[kor::contact_max_face_nodes + i] * prep->qforce[k][c];
        }
    }
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(prep->nodal_friction[i], nodal[i]) << law << i;
      EXPECT_EQ(prep->nodal_friction[kor::contact_max_face_nodes + i], nodal[4 + i]) << law << i;
    }
  };
  expect_nodal_shares("plain ");
  for (int q = 0; q < prep->qcount; ++q) {
    const auto k = static_cast<std::size_t>(q);
    const kor::contact_point_shapes& sh = prep->qshape[k];
    kor::contact_vector d{0.0, 0.0, 0.0};
    for (int i = 1; i <= 4; ++i)
      for (std::size_t c = 0; c < 3; ++c)
        d[c] += sh[static_cast<std::size_t>(i - 1)] * (set.node_v(1, i)[c] * 1e-3);
    for (int j = 1; j <= 4; ++j)
      for (std::size_t c = 0; c < 3; ++c)
        d[c] -= sh[static_cast<std::size_t>(kor::contact_max_face_nodes + j - 1)] *
                (set.node_v(2, j)[c] * 1e-3);
    const double dn = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
    const kor::contact_vector slip = {d[0] - n[0] * dn, d[1] - n[1] * dn, d[2] - n[2] * dn};
    EXPECT_EQ(prep->qslip[k], slip) << q;
  }
  // A regularized law takes its own loop: the same sums of its own forces.
  kor::db.contact_pair_table.contact_pair_friction_reg(1) = 10.0; // a limit low enough to slide
  const std::array<kor::contact_vector, kor::contact_max_mortar_qp> plain_force = prep->qforce;
  kor::contact_prepare_point_friction(1, set, 1, 2, *prep);
  ASSERT_TRUE(prep->friction_active);
  EXPECT_NE(prep->qforce[0], plain_force[0]);
  expect_nodal_shares("regularized ");
  kor::db.contact_pair_table.contact_pair_friction_reg(1) = 0.0;

  const auto load = std::make_unique<kor::contact_point_load>();
  std::vector<kor::contact_point_shapes> shapes(kor::contact_max_mortar_qp);
  kor::contact_mortar_point_load(set, 1, 2, n, 0.0, *load, ierr, shapes.data());
  ASSERT_EQ(ierr, 0);
  ASSERT_EQ(load->qcount, prep->qcount);
  std::array<double, 8> w{}, pw{};
  double closed = 0.0;
  for (int q = 0; q < load->qcount; ++q) {
    const auto k = static_cast<std::size_t>(q);
    EXPECT_EQ(shapes[k], prep->qshape[k]) << q;
    double slave_sum = 0.0, master_sum = 0.0; // a partition of unity on either face
    for (std::size_t i = 0; i < 4; ++i) {
      slave_sum += shapes[k][i];
      master_sum += shapes[k][kor::contact_max_face_nodes + i];
    }
    EXPECT_NEAR(slave_sum, 1.0, 1e-15) << q;
    EXPECT_NEAR(master_sum, 1.0, 1e-15) << q;
    if (!load->qclosed[k]) continue;
    closed += load->qweight[k];
    for (std::size_t i = 0; i < 8; ++i) {
      const double v =
          shapes[k][i < 4 ? i : kor::contact_max_face_nodes + i - 4] * load->qweight[k];
      w[i] += v;
      pw[i] += v * load->qpen[k];
    }
  }
  EXPECT_EQ(load->closed_area, closed);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(load->slave_w[i], w[i]) << i;
    EXPECT_EQ(load->master_w[i], w[4 + i]) << i;
    EXPECT_EQ(load->slave_pw[i], pw[i]) << i;
    EXPECT_EQ(load->master_pw[i], pw[4 + i]) << i;
  }
}

} // namespace
