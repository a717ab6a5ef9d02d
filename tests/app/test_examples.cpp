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

// Column col (0-based) of every data row of a CSV table, as numbers.
std::vector<double> column(const std::string& csv, int col) {
  std::vector<double> values;
  const std::vector<std::string> lines = split_lines(csv);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::stringstream row(lines[i]);
    std::string field;
    for (int c = 0; c <= col && std::getline(row, field, ','); ++c) {
    }
    values.push_back(std::stod(field));
  }
  return values;
}

TEST(examples, spring_mass_swings_about_its_static_deflection_keeping_its_energy) {
  temp_dir dir;
  dir.write("spring_mass.inp", example("spring_mass.inp"));
  const auto r = run_program(
      {"spring_mass.inp", "--implicit-newmark", "--output-dir", "output/newmark"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Implicit Newmark run completed"), std::string::npos) << r.out;
  // The static deflection F / k of the same model.
  const auto s =
      run_program({"spring_mass.inp", "--static-linear", "--output-dir", "static"}, dir.path());
  ASSERT_EQ(s.exit_code, 0) << s.out;
  const double u_static = column(read_file(dir.path() / "static" / "nodes_00000001.csv"), 4)[6];
  ASSERT_GT(u_static, 0.0);
  // The corner swings about u_static: from the first step on (the run starts
  // with zero acceleration) the trapezoidal rule keeps m v^2 / 2 + k (u -
  // u_static)^2 / 2 to round-off, k = F / u_static, m the corner's mass.
  const std::string history = read_file(dir.path() / "output" / "newmark" / "history.csv");
  const std::vector<double> max_u = column(history, 4);
  const std::vector<double> max_v = column(history, 5);
  ASSERT_EQ(max_u.size(), 21u);
  const double m = column(history, 2)[0] / 8.0;
  const double k = 50.0 / u_static;
  const auto energy = [&](std::size_t n) {
    const double x = max_u[n] - u_static;
    return 0.5 * m * max_v[n] * max_v[n] + 0.5 * k * x * x;
  };
  const double e1 = energy(1);
  double peak = 0.0;
  for (std::size_t n = 1; n < max_u.size(); ++n) {
    EXPECT_NEAR(energy(n), e1, 1e-9 * e1) << n;
    peak = std::fmax(peak, max_u[n]);
  }
  EXPECT_GT(peak, 1.5 * u_static);
  EXPECT_LT(peak, 2.5 * u_static);
}

} // namespace
