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
    EXPECT_NE(r.out.find("  time:       1.00000E+00"), std::string::npos) << deck;
    const std::string path = read_file(dir.path() / "out" / "continuation_path.csv");
    EXPECT_EQ(data_rows(path), increments) << deck;
  }
}

TEST(program_static_nonlinear, the_stage_trace_records_every_correction_and_never_fails_a_run) {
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
  EXPECT_EQ(r2.exit_code, 0) << r2.out;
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
    // large membrane residual in place.
    const auto r = run_program({"strip.inp", "--static-nonlinear", "--line-search-min-alpha", "1"},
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

} // namespace
