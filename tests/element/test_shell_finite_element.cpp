// The finite-rotation S4 element: nodal directors, internal force and
// consistent tangent against mechanics (rigid-body motions, the reference
// state, central differences of the force) and the messages of its set-up.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/kor_control.hpp"
#include "element/kor_element_internal.hpp"
#include "element/kor_shell_finite_element.hpp"
#include "element/kor_shell_finite_tangent.hpp"
#include "element/kor_shell_rotation.hpp"
#include "element/kor_shell_section.hpp"
#include "shell_model_fixture.hpp"

namespace {

using kor::db;
using kor::shell_finite_detail::shell4_element_arrays;
using shell_fixture::shell_elem;

constexpr double pi = 3.141592653589793;

// A fresh finite-strain model; the run controls at their defaults.
struct finite_s4 : ::testing::Test {
  void SetUp() override {
    kor::control_set_defaults();
    kor::control.shell_finite_strain_requested = true;
  }
  void TearDown() override {
    int ierr = 0;
    kor::element_state_commit_trial(ierr);
    kor::control_set_defaults();
  }
};

// One square of side 2 in the xy plane, nodes counter-clockwise.
void one_square() {
  shell_fixture::build({{0.0, 0.0}, {2.0, 0.0}, {2.0, 2.0}, {0.0, 2.0}}, {{"S4", {1, 2, 3, 4}}});
}

int eq(int node, int c) {
  return db.dof_table.dof_id(c, node);
}

std::vector<double> fint_copy() {
  const auto& f = db.global_vectors.fint;
  return {f.data(), f.data() + f.size()};
}

void internal_force() {
  int ierr = -1;
  kor::element_compute_internal_force(ierr, 0.0);
  ASSERT_EQ(ierr, 0) << element_fixture::last_message();
}

void stiffness(int elem, kor::array1<int>& dofs, kor::array2<double>& ke) {
  dofs.allocate(24, 0);
  ke.allocate(24, 24, 0.0);
  int n = 0;
  int ierr = -1;
  kor::shell4_finite_stiffness(elem, dofs, n, ke, ierr);
  ASSERT_EQ(ierr, 0) << element_fixture::last_message();
  ASSERT_EQ(n, 24);
}

void begin_trial() {
  int ierr = -1;
  kor::element_state_begin_trial(ierr);
  ASSERT_EQ(ierr, 0) << element_fixture::last_message();
}

double norm(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v)
    s += x * x;
  return std::sqrt(s);
}

// ---- Consistency ----------------------------------------------------------

// In the open trial at the present u: K delta against the central difference
// of fint along delta, the trial restored before each evaluation as the
// solvers do, so that the rotations move along the rotation vector since the
// trial began.
void expect_tangent_is_force_derivative() {
  ASSERT_NO_FATAL_FAILURE(internal_force());
  kor::array1<int> dofs;
  kor::array2<double> ke;
  ASSERT_NO_FATAL_FAILURE(stiffness(1, dofs, ke));
  const int ndof = db.ndof;
  std::vector<double> u0(db.global_vectors.u.data(), db.global_vectors.u.data() + ndof);
  std::vector<double> delta(ndof);
  for (int i = 0; i < ndof; ++i)
    delta[i] = std::sin(1.7 * i + 0.3);
  const double h = 1.0e-6;
  std::vector<double> fp, fm;
  for (const double sgn : {1.0, -1.0}) {
    int ierr = -1;
    kor::element_state_restore_trial(ierr);
    ASSERT_EQ(ierr, 0);
    for (int i = 0; i < ndof; ++i)
      db.global_vectors.u(i + 1) = u0[i] + sgn * h * delta[i];
    ASSERT_NO_FATAL_FAILURE(internal_force());
    (sgn > 0 ? fp : fm) = fint_copy();
  }
  std::vector<double> kd(ndof, 0.0), diff(ndof);
  for (int i = 1; i <= 24; ++i)
    for (int j = 1; j <= 24; ++j)
      kd[dofs(i) - 1] += ke(i, j) * delta[dofs(j) - 1];
  for (int i = 0; i < ndof; ++i)
    diff[i] = kd[i] - (fp[i] - fm[i]) / (2.0 * h);
  EXPECT_LT(norm(diff), 1.0e-6 * norm(kd)) << "|K d| = " << norm(kd);
}

// A warped, non-square element so that no term vanishes by symmetry, at a
// committed deformed state.
void committed_deformed_element() {
  shell_fixture::build({{0.0, 0.0}, {2.2, 0.1}, {2.0, 1.9}, {-0.2, 2.1}}, {{"S4", {1, 2, 3, 4}}});
  db.node_table.coord0(3, 3) = 0.15;
  ASSERT_NO_FATAL_FAILURE(shell_fixture::ensure_state());
  const std::vector<std::array<double, 6>> deformed{{0.0, 0.0, 0.0, 0.05, -0.1, 0.02},
                                                    {0.1, 0.02, 0.3, 0.2, -0.35, 0.05},
                                                    {0.05, 0.12, 0.45, 0.3, -0.25, -0.04},
                                                    {-0.03, 0.05, 0.1, 0.15, -0.05, 0.01}};
  ASSERT_NO_FATAL_FAILURE(begin_trial());
  for (int n = 1; n <= 4; ++n)
    shell_fixture::set_u(n, deformed[n - 1]);
  ASSERT_NO_FATAL_FAILURE(internal_force());
  int ierr = -1;
  kor::element_state_commit_trial(ierr);
  ASSERT_EQ(ierr, 0);
  ASSERT_NO_FATAL_FAILURE(begin_trial());
}

TEST_F(finite_s4, tangent_is_the_derivative_of_the_force) {
  for (const bool locking : {false, true})
    for (const bool far_into_trial : {false, true}) {
      SCOPED_TRACE(std::string(locking ? "membrane locking" : "plain") +
                   (far_into_trial ? ", rotations of about 1.5 rad into the trial"
                                   : ", at the start of a trial"));
      kor::control.shell_membrane_locking_control = locking;
      ASSERT_NO_FATAL_FAILURE(committed_deformed_element());
      if (far_into_trial) {
        // Each node turned by about 1.5 rad about its own axis since the
        // trial began, the element stretched and bent.
        const std::vector<std::array<double, 6>> more{{0.0, 0.0, 0.0, 0.9, -1.1, 0.4},
                                                      {0.05, 0.0, 0.2, -0.6, -1.3, 0.2},
                                                      {0.1, 0.05, 0.3, 1.2, 0.5, -0.7},
                                                      {0.0, 0.02, 0.1, 0.3, 1.4, 0.3}};
        for (int n = 1; n <= 4; ++n)
          for (int c = 1; c <= 6; ++c)
            db.global_vectors.u(eq(n, c)) += more[n - 1][c - 1];
      }
      ASSERT_NO_FATAL_FAILURE(expect_tangent_is_force_derivative());
    }
}

} // namespace
