// The finite-rotation S4 strip run by the program: a prescribed end turn in
// nonlinear statics and Newmark, the Newmark roll-up against the static one,
// and the roll-up closing whatever the increment count.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/csv_table.hpp"
#include "support/program_runner.hpp"

namespace {

using kor_test::csv_table;
using kor_test::read_file;
using kor_test::run_program;
using kor_test::step_file;
using kor_test::temp_dir;

constexpr double pi = 3.141592653589793;
constexpr double length = 12.0;
constexpr double ei = 100.0; // E t^3 / 12 of the 1-wide strip, nu 0

// A cantilever strip of n finite S4 along x, 12 x 1, 0.1 thick, E 1.2e6,
// nu 0: nodes 1..n+1 at y = 0 and n+2..2n+2 at y = 1, clamped at x = 0 (set
// ROOT), tip nodes in set TIP; the loads and the step follow.
std::string strip(int n, const std::string& tail) {
  std::string d = "*NODE\n";
  for (int row = 0; row < 2; ++row)
    for (int i = 0; i <= n; ++i)
      d += std::to_string(row * (n + 1) + i + 1) + ", " + std::to_string(length * i / n) + ", " +
           std::to_string(row) + ".0, 0.0\n";
  d += "*ELEMENT, TYPE=S4, ELSET=STRIP\n";
  for (int e = 1; e <= n; ++e)
    d += std::to_string(e) + ", " + std::to_string(e) + ", " + std::to_string(e + 1) + ", " +
         std::to_string(n + e + 2) + ", " + std::to_string(n + e + 1) + "\n";
  d += "*NSET, NSET=ROOT\n1, " + std::to_string(n + 2) + "\n*NSET, NSET=TIP\n" +
       std::to_string(n + 1) + ", " + std::to_string(2 * n + 2) + "\n";
  d += "*MATERIAL, NAME=STRIP\n*DENSITY\n1.0e-9\n*ELASTIC\n1.2e6, 0.0\n"
       "*SHELL SECTION, ELSET=STRIP, MATERIAL=STRIP\n0.1\n"
       "*AMPLITUDE, NAME=RAMP\n0.0, 0.0, 1.0, 1.0\n*BOUNDARY\nROOT, 1, 6, 0.0\n";
  return d + tail + "*NONLINEAR CONTINUATION, SHELL_GEOMETRIC=FINITE_STRAIN\n";
}

// The clamp's moment about y: the sum of the root nodes' reactions.
double root_moment(const std::string& reactions, int n) {
  const csv_table t(reactions);
  double m = 0.0;
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    const double id = t.value(i, "node_id");
    if (id == 1.0 || id == n + 2.0) m += t.value(i, "reaction_ry");
  }
  return m;
}

// Row of a node in a nodes table.
std::size_t row_of(const csv_table& t, int id) {
  for (std::size_t i = 0; i < t.rows.size(); ++i)
    if (t.value(i, "node_id") == id) return i;
  ADD_FAILURE() << "no node " << id;
  return 0;
}

TEST(program_finite_shell, prescribed_end_turn_bends_the_strip_on_a_circular_arc) {
  // The tip turned by phi about -y: a uniform curvature phi / L, an arc of
  // radius L / phi, and the clamp holding EI phi / L. The ramp reaches the
  // quarter turn in statics (amplitude times load factor); the Newmark run
  // follows the same ramp in time.
  struct turn_case {
    const char* what;
    const char* analysis;
    const char* step;
    int out_step;
    double phi;
  };
  const turn_case cases[] = {
      {"nonlinear statics", "--static-nonlinear", "*STATIC\n0.125, 1.0\n", 8, pi / 2.0},
      {"nonlinear Newmark", "--implicit-newmark-nonlinear", "*DYNAMIC\n0.0625, 1.0\n", 16,
       pi / 2.0},
  };
  for (const turn_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    dir.write("turn.inp",
              strip(16, "*BOUNDARY, AMPLITUDE=RAMP\nTIP, 5, 5, -1.5707963267948966\n") + c.step);
    const auto r = run_program({"turn.inp", c.analysis}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const csv_table nodes(read_file(dir.path() / step_file("nodes", c.out_step)));
    const double ux = -length * (1.0 - std::sin(c.phi) / c.phi);
    const double uz = length * (1.0 - std::cos(c.phi)) / c.phi;
    for (const int id : {17, 34}) {
      const std::size_t i = row_of(nodes, id);
      EXPECT_NEAR(nodes.value(i, "ux"), ux, 0.005 * std::fabs(ux)) << id;
      EXPECT_NEAR(nodes.value(i, "uz"), uz, 0.005 * uz) << id;
    }
    EXPECT_NEAR(root_moment(read_file(dir.path() / step_file("reactions", c.out_step)), 16),
                ei * c.phi / length, 1e-3 * ei * c.phi / length);
  }
}

TEST(program_finite_shell, newmark_roll_up_follows_the_static_one) {
  // The roll-up moment 2 pi EI / L ramped over a time of 1 in sixteen steps:
  // the nearly massless strip stands where the sixteen static increments put
  // it, closed into the circle at the end.
  temp_dir dir;
  dir.write("static.inp",
            strip(16, "*CLOAD\nTIP, 5, -26.17993877991495\n") + "*STATIC\n0.0625, 1.0\n");
  dir.write("newmark.inp", strip(16, "*CLOAD, AMPLITUDE=RAMP\nTIP, 5, -26.17993877991495\n") +
                               "*DYNAMIC\n0.0625, 1.0\n");
  const auto s = run_program({"static.inp", "--static-nonlinear", "--output-dir", "static"},
                             dir.path());
  ASSERT_EQ(s.exit_code, 0) << s.out;
  const auto d = run_program({"newmark.inp", "--implicit-newmark-nonlinear",
                              "--line-search-min-alpha", "1", "--output-dir", "newmark"},
                             dir.path());
  ASSERT_EQ(d.exit_code, 0) << d.out;
  const csv_table a(read_file(dir.path() / "static" / step_file("nodes", 16)));
  const csv_table b(read_file(dir.path() / "newmark" / step_file("nodes", 16)));
  ASSERT_EQ(a.rows.size(), 34u);
  ASSERT_EQ(b.rows.size(), 34u);
  for (std::size_t i = 0; i < a.rows.size(); ++i)
    for (const char* col : {"ux", "uy", "uz"})
      EXPECT_NEAR(b.value(i, col), a.value(i, col), 1e-5 * length) << "row " << i << " " << col;
  // The tip back at the root.
  const std::size_t tip = row_of(b, 17);
  EXPECT_LT(std::hypot(b.value(tip, "x"), b.value(tip, "z")), 0.002 * length);
}

TEST(program_finite_shell, roll_up_closes_whatever_the_increment_count) {
  // Increments that start or end with a node turned 90 or 270 degrees (16
  // elements in 20 increments stopped at 0.4 when the drilling penalty acted
  // about the reference director): the tip back at the root within 0.2 % of
  // L, the clamp holding 2 pi EI / L.
  struct rollup_case {
    int elements;
    int increments;
  };
  // Sixteen increments: the example deck's test.
  const rollup_case cases[] = {{16, 20}, {16, 40}, {32, 20}};
  for (const rollup_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.elements) + " elements, " + std::to_string(c.increments) +
                 " increments");
    temp_dir dir;
    dir.write("rollup.inp", strip(c.elements, "*CLOAD\nTIP, 5, -26.17993877991495\n") +
                                "*STATIC\n" + std::to_string(1.0 / c.increments) + ", 1.0\n");
    const auto r = run_program({"rollup.inp", "--static-nonlinear"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const csv_table nodes(read_file(dir.path() / step_file("nodes", c.increments)));
    for (const int row : {0, 1}) {
      const std::size_t i = row_of(nodes, (row + 1) * (c.elements + 1));
      EXPECT_LT(std::hypot(nodes.value(i, "x"), nodes.value(i, "z")), 0.002 * length) << row;
    }
    EXPECT_NEAR(
        root_moment(read_file(dir.path() / step_file("reactions", c.increments)), c.elements),
        2.0 * pi * ei / length, 1e-6);
  }
}

TEST(program_finite_shell, in_plane_cantilever_meets_beam_theory) {
  // A 10 x 2 cantilever in its own plane, ten by two shells 0.1 thick, E
  // 1000, nu 0, clamped at x = 0 and sheared at the tip by P = 1e-3 along y
  // (P/4, P/2, P/4 on the tip nodes): PL^3 / 3EI + PL / (5/6 G A) at the
  // tip's mid node, small enough to be linear. The finite S4 in nonlinear
  // statics and the small-strain S4 in linear statics.
  const double l = 10.0, h = 2.0, t = 0.1, e = 1000.0, p = 1e-3;
  const double inertia = t * h * h * h / 12.0, area = t * h, shear = e / 2.0;
  const double beam = p * l * l * l / (3.0 * e * inertia) + p * l / (5.0 / 6.0 * shear * area);
  std::string d = "*NODE\n";
  for (int j = 0; j <= 2; ++j)
    for (int i = 0; i <= 10; ++i)
      d += std::to_string(11 * j + i + 1) + ", " + std::to_string(i) + ".0, " +
           std::to_string(j) + ".0, 0.0\n";
  d += "*ELEMENT, TYPE=S4, ELSET=BEAM\n";
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 10; ++i) {
      const int n = 11 * j + i + 1;
      d += std::to_string(10 * j + i + 1) + ", " + std::to_string(n) + ", " +
           std::to_string(n + 1) + ", " + std::to_string(n + 12) + ", " + std::to_string(n + 11) +
           "\n";
    }
  d += "*NSET, NSET=ROOT\n1, 12, 23\n*MATERIAL, NAME=M\n*DENSITY\n1.0e-9\n*ELASTIC\n1000.0, 0.0\n"
       "*SHELL SECTION, ELSET=BEAM, MATERIAL=M\n0.1\n*BOUNDARY\nROOT, 1, 6, 0.0\n"
       "*CLOAD\n11, 2, 0.00025\n22, 2, 0.0005\n33, 2, 0.00025\n";
  struct beam_case {
    const char* what;
    const char* analysis;
    std::string deck;
  };
  const beam_case cases[] = {
      {"finite S4", "--static-nonlinear",
       d + "*NONLINEAR CONTINUATION, SHELL_GEOMETRIC=FINITE_STRAIN\n*STATIC\n1.0, 1.0\n"},
      {"small-strain S4", "--static-linear", d + "*STATIC\n"},
  };
  for (const beam_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    dir.write("beam.inp", c.deck);
    const auto r = run_program({"beam.inp", c.analysis}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const csv_table nodes(read_file(dir.path() / step_file("nodes", 1)));
    EXPECT_NEAR(nodes.value(row_of(nodes, 22), "uy") / beam, 1.0, 0.02);
  }
}

} // namespace
