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

TEST(examples, plastic_strip_flows_at_its_yield_stress) {
  temp_dir dir;
  dir.write("strip_j2.inp", example("strip_j2.inp"));
  const auto r = run_program(
      {"strip_j2.inp", "--run", "--output-dir", "output", "--output-interval", "1000"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Pulled to four times its yield strain: every element flows at 250 MPa
  // (within the ripple of the explicit run) with the plastic strain of the
  // pull beyond yield, 0.5 % - 250 / 210000.
  const std::vector<std::string> rows =
      split_lines(read_file(dir.path() / "output" / "elements_00005000.csv"));
  ASSERT_EQ(rows.size(), 21u);
  EXPECT_EQ(rows[0].substr(0, 20), "elem_id,status,s11,s");
  for (std::size_t i = 1; i < rows.size(); ++i) {
    std::vector<double> v;
    std::stringstream row(rows[i]);
    std::string field;
    while (std::getline(row, field, ','))
      v.push_back(std::stod(field));
    ASSERT_GE(v.size(), 21u);
    EXPECT_EQ(v[1], 0.0) << "element " << i; // status: none deleted
    EXPECT_NEAR(v[2], 250.0, 2.5) << "element " << i;
    EXPECT_NEAR(v[20], 0.005 - 250.0 / 210000.0, 3.0e-4) << "element " << i;
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "output" / "results.pvd"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "output" / "history.csv"));
}

} // namespace
