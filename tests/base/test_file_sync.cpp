// Temporaries beside a target: named by the process that makes them, a child
// made by fork included, so that a name left by a killed run tells whose it
// was and two processes never share one. A file kept aside never replaces an
// earlier kept one; a file extended under a second name gets a copy of its
// own.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/kor_file_sync.hpp"
#include "support/program_runner.hpp"

namespace {

namespace fs = std::filesystem;

// Whether a temporary beside target is made and named by this process.
bool temporary_named_by_this_process(const std::string& target) {
  std::string temporary;
  std::FILE* file = kor::file_sync_create_beside(target, temporary);
  if (file == nullptr) return false;
  std::fclose(file);
  const std::string stem = target + ".tmp." + std::to_string(static_cast<long>(getpid())) + ".";
  const bool named = temporary.rfind(stem, 0) == 0 && fs::is_regular_file(temporary);
  kor::file_discard(temporary);
  return named;
}

TEST(file_sync, a_temporary_is_named_by_its_process_and_by_a_forked_child_as_its_own) {
  const fs::path dir = fs::temp_directory_path() / ("kor_file_sync_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string target = (dir / "nodes_00000001.csv").string();
  EXPECT_TRUE(temporary_named_by_this_process(target));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(temporary_named_by_this_process(target) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(temporary_named_by_this_process(target));
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

// Each file kept aside takes the first free name of stem, stem.1, stem.2:
// the earlier ones keep their text.
TEST(file_sync, a_file_kept_aside_never_replaces_an_earlier_kept_one) {
  kor_test::temp_dir dir;
  const std::string path = (dir.path() / "history.csv").string();
  const std::string stem = path + ".bad";
  const std::string expected[] = {stem, stem + ".1", stem + ".2"};
  for (int k = 0; k < 3; ++k) {
    std::ofstream(path, std::ios::binary) << "run " << k << "\n";
    std::string kept;
    int error = 0;
    ASSERT_TRUE(kor::file_keep_aside(path, stem, kept, error)) << kor::file_error_reason(error);
    EXPECT_EQ(kept, expected[k]);
    EXPECT_FALSE(fs::exists(path));
  }
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(kor_test::read_file(expected[k]), "run " + std::to_string(k) + "\n");
  std::string kept;
  int error = 0;
  EXPECT_FALSE(kor::file_keep_aside(path, stem, kept, error)); // nothing left to keep
  EXPECT_EQ(error, ENOENT);
}

// Extending a file that has a second name (a hard link of a snapshot)
// writes a copy of its own with what it held; the other name keeps the file
// as it was. A symbolic link gives a fresh file and its target is kept.
TEST(file_sync, extending_a_second_name_writes_a_copy_that_keeps_what_the_file_held) {
  kor_test::temp_dir dir;
  const fs::path path = dir.path() / "history.csv";
  const fs::path snapshot = dir.path() / "snapshot.csv";
  const fs::path target = dir.path() / "target.csv";
  std::ofstream(path, std::ios::binary) << "header\nrow 1\n";
  fs::create_hard_link(path, snapshot);
  std::ofstream(target, std::ios::binary) << "target\n";
  const fs::path link = dir.path() / "link.csv";
  fs::create_symlink(target, link);
  struct extend_case {
    fs::path name;
    const char* before;
  };
  for (const extend_case& c : {extend_case{path, "header\nrow 1\n"}, extend_case{link, ""}}) {
    int error = 0;
    std::FILE* file =
        kor::file_open_for_writing(c.name.string(), kor::file_write_mode::extend, error);
    ASSERT_NE(file, nullptr) << kor::file_error_reason(error);
    std::fputs("row 2\n", file);
    ASSERT_EQ(std::fclose(file), 0);
    EXPECT_EQ(kor_test::read_file(c.name), std::string(c.before) + "row 2\n") << c.name;
    EXPECT_FALSE(fs::is_symlink(c.name)) << c.name;
    EXPECT_EQ(fs::hard_link_count(c.name), 1u) << c.name;
  }
  EXPECT_EQ(kor_test::read_file(snapshot), "header\nrow 1\n");
  EXPECT_EQ(kor_test::read_file(target), "target\n");
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

} // namespace
