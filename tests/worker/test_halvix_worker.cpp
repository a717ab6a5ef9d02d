// The worker's mock run and its records: the command sequence, the log and
// the results it leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/kor_api.hpp"
#include "base/kor_error.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"
#include "worker/kor_halvix_worker.hpp"

namespace {

using kor_test::read_file;
using kor_test::split_lines;

std::string example(const std::string& name) {
  return read_file(std::filesystem::path(KOR_SOURCE_DIR) / "examples" / name);
}

// Command ids of the log rows after the header.
std::vector<int> logged_commands(const std::vector<std::string>& log) {
  // The header takes indices 0 to 10, the last of them the column names, so command rows start at
  // index 11.
  std::vector<int> ids;
  for (std::size_t i = 11; i < log.size(); ++i) {
    std::vector<std::string> f;
    std::string field;
    for (char c : log[i]) {
      if (c == ',') {
        f.push_back(field);
        field.clear();
      } else {
        field += c;
      }
    }
    // Only fields closed by a comma are stored, so the trailing message column is dropped. The id
    // is the third field and unaffected, even when a message holds commas of its own. A row with
    // fewer than three commas makes at() throw.
    ids.push_back(std::stoi(f.at(2)));
  }
  return ids;
}

TEST(halvix_worker, mock_run_of_the_example_bar_logs_every_command_and_writes_both_reports) {
  kor_test::temp_dir dir;
  dir.write("bar.inp", example("bar.inp"));
  // The program runs inside the temporary directory, so the log lands there while the reports go
  // to its "out" subdirectory.
  const auto r = kor_test::run_program(
      {"--halvix-worker", "--case", "bar.inp", "--mock-steps", "2", "--output-dir", "out"},
      dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Halvix worker completed: mock"), std::string::npos);
  const std::vector<std::string> log = split_lines(read_file(dir.path() / "korvane_halvix_worker.log"));
  // 11 header lines plus two rows for each of 10 commands. The size is asserted first because the
  // fixed indices below rely on it.
  ASSERT_EQ(log.size(), 31u);
  EXPECT_EQ(log[0], "Korvane Halvix worker");
  EXPECT_EQ(log[1], "backend,mock");
  EXPECT_EQ(log[9], "mock_steps,2");
  EXPECT_EQ(log[10], "seq,ack_seq,command_id,step_id,substep_id,iteration_id,state,error_code,"
                     "error_message");
  // Each command logs a running row and then its answer. Commands 5 and 6 repeat once per mock
  // step: 4 + 2 * 2 + 2 = 10 commands.
  const std::vector<int> expect{1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 5, 5, 6, 6, 7, 7, 8, 8};
  EXPECT_EQ(logged_commands(log), expect);
  // While a command runs, ack_seq trails seq; the answer brings them level, as in the 2,2 of the
  // next check.
  EXPECT_EQ(log[11], "1,0,1,0,0,0,2,0,running");
  EXPECT_EQ(log[14], "2,2,2,0,0,0,1,0,ok");
  EXPECT_EQ(log[30], "10,10,8,2,0,0,3,0,ok");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / "korvane_halvix_load_report.csv"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / "korvane_halvix_surface_report.csv"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / "nodes_00000002.csv"));
}

// GoogleTest rejects a suite name shared by TEST and TEST_F, so the fixture tests need a name of
// their own.
class halvix_worker_session : public kor_test::facade_session {};

TEST_F(halvix_worker_session, negative_mock_steps_run_the_commands_around_the_loop_only) {
  dir_.write("bar.inp", example("bar.inp"));
  int ierr = -1;
  kor::hlx_worker_run_mock("bar.inp", "mock", "w.log", "", -3, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  const std::vector<std::string> log = split_lines(read_file("w.log"));
  // The count of -3 is logged as 0, and commands 5 and 6 drop out.
  EXPECT_EQ(log[9], "mock_steps,0");
  EXPECT_EQ(logged_commands(log), (std::vector<int>{1, 1, 2, 2, 3, 3, 4, 4, 7, 7, 8, 8}));
  EXPECT_TRUE(std::filesystem::exists("korvane_halvix_load_report.csv"));
}

TEST_F(halvix_worker_session, a_failed_command_is_answered_and_ends_the_mock_run) {
  int ierr = -1;
  kor::hlx_worker_run_mock("missing.inp", "mock", "w.log", "", 1, ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  const std::vector<std::string> log = split_lines(read_file("w.log"));
  // Header, two rows each for commands 1 and 2, then one closing row that repeats the failed
  // answer.
  ASSERT_EQ(log.size(), 11u + 2 + 2 + 1);
  EXPECT_EQ(log[14], "2,2,2,0,0,0,-1,1000,input file does not exist: missing.inp");
  EXPECT_EQ(log[15], "2,2,2,0,0,0,-1,1000,input file does not exist: missing.inp");
}

TEST(halvix_worker_records, texts_cross_as_nul_terminated_bytes) {
  char bytes[8];
  // Eight bytes hold seven characters and the terminator; trailing blanks are not copied.
  kor::to_c_string("abcdefghij  ", bytes);
  EXPECT_STREQ(bytes, "abcdefg");
  kor::to_c_string("ab  ", bytes);
  EXPECT_STREQ(bytes, "ab");
  EXPECT_EQ(bytes[7], '\0');

  kor::hlx_worker_block block;
  int ierr = 0;
  kor::error_set(kor::kor_err_solver, "", ierr); // a failure without a message
  kor::set_last_error_message(block);
  EXPECT_EQ(block.error_message, "Korvane command failed");
  // An overlong message is cut to 127 characters by the time it reaches the C block.
  kor::error_set(kor::kor_err_solver, std::string(200, 'x'), ierr);
  kor::set_last_error_message(block);
  kor::korvane_halvix_command_block c{};
  kor::to_c_block(block, c);
  EXPECT_EQ(std::string(c.error_message), std::string(127, 'x'));
  EXPECT_EQ(c.version, 1);
  // The error state outlives the call that set it, so it is cleared before other tests run in this
  // process.
  kor::error_clear(ierr);

  // Blanks around the directory are trimmed; an all-blank one yields the bare file name, without a
  // leading slash.
  EXPECT_EQ(kor::build_output_path(" out ", "r.csv"), "out/r.csv");
  EXPECT_EQ(kor::build_output_path("  ", "r.csv"), "r.csv");
}

} // namespace
