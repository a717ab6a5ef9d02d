// Mohr-Coulomb in nonlinear statics as a user runs it, default options: one
// element against the closed forms of uniaxial compression and tension, and
// a strip footing against its J2 twin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/csv_table.hpp"
#include "support/program_runner.hpp"

namespace {

constexpr double pi = 3.14159265358979323846;

// Total Newton iterations from the completion block.
int iterations_of(const std::string& out) {
  const std::string key = "  iterations:";
  const std::size_t at = out.find(key);
  if (at == std::string::npos) return -1;
  return std::stoi(out.substr(at + key.size()));
}

// A unit C3D8 cube on rollers (x0, y0, z0 planes), E 10000, nu 0.3, phi 30,
// c 10, the x1 face moved by `motion` over increments of `dt`.
std::string cube_deck(double psi, const std::string& tension, double motion, double dt) {
  std::ostringstream d;
  d << "*NODE\n1, 0., 0., 0.\n2, 1., 0., 0.\n3, 1., 1., 0.\n4, 0., 1., 0.\n"
       "5, 0., 0., 1.\n6, 1., 0., 1.\n7, 1., 1., 1.\n8, 0., 1., 1.\n"
       "*ELEMENT, TYPE=C3D8, ELSET=E\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
       "*NSET, NSET=X0\n1, 4, 5, 8\n*NSET, NSET=X1\n2, 3, 6, 7\n"
       "*NSET, NSET=Y0\n1, 2, 5, 6\n*NSET, NSET=Z0\n1, 2, 3, 4\n"
       "*MATERIAL, NAME=SOIL\n*ELASTIC\n10000., 0.3\n*MOHR COULOMB\n30., 10., "
    << psi << (tension.empty() ? "" : ", " + tension)
    << "\n*SOLID SECTION, ELSET=E, MATERIAL=SOIL\n"
       "*BOUNDARY\nX0, 1, 1, 0.0\nY0, 2, 2, 0.0\nZ0, 3, 3, 0.0\n"
       "*BOUNDARY\nX1, 1, 1, "
    << motion << "\n*STATIC\n"
    << dt << ", 1.0\n*END STEP\n";
  return d.str();
}

// Uniaxial strengths for phi 30, c 10: compression 2 c cos / (1 - sin),
// tension 2 c cos / (1 + sin) unless the cut-off t holds it lower; lateral
// stresses 0. Lateral over axial plastic strain: at the compression edge
// -Kpsi / 2, at the extension edge -1 / (2 Kpsi), on the cut-off 0 (its
// flow is its normal). Pulled in one increment, or in ten with t just below
// the tensile strength (11.547), every point first returns to the corner
// s1 = t, s2 = s3 on the shear planes, whose exact tangent leaves the cube
// no stiffness: Newton takes that iteration with the elastic tangent and
// still converges in a few.
TEST(program_mohr_coulomb, one_element_meets_the_closed_forms_for_every_dilation_and_cutoff) {
  const double phi = 30.0 * pi / 180.0;
  const double ucs = 2.0 * 10.0 * std::cos(phi) / (1.0 - std::sin(phi));
  const double uts = 2.0 * 10.0 * std::cos(phi) / (1.0 + std::sin(phi));
  struct run {
    double psi;
    const char* tension; // blank: cut-off at 0
    double motion;
    double dt;
    int extra = 0; // iterations beyond three an increment: the singular corner's two
  };
  std::vector<run> runs;
  for (double psi : {0.0, 15.0, 20.0, 30.0})
    for (const char* t : {"", "0.5", "1000."})
      for (double motion : {-0.01, 0.01}) {
        runs.push_back({psi, t, motion, 0.1});
        runs.push_back({psi, t, motion, 1.0, 2});
      }
  for (double psi : {0.0, 15.0, 30.0})
    for (const char* t : {"10.3", "11.5"})
      for (double dt : {0.1, 1.0})
        runs.push_back({psi, t, 0.01, dt, 2});
  // Compression does not reach a cut-off at 0, whatever the increments.
  runs.push_back({0.0, "", -0.01, 0.01});
  runs.push_back({0.0, "", -0.02, 0.1});
  for (const run& r : runs) {
    const std::string t = r.tension;
    SCOPED_TRACE("psi " + std::to_string(r.psi) + " t '" + t + "' motion " +
                 std::to_string(r.motion) + " dt " + std::to_string(r.dt));
    kor_test::temp_dir dir;
    dir.write("cube.inp", cube_deck(r.psi, t, r.motion, r.dt));
    const auto p = kor_test::run_program({"cube.inp", "--static-nonlinear"}, dir.path());
    ASSERT_EQ(p.exit_code, 0) << p.out;
    const int increments = static_cast<int>(std::lround(1.0 / r.dt));
    // Quadratic convergence: the plastic increments take two or three.
    EXPECT_LE(iterations_of(p.out), 3 * increments + r.extra) << p.out;

    const kor_test::csv_table e(
        kor_test::read_file(dir.path() / kor_test::step_file("elements", increments)));
    const double kpsi = (1.0 + std::sin(r.psi * pi / 180.0)) / (1.0 - std::sin(r.psi * pi / 180.0));
    const double tv = t.empty() ? 0.0 : std::stod(t);
    double stress = 0.0, ratio = 0.0;
    if (r.motion < 0.0) {
      stress = -ucs;
      ratio = -kpsi / 2.0;
    } else if (tv < uts) {
      stress = tv;
    } else {
      stress = uts;
      ratio = -1.0 / (2.0 * kpsi);
    }
    EXPECT_NEAR(e.value(0, "s11"), stress, 1e-4 * std::max(1.0, std::fabs(stress)));
    EXPECT_NEAR(e.value(0, "s22"), 0.0, 1e-4 * std::max(1.0, std::fabs(stress)));
    EXPECT_NEAR(e.value(0, "s33"), 0.0, 1e-4 * std::max(1.0, std::fabs(stress)));
    const double pe11 = e.value(0, "pe11");
    ASSERT_GT(std::fabs(pe11), 1e-3);
    EXPECT_NEAR(e.value(0, "pe22") / pe11, ratio, 1e-4);
    EXPECT_NEAR(e.value(0, "pe33") / pe11, ratio, 1e-4);
  }
}

// The elastic tangent stands in only for a Newton matrix the plastic points
// made singular: a cube left free in z under a load in z is singular with it
// too, and still stops as such.
TEST(program_mohr_coulomb, a_cube_without_support_stays_singular_with_the_elastic_tangent) {
  std::string deck = cube_deck(0.0, "0.5", 0.01, 1.0);
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"Z0, 3, 3, 0.0\n", ""},
        std::pair<std::string, std::string>{"*STATIC\n", "*CLOAD\n7, 3, 1.0\n*STATIC\n"}})
    deck.replace(deck.find(from), from.size(), to);
  kor_test::temp_dir dir;
  dir.write("cube.inp", deck);
  const auto p = kor_test::run_program({"cube.inp", "--static-nonlinear"}, dir.path());
  EXPECT_EQ(p.exit_code, 1) << p.out;
  EXPECT_NE(p.out.find("nonlinear correction is not finite or far beyond the model size "
                       "(singular tangent?)"),
            std::string::npos)
      << p.out;
  const std::string log = kor_test::read_file(dir.path() / "korvane.log");
  EXPECT_NE(log.find("regularized dense fallback"), std::string::npos) << log;
  EXPECT_EQ(log.find("elastic tangent"), std::string::npos) << log;
}

// Half model of a strip footing: half-width 1 on soil 5 wide and 5 deep,
// graded towards the footing edge and the surface, one C3D8 through z with
// both z faces held (plane strain). The rigid smooth footing is pushed down
// 0.05 by prescribed motion.
std::string footing_deck(const std::string& plastic) {
  const auto graded = [](double a, double b, int n, double ratio) {
    std::vector<double> w;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      w.push_back(std::pow(ratio, i));
      sum += w.back();
    }
    std::vector<double> x = {a};
    for (int i = 0; i < n; ++i)
      x.push_back(x.back() + (b - a) * w[static_cast<std::size_t>(i)] / sum);
    x.back() = b;
    return x;
  };
  const int under = 5; // intervals below the footing
  const std::vector<double> xl = graded(1.0, 0.0, under, 1.25);
  std::vector<double> xs(xl.rbegin(), xl.rend());
  const std::vector<double> xr = graded(1.0, 5.0, 7, 1.25);
  xs.insert(xs.end(), xr.begin() + 1, xr.end());
  const std::vector<double> ys = graded(0.0, -5.0, 7, 1.2);
  const int nx = static_cast<int>(xs.size());
  const int ny = static_cast<int>(ys.size());
  const auto id = [&](int i, int j, int k) { return 1 + i + nx * (j + ny * k); };
  std::ostringstream d;
  d.precision(15);
  d << "*NODE\n";
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i)
        d << id(i, j, k) << ", " << xs[static_cast<std::size_t>(i)] << ", "
          << ys[static_cast<std::size_t>(j)] << ", " << k << "\n";
  d << "*ELEMENT, TYPE=C3D8, ELSET=SOIL\n";
  int e = 0;
  for (int j = 0; j + 1 < ny; ++j)
    for (int i = 0; i + 1 < nx; ++i)
      d << ++e << ", " << id(i, j + 1, 0) << ", " << id(i + 1, j + 1, 0) << ", " << id(i + 1, j, 0)
        << ", " << id(i, j, 0) << ", " << id(i, j + 1, 1) << ", " << id(i + 1, j + 1, 1) << ", "
        << id(i + 1, j, 1) << ", " << id(i, j, 1) << "\n";
  const auto nset = [&](const char* name, auto pick) {
    std::vector<int> ids;
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
          if (pick(i, j)) ids.push_back(id(i, j, k));
    d << "*NSET, NSET=" << name << "\n";
    for (std::size_t n = 0; n < ids.size(); ++n)
      d << ids[n] << (n + 1 == ids.size() || n % 8 == 7 ? "\n" : ", ");
  };
  nset("XSYM", [](int i, int) { return i == 0; });
  nset("XFAR", [&](int i, int) { return i == nx - 1; });
  nset("BOTTOM", [&](int, int j) { return j == ny - 1; });
  nset("ALLN", [](int, int) { return true; });
  nset("FOOT", [&](int i, int j) { return j == 0 && i <= under; });
  d << "*MATERIAL, NAME=CLAY\n*ELASTIC\n10000., 0.3\n"
    << plastic << "*SOLID SECTION, ELSET=SOIL, MATERIAL=CLAY\n"
    << "*BOUNDARY\nALLN, 3, 3, 0.0\nXSYM, 1, 1, 0.0\nXFAR, 1, 1, 0.0\nBOTTOM, 1, 2, 0.0\n"
    << "*BOUNDARY\nFOOT, 2, 2, -0.05\n*STATIC\n0.02, 1.0\n*END STEP\n";
  return d.str();
}

// q / c from the footing's reactions (half-width 1, unit thickness, c = 10).
double footing_q_over_c(const std::string& plastic, int& iterations) {
  kor_test::temp_dir dir;
  const std::string deck = footing_deck(plastic);
  dir.write("footing.inp", deck);
  const auto p = kor_test::run_program({"footing.inp", "--static-nonlinear"}, dir.path());
  EXPECT_EQ(p.exit_code, 0) << p.out;
  if (p.exit_code != 0) return 0.0;
  iterations = iterations_of(p.out);
  // The FOOT nodes, read back from the deck.
  std::set<int> foot;
  const std::size_t at = deck.find("*NSET, NSET=FOOT\n");
  std::istringstream list(deck.substr(at + 17, deck.find('*', at + 1) - at - 17));
  std::string item;
  while (std::getline(list, item, ','))
    foot.insert(std::stoi(item));
  const kor_test::csv_table r(
      kor_test::read_file(dir.path() / kor_test::step_file("reactions", 50)));
  double force = 0.0;
  for (std::size_t row = 0; row < r.rows.size(); ++row)
    if (foot.count(static_cast<int>(r.value(row, "node_id"))) != 0)
      force += r.value(row, "reaction_uy");
  return -force / 10.0;
}

// phi = 0.01 degrees is all but Tresca: the footing reaches the limit load of
// its J2 twin (sigma_y = sqrt(3) c) on the same mesh; Prandtl gives 5.14,
// which the coarse, fully integrated mesh overshoots.
TEST(program_mohr_coulomb, strip_footing_reaches_the_limit_load_of_its_j2_twin) {
  int it_mc = 0, it_j2 = 0;
  const double mc = footing_q_over_c("*MOHR COULOMB\n0.01, 10., 0., 1000.\n", it_mc);
  const double j2 = footing_q_over_c("*PLASTIC\n17.3205080756888, 0.0\n", it_j2);
  EXPECT_GE(mc, 5.0);
  EXPECT_NEAR(mc, j2, 0.03 * j2);
  EXPECT_LE(it_mc, 2 * it_j2);
}

} // namespace
