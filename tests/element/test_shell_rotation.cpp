#include <gtest/gtest.h>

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

} // namespace
