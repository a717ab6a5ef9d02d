// Penalty constraint forces and springs and dashpots to ground.
#include "boundary_model.hpp"

namespace {

using namespace kor_test;

// Two C3D4 corners tied: nodes ids 1..4 of one tetrahedron, set PAIR = {2, 3}.
bmodel tet_model() {
  // Ids equal rows in this model, so a node id in a constraint and the node argument of eq() are
  // the same number here.
  bmodel m;
  m.nodes = {{1, 0, 0, 0}, {2, 1, 0, 0}, {3, 0, 1, 0}, {4, 0, 0, 1}};
  m.elems = {{1, "C3D4", {1, 2, 3, 4}}};
  m.nsets = {{"PAIR", {2, 3}}};
  m.amps = {{{0.0, 0.5}, {1.0, 0.5}}};
  return m;
}

// An ASSERT in a helper leaves just the helper, so a calling test goes on after a mismatch.
void mpc_pass(int expected = 0) {
  int ierr = 0;
  kor::boundary_apply_mpc_forces(ierr);
  ASSERT_EQ(ierr, expected) << last_error_message();
}

class boundary_constraints : public boundary_fixture {};

TEST_F(boundary_constraints, two_node_penalty_gives_equal_opposite_penalty_times_violation) {
  struct row {
    double ua, ub, rhs, penalty;
  };
  // The second row has violation 0.5 - 0.2 - 0.1 = 0.2, which at penalty 10 gives -2 on node 2 and
  // +2 on node 3.
  const row rows[] = {{0.002, 0.0, 0.0, 1000.0}, // the -2 / +2 case
                      {0.5, 0.2, 0.1, 10.0},
                      {0.3, 0.3, 0.0, 1e12}, // satisfied: no force
                      {0.7, 0.0, 0.0, 0.0}};
  for (const auto& r : rows) {
    build(tet_model());
    set_mpc({{{r.rhs, r.penalty}, {{2, 1, 1.0}, {3, 1, -1.0}}}});
    auto& gv = kor::db.global_vectors;
    gv.u(eq(1, 2)) = r.ua;
    gv.u(eq(1, 3)) = r.ub;
    gv.fext.fill(1.0); // the pass adds to what is there
    mpc_pass();
    const double violation = r.ua - r.ub - r.rhs;
    // The tolerance grows with the penalty, because rounding in the violation is multiplied by it.
    EXPECT_NEAR(gv.fext(eq(1, 2)) - 1.0, -r.penalty * violation, 1e-9 * (1 + r.penalty));
    EXPECT_NEAR(gv.fext(eq(1, 3)) - 1.0, r.penalty * violation, 1e-9 * (1 + r.penalty));
    EXPECT_EQ(gv.fext(eq(1, 2)) + gv.fext(eq(1, 3)), 2.0);
    // No y component takes part, so the four nodes keep their starting 1.0 and sum to 4.
    EXPECT_EQ(total_force(2), 4.0);
  }
}

TEST_F(boundary_constraints, force_is_minus_gradient_of_penalty_energy) {
  build(tet_model());
  // 2 u(2,x) - 3 u(4,z) + u(1,y) = 0.1, penalty 50.
  set_mpc({{{0.1, 50.0}, {{2, 1, 2.0}, {4, 3, -3.0}, {1, 2, 1.0}}}});
  auto& gv = kor::db.global_vectors;
  gv.u(eq(1, 2)) = 0.3;
  gv.u(eq(3, 4)) = 0.05;
  gv.u(eq(2, 1)) = -0.2;
  // r = 0.6 - 0.15 - 0.2 - 0.1 = 0.15. The energy is 25 r^2, so the forces are -50 r times the
  // coefficients: -15, 22.5 and -7.5. Terms list node before component, while eq() takes the
  // component first.
  const double r = 2 * 0.3 - 3 * 0.05 - 0.2 - 0.1;
  mpc_pass();
  EXPECT_NEAR(gv.fext(eq(1, 2)), -50.0 * 2.0 * r, 1e-12);
  EXPECT_NEAR(gv.fext(eq(3, 4)), -50.0 * -3.0 * r, 1e-12);
  EXPECT_NEAR(gv.fext(eq(2, 1)), -50.0 * 1.0 * r, 1e-12);
}

TEST_F(boundary_constraints, missing_components_empty_equations_and_failures) {
  build(tet_model());
  auto& gv = kor::db.global_vectors;
  gv.u(eq(1, 2)) = 0.01;
  // A rotation of a solid node neither counts nor receives; an empty equation adds nothing.
  set_mpc({{{0.0, 100.0}, {{2, 1, 1.0}, {3, 5, -1.0}}}, {{0.0, 100.0}, {}}});
  kor::db.mpc_table.mpc_start(2) = 1;
  mpc_pass();
  // Just the node 2 term counts, so the violation is 0.01 and the force is -100 * 0.01.
  EXPECT_NEAR(gv.fext(eq(1, 2)), -1.0, 1e-15);
  EXPECT_EQ(total_force(1), gv.fext(eq(1, 2)));

  struct row {
    int start, node, dof;
    const char* message;
  };
  // The term table holds two entries, so start 0 lies before it and start 2 with two terms runs
  // one past its end.
  const row rows[] = {{0, 3, 1, "MPC equation term range is invalid"},
                      {2, 3, 1, "MPC equation term range is invalid"},
                      {1, 99, 1, "MPC force references unknown node"},
                      {1, 3, 7, "MPC force dof is outside 1..6"}};
  for (const auto& r : rows) {
    // The first term is valid and node 2 still has u = 0.01, so adding forces before the whole
    // equation is checked would leave a nonzero total.
    set_mpc({{{0.0, 100.0}, {{2, 1, 1.0}, {r.node, r.dof, -1.0}}}});
    kor::db.mpc_table.mpc_start(1) = r.start;
    gv.fext.fill(0.0);
    mpc_pass(kor::kor_err_input);
    EXPECT_EQ(last_error_message(), r.message);
    EXPECT_EQ(total_force(1), 0.0) << "a failing equation adds nothing";
  }
}

TEST_F(boundary_constraints, springs_and_dashpots_to_ground) {
  build(tet_model());
  int ierr = 0;
  kor::database_allocate_robin(2, ierr);
  ASSERT_EQ(ierr, 0);
  auto& rt = kor::db.robin_table;
  // Spring k = 100 against 0.01 with amplitude 0.5, on node 2 x.
  rt.robin_target(1) = std::string("2");
  rt.robin_dof(1) = 1;
  rt.robin_stiffness(1) = 100.0;
  rt.robin_reference(1) = 0.01;
  rt.robin_amp(1) = 1;
  // Dashpot c = 4 without amplitude on every member of PAIR, z.
  rt.robin_target(2) = "PAIR";
  rt.robin_dof(2) = 3;
  rt.robin_damping(2) = 4.0;
  auto& gv = kor::db.global_vectors;
  gv.u(eq(1, 2)) = 0.03;
  gv.v(eq(3, 2)) = 0.5;
  gv.v(eq(3, 3)) = -1.0;
  gv.vhalf.fill(9.0);             // the dashpot reads the full-step velocity
  kor::control.load_factor = 7.0; // and neither follows the load factor
  kor::boundary_apply_robin_forces(0.3, ierr);
  ASSERT_EQ(ierr, 0);
  // The amplitude scales the whole spring force: -0.5 * 100 * (0.03 - 0.01) = -1. Scaling the
  // reference alone would give -2.5.
  EXPECT_NEAR(gv.fext(eq(1, 2)), -1.0, 1e-14);
  EXPECT_DOUBLE_EQ(gv.fext(eq(3, 2)), -2.0);
  EXPECT_DOUBLE_EQ(gv.fext(eq(3, 3)), 4.0);
  EXPECT_EQ(total_force(2), 0.0);

  rt.robin_dof(2) = 0;
  kor::boundary_apply_robin_forces(0.3, ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(last_error_message(), "Robin dof is outside 1..6");
  // The component is still 0 here, so the node message shows that the target is resolved before
  // the component is checked.
  rt.robin_target(2) = std::string("9");
  kor::boundary_apply_robin_forces(0.3, ierr);
  EXPECT_EQ(last_error_message(), "Robin references unknown node");
}

TEST_F(boundary_constraints, empty_tables_leave_fext_and_missing_fext_fails) {
  build(tet_model());
  auto& fext = kor::db.global_vectors.fext;
  fext.fill(2.0);
  int ierr = 0;
  kor::boundary_apply_mpc_forces(ierr);
  EXPECT_EQ(ierr, 0);
  kor::boundary_apply_robin_forces(0.0, ierr);
  EXPECT_EQ(ierr, 0);
  for (double f : fext)
    EXPECT_EQ(f, 2.0);
  // The tables are still empty, so the vector has to be checked before a pass may return early for
  // having no items.
  fext.release();
  kor::boundary_apply_mpc_forces(ierr);
  EXPECT_EQ(ierr, kor::kor_err_internal);
  kor::boundary_apply_robin_forces(0.0, ierr);
  EXPECT_EQ(ierr, kor::kor_err_internal);
  EXPECT_EQ(last_error_message(), "external force vector is not allocated");
}

} // namespace
