/*
 * Turns the argument list into run options, run controls or the worker record, and builds the help
 * text. Both parsers loop in the same way: option_reader hands out an argument, an if-chain
 * matches it to an option, and a typed reader consumes and checks the value that follows. The
 * first rejected argument ends the loop, and checks that concern several options together wait
 * until the loop is over. The deck parser writes many values straight into the shared control
 * object, so it must run before the code that reads those controls. The worker parser fills only
 * the record it is given.
 */
#include "app/kor_cmdline.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "base/kor_control.hpp"
#include "base/kor_listread.hpp"
#include "base/kor_text.hpp"

namespace kor {

namespace {

// Several words may map to one code. The words must be in upper case, because option_reader::word
// raises the typed value to upper case before it compares.
struct word_code {
  std::string_view word;
  int code;
};

constexpr word_code precond_words[] = {
    {"NONE", lprecond_none},
    {"OFF", lprecond_none},
    {"JACOBI", lprecond_jacobi},
    {"GS", lprecond_gauss_seidel},
    {"GAUSS_SEIDEL", lprecond_gauss_seidel},
    {"GAUSS-SEIDEL", lprecond_gauss_seidel},
    {"ILU0", lprecond_ilu0},
};

constexpr word_code solver_words[] = {
    {"CG", lsolver_cg},       {"BICGSTAB", lsolver_bicgstab}, {"BICG-STAB", lsolver_bicgstab},
    {"GMRES", lsolver_gmres}, {"DENSE", lsolver_dense},
};

// These codes are read through switch_word, so any nonzero code means true.
constexpr word_code membrane_locking_words[] = {{"CENTER", 1}, {"ON", 1}, {"OFF", 0}, {"NONE", 0}};

constexpr word_code on_off_words[] = {{"ON", 1}, {"YES", 1}, {"OFF", 0}, {"NO", 0}};

// Steps through the arguments after the first, which is never an option, and
// reads option values. Each reader returns false after writing the message of
// a rejected value into the caller's message. With once, an option that takes
// a value is refused the second time: which of two values was meant is not
// for the program to guess.
class option_reader {
public:
  // Keeps references to args and message, so both must outlive the reader.
  option_reader(const array1<std::string>& args, std::string& message, bool once = false)
      : args_(args), message_(message), once_(once) {}

  // pos_ is the index of the last argument consumed, so the end is reached when it equals the
  // size. With three arguments, args(2) and args(3) are handed out; with one or none, the reader
  // is at its end from the start.
  bool at_end() const { return pos_ >= static_cast<std::int64_t>(args_.size()); }

  // The next argument as options are matched against it.
  std::string next() {
    // Call only while at_end() is false, since the index is not checked here.
    ++pos_;
    return cmdline_arg_text(args_(pos_));
  }

  // A path, kept whole.
  bool path(std::string_view name, std::string& target) {
    if (!take_value(name)) return false;
    // Reads the stored argument directly instead of through cmdline_arg_text, which would cut a
    // path longer than 256 characters.
    target = text_trim_right(args_(pos_));
    return true;
  }

  bool text(std::string_view name, std::string& target) {
    if (!take_value(name)) return false;
    target = cmdline_arg_text(args_(pos_));
    return true;
  }

  // reject returns true for a value to refuse, and a null pointer accepts every integer that
  // parses. The target is assigned only after both tests pass, so a refused value leaves the
  // earlier setting in place.
  bool integer(std::string_view name, bool (*reject)(int), int& target) {
    if (!take_value(name)) return false;
    const std::string value = cmdline_arg_text(args_(pos_));
    std::int32_t v = 0;
    if (!listread_int(text_view_trim(value), v) || (reject != nullptr && reject(v))) {
      return invalid(name, value);
    }
    target = v;
    return true;
  }

  // Works like integer, except that reject is called without a null test and must therefore be
  // given.
  bool real(std::string_view name, bool (*reject)(double), double& target) {
    if (!take_value(name)) return false;
    const std::string value = cmdline_arg_text(args_(pos_));
    double v = 0.0;
    if (!listread_real(text_view_trim(value), v) || reject(v)) return invalid(name, value);
    target = v;
    return true;
  }

  bool word(std::string_view name, std::span<const word_code> words, int& target) {
    if (!take_value(name)) return false;
    std::string value = cmdline_arg_text(args_(pos_));
    // The raised text is also what a rejection shows: "--linear-solver foo" is answered with
    // "invalid --linear-solver value: FOO".
    uppercase_arg(value);
    for (const word_code& w : words) {
      if (value == w.word) {
        target = w.code;
        return true;
      }
    }
    return invalid(name, value);
  }

  // Goes through a local int because word() needs an int target; the bool is left as it was when
  // the word is not in the table.
  bool switch_word(std::string_view name, std::span<const word_code> words, bool& target) {
    int code = 0;
    if (!word(name, words, code)) return false;
    target = code != 0;
    return true;
  }

  // The message, and a hint on a line of its own when one is given.
  bool reject(std::string_view text, std::string_view arg, std::string_view hint = {}) {
    // Returns false in every case, so that a caller can return the result or assign it to its ok
    // flag in one step.
    message_ = std::string(text) + std::string(arg);
    if (!hint.empty()) {
      message_ += '\n';
      message_ += hint;
    }
    return false;
  }

private:
  // Consumes the argument after the option, whatever its text.
  bool take_value(std::string_view name) {
    if (once_) {
      // Only options that take a value pass through here, so a repeated plain flag such as "--run
      // --run" is accepted. The comparison is by the option's spelling.
      if (std::find(taken_.begin(), taken_.end(), name) != taken_.end()) {
        message_ = std::string(name) + " cannot be given twice";
        return false;
      }
      // Stores a copy, because name views a string of the caller's loop that is gone at the next
      // argument.
      taken_.emplace_back(name);
    }
    if (at_end()) return reject("missing value after ", name);
    // The next argument is taken even when it looks like an option: "--output-dir --run" names a
    // directory "--run" and chooses no analysis.
    ++pos_;
    return true;
  }

  bool invalid(std::string_view name, std::string_view value) {
    message_ = "invalid " + std::string(name) + " value: " + std::string(value);
    return false;
  }

  const array1<std::string>& args_;
  // Index, counted from 1, of the last argument consumed. It starts at 1 because args(1) is the
  // deck path or "--halvix-worker", which the callers handle themselves.
  std::int64_t pos_ = 1;
  std::string& message_;
  bool once_;
  std::vector<std::string> taken_; // the options that took their value (with once)
};

// The README's run options table, row by row: the options, then what they
// do.
struct help_row {
  std::string_view options;
  std::string_view meaning;
};

// clang-format off
constexpr help_row run_option_rows[] = {
    {"--run, --static-linear (--implicit-linear), --static-nonlinear, --implicit-newmark, "
     "--implicit-newmark-nonlinear, --buckling",
     "the analysis; at most one; without one (and without a *BUCKLING step) the deck is read and "
     "checked, nothing is written, and the run ends with \"model checked; no analysis was chosen: "
     "...\" naming the options"},
    {"--output-dir DIR, --output-interval N", "where and how often results are written"},
    {"--linear-solver cg|bicgstab|gmres|dense, --linear-precond none|jacobi|gs|ilu0, "
     "--linear-iter N",
     "linear solver, preconditioner and its iteration limit"},
    {"--max-newton N, --newton-tol X, --line-search-min-alpha X, --line-search-reduction X, "
     "--line-search-accept-ratio X",
     "Newton iterations and line search"},
    {"--allow-cutback, --max-cutback N, --cutback-factor X, --static-predictor on|off, "
     "--disp-path-adaptive on|off",
     "increment control"},
    {"--trust-radius X, --trust-min-radius X, --trust-max-radius X", "trust region"},
    {"--shell-drilling X, --shell-membrane-locking center|off", "shell formulation controls"},
    {"--trace-nonlinear FILE",
     "stage trace file (appended to; a file that cannot be opened is refused before the deck is "
     "read, with the path and the system's reason; a line that cannot be written fails the "
     "run)"},
};
// clang-format on

constexpr std::string_view help_forms =
    "    korvane                         print the version line and end\n"
    "    korvane --version               print the version line and end\n"
    "    korvane --help (or -h)          print these forms and the options and end\n"
    "    korvane --halvix-capabilities   print the worker capability text and end\n"
    "    korvane --halvix-worker OPTIONS run as the partner solver's worker\n"
    "    korvane DECK [OPTIONS]          read the deck and run the analysis chosen\n"
    "    korvane FILE --buckling         the Euler column check of a column file\n";

// Its closing newline ends the whole help text, and program_main drops exactly one character
// before printing. Text added at the end must keep a final newline, or a visible character is
// lost.
constexpr std::string_view help_worker =
    "Worker options: --case FILE (required), --ipc-name, --log, --output-dir,\n"
    "--solver-id, --worker-id, --worker-backend, --command-block,\n"
    "--data-prefix, --timeout-ms, --mock-steps.\n";

} // namespace

const std::string& cmdline_help_text() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::string text = [] {
    std::string t = "Usage:\n";
    t += help_forms;
    t += "\nRun options (from the second argument on):\n";
    for (const help_row& r : run_option_rows) {
      t += "  ";
      t += r.options;
      t += "\n      ";
      t += r.meaning;
      t += '\n';
    }
    t += '\n';
    t += help_worker;
    return t;
  }();
  return text;
}

array1<std::string> cmdline_fetch_args(int argc, const char* const* argv) {
  // The test on argc keeps an argc of 0 from becoming a huge size when converted to unsigned.
  array1<std::string> args(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  // argv[0] is the program name, so argv index i and the 1-based args index i coincide. A null
  // entry becomes an empty string.
  for (int i = 1; i < argc; ++i)
    args(i) = argv[i] != nullptr ? argv[i] : "";
  return args;
}

std::string cmdline_arg_text(const std::string& arg) {
  return text_store(arg, cmdline_arg_length);
}

void uppercase_arg(std::string& text) {
  text = text_upper(text);
}

int count_true(bool a, bool b, bool c, bool d, bool e, bool f) {
  return int(a) + int(b) + int(c) + int(d) + int(e) + int(f);
}

// Only the options record is reset here. Controls written before a rejection stay written: "deck
// --max-newton 20 --foo" returns false with max_newton_iter already 20.
bool cmdline_read_run_options(const array1<std::string>& args, run_options& o,
                              std::string& message) {
  o = run_options{};
  message.clear();
  if (args.size() == 0) return true;
  o.filename = text_trim_right(args(1));

  option_reader rd(args, message, true);
  while (!rd.at_end()) {
    const std::string a = rd.next();
    bool ok = true;
    if (a == "--run") {
      o.do_run = true;
    } else if (a == "--implicit-linear" || a == "--static-linear") {
      // Both spellings set one flag, so giving both counts as a single mode in the check after the
      // loop.
      o.do_static_linear = true;
    } else if (a == "--static-nonlinear") {
      o.do_static_nonlinear = true;
    } else if (a == "--implicit-newmark") {
      o.do_implicit_newmark = true;
    } else if (a == "--implicit-newmark-nonlinear") {
      o.do_implicit_newmark_nonlinear = true;
    } else if (a == "--buckling") {
      o.do_buckling = true;
    } else if (a == "--allow-cutback") {
      control.allow_step_cutback = true;
    } else if (a == "--max-cutback") {
      ok = rd.integer(
          a, [](int v) { return v < 0; }, control.max_cutback);
    } else if (a == "--cutback-factor") {
      // Both ends are refused: the factor must lie strictly between 0 and 1.
      ok = rd.real(
          a, [](double v) { return v <= 0.0 || v >= 1.0; }, control.cutback_factor);
    } else if (a == "--max-newton") {
      ok = rd.integer(
          a, [](int v) { return v <= 0; }, control.max_newton_iter);
    } else if (a == "--newton-tol") {
      ok = rd.real(
          a, [](double v) { return v <= 0.0; }, control.newton_tol_force);
    } else if (a == "--linear-iter") {
      // Zero is accepted and has the effect of giving no limit: linear_iter_limit then derives one
      // from the equation count.
      ok = rd.integer(
          a, [](int v) { return v < 0; }, control.nonlinear_linear_iter_limit);
    } else if (a == "--linear-precond") {
      ok = rd.word(a, precond_words, control.linear_precond_method);
    } else if (a == "--linear-solver") {
      ok = rd.word(a, solver_words, control.linear_solver_method);
      // Records that the user named a solver, which the method value alone can't tell when it
      // equals the default.
      control.linear_solver_chosen = ok;
    } else if (a == "--line-search-min-alpha") {
      // Unlike the reduction factor below, 1 itself is accepted here.
      ok = rd.real(
          a, [](double v) { return v <= 0.0 || v > 1.0; }, control.line_search_min_alpha);
    } else if (a == "--line-search-reduction") {
      ok = rd.real(
          a, [](double v) { return v <= 0.0 || v >= 1.0; }, control.line_search_reduction);
    } else if (a == "--line-search-accept-ratio") {
      ok = rd.real(
          a, [](double v) { return v <= 0.0; }, control.line_search_accept_ratio);
    } else if (a == "--trust-radius") {
      ok = rd.real(
          a, [](double v) { return v < 0.0; }, control.nlc_trust_radius);
    } else if (a == "--trust-min-radius") {
      ok = rd.real(
          a, [](double v) { return v <= 0.0; }, control.nlc_trust_min_radius);
    } else if (a == "--trust-max-radius") {
      ok = rd.real(
          a, [](double v) { return v < 0.0; }, control.nlc_trust_max_radius);
    } else if (a == "--shell-drilling") {
      ok = rd.real(
          a, [](double v) { return v < 0.0; }, control.shell_drilling_stiffness_factor);
    } else if (a == "--output-dir") {
      ok = rd.path(a, o.output_dir_arg);
    } else if (a == "--output-interval") {
      // Zero is a valid value and differs from the initial -1, which run_deck takes as "not given"
      // and leaves the interval alone.
      ok = rd.integer(
          a, [](int v) { return v < 0; }, o.output_interval_arg);
    } else if (a == "--trace-nonlinear") {
      ok = rd.path(a, control.nonlinear_trace_file);
    } else if (a == "--shell-membrane-locking") {
      ok = rd.switch_word(a, membrane_locking_words, control.shell_membrane_locking_control);
    } else if (a == "--static-predictor") {
      ok = rd.switch_word(a, on_off_words, control.use_static_predictor);
    } else if (a == "--disp-path-adaptive") {
      ok = rd.switch_word(a, on_off_words, control.use_disp_path_adaptive);
    } else {
      // A typo of an option is told where the valid spellings are.
      ok = rd.reject("unknown argument: ", a, "run options are listed in README.md");
    }
    if (!ok) return false;
  }

  // Runs after the loop, so a bad option anywhere on the line is reported before a clash of modes.
  if (count_true(o.do_run, o.do_static_linear, o.do_static_nonlinear, o.do_implicit_newmark,
                 o.do_implicit_newmark_nonlinear, o.do_buckling) > 1) {
    message = "analysis mode options cannot be used together";
    return false;
  }
  return true;
}

bool cmdline_read_worker_options(const array1<std::string>& args, hlx_worker_options& w,
                                 std::string& message) {
  // The caller passes a record that lives as long as the program, so it is reset before anything
  // is read into it.
  w = hlx_worker_options{};
  // Without a backend option the worker speaks to a real partner.
  w.worker_backend = "ipc";
  message.clear();

  // Repeats are allowed in this form and the last one counts: "--worker-id a --worker-id b" leaves
  // b.
  option_reader rd(args, message);
  while (!rd.at_end()) {
    const std::string a = rd.next();
    bool ok = true;
    if (a == "--case") {
      ok = rd.path(a, w.case_file);
    } else if (a == "--ipc-name") {
      ok = rd.text(a, w.ipc_name);
    } else if (a == "--log") {
      ok = rd.path(a, w.log_path);
    } else if (a == "--output-dir") {
      ok = rd.path(a, w.output_dir);
    } else if (a == "--solver-id") {
      ok = rd.text(a, w.solver_id);
    } else if (a == "--timeout-ms") {
      ok = rd.integer(
          a, [](int v) { return v <= 0; }, w.timeout_ms);
    } else if (a == "--worker-id") {
      ok = rd.text(a, w.worker_id);
    } else if (a == "--command-block") {
      ok = rd.text(a, w.command_block);
    } else if (a == "--data-prefix") {
      ok = rd.text(a, w.data_prefix);
    } else if (a == "--worker-backend") {
      ok = rd.text(a, w.worker_backend);
    } else if (a == "--mock-steps") {
      ok = rd.integer(
          a, [](int v) { return v < 0; }, w.mock_steps);
      // Giving a step count also selects the mock backend, so order matters: "--worker-backend ipc
      // --mock-steps 5" ends as mock, while the reverse order ends as ipc.
      if (ok) w.worker_backend = "mock";
    } else {
      ok = rd.reject("unknown worker argument: ", a, "worker options are listed in README.md");
    }
    if (!ok) return false;
  }

  // Also catches a "--case" whose value is empty or only blanks, since path() trims it to nothing.
  if (w.case_file.empty()) {
    message = "missing required --case for --halvix-worker";
    return false;
  }
  // The comparison uses a raised copy, so any letter case is accepted while the record and the
  // message keep the text as typed. An identifier that was not given is checked through its
  // initial value.
  std::string solver = w.solver_id;
  uppercase_arg(solver);
  if (solver != "KOR" && solver != "KORVANE") {
    message = "invalid --solver-id value: " + w.solver_id;
    return false;
  }
  // As with the solver, only the copy is raised; hlx_worker_run receives the backend name in the
  // user's own spelling.
  std::string backend = w.worker_backend;
  uppercase_arg(backend);
  if (backend != "MOCK" && backend != "IPC" && backend != "WINDOWS_IPC" &&
      backend != "WINDOWS-SHMEM") {
    message = "invalid --worker-backend value: " + w.worker_backend;
    return false;
  }
  // Done after the loop so that it does not matter where "--ipc-name" stands. With neither option
  // given, the prefix takes whatever initial value ipc_name has.
  if (w.data_prefix.empty()) w.data_prefix = w.ipc_name;
  return true;
}

} // namespace kor
