// Temporaries beside a target: named by the process that makes them, a child
// made by fork included, so that a name left by a killed run tells whose it
// was and two processes never share one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/kor_file_sync.hpp"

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

} // namespace
