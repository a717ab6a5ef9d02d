#include <algorithm>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/kor_file_sync.hpp"
#include "support/program_runner.hpp"

namespace {

const std::string init_line = "[INFO] Korvane initialized\n";
const std::string version_line = "Korvane 0.6.4\n";
const std::string final_line = "[INFO] Korvane finalized\n";
const std::string capability_lines =
    "solver=KORvane\nhalvix_worker=yes\nworker_mock=yes\n"
    "ipc_backend=windows_shmem_named_event\nsupports_real_ipc=yes\n"
    "command_block_version=1\ndata_layout=AOR_V1\nsupports_kor_to_hlx_facet=yes\n"
    "supports_hlx_to_kor_load=yes\nmax_facet_records=0\nmax_load_records=0\n";

std::string report(const std::string& code_field, const std::string& message) {
  return "Korvane error code: " + code_field + "\nKorvane error: " + message + "\n";
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args)
    text += a + " ";
  return text;
}

TEST(program_paths, console_text_and_exit_code_of_every_path_without_a_model) {
  struct path_case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
  };
  const path_case cases[] = {
      {{"--halvix-capabilities"}, 0, init_line + capability_lines + final_line},
      {{"--halvix-capabilities", "--bogus", "x"}, 0, init_line + capability_lines + final_line},
      {{"d.inp", "--linear-solver", "foo"},
       2,
       init_line + version_line + "invalid --linear-solver value: FOO\n" + final_line},
      {{"d.inp", "--run", "--static-linear"},
       2,
       init_line + version_line + "analysis mode options cannot be used together\n" + final_line},
      // A typo of an option: the one message and where the options are listed.
      {{"d.inp", "--static-nonlinaer"},
       2,
       init_line + version_line +
           "unknown argument: --static-nonlinaer\nrun options are listed in README.md\n" +
           final_line},
      {{"d.inp", "--newton-tol"},
       2,
       init_line + version_line + "missing value after --newton-tol\n" + final_line},
      {{"--halvix-worker"},
       2,
       init_line + version_line + "missing required --case for --halvix-worker\n" + final_line},
      {{"--halvix-worker", "--case", "c.inp", "--solver-id", "foo"},
       2,
       init_line + version_line + "invalid --solver-id value: foo\n" + final_line},
      // A command-line error is checked before the deck is looked at.
      {{"missing.inp", "--max-newton", "0"},
       2,
       init_line + version_line + "invalid --max-newton value: 0\n" + final_line},
      {{"missing.inp"},
       1,
       init_line + version_line + report("    1000", "input file does not exist: missing.inp") +
           final_line},
      // Any first argument but the program's own words is a deck path.
      {{"--Help"},
       1,
       init_line + version_line + report("    1000", "input file does not exist: --Help") +
           final_line},
      // The deck is read: a deck of nodes alone is refused by the reader.
      {{"deck.inp"},
       1,
       init_line + version_line + report("    1000", "input file contains no elements") +
           final_line},
      {{"deck.inp", "--run", "--max-newton", "7", "--output-interval", "3"},
       1,
       init_line + version_line + report("    1000", "input file contains no elements") +
           final_line},
      {{"deck.inp", "--run", "--output-interval", "-1"},
       2,
       init_line + version_line + "invalid --output-interval value: -1\n" + final_line},
      // A trace that cannot be written is refused before the deck is read.
      {{"deck.inp", "--run", "--trace-nonlinear", "no/such/trace.csv"},
       1,
       init_line + version_line +
           report("    6000",
                  "failed to open nonlinear trace file no/such/trace.csv: No such file or "
                  "directory") +
           final_line},
      // A quote is a character of the path like any other.
      {{"deck.inp", "--output-dir", "it's"},
       1,
       init_line + version_line + report("    1000", "input file contains no elements") +
           final_line},
      {{"deck.inp", "--output-dir", "deck.inp/sub"},
       1,
       init_line + version_line +
           report("    6000", "failed to create output directory deck.inp/sub: Not a directory") +
           final_line},
      // A file where the directory should be is found before the deck is read.
      {{"deck.inp", "--run", "--output-dir", "deck.inp"},
       1,
       init_line + version_line +
           report("    6000", "output directory deck.inp is not writable: Not a directory") +
           final_line},
      {{"--halvix-worker", "--case", "c.inp"},
       1,
       init_line + version_line +
           report("    1000", "failed to open Halvix IPC transport: /mock_COMMAND_BLOCK: No such "
                              "file or directory") +
           final_line},
  };
  for (const path_case& c : cases) {
    kor_test::temp_dir dir;
    dir.write("deck.inp", "*NODE\n1, 0.0, 0.0, 0.0\n");
    const auto r = kor_test::run_program(c.args, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code) << joined(c.args);
    EXPECT_EQ(r.out, c.out) << joined(c.args);
    // Program text never reaches the log file; only the two lifecycle lines
    // do, and the reason the reader refused the deck.
    std::string refusal;
    if (const std::size_t at = c.out.find("Korvane error: input file"); at != std::string::npos)
      refusal = c.out.substr(at, c.out.find('\n', at) + 1 - at);
    EXPECT_EQ(kor_test::read_file(dir.path() / "korvane.log"), init_line + refusal + final_line)
        << joined(c.args);
  }
}

TEST(program_paths, output_directory_is_created_before_the_deck_is_read) {
  kor_test::temp_dir dir;
  dir.write("deck.inp", "*NODE\n");
  auto r = kor_test::run_program({"deck.inp", "--output-dir", "  res/run1"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("input file contains no nodes"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "res" / "run1"));

  r = kor_test::run_program({"absent.inp", "--output-dir", "res2", "--output-interval", "0"},
                            dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "res2"));
}

// A run holds its output directory: a second run into it, a deck run or the
// worker, is refused before it reads its deck or writes anything, says so in
// the log as well, and leaves the first one's files as they were; a model
// check beside it writes nothing and runs. Once the first has ended the
// directory is free again and no lock file is left.
TEST(program_paths, a_second_run_into_an_output_directory_in_use_is_refused) {
  kor_test::temp_dir dir;
  const std::string deck = kor_test::read_file(std::filesystem::path(KOR_SOURCE_DIR) /
                                               "examples" / "bar.inp");
  dir.write("bar.inp", deck);
  const std::vector<std::string> args = {"bar.inp", "--static-linear", "--output-dir", "out"};
  auto r = kor_test::run_program(args, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::filesystem::path lock_path = dir.path() / "out" / ".korvane.lock";
  EXPECT_FALSE(std::filesystem::exists(lock_path));
  std::vector<std::pair<std::filesystem::path, std::string>> first;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "out"))
    first.emplace_back(e.path(), kor_test::read_file(e.path()));
  ASSERT_FALSE(first.empty());
  // The lock as a running first run holds it.
  int error = 0;
  const int lock = kor::file_lock_take(lock_path.string(), error);
  ASSERT_GE(lock, 0) << error;
  const std::string refusal = "Korvane error: output directory out is in use by another run\n";
  const std::vector<std::string> worker = {
      "--halvix-worker", "--case", "bar.inp", "--mock-steps", "2", "--output-dir", "out"};
  for (const std::vector<std::string>& refused : {args, worker}) {
    r = kor_test::run_program(refused, dir.path());
    EXPECT_EQ(r.exit_code, 1) << joined(refused) << r.out;
    EXPECT_NE(r.out.find(refusal), std::string::npos) << joined(refused) << r.out;
    EXPECT_EQ(r.out.find("Model summary"), std::string::npos) << r.out;
    EXPECT_EQ(kor_test::read_file(dir.path() / "korvane.log"), init_line + refusal + final_line)
        << joined(refused);
    for (const auto& [path, text] : first)
      EXPECT_EQ(kor_test::read_file(path), text) << path << " after " << joined(refused);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "korvane_halvix_worker.log"));
  }
  r = kor_test::run_program({"bar.inp", "--output-dir", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("model checked; no analysis was chosen"), std::string::npos) << r.out;
  for (const auto& [path, text] : first)
    EXPECT_EQ(kor_test::read_file(path), text) << path << " after the model check";
  kor::file_lock_release(lock, lock_path.string());
  for (const std::vector<std::string>& free : {args, worker}) {
    r = kor_test::run_program(free, dir.path());
    EXPECT_EQ(r.exit_code, 0) << joined(free) << r.out;
    EXPECT_FALSE(std::filesystem::exists(lock_path));
  }
}

// A run holds korvane.log while it runs: a second run started in the same
// directory (another output directory, a deck refused at once, the worker)
// is refused before it writes anything, naming the log and the process that
// holds it; the first run's log stays whole. Once it is given up, the next
// run writes its log as ever.
TEST(program_paths, a_second_run_beside_a_run_holding_the_log_is_refused) {
  kor_test::temp_dir dir;
  dir.write("bar.inp",
            kor_test::read_file(std::filesystem::path(KOR_SOURCE_DIR) / "examples" / "bar.inp"));
  dir.write("bad.inp", "*NODE\n");
  const std::string here = std::filesystem::canonical(dir.path()).string();
  const std::filesystem::path log = dir.path() / "korvane.log";
  // The log as a running first run holds it: this process.
  long holder = 0;
  int error = 0;
  std::FILE* first = kor::file_open_locked(log.string(), holder, error);
  ASSERT_NE(first, nullptr) << error;
  const std::string first_text = init_line + "[INFO] the first run writes on\n";
  std::fputs(first_text.c_str(), first);
  std::fflush(first);
  const std::string refusal = report("    6000", "korvane.log in " + here +
                                                     " is in use by another run (process " +
                                                     std::to_string(getpid()) + ")");
  const std::vector<std::vector<std::string>> second = {
      {"bar.inp", "--static-linear", "--output-dir", "B"},
      {"bad.inp", "--output-dir", "B"},
      {"--halvix-worker", "--case", "bar.inp", "--mock-steps", "1", "--output-dir", "B"},
      {"--version"}};
  // Read by another process: a descriptor of this one closed on the file
  // would give up the record lock.
  const auto log_text = [&] { return kor_test::run_executable("/bin/cat", {"korvane.log"}, dir.path()).out; };
  for (const std::vector<std::string>& args : second) {
    const auto r = kor_test::run_program(args, dir.path());
    EXPECT_EQ(r.exit_code, 1) << joined(args) << r.out;
    EXPECT_EQ(r.out, refusal + "[INFO] Korvane finalized\n") << joined(args);
    EXPECT_EQ(log_text(), first_text) << joined(args);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "B")) << joined(args);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "korvane_halvix_worker.log"));
  }
  std::fclose(first);
  const auto r = kor_test::run_program(second[0], dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::string text = kor_test::read_file(log);
  EXPECT_EQ(text.rfind(init_line, 0), 0u) << text;
  EXPECT_NE(text.find("[INFO] results written to B"), std::string::npos) << text;
  EXPECT_EQ(text.find("the first run"), std::string::npos) << text;
}

// The lock file a run holds in its output directory is no log or trace:
// named so, the worker's log or the nonlinear trace is refused before it is
// written (it would be removed with the lock at the end), exit 1.
TEST(program_paths, the_output_directory_lock_file_is_refused_as_a_log_or_trace) {
  kor_test::temp_dir dir;
  dir.write("bar.inp",
            kor_test::read_file(std::filesystem::path(KOR_SOURCE_DIR) / "examples" / "bar.inp"));
  const std::vector<std::string> worker = {"--halvix-worker", "--case", "bar.inp",
                                           "--mock-steps", "1"};
  const auto with = [](std::vector<std::string> args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
  };
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {with(worker, {"--output-dir", "out", "--log", "out/.korvane.lock"}),
       "Halvix worker log out/.korvane.lock is the output directory's lock file"},
      {with(worker, {"--output-dir", "out", "--log", "out/../out/.korvane.lock"}),
       "Halvix worker log out/../out/.korvane.lock is the output directory's lock file"},
      {with(worker, {"--log", "./.korvane.lock"}),
       "Halvix worker log ./.korvane.lock is the output directory's lock file"},
      {{"bar.inp", "--static-nonlinear", "--output-dir", "out", "--trace-nonlinear",
        "out/.korvane.lock"},
       "nonlinear trace file out/.korvane.lock is the output directory's lock file"},
  };
  for (const auto& [args, message] : cases) {
    const auto r = kor_test::run_program(args, dir.path());
    EXPECT_EQ(r.exit_code, 1) << joined(args) << r.out;
    EXPECT_NE(r.out.find("Korvane error: " + message + "\n"), std::string::npos)
        << joined(args) << r.out;
    EXPECT_EQ(r.out.find("Model summary"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / ".korvane.lock"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".korvane.lock"));
  }
  // Any other name there is a log as ever.
  const auto r = kor_test::run_program(with(worker, {"--output-dir", "out", "--log", "out/w.log"}),
                                       dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / "w.log"));
}

// Nor is the run's own korvane.log: a second writer there garbled it, and
// closing its handle dropped the log's lock. The log stays whole.
TEST(program_paths, the_run_log_is_refused_as_a_worker_log_or_trace) {
  kor_test::temp_dir dir;
  dir.write("bar.inp",
            kor_test::read_file(std::filesystem::path(KOR_SOURCE_DIR) / "examples" / "bar.inp"));
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--halvix-worker", "--case", "bar.inp", "--mock-steps", "1", "--log", "korvane.log"},
       "Halvix worker log korvane.log is the run's log korvane.log"},
      {{"--halvix-worker", "--case", "bar.inp", "--mock-steps", "1", "--log", "out/../korvane.log"},
       "Halvix worker log out/../korvane.log is the run's log korvane.log"},
      {{"bar.inp", "--static-nonlinear", "--trace-nonlinear", "./korvane.log"},
       "nonlinear trace file ./korvane.log is the run's log korvane.log"},
  };
  std::filesystem::create_directory(dir.path() / "out");
  for (const auto& [args, message] : cases) {
    const auto r = kor_test::run_program(args, dir.path());
    EXPECT_EQ(r.exit_code, 1) << joined(args) << r.out;
    EXPECT_NE(r.out.find("Korvane error: " + message + "\n"), std::string::npos)
        << joined(args) << r.out;
    const std::string log = kor_test::read_file(dir.path() / "korvane.log");
    EXPECT_EQ(log.rfind("[INFO] Korvane initialized\n", 0), 0u) << log;
    EXPECT_EQ(log.find("Korvane Halvix worker"), std::string::npos) << log;
    const std::string end = "[INFO] Korvane finalized\n";
    EXPECT_EQ(log.substr(log.size() - std::min(log.size(), end.size())), end) << log;
  }
}

// A log that is no file (a FIFO, which would wait for a reader) is refused at
// once with its path and the reason, and left as it was: korvane.log in the
// current directory and the worker's --log alike.
TEST(program_paths, a_fifo_log_is_refused_at_once) {
  struct fifo_case {
    std::vector<std::string> args;
    std::string fifo;
    std::string message;
  };
  kor_test::temp_dir dir;
  dir.write("bar.inp",
            kor_test::read_file(std::filesystem::path(KOR_SOURCE_DIR) / "examples" / "bar.inp"));
  const std::string here = std::filesystem::canonical(dir.path()).string();
  const fifo_case cases[] = {
      {{}, "korvane.log", "failed to open korvane.log in " + here + ": not a regular file"},
      {{"--halvix-worker", "--case", "bar.inp", "--mock-steps", "1", "--log", "w.fifo"},
       "w.fifo",
       "failed to open Halvix worker log w.fifo: not a regular file"},
  };
  for (const fifo_case& c : cases) {
    const std::filesystem::path fifo = dir.path() / c.fifo;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> args = {"20", KOR_EXE_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = kor_test::run_executable("/usr/bin/timeout", args, dir.path());
    EXPECT_EQ(r.exit_code, 1) << c.fifo << ": " << r.out;
    EXPECT_NE(r.out.find("Korvane error: " + c.message + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(std::filesystem::symlink_status(fifo).type(), std::filesystem::file_type::fifo);
    std::filesystem::remove(fifo);
  }
}

TEST(program_paths, log_file_that_cannot_be_opened_is_reported_with_6000) {
  kor_test::temp_dir dir;
  std::filesystem::create_directory(dir.path() / "korvane.log");
  const auto r = kor_test::run_program({}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, report("    6000", "failed to open korvane.log in " +
                                          std::filesystem::canonical(dir.path()).string() +
                                          ": not a regular file") +
                       final_line);
}

} // namespace
