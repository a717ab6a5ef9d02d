// The shipped example decks run as the README says, from a copy in a
// directory of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/csv_table.hpp"
#include "support/program_runner.hpp"

namespace {

using kor_test::csv_table;
using kor_test::program_result;
using kor_test::read_file;
using kor_test::run_program;
using kor_test::split_lines;
using kor_test::step_file;
using kor_test::temp_dir;

std::string example(const std::string& name) {
  return read_file(std::filesystem::path(KOR_SOURCE_DIR) / "examples" / name);
}

// ---- The example commands of the README ---------------------------------------

// Every example command the README gives, as it gives it (`make run` runs the
// first). Each test below runs its command through readme_run and checks the
// figure the README states for it.
const char* const cmd_cantilever =
    "cd examples && ../build/korvane cantilever.inp --static-linear --output-dir output/static";
const char* const cmd_bar =
    "cd examples && ../build/korvane bar.inp --run --output-dir output/bar --output-interval 20";
const char* const cmd_block = "cd examples && ../build/korvane block.inp";
const char* const cmd_column =
    "cd examples && ../build/korvane column.txt --buckling --output-dir output/column";
const char* const cmd_buckling_cube =
    "cd examples && ../build/korvane buckling_cube.inp --output-dir output/buckling";
const char* const cmd_spring_mass = "cd examples && ../build/korvane spring_mass.inp "
                                    "--implicit-newmark --output-dir output/newmark";
const char* const cmd_j2_bar =
    "cd examples && ../build/korvane j2_bar.inp --static-nonlinear --output-dir output/nonlinear";
const char* const cmd_strip = "cd examples && ../build/korvane strip_j2.inp --run --output-dir "
                              "output/strip --output-interval 1000";
const char* const cmd_rollup =
    "cd examples && ../build/korvane rollup.inp --static-nonlinear --output-dir output/rollup";
const char* const cmd_press = "cd examples && ../build/korvane contact_press.inp --run "
                              "--output-dir output/press --output-interval 500";
const char* const cmd_slide = "cd examples && ../build/korvane contact_slide.inp --run "
                              "--output-dir output/slide --output-interval 1000";
const char* const cmd_worker =
    "cd examples && mkdir -p output/worker && ../build/korvane --halvix-worker --case bar.inp "
    "--mock-steps 2 --output-dir output/worker --log output/worker/korvane_halvix_worker.log";

const char* const readme_commands[] = {cmd_cantilever,    cmd_bar,         cmd_block,  cmd_column,
                                       cmd_buckling_cube, cmd_spring_mass, cmd_j2_bar, cmd_strip,
                                       cmd_rollup,        cmd_press,       cmd_slide,  cmd_worker};

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::stringstream in(text);
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

// The program's arguments of a command, after "cd examples && [mkdir -p D &&]
// ../build/korvane"; the directories mkdir names are put in dirs.
std::vector<std::string> command_args(const std::string& command,
                                      std::vector<std::string>* dirs = nullptr) {
  const std::vector<std::string> w = words_of(command);
  std::size_t i = 0;
  EXPECT_TRUE(w.size() > 3 && w[0] == "cd" && w[1] == "examples" && w[2] == "&&") << command;
  i = 3;
  while (i + 3 < w.size() && w[i] == "mkdir" && w[i + 1] == "-p" && w[i + 3] == "&&") {
    if (dirs != nullptr) dirs->push_back(w[i + 2]);
    i += 4;
  }
  EXPECT_EQ(w.at(i), "../build/korvane") << command;
  return {w.begin() + static_cast<std::ptrdiff_t>(i + 1), w.end()};
}

// The --output-dir of a command, empty when it names none.
std::string output_dir_of(const std::string& command) {
  const std::vector<std::string> args = command_args(command);
  const auto at = std::find(args.begin(), args.end(), "--output-dir");
  return at != args.end() && at + 1 != args.end() ? *(at + 1) : std::string();
}

// One README command run as a user runs it: in a copy of examples/, with
// the directories its mkdir makes. It must succeed without a WARNING, say
// where its results went, and write nothing but korvane.log beside the
// decks and its own directory below output/.
struct readme_run {
  explicit readme_run(const std::string& command) {
    std::vector<std::string> dirs;
    const std::vector<std::string> args = command_args(command, &dirs);
    for (const auto& f :
         std::filesystem::directory_iterator(std::filesystem::path(KOR_SOURCE_DIR) / "examples"))
      // A log that `make run` left beside the decks is not one of them.
      if (f.is_regular_file() && f.path().filename() != "korvane.log")
        std::filesystem::copy_file(f.path(), dir.path() / f.path().filename());
    std::set<std::string> before;
    for (const auto& f : std::filesystem::directory_iterator(dir.path()))
      before.insert(f.path().filename().string());
    for (const std::string& d : dirs)
      std::filesystem::create_directories(dir.path() / d);
    r = run_program(args, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("[WARNING]"), std::string::npos) << r.out;
    const std::string given = output_dir_of(command);
    out = dir.path() / given;
    std::set<std::string> added;
    for (const auto& f : std::filesystem::directory_iterator(dir.path()))
      if (before.count(f.path().filename().string()) == 0)
        added.insert(f.path().filename().string());
    before.insert("korvane.log");
    if (given.empty()) {
      EXPECT_EQ(added, std::set<std::string>{"korvane.log"}) << command;
      EXPECT_EQ(r.out.find("results written to"), std::string::npos) << r.out;
      return;
    }
    EXPECT_EQ(given.rfind("output/", 0), 0u) << command;
    EXPECT_EQ(added, (std::set<std::string>{"korvane.log", "output"})) << command;
    std::set<std::string> below;
    for (const auto& f : std::filesystem::directory_iterator(dir.path() / "output"))
      below.insert(f.path().filename().string());
    EXPECT_EQ(below, std::set<std::string>{given.substr(7)}) << command;
    EXPECT_NE(r.out.find("[INFO] results written to " + given + "\n"), std::string::npos) << r.out;
  }
  temp_dir dir;
  program_result r;
  std::filesystem::path out; // the command's output directory
};

// The README's example commands, read from it: code spans that run the
// built program, with their line breaks as blanks.
std::vector<std::string> commands_in_readme() {
  const std::string readme = read_file(std::filesystem::path(KOR_SOURCE_DIR) / "README.md");
  std::vector<std::string> commands;
  const std::regex span("`([^`]+)`");
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), span);
       it != std::sregex_iterator(); ++it) {
    const std::vector<std::string> w = words_of((*it)[1].str());
    if (std::find(w.begin(), w.end(), "../build/korvane") == w.end()) continue;
    std::string command;
    for (const std::string& word : w)
      command += (command.empty() ? "" : " ") + word;
    commands.push_back(command);
  }
  return commands;
}

// The README gives exactly the commands the tests below run, each with an
// output directory of its own, and `make run` runs the first of them.
TEST(examples, readme_gives_exactly_the_commands_these_tests_run_each_into_its_own_directory) {
  std::vector<std::string> expected(std::begin(readme_commands) + 1, std::end(readme_commands));
  std::vector<std::string> found = commands_in_readme();
  std::sort(expected.begin(), expected.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
  std::set<std::string> dirs;
  for (const char* command : readme_commands) {
    const std::string out = output_dir_of(command);
    if (!out.empty()) {
      EXPECT_TRUE(dirs.insert(out).second) << command;
    }
  }
  const std::string makefile = read_file(std::filesystem::path(KOR_SOURCE_DIR) / "Makefile");
  EXPECT_NE(makefile.find("\tcd examples && ../$(BUILD_DIR)/korvane cantilever.inp --static-linear "
                          "--output-dir output/static\n"),
            std::string::npos);
  // `make run` builds the program only, not the test program.
  EXPECT_NE(
      makefile.find("run: configure\n\tcmake --build $(BUILD_DIR) -j $(JOBS) --target korvane\n"),
      std::string::npos);
}

// Column col (0-based) of every data row of a CSV table, summed.
double column_sum(const std::string& csv, int col) {
  double sum = 0.0;
  const std::vector<std::string> lines = split_lines(csv);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::stringstream row(lines[i]);
    std::string field;
    for (int c = 0; c <= col && std::getline(row, field, ','); ++c) {
    }
    sum += std::stod(field);
  }
  return sum;
}

TEST(examples, cantilever_solves_statically_and_its_clamp_holds_the_tip_load) {
  const readme_run run(cmd_cantilever);
  const program_result& r = run.r;
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Static linear solve completed"), std::string::npos) << r.out;
  const std::filesystem::path& out = run.out;
  for (const char* file : {"nodes_00000001.csv", "reactions_00000001.csv", "elements_00000001.csv",
                           "result_00000001.vtu", "results.pvd"})
    EXPECT_TRUE(std::filesystem::exists(out / file)) << file;
  // 100 N down at the tip; the clamp pushes back with 100 N and nothing else.
  const std::string reactions = read_file(out / "reactions_00000001.csv");
  EXPECT_NEAR(column_sum(reactions, 1), 0.0, 1e-6);
  EXPECT_NEAR(column_sum(reactions, 2), 100.0, 1e-6);
  EXPECT_NEAR(column_sum(reactions, 3), 0.0, 1e-6);

  // Tip deflection of the centre node 55 against the beam with shear,
  // P L^3 / (3 E I) + P L / (5/6 G A) = 0.1920: the fully integrated brick
  // with two elements through the depth locks in shear to about 69 % of it
  // (a reduced brick would give 96 %, another stiffness another value).
  double uy = 0.0;
  for (const std::string& line : split_lines(read_file(out / "nodes_00000001.csv"))) {
    std::stringstream row(line);
    std::string field;
    std::vector<std::string> f;
    while (std::getline(row, field, ','))
      f.push_back(field);
    if (f.size() > 5 && f[0].find_first_not_of(' ') != std::string::npos &&
        f[0].find("node") == std::string::npos && std::stoi(f[0]) == 55)
      uy = std::stod(f[5]);
  }
  const double inertia = 10.0 * 1000.0 / 12.0, shear = 210000.0 / 2.6;
  const double beam =
      100.0 * 1.0e6 / (3.0 * 210000.0 * inertia) + 100.0 * 100.0 / (5.0 / 6.0 * shear * 100.0);
  EXPECT_NEAR(-uy / beam, 0.69, 0.02) << uy << " against " << beam;
}

TEST(examples, bar_runs_explicitly_and_block_is_summarised) {
  const readme_run bar(cmd_bar);
  EXPECT_NE(bar.r.out.find("Run completed\n  steps:         250\n  time:      2.00000E-05\n"),
            std::string::npos)
      << bar.r.out;
  // Every 20th step, the last one too.
  for (int step : {0, 20, 240, 250})
    EXPECT_TRUE(std::filesystem::exists(bar.out / step_file("nodes", step))) << step;
  EXPECT_TRUE(std::filesystem::exists(bar.out / "results.pvd"));
  const readme_run block(cmd_block);
  EXPECT_NE(block.r.out.find("Model summary\n  nodes:          27\n  elements:        8\n"),
            std::string::npos)
      << block.r.out;
}

// The example with one line replaced: the same model, one thing changed.
std::string example_with(const std::string& name, const std::string& line,
                         const std::string& replacement) {
  std::string deck = example(name);
  const std::size_t at = deck.find(line);
  EXPECT_NE(at, std::string::npos) << line;
  if (at != std::string::npos) deck.replace(at, line.size(), replacement);
  return deck;
}

bool holds_no_number_that_is_not_finite(const std::string& text) {
  return text.find("NaN") == std::string::npos && text.find("Infinity") == std::string::npos;
}

// The bar's stable step is about 9.7e-8. A given step of 4.5e-7 (about 5
// times that) warns with both steps, runs and is stopped once it makes energy;
// the files of the steps before stay numbers. A step 10 or more times the
// estimate (1e-5, or a static step's increment of 0.1 taken as the time step)
// is refused before the first step. So is a modulus huge enough to make
// the estimate 10 or more times smaller (1e20, 1e300), and one whose
// estimate overflows (1e305: E / rho passes the largest double), given a
// step or not, with the element that overflows.
TEST(examples, explicit_run_above_the_stable_step_warns_and_stops_or_is_refused) {
  struct run_case {
    const char* what;
    std::string deck;
    const char* text;
    bool runs;
  };
  const char* overflow = "Korvane error code:     3000\nKorvane error: stable time step found a "
                         "wave speed that is not finite in element 1 (material STEEL): its "
                         "elastic modulus over its density overflows\n";
  const auto replaced_in = [](std::string deck, const std::string& line, const std::string& by) {
    deck.replace(deck.find(line), line.size(), by);
    return deck;
  };
  const run_case cases[] = {
      {"5 times", example_with("bar.inp", "8.0e-8, 2.0e-5", "4.5e-7, 1e-3"),
       "[WARNING] explicit time step 4.50000E-07 is above the stable estimate ", true},
      {"dynamic step", example_with("bar.inp", "8.0e-8, 2.0e-5", "1e-5, 1e-3"),
       "Korvane error: explicit time step 1.00000E-05 is 10 or more times the stable estimate ",
       false},
      {"static step", example_with("bar.inp", "*DYNAMIC\n8.0e-8, 2.0e-5", "*STATIC\n0.1, 1.0"),
       "Korvane error: explicit time step 1.00000E-01 is 10 or more times the stable estimate ",
       false},
      {"E 1e20", example_with("bar.inp", "210000.0, 0.3", "1e20, 0.3"),
       "Korvane error: explicit time step 8.00000E-08 is 10 or more times the stable estimate ",
       false},
      {"E 1e300", example_with("bar.inp", "210000.0, 0.3", "1e300, 0.3"),
       "Korvane error: explicit time step 8.00000E-08 is 10 or more times the stable estimate ",
       false},
      {"E 1e305", example_with("bar.inp", "210000.0, 0.3", "1e305, 0.3"), overflow, false},
      {"E 1e305, step estimated",
       replaced_in(example_with("bar.inp", "210000.0, 0.3", "1e305, 0.3"), "8.0e-8, 2.0e-5",
                   ", 2.0e-5"),
       overflow, false},
  };
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    dir.write("bar.inp", c.deck);
    const auto r = run_program({"bar.inp", "--run", "--output-dir", "out"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Run completed"), std::string::npos) << r.out;
    if (!c.runs) {
      EXPECT_EQ(r.out.find("[WARNING]"), std::string::npos) << r.out;
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "history.csv"));
      continue;
    }
    const std::string message = "Korvane error: explicit energy balance fails at step ";
    const std::size_t error = r.out.find(message);
    ASSERT_NE(error, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not finite"), std::string::npos) << r.out;
    // Every output point up to the step that broke the balance holds numbers
    // only.
    const int failed_step = std::stoi(r.out.substr(error + message.size()));
    EXPECT_GT(failed_step, 1);
    const std::string history = read_file(dir.path() / "out" / "history.csv");
    EXPECT_EQ(split_lines(history).size(), static_cast<std::size_t>(failed_step) + 2);
    EXPECT_TRUE(holds_no_number_that_is_not_finite(history));
    for (const auto& f : std::filesystem::directory_iterator(dir.path() / "out"))
      EXPECT_TRUE(holds_no_number_that_is_not_finite(read_file(f.path()))) << f.path();
  }
}

// The pressed cube with stiffer contact: the stable estimate counts the
// contact springs (penalty / nodal mass), so the given 5e-7 s is above it and
// warns; the bouncing cube would gain energy the 1000 N load cannot give it
// (the guard stops the run), where the example's penalty runs clean.
TEST(examples, stiff_contact_lowers_the_stable_step_and_a_run_that_makes_energy_is_stopped) {
  // (2 safety / dt)^2 is the elements' top eigenvalue plus k / m of a base
  // node: between two penalties it differs by their difference over the
  // node's lumped mass, an eighth of the cube's. Without the pair's damping,
  // whose own bound would lower the estimate by its share.
  const double node_mass = 7.85e-9 * 1000.0 / 8.0;
  std::vector<double> eigenvalues;
  for (const char* penalty : {"3.0e7", "1.0e9"}) {
    SCOPED_TRACE(penalty);
    temp_dir dir;
    dir.write("press.inp", example_with("contact_press.inp", "PENALTY=1.0e5, DAMPING=0.6",
                                         std::string("PENALTY=") + penalty));
    const auto r = run_program({"press.inp", "--run", "--output-dir", "out"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("[WARNING] explicit time step 5.00000E-07 is above the stable estimate "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Korvane error: explicit energy balance fails at step "),
              std::string::npos)
        << r.out;
    const std::string estimate = "the stable estimate ";
    const std::size_t at = r.out.find(estimate);
    ASSERT_NE(at, std::string::npos);
    const double dt = std::stod(r.out.substr(at + estimate.size()));
    eigenvalues.push_back((1.6 / dt) * (1.6 / dt));
  }
  ASSERT_EQ(eigenvalues.size(), 2u);
  const double expected = (1.0e9 - 3.0e7) / node_mass;
  EXPECT_NEAR(eigenvalues[1] - eigenvalues[0], expected, 1e-4 * expected);
}

// The clamp of the bar holds the end load at the end time (step 250): the
// explicit reactions are the internal minus the applied forces at the clamped
// equations, so over the clamp they balance the load and the inertia of the
// bar (sum of m a).
TEST(examples, explicit_reactions_are_written_at_the_clamp_and_are_zero_elsewhere) {
  temp_dir dir;
  dir.write("bar.inp", example("bar.inp"));
  const auto r = run_program(
      {"bar.inp", "--run", "--output-dir", "out", "--output-interval", "250"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string reactions = read_file(dir.path() / "out" / "reactions_00000250.csv");
  const std::vector<std::string> rows = split_lines(reactions);
  ASSERT_EQ(rows.size(), 45u);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::string row = rows[0] + "\n" + rows[i];
    if (i <= 4) { // nodes 1 to 4, clamped at x = 0
      EXPECT_NE(column_sum(row, 1), 0.0) << rows[i];
    } else {
      for (int c = 1; c <= 6; ++c)
        EXPECT_EQ(column_sum(row, c), 0.0) << rows[i];
    }
  }
  // The VTU file carries the same reactions.
  const std::string vtu = read_file(dir.path() / "out" / "result_00000250.vtu");
  EXPECT_NE(vtu.find("Name=\"reaction\""), std::string::npos);
  // Pulled in +x, the clamp pulls back: a negative x reaction of the order of
  // the load (the sudden load rings, so it is not the static 400 N).
  const double rx = column_sum(reactions, 1);
  EXPECT_LT(rx, -100.0);
  EXPECT_GT(rx, -1200.0);
  // Momentum balance of the step: clamp reaction + load = sum of m a over the
  // free nodes. Lumped masses: rho V / 8 per element corner, so rho / 4 at the
  // nodes shared by two unit elements and rho / 8 at the loaded end.
  const double rho = 7.85e-9;
  const std::vector<std::string> nodes =
      split_lines(read_file(dir.path() / "out" / "nodes_00000250.csv"));
  double inertia = 0.0;
  for (std::size_t i = 5; i < nodes.size(); ++i)
    inertia += (i >= 41 ? rho / 8.0 : rho / 4.0) * column_sum(nodes[0] + "\n" + nodes[i], 10);
  EXPECT_NEAR(rx + 400.0, inertia, 1e-6 * 400.0);
}

// A load of 1e160 overflows the norms of an iterative solve: a failure, never
// "completed" with a residual of Infinity and zero displacements. The
// default chain ends in the dense solver, whose elimination does not
// overflow: it solves the scaled problem.
TEST(examples, static_solve_whose_residual_is_not_finite_fails) {
  std::string deck = example("cantilever.inp");
  for (const char* v : {"-6.25", "-12.5", "-25.0"}) {
    for (std::size_t at = deck.find(std::string(", 2, ") + v); at != std::string::npos;
         at = deck.find(std::string(", 2, ") + v, at + 1))
      deck.insert(at + 5 + std::string(v).size(), "e160");
  }
  temp_dir dir;
  dir.write("cantilever.inp", deck);
  const auto chain = run_program({"cantilever.inp", "--static-linear"}, dir.path());
  EXPECT_EQ(chain.exit_code, 0) << chain.out;
  const std::size_t solved = chain.out.find("solved by dense after CG failed after ");
  ASSERT_NE(solved, std::string::npos) << chain.out;
  const std::size_t gmres = chain.out.find("), GMRES failed after ", solved);
  EXPECT_NE(gmres, std::string::npos) << chain.out;
  EXPECT_NE(chain.out.find(") and BiCGSTAB failed after ", gmres), std::string::npos)
      << chain.out;
  for (const char* solver : {"bicgstab", "gmres"}) {
    SCOPED_TRACE(solver);
    const auto r =
        run_program({"cantilever.inp", "--static-linear", "--linear-solver", solver}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("Korvane error: linear static solve failed with " +
                         std::string(solver[0] == 'g' ? "GMRES" : "BiCGSTAB") +
                         " (linear solver solution or residual is not finite)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Static linear solve completed"), std::string::npos) << r.out;
  }
}

// A linear solve of a plastic model: the displacements are the elastic ones,
// and so must the stresses be, with a warning; the same model without
// *PLASTIC gives the same element table.
TEST(examples, linear_static_solve_of_a_plastic_model_recovers_elastic_stresses) {
  temp_dir dir;
  dir.write("elastic.inp", example("cantilever.inp"));
  // A yield stress far below the cantilever's bending stresses.
  dir.write("plastic.inp",
            example_with("cantilever.inp", "*SOLID SECTION", "*PLASTIC\n1.0, 0.0\n*SOLID SECTION"));
  const auto e = run_program({"elastic.inp", "--static-linear", "--output-dir", "e"}, dir.path());
  const auto p = run_program({"plastic.inp", "--static-linear", "--output-dir", "p"}, dir.path());
  ASSERT_EQ(e.exit_code, 0) << e.out;
  ASSERT_EQ(p.exit_code, 0) << p.out;
  EXPECT_NE(p.out.find("[WARNING] plasticity is not followed in a linear solve: material STEEL "
                       "is recovered with its linear elastic law\n"),
            std::string::npos)
      << p.out;
  EXPECT_EQ(e.out.find("[WARNING]"), std::string::npos) << e.out;
  const std::string elastic = read_file(dir.path() / "e" / "elements_00000001.csv");
  EXPECT_EQ(read_file(dir.path() / "p" / "elements_00000001.csv"), elastic);
  EXPECT_EQ(column_sum(elastic, 20), 0.0); // eqps
}

TEST(examples, column_check_and_braced_cube_buckle_at_their_closed_forms) {
  const readme_run col(cmd_column);
  EXPECT_NE(col.r.out.find("  mode 1:     9.86993E+00"), std::string::npos) << col.r.out;
  // The error is relative: |lambda_1 - pi^2| / pi^2.
  const std::string key = "  rel error: ";
  const std::size_t at = col.r.out.find(key);
  ASSERT_NE(at, std::string::npos) << col.r.out;
  const double pi2 = 3.141592653589793 * 3.141592653589793;
  EXPECT_NEAR(std::stod(col.r.out.substr(at + key.size(), 12)), (9.86993 - pi2) / pi2, 1e-6);
  EXPECT_LT(std::stod(col.r.out.substr(at + key.size(), 12)), 4e-5);
  EXPECT_TRUE(std::filesystem::exists(col.out / "buckling_summary.csv"));
  EXPECT_TRUE(std::filesystem::exists(col.out / "buckling_mode_1.csv"));
  const readme_run cube(cmd_buckling_cube);
  // G / (12 N) with G = 0.5 and N = 0.01.
  EXPECT_NE(cube.r.out.find("  mode 1:    4.16667E+00"), std::string::npos) << cube.r.out;
  EXPECT_EQ(split_lines(read_file(cube.out / "buckling_summary.csv")).size(), 4u);
}

// Tip of the J2 bar pulled past yield: L (sigma / E + (sigma - sigma_y) / H)
// with L 10, E 200000, sigma_y 250, H 2000 and sigma 300.
TEST(examples, j2_bar_is_pulled_past_yield_to_its_hardening_tip_displacement) {
  const readme_run run(cmd_j2_bar);
  const csv_table nodes(read_file(run.out / step_file("nodes", 10)));
  int tip_nodes = 0;
  for (std::size_t i = 0; i < nodes.rows.size(); ++i) {
    if (nodes.value(i, "node_id") < 41.0) continue; // 41 to 44 at x = 10
    EXPECT_NEAR(nodes.value(i, "ux"), 10.0 * (300.0 / 200000.0 + 50.0 / 2000.0), 1e-6 * 0.265);
    ++tip_nodes;
  }
  EXPECT_EQ(tip_nodes, 4);
}

// The reaction at the displaced end follows the bilinear law A (sigma_y + E H
// / (E + H) (eps - sigma_y / E)) to 306.93 N at a strain of 0.03, as the deck
// says.
TEST(examples, j2_bar_under_displacement_control_ends_at_its_bilinear_reaction) {
  temp_dir dir;
  dir.write("j2_bar_disp.inp", example("j2_bar_disp.inp"));
  const auto r =
      run_program({"j2_bar_disp.inp", "--static-nonlinear", "--output-dir", "out"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(example("j2_bar_disp.inp").find("(306.93 N at the end)"), std::string::npos);
  const csv_table path(read_file(dir.path() / "out" / "continuation_path.csv"));
  ASSERT_FALSE(path.rows.empty());
  const double e = 200000.0, h = 2000.0, sy = 250.0;
  const double end = sy + e * h / (e + h) * (0.03 - sy / e);
  EXPECT_NEAR(end, 306.93, 0.005);
  EXPECT_NEAR(path.value(path.rows.size() - 1, "control_reaction_sum"), end, 1e-6 * end);
}

// Column col (0-based) of every data row of a CSV table, as numbers.
std::vector<double> column(const std::string& csv, int col) {
  std::vector<double> values;
  const std::vector<std::string> lines = split_lines(csv);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::stringstream row(lines[i]);
    std::string field;
    for (int c = 0; c <= col && std::getline(row, field, ','); ++c) {
    }
    values.push_back(std::stod(field));
  }
  return values;
}

// A Newmark run's energy guard: the largest energy its steps made within 1 %
// of the largest energy (the share is printed).
void expect_energy_kept(const std::string& out, const std::string& run) {
  const double share = kor_test::newmark_energy_made_share(out);
  ASSERT_GE(share, 0.0) << out;
  EXPECT_LE(share, 0.01) << out;
  std::printf("energy made by %s: %.3e of the largest energy\n", run.c_str(), share);
}

TEST(examples, spring_mass_swings_about_its_static_deflection_keeping_its_energy) {
  const readme_run run(cmd_spring_mass);
  const program_result& r = run.r;
  const temp_dir& dir = run.dir;
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Implicit Newmark run completed"), std::string::npos) << r.out;
  expect_energy_kept(r.out, "spring_mass --implicit-newmark");
  // The static deflection F / k of the same model.
  const auto s =
      run_program({"spring_mass.inp", "--static-linear", "--output-dir", "static"}, dir.path());
  ASSERT_EQ(s.exit_code, 0) << s.out;
  const double u_static = column(read_file(dir.path() / "static" / "nodes_00000001.csv"), 4)[6];
  ASSERT_GT(u_static, 0.0);
  // The corner swings about u_static with amplitude u_static: the run starts
  // from equilibrium (a = F / m at rest), and from step 0 on the trapezoidal
  // rule keeps m v^2 / 2 + k (u - u_static)^2 / 2 = k u_static^2 / 2 to
  // round-off, k = F / u_static, m the corner's mass.
  const std::string history = read_file(run.out / "history.csv");
  const std::vector<double> max_u = column(history, 4);
  const std::vector<double> max_v = column(history, 5);
  ASSERT_EQ(max_u.size(), 21u);
  const double m = column(history, 2)[0] / 8.0;
  const double k = 50.0 / u_static;
  const auto energy = [&](std::size_t n) {
    const double x = max_u[n] - u_static;
    return 0.5 * m * max_v[n] * max_v[n] + 0.5 * k * x * x;
  };
  const double e0 = 0.5 * k * u_static * u_static;
  EXPECT_NEAR(energy(0), e0, 1e-12 * e0);
  EXPECT_NEAR(column(history, 6)[0], 50.0 / m, 1e-9 * 50.0 / m); // the start's a = F / m
  double peak = 0.0;
  for (std::size_t n = 1; n < max_u.size(); ++n) {
    EXPECT_NEAR(energy(n), e0, 1e-9 * e0) << n;
    peak = std::fmax(peak, max_u[n]);
  }
  // Twenty steps of about a tenth of a period sample the peak 2 u_static.
  EXPECT_GT(peak, 1.95 * u_static);
  EXPECT_LE(peak, 2.0 * u_static * (1.0 + 1e-9));
}

// The cube of contact_press.inp at rest on its plane at step 2000: each base
// node F / 4k behind it, the closed forms of uniaxial compression in the
// cube, the pair carrying F and the rollers nothing.
void expect_press_at_rest(const std::filesystem::path& out) {
  for (const char* file :
       {"history.csv", "nodes_00002000.csv", "reactions_00002000.csv", "elements_00002000.csv",
        "contact_00002000.csv", "result_00002000.vtu", "results.pvd"})
    EXPECT_TRUE(std::filesystem::exists(out / file)) << file;
  const double force = 1000.0, k = 1.0e5, e = 210000.0, nu = 0.3, side = 10.0;
  const double area = side * side;
  const double penetration = force / (4.0 * k);
  const double shortening = force * side / (e * area);
  const std::string nodes = read_file(out / "nodes_00002000.csv");
  const std::vector<double> ux = column(nodes, 4), uz = column(nodes, 6);
  ASSERT_EQ(uz.size(), 8u);
  for (std::size_t n = 0; n < 4; ++n) {
    EXPECT_NEAR(uz[n], -penetration, 1e-4 * penetration) << "base node " << n + 1;
    EXPECT_NEAR(uz[n] - uz[n + 4], shortening, 1e-4 * shortening) << "node " << n + 5;
  }
  EXPECT_NEAR(ux[1], nu * force / (e * side), 1e-4 * nu * force / (e * side));
  EXPECT_NEAR(column(read_file(out / "elements_00002000.csv"), 4)[0], -force / area,
              1e-4 * force / area);
  const std::string contact = read_file(out / "contact_00002000.csv");
  EXPECT_EQ(column(contact, 2), (std::vector<double>{4.0, 4.0})); // SUMMARY, PAIR
  EXPECT_NEAR(column(contact, 3)[1], penetration, 1e-4 * penetration);
  EXPECT_NEAR(column(contact, 4)[1], force, 1e-4 * force);
  EXPECT_NEAR(column(read_file(out / "history.csv"), 13).back(), force, 1e-4 * force);
  for (int c : {1, 2, 3})
    EXPECT_NEAR(column_sum(read_file(out / "reactions_00002000.csv"), c), 0.0, 1e-6 * force) << c;
}

// Run as the README says (--run), and through both Newmark options (the
// nonlinear one takes the contact forces in every residual and their
// stiffness in the tangent, the linear one the forces of each step's start
// state): once the bounce has died out the cube rests on the plane.
TEST(examples, contact_press_comes_to_rest_on_its_plane) {
  for (const char* option : {"--run", "--implicit-newmark-nonlinear", "--implicit-newmark"}) {
    SCOPED_TRACE(option);
    std::string command = cmd_press;
    command.replace(command.find("--run"), 5, option);
    const readme_run run(command);
    ASSERT_EQ(run.r.exit_code, 0) << run.r.out;
    expect_press_at_rest(run.out);
    if (std::string(option) != "--run")
      expect_energy_kept(run.r.out, std::string("contact_press ") + option);
  }
}

// The press's load set on after 500 steps at rest, ramped over the next 500:
// the guard counts its steps again from the first that moves, so the cube
// comes to rest on its plane as under the load from the start; with a
// contact stiff enough to make energy the run is still stopped.
TEST(examples, contact_press_loaded_after_steps_at_rest_runs_to_rest_and_a_stiff_one_is_stopped) {
  const std::string late = example_with(
      "contact_press.inp", "*CLOAD\n",
      "*AMPLITUDE, NAME=LATE\n0., 0., 2.5e-4, 0., 5.0e-4, 1., 1., 1.\n*CLOAD, AMPLITUDE=LATE\n");
  temp_dir dir;
  dir.write("late.inp", late);
  const auto r = run_program({"late.inp", "--run", "--output-dir", "out"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  expect_press_at_rest(dir.path() / "out");
  std::string stiff = late;
  stiff.replace(stiff.find("PENALTY=1.0e5"), 13, "PENALTY=3.0e7");
  dir.write("stiff.inp", stiff);
  const auto s = run_program({"stiff.inp", "--run", "--output-dir", "stiff"}, dir.path());
  EXPECT_EQ(s.exit_code, 1) << s.out;
  EXPECT_NE(s.out.find("Korvane error: explicit energy balance fails at step "), std::string::npos)
      << s.out;
}

// The press with only its total time given (after a blank increment, the
// form no deck reads as the increment): the step is the estimate, which
// counts the contact springs on the base nodes; the run goes to its end
// without a warning and the cube rests on the plane, each base node F / 4k
// behind it, the pair carrying F.
TEST(examples, contact_press_on_the_estimated_step_runs_to_its_end_and_rests) {
  temp_dir dir;
  dir.write("press_auto.inp", example_with("contact_press.inp", "5.0e-7, 1.0e-3", ", 1.0e-3"));
  const auto r = run_program(
      {"press_auto.inp", "--run", "--output-dir", "out", "--output-interval", "1000000"},
      dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("[WARNING]"), std::string::npos) << r.out;
  std::filesystem::path last;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "out"))
    if (e.path().filename().string().rfind("nodes_", 0) == 0 && e.path() > last) last = e.path();
  ASSERT_FALSE(last.empty());
  const double force = 1000.0, k = 1.0e5;
  const std::vector<double> uz = column(read_file(last), 6);
  ASSERT_EQ(uz.size(), 8u);
  for (std::size_t n = 0; n < 4; ++n)
    EXPECT_NEAR(uz[n], -force / (4.0 * k), 1e-3 * force / (4.0 * k)) << "base node " << n + 1;
  EXPECT_NEAR(column(read_file(dir.path() / "out" / "history.csv"), 13).back(), force,
              1e-3 * force);
}

// The press with AUGMENT: the explicit run is penalty only, so it warns once,
// moves no multiplier, never lets go of the plane and rests at the penalty's
// figures.
TEST(examples, contact_press_with_augment_runs_explicitly_on_the_penalty_alone) {
  temp_dir dir;
  dir.write("press_aug.inp",
            example_with("contact_press.inp", "DAMPING=0.6", "DAMPING=0.6, AUGMENT=1.0"));
  const auto r = run_program(
      {"press_aug.inp", "--run", "--output-dir", "output/press", "--output-interval", "500"},
      dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string warning =
      "[WARNING] contact pair 1: AUGMENT is ignored in an explicit run, which is penalty only\n";
  const std::size_t at = r.out.find(warning);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[WARNING]", at + 1), std::string::npos) << r.out;
  const std::filesystem::path out = dir.path() / "output" / "press";
  expect_press_at_rest(out);
  const std::string contact = read_file(out / "contact_00002000.csv");
  EXPECT_EQ(column(contact, 21)[1], 0.0); // releases
  EXPECT_EQ(column(contact, 34)[1], 0.0); // multiplier
}

// The press with AUGMENT through both Newmark options, where the multiplier
// moves once a converged step (the linear one from each step's start
// state). It runs to its end with the cube held on the plane: no release,
// the pair carrying the load, the multiplier between 0 and the 250 N a base
// node carries, each base node behind the plane by the law's
// (250 - multiplier) / penalty. At every output step the kinetic energy plus
// the cube's strain energy stays within the work of the load: contact makes
// no energy.
TEST(examples, contact_press_with_augment_rests_on_its_plane_in_newmark) {
  for (const char* option : {"--implicit-newmark-nonlinear", "--implicit-newmark"}) {
    SCOPED_TRACE(option);
    temp_dir dir;
    dir.write("press_aug.inp",
              example_with("contact_press.inp", "DAMPING=0.6", "DAMPING=0.6, AUGMENT=1.0"));
    const auto r = run_program(
        {"press_aug.inp", option, "--output-dir", "out", "--output-interval", "10"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    expect_energy_kept(r.out, std::string("contact_press with AUGMENT ") + option);
    EXPECT_EQ(r.out.find("[WARNING]"), std::string::npos) << r.out;
    const std::filesystem::path out = dir.path() / "out";
    const csv_table history(read_file(out / "history.csv"));
    ASSERT_EQ(history.rows.size(), 201u);
    const double load = 250.0, k = 1.0e5, volume = 1000.0;
    double late_force = 0.0;
    int late = 0;
    for (std::size_t row = 0; row < history.rows.size(); ++row) {
      const int step = static_cast<int>(history.value(row, "step"));
      SCOPED_TRACE(step);
      const csv_table nodes(read_file(out / step_file("nodes", step)));
      double work = 0.0;
      for (std::size_t n = 4; n < 8; ++n) work += -load * nodes.value(n, "uz");
      const csv_table element(read_file(out / step_file("elements", step)));
      double strain = 0.0;
      for (const char* c : {"11", "22", "33", "12", "13", "23"})
        strain += 0.5 * volume * element.value(0, std::string("s") + c) *
                  element.value(0, std::string("e") + c);
      EXPECT_LE(history.value(row, "kinetic_energy") + strain, work * (1.0 + 1e-9) + 1e-12);
      const csv_table contact(read_file(out / step_file("contact", step)));
      EXPECT_EQ(contact.value(1, "release_count"), 0.0);
      const double lambda = contact.value(1, "aug_lambda");
      EXPECT_GE(lambda, 0.0);
      EXPECT_LE(lambda, load);
      if (row >= history.rows.size() / 2) {
        late_force += history.value(row, "contact_force_norm");
        ++late;
      }
    }
    EXPECT_NEAR(late_force / late, 4.0 * load, 1e-3 * 4.0 * load);
    const csv_table contact(read_file(out / "contact_00002000.csv"));
    const double lambda = contact.value(1, "aug_lambda");
    EXPECT_GT(lambda, 0.0); // the multiplier carries part of the load
    EXPECT_EQ(contact.value(1, "active_count"), 4.0);
    const csv_table nodes(read_file(out / "nodes_00002000.csv"));
    for (std::size_t n = 0; n < 4; ++n)
      EXPECT_NEAR(nodes.value(n, "uz"), -(load - lambda) / k, 1e-4 * load / k) << n;
  }
}

// The press with every node as the pair's slave (SLAVE=ALL; an analytical
// pair's slave is a node target, so this is its whole-model form): the top
// nodes never reach the plane and the figures are those of the base set.
TEST(examples, contact_press_with_every_node_as_slave_gives_its_figures) {
  temp_dir dir;
  dir.write("press_all.inp", example_with("contact_press.inp", "SLAVE=BASE", "SLAVE=ALL"));
  const auto r = run_program(
      {"press_all.inp", "--run", "--output-dir", "output/press", "--output-interval", "500"},
      dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  expect_press_at_rest(dir.path() / "output" / "press");
}

TEST(examples, plastic_strip_flows_at_its_yield_stress) {
  const readme_run run(cmd_strip);
  ASSERT_EQ(run.r.exit_code, 0) << run.r.out;
  // Pulled to four times its yield strain: every element flows at 250 MPa
  // (within the ripple of the explicit run) with the plastic strain of the
  // pull beyond yield, 0.5 % - 250 / 210000.
  const std::string table = read_file(run.out / "elements_00008000.csv");
  EXPECT_EQ(table.substr(0, 20), "elem_id,status,s11,s");
  const std::vector<double> status = column(table, 1);
  const std::vector<double> s11 = column(table, 2);
  const std::vector<double> eqps = column(table, 20);
  ASSERT_EQ(status.size(), 20u);
  for (std::size_t e = 0; e < status.size(); ++e) {
    EXPECT_EQ(status[e], 0.0) << "element " << e + 1; // none deleted
    EXPECT_NEAR(s11[e], 250.0, 2.5) << "element " << e + 1;
    EXPECT_NEAR(eqps[e], 0.005 - 250.0 / 210000.0, 3.0e-4) << "element " << e + 1;
  }
  EXPECT_TRUE(std::filesystem::exists(run.out / "results.pvd"));
  EXPECT_TRUE(std::filesystem::exists(run.out / "history.csv"));
}

// The cube of contact_slide.inp under gravity g on a fixed plate, mu 0.3,
// pulled by 2 mu m g: Coulomb friction holds back mu m g, so the cube
// accelerates at mu g and its pair's friction force is ftx = -mu m g. Every
// contact point slips in every assembly once the cube moves: the PAIR row is
// "closed-slip", and so is the one pair the SUMMARY row counts.
TEST(examples, contact_slide_cube_accelerates_at_mu_g_against_friction_of_mu_m_g) {
  const readme_run run(cmd_slide);
  ASSERT_EQ(run.r.exit_code, 0) << run.r.out;
  const double mu = 0.3, g = 9810.0, m = 7.85e-9 * 20.0 * 20.0 * 20.0;
  const std::filesystem::path& out = run.out;
  // Mean x velocity of the cube's nodes (ids above 100) at an output step.
  const auto cube_vx = [&](int step) {
    const csv_table nodes(read_file(out / step_file("nodes", step)));
    double sum = 0.0;
    int count = 0;
    for (std::size_t i = 0; i < nodes.rows.size(); ++i)
      if (nodes.value(i, "node_id") > 100.0) {
        sum += nodes.value(i, "vx");
        ++count;
      }
    EXPECT_EQ(count, 27);
    return sum / count;
  };
  // Steps of 5e-7 s: from 1 ms to 3 ms, from 2.94 to 8.83 mm/s.
  EXPECT_NEAR(cube_vx(2000), 2.94, 0.005);
  EXPECT_NEAR(cube_vx(6000), 8.83, 0.005);
  const double a = (cube_vx(6000) - cube_vx(2000)) / 2.0e-3;
  EXPECT_NEAR(a / (mu * g), 1.0, 0.03) << a;
  for (int step = 1000; step <= 6000; step += 1000) {
    SCOPED_TRACE(step);
    const csv_table contact(read_file(out / step_file("contact", step)));
    ASSERT_EQ(contact.rows.size(), 2u);
    EXPECT_EQ(contact.rows[0][0], "SUMMARY");
    EXPECT_EQ(contact.rows[1][0], "PAIR");
    EXPECT_NEAR(contact.value(1, "ftx") / (-mu * m * g), 1.0, 0.03);
    // The band the README gives.
    EXPECT_GE(contact.value(1, "ftx"), -0.1855);
    EXPECT_LE(contact.value(1, "ftx"), -0.1843);
    // The deepest contact point.
    EXPECT_NEAR(contact.value(1, "max_penetration"),
                step == 1000   ? 1.61e-6
                : step == 2000 ? 1.55e-6
                               : 1.545e-6,
                0.005e-6);
    EXPECT_NEAR(contact.value(1, "fty"), 0.0, 1e-3 * mu * m * g);
    for (std::size_t row : {0u, 1u}) {
      EXPECT_EQ(contact.value(row, "closed_slip_count"), 1.0);
      for (const char* other : {"open_count", "closed_stick_count", "closed_restick_count",
                                "separating_count", "state_failed_projection_count"})
        EXPECT_EQ(contact.value(row, other), 0.0) << other;
    }
    EXPECT_EQ(contact.value(1, "stick_count"), 0.0);
    EXPECT_GT(contact.value(1, "slip_count"), 0.0);
    // One pair: the summary's deepest penetration is the pair's.
    EXPECT_EQ(contact.value(0, "gap_residual"), contact.value(1, "gap_residual"));
  }
  // Friction work is an energy: mu m g times the distance slid (the base's
  // mean x displacement on the held plate), 0.0132 mm by step 6000.
  const csv_table nodes(read_file(out / step_file("nodes", 6000)));
  double slid = 0.0;
  for (std::size_t i = 0; i < nodes.rows.size(); ++i)
    if (nodes.value(i, "node_id") >= 101.0 && nodes.value(i, "node_id") <= 109.0)
      slid += nodes.value(i, "ux") / 9.0;
  EXPECT_NEAR(slid, 0.0132, 0.0001);
  const csv_table contact(read_file(out / step_file("contact", 6000)));
  EXPECT_NEAR(contact.value(1, "friction_work_total") / (mu * m * g * slid), 1.0, 0.01);
}

// A contact deck fault is the validation's: the error report, exit code 1,
// and not one output file.
TEST(examples, contact_deck_faults_end_before_the_run_and_write_nothing) {
  struct fault {
    std::string line, replacement, message;
  };
  const fault faults[] = {
      {"CUBE_BASE, PLATE_TOP\n", "CUBE_BASE, PLATE_TOPS\n",
       "contact pair master is not ALL, a surface, an element, or an element set"},
      {"FRICTION=0.3", "FRICTION=-0.3", "contact pair friction must be non-negative"},
  };
  for (const fault& f : faults) {
    SCOPED_TRACE(f.message);
    temp_dir dir;
    dir.write("faulty.inp", example_with("contact_slide.inp", f.line, f.replacement));
    const auto r = run_program({"faulty.inp", "--run", "--output-dir", "out"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("Korvane error code:     1000\nKorvane error: " + f.message + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "out"));
  }
}

// A contact failure inside a run ends it: a node of the cube held 10 mm
// onto its neighbour crushes a facet, whose current geometry the first
// contact assembly refuses. The error is reported, the exit code is 1, and
// the failed step writes nothing (only the initial output point exists).
TEST(examples, contact_failure_in_a_run_ends_it_and_the_failed_step_writes_nothing) {
  temp_dir dir;
  dir.write("crushed.inp", example_with("contact_slide.inp", "PLATE_NODES, 1, 3\n",
                                        "PLATE_NODES, 1, 3\n127, 1, 1, -10.0\n"));
  const auto r = run_program(
      {"crushed.inp", "--run", "--output-dir", "out", "--output-interval", "1"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("Korvane error code:     2000\nKorvane error: facet has zero area "
                       "triangle\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Run completed"), std::string::npos) << r.out;
  const std::filesystem::path out = dir.path() / "out";
  EXPECT_EQ(split_lines(read_file(out / "history.csv")).size(), 2u);
  for (const char* stem : {"nodes", "elements", "reactions", "contact"}) {
    EXPECT_TRUE(std::filesystem::exists(out / step_file(stem, 0))) << stem;
    EXPECT_FALSE(std::filesystem::exists(out / step_file(stem, 1))) << stem;
  }
  EXPECT_FALSE(std::filesystem::exists(out / "result_00000001.vtu"));
}

// Without a partner the worker replays the partner's command sequence: the
// log has one row per command (two steps of import and advance), and the
// results of step 2 and both coupling reports go to its output directory.
TEST(examples, worker_mock_run_writes_its_log_results_and_reports_into_its_directory) {
  const readme_run run(cmd_worker);
  EXPECT_NE(run.r.out.find("Halvix worker completed: mock\n"), std::string::npos) << run.r.out;
  const std::vector<std::string> log =
      split_lines(read_file(run.out / "korvane_halvix_worker.log"));
  ASSERT_EQ(log.size(), 31u); // eleven header lines, two rows for each of ten commands
  EXPECT_EQ(log.back(), "10,10,8,2,0,0,3,0,ok");
  for (const char* file : {"korvane_halvix_load_report.csv", "korvane_halvix_surface_report.csv",
                           "nodes_00000002.csv", "results.pvd"})
    EXPECT_TRUE(std::filesystem::exists(run.out / file)) << file;
}

TEST(examples, rollup_strip_closes_into_a_circle) {
  const double pi = 3.141592653589793, length = 12.0, radius = length / (2.0 * pi);
  const auto closes = [&](const program_result& r, const std::filesystem::path& out) {
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Static nonlinear solve completed"), std::string::npos) << r.out;
    // Every node on the circle about (0, y, R) through the root, the tip back
    // at the root (a bending measure off by phi^2 / 24 per element would
    // overturn the strip by 3 % and leave the tip 0.03 L away).
    const csv_table nodes(read_file(out / step_file("nodes", 16)));
    ASSERT_EQ(nodes.rows.size(), 34u);
    for (std::size_t i = 0; i < nodes.rows.size(); ++i) {
      const double x = nodes.value(i, "x"), z = nodes.value(i, "z");
      EXPECT_NEAR(std::hypot(x, z - radius), radius, 0.002 * length) << "row " << i;
      const double id = nodes.value(i, "node_id");
      if (id == 17.0 || id == 34.0) {
        EXPECT_LT(std::hypot(x, z), 0.002 * length);
      }
    }
    // The clamp holds the tip moment 2 pi EI / L.
    EXPECT_NEAR(column_sum(read_file(out / step_file("reactions", 16)), 5),
                2.0 * pi * 100.0 / length, 1e-6);
    // An elastic strip: no plastic strain anywhere, and each element bent
    // to the circle's curvature 2 pi / L.
    const csv_table elements(read_file(out / step_file("elements", 16)));
    ASSERT_EQ(elements.rows.size(), 16u);
    for (std::size_t e = 0; e < elements.rows.size(); ++e) {
      for (const char* c : {"pe11", "pe22", "pe33", "pe12", "pe13", "pe23", "eqps"})
        EXPECT_EQ(elements.value(e, c), 0.0) << "element " << e + 1 << " " << c;
      EXPECT_NEAR(elements.value(e, "shell_k11") * radius, -1.0, 0.01) << "element " << e + 1;
    }
  };
  // With the default line search (its first full step of an increment raises
  // the membrane residual on the way to the answer, and stands) as the README
  // runs it, and with full Newton steps.
  const readme_run run(cmd_rollup);
  closes(run.r, run.out);
  temp_dir dir;
  dir.write("rollup.inp", example("rollup.inp"));
  const auto full = run_program(
      {"rollup.inp", "--static-nonlinear", "--line-search-min-alpha", "1", "--output-dir", "out"},
      dir.path());
  closes(full, dir.path() / "out");
}

} // namespace
