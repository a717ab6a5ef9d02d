// Facet geometry of contact: master-plane clipping and projected overlap
// and the sliding direction, checked against areas known in closed form.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "contact/contact_facets_fixture.hpp"
#include "contact/kor_contact_geometry.hpp"
#include "contact/kor_contact_mortar.hpp"
#include "support/last_error.hpp"

namespace {

using kor_test::facet_nodes;
using kor_test::make_facet_set;
using kor_test::reversed;
using kor_test::shifted;
using kor_test::unit_square;
using kor_test::up;

// Facet 1 is the master, facet 2 the slave.
double overlap(const facet_nodes& master, const facet_nodes& slave, const kor::contact_vector& nrm,
               int& ierr) {
  const kor::contact_facet_set set = make_facet_set({master, slave});
  double area = -1.0;
  ierr = -1;
  kor::contact_projected_overlap(set, 2, 1, nrm, area, ierr);
  return area;
}

struct overlap_case {
  const char* name;
  facet_nodes master;
  facet_nodes slave;
  kor::contact_vector nrm;
  double area;
};

TEST(contact_overlap, projected_overlap_is_the_area_seen_along_the_master_normal) {
  const double h = std::sqrt(0.5);
  const std::vector<overlap_case> cases = {
      {"identical", unit_square(), unit_square(), up, 1.0},
      {"identical_reversed_slave", unit_square(), reversed(unit_square()), up, 1.0},
      {"half_width_shift", unit_square(), shifted(unit_square(), 0.5, 0, 0), up, 0.5},
      {"full_width_shift", unit_square(), shifted(unit_square(), 1.0, 0, 0), up, 0.0},
      {"far_above", unit_square(), shifted(unit_square(), 0, 0, 5.0), up, 1.0},
      {"tilted_slave",
       unit_square(),
       {{0, 0, -0.3}, {1, 0, 0.3}, {1, 1, 0.3}, {0, 1, -0.3}},
       up,
       1.0},
      // Clockwise in the plane: as after a normal reversed by a stated side.
      {"clockwise_master", reversed(unit_square()), shifted(unit_square(), 0.5, 0, 0), up, 0.5},
      {"clockwise_master_reversed_normal",
       reversed(unit_square()),
       shifted(unit_square(), 0.5, 0, 0),
       {0, 0, -1},
       0.5},
      // The square turned 45 degrees about its centre: an octagon.
      {"rotated_square",
       unit_square(),
       {{0.5 - h, 0.5, 0}, {0.5, 0.5 - h, 0}, {0.5 + h, 0.5, 0}, {0.5, 0.5 + h, 0}},
       up,
       2.0 * (std::sqrt(2.0) - 1.0)},
      {"triangle_covering_master", unit_square(), {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, up, 1.0},
      // Mid-side nodes bowed out of the edges do not bend the outline.
      {"eight_node_slave_by_its_corners",
       unit_square(),
       {{0.5, 0.5, 0},
        {1.5, 0.5, 0},
        {1.5, 1.5, 0},
        {0.5, 1.5, 0},
        {1, 0.2, 0},
        {1.8, 1, 0},
        {1, 1.8, 0},
        {0.2, 1, 0}},
       up,
       0.25},
      {"six_node_master_by_its_corners",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, -0.3, 0}, {0.8, 0.8, 0}, {-0.3, 0.5, 0}},
       unit_square(),
       up,
       0.5},
      // First edge of zero length: the basis falls back to a coordinate axis.
      {"fallback_axis_x", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, unit_square(), up, 0.5},
      {"fallback_axis_y",
       {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}},
       {{5, 0, 0}, {5, 1, 0}, {5, 1, 1}, {5, 0, 1}},
       {1, 0, 0},
       0.5},
      {"collinear_master", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, unit_square(), up, 0.0},
  };
  for (const overlap_case& c : cases) {
    int ierr = -1;
    EXPECT_NEAR(overlap(c.master, c.slave, c.nrm, ierr), c.area, 1e-15) << c.name;
    EXPECT_EQ(ierr, 0) << c.name;
  }
}

TEST(contact_overlap, basis_runs_along_the_first_edge_or_the_fallback_axis) {
  const kor::contact_facet_set set =
      make_facet_set({{{0, 0, 0}, {2, 2, 0}, {0, 2, 0}}, {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}}});
  kor::contact_vector b1{}, b2{};
  int ierr = -1;
  kor::contact_build_basis(set, 1, up, b1, b2, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_NEAR(b1[0], std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(b1[1], std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(b2[0], -std::sqrt(0.5), 1e-15); // up x basis1: right-handed
  EXPECT_NEAR(b2[1], std::sqrt(0.5), 1e-15);
  kor::contact_build_basis(set, 2, {1, 0, 0}, b1, b2, ierr); // |nrm_1| >= 0.9: the y axis
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(b1, (kor::contact_vector{0, 1, 0}));
  EXPECT_EQ(b2, (kor::contact_vector{0, 0, 1}));
}

TEST(contact_overlap, zero_normal_and_oversized_facets_fail_with_their_messages) {
  int ierr = -1;
  EXPECT_EQ(overlap(unit_square(), unit_square(), {0, 0, 0}, ierr), 0.0);
  EXPECT_EQ(ierr, kor::kor_err_coupling);
  EXPECT_EQ(kor_test::last_error_message(), "contact clipping basis has zero binormal");

  facet_nodes big;
  for (int i = 0; i < 65; ++i)
    big.push_back({std::cos(0.1 * i), std::sin(0.1 * i), 0});
  EXPECT_EQ(overlap(unit_square(), big, up, ierr), 0.0);
  EXPECT_EQ(ierr, kor::kor_err_coupling);
  EXPECT_EQ(kor_test::last_error_message(), "contact clipping polygon buffer is too small");

  const kor::contact_facet_set set = make_facet_set({unit_square(), big});
  kor::contact_mortar_weights w;
  kor::contact_mortar_integrate(set, 2, 1, up, w, ierr);
  EXPECT_EQ(ierr, kor::kor_err_coupling);
  EXPECT_EQ(kor_test::last_error_message(), "contact mortar polygon buffer is too small");
  std::vector<double> q(kor::contact_max_mortar_qp);
  int qcount = -1;
  kor::contact_mortar_point_weights(set, 2, 1, up, kor::contact_max_mortar_qp, qcount, q, ierr);
  EXPECT_EQ(ierr, kor::kor_err_coupling);
  EXPECT_EQ(kor_test::last_error_message(), "contact mortar point buffer is too small");
  EXPECT_EQ(qcount, 0);
}

TEST(contact_overlap, clipping_keeps_points_on_the_edge_and_drops_repeats) {
  kor::contact_polygon in;
  in.n = 4;
  in.p[0] = {0, 0};
  in.p[1] = {2, 0};
  in.p[2] = {2, 1};
  in.p[3] = {0, 1};
  kor::contact_polygon out;
  // Keep u >= 1: the left of the downward edge on u = 1.
  kor::clip_polygon_halfplane(in, {1, 1}, {1, 0}, 1.0, out);
  ASSERT_EQ(out.n, 4);
  EXPECT_NEAR(kor::polygon_signed_area(out), 1.0, 1e-15);
  kor::clip_polygon_halfplane(in, {0, 0}, {0, 1}, 1.0, out); // u <= 0: the edge alone
  EXPECT_EQ(out.n, 2);
  EXPECT_TRUE(kor::clip_point_inside({1 + 1e-13, 0.5}, {1, 0}, {1, 1}, -1.0));
  EXPECT_FALSE(kor::clip_point_inside({1 - 1e-11, 0.5}, {1, 0}, {1, 1}, -1.0));
  // Parallel lines meet at the midpoint.
  const kor::contact_point m = kor::clip_line_intersection({0, 0}, {2, 0}, {0, 1}, {1, 1});
  EXPECT_EQ(m, (kor::contact_point{1, 0}));
}

TEST(contact_overlap, sliding_direction_is_the_tangential_relative_velocity) {
  kor::contact_facet_set set = make_facet_set({unit_square(), shifted(unit_square(), 0, 0, 1)});
  const auto set_velocity = [&set](int f, double vx, double vy, double vz) {
    for (int i = 1; i <= 4; ++i) {
      set.vnod(3 * i - 2, f) = vx;
      set.vnod(3 * i - 1, f) = vy;
      set.vnod(3 * i, f) = vz;
    }
  };
  kor::contact_vector t{};
  double vt = -1.0;
  set_velocity(1, 0.5, 0, 0);
  set_velocity(2, 0.5, 3, -2); // slave slides along +y and approaches
  kor::contact_tangent_direction(set, 2, 1, up, t, vt);
  EXPECT_EQ(t, (kor::contact_vector{0, 1, 0}));
  EXPECT_EQ(vt, 3.0);
  set_velocity(2, 0.5, 0, -2); // along the normal only
  kor::contact_tangent_direction(set, 2, 1, up, t, vt);
  EXPECT_EQ(t, (kor::contact_vector{0, 0, 0}));
  EXPECT_EQ(vt, 0.0);
  set_velocity(2, 0.5, 0, 0); // equal velocities
  kor::contact_tangent_direction(set, 2, 1, up, t, vt);
  EXPECT_EQ(vt, 0.0);
}

} // namespace

namespace {

// The mortar points of a slave square pressed 1e-3 into a master square of
// the same outline, its corners moved by (dx, dy) in round-off sizes: each
// point's slave and master shape values, in fan order.
std::vector<kor::contact_point_shapes> coincident_points(const std::array<double, 4>& dx,
                                                        const std::array<double, 4>& dy) {
  facet_nodes slave = unit_square(10.0);
  for (std::size_t i = 0; i < 4; ++i) {
    slave[i][0] += dx[i];
    slave[i][1] += dy[i];
    slave[i][2] = -1e-3;
  }
  const kor::contact_facet_set set = make_facet_set({unit_square(10.0), slave});
  kor::contact_point_load load;
  std::vector<kor::contact_point_shapes> shapes(kor::contact_max_mortar_qp);
  int ierr = -1;
  kor::contact_mortar_point_load(set, 2, 1, up, 0.0, load, ierr, shapes.data());
  EXPECT_EQ(ierr, 0);
  EXPECT_NEAR(load.overlap_area, 100.0, 1e-6);
  shapes.resize(static_cast<std::size_t>(load.qcount));
  return shapes;
}

} // namespace

// A block meshed onto its plate: the edges of the facets lie on one another
// and round-off tilts them. Where a tilted edge crosses the master's, the
// crossing runs along the edge at the slightest move; the overlap keeps its
// four corners, starting at the slave's first, so that its points stay where
// they are whichever side of the master's edges the slave's corners lie on
// (the friction of a sticking block is stored point by point).
TEST(contact_overlap, coincident_squares_keep_their_points_through_round_off_moves) {
  const std::vector<kor::contact_point_shapes> exact =
      coincident_points({0, 0, 0, 0}, {0, 0, 0, 0});
  ASSERT_EQ(exact.size(), 28u);
  const struct {
    const char* name;
    std::array<double, 4> dx, dy;
  } moves[] = {
      {"top edge tilted across", {0, 0, 0, 0}, {0, 0, 2e-9, -1e-9}},
      {"first corner outside", {-1e-9, 0, 0, 0}, {-1e-9, 0, 2e-9, -1e-9}},
      {"first corner inside", {1e-9, 0, 0, 0}, {1e-9, 0, -1e-9, 2e-9}},
      {"every edge tilted", {1e-9, -2e-9, 1e-9, -1e-9}, {-2e-9, 1e-9, 1e-9, -1e-9}},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.name);
    const std::vector<kor::contact_point_shapes> moved = coincident_points(m.dx, m.dy);
    ASSERT_EQ(moved.size(), exact.size());
    for (std::size_t q = 0; q < moved.size(); ++q)
      for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(moved[q][k], exact[q][k], 1e-6) << q;
        EXPECT_NEAR(moved[q][kor::contact_max_face_nodes + k],
                    exact[q][kor::contact_max_face_nodes + k], 1e-6)
            << q;
      }
  }
}
