// kor_cmdline: reading the command line into the run options, the run
// controls and the worker options record.
//
// Arguments are reached 1-based as the user typed them (args(1) is the first
// argument after the program name). Options and their values are compared on
// the first 256 characters without trailing blanks; paths (the deck path,
// "--output-dir", "--trace-nonlinear", the worker's "--case", "--log" and
// "--output-dir") are kept whole.
//
// A rejected command line yields the one line to print and the caller ends the
// program with exit code 2; the error store is not involved.
#pragma once

#include <string>

#include "base/kor_array.hpp"
#include "worker/kor_halvix_worker.hpp"

namespace kor {

// Longest argument text taken into account for options, values and messages.
inline constexpr std::size_t cmdline_arg_length = 256;

// What the deck form of the command line selects; the solver, shell and trace
// options go straight into the run controls.
struct run_options {
  bool do_run = false;
  bool do_static_linear = false;
  bool do_static_nonlinear = false;
  bool do_implicit_newmark = false;
  bool do_implicit_newmark_nonlinear = false;
  bool do_buckling = false;              // the first argument names a column file
  std::string filename;                  // deck or column file path
  std::string output_dir_arg;            // applied only when not blank
  std::int32_t output_interval_arg = -1; // applied only when 0 or more
};

// What "--help" prints: the command-line forms, the run options table and
// the worker options, as the README gives them.
const std::string& cmdline_help_text();

// The arguments after the program name, 1-based.
array1<std::string> cmdline_fetch_args(int argc, const char* const* argv);

// An argument as options and messages see it: the first 256 characters
// without trailing blanks.
std::string cmdline_arg_text(const std::string& arg);

// ASCII letters a-z to upper case in place; every other byte stays.
void uppercase_arg(std::string& text);

// The number of true flags.
int count_true(bool a, bool b, bool c, bool d, bool e, bool f);

// Deck form: args(1) is the deck path, every later argument a run option.
// Writes the run controls the options name. False when the command line is
// rejected; message then holds the line to print (an unknown argument gets a
// second line saying where the options are listed).
bool cmdline_read_run_options(const array1<std::string>& args, run_options& options,
                              std::string& message);

// Worker form (args(1) is "--halvix-worker"): fills options from its initial
// values and the worker options, then checks the record is complete. False
// when rejected, with the line to print in message (two lines, as above, for
// an unknown argument).
bool cmdline_read_worker_options(const array1<std::string>& args, hlx_worker_options& options,
                                 std::string& message);

} // namespace kor
