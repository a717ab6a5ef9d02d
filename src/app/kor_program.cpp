#include "app/kor_program.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "app/kor_cmdline.hpp"
#include "base/kor_api.hpp"
#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_log.hpp"
#include "worker/kor_halvix_worker.hpp"

namespace kor {

namespace {

inline constexpr int exit_success = 0;
inline constexpr int exit_error = 1;
inline constexpr int exit_command_line = 2;

// Filled from the worker options and handed to the worker whole.
struct program_state {
  hlx_worker_options worker_options;
};

program_state& program_store() {
  static program_state state;
  return state;
}

// One character per version number: its digit, or an asterisk beyond 0-9.
char version_digit(int v) {
  return v >= 0 && v <= 9 ? static_cast<char>('0' + v) : '*';
}

std::string version_line(int major, int minor, int patch) {
  std::string line = "Korvane ";
  line += version_digit(major);
  line += '.';
  line += version_digit(minor);
  line += '.';
  line += version_digit(patch);
  return line;
}

// The report after a failed operation: the stored code and message, then
// finalise (its status is not looked at). Returns the exit code.
int error_report() {
  int code = 0;
  std::string message;
  int ierr = 0;
  kor_get_last_error(code, message, ierr);
  console_line("Korvane error code: " + fmt_i(code, 8));
  console_line("Korvane error: " + message);
  kor_finalize(ierr);
  return exit_error;
}

// A rejected command line: its one message, finalise, exit code 2.
int command_line_error(const std::string& message) {
  console_line(message);
  int ierr = 0;
  kor_finalize(ierr);
  return exit_command_line;
}

// Ends a path that completed: finalise, checked.
int finish() {
  int ierr = 0;
  kor_finalize(ierr);
  if (ierr != 0) return error_report();
  return exit_success;
}

// The deck must exist before anything is read from it.
void deck_require_exists(const std::string& filename, int& ierr) {
  std::error_code ec;
  if (!std::filesystem::exists(filename, ec)) {
    error_set(kor_err_input, "input file does not exist: " + filename, ierr);
    return;
  }
  ierr = kor_success;
}

int run_worker(const array1<std::string>& args) {
  hlx_worker_options& options = program_store().worker_options;
  std::string message;
  if (!cmdline_read_worker_options(args, options, message)) return command_line_error(message);
  int ierr = 0;
  hlx_worker_run(options, ierr);
  if (ierr != 0) return error_report();
  console_line("Halvix worker completed: " + options.worker_backend);
  return finish();
}

int run_deck(const array1<std::string>& args) {
  run_options options;
  std::string message;
  if (!cmdline_read_run_options(args, options, message)) return command_line_error(message);

  int ierr = 0;
  // Applied before any file is read, for every analysis.
  if (!options.output_dir_arg.empty()) {
    kor_set_output_directory(options.output_dir_arg, ierr);
    if (ierr != 0) return error_report();
  }
  if (options.output_interval_arg >= 0) {
    kor_set_output_interval(options.output_interval_arg, ierr);
    if (ierr != 0) return error_report();
  }

  // The deck reader and the analyses are not linked into the program yet: the
  // deck path is checked and the run ends as one in which no analysis runs.
  if (!options.do_buckling) {
    deck_require_exists(options.filename, ierr);
    if (ierr != 0) return error_report();
  }
  return finish();
}

} // namespace

int program_main(int argc, const char* const* argv) {
  const array1<std::string> args = cmdline_fetch_args(argc, argv);

  int ierr = 0;
  kor_initialize(ierr);
  if (ierr != 0) return error_report();
  int major = 0;
  int minor = 0;
  int patch = 0;
  kor_get_version(major, minor, patch, ierr);
  if (ierr != 0) return error_report();

  if (args.size() == 0) {
    console_line(version_line(major, minor, patch));
    return finish();
  }
  const std::string first = cmdline_arg_text(args(1));
  if (first == "--halvix-capabilities") {
    hlx_worker_write_capabilities();
    return finish();
  }
  console_line(version_line(major, minor, patch));
  if (first == "--halvix-worker") return run_worker(args);
  return run_deck(args);
}

} // namespace kor
