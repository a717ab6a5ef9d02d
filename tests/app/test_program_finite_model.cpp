// A model whose mass or stable step leaves the range of a double is refused
// before its run, never run on as Infinity: exit code 1, the message, and no
// result written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/program_runner.hpp"

namespace {

namespace fs = std::filesystem;
using kor_test::run_program;
using kor_test::temp_dir;

// Two unit C3D8 cubes side by side along x (nodes 1-12), or, stretched, one
// brick of length 2 (nodes 1-8); density and modulus given per case.
std::string bricks(bool two_cubes, const std::string& density, const std::string& modulus) {
  std::string d = "*NODE\n";
  if (two_cubes) {
    d += "1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n5, 0, 0, 1\n6, 1, 0, 1\n"
         "7, 1, 1, 1\n8, 0, 1, 1\n9, 2, 0, 0\n10, 2, 1, 0\n11, 2, 0, 1\n12, 2, 1, 1\n"
         "*ELEMENT, TYPE=C3D8, ELSET=ALL\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
         "2, 2, 9, 10, 3, 6, 11, 12, 7\n";
  } else {
    d += "1, 0, 0, 0\n2, 2, 0, 0\n3, 2, 1, 0\n4, 0, 1, 0\n5, 0, 0, 1\n6, 2, 0, 1\n"
         "7, 2, 1, 1\n8, 0, 1, 1\n"
         "*ELEMENT, TYPE=C3D8, ELSET=ALL\n1, 1, 2, 3, 4, 5, 6, 7, 8\n";
  }
  return d + "*MATERIAL, NAME=M\n*DENSITY\n" + density + "\n*ELASTIC\n" + modulus +
         ", 0.3\n*SOLID SECTION, ELSET=ALL, MATERIAL=M\n*DYNAMIC\n1.0e-5\n";
}

TEST(program_finite_model, mass_or_stable_step_beyond_the_range_of_a_double_is_refused) {
  struct overflow_case {
    const char* what;
    std::string deck;
    const char* report;
  };
  const overflow_case cases[] = {
      // Each nodal mass 1.25e307 is finite, their sum is not.
      {"total mass", bricks(true, "1.0e308", "210000.0"),
       "Korvane error code:     4000\nKorvane error: total lumped mass is not finite\n"},
      // The brick's mass 2e308 overflows itself.
      {"nodal mass", bricks(false, "1.0e308", "210000.0"),
       "Korvane error code:     4000\nKorvane error: lumped mass is not finite at node 1\n"},
      // A finite, tiny density: the wave speed overflows, in the first element.
      {"wave speed", bricks(true, "1.0e-320", "210000.0"),
       "Korvane error code:     3000\nKorvane error: stable time step found a wave speed that is "
       "not finite in element 1 (material M): its elastic modulus over its density overflows\n"},
  };
  for (const overflow_case& c : cases) {
    temp_dir dir;
    dir.write("deck.inp", c.deck);
    const auto r = run_program({"deck.inp", "--run", "--output-dir", "out"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.report), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "out" / "history.csv")) << c.what;
  }
}

} // namespace
