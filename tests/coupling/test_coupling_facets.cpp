// Boundary facets: extraction with outward orientation, counts, the surface
// filter and the exports with current geometry.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "base/kor_parallel.hpp"
#include "coupling/kor_coupling.hpp"
#include "input/deck_test.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/last_error.hpp"

namespace {

using kor::db;

// Holds node lines only, so each deck appends its own element block. Nodes 1 to 4 run
// counter-clockwise at z = 0 and 5 to 8 sit above them at z = 1, which is the corner order of a
// C3D8.
const std::string cube_nodes = "*NODE\n"
                               "1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n"
                               "5, 0, 0, 1\n6, 1, 0, 1\n7, 1, 1, 1\n8, 0, 1, 1\n";

// The tests share the global database: build() reads a deck into it and then extracts the facet
// table from it. The helpers take 1-based table facets and turn the table's internal node numbers
// into external ids or reference normals.
class coupling_facets : public kor_test::deck_test {
protected:
  // The facet table refers to database nodes and elements by number, so it is dropped before the
  // base class tears down.
  void TearDown() override {
    kor::cpl_finalize_facets();
    deck_test::TearDown();
  }

  // A fatal assertion returns only from this helper, not from the test that called it. Callers
  // therefore wrap it in ASSERT_NO_FATAL_FAILURE, or they would go on with an old or empty table.
  void build(const std::string& deck) {
    ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
    int ierr = -1;
    kor::cpl_build_facets(ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  }

  // Asks the query rather than the table size, so facets of deleted elements are left out. It uses
  // EXPECT because a fatal gtest assertion cannot stand in a function that returns a value.
  static int count() {
    int n = -1, m = -1, ierr = -1;
    kor::cpl_get_facet_count(n, m, ierr);
    EXPECT_EQ(ierr, 0);
    return n;
  }

  // External node ids of table facet k.
  static std::vector<int> facet_nodes(int k) {
    std::vector<int> ids;
    for (int i = 1; i <= kor::cpl_facet_node_count(k); ++i)
      ids.push_back(db.node_table.node_id_ext(kor::cpl_facet_node(k, i)));
    return ids;
  }

  // Works from coord0, so displacements do not enter. All eight slots are filled whatever the
  // facet has, and the node count passed along tells the geometry routine how many of them to use.
  static kor::face_vector reference_normal(int k) {
    kor::face_node_list nodes{};
    for (int i = 1; i <= 8; ++i)
      nodes[static_cast<std::size_t>(i - 1)] = kor::cpl_facet_node(k, i);
    kor::face_vector n{};
    double area = 0.0;
    int ierr = -1;
    kor::face_geometry_from_nodes(kor::cpl_facet_node_count(k), nodes, db.node_table.coord0, n,
                                  area, ierr);
    EXPECT_EQ(ierr, 0);
    return n;
  }
};

TEST_F(coupling_facets, unit_cube_faces_point_out_in_face_order) {
  ASSERT_NO_FATAL_FAILURE(build(cube_nodes + "*ELEMENT, TYPE=C3D8\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"));
  ASSERT_EQ(kor::cpl_facet_table_size(), 6);
  // The base is listed backwards: 4, 3, 2, 1 turns clockwise seen from above, so the right-hand
  // rule gives -z. The top keeps 5, 6, 7, 8 and gives +z.
  EXPECT_EQ(facet_nodes(1), (std::vector<int>{4, 3, 2, 1}));
  EXPECT_EQ(facet_nodes(2), (std::vector<int>{5, 6, 7, 8}));
  // Row k - 1 is the normal of face k: base, top, y = 0, x = 1, y = 1, x = 0.
  const std::array<std::array<double, 3>, 6> outward{
      {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}};
  for (int k = 1; k <= 6; ++k) {
    // With one element and no shared face, table order is face order, so facet k is face k.
    EXPECT_EQ(kor::cpl_facet_face(k), k);
    const kor::face_vector n = reference_normal(k);
    for (std::size_t d = 0; d < 3; ++d)
      EXPECT_NEAR(n[d], outward[static_cast<std::size_t>(k - 1)][d], 1e-15) << "face " << k;
  }
}

// The name also becomes the suffix of the generated test name, so it must be unique and use only
// letters, digits and underscores.
struct sharing_case {
  const char* name;
  std::string deck;
  int facets;
};

// gtest finds this by argument-dependent lookup and prints the case name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const sharing_case& c, std::ostream* os) { *os << c.name; }

class coupling_sharing : public coupling_facets,
                         public ::testing::WithParamInterface<sharing_case> {};

TEST_P(coupling_sharing, shared_faces_are_no_facets) {
  ASSERT_NO_FATAL_FAILURE(build(GetParam().deck));
  EXPECT_EQ(count(), GetParam().facets);
}

// The cubes meet at x = 1 in nodes 2, 3, 7, 6, which is face 4 of element 1. Of 12 faces these two
// drop out, leaving five facets to each element.
const std::string two_cubes =
    cube_nodes + "9, 2, 0, 0\n10, 2, 1, 0\n11, 2, 0, 1\n12, 2, 1, 1\n"
                 "*ELEMENT, TYPE=C3D8\n1, 1, 2, 3, 4, 5, 6, 7, 8\n2, 2, 9, 10, 3, 6, 11, 12, 7\n";

// Nodes of a C3D20 on x in [1, 2] whose corners 1, 4, 5, 8 are the cube's 2, 3, 6, 7.
const std::string cube_and_c3d20 =
    cube_nodes +
    "9, 2, 0, 0\n10, 2, 1, 0\n11, 2, 0, 1\n12, 2, 1, 1\n"
    "21, 1.5, 0, 0\n22, 2, 0.5, 0\n23, 1.5, 1, 0\n24, 1, 0.5, 0\n"
    "25, 1.5, 0, 1\n26, 2, 0.5, 1\n27, 1.5, 1, 1\n28, 1, 0.5, 1\n"
    "29, 1, 0, 0.5\n30, 2, 0, 0.5\n31, 2, 1, 0.5\n32, 1, 1, 0.5\n"
    "*ELEMENT, TYPE=C3D8\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
    "*ELEMENT, TYPE=C3D20\n2, 2, 9, 10, 3, 6, 11, 12, 7, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, "
    "31, 32\n";

// The counts are all faces less the matched ones: 12 - 2 = 10 for the bricks, 8 - 2 = 6 for two
// tetrahedra, 6 + 6 = 12 where nothing matches, and 12 - 3 = 9 where three solids share a
// triangle. The shell adds one facet of its own and does not cover the brick's top: 6 + 1 = 7.
INSTANTIATE_TEST_SUITE_P(
    cases, coupling_sharing,
    ::testing::Values(
        sharing_case{"two_bricks", two_cubes, 10},
        sharing_case{"two_tetrahedra",
                     "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 0, 1, 0\n4, 0, 0, 1\n5, 0, 0, -1\n"
                     "*ELEMENT, TYPE=C3D4\n1, 1, 2, 3, 4\n2, 1, 3, 2, 5\n",
                     6},
        // Four corners shared, but a 4-node face never matches an 8-node one.
        sharing_case{"brick_and_quadratic_brick", cube_and_c3d20, 12},
        // Three tetrahedra on one triangle: its count is 3.
        sharing_case{"face_of_three_solids",
                     "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 0, 1, 0\n4, 0, 0, 1\n5, 0, 0, -1\n"
                     "6, 0.2, 0.2, 2\n*ELEMENT, TYPE=C3D4\n1, 1, 2, 3, 4\n2, 1, 3, 2, 5\n"
                     "3, 1, 2, 3, 6\n",
                     9},
        sharing_case{"shell_on_a_solid_face",
                     cube_nodes + "*ELEMENT, TYPE=C3D8\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
                                  "*ELEMENT, TYPE=S4\n2, 5, 6, 7, 8\n",
                     7}),
    [](const auto& info) { return std::string(info.param.name); });

// Caller-side buffers for the exports, filled with -7 so that a test can tell a written entry from
// one left alone. Node i of row r sits at conn[nn * r + i], and its component d at x[3 * (nn * r +
// i) + d], all counted from 0.
struct export_arrays {
  // nf and nn are capacities, not the facet count: they may exceed what an export needs, and tests
  // pass too small ones on purpose.
  explicit export_arrays(int nf, int nn)
      : facet_id(nf, -7), surface_id(nf, -7), elem_id(nf, -7), face_id(nf, -7), nnode(nf, -7),
        conn(nf * nn, -7), material(nf, -7), section(nf, -7), valid(nf, -7), x(3 * nf * nn, -7),
        vnod(3 * nf * nn, -7), normal(3 * nf, -7), area(nf, -7), thickness(nf, -7),
        mass(nf, -7), nf_(nf), nn_(nn) {}

  // The strict export: it takes no surface filter, and a degenerate facet makes the whole call
  // fail.
  void get(int& ierr) {
    kor::cpl_get_facets(nf_, nn_, facet_id, elem_id, face_id, nnode, conn, x, vnod, normal, area,
                        ierr);
  }
  // The tolerant export: a degenerate facet gets valid = 0 and the call still succeeds. It also
  // returns the surface, material, section, thickness and mass columns.
  void get_ex(const std::string& surface, int& ierr) {
    kor::cpl_get_facets_ex_named(surface, nf_, nn_, facet_id, surface_id, elem_id, face_id, nnode,
                                 conn, x, vnod, normal, area, material, section, valid, thickness,
                                 mass, ierr);
  }
  // Samples one integer and one real array. The exact comparison holds because -7 has an exact
  // double value.
  bool untouched() const {
    for (int v : facet_id)
      if (v != -7) return false;
    for (double v : x)
      if (v != -7) return false;
    return true;
  }

  std::vector<int> facet_id, surface_id, elem_id, face_id, nnode, conn, material, section, valid;
  std::vector<double> x, vnod, normal, area, thickness, mass;
  int nf_, nn_;
};

TEST_F(coupling_facets, deleted_element_uncovers_its_neighbours_face_after_a_rebuild) {
  ASSERT_NO_FATAL_FAILURE(build(two_cubes));
  // Status 1 marks an element as deleted; the facet table itself is not told.
  db.element_table.elem_status(2) = 1;
  // Until the rebuild the table keeps the deleted element's facets; the
  // queries no longer see them.
  EXPECT_EQ(kor::cpl_facet_table_size(), 10);
  EXPECT_EQ(count(), 5);
  int ierr = -1;
  kor::cpl_build_facets(ierr);
  ASSERT_EQ(ierr, 0);
  // Without element 2 the face at x = 1 has no partner any more, so element 1 shows all six faces.
  EXPECT_EQ(count(), 6);
  for (int k = 1; k <= 6; ++k)
    EXPECT_EQ(kor::cpl_facet_element(k), 1);
  db.element_table.elem_status(1) = 1; // nothing active: an empty table, no failure
  kor::cpl_build_facets(ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(kor::cpl_facet_table_size(), 0);
  // With no rows to write, buffers of zero capacity are accepted.
  export_arrays none(0, 0);
  none.get(ierr);
  EXPECT_EQ(ierr, 0);
}

TEST_F(coupling_facets, collinear_reference_corners_fail_the_build_and_leave_it_empty) {
  // Nodes 1, 2 and 3 lie on the x axis, so the face they span has no area. Reading the deck still
  // succeeds, which pins the failure on the facet build.
  ASSERT_EQ(read_deck("*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 2, 0, 0\n4, 0, 0, 1\n"
                      "*ELEMENT, TYPE=C3D4\n1, 1, 2, 3, 4\n"),
            0);
  // Starts at 0 so that the error code checked below must have been set by the call.
  int ierr = 0;
  kor::cpl_build_facets(ierr);
  EXPECT_EQ(ierr, kor::kor_err_mesh);
  EXPECT_EQ(kor_test::last_error_message(), "facet has zero area triangle");
  EXPECT_EQ(kor::cpl_facet_table_size(), 0);
}

// ---- Blocks of every solid type -------------------------------------------------------

// A block of n x n x n cells of the unit lattice, written as a deck of the
// given solid type (tetrahedra by the six-tetrahedron split of each cell, so
// neighbouring cells share whole faces). Nodes sit on the doubled lattice so
// that quadratic types find their mid-side nodes; interior nodes are moved at
// random and the whole block sheared by x += shear z.
std::string block_deck(const std::string& type, int n, double shear, unsigned seed) {
  // n = 2 gives m = 5 and 125 nodes. They are written for each type, though the linear ones use
  // only the 27 with even indices.
  const int m = 2 * n + 1; // doubled lattice points per direction
  // Node numbers start at 1 and run fastest along x: for m = 5 the centre point (2, 2, 2) is 1 + 2
  // + 5 * (2 + 5 * 2) = 63.
  auto id = [m](int i, int j, int k) { return 1 + i + m * (j + m * k); };
  // A fixed seed repeats the same mesh, so a failure can be reproduced.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(-0.15, 0.15);
  std::ostringstream deck;
  // 17 significant digits carry a double through text and back unchanged, so rounding in the deck
  // does not bend the block's planar sides.
  deck.precision(17);
  deck << "*NODE\n";
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i) {
        double x = 0.5 * i, y = 0.5 * j, z = 0.5 * k;
        // Boundary nodes must stay on the lattice: the tests rely on planar sides, on known areas
        // and on boundary mid-side nodes lying halfway between their corners.
        const bool interior = i > 0 && j > 0 && k > 0 && i < m - 1 && j < m - 1 && k < m - 1;
        if (interior) {
          x += jitter(rng);
          y += jitter(rng);
          z += jitter(rng);
        }
        // The shear uses the moved z, so the whole block undergoes one linear map and its planes
        // stay planes.
        deck << id(i, j, k) << ", " << x + shear * z << ", " << y << ", " << z << "\n";
      }
  deck << "*ELEMENT, TYPE=" << type << "\n";
  int e = 0;
  // Corner c (0..7) of cell (a, b, c) on the doubled lattice.
  auto corner = [&](int a, int b, int c, int q) {
    // Bit 0 of q steps along x, bit 1 along y and bit 2 along z. The factor 2 puts corners on even
    // lattice points, e.g. q = 5 in cell (0, 0, 0) is (2, 0, 2).
    return std::array<int, 3>{2 * (a + (q & 1)), 2 * (b + ((q >> 1) & 1)), 2 * (c + (q >> 2))};
  };
  auto mid = [&](std::array<int, 3> p, std::array<int, 3> q) {
    // Both points have even indices, so the halving is exact: (0, 0, 0) and (2, 2, 0) give (1, 1,
    // 0). This covers face and body diagonals as well as cell edges.
    return id((p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2);
  };
  for (int c = 0; c < n; ++c)
    for (int b = 0; b < n; ++b)
      for (int a = 0; a < n; ++a) {
        // Hex corners in element order: bottom counter-clockwise, then top.
        const int order[8] = {0, 1, 3, 2, 4, 5, 7, 6};
        // Counting in bits visits (0, 1) before (1, 1), while an element runs round its base. The
        // order table swaps 2 with 3 and 6 with 7 to make up for it.
        std::array<std::array<int, 3>, 8> h{};
        for (int q = 0; q < 8; ++q)
          h[static_cast<std::size_t>(q)] = corner(a, b, c, order[q]);
        // Takes corner numbers from 1 to 8 as in an element line, hence the - 1.
        auto hid = [&](int q) {
          const auto& p = h[static_cast<std::size_t>(q - 1)];
          return id(p[0], p[1], p[2]);
        };
        auto hmid = [&](int p, int q) {
          return mid(h[static_cast<std::size_t>(p - 1)], h[static_cast<std::size_t>(q - 1)]);
        };
        if (type == "C3D8" || type == "C3D8R") {
          deck << ++e;
          for (int q = 1; q <= 8; ++q)
            deck << ", " << hid(q);
          deck << "\n";
        } else if (type == "C3D20") {
          deck << ++e;
          for (int q = 1; q <= 8; ++q)
            deck << ", " << hid(q);
          // Mid-side nodes follow the corners in the order the element expects: the base ring, the
          // top ring, then the four uprights.
          const int edges[12][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {5, 6}, {6, 7},
                                    {7, 8}, {8, 5}, {1, 5}, {2, 6}, {3, 7}, {4, 8}};
          for (const auto& ed : edges)
            deck << ", " << hmid(ed[0], ed[1]);
          deck << "\n";
        } else {
          // Six tetrahedra around the diagonal 1-7 (every cell split alike).
          const int tets[6][4] = {{1, 2, 3, 7}, {1, 3, 4, 7}, {1, 4, 8, 7},
                                  {1, 8, 5, 7}, {1, 5, 6, 7}, {1, 6, 2, 7}};
          // Opposite cell faces get parallel diagonals, e.g. 1-3 on the base and 5-7 on the top.
          // Neighbouring cells therefore cut their common face into the same two triangles, and
          // inner faces cancel.
          for (const auto& t : tets) {
            deck << ++e;
            for (int q : t)
              deck << ", " << hid(q);
            if (type == "C3D10") {
              // These pairs are positions within the tetrahedron, from 0, while t holds hex corner
              // numbers from 1. That is why t[ed[0]] goes to hmid without a shift.
              const int edges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
              for (const auto& ed : edges)
                deck << ", " << hmid(t[ed[0]], t[ed[1]]);
            }
            deck << "\n";
          }
        }
      }
  return deck.str();
}

class coupling_blocks : public coupling_facets,
                        public ::testing::WithParamInterface<const char*> {};

TEST_P(coupling_blocks, normals_point_out_and_close_the_surface) {
  const std::string type = GetParam();
  // The sheared pass catches normals that are right only for faces along the axes. Each pass reads
  // and builds a fresh deck.
  for (const double shear : {0.0, 0.4}) {
    ASSERT_NO_FATAL_FAILURE(build(block_deck(type, 2, shear, 7)));
    const int nfacet = kor::cpl_facet_table_size();
    // 6 sides of 2 x 2 cells: 24 quadrilaterals, or 48 triangles.
    EXPECT_EQ(nfacet, type == "C3D4" || type == "C3D10" ? 48 : 24) << type;
    // Area times outward normal sums to zero over a closed surface. One unit facet turned the
    // wrong way would leave a residue of length 2.
    double sum[3] = {0, 0, 0};
    double total_area = 0.0;
    for (int k = 1; k <= nfacet; ++k) {
      kor::face_node_list nodes{};
      double centre[3] = {0, 0, 0};
      const int nn = kor::cpl_facet_node_count(k);
      for (int i = 1; i <= 8; ++i)
        nodes[static_cast<std::size_t>(i - 1)] = kor::cpl_facet_node(k, i);
      for (int i = 1; i <= nn; ++i)
        for (int d = 1; d <= 3; ++d)
          centre[d - 1] += db.node_table.coord0(d, kor::cpl_facet_node(k, i)) / nn;
      kor::face_vector n{};
      double area = 0.0;
      int ierr = -1;
      kor::face_geometry_from_nodes(nn, nodes, db.node_table.coord0, n, area, ierr);
      // Fatal, because n and area mean nothing after a failure and would spoil the sums.
      ASSERT_EQ(ierr, 0);
      // The block centre is (1 + shear, 1, 1); every face is planar and the
      // block convex, so an outward normal sees the centre behind it.
      const double to_face[3] = {centre[0] - 1.0 - shear, centre[1] - 1.0, centre[2] - 1.0};
      EXPECT_GT(to_face[0] * n[0] + to_face[1] * n[1] + to_face[2] * n[2], 0.0)
          << type << " facet " << k;
      for (std::size_t d = 0; d < 3; ++d)
        sum[d] += area * n[d];
      total_area += area;
    }
    for (double s : sum)
      EXPECT_NEAR(s, 0.0, 1e-12) << type;
    // Only the unsheared block has the simple area 6 * 2 * 2 = 24; shearing stretches some of its
    // sides.
    if (shear == 0.0) {
      EXPECT_NEAR(total_area, 24.0, 1e-12) << type;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(types, coupling_blocks,
                         ::testing::Values("C3D4", "C3D8", "C3D8R", "C3D10", "C3D20"),
                         [](const auto& info) { return std::string(info.param); });

// ---- Exports ------------------------------------------------------------------------------

TEST_F(coupling_facets, exports_skip_deleted_elements_and_check_capacity_first) {
  ASSERT_NO_FATAL_FAILURE(build(cube_and_c3d20));
  db.element_table.elem_status(1) = 1; // the brick: facets 1..6 of the table
  int n = 0, m = 0, ierr = -1;
  kor::cpl_get_facet_count(n, m, ierr);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(m, 8);

  // Five rows for six facets. The size is checked before any row is written, so the buffers keep
  // their -7.
  export_arrays short_rows(5, 8);
  short_rows.get(ierr);
  EXPECT_EQ(ierr, kor::kor_err_coupling);
  EXPECT_EQ(kor_test::last_error_message(), "facet output array is too small");
  EXPECT_TRUE(short_rows.untouched());

  // Enough rows, but the C3D20 facets need eight node slots each.
  export_arrays short_nodes(6, 4);
  short_nodes.get(ierr);
  EXPECT_EQ(kor_test::last_error_message(), "facet node dimension is too small");
  EXPECT_TRUE(short_nodes.untouched());

  export_arrays out(8, 8);
  out.get(ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  for (int k = 0; k < 6; ++k) {
    // facet_id holds the table number, not the row. The table was not rebuilt after the deletion,
    // so row 0 carries facet 7.
    EXPECT_EQ(out.facet_id[static_cast<std::size_t>(k)], 7 + k); // gaps where the brick was
    EXPECT_EQ(out.elem_id[static_cast<std::size_t>(k)], 2);
    EXPECT_EQ(out.nnode[static_cast<std::size_t>(k)], 8);
  }
  EXPECT_EQ(out.facet_id[6], 0); // rows after the last stay zero
  EXPECT_EQ(out.area[6], 0.0);
}

TEST_F(coupling_facets, current_geometry_follows_the_displacements) {
  ASSERT_NO_FATAL_FAILURE(build(cube_nodes + "*ELEMENT, TYPE=C3D8\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"));
  // Stretch by 2 along x, moving at unit speed: facet 2 (top) doubles its area.
  for (int p = 1; p <= db.nnode; ++p) {
    // Vectors are indexed by equation number, which the table looks up from direction and internal
    // node, both counted from 1.
    const int eq = db.dof_table.dof_id(1, p);
    // With u = x0 the current position is x0 + u = 2 * x0, while the reference coordinates stay as
    // read.
    db.global_vectors.u(eq) = db.node_table.coord0(1, p);
    db.global_vectors.v(eq) = 1.0;
  }
  export_arrays out(6, 4);
  int ierr = -1;
  out.get(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(out.area[1], 2.0);
  // Row 1 is facet 2, and component 2 is z.
  EXPECT_EQ(out.normal[3 * 1 + 2], 1.0);
  EXPECT_EQ(out.conn[4 * 1 + 1], 6); // external ids in facet node order 5, 6, 7, 8
  // Node slot 1 of that row is node 6: its x goes from 1 to 1 + 1 = 2.
  EXPECT_EQ(out.x[3 * (4 * 1 + 1)], 2.0);
  EXPECT_EQ(out.vnod[3 * (4 * 1 + 1)], 1.0);

  // Squashed flat along z: the strict export fails, the safe one flags it.
  for (int p = 5; p <= 8; ++p)
    db.global_vectors.u(db.dof_table.dof_id(3, p)) = -1.0;
  // With u = -1 along z the top nodes land at z = 0. Base and top keep their area, but the four
  // sides collapse to lines.
  out.get(ierr);
  EXPECT_EQ(ierr, kor::kor_err_mesh);
  EXPECT_EQ(kor_test::last_error_message(), "facet has zero area triangle");
  out.get_ex("", ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(out.valid[0], 1); // the base is sound
  EXPECT_EQ(out.valid[2], 0); // a side face squashed to a line
  // The first export put -1 here, so the 0 shows that a flagged row is overwritten and does not
  // keep an old normal.
  EXPECT_EQ(out.normal[3 * 2 + 1], 0.0);
  EXPECT_EQ(out.area[2], 0.0);
}

// The update of an export runs its rows in parallel: on any thread count it
// reports the first failing row's error and fills the centres of every row.
TEST_F(coupling_facets, geometry_update_reports_the_first_failing_row_on_any_threads) {
  // A bar of 16 unit cubes along x: 66 facets, more than a parallel loop splits.
  constexpr int n = 16;
  std::string deck = "*NODE\n";
  // Numbers run along x first, then y, then z. With n = 16, node(0, 1, 1) is 1 + 17 * 3 = 52.
  const auto node = [](int i, int j, int k) { return 1 + i + (n + 1) * (j + 2 * k); };
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= 1; ++j)
      for (int i = 0; i <= n; ++i)
        deck += std::to_string(node(i, j, k)) + ", " + std::to_string(i) + ", " +
                std::to_string(j) + ", " + std::to_string(k) + "\n";
  deck += "*ELEMENT, TYPE=C3D8\n";
  // The first value of each line is the element number and the other eight are its nodes. The line
  // end is found by value: node(i, 1, 1) = 52 + i differs from the element number and the other
  // seven nodes, so it occurs only in last place.
  for (int i = 0; i < n; ++i)
    for (int v : {i + 1, node(i, 0, 0), node(i + 1, 0, 0), node(i + 1, 1, 0), node(i, 1, 0),
                  node(i, 0, 1), node(i + 1, 0, 1), node(i + 1, 1, 1), node(i, 1, 1)})
      deck += std::to_string(v) + (v == node(i, 1, 1) ? "\n" : ", ");
  ASSERT_NO_FATAL_FAILURE(build(deck));
  const int nf = count();
  // Each cube shows four long sides, and the bar has two ends: 4 * 16 + 2 = 66.
  ASSERT_EQ(nf, 4 * n + 2);
  export_arrays out(nf, 4);
  int ierr = -1;
  out.get(ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  // Keeps the undeformed export as the reference for the exact comparisons below.
  const export_arrays sound = out;
  // The first cube's top squashed onto its base: its side facets have no area.
  for (int j = 0; j <= 1; ++j)
    db.global_vectors.u(db.dof_table.dof_id(3, node(0, j, 1))) = -1.0;
  // The thread count and the minimum loop length outlive this test, so both are put back at its
  // end.
  const int saved_threads = omp_get_max_threads();
  kor::parallel_set_min_length(256);
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    for (bool squashed : {true, false}) {
      // Squashed, two rows fail for different reasons: an early one for its area and the last for
      // its id, 71 in a table of 66. The message tells which row won, and it has to be the earlier
      // one on 1 and on 8 threads.
      std::vector<int> ids = sound.facet_id;
      ids.back() = nf + 5; // the last row names no facet of the table
      // One counter per row: threads working on different rows write different elements, so the
      // callback needs no lock.
      std::vector<int> done(static_cast<std::size_t>(nf), 0);
      for (int j = 0; j <= 1; ++j)
        db.global_vectors.u(db.dof_table.dof_id(3, node(0, j, 1))) = squashed ? -1.0 : 0.0;
      kor::cpl_update_facet_geometry(
          nf, 4, ids, out.x, out.vnod, out.normal, out.area,
          [&done](std::size_t r) { ++done[r]; }, ierr);
      EXPECT_NE(ierr, 0);
      EXPECT_EQ(kor_test::last_error_message(),
                squashed ? "facet has zero area triangle" : "facet output array is too small");
      // Unsquashed, every row before the last is updated once.
      if (!squashed) {
        EXPECT_EQ(std::count(done.begin(), done.end(), 1), nf - 1);
      }
    }
    std::vector<int> done(static_cast<std::size_t>(nf), 0);
    // The last pass of the loop above set the displacements back to 0. Recomputing each row must
    // therefore give the reference again, equal to the last bit on either thread count.
    kor::cpl_update_facet_geometry(
        nf, 4, sound.facet_id, out.x, out.vnod, out.normal, out.area,
        [&done](std::size_t r) { ++done[r]; }, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    EXPECT_EQ(std::count(done.begin(), done.end(), 1), nf);
    EXPECT_EQ(out.x, sound.x);
    EXPECT_EQ(out.normal, sound.normal);
    EXPECT_EQ(out.area, sound.area);
    // Refreshing every other row: the bar lifted 0.25 moves those rows only,
    // the others keep their stored geometry and get no row_done.
    std::vector<unsigned char> refresh(static_cast<std::size_t>(nf), 0);
    // Rows 0, 2, 4 and so on are refreshed. The flag of 1 is also the number of callbacks expected
    // for the row.
    for (std::size_t r = 0; r < refresh.size(); r += 2)
      refresh[r] = 1;
    // Lifting all nodes alike keeps each facet sound. 0.25 is exact in binary, so z can be
    // compared with ==.
    for (int k = 0; k <= 1; ++k)
      for (int j = 0; j <= 1; ++j)
        for (int i = 0; i <= n; ++i)
          db.global_vectors.u(db.dof_table.dof_id(3, node(i, j, k))) = 0.25;
    std::fill(done.begin(), done.end(), 0);
    kor::cpl_update_facet_geometry(
        nf, 4, sound.facet_id, out.x, out.vnod, out.normal, out.area, refresh,
        [&done](std::size_t r) { ++done[r]; }, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    for (std::size_t r = 0; r < refresh.size(); ++r) {
      EXPECT_EQ(done[r], refresh[r]) << r;
      for (std::size_t c = 0; c < 4; ++c) {
        // Entry of the z component of node c in row r, e.g. row 1, node 2: 3 * (4 * 1 + 2) + 2 =
        // 20.
        const std::size_t z = 3 * (4 * r + c) + 2;
        EXPECT_EQ(out.x[z], sound.x[z] + (refresh[r] != 0 ? 0.25 : 0.0)) << r;
      }
    }
    // A row outside the refresh is still checked: the squashed cube fails
    // with its own error although no row is refreshed.
    for (int j = 0; j <= 1; ++j)
      db.global_vectors.u(db.dof_table.dof_id(3, node(0, j, 1))) = -0.75;
    std::fill(refresh.begin(), refresh.end(), 0);
    kor::cpl_update_facet_geometry(
        nf, 4, sound.facet_id, out.x, out.vnod, out.normal, out.area, refresh,
        [&done](std::size_t r) { ++done[r]; }, ierr);
    EXPECT_NE(ierr, 0);
    EXPECT_EQ(kor_test::last_error_message(), "facet has zero area triangle");
    // Clears the lift and the squash so that the next thread count starts from the undeformed bar.
    // The output arrays are reset for the same reason, since the refreshed rows still hold lifted
    // coordinates.
    for (int k = 0; k <= 1; ++k)
      for (int j = 0; j <= 1; ++j)
        for (int i = 0; i <= n; ++i)
          db.global_vectors.u(db.dof_table.dof_id(3, node(i, j, k))) = 0.0;
    out = sound;
  }
  omp_set_num_threads(saved_threads);
  kor::parallel_set_min_length(kor::parallel_default_min_length);
}

TEST_F(coupling_facets, shell_facet_reports_thickness_and_mass_per_area) {
  ASSERT_NO_FATAL_FAILURE(build(cube_nodes + "*ELEMENT, TYPE=C3D8, ELSET=BRICK\n"
                                             "1, 1, 2, 3, 4, 5, 6, 7, 8\n"
                                             "*ELEMENT, TYPE=S4, ELSET=SKIN\n2, 5, 6, 7, 8\n"
                                             "*MATERIAL, NAME=STEEL\n*DENSITY\n7850\n"
                                             "*ELASTIC\n2.1e11, 0.3\n"
                                             "*SOLID SECTION, ELSET=BRICK, MATERIAL=STEEL\n"
                                             "*SHELL SECTION, ELSET=SKIN, MATERIAL=STEEL\n0.01\n"));
  export_arrays out(7, 4);
  int ierr = -1;
  // A blank surface name selects no surface and returns the whole table: six brick facets, then
  // the shell's.
  out.get_ex(" ", ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  EXPECT_EQ(out.thickness[0], 0.0); // a solid's facet
  EXPECT_EQ(out.mass[0], 0.0);
  EXPECT_EQ(out.elem_id[6], 2);
  EXPECT_EQ(out.thickness[6], 0.01);
  // Density times thickness: 7850 * 0.01 = 78.5 per unit area. The product is rounded, hence the
  // tolerant comparison.
  EXPECT_DOUBLE_EQ(out.mass[6], 78.5);
  EXPECT_EQ(out.material[6], 1);
  // Sections count in deck order: the solid section is 1 and the shell section 2.
  EXPECT_EQ(out.section[6], 2);
  // Without a named surface the id is 0; a named one gives a positive id, as the surface filter
  // test checks.
  EXPECT_EQ(out.surface_id[6], 0);
}

TEST_F(coupling_facets, surface_filter_selects_named_element_faces) {
  ASSERT_NO_FATAL_FAILURE(build(two_cubes + "*SURFACE, NAME=SIDE, TYPE=ELEMENT\n2, S2\n"
                                            "*SURFACE, NAME=PINS, TYPE=NODE\n1\n"));
  int n = -1, m = -1, ierr = -1;
  // ALL stands for every facet, and leading blanks are ignored.
  kor::cpl_get_facet_count_named("  ALL", n, m, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(n, 10);
  // The keyword is case-sensitive: "All" is looked up as a surface name and not found.
  kor::cpl_get_facet_count_named("All", n, m, ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(kor_test::last_error_message(), "coupling surface filter is unknown");
  // PINS exists but lists nodes, so it gets a different error from an unknown name.
  kor::cpl_get_facet_count_named("PINS", n, m, ierr);
  EXPECT_EQ(kor_test::last_error_message(), "coupling surface filter requires TYPE=ELEMENT");
  // The surface names one face, S2 of element 2, so one of the ten facets passes.
  kor::cpl_get_facet_count_named("SIDE", n, m, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(n, 1);
  export_arrays out(1, 4);
  out.get_ex("SIDE", ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(out.elem_id[0], 2);
  EXPECT_EQ(out.face_id[0], 2);
  EXPECT_GT(out.surface_id[0], 0);
}

} // namespace

namespace {

TEST_F(coupling_facets, shipped_block_has_twenty_four_facets_of_a_hundred_square_mm) {
  ASSERT_NO_FATAL_FAILURE(build(kor_test::read_file(std::filesystem::path(KOR_SOURCE_DIR) /
                                                    "examples" / "block.inp")));
  // The capacity is exactly the expected count. More facets would fail the export, and fewer would
  // leave zero rows that fail the area loop.
  export_arrays out(24, 4);
  int ierr = -1;
  out.get(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(kor::cpl_facet_table_size(), 24);
  for (double a : out.area)
    EXPECT_DOUBLE_EQ(a, 100.0);
}

TEST(coupling_program, degenerate_solid_face_ends_the_model_build) {
  kor_test::temp_dir dir;
  // Corner 3 on the line through corners 1 and 2: face 1 has no area.
  dir.write("deck.inp", "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 2, 0, 0\n4, 0, 1, 0\n"
                        "5, 0, 0, 1\n6, 1, 0, 1\n7, 1, 1, 1\n8, 0, 1, 1\n"
                        "*ELEMENT, TYPE=C3D8, ELSET=B\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
                        "*MATERIAL, NAME=M\n*DENSITY\n1\n*ELASTIC\n1, 0.3\n"
                        "*SOLID SECTION, ELSET=B, MATERIAL=M\n");
  // Runs the program itself in the temporary directory, so exit code and printed messages are
  // checked as a user meets them.
  const auto r = kor_test::run_program({"deck.inp"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("Korvane error code:     2000"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Korvane error: facet has zero area triangle"), std::string::npos) << r.out;
  // Only the deck and the log may be there: the run has to stop before it writes any results.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename() != "deck.inp" && entry.path().filename() != "korvane.log") ++files;
  EXPECT_EQ(files, 0u);
}

} // namespace

// ---- Facet loads ----------------------------------------------------------------------------

namespace {

// Loads are added into the global vector fsph, one entry per equation. The helpers read it back as
// a sum per direction or at a single node.
class coupling_facet_loads : public coupling_facets {
protected:
  // fsph summed per direction over every node's translational equations.
  static std::array<double, 3> fsph_total() {
    std::array<double, 3> t{0, 0, 0};
    for (int p = 1; p <= db.nnode; ++p)
      for (int d = 1; d <= 3; ++d) {
        const int eq = db.dof_table.dof_id(d, p);
        // A direction without a positive equation number has no entry in fsph and is passed over.
        if (eq > 0) t[static_cast<std::size_t>(d - 1)] += db.global_vectors.fsph(eq);
      }
    return t;
  }
  // Searches by external id. An unknown id gives NaN, which equals nothing, so the comparison in
  // the test fails instead of passing on a chance value.
  static double fsph_at(int node_ext, int d) {
    for (int p = 1; p <= db.nnode; ++p)
      if (db.node_table.node_id_ext(p) == node_ext)
        return db.global_vectors.fsph(db.dof_table.dof_id(d, p));
    return std::nan("");
  }
};

// Twice as long in x as the unit cube, so the top has area 2 and a load that left out the area
// would show.
const std::string long_cube = "*NODE\n"
                              "1, 0, 0, 0\n2, 2, 0, 0\n3, 2, 1, 0\n4, 0, 1, 0\n"
                              "5, 0, 0, 1\n6, 2, 0, 1\n7, 2, 1, 1\n8, 0, 1, 1\n";

TEST_F(coupling_facet_loads, pressure_splits_equally_over_all_facet_nodes) {
  ASSERT_NO_FATAL_FAILURE(build(long_cube + "*ELEMENT, TYPE=C3D8\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"));
  const std::vector<int> top{2};
  const std::vector<double> p{10.0};
  int ierr = -1;
  // Pressure pushes against the outward normal: 10 * 2 = 20 downwards, a quarter of it on each of
  // the four top nodes, so -5 along z.
  kor::cpl_apply_facet_pressure(1, top, p, ierr);
  ASSERT_EQ(ierr, 0);
  for (int node = 5; node <= 8; ++node) {
    EXPECT_DOUBLE_EQ(fsph_at(node, 3), -5.0);
    EXPECT_EQ(fsph_at(node, 1), 0.0);
  }
  EXPECT_EQ(fsph_at(1, 3), 0.0);
}

TEST_F(coupling_facet_loads, eight_node_facet_takes_an_eighth_at_each_node) {
  std::string deck = long_cube;
  // Mid-side nodes of the top face only; the rest of the C3D20 sits on them too.
  deck += "9, 1, 0, 0\n10, 2, 0.5, 0\n11, 1, 1, 0\n12, 0, 0.5, 0\n"
          "13, 1, 0, 1\n14, 2, 0.5, 1\n15, 1, 1, 1\n16, 0, 0.5, 1\n"
          "17, 0, 0, 0.5\n18, 2, 0, 0.5\n19, 2, 1, 0.5\n20, 0, 1, 0.5\n"
          "*ELEMENT, TYPE=C3D20\n1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, "
          "19, 20\n";
  ASSERT_NO_FATAL_FAILURE(build(deck));
  int ierr = -1;
  kor::cpl_apply_facet_pressure(1, std::vector<int>{2}, std::vector<double>{10.0}, ierr);
  ASSERT_EQ(ierr, 0);
  // The force of 20 is divided by the node count, 20 / 8 = 2.5, with the same share for corners
  // and mid-side nodes.
  for (int node : {5, 6, 7, 8, 13, 14, 15, 16})
    EXPECT_DOUBLE_EQ(fsph_at(node, 3), -2.5) << node;
}

TEST_F(coupling_facet_loads, uniform_pressure_on_a_closed_body_sums_to_zero_and_shear_to_t_a) {
  ASSERT_NO_FATAL_FAILURE(build(block_deck("C3D8", 2, 0.4, 3)));
  const int n = kor::cpl_facet_table_size();
  std::vector<int> all(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k)
    all[static_cast<std::size_t>(k)] = k + 1;
  int ierr = -1;
  kor::cpl_apply_facet_pressure(n, all, std::vector<double>(static_cast<std::size_t>(n), 3.5), ierr);
  ASSERT_EQ(ierr, 0);
  // Equal pressure on a closed surface has no resultant, even with the sides sheared, since area
  // times normal sums to zero.
  for (double t : fsph_total())
    EXPECT_NEAR(t, 0.0, 1e-12);
  // Shear (1, 2, 0) on the base facet 1 of cell 1 (unit area).
  const std::vector<double> shear{1.0, 2.0, 0.0};
  // Loads add up in fsph, so the shear is measured as a difference from the state after the
  // pressure.
  const auto before = fsph_total();
  // With zero pressure only the traction acts. The base lies at z = 0, where the shear moves
  // nothing, so its area is 1 and the total is (1, 2, 0).
  kor::cpl_apply_facet_tractions(1, std::vector<int>{1}, std::vector<double>{0.0}, shear, ierr);
  ASSERT_EQ(ierr, 0);
  const auto after = fsph_total();
  EXPECT_NEAR(after[0] - before[0], 1.0, 1e-12);
  EXPECT_NEAR(after[1] - before[1], 2.0, 1e-12);
  EXPECT_NEAR(after[2] - before[2], 0.0, 1e-12);
}

TEST_F(coupling_facet_loads, every_load_is_checked_before_any_is_added) {
  ASSERT_NO_FATAL_FAILURE(build(two_cubes));
  const std::vector<double> p{1.0, 1.0};
  int ierr = 0;
  // The two numbers just outside the valid range 1 to 10. The first load of each call is valid, so
  // adding loads while checking would leave a trace for the sums below.
  for (int bad : {0, 11}) {
    kor::cpl_apply_facet_pressure(2, std::vector<int>{1, bad}, p, ierr);
    EXPECT_EQ(ierr, kor::kor_err_coupling);
    EXPECT_EQ(kor_test::last_error_message(), "SPH facet load references unknown facet");
  }
  const std::vector<double> forces(3 * 8, 1.0);
  // Claims 8 nodes for a facet that has 4.
  kor::cpl_apply_facet_nodal_loads(1, 8, std::vector<int>{1}, std::vector<int>{8}, forces, ierr);
  EXPECT_EQ(kor_test::last_error_message(), "SPH nodal facet load has inconsistent node count");
  // The count of 4 is right for the facet, but the force array is declared with only 2 nodes per
  // load.
  kor::cpl_apply_facet_nodal_loads(1, 2, std::vector<int>{1}, std::vector<int>{4}, forces, ierr);
  EXPECT_EQ(kor_test::last_error_message(), "SPH nodal facet load exceeds node dimension");
  // Facet 2 squashed by the displacements: nothing is added, not even facet 1's share.
  const int squashed = 2;
  for (int i = 1; i <= kor::cpl_facet_node_count(squashed); ++i) {
    const int p_node = kor::cpl_facet_node(squashed, i);
    // u = -x0 takes the four nodes to x = 0, which turns the top face into a line.
    db.global_vectors.u(db.dof_table.dof_id(1, p_node)) = -db.node_table.coord0(1, p_node);
  }
  kor::cpl_apply_facet_pressure(2, std::vector<int>{1, squashed}, p, ierr);
  EXPECT_EQ(ierr, kor::kor_err_mesh);
  for (double t : fsph_total())
    EXPECT_EQ(t, 0.0);
  // The sums above could hide loads that cancel each other, so each equation is checked by itself.
  for (int e = 1; e <= db.ndof; ++e)
    EXPECT_EQ(db.global_vectors.fsph(e), 0.0);
}

TEST_F(coupling_facet_loads, deleted_elements_are_skipped_and_repeated_facets_loaded_twice) {
  ASSERT_NO_FATAL_FAILURE(build(two_cubes));
  // Facet 6 belongs to element 1, the last facets to element 2.
  ASSERT_EQ(kor::cpl_facet_element(1), 1);
  ASSERT_EQ(kor::cpl_facet_element(10), 2);
  db.element_table.elem_status(2) = 1;
  const std::vector<double> forces(3 * 4 * 3, 0.0);
  // Forces are stored by load, then node, then direction: 3 loads of 4 nodes give 12 triples, and
  // index 3 * j + 2 is the z part of triple j.
  std::vector<double> f = forces;
  for (std::size_t j = 0; j < 12; ++j)
    f[3 * j + 2] = 1.0; // 1 along z on every node of every load
  int ierr = -1;
  kor::cpl_apply_facet_nodal_loads(3, 4, std::vector<int>{1, 1, 10}, std::vector<int>{4, 4, 4}, f,
                                   ierr);
  ASSERT_EQ(ierr, 0);
  const auto t = fsph_total();
  // 2 * 4 * 1 = 8, exact because only whole numbers are added.
  EXPECT_EQ(t[2], 8.0); // facet 1 twice (4 nodes each), facet 10 skipped
}

} // namespace
