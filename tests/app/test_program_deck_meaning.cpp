// Standard deck lines read for what they mean in this format: repeated set
// names add to the set, data Korvane would misread are refused at their
// line, and a density is asked for only where mass is used.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/static_decks.hpp"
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
