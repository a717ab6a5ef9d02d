/*
 * Tests the error store, which holds a code with its message, and the log, which writes tagged
 * lines to a file while open. Calls report their outcome through an ierr argument, where 0 is
 * success. The store outlives a single call, so the tests that set an error also clear it before
 * they end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/kor_error.hpp"
#include "base/kor_log.hpp"
#include "support/program_runner.hpp"

namespace {

using kor::error_clear;
using kor::error_set;
using kor::kor_get_last_error;

TEST(error_store, starts_and_clears_to_success) {
  // Starting at -1 means a later 0 must have been written by the call.
  int ierr = -1;
  error_set(kor::kor_err_solver, "breakdown", ierr);
  EXPECT_EQ(ierr, 4000);
  error_clear(ierr);
  EXPECT_EQ(ierr, 0);
  int code = -1;
  std::string msg;
  kor_get_last_error(code, msg, ierr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(msg, "success");
  EXPECT_EQ(ierr, 0);
}

TEST(error_store, long_message_keeps_first_256_characters_empty_stays_empty) {
  int ierr = 0;
  std::string longmsg(300, 'x');
  // Index 255 is the last character kept of the 300, so finding 'y' at the back shows the cut
  // drops the tail.
  longmsg[255] = 'y';
  error_set(kor::kor_err_input, longmsg, ierr);
  EXPECT_EQ(ierr, 1000);
  int code = 0;
  std::string msg;
  kor_get_last_error(code, msg, ierr);
  EXPECT_EQ(code, 1000);
  ASSERT_EQ(msg.size(), 256u);
  EXPECT_EQ(msg.back(), 'y');

  error_set(kor::kor_err_mesh, "", ierr);
  EXPECT_EQ(ierr, 2000);
  kor_get_last_error(code, msg, ierr);
  EXPECT_EQ(code, 2000);
  EXPECT_EQ(msg, "");
  error_clear(ierr);
}

TEST(error_store, leading_blanks_stay) {
  int ierr = 0;
  // Only the trailing blanks go: nine characters in, six out.
  error_set(kor::kor_err_output, "  lead   ", ierr);
  int code = 0;
  std::string msg;
  kor_get_last_error(code, msg, ierr);
  EXPECT_EQ(msg, "  lead");
  error_clear(ierr);
}

// Code and message are written together: a reader never sees the code of one
// call with the message of another.
TEST(error_store, parallel_writers_keep_code_and_message_together) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      const int code = 1000 * (t + 1);
      const std::string msg = "code " + std::to_string(code);
      for (int i = 0; i < 2000; ++i) {
        int ierr = 0;
        error_set(code, msg, ierr);
        int c = 0;
        std::string m;
        kor_get_last_error(c, m, ierr);
        // Another thread may have written since this one's error_set, so the message is checked
        // against the code just read, not against this thread's own.
        ASSERT_EQ(m, "code " + std::to_string(c));
      }
    });
  }
  for (auto& th : threads) th.join();
  int ierr = 0;
  error_clear(ierr);
}

TEST(log, lines_go_to_the_file_while_open_and_close_is_idempotent) {
  kor_test::temp_dir dir;
  const auto path = (dir.path() / "test.log").string();
  kor::log_close(); // before any open: nothing happens
  int ierr = -1;
  kor::log_open(path, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_TRUE(kor::log_is_open());
  kor::log_info("Korvane initialized");
  kor::log_warning("x   ");
  // Trailing blanks are trimmed from the message, not from the finished line: the blank after
  // [ERROR] stays.
  kor::log_error("");
  kor::log_close();
  kor::log_close();
  EXPECT_FALSE(kor::log_is_open());
  kor::log_info("not in the file");
  EXPECT_EQ(kor_test::read_file(path),
            "[INFO] Korvane initialized\n[WARNING] x\n[ERROR] \n");
}

TEST(log, open_failure_reports_6000_without_touching_the_error_store) {
  int ierr = 0;
  // Clearing first makes the final 0 show that the failed open stored nothing.
  error_clear(ierr);
  kor::log_open("/nonexistent-dir-korvane/x.log", ierr);
  EXPECT_EQ(ierr, 6000);
  EXPECT_FALSE(kor::log_is_open());
  EXPECT_EQ(kor::error_last_code(), 0);
}

} // namespace
