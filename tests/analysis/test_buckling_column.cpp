// The Euler column check: the pinned beam against pi^2 E I / (K L)^2, the
// column file reader and the two result files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/kor_buckling_column.hpp"
#include "base/kor_error.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

using kor::array1;
using kor_test::last_error_message;

// The squared pi is the Euler load of a column with E = I = L = K = 1. One test compares it with
// ==, so the literal needs enough digits to round to the very double the solver computes.
constexpr double pi2 = 9.869604401089358;

class buckling_column : public ::testing::Test {
protected:
  // The error state lives outside the fixture object, so a message left by an earlier test would
  // survive into this one unless cleared here.
  void SetUp() override {
    int ierr = 0;
    kor::error_clear(ierr);
  }
  // Reads text as a column file.
  int read(const std::string& text) {
    // Starting from -1 keeps a reader that never sets ierr from passing as a success.
    int ierr = -1;
    kor::buckling_column_read_input(dir.write("column.txt", text).string(), cfg, ierr);
    return ierr;
  }
  // Solves the column of E = I = L = 1 with n elements and factor k.
  void solve(int n, double k) {
    // The struct takes the length factor before the element count, while the column file lists the
    // count first.
    cfg = kor::buckling_column_config{1.0, 1.0, 1.0, k, n};
    // Two unknowns at each of n + 1 nodes: node i keeps w at 2i - 1 and theta at 2i, so n = 8
    // needs 18 entries.
    full_mode.allocate(static_cast<std::size_t>(2 * n + 2), 0.0);
    int ierr = -1;
    kor::buckling_column_solve(cfg, factors, residuals, exact, rel_error, mode_norm, full_mode,
                               ierr);
    // A fatal assertion only leaves this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(ierr, 0) << last_error_message();
  }

  kor_test::temp_dir dir;
  kor::buckling_column_config cfg;
  array1<double> factors{3, 0.0};
  array1<double> residuals{3, 0.0};
  array1<double> full_mode;
  double exact = 0.0;
  double rel_error = 0.0;
  double mode_norm = 0.0;
};

TEST_F(buckling_column, pinned_beam_converges_to_the_euler_load_from_above) {
  ASSERT_NO_FATAL_FAILURE(solve(2, 1.0));
  // Two cubic elements: 0.75 % high; the antisymmetric mode of one element
  // per half-wave is exactly 48 (a rigid-link mode of the discrete beam).
  EXPECT_NEAR(factors(1), 9.94, 0.005);
  EXPECT_NEAR(factors(1) / pi2 - 1.0, 0.0075, 0.0005);
  EXPECT_NEAR(factors(2), 48.0, 1e-9);
  ASSERT_NO_FATAL_FAILURE(solve(8, 1.0));
  EXPECT_GT(factors(1), pi2);
  // The error falls with the fourth power of the element size: 0.0075 / 4^4 is about 2.9e-5 when
  // going from 2 to 8 elements.
  EXPECT_LT(rel_error, 4e-5);
  EXPECT_EQ(exact, pi2);
  // Higher modes approach n^2 pi^2.
  EXPECT_NEAR(factors(2) / (4.0 * pi2), 1.0, 1e-3);
  // The third mode has only 8/3 elements per half-wave against 4 for the second, hence the looser
  // bound.
  EXPECT_NEAR(factors(3) / (9.0 * pi2), 1.0, 3e-3);
  for (int k = 1; k <= 3; ++k)
    EXPECT_LT(residuals(k), 1e-9);
  EXPECT_NEAR(mode_norm, 1.0, 1e-12);
  // w = 0 at both pins, symmetric half-wave, rotations opposite at the ends.
  EXPECT_EQ(full_mode(1), 0.0);
  // Entry 17 is w at node 9, the far pin.
  EXPECT_EQ(full_mode(17), 0.0);
  EXPECT_NEAR(full_mode(2), -full_mode(18), 1e-9);
  // Entries 7 and 11 are w at nodes 4 and 6, mirror images about the middle node 5.
  EXPECT_NEAR(full_mode(7), full_mode(11), 1e-9);
}

TEST_F(buckling_column, effective_length_factor_enters_only_the_euler_formula) {
  ASSERT_NO_FATAL_FAILURE(solve(8, 2.0));
  EXPECT_DOUBLE_EQ(exact, pi2 / 4.0);
  // The computed factor stays near pi^2 while the formula drops to pi^2 / 4, so the relative error
  // is (1 - 1/4) / (1/4) = 3.
  EXPECT_NEAR(rel_error, 3.0, 1e-3);
}

TEST_F(buckling_column, reader_finds_the_section_and_reads_the_list) {
  struct read_case {
    const char* text;
    int elem_count;
    double kfactor;
  };
  // A slash or an empty field leaves the length factor at 1, a sixth value is ignored, and so is
  // data ahead of the keyword. 64 is the largest count accepted.
  const read_case cases[] = {
      {"*buckling column, name=a\n2.0, 3.0, 4.0, 8, 0.7\n", 8, 0.7},
      {"1, 1, 1, 9, 9\n*BUCKLING COLUMN\n** comment\n\n1 1 1 4 2\n", 4, 2.0},
      {"*BUCKLING COLUMN\n1.0, 1.0, 1.0, 6 /\n", 6, 1.0},
      {"*BUCKLING COLUMN\n1.0, 1.0, 1.0, 6, /\n", 6, 1.0},
      {"*BUCKLING COLUMN\n1.0, 1.0, 1.0, 5,, 3.0\r\n", 5, 1.0},
      {"*BUCKLING COLUMN\n1.0D0, 1.0, .5, 2, 5.\n", 2, 5.0},
      {"*BUCKLING COLUMN\n1.0, 1.0, 1.0, 64, 1.0\n", 64, 1.0},
      {"*STEP\n*BUCKLING COLUMN\n1.0, 1.0, 1.0, 3, 1.0, 77\n*END\n", 3, 1.0},
  };
  for (const read_case& c : cases) {
    EXPECT_EQ(read(c.text), 0) << c.text << last_error_message();
    EXPECT_EQ(cfg.elem_count, c.elem_count) << c.text;
    // All cases share one cfg. The second leaves a factor of 2, so the 1 expected from the third
    // also shows that the default is set afresh on each read.
    EXPECT_EQ(cfg.kfactor, c.kfactor) << c.text;
  }
}

TEST_F(buckling_column, reader_refusals) {
  struct refusal {
    const char* text;
    const char* message;
  };
  // A list that ends without a slash is a parse failure, not a request for the default. A keyword
  // straight after the section, or no section, counts as invalid data instead.
  const refusal cases[] = {
      {"*BUCKLING COLUMN\n1.0, 1.0, 1.0, 8\n", "failed to parse Euler buckling data"},
      {"*BUCKLING COLUMN\n1.0, 1.0, 1.0, 8.0, 1.0\n", "failed to parse Euler buckling data"},
      {"*BUCKLING COLUMN\n1.0, nan, 1.0, 8, 1.0\n", "failed to parse Euler buckling data"},
      {"*BUCKLING COLUMN\n1.0, 1e999, 1.0, 8, 1.0\n", "failed to parse Euler buckling data"},
      {"*BUCKLING COLUMN\n*STEP\n1.0, 1.0, 1.0, 8, 1.0\n", "invalid Euler buckling column data"},
      {"1.0, 1.0, 1.0, 8, 1.0\n", "invalid Euler buckling column data"},
      {"*BUCKLING COLUMN\n1.0, 1.0, 1.0, 1, 1.0\n", "invalid Euler buckling column data"},
      {"*BUCKLING COLUMN\n1.0, 0.0, 1.0, 8, 1.0\n", "invalid Euler buckling column data"},
      {"*BUCKLING COLUMN\n1.0, 1.0, 1.0, 8, -1.0\n", "invalid Euler buckling column data"},
      {"*BUCKLING COLUMN\n1.0, 1.0, 1.0, 65, 1.0\n", "Euler buckling element count is too large"},
  };
  for (const refusal& c : cases) {
    EXPECT_EQ(read(c.text), kor::kor_err_input) << c.text;
    EXPECT_EQ(last_error_message(), c.message) << c.text;
  }
  int ierr = 0;
  // Called directly because read() would create the file first.
  kor::buckling_column_read_input((dir.path() / "absent.txt").string(), cfg, ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(last_error_message(), "failed to open Euler buckling input");
}

TEST_F(buckling_column, run_writes_the_summary_and_the_first_mode) {
  const std::string file =
      dir.write("column.txt", "*BUCKLING COLUMN\n2.0, 0.5, 3.0, 8, 1.0\n").string();
  const std::filesystem::path out = dir.path() / "out";
  std::filesystem::create_directories(out);
  int ierr = -1;
  kor::buckling_column_run_file(file, out.string() + "/", factors, residuals, exact, rel_error,
                                mode_norm, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  const auto summary = kor_test::split_lines(kor_test::read_file(out / "buckling_summary.csv"));
  // A header and twelve keys.
  ASSERT_EQ(summary.size(), 13u);
  EXPECT_EQ(summary[0], "key,value");
  EXPECT_EQ(summary[1], "element_count,8");
  EXPECT_EQ(summary[2], "young,  2.00000000E+00");
  EXPECT_EQ(summary[5], "kfactor,  1.00000000E+00");
  EXPECT_EQ(summary[6].substr(0, 10), "euler_pcr,");
  // E I = 2.0 * 0.5 = 1 and K L = 3 give pi^2 / 9. Eight printed decimals round by at most 5e-9,
  // inside the tolerance.
  EXPECT_NEAR(std::stod(summary[6].substr(10)), pi2 / 9.0, 1e-8);
  EXPECT_EQ(summary[9].substr(0, 14), "mode_3_factor,");
  EXPECT_EQ(summary[12].substr(0, 13), "kg_mode_norm,");
  EXPECT_NEAR(std::stod(summary[12].substr(13)), 1.0, 1e-8);

  const auto mode = kor_test::split_lines(kor_test::read_file(out / "buckling_mode_1.csv"));
  ASSERT_EQ(mode.size(), 10u);
  EXPECT_EQ(mode[0], "node,x,w,theta");
  // The 36 characters compared below cover node, x and w, and stop before theta, whose value is
  // not fixed here.
  EXPECT_EQ(mode[1].substr(0, 36), "1,  0.00000000E+00,  0.00000000E+00,");
  EXPECT_EQ(mode[9].substr(0, 36), "9,  3.00000000E+00,  0.00000000E+00,");
  // Node 4 lies three elements along: 3 * 3.0 / 8 = 1.125.
  EXPECT_EQ(mode[4].substr(0, 18), "4,  1.12500000E+00");
}

// A separator is added only when the directory is not blank and does not already end in a slash or
// backslash; the 600-character name guards against truncation to a fixed buffer.
TEST_F(buckling_column, join_path_keeps_the_whole_path) {
  EXPECT_EQ(kor::join_path("out/", "a.csv"), "out/a.csv");
  EXPECT_EQ(kor::join_path("out", "a.csv"), "out/a.csv");
  EXPECT_EQ(kor::join_path("", "a.csv"), "a.csv");
  EXPECT_EQ(kor::join_path("  ", " a.csv "), "a.csv");
  EXPECT_EQ(kor::join_path("c:\\out\\", "a.csv"), "c:\\out\\a.csv");
  const std::string deep(600, 'd');
  EXPECT_EQ(kor::join_path(deep, "a.csv"), deep + "/a.csv");
}

} // namespace
