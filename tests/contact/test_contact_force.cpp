// The contact facet set built from the boundary facets of a deck, and the
// area scale of the two-pass weighting of one slave facet.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "contact/contact_facets_fixture.hpp"
#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_search.hpp"
#include "coupling/kor_coupling.hpp"
#include "input/deck_test.hpp"
#include "mesh/kor_database_contact.hpp"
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

} // namespace
