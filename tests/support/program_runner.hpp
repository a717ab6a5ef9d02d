// Runs the korvane executable in a directory of its own and captures its
// standard output and exit code, as a user at a terminal would see them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kor_test {

// Sanitizer builds map shadow memory that a peak resident size would count.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool built_with_sanitizers = true;
#else
inline constexpr bool built_with_sanitizers = false;
#endif

struct program_result {
  int exit_code = -1;
  std::string out;       // standard output and standard error, in order
  long peak_rss_kib = 0; // the program's peak resident memory
};

// A fresh, empty directory below the system temporary directory, removed at scope end.
class temp_dir {
public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the directory and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& text) const;

private:
  std::filesystem::path path_;
};

// Runs KOR_EXE_PATH with args in directory cwd.
program_result run_program(const std::vector<std::string>& args, const std::filesystem::path& cwd);

// Runs the executable exe (a path, no search and no shell) with args in cwd.
// Exit code 127 when it could not be started.
program_result run_executable(const std::string& exe, const std::vector<std::string>& args,
                              const std::filesystem::path& cwd);

std::string read_file(const std::filesystem::path& p);

// Splits text into lines (without the newline characters).
std::vector<std::string> split_lines(const std::string& text);

// The largest energy a Newmark run's steps made, as a share of the largest
// energy of the run, from its log line "energy balance: largest energy made X of
// Y"; -1 when the output has no such line.
double newmark_energy_made_share(const std::string& out);

} // namespace kor_test
