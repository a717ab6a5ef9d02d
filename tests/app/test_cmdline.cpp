/*
 * Checks how a list of argument strings becomes settings, in two forms: a deck path followed by
 * run options, and a worker form opened by --halvix-worker. Each parser call returns true or false
 * and fills a record and a message, while many run options land in the global control, so tests of
 * the run form reset control before they parse. The refusal tests compare the message to the last
 * character, and the acceptance tests run a predicate over the record and control. Two further
 * tests hold the parser and the help text against README.md, and a few start the program itself to
 * see its exit code and output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/kor_cmdline.hpp"
#include "base/kor_control.hpp"
#include "support/program_runner.hpp"

namespace {

using kor::control;

// Builds the parser's input from a plain list. The program name is not part of it, so the first
// string is the deck path or --halvix-worker.
kor::array1<std::string> make_args(const std::vector<std::string>& list) {
  kor::array1<std::string> args(list.size());
  // The array counts from 1 and the vector from 0, hence i + 1: list[0] goes to args(1).
  for (std::size_t i = 0; i < list.size(); ++i)
    args(static_cast<std::int64_t>(i + 1)) = list[i];
  return args;
}

// An unknown argument (a typo of an option) is told where the options are.
const std::string run_hint = "run options are listed in README.md";
// The worker form has its own hint because it does not take the run options: --run after
// --halvix-worker is refused with this line, not with run_hint.
const std::string worker_hint = "worker options are listed in README.md";

// The run options of args are refused with exactly message.
void expect_run_options_refused(const std::vector<std::string>& args, const std::string& message) {
  // The parser stores values in the global control as it reads them, so what an earlier case left
  // there has to go first.
  kor::control_set_defaults();
  kor::run_options options;
  std::string got;
  EXPECT_FALSE(kor::cmdline_read_run_options(make_args(args), options, got)) << message;
  // The whole text is compared, hint line included, so changing one blank or one letter of a
  // message in the parser means changing it here.
  EXPECT_EQ(got, message);
}

// The table also fixes how a refused value is quoted. Words come back in upper case (foo as FOO)
// and numbers as typed (abc stays abc), both with their leading blanks. Option names are matched
// by case, so --Run is unknown.
TEST(cmdline, deck_form_rejections_print_one_exact_message) {
  struct reject_case {
    std::vector<std::string> args;
    std::string message;
  };
  // The number cases sit on the edges of each range. --cutback-factor refuses both 0 and 1, while
  // --line-search-min-alpha refuses 1.01 but takes 1. For --max-newton, 2147483648 is one more
  // than a 32-bit int holds, and 1e2 is refused because an integer option takes no exponent.
  const reject_case cases[] = {
      {{"d.inp", "--linear-solver", "foo"}, "invalid --linear-solver value: FOO"},
      {{"d.inp", "--linear-solver", " cg"}, "invalid --linear-solver value:  CG"},
      {{"d.inp", "--linear-precond", "ilu1"}, "invalid --linear-precond value: ILU1"},
      {{"d.inp", "--static-predictor", "maybe"}, "invalid --static-predictor value: MAYBE"},
      {{"d.inp", "--shell-membrane-locking", "yes"}, "invalid --shell-membrane-locking value: YES"},
      {{"d.inp", "--max-newton", "2.5"}, "invalid --max-newton value: 2.5"},
      {{"d.inp", "--max-newton", "abc"}, "invalid --max-newton value: abc"},
      {{"d.inp", "--max-newton", "0"}, "invalid --max-newton value: 0"},
      {{"d.inp", "--max-newton", "1e2"}, "invalid --max-newton value: 1e2"},
      {{"d.inp", "--max-newton", "2147483648"}, "invalid --max-newton value: 2147483648"},
      {{"d.inp", "--max-newton", ""}, "invalid --max-newton value: "},
      {{"d.inp", "--max-newton", ",7"}, "invalid --max-newton value: ,7"},
      {{"d.inp", "--max-cutback", "-1"}, "invalid --max-cutback value: -1"},
      {{"d.inp", "--linear-iter", "-1"}, "invalid --linear-iter value: -1"},
      {{"d.inp", "--cutback-factor", "1"}, "invalid --cutback-factor value: 1"},
      {{"d.inp", "--cutback-factor", "0"}, "invalid --cutback-factor value: 0"},
      {{"d.inp", "--line-search-reduction", "1"}, "invalid --line-search-reduction value: 1"},
      {{"d.inp", "--line-search-min-alpha", "1.01"}, "invalid --line-search-min-alpha value: 1.01"},
      {{"d.inp", "--line-search-accept-ratio", "0"}, "invalid --line-search-accept-ratio value: 0"},
      {{"d.inp", "--newton-tol", "nan"}, "invalid --newton-tol value: nan"},
      {{"d.inp", "--newton-tol", "1e999"}, "invalid --newton-tol value: 1e999"},
      {{"d.inp", "--trust-radius", "-1e-3"}, "invalid --trust-radius value: -1e-3"},
      {{"d.inp", "--trust-min-radius", "0"}, "invalid --trust-min-radius value: 0"},
      {{"d.inp", "--shell-drilling", "-0.1"}, "invalid --shell-drilling value: -0.1"},
      {{"d.inp", "--output-interval", "x"}, "invalid --output-interval value: x"},
      // A negative interval is refused, never taken as the default.
      {{"d.inp", "--output-interval", "-1"}, "invalid --output-interval value: -1"},
      {{"d.inp", "--output-interval", "-3"}, "invalid --output-interval value: -3"},
      {{"d.inp", "--max-cutback"}, "missing value after --max-cutback"},
      {{"d.inp", "--output-dir"}, "missing value after --output-dir"},
      {{"d.inp", "--disp-path-adaptive"}, "missing value after --disp-path-adaptive"},
      {{"d.inp", "--run", "--static-linear"}, "analysis mode options cannot be used together"},
      {{"d.inp", "--buckling", "--implicit-newmark-nonlinear"},
       "analysis mode options cannot be used together"},
      {{"d.inp", "--Run"}, "unknown argument: --Run\n" + run_hint},
      {{"d.inp", "--run=1"}, "unknown argument: --run=1\n" + run_hint},
      {{"d.inp", "--help"}, "unknown argument: --help\n" + run_hint},
      {{"d.inp", "--halvix-capabilities"}, "unknown argument: --halvix-capabilities\n" + run_hint},
  };
  for (const reject_case& c : cases)
    expect_run_options_refused(c.args, c.message);
}

// The rejection of an unknown argument points at the README's option table:
// every option the table shows is accepted, with each word value it lists
// and a value of the kind it names.
TEST(cmdline, every_option_of_the_readme_table_is_accepted_with_the_values_it_shows) {
  // The path comes from the source tree, so the test does not depend on the directory it is
  // started in.
  const std::string readme =
      kor_test::read_file(std::filesystem::path(KOR_SOURCE_DIR) / "README.md");
  const std::size_t from = readme.find("Run options (from the second argument on):");
  // The search starts at the first heading. If that one is absent, from is npos and this search
  // finds nothing either, so the two asserts end the test before substr could throw on a bad
  // position.
  const std::size_t to = readme.find("Worker options:", from);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const std::string table = readme.substr(from, to - from);
  // Group 1 is the option name, group 2 the optional rest of the code span with its leading blank.
  // A span holding --max-newton N gives "--max-newton" and " N"; a flag leaves group 2 unmatched.
  const std::regex span("`(--[a-z-]+)( [^`]+)?`");
  int options = 0;
  for (auto it = std::sregex_iterator(table.begin(), table.end(), span);
       it != std::sregex_iterator(); ++it) {
    const std::string option = (*it)[1].str();
    // substr(1) drops the blank that group 2 begins with, so that the comparisons below see "N"
    // and not " N". An empty text marks a flag.
    std::string shown = (*it)[2].matched ? (*it)[2].str().substr(1) : std::string();
    std::vector<std::string> values;
    // Placeholders become one sample value each; any other text is read as a list of words that
    // are all tried. The single empty entry for a flag makes the loop below run once for it.
    if (shown.empty()) {
      values.push_back("");
    } else if (shown == "N") {
      values.push_back("1");
    } else if (shown == "X") {
      // 0.5 also suits an option such as --cutback-factor, which refuses 0 and 1.
      values.push_back("0.5");
    } else if (shown == "DIR" || shown == "FILE") {
      values.push_back("out");
    } else {
      // Word values, "on\|off" in the table's markdown.
      std::replace(shown.begin(), shown.end(), '\\', ' ');
      // With the backslash already blank, on\|off is now "on  off". The stream skips runs of
      // blanks, so it yields just "on" and "off".
      std::replace(shown.begin(), shown.end(), '|', ' ');
      std::stringstream words(shown);
      for (std::string w; words >> w;)
        values.push_back(w);
    }
    for (const std::string& value : values) {
      SCOPED_TRACE(option + " " + value);
      // Each value is parsed from the defaults, so one accepted value cannot help or hinder the
      // next.
      kor::control_set_defaults();
      kor::run_options parsed;
      std::string message;
      std::vector<std::string> args{"d.inp", option};
      // A flag must stand alone: an empty string passed after it would be one more argument to
      // parse.
      if (!value.empty()) args.push_back(value);
      EXPECT_TRUE(kor::cmdline_read_run_options(make_args(args), parsed, message)) << message;
    }
    ++options;
  }
  // The count keeps the test from passing on nothing, for example if the table's markup changed
  // and the pattern stopped matching. Adding or removing an option in the table changes this
  // number too.
  EXPECT_EQ(options, 28);
}

// The accepted spellings are as much a part of the contract as the values. Numbers may have blanks
// around them, a plus sign or a Fortran style exponent (1d-6 is 1e-6), and words are matched
// without regard to case.
TEST(cmdline, deck_form_values_reach_the_controls_and_run_options) {
  struct accept_case {
    std::vector<std::string> args;
    // The predicate is handed only the run options; what went into control it reads from the
    // global, so it has to be called before the next reset.
    std::function<bool(const kor::run_options&)> holds;
  };
  using opts = const kor::run_options&;
  // Some cases fix how arguments are taken. The argument after --output-dir is its value even if
  // it looks like an option, so "--output-dir --run" names a directory and starts no run.
  // --static-linear and --implicit-linear may stand together, whereas --run with --static-linear
  // is refused as two modes.
  const accept_case cases[] = {
      {{"d.inp", "--max-newton", " 9"}, [](opts) { return control.max_newton_iter == 9; }},
      {{"d.inp", "--max-newton", "+11 "}, [](opts) { return control.max_newton_iter == 11; }},
      {{"d.inp", "--newton-tol", " 1.5e-8"},
       [](opts) { return control.newton_tol_force == 1.5e-8; }},
      {{"d.inp", "--linear-solver", "gmres"},
       [](opts) { return control.linear_solver_method == kor::lsolver_gmres; }},
      {{"d.inp", "--linear-solver", "Bicg-Stab"},
       [](opts) { return control.linear_solver_method == kor::lsolver_bicgstab; }},
      {{"d.inp", "--linear-precond", "gauss-seidel"},
       [](opts) { return control.linear_precond_method == kor::lprecond_gauss_seidel; }},
      {{"d.inp", "--linear-precond", "off"},
       [](opts) { return control.linear_precond_method == kor::lprecond_none; }},
      {{"d.inp", "--newton-tol", "1d-6"}, [](opts) { return control.newton_tol_force == 1e-6; }},
      {{"d.inp", "--cutback-factor", "0.25"}, [](opts) { return control.cutback_factor == 0.25; }},
      {{"d.inp", "--line-search-min-alpha", "1"},
       [](opts) { return control.line_search_min_alpha == 1.0; }},
      {{"d.inp", "--max-cutback", "0", "--linear-iter", "0", "--trust-radius", "0",
        "--trust-max-radius", "0", "--shell-drilling", "0"},
       [](opts) {
         // Zero is a legal value for these options, unlike for --trust-min-radius or --max-newton,
         // which refuse it.
         return control.max_cutback == 0 && control.nonlinear_linear_iter_limit == 0 &&
                control.shell_drilling_stiffness_factor == 0.0;
       }},
      {{"d.inp", "--trust-min-radius", "1e-9", "--trust-max-radius", "2.5"},
       [](opts) {
         return control.nlc_trust_min_radius == 1e-9 && control.nlc_trust_max_radius == 2.5;
       }},
      {{"d.inp", "--allow-cutback", "--static-predictor", "yes", "--disp-path-adaptive", "no",
        "--shell-membrane-locking", "center"},
       [](opts) {
         // --shell-membrane-locking has its own words: center switches the control on, while yes,
         // good for --static-predictor, is refused there.
         return control.allow_step_cutback && control.use_static_predictor &&
                !control.use_disp_path_adaptive && control.shell_membrane_locking_control;
       }},
      {{"d.inp", "--trace-nonlinear", "trace.txt"},
       [](opts) { return control.nonlinear_trace_file == "trace.txt"; }},
      {{"d.inp", "--output-interval", "0"}, [](opts o) { return o.output_interval_arg == 0; }},
      {{"d.inp", "--output-dir", "--run"},
       [](opts o) { return o.output_dir_arg == "--run" && !o.do_run; }},
      {{"d.inp", "--static-linear", "--implicit-linear", "--static-linear"},
       [](opts o) { return o.do_static_linear && !o.do_run; }},
      {{"d.inp", "--implicit-newmark-nonlinear"},
       [](opts o) { return o.do_implicit_newmark_nonlinear && !o.do_implicit_newmark; }},
      {{"d.inp", "--buckling"}, [](opts o) { return o.do_buckling && o.filename == "d.inp"; }},
      {{"d.inp"},
       [](opts o) {
         // -1 stands for an interval that was not given. It cannot be mixed up with a typed value,
         // because -1 on the command line is refused and 0 is kept as 0.
         return !o.do_run && !o.do_static_linear && !o.do_buckling && o.output_dir_arg.empty() &&
                o.output_interval_arg == -1 && control.max_newton_iter == 25;
       }},
      // The first argument is always the deck path, even when it looks like an option.
      {{"--run"}, [](opts o) { return o.filename == "--run" && !o.do_run; }},
      // Trailing blanks of an argument do not count, leading ones do.
      {{"d.inp  ", "--run  "}, [](opts o) { return o.filename == "d.inp" && o.do_run; }},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Without the reset the deck-only case would see the --max-newton 11 of an earlier case
    // instead of the default 25.
    kor::control_set_defaults();
    kor::run_options options;
    std::string message;
    EXPECT_TRUE(kor::cmdline_read_run_options(make_args(cases[i].args), options, message))
        << "case " << i << ": " << message;
    // The index is printed because a lambda has no readable form in a failure message.
    EXPECT_TRUE(cases[i].holds(options)) << "case " << i;
  }
}

// A number value is the one number of its argument: text after it (a
// decimal comma, a list, a word) would otherwise be dropped and the run go
// on with another value than the one meant. An option with a value given
// twice leaves which value was meant open; a flag given twice means what
// it means once.
TEST(cmdline, a_number_with_text_after_it_and_a_value_option_given_twice_are_refused) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"d.inp", "--newton-tol", "1,5e-8"}, "invalid --newton-tol value: 1,5e-8"},
      {{"d.inp", "--newton-tol", "1 5"}, "invalid --newton-tol value: 1 5"},
      {{"d.inp", "--newton-tol", "1e-8/"}, "invalid --newton-tol value: 1e-8/"},
      {{"d.inp", "--max-newton", "3,9"}, "invalid --max-newton value: 3,9"},
      {{"d.inp", "--max-newton", "7,x"}, "invalid --max-newton value: 7,x"},
      {{"d.inp", "--max-newton", " 9 rest"}, "invalid --max-newton value:  9 rest"},
      {{"d.inp", "--output-interval", "3,junk"}, "invalid --output-interval value: 3,junk"},
      {{"d.inp", "--cutback-factor", "0.5,"}, "invalid --cutback-factor value: 0.5,"},
      {{"d.inp", "--trust-radius", "2 mm"}, "invalid --trust-radius value: 2 mm"},
      {{"d.inp", "--linear-iter", "100\t5"}, "invalid --linear-iter value: 100\t5"},
      {{"d.inp", "--output-dir", "a", "--output-dir", "b"}, "--output-dir cannot be given twice"},
      {{"d.inp", "--max-newton", "5", "--run", "--max-newton", "5"},
       "--max-newton cannot be given twice"},
      {{"d.inp", "--newton-tol", "1e-6", "--newton-tol", "1e-9"},
       "--newton-tol cannot be given twice"},
      {{"d.inp", "--linear-solver", "cg", "--linear-solver", "gmres"},
       "--linear-solver cannot be given twice"},
      {{"d.inp", "--static-predictor", "on", "--static-predictor", "on"},
       "--static-predictor cannot be given twice"},
      {{"d.inp", "--trace-nonlinear", "t.csv", "--trace-nonlinear"},
       "--trace-nonlinear cannot be given twice"},
  };
  for (const auto& c : cases)
    expect_run_options_refused(c.args, c.message);
  // The program ends such a command line with exit code 2 and the message,
  // before it reads the deck.
  kor_test::temp_dir dir;
  // These four stand for the rest, as starting the program costs more than a parser call: a real
  // number, two integers with text after them, and an option given twice. The picks go by
  // position, so a row inserted above them changes which cases run.
  for (const auto& c : {cases[0], cases[3], cases[6], cases[10]}) {
    std::vector<std::string> args(c.args.begin(), c.args.end());
    // The directory is new and holds no d.inp, so the refusal cannot depend on a deck being there.
    const auto r = kor_test::run_program(args, dir.path());
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // None of the expected messages contains the deck's name, so finding it in the output would
    // mean the program had gone on to the deck.
    EXPECT_EQ(r.out.find("d.inp"), std::string::npos) << r.out;
  }
}

// Options are applied from left to right, each value stored once it has passed its check, and a
// later refusal does not undo the earlier ones. Here 3 is stored, 1.5 is refused before it is
// stored, and --cutback-factor keeps its default 0.5. A caller that gets false must not take
// control as untouched.
TEST(cmdline, rejected_value_keeps_earlier_values_and_the_default) {
  kor::control_set_defaults();
  kor::run_options options;
  std::string message;
  EXPECT_FALSE(kor::cmdline_read_run_options(
      make_args({"d.inp", "--max-cutback", "3", "--cutback-factor", "1.5"}), options, message));
  EXPECT_EQ(control.max_cutback, 3);
  EXPECT_EQ(control.cutback_factor, 0.5);
}

TEST(cmdline, paths_are_kept_whole_and_other_texts_cut_at_256) {
  kor::control_set_defaults();
  const std::string deck(300, 'd');
  // 270 letters and "/out" make 274 characters, so a cut at 256 would lose the last directory and
  // write somewhere else.
  const std::string dir = std::string(270, 'o') + "/out";
  kor::run_options options;
  std::string message;
  ASSERT_TRUE(
      kor::cmdline_read_run_options(make_args({deck, "--output-dir", dir}), options, message));
  EXPECT_EQ(options.filename, deck);
  EXPECT_EQ(options.output_dir_arg, dir);

  // 2 dashes and 298 letters make 300 characters; the message quotes the first 256 of them, that
  // is the dashes and 254 letters, and the hint follows uncut.
  const std::string bogus = "--" + std::string(298, 'x');
  EXPECT_FALSE(kor::cmdline_read_run_options(make_args({deck, bogus}), options, message));
  EXPECT_EQ(message, "unknown argument: " + bogus.substr(0, 256) + "\n" + run_hint);

  kor::hlx_worker_options worker;
  // The worker form follows the same split: the case file is a path and keeps its 300 characters,
  // the ipc name is not and ends at 256.
  const std::string case_file(300, 'c');
  ASSERT_TRUE(kor::cmdline_read_worker_options(
      make_args({"--halvix-worker", "--case", case_file, "--ipc-name", std::string(300, 'i')}),
      worker, message));
  EXPECT_EQ(worker.case_file, case_file);
  EXPECT_EQ(worker.ipc_name, std::string(256, 'i'));
}

TEST(cmdline, worker_form_rejections_print_one_exact_message) {
  struct reject_case {
    std::vector<std::string> args;
    std::string message;
  };
  // A refused value is quoted as typed here, solver id included, where the run form would put a
  // word in upper case. --case is the one required option: --mock-steps 2 is valid in itself, and
  // the call still fails for want of a case.
  const reject_case cases[] = {
      {{"--halvix-worker"}, "missing required --case for --halvix-worker"},
      {{"--halvix-worker", "--mock-steps", "2"}, "missing required --case for --halvix-worker"},
      {{"--halvix-worker", "--case"}, "missing value after --case"},
      {{"--halvix-worker", "--case", "c", "--mock-steps"}, "missing value after --mock-steps"},
      {{"--halvix-worker", "--case", "c", "--solver-id", "foo"}, "invalid --solver-id value: foo"},
      {{"--halvix-worker", "--case", "c", "--worker-backend", "shm"},
       "invalid --worker-backend value: shm"},
      {{"--halvix-worker", "--case", "c", "--timeout-ms", "0"}, "invalid --timeout-ms value: 0"},
      {{"--halvix-worker", "--case", "c", "--timeout-ms", "5s"}, "invalid --timeout-ms value: 5s"},
      {{"--halvix-worker", "--case", "c", "--mock-steps", "-1"}, "invalid --mock-steps value: -1"},
      {{"--halvix-worker", "--case", "c", "--run"},
       "unknown worker argument: --run\n" + worker_hint},
      {{"--halvix-worker", "--case", "c", "--Case", "d"},
       "unknown worker argument: --Case\n" + worker_hint},
  };
  // Each case gets a fresh record. control is not reset because the checks look only at the result
  // and the message.
  for (const reject_case& c : cases) {
    kor::hlx_worker_options options;
    std::string message;
    EXPECT_FALSE(kor::cmdline_read_worker_options(make_args(c.args), options, message))
        << c.message;
    EXPECT_EQ(message, c.message);
  }
}

TEST(cmdline, worker_form_fills_the_record) {
  struct accept_case {
    std::vector<std::string> args;
    std::function<bool(const kor::hlx_worker_options&)> holds;
  };
  using rec = const kor::hlx_worker_options&;
  // Order matters in this form. --mock-steps 3 also sets the backend to mock, so a
  // --worker-backend ipc after it wins and one before it is overwritten. --ipc-name hx1 also gives
  // data_prefix hx1, until a later --data-prefix replaces it. A repeated --case is accepted and
  // the last one counts, unlike the run form, which refuses a value option given twice.
  const accept_case cases[] = {
      {{"--halvix-worker", "--case", "c.inp"},
       [](rec w) {
         // These are the values of a worker started with nothing but a case, so a change of a
         // default in the parser shows up here.
         return w.case_file == "c.inp" && w.worker_backend == "ipc" && w.ipc_name == "mock" &&
                w.data_prefix == "mock" && w.solver_id == "KORvane" && w.timeout_ms == 30000 &&
                w.mock_steps == 0 && w.log_path.empty() && w.worker_id.empty();
       }},
      // Both options write the backend; the later one decides it.
      {{"--halvix-worker", "--case", "c", "--mock-steps", "3", "--worker-backend", "ipc"},
       [](rec w) { return w.worker_backend == "ipc" && w.mock_steps == 3; }},
      {{"--halvix-worker", "--case", "c", "--worker-backend", "Windows-Shmem", "--mock-steps", "3"},
       [](rec w) { return w.worker_backend == "mock" && w.mock_steps == 3; }},
      {{"--halvix-worker", "--case", "c", "--worker-backend", "Windows_IPC"},
       [](rec w) { return w.worker_backend == "Windows_IPC"; }},
      {{"--halvix-worker", "--case", "c", "--solver-id", "kor", "--ipc-name", "hx1"},
       [](rec w) { return w.solver_id == "kor" && w.ipc_name == "hx1" && w.data_prefix == "hx1"; }},
      {{"--halvix-worker", "--case", "c", "--ipc-name", "hx1", "--data-prefix", "dp",
        "--command-block", "cb", "--worker-id", "w7", "--log", "w.log", "--output-dir", "out",
        "--timeout-ms", "250"},
       [](rec w) {
         return w.data_prefix == "dp" && w.command_block == "cb" && w.worker_id == "w7" &&
                w.log_path == "w.log" && w.output_dir == "out" && w.timeout_ms == 250;
       }},
      {{"--halvix-worker", "--case", "a", "--case", "b"}, [](rec w) { return w.case_file == "b"; }},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    kor::hlx_worker_options options;
    std::string message;
    EXPECT_TRUE(kor::cmdline_read_worker_options(make_args(cases[i].args), options, message))
        << "case " << i << ": " << message;
    EXPECT_TRUE(cases[i].holds(options)) << "case " << i;
  }
}

// What --help prints is what the README says, row for row: the forms, the
// run options table (its markdown undone) and the worker options.
TEST(cmdline, help_text_is_the_readme_forms_options_table_and_worker_options) {
  const std::string readme =
      kor_test::read_file(std::filesystem::path(KOR_SOURCE_DIR) / "README.md");
  const std::string& help = kor::cmdline_help_text();
  // Turns README text into what a terminal should show: backticks go, and an escaped bar loses its
  // backslash, so on\|off reads on|off. Each pass of the loop removes one backslash, which is why
  // it ends.
  const auto unmarked = [](std::string text) {
    std::erase(text, '`');
    for (std::size_t at; (at = text.find("\\|")) != std::string::npos;)
      text.erase(at, 1);
    return text;
  };
  std::string forms;
  int rows = 0;
  std::istringstream lines(readme.substr(readme.find("## Command line")));
  // rfind with position 0 looks only at the start of the line, so it serves as a starts-with test.
  // Reading stops at the worker heading, whose text is compared separately below.
  for (std::string line; std::getline(lines, line) && line.rfind("Worker options:", 0) != 0;) {
    if (line.rfind("    korvane", 0) == 0) forms += line + "\n";
    // A table row counts only if its first cell opens with a backtick, which leaves out the header
    // and the separator row.
    if (line.rfind("| `", 0) != 0) continue;
    // The last " | " divides the options from their meaning. The bars inside an option's word list
    // are written without blanks, and the bar closing the row has none after it, so neither is
    // taken for the divider.
    const std::size_t cut = line.rfind(" | ");
    const std::string options = unmarked(line.substr(2, cut - 2));
    // Skips the 3 characters of the divider and leaves out the 2 of the closing " |". For the row
    // "| --a | b |" of 11 characters cut is 5, so the text starts at 8 and has 11 - 5 - 5 = 1
    // character, "b".
    const std::string meaning = unmarked(line.substr(cut + 3, line.size() - cut - 5));
    EXPECT_NE(help.find("\n  " + options + "\n      " + meaning + "\n"), std::string::npos)
        << options;
    ++rows;
  }
  EXPECT_EQ(help.rfind("Usage:\n" + forms + "\nRun options (from the second argument on):\n", 0),
            0u)
      << help;
  // Meanings are the lines indented by six blanks. Counting them covers the other direction: the
  // loop above finds each README row in the help, and equal counts show that the help has no row
  // the README lacks.
  std::size_t printed = 0;
  for (std::size_t at = 0; (at = help.find("\n      ", at)) != std::string::npos; ++at)
    ++printed;
  EXPECT_EQ(printed, static_cast<std::size_t>(rows));
  EXPECT_EQ(rows, 8);
  const std::size_t worker = readme.find("Worker options:");
  // The worker options are one paragraph, taken up to the first blank line. The help has to end
  // with it, so nothing may be printed after it.
  const std::string paragraph = readme.substr(worker, readme.find("\n\n", worker) - worker);
  EXPECT_TRUE(help.ends_with("\n\n" + unmarked(paragraph) + "\n")) << help;
}

TEST(cmdline, help_and_version_print_and_end_with_exit_code_0) {
  kor_test::temp_dir dir;
  // A start without arguments gives the reference output, so that the program's opening lines need
  // not be spelled out here.
  const kor_test::program_result plain = kor_test::run_program({}, dir.path());
  const std::string finalized = "[INFO] Korvane finalized\n";
  ASSERT_TRUE(plain.out.ends_with(finalized));
  // The assert before this also guards the subtraction, which would wrap around if the output were
  // shorter than the closing line.
  const std::string head = plain.out.substr(0, plain.out.size() - finalized.size());
  for (const char* word : {"--help", "-h"}) {
    // The --run after it shows that help wins over what follows: nothing but the help text appears
    // between the opening and the closing lines.
    const kor_test::program_result r = kor_test::run_program({word, "--run"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << word;
    EXPECT_EQ(r.out, head + kor::cmdline_help_text() + finalized) << word;
  }
  const kor_test::program_result r = kor_test::run_program({"--version"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  // --version adds nothing of its own: its output equals that of a start without arguments.
  EXPECT_EQ(r.out, plain.out);
}

TEST(cmdline, uppercase_arg_changes_only_ascii_letters) {
  // The two escaped bytes are one accented letter in UTF-8. They must pass unchanged, since
  // altering either would break the character, and the z after them shows that the conversion goes
  // on past them.
  std::string text = "gauss-seidel_9 \xc3\xa9z";
  kor::uppercase_arg(text);
  EXPECT_EQ(text, "GAUSS-SEIDEL_9 \xc3\xa9Z");
  EXPECT_EQ(kor::count_true(true, false, true, true, false, false), 3);
  EXPECT_EQ(kor::count_true(false, false, false, false, false, false), 0);
}

} // namespace
