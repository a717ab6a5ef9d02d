/*
 * Runs the program without arguments and checks that the version line goes to the console but not
 * into the log file.
 */
#include <gtest/gtest.h>

#include "support/program_runner.hpp"

namespace {

TEST(program, no_argument_prints_version_and_logs_lifecycle) {
  kor_test::temp_dir dir;
  auto r = kor_test::run_program({}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "[INFO] Korvane initialized\nKorvane 0.6.4\n[INFO] Korvane finalized\n");
  EXPECT_EQ(kor_test::read_file(dir.path() / "korvane.log"),
            "[INFO] Korvane initialized\n[INFO] Korvane finalized\n");
}

} // namespace
