// A rigid translation of a whole model changes nothing of its run: the
// shipped roll-up (finite S4) and J2 bar (C3D8) decks, moved 1e4 along x and
// y, take as many Newton iterations and end with the same
// displacements as at their own place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/csv_table.hpp"
#include "support/program_runner.hpp"

namespace {

using kor_test::csv_table;
using kor_test::read_file;
using kor_test::run_program;
using kor_test::split_lines;
using kor_test::step_file;
using kor_test::temp_dir;

// The deck with every *NODE data line moved by (dx, dy, 0).
std::string moved_deck(const std::string& deck, double dx, double dy) {
  std::string out;
  bool in_nodes = false;
  for (const std::string& line : split_lines(deck)) {
    if (line.rfind("**", 0) == 0) { // a comment
      out += line + "\n";
      continue;
    }
    if (!line.empty() && line[0] == '*') {
      std::string keyword = line.substr(0, line.find(','));
      while (!keyword.empty() && keyword.back() == ' ')
        keyword.pop_back();
      in_nodes = keyword == "*NODE";
      out += line + "\n";
      continue;
    }
    if (!in_nodes || line.empty()) {
      out += line + "\n";
      continue;
    }
    int id = 0;
    double x = 0.0, y = 0.0, z = 0.0;
    if (std::sscanf(line.c_str(), "%d , %lf , %lf , %lf", &id, &x, &y, &z) != 4) {
      ADD_FAILURE() << "node line not understood: " << line;
      out += line + "\n";
      continue;
    }
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d, %.17g, %.17g, %.17g\n", id, x + dx, y + dy, z);
    out += buf;
  }
  return out;
}

TEST(program_translation, moved_model_takes_the_same_iterations_to_the_same_answer) {
  struct deck_case {
    const char* deck;
    int steps;     // increments of the deck, the step of its last nodes table
    double length; // its size, the scale of the displacement tolerance
  };
  const deck_case cases[] = {{"rollup.inp", 16, 12.0}, {"j2_bar.inp", 10, 10.0}};
  for (const deck_case& c : cases) {
    SCOPED_TRACE(c.deck);
    const std::string deck =
        read_file(std::filesystem::path(KOR_SOURCE_DIR) / "examples" / c.deck);
    temp_dir dir;
    dir.write("here.inp", deck);
    dir.write("moved.inp", moved_deck(deck, 1.0e4, 1.0e4));
    int iterations[2] = {-1, -2};
    for (int k = 0; k < 2; ++k) {
      const std::string name = k == 0 ? "here" : "moved";
      const auto r = run_program({name + ".inp", "--static-nonlinear", "--output-dir", name},
                                 dir.path());
      ASSERT_EQ(r.exit_code, 0) << name << "\n" << r.out;
      ASSERT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
      const std::size_t at = r.out.find("iterations:");
      ASSERT_NE(at, std::string::npos) << r.out;
      iterations[k] = std::stoi(r.out.substr(at + 11));
    }
    // The Newton iterations of all increments, summed in the run's summary.
    EXPECT_EQ(iterations[1], iterations[0]);
    const csv_table here(read_file(dir.path() / "here" / step_file("nodes", c.steps)));
    const csv_table moved(read_file(dir.path() / "moved" / step_file("nodes", c.steps)));
    ASSERT_EQ(moved.rows.size(), here.rows.size());
    ASSERT_FALSE(here.rows.empty());
    double largest = 0.0;
    for (std::size_t i = 0; i < here.rows.size(); ++i)
      for (const char* col : {"ux", "uy", "uz"}) {
        EXPECT_NEAR(moved.value(i, col), here.value(i, col), 1e-9 * c.length)
            << "row " << i << " " << col;
        largest = std::max(largest, std::fabs(here.value(i, col)));
      }
    // The runs moved something: the comparison is not of two zero fields.
    EXPECT_GT(largest, 0.01 * c.length);
  }
}

} // namespace
