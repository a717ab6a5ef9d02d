// The couplings contact adds to the implicit pattern: the facet nodes of the
// facet pairs within reach, found anew for every tangent.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "api/kor_api_implicit.hpp"
#include "base/kor_control.hpp"
#include "contact/kor_contact_pattern.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using kor::db;

// A unit C3D8 cube (nodes 101..108, base at z = z0) over a plate of nx unit
// C3D8 in a row, 1 mm thick, top at z = 0 (nodes 1.., bottom then top), the
// cube's base the slave of a frictionless pair on the plate's top. The
// plate's bottom is held in z, the cube's top moved by dz in z, and each
// held in the plane at one corner (and along y at a second), so that both
// are in uniaxial stress.
std::string cube_on_plate(int nx, double z0, double dz, int increments) {
  std::ostringstream d;
  d.precision(17);
  const int m = nx + 1;
  const auto plate = [m](int i, int j, int k) { return 1 + i + m * (j + 2 * k); };
  d << "*NODE\n";
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= 1; ++j)
      for (int i = 0; i <= nx; ++i)
        d << plate(i, j, k) << ", " << i << ", " << j << ", " << k - 1.0 << "\n";
  const double corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int k = 0; k <= 1; ++k)
    for (int c = 0; c < 4; ++c)
      d << 101 + 4 * k + c << ", " << corner[c][0] << ", " << corner[c][1] << ", " << z0 + k
        << "\n";
  d << "*ELEMENT, TYPE=C3D8, ELSET=PLATE\n";
  for (int i = 0; i < nx; ++i)
    d << i + 1 << ", " << plate(i, 0, 0) << ", " << plate(i + 1, 0, 0) << ", "
      << plate(i + 1, 1, 0) << ", " << plate(i, 1, 0) << ", " << plate(i, 0, 1) << ", "
      << plate(i + 1, 0, 1) << ", " << plate(i + 1, 1, 1) << ", " << plate(i, 1, 1) << "\n";
  d << "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n100, 101, 102, 103, 104, 105, 106, 107, 108\n";
  d << "*NSET, NSET=PLATE_BOTTOM\n";
  for (int j = 0; j <= 1; ++j)
    for (int i = 0; i <= nx; ++i)
      d << plate(i, j, 0) << "\n";
  d << "*NSET, NSET=TOP\n105, 106, 107, 108\n"
       "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n"
       "*SOLID SECTION, ELSET=PLATE, MATERIAL=STEEL\n*SOLID SECTION, ELSET=CUBE, MATERIAL=STEEL\n"
       "*SURFACE, NAME=BASE\nCUBE, S1\n*SURFACE, NAME=PLATE_TOP\nPLATE, S2\n"
       "*CONTACT PAIR, PENALTY=1.0e5\nBASE, PLATE_TOP\n"
       "*BOUNDARY\nPLATE_BOTTOM, 3, 3\n"
    << plate(0, 0, 0) << ", 1, 2\n"
    << plate(1, 0, 0) << ", 2, 2\n105, 1, 2\n106, 2, 2\nTOP, 3, 3, " << dz << "\n*STATIC\n"
    << 1.0 / increments << ", 1.0\n";
  return d.str();
}

class contact_pattern : public kor_test::facade_session {
protected:
  static int dof(int node_ext, int c) {
    return db.dof_table.dof_id(c, kor::database_find_node(node_ext));
  }
  static bool coupled(const kor::csr_matrix& k, int a, int b) {
    int pos = 0, ierr = 0;
    kor::csr_find_position(k, dof(a, 1), dof(b, 3), pos, ierr);
    return ierr == 0 && pos > 0;
  }
  static long long entries(bool with_contact) {
    kor::csr_matrix k;
    int ierr = -1;
    if (with_contact)
      kor::contact_build_csr_pattern(k, ierr);
    else
      kor::assembly_build_csr_pattern(k, ierr);
    EXPECT_EQ(ierr, 0) << kor_test::last_error_message();
    const long long n = k.nnz;
    kor::csr_free(k, ierr);
    return n;
  }
};

TEST_F(contact_pattern, a_pair_couples_only_the_facet_nodes_within_reach) {
  // The cube's base (centre x 0.5) on a row of 5 plate facets: the facets
  // centred at x 0.5 and 1.5 are within the two radii (2 x 0.707), those
  // from x 2.5 on are not.
  ASSERT_NO_FATAL_FAILURE(read_and_build(cube_on_plate(5, 0.0, 0.0, 1)));
  kor::csr_matrix k;
  int ierr = -1;
  kor::contact_build_csr_pattern(k, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  // The 4 base nodes with the 6 plate top nodes of x 0..2, 3 x 3 each, both ways.
  EXPECT_EQ(k.nnz, entries(false) + 2 * 4 * 6 * 9);
  const int top_row[2] = {13, 19}; // plate top nodes at x 0 (y 0 and 1)
  for (int base_node = 101; base_node <= 104; ++base_node) {
    for (int i = 0; i <= 5; ++i)
      for (int t : top_row) {
        EXPECT_EQ(coupled(k, base_node, t + i), i <= 2) << base_node << " " << t + i;
        EXPECT_EQ(coupled(k, t + i, base_node), i <= 2) << base_node << " " << t + i;
      }
    for (int bottom = 1; bottom <= 12; ++bottom)
      EXPECT_FALSE(coupled(k, base_node, bottom)); // the plate's bottom never meets
  }
  for (int cube_top = 105; cube_top <= 108; ++cube_top)
    for (int t = 13; t <= 24; ++t)
      EXPECT_FALSE(coupled(k, cube_top, t)); // nor does the cube's top
  kor::csr_free(k, ierr);
}

TEST_F(contact_pattern, a_pair_that_comes_within_reach_during_a_run_enters_the_pattern) {
  // The cube starts 2 mm above a one-facet plate, beyond the reach of the
  // two facets (1.414), and is moved down 2.001 mm in four increments: the
  // first tangent's pattern has no contact coupling, the last one's has.
  // Then the 0.001 mm overlap is shared by the two bodies in series with
  // the penalty: F = 0.001 / (2 L / (E A) + 1 / (penalty A)).
  ASSERT_NO_FATAL_FAILURE(read_and_build(cube_on_plate(1, 2.0, -2.001, 4)));
  EXPECT_EQ(entries(true), entries(false));
  ASSERT_NO_FATAL_FAILURE(solve_static_as_the_deck_says());
  EXPECT_EQ(entries(true), entries(false) + 2 * 4 * 4 * 9);
  const double force = 0.001 / (2.0 / 210000.0 + 1.0 / 1.0e5);
  double top = 0.0, contact = 0.0, bottom = 0.0;
  for (int node = 105; node <= 108; ++node)
    top += db.global_vectors.freaction(dof(node, 3));
  for (int node = 101; node <= 104; ++node)
    contact += db.global_vectors.fcontact(dof(node, 3));
  for (int node = 1; node <= 4; ++node)
    bottom += db.global_vectors.freaction(dof(node, 3));
  EXPECT_NEAR(contact, force, 1e-3 * force);
  EXPECT_NEAR(top, -force, 1e-3 * force);
  EXPECT_NEAR(bottom, force, 1e-3 * force);
}

} // namespace
