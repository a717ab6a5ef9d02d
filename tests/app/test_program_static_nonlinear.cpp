// The nonlinear static run of the program: the shipped J2 bar decks end to
// end, the completion block and its one output point, and the runs that
// must end in the error report.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_runner.hpp"

namespace {

using kor_test::read_file;
using kor_test::run_program;
using kor_test::split_lines;
using kor_test::temp_dir;

namespace fs = std::filesystem;

std::string example(const std::string& name) {
  return read_file(fs::path(KOR_SOURCE_DIR) / "examples" / name);
}

// Field col (0-based) of the data rows of a CSV table whose first field is id.
double field_of(const std::string& csv, int id, int col) {
  for (const std::string& line : split_lines(csv)) {
    std::stringstream row(line);
    std::string field;
    std::vector<std::string> f;
    while (std::getline(row, field, ','))
      f.push_back(field);
    if (f.size() > static_cast<std::size_t>(col) &&
        f[0].find_first_not_of(' ') != std::string::npos && f[0] != "node_id" &&
        f[0] != "elem_id" && f[0] != "step" && std::stoi(f[0]) == id)
      return std::stod(f[static_cast<std::size_t>(col)]);
  }
  ADD_FAILURE() << "no row " << id;
  return 0.0;
}

int data_rows(const std::string& csv) {
  return static_cast<int>(split_lines(csv).size()) - 1;
}

int files_named(const fs::path& dir, const std::string& prefix) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    n += e.path().filename().string().rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// Tip of the J2 bar: L (sigma / E + (sigma - sigma_y) / H) with L 10, E
// 200000, sigma_y 250, H 2000 and sigma 300.
constexpr double j2_tip = 10.0 * (300.0 / 200000.0 + 50.0 / 2000.0);

TEST(program_static_nonlinear, j2_bar_reaches_the_hardening_law_and_writes_one_output_point) {
  temp_dir dir;
  dir.write("j2_bar.inp", example("j2_bar.inp"));
  const auto r =
      run_program({"j2_bar.inp", "--static-nonlinear", "--output-dir", "out"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string block = "[INFO] static nonlinear solve completed\n"
                            "Static nonlinear solve completed\n"
                            "  increments:      10\n"
                            "  time:       1.00000E+00\n"
                            "  iterations:";
  const std::size_t at = r.out.find(block);
  ASSERT_NE(at, std::string::npos) << r.out;
  const auto tail = split_lines(r.out.substr(at + block.size() - 13));
  ASSERT_EQ(tail.size(), 4u) << r.out;
  EXPECT_GE(std::stoi(tail[0].substr(13)), 10); // at least one per increment
  EXPECT_EQ(tail[1].substr(0, 13), "  residual:  ");
  EXPECT_EQ(tail[2], "[INFO] results written to out");
  EXPECT_EQ(tail[3], "[INFO] Korvane finalized");

  const fs::path out = dir.path() / "out";
  for (const char* name :
       {"history.csv", "nonlinear_lifecycle.csv", "nodes_00000010.csv", "reactions_00000010.csv",
        "elements_00000010.csv", "result_00000010.vtu", "results.pvd"})
    EXPECT_TRUE(fs::exists(out / name)) << name;
  EXPECT_EQ(files_named(out, "nodes_"), 1);
  EXPECT_EQ(data_rows(read_file(out / "history.csv")), 1);
  EXPECT_FALSE(fs::exists(out / "continuation_path.csv"));
  const std::string nodes = read_file(out / "nodes_00000010.csv");
  for (int id : {41, 42, 43, 44})
    EXPECT_NEAR(field_of(nodes, id, 4) / j2_tip, 1.0, 1e-6) << id;
}

// A unit C3D8 cube on rollers (x = 0, y = 0) loaded by F / 4 down on each top
// node, resting on an analytical plane z = 0.01 just above its base: each base
// node ends F / 4k behind the plane, the cube is shortened by F L / (E A) under
// s33 = -F / A, and the pair's forces add up to F.
TEST(program_static_nonlinear, block_rests_on_a_rigid_plane_with_the_closed_forms) {
  const double f = 10.0, k = 1.0e4, e = 1000.0, lift = 0.01;
  temp_dir dir;
  dir.write("block.inp", "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n"
                         "5, 0, 0, 1\n6, 1, 0, 1\n7, 1, 1, 1\n8, 0, 1, 1\n"
                         "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
                         "*NSET, NSET=BASE\n1, 2, 3, 4\n*NSET, NSET=TOP\n5, 6, 7, 8\n"
                         "*NSET, NSET=X0\n1, 4, 5, 8\n*NSET, NSET=Y0\n1, 2, 5, 6\n"
                         "*MATERIAL, NAME=M\n*DENSITY\n1.0e-3\n*ELASTIC\n1000.0, 0.3\n"
                         "*SOLID SECTION, ELSET=CUBE, MATERIAL=M\n"
                         "*SURFACE, NAME=FLOOR, TYPE=ANALYTICAL\nPLANE, 0, 0, 1, 0.01\n"
                         "*CONTACT PAIR, SLAVE=BASE, MASTER=FLOOR, PENALTY=1.0e4\n"
                         "*BOUNDARY\nX0, 1, 1, 0.0\nY0, 2, 2, 0.0\n*CLOAD\nTOP, 3, -2.5\n"
                         "*STATIC\n1.0, 1.0\n");
  const auto r =
      run_program({"block.inp", "--static-nonlinear", "--output-dir", "out"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const fs::path out = dir.path() / "out";
  const std::string nodes = read_file(out / "nodes_00000001.csv");
  const double penetration = f / (4.0 * k);
  for (int id : {1, 2, 3, 4}) {
    EXPECT_NEAR(lift - field_of(nodes, id, 6), penetration, 1e-6 * penetration) << id;
    EXPECT_NEAR(field_of(nodes, id, 6) - field_of(nodes, id + 4, 6), f / e, 1e-6 * f / e) << id;
  }
  EXPECT_NEAR(field_of(read_file(out / "elements_00000001.csv"), 1, 4), -f, 1e-6 * f);
  // The PAIR row: active nodes, deepest penetration, sum of the node forces.
  std::vector<std::string> pair;
  for (const std::string& line : split_lines(read_file(out / "contact_00000001.csv"))) {
    if (line.rfind("PAIR,", 0) != 0) continue;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, ',');)
      pair.push_back(field);
  }
  ASSERT_GT(pair.size(), 4u);
  EXPECT_EQ(std::stoi(pair[2]), 4);
  EXPECT_NEAR(std::stod(pair[3]), penetration, 1e-6 * penetration);
  EXPECT_NEAR(std::stod(pair[4]), f, 1e-6 * f);
}

TEST(program_static_nonlinear, an_output_interval_of_zero_writes_no_result_file) {
  temp_dir dir;
  dir.write("j2_bar.inp", example("j2_bar.inp"));
  const auto r =
      run_program({"j2_bar.inp", "--static-nonlinear", "--output-interval", "0"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "history.csv"));
  EXPECT_EQ(files_named(dir.path(), "nodes_"), 0);
}

TEST(program_static_nonlinear,
     displacement_and_arc_length_control_write_one_path_row_per_increment) {
  for (const char* deck : {"j2_bar_disp.inp", "arc_bar.inp"}) {
    temp_dir dir;
    dir.write(deck, example(deck));
    const auto r = run_program({deck, "--static-nonlinear", "--output-dir", "out"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << deck << "\n" << r.out;
    const std::string key = "  increments:";
    const std::size_t at = r.out.find(key);
    ASSERT_NE(at, std::string::npos);
    const int increments = std::stoi(r.out.substr(at + key.size(), 8));
    // The arc-length bar has a pseudo-time of 2, and lands on its full load
    // at the end of it.
    EXPECT_NE(r.out.find(std::string(deck) == "arc_bar.inp" ? "  time:       2.00000E+00"
                                                            : "  time:       1.00000E+00"),
              std::string::npos)
        << deck;
    const std::string path = read_file(dir.path() / "out" / "continuation_path.csv");
    EXPECT_EQ(data_rows(path), increments) << deck;
  }
}

TEST(program_static_nonlinear, the_stage_trace_records_every_correction_and_is_refused_unwritable) {
  temp_dir dir;
  dir.write("j2_bar.inp", example("j2_bar.inp"));
  const auto r = run_program({"j2_bar.inp", "--static-nonlinear", "--output-interval", "0",
                              "--trace-nonlinear", "trace.csv"},
                             dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const auto lines = split_lines(read_file(dir.path() / "trace.csv"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.size() % 6, 0u);
  EXPECT_EQ(lines.front().substr(0, 14), "pattern_begin,");
  EXPECT_EQ(lines.back().substr(0, 12), "linear_done,");
  const auto r2 = run_program({"j2_bar.inp", "--static-nonlinear", "--output-interval", "0",
                               "--trace-nonlinear", "no/such/dir/trace.csv"},
                              dir.path());
  // Asked for and impossible: refused before the run, nothing created.
  EXPECT_EQ(r2.exit_code, 1) << r2.out;
  EXPECT_NE(r2.out.find("Korvane error: failed to open nonlinear trace file no/such/dir/trace.csv: "
                        "No such file or directory"),
            std::string::npos)
      << r2.out;
  EXPECT_EQ(r2.out.find("Model summary"), std::string::npos) << r2.out;
  EXPECT_FALSE(fs::exists(dir.path() / "no"));
}

// The roll-up strip of sixteen finite S4 (L 12, EI 100, nu 0; tip nodes 17
// and 34, root nodes 1 and 18) with its load and step replaced.
std::string rollup_with(const std::string& load, const std::string& step) {
  std::string d = example("rollup.inp");
  d = d.substr(0, d.find("*CLOAD"));
  return d + "*CLOAD\n" + load + "\n*NONLINEAR CONTINUATION, SHELL_GEOMETRIC=FINITE_STRAIN\n" +
         "*STATIC\n" + step + "\n";
}

TEST(program_static_nonlinear, finite_s4_strip_meets_the_beam_closed_forms) {
  const double pi = 3.141592653589793, length = 12.0, ei = 100.0;
  const double shear_stiffness = 5.0 / 6.0 * (1.2e6 / 2.0) * 0.1; // k G A
  const double load = 0.01, bending = load * length * length * length / (3.0 * ei);
  struct strip_case {
    const char* what;
    std::string deck;
    const char* nodes_file;
    std::array<double, 3> tip; // displacement of both tip nodes
    double tolerance;
    double tip_moment; // applied about -y
    double tip_force;  // applied along z
  };
  const strip_case cases[] = {
      {"small tip load: bending and shear deflection",
       rollup_with("TIP, 3, 0.005", "1.0, 1.0"),
       "nodes_00000001.csv",
       {0.0, 0.0, bending + load * length / shear_stiffness},
       0.01 * bending,
       0.0,
       load},
      {"tip moment pi EI / L about -y: a half circle",
       rollup_with("TIP, 5, -13.089969389957473", "0.125, 1.0"),
       "nodes_00000008.csv",
       {-length, 0.0, 2.0 * length / pi},
       0.02 * length,
       pi * ei / length,
       0.0},
  };
  for (const strip_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    dir.write("strip.inp", c.deck);
    // Full Newton steps: a shortened first step of each increment leaves its
    // large membrane residual in place. The clamp's moment is checked to 1e-8,
    // finer than the default relative tolerance leaves the residual.
    const auto r = run_program({"strip.inp", "--static-nonlinear", "--line-search-min-alpha", "1",
                                "--newton-tol", "1e-9"},
                               dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string nodes = read_file(dir.path() / c.nodes_file);
    for (const int id : {17, 34})
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(field_of(nodes, id, 4 + k), c.tip[k], c.tolerance) << id << " u" << k + 1;
    std::string reactions_file = c.nodes_file;
    reactions_file.replace(0, 5, "reactions");
    const std::string reactions = read_file(dir.path() / reactions_file);
    // The clamp's moment about y balances the tip loads on the deformed arm.
    const double arm = length + field_of(nodes, 17, 4);
    EXPECT_NEAR(field_of(reactions, 1, 5) + field_of(reactions, 18, 5),
                c.tip_moment + c.tip_force * arm, 1e-8);
  }
}

// An arc-length path ends on its full load (the increment that passes it
// landed on it) or where its pseudo-time runs out, and the summary says
// which; one that ends short of the load says so in a WARNING. The J2 bar
// lands at its closed-form tip, the elastic cantilever at the tip of the
// linear solve.
TEST(program_static_nonlinear, arc_length_paths_end_at_the_full_load_or_say_where_they_stopped) {
  const std::string cantilever = example("cantilever.inp");
  const std::string arc_cantilever = cantilever.substr(0, cantilever.find("*STATIC")) +
                                     "*NONLINEAR CONTINUATION, METHOD=ARC_LENGTH\n" +
                                     cantilever.substr(cantilever.find("*STATIC"));
  const auto with_total = [&](const std::string& total) {
    std::string d = arc_cantilever;
    const std::string step = "*STATIC\n1.0, 1.0";
    return d.replace(d.find(step), step.size(), "*STATIC\n1.0, " + total);
  };
  temp_dir linear_dir;
  linear_dir.write("c.inp", cantilever);
  ASSERT_EQ(
      run_program({"c.inp", "--static-linear", "--output-dir", "lin"}, linear_dir.path()).exit_code,
      0);
  const double tip_linear =
      field_of(read_file(linear_dir.path() / "lin" / "nodes_00000001.csv"), 88, 5);
  ASSERT_LT(tip_linear, 0.0);
  struct arc_case {
    std::string deck;
    bool full_load;
    std::string factor_line;
    int node;        // a tip node
    double tip;      // its displacement along axis, 0: not checked
    int axis_column; // of the node table
  };
  const std::string warning =
      "[WARNING] arc-length path ended at load factor 0.8285 before the full load";
  const arc_case cases[] = {
      {example("arc_bar.inp"), true, "  load factor: 1.00000E+00", 41, j2_tip, 4},
      {with_total("1.0"), false, "  load factor: 8.28514E-01", 88, 0.0, 5},
      {with_total("2.0"), true, "  load factor: 1.00000E+00", 88, tip_linear, 5},
  };
  for (const arc_case& c : cases) {
    temp_dir dir;
    dir.write("arc.inp", c.deck);
    const auto r =
        run_program({"arc.inp", "--static-nonlinear", "--output-dir", "out"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string block =
        c.factor_line + "\n  path end:   " + (c.full_load ? "full load" : "end of pseudo-time") +
        "\n";
    EXPECT_NE(r.out.find(block), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[WARNING] arc-length path ended") != std::string::npos, !c.full_load)
        << r.out;
    if (!c.full_load) EXPECT_NE(r.out.find(warning), std::string::npos) << r.out;
    if (c.tip == 0.0) continue;
    std::string nodes;
    for (const auto& e : fs::directory_iterator(dir.path() / "out"))
      if (e.path().filename().string().rfind("nodes_", 0) == 0) nodes = read_file(e.path());
    EXPECT_NEAR(field_of(nodes, c.node, c.axis_column) / c.tip, 1.0, 1e-6);
  }
}

// The J2 S4 strip pulled statically to four times its yield strain in twenty
// increments, perfectly plastic and with a hardening slope H of 1000: every
// element ends on the uniaxial closed form, eqps = (0.005 - 250 / E) /
// (1 + H / E) at s11 = 250 + H eqps, and Newton keeps a handful of
// iterations per increment.
TEST(program_static_nonlinear, j2_shell_strip_pulled_statically_yields_uniformly) {
  const std::string deck =
      read_file(fs::path(KOR_SOURCE_DIR) / "tests" / "fixtures" / "strip_j2_static.inp");
  const double young = 210000.0, strain = 0.005;
  for (const double hardening : {0.0, 1000.0}) {
    SCOPED_TRACE(hardening);
    std::string d = deck;
    if (hardening > 0.0) {
      const std::string curve = "*PLASTIC\n250.0, 0.0\n";
      d.replace(d.find(curve), curve.size(), curve + "1250.0, 1.0\n");
    }
    temp_dir dir;
    dir.write("strip.inp", d);
    const auto r = run_program({"strip.inp", "--static-nonlinear"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_NE(r.out.find("  increments:      20\n"), std::string::npos) << r.out;
    const std::size_t at = r.out.find("  iterations:");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_LE(std::stoi(r.out.substr(at + 13)), 20 * 10) << r.out;
    const double eqps = (strain - 250.0 / young) / (1.0 + hardening / young);
    const std::string elements = read_file(dir.path() / "elements_00000020.csv");
    for (int id = 1; id <= 20; ++id) {
      EXPECT_NEAR(field_of(elements, id, 20), eqps, 1e-6 * eqps) << id;
      EXPECT_NEAR(field_of(elements, id, 2), 250.0 + hardening * eqps, 1e-6 * 250.0) << id;
    }
  }
}

// The J2 bar deck with its last lines (load and step) replaced.
std::string j2_bar_with(const std::string& tail) {
  std::string d = example("j2_bar.inp");
  d = d.substr(0, d.find("*CLOAD"));
  return d + tail;
}

TEST(program_static_nonlinear, refused_runs_end_in_the_error_report_without_results) {
  struct run_case {
    std::string deck;
    std::vector<std::string> options;
    std::vector<std::string> lines; // in this order in the output
  };
  const std::string stop = "  status code:      -1\n  failure code:       3";
  const run_case cases[] = {
      // No step: the final time is the current time.
      {j2_bar_with("*CLOAD\nTIP, 1, 75.0\n"),
       {},
       {"Korvane error code:     4000",
        "Korvane error: nonlinear static final time must be greater than current time", stop}},
      {j2_bar_with("*NONLINEAR CONTINUATION, METHOD=ARC_LENGTH\n*STATIC\n0.1, 1.0\n"),
       {},
       {"Korvane error code:     4000",
        "Korvane error: METHOD=ARC_LENGTH_OR_DISPLACEMENT_CONTROL requires a nonzero proportional "
        "load or nonzero prescribed displacement; no simplified fallback is available",
        stop}},
      // A finite S4 whose four nodes lie on a line has no normal.
      {"*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 2.0, 0.0, 0.0\n4, 3.0, 0.0, 0.0\n"
       "*ELEMENT, TYPE=S4, ELSET=E\n1, 1, 2, 3, 4\n*MATERIAL, NAME=M\n*DENSITY\n1.0e-9\n"
       "*ELASTIC\n1.2e6, 0.0\n*SHELL SECTION, ELSET=E, MATERIAL=M\n0.1\n*BOUNDARY\n"
       "1, 1, 6, 0.0\n*CLOAD\n4, 3, 1.0\n"
       "*NONLINEAR CONTINUATION, SHELL_GEOMETRIC=FINITE_STRAIN\n*STATIC\n1.0, 1.0\n",
       {},
       {"Korvane error code:     2000", "Korvane error: shell reference normal is singular"}},
      {example("j2_bar.inp"),
       {"--max-newton", "1"},
       {"Korvane error: nonlinear static Newton iteration did not converge",
        "Convergence diagnostics", "  status code:      -1\n  failure code:       2"}},
      {example("j2_bar.inp"),
       {"--max-newton", "1", "--allow-cutback"},
       {"Korvane error: nonlinear static Newton iteration did not converge",
        "Convergence diagnostics", "  cutbacks:         8",
        "  status code:      -1\n  failure code:       2"}},
  };
  for (const run_case& c : cases) {
    temp_dir dir;
    dir.write("bar.inp", c.deck);
    std::vector<std::string> args = {"bar.inp", "--static-nonlinear"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = run_program(args, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    std::size_t from = 0;
    for (const std::string& line : c.lines) {
      const std::size_t at = r.out.find(line, from);
      EXPECT_NE(at, std::string::npos) << line << "\n" << r.out;
      if (at != std::string::npos) from = at + line.size();
    }
    EXPECT_EQ(files_named(dir.path(), "nodes_"), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "history.csv"));
  }
}

// A run that fails after accepted increments keeps them: the last accepted
// state is written as one output point, and the run still ends in the error
// report. The J2 bar (yield 250 N on its unit section) allowed two Newton
// iterations takes eight increments of 30 N elastically and fails in the
// ninth, where it yields; a Newmark run whose second step fails writes its
// first, which the interval of 2 left out.
TEST(program_static_nonlinear, a_failed_run_writes_its_last_accepted_state) {
  const std::string pulse_cube =
      "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n5, 0, 0, 1\n6, 1, 0, 1\n"
      "7, 1, 1, 1\n8, 0, 1, 1\n*ELEMENT, TYPE=C3D8, ELSET=CUBE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
      "*NSET, NSET=HELD\n1, 2, 3, 4, 5, 6, 8\n*MATERIAL, NAME=MAT\n*DENSITY\n8.0\n*ELASTIC\n"
      "1000.0, 0.25\n*SOLID SECTION, ELSET=CUBE, MATERIAL=MAT\n*BOUNDARY\nHELD, 1, 3\n7, 2, 3\n"
      "*AMPLITUDE, NAME=PULSE\n0.0, 0.0, 0.16, 0.0, 0.2, 1.0, 0.24, 0.0\n1.0, 0.0\n"
      "*CLOAD, AMPLITUDE=PULSE\n7, 1, 3.0\n*DYNAMIC\n0.1, 0.3\n";
  struct failed_case {
    std::string deck;
    std::vector<std::string> options;
    std::string message;
    std::string nodes_file;
    int node;
    double ux;
  };
  const failed_case cases[] = {
      {example("j2_bar.inp"),
       {"--static-nonlinear", "--max-newton", "2"},
       "Korvane error: nonlinear static Newton iteration did not converge",
       "nodes_00000008.csv",
       41,
       10.0 * 240.0 / 200000.0},
      {pulse_cube,
       {"--implicit-newmark-nonlinear", "--max-newton", "1", "--output-interval", "2"},
       "Korvane error: nonlinear Newmark Newton iteration did not converge",
       "nodes_00000001.csv",
       7,
       0.0},
  };
  for (const failed_case& c : cases) {
    temp_dir dir;
    dir.write("run.inp", c.deck);
    std::vector<std::string> args = {"run.inp"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"--output-dir", "out"});
    const auto r = run_program(args, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const std::size_t written = r.out.find("results of the last accepted increment written to out");
    const std::size_t reported = r.out.find(c.message);
    EXPECT_NE(written, std::string::npos) << r.out;
    EXPECT_NE(reported, std::string::npos) << r.out;
    EXPECT_LT(written, reported) << r.out;
    const fs::path nodes = dir.path() / "out" / c.nodes_file;
    ASSERT_TRUE(fs::exists(nodes)) << c.nodes_file;
    EXPECT_NEAR(field_of(read_file(nodes), c.node, 4), c.ux, 1e-9);
  }
}

} // namespace
