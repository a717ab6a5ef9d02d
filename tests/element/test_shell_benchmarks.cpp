// The classical shell obstacle course: Scordelis-Lo roof, pinched
// hemisphere, twisted beam and pinched cylinder against their reference
// answers on coarse meshes (and on fine ones in a slow test), and the
// answers' independence of the drilling factor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "api/kor_api.hpp"
#include "api/kor_api_implicit.hpp"
#include "base/kor_control.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "shell_benchmark_decks.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using kor::db;

class shell_benchmarks : public kor_test::facade_session {
protected:
  // The answer of p divided by its reference; NaN when the run fails.
  double ratio(const shell_bench::problem& p, double drilling = -1.0) {
    TearDown();
    SetUp();
    dir_.write("deck.inp", p.deck);
    int ierr = -1;
    ::testing::internal::CaptureStdout();
    kor::kor_read_inp("deck.inp", ierr);
    if (ierr == 0) kor::kor_build_model(ierr);
    if (drilling >= 0.0) kor::control.shell_drilling_stiffness_factor = drilling;
    if (solver_ > 0) kor::control.linear_solver_method = solver_;
    int iter = 0;
    double res = 0.0;
    if (ierr == 0)
      kor::kor_solve_static_linear(std::max(20000, 50 * db.ndof), 1e-12, iter, res, ierr);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ierr, 0) << kor_test::last_error_message();
    if (ierr != 0) return std::nan("");
    const int n = kor::database_find_node(p.node);
    EXPECT_GT(n, 0) << p.node;
    const int eq = n > 0 ? db.dof_table.dof_id(p.component, n) : 0;
    EXPECT_GT(eq, 0);
    if (eq <= 0) return std::nan("");
    return p.sign * db.global_vectors.u(eq) / p.reference;
  }
  // The displacements of deck on the direct solver; empty when the run fails.
  std::vector<double> displacements(const std::string& deck) {
    TearDown();
    SetUp();
    dir_.write("deck.inp", deck);
    int ierr = -1;
    ::testing::internal::CaptureStdout();
    kor::kor_read_inp("deck.inp", ierr);
    if (ierr == 0) kor::kor_build_model(ierr);
    kor::control.linear_solver_method = kor::lsolver_dense;
    int iter = 0;
    double res = 0.0;
    if (ierr == 0) kor::kor_solve_static_linear(50 * db.ndof, 1e-12, iter, res, ierr);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ierr, 0) << kor_test::last_error_message();
    if (ierr != 0) return {};
    return db.global_vectors.u.vec();
  }
  int solver_ = 0; // a linear solver chosen for every run, 0 the default
};

// deck with the node order of every even-numbered element reversed (its
// normal turned over): corners 1, 4, 3, 2 (1, 3, 2 of a triangle) and the
// mid-sides with them, 8, 7, 6, 5 of S8 and 6, 5, 4 of S6.
std::string reverse_even_elements(const std::string& deck) {
  std::istringstream in(deck);
  std::string out, line;
  bool elements = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '*') elements = line.rfind("*ELEMENT", 0) == 0;
    std::vector<std::string> f;
    if (elements && line[0] != '*') {
      std::istringstream row(line);
      for (std::string field; std::getline(row, field, ',');) f.push_back(field);
    }
    if (f.size() < 4 || std::stoi(f[0]) % 2 != 0) {
      out += line + "\n";
      continue;
    }
    std::vector<std::string> r = f;
    if (f.size() == 4) {
      r = {f[0], f[1], f[3], f[2]};
    } else if (f.size() == 7) {
      r = {f[0], f[1], f[3], f[2], f[6], f[5], f[4]};
    } else {
      r = {f[0], f[1], f[4], f[3], f[2]};
      if (f.size() == 9) r.insert(r.end(), {f[8], f[7], f[6], f[5]});
    }
    for (std::size_t k = 0; k < r.size(); ++k) out += (k == 0 ? "" : ",") + r[k];
    out += "\n";
  }
  return out;
}

struct benchmark_case {
  const char* name;
  shell_bench::problem problem;
  double tol = 0.02;
};

TEST_F(shell_benchmarks, curved_shells_meet_their_references_on_coarse_meshes) {
  // 16 x 16: the roof (a shallow cylinder, membrane and bending together)
  // and the hemisphere (inextensional bending of a doubly curved shell,
  // where a drilling term that holds the nodes' whole rotation about each
  // element's normal locks).
  const benchmark_case cases[] = {
      {"roof S4", shell_bench::scordelis_lo("S4", 16)},
      {"roof S4R", shell_bench::scordelis_lo("S4R", 16)},
      {"roof S8", shell_bench::scordelis_lo("S8", 16)},
      {"hemisphere S4", shell_bench::pinched_hemisphere("S4", 16)},
      {"hemisphere S4R", shell_bench::pinched_hemisphere("S4R", 16)},
      // The quadratic elements from 4 x 4, where each element spans 10
      // degrees of the roof and its mid-side nodes stand off its plane by
      // the sagitta; S6 on both diagonals of the cells.
      {"roof S8 4 x 4", shell_bench::scordelis_lo("S8", 4)},
      {"roof S8 8 x 8", shell_bench::scordelis_lo("S8", 8), 0.01},
      {"roof S6 4 x 4", shell_bench::scordelis_lo("S6", 4)},
      {"roof S6 4 x 4 other diagonal", shell_bench::scordelis_lo("S6", 4, true), 0.05},
      {"roof S6 8 x 8", shell_bench::scordelis_lo("S6", 8), 0.01},
      {"roof S6 8 x 8 other diagonal", shell_bench::scordelis_lo("S6", 8, true), 0.015},
      {"roof S6 16 x 16", shell_bench::scordelis_lo("S6", 16), 0.005},
  };
  for (const benchmark_case& c : cases)
    EXPECT_NEAR(ratio(c.problem), 1.0, c.tol) << c.name;
}

TEST_F(shell_benchmarks, turning_half_the_elements_over_changes_no_displacement) {
  // The roof with every other element's node order reversed: each element's
  // normal, the smooth nodal normals it meets and its nodal axes turn over
  // with it, and the displacements stay the same to round-off.
  for (const char* type : {"S3", "S4", "S4R", "S6", "S8"}) {
    SCOPED_TRACE(type);
    const std::string deck = shell_bench::scordelis_lo(type, 4).deck;
    const std::string turned = reverse_even_elements(deck);
    ASSERT_NE(turned, deck);
    const std::vector<double> a = displacements(deck), b = displacements(turned);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    double umax = 0.0;
    for (double v : a) umax = std::max(umax, std::fabs(v));
    ASSERT_GT(umax, 0.0);
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(b[i], a[i], 1e-9 * umax) << i;
  }
}

TEST_F(shell_benchmarks, twisted_beam_meets_its_references_from_the_coarsest_mesh) {
  // Every element warped, neighbours at a few degrees: a flat projection
  // strains rigid motions and locks, a node free to give its elements
  // different bending rotations folds. Within 5 % at 2 x 12, 2 % at 4 x 24,
  // in-plane and out-of-plane, and the flat triangles converge too.
  struct twist_case {
    const char* type;
    int m;
    double tol;
  };
  for (const twist_case& c : {twist_case{"S4", 2, 0.05}, twist_case{"S4R", 2, 0.05},
                              twist_case{"S4", 4, 0.02}, twist_case{"S4R", 4, 0.02},
                              twist_case{"S3", 8, 0.03}})
    for (const bool in_plane : {true, false})
      EXPECT_NEAR(ratio(shell_bench::twisted_beam(c.type, c.m, 6 * c.m, in_plane)), 1.0, c.tol)
          << c.type << " " << c.m << " x " << 6 * c.m << (in_plane ? " in-plane" : " out-of-plane");
}

TEST_F(shell_benchmarks, answers_hardly_depend_on_the_drilling_factor) {
  // Four decades of the factor move the hemisphere, the roof and the
  // twisted beam by less than 1 %, and the roof stays within 2 % of its
  // reference.
  for (const char* type : {"S4", "S4R", "S3"}) {
    SCOPED_TRACE(type);
    const shell_bench::problem cases[] = {shell_bench::pinched_hemisphere(type, 16),
                                          shell_bench::scordelis_lo(type, 16),
                                          shell_bench::twisted_beam(type, 4, 24, false)};
    for (const shell_bench::problem& p : cases) {
      const double stiff = ratio(p, 1e-2), soft = ratio(p, 1e-6);
      EXPECT_NEAR(soft / stiff, 1.0, 0.01) << stiff << " " << soft;
    }
    if (std::string(type) != "S3") {
      for (const double factor : {1e-2, 1e-6}) {
        EXPECT_NEAR(ratio(shell_bench::scordelis_lo(type, 16), factor), 1.0, 0.02) << factor;
      }
    }
  }
}

// The fine meshes: a test of their own (ctest "shell_benchmarks_fine",
// label slow), on the direct solver.
TEST_F(shell_benchmarks, DISABLED_fine_meshes_stay_at_their_references) {
  solver_ = kor::lsolver_dense;
  const benchmark_case cases[] = {
      {"roof S4 64", shell_bench::scordelis_lo("S4", 64)},
      {"roof S4R 64", shell_bench::scordelis_lo("S4R", 64)},
      {"roof S8 32", shell_bench::scordelis_lo("S8", 32)},
      {"cylinder S4 32", shell_bench::pinched_cylinder("S4", 32)},
      {"cylinder S4R 32", shell_bench::pinched_cylinder("S4R", 32)},
      {"cylinder S8 32", shell_bench::pinched_cylinder("S8", 32)},
      {"twisted S4 16 x 96 in-plane", shell_bench::twisted_beam("S4", 16, 96, true)},
      {"twisted S4 16 x 96 out-of-plane", shell_bench::twisted_beam("S4", 16, 96, false)},
      {"twisted S4R 16 x 96 in-plane", shell_bench::twisted_beam("S4R", 16, 96, true)},
      {"twisted S4R 16 x 96 out-of-plane", shell_bench::twisted_beam("S4R", 16, 96, false)},
  };
  for (const benchmark_case& c : cases)
    EXPECT_NEAR(ratio(c.problem), 1.0, c.tol) << c.name;
}

} // namespace
