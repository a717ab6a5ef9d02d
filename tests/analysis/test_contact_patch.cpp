// The mortar patch test of facet contact through the nonlinear static
// analysis: a unit block with a 3 x 3 base pressed by a uniform p onto a unit
// block with a 2 x 2 (or 5 x 5) top that rests on z = 0, symmetry on x = 0
// and y = 0, frictionless. The exact answer of the discrete problem is
// uniform: s33 = -p at every point of both blocks, the same penetration
// p / penalty under every slave facet, and slave node forces p times their
// tributary area. 2 x 2 masters take the all-masters route, 5 x 5 (25 > 16)
// the hierarchy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "api/kor_api_contact.hpp"
#include "api/kor_api_implicit.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using kor::db;

constexpr double pressure = 1.0, penalty = 1000.0;
constexpr int slave_n = 3;

// Node id of grid point (i, j, k) of an n x n x 1 block numbered from base.
int block_node(int base, int n, int i, int j, int k) {
  return base + 1 + i + (n + 1) * (j + (n + 1) * k);
}

// Tributary fraction of grid point i of n cells along a unit edge.
double tributary(int i, int n) { return (i == 0 || i == n ? 0.5 : 1.0) / n; }

// Writes an n x n x 1 C3D8 block over [0, 1]^2 x [z0, z0 + 1]: nodes from
// base, elements from base, in the element set name; the x = 0 and y = 0
// nodes join the sets X0 and Y0 of the deck (lists collected here).
void add_block(std::string& nodes, std::string& elements, std::string& x0, std::string& y0,
               int base, int n, double z0, const std::string& name) {
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        const int id = block_node(base, n, i, j, k);
        char line[96];
        std::snprintf(line, sizeof line, "%d, %.17g, %.17g, %.17g\n", id,
                      static_cast<double>(i) / n, static_cast<double>(j) / n, z0 + k);
        nodes += line;
        if (i == 0) x0 += std::to_string(id) + "\n";
        if (j == 0) y0 += std::to_string(id) + "\n";
      }
  elements += "*ELEMENT, TYPE=C3D8, ELSET=" + name + "\n";
  int e = base;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      elements += std::to_string(++e);
      for (int k = 0; k <= 1; ++k)
        for (const auto& c : {std::pair{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}})
          elements += ", " + std::to_string(block_node(base, n, c.first, c.second, k));
      elements += "\n";
    }
}

// The upper block starts sunk by the final penetration p / penalty, so that
// the pair is active from the first iteration (at gap 0 nothing would hold
// the block up and the first tangent would be singular).
std::string patch_deck(int master_n) {
  std::string nodes = "*NODE\n", elements, x0, y0;
  add_block(nodes, elements, x0, y0, 0, master_n, 0.0, "LOWER");
  add_block(nodes, elements, x0, y0, 1000, slave_n, 1.0 - pressure / penalty, "UPPER");
  std::string d = nodes + elements;
  d += "*NSET, NSET=X0\n" + x0 + "*NSET, NSET=Y0\n" + y0 + "*NSET, NSET=FLOOR, GENERATE\n1, " +
       std::to_string((master_n + 1) * (master_n + 1)) + ", 1\n";
  d += "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n"
       "*SOLID SECTION, ELSET=LOWER, MATERIAL=STEEL\n"
       "*SOLID SECTION, ELSET=UPPER, MATERIAL=STEEL\n"
       "*SURFACE, NAME=UPPER_BASE\nUPPER, S1\n*SURFACE, NAME=LOWER_TOP\nLOWER, S2\n"
       "*CONTACT PAIR, PENALTY=1000.0\nUPPER_BASE, LOWER_TOP\n"
       "*BOUNDARY\nX0, 1, 1\nY0, 2, 2\nFLOOR, 3, 3\n*CLOAD\n";
  // p times the tributary area on every top node of the upper block.
  for (int j = 0; j <= slave_n; ++j)
    for (int i = 0; i <= slave_n; ++i) {
      char value[40];
      std::snprintf(value, sizeof value, "%.17g",
                    -pressure * tributary(i, slave_n) * tributary(j, slave_n));
      d += std::to_string(block_node(1000, slave_n, i, j, 1)) + ", 3, " + value + "\n";
    }
  d += "*STATIC\n0.5, 1.0\n";
  return d;
}

class contact_patch : public kor_test::facade_session,
                      public ::testing::WithParamInterface<int> {};

TEST_P(contact_patch, uniform_pressure_passes_through_non_matching_facets_exactly) {
  const int master_n = GetParam();
  ASSERT_NO_FATAL_FAILURE(read_and_build(patch_deck(master_n)));
  int iter = 0, ierr = -1;
  double res = 0.0;
  ::testing::internal::CaptureStdout();
  kor::kor_solve_static_nonlinear(2, 25, 1e-12, iter, res, ierr);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(ierr, 0) << out << kor_test::last_error_message();

  const kor::integration_point_state& ip = db.integration_point_state;
  ASSERT_EQ(db.ngauss_total, 8 * (master_n * master_n + slave_n * slave_n));
  for (int p = 1; p <= db.ngauss_total; ++p) {
    EXPECT_NEAR(ip.stress(3, p), -pressure, 1e-6 * pressure) << "point " << p;
    for (int c : {1, 2, 4, 5, 6})
      EXPECT_NEAR(ip.stress(c, p), 0.0, 1e-6 * pressure) << "point " << p << " component " << c;
  }
  // Penetration p / penalty; the facets grow laterally by the Poisson strain
  // nu p / E (twice over the area), so the penalty needs that much less of it.
  EXPECT_NEAR(db.contact_pair_state.contact_pair_gap_residual(1), pressure / penalty,
              1e-5 * pressure / penalty);
  // Every slave node carries p times its tributary area, up.
  const kor::array1<double>& f = db.global_vectors.fcontact;
  for (int j = 0; j <= slave_n; ++j)
    for (int i = 0; i <= slave_n; ++i) {
      const int node = kor::database_find_node(block_node(1000, slave_n, i, j, 0));
      ASSERT_GT(node, 0);
      const double expected = pressure * tributary(i, slave_n) * tributary(j, slave_n);
      EXPECT_NEAR(f(db.dof_table.dof_id(3, node)), expected, 1e-6 * expected)
          << "slave node " << i << ", " << j;
    }
  // The route: over more than 16 masters a hierarchy, or the candidates it
  // left in the cache; else neither.
  int facets = 0, masters = 0, broad = 0, active = 0, bvh_nodes = 0, cache_used = 0, overflow = 0;
  kor::kor_get_contact_search_stats(facets, masters, broad, active, bvh_nodes, ierr);
  kor::kor_get_contact_cache_stats(cache_used, overflow, ierr);
  EXPECT_EQ(masters, master_n * master_n);
  EXPECT_EQ(bvh_nodes > 0 || cache_used > 0, master_n * master_n > 16);
}

INSTANTIATE_TEST_SUITE_P(masters, contact_patch, ::testing::Values(2, 5));

} // namespace
