// Standard deck lines read for what they mean in this format: repeated set
// names add to the set, data Korvane would misread are refused at their
// line, and a density is asked for only where mass is used.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "analysis/static_decks.hpp"
#include "support/csv_table.hpp"
#include "support/program_runner.hpp"

namespace {

using kor_test::prism;
using kor_test::run_program;
using kor_test::temp_dir;

// ux, uy, uz of every row of a node table.
std::vector<double> displacements(const std::filesystem::path& file) {
  std::vector<double> u;
  const auto lines = kor_test::split_lines(kor_test::read_file(file));
  for (std::size_t r = 1; r < lines.size(); ++r) {
    std::size_t pos = 0;
    for (int field = 1; field <= 7; ++field) {
      const std::size_t next = lines[r].find(',', pos);
      if (field >= 5) u.push_back(std::stod(lines[r].substr(pos, next - pos)));
      pos = next + 1;
    }
  }
  return u;
}

// The static linear answer of a deck: its node displacements; empty, with
// the console in the failure, when the run fails.
std::vector<double> static_answer(const std::string& deck) {
  temp_dir dir;
  dir.write("deck.inp", deck);
  const auto r = run_program({"deck.inp", "--static-linear", "--output-dir", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  if (r.exit_code != 0) return {};
  return displacements(dir.path() / "out" / "nodes_00000001.csv");
}

// A C3D8 cantilever along x (four elements), clamped at x = 0 through the
// node set CLAMP that clamp writes, a unit load across at the tip.
std::string cantilever(const std::string& clamp, bool split_elements = false) {
  prism p;
  std::string d = p.deck();
  if (split_elements) {
    // The element set BAR from two *ELEMENT blocks: elements 3 and 4 in the second.
    const std::size_t at = d.find("\n3, ", d.find("*ELEMENT"));
    d.insert(at + 1, "*ELEMENT, TYPE=C3D8, ELSET=BAR\n");
  }
  d += clamp + "*BOUNDARY\nCLAMP, 1, 3\n*CLOAD\n";
  for (int id : p.tip_nodes())
    d += std::to_string(id) + ", 2, 0.25\n";
  return d;
}

TEST(program_deck_meaning, a_clamp_written_in_several_blocks_is_the_one_block_clamp) {
  // The nodes at x = 0 are 1, 19, 55 and 73.
  const std::vector<double> one = static_answer(cantilever("*NSET, NSET=CLAMP\n1, 19, 55, 73\n"));
  ASSERT_FALSE(one.empty());
  // The tip (the last node) moves across, less than beam theory's
  // P L^3 / (3 E I) = 0.5: four full-integration bricks are stiffer.
  const double tip = one[one.size() - 2];
  ASSERT_GT(tip, 0.2);
  ASSERT_LT(tip, 0.5);
  const struct {
    const char* what;
    std::string deck;
  } variants[] = {
      {"two blocks, 19 named twice",
       cantilever("*NSET, NSET=CLAMP\n1, 19\n*NSET, NSET=OTHER\n3\n*NSET, NSET=clamp\n55, 73, 19\n")},
      {"two GENERATE blocks",
       cantilever("*NSET, NSET=CLAMP, GENERATE\n1, 19, 18\n*NSET, NSET=CLAMP, GENERATE\n55, 73, 18\n")},
      {"the section's element set from two *ELEMENT blocks",
       cantilever("*NSET, NSET=CLAMP\n1, 19, 55, 73\n", true)},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.what);
    const std::vector<double> u = static_answer(v.deck);
    ASSERT_EQ(u.size(), one.size());
    for (std::size_t i = 0; i < u.size(); ++i)
      EXPECT_NEAR(u[i], one[i], 1e-12) << i;
  }
}

// A steel cube on a clamped base, pressed down on its top; the material
// block sits at its end, so that a tail replaces it.
const std::string cube_mesh = "*NODE\n"
                              "1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n"
                              "5, 0, 0, 1\n6, 1, 0, 1\n7, 1, 1, 1\n8, 0, 1, 1\n"
                              "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n"
                              "1, 1, 2, 3, 4, 5, 6, 7, 8\n"
                              "*NSET, NSET=BASE\n1, 2, 3, 4\n"
                              "*NSET, NSET=TOP\n5, 6, 7, 8\n"
                              "*SOLID SECTION, ELSET=CUBE, MATERIAL=STEEL\n"
                              "*BOUNDARY\nBASE, 1, 3, 0.0\n"
                              "*CLOAD\nTOP, 3, -10.0\n";
const std::string steel = "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n";
const std::string massless_steel = "*MATERIAL, NAME=STEEL\n*ELASTIC\n210000.0, 0.3\n";

// "at line N of deck.inp: TEXT" for the first line of deck that is text
// (the last with last).
std::string line_of(const std::string& deck, const std::string& text, bool last = false) {
  const auto lines = kor_test::split_lines(deck);
  std::string found;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (lines[n] != text) continue;
    found = "at line " + std::to_string(n + 1) + " of deck.inp: " + text;
    if (!last) return found;
  }
  if (!found.empty()) return found;
  ADD_FAILURE() << "no line " << text;
  return {};
}

struct refusal {
  const char* what;
  std::string deck;
  const char* option;
  int code;
  const char* message;
  std::string line;
};

void expect_refusal(const refusal& c) {
  SCOPED_TRACE(c.what);
  temp_dir dir;
  dir.write("deck.inp", c.deck);
  const auto r = run_program({"deck.inp", c.option, "--output-dir", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  const std::string report = "Korvane error code:     " + std::to_string(c.code) +
                             "\nKorvane error: " + c.message + "\n  " + c.line + "\n";
  EXPECT_NE(r.out.find(report), std::string::npos) << r.out;
}

TEST(program_deck_meaning, data_korvane_would_misread_is_refused_at_its_line) {
  const std::string kinematic = cube_mesh + steel + "*PLASTIC, HARDENING=KINEMATIC\n250.0, 0.0\n";
  const std::string second_elastic = cube_mesh + steel + "200000.0, 0.3\n";
  const std::string temperature_column =
      cube_mesh + "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9, 20.0\n*ELASTIC\n210000.0, 0.3\n";
  const std::string two_curves =
      cube_mesh + steel + "*PLASTIC\n250.0, 0.0\n300.0, 0.1\n240.0, 0.0\n290.0, 0.1\n";
  const std::string two_materials = cube_mesh + steel + "*MATERIAL, NAME=steel\n";
  const std::string two_sections =
      cube_mesh + steel + "*SOLID SECTION, ELSET=CUBE, MATERIAL=STEEL\n";
  const refusal cases[] = {
      {"kinematic hardening", kinematic, "--static-nonlinear", 1000,
       "unsupported INP parameter value: HARDENING=KINEMATIC",
       line_of(kinematic, "*PLASTIC, HARDENING=KINEMATIC")},
      {"a second *ELASTIC row", second_elastic, "--static-linear", 1000,
       "temperature-dependent material data is not supported",
       line_of(second_elastic, "200000.0, 0.3")},
      {"a temperature column", temperature_column, "--static-linear", 1000,
       "temperature-dependent material data is not supported",
       line_of(temperature_column, "7.85e-9, 20.0")},
      {"a curve per temperature without the column", two_curves, "--static-nonlinear", 1000,
       "*PLASTIC table starts again at plastic strain 0: temperature-dependent material data is "
       "not supported",
       line_of(two_curves, "240.0, 0.0")},
      {"two materials of one name", two_materials, "--static-linear", 1000,
       "duplicate material name STEEL", line_of(two_materials, "*MATERIAL, NAME=steel")},
      // The second section header, not the first.
      {"two sections on one element", two_sections, "--static-linear", 1000,
       "element 1 is in two sections: an element takes one section",
       line_of(two_sections, "*SOLID SECTION, ELSET=CUBE, MATERIAL=STEEL", true)},
  };
  for (const refusal& c : cases)
    expect_refusal(c);
}

TEST(program_deck_meaning, a_density_is_asked_for_only_where_mass_is_used) {
  // Statics and buckling use no mass: the same answer with and without it.
  const std::vector<double> with = static_answer(cube_mesh + steel);
  const std::vector<double> without = static_answer(cube_mesh + massless_steel);
  ASSERT_FALSE(with.empty());
  EXPECT_EQ(without, with);
  const auto run = [](const std::string& deck, const char* option) {
    temp_dir dir;
    dir.write("deck.inp", deck);
    return run_program({"deck.inp", option, "--output-dir", "out"}, dir.path());
  };
  const auto nonlinear = run(cube_mesh + massless_steel + "*STATIC\n0.5, 1.0\n",
                             "--static-nonlinear");
  EXPECT_EQ(nonlinear.exit_code, 0) << nonlinear.out;
  // The buckling factor of the preloaded cube, with and without a density.
  const std::string buckling = "*STATIC\n1.0, 1.0\n*BUCKLING\n*BUCKLING GEOMETRIC LINE, PRELOAD\n"
                               "1, 5, 1.0\n2, 6, 1.0\n3, 7, 1.0\n4, 8, 1.0\n";
  const auto factor = [&](const std::string& material) {
    const auto r = run(cube_mesh + material + buckling, "--static-linear");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::size_t at = r.out.find("  mode 1:   ");
    return at == std::string::npos ? std::string() : r.out.substr(at, r.out.find('\n', at) - at);
  };
  const std::string factor_with = factor(steel);
  EXPECT_FALSE(factor_with.empty());
  EXPECT_EQ(factor(massless_steel), factor_with);

  // Dynamics and gravity keep the refusal, at the material's line.
  const std::string material_line = line_of(cube_mesh + steel, "*MATERIAL, NAME=STEEL");
  const refusal cases[] = {
      {"explicit", cube_mesh + massless_steel + "*DYNAMIC\n1.0e-7, 1.0e-6\n", "--run", 3000,
       "material density must be positive", material_line},
      {"Newmark", cube_mesh + massless_steel + "*DYNAMIC\n1.0e-4, 1.0e-3\n", "--implicit-newmark",
       3000, "material density must be positive", material_line},
      {"gravity in statics",
       cube_mesh + massless_steel + "*DLOAD\nCUBE, GRAV, 9810.0, 0.0, 0.0, -1.0\n",
       "--static-linear", 3000, "material density must be positive", material_line},
  };
  for (const refusal& c : cases)
    expect_refusal(c);
}

// ---- Loads given again in a later step -----------------------------------------

// A unit C3D8 cube (E 1000, nu 0, density 1) held on x = 0 by ux, and by
// enough of uy and uz to stop it turning; X1 holds its nodes at x = 1.
const std::string held_cube = "*NODE\n"
                              "1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n"
                              "5, 0, 0, 1\n6, 1, 0, 1\n7, 1, 1, 1\n8, 0, 1, 1\n"
                              "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
                              "*NSET, NSET=X0\n1, 4, 5, 8\n*NSET, NSET=X1\n2, 3, 6, 7\n"
                              "*MATERIAL, NAME=M\n*DENSITY\n1.0\n*ELASTIC\n1000.0, 0.0\n"
                              "*SOLID SECTION, ELSET=CUBE, MATERIAL=M\n"
                              "*BOUNDARY\nX0, 1, 1\n1, 2, 3\n4, 3, 3\n5, 2, 2\n";
// A unit S4 plate in z = 0 held at its corners.
const std::string held_plate = "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n"
                               "*ELEMENT, TYPE=S4, ELSET=PLATE\n1, 1, 2, 3, 4\n"
                               "*NSET, NSET=CORNERS\n1, 2, 3, 4\n"
                               "*MATERIAL, NAME=M\n*ELASTIC\n1000.0, 0.3\n"
                               "*SHELL SECTION, ELSET=PLATE, MATERIAL=M\n0.1\n"
                               "*BOUNDARY\nCORNERS, 1, 3\n";

// The linear static answer of a deck: the sum of its reactions (x, y, z)
// and ux of every node (by id); the console in out.
struct step_answer {
  std::array<double, 3> reaction{};
  std::vector<double> ux; // by node id - 1
  std::string out;
  bool ran = false;
};

step_answer solve_steps(const std::string& deck) {
  step_answer a;
  temp_dir dir;
  dir.write("deck.inp", deck);
  const auto r = run_program({"deck.inp", "--static-linear", "--output-dir", "out"}, dir.path());
  a.out = r.out;
  EXPECT_EQ(r.exit_code, 0) << r.out;
  if (r.exit_code != 0) return a;
  const kor_test::csv_table reactions(
      kor_test::read_file(dir.path() / "out" / kor_test::step_file("reactions", 1)));
  for (std::size_t row = 0; row < reactions.rows.size(); ++row)
    for (int c = 0; c < 3; ++c)
      a.reaction[static_cast<std::size_t>(c)] +=
          reactions.value(row, std::string("reaction_u") + "xyz"[c]);
  const kor_test::csv_table nodes(
      kor_test::read_file(dir.path() / "out" / kor_test::step_file("nodes", 1)));
  for (std::size_t row = 0; row < nodes.rows.size(); ++row) {
    const auto id = static_cast<std::size_t>(nodes.value(row, "node_id"));
    if (a.ux.size() < id) a.ux.resize(id, 0.0);
    a.ux[id - 1] = nodes.value(row, "ux");
  }
  a.ran = true;
  return a;
}

// The deck's two *STEP blocks, each a static step with its lines.
std::string two_steps(const std::string& first, const std::string& later) {
  return "*STEP\n*STATIC\n" + first + "*END STEP\n*STEP\n*STATIC\n" + later + "*END STEP\n";
}

// The format changes a load in a later step: the later value replaces what
// the earlier step put on the same node and direction (element and label),
// as a support takes its later value; items of one step add.
TEST(program_deck_meaning, a_load_given_again_in_a_later_step_replaces_the_earlier_one) {
  // 3 N a node on the four nodes at x = 1: 12 N on the unit section, ux = 12 / 1000.
  const step_answer mod = solve_steps(
      held_cube + two_steps("*CLOAD\nX1, 1, 1.\n", "*CLOAD, OP=MOD\nX1, 1, 3.\n"));
  ASSERT_TRUE(mod.ran);
  for (int id : {2, 3, 6, 7})
    EXPECT_NEAR(mod.ux[static_cast<std::size_t>(id - 1)], 0.012, 1e-12) << id;
  EXPECT_NE(mod.out.find("[WARNING] deck has 2 *STEP blocks: they are read as one merged step, "
                         "the last analysis keyword deciding the analysis; every load and support "
                         "takes its last value from the start of the run, so a history (load, "
                         "then unload) is not followed\n"),
            std::string::npos)
      << mod.out;

  const double none = std::nan("");
  struct step_case {
    const char* what;
    const std::string& model;
    std::string steps; // the lines of the later step, its first a load keyword, follow "@"
    std::array<double, 3> applied; // the loads of the merged step, summed
    double ux;                     // at x = 1 where it is uniform
  };
  const step_case cases[] = {
      {"*CLOAD by set", held_cube, "*CLOAD\nX1, 1, 1.\n@*CLOAD\nX1, 1, 3.\n", {12, 0, 0}, 0.012},
      {"*CLOAD by node", held_cube,
       "*CLOAD\n2, 1, 1.\n3, 1, 1.\n6, 1, 1.\n7, 1, 1.\n@*CLOAD\n2, 1, 3.\n3, 1, 3.\n6, 1, 3.\n"
       "7, 1, 3.\n",
       {12, 0, 0}, 0.012},
      // Nodes 6 and 7 keep the earlier step's 1 N.
      {"*CLOAD by set, then by node on half of it", held_cube,
       "*CLOAD\nX1, 1, 1.\n@*CLOAD\n2, 1, 3.\n3, 1, 3.\n", {8, 0, 0}, none},
      {"*CLOAD by node, then by set", held_cube, "*CLOAD\n2, 1, 5.\n@*CLOAD\nX1, 1, 3.\n",
       {12, 0, 0}, 0.012},
      {"items of one step add", held_cube, "*CLOAD\nX1, 1, 1.\n@*CLOAD\nX1, 1, 1.5\nX1, 1, 1.5\n",
       {12, 0, 0}, 0.012},
      {"another direction stays", held_cube, "*CLOAD\nX1, 1, 3.\n@*CLOAD\nX1, 2, 0.\n",
       {12, 0, 0}, 0.012},
      {"another kind of load stays", held_cube,
       "*DLOAD\nCUBE, GRAV, 4., 1, 0, 0\n@*CLOAD\nX1, 1, 2.\n", {12, 0, 0}, none},
      {"*DLOAD GRAV by set", held_cube,
       "*DLOAD\nCUBE, GRAV, 4., 1, 0, 0\n@*DLOAD\nCUBE, GRAV, 12., 1, 0, 0\n", {12, 0, 0}, none},
      {"*DLOAD GRAV by element, turned", held_cube,
       "*DLOAD\n1, GRAV, 4., 1, 0, 0\n@*DLOAD\n1, GRAV, 12., 0, 0, -1\n", {0, 0, -12}, none},
      // A positive pressure pushes against the normal, +z here.
      {"*DLOAD P by set", held_plate, "*DLOAD\nPLATE, P, 1.\n@*DLOAD\nPLATE, P, 3.\n", {0, 0, -3},
       none},
      {"*DLOAD P by element", held_plate, "*DLOAD\n1, P, 1.\n@*DLOAD\n1, P, 3.\n", {0, 0, -3},
       none},
      {"*BOUNDARY by set", held_cube,
       "*BOUNDARY\nX1, 1, 1, 0.01\n@*BOUNDARY\nX1, 1, 1, 0.03\n", {0, 0, 0}, 0.03},
      {"*BOUNDARY by node", held_cube,
       "*BOUNDARY\n2, 1, 1, 0.01\n3, 1, 1, 0.01\n6, 1, 1, 0.01\n7, 1, 1, 0.01\n@*BOUNDARY\n"
       "2, 1, 1, 0.03\n3, 1, 1, 0.03\n6, 1, 1, 0.03\n7, 1, 1, 0.03\n",
       {0, 0, 0}, 0.03},
  };
  for (const step_case& c : cases) {
    for (bool op_mod : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (op_mod ? ", OP=MOD" : ""));
      const std::size_t at = c.steps.find('@');
      std::string later = c.steps.substr(at + 1);
      if (op_mod) later.insert(later.find('\n'), ", OP=MOD");
      const step_answer a = solve_steps(c.model + two_steps(c.steps.substr(0, at), later));
      if (!a.ran) continue;
      for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(a.reaction[k], -c.applied[k], 1e-9) << k;
      if (std::isnan(c.ux)) continue;
      for (int id : {2, 3, 6, 7})
        EXPECT_NEAR(a.ux[static_cast<std::size_t>(id - 1)], c.ux, 1e-12) << id;
    }
  }
  // Two load blocks of one step add, as before.
  const step_answer one = solve_steps(held_cube +
                                      "*STEP\n*STATIC\n*CLOAD\nX1, 1, 1.\n*CLOAD\nX1, 1, 2.\n"
                                      "*END STEP\n");
  ASSERT_TRUE(one.ran);
  EXPECT_NEAR(one.ux[1], 0.012, 1e-12);
}

// ---- Node sets written on *NODE, amplitudes on the total time ---------------------

// The unit cube held on x = 0 as held_cube holds it, its nodes in four
// *NODE blocks: x0 and x1 are the header lines of the blocks of the nodes at
// x = 0 (1, 4; 5, 8) and at x = 1 (2, 3; 6, 7), tail what follows the mesh.
std::string cube_blocks(const std::string& x0, const std::string& x1, const std::string& tail) {
  return x0 + "\n1, 0, 0, 0\n4, 0, 1, 0\n" + x1 + "\n2, 1, 0, 0\n3, 1, 1, 0\n" + x0 +
         "\n5, 0, 0, 1\n8, 0, 1, 1\n" + x1 + "\n6, 1, 0, 1\n7, 1, 1, 1\n" +
         "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n" +
         "*MATERIAL, NAME=M\n*ELASTIC\n1000.0, 0.0\n*SOLID SECTION, ELSET=CUBE, MATERIAL=M\n" +
         tail + "*BOUNDARY\nX0, 1, 1\n1, 2, 3\n4, 3, 3\n5, 2, 2\n*CLOAD\nTIP, 1, 1.\n";
}

// The nodes of a *NODE, NSET= block join that node set, with the members of
// *NSET blocks of the name before or after it, each once: 1 N on each of the
// four nodes at x = 1 stretches the cube by 4 / 1000 there.
TEST(program_deck_meaning, a_node_block_with_nset_fills_that_node_set) {
  const std::string nsets = "*NSET, NSET=X0\n1, 4, 5, 8\n";
  const struct {
    const char* what;
    std::string deck;
  } cases[] = {
      // Nodes 2, 3 on *NODE, 6, 7 in a later *NSET.
      {"a *NSET after", "*NODE\n1, 0, 0, 0\n4, 0, 1, 0\n5, 0, 0, 1\n8, 0, 1, 1\n"
                        "*NODE, NSET=TIP\n2, 1, 0, 0\n3, 1, 1, 0\n"
                        "*NODE\n6, 1, 0, 1\n7, 1, 1, 1\n"
                        "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
                        "*NSET, NSET=TIP\n6, 7\n" + nsets +
                        "*MATERIAL, NAME=M\n*ELASTIC\n1000.0, 0.0\n"
                        "*SOLID SECTION, ELSET=CUBE, MATERIAL=M\n"
                        "*BOUNDARY\nX0, 1, 1\n1, 2, 3\n4, 3, 3\n5, 2, 2\n*CLOAD\nTIP, 1, 1.\n"},
      // Nodes 3, 6 and 7 named again in a *NSET before the blocks: kept once.
      {"a *NSET before, naming the nodes again",
       "*NSET, NSET=TIP\n3, 6, 7\n" + cube_blocks("*NODE", "*NODE, NSET=TIP", nsets)},
      // Both sets written on *NODE only, used by *BOUNDARY and *CLOAD.
      {"sets on *NODE only", cube_blocks("*NODE, NSET=X0", "*NODE, NSET=TIP", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const step_answer a = solve_steps(c.deck);
    if (!a.ran) continue;
    EXPECT_NEAR(a.reaction[0], -4.0, 1e-9);
    for (int id : {2, 3, 6, 7})
      EXPECT_NEAR(a.ux[static_cast<std::size_t>(id - 1)], 0.004, 1e-12) << id;
  }
}

// An amplitude of TIME=TOTAL TIME is read on the clock of the deck's steps:
// at the end of the second of two 1 s steps, 2 s, where 0, 0, 2, 1 gives its
// full 1 N a node, whichever step the load is written in (every load acts
// from the start of the merged step); one of TIME=STEP TIME is read at 1 s.
TEST(program_deck_meaning, a_total_time_amplitude_is_read_at_the_total_time_of_the_steps) {
  const std::string load = "*CLOAD, AMPLITUDE=A1\nX1, 1, 1.\n";
  const struct {
    const char* what;
    const char* time;
    std::string steps;
    double ux;
  } cases[] = {
      {"total time, load in step 1", "TOTAL TIME", two_steps("1., 1.\n" + load, "1., 1.\n"),
       0.004},
      {"total time, load in step 2", "TOTAL TIME", two_steps("1., 1.\n", "1., 1.\n" + load),
       0.004},
      {"step time", "STEP TIME", two_steps("1., 1.\n" + load, "1., 1.\n"), 0.002},
      // A step of 0.5 s before: the merged step of 1 s ends at 1.5 s.
      {"total time after a shorter step", "TOTAL TIME",
       two_steps("0.5, 0.5\n", "1., 1.\n" + load), 0.003},
      {"total time, one step", "TOTAL TIME", "*STEP\n*STATIC\n1., 1.\n" + load + "*END STEP\n",
       0.002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const step_answer a = solve_steps(held_cube + "*AMPLITUDE, NAME=A1, TIME=" + c.time +
                                      "\n0., 0., 2., 1.\n" + c.steps);
    if (!a.ran) continue;
    for (int id : {2, 3, 6, 7})
      EXPECT_NEAR(a.ux[static_cast<std::size_t>(id - 1)], c.ux, 1e-12) << id;
  }
}

// Fixed increments stay at the initial increment: a *STATIC minimum above it
// or maximum below it is named in one WARNING where they run, and not where
// increments adapt within the bounds or the deck gives none.
TEST(program_deck_meaning, static_increment_bounds_fixed_increments_do_not_follow_are_named) {
  const std::string warning = "[WARNING] *STATIC minimum increment 5.00000E-01 above and maximum "
                              "increment 1.00000E-01 below the initial increment 2.50000E-01 are "
                              "not followed: the increments are fixed at the initial increment "
                              "(only *NONLINEAR CONTINUATION, METHOD=TARGET_NEWTON adapts them "
                              "within the bounds)\n";
  const struct {
    const char* what;
    std::string lines;
    std::string expected; // "" for no such warning
  } cases[] = {
      {"both bounds", "0.25, 1., 0.5, 0.1\n", warning},
      {"the minimum",
       "0.25, 1., 0.5\n",
       "[WARNING] *STATIC minimum increment 5.00000E-01 above the initial increment 2.50000E-01 "
       "is not followed"},
      {"the maximum",
       "0.25, 1., , 0.1\n",
       "[WARNING] *STATIC maximum increment 1.00000E-01 below the initial increment 2.50000E-01 "
       "is not followed"},
      {"bounds around the initial increment", "0.25, 1., 0.1, 0.5\n", ""},
      {"no bounds, an initial increment above the default maximum", "2., 4.\n", ""},
      {"adaptive increments", "0.25, 1., 0.5, 0.1\n*NONLINEAR CONTINUATION, METHOD=TARGET_NEWTON\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    dir.write("deck.inp", held_cube + "*STEP\n*STATIC\n" + c.lines + "*CLOAD\nX1, 1, 1.\n");
    const auto r =
        run_program({"deck.inp", "--static-nonlinear", "--output-dir", "out"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    if (c.expected.empty()) {
      EXPECT_EQ(r.out.find("[WARNING] *STATIC"), std::string::npos) << r.out;
      continue;
    }
    const std::size_t at = r.out.find(c.expected);
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[WARNING] *STATIC", at + 1), std::string::npos) << r.out;
  }
}

// ---- Cyclic symmetry pairs, sections, byte-order marks ----------------------------

// A 45-degree sector of a ring (a = 10, b = 20, 8 x 6 C3D8, one layer of
// height 1, steel, plane strain) under an internal pressure of 1 as nodal
// forces on the inner facets, its face at 45 degrees tied to the one at 0
// by *CYCLIC SYMMETRY with the sector count sectors; reversed writes every
// pair with its nodes the other way round, five_digits the coordinates to 5
// significant digits as mesh generators write them.
std::string ring_sector(int sectors, bool reversed = false, bool five_digits = false) {
  const double a = 10.0;
  const double b = 20.0;
  const int nr = 8;
  const int nt = 6;
  const double angle = 6.283185307179586 / 8;
  const auto id = [&](int i, int j, int k) { return 1 + i + (nr + 1) * (j + (nt + 1) * k); };
  const auto num = [](double x, bool short_form = false) {
    char text[40];
    std::snprintf(text, sizeof text, short_form ? "%.4e" : "%.17g", x);
    return std::string(text);
  };
  std::string d = "*NODE\n";
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= nt; ++j)
      for (int i = 0; i <= nr; ++i) {
        const double r = a + (b - a) * i / nr;
        const double t = angle * j / nt;
        d += std::to_string(id(i, j, k)) + ", " + num(r * std::cos(t), five_digits) + ", " +
             num(r * std::sin(t), five_digits) + ", " + num(k, five_digits) + "\n";
      }
  d += "*ELEMENT, TYPE=C3D8, ELSET=RING\n";
  int e = 0;
  for (int j = 0; j < nt; ++j)
    for (int i = 0; i < nr; ++i) {
      d += std::to_string(++e);
      for (int k = 0; k <= 1; ++k)
        for (const auto& [di, dj] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}})
          d += ", " + std::to_string(id(i + di, j + dj, k));
      d += "\n";
    }
  d += "*MATERIAL, NAME=M\n*ELASTIC\n210000.0, 0.3\n*SOLID SECTION, ELSET=RING, MATERIAL=M\n"
       "*NSET, NSET=ALL\n";
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= nt; ++j)
      for (int i = 0; i <= nr; ++i)
        d += std::to_string(id(i, j, k)) + "\n";
  // Plane strain; node 1 holds the turn about z that the ties leave free.
  d += "*BOUNDARY\nALL, 3, 3\n1, 2, 2\n";
  // Each inner facet's p times its area along its middle radius, a quarter on each node.
  std::vector<std::array<double, 2>> f(static_cast<std::size_t>(nt + 1), {0.0, 0.0});
  for (int j = 0; j < nt; ++j) {
    const double t0 = angle * j / nt;
    const double t1 = angle * (j + 1) / nt;
    const double tm = 0.5 * (t0 + t1);
    const double quarter = 2 * a * std::sin(0.5 * (t1 - t0)) / 4;
    for (int jj : {j, j + 1}) {
      f[static_cast<std::size_t>(jj)][0] += quarter * std::cos(tm);
      f[static_cast<std::size_t>(jj)][1] += quarter * std::sin(tm);
    }
  }
  d += "*CLOAD\n";
  for (int j = 0; j <= nt; ++j)
    for (int k = 0; k <= 1; ++k)
      for (int c = 0; c < 2; ++c)
        d += std::to_string(id(0, j, k)) + ", " + std::to_string(c + 1) + ", " +
             num(f[static_cast<std::size_t>(j)][static_cast<std::size_t>(c)]) + "\n";
  d += "*CYCLIC SYMMETRY, SECTORS=" + std::to_string(sectors) + "\n";
  for (int k = 0; k <= 1; ++k)
    for (int i = 0; i <= nr; ++i) {
      const std::string at0 = std::to_string(id(i, 0, k));
      const std::string at45 = std::to_string(id(i, nt, k));
      d += reversed ? at45 + ", " + at0 + "\n" : at0 + ", " + at45 + "\n";
    }
  return d + "*STEP\n*STATIC\n*END STEP\n";
}

// A pair's second node lies where its first lands turned by 360 / SECTORS
// degrees about z; a pair that does not is refused at its line, and one
// that fits the turn the other way round says its nodes are swapped.
TEST(program_deck_meaning, cyclic_symmetry_pairs_must_fit_the_turn_of_their_sector) {
  const std::string fits = ring_sector(8);
  const step_answer right = solve_steps(fits);
  ASSERT_TRUE(right.ran);
  // Lame's plane-strain bore: u(a) = (1 + nu) p a^2 (b^2 + (1 - 2 nu) a^2) / (E (b^2 - a^2) a).
  const double lame = 1.3 * 100.0 * (400.0 + 0.4 * 100.0) / (210000.0 * 300.0 * 10.0);
  EXPECT_NEAR(right.ux[0] / lame, 1.0, 0.005);
  // The answer of the program before the pairs were checked.
  EXPECT_NEAR(right.ux[0], 9.0443458978573180e-05, 1e-12 * 9.0443458978573180e-05);

  // Written to 5 significant digits the pairs miss the turn by far more than
  // 1e-6 of the model's size: what rounding moves is allowed, and the answer
  // is the same.
  const step_answer rounded = solve_steps(ring_sector(8, false, true));
  ASSERT_TRUE(rounded.ran);
  EXPECT_NEAR(rounded.ux[0] / right.ux[0], 1.0, 1e-3);

  // What rounding allows is far less than what a wrong count or order moves.
  for (bool five_digits : {false, true}) {
    SCOPED_TRACE(five_digits ? "5 digits" : "17 digits");
    const std::string twelve = ring_sector(12, false, five_digits);
    const std::string reversed = ring_sector(8, true, five_digits);
    const refusal cases[] = {
        {"SECTORS=12 on a 45-degree sector", twelve, "--static-linear", 1000,
         "cyclic symmetry pair 1, 55 does not fit SECTORS=12: node 1 at (1.0000E+01, 0.0000E+00, "
         "0.0000E+00) turns to (8.6603E+00, 5.0000E+00, 0.0000E+00), 2.611E+00 from node 55 at "
         "(7.0711E+00, 7.0711E+00, 0.0000E+00)",
         line_of(twelve, "1, 55")},
        {"pairs the other way round", reversed, "--static-linear", 1000,
         "cyclic symmetry pair 55, 1 has its nodes in the wrong order: node 1 at (1.0000E+01, "
         "0.0000E+00, 0.0000E+00) turns to node 55 at (7.0711E+00, 7.0711E+00, 0.0000E+00); a "
         "pair's first node turns onto its second",
         line_of(reversed, "55, 1")},
    };
    for (const refusal& c : cases)
      expect_refusal(c);
  }
}

// A solid section on a shell, or a shell section on a solid, would give the
// element a material without a thickness or a thickness it ignores.
TEST(program_deck_meaning, a_section_of_the_other_kind_is_refused_at_its_line) {
  const std::string shell_under_solid = held_plate.substr(0, held_plate.find("*SHELL SECTION")) +
                                        "*SOLID SECTION, ELSET=PLATE, MATERIAL=M\n"
                                        "*BOUNDARY\nCORNERS, 1, 3\n";
  const std::string solid_under_shell =
      held_cube.substr(0, held_cube.find("*SOLID SECTION")) +
      "*SHELL SECTION, ELSET=CUBE, MATERIAL=M\n0.1\n*BOUNDARY\nX0, 1, 3\n";
  const refusal cases[] = {
      {"S4 under *SOLID SECTION", shell_under_solid, "--static-linear", 1000,
       "solid section on S4 element 1: a shell element takes a *SHELL SECTION",
       line_of(shell_under_solid, "*SOLID SECTION, ELSET=PLATE, MATERIAL=M")},
      {"C3D8 under *SHELL SECTION", solid_under_shell, "--static-linear", 1000,
       "shell section on C3D8 element 1: a solid element takes a *SOLID SECTION",
       line_of(solid_under_shell, "*SHELL SECTION, ELSET=CUBE, MATERIAL=M")},
  };
  for (const refusal& c : cases)
    expect_refusal(c);
  // A pressure on a solid's face is no load Korvane has.
  const std::string face_pressure = held_cube + "*DLOAD\nCUBE, P2, 1.0\n";
  expect_refusal({"P2 on a C3D8", face_pressure, "--static-linear", 1000,
                  "unsupported dload label", line_of(face_pressure, "CUBE, P2, 1.0")});
}

// An editor's byte-order mark before the first line is no part of the deck.
TEST(program_deck_meaning, a_byte_order_mark_at_the_start_is_skipped) {
  const std::string deck = held_cube + "*CLOAD\nX1, 1, 3.\n";
  const std::string bom = "\xEF\xBB\xBF";
  // The summary (its counts) and the results, the same bytes.
  const auto run = [](const std::string& text) {
    temp_dir dir;
    dir.write("deck.inp", text);
    const auto r = run_program({"deck.inp", "--static-linear", "--output-dir", "out"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("[WARNING]"), std::string::npos) << r.out;
    std::string results = r.out.substr(0, r.out.find("[INFO] results written"));
    for (const char* stem : {"nodes", "reactions", "elements"})
      results += kor_test::read_file(dir.path() / "out" / kor_test::step_file(stem, 1));
    return results;
  };
  EXPECT_EQ(run(bom + deck), run(deck));
  // A fault on the first line names it as written, without the mark.
  expect_refusal({"a fault on the first line", bom + "*NODES\n" + deck, "--static-linear", 1000,
                  "unsupported INP keyword: *NODES", "at line 1 of deck.inp: *NODES"});
}

// The cube on the plate of the sliding example (facets 10 mm a side), its
// friction from a property whose *FRICTION line is line.
std::string slide_with_friction(const std::string& line) {
  const std::string deck =
      kor_test::read_file(std::filesystem::path(KOR_SOURCE_DIR) / "examples" / "contact_slide.inp");
  const std::string pair = "*CONTACT PAIR, PENALTY=1000.0, FRICTION=0.3, DAMPING=0.01\n";
  std::string d = deck;
  const std::size_t at = d.find(pair);
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return d;
  d.replace(at, pair.size(),
            "*SURFACE INTERACTION, NAME=ROUGH\n*FRICTION\n" + line +
                "\n*CONTACT PAIR, INTERACTION=ROUGH, PENALTY=1000.0, DAMPING=0.01\n");
  return d;
}

TEST(program_deck_meaning, a_friction_slip_length_beyond_the_facets_is_refused_at_its_line) {
  // A stick stiffness written as the slip length would leave next to no friction.
  const std::string stiff = slide_with_friction("0.3, 1.0E5");
  expect_refusal({"a stiffness in the slip length", stiff, "--run", 1000,
                  "friction regularisation length 1.0E+05 exceeds the smallest facet size "
                  "1.0E+01 of the pairs that use it: the second *FRICTION field is a slip "
                  "length, not a stiffness",
                  line_of(stiff, "0.3, 1.0E5")});
  // A slip length small against the facets is read as before.
  temp_dir dir;
  dir.write("deck.inp", slide_with_friction("0.3, 0.001"));
  const auto r = run_program({"deck.inp"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("model checked"), std::string::npos) << r.out;
}

} // namespace
