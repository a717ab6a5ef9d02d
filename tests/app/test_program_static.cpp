// The linear static run of the program: completion block, its one output
// point, and the linear-solver choice of the command line.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/static_decks.hpp"
#include "support/csv_table.hpp"
#include "support/program_runner.hpp"

namespace {

using kor_test::prism;

// A clamped C3D8 prism with an oblique tip load.
std::string cantilever_deck() {
  prism p;
  p.nx = 3;
  std::string d = p.deck() + "*BOUNDARY\nX0, 1, 3\n*CLOAD\n";
  // Each tip node gets 0.25 along y and 1.0 along x, which bends and stretches the prism at once.
  for (int id : p.tip_nodes())
    d += std::to_string(id) + ", 2, 0.25\n" + std::to_string(id) + ", 1, 1.0\n";
  return d;
}

// ux, uy, uz of every row of a node table.
std::vector<double> displacements(const std::filesystem::path& file) {
  // Returns one flat list, three values per node in table order, so two runs of the same deck can
  // be compared entry by entry.
  std::vector<double> u;
  const auto lines = kor_test::split_lines(kor_test::read_file(file));
  // Row 0 is the header.
  for (std::size_t r = 1; r < lines.size(); ++r) {
    std::size_t pos = 0;
    // Fields count from 1 here: the id and three coordinates come first, so 5, 6 and 7 are the
    // displacements. A row needs at least seven fields. If the seventh is the last, find returns
    // npos, substr takes the rest of the line, and the wrapped pos is not used again.
    for (int field = 1; field <= 7; ++field) {
      const std::size_t next = lines[r].find(',', pos);
      if (field >= 5) u.push_back(std::stod(lines[r].substr(pos, next - pos)));
      pos = next + 1;
    }
  }
  return u;
}

TEST(program_static, static_linear_run_prints_its_block_and_writes_one_output_point) {
  kor_test::temp_dir dir;
  dir.write("beam.inp", cantilever_deck());
  const auto r =
      kor_test::run_program({"beam.inp", "--static-linear", "--output-dir", "out"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Ends in the middle of the iteration line, because the count behind it is not fixed.
  const std::string block = "[INFO] static linear solve completed\n"
                            "Static linear solve completed\n"
                            "  steps:           1\n"
                            "  time:      0.00000E+00\n"
                            "  solver:   cg\n"
                            "  iter:     ";
  const std::size_t at = r.out.find(block);
  ASSERT_NE(at, std::string::npos) << r.out;
  // Steps back over the 12 characters of "  iter:     ", so that tail[0] is the whole iteration
  // line and its number starts at column 12.
  const auto tail = kor_test::split_lines(r.out.substr(at + block.size() - 12));
  // Iterations, residual, results line and closing line: nothing else may follow the block.
  ASSERT_EQ(tail.size(), 4u) << r.out;
  EXPECT_GT(std::stoi(tail[0].substr(12)), 0);
  EXPECT_EQ(tail[1].substr(0, 12), "  residual: ");
  EXPECT_LT(std::stod(tail[1].substr(12)), 1e-8);
  // The console names where the results went.
  EXPECT_EQ(tail[2], "[INFO] results written to out");
  EXPECT_EQ(tail[3], "[INFO] Korvane finalized");
  for (const char* f : {"nodes_00000001.csv", "reactions_00000001.csv", "elements_00000001.csv",
                        "result_00000001.vtu", "results.pvd", "history.csv"})
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / f)) << f;
  // Unlike an explicit run, the static run writes no point for the unloaded start.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "nodes_00000000.csv"));

  // The synonym runs the same solve; interval 0 writes nothing.
  kor_test::temp_dir quiet;
  // A directory of its own, so that files of the first run cannot be mistaken for output of this
  // one.
  quiet.write("beam.inp", cantilever_deck());
  const auto q = kor_test::run_program(
      {"beam.inp", "--implicit-linear", "--output-dir", "out", "--output-interval", "0"},
      quiet.path());
  ASSERT_EQ(q.exit_code, 0) << q.out;
  EXPECT_NE(q.out.find("Static linear solve completed\n"), std::string::npos);
  // With nothing written, the console must not claim any results either.
  EXPECT_EQ(q.out.find("results written to"), std::string::npos) << q.out;
  EXPECT_FALSE(std::filesystem::exists(quiet.path() / "out" / "history.csv"));
  EXPECT_FALSE(std::filesystem::exists(quiet.path() / "out" / "nodes_00000001.csv"));
}

TEST(program_static, every_linear_solver_option_gives_the_same_displacements) {
  std::vector<double> reference;
  // The dense solver goes first because its result becomes the reference for the three iterative
  // ones.
  for (const char* method : {"dense", "cg", "bicgstab", "gmres"}) {
    kor_test::temp_dir dir;
    dir.write("beam.inp", cantilever_deck());
    const auto r = kor_test::run_program({"beam.inp", "--static-linear", "--linear-solver", method},
                                         dir.path());
    ASSERT_EQ(r.exit_code, 0) << method << "\n" << r.out;
    // No --output-dir is given, so the table lies in the working directory.
    const auto u = displacements(dir.path() / "nodes_00000001.csv");
    ASSERT_FALSE(u.empty());
    if (reference.empty()) {
      reference = u;
      continue;
    }
    ASSERT_EQ(u.size(), reference.size());
    // The largest displacement sets the scale of the tolerance. A bound relative to each entry
    // would be far too strict for entries close to zero.
    double top = 0.0;
    for (double x : reference)
      top = std::max(top, std::abs(x));
    // If all displacements were zero the tolerance would be zero too, and four solvers returning
    // nothing but zeros would agree.
    ASSERT_GT(top, 0.0);
    for (std::size_t i = 0; i < u.size(); ++i)
      EXPECT_NEAR(u[i], reference[i], 1e-8 * top) << method << " entry " << i;
  }
}

// Every node of the prism lies behind a plane z = 100: enforced, its penalty
// would throw the prism about. A linear solve takes fcontact as it stands
// (nothing yet) and adds no stiffness, so the displacements are those without
// contact, and it says so once.
TEST(program_static, contact_enters_a_linear_solve_as_it_stands_with_one_warning) {
  const std::string contact = "*SURFACE, NAME=LID, TYPE=ANALYTICAL\nPLANE, 0, 0, 1, 100\n"
                              "*CONTACT PAIR, SLAVE=ALL, MASTER=LID, PENALTY=1.0e6\n";
  std::vector<double> u[2];
  // The pass without contact comes first and fills u[0]; the second adds the plane and the pair to
  // the same deck.
  for (int with = 0; with < 2; ++with) {
    kor_test::temp_dir dir;
    dir.write("beam.inp", cantilever_deck() + (with ? contact : ""));
    const auto r = kor_test::run_program({"beam.inp", "--static-linear"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string warning = "[WARNING] contact is not enforced in a linear static solve: the "
                                "contact forces enter as they stand, without contact stiffness\n";
    const std::size_t at = r.out.find(warning);
    // The warning must appear with contact and must be missing without it.
    EXPECT_EQ(at != std::string::npos, with == 1) << r.out;
    if (at != std::string::npos) {
      // Looks for any further warning after the first, not just a repetition of the same text.
      EXPECT_EQ(r.out.find("[WARNING]", at + 1), std::string::npos) << r.out;
    }
    u[with] = displacements(dir.path() / "nodes_00000001.csv");
  }
  // Two empty lists would also compare equal.
  ASSERT_FALSE(u[0].empty());
  // Exact equality, with no tolerance: the contact adds zero forces and no stiffness, so the
  // solver gets the same numbers in both passes.
  EXPECT_EQ(u[1], u[0]);
}

// The shipped cantilever (297 equations) under GMRES with each
// preconditioner gives the displacements of dense elimination.
TEST(program_static, gmres_solves_the_shipped_cantilever_with_every_preconditioner) {
  const std::string deck =
      kor_test::read_file(std::filesystem::path(KOR_SOURCE_DIR) / "examples" / "cantilever.inp");
  std::vector<double> reference;
  // Kept outside the loop, since the scale is taken once from the dense reference and used for
  // every later pass.
  double top = 0.0;
  for (const char* precond : {"", "none", "jacobi", "gs", "ilu0"}) {
    kor_test::temp_dir dir;
    dir.write("cantilever.inp", deck);
    // The pass without a preconditioner name is the dense one and gets no --linear-precond; the
    // named ones all run GMRES.
    std::vector<std::string> args = {"cantilever.inp", "--static-linear", "--linear-solver",
                                     *precond == 0 ? "dense" : "gmres"};
    if (*precond != 0) {
      args.push_back("--linear-precond");
      args.push_back(precond);
    }
    const auto r = kor_test::run_program(args, dir.path());
    ASSERT_EQ(r.exit_code, 0) << precond << "\n" << r.out;
    const auto u = displacements(dir.path() / "nodes_00000001.csv");
    ASSERT_FALSE(u.empty());
    if (reference.empty()) {
      reference = u;
      for (double x : reference)
        top = std::max(top, std::abs(x));
      ASSERT_GT(top, 0.0);
      continue;
    }
    ASSERT_EQ(u.size(), reference.size());
    // Asserted rather than expected, so that a wrong solution stops at its first entry instead of
    // reporting hundreds.
    for (std::size_t i = 0; i < u.size(); ++i)
      ASSERT_NEAR(u[i], reference[i], 1e-8 * top) << precond << " entry " << i;
  }
}

// One 10 mm C3D8 on symmetry rollers pulled by 400 MPa, of a stress-dependent
// elastic material whose *ELASTIC modulus is its tensile one: the linear solve
// is the elastic bar with its *ELASTIC constants (and says so), as the
// nonlinear run, whose modulus follows the tension, is.
TEST(program_static, linear_solve_of_a_stress_dependent_bar_is_its_elastic_bar) {
  // The four loads of 10000 N on the 10 x 10 end face make the 400 MPa. The supports only hold the
  // symmetry planes, so the sides are free to contract.
  const std::string deck = "*NODE\n"
                           "1, 0., 0., 0.\n2, 10., 0., 0.\n3, 10., 10., 0.\n4, 0., 10., 0.\n"
                           "5, 0., 0., 10.\n6, 10., 0., 10.\n7, 10., 10., 10.\n8, 0., 10., 10.\n"
                           "*ELEMENT, TYPE=C3D8, ELSET=BAR\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
                           "*MATERIAL, NAME=SOIL\n*ELASTIC\n210000., 0.3\n"
                           "*STRESS DEPENDENT ELASTICITY\n210000., 50000., 0., 0.3\n"
                           "*SOLID SECTION, ELSET=BAR, MATERIAL=SOIL\n"
                           "*BOUNDARY\n1, 1, 3\n4, 1, 1\n4, 3, 3\n5, 1, 2\n8, 1, 1\n2, 2, 3\n"
                           "6, 2, 2\n3, 3, 3\n"
                           "*CLOAD\n2, 1, 10000.\n3, 1, 10000.\n6, 1, 10000.\n7, 1, 10000.\n"
                           "*STATIC\n1., 1.\n";
  // Stress over modulus times length: 400 / 210000 x 10 is about 0.01905 mm.
  const double ux = 400.0 / 210000.0 * 10.0;
  for (const char* analysis : {"--static-linear", "--static-nonlinear"}) {
    SCOPED_TRACE(analysis);
    kor_test::temp_dir dir;
    dir.write("bar.inp", deck);
    const auto r = kor_test::run_program({"bar.inp", analysis, "--output-dir", "out"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // Character 9 is the first after "--static-": l for linear, n for nonlinear.
    const bool linear = analysis[9] == 'l';
    // The whole find comparison is matched against the flag, so the nonlinear run fails if it
    // prints this warning.
    EXPECT_EQ(r.out.find("[WARNING] stress-dependent elasticity is not followed in a linear "
                         "solve: material SOIL is recovered with its linear elastic law\n") !=
                  std::string::npos,
              linear)
        << r.out;
    const kor_test::csv_table nodes(kor_test::read_file(dir.path() / "out" / "nodes_00000001.csv"));
    // Table rows count from 0. These four nodes form the loaded face at x = 10, and all must move
    // by the same amount.
    for (std::size_t n : {1, 2, 5, 6}) // nodes 2, 3, 6, 7
      EXPECT_NEAR(nodes.value(n, "ux"), ux, 1e-9) << "node row " << n;
    const kor_test::csv_table elements(
        kor_test::read_file(dir.path() / "out" / "elements_00000001.csv"));
    EXPECT_NEAR(elements.value(0, "s11"), 400.0, 1e-6);
    // No stress across the bar: the rollers must not hinder its lateral contraction.
    EXPECT_NEAR(elements.value(0, "s22"), 0.0, 1e-6);
  }
}

} // namespace
