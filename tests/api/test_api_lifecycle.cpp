/*
 * Follows the facade from uninitialised to initialised and back, checking the global controls, the
 * stored error and korvane.log at each stage. Initialising restores defaults, clears the error and
 * starts a new log; finalising adds a closing line, after which checked calls are refused again.
 * The tests plant stale values first, so that a reset can be told from a value that was right
 * already.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/kor_api.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "support/facade_fixture.hpp"
#include "support/program_runner.hpp"

namespace {

// The facade opens korvane.log in the working directory: run inside a fresh one.
class api_lifecycle : public kor_test::facade_directory {};

// Reads the error back through the public query, so code and text are checked as a caller would
// see them.
void expect_last_error(int code, const std::string& message) {
  int stored = 0;
  std::string text;
  int ierr = -1;
  kor::kor_get_last_error(stored, text, ierr);
  EXPECT_EQ(stored, code);
  EXPECT_EQ(text, message);
}

TEST_F(api_lifecycle, checked_operations_refuse_before_initialize_while_version_answers) {
  int ierr = 0;
  kor::kor_set_output_interval(3, ierr);
  EXPECT_EQ(ierr, 9000);
  expect_last_error(9000, "kor_set_output_interval called before kor_initialize");
  // The refused 3 must not reach the controls.
  EXPECT_EQ(kor::control.output_interval, 1);

  kor::kor_set_output_directory("out", ierr);
  EXPECT_EQ(ierr, 9000);
  expect_last_error(9000, "kor_set_output_directory called before kor_initialize");
  EXPECT_FALSE(std::filesystem::exists("out"));

  int major = -1, minor = -1, patch = -1;
  kor::kor_get_version(major, minor, patch, ierr);
  EXPECT_EQ(ierr, 0);
  // The weights pack the three parts into one number: 0 x 100 + 6 x 10 + 4 = 64.
  EXPECT_EQ(major * 100 + minor * 10 + patch, 64);

  // Finalising an uninitialised facade succeeds and leaves it uninitialised.
  kor::kor_finalize(ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_FALSE(kor::api_is_initialized());
  EXPECT_FALSE(std::filesystem::exists("korvane.log"));
}

TEST_F(api_lifecycle, initialize_resets_controls_and_errors_and_replaces_the_log) {
  int ierr = 0;
  kor::control.max_newton_iter = 3;
  kor::control.linear_solver_method = kor::lsolver_dense;
  // Leaves a stored failure behind, which initialising has to replace with code 0 and "success".
  kor::error_set(kor::kor_err_solver, "earlier failure", ierr);
  {
    std::FILE* f = std::fopen("korvane.log", "wb");
    std::fputs("old run\n", f);
    std::fclose(f);
  }

  kor::kor_initialize(ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_TRUE(kor::api_is_initialized());
  EXPECT_EQ(kor::control.max_newton_iter, 25);
  EXPECT_EQ(kor::control.linear_solver_method, kor::lsolver_cg);
  expect_last_error(0, "success");
  EXPECT_EQ(kor_test::read_file("korvane.log"), "[INFO] Korvane initialized\n");

  kor::kor_set_output_interval(0, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(kor::control.output_interval, 0);

  // A path of blanks counts as empty.
  kor::kor_set_output_directory("   ", ierr);
  EXPECT_EQ(ierr, 6000);
  expect_last_error(6000, "output directory path is empty");

  // A second initialise starts over: defaults again and a new log file.
  kor::kor_initialize(ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(kor::control.output_interval, 1);
  kor::kor_finalize(ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_FALSE(kor::api_is_initialized());
  // A single "initialized" line shows that the second initialise truncated the log instead of
  // appending to it.
  EXPECT_EQ(kor_test::read_file("korvane.log"),
            "[INFO] Korvane initialized\n[INFO] Korvane finalized\n");

  kor::kor_set_output_interval(2, ierr);
  EXPECT_EQ(ierr, 9000);
}

TEST_F(api_lifecycle, failed_log_open_leaves_the_facade_uninitialised) {
  // A directory of that name makes opening the log fail.
  std::filesystem::create_directory("korvane.log");
  int ierr = 0;
  kor::control.max_cutback = 1;
  kor::kor_initialize(ierr);
  EXPECT_EQ(ierr, 6000);
  expect_last_error(6000, "failed to open korvane.log in " +
                              std::filesystem::current_path().string() + ": not a regular file");
  EXPECT_FALSE(kor::api_is_initialized());
  // The controls are reset even when initialising fails: the planted 1 is back at the default 8.
  EXPECT_EQ(kor::control.max_cutback, 8);
}

} // namespace
