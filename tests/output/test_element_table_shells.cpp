// What the element table says of a shell: its plastic strain columns hold
// its plastic strain (none for an elastic shell, the thickness average of
// its layer points for a plastic one) and shell_k11 to shell_k12 its
// curvatures, which its points keep in slots 10 to 12.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "mesh/kor_database_state.hpp"
#include "output/kor_output_csv.hpp"
#include "support/csv_table.hpp"
#include "support/facade_fixture.hpp"
#include "support/program_runner.hpp"

namespace {

const char* const plastic_columns[] = {"pe11", "pe22", "pe33", "pe12", "pe13", "pe23", "eqps"};

// A cantilever plate strip of four S8, 4 x 1, 0.1 thick, E 1.2e6, nu 0 (EI =
// 100), clamped at x = 0 and bent by a tip moment of 1 about -y spread over
// the tip edge as an S8 edge spreads it (1/6, 2/3, 1/6): a uniform curvature
// M / EI = 0.01 that the quadratic shell reproduces exactly.
std::string s8_strip() {
  // Nodes on a half-cell grid, i = 0..8 along x, j = 0..2 across; an S8
  // has no node at the centre of a cell.
  const auto id = [](int i, int j) { return 1 + i + 9 * j; };
  std::string d = "*NODE\n";
  for (int j = 0; j <= 2; ++j)
    for (int i = 0; i <= 8; ++i)
      if (i % 2 == 0 || j % 2 == 0)
        d += std::to_string(id(i, j)) + ", " + std::to_string(0.5 * i) + ", " +
             std::to_string(0.5 * j) + ", 0.0\n";
  d += "*ELEMENT, TYPE=S8, ELSET=STRIP\n";
  for (int k = 0; k < 4; ++k) {
    const int i = 2 * k;
    d += std::to_string(k + 1);
    for (const int n : {id(i, 0), id(i + 2, 0), id(i + 2, 2), id(i, 2), id(i + 1, 0),
                        id(i + 2, 1), id(i + 1, 2), id(i, 1)})
      d += ", " + std::to_string(n);
    d += "\n";
  }
  return d + "*NSET, NSET=ROOT\n" + std::to_string(id(0, 0)) + ", " + std::to_string(id(0, 1)) +
         ", " + std::to_string(id(0, 2)) +
         "\n*MATERIAL, NAME=PLATE\n*ELASTIC\n1.2e6, 0.0\n"
         "*SHELL SECTION, ELSET=STRIP, MATERIAL=PLATE\n0.1\n*STEP\n*STATIC\n*BOUNDARY\n"
         "ROOT, 1, 6, 0.0\n*CLOAD\n" +
         std::to_string(id(8, 0)) + ", 5, -0.16666666666666666\n" + std::to_string(id(8, 1)) +
         ", 5, -0.66666666666666667\n" + std::to_string(id(8, 2)) +
         ", 5, -0.16666666666666666\n*END STEP\n";
}

TEST(element_table_shells, an_elastic_plate_reports_no_plastic_strain_and_its_curvature) {
  kor_test::temp_dir dir;
  dir.write("plate.inp", s8_strip());
  const auto r =
      kor_test::run_program({"plate.inp", "--static-linear", "--output-dir", "out"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const kor_test::csv_table elements(
      kor_test::read_file(dir.path() / "out" / kor_test::step_file("elements", 1)));
  ASSERT_EQ(elements.rows.size(), 4u);
  for (std::size_t e = 0; e < elements.rows.size(); ++e) {
    SCOPED_TRACE(e + 1);
    for (const char* c : plastic_columns)
      EXPECT_EQ(elements.value(e, c), 0.0) << c;
    EXPECT_NEAR(std::fabs(elements.value(e, "shell_k11")), 0.01, 1e-6);
    EXPECT_NEAR(elements.value(e, "shell_k22"), 0.0, 1e-9);
    EXPECT_NEAR(elements.value(e, "shell_ben_max"), 0.01, 1e-6);
  }
}

// A J2 S4 strip (yield 250, E 200000, 10 x 1, 1 thick, nu 0.3) clamped at
// x = 0 and both pulled and bent at its tip past yield: its layer points
// hold different plastic strains through the thickness.
const char* const bent_j2_strip =
    "*NODE\n1, 0, 0, 0\n2, 5, 0, 0\n3, 10, 0, 0\n4, 0, 1, 0\n5, 5, 1, 0\n6, 10, 1, 0\n"
    "*ELEMENT, TYPE=S4, ELSET=STRIP\n1, 1, 2, 5, 4\n2, 2, 3, 6, 5\n"
    "*NSET, NSET=ROOT\n1, 4\n*NSET, NSET=TIP\n3, 6\n"
    "*MATERIAL, NAME=STEEL\n*ELASTIC\n200000.0, 0.3\n*PLASTIC\n250.0, 0.0\n400.0, 0.1\n"
    "*SHELL SECTION, ELSET=STRIP, MATERIAL=STEEL\n1.0\n"
    "*BOUNDARY\nROOT, 1, 6, 0.0\n*CLOAD\nTIP, 1, 100.0\nTIP, 5, -30.0\n"
    "*NONLINEAR CONTINUATION, SHELL_GEOMETRIC=LINEAR\n*STATIC\n0.5, 1.0\n";

using element_table_layers = kor_test::facade_session;

TEST_F(element_table_layers, a_plastic_shell_reports_the_thickness_average_of_its_layer_points) {
  ASSERT_NO_FATAL_FAILURE(read_and_build(bent_j2_strip));
  ASSERT_NO_FATAL_FAILURE(solve_static());
  const auto& ip = kor::db.integration_point_state;
  const auto& sl = kor::db.shell_layer_point_state;
  bool layers_differ = false;
  for (int e = 1; e <= kor::db.nelem; ++e) {
    SCOPED_TRACE(e);
    std::array<double, 6> expected{};
    const int first = ip.elem_gp_start(e), n = ip.elem_ngp(e);
    double scale = 0.0;
    for (int p = first; p < first + n; ++p) {
      const int l0 = ip.shell_layer_gp_start(p), nl = ip.shell_layer_gp_count(p);
      ASSERT_GE(nl, 2);
      double w = 0.0;
      std::array<double, 6> sum{};
      for (int i = l0; i < l0 + nl; ++i) {
        for (int c = 0; c < 6; ++c) {
          sum[c] += sl.shell_layer_weight(i) * sl.shell_layer_statev(5 + c, i);
          scale = std::fmax(scale, std::fabs(sl.shell_layer_statev(5 + c, i)));
        }
        w += sl.shell_layer_weight(i);
        if (sl.shell_layer_statev(5, i) != sl.shell_layer_statev(5, l0)) layers_differ = true;
      }
      for (int c = 0; c < 6; ++c)
        expected[c] += sum[c] / w / n;
    }
    ASSERT_GT(scale, 0.0); // yielded
    std::array<double, 6> sig, eps, peps;
    std::array<double, 3> kappa;
    double eqps = 0.0, damage = 0.0, mem = 0.0, ben = 0.0, shr = 0.0;
    kor::output_csv_average_element(e, sig, eps, peps, eqps, damage, &mem, &ben, &shr, &kappa);
    for (int c = 0; c < 6; ++c)
      EXPECT_NEAR(peps[c], expected[c], 1e-12 * scale) << "component " << c + 1;
    // The curvature stays where the points keep it, not in pe23.
    double k11 = 0.0;
    for (int p = first; p < first + n; ++p)
      k11 += ip.statev(10, p) / n;
    EXPECT_EQ(kappa[0], k11);
    EXPECT_NE(kappa[0], 0.0);
  }
  EXPECT_TRUE(layers_differ);
}

} // namespace
