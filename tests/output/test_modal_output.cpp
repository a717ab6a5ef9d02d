// Mode scaling, the mode-set summary and the modal CSV file.
#include <gtest/gtest.h>

#include <string>

#include "base/kor_error.hpp"
#include "output/kor_modal_output.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

using kor::array1;
using kor::array2;
using kor_test::last_error_message;

class modal_output : public ::testing::Test {
protected:
  // Clears the stored error before each test, so a message left by an earlier one cannot satisfy a
  // comparison.
  void SetUp() override {
    int ierr = 0;
    kor::error_clear(ierr);
  }
};

// Each column is divided by its own largest magnitude: mode 1 has -4 there, so 2, -4, 1 become
// 0.5, -1, 0.25, and mode 2 turns 0.5 into 1. The divisors are powers of two, which makes exact
// comparison possible.
TEST_F(modal_output, scaling_keeps_the_sign_of_the_largest_component) {
  array2<double> modes(3, 2, 0.0);
  modes(1, 1) = 2.0;
  modes(2, 1) = -4.0;
  modes(3, 1) = 1.0;
  modes(1, 2) = 0.5;
  int ierr = -1;
  kor::modal_scale_to_max(3, 2, modes, 1.0, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(modes(1, 1), 0.5);
  EXPECT_EQ(modes(2, 1), -1.0);
  EXPECT_EQ(modes(3, 1), 0.25);
  EXPECT_EQ(modes(1, 2), 1.0);

  // Mode 1 already peaks at magnitude 1, so scaling it again leaves it alone and only the zeroed
  // mode 2 can fail.
  modes(1, 2) = 0.0;
  kor::modal_scale_to_max(3, 2, modes, 1.0, ierr);
  EXPECT_EQ(ierr, kor::kor_err_output);
  EXPECT_EQ(last_error_message(), "cannot scale a zero modal vector");
  EXPECT_EQ(modes(2, 1), -1.0); // the first mode stays scaled
  // Mode 2 is still zero, yet the message is the one for bad input: the target of 0 is refused
  // before any mode is looked at.
  kor::modal_scale_to_max(3, 2, modes, 0.0, ierr);
  EXPECT_EQ(last_error_message(), "modal scaling input is invalid");
}

TEST_F(modal_output, summary_of_a_mode_set) {
  array2<double> modes(2, 2, 0.0);
  // A negative entry, here and in the residuals, shows that both maxima are taken over magnitudes:
  // 3 and 1e-9.
  modes(2, 2) = -3.0;
  array1<double> values(2, 0.0), residuals(2, 0.0);
  values(1) = 1.5;
  values(2) = 2.5;
  residuals(1) = -1e-9;
  double first = 0.0, last = 0.0, res = 0.0, comp = 0.0;
  int ierr = -1;
  kor::modal_summary(2, 2, values, residuals, modes, first, last, res, comp, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(first, 1.5);
  EXPECT_EQ(last, 2.5);
  EXPECT_EQ(res, 1e-9);
  EXPECT_EQ(comp, 3.0);
  kor::modal_summary(0, 2, values, residuals, modes, first, last, res, comp, ierr);
  EXPECT_EQ(last_error_message(), "modal summary dimensions are invalid");
}

TEST_F(modal_output, csv_has_one_row_per_mode_and_equation) {
  kor_test::temp_dir dir;
  array2<double> modes(3, 2, 0.0);
  modes(1, 1) = 1.0;
  modes(3, 2) = -1e-100;
  array1<double> values(2, 0.0), residuals(2, 0.0);
  values(1) = 4.0;
  values(2) = 6.25;
  residuals(2) = 1e-100;
  const std::string file = (dir.path() / "modes.csv").string();
  int ierr = -1;
  kor::modal_write_csv(file, 3, 2, values, residuals, modes, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  const auto lines = kor_test::split_lines(kor_test::read_file(file));
  // One header and 2 modes times 3 equations. The equation runs fastest, so the last line is mode
  // 2, equation 3.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "mode,eigenvalue,residual,dof,value");
  EXPECT_EQ(lines[1], "1,  4.0000000000000000E+00,  0.0000000000000000E+00,1,"
                      "  1.0000000000000000E+00");
  // A three-digit exponent keeps its letter.
  EXPECT_EQ(lines[6], "2,  6.2500000000000000E+00, 1.0000000000000000E-100,3,"
                      "-1.0000000000000000E-100");

  kor::modal_write_csv((dir.path() / "none.csv").string(), 3, 0, values, residuals, modes, ierr);
  EXPECT_EQ(last_error_message(), "modal CSV dimensions are invalid");
  // The parent directory "no" does not exist and the writer does not create it, so opening fails
  // with the system's reason in the message.
  kor::modal_write_csv((dir.path() / "no" / "such.csv").string(), 3, 2, values, residuals, modes,
                       ierr);
  EXPECT_EQ(ierr, kor::kor_err_output);
  EXPECT_EQ(last_error_message(), "failed to open modal CSV output " +
                                      (dir.path() / "no" / "such.csv").string() +
                                      ": No such file or directory");
}

} // namespace
