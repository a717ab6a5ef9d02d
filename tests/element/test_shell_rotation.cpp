#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "element/kor_shell_rotation.hpp"
#include "element_model_fixture.hpp"

namespace {

using namespace element_fixture;

class shell_rotation : public ::testing::Test {
protected:
  void TearDown() override {
    int ierr = 0;
    kor::shell_rotation_commit_trial(ierr);
    clear_all();
  }
};

void expect_identity(const kor::array2<double>& q) {
  ASSERT_EQ(q.nrow(), 4u);
  for (std::size_t n = 1; n <= q.ncol(); ++n) {
    EXPECT_EQ(q(1, n), 1.0);
    EXPECT_EQ(q(2, n), 0.0);
    EXPECT_EQ(q(3, n), 0.0);
    EXPECT_EQ(q(4, n), 0.0);
  }
}

TEST_F(shell_rotation, ensure_creates_identity_quaternions_once_per_node) {
  make_model(5, 0, 0, 0);
  int ierr = -1;
  kor::shell_rotation_ensure(ierr);
  ASSERT_EQ(ierr, 0);
  const kor::shell_rotation_state& rs = db.shell_rotation_state;
  EXPECT_EQ(rs.shell_rotation_committed.ncol(), 5u);
  expect_identity(rs.shell_rotation_committed);
  expect_identity(rs.shell_rotation_trial);
  EXPECT_TRUE(kor::shell_rotation_is_available());
  db.shell_rotation_state.shell_rotation_trial(2, 3) = 0.5;
  kor::shell_rotation_ensure(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(rs.shell_rotation_trial(2, 3), 0.5);
}

TEST_F(shell_rotation, model_without_nodes_needs_no_arrays) {
  make_model(0, 0, 0, 0);
  int ierr = -1;
  kor::shell_rotation_ensure(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_FALSE(db.shell_rotation_state.shell_rotation_committed.has_storage());
  EXPECT_TRUE(kor::shell_rotation_is_available());
  kor::shell_rotation_begin_trial(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_TRUE(kor::shell_rotation_trial_is_open());
  kor::shell_rotation_restore_trial(ierr);
  EXPECT_EQ(ierr, 0);
}

TEST_F(shell_rotation, bad_store_shapes_fail) {
  make_model(3, 0, 0, 0);
  int ierr = 0;
  db.shell_rotation_state.shell_rotation_committed.allocate(4, 2, 0.0);
  kor::shell_rotation_ensure(ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(last_message(), "shell rotation state size mismatch");
  EXPECT_FALSE(kor::shell_rotation_is_available());

  db.nnode = -1;
  kor::shell_rotation_ensure(ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(last_message(), "negative node count in shell rotation state");
  EXPECT_FALSE(kor::shell_rotation_is_available());
  db.nnode = 3;
}

TEST_F(shell_rotation, restore_returns_to_the_begin_and_commit_takes_the_trial) {
  make_model(2, 0, 0, 0);
  int ierr = -1;
  kor::shell_rotation_ensure(ierr);
  kor::array2<double>& committed = db.shell_rotation_state.shell_rotation_committed;
  kor::array2<double>& trial = db.shell_rotation_state.shell_rotation_trial;
  // A committed rotation of 90 degrees about z at node 2.
  const double h = 0.7071067811865476;
  committed(1, 2) = h;
  committed(4, 2) = h;
  kor::shell_rotation_begin_trial(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(trial(1, 2), h);
  EXPECT_EQ(trial(4, 2), h);
  trial(1, 1) = 0.0;
  trial(2, 1) = 1.0;
  committed(3, 1) = 9.0;
  kor::shell_rotation_restore_trial(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_TRUE(kor::shell_rotation_trial_is_open());
  EXPECT_EQ(trial(1, 1), 1.0);
  EXPECT_EQ(trial(2, 1), 0.0);
  EXPECT_EQ(committed(3, 1), 0.0);
  EXPECT_EQ(committed(4, 2), h);

  trial(1, 1) = 0.0;
  trial(2, 1) = 1.0;
  kor::shell_rotation_commit_trial(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_FALSE(kor::shell_rotation_trial_is_open());
  EXPECT_EQ(committed(1, 1), 0.0);
  EXPECT_EQ(committed(2, 1), 1.0);
  // Closed: neither restore nor commit moves anything.
  trial(3, 2) = 0.25;
  kor::shell_rotation_restore_trial(ierr);
  kor::shell_rotation_commit_trial(ierr);
  EXPECT_EQ(trial(3, 2), 0.25);
  EXPECT_EQ(committed(3, 2), 0.0);
}

// One S3 shell: its three nodes carry rotations 4-6.
void shell_nodes() {
  make_model(3, 1, 1, 1);
  set_node(1, 0, 0, 0);
  set_node(2, 1, 0, 0);
  set_node(3, 0, 1, 0);
  set_element(1, "S3", {1, 2, 3}, 1, 1);
  number_dofs();
}

double& rotation_dof(int node, int k) {
  return db.global_vectors.u(db.dof_table.dof_id(3 + k, node));
}

// R v for the unit quaternion of the node's trial rotation.
std::array<double, 3> rotate(int node, std::array<double, 3> v) {
  const auto& q = db.shell_rotation_state.shell_rotation_trial;
  const double w = q(1, node), x = q(2, node), y = q(3, node), z = q(4, node);
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                          {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                          {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
  std::array<double, 3> out{};
  for (int i = 0; i < 3; ++i)
    out[i] = r[i][0] * v[0] + r[i][1] * v[1] + r[i][2] * v[2];
  return out;
}

void expect_vector(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(a[i], b[i], 1e-15) << "component " << i + 1;
}

TEST_F(shell_rotation, sync_turns_rotation_increments_about_the_global_axes) {
  shell_nodes();
  int ierr = -1;
  kor::shell_rotation_begin_trial(ierr);
  ASSERT_EQ(ierr, 0);
  const double quarter = std::acos(0.0);
  // 90 degrees about x, then 90 degrees about y: e_x -> e_x -> -e_z and
  // e_y -> e_z -> e_x.
  rotation_dof(2, 1) = quarter;
  kor::shell_rotation_sync_trial(ierr);
  ASSERT_EQ(ierr, 0);
  expect_vector(rotate(2, {0, 1, 0}), {0, 0, 1});
  rotation_dof(2, 2) = quarter;
  kor::shell_rotation_sync_trial(ierr);
  ASSERT_EQ(ierr, 0);
  expect_vector(rotate(2, {1, 0, 0}), {0, 0, -1});
  expect_vector(rotate(2, {0, 1, 0}), {1, 0, 0});
  // A sync with an unchanged u changes nothing.
  const double w = db.shell_rotation_state.shell_rotation_trial(1, 2);
  kor::shell_rotation_sync_trial(ierr);
  EXPECT_NEAR(db.shell_rotation_state.shell_rotation_trial(1, 2), w, 1e-16);
  EXPECT_NEAR(w, 0.5, 1e-15);
  // Other nodes and the committed rotation are untouched.
  expect_identity(db.shell_rotation_state.shell_rotation_committed);
  expect_vector(rotate(1, {1, 0, 0}), {1, 0, 0});

  // After a restore the next sync applies the whole change since the begin
  // as one increment: a rotation of sqrt(2) * 90 degrees about (1, 1, 0).
  kor::shell_rotation_restore_trial(ierr);
  ASSERT_EQ(ierr, 0);
  expect_identity(db.shell_rotation_state.shell_rotation_trial);
  kor::shell_rotation_sync_trial(ierr);
  ASSERT_EQ(ierr, 0);
  const double angle = std::sqrt(2.0) * quarter;
  const auto& q = db.shell_rotation_state.shell_rotation_trial;
  EXPECT_NEAR(q(1, 2), std::cos(angle / 2), 1e-15);
  EXPECT_NEAR(q(2, 2), std::sin(angle / 2) / std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(q(3, 2), q(2, 2), 1e-16);
  EXPECT_EQ(q(4, 2), 0.0);
}

TEST_F(shell_rotation, sync_does_nothing_without_a_trial_and_needs_the_dof_vectors) {
  shell_nodes();
  int ierr = -1;
  kor::shell_rotation_ensure(ierr);
  rotation_dof(1, 3) = 1.0;
  kor::shell_rotation_sync_trial(ierr);
  ASSERT_EQ(ierr, 0);
  expect_identity(db.shell_rotation_state.shell_rotation_trial);

  // The begin takes u as the start: only later changes turn the trial.
  kor::shell_rotation_begin_trial(ierr);
  ASSERT_EQ(ierr, 0);
  kor::shell_rotation_sync_trial(ierr);
  ASSERT_EQ(ierr, 0);
  expect_identity(db.shell_rotation_state.shell_rotation_trial);
  db.global_vectors.u.release();
  kor::shell_rotation_sync_trial(ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(last_message(), "shell rotation sync requires DOF vectors");
}

} // namespace
