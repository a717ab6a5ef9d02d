// The two buckling paths of the program: the Euler column check of
// "--buckling" and the deck's buckling step, with their console blocks, files
// and error reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/static_decks.hpp"
#include "support/program_runner.hpp"

namespace {

namespace fs = std::filesystem;
using kor_test::read_file;
using kor_test::run_program;
using kor_test::split_lines;
using kor_test::temp_dir;

const std::string head = "[INFO] Korvane initialized\nKorvane 0.6.4\n";
const std::string final_line = "[INFO] Korvane finalized\n";

std::string column(const std::string& data) {
  return "*BUCKLING COLUMN\n" + data + "\n";
}

TEST(program_buckling, column_check_prints_its_block_and_writes_into_the_working_directory) {
  temp_dir dir;
  dir.write("column.txt", column("1.0, 1.0, 1.0, 2, 1.0"));
  const auto r = run_program({"column.txt", "--buckling"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // No model summary; 2 elements: 9.94 against pi^2.
  const std::string block = "Buckling solve completed\n"
                            "  euler pcr:  9.86960E+00\n"
                            "  mode 1:     9.94";
  EXPECT_EQ(r.out.substr(0, head.size() + block.size()), head + block) << r.out;
  const auto lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 9u) << r.out;
  EXPECT_EQ(lines[5].substr(0, 13), "  residual:  ");
  EXPECT_EQ(lines[6].substr(0, 15), "  rel error:  7");
  EXPECT_EQ(lines[7], "[INFO] results written to .");
  EXPECT_EQ(lines[8], "[INFO] Korvane finalized");
  EXPECT_EQ(split_lines(read_file(dir.path() / "buckling_summary.csv")).size(), 13u);
  EXPECT_EQ(split_lines(read_file(dir.path() / "buckling_mode_1.csv")).size(), 4u);
}

TEST(program_buckling, column_check_writes_into_the_output_directory_option) {
  temp_dir dir;
  dir.write("column.txt", column("1.0, 1.0, 1.0, 8 /"));
  const auto r = run_program({"column.txt", "--buckling", "--output-dir", "res/col"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(fs::exists(dir.path() / "res" / "col" / "buckling_summary.csv"));
  EXPECT_EQ(split_lines(read_file(dir.path() / "res" / "col" / "buckling_mode_1.csv")).size(), 10u);
  EXPECT_FALSE(fs::exists(dir.path() / "buckling_summary.csv"));
}

TEST(program_buckling, bad_column_files_end_in_the_error_report_without_files) {
  struct bad_case {
    const char* file; // nullptr: no file at all
    const char* message;
  };
  const bad_case cases[] = {
      {nullptr, "failed to open Euler buckling input"},
      {"1.0, 1.0, 1.0, 8", "failed to parse Euler buckling data"},
      {"1.0, 1.0, 1.0, 65, 1.0", "Euler buckling element count is too large"},
  };
  for (const bad_case& c : cases) {
    temp_dir dir;
    if (c.file != nullptr) dir.write("column.txt", column(c.file));
    const auto r = run_program({"column.txt", "--buckling"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(r.out, head + "Korvane error code:     1000\nKorvane error: " + c.message + "\n" +
                         final_line);
    EXPECT_FALSE(fs::exists(dir.path() / "buckling_summary.csv"));
  }
}

const std::string cube = "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n"
                         "5, 0, 0, 1\n6, 1, 0, 1\n7, 1, 1, 1\n8, 0, 1, 1\n"
                         "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
                         "*NSET, NSET=BASE\n1, 2, 3, 4\n"
                         "*MATERIAL, NAME=SOFT\n*DENSITY\n1.0\n*ELASTIC\n1.0, 0.0\n"
                         "*SOLID SECTION, ELSET=CUBE, MATERIAL=SOFT\n*BOUNDARY\nBASE, 1, 3\n";

TEST(program_buckling, deck_buckling_step_runs_whatever_the_mode_option) {
  // --buckling too: a deck with model keywords is a deck, not a column file.
  for (const char* option : {"--run", "--buckling"}) {
    SCOPED_TRACE(option);
    temp_dir dir;
    dir.write("cube.inp", cube + "*BUCKLING\n2\n*BUCKLING GEOMETRIC LINE\n"
                                 "1, 5, 0.01\n2, 6, 0.01\n3, 7, 0.01\n4, 8, 0.01\n");
    const auto r = run_program({"cube.inp", option, "--output-dir", "out"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string block = "Generic buckling solve completed\n"
                              "  modes:           2\n"
                              "  mode 1:    4.16667E+00\n"
                              "  residual: ";
    EXPECT_NE(r.out.find(block), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Run completed"), std::string::npos);
    EXPECT_EQ(split_lines(read_file(dir.path() / "out" / "buckling_summary.csv")).size(), 3u);
    EXPECT_EQ(split_lines(read_file(dir.path() / "out" / "buckling_modes.csv")).size(), 49u);
  }
}

// Eight unknowns carry the members' geometric stiffness (two transverse
// ones at each top node): five modes are what is asked for, twenty are more
// than there are, and the warning says so with both counts.
TEST(program_buckling, the_modes_asked_for_are_computed_or_the_shortfall_is_warned) {
  const std::string members = "*BUCKLING GEOMETRIC LINE\n1, 5, 0.01\n2, 6, 0.01\n3, 7, 0.01\n"
                              "4, 8, 0.01\n";
  struct mode_case {
    int asked;
    int computed;
    const char* warning; // nullptr: none
  };
  const mode_case cases[] = {
      {5, 5, nullptr},
      {20, 8,
       "[WARNING] buckling computed 8 modes of the 20 the deck asks for: the model has 8 "
       "unknowns with geometric stiffness\n"},
  };
  for (const mode_case& c : cases) {
    temp_dir dir;
    dir.write("cube.inp", cube + "*BUCKLING\n" + std::to_string(c.asked) + "\n" + members);
    const auto r = run_program({"cube.inp", "--output-dir", "out"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string count = std::to_string(c.computed);
    EXPECT_NE(r.out.find("  modes:    " + std::string(8 - count.size(), ' ') + count + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("[WARNING]") == std::string::npos, c.warning == nullptr) << r.out;
    if (c.warning != nullptr) EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
    // A header, then one row per mode and equation (24 of them).
    EXPECT_EQ(split_lines(read_file(dir.path() / "out" / "buckling_modes.csv")).size(),
              1u + 24u * static_cast<unsigned>(c.computed));
  }
}

TEST(program_buckling, preload_figures_are_printed_after_a_preload) {
  temp_dir dir;
  dir.write("cube.inp", cube + "*STATIC\n1.0, 1.0\n*CLOAD\n5, 3, -0.0025\n6, 3, -0.0025\n"
                               "7, 3, -0.0025\n8, 3, -0.0025\n*BUCKLING\n"
                               "*BUCKLING GEOMETRIC LINE, PRELOAD\n"
                               "1, 5, 1.0\n2, 6, 1.0\n3, 7, 1.0\n4, 8, 1.0\n");
  const auto r = run_program({"cube.inp"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::size_t at = r.out.find("Generic buckling solve completed\n"
                                    "Buckling preload static solve completed\n"
                                    "  preload iter:");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  preload residual:", at), std::string::npos);
  EXPECT_NE(r.out.find("  mode 1:    4.1666", at), std::string::npos) << r.out;
}

// The preload is a linear solve: contact on every node (all behind a plane
// z = 10) enters as it stands, with one warning, and the factor is the one
// without contact.
TEST(program_buckling, contact_enters_the_preload_as_it_stands_with_one_warning) {
  temp_dir dir;
  dir.write("cube.inp", cube + "*SURFACE, NAME=LID, TYPE=ANALYTICAL\nPLANE, 0, 0, 1, 10\n"
                               "*CONTACT PAIR, SLAVE=ALL, MASTER=LID, PENALTY=1.0e3\n"
                               "*STATIC\n1.0, 1.0\n*CLOAD\n5, 3, -0.0025\n6, 3, -0.0025\n"
                               "7, 3, -0.0025\n8, 3, -0.0025\n*BUCKLING\n"
                               "*BUCKLING GEOMETRIC LINE, PRELOAD\n"
                               "1, 5, 1.0\n2, 6, 1.0\n3, 7, 1.0\n4, 8, 1.0\n");
  const auto r = run_program({"cube.inp"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string warning = "[WARNING] contact is not enforced in a linear static solve";
  const std::size_t at = r.out.find(warning);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[WARNING]", at + 1), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  mode 1:    4.1666"), std::string::npos) << r.out;
}

TEST(program_buckling, buckling_step_without_geometric_data_is_an_input_error) {
  temp_dir dir;
  dir.write("cube.inp", cube + "*BUCKLING\n");
  const auto r = run_program({"cube.inp"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Korvane error code:     1000\nKorvane error: generic buckling requires "
                       "geometric stiffness data or static preload\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "buckling_summary.csv"));
}

// A preloaded column holding an element without an initial-stress matrix
// gives no factor (one with that part of Kg left out would be too high): the
// run is refused, naming the first such element, whichever way the buckling
// step is reached.
TEST(program_buckling, a_column_with_an_element_without_geometric_stiffness_is_refused) {
  // The C3D8 prism clamped at x = 0 and pressed along x, its elements 3 and 4
  // in a C3D8R block.
  kor_test::prism p;
  std::string mixed = p.deck();
  mixed.insert(mixed.find("\n3, ", mixed.find("*ELEMENT")) + 1,
               "*ELEMENT, TYPE=C3D8R, ELSET=BAR\n");
  mixed += "*BOUNDARY\nX0, 1, 3\n*STATIC\n1., 1.\n*CLOAD\n";
  for (int id : p.tip_nodes())
    mixed += std::to_string(id) + ", 1, -0.25\n";
  mixed += "*BUCKLING\n2\n";
  // One quadratic tetrahedron, 5 high, its base held, pressed at its top.
  const std::string tet = "*NODE\n1, 0., 0., 0.\n2, 1., 0., 0.\n3, 0., 1., 0.\n4, 0., 0., 5.\n"
                          "5, 0.5, 0., 0.\n6, 0.5, 0.5, 0.\n7, 0., 0.5, 0.\n8, 0., 0., 2.5\n"
                          "9, 0.5, 0., 2.5\n10, 0., 0.5, 2.5\n"
                          "*ELEMENT, TYPE=C3D10, ELSET=COL\n7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10\n"
                          "*MATERIAL, NAME=STEEL\n*ELASTIC\n1000., 0.25\n"
                          "*SOLID SECTION, ELSET=COL, MATERIAL=STEEL\n"
                          "*BOUNDARY\n1, 1, 3\n2, 1, 3\n3, 1, 3\n5, 1, 3\n6, 1, 3\n7, 1, 3\n"
                          "*STATIC\n1., 1.\n*CLOAD\n4, 3, -1.\n*BUCKLING\n2\n";
  // One serendipity brick, 5 high, its base held, pressed at its corners.
  const std::string brick =
      "*NODE\n1, 0., 0., 0.\n2, 1., 0., 0.\n3, 1., 1., 0.\n4, 0., 1., 0.\n5, 0., 0., 5.\n"
      "6, 1., 0., 5.\n7, 1., 1., 5.\n8, 0., 1., 5.\n9, 0.5, 0., 0.\n10, 1., 0.5, 0.\n"
      "11, 0.5, 1., 0.\n12, 0., 0.5, 0.\n13, 0.5, 0., 5.\n14, 1., 0.5, 5.\n15, 0.5, 1., 5.\n"
      "16, 0., 0.5, 5.\n17, 0., 0., 2.5\n18, 1., 0., 2.5\n19, 1., 1., 2.5\n20, 0., 1., 2.5\n"
      "*ELEMENT, TYPE=C3D20, ELSET=COL\n"
      "5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20\n"
      "*MATERIAL, NAME=STEEL\n*ELASTIC\n1000., 0.25\n*SOLID SECTION, ELSET=COL, MATERIAL=STEEL\n"
      "*BOUNDARY\n1, 1, 3\n2, 1, 3\n3, 1, 3\n4, 1, 3\n9, 1, 3\n10, 1, 3\n11, 1, 3\n12, 1, 3\n"
      "*STATIC\n1., 1.\n*CLOAD\n5, 3, -0.25\n6, 3, -0.25\n7, 3, -0.25\n8, 3, -0.25\n"
      "*BUCKLING\n2\n";
  // A plate strip of two S4, clamped along x = 0 and pressed along x.
  const std::string plate =
      "*NODE\n1, 0., 0., 0.\n2, 10., 0., 0.\n3, 20., 0., 0.\n4, 0., 10., 0.\n5, 10., 10., 0.\n"
      "6, 20., 10., 0.\n*ELEMENT, TYPE=S4, ELSET=PL\n11, 1, 2, 5, 4\n12, 2, 3, 6, 5\n"
      "*MATERIAL, NAME=STEEL\n*ELASTIC\n200000., 0.3\n"
      "*SHELL SECTION, ELSET=PL, MATERIAL=STEEL\n1.0\n*BOUNDARY\n1, 1, 6\n4, 1, 6\n"
      "*STATIC\n1., 1.\n*CLOAD\n3, 1, -1.\n6, 1, -1.\n*BUCKLING\n2\n";
  const struct {
    const char* what;
    std::string deck;
    const char* element;
  } cases[] = {
      {"C3D8 column, part in C3D8R", mixed, "element 3 is C3D8R"},
      {"C3D10 column", tet, "element 7 is C3D10"},
      {"C3D20 column", brick, "element 5 is C3D20"},
      {"S4 plate", plate, "element 11 is S4"},
  };
  for (const auto& c : cases)
    for (const char* option : {"", "--buckling"}) {
      SCOPED_TRACE(std::string(c.what) + " " + option);
      temp_dir dir;
      dir.write("column.inp", c.deck);
      std::vector<std::string> args = {"column.inp", "--output-dir", "out"};
      if (*option != 0) args.push_back(option);
      const auto r = run_program(args, dir.path());
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_NE(r.out.find("Korvane error code:     4000\nKorvane error: solid initial-stress "
                           "buckling supports C3D4/C3D8 only: " +
                           std::string(c.element) + "\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(r.out.find("mode 1:"), std::string::npos) << r.out;
      EXPECT_FALSE(fs::exists(dir.path() / "out" / "buckling_summary.csv"));
    }
}

// The preload of a buckling block after a *STATIC block is read at that
// static block's time: an amplitude 0, 0, 2, 1 gives half the load at 1 s,
// on the total clock as on the step clock, so the factor doubles.
TEST(program_buckling, a_preload_step_before_the_buckling_step_reads_its_amplitude_at_its_time) {
  kor_test::prism p;
  const auto factor = [&p](const std::string& amplitude) {
    std::string deck = p.deck() + "*BOUNDARY\nX0, 1, 3\n";
    if (!amplitude.empty()) deck += "*AMPLITUDE, NAME=HALF, TIME=" + amplitude + "\n0., 0., 2., 1.\n";
    deck += "*STEP\n*STATIC\n1., 1.\n*CLOAD";
    if (!amplitude.empty()) deck += ", AMPLITUDE=HALF";
    deck += "\n";
    for (int id : p.tip_nodes())
      deck += std::to_string(id) + ", 1, -0.25\n";
    deck += "*END STEP\n*STEP\n*BUCKLING\n1\n*END STEP\n";
    temp_dir dir;
    dir.write("column.inp", deck);
    const auto r = run_program({"column.inp", "--output-dir", "out"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::size_t at = r.out.find("  mode 1:");
    EXPECT_NE(at, std::string::npos) << r.out;
    return at == std::string::npos ? 0.0 : std::stod(r.out.substr(at + 9));
  };
  const double full = factor("");
  ASSERT_GT(full, 0.0);
  for (const char* clock : {"TOTAL TIME", "STEP TIME"}) {
    SCOPED_TRACE(clock);
    EXPECT_NEAR(factor(clock) / full, 2.0, 1e-5);
  }
}

} // namespace
