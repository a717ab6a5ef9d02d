/*
 * Runs the whole program on small decks and checks what comes back: exit code, console text and
 * result files. Each test writes its deck into a temporary directory, starts the program there and
 * compares the captured output or the written tables with expected values. The shared text
 * constants are joined in the order in which the program prints them: start, reading, summary,
 * outcome, end. The explicit runs then read single fields of the CSV tables and compare them with
 * values worked out by hand.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_runner.hpp"
#include "support/stacked_layers.hpp"

namespace {

// Tests that compare the whole output build it from these pieces, so blanks and newlines must
// match the program's exactly.
const std::string head = "[INFO] Korvane initialized\nKorvane 0.6.4\n";
const std::string final_line = "[INFO] Korvane finalized\n";
const std::string read_lines = "[INFO] INP model read completed\n[INFO] model build completed\n";

// One C3D8 cube with a node set and an element set.
const std::string cube_deck = R"(** unit cube
*NODE
1, 0.0, 0.0, 0.0
2, 1.0, 0.0, 0.0
3, 1.0, 1.0, 0.0
4, 0.0, 1.0, 0.0
5, 0.0, 0.0, 1.0
6, 1.0, 0.0, 1.0
7, 1.0, 1.0, 1.0
8, 0.0, 1.0, 1.0
*ELEMENT, TYPE=C3D8, ELSET=CUBE
1, 1, 2, 3, 4, 5, 6, 7, 8
*NSET, NSET=BASE
1, 2, 3, 4
*MATERIAL, NAME=STEEL
*DENSITY
7.85e-9
*ELASTIC
210000.0, 0.3
*SOLID SECTION, ELSET=CUBE, MATERIAL=STEEL
)";

// The 24 dofs are 8 nodes times 3 displacements. The ELSET on the element card is the one elset
// counted.
const std::string cube_summary = "Model summary\n"
                                 "  nodes:           8\n"
                                 "  elements:        1\n"
                                 "  dofs:           24\n"
                                 "  nsets:           1\n"
                                 "  elsets:          1\n"
                                 "  materials:       1\n"
                                 "  sections:        1\n"
                                 "  boundary:        0\n"
                                 "  cload:           0\n"
                                 "  dload:           0\n";

TEST(program_run, deck_without_analysis_option_prints_the_model_summary_and_writes_no_results) {
  kor_test::temp_dir dir;
  dir.write("cube.inp", cube_deck);
  const auto r = kor_test::run_program({"cube.inp"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, head + read_lines + cube_summary +
                       "model checked; no analysis was chosen: --run, --static-linear, "
                       "--static-nonlinear, --implicit-newmark, --implicit-newmark-nonlinear\n" +
                       final_line);
  // Without --output-dir a run writes into its working directory, so a stray table would show up
  // here.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "history.csv"));
}

TEST(program_run, failing_analyses_end_in_the_error_report_after_the_summary) {
  struct run_case {
    std::vector<std::string> args;
    // Right-aligned in eight characters: 4000 needs its four leading blanks because the whole
    // output is compared.
    std::string code_field;
    std::string message;
    // False when the run stops before a model exists; then neither the read lines nor the summary
    // are expected.
    bool summary;
  };
  const run_case cases[] = {
      // The deck has no step: nothing gives the explicit run an end time.
      {{"cube.inp", "--run"}, "    4000", "explicit run requires a positive end time", true},
      // A deck without a buckling step given to the column check.
      {{"cube.inp", "--buckling"}, "    1000",
       "the deck has no *BUCKLING step: --buckling runs a deck's buckling step or reads a column "
       "file (*BUCKLING COLUMN)",
       true},
      {{"absent.inp", "--run"}, "    1000", "input file does not exist: absent.inp", false},
  };
  for (const run_case& c : cases) {
    kor_test::temp_dir dir;
    // The cube is written for the absent.inp case too, so only the name on the command line can
    // cause that failure.
    dir.write("cube.inp", cube_deck);
    const auto r = kor_test::run_program(c.args, dir.path());
    EXPECT_EQ(r.exit_code, 1) << c.message;
    // The closing line comes after the error report: a failing run is still expected to finalize.
    EXPECT_EQ(r.out, head + (c.summary ? read_lines + cube_summary : "") + "Korvane error code: " +
                         c.code_field + "\nKorvane error: " + c.message + "\n" + final_line);
  }
}

// Two soft C3D8 cubes along x, clamped at x = 0 and pulled at x = 2, run to
// 1.0 with steps of 0.3 (the stable step of this material is far larger).
std::string soft_bar_deck() {
  std::string deck = "*NODE\n";
  const char* yz[4] = {"0.0, 0.0", "1.0, 0.0", "1.0, 1.0", "0.0, 1.0"};
  // Numbers the nodes layer by layer as 4i + k + 1: i = 1, k = 2 gives node 7 at (1, 1, 1).
  for (int i = 0; i <= 2; ++i)
    for (int k = 0; k < 4; ++k)
      deck += std::to_string(4 * i + k + 1) + ", " + std::to_string(i) + ".0, " + yz[k] + "\n";
  // The cubes share the middle layer, nodes 5 to 8, which joins them into one bar. Each of the
  // four tip nodes takes 0.25 along x, 1.0 in total.
  return deck + "*ELEMENT, TYPE=C3D8, ELSET=BAR\n"
                "1, 1, 2, 3, 4, 5, 6, 7, 8\n"
                "2, 5, 6, 7, 8, 9, 10, 11, 12\n"
                "*NSET, NSET=CLAMP\n1, 2, 3, 4\n"
                "*NSET, NSET=TIP\n9, 10, 11, 12\n"
                "*MATERIAL, NAME=SOFT\n*DENSITY\n1000.0\n*ELASTIC\n1.0, 0.3\n"
                "*SOLID SECTION, ELSET=BAR, MATERIAL=SOFT\n"
                "*BOUNDARY\nCLAMP, 1, 3, 0.0\n"
                "*CLOAD\nTIP, 1, 0.25\n"
                "*DYNAMIC\n0.3, 1.0\n";
}

TEST(program_run, explicit_run_steps_to_the_end_time_and_writes_every_output_point) {
  kor_test::temp_dir dir;
  dir.write("bar.inp", soft_bar_deck());
  const auto r = kor_test::run_program({"bar.inp", "--run", "--output-dir", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::string summary_tail =
      "  boundary:        1\n  cload:           1\n  dload:           0\n";
  // The end time is no multiple of the step: three steps of 0.3 reach 0.9 and a fourth, cut to
  // 0.1, lands on 1.0.
  const std::string completion = "[INFO] lumped mass computed\n"
                                 "Run completed\n"
                                 "  steps:           4\n"
                                 "  time:      1.00000E+00\n"
                                 "[INFO] results written to out\n" +
                                 final_line;
  // Searching for both parts as one string also proves that nothing, such as a warning, is printed
  // between the summary and the completion block.
  EXPECT_NE(r.out.find(summary_tail + completion), std::string::npos) << r.out;

  // One history row per output point: the initial state and every step.
  const auto rows = kor_test::split_lines(kor_test::read_file(dir.path() / "out" / "history.csv"));
  // One header and five output points. Asserted, because the loop below indexes rows 1 to 5.
  ASSERT_EQ(rows.size(), 6u);
  const double times[5] = {0.0, 0.3, 0.6, 0.9, 1.0};
  for (int s = 0; s <= 4; ++s) {
    const std::string& row = rows[static_cast<std::size_t>(s) + 1];
    // The first two commas enclose the time: in a row starting "3,0.9," the step is what precedes
    // c1 and the time is what lies between c1 and c2.
    const std::size_t c1 = row.find(',');
    const std::size_t c2 = row.find(',', c1 + 1);
    EXPECT_EQ(std::stoi(row.substr(0, c1)), s);
    EXPECT_NEAR(std::stod(row.substr(c1 + 1, c2 - c1 - 1)), times[s], 1e-12);
    // Seven zeros and one digit give the eight-digit file number, which holds only for steps below
    // 10.
    const std::string digits = "0000000" + std::to_string(s);
    for (const std::string name : {"nodes_", "elements_", "reactions_", "result_"})
      EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" /
                                          (name + digits + (name == "result_" ? ".vtu" : ".csv"))))
          << name << s;
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / "results.pvd"));
}

// Two brick layers, the upper one 0.01 inside the lower, frictionless.
TEST(program_run, facet_contact_pairs_push_back_in_explicit_runs) {
  kor_test::temp_dir dir;
  dir.write("blocks.inp", kor_test::stacked_layers_deck(
                              "*CONTACT PAIR, SLAVE=TOP_BOTTOM, MASTER=BASE_TOP, PENALTY=1e5\n"
                              "*BOUNDARY\nFIXED, 1, 3, 0.0\n*DYNAMIC\n1.0e-8, 2.0e-8\n"));
  const auto r = kor_test::run_program({"blocks.inp", "--run", "--output-dir", "out"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The first step's assembly: the 16 slave facets at depth 0.01 carry
  // penalty x depth x area = 1e5 x 0.01 x 16.
  const auto rows =
      kor_test::split_lines(kor_test::read_file(dir.path() / "out" / "contact_00000001.csv"));
  // The PAIR row is read as the third line, so that line must exist before it is indexed.
  ASSERT_GE(rows.size(), 3u);
  std::vector<std::string> fields;
  std::stringstream row(rows[2]);
  for (std::string f; std::getline(row, f, ',');)
    fields.push_back(f);
  // The checks below read up to index 4, the sum of the contact forces.
  ASSERT_GT(fields.size(), 4u);
  EXPECT_EQ(fields[0], "PAIR");
  EXPECT_GE(std::stoi(fields[2]), 16); // active points
  EXPECT_NEAR(std::stod(fields[3]), 0.01, 1e-12);
  EXPECT_NEAR(std::stod(fields[4]), 16000.0, 1e-8);
}

} // namespace
