// The finite-rotation S4 strip run by the program: a prescribed end turn in
// nonlinear statics and Newmark, the Newmark roll-up against the static one,
// the roll-up closing whatever the increment count, and the in-plane Lee
// frame's limit load under arc length.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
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
  // radius L / phi, and the clamp holding EI phi / L. The ramp amplitude
  // reaches the quarter turn in statics and in the Newmark run alike.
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

// The elastica of a cantilever under a tip force P across it, with alpha =
// P L^2 / EI and tip slope theta0: sqrt(2 alpha) = int_0^theta0 dtheta /
// sqrt(sin theta0 - sin theta), the tip's distance from the clamp along the
// axis L sqrt(2 sin theta0 / alpha) and its deflection L / sqrt(2 alpha)
// int_0^theta0 sin theta dtheta / sqrt(sin theta0 - sin theta). The
// integrals by Simpson's rule in w with theta = theta0 - w^2, smooth at the
// tip.
struct elastica_tip {
  double along = 0.0, across = 0.0; // over L
};
elastica_tip elastica(double alpha) {
  const auto integral = [](double theta0, bool weighted) {
    const int n = 2000;
    const double top = std::sqrt(theta0), h = top / n;
    double sum = 0.0;
    for (int k = 0; k <= n; ++k) {
      const double w = k * h, theta = theta0 - w * w;
      const double f = k == 0 ? 2.0 / std::sqrt(std::cos(theta0))
                              : 2.0 * w / std::sqrt(std::sin(theta0) - std::sin(theta));
      sum += (k == 0 || k == n ? 1.0 : (k % 2 == 1 ? 4.0 : 2.0)) * f *
             (weighted ? std::sin(theta) : 1.0);
    }
    return sum * h / 3.0;
  };
  double lo = 1e-6, hi = pi / 2.0 - 1e-9;
  for (int i = 0; i < 80; ++i) {
    const double mid = 0.5 * (lo + hi);
    (integral(mid, false) < std::sqrt(2.0 * alpha) ? lo : hi) = mid;
  }
  return {std::sqrt(2.0 * std::sin(lo) / alpha), integral(lo, true) / std::sqrt(2.0 * alpha)};
}

TEST(program_finite_shell, arc_length_follows_the_elastica_to_the_full_load) {
  // P L^2 / EI = 10 under arc length with the deck's increments: the first
  // increment's load-factor step is its pseudo-time size (not a step of
  // 0.1 / |du| that the tip's deflection per unit factor, 20 L, makes tiny),
  // so the stiffening path lands on the full load within pseudo-time 3, its
  // tip on the elastica (0.555 L along, 0.811 L across) within 0.3 % of L,
  // the clamp holding P.
  const double alpha = 10.0, force = alpha * ei / (length * length);
  std::string deck = strip(16, "*CLOAD\nTIP, 3, " + std::to_string(0.5 * force) + "\n");
  const std::string finite = "*NONLINEAR CONTINUATION, ";
  deck.insert(deck.find(finite) + finite.size(), "METHOD=ARC_LENGTH, ");
  temp_dir dir;
  dir.write("elastica.inp", deck + "*STATIC\n0.1, 3.0\n");
  const auto r = run_program({"elastica.inp", "--static-nonlinear", "--output-dir", "out"},
                             dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("  load factor: 1.00000E+00\n  path end:   full load\n"),
            std::string::npos)
      << r.out;
  const csv_table path(read_file(dir.path() / "out" / "continuation_path.csv"));
  ASSERT_FALSE(path.rows.empty());
  const int steps = static_cast<int>(path.rows.size());
  EXPECT_LE(path.value(path.rows.size() - 1, "time"), 3.0);
  const elastica_tip e = elastica(alpha);
  const csv_table nodes(read_file(dir.path() / "out" / step_file("nodes", steps)));
  for (const int id : {17, 34}) {
    const std::size_t i = row_of(nodes, id);
    EXPECT_NEAR(nodes.value(i, "ux") / length, e.along - 1.0, 0.003) << id;
    EXPECT_NEAR(nodes.value(i, "uz") / length, e.across, 0.003) << id;
  }
  const csv_table reactions(read_file(dir.path() / "out" / step_file("reactions", steps)));
  double rz = 0.0;
  for (std::size_t i = 0; i < reactions.rows.size(); ++i) rz += reactions.value(i, "reaction_uz");
  EXPECT_NEAR(rz, -force, 1e-6 * force);
}

} // namespace

namespace {

TEST(program_finite_shell, linear_analyses_take_the_finite_s4_in_its_reference_configuration) {
  // A linear static solve and a linear Newmark run of the strip under a tip
  // load give the same answer with the finite-rotation request as without:
  // the linear analyses assemble each element's stiffness in the reference
  // configuration (before, the Newmark run took the finite tangent at the
  // displacement of each step, drifted and then failed).
  struct linear_case {
    const char* analysis;
    const char* step;
    int out_step;
  };
  const linear_case cases[] = {
      {"--static-linear", "*STATIC\n1.0, 1.0\n", 1},
      {"--implicit-newmark", "*DYNAMIC\n0.001, 0.04\n", 40},
  };
  const std::string keyword = "*NONLINEAR CONTINUATION, SHELL_GEOMETRIC=FINITE_STRAIN\n";
  for (const linear_case& c : cases) {
    SCOPED_TRACE(c.analysis);
    std::string finite = strip(8, "*CLOAD\nTIP, 3, 0.05\n" + std::string(c.step));
    ASSERT_EQ(finite.substr(finite.size() - keyword.size()), keyword);
    const std::string small = finite.substr(0, finite.size() - keyword.size());
    std::vector<csv_table> tables;
    for (const std::string& deck : {finite, small}) {
      temp_dir dir;
      dir.write("strip.inp", deck);
      const auto r = run_program({"strip.inp", c.analysis}, dir.path());
      ASSERT_EQ(r.exit_code, 0) << r.out;
      tables.emplace_back(read_file(dir.path() / step_file("nodes", c.out_step)));
      tables.emplace_back(read_file(dir.path() / step_file("reactions", c.out_step)));
    }
    // The tip deflects: the comparison is not of zeros.
    EXPECT_GT(std::fabs(tables[0].value(row_of(tables[0], 9), "uz")), 1e-3);
    for (std::size_t k = 0; k < 2; ++k) {
      const csv_table& a = tables[k];
      const csv_table& b = tables[k + 2];
      ASSERT_EQ(a.rows.size(), b.rows.size());
      double scale = 0.0;
      for (std::size_t i = 0; i < b.rows.size(); ++i)
        for (std::size_t j = 1; j < b.header.size(); ++j)
          scale = std::fmax(scale, std::fabs(b.value(i, b.header[j])));
      for (std::size_t i = 0; i < a.rows.size(); ++i)
        for (std::size_t j = 1; j < a.header.size(); ++j)
          EXPECT_NEAR(a.value(i, a.header[j]), b.value(i, b.header[j]), 1e-12 * scale)
              << (k == 0 ? "nodes" : "reactions") << " row " << i << " " << a.header[j];
    }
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

// The Lee frame as a membrane strip of finite S4 in the x-y plane: a column
// from (0, 0) to (0, 120) and a beam from there to (120, 120), each depth
// across the strip, pinned at mid-depth at (0, 0) and (120, 120), E 720, nu
// 0.3, 10 down on the beam's section at 24 from the corner (shared over its
// nodes), shells held out of their plane. Nodes by position, so blocks that
// meet share theirs.
std::string lee_frame(double depth, double thickness, int across) {
  std::map<std::pair<long long, long long>, int> ids;
  std::string nodes = "*NODE\n", elements = "*ELEMENT, TYPE=S4, ELSET=FRAME\n";
  const auto node = [&](double x, double y) {
    const auto key = std::make_pair(std::llround(x * 1e6), std::llround(y * 1e6));
    const auto [it, added] = ids.emplace(key, static_cast<int>(ids.size()) + 1);
    if (added)
      nodes += std::to_string(it->second) + ", " + std::to_string(x) + ", " + std::to_string(y) +
               ", 0.0\n";
    return it->second;
  };
  int count = 0;
  // An nx by ny block of quads from (x0, y0) to (x1, y1), counterclockwise.
  const auto block = [&](double x0, double x1, int nx, double y0, double y1, int ny) {
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const double xa = x0 + (x1 - x0) * i / nx, xb = x0 + (x1 - x0) * (i + 1) / nx;
        const double ya = y0 + (y1 - y0) * j / ny, yb = y0 + (y1 - y0) * (j + 1) / ny;
        const int a = node(xa, ya), b = node(xb, ya), c = node(xb, yb), d = node(xa, yb);
        elements += std::to_string(++count) + ", " + std::to_string(a) + ", " + std::to_string(b) +
                    ", " + std::to_string(c) + ", " + std::to_string(d) + "\n";
      }
  };
  const double h = 0.5 * depth;
  block(-h, h, across, 0.0, 120.0 - h, 20);           // column
  block(-h, h, across, 120.0 - h, 120.0 + h, across); // corner
  block(h, 24.0, 4, 120.0 - h, 120.0 + h, across);    // beam to the load
  block(24.0, 120.0, 16, 120.0 - h, 120.0 + h, across);
  std::string loads = "*CLOAD\n";
  for (int k = 0; k <= across; ++k)
    loads += std::to_string(node(24.0, 120.0 - h + depth * k / across)) + ", 2, " +
             std::to_string(-10.0 * (k == 0 || k == across ? 0.5 : 1.0) / across) + "\n";
  return nodes + elements + "*NSET, NSET=ALL, GENERATE\n1, " + std::to_string(ids.size()) +
         ", 1\n*NSET, NSET=PINS\n" + std::to_string(node(0.0, 0.0)) + ", " +
         std::to_string(node(120.0, 120.0)) +
         "\n*MATERIAL, NAME=M\n*DENSITY\n1.0e-9\n*ELASTIC\n720.0, 0.3\n"
         "*SHELL SECTION, ELSET=FRAME, MATERIAL=M\n" +
         std::to_string(thickness) + "\n*BOUNDARY\nALL, 3, 5, 0.0\nPINS, 1, 2, 0.0\n" + loads +
         "*NONLINEAR CONTINUATION, METHOD=ARC_LENGTH, SHELL_GEOMETRIC=FINITE_STRAIN\n"
         "*STATIC\n0.05, 1.0\n";
}

TEST(program_finite_shell, in_plane_lee_frame_passes_its_limit_at_the_beam_theory_load) {
  // Depth 2 in the plane, 3 thick (A 6, I 2): the elastic frame's limit load
  // is P = 18.54 EI / L^2 = 1.854 (a co-rotational beam model gives the
  // same), a load factor of 0.1854 on the reference 10. Arc length takes the
  // path over it and down; the largest factor along the path is the limit,
  // within 2 %. Four elements across: with two the bilinear quads cannot
  // let the Poisson strain vary across the depth and bend 2.5 % stiff (3.4 %
  // on the limit).
  temp_dir dir;
  dir.write("lee.inp", lee_frame(2.0, 3.0, 4));
  const auto r = run_program({"lee.inp", "--static-nonlinear", "--output-dir", "out"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const csv_table path(read_file(dir.path() / "out" / "continuation_path.csv"));
  ASSERT_GE(path.rows.size(), 3u);
  std::size_t peak = 0;
  for (std::size_t i = 0; i < path.rows.size(); ++i)
    if (path.value(i, "control_parameter") > path.value(peak, "control_parameter")) peak = i;
  const double limit = 10.0 * path.value(peak, "control_parameter");
  EXPECT_NEAR(limit / 1.854, 1.0, 0.02) << limit;
  // Past the limit: the load falls after the peak.
  const std::size_t last = path.rows.size() - 1;
  EXPECT_LT(peak, last);
  EXPECT_LT(10.0 * path.value(last, "control_parameter"), 0.99 * limit);
  // The pins carry the load of the last increment.
  const int steps = static_cast<int>(path.rows.size());
  const csv_table reactions(read_file(dir.path() / "out" / step_file("reactions", steps)));
  double ry = 0.0;
  for (std::size_t i = 0; i < reactions.rows.size(); ++i)
    ry += reactions.value(i, "reaction_uy");
  const double load = 10.0 * path.value(last, "control_parameter");
  EXPECT_NEAR(ry, load, 1e-6 * load);
}

} // namespace

namespace {

using kor_test::split_lines;

std::string num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// The strip's cantilever under a tip force P across it at P L^2 / EI = 0.004
// x load (the working load at load 1), in n finite S4 or small-strain S4
// (geometric), every length times scale and E over scale^2: EI and P L^2 /
// EI keep their ratio, the deflection over L stays, and only the units
// change. The tip force on an amplitude rising from 0 to 1 over 0.9 when
// ramped.
std::string scaled_strip(int n, double scale, double load, const char* geometric,
                         const std::string& step, double density = 1e-9, bool ramped = false) {
  const double e = 1.2e6 / (scale * scale);
  const double force = 0.004 * load * ei / (length * length);
  std::string d = "*NODE\n";
  for (int row = 0; row < 2; ++row)
    for (int i = 0; i <= n; ++i)
      d += std::to_string(row * (n + 1) + i + 1) + ", " + num(scale * length * i / n) + ", " +
           num(scale * row) + ", 0.0\n";
  d += "*ELEMENT, TYPE=S4, ELSET=STRIP\n";
  for (int k = 1; k <= n; ++k)
    d += std::to_string(k) + ", " + std::to_string(k) + ", " + std::to_string(k + 1) + ", " +
         std::to_string(n + k + 2) + ", " + std::to_string(n + k + 1) + "\n";
  d += "*NSET, NSET=ROOT\n1, " + std::to_string(n + 2) + "\n*NSET, NSET=TIP\n" +
       std::to_string(n + 1) + ", " + std::to_string(2 * n + 2) + "\n";
  d += "*MATERIAL, NAME=STRIP\n*DENSITY\n" + num(density) + "\n*ELASTIC\n" + num(e) +
       ", 0.0\n*SHELL SECTION, ELSET=STRIP, MATERIAL=STRIP\n" + num(0.1 * scale) +
       "\n*AMPLITUDE, NAME=RAMP\n0.0, 0.0, 0.9, 1.0, 100.0, 1.0\n*BOUNDARY\nROOT, 1, 6, 0.0\n" +
       (ramped ? "*CLOAD, AMPLITUDE=RAMP\n" : "*CLOAD\n") + "TIP, 3, " + num(0.5 * force) +
       "\n*NONLINEAR CONTINUATION, SHELL_GEOMETRIC=" + geometric + "\n";
  return d + step;
}

// Newton iterations of each increment from a stage trace: one correction
// (its linear_begin, under the step count before the increment) per
// iteration but the last.
std::vector<int> iterations_per_increment(const std::string& trace, int increments) {
  std::vector<int> iterations(static_cast<std::size_t>(increments), 1);
  for (const std::string& line : split_lines(trace)) {
    if (line.rfind("linear_begin,", 0) != 0) continue;
    const std::size_t a = line.find(',', 13);
    const int step = std::stoi(line.substr(a + 1));
    if (step >= 0 && step < increments) ++iterations[static_cast<std::size_t>(step)];
  }
  return iterations;
}

TEST(program_finite_shell, small_loads_converge_in_any_unit_of_length_to_the_linear_answer) {
  // The round-off of strains formed from positions (E h eps times the
  // element's size in the membrane equations) is no residual a load must
  // beat: from the working load down to a billionth of it, in lengths from
  // 0.001 to 1000, every increment converges within four iterations with
  // the default options and the tip stands where the linear solve of the
  // mesh puts it (to 1e-4; the working load's own stiffening is 2e-6 of it).
  const int n = 4;
  double linear_tip = 0.0; // over L, at the working load
  {
    temp_dir dir;
    dir.write("linear.inp", scaled_strip(n, 1.0, 1.0, "LINEAR", "*STATIC\n1.0, 1.0\n"));
    const auto r = run_program({"linear.inp", "--static-linear"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const csv_table nodes(read_file(dir.path() / step_file("nodes", 1)));
    linear_tip = nodes.value(row_of(nodes, n + 1), "uz") / length;
  }
  // The mesh against beam theory, bending and shear: four bilinear shells
  // along the strip are 1.6 % soft.
  const double beam = 0.004 / 3.0 + 0.004 * ei / (length * length) / (5.0 / 6.0 * 0.6e6 * 0.1);
  EXPECT_NEAR(linear_tip / beam, 1.0, 0.02);
  for (const double scale : {0.001, 0.1, 1.0, 10.0, 1000.0})
    for (const double load : {1.0, 1e-3, 1e-6, 1e-9}) {
      SCOPED_TRACE("lengths x " + num(scale) + ", load x " + num(load));
      temp_dir dir;
      dir.write("strip.inp", scaled_strip(n, scale, load, "FINITE_STRAIN", "*STATIC\n0.1, 1.0\n"));
      const auto r = run_program(
          {"strip.inp", "--static-nonlinear", "--trace-nonlinear", "trace.csv"}, dir.path());
      ASSERT_EQ(r.exit_code, 0) << r.out;
      for (const int iterations :
           iterations_per_increment(read_file(dir.path() / "trace.csv"), 10))
        EXPECT_LE(iterations, 4);
      const csv_table nodes(read_file(dir.path() / step_file("nodes", 10)));
      for (const int id : {n + 1, 2 * n + 2}) {
        const double tip = nodes.value(row_of(nodes, id), "uz") / (scale * length * load);
        EXPECT_NEAR(tip / linear_tip, 1.0, load < 1.0 ? 1e-4 : 1e-3) << id;
      }
    }
}

TEST(program_finite_shell, a_load_added_within_the_round_off_floor_is_still_solved_for) {
  // The strip held at its working load over the first increment; the
  // second adds a tip load of DELTA times it. The tolerance of 1e-12 puts the
  // first residual of the second increment above tol times the forces in
  // play but within 16 times the round-off floor, which a first iterate
  // never passes by: Newton corrects once, and the tip moves by the linear
  // answer to the added load (the working load stiffens the strip by 4e-6).
  const int n = 4;
  double linear_tip = 0.0; // at the working load
  {
    temp_dir dir;
    dir.write("linear.inp", scaled_strip(n, 1.0, 1.0, "LINEAR", "*STATIC\n1.0, 1.0\n"));
    const auto r = run_program({"linear.inp", "--static-linear"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const csv_table nodes(read_file(dir.path() / step_file("nodes", 1)));
    linear_tip = nodes.value(row_of(nodes, n + 1), "uz");
  }
  const double added = 1e-9;
  double tips[2] = {0.0, 0.0};
  for (const int k : {0, 1}) {
    std::string deck = scaled_strip(n, 1.0, 1.0, "FINITE_STRAIN", "*STATIC\n1.0, 2.0\n");
    // The working load held from t = 1 on, and the added load over t = 1..2.
    const std::string load = "*CLOAD\nTIP, 3, ";
    const std::size_t at = deck.find(load);
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = deck.find('\n', at + load.size());
    const std::string half = deck.substr(at + load.size(), end - at - load.size());
    deck.replace(at, end + 1 - at,
                 "*AMPLITUDE, NAME=HOLD\n0.0, 0.0, 1.0, 1.0, 2.0, 1.0\n"
                 "*AMPLITUDE, NAME=ADD\n0.0, 0.0, 1.0, 0.0, 2.0, 1.0\n"
                 "*CLOAD, AMPLITUDE=HOLD\nTIP, 3, " + half + "\n*CLOAD, AMPLITUDE=ADD\nTIP, 3, " +
                     num(k * added * std::stod(half)) + "\n");
    temp_dir dir;
    dir.write("strip.inp", deck);
    const auto r = run_program({"strip.inp", "--static-nonlinear", "--newton-tol", "1e-12",
                                "--trace-nonlinear", "trace.csv"},
                               dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_GE(iterations_per_increment(read_file(dir.path() / "trace.csv"), 2)[1], 2) << k;
    const csv_table nodes(read_file(dir.path() / step_file("nodes", 2)));
    tips[k] = nodes.value(row_of(nodes, n + 1), "uz");
  }
  EXPECT_NEAR((tips[1] - tips[0]) / (added * linear_tip), 1.0, 1e-4);
}

TEST(program_finite_shell, roll_up_at_a_thousandth_of_its_moment_bends_by_beam_theory) {
  // The example's moment 2 pi EI / L times 1e-3: the tip turns 2 pi 1e-3 and
  // rises M L^2 / 2 EI, each of the sixteen increments converging.
  temp_dir dir;
  dir.write("rollup.inp",
            strip(16, "*CLOAD\nTIP, 5, -0.02617993877991495\n") + "*STATIC\n0.0625, 1.0\n");
  const auto r = run_program({"rollup.inp", "--static-nonlinear"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const csv_table nodes(read_file(dir.path() / step_file("nodes", 16)));
  const double rise = 2.0 * pi * 1e-3 * length / 2.0;
  for (const int id : {17, 34})
    EXPECT_NEAR(nodes.value(row_of(nodes, id), "uz") / rise, 1.0, 1e-3) << id;
}

TEST(program_finite_shell, ramped_strip_in_newmark_keeps_the_small_strain_first_period) {
  // Density 1e-3 (0.1 mass a unit of area): the clamped strip's first period
  // is 2 pi / (1.875^2 sqrt(EI / m L^4)) = 0.257. The working tip load ramped
  // from rest over 0.9 leaves the tip's speed at its first minimum one period
  // in. The finite S4 (whose first steps carry a load of round-off size)
  // reaches it with the small-strain S4: the same period within 1 % and the
  // same tip path within 1 % of its largest deflection.
  const std::string step = "*DYNAMIC\n0.0018, 0.27\n";
  struct history {
    std::vector<double> time, deflection, speed;
  };
  std::vector<history> runs;
  for (const char* geometric : {"FINITE_STRAIN", "LINEAR"}) {
    SCOPED_TRACE(geometric);
    temp_dir dir;
    dir.write("strip.inp", scaled_strip(8, 1.0, 1.0, geometric, step, 1e-3, true));
    const auto r = run_program({"strip.inp", "--implicit-newmark-nonlinear"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const csv_table t(read_file(dir.path() / "history.csv"));
    history h;
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
      h.time.push_back(t.value(i, "time"));
      h.deflection.push_back(t.value(i, "max_displacement"));
      h.speed.push_back(t.value(i, "max_velocity"));
    }
    ASSERT_EQ(h.time.size(), 151u);
    runs.push_back(h);
  }
  // The first period: the first minimum of the speed past its rise, refined
  // by a parabola through its neighbours.
  const auto period = [](const history& h) {
    std::size_t k = 2;
    while (k + 1 < h.speed.size() && !(h.speed[k] <= h.speed[k - 1] && h.speed[k] < h.speed[k + 1]))
      ++k;
    const double a = h.speed[k - 1], b = h.speed[k], c = h.speed[k + 1];
    const double dt = h.time[k] - h.time[k - 1];
    return h.time[k] + 0.5 * dt * (a - c) / (a - 2.0 * b + c);
  };
  const double beam = 2.0 * pi / (1.875104 * 1.875104 * std::sqrt(ei / (1e-4 * std::pow(length, 4))));
  const double finite = period(runs[0]), small = period(runs[1]);
  EXPECT_NEAR(small / beam, 1.0, 0.03) << small;
  EXPECT_NEAR(finite / small, 1.0, 0.01) << finite;
  EXPECT_LT(small, runs[1].time.back());
  double peak = 0.0;
  for (const double d : runs[1].deflection) peak = std::fmax(peak, d);
  for (std::size_t i = 0; i < runs[1].time.size(); ++i)
    EXPECT_NEAR(runs[0].deflection[i], runs[1].deflection[i], 0.01 * peak) << runs[1].time[i];
}

} // namespace
