// Face geometry: the normal and area of triangles and quadrilaterals, strict
// and safe, from corner coordinates only.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "coupling/kor_coupling.hpp"
#include "support/last_error.hpp"

namespace {

using kor::face_coords;
using kor::face_vector;

// Checks the normal and area computed from corner coordinates, and the errors raised for faces
// that have none. The face helper flattens a list of points into one zero-filled coordinate array,
// which goes with a node count to the strict, safe or check call. Sound faces are compared with
// hand-worked results, while a table of degenerate ones runs through all three calls in turn. A
// separate test compares the strict and check codes on extreme faces.
face_coords face(std::initializer_list<std::initializer_list<double>> points) {
  face_coords c{};
  std::size_t i = 0;
  for (const auto& p : points)
    for (double v : p)
      c[i++] = v;
  return c;
}

void expect_vector(const face_vector& n, double x, double y, double z) {
  EXPECT_NEAR(n[0], x, 1e-15);
  EXPECT_NEAR(n[1], y, 1e-15);
  EXPECT_NEAR(n[2], z, 1e-15);
}

TEST(face_geometry, triangles_follow_the_right_hand_rule) {
  face_vector n{};
  double area = 0.0;
  int ierr = -1;
  kor::face_geometry(3, face({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), n, area, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(area, 0.5);
  expect_vector(n, 0, 0, 1);
  // Swapping corners 2 and 3 turns the cross product into (0,1,0) x (1,0,0) = (0,0,-1), so the
  // normal flips although the corners are the same.
  kor::face_geometry(3, face({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}), n, area, ierr);
  ASSERT_EQ(ierr, 0);
  expect_vector(n, 0, 0, -1);
}

TEST(face_geometry, quadrilateral_is_the_area_weighted_pair_of_triangles) {
  face_vector n{};
  double area = 0.0;
  int ierr = -1;
  kor::face_geometry(4, face({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}), n, area, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(area, 1.0);
  expect_vector(n, 0, 0, 1);
  // Corner 3 lifted: a warped face, each triangle of area sqrt(2)/2.
  kor::face_geometry(4, face({{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}}), n, area, ierr);
  ASSERT_EQ(ierr, 0);
  // Triangle 1-2-3: (1,0,0) x (1,1,1) = (0,-1,1); triangle 1-3-4: (1,1,1) x (0,1,0) = (-1,0,1).
  const double a = std::sqrt(2.0) / 2.0;
  EXPECT_NEAR(area, 2.0 * a, 1e-15);
  // The two cross products add up to (-1,-1,2), of length sqrt(6). The area is the sum of the
  // triangle areas, sqrt(2), and not half that length, about 1.22, so a warped face tells the two
  // formulas apart.
  const double s = std::sqrt(6.0);
  expect_vector(n, -1.0 / s, -1.0 / s, 2.0 / s);
}

TEST(face_geometry, mid_side_nodes_do_not_enter) {
  // The corners span a right triangle with legs of 2, hence area 2. The other three points lie
  // well away from its edges, so any use of them would show in the result.
  const face_coords tri6 = face({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {9, 9, 9}, {-4, 3, 1}, {5, 5, 5}});
  const face_coords quad8 = face({{0, 0, 0},
                                  {2, 0, 0},
                                  {2, 3, 0},
                                  {0, 3, 0},
                                  {1, 7, 7},
                                  {-1, -1, -1},
                                  {4, 4, 4},
                                  {8, 0, 2}});
  face_vector n{}, n_corner{};
  double area = 0.0, area_corner = 0.0;
  int ierr = -1;
  kor::face_geometry(6, tri6, n, area, ierr);
  ASSERT_EQ(ierr, 0);
  // The same array goes in with the corner count alone. Exact equality is asked for because both
  // calls should do the same arithmetic on the same corners.
  kor::face_geometry(3, tri6, n_corner, area_corner, ierr);
  EXPECT_EQ(area, area_corner);
  EXPECT_EQ(n, n_corner);
  EXPECT_EQ(area, 2.0);
  kor::face_geometry(8, quad8, n, area, ierr);
  ASSERT_EQ(ierr, 0);
  kor::face_geometry(4, quad8, n_corner, area_corner, ierr);
  EXPECT_EQ(area, area_corner);
  EXPECT_EQ(n, n_corner);
  EXPECT_EQ(area, 6.0);
}

struct degenerate_case {
  const char* name;
  int nnode;
  face_coords coords;
  const char* strict_message; // with code 2000
  // Sum over the triangles that can still be measured: 0.5 when one of two collapses, 1.0 for the
  // folded face, whose areas add although its normals cancel.
  double safe_area;
};

void PrintTo(const degenerate_case& c, std::ostream* os) { *os << c.name; }

class face_geometry_degenerate : public ::testing::TestWithParam<degenerate_case> {};

TEST_P(face_geometry_degenerate, strict_fails_and_safe_reports_invalid) {
  const degenerate_case& c = GetParam();
  // No case expects 7, so the zeros and areas checked below must have been written by a call.
  face_vector n{7, 7, 7};
  double area = 7.0;
  int ierr = 0;
  kor::face_geometry(c.nnode, c.coords, n, area, ierr);
  EXPECT_EQ(ierr, kor::kor_err_mesh);
  EXPECT_EQ(kor_test::last_error_message(), c.strict_message);
  bool valid = true;
  kor::face_geometry_safe(c.nnode, c.coords, n, area, valid);
  EXPECT_FALSE(valid);
  expect_vector(n, 0, 0, 0);
  EXPECT_NEAR(area, c.safe_area, 1e-15);
  // The check without the measure fails alike.
  ierr = 0;
  kor::face_geometry_check(c.nnode, c.coords, ierr);
  EXPECT_EQ(ierr, kor::kor_err_mesh);
  EXPECT_EQ(kor_test::last_error_message(), c.strict_message);
}

// Faces the check passes, from plain ones to those the strict measure only
// just accepts: nearly folded, nearly flat, tiny and huge (within a factor
// of the range's ends): the check and the measure agree on every one.
TEST(face_geometry_check, passes_what_the_strict_measure_passes) {
  // Cross products scale with length squared: 1e-300 for tiny and 1e300 for huge, both still
  // normal doubles, though squaring them again would underflow or overflow. With fold, corner 4
  // almost meets corner 2, and the products 1 and -1 + 2e-13 leave only about 2e-13.
  const double tiny = 1e-150, huge = 1e150, fold = 1e-13;
  const std::vector<std::pair<int, face_coords>> faces = {
      {4, face({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}})},
      {3, face({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})},
      {8, face({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}})},
      {4, face({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1 - fold, fold, 0}})},
      {4, face({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1 - fold, fold, fold}})},
      {4, face({{0, 0, 0}, {tiny, 0, 0}, {tiny, tiny, 0}, {0, tiny, 0}})},
      {4, face({{0, 0, 0}, {huge, 0, 0}, {huge, huge, 0}, {0, huge, 0}})},
      {3, face({{0, 0, 0}, {tiny, 0, 0}, {0, tiny, 0}})}};
  for (const auto& [nnode, coords] : faces) {
    face_vector n{};
    double area = 0.0;
    int strict = 0, check = 0;
    kor::face_geometry(nnode, coords, n, area, strict);
    kor::face_geometry_check(nnode, coords, check);
    EXPECT_EQ(check, strict) << nnode << " nodes, area " << area;
  }
}

// Ordered comparisons with NaN are false, so a test such as area <= 0 would not catch it;
// nan_corner expects rejection as zero area.
const double nan = std::numeric_limits<double>::quiet_NaN();

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, face_geometry_degenerate,
    ::testing::Values(
        degenerate_case{"collinear_triangle", 3, face({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}),
                        "facet has zero area triangle", 0.0},
        degenerate_case{"nan_corner", 3, face({{0, 0, 0}, {1, 0, 0}, {0, nan, 0}}),
                        "facet has zero area triangle", 0.0},
        degenerate_case{"five_nodes", 5, face({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}),
                        "unsupported number of facet nodes", 0.0},
        // Triangle 1-2-3 sound, corners 1, 3, 4 collinear.
        degenerate_case{"second_triangle_degenerate", 4,
                        face({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5, 0.5, 0}}),
                        "facet has zero area triangle", 0.5},
        // Corner 4 folded onto corner 2: both triangles have area 1/2 and
        // opposite normals, so the face has no normal at all.
        degenerate_case{"folded_onto_itself", 4, face({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 0}}),
                        "facet has zero normal", 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
