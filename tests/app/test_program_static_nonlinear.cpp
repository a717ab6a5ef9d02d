// The nonlinear static run of the program: the shipped J2 bar decks end to
// end, the completion block and its one output point, and the runs that
// must end in the error report.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/csv_table.hpp"
#include "support/program_runner.hpp"

namespace {

using kor_test::csv_table;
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
    // before the end of it.
    EXPECT_NE(r.out.find(std::string(deck) == "arc_bar.inp" ? "  time:       1.15000E+00"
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
  // A trace on a full device loses its lines: the run fails and says so.
  const auto r3 = run_program({"j2_bar.inp", "--static-nonlinear", "--output-interval", "0",
                               "--trace-nonlinear", "/dev/full"},
                              dir.path());
  EXPECT_EQ(r3.exit_code, 1) << r3.out;
  EXPECT_NE(r3.out.find("Korvane error: failed to write nonlinear trace file /dev/full: "
                        "No space left on device"),
            std::string::npos)
      << r3.out;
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
    const char* newton_tol;
  };
  const strip_case cases[] = {
      {"small tip load: bending and shear deflection",
       rollup_with("TIP, 3, 0.005", "1.0, 1.0"),
       "nodes_00000001.csv",
       {0.0, 0.0, bending + load * length / shear_stiffness},
       0.01 * bending,
       0.0,
       load,
       "1e-8"},
      {"tip moment pi EI / L about -y: a half circle",
       rollup_with("TIP, 5, -13.089969389957473", "0.125, 1.0"),
       "nodes_00000008.csv",
       {-length, 0.0, 2.0 * length / pi},
       0.02 * length,
       pi * ei / length,
       0.0,
       "1e-9"},
  };
  for (const strip_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    dir.write("strip.inp", c.deck);
    // Full Newton steps: a shortened first step of each increment leaves its
    // large membrane residual in place. The clamp's moment is checked to 1e-8,
    // finer than the default relative tolerance leaves the residual under the
    // moment; under the small load (forces in play 0.085) 1e-8 leaves a
    // residual below 1e-9.
    const auto r = run_program({"strip.inp", "--static-nonlinear", "--line-search-min-alpha", "1",
                                "--newton-tol", c.newton_tol},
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
// which; one that ends short of the load says so in a WARNING. The first
// increment's load-factor step is its pseudo-time size, in any units: the
// elastic cantilever (tip deflection 0.68 mm) lands on the tip of the
// linear solve within pseudo-time 1. Later radii grow faster than the
// pseudo-time while Newton has it easy, so the J2 bar, whose path past yield
// is long, lands at its closed-form tip within pseudo-time 1 as well as 2,
// and stops there when it has 10; with 0.5 it ends at 0.7 + 0.5 (0.025 /
// 0.3375), its last radius (held to the largest increment's) cut as its
// pseudo-time is. A landed state carries the applied load: the supports'
// reactions and the path's control_reaction_sum are minus it.
TEST(program_static_nonlinear, arc_length_paths_end_at_the_full_load_or_say_where_they_stopped) {
  const std::string cantilever = example("cantilever.inp");
  const std::string arc_cantilever = cantilever.substr(0, cantilever.find("*STATIC")) +
                                     "*NONLINEAR CONTINUATION, METHOD=ARC_LENGTH\n" +
                                     cantilever.substr(cantilever.find("*STATIC"));
  const auto with_total = [](std::string d, const std::string& step, const std::string& total) {
    return d.replace(d.find(step), step.size(), step.substr(0, step.rfind(' ') + 1) + total);
  };
  const std::string bar = example("arc_bar.inp");
  // The same load on a constant amplitude of 1: arc length scales it by its
  // factor like a load without one, and the path lands on the full load.
  std::string bar_on_amplitude = bar;
  bar_on_amplitude.replace(bar_on_amplitude.find("*CLOAD\n"), 7,
                           "*AMPLITUDE, NAME=ONE\n0.0, 1.0, 10.0, 1.0\n*CLOAD, AMPLITUDE=ONE\n");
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
    double tip;      // its displacement along axis
    int axis_column; // of the node table
    const char* reaction; // the reactions' column along the load
    double load;          // the load applied at the end along it
  };
  // Still elastic: the tip and the reactions follow the factor.
  const double short_factor = 0.7 + 0.5 * 0.025 / 0.3375;
  const std::string warning =
      "[WARNING] arc-length path ended at load factor 0.7370 before the full load";
  const arc_case cases[] = {
      {bar, true, "  load factor: 1.00000E+00", 41, j2_tip, 4, "reaction_ux", 300.0},
      {bar_on_amplitude, true, "  load factor: 1.00000E+00", 41, j2_tip, 4, "reaction_ux",
       300.0},
      {with_total(bar, "0.1, 2.0", "10.0"), true, "  load factor: 1.00000E+00", 41, j2_tip, 4,
       "reaction_ux", 300.0},
      {with_total(bar, "0.1, 2.0", "1.0"), true, "  load factor: 1.00000E+00", 41, j2_tip, 4,
       "reaction_ux", 300.0},
      {with_total(bar, "0.1, 2.0", "0.5"), false, "  load factor: 7.37037E-01", 41,
       10.0 * short_factor * 300.0 / 200000.0, 4, "reaction_ux", short_factor * 300.0},
      {arc_cantilever, true, "  load factor: 1.00000E+00", 88, tip_linear, 5, "reaction_uy",
       -100.0},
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
    EXPECT_EQ(r.out.find("[WARNING]") != std::string::npos, !c.full_load) << r.out;
    if (!c.full_load) {
      EXPECT_NE(r.out.find(warning), std::string::npos) << r.out;
    }
    std::string nodes, reactions;
    for (const auto& e : fs::directory_iterator(dir.path() / "out")) {
      const std::string name = e.path().filename().string();
      if (name.rfind("nodes_", 0) == 0) nodes = read_file(e.path());
      if (name.rfind("reactions_", 0) == 0) reactions = read_file(e.path());
    }
    EXPECT_NEAR(field_of(nodes, c.node, c.axis_column) / c.tip, 1.0, 1e-6);
    const csv_table support(reactions);
    double sum = 0.0;
    for (std::size_t i = 0; i < support.rows.size(); ++i) sum += support.value(i, c.reaction);
    EXPECT_NEAR(sum, -c.load, 1e-6 * std::fabs(c.load));
    const csv_table path(read_file(dir.path() / "out" / "continuation_path.csv"));
    ASSERT_FALSE(path.rows.empty());
    EXPECT_NEAR(path.value(path.rows.size() - 1, "control_reaction_sum"), -c.load,
                1e-6 * std::fabs(c.load));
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
      // A failed increment says how to let it be cut; with cutbacks allowed
      // and spent, it does not.
      {example("j2_bar.inp"),
       {"--max-newton", "1"},
       {"Korvane error: nonlinear static Newton iteration did not converge; --allow-cutback lets "
        "the increment be cut\n",
        "Convergence diagnostics", "  status code:      -1\n  failure code:       2"}},
      {example("j2_bar.inp"),
       {"--max-newton", "1", "--allow-cutback"},
       {"Korvane error: nonlinear static Newton iteration did not converge\n",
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

// Two solids in a row, 200 long, 10 wide (symmetry plane y = 0) and 10
// deep, perfectly plastic (E 200000, nu 0.3, yield 250), their end faces
// turned by -phi and +phi about y through the section's centre by prescribed
// x displacements over ten increments; the ends held at z = 0 of their lower
// edge. The yield curvature 2 sigma_y / (E h) is 2.5e-4; phi 0.1 bends to 4
// times that. Node ids count half-element steps i along x, j along y and k
// along z: 1 + i + (2n + 1)(j + 3k).
std::string bent_pair(const std::string& type, double phi) {
  const int n = 2;
  const double length = 200.0, width = 10.0, depth = 10.0;
  const bool quadratic = type == "C3D20";
  const auto id = [&](int i, int j, int k) { return 1 + i + (2 * n + 1) * (j + 3 * k); };
  const auto used = [&](int i, int j, int k) {
    const int odd = (i % 2) + (j % 2) + (k % 2);
    return quadratic ? odd <= 1 : odd == 0;
  };
  std::ostringstream d;
  d.precision(17);
  d << "*NODE\n";
  for (int k = 0; k <= 2; ++k)
    for (int j = 0; j <= 2; ++j)
      for (int i = 0; i <= 2 * n; ++i)
        if (used(i, j, k))
          d << id(i, j, k) << ", " << i * length / (2 * n) << ", " << j * width / 2 << ", "
            << k * depth / 2 << "\n";
  d << "*ELEMENT, TYPE=" << type << ", ELSET=PAIR\n";
  for (int e = 0; e < n; ++e) {
    const int a = 2 * e, b = a + 2, m = a + 1;
    std::vector<int> c = {id(a, 0, 0), id(b, 0, 0), id(b, 2, 0), id(a, 2, 0),
                          id(a, 0, 2), id(b, 0, 2), id(b, 2, 2), id(a, 2, 2)};
    if (quadratic)
      for (const int x : {id(m, 0, 0), id(b, 1, 0), id(m, 2, 0), id(a, 1, 0), id(m, 0, 2),
                          id(b, 1, 2), id(m, 2, 2), id(a, 1, 2), id(a, 0, 1), id(b, 0, 1),
                          id(b, 2, 1), id(a, 2, 1)})
        c.push_back(x);
    d << e + 1;
    for (const int x : c)
      d << ", " << x;
    d << "\n";
  }
  d << "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n200000.0, 0.3\n*PLASTIC\n250.0, 0.0\n"
       "*SOLID SECTION, ELSET=PAIR, MATERIAL=STEEL\n*BOUNDARY\n";
  for (int k = 0; k <= 2; ++k)
    for (int j = 0; j <= 2; ++j)
      for (int i = 0; i <= 2 * n; ++i) {
        if (!used(i, j, k)) continue;
        if (j == 0) d << id(i, j, k) << ", 2, 2, 0.0\n";
        if (i != 0 && i != 2 * n) continue;
        const double turn = i == 0 ? -phi : phi;
        d << id(i, j, k) << ", 1, 1, " << turn * (k * depth / 2 - depth / 2) << "\n";
        if (k == 0) d << id(i, j, k) << ", 3, 3, 0.0\n";
      }
  d << "*STATIC\n0.1, 1.0\n";
  return d.str();
}

// The end moments about y (at x = 0 and x = 200) from the reactions of the
// last step: the sums of Rx (z - 5) over each end's nodes.
std::array<double, 2> end_moments(const fs::path& dir, int step) {
  char name[40];
  std::snprintf(name, sizeof name, "%08d.csv", step);
  const kor_test::csv_table reactions(read_file(dir / (std::string("reactions_") + name)));
  const kor_test::csv_table nodes(read_file(dir / (std::string("nodes_") + name)));
  std::array<double, 2> m = {0.0, 0.0};
  for (std::size_t i = 0; i < nodes.rows.size(); ++i) {
    // The reference position: current less displacement.
    const double x = nodes.value(i, "x") - nodes.value(i, "ux");
    const double z = nodes.value(i, "z") - nodes.value(i, "uz");
    if (x != 0.0 && x != 200.0) continue;
    EXPECT_EQ(reactions.value(i, "node_id"), nodes.value(i, "node_id"));
    m[x == 0.0 ? 0 : 1] += reactions.value(i, "reaction_ux") * (z - 5.0);
  }
  return m;
}

int iterations_of(const std::string& out) {
  const std::size_t at = out.find("iterations:");
  return at == std::string::npos ? -1 : std::stoi(out.substr(at + 11));
}

TEST(program_static_nonlinear, a_pair_of_solids_bent_by_turned_end_faces_reaches_its_plastic_moment) {
  // Each increment starts from the linear response to its prescribed
  // turn: before, the elements at the ends took the whole jump and the
  // plastic cases failed in their first increments with a singular tangent.
  const double sigma_y = 250.0, b = 10.0, h = 10.0, ei = 200000.0 * b * h * h * h / 12.0;
  // The section as three rows of points through the depth carry it when
  // fully plastic: the outer rows (weight 5/18 of the depth each, at
  // +-0.387 h) at the yield stress, the middle row on the axis.
  const double plastic_3 = sigma_y * b * h * h * (5.0 / 18.0) * std::sqrt(0.6);
  // The Newton matrix carries the derivative of the stress rotation the
  // internal force applies: without it the yielded increments took five
  // iterations each, with it three once the section has yielded.
  struct bend_case {
    const char* type;
    double phi;
    double moment;    // expected end moment, 0: not checked
    double tolerance; // relative
    int iterations;   // at most, over the ten increments
  };
  const bend_case cases[] = {
      {"C3D20", 0.01, ei * 2.0 * 0.01 / 200.0, 0.01, 20}, // elastic: M = EI kappa
      {"C3D20", 0.1, plastic_3, 0.03, 30},
      {"C3D8", 0.001, 0.0, 0.0, 20}, // elastic (the locked bricks yield in shear sooner)
      {"C3D8", 0.09, 0.0, 0.0, 36},
      {"C3D8", 0.1, 0.0, 0.0, 36},
  };
  std::vector<double> brick;
  for (const bend_case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " phi " + std::to_string(c.phi));
    temp_dir dir;
    dir.write("pair.inp", bent_pair(c.type, c.phi));
    const auto r = run_program({"pair.inp", "--static-nonlinear"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const int iterations = iterations_of(r.out);
    EXPECT_GT(iterations, 0);
    EXPECT_LE(iterations, c.iterations) << r.out;
    const std::array<double, 2> m = end_moments(dir.path(), 10);
    // The two ends hold one moment.
    EXPECT_NEAR(m[0], -m[1], 1e-8 * std::fabs(m[1]));
    if (c.moment > 0.0) {
      EXPECT_NEAR(m[1], c.moment, c.tolerance * c.moment);
    }
    if (c.type == std::string("C3D8")) brick.push_back(m[1]);
    // Elastic: the moment of the linear solve of the same deck (to the
    // second order of the turn, which the linear solve leaves out).
    if (c.phi <= 0.01) {
      temp_dir lin;
      lin.write("pair.inp", bent_pair(c.type, c.phi));
      const auto l = run_program({"pair.inp", "--static-linear"}, lin.path());
      ASSERT_EQ(l.exit_code, 0) << l.out;
      EXPECT_NEAR(m[1], end_moments(lin.path(), 1)[1], 1e-4 * std::fabs(m[1]));
    }
  }
  // The locked bricks: the plastic moment stands from 3.6 to 4 times the
  // yield curvature, above the elastic one of a hundredth of the turn.
  ASSERT_EQ(brick.size(), 3u);
  EXPECT_NEAR(brick[2], brick[1], 1e-3 * brick[2]);
  EXPECT_GT(brick[2], brick[0]);
}

namespace {

// The control reaction of the last increment of a continuation path.
double end_reaction(const fs::path& file) {
  const csv_table path(read_file(file));
  EXPECT_FALSE(path.rows.empty());
  return path.rows.empty() ? 0.0 : path.value(path.rows.size() - 1, "control_reaction_sum");
}

} // namespace

TEST(program_static_nonlinear, the_perfectly_plastic_bar_under_prescribed_motion_holds_its_yield_force) {
  // The shipped bar pulled by 0.3 with its hardening taken away: its end
  // carries sigma_y A = 250 once it yields, in few Newton iterations.
  std::string deck = example("j2_bar_disp.inp");
  const std::string hardening = "450.0, 0.1\n";
  deck.erase(deck.find(hardening), hardening.size());
  temp_dir dir;
  dir.write("ideal.inp", deck);
  const auto r = run_program({"ideal.inp", "--static-nonlinear"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_LE(iterations_of(r.out), 25) << r.out;
  EXPECT_NEAR(end_reaction(dir.path() / "continuation_path.csv"), 250.0, 1e-6 * 250.0);
}

// The shipped cantilever's tip loads times scale.
std::string scaled_cantilever(double scale) {
  std::string d = example("cantilever.inp");
  const std::size_t from = d.find("*CLOAD");
  std::string out = d.substr(0, from);
  for (const std::string& line : split_lines(d.substr(from))) {
    int node = 0, dof = 0;
    double value = 0.0;
    char tail = 0;
    if (line[0] != '*' && std::sscanf(line.c_str(), "%d, %d, %lf%c", &node, &dof, &value, &tail) == 3) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "%d, %d, %.17g", node, dof, value * scale);
      out += std::string(buf) + "\n";
    } else {
      out += line + "\n";
    }
  }
  return out;
}

TEST(program_static_nonlinear, a_small_load_converges_to_the_scaled_linear_answer) {
  // The residual test is relative to the forces in play: 1e-3 and 1e-12 of
  // the load give that fraction of the full load's linear displacements
  // (an absolute test took the unloaded start as converged under 1e-12).
  temp_dir full;
  full.write("beam.inp", scaled_cantilever(1.0));
  const auto l = run_program({"beam.inp", "--static-linear"}, full.path());
  ASSERT_EQ(l.exit_code, 0) << l.out;
  const kor_test::csv_table lin(read_file(full.path() / "nodes_00000001.csv"));
  double largest = 0.0;
  for (std::size_t i = 0; i < lin.rows.size(); ++i)
    largest = std::fmax(largest, std::fabs(lin.value(i, "uy")));
  ASSERT_GT(largest, 0.0);
  for (const double scale : {1e-3, 1e-12}) {
    SCOPED_TRACE(scale);
    temp_dir dir;
    dir.write("beam.inp", scaled_cantilever(scale));
    const auto r = run_program({"beam.inp", "--static-nonlinear"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const kor_test::csv_table nl(read_file(dir.path() / "nodes_00000001.csv"));
    ASSERT_EQ(nl.rows.size(), lin.rows.size());
    for (std::size_t i = 0; i < nl.rows.size(); ++i)
      for (const char* c : {"ux", "uy", "uz"})
        EXPECT_NEAR(nl.value(i, c) / scale, lin.value(i, c), 1e-7 * largest) << i << " " << c;
  }
}

TEST(program_static_nonlinear, a_layered_plastic_strip_turned_at_its_end_reaches_its_plastic_moment) {
  // Sixteen S4 of a 12 x 1 strip, 0.1 thick in eight J2 layers (yield 250,
  // no hardening), clamped and its end turned by 1 rad in ten increments:
  // the curvature 1/12 is 3.33 times the yield curvature 2 sigma_y / (E t),
  // where the section holds M_p (1 - (kappa_y / kappa)^2 / 3), M_p = sigma_y
  // t^2 / 4. Each increment starts from the linear response to its turn
  // (before, the first increment failed with a singular tangent).
  const int n = 16;
  std::ostringstream d;
  d << "*NODE\n";
  for (int row = 0; row < 2; ++row)
    for (int i = 0; i <= n; ++i)
      d << row * (n + 1) + i + 1 << ", " << 12.0 * i / n << ", " << row << ".0, 0.0\n";
  d << "*ELEMENT, TYPE=S4, ELSET=STRIP\n";
  for (int e = 1; e <= n; ++e)
    d << e << ", " << e << ", " << e + 1 << ", " << n + e + 2 << ", " << n + e + 1 << "\n";
  d << "*NSET, NSET=ROOT\n1, " << n + 2 << "\n*NSET, NSET=TIP\n" << n + 1 << ", " << 2 * n + 2
    << "\n*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n200000.0, 0.3\n*PLASTIC\n"
       "250.0, 0.0\n*SHELL SECTION, ELSET=STRIP, COMPOSITE\n";
  for (int layer = 0; layer < 8; ++layer)
    d << "0.0125, STEEL\n";
  d << "*BOUNDARY\nROOT, 1, 6, 0.0\nTIP, 5, 5, -1.0\n*STATIC\n0.1, 1.0\n";
  temp_dir dir;
  dir.write("strip.inp", d.str());
  const auto r = run_program({"strip.inp", "--static-nonlinear"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_LE(iterations_of(r.out), 36) << r.out;
  const std::string reactions = read_file(dir.path() / "reactions_00000010.csv");
  const double moment = field_of(reactions, 1, 5) + field_of(reactions, n + 2, 5);
  const double ratio = (2.0 * 250.0 / (200000.0 * 0.1)) / (1.0 / 12.0);
  const double expected = 250.0 * 0.1 * 0.1 / 4.0 * (1.0 - ratio * ratio / 3.0);
  EXPECT_NEAR(moment, expected, 0.01 * expected);
}

// The shipped bar pulled to 2.0 (strain 0.2), half of it of a second
// material with the same curve: both pass the last row (plastic strain 0.1),
// the curve goes on along its last segment, and each material is named in one
// WARNING however many points and increments pass it. Pulled by 0.3 it stays
// on its curve and says nothing.
TEST(program_static_nonlinear, a_plastic_curve_passed_at_its_end_is_said_once_per_material) {
  std::string two = example("j2_bar_disp.inp");
  const auto replace = [&](const std::string& from, const std::string& to) {
    const std::size_t at = two.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    two.replace(at, from.size(), to);
  };
  replace("*SOLID SECTION, ELSET=BAR, MATERIAL=STEEL\n",
          "*ELSET, ELSET=LEFT\n1, 2, 3, 4, 5\n*ELSET, ELSET=RIGHT\n6, 7, 8, 9, 10\n"
          "*MATERIAL, NAME=IRON\n*ELASTIC\n200000.0, 0.3\n*PLASTIC\n250.0, 0.0\n450.0, 0.1\n"
          "*SOLID SECTION, ELSET=LEFT, MATERIAL=STEEL\n*SOLID SECTION, ELSET=RIGHT, MATERIAL=IRON\n");
  replace("TIP, 1, 1, 0.3", "TIP, 1, 1, 2.0");
  const auto warning = [](const char* material) {
    return std::string("[WARNING] material ") + material +
           " passes the last *PLASTIC row (plastic strain 1.00000E-01): its curve goes on along "
           "the last segment, not flat\n";
  };
  {
    temp_dir dir;
    dir.write("bar.inp", two);
    const auto r = run_program({"bar.inp", "--static-nonlinear", "--output-dir", "out"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    for (const char* material : {"STEEL", "IRON"}) {
      const std::size_t at = r.out.find(warning(material));
      ASSERT_NE(at, std::string::npos) << material << "\n" << r.out;
      EXPECT_EQ(r.out.find(warning(material), at + 1), std::string::npos) << r.out;
    }
    // The end force A (250 + E H / (E + H) (0.2 - 0.00125)), past the 450 of
    // the last row.
    const double expected = 250.0 + 200000.0 * 2000.0 / 202000.0 * (0.2 - 0.00125);
    EXPECT_NEAR(end_reaction(dir.path() / "out" / "continuation_path.csv"), expected,
                1e-6 * expected);
  }
  temp_dir dir;
  dir.write("bar.inp", example("j2_bar_disp.inp"));
  const auto r = run_program({"bar.inp", "--static-nonlinear"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("passes the last *PLASTIC row"), std::string::npos) << r.out;
}
