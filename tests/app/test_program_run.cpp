#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_runner.hpp"

namespace {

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
  EXPECT_EQ(r.out, head + read_lines + cube_summary + final_line);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "history.csv"));
}

TEST(program_run, failing_analyses_end_in_the_error_report_after_the_summary) {
  struct run_case {
    std::vector<std::string> args;
    std::string code_field;
    std::string message;
    bool summary;
  };
  const run_case cases[] = {
      // The deck has no step: nothing gives the explicit run an end time.
      {{"cube.inp", "--run"}, "    4000", "explicit run requires a positive end time", true},
      {{"cube.inp", "--static-linear"}, "    4000", "linear static solve is not available", true},
      {{"cube.inp", "--buckling"},
       "    4000",
       "Euler buckling column check is not available",
       false},
      {{"absent.inp", "--run"}, "    1000", "input file does not exist: absent.inp", false},
  };
  for (const run_case& c : cases) {
    kor_test::temp_dir dir;
    dir.write("cube.inp", cube_deck);
    const auto r = kor_test::run_program(c.args, dir.path());
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(r.out, head + (c.summary ? read_lines + cube_summary : "") + "Korvane error code: " +
                         c.code_field + "\nKorvane error: " + c.message + "\n" + final_line);
  }
}

} // namespace
