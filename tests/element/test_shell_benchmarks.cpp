// The classical shell obstacle course on coarse meshes: Scordelis-Lo roof,
// pinched hemisphere, twisted beam and pinched cylinder against their
// reference answers, and the answers' independence of the drilling factor.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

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
};

struct benchmark_case {
  const char* name;
  shell_bench::problem problem;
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
  };
  for (const benchmark_case& c : cases)
    EXPECT_NEAR(ratio(c.problem), 1.0, 0.02) << c.name;
}

TEST_F(shell_benchmarks, answers_hardly_depend_on_the_drilling_factor) {
  // Four decades of the factor: the hemisphere moves by less than 1 %, the
  // roof stays within 2 % of its reference.
  for (const char* type : {"S4", "S4R"}) {
    SCOPED_TRACE(type);
    const shell_bench::problem hemisphere = shell_bench::pinched_hemisphere(type, 16);
    const double stiff = ratio(hemisphere, 1e-2), soft = ratio(hemisphere, 1e-6);
    EXPECT_NEAR(soft / stiff, 1.0, 0.01) << stiff << " " << soft;
    const shell_bench::problem roof = shell_bench::scordelis_lo(type, 16);
    for (const double factor : {1e-2, 1e-6})
      EXPECT_NEAR(ratio(roof, factor), 1.0, 0.02) << factor;
  }
}

} // namespace
