// A block meshed onto its plate, pressed and pulled sideways below its
// friction limit in nonlinear Newmark with default options: it sticks.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/csv_table.hpp"
#include "support/program_runner.hpp"

namespace {

// An n x n x n C3D8 steel block of side 10 on a plate of m x m x 1 elements
// (side 10 m / n, 4 thick, held at its bottom), the block's base facets on
// the plate's top facets edge on edge; penalty 1e4, mu 0.3. 100 N press on
// the top ramps up over 0.2 ms, then a pull in x on the base layer of
// `pull` N in all over 0.3 .. 0.5 ms; Newmark steps of 5 us to 1 ms.
std::string pulled_block(int n, int m, double pull) {
  std::ostringstream d;
  d.precision(17);
  const double plate_side = 10.0 * m / n;
  const double x0 = 0.5 * (plate_side - 10.0);
  d << "*NODE\n";
  for (int j = 0; j <= m; ++j)
    for (int i = 0; i <= m; ++i)
      for (int k = 0; k <= 1; ++k)
        d << 1 + i + (m + 1) * (j + (m + 1) * k) << ", " << plate_side * i / m << ", "
          << plate_side * j / m << ", " << 4.0 * k << "\n";
  const auto block_node = [&](int i, int j, int k) {
    return 1001 + i + (n + 1) * (j + (n + 1) * k);
  };
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i)
        d << block_node(i, j, k) << ", " << x0 + 10.0 * i / n << ", " << x0 + 10.0 * j / n
          << ", " << 4.0 + 10.0 * k / n << "\n";
  d << "*ELEMENT, TYPE=C3D8, ELSET=PLATE\n";
  const auto plate_node = [&](int i, int j, int k) { return 1 + i + (m + 1) * (j + (m + 1) * k); };
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i)
      d << 1 + i + m * j << ", " << plate_node(i, j, 0) << ", " << plate_node(i + 1, j, 0) << ", "
        << plate_node(i + 1, j + 1, 0) << ", " << plate_node(i, j + 1, 0) << ", "
        << plate_node(i, j, 1) << ", " << plate_node(i + 1, j, 1) << ", "
        << plate_node(i + 1, j + 1, 1) << ", " << plate_node(i, j + 1, 1) << "\n";
  d << "*ELEMENT, TYPE=C3D8, ELSET=BLOCK\n";
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        d << 1001 + i + n * (j + n * k) << ", " << block_node(i, j, k) << ", "
          << block_node(i + 1, j, k) << ", " << block_node(i + 1, j + 1, k) << ", "
          << block_node(i, j + 1, k) << ", " << block_node(i, j, k + 1) << ", "
          << block_node(i + 1, j, k + 1) << ", " << block_node(i + 1, j + 1, k + 1) << ", "
          << block_node(i, j + 1, k + 1) << "\n";
  d << "*NSET, NSET=PLATE_BOTTOM, GENERATE\n1, " << (m + 1) * (m + 1) << ", 1\n"
    << "*NSET, NSET=BASE, GENERATE\n1001, " << 1000 + (n + 1) * (n + 1) << ", 1\n"
    << "*NSET, NSET=TOP, GENERATE\n"
    << block_node(0, 0, n) << ", " << block_node(n, n, n) << ", 1\n"
    << "*ELSET, ELSET=BLOCK_BOTTOM, GENERATE\n1001, " << 1000 + n * n << ", 1\n"
    << "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n"
       "*SOLID SECTION, ELSET=PLATE, MATERIAL=STEEL\n*SOLID SECTION, ELSET=BLOCK, MATERIAL=STEEL\n"
       "*SURFACE, NAME=BLOCK_BASE\nBLOCK_BOTTOM, S1\n*SURFACE, NAME=PLATE_TOP\nPLATE, S2\n"
       "*CONTACT PAIR, PENALTY=1.0e4, FRICTION=0.3\nBLOCK_BASE, PLATE_TOP\n"
       "*AMPLITUDE, NAME=PRESS\n0, 0, 2e-4, 1, 1, 1\n"
       "*AMPLITUDE, NAME=PULL\n0, 0, 3e-4, 0, 5e-4, 1, 1, 1\n"
       "*BOUNDARY\nPLATE_BOTTOM, 1, 3\n"
    << "*CLOAD, AMPLITUDE=PRESS\nTOP, 3, " << -100.0 / ((n + 1) * (n + 1)) << "\n"
    << "*CLOAD, AMPLITUDE=PULL\nBASE, 1, " << pull / ((n + 1) * (n + 1)) << "\n"
    << "*DYNAMIC\n5e-6, 1e-3\n";
  return d.str();
}

// One element on one and 2 x 2 x 2 on a 4 x 4 plate, pulled by a third and
// two thirds of mu N = 30 N: every step converges, the block stays within
// its stick spring's give (0.1 um) and the friction holds the pull (within
// the block's bounce on its contact springs).
TEST(program_newmark_friction, a_block_meshed_onto_its_plate_sticks_under_a_pull) {
  const struct {
    int n, m;
    double pull;
  } cases[] = {{1, 1, 10.0}, {1, 1, 20.0}, {2, 4, 20.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " on " + std::to_string(c.m) + ", " +
                 std::to_string(c.pull) + " N");
    kor_test::temp_dir dir;
    dir.write("pull.inp", pulled_block(c.n, c.m, c.pull));
    const auto r = kor_test::run_program({"pull.inp", "--implicit-newmark-nonlinear",
                                          "--output-dir", "out", "--output-interval", "200"},
                                         dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const kor_test::csv_table nodes(
        kor_test::read_file(dir.path() / "out" / kor_test::step_file("nodes", 200)));
    for (std::size_t i = 0; i < nodes.rows.size(); ++i)
      if (nodes.value(i, "node_id") > 1000.0) {
        EXPECT_LT(nodes.value(i, "ux"), 1e-4);
        EXPECT_GT(nodes.value(i, "ux"), 0.0);
      }
    const kor_test::csv_table contact(
        kor_test::read_file(dir.path() / "out" / kor_test::step_file("contact", 200)));
    ASSERT_EQ(contact.rows.size(), 2u);
    EXPECT_NEAR(contact.value(1, "ftx"), -c.pull, 0.05 * c.pull);
    EXPECT_LT(contact.value(1, "slip_count"), 1.0);
  }
}

} // namespace
