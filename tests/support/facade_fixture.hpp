// Fixtures of the tests that drive the facade. The facade opens korvane.log in
// the working directory, so each test runs inside a fresh temporary directory
// and the facade is finalized before the directory is left.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/kor_api.hpp"
#include "api/kor_api_explicit.hpp"
#include "api/kor_api_implicit.hpp"
#include "base/kor_control.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"
#include "support/last_error.hpp"
#include "output/kor_output_csv.hpp"
#include "support/program_runner.hpp"

namespace kor_test {

// A fresh working directory; the facade is not initialized.
class facade_directory : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    int ierr = 0;
    kor::kor_finalize(ierr);
    // The result directory lives as long as the process: a test that moved
    // it must not move the next test's results.
    kor::output_csv_set_directory(".", ierr);
    std::filesystem::current_path(saved_);
  }
  temp_dir dir_;
  std::filesystem::path saved_;
};

// A fresh working directory with the facade initialized.
class facade_session : public facade_directory {
protected:
  void SetUp() override {
    facade_directory::SetUp();
    int ierr = 0;
    kor::kor_initialize(ierr);
    ASSERT_EQ(ierr, 0);
  }
  // Writes deck as deck.inp, reads and builds it (console text captured).
  void read_and_build(const std::string& deck) {
    dir_.write("deck.inp", deck);
    int ierr = -1;
    ::testing::internal::CaptureStdout();
    kor::kor_read_inp("deck.inp", ierr);
    if (ierr == 0) kor::kor_build_model(ierr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0) << out << last_error_message();
  }
  // Reads and builds a shipped example deck.
  void read_and_build_example(const std::string& name) {
    read_and_build(read_file(std::filesystem::path(KOR_SOURCE_DIR) / "examples" / name));
  }
  // Nonlinear statics of the built model in two increments (25 Newton
  // iterations at most, tolerance 1e-10), console text captured.
  void solve_static() {
    int iter = 0, ierr = -1;
    double res = 0.0;
    ::testing::internal::CaptureStdout();
    kor::kor_solve_static_nonlinear(2, 25, 1e-10, iter, res, ierr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0) << out << last_error_message();
  }
  // Nonlinear statics of the built model with the deck's increments and
  // Newton controls, console text captured; committed (where given) receives
  // the Newton iteration of each committed increment, in order.
  void solve_static_as_the_deck_says(std::vector<int>* committed = nullptr) {
    int iter = 0, ierr = -1;
    double res = 0.0;
    ::testing::internal::CaptureStdout();
    kor::kor_solve_static_nonlinear(kor::control.max_increment, kor::control.max_newton_iter,
                                    kor::control.newton_tol_force, iter, res, ierr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0) << out << last_error_message();
    if (committed == nullptr) return;
    committed->clear();
    for (int k = 1; k <= kor::nl_lifecycle_get_event_count(); ++k) {
      int step = 0, inc = 0, it = 0, id = 0, reason = 0;
      std::string name, reason_name;
      kor::nl_lifecycle_get_event(k, step, inc, it, id, name, reason, reason_name);
      if (id == kor::nlc_event_commit) committed->push_back(it);
    }
  }
  // Runs the explicit analysis on from the current time to end_time.
  void run_explicit_to(double end_time) {
    kor::control.time_end = end_time;
    int ierr = -1;
    ::testing::internal::CaptureStdout();
    kor::kor_run_explicit(ierr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0) << out << last_error_message();
  }
};

} // namespace kor_test
