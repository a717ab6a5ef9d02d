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

  // Tip deflection of the centre node 55 against the beam with shear,
  // P L^3 / (3 E I) + P L / (5/6 G A) = 0.1920: the fully integrated brick
  // with two elements through the depth locks in shear to about 69 % of it
  // (a reduced brick would give 96 %, another stiffness another value).
  double uy = 0.0;
  for (const std::string& line : split_lines(read_file(out / "nodes_00000001.csv"))) {
    std::stringstream row(line);
    std::string field;
    std::vector<std::string> f;
    while (std::getline(row, field, ','))
      f.push_back(field);
    if (f.size() > 5 && f[0].find_first_not_of(' ') != std::string::npos &&
        f[0].find("node") == std::string::npos && std::stoi(f[0]) == 55)
      uy = std::stod(f[5]);
  }
  const double inertia = 10.0 * 1000.0 / 12.0, shear = 210000.0 / 2.6;
  const double beam = 100.0 * 1.0e6 / (3.0 * 210000.0 * inertia) + 100.0 * 100.0 / (5.0 / 6.0 * shear * 100.0);
  EXPECT_NEAR(-uy / beam, 0.69, 0.02) << uy << " against " << beam;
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

} // namespace
