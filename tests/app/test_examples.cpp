// The shipped example decks run as the README says, from a copy in a
// directory of their own.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_runner.hpp"

namespace {

using kor_test::read_file;
using kor_test::run_program;
using kor_test::split_lines;
using kor_test::temp_dir;

std::string example(const std::string& name) {
  return read_file(std::filesystem::path(KOR_SOURCE_DIR) / "examples" / name);
}

// Column col (0-based) of every data row of a CSV table, summed.
double column_sum(const std::string& csv, int col) {
  double sum = 0.0;
  const std::vector<std::string> lines = split_lines(csv);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::stringstream row(lines[i]);
    std::string field;
    for (int c = 0; c <= col && std::getline(row, field, ','); ++c) {
    }
    sum += std::stod(field);
  }
  return sum;
}

TEST(examples, cantilever_solves_statically_and_its_clamp_holds_the_tip_load) {
  temp_dir dir;
  dir.write("cantilever.inp", example("cantilever.inp"));
  const auto r = run_program({"cantilever.inp", "--static-linear", "--output-dir", "output/static"},
                             dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Static linear solve completed"), std::string::npos) << r.out;
  const std::filesystem::path out = dir.path() / "output" / "static";
  for (const char* file : {"nodes_00000001.csv", "reactions_00000001.csv", "elements_00000001.csv",
                           "result_00000001.vtu", "results.pvd"})
    EXPECT_TRUE(std::filesystem::exists(out / file)) << file;
  // 100 N down at the tip; the clamp pushes back with 100 N and nothing else.
  const std::string reactions = read_file(out / "reactions_00000001.csv");
  EXPECT_NEAR(column_sum(reactions, 1), 0.0, 1e-6);
  EXPECT_NEAR(column_sum(reactions, 2), 100.0, 1e-6);
  EXPECT_NEAR(column_sum(reactions, 3), 0.0, 1e-6);
}

TEST(examples, bar_runs_explicitly_and_block_is_summarised) {
  temp_dir dir;
  dir.write("bar.inp", example("bar.inp"));
  dir.write("block.inp", example("block.inp"));
  const auto bar = run_program(
      {"bar.inp", "--run", "--output-dir", "output", "--output-interval", "20"}, dir.path());
  EXPECT_EQ(bar.exit_code, 0) << bar.out;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "output" / "results.pvd"));
  const auto block = run_program({"block.inp"}, dir.path());
  EXPECT_EQ(block.exit_code, 0) << block.out;
  EXPECT_NE(block.out.find("Model summary"), std::string::npos) << block.out;
}

TEST(examples, column_check_and_braced_cube_buckle_at_their_closed_forms) {
  temp_dir dir;
  dir.write("column.txt", example("column.txt"));
  dir.write("buckling_cube.inp", example("buckling_cube.inp"));
  const auto col = run_program({"column.txt", "--buckling"}, dir.path());
  ASSERT_EQ(col.exit_code, 0) << col.out;
  EXPECT_NE(col.out.find("  mode 1:     9.86993E+00"), std::string::npos) << col.out;
  const auto cube = run_program({"buckling_cube.inp", "--output-dir", "output"}, dir.path());
  ASSERT_EQ(cube.exit_code, 0) << cube.out;
  // G / (12 N) with G = 0.5 and N = 0.01.
  EXPECT_NE(cube.out.find("  mode 1:    4.16667E+00"), std::string::npos) << cube.out;
  EXPECT_EQ(split_lines(read_file(dir.path() / "output" / "buckling_summary.csv")).size(), 4u);
}

} // namespace
