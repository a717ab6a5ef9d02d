/*
 * Checks the setters for the CSV output directory and the output interval, both by the error code
 * and by the stored message. The directory cases run against a fresh temporary directory and then
 * look at the disk. The interval is read back from kor::control, which the whole process shares,
 * so that test restores the defaults first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "output/kor_output_csv.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

namespace fs = std::filesystem;

using kor_test::last_error_message;

TEST(output_csv, set_directory_creates_refuses_and_accepts_existing_entries) {
  kor_test::temp_dir dir;
  const std::string root = dir.path().string();
  dir.write("plain.txt", "x");
  struct dir_case {
    std::string path;
    int ierr;
    std::string message; // stored message on failure
    std::string created; // directory that exists afterwards ("" = none checked)
  };
  // The order matters: "/a" is accepted as an existing directory because the "/a/b/c" case has
  // just made it. Blanks around a path are dropped.
  const dir_case cases[] = {
      {"", 6000, "output directory path is empty", ""},
      {"    ", 6000, "output directory path is empty", ""},
      {".", 0, "", ""},
      {root + "/a/b/c", 0, "", root + "/a/b/c"},
      {"  " + root + "/lead", 0, "", root + "/lead"},
      {root + "/trail/  ", 0, "", root + "/trail"},
      {root + "/a", 0, "", root + "/a"},
      {root + "/it's", 0, "", root + "/it's"},
      {root + "/say\"hi\"", 0, "", root + "/say\"hi\""},
      // Every fault names the path and the system's reason.
      {root + "/plain.txt", 6000,
       "output directory " + root + "/plain.txt is not writable: Not a directory", ""},
      {root + "/plain.txt/sub", 6000,
       "failed to create output directory " + root + "/plain.txt/sub: Not a directory", ""},
  };
  for (const dir_case& c : cases) {
    // Starts at -1 so that a success has to write the 0 itself.
    int ierr = -1;
    kor::output_csv_set_directory(c.path, ierr);
    EXPECT_EQ(ierr, c.ierr) << c.path;
    if (c.ierr != 0) {
      EXPECT_EQ(last_error_message(), c.message) << c.path;
    }
    if (!c.created.empty()) {
      EXPECT_TRUE(fs::is_directory(c.created)) << c.path;
    }
  }
  // Neither refused path may have replaced the plain file by a directory.
  EXPECT_TRUE(fs::is_regular_file(root + "/plain.txt"));
}

TEST(output_csv, interval_accepts_zero_and_refuses_negative_values) {
  kor::control_set_defaults();
  int ierr = -1;
  kor::output_csv_set_interval(-1, ierr);
  EXPECT_EQ(ierr, 6000);
  EXPECT_EQ(last_error_message(), "output interval must be non-negative");
  // The refused -1 leaves the default of 1 in place.
  EXPECT_EQ(kor::control.output_interval, 1);
  kor::output_csv_set_interval(0, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(kor::control.output_interval, 0);
  kor::output_csv_set_interval(7, ierr);
  EXPECT_EQ(kor::control.output_interval, 7);
}

} // namespace
