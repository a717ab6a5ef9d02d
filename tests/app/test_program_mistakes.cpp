// Mistakes a new user makes in a deck: each ends the run with exit code 1
// and a report naming the keyword or id and the deck line to mend, never a
// completed run of another model.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_runner.hpp"

namespace {

using kor_test::read_file;
using kor_test::run_program;
using kor_test::temp_dir;

// A steel cube on a clamped base, pressed down on its top.
const std::string cube_deck = "*NODE\n"
                              "1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n"
                              "5, 0, 0, 1\n6, 1, 0, 1\n7, 1, 1, 1\n8, 0, 1, 1\n"
                              "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n"
                              "1, 1, 2, 3, 4, 5, 6, 7, 8\n"    // line 11
                              "*NSET, NSET=BASE\n1, 2, 3, 4\n" // 12, 13
                              "*NSET, NSET=TOP\n5, 6, 7, 8\n"  // 14, 15
                              "*MATERIAL, NAME=STEEL\n"        // 16
                              "*DENSITY\n7.85e-9\n"            // 17, 18
                              "*ELASTIC\n210000.0, 0.3\n"      // 19, 20
                              "*SOLID SECTION, ELSET=CUBE, MATERIAL=STEEL\n"
                              "*BOUNDARY\nBASE, 1, 3, 0.0\n" // 22, 23
                              "*CLOAD\nTOP, 3, -10.0\n"      // 24, 25
                              "*STATIC\n1.0, 1.0\n";         // 26, 27

// A square S4 plate clamped along one edge.
const std::string plate_deck = "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n"
                               "*ELEMENT, TYPE=S4, ELSET=PLATE\n1, 1, 2, 3, 4\n"
                               "*NSET, NSET=EDGE\n1, 4\n"
                               "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n"
                               "*ELASTIC\n210000.0, 0.3\n"
                               "*SHELL SECTION, ELSET=PLATE, MATERIAL=STEEL\n" // line 15
                               "-0.1\n"
                               "*BOUNDARY\nEDGE, 1, 6, 0.0\n*CLOAD\n2, 3, -1.0\n";

std::string replaced(std::string deck, const std::string& line, const std::string& by) {
  const std::size_t at = deck.find(line);
  EXPECT_NE(at, std::string::npos) << line;
  if (at != std::string::npos) deck.replace(at, line.size(), by);
  return deck;
}

TEST(program_mistakes, each_deck_mistake_ends_with_its_message_and_the_line_to_mend) {
  struct mistake {
    const char* what;
    std::string deck;
    int code;
    const char* message;
    const char* line; // "at line N of deck.inp: TEXT"
  };
  const mistake mistakes[] = {
      {"misspelt *CLOAD", replaced(cube_deck, "*CLOAD\n", "*CLAOD\n"), 1000,
       "unsupported INP keyword: *CLAOD", "at line 24 of deck.inp: *CLAOD"},
      {"misspelt *BOUNDARY", replaced(cube_deck, "*BOUNDARY\n", "*BOUNDRY\n"), 1000,
       "unsupported INP keyword: *BOUNDRY", "at line 22 of deck.inp: *BOUNDRY"},
      {"misspelt *ELASTIC", replaced(cube_deck, "*ELASTIC\n", "*ELASTC\n"), 1000,
       "unsupported INP keyword: *ELASTC", "at line 19 of deck.inp: *ELASTC"},
      {"another program's buckling step",
       replaced(cube_deck, "*STATIC\n1.0, 1.0\n", "*BUCKLE\n2\n"), 1000,
       "unsupported INP keyword: *BUCKLE", "at line 26 of deck.inp: *BUCKLE"},
      {"load on a node that does not exist", replaced(cube_deck, "TOP, 3, -10.0", "999, 3, -10.0"),
       1000, "cload target is not a node or node set: 999",
       "at line 25 of deck.inp: 999, 3, -10.0"},
      {"*MATERIAL line left out", replaced(cube_deck, "*MATERIAL, NAME=STEEL\n", ""), 1000,
       "*DENSITY appears before *MATERIAL", "at line 16 of deck.inp: *DENSITY"},
      {"modulus of the wrong sign", replaced(cube_deck, "210000.0, 0.3", "-210000.0, 0.3"), 3000,
       "elastic modulus must be positive", "at line 16 of deck.inp: *MATERIAL, NAME=STEEL"},
      {"negative shell thickness", plate_deck, 1000, "shell section thickness must be positive",
       "at line 15 of deck.inp: *SHELL SECTION, ELSET=PLATE, MATERIAL=STEEL"},
  };
  for (const mistake& m : mistakes) {
    SCOPED_TRACE(m.what);
    temp_dir dir;
    dir.write("deck.inp", m.deck);
    const auto r = run_program({"deck.inp", "--static-linear", "--output-dir", "out"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const std::string report = "Korvane error code:     " + std::to_string(m.code) +
                               "\nKorvane error: " + m.message + "\n  " + m.line + "\n";
    EXPECT_NE(r.out.find(report), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("solve completed"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[WARNING]"), std::string::npos) << r.out;
    // The log says what to mend too.
    EXPECT_NE(read_file(dir.path() / "korvane.log").find(std::string("  ") + m.line + "\n"),
              std::string::npos);
  }
}

// A column whose E I underflows to zero has no Euler load to check a factor
// against: an error, never "completed" with a relative error of NaN.
TEST(program_mistakes, column_check_without_a_finite_nonzero_euler_load_fails) {
  temp_dir dir;
  dir.write("column.txt", "*BUCKLING COLUMN\n1e-200, 1e-200, 1.0, 8, 1.0\n");
  const auto r = run_program({"column.txt", "--buckling", "--output-dir", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("Korvane error code:     4000\nKorvane error: Euler buckling reference "
                       "load is zero or not finite\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Buckling solve completed"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "buckling_summary.csv"));
}

} // namespace
