// Linear buckling of deck models: a braced unit cube (twist and sway factors
// in closed form), its preload twin, a cantilever under an end load against
// the Euler load, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "analysis/kor_buckling_general.hpp"
#include "analysis/static_decks.hpp"
#include "api/kor_api.hpp"
#include "base/kor_control.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

using kor::array1;
using kor::control;
using kor::db;
using kor_test::last_error_message;

// Unit C3D8 cube, E = 1, nu = 0 (G = 0.5), base z = 0 fixed; nodes 1-4 at
// the base, 5-8 above them.
std::string cube_mesh() {
  return "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n"
         "5, 0, 0, 1\n6, 1, 0, 1\n7, 1, 1, 1\n8, 0, 1, 1\n"
         "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
         "*NSET, NSET=BASE\n1, 2, 3, 4\n*NSET, NSET=TOP\n5, 6, 7, 8\n"
         "*MATERIAL, NAME=SOFT\n*DENSITY\n1.0\n*ELASTIC\n1.0, 0.0\n"
         "*SOLID SECTION, ELSET=CUBE, MATERIAL=SOFT\n*BOUNDARY\nBASE, 1, 3\n";
}

// The four vertical edges as members; value is the force or the area.
std::string edge_members(const std::string& keyword, double value) {
  std::string s = keyword + "\n";
  for (int i = 1; i <= 4; ++i)
    s += std::to_string(i) + ", " + std::to_string(i + 4) + ", " + kor_test::prism::num(value) +
         "\n";
  return s;
}

// A vertical load on each top node (total 4 f, negative pushes down).
std::string top_load(double f) {
  std::string s = "*CLOAD\n";
  for (int i = 5; i <= 8; ++i)
    s += std::to_string(i) + ", 3, " + kor_test::prism::num(f) + "\n";
  return s;
}

class buckling_general : public kor_test::facade_session {
protected:
  void load(const std::string& deck) { ASSERT_NO_FATAL_FAILURE(read_and_build(deck)); }
  int run() {
    int ierr = -1;
    ::testing::internal::CaptureStdout();
    kor::buckling_general_run(factors, residuals, mode_count, ierr);
    ::testing::internal::GetCapturedStdout();
    return ierr;
  }
  void run_ok() { ASSERT_EQ(run(), 0) << last_error_message(); }
  // Rows of buckling_modes.csv: component value of (mode, dof).
  static std::vector<std::vector<double>> modes_file(int ndof, int count) {
    std::vector<std::vector<double>> m(count, std::vector<double>(ndof, 0.0));
    const auto lines = kor_test::split_lines(kor_test::read_file("buckling_modes.csv"));
    EXPECT_EQ(lines.size(), 1u + static_cast<std::size_t>(ndof) * count);
    for (std::size_t r = 1; r < lines.size(); ++r) {
      const std::string& l = lines[r];
      const int k = std::stoi(l.substr(0, l.find(',')));
      const std::size_t last = l.rfind(',');
      const std::size_t dof_at = l.rfind(',', last - 1) + 1;
      const int j = std::stoi(l.substr(dof_at, last - dof_at));
      m[static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(j - 1)] =
          std::stod(l.substr(last + 1));
    }
    return m;
  }
  static int eq(int node_id, int c) {
    return db.dof_table.dof_id(c, kor::database_find_node(node_id));
  }

  array1<double> factors{3, -1.0};
  array1<double> residuals{3, -1.0};
  int mode_count = -1;
};

constexpr double G = 0.5;
constexpr double N = 0.01;

TEST_F(buckling_general, braced_cube_twists_first_then_sways_with_the_top_free_to_tilt) {
  ASSERT_NO_FATAL_FAILURE(
      load(cube_mesh() + "*BUCKLING\n3\n" + edge_members("*BUCKLING GEOMETRIC LINE", N)));
  ASSERT_NO_FATAL_FAILURE(run_ok());
  ASSERT_EQ(mode_count, 3);
  EXPECT_NEAR(factors(1), G / (12.0 * N), 1e-8);
  EXPECT_NEAR(factors(2), G / (8.0 * N), 1e-8);
  EXPECT_NEAR(factors(3), G / (8.0 * N), 1e-8);
  for (int k = 1; k <= 3; ++k)
    EXPECT_LT(residuals(k), 1e-9);
  EXPECT_FALSE(control.buckling_preload_completed);

  // The twist moves every top corner by the same amount across its diagonal.
  const auto m = modes_file(db.ndof, 3);
  for (int id = 5; id <= 8; ++id)
    for (int c = 1; c <= 2; ++c)
      EXPECT_NEAR(std::fabs(m[0][static_cast<std::size_t>(eq(id, c) - 1)]), 1.0, 1e-9)
          << id << " " << c;
  for (int k = 0; k < 3; ++k) {
    double peak = 0.0;
    for (double v : m[static_cast<std::size_t>(k)])
      peak = std::max(peak, std::fabs(v));
    EXPECT_EQ(peak, 1.0) << k;
    for (int id = 1; id <= 4; ++id)
      EXPECT_EQ(m[static_cast<std::size_t>(k)][static_cast<std::size_t>(eq(id, 1) - 1)], 0.0);
  }
  const auto summary = kor_test::split_lines(kor_test::read_file("buckling_summary.csv"));
  ASSERT_EQ(summary.size(), 4u);
  EXPECT_EQ(summary[0], "mode,load_factor,residual");
  EXPECT_EQ(summary[1].substr(0, 4), "1,  ");
}

TEST_F(buckling_general, holding_the_top_level_stiffens_the_sway_to_pure_shear) {
  // Top z held: the top cannot tilt, and the sway is the shear G A / h
  // against the members' 4 N / h.
  ASSERT_NO_FATAL_FAILURE(load(cube_mesh() + "TOP, 3, 3\n*BUCKLING\n3\n" +
                               edge_members("*BUCKLING GEOMETRIC LINE", N)));
  ASSERT_NO_FATAL_FAILURE(run_ok());
  EXPECT_NEAR(factors(2), G / (4.0 * N), 1e-8);
  EXPECT_NEAR(factors(3), G / (4.0 * N), 1e-8);
}

TEST_F(buckling_general, preload_members_in_compression_give_the_explicit_factors) {
  // Area 1 and a top pressure of N: each member carries the compression N.
  ASSERT_NO_FATAL_FAILURE(load(cube_mesh() + "*STATIC\n1.0, 1.0\n" + top_load(-N / 4.0) +
                               "*BUCKLING\n3\n" +
                               edge_members("*BUCKLING GEOMETRIC LINE, PRELOAD", 1.0)));
  ASSERT_NO_FATAL_FAILURE(run_ok());
  EXPECT_TRUE(control.buckling_preload_completed);
  for (int l = 1; l <= 4; ++l)
    EXPECT_NEAR(control.buckling_geom_line_force(l), N, 1e-12);
  EXPECT_NEAR(factors(1), G / (12.0 * N), 1e-6);
  EXPECT_NEAR(factors(2), G / (8.0 * N), 1e-6);
  EXPECT_NEAR(factors(3), G / (8.0 * N), 1e-6);
}

TEST_F(buckling_general, preload_member_in_tension_is_refused) {
  ASSERT_NO_FATAL_FAILURE(load(cube_mesh() + "*STATIC\n1.0, 1.0\n" + top_load(N / 4.0) +
                               "*BUCKLING\n" +
                               edge_members("*BUCKLING GEOMETRIC LINE, PRELOAD", 1.0)));
  EXPECT_EQ(run(), kor::kor_err_solver);
  EXPECT_EQ(last_error_message(), "preload buckling geometric line axial force is not positive");
  EXPECT_FALSE(std::filesystem::exists("buckling_summary.csv"));
}

// Clamped 1 x 1 x L column of C3D8 bricks along x, E = 1e5, nu = 0, end load
// p (negative: compression), solid initial stress from the preload.
std::string cantilever(int nx, double p) {
  kor_test::prism c;
  c.nx = nx;
  c.h = 1.0;
  c.b = 1.0;
  c.young = 1.0e5;
  c.poisson = 0.0;
  std::string d = c.deck() + "*BOUNDARY\nX0, 1, 3\n*STATIC\n1.0, 1.0\n*CLOAD\n";
  for (int id : c.tip_nodes())
    d += std::to_string(id) + ", 1, " + kor_test::prism::num(p / 4.0) + "\n";
  return d + "*BUCKLING\n2\n";
}

TEST_F(buckling_general, cantilever_under_end_load_approaches_the_euler_load_from_above) {
  // pi^2 E I / (4 L^2 P), I = 1/12, L = 10: 205.6. Linear bricks bend too
  // stiffly, so the factor falls towards it as the mesh is refined.
  const double euler = 9.869604401089358 * 1.0e5 / 12.0 / 400.0;
  ASSERT_NO_FATAL_FAILURE(load(cantilever(10, -1.0)));
  ASSERT_NO_FATAL_FAILURE(run_ok());
  const double coarse = factors(1);
  EXPECT_TRUE(control.buckling_preload_completed);
  EXPECT_NEAR(coarse, 307.2, 0.5);
  // The two bending planes are alike: a double root.
  EXPECT_NEAR(factors(2) / coarse, 1.0, 1e-9);
  EXPECT_EQ(factors(3), 0.0);
  EXPECT_EQ(mode_count, 2);

  ASSERT_NO_FATAL_FAILURE(load(cantilever(20, -1.0)));
  ASSERT_NO_FATAL_FAILURE(run_ok());
  EXPECT_NEAR(factors(1), 230.0, 0.5);
  EXPECT_GT(factors(1), euler);
  EXPECT_LT(factors(1), coarse);

  ASSERT_NO_FATAL_FAILURE(load(cantilever(10, -2.0)));
  ASSERT_NO_FATAL_FAILURE(run_ok());
  EXPECT_NEAR(factors(1), coarse / 2.0, 1e-8 * coarse);
}

int tip_of(int nx) {
  kor_test::prism c;
  c.nx = nx;
  return c.tip_nodes().front();
}

// The same deck with reduced-integration bricks.
std::string reduced(std::string deck) {
  const std::string from = "TYPE=C3D8,";
  deck.replace(deck.find(from), from.size(), "TYPE=C3D8R,");
  return deck;
}

TEST_F(buckling_general, explicit_members_ignore_a_preload) {
  ASSERT_NO_FATAL_FAILURE(load(cube_mesh() + "*STATIC\n1.0, 1.0\n" + top_load(-0.3) +
                               "*BUCKLING\n" + edge_members("*BUCKLING GEOMETRIC LINE", N)));
  ASSERT_NO_FATAL_FAILURE(run_ok());
  EXPECT_TRUE(control.buckling_preload_completed);
  EXPECT_NEAR(factors(1), G / (12.0 * N), 1e-8);
}

TEST_F(buckling_general, refusals_before_and_after_assembly) {
  struct refusal {
    std::string deck;
    int code;
    const char* message;
  };
  const refusal cases[] = {
      // A step of neither kind: members absent and no static step before.
      {cube_mesh() + "*BUCKLING\n", kor::kor_err_input,
       "generic buckling requires geometric stiffness data or static preload"},
      // Tension everywhere: the initial-stress matrix is not definite, and
      // with the stiffness as the definite matrix no factor is positive.
      {cantilever(4, 1.0), kor::kor_err_solver,
       "buckling has 0 positive load factors of the 2 asked for: the load does not compress the "
       "model"},
      {cube_mesh() + "*STATIC\n1.0, 1.0\n" + top_load(-1.0) + "*BUCKLING\n" +
           "*BUCKLING GEOMETRIC LINE, PRELOAD\n1, 7, 1.0\n9, 5, 1.0\n",
       kor::kor_err_input, "buckling geometric line references unknown node"},
      // From the clamped end to the tip: no element holds both nodes.
      {cantilever(4, -1.0) + "*BUCKLING GEOMETRIC LINE, PRELOAD\n1, " +
           std::to_string(tip_of(4)) + ", 1.0\n",
       kor::kor_err_solver, "preload buckling geometric line has no host element stress"},
      {reduced(cantilever(4, -1.0)), kor::kor_err_solver,
       "solid initial-stress buckling supports C3D4/C3D8 only: element 1 is C3D8R"},
  };
  for (const refusal& c : cases) {
    ASSERT_NO_FATAL_FAILURE(load(c.deck));
    EXPECT_EQ(run(), c.code) << c.message;
    EXPECT_EQ(last_error_message(), c.message);
  }
}

TEST_F(buckling_general, mode_count_is_held_to_the_arrays_and_the_retained_equations) {
  // One member to the top of node 5: its two lateral equations are all that
  // is retained; the rest of the cube is condensed.
  ASSERT_NO_FATAL_FAILURE(
      load(cube_mesh() + "*BUCKLING\n5\n*BUCKLING GEOMETRIC LINE\n1, 5, 0.01\n"));
  ASSERT_NO_FATAL_FAILURE(run_ok());
  EXPECT_EQ(mode_count, 2);
  EXPECT_GT(factors(2), factors(1));
  EXPECT_EQ(factors(3), 0.0);
  EXPECT_EQ(residuals(3), 0.0);
  const auto m = modes_file(db.ndof, 2);
  // Condensed equations come back: the other top corners follow node 5.
  EXPECT_NE(m[0][static_cast<std::size_t>(eq(7, 1) - 1)], 0.0);
}

TEST_F(buckling_general, two_hundred_fifty_six_retained_equations_are_solved_and_no_more) {
  // 22 bricks: 4 x 23 nodes x 3 - 12 clamped = 264; holding the tip's y and
  // z leaves 256, holding y and three of the z leaves 257. (Bar members
  // cannot make that many definite: each adds rank 2 to Kg, 64 of them 128.)
  kor_test::prism c;
  c.nx = 22;
  const std::vector<int> tip = c.tip_nodes();
  std::string deck = cantilever(22, -1.0) + "*BOUNDARY\nXL, 2, 2\n";
  for (int i = 0; i < 3; ++i)
    deck += std::to_string(tip[static_cast<std::size_t>(i)]) + ", 3, 3\n";
  ASSERT_NO_FATAL_FAILURE(load(deck));
  EXPECT_EQ(run(), kor::kor_err_solver);
  EXPECT_EQ(last_error_message(),
            "generic dense buckling free dof limit exceeded: 257 free dofs, the limit is 256");

  deck += std::to_string(tip[3]) + ", 3, 3\n";
  ASSERT_NO_FATAL_FAILURE(load(deck));
  ASSERT_NO_FATAL_FAILURE(run_ok());
  EXPECT_EQ(mode_count, 2);
  // Propped at the tip: well above the free cantilever's 205.6.
  EXPECT_GT(factors(1), 4.0 * 205.6);
  const auto m = modes_file(db.ndof, 2);
  for (const auto& mode : m) {
    double peak = 0.0;
    for (double v : mode)
      peak = std::max(peak, std::fabs(v));
    EXPECT_EQ(peak, 1.0);
  }
}

} // namespace

namespace {

// A steel column of 2 x 2 x 6 along z (E 210000, nu 0.3), three levels of
// 2 mm, as C3D8 or as C3D4 (each brick cut into six tetrahedra about its
// diagonal), a unit axial load on the top, the base held in z and in x, y
// as supports says, preloaded statically.
std::string column(bool tetra, const std::string& supports) {
  const auto node = [](int i, int j, int k) { return 1 + i + 2 * j + 4 * k; };
  std::string d = "*NODE\n";
  for (int k = 0; k <= 3; ++k)
    for (int j = 0; j <= 1; ++j)
      for (int i = 0; i <= 1; ++i)
        d += std::to_string(node(i, j, k)) + ", " + std::to_string(2 * i) + ".0, " +
             std::to_string(2 * j) + ".0, " + std::to_string(2 * k) + ".0\n";
  d += tetra ? "*ELEMENT, TYPE=C3D4, ELSET=COLUMN\n" : "*ELEMENT, TYPE=C3D8, ELSET=COLUMN\n";
  int e = 0;
  for (int k = 0; k < 3; ++k) {
    if (!tetra) {
      d += std::to_string(++e);
      for (const int n : {node(0, 0, k), node(1, 0, k), node(1, 1, k), node(0, 1, k),
                          node(0, 0, k + 1), node(1, 0, k + 1), node(1, 1, k + 1),
                          node(0, 1, k + 1)})
        d += ", " + std::to_string(n);
      d += "\n";
      continue;
    }
    // From corner (0,0,0) to (1,1,1) along the axes in each order; an odd
    // order has its two middle corners swapped to keep the volume positive.
    const int orders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
    for (int p = 0; p < 6; ++p) {
      int at[3] = {0, 0, 0};
      int corners[4];
      corners[0] = node(0, 0, k);
      for (int s = 0; s < 3; ++s) {
        at[orders[p][s]] = 1;
        corners[s + 1] = node(at[0], at[1], k + at[2]);
      }
      if (p >= 3) std::swap(corners[1], corners[2]);
      d += std::to_string(++e);
      for (const int n : corners)
        d += ", " + std::to_string(n);
      d += "\n";
    }
  }
  return d + "*NSET, NSET=BASE\n1, 2, 3, 4\n*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n"
             "*ELASTIC\n210000.0, 0.3\n*SOLID SECTION, ELSET=COLUMN, MATERIAL=STEEL\n"
             "*BOUNDARY\nBASE, 3, 3\n" +
         supports +
         "*STATIC\n1.0, 1.0\n*CLOAD\n13, 3, -0.25\n14, 3, -0.25\n15, 3, -0.25\n16, 3, -0.25\n"
         "*BUCKLING\n2\n";
}

} // namespace

// A column on rollers (its base free to slide but at one pin) leaves node
// lines that the load does no work on, and a spin about its axis that
// nothing holds: the solve takes the stiffness as the definite matrix, the
// spin left out. Holding the spin changes nothing (the sway modes do not
// turn the base); clamping the base stiffens the column a little (it can no
// longer spread), and a column of C3D4 (stiffer, its two sway planes cut
// differently) buckles the same way. Every factor
// lies above the Euler load pi^2 E I / (4 L^2) = 19188 that bricks this
// coarse overstate, both sway planes alike.
TEST_F(buckling_general, a_column_on_rollers_buckles_as_its_clamped_twin_nearly_does) {
  const double euler = 9.869604401089358 * 210000.0 * (16.0 / 12.0) / (4.0 * 36.0);
  for (const bool tetra : {false, true}) {
    SCOPED_TRACE(tetra ? "C3D4" : "C3D8");
    double found[3] = {0.0, 0.0, 0.0};
    const std::string holds[3] = {"1, 1, 2\n", "1, 1, 2\n2, 2, 2\n", "BASE, 1, 2\n"};
    for (int h = 0; h < 3; ++h) {
      ASSERT_NO_FATAL_FAILURE(load(column(tetra, holds[h])));
      ASSERT_NO_FATAL_FAILURE(run_ok());
      ASSERT_EQ(mode_count, 2);
      EXPECT_LT(residuals(1), 1e-8) << h;
      EXPECT_LT(residuals(2), 1e-8) << h;
      if (!tetra) {
        EXPECT_NEAR(factors(2) / factors(1), 1.0, 1e-8) << h;
      }
      EXPECT_GT(factors(1), euler) << h;
      found[h] = factors(1);
    }
    EXPECT_NEAR(found[1] / found[0], 1.0, 1e-8);
    EXPECT_LT(found[0], found[2]);
    EXPECT_GT(found[0], 0.85 * found[2]);
    // The bricks' factors as a second program gives them on this mesh.
    if (!tetra) {
      EXPECT_NEAR(found[0], 27741.1, 0.1);
      EXPECT_NEAR(found[2], 28498.3, 0.1);
    }
  }
}
