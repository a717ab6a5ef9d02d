// The mortar integrals of contact over a facet pair's overlap: point
// weights, nodal weights and coupling blocks, the seven-point rule and the
// inverse bilinear map, checked against integrals of shape functions known in
// closed form.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "base/kor_error.hpp"
#include "contact/contact_facets_fixture.hpp"
#include "contact/kor_contact_mortar.hpp"
#include "support/last_error.hpp"

namespace {

using kor_test::facet_nodes;
using kor_test::make_facet_set;
using kor_test::shifted;
using kor_test::unit_square;
using kor_test::up;

// Relative error scaled by the second argument, so the known value goes second and must not be
// zero. Where the closed form is zero, the tests below compare with EXPECT_EQ or EXPECT_NEAR
// instead.
double rel(double a, double b) {
  return std::fabs(a - b) / std::fabs(b);
}

// Facets are numbered from 1 in the order given to make_facet_set. ierr is set to -1 first, so a
// later check for 0 passes only if the kernel wrote it. The weights are returned on failure too,
// which lets a test look at what a failed call leaves behind.
kor::contact_mortar_weights integrate(const kor::contact_facet_set& set, int sf, int mf,
                                      int& ierr) {
  kor::contact_mortar_weights w;
  ierr = -1;
  kor::contact_mortar_integrate(set, sf, mf, up, w, ierr);
  return w;
}

// max_qp is the limit told to the kernel, while the buffer keeps its full size, so an overflow can
// be provoked without a short buffer. If qcount were left at -1, its cast to size_t would make
// resize throw instead of passing for an empty result.
std::vector<double> point_weights(const kor::contact_facet_set& set, int sf, int mf, int max_qp,
                                  int& ierr) {
  std::vector<double> q(kor::contact_max_mortar_qp, -1.0);
  int qcount = -1;
  ierr = -1;
  kor::contact_mortar_point_weights(set, sf, mf, up, max_qp, qcount, q, ierr);
  q.resize(static_cast<std::size_t>(qcount));
  return q;
}

double sum(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v)
    s += x;
  return s;
}

TEST(contact_mortar, identical_squares_give_the_consistent_mass_of_a_bilinear_face) {
  // With side 2 the area is 4, so a result that lacks the area factor cannot match by chance as it
  // could on a unit square.
  const double side = 2.0, area = side * side;
  const kor::contact_facet_set set = make_facet_set({unit_square(side), unit_square(side)});
  int ierr = -1;
  const std::vector<double> q = point_weights(set, 2, 1, kor::contact_max_mortar_qp, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(q.size(), 28u); // four fan triangles about the centre
  EXPECT_LT(rel(sum(q), area), 1e-14);
  const kor::contact_mortar_weights w = integrate(set, 2, 1, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_LT(rel(w.overlap_area, area), 1e-14);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_LT(rel(w.slave_w[static_cast<std::size_t>(i - 1)], area / 4), 1e-14) << i;
    EXPECT_LT(rel(w.master_w[static_cast<std::size_t>(i - 1)], area / 4), 1e-14) << i;
    for (int j = 1; j <= 4; ++j) {
      // Same node A/9, an edge apart A/18, opposite A/36.
      const int apart = (j - i + 4) % 4;
      // apart counts steps around the face from i to j, and both 1 and 3 mean an edge neighbour: i
      // = 1, j = 4 gives 3, and i = 4, j = 1 gives 1. Adding 4 keeps the remainder from going
      // negative. With area 4 a row is 4/9 + 2/9 + 1/9 + 2/9 = 1, the nodal weight area / 4
      // checked above.
      const double expected = apart == 0 ? area / 9 : apart == 2 ? area / 36 : area / 18;
      const std::size_t k = kor::contact_mortar_weights::block_index(i, j);
      // The two faces coincide, so slave and master shape functions agree at each point and all
      // three blocks must equal the same mass matrix.
      EXPECT_LT(rel(w.ss_w[k], expected), 1e-14) << i << "," << j;
      EXPECT_LT(rel(w.mm_w[k], expected), 1e-14) << i << "," << j;
      EXPECT_LT(rel(w.sm_w[k], expected), 1e-14) << i << "," << j;
    }
  }
}

struct slave_shape_case {
  const char* name;
  facet_nodes slave;
  double area;
  // Integral of each slave shape function divided by the area; the length of this list also gives
  // the slave's node count. The entries of a case add up to 1, as in 4 x (-1/12) + 4 x 1/3.
  std::vector<double> slave_w_over_area;
  // Seven points per integration triangle: a triangular overlap is used whole, a square one is
  // split into four, giving 28.
  int points;
};

TEST(contact_mortar, slave_weights_integrate_the_slave_face_shapes) {
  const std::vector<slave_shape_case> cases = {
      {"linear_triangle",
       {{0.2, 0.2, 0}, {0.8, 0.2, 0}, {0.2, 0.8, 0}},
       0.18,
       {1.0 / 3, 1.0 / 3, 1.0 / 3},
       7},
      {"quadratic_triangle",
       {{0.2, 0.2, 0}, {0.8, 0.2, 0}, {0.2, 0.8, 0}, {0.5, 0.2, 0}, {0.5, 0.5, 0}, {0.2, 0.5, 0}},
       0.18,
       {0, 0, 0, 1.0 / 3, 1.0 / 3, 1.0 / 3},
       7},
      {"serendipity_square",
       {{0.25, 0.25, 0},
        {0.75, 0.25, 0},
        {0.75, 0.75, 0},
        {0.25, 0.75, 0},
        {0.5, 0.25, 0},
        {0.75, 0.5, 0},
        {0.5, 0.75, 0},
        {0.25, 0.5, 0}},
       0.25,
       {-1.0 / 12, -1.0 / 12, -1.0 / 12, -1.0 / 12, 1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3},
       28},
  };
  for (const slave_shape_case& c : cases) {
    // Master: the unit square lying under the whole slave.
    const kor::contact_facet_set set = make_facet_set({unit_square(), c.slave});
    int ierr = -1;
    EXPECT_EQ(point_weights(set, 2, 1, kor::contact_max_mortar_qp, ierr).size(),
              static_cast<std::size_t>(c.points))
        << c.name;
    const kor::contact_mortar_weights w = integrate(set, 2, 1, ierr);
    ASSERT_EQ(ierr, 0) << c.name;
    EXPECT_LT(rel(w.overlap_area, c.area), 1e-14) << c.name;
    double master_total = 0.0;
    for (int i = 1; i <= 4; ++i)
      master_total += w.master_w[static_cast<std::size_t>(i - 1)];
    EXPECT_LT(rel(master_total, c.area), 1e-14) << c.name; // partition of unity
    const std::size_t n = c.slave_w_over_area.size();
    // The tolerance is absolute because the corner weights of the quadratic triangle are zero,
    // where a relative error would divide by zero.
    for (std::size_t i = 0; i < n; ++i)
      EXPECT_NEAR(w.slave_w[i], c.slave_w_over_area[i] * c.area, 1e-15)
          << c.name << " node " << i + 1;
    // Slots past the slave's own nodes must hold exact zeros, so code that sums over the full
    // array length gets nothing from them.
    for (std::size_t i = n; i < kor::contact_max_face_nodes; ++i)
      EXPECT_EQ(w.slave_w[i], 0.0) << c.name;
    // The master-slave block must be the exact transpose of the slave-master one, compared without
    // tolerance. Rows and columns passed to block_index start at 1.
    for (int i = 1; i <= static_cast<int>(n); ++i)
      for (int j = 1; j <= 4; ++j)
        EXPECT_EQ(w.sm_w[kor::contact_mortar_weights::block_index(i, j)],
                  w.ms_w[kor::contact_mortar_weights::block_index(j, i)])
            << c.name;
  }
}

TEST(contact_mortar, disjoint_or_degenerate_pairs_give_nothing_without_error) {
  const kor::contact_facet_set set = make_facet_set({unit_square(),
                                                     shifted(unit_square(), 3, 0, 0),
                                                     {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}});
  for (int mf : {1, 3}) {
    // mf = 1 pairs with slave 2, the square moved three units away; mf = 3 pairs slave 1 with a
    // master whose four nodes lie on one line and so enclose no area.
    const int sf = mf == 1 ? 2 : 1;
    int ierr = -1;
    EXPECT_TRUE(point_weights(set, sf, mf, kor::contact_max_mortar_qp, ierr).empty());
    EXPECT_EQ(ierr, 0);
    const kor::contact_mortar_weights w = integrate(set, sf, mf, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(w.overlap_area, 0.0);
    for (double v : w.slave_w)
      EXPECT_EQ(v, 0.0);
    for (double v : w.sm_w)
      EXPECT_EQ(v, 0.0);
  }
}

TEST(contact_mortar, too_few_points_or_an_unknown_face_fail_after_what_fits) {
  const kor::contact_facet_set set = make_facet_set({unit_square(), unit_square()});
  int ierr = -1;
  const std::vector<double> all = point_weights(set, 2, 1, kor::contact_max_mortar_qp, ierr);
  // The full rule gives 28 points. Ten is not a multiple of seven, so a kernel that stopped at
  // whole triangles would return 7 and fail the size check below.
  const std::vector<double> first = point_weights(set, 2, 1, 10, ierr);
  EXPECT_EQ(ierr, kor::kor_err_coupling);
  EXPECT_EQ(kor_test::last_error_message(), "contact mortar qpoint overflow");
  ASSERT_EQ(first.size(), 10u);
  // Exact equality: the limit decides where the list stops and must not alter the weights before
  // that.
  EXPECT_EQ(first, std::vector<double>(all.begin(), all.begin() + 10));

  kor::contact_polygon poly;
  poly.n = 5;
  // Corners on the unit circle, 1.2 rad apart. The last lies at 4.8, short of 2 pi, so no corner
  // repeats and the outline is a proper convex pentagon whose node count is what gets refused.
  for (std::size_t i = 0; i < 5; ++i)
    poly.p[i] = {std::cos(1.2 * i), std::sin(1.2 * i)};
  std::array<double, kor::contact_max_face_nodes> shape{};
  kor::contact_face_shape(5, poly, {0, 0}, shape, ierr);
  EXPECT_EQ(ierr, kor::kor_err_coupling);
  EXPECT_EQ(kor_test::last_error_message(), "unsupported contact face node count");
  // This pentagon contains the whole unit square, so the true overlap is 1; the failed integration
  // must still report 0 rather than a partial area.
  const kor::contact_facet_set pentagon =
      make_facet_set({unit_square(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5, 1.5, 0}, {0, 1, 0}}});
  const kor::contact_mortar_weights w = integrate(pentagon, 2, 1, ierr);
  EXPECT_EQ(ierr, kor::kor_err_coupling);
  EXPECT_EQ(w.overlap_area, 0.0);

  poly.n = 3;
  poly.p[0] = {0, 0};
  poly.p[1] = {1, 1};
  poly.p[2] = {2, 2}; // collinear corners
  kor::contact_face_shape(3, poly, {0, 0}, shape, ierr);
  EXPECT_EQ(ierr, kor::kor_err_coupling);
  EXPECT_EQ(kor_test::last_error_message(), "contact triangle mapping is singular");
}

TEST(contact_mortar, seven_point_rule_is_exact_to_degree_five) {
  std::array<std::array<double, 3>, 7> bary{};
  std::array<double, 7> w{};
  // The weights are relative to the triangle's area, hence the factor 0.5 in the sum below. For a
  // = b = 0 that sum must be 1/2, and for a = 2, b = 1 it must be 2 x 1 / 120 = 1/60.
  kor::contact_triangle_quadrature_7(bary, w);
  // Over the unit right triangle, int x^a y^b = a! b! / (a + b + 2)!.
  const auto factorial = [](int n) {
    double f = 1;
    for (int k = 2; k <= n; ++k)
      f *= k;
    return f;
  };
  for (int a = 0; a <= 5; ++a)
    for (int b = 0; a + b <= 5; ++b) {
      double s = 0.0;
      for (std::size_t q = 0; q < 7; ++q) // vertices (0,0), (1,0), (0,1); area 1/2
        s += 0.5 * w[q] * std::pow(bary[q][1], a) * std::pow(bary[q][2], b);
      const double exact = factorial(a) * factorial(b) / factorial(a + b + 2);
      EXPECT_LT(rel(s, exact), 5e-14) << "x^" << a << " y^" << b;
    }
}

TEST(contact_mortar, inverse_bilinear_map_recovers_coordinates_and_clamps_outside) {
  kor::contact_polygon quad;
  quad.n = 4;
  // A skewed quadrilateral (Newton) and a square whose corner moved by 1e-7
  // of its size (steps with the affine part's inverse).
  const std::array<std::array<kor::contact_point, 4>, 2> outlines = {
      {{{{0, 0}, {3, 0.4}, {2.5, 2}, {-0.2, 1.5}}},
       {{{0, 0}, {75, 0}, {75 + 7.5e-6, 75 - 5e-6}, {0, 75}}}}};
  for (const auto& outline : outlines) {
    for (std::size_t k = 0; k < 4; ++k)
      quad.p[k] = outline[k];
    // The last pair lies just inside a corner, so clamping that sets in too early would show.
    for (const auto& [r0, s0] : {std::pair{0.3, -0.6}, {-0.95, 0.9}, {0.999, 0.999}}) {
      // Bilinear shape values used to map (r0, s0) forward, so the inverse has a known answer. For
      // (0.3, -0.6) they are 0.28, 0.52, 0.13 and 0.07, which add up to 1.
      const double n[4] = {(1 - r0) * (1 - s0) / 4, (1 + r0) * (1 - s0) / 4,
                           (1 + r0) * (1 + s0) / 4, (1 - r0) * (1 + s0) / 4};
      kor::contact_point p{0, 0};
      for (std::size_t k = 0; k < 4; ++k) {
        p[0] += n[k] * quad.p[k][0];
        p[1] += n[k] * quad.p[k][1];
      }
      // 9 lies outside the range -1 to 1, so a coordinate the kernel failed to write cannot pass.
      double r = 9, s = 9;
      kor::quad_inverse_bilinear(quad, p, r, s);
      EXPECT_NEAR(r, r0, 1e-14) << outline[1][0];
      EXPECT_NEAR(s, s0, 1e-14) << outline[1][0];
    }
  }
  quad.p[0] = {0, 0};
  quad.p[1] = {1, 0};
  quad.p[2] = {1, 1};
  quad.p[3] = {0, 1};
  double r = 9, s = 9;
  // On the unit square r = 2 x 1.7 - 1 = 2.4, which is cut to exactly 1, while s = 2 x 0.75 - 1 =
  // 0.5 must come through unchanged by the clamping of r.
  kor::quad_inverse_bilinear(quad, {1.7, 0.75}, r, s); // beyond the edge r = 1
  EXPECT_EQ(r, 1.0);
  EXPECT_NEAR(s, 0.5, 1e-15);
}

// A 3 x 3 slave mesh over a 2 x 2 master mesh of the same unit square: summed
// over every facet pair, each node's weight is its tributary area in its own
// mesh, and the overlaps tile the square.
// Masters 1..4: a 2 x 2 mesh of the unit square; slaves 5..13: a 3 x 3 mesh.
kor::contact_facet_set non_matching_patches() {
  std::vector<facet_nodes> facets;
  // Appends n x n facets row by row with i running fastest. The tests below recover a facet's grid
  // cell from its number by % and /, so this order must not change.
  const auto add_mesh = [&facets](int n) {
    const double h = 1.0 / n;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        facets.push_back({{i * h, j * h, 0},
                          {(i + 1) * h, j * h, 0},
                          {(i + 1) * h, (j + 1) * h, 0},
                          {i * h, (j + 1) * h, 0}});
  };
  // The master mesh goes in first; swapping the calls would break the facet ranges 1..4 and 5..13
  // that both tests below rely on.
  add_mesh(2);
  add_mesh(3);
  return make_facet_set(facets);
}

TEST(contact_mortar, non_matching_patch_weights_are_tributary_areas) {
  const kor::contact_facet_set set = non_matching_patches();
  // Grid node (a, b) of an n x n mesh, summed weight; facet nodes run
  // (i, j), (i+1, j), (i+1, j+1), (i, j+1).
  std::vector<double> master_sum(9, 0.0), slave_sum(16, 0.0);
  double total = 0.0;
  const int corner_di[4] = {0, 1, 1, 0}, corner_dj[4] = {0, 0, 1, 1};
  // Pairs that do not overlap are integrated as well, such as slave 5 (up to 1/3) with master 4
  // (from 1/2); they must succeed and add nothing.
  for (int s = 5; s <= 13; ++s)
    for (int m = 1; m <= 4; ++m) {
      int ierr = -1;
      const kor::contact_mortar_weights w = integrate(set, s, m, ierr);
      ASSERT_EQ(ierr, 0);
      total += w.overlap_area;
      for (int k = 0; k < 4; ++k) {
        // Cell of the facet plus the offset of its corner k. Slave 9 is cell (1, 1), so its corner
        // k = 2 is node (2, 2), stored at 2 * 4 + 2 = 10.
        const int si = (s - 5) % 3 + corner_di[k], sj = (s - 5) / 3 + corner_dj[k];
        const int mi = (m - 1) % 2 + corner_di[k], mj = (m - 1) / 2 + corner_dj[k];
        slave_sum[static_cast<std::size_t>(sj * 4 + si)] += w.slave_w[static_cast<std::size_t>(k)];
        master_sum[static_cast<std::size_t>(mj * 3 + mi)] +=
            w.master_w[static_cast<std::size_t>(k)];
      }
    }
  EXPECT_LT(rel(total, 1.0), 1e-13);
  // A node on one border of the square owns half a cell and a corner node a quarter. For n = 3 the
  // areas are 1/36, 1/18 and 1/9, and 4/36 + 8/18 + 4/9 = 1.
  const auto tributary = [](int a, int b, int n) {
    const double h = 1.0 / n;
    const double fa = (a == 0 || a == n) ? 0.5 : 1.0;
    const double fb = (b == 0 || b == n) ? 0.5 : 1.0;
    return fa * fb * h * h;
  };
  for (int b = 0; b <= 3; ++b)
    for (int a = 0; a <= 3; ++a)
      EXPECT_LT(rel(slave_sum[static_cast<std::size_t>(b * 4 + a)], tributary(a, b, 3)), 1e-13)
          << "slave node " << a << "," << b;
  for (int b = 0; b <= 2; ++b)
    for (int a = 0; a <= 2; ++a)
      EXPECT_LT(rel(master_sum[static_cast<std::size_t>(b * 3 + a)], tributary(a, b, 2)), 1e-13)
          << "master node " << a << "," << b;
}

// The kernels share only the read-only set: every thread gets the serial
// answer, bit for bit.
TEST(contact_mortar, kernels_give_the_serial_answer_on_any_thread) {
  const kor::contact_facet_set set = non_matching_patches();
  const auto run = [&set](int threads) {
    // One slot per facet pair, 9 slaves by 4 masters. Iteration k writes just its own slot, so the
    // threads need no lock and the results can be compared by index whatever order they ran in.
    std::vector<kor::contact_mortar_weights> out(36);
    std::vector<double> areas(36, -1.0);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (int k = 0; k < 36; ++k) {
      int ierr = -1;
      // k = 5 is slave 6 with master 2.
      const int sf = 5 + k / 4, mf = 1 + k % 4;
      kor::contact_projected_overlap(set, sf, mf, up, areas[static_cast<std::size_t>(k)], ierr);
      kor::contact_mortar_integrate(set, sf, mf, up, out[static_cast<std::size_t>(k)], ierr);
    }
    return std::make_pair(areas, out);
  };
  const auto serial = run(1);
  // Asks for at least four threads, so the loop is meant to be shared out even where the default
  // team is a single thread.
  const auto parallel = run(std::max(4, omp_get_max_threads()));
  // Compared with ==, not a tolerance, since a pair's arithmetic must not depend on which thread
  // runs it.
  EXPECT_EQ(serial.first, parallel.first);
  for (std::size_t k = 0; k < 36; ++k) {
    EXPECT_EQ(serial.second[k].overlap_area, parallel.second[k].overlap_area) << k;
    EXPECT_EQ(serial.second[k].sm_w, parallel.second[k].sm_w) << k;
    EXPECT_EQ(serial.second[k].ss_w, parallel.second[k].ss_w) << k;
  }
}

} // namespace
