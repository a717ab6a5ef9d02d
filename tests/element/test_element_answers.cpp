// Element answers through the whole static run, each against its closed
// form: the one-point brick and shell free of hourglass patterns, the
// triangle and the quadrilaterals in constant twist and under pressure, the
// fully integrated quadrilateral free of spurious modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "api/kor_api.hpp"
#include "base/kor_control.hpp"
#include <cstdlib>
#include "api/kor_api_implicit.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using kor::db;
using kor_test::last_error_message;

std::string num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.12g", v);
  return b;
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

enum class support { twist, simple, clamped, corners };

// m x m cells on [0, a]^2; S3 splits each cell by its diagonal. Node id
// 1 + i + (m + 1) j. Sets: ALL (elements), EDGE (boundary nodes).
std::string plate_deck(const std::string& type, int m, support s, double q, double skew = 0.0) {
  auto id = [m](int i, int j) { return 1 + i + (m + 1) * j; };
  std::string d = "*NODE\n";
  for (int j = 0; j <= m; ++j)
    for (int i = 0; i <= m; ++i) {
      // Interior nodes moved by a smooth distortion of amplitude skew.
      const bool inner = i > 0 && i < m && j > 0 && j < m;
      const double dx = inner ? skew * std::sin(1.7 * i + 0.9 * j) : 0.0;
      const double dy = inner ? skew * std::cos(1.3 * i - 2.1 * j) : 0.0;
      d += std::to_string(id(i, j)) + ", " + num(plate_a * (i + dx) / m) + ", " +
           num(plate_a * (j + dy) / m) + ", 0\n";
    }
  d += "*ELEMENT, TYPE=" + type + ", ELSET=ALL\n";
  int e = 0;
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i) {
      const int n1 = id(i, j), n2 = id(i + 1, j), n3 = id(i + 1, j + 1), n4 = id(i, j + 1);
      if (type == "S3") {
        d += std::to_string(++e) + ", " + std::to_string(n1) + ", " + std::to_string(n2) + ", " +
             std::to_string(n3) + "\n";
        d += std::to_string(++e) + ", " + std::to_string(n1) + ", " + std::to_string(n3) + ", " +
             std::to_string(n4) + "\n";
      } else {
        d += std::to_string(++e) + ", " + std::to_string(n1) + ", " + std::to_string(n2) + ", " +
             std::to_string(n3) + ", " + std::to_string(n4) + "\n";
      }
    }
  d += "*NSET, NSET=EDGE\n";
  for (int j = 0; j <= m; ++j)
    for (int i = 0; i <= m; ++i)
      if (i == 0 || i == m || j == 0 || j == m) d += std::to_string(id(i, j)) + "\n";
  d += "*MATERIAL, NAME=M\n*DENSITY\n7.85e-9\n*ELASTIC\n" + num(plate_e) + ", " + num(plate_nu) +
       "\n*SHELL SECTION, ELSET=ALL, MATERIAL=M\n" + num(plate_t) + "\n*BOUNDARY\n";
  const std::string c1 = std::to_string(id(0, 0)), c2 = std::to_string(id(m, 0)),
                    c3 = std::to_string(id(m, m)), c4 = std::to_string(id(0, m));
  switch (s) {
  case support::twist:
    d += c1 + ", 1, 3\n" + c2 + ", 2, 3\n" + c4 + ", 3, 3\n";
    break;
  case support::simple:
    d += "EDGE, 3, 3\n" + c1 + ", 1, 2\n" + c2 + ", 2, 2\n";
    break;
  case support::clamped:
    d += "EDGE, 1, 6\n";
    break;
  case support::corners:
    d += c1 + ", 1, 3\n" + c2 + ", 2, 3\n" + c3 + ", 3, 3\n" + c4 + ", 3, 3\n";
    break;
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
};

void PrintTo(const plate_case& c, std::ostream* os) {
  *os << c.type << " " << c.m << "x" << c.m << " " << c.what;
}

// Twist: w = P a^2 / (2 D (1 - nu)) under a unit corner load. Pressure
// q = 0.01: Kirchhoff centre deflections 0.00406235 and 0.00126532 q a^4 / D.
const double twist_exact = 1.0 * plate_a * plate_a / (2.0 * plate_d * (1.0 - plate_nu));
const double simple_exact = 0.00406235 * 0.01 * std::pow(plate_a, 4) / plate_d;
const double clamped_exact = 0.00126532 * 0.01 * std::pow(plate_a, 4) / plate_d;

TEST_F(element_answers, plates_meet_the_kirchhoff_solutions) {
  const plate_case cases[] = {
      {"S4R", 1, support::twist, twist_exact, 0.01, 0.0, "twist"},
      {"S4R", 2, support::twist, twist_exact, 0.01, 0.0, "twist"},
      {"S4", 1, support::twist, twist_exact, 0.01, 0.0, "twist"},
      // The triangle's stabilised shear lets the point load shear it a
      // little: within 8 % on 2 x 2, falling with refinement.
      {"S3", 2, support::twist, twist_exact, 0.08, 0.0, "twist"},
      {"S3", 4, support::twist, twist_exact, 0.045, 0.0, "twist"},
      {"S4R", 4, support::twist, twist_exact, 0.01, 0.25, "twist, distorted"},
      {"S3", 4, support::twist, twist_exact, 0.045, 0.25, "twist, distorted"},
      {"S4", 4, support::twist, twist_exact, 0.01, 0.25, "twist, distorted"},
      {"S4R", 8, support::simple, simple_exact, 0.02, 0.0, "simply supported"},
      {"S4", 8, support::simple, simple_exact, 0.02, 0.0, "simply supported"},
      {"S3", 8, support::simple, simple_exact, 0.05, 0.0, "simply supported"},
      {"S4R", 8, support::clamped, clamped_exact, 0.02, 0.0, "clamped"},
      {"S4", 8, support::clamped, clamped_exact, 0.02, 0.0, "clamped"},
      {"S3", 8, support::clamped, clamped_exact, 0.05, 0.0, "clamped"},
  };
  for (const plate_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    again();
    ASSERT_NO_FATAL_FAILURE(solve(plate_deck(c.type, c.m, c.s, 0.01, c.skew)));
    const int probe = c.s == support::twist ? (c.m + 1) * (c.m + 1) : 1 + c.m / 2 + (c.m + 1) * (c.m / 2);
    const double w = std::abs(u_at(probe, 3));
    EXPECT_NEAR(w / c.exact, 1.0, c.tolerance) << w << " against " << c.exact;
  }
}

} // namespace
