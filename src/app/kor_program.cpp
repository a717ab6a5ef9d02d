#include "app/kor_program.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "analysis/kor_buckling_column.hpp"
#include "analysis/kor_buckling_general.hpp"
#include "analysis/kor_solver_implicit_support.hpp"
#include "analysis/kor_solver_static_arc.hpp"
#include "api/kor_api.hpp"
#include "api/kor_api_diagnostics.hpp"
#include "api/kor_api_explicit.hpp"
#include "api/kor_api_implicit.hpp"
#include "app/kor_cmdline.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_file_sync.hpp"
#include "base/kor_format.hpp"
#include "base/kor_log.hpp"
#include "base/kor_text.hpp"
#include "base/kor_threads.hpp"
#include "input/kor_inp_reader.hpp"
#include "mesh/kor_database_validation.hpp"
#include "output/kor_output_csv.hpp"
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

// Console fields: integers I8, reals ES12.5, flags L1.
std::string int_line(const std::string& label, int v) {
  return label + fmt_i(v, 8);
}

std::string real_line(const std::string& label, double x) {
  return label + fmt_es(x, 12, 5);
}

// The convergence record, in the three blocks that apply.
void report_convergence() {
  int ierr = 0;
  int increment = 0;
  int iteration = 0;
  double residual = 0.0;
  double correction = 0.0;
  bool converged = false;
  kor_get_convergence_status(increment, iteration, residual, correction, converged, ierr);
  if (ierr == 0 && (increment > 0 || iteration > 0 || residual > 0.0)) {
    console_line("Convergence diagnostics");
    console_line(int_line("  increment: ", increment));
    console_line(int_line("  iteration: ", iteration));
    console_line(real_line("  residual:  ", residual));
    console_line(real_line("  correction:", correction));
    console_line("  converged: " + fmt_l1(converged));
  }
  double relative = 0.0;
  double gap = 0.0;
  double combined = 0.0;
  kor_get_convergence_metrics(relative, gap, combined, ierr);
  if (ierr == 0 && (relative > 0.0 || gap > 0.0 || combined > 0.0)) {
    console_line(real_line("  relative residual:", relative));
    console_line(real_line("  contact gap norm: ", gap));
    console_line(real_line("  combined norm:    ", combined));
  }
  int cutbacks = 0;
  double last_dt = 0.0;
  double accepted = 0.0;
  int status_code = 0;
  int failure_code = 0;
  kor_get_convergence_diagnostics(cutbacks, last_dt, accepted, status_code, failure_code, ierr);
  if (ierr == 0 && (cutbacks > 0 || status_code != 0 || failure_code != 0)) {
    console_line(int_line("  cutbacks:  ", cutbacks));
    console_line(real_line("  last dt:   ", last_dt));
    console_line(real_line("  accepted time:", accepted));
    console_line(int_line("  status code:", status_code));
    console_line(int_line("  failure code:", failure_code));
  }
}

// What the run is doing, for the message when memory runs out.
const char*& run_phase() {
  static const char* phase = "starting";
  return phase;
}
constexpr const char* phase_reading_deck = "reading the deck";

// The report after a failed operation: the stored code and message, the
// convergence record, then finalise (its status is not looked at). Returns
// the exit code. A refusal the log must keep as well (a run turned away
// before it started) is copied into the log with logged.
int error_report(bool logged = false) {
  int code = 0;
  std::string message;
  int ierr = 0;
  kor_get_last_error(code, message, ierr);
  console_line("Korvane error code: " + fmt_i(code, 8));
  // A deck the reader refused on one of its lines, or whose model checks
  // refused a row one line made: that line, and both lines in the log as
  // well, which then says what to mend. A deck refused as a whole (one
  // without elements) is in the log as well.
  std::string location = inp_error_location();
  if (location.empty()) location = inp_model_row_location(database_validation_failed_row());
  if (logged || !location.empty() || std::string_view(run_phase()) == phase_reading_deck) {
    console_and_log_line("Korvane error: " + message);
    if (!location.empty()) console_and_log_line("  " + location);
  } else {
    console_line("Korvane error: " + message);
  }
  report_convergence();
  kor_finalize(ierr);
  return exit_error;
}

// Reads and builds the model and prints its summary; dofs is the summary's
// equation count.
bool read_and_summarise(const std::string& filename, int& dofs, int& ierr) {
  run_phase() = phase_reading_deck;
  kor_read_inp(filename, ierr);
  if (ierr != 0) return false;
  run_phase() = "building the model";
  kor_build_model(ierr);
  if (ierr != 0) return false;
  int nodes = 0;
  int elements = 0;
  int nsets = 0;
  int elsets = 0;
  int materials = 0;
  int sections = 0;
  int nset_items = 0;
  int elset_items = 0;
  kor_get_model_counts(nodes, elements, dofs, nsets, elsets, materials, sections, nset_items,
                       elset_items, ierr);
  if (ierr != 0) return false;
  int nbc = 0;
  int ncload = 0;
  int ndload = 0;
  kor_get_load_counts(nbc, ncload, ndload, ierr);
  if (ierr != 0) return false;
  console_line("Model summary");
  console_line(int_line("  nodes:    ", nodes));
  console_line(int_line("  elements: ", elements));
  console_line(int_line("  dofs:     ", dofs));
  console_line(int_line("  nsets:    ", nsets));
  console_line(int_line("  elsets:   ", elsets));
  console_line(int_line("  materials:", materials));
  console_line(int_line("  sections: ", sections));
  console_line(int_line("  boundary: ", nbc));
  console_line(int_line("  cload:    ", ncload));
  console_line(int_line("  dload:    ", ndload));
  return true;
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

// Iteration limit of a linear solve: the one --linear-iter gives, else 50
// per equation, at least 500; in 64 bits, held to the int range.
int linear_iter_limit(int dofs) {
  if (control.nonlinear_linear_iter_limit > 0) return control.nonlinear_linear_iter_limit;
  const long long limit = std::max(500LL, 50LL * std::max(1, dofs));
  return limit > INT_MAX ? INT_MAX : static_cast<int>(limit);
}

// The time and step a static solve reached, and one output point there when
// the interval is positive.
bool output_after_solve(double& time, int& step, int& ierr) {
  kor_get_current_time(time, step, ierr);
  if (ierr != 0) return false;
  if (control.output_interval > 0) {
    kor_write_output(step, time, ierr);
    if (ierr != 0) return false;
  }
  return true;
}

// A nonlinear static or Newmark run that failed after accepting increments
// or steps: the last accepted state as one output point (unless the interval
// has already written it), when output is on; the failure stays the
// reported error.
void write_last_accepted(bool interval_written) {
  if (control.output_interval <= 0 || control.current_step <= 0) return;
  int code = 0;
  std::string message;
  int ierr = 0;
  kor_get_last_error(code, message, ierr);
  bool written = interval_written && control.current_step % control.output_interval == 0;
  if (!written) {
    kor_write_output(control.current_step, control.current_time, ierr);
    written = ierr == 0;
  }
  if (written)
    log_info("results of the last accepted increment written to " + output_csv_directory());
  error_set(code, message, ierr);
}

// The linear static solve with its fixed limits, one output point when the
// interval is positive, and the completion block.
bool run_static_linear(int dofs, int& ierr) {
  int iter = 0;
  double res_norm = 0.0;
  kor_solve_static_linear(linear_iter_limit(dofs), 1.0e-10, iter, res_norm, ierr);
  if (ierr != 0) return false;
  double time = 0.0;
  int step = 0;
  if (!output_after_solve(time, step, ierr)) return false;
  console_line("Static linear solve completed");
  console_line(int_line("  steps:    ", step));
  console_line(real_line("  time:     ", time));
  // The method of the last solve produced the answer: a failed one of the
  // chain is never the last. A direct solve iterates none.
  const int method = control.linear_solver_last_method;
  const bool dense = method == lsolver_dense;
  console_line("  solver:   " + std::string(dense                        ? "dense"
                                            : method == lsolver_bicgstab ? "bicgstab"
                                            : method == lsolver_gmres    ? "gmres"
                                                                         : "cg"));
  console_line(int_line("  iter:     ", dense ? 0 : iter));
  console_line(real_line("  residual: ", res_norm));
  return true;
}

// The Euler column check: no deck, results into the output directory option
// ("." when none was given).
bool run_buckling_column(const run_options& options, int& ierr) {
  const std::string given = text_trim_right(options.output_dir_arg);
  const std::string out = given.empty() ? "." : given;
  array1<double> factors(3, 0.0);
  array1<double> residuals(3, 0.0);
  double exact = 0.0;
  double rel_error = 0.0;
  double mode_norm = 0.0;
  buckling_column_run_file(text_trim_right(options.filename), out, factors, residuals, exact,
                           rel_error, mode_norm, ierr);
  if (ierr != 0) return false;
  console_line("Buckling solve completed");
  console_line(real_line("  euler pcr: ", exact));
  console_line(real_line("  mode 1:    ", factors(1)));
  console_line(real_line("  residual:  ", residuals(1)));
  console_line(real_line("  rel error: ", rel_error));
  log_info("results written to " + out);
  return true;
}

// The deck's buckling step, whatever mode option the command line gave.
bool run_buckling_general(int& ierr) {
  // Room for every mode asked for (no more can be retained than the dense
  // limit), so that the mode file holds what the deck asks for.
  const auto room = static_cast<std::size_t>(
      std::max(3, std::min(control.buckling_num_modes, buckling_dense_max_free)));
  array1<double> factors(room, 0.0);
  array1<double> residuals(room, 0.0);
  int mode_count = 0;
  buckling_general_run(factors, residuals, mode_count, ierr);
  if (ierr != 0) return false;
  console_line("Generic buckling solve completed");
  if (control.buckling_preload_completed) {
    console_line("Buckling preload static solve completed");
    console_line(int_line("  preload iter:", control.buckling_preload_iter));
    console_line(real_line("  preload residual:", control.buckling_preload_residual));
  }
  console_line(int_line("  modes:    ", mode_count));
  console_line(real_line("  mode 1:   ", factors(1)));
  console_line(real_line("  residual: ", residuals(1)));
  return true;
}

// A Newmark run to the end time (it writes its own output) and its
// completion block. The linear run's one solve per step is a linear solve,
// so it gets the linear limit; the nonlinear run's Newton iterations get
// max_newton_iter.
bool run_newmark(bool nonlinear, int dofs, int& ierr) {
  int iter = 0;
  double res_norm = 0.0;
  if (nonlinear)
    kor_run_newmark_nonlinear(control.max_newton_iter, control.newton_tol_force, iter, res_norm,
                              ierr);
  else
    kor_run_implicit_newmark(linear_iter_limit(dofs), control.newton_tol_force, iter, res_norm,
                             ierr);
  if (ierr != 0) {
    write_last_accepted(true);
    return false;
  }
  double time = 0.0;
  int step = 0;
  kor_get_current_time(time, step, ierr);
  if (ierr != 0) return false;
  console_line(nonlinear ? "Nonlinear Newmark run completed" : "Implicit Newmark run completed");
  console_line(int_line("  steps:     ", step));
  console_line(real_line("  time:      ", time));
  console_line(int_line("  iterations:", iter));
  console_line(real_line("  residual:  ", res_norm));
  return true;
}

// The nonlinear static analysis with the run's increment count, Newton limit
// and tolerance, one output point after it when the interval is positive,
// and the completion block.
bool run_static_nonlinear(int& ierr) {
  int iter = 0;
  double res_norm = 0.0;
  kor_solve_static_nonlinear(control.max_increment, control.max_newton_iter,
                             control.newton_tol_force, iter, res_norm, ierr);
  if (ierr != 0) {
    write_last_accepted(false);
    return false;
  }
  double time = 0.0;
  int step = 0;
  if (!output_after_solve(time, step, ierr)) return false;
  console_line("Static nonlinear solve completed");
  console_line(int_line("  increments:", step));
  console_line(real_line("  time:      ", time));
  console_line(int_line("  iterations:", iter));
  console_line(real_line("  residual:  ", res_norm));
  // An arc-length path: where its load factor ended, and what ended it.
  const static_arc_end& arc = static_arc_last_end();
  if (arc.ran) {
    console_line(real_line("  load factor:", arc.load_factor));
    console_line(std::string("  path end:   ") +
                 (arc.full_load ? "full load" : "end of pseudo-time"));
  }
  return true;
}

// A stage trace that was asked for and cannot be written is refused before
// the deck is read, with the path and the system's reason; the trace itself
// then appends to the file as it runs.
bool trace_file_writable(int& ierr) {
  trace_nonlinear_reset();
  const std::string& path = control.nonlinear_trace_file;
  if (path.empty()) return true;
  if (file_names_same(path, output_csv_build_path(output_lock_name))) {
    error_set(kor_err_output,
              "nonlinear trace file " + path + " is the output directory's lock file", ierr);
    return false;
  }
  if (log_names_file(path)) {
    error_set(kor_err_output, "nonlinear trace file " + path + " is the run's log korvane.log", ierr);
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) {
    error_set(kor_err_output,
              "failed to open nonlinear trace file " + path + ": " + std::strerror(errno), ierr);
    return false;
  }
  std::fclose(file);
  return true;
}

// The advisory lock a run that writes results holds on its output
// directory, on a file of its own there, for as long as the run lasts; a
// second run into the directory is refused before it reads its deck or, for
// the worker, before it writes anything.
class output_directory_lock {
public:
  output_directory_lock() = default;
  output_directory_lock(const output_directory_lock&) = delete;
  output_directory_lock& operator=(const output_directory_lock&) = delete;
  ~output_directory_lock() { file_lock_release(lock_, path_); }

  // Takes the lock on the output directory as it is set now; true at once
  // when it is held already.
  bool take(int& ierr) {
    if (lock_ >= 0) return true;
    const std::string& dir = output_csv_directory();
    int error = 0;
    path_ = output_csv_build_path(output_lock_name);
    lock_ = file_lock_take(path_, error);
    if (lock_ >= 0) return true;
    if (error == EWOULDBLOCK)
      error_set(kor_err_output, "output directory " + dir + " is in use by another run", ierr);
    else
      error_set(kor_err_output,
                "failed to lock output directory " + dir + ": " + file_error_reason(error), ierr);
    return false;
  }

private:
  int lock_ = -1;
  std::string path_;
};

int run_worker(const array1<std::string>& args) {
  hlx_worker_options& options = program_store().worker_options;
  std::string message;
  if (!cmdline_read_worker_options(args, options, message)) return command_line_error(message);
  int ierr = 0;
  // The worker writes into its output directory as a deck run does: it
  // holds the same lock, taken before it writes anything, its log included.
  if (!text_trim(options.output_dir).empty()) {
    kor_set_output_directory(options.output_dir, ierr);
    if (ierr != 0) return error_report();
  }
  output_directory_lock lock;
  if (!lock.take(ierr)) return error_report(true);
  run_phase() = "running the Halvix worker";
  hlx_worker_run(options, ierr);
  if (ierr != 0) return error_report();
  console_line("Halvix worker completed: " + options.worker_backend);
  if (hlx_worker_results_written()) log_info("results written to " + output_csv_directory());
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
  // One run at a time into a directory: two would mix their files. A model
  // check (no analysis chosen) writes nothing and takes no lock, unless the
  // deck asks for the buckling analysis, which writes its tables.
  const bool analysed = options.do_run || options.do_static_linear || options.do_static_nonlinear ||
                        options.do_implicit_newmark || options.do_implicit_newmark_nonlinear;
  output_directory_lock lock;
  if ((analysed || options.do_buckling) && !lock.take(ierr)) return error_report(true);
  if (!trace_file_writable(ierr)) return error_report();

  // --buckling on a model deck runs its buckling step as the other options
  // do; on anything else it is the column check.
  const std::string filename = text_trim_right(options.filename);
  if (options.do_buckling && !buckling_column_file_is_model(filename)) {
    if (!run_buckling_column(options, ierr)) return error_report();
    return finish();
  }

  int dofs = 0;
  if (!read_and_summarise(filename, dofs, ierr)) return error_report();

  run_phase() = "running the analysis";
  if (options.do_buckling && control.analysis_type != analysis_buckling) {
    error_set(kor_err_input,
              "the deck has no *BUCKLING step: --buckling runs a deck's buckling step or reads a "
              "column file (*BUCKLING COLUMN)",
              ierr);
    return error_report();
  }
  if (control.analysis_type == analysis_buckling) {
    if (!lock.take(ierr)) return error_report(true);
    if (!run_buckling_general(ierr)) return error_report();
  } else if (options.do_run) {
    kor_run_explicit(ierr);
    if (ierr != 0) return error_report();
    double time = 0.0;
    int step = 0;
    kor_get_current_time(time, step, ierr);
    if (ierr != 0) return error_report();
    console_line("Run completed");
    console_line(int_line("  steps:    ", step));
    console_line(real_line("  time:     ", time));
  } else if (options.do_static_linear) {
    if (!run_static_linear(dofs, ierr)) return error_report();
  } else if (options.do_static_nonlinear) {
    if (!run_static_nonlinear(ierr)) return error_report();
  } else if (options.do_implicit_newmark) {
    if (!run_newmark(false, dofs, ierr)) return error_report();
  } else if (options.do_implicit_newmark_nonlinear) {
    if (!run_newmark(true, dofs, ierr)) return error_report();
  } else {
    // Read and checked, nothing written: say so, or the run looks like one
    // that failed to write its results.
    console_line("model checked; no analysis was chosen: --run, --static-linear, "
                 "--static-nonlinear, --implicit-newmark, --implicit-newmark-nonlinear");
  }
  // A trace asked for and lost is a failed run, whatever the analysis did.
  std::string trace_message;
  if (trace_nonlinear_failed(trace_message)) {
    error_set(kor_err_output, trace_message, ierr);
    return error_report();
  }
  // The buckling step writes its tables whatever the interval; every other
  // analysis writes when the interval is positive, and a deck without an
  // analysis option is only summarised.
  if (control.analysis_type == analysis_buckling || (analysed && control.output_interval > 0))
    log_info("results written to " + output_csv_directory());
  return finish();
}

} // namespace

int program_main(int argc, const char* const* argv) {
  threads_start_policy();
  const array1<std::string> args = cmdline_fetch_args(argc, argv);

  int ierr = 0;
  kor_initialize(ierr);
  if (ierr != 0) return error_report();
  int major = 0;
  int minor = 0;
  int patch = 0;
  kor_get_version(major, minor, patch, ierr);
  if (ierr != 0) return error_report();

  const std::string first = args.size() == 0 ? std::string() : cmdline_arg_text(args(1));
  if (args.size() == 0 || first == "--version") {
    console_line(version_line(major, minor, patch));
    return finish();
  }
  if (first == "--help" || first == "-h") {
    console_line(version_line(major, minor, patch));
    std::string_view help = cmdline_help_text();
    help.remove_suffix(1); // console_line ends the last line
    console_line(help);
    return finish();
  }
  if (first == "--halvix-capabilities") {
    hlx_worker_write_capabilities();
    return finish();
  }
  console_line(version_line(major, minor, patch));
  // Memory that runs out anywhere ends the run with a message and exit code
  // 1, never an abort.
  try {
    run_phase() = "starting";
    if (first == "--halvix-worker") return run_worker(args);
    return run_deck(args);
  } catch (const std::bad_alloc&) {
    error_set(kor_err_internal, std::string("out of memory while ") + run_phase(), ierr);
    return error_report();
  }
}

} // namespace kor
