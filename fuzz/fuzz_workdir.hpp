// The private working directory of a fuzz target: created below the system
// temporary directory at start, made the current directory so that the log
// "korvane.log" and every file an input makes stay inside it, and removed
// when the fuzzer exits.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kor_fuzz {

inline std::filesystem::path& workdir() {
  static std::filesystem::path dir;
  return dir;
}

inline void remove_workdir() {
  std::error_code ec;
  if (!workdir().empty()) std::filesystem::remove_all(workdir(), ec);
}

// Aborts when no directory can be made: a target must never write into the
// directory it was started in.
inline void enter_workdir(const char* prefix) {
  std::error_code ec;
  std::string templ = (std::filesystem::temp_directory_path(ec) / prefix).string() + "XXXXXX";
  if (ec || mkdtemp(templ.data()) == nullptr || chdir(templ.c_str()) != 0) {
    std::perror("fuzz target: cannot enter a private temporary directory");
    std::abort();
  }
  workdir() = templ;
  std::atexit(remove_workdir);
}

} // namespace kor_fuzz
