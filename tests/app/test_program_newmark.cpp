// The two Newmark runs of the program: completion block, output at every
// step, and the refusals that write nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/csv_table.hpp"
#include "support/program_runner.hpp"

namespace {

// One free equation of a C3D8 cube under a constant force, three steps.
const std::string cube_deck = "*NODE\n"
                              "1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n"
                              "5, 0, 0, 1\n6, 1, 0, 1\n7, 1, 1, 1\n8, 0, 1, 1\n"
                              "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
                              "*NSET, NSET=HELD\n1, 2, 3, 4, 5, 6, 8\n"
                              "*MATERIAL, NAME=MAT\n*DENSITY\n8.0\n*ELASTIC\n1000.0, 0.25\n"
                              "*SOLID SECTION, ELSET=CUBE, MATERIAL=MAT\n"
                              "*BOUNDARY\nHELD, 1, 3\n7, 2, 3\n*CLOAD\n7, 1, 2.0\n";

struct run_case {
  const char* option;
  const char* completed;
};

class program_newmark : public ::testing::TestWithParam<run_case> {};

TEST_P(program_newmark, run_prints_its_block_and_writes_every_step) {
  kor_test::temp_dir dir;
  dir.write("cube.inp", cube_deck + "*DYNAMIC\n0.1, 0.3\n");
  const auto r =
      kor_test::run_program({"cube.inp", GetParam().option, "--output-dir", "out"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string block = std::string(GetParam().completed) + "\n"
                                                                "  steps:            3\n"
                                                                "  time:       3.00000E-01\n"
                                                                "  iterations:";
  const std::size_t at = r.out.find(block);
  ASSERT_NE(at, std::string::npos) << r.out;
  const auto tail = kor_test::split_lines(r.out.substr(at + block.size() - 13));
  ASSERT_EQ(tail.size(), 4u) << r.out;
  EXPECT_GT(std::stoi(tail[0].substr(13)), 0);
  EXPECT_EQ(tail[1].substr(0, 13), "  residual:  ");
  EXPECT_EQ(tail[2], "[INFO] results written to out");
  EXPECT_EQ(tail[3], "[INFO] Korvane finalized");

  const std::filesystem::path out = dir.path() / "out";
  // The start and the three steps.
  EXPECT_EQ(kor_test::split_lines(kor_test::read_file(out / "history.csv")).size(), 5u);
  for (const char* stem : {"nodes_", "reactions_", "elements_", "result_"})
    for (int s = 0; s <= 3; ++s) {
      const std::string name = std::string(stem) + "0000000" + std::to_string(s) +
                               (std::string(stem) == "result_" ? ".vtu" : ".csv");
      EXPECT_TRUE(std::filesystem::exists(out / name)) << name;
    }
  EXPECT_TRUE(std::filesystem::exists(out / "results.pvd"));
}

INSTANTIATE_TEST_SUITE_P(
    runs, program_newmark,
    ::testing::Values(run_case{"--implicit-newmark", "Implicit Newmark run completed"},
                      run_case{"--implicit-newmark-nonlinear", "Nonlinear Newmark run completed"}),
    [](const auto& info) { return info.index == 0 ? "linear" : "nonlinear"; });

TEST(program_newmark_refusals, no_step_ends_with_their_error_and_no_files) {
  struct refusal {
    std::string deck;
    const char* option;
    const char* message;
  };
  const refusal cases[] = {
      {cube_deck, "--implicit-newmark", "implicit Newmark run requires a positive end time"},
      {cube_deck, "--implicit-newmark-nonlinear",
       "nonlinear Newmark run requires a positive end time"},
  };
  for (const auto& c : cases) {
    kor_test::temp_dir dir;
    dir.write("cube.inp", c.deck);
    const auto r = kor_test::run_program({"cube.inp", c.option, "--output-dir", "out"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("Korvane error code:     4000\nKorvane error: " + std::string(c.message)),
              std::string::npos)
        << r.out;
    // Refused before the first output point, or at the first step after it.
    const bool no_step = std::string(c.message).find("end time") != std::string::npos;
    if (no_step) {
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "history.csv"));
    }
  }
}

} // namespace

namespace {

TEST(program_newmark_free_flight, a_falling_block_follows_its_parabola_for_2000_steps) {
  // An aluminium cube of 10 mm, unsupported, under gravity: every node
  // falls g t^2 / 2 (19620 mm in 2 s) at the speed g t. The residual is
  // judged against the forces in play (the weight, 0.026 N), and a
  // correction that can no longer move u ends the step: 19620 mm from its
  // start the block carries stiffness x round-off of u as its residual.
  const double g = 9810.0, t = 2.0;
  kor_test::temp_dir dir;
  dir.write("fall.inp",
            "*NODE\n1, 0, 0, 0\n2, 10, 0, 0\n3, 10, 10, 0\n4, 0, 10, 0\n5, 0, 0, 10\n"
            "6, 10, 0, 10\n7, 10, 10, 10\n8, 0, 10, 10\n*ELEMENT, TYPE=C3D8, ELSET=CUBE\n"
            "1, 1, 2, 3, 4, 5, 6, 7, 8\n*MATERIAL, NAME=AL\n*DENSITY\n2.7e-9\n*ELASTIC\n"
            "70000.0, 0.33\n*SOLID SECTION, ELSET=CUBE, MATERIAL=AL\n*DLOAD\n"
            "CUBE, GRAV, 9810.0, 0.0, 0.0, -1.0\n*DYNAMIC\n0.001, 2.0\n");
  const auto r = kor_test::run_program(
      {"fall.inp", "--implicit-newmark-nonlinear", "--output-interval", "2000"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("steps:         2000"), std::string::npos) << r.out;
  const kor_test::csv_table nodes(kor_test::read_file(dir.path() / "nodes_00002000.csv"));
  ASSERT_EQ(nodes.rows.size(), 8u);
  const double drop = 0.5 * g * t * t;
  for (std::size_t i = 0; i < nodes.rows.size(); ++i) {
    EXPECT_NEAR(nodes.value(i, "uz"), -drop, 1e-9 * drop) << i;
    EXPECT_NEAR(nodes.value(i, "vz"), -g * t, 1e-9 * g * t) << i;
    // a = a0 (u - u_pred) with a0 = 4e6: the round-off of u, 4e-12 here.
    EXPECT_NEAR(nodes.value(i, "az"), -g, 1e-4 * g) << i;
    for (const char* c : {"ux", "uy"})
      EXPECT_NEAR(nodes.value(i, c), 0.0, 1e-9 * drop) << i << " " << c;
  }
}

} // namespace

namespace {

// A cantilever strip of four finite S4, 12 x 1, 0.1 thick, E 1.2e6, nu 0
// (EI = 100), density 1e-3, under a constant tip load P with P L^2 / EI = 2,
// set in suddenly at rest: it swings through large turns about its bent
// shape, its period about 0.26 s.
std::string swinging_strip(double dt, double end) {
  const int n = 4;
  std::string d = "*NODE\n";
  for (int row = 0; row < 2; ++row)
    for (int i = 0; i <= n; ++i)
      d += std::to_string(row * (n + 1) + i + 1) + ", " + std::to_string(12.0 * i / n) + ", " +
           std::to_string(row) + ".0, 0.0\n";
  d += "*ELEMENT, TYPE=S4, ELSET=STRIP\n";
  for (int e = 1; e <= n; ++e)
    d += std::to_string(e) + ", " + std::to_string(e) + ", " + std::to_string(e + 1) + ", " +
         std::to_string(n + e + 2) + ", " + std::to_string(n + e + 1) + "\n";
  return d + "*NSET, NSET=ROOT\n1, 6\n*NSET, NSET=TIP\n5, 10\n"
             "*MATERIAL, NAME=STRIP\n*DENSITY\n1.0e-3\n*ELASTIC\n1.2e6, 0.0\n"
             "*SHELL SECTION, ELSET=STRIP, MATERIAL=STRIP\n0.1\n*STEP\n*DYNAMIC\n" +
         std::to_string(dt) + ", " + std::to_string(end) +
         "\n*BOUNDARY\nROOT, 1, 6, 0.0\n*CLOAD\nTIP, 3, 0.6944444444\n"
         "*NONLINEAR CONTINUATION, SHELL_GEOMETRIC=FINITE_STRAIN\n*END STEP\n";
}

// The trapezoidal rule on a finite-rotation model keeps its energy only
// while the step resolves the motion. At 0.01 s the strip starts to make
// energy (left alone its kinetic energy climbs past 500 while the load can
// give about 13) and the guard stops it, with no cutback tried; at 0.002 s
// it swings a period keeping its energy to 1e-4.
TEST(program_newmark_energy, a_run_that_makes_energy_is_stopped_and_one_that_keeps_it_runs) {
  kor_test::temp_dir dir;
  dir.write("coarse.inp", swinging_strip(0.01, 0.6));
  const auto coarse = kor_test::run_program(
      {"coarse.inp", "--implicit-newmark-nonlinear", "--allow-cutback", "--output-dir", "a"},
      dir.path());
  EXPECT_EQ(coarse.exit_code, 1) << coarse.out;
  EXPECT_NE(coarse.out.find("Korvane error code:     4000"), std::string::npos) << coarse.out;
  const std::string said = "implicit Newmark energy balance fails at step ";
  const std::size_t at = coarse.out.find(said);
  ASSERT_NE(at, std::string::npos) << coarse.out;
  EXPECT_LT(std::stoi(coarse.out.substr(at + said.size())), 40) << coarse.out;
  for (const char* term : {": kinetic ", ", strain energy ", ", external work ", ", support work ",
                           ", damping work ", ", starting kinetic ", ", energy made "})
    EXPECT_NE(coarse.out.find(term, at), std::string::npos) << term;
  EXPECT_NE(coarse.out.find("  cutbacks:         0"), std::string::npos) << coarse.out;

  dir.write("fine.inp", swinging_strip(0.002, 0.3));
  const auto fine =
      kor_test::run_program({"fine.inp", "--implicit-newmark-nonlinear", "--output-dir", "b"},
                            dir.path());
  ASSERT_EQ(fine.exit_code, 0) << fine.out;
  const double share = kor_test::newmark_energy_made_share(fine.out);
  EXPECT_GE(share, 0.0) << fine.out;
  EXPECT_LT(share, 1e-4) << fine.out;
}

} // namespace

namespace {

// Steel of E 200000, nu 0.3, density 7.85e-9 with J2 plasticity from 250,
// hardening H = 2000 (450 at plastic strain 0.1) when plastic, in nx unit
// C3D8 along x on the symmetry planes x = 0, y = 0, z = 0, the end x = nx
// pulled by end mm in x over 1 s by a ramp in steps of dt.
std::string pulled_bar(int nx, double end, double dt, bool plastic) {
  std::string d = "*NODE\n";
  const char* yz[4] = {"0.0, 0.0", "1.0, 0.0", "1.0, 1.0", "0.0, 1.0"};
  for (int i = 0; i <= nx; ++i)
    for (int k = 0; k < 4; ++k)
      d += std::to_string(4 * i + k + 1) + ", " + std::to_string(i) + ".0, " + yz[k] + "\n";
  d += "*ELEMENT, TYPE=C3D8, ELSET=BAR\n";
  for (int e = 0; e < nx; ++e) {
    const int a = 4 * e;
    d += std::to_string(e + 1);
    for (const int n : {a + 1, a + 5, a + 6, a + 2, a + 4, a + 8, a + 7, a + 3})
      d += ", " + std::to_string(n);
    d += "\n";
  }
  std::string y0 = "*NSET, NSET=Y0\n", z0 = "*NSET, NSET=Z0\n";
  for (int i = 0; i <= nx; ++i) {
    y0 += std::to_string(4 * i + 1) + ", " + std::to_string(4 * i + 4) + "\n";
    z0 += std::to_string(4 * i + 1) + ", " + std::to_string(4 * i + 2) + "\n";
  }
  const int tip = 4 * nx + 1;
  return d + "*NSET, NSET=X0\n1, 2, 3, 4\n*NSET, NSET=TIP\n" + std::to_string(tip) + ", " +
         std::to_string(tip + 1) + ", " + std::to_string(tip + 2) + ", " +
         std::to_string(tip + 3) + "\n" + y0 + z0 +
         "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n200000.0, 0.3\n" +
         (plastic ? "*PLASTIC\n250.0, 0.0\n450.0, 0.1\n" : "") +
         "*SOLID SECTION, ELSET=BAR, MATERIAL=STEEL\n*AMPLITUDE, NAME=RAMP\n0.0, 0.0, 1.0, 1.0\n"
         "*BOUNDARY\nX0, 1, 1\nY0, 2, 2\nZ0, 3, 3\n*BOUNDARY, AMPLITUDE=RAMP\nTIP, 1, 1, " +
         std::to_string(end) + "\n*DYNAMIC\n" + std::to_string(dt) + ", 1.0\n";
}

double mean_column(const kor_test::csv_table& t, const char* column) {
  double sum = 0.0;
  for (std::size_t i = 0; i < t.rows.size(); ++i)
    sum += t.value(i, column);
  return sum / static_cast<double>(t.rows.size());
}

// Two J2 elements pulled 0.04 mm (strain 0.02) over 1 s: quasi-static, the
// stress is sigma_y + H (0.02 - sigma / E) = 290 / 1.01 = 287.13 in 10, 20
// or 40 steps, and the energy made stays below 1e-3 of the work: the
// supports' work takes the same end correction as the strain energy. The
// log names the largest energy of the run, the work of the pull: per unit
// volume sigma_y^2 / 2E + sigma_y de + Et de^2 / 2 over de = 0.02 - sigma_y
// / E past yield (Et = E H / (E + H)), on 2 mm^3, 10.384.
TEST(program_newmark_energy, a_quasi_static_plastic_pull_in_few_steps_makes_no_energy) {
  for (const int steps : {10, 20, 40}) {
    SCOPED_TRACE(steps);
    kor_test::temp_dir dir;
    dir.write("pull.inp", pulled_bar(2, 0.04, 1.0 / steps, true));
    const auto r = kor_test::run_program(
        {"pull.inp", "--implicit-newmark-nonlinear", "--output-interval",
         std::to_string(steps)},
        dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const double share = kor_test::newmark_energy_made_share(r.out);
    EXPECT_GE(share, 0.0) << r.out;
    EXPECT_LT(share, 1e-3) << r.out;
    const std::string of = " of ";
    const std::size_t line = r.out.find("energy balance: largest energy made ");
    ASSERT_NE(line, std::string::npos) << r.out;
    const double largest = std::stod(r.out.substr(r.out.find(of, line) + of.size()));
    const double et = 200000.0 * 2000.0 / 202000.0, de = 0.02 - 250.0 / 200000.0;
    const double work = 2.0 * (250.0 * 250.0 / 400000.0 + 250.0 * de + 0.5 * et * de * de);
    EXPECT_NEAR(largest / work, 1.0, 0.02) << r.out;
    const kor_test::csv_table elements(
        kor_test::read_file(dir.path() / kor_test::step_file("elements", steps)));
    ASSERT_EQ(elements.rows.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_NEAR(elements.value(i, "s11"), 290.0 / 1.01, 0.01) << i;
      EXPECT_NEAR(elements.value(i, "s22"), 0.0, 1e-3) << i;
    }
  }
}

// Linear Newmark of a J2 cube pulled 0.02 mm in 10 steps, past yield: the
// run is that of the elastic cube (stresses 200000 x 0.02 along the pull,
// none across), with one WARNING.
TEST(program_newmark_energy, linear_newmark_of_a_plastic_model_is_the_elastic_run) {
  kor_test::temp_dir dir;
  dir.write("plastic.inp", pulled_bar(1, 0.02, 0.1, true));
  dir.write("elastic.inp", pulled_bar(1, 0.02, 0.1, false));
  const auto p = kor_test::run_program(
      {"plastic.inp", "--implicit-newmark", "--output-interval", "10", "--output-dir", "p"},
      dir.path());
  const auto e = kor_test::run_program(
      {"elastic.inp", "--implicit-newmark", "--output-interval", "10", "--output-dir", "e"},
      dir.path());
  ASSERT_EQ(p.exit_code, 0) << p.out;
  ASSERT_EQ(e.exit_code, 0) << e.out;
  const std::string warning = "[WARNING] plasticity is not followed in a linear Newmark run: "
                              "material STEEL runs with its linear elastic law throughout\n";
  const std::size_t at = p.out.find(warning);
  EXPECT_NE(at, std::string::npos) << p.out;
  EXPECT_EQ(p.out.find("[WARNING]", at + 1), std::string::npos) << p.out;
  EXPECT_EQ(e.out.find("[WARNING]"), std::string::npos) << e.out;
  for (const char* stem : {"elements", "nodes", "reactions"})
    EXPECT_EQ(kor_test::read_file(dir.path() / "p" / kor_test::step_file(stem, 10)),
              kor_test::read_file(dir.path() / "e" / kor_test::step_file(stem, 10)))
        << stem;
  const kor_test::csv_table elements(
      kor_test::read_file(dir.path() / "p" / kor_test::step_file("elements", 10)));
  EXPECT_NEAR(mean_column(elements, "s11"), 200000.0 * 0.02, 1.0);
  EXPECT_NEAR(mean_column(elements, "s22"), 0.0, 1e-3);
  EXPECT_NEAR(mean_column(elements, "s33"), 0.0, 1e-3);
  EXPECT_EQ(mean_column(elements, "eqps"), 0.0);
}

} // namespace

namespace {

// A bent model: its deck with the step line given, and how to find the
// moment its held root takes: the reactions in x times the lever about the
// centre line along `lever` (2 y, 3 z) of the root nodes (x = 0).
struct bent_model {
  std::string mesh;
  int lever;
  double centre;
};

// The steel beam 100 x 10 x 10 of 20 x 1 x 4 C3D8 (four through the depth
// z), J2 from 250 with H = 1000, its root held and its tip face turned 0.24
// rad about y by a linear profile of ux, ramped over 1 s.
bent_model bent_beam() {
  const auto id = [](int i, int j, int k) { return 1 + i + 21 * (j + 2 * k); };
  std::string d = "*NODE\n";
  for (int k = 0; k <= 4; ++k)
    for (int j = 0; j <= 1; ++j)
      for (int i = 0; i <= 20; ++i)
        d += std::to_string(id(i, j, k)) + ", " + std::to_string(5.0 * i) + ", " +
             std::to_string(10.0 * j) + ", " + std::to_string(2.5 * k) + "\n";
  d += "*ELEMENT, TYPE=C3D8, ELSET=BEAM\n";
  int e = 0;
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 20; ++i) {
      d += std::to_string(++e);
      for (const int n : {id(i, 0, k), id(i + 1, 0, k), id(i + 1, 1, k), id(i, 1, k),
                          id(i, 0, k + 1), id(i + 1, 0, k + 1), id(i + 1, 1, k + 1),
                          id(i, 1, k + 1)})
        d += ", " + std::to_string(n);
      d += "\n";
    }
  d += "*NSET, NSET=ROOT\n";
  for (int k = 0; k <= 4; ++k)
    d += std::to_string(id(0, 0, k)) + ", " + std::to_string(id(0, 1, k)) + "\n";
  d += "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n200000.0, 0.3\n"
       "*PLASTIC\n250.0, 0.0\n450.0, 0.2\n*SOLID SECTION, ELSET=BEAM, MATERIAL=STEEL\n"
       "*AMPLITUDE, NAME=RAMP\n0.0, 0.0, 1.0, 1.0\n*BOUNDARY\nROOT, 1, 3\n"
       "*BOUNDARY, AMPLITUDE=RAMP\n";
  for (int k = 0; k <= 4; ++k)
    for (int j = 0; j <= 1; ++j)
      d += std::to_string(id(20, j, k)) + ", 1, 1, " + std::to_string(0.24 * (2.5 * k - 5.0)) +
           "\n";
  return {d, 3, 5.0};
}

// The strip 100 x 10 of ten S4 in a row, 1 thick, of the same steel, its
// root clamped and its tip turned 0.3 rad in its plane (ux = -+1.5 at its
// corners), ramped over 1 s.
bent_model bent_strip() {
  std::string d = "*NODE\n";
  for (int j = 0; j <= 1; ++j)
    for (int i = 0; i <= 10; ++i)
      d += std::to_string(1 + i + 11 * j) + ", " + std::to_string(10.0 * i) + ", " +
           std::to_string(10.0 * j) + ", 0.0\n";
  d += "*ELEMENT, TYPE=S4, ELSET=STRIP\n";
  for (int i = 0; i < 10; ++i)
    d += std::to_string(i + 1) + ", " + std::to_string(1 + i) + ", " + std::to_string(2 + i) +
         ", " + std::to_string(13 + i) + ", " + std::to_string(12 + i) + "\n";
  d += "*NSET, NSET=ROOT\n1, 12\n"
       "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n200000.0, 0.3\n"
       "*PLASTIC\n250.0, 0.0\n450.0, 0.2\n*SHELL SECTION, ELSET=STRIP, MATERIAL=STEEL\n1.0\n"
       "*AMPLITUDE, NAME=RAMP\n0.0, 0.0, 1.0, 1.0\n*BOUNDARY\nROOT, 1, 6\n"
       "*BOUNDARY, AMPLITUDE=RAMP\n11, 1, 1, 1.5\n22, 1, 1, -1.5\n";
  return {d, 2, 5.0};
}

// The moment the root takes about the centre line, from the step's files.
double root_moment(const std::filesystem::path& out, int step, const bent_model& m) {
  const kor_test::csv_table nodes(kor_test::read_file(out / kor_test::step_file("nodes", step)));
  const kor_test::csv_table reactions(
      kor_test::read_file(out / kor_test::step_file("reactions", step)));
  const char* lever = m.lever == 2 ? "y" : "z";
  double moment = 0.0;
  for (std::size_t r = 0; r < reactions.rows.size(); ++r) {
    const int id = static_cast<int>(reactions.value(r, "node_id"));
    const std::size_t n = static_cast<std::size_t>(id - 1); // node ids are 1..N in order
    if (std::fabs(nodes.value(n, "x")) > 1e-9) continue;
    moment += reactions.value(r, "reaction_ux") * (nodes.value(n, lever) - m.centre);
  }
  return moment;
}

int run_iterations(const std::string& out) {
  const std::string key = "  iterations:";
  const std::size_t at = out.find(key);
  return at == std::string::npos ? -1 : std::stoi(out.substr(at + key.size()));
}

// A beam bent past yield by a prescribed turn, and an S4 strip turned in
// its plane, in nonlinear Newmark with default options: every step
// converges as the static increment of the same size does (its prescribed
// increments enter the first iteration as their linear response), in about
// as many iterations, and the slow ramp leaves the root moment of the
// static run (the inertia of a mass this small over 1 s is nothing).
TEST(program_newmark_prescribed_turn, a_bent_beam_and_strip_converge_as_in_statics) {
  struct turn_case {
    const char* name;
    bent_model model;
    int steps;
  };
  for (const turn_case& c : {turn_case{"beam", bent_beam(), 10}, turn_case{"beam", bent_beam(), 50},
                             turn_case{"strip", bent_strip(), 100}}) {
    SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.steps));
    kor_test::temp_dir dir;
    const std::string dt = std::to_string(1.0 / c.steps);
    dir.write("static.inp", c.model.mesh + "*STATIC\n" + dt + ", 1.0\n");
    dir.write("dynamic.inp", c.model.mesh + "*DYNAMIC\n" + dt + ", 1.0\n");
    const auto s = kor_test::run_program({"static.inp", "--static-nonlinear", "--output-dir", "s"},
                                         dir.path());
    const auto d = kor_test::run_program({"dynamic.inp", "--implicit-newmark-nonlinear",
                                          "--output-dir", "d", "--output-interval",
                                          std::to_string(c.steps)},
                                         dir.path());
    ASSERT_EQ(s.exit_code, 0) << s.out;
    ASSERT_EQ(d.exit_code, 0) << d.out;
    EXPECT_LE(run_iterations(d.out), 2 * run_iterations(s.out)) << d.out;
    const double m_static = root_moment(dir.path() / "s", c.steps, c.model);
    const double m_dynamic = root_moment(dir.path() / "d", c.steps, c.model);
    EXPECT_GT(std::fabs(m_static), 1000.0);
    EXPECT_NEAR(m_dynamic / m_static, 1.0, 2e-3) << m_static << " " << m_dynamic;
    const kor_test::csv_table elements(
        kor_test::read_file(dir.path() / "d" / kor_test::step_file("elements", c.steps)));
    double eqps = 0.0;
    for (std::size_t i = 0; i < elements.rows.size(); ++i)
      eqps = std::fmax(eqps, elements.value(i, "eqps"));
    EXPECT_GT(eqps, 0.005); // bent far past yield
  }
}

// A Newmark step that does not converge names the option that lets it be
// cut, as a static increment does; with that option given it says nothing
// of it.
TEST(program_newmark_prescribed_turn, a_failed_step_names_allow_cutback) {
  kor_test::temp_dir dir;
  dir.write("beam.inp", bent_beam().mesh + "*DYNAMIC\n0.1, 1.0\n");
  const auto r = kor_test::run_program(
      {"beam.inp", "--implicit-newmark-nonlinear", "--max-newton", "1"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Korvane error: nonlinear Newmark Newton iteration did not converge; "
                       "--allow-cutback lets the step be cut\n"),
            std::string::npos)
      << r.out;
  const auto c = kor_test::run_program({"beam.inp", "--implicit-newmark-nonlinear", "--max-newton",
                                        "1", "--allow-cutback", "--max-cutback", "1"},
                                       dir.path());
  EXPECT_EQ(c.exit_code, 1);
  EXPECT_NE(c.out.find("Korvane error: nonlinear Newmark Newton iteration did not converge\n"),
            std::string::npos)
      << c.out;
}

} // namespace

namespace {

// An n x n x 1 C3D8 steel block of side a and height h pressed by 200 N
// on a 3 x 3 x 1 plate (1.5 a square, a / 5 thick, held at its bottom), mu
// 0.3, penalty 1e4: the press ramps up over 0.5 s, off to nothing at the
// release (the block springs back and leaves the plate) and back by 1.5 s,
// in Newmark steps of 0.1 s to 2 s.
std::string pressed_block(int n, double a, double h, double release = 1.0) {
  std::ostringstream d;
  d.precision(17);
  d << "*NODE\n";
  const auto grid = [&](int first, double x0, double z0, double side, double h, int m) {
    for (int k = 0; k <= 1; ++k)
      for (int j = 0; j <= m; ++j)
        for (int i = 0; i <= m; ++i)
          d << first + 1 + i + (m + 1) * (j + (m + 1) * k) << ", " << x0 + side * i / m << ", "
            << x0 + side * j / m << ", " << z0 + h * k << "\n";
  };
  grid(0, -0.75 * a, -0.2 * a, 1.5 * a, 0.2 * a, 3);
  grid(1000, -0.5 * a, 0.0, a, h, n);
  const auto elements = [&](const char* name, int first_node, int first, int m) {
    d << "*ELEMENT, TYPE=C3D8, ELSET=" << name << "\n";
    const auto id = [&](int i, int j, int k) {
      return first_node + 1 + i + (m + 1) * (j + (m + 1) * k);
    };
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i)
        d << ++first << ", " << id(i, j, 0) << ", " << id(i + 1, j, 0) << ", "
          << id(i + 1, j + 1, 0) << ", " << id(i, j + 1, 0) << ", " << id(i, j, 1) << ", "
          << id(i + 1, j, 1) << ", " << id(i + 1, j + 1, 1) << ", " << id(i, j + 1, 1) << "\n";
  };
  elements("PLATE", 0, 0, 3);
  elements("BLOCK", 1000, 100, n);
  d << "*NSET, NSET=PLATE_BOTTOM, GENERATE\n1, 16, 1\n"
       "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n"
       "*SOLID SECTION, ELSET=PLATE, MATERIAL=STEEL\n*SOLID SECTION, ELSET=BLOCK, MATERIAL=STEEL\n"
       "*SURFACE, NAME=BLOCK_BASE\nBLOCK, S1\n*SURFACE, NAME=PLATE_TOP\nPLATE, S2\n"
       "*SURFACE INTERACTION, NAME=ROUGH\n*FRICTION\n0.3\n"
       "*CONTACT PAIR, INTERACTION=ROUGH, PENALTY=1.0e4\nBLOCK_BASE, PLATE_TOP\n"
       "*AMPLITUDE, NAME=PRESS\n0.0, 0.0, 0.5, 1.0, "
    << release
    << ", 0.0, 1.5, 1.0, 2.0, 1.0\n"
       "*BOUNDARY\nPLATE_BOTTOM, 1, 3\n*CLOAD, AMPLITUDE=PRESS\n";
  const int top = 1000 + (n + 1) * (n + 1);
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const double wi = i == 0 || i == n ? 0.5 : 1.0, wj = j == 0 || j == n ? 0.5 : 1.0;
      d << top + 1 + i + (n + 1) * j << ", 3, " << -200.0 * wi * wj / (n * n) << "\n";
    }
  d << "*DYNAMIC\n0.1, 2.0\n";
  return d.str();
}

// The pressed blocks, lifted off and set back, converge in every step with
// default options: at the step that unloads them the forces in play are
// those of a body at rest, and the residual of the contact's penalty
// pressure, formed from the positions of the facets, keeps the round-off of
// a gap, which the test allows for as it does the elements'. Set back, the
// plate's supports carry the press again.
// The press deck run in nonlinear Newmark with default options, its last
// step written, and the vertical force the plate's supports carry there.
struct set_back_run {
  int exit_code = -1;
  std::string out;
  double carried = 0.0;
};
set_back_run run_set_back(const kor_test::temp_dir& dir, const std::string& deck) {
  dir.write("press.inp", deck);
  const auto r = kor_test::run_program({"press.inp", "--implicit-newmark-nonlinear",
                                        "--output-dir", "out", "--output-interval", "20"},
                                       dir.path());
  set_back_run run{r.exit_code, r.out, 0.0};
  if (r.exit_code != 0) return run;
  const kor_test::csv_table reactions(
      kor_test::read_file(dir.path() / "out" / kor_test::step_file("reactions", 20)));
  for (std::size_t i = 0; i < reactions.rows.size(); ++i)
    if (reactions.value(i, "node_id") <= 16.0) run.carried += reactions.value(i, "reaction_uz");
  return run;
}

TEST(program_newmark_contact, pressed_blocks_lifted_off_and_set_back_converge) {
  for (const int n : {2, 4}) {
    SCOPED_TRACE(n);
    kor_test::temp_dir dir;
    const set_back_run r = run_set_back(dir, pressed_block(n, 10.0, 5.0));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NEAR(r.carried, 200.0, 1e-3 * 200.0);
  }
}

// A lone 2 mm cube released at 0.9 or 1.1 s, where its undamped rocking on
// the plate throws it clear: the step that opens the contact books the
// energy its springs held, not their mean force over the jump, and the
// step that sets it down, where only its inertia resists, carries it no
// deeper than its master can see, so that the contact takes it. Set back
// it rests on the plate, whose supports carry the press.
TEST(program_newmark_contact, a_lone_cube_thrown_clear_on_release_is_set_back_on_the_plate) {
  for (const double release : {0.9, 1.1}) {
    SCOPED_TRACE(release);
    kor_test::temp_dir dir;
    const set_back_run r = run_set_back(dir, pressed_block(1, 2.0, 2.0, release));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NEAR(r.carried, 200.0, 1e-3 * 200.0);
    // 200 N on penalty 1e4 over 4 mm^2 presses it 5e-3 mm into the plate.
    const kor_test::csv_table nodes(
        kor_test::read_file(dir.path() / "out" / kor_test::step_file("nodes", 20)));
    for (std::size_t i = 0; i < nodes.rows.size(); ++i)
      if (nodes.value(i, "node_id") > 1000.0 && nodes.value(i, "node_id") <= 1004.0)
        EXPECT_NEAR(nodes.value(i, "uz"), -5e-3, 2e-3) << nodes.value(i, "node_id");
  }
}

// A 2 mm cube let fall 1 mm onto the plate (gravity 1e6 mm/s^2, a soft
// penalty 1e2) at a step of 1e-4 s, too long for the impact: the step that
// opens the contact throws the cube off faster than it came, which is
// energy the contact made, not the spring's own (the release above, whose
// press takes the same back, is not): the run stops naming contact. At a
// step of 5e-6 s the bounce keeps its energy and the run completes.
TEST(program_newmark_contact, a_cube_thrown_off_faster_than_it_fell_stops_naming_contact) {
  for (const double dt : {1e-4, 5e-6}) {
    SCOPED_TRACE(dt);
    std::string deck = pressed_block(1, 2.0, 2.0);
    // Lifted 1 mm, no press, falling under gravity on a soft penalty.
    std::ostringstream d;
    d.precision(17);
    std::istringstream in(deck);
    std::string line;
    bool nodes = false, dropped = false;
    while (std::getline(in, line)) {
      if (line.rfind("*", 0) == 0) {
        nodes = line == "*NODE";
        // The press and the friction go, with their data lines.
        dropped = line.rfind("*CLOAD", 0) == 0 || line.rfind("*AMPLITUDE", 0) == 0 ||
                  line.rfind("*SURFACE INTERACTION", 0) == 0 || line == "*FRICTION";
        if (dropped) continue;
        if (line.rfind("*DYNAMIC", 0) == 0) {
          d << "*DLOAD\nBLOCK, GRAV, 1.0e6, 0.0, 0.0, -1.0\n" << line << "\n" << dt << ", 4e-3\n";
          break;
        }
        if (line.rfind("*CONTACT PAIR", 0) == 0) line = "*CONTACT PAIR, PENALTY=1.0e2";
      } else if (dropped) {
        continue;
      } else if (nodes) {
        int id = 0;
        double x = 0, y = 0, z = 0;
        char c = 0;
        std::istringstream f(line);
        f >> id >> c >> x >> c >> y >> c >> z;
        if (id > 1000) z += 1.0;
        d << id << ", " << x << ", " << y << ", " << z << "\n";
        continue;
      }
      d << line << "\n";
    }
    kor_test::temp_dir dir;
    dir.write("drop.inp", d.str());
    const auto r = kor_test::run_program({"drop.inp", "--implicit-newmark-nonlinear"}, dir.path());
    if (dt > 1e-5) {
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_NE(r.out.find("contact forces made"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.out;
    }
  }
}

// A 10 mm cube on rollers whose far face is moved by a prescribed value
// present from the start (no amplitude): the run writes that jump into u
// before its first step, the points still unstrained. The supports put the
// jump's strain energy in, and the first step starts from the jumped state;
// booked so, sound runs pass: yielding at once (0.05 mm, twice the yield
// strain's stretch) or elastic, at a fine step or a coarser one, and a jump
// of 1e-4 mm that the round-off of its forces once stopped in linear
// Newmark.
TEST(program_newmark_energy, a_prescribed_jump_present_from_the_start_passes) {
  struct jump_case {
    const char* name;
    bool plastic;
    double jump, dt;
    const char* analysis;
  };
  const jump_case cases[] = {
      {"plastic, fine step", true, 0.05, 1e-7, "--implicit-newmark-nonlinear"},
      {"plastic, coarser step", true, 0.05, 1e-6, "--implicit-newmark-nonlinear"},
      {"elastic", false, 0.05, 1e-6, "--implicit-newmark-nonlinear"},
      {"elastic, tiny, linear", false, 1e-4, 1e-6, "--implicit-newmark"},
  };
  for (const jump_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream d;
    d << "*NODE\n1, 0, 0, 0\n2, 0, 10, 0\n3, 0, 10, 10\n4, 0, 0, 10\n"
         "5, 10, 0, 0\n6, 10, 10, 0\n7, 10, 10, 10\n8, 10, 0, 10\n"
         "*ELEMENT, TYPE=C3D8, ELSET=B\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
         "*NSET, NSET=X0\n1, 2, 3, 4\n*NSET, NSET=X1\n5, 6, 7, 8\n"
         "*NSET, NSET=Y0\n1, 4, 5, 8\n*NSET, NSET=Z0\n1, 2, 5, 6\n"
         "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n"
      << (c.plastic ? "*PLASTIC\n250.0, 0.0\n" : "")
      << "*SOLID SECTION, ELSET=B, MATERIAL=STEEL\n"
         "*BOUNDARY\nX0, 1, 1, 0.0\nY0, 2, 2, 0.0\nZ0, 3, 3, 0.0\n"
         "*BOUNDARY\nX1, 1, 1, "
      << c.jump << "\n*DYNAMIC\n" << c.dt << ", 2e-5\n";
    kor_test::temp_dir dir;
    dir.write("jump.inp", d.str());
    const auto r = kor_test::run_program({"jump.inp", c.analysis}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
  }
}

} // namespace
