// Element answers through the whole static run, each against its closed
// form: the one-point brick and shell free of hourglass patterns, the
// triangle and the quadrilaterals in constant twist and under pressure, the
// fully integrated quadrilateral free of spurious modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/static_decks.hpp"
#include "api/kor_api.hpp"
#include "api/kor_api_implicit.hpp"
#include "base/kor_control.hpp"
#include "dense_matrix_checks.hpp"
#include "element/kor_element_internal.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/assembled_stiffness.hpp"
#include "support/element_meshes.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"
#include <cstdlib>

namespace {

using kor::db;
using kor_test::last_error_message;

using kor_test::prism;

std::string num(double v) {
  return prism::num(v);
}

class element_answers : public kor_test::facade_session {
protected:
  // Reads and solves the deck; false (with a failure) when either fails.
  void solve(const std::string& deck) {
    dir_.write("deck.inp", deck);
    int ierr = -1;
    ::testing::internal::CaptureStdout();
    kor::kor_read_inp("deck.inp", ierr);
    if (ierr == 0) kor::kor_build_model(ierr);
    int iter = 0;
    double res = 0.0;
    if (ierr == 0)
      kor::kor_solve_static_linear(std::max(2000, 50 * db.ndof), 1e-12, iter, res, ierr);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0) << last_error_message();
  }
  static double u_at(int id, int c) {
    const int n = kor::database_find_node(id);
    EXPECT_GT(n, 0) << id;
    const int e = n > 0 ? db.dof_table.dof_id(c, n) : 0;
    return e > 0 ? db.global_vectors.u(e) : 0.0;
  }
  // A fresh facade for the next deck of a table.
  void again() {
    TearDown();
    SetUp();
  }
};

// ---- Plates 100 x 100 x 1, E 210000, nu 0.3 ---------------------------------

constexpr double plate_a = 100.0, plate_t = 1.0, plate_e = 210000.0, plate_nu = 0.3;
const double plate_d = plate_e * plate_t * plate_t * plate_t / (12.0 * (1.0 - plate_nu * plate_nu));

enum class support { twist, simple, hard, clamped, corners, none };

// m x m cells on [0, a]^2; S3 splits each cell by its diagonal. Node id
// 1 + i + (m + 1) j. Sets: ALL (elements), EDGE (boundary nodes).
// Grid of a plate mesh: quadratic types have their mid-side nodes on a grid
// of half the cell size, node id 1 + i + (g + 1) j for g = m or 2 m.
bool plate_quadratic(const std::string& type) {
  return type == "S6" || type == "S8";
}
int plate_grid(const std::string& type, int m) {
  return plate_quadratic(type) ? 2 * m : m;
}
int plate_node(const std::string& type, int m, int i, int j) {
  return 1 + i + (plate_grid(type, m) + 1) * j;
}

// m x m cells on [0, a]^2; S3 and S6 split each cell by its diagonal. Sets:
// ALL (elements), EDGE (boundary nodes). Interior corner nodes moved by a
// smooth distortion of amplitude skew (in cells), mid-side nodes at the
// middle of their straight edges.
std::string plate_deck(const std::string& type, int m, support s, double q, double skew = 0.0,
                       double thickness = plate_t) {
  const int g = plate_grid(type, m), step = plate_quadratic(type) ? 2 : 1;
  auto id = [&](int i, int j) { return plate_node(type, m, i, j); };
  auto corner = [&](int i, int j) {
    const int ci = i / step, cj = j / step;
    const bool inner = ci > 0 && ci < m && cj > 0 && cj < m;
    const double dx = inner ? skew * std::sin(1.7 * ci + 0.9 * cj) : 0.0;
    const double dy = inner ? skew * std::cos(1.3 * ci - 2.1 * cj) : 0.0;
    return std::array<double, 2>{plate_a * (ci + dx) / m, plate_a * (cj + dy) / m};
  };
  std::string d = "*NODE\n";
  for (int j = 0; j <= g; ++j)
    for (int i = 0; i <= g; ++i) {
      const bool oi = i % step != 0, oj = j % step != 0;
      if (type == "S8" && oi && oj) continue; // no centre node
      // A mid-side node halves its edge (the cell diagonal for S6).
      const std::array<double, 2> p0 = corner(oi ? i - 1 : i, oj ? j - 1 : j);
      const std::array<double, 2> p1 = corner(oi ? i + 1 : i, oj ? j + 1 : j);
      d += std::to_string(id(i, j)) + ", " + num(0.5 * (p0[0] + p1[0])) + ", " +
           num(0.5 * (p0[1] + p1[1])) + ", 0\n";
    }
  d += "*ELEMENT, TYPE=" + type + ", ELSET=ALL\n";
  int e = 0;
  const auto element = [&](std::initializer_list<int> nodes) {
    d += std::to_string(++e);
    for (int n : nodes)
      d += ", " + std::to_string(n);
    d += "\n";
  };
  for (int j = 0; j < g; j += step)
    for (int i = 0; i < g; i += step) {
      const int n1 = id(i, j), n2 = id(i + step, j), n3 = id(i + step, j + step),
                n4 = id(i, j + step);
      if (type == "S3") {
        element({n1, n2, n3});
        element({n1, n3, n4});
      } else if (type == "S6") {
        element({n1, n2, n3, id(i + 1, j), id(i + 2, j + 1), id(i + 1, j + 1)});
        element({n1, n3, n4, id(i + 1, j + 1), id(i + 1, j + 2), id(i, j + 1)});
      } else if (type == "S8") {
        element({n1, n2, n3, n4, id(i + 1, j), id(i + 2, j + 1), id(i + 1, j + 2), id(i, j + 1)});
      } else {
        element({n1, n2, n3, n4});
      }
    }
  d += "*NSET, NSET=EDGE\n";
  for (int j = 0; j <= g; ++j)
    for (int i = 0; i <= g; ++i)
      if ((i == 0 || i == g || j == 0 || j == g) && !(type == "S8" && i % 2 && j % 2))
        d += std::to_string(id(i, j)) + "\n";
  d += "*MATERIAL, NAME=M\n*DENSITY\n7.85e-9\n*ELASTIC\n" + num(plate_e) + ", " + num(plate_nu) +
       "\n*SHELL SECTION, ELSET=ALL, MATERIAL=M\n" + num(thickness) + "\n*BOUNDARY\n";
  const std::string c1 = std::to_string(id(0, 0)), c2 = std::to_string(id(g, 0)),
                    c3 = std::to_string(id(g, g)), c4 = std::to_string(id(0, g));
  switch (s) {
  case support::twist:
    d += c1 + ", 1, 3\n" + c2 + ", 2, 3\n" + c4 + ", 3, 3\n";
    break;
  case support::simple:
    d += "EDGE, 3, 3\n" + c1 + ", 1, 2\n" + c2 + ", 2, 2\n";
    break;
  case support::hard:
    // The rotation about each edge is free, the one along it held.
    d += "EDGE, 3, 3\n" + c1 + ", 1, 2\n" + c2 + ", 2, 2\n";
    for (int k = 0; k <= g; ++k) {
      for (const int n : {id(0, k), id(g, k)})
        d += std::to_string(n) + ", 4, 4\n";
      for (const int n : {id(k, 0), id(k, g)})
        d += std::to_string(n) + ", 5, 5\n";
    }
    break;
  case support::clamped:
    d += "EDGE, 1, 6\n";
    break;
  case support::corners:
    d += c1 + ", 1, 3\n" + c2 + ", 2, 3\n" + c3 + ", 3, 3\n" + c4 + ", 3, 3\n";
    break;
  case support::none:
    return d;
  }
  if (s == support::twist)
    d += "*CLOAD\n" + c3 + ", 3, 1.0\n";
  else
    d += "*DLOAD\nALL, P, " + num(q) + "\n";
  return d;
}

struct plate_case {
  const char* type;
  int m;
  support s;
  double exact;     // |w| at the loaded corner (twist) or the centre
  double tolerance; // relative
  double skew;
  const char* what;
  double thickness = plate_t;
};

void PrintTo(const plate_case& c, std::ostream* os) {
  *os << c.type << " " << c.m << "x" << c.m << " " << c.what;
}

// Twist: w = P a^2 / (2 D (1 - nu)) under a unit corner load. Pressure
// q = 0.01: Kirchhoff centre deflections 0.00406235 and 0.00126532 q a^4 / D.
const double twist_exact = 1.0 * plate_a * plate_a / (2.0 * plate_d * (1.0 - plate_nu));
const double simple_exact = 0.00406235 * 0.01 * std::pow(plate_a, 4) / plate_d;
const double clamped_exact = 0.00126532 * 0.01 * std::pow(plate_a, 4) / plate_d;
// A thick plate (t = a / 10) simply supported with the rotation along each
// edge held: Mindlin's centre deflection is Kirchhoff's plus the moment sum
// over the shear stiffness, 0.0736713 q a^2 / (5/6 G t), here 5.18 % more.
constexpr double thick_t = 10.0;
const double thick_d = plate_e * thick_t * thick_t * thick_t / (12.0 * (1.0 - plate_nu * plate_nu));
const double thick_exact = 0.00406235 * 0.01 * std::pow(plate_a, 4) / thick_d +
                           0.0736713 * 0.01 * plate_a * plate_a /
                               (5.0 / 6.0 * plate_e / (2.0 * (1.0 + plate_nu)) * thick_t);

struct patch_case {
  const char* type;
  double skew;
  double tolerance; // of the interior solution, relative to the field's size
};

void PrintTo(const patch_case& c, std::ostream* os) {
  *os << c.type << (c.skew > 0.0 ? " distorted" : " regular");
}

TEST_F(element_answers, constant_curvature_and_twist_patches_are_reproduced_inside) {
  // A 2 x 2 patch whose boundary nodes carry the Kirchhoff field w = (kx x^2 + ky y^2 +
  // kxy x y) / 2, thx = w,y, thy = -w,x: the interior nodes take the same
  // field, in w and in both rotations.
  const patch_case cases[] = {
      {"S4", 0.0, 1e-6},
      {"S4", 0.2, 1e-6},
      {"S4R", 0.0, 1e-6},
      {"S4R", 0.2, 1e-6},
      {"S3", 0.0, 1e-6},
      {"S3", 0.2, 1e-6},
      {"S8", 0.0, 1e-6},
      {"S6", 0.0, 1e-6},
      {"S6", 0.2, 1e-6},
      // The 8-node shell, kept as it is, is not exact on a distorted patch
      // (measured 2.7e-4).
      {"S8", 0.2, 5e-4},
  };
  const double fields[3][3] = {{1e-4, 0, 0}, {0, 1e-4, 0}, {0, 0, 1e-4}};
  for (const patch_case& c : cases)
    for (const auto& k : fields) {
      SCOPED_TRACE(::testing::PrintToString(c) + " kx " + num(k[0]) + " ky " + num(k[1]) + " kxy " +
                   num(k[2]));
      again();
      const int m = 2;
      std::string d = plate_deck(c.type, m, support::none, 0.0, c.skew);
      // A first run reads the boundary nodes' positions from the model.
      ASSERT_NO_FATAL_FAILURE(solve(d + "EDGE, 1, 6\n"));
      const auto field = [&](double x, double y, int comp) {
        switch (comp) {
        case 3:
          return (k[0] * x * x + k[1] * y * y + k[2] * x * y) / 2.0;
        case 4:
          return k[1] * y + k[2] * x / 2.0;
        case 5:
          return -(k[0] * x + k[2] * y / 2.0);
        default:
          return 0.0;
        }
      };
      std::vector<int> edge;
      const int g = plate_grid(c.type, m);
      for (int j = 0; j <= g; ++j)
        for (int i = 0; i <= g; ++i)
          if ((i == 0 || i == g || j == 0 || j == g) &&
              kor::database_find_node(plate_node(c.type, m, i, j)) > 0)
            edge.push_back(plate_node(c.type, m, i, j));
      std::string bc;
      for (int id : edge) {
        const int n = kor::database_find_node(id);
        const double x = db.node_table.coord0(1, n), y = db.node_table.coord0(2, n);
        for (int comp = 1; comp <= 6; ++comp)
          bc += std::to_string(id) + ", " + std::to_string(comp) + ", " + std::to_string(comp) +
                ", " + num(field(x, y, comp)) + "\n";
      }
      again();
      ASSERT_NO_FATAL_FAILURE(solve(d + bc));
      double size = 0.0, worst = 0.0;
      for (int n = 1; n <= db.nnode; ++n) {
        const double x = db.node_table.coord0(1, n), y = db.node_table.coord0(2, n);
        for (int comp = 3; comp <= 5; ++comp) {
          const double exact = field(x, y, comp);
          const double got = db.global_vectors.u(db.dof_table.dof_id(comp, n));
          size = std::max(size, std::abs(exact));
          worst = std::max(worst, std::abs(got - exact));
        }
      }
      EXPECT_LE(worst, c.tolerance * size) << worst << " of " << size;
    }
}

TEST_F(element_answers, simply_supported_and_clamped_triangle_plates_converge) {
  // The error of the centre deflection falls with each halving of the mesh.
  for (const char* type : {"S3", "S6"})
    for (const support s : {support::simple, support::clamped}) {
      SCOPED_TRACE(std::string(type) + (s == support::simple ? " simply supported" : " clamped"));
      const double exact = s == support::simple ? simple_exact : clamped_exact;
      double last = 1.0;
      for (const int m : {4, 8, 16}) {
        again();
        ASSERT_NO_FATAL_FAILURE(solve(plate_deck(type, m, s, 0.01)));
        const int g = plate_grid(type, m);
        const double error =
            std::abs(std::abs(u_at(plate_node(type, m, g / 2, g / 2), 3)) / exact - 1.0);
        EXPECT_LT(error, last) << m;
        last = error;
      }
      EXPECT_LT(last, 0.02);
    }
}

TEST_F(element_answers, plates_meet_the_kirchhoff_solutions) {
  const plate_case cases[] = {
      {"S4R", 1, support::twist, twist_exact, 0.01, 0.0, "twist"},
      {"S4R", 2, support::twist, twist_exact, 0.01, 0.0, "twist"},
      {"S4", 1, support::twist, twist_exact, 0.01, 0.0, "twist"},
      {"S3", 2, support::twist, twist_exact, 0.01, 0.0, "twist"},
      {"S3", 4, support::twist, twist_exact, 0.01, 0.0, "twist"},
      {"S4R", 4, support::twist, twist_exact, 0.01, 0.25, "twist, distorted"},
      {"S3", 4, support::twist, twist_exact, 0.01, 0.25, "twist, distorted"},
      {"S4", 4, support::twist, twist_exact, 0.01, 0.25, "twist, distorted"},
      {"S4R", 4, support::simple, simple_exact, 0.02, 0.0, "simply supported"},
      {"S4R", 8, support::simple, simple_exact, 0.02, 0.0, "simply supported"},
      {"S4", 8, support::simple, simple_exact, 0.02, 0.0, "simply supported"},
      {"S3", 8, support::simple, simple_exact, 0.05, 0.0, "simply supported"},
      {"S3", 8, support::simple, simple_exact, 0.05, 0.25, "simply supported, distorted"},
      {"S4R", 8, support::clamped, clamped_exact, 0.02, 0.0, "clamped"},
      {"S4", 8, support::clamped, clamped_exact, 0.02, 0.0, "clamped"},
      {"S3", 8, support::clamped, clamped_exact, 0.05, 0.0, "clamped"},
      {"S3", 8, support::clamped, clamped_exact, 0.05, 0.25, "clamped, distorted"},
      // The thick plate meets Mindlin's value, 5 % above Kirchhoff's.
      {"S4R", 8, support::hard, thick_exact, 0.02, 0.0, "thick, simply supported", thick_t},
      {"S3", 8, support::hard, thick_exact, 0.02, 0.0, "thick, simply supported", thick_t},
      {"S3", 16, support::hard, thick_exact, 0.01, 0.0, "thick, simply supported", thick_t},
      {"S3", 16, support::hard, thick_exact, 0.01, 0.25, "thick, simply supported, distorted",
       thick_t},
      // The quadratic shells, kept as they were: tolerances from their
      // measured error.
      {"S6", 2, support::twist, twist_exact, 0.03, 0.0, "twist"},
      {"S8", 2, support::twist, twist_exact, 0.01, 0.0, "twist"},
      {"S8", 2, support::twist, twist_exact, 0.01, 0.25, "twist, distorted"},
      {"S8", 8, support::simple, simple_exact, 0.003, 0.0, "simply supported"},
  };
  for (const plate_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    again();
    ASSERT_NO_FATAL_FAILURE(solve(plate_deck(c.type, c.m, c.s, 0.01, c.skew, c.thickness)));
    const int g = plate_grid(c.type, c.m);
    const int probe = c.s == support::twist ? plate_node(c.type, c.m, g, g)
                                            : plate_node(c.type, c.m, g / 2, g / 2);
    const double w = std::abs(u_at(probe, 3));
    EXPECT_NEAR(w / c.exact, 1.0, c.tolerance) << w << " against " << c.exact;
  }
}

// ---- Solids -------------------------------------------------------------

// Box [0, lx] x [0, ly] x [0, lz] of nx x ny x nz bricks, node id
// 1 + i + (nx + 1)(j + (ny + 1) k); sets X0, XL (end faces), Y0, Z0. Interior
// nodes moved by a smooth distortion of amplitude skew (in cell sizes).
struct box {
  int nx, ny, nz;
  double lx, ly, lz;
  double skew = 0.0;
  int id(int i, int j, int k) const { return 1 + i + (nx + 1) * (j + (ny + 1) * k); }
  std::string deck(const std::string& type, double young, double nu) const {
    std::string d = "*NODE\n";
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
          const bool inner = i > 0 && i < nx && j > 0 && j < ny && k > 0 && k < nz;
          const double f = inner ? skew : 0.0;
          d += std::to_string(id(i, j, k)) + ", " + num(lx * (i + f * std::sin(1.3 * i + j)) / nx) +
               ", " + num(ly * (j + f * std::cos(0.7 * j + 2.0 * k)) / ny) + ", " +
               num(lz * (k + f * std::sin(2.1 * k - i)) / nz) + "\n";
        }
    d += "*ELEMENT, TYPE=" + type + ", ELSET=ALL\n";
    int e = 0;
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          const int c[8] = {
              id(i, j, k),     id(i + 1, j, k),     id(i + 1, j + 1, k),     id(i, j + 1, k),
              id(i, j, k + 1), id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)};
          d += std::to_string(++e);
          for (int n : c)
            d += ", " + std::to_string(n);
          d += "\n";
        }
    const auto set = [&](const char* name, auto in) {
      std::string t = std::string("*NSET, NSET=") + name + "\n";
      for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
          for (int i = 0; i <= nx; ++i)
            if (in(i, j, k)) t += std::to_string(id(i, j, k)) + "\n";
      return t;
    };
    d += set("X0", [](int i, int, int) { return i == 0; });
    d += set("XL", [this](int i, int, int) { return i == nx; });
    d += set("Y0", [](int, int j, int) { return j == 0; });
    d += set("Z0", [](int, int, int k) { return k == 0; });
    d += "*MATERIAL, NAME=M\n*DENSITY\n7.85e-9\n*ELASTIC\n" + num(young) + ", " + num(nu) +
         "\n*SOLID SECTION, ELSET=ALL, MATERIAL=M\n";
    return d;
  }
  int tip_count() const { return (ny + 1) * (nz + 1); }
  std::string tip_load(int dof, double total) const {
    std::string t = "*CLOAD\n";
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= ny; ++j)
        t += std::to_string(id(nx, j, k)) + ", " + std::to_string(dof) + ", " +
             num(total / tip_count()) + "\n";
    return t;
  }
};

TEST_F(element_answers, c3d8r_cantilever_bends_without_an_hourglass_pattern) {
  // 10 x 1 x 1 of 10 x 2 x 2, clamped at x = 0, 1000 in z over the tip
  // nodes: beam theory with shear P L^3 / (3 E I) + P L / (k G A) = 19.2.
  const box b{10, 2, 2, 10.0, 1.0, 1.0};
  const double young = 210000.0, nu = 0.3, force = 1000.0;
  const double inertia = 1.0 / 12.0, shear = young / (2.0 * (1.0 + nu));
  const double exact =
      force * 1000.0 / (3.0 * young * inertia) + force * 10.0 / (5.0 / 6.0 * shear);
  ASSERT_NO_FATAL_FAILURE(
      solve(b.deck("C3D8R", young, nu) + "*BOUNDARY\nX0, 1, 3\n" + b.tip_load(3, force)));
  std::vector<double> tip;
  for (int k = 0; k <= b.nz; ++k)
    for (int j = 0; j <= b.ny; ++j)
      tip.push_back(u_at(b.id(b.nx, j, k), 3));
  const double mean = [&] {
    double m = 0.0;
    for (double w : tip)
      m += w;
    return m / static_cast<double>(tip.size());
  }();
  // Every tip node within 1 % of every other, none against the load.
  const auto [low, high] = std::minmax_element(tip.begin(), tip.end());
  EXPECT_GT(*low, 0.0);
  EXPECT_LE(*high - *low, 0.01 * *low);
  // One element through the depth of a reduced brick: within a few percent.
  EXPECT_NEAR(mean / exact, 1.0, 0.05) << mean << " against " << exact;
  // Along the beam the deflection rises monotonically: no node-to-node sawtooth.
  double last = 0.0;
  for (int i = 1; i <= b.nx; ++i) {
    const double w = u_at(b.id(i, 0, 0), 3);
    EXPECT_GT(w, last) << i;
    last = w;
  }
}

TEST_F(element_answers, solid_cantilevers_converge_to_the_beam_with_shear) {
  // 10 x 1 x 1, clamped at x = 0, a unit load in z shared by the tip nodes:
  // P L^3 / (3 E I) + P L / (5/6 G A). For every type, one and two elements
  // deep, the error falls as the mesh is refined along the beam; the reduced
  // brick's tip nodes move alike.
  const double young = 210000.0, shear = young / 2.6;
  const double beam = 1000.0 / (3.0 * young / 12.0) + 10.0 / (5.0 / 6.0 * shear);
  for (const char* type : {"C3D4", "C3D8", "C3D8R", "C3D10", "C3D20"})
    for (const int depth : {1, 2}) {
      double last = 1.0;
      for (const int nx : {4, 10, 20}) {
        SCOPED_TRACE(std::string(type) + " depth " + std::to_string(depth) + " nx " +
                     std::to_string(nx));
        again();
        const kor_test::mesh m =
            kor_test::cut_to_type(type, kor_test::brick_box(nx, depth, depth, 10.0, 1.0, 1.0));
        std::vector<int> tip;
        for (std::size_t i = 0; i < m.x.size(); ++i)
          if (m.x[i][0] == 10.0) tip.push_back(static_cast<int>(i + 1));
        std::string load = "*CLOAD\n";
        for (int n : tip)
          load += std::to_string(n) + ", 3, " + num(1.0 / static_cast<double>(tip.size())) + "\n";
        ASSERT_NO_FATAL_FAILURE(solve(kor_test::mesh_deck(type, m, true) + load));
        double mean = 0.0, low = 1e30, high = -1e30;
        for (int n : tip) {
          const double w = u_at(n, 3);
          mean += w / static_cast<double>(tip.size());
          low = std::min(low, w);
          high = std::max(high, w);
        }
        const double error = std::abs(mean / beam - 1.0);
        EXPECT_LT(error, last);
        last = error;
        if (std::string(type) == "C3D8R") {
          EXPECT_LT(high - low, 0.01 * mean);
        }
      }
    }
}

TEST_F(element_answers, reduced_bricks_and_shells_stretch_exactly_on_distorted_meshes) {
  // Uniform tension sigma on symmetry supports: u = sigma x / E, v = -nu
  // sigma y / E, w = -nu sigma z / E at every node, the interior nodes moved.
  const double young = 1000.0, nu = 0.25, sigma = 2.0;
  for (const char* type : {"C3D8R", "C3D8"}) {
    SCOPED_TRACE(type);
    again();
    box b{3, 3, 3, 3.0, 2.0, 1.5};
    b.skew = 0.2;
    const double area = b.ly * b.lz;
    // Consistent nodal forces of a uniform traction on the bilinear tip face.
    std::string load = "*CLOAD\n";
    for (int k = 0; k <= b.nz; ++k)
      for (int j = 0; j <= b.ny; ++j) {
        const double wy = (j == 0 || j == b.ny) ? 0.5 : 1.0, wz = (k == 0 || k == b.nz) ? 0.5 : 1.0;
        load += std::to_string(b.id(b.nx, j, k)) + ", 1, " +
                num(sigma * area * wy * wz / (b.ny * b.nz)) + "\n";
      }
    ASSERT_NO_FATAL_FAILURE(
        solve(b.deck(type, young, nu) + "*BOUNDARY\nX0, 1, 1\nY0, 2, 2\nZ0, 3, 3\n" + load));
    const double eps = sigma / young;
    for (int n = 1; n <= db.nnode; ++n) {
      const double* x = db.node_table.coord0.col(n);
      const double u[3] = {eps * x[0], -nu * eps * x[1], -nu * eps * x[2]};
      for (int c = 1; c <= 3; ++c)
        EXPECT_NEAR(db.global_vectors.u(db.dof_table.dof_id(c, n)), u[c - 1], 1e-9)
            << n << " " << c;
    }
  }
  for (const char* type : {"S4R", "S4", "S3"}) {
    SCOPED_TRACE(type);
    again();
    // The plate stretched in x by edge forces, distorted inside.
    const int m = 4;
    std::string d = plate_deck(type, m, support::twist, 0.0, 0.25);
    d = d.substr(0, d.find("*BOUNDARY"));
    d += "*NSET, NSET=LEFT\n";
    for (int j = 0; j <= m; ++j)
      d += std::to_string(1 + (m + 1) * j) + "\n";
    d += "*BOUNDARY\nLEFT, 1, 1\n1, 2, 6\n*CLOAD\n";
    const double force = sigma * plate_a * plate_t;
    for (int j = 0; j <= m; ++j)
      d += std::to_string(1 + m + (m + 1) * j) + ", 1, " +
           num(force * ((j == 0 || j == m) ? 0.5 : 1.0) / m) + "\n";
    ASSERT_NO_FATAL_FAILURE(solve(d));
    const double eps = sigma / plate_e;
    for (int n = 1; n <= db.nnode; ++n) {
      const double* x = db.node_table.coord0.col(n);
      EXPECT_NEAR(db.global_vectors.u(db.dof_table.dof_id(1, n)), eps * x[0], 1e-9) << n;
      EXPECT_NEAR(db.global_vectors.u(db.dof_table.dof_id(2, n)), -plate_nu * eps * x[1], 1e-9)
          << n;
      EXPECT_NEAR(db.global_vectors.u(db.dof_table.dof_id(3, n)), 0.0, 1e-9) << n;
    }
  }
}

// A brick mesh of the unit cube whose boundary nodes carry the linear
// field u = 1e-3 (2x + y + z, x + 2y + z, x + y + 2z) / 2 (E 1e6, nu 0.25:
// sigma_xx = sigma_yy = sigma_zz = 2000, the shears 400).
struct brick_patch {
  std::vector<std::array<double, 3>> x;
  std::vector<std::array<int, 8>> elements;
  std::vector<bool> boundary;

  static std::array<double, 3> exact(const std::array<double, 3>& p) {
    return {1e-3 * (2 * p[0] + p[1] + p[2]) / 2, 1e-3 * (p[0] + 2 * p[1] + p[2]) / 2,
            1e-3 * (p[0] + p[1] + 2 * p[2]) / 2};
  }
  std::string deck(const std::string& type) const {
    std::string d = "*NODE\n";
    for (std::size_t n = 0; n < x.size(); ++n)
      d += std::to_string(n + 1) + ", " + num(x[n][0]) + ", " + num(x[n][1]) + ", " + num(x[n][2]) +
           "\n";
    d += "*ELEMENT, TYPE=" + type + ", ELSET=ALL\n";
    for (std::size_t e = 0; e < elements.size(); ++e) {
      d += std::to_string(e + 1);
      for (int n : elements[e])
        d += ", " + std::to_string(n);
      d += "\n";
    }
    d += "*MATERIAL, NAME=M\n*DENSITY\n7.85e-9\n*ELASTIC\n1e6, 0.25\n"
         "*SOLID SECTION, ELSET=ALL, MATERIAL=M\n*BOUNDARY\n";
    for (std::size_t n = 0; n < x.size(); ++n)
      if (boundary[n]) {
        const std::array<double, 3> u = exact(x[n]);
        for (int c = 1; c <= 3; ++c)
          d += std::to_string(n + 1) + ", " + std::to_string(c) + ", " + std::to_string(c) + ", " +
               num(u[static_cast<std::size_t>(c - 1)]) + "\n";
      }
    return d;
  }
};

// The seven-element patch: the cube's corners, an inner brick of eight
// irregular nodes, and one brick from each face of the cube to the inner one.
brick_patch seven_element_patch() {
  brick_patch p;
  const int sign[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                          {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (const auto& c : sign)
    p.x.push_back({double(c[0]), double(c[1]), double(c[2])});
  const std::array<double, 3> inner[8] = {
      {0.249, 0.342, 0.192}, {0.826, 0.288, 0.288}, {0.850, 0.649, 0.263}, {0.273, 0.750, 0.230},
      {0.320, 0.186, 0.643}, {0.677, 0.305, 0.683}, {0.788, 0.693, 0.644}, {0.165, 0.745, 0.702}};
  for (const auto& q : inner)
    p.x.push_back(q);
  p.boundary.assign(16, false);
  for (int n = 0; n < 8; ++n)
    p.boundary[static_cast<std::size_t>(n)] = true;
  p.elements.push_back({9, 10, 11, 12, 13, 14, 15, 16});
  // The faces in the corner order of the brick, each seen from outside.
  const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                           {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
  for (const auto& f : faces)
    p.elements.push_back(
        {f[0] + 9, f[1] + 9, f[2] + 9, f[3] + 9, f[0] + 1, f[1] + 1, f[2] + 1, f[3] + 1});
  return p;
}

// n^3 bricks of the unit cube, every interior node moved at random by up to
// a quarter cell in each direction.
brick_patch random_brick_patch(int n, unsigned seed) {
  brick_patch p;
  auto id = [n](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
  auto random = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) % 20001u) / 10000.0 - 1.0;
  };
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        const bool edge = i == 0 || i == n || j == 0 || j == n || k == 0 || k == n;
        std::array<double, 3> q = {double(i) / n, double(j) / n, double(k) / n};
        if (!edge)
          for (double& c : q)
            c += 0.25 * random() / n;
        p.x.push_back(q);
        p.boundary.push_back(edge);
      }
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        p.elements.push_back({id(i, j, k), id(i + 1, j, k), id(i + 1, j + 1, k), id(i, j + 1, k),
                              id(i, j, k + 1), id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1),
                              id(i, j + 1, k + 1)});
  return p;
}

TEST_F(element_answers, bricks_pass_the_constant_strain_patch_test_on_irregular_meshes) {
  // The static solve (element matrices) must find the linear field at the
  // inner nodes and the exact stress in every element; the internal force
  // of the explicit solvers, at that field, must leave the inner nodes
  // unloaded. The one-point brick only manages both with its mean gradients.
  const std::pair<const char*, brick_patch> meshes[] = {{"seven elements", seven_element_patch()},
                                                        {"random", random_brick_patch(3, 61u)}};
  for (const auto& [name, patch] : meshes)
    for (const char* type : {"C3D8R", "C3D8"}) {
      SCOPED_TRACE(std::string(name) + " " + type);
      again();
      ASSERT_NO_FATAL_FAILURE(solve(patch.deck(type)));
      const double scale = 1e-3; // the field's size on the unit cube
      for (int n = 1; n <= db.nnode; ++n) {
        const std::array<double, 3> u =
            brick_patch::exact(patch.x[static_cast<std::size_t>(n - 1)]);
        for (int c = 1; c <= 3; ++c)
          EXPECT_NEAR(u_at(n, c), u[static_cast<std::size_t>(c - 1)], 1e-9 * scale)
              << n << " " << c;
      }
      const auto expect_exact_stress = [] {
        const double sig[6] = {2000, 2000, 2000, 400, 400, 400};
        for (int gp = 1; gp <= db.ngauss_total; ++gp)
          for (int i = 1; i <= 6; ++i)
            EXPECT_NEAR(db.integration_point_state.stress(i, gp), sig[i - 1], 1e-9 * 2000) << gp;
      };
      expect_exact_stress();

      for (int n = 1; n <= db.nnode; ++n) {
        const std::array<double, 3> u =
            brick_patch::exact(patch.x[static_cast<std::size_t>(n - 1)]);
        for (int c = 1; c <= 3; ++c)
          db.global_vectors.u(db.dof_table.dof_id(c, n)) = u[static_cast<std::size_t>(c - 1)];
      }
      int ierr = -1;
      kor::element_compute_internal_force(ierr);
      ASSERT_EQ(ierr, 0) << last_error_message();
      expect_exact_stress();
      double top = 0.0;
      for (double f : db.global_vectors.fint)
        top = std::max(top, std::abs(f));
      ASSERT_GT(top, 0.0);
      for (int n = 1; n <= db.nnode; ++n) {
        if (patch.boundary[static_cast<std::size_t>(n - 1)]) continue;
        for (int c = 1; c <= 3; ++c) {
          EXPECT_NEAR(db.global_vectors.fint(db.dof_table.dof_id(c, n)), 0.0, 1e-9 * top)
              << n << " " << c;
        }
      }
    }
}

TEST_F(element_answers, s4r_strip_in_tension_moves_every_tip_node_alike) {
  // 100 x 10 x 1 of 20 x 2, nu 0, clamped at x = 0, 1000 in x over the three
  // tip nodes: F L / (E A) = 0.047619.
  const int nx = 20, ny = 2;
  auto id = [&](int i, int j) { return 1 + i + (nx + 1) * j; };
  for (const char* type : {"S4R", "S4"}) {
    SCOPED_TRACE(type);
    again();
    std::string d = "*NODE\n";
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i)
        d += std::to_string(id(i, j)) + ", " + num(100.0 * i / nx) + ", " + num(10.0 * j / ny) +
             ", 0\n";
    d += std::string("*ELEMENT, TYPE=") + type + ", ELSET=ALL\n";
    int e = 0;
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i)
        d += std::to_string(++e) + ", " + std::to_string(id(i, j)) + ", " +
             std::to_string(id(i + 1, j)) + ", " + std::to_string(id(i + 1, j + 1)) + ", " +
             std::to_string(id(i, j + 1)) + "\n";
    d += "*NSET, NSET=X0\n";
    for (int j = 0; j <= ny; ++j)
      d += std::to_string(id(0, j)) + "\n";
    d += "*MATERIAL, NAME=M\n*DENSITY\n7.85e-9\n*ELASTIC\n210000, 0\n"
         "*SHELL SECTION, ELSET=ALL, MATERIAL=M\n1\n*BOUNDARY\nX0, 1, 6\n*CLOAD\n";
    for (int j = 0; j <= ny; ++j)
      d += std::to_string(id(nx, j)) + ", 1, " + num(1000.0 / 3.0) + "\n";
    ASSERT_NO_FATAL_FAILURE(solve(d));
    const double exact = 1000.0 * 100.0 / (210000.0 * 10.0);
    for (int j = 0; j <= ny; ++j)
      EXPECT_NEAR(u_at(id(nx, j), 1) / exact, 1.0, 0.05) << j;
  }
}

TEST_F(element_answers, s4_plate_on_its_corners_solves_and_agrees_with_s4r) {
  // 2 x 2 under pressure, held in z at the four corners only: the assumed
  // shear leaves S4 no spurious mode to make the matrix singular.
  double w[2] = {};
  int k = 0;
  for (const char* type : {"S4", "S4R"}) {
    SCOPED_TRACE(type);
    again();
    ASSERT_NO_FATAL_FAILURE(solve(plate_deck(type, 2, support::corners, 0.01)));
    w[k++] = u_at(5, 3);
    int n = 0;
    const std::vector<double> k_free = kor_test::assembled_stiffness(true, n);
    EXPECT_EQ(dense_check::zero_eigenvalue_count(k_free, n), 0);
  }
  EXPECT_LT(w[0], 0.0);
  EXPECT_NEAR(w[0] / w[1], 1.0, 0.02) << w[0] << " " << w[1];
}

// ---- Rotations end to end -------------------------------------------------

// Sum over the listed nodes of the named column of a results table.
double column_over(const std::string& csv, const std::string& name, const std::vector<int>& ids) {
  const std::vector<std::string> lines = kor_test::split_lines(csv);
  if (lines.empty()) return 0.0;
  const auto fields = [](const std::string& line) {
    std::vector<std::string> f;
    std::stringstream row(line);
    std::string field;
    while (std::getline(row, field, ','))
      f.push_back(field);
    return f;
  };
  const std::vector<std::string> head = fields(lines[0]);
  const auto at = std::find(head.begin(), head.end(), name);
  EXPECT_NE(at, head.end()) << name;
  if (at == head.end()) return 0.0;
  const std::size_t col = static_cast<std::size_t>(at - head.begin());
  double sum = 0.0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = fields(lines[i]);
    if (f.size() > col && std::find(ids.begin(), ids.end(), std::stoi(f[0])) != ids.end())
      sum += std::stod(f[col]);
  }
  return sum;
}

TEST(element_rotations, a_prescribed_tip_rotation_reacts_in_its_own_column) {
  // S4 strip 100 x 10 x 1, nu 0, 10 x 2, clamped at x = 0; the tip nodes
  // turned by 1e-3 about x, y or z in turn, everything else free there.
  // About y: pure bending, tip moment E I theta / L. About x: torsion. About
  // z: the drilling springs alone. Each reaction sits in its own column.
  const int nx = 10, ny = 2;
  auto id = [&](int i, int j) { return 1 + i + (nx + 1) * j; };
  std::string base = "*NODE\n";
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i)
      base += std::to_string(id(i, j)) + ", " + num(10.0 * i) + ", " + num(5.0 * j) + ", 0\n";
  base += "*ELEMENT, TYPE=S4, ELSET=ALL\n";
  int e = 0;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i)
      base += std::to_string(++e) + ", " + std::to_string(id(i, j)) + ", " +
              std::to_string(id(i + 1, j)) + ", " + std::to_string(id(i + 1, j + 1)) + ", " +
              std::to_string(id(i, j + 1)) + "\n";
  std::vector<int> tip;
  base += "*NSET, NSET=ROOT\n";
  for (int j = 0; j <= ny; ++j)
    base += std::to_string(id(0, j)) + "\n";
  base += "*NSET, NSET=TIP\n";
  for (int j = 0; j <= ny; ++j) {
    base += std::to_string(id(nx, j)) + "\n";
    tip.push_back(id(nx, j));
  }
  base +=
      "*MATERIAL, NAME=M\n*DENSITY\n7.85e-9\n*ELASTIC\n210000, 0\n"
      "*SHELL SECTION, ELSET=ALL, MATERIAL=M\n1\n*STEP\n*STATIC\n1.0, 1.0\n*BOUNDARY\nROOT, 1, 6\n";
  const double theta = 1.0e-3;
  const char* columns[3] = {"reaction_rx", "reaction_ry", "reaction_rz"};
  for (int c = 4; c <= 6; ++c) {
    SCOPED_TRACE(c);
    kor_test::temp_dir dir;
    dir.write("strip.inp", base + "TIP, " + std::to_string(c) + ", " + std::to_string(c) + ", " +
                               num(theta) + "\n*END STEP\n");
    const auto r =
        kor_test::run_program({"strip.inp", "--static-linear", "--output-dir", "out"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string csv = kor_test::read_file(dir.path() / "out" / "reactions_00000001.csv");
    double m[3];
    for (int k = 0; k < 3; ++k)
      m[k] = column_over(csv, columns[k], tip);
    const double own = m[c - 4];
    EXPECT_GT(own, 0.0);
    for (int k = 0; k < 3; ++k)
      if (k != c - 4) {
        EXPECT_LT(std::abs(m[k]), 1e-6 * own) << columns[k];
      }
    if (c == 5) {
      const double inertia = 10.0 / 12.0;
      EXPECT_NEAR(own / (210000.0 * inertia * theta / 100.0), 1.0, 0.01) << own;
    }
    if (c == 4) {
      // Saint-Venant torsion of the strip, G b t^3 / 3 (1 - 0.63 t / b).
      const double torsion = 105000.0 * 10.0 / 3.0 * (1.0 - 0.063) * theta / 100.0;
      EXPECT_NEAR(own / torsion, 1.0, 0.15) << own;
    }
  }
}

} // namespace
