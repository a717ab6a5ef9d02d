/*
 * Checks the per-node rotation store against rotations worked out by hand. The store keeps two
 * unit quaternions per node in the global db, a committed one and a trial one, scalar part first.
 * A begin copies committed to trial and notes the rotation DOFs in u; a sync then turns the trial
 * by the change of u, and restore, commit or abort settles it. Single nodes can also be set,
 * updated and read directly, and the committed copy travels through a restart text that is first
 * staged and then stored. Tests build their model before calling the store, since its size follows
 * db.nnode.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "element/kor_shell_rotation.hpp"
#include "element_model_fixture.hpp"

namespace {

using namespace element_fixture;

// The model and the rotation store are global, so a test hands on whatever it leaves behind. The
// commit closes a trial still open at the end, and it comes before clear_all because it works on
// the arrays of the model. Its status is not checked, so a commit refused here does not fail the
// test.
class shell_rotation : public ::testing::Test {
protected:
  void TearDown() override {
    int ierr = 0;
    kor::shell_rotation_commit_trial(ierr);
    clear_all();
  }
};

// Compares exactly, because an identity is stored as 1, 0, 0, 0 and not computed. A failing ASSERT
// leaves this helper but not the calling test. An array with no columns passes the loop without a
// comparison, so tests that rely on the node count check it themselves.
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
  // The 0.5 is a mark: a second ensure that built the arrays anew would put 0.0 back. Ensure must
  // therefore leave arrays of the right size alone, or it would wipe rotations in the middle of a
  // run.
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
  // With no nodes the store counts as available although nothing is allocated, so callers must not
  // take missing storage as a sign of an unprepared store. Begin and restore succeed here too.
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
  // Two columns for three nodes. Ensure reports the mismatch instead of allocating again, which
  // would silently drop the rotations held in the array.
  db.shell_rotation_state.shell_rotation_committed.allocate(4, 2, 0.0);
  kor::shell_rotation_ensure(ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(last_message(), "shell rotation state size mismatch");
  EXPECT_FALSE(kor::shell_rotation_is_available());

  // The array still has the wrong size here, yet the message names the node count: the sign of
  // nnode is tested before the shapes.
  db.nnode = -1;
  kor::shell_rotation_ensure(ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(last_message(), "negative node count in shell rotation state");
  EXPECT_FALSE(kor::shell_rotation_is_available());
  // Put back so that the commit in TearDown sees a valid node count.
  db.nnode = 3;
}

TEST_F(shell_rotation, restore_returns_to_the_begin_and_commit_takes_the_trial) {
  make_model(2, 0, 0, 0);
  int ierr = -1;
  kor::shell_rotation_ensure(ierr);
  // References into the store, so the assignments below change the stored rotations directly,
  // without passing through the set and update calls.
  kor::array2<double>& committed = db.shell_rotation_state.shell_rotation_committed;
  kor::array2<double>& trial = db.shell_rotation_state.shell_rotation_trial;
  // A committed rotation of 90 degrees about z at node 2.
  const double h = 0.7071067811865476;
  committed(1, 2) = h;
  committed(4, 2) = h;
  // The quarter turn (h, 0, 0, h) was written to the committed copy alone, so finding it in the
  // trial shows that begin copies committed to trial.
  kor::shell_rotation_begin_trial(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(trial(1, 2), h);
  EXPECT_EQ(trial(4, 2), h);
  // Node 1 gets a half turn about x, (0, 1, 0, 0), in the trial, and a stray 9.0 in the committed
  // copy. Restore has to undo both, so it works from values kept at the begin and not from the
  // committed array as it stands.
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

  // The same half turn again, this time kept: the commit copies the trial to the committed array
  // and closes the trial, whereas the restore above left it open for another attempt.
  trial(1, 1) = 0.0;
  trial(2, 1) = 1.0;
  kor::shell_rotation_commit_trial(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_FALSE(kor::shell_rotation_trial_is_open());
  EXPECT_EQ(committed(1, 1), 0.0);
  EXPECT_EQ(committed(2, 1), 1.0);
  // Closed: neither restore nor commit moves anything.
  trial(3, 2) = 0.25;
  // If restore still acted, 0.25 would go back to 0; if commit did, it would show up in the
  // committed copy. Each of the two comparisons below catches one of these.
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
  // Numbering comes last, once the element is in place: rotation_dof finds its entry of u through
  // these numbers.
  number_dofs();
}

// k = 1 to 3 selects the rotation about x, y or z, which are DOFs 4 to 6 of the node. The
// reference lets a test write the total value in u; the store works out increments from it.
double& rotation_dof(int node, int k) {
  return db.global_vectors.u(db.dof_table.dof_id(3 + k, node));
}

// R v for the unit quaternion of the node's trial rotation.
std::array<double, 3> rotate(int node, std::array<double, 3> v) {
  const auto& q = db.shell_rotation_state.shell_rotation_trial;
  const double w = q(1, node), x = q(2, node), y = q(3, node), z = q(4, node);
  // This form holds for unit quaternions; another length would scale the result wrongly. For a
  // quarter turn about z, w = z = 0.7071, so r[0][0] = 1 - 2 * 0.5 = 0 and r[1][0] = 2 * 0.5 = 1:
  // e_x goes to e_y.
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                          {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                          {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
  std::array<double, 3> out{};
  for (int i = 0; i < 3; ++i)
    out[i] = r[i][0] * v[0] + r[i][1] * v[1] + r[i][2] * v[2];
  return out;
}

// The tolerance is absolute and leaves a few rounding errors for components of order one. Much
// larger vectors would need a scaled bound.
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
  // u now holds (quarter, quarter, 0), but the first sync has already used the x part, so this one
  // applies (0, quarter, 0) alone.
  rotation_dof(2, 2) = quarter;
  kor::shell_rotation_sync_trial(ierr);
  ASSERT_EQ(ierr, 0);
  // The order of the product decides this result. The new increment multiplies from the left and
  // so acts about the fixed axes; multiplied from the right it would act about the turned axes,
  // and e_x would end at e_y instead of -e_z.
  expect_vector(rotate(2, {1, 0, 0}), {0, 0, -1});
  expect_vector(rotate(2, {0, 1, 0}), {1, 0, 0});
  // A sync with an unchanged u changes nothing.
  const double w = db.shell_rotation_state.shell_rotation_trial(1, 2);
  kor::shell_rotation_sync_trial(ierr);
  EXPECT_NEAR(db.shell_rotation_state.shell_rotation_trial(1, 2), w, 1e-16);
  // Two quarter turns about perpendicular axes give w = cos 45 * cos 45 = 0.5.
  EXPECT_NEAR(w, 0.5, 1e-15);
  // Other nodes and the committed rotation are untouched.
  expect_identity(db.shell_rotation_state.shell_rotation_committed);
  expect_vector(rotate(1, {1, 0, 0}), {1, 0, 0});

  // After a restore the next sync applies the whole change since the begin
  // as one increment: a rotation of sqrt(2) * 90 degrees about (1, 1, 0).
  kor::shell_rotation_restore_trial(ierr);
  ASSERT_EQ(ierr, 0);
  expect_identity(db.shell_rotation_state.shell_rotation_trial);
  // The restore also sets the reference for u back to its value at the begin, while u keeps both
  // quarter turns. Finite rotations do not commute, so one step differs from two: w = cos(63.64
  // degrees) = 0.444 here against 0.5 above.
  kor::shell_rotation_sync_trial(ierr);
  ASSERT_EQ(ierr, 0);
  const double angle = std::sqrt(2.0) * quarter;
  const auto& q = db.shell_rotation_state.shell_rotation_trial;
  EXPECT_NEAR(q(1, 2), std::cos(angle / 2), 1e-15);
  EXPECT_NEAR(q(2, 2), std::sin(angle / 2) / std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(q(3, 2), q(2, 2), 1e-16);
  // Exactly zero: the increment has no z part and the starting rotation is the identity, so no
  // product contributes to this component.
  EXPECT_EQ(q(4, 2), 0.0);
}

// Syncing listed nodes turns them exactly as the whole-model sync does and
// leaves the others for later.
TEST_F(shell_rotation, sync_of_listed_nodes_matches_the_full_sync_there) {
  shell_nodes();
  int ierr = -1;
  kor::shell_rotation_begin_trial(ierr);
  ASSERT_EQ(ierr, 0);
  // Each node gets a different vector, for example (0.4, 0.7, 1.0) at node 1 and (0.5, 0.8, 1.1)
  // at node 2, so a mix-up between nodes would show.
  for (int n = 1; n <= 3; ++n)
    for (int k = 1; k <= 3; ++k)
      rotation_dof(n, k) = 0.1 * n + 0.3 * k;
  // Out of order and without node 2: the list need be neither sorted nor complete.
  const int listed[] = {3, 1};
  kor::shell_rotation_sync_trial_nodes(listed, ierr);
  ASSERT_EQ(ierr, 0);
  const auto& q = db.shell_rotation_state.shell_rotation_trial;
  // A real copy, not a reference, because the full sync below writes to the same array.
  const kor::array2<double> partial = q;
  EXPECT_EQ(partial(1, 2), 1.0); // node 2 not yet turned
  kor::shell_rotation_sync_trial(ierr);
  ASSERT_EQ(ierr, 0);
  // The listed nodes have used up their change of u, so the full sync must leave them alone. If
  // the reference were not kept per node, node 1 would turn by (0.4, 0.7, 1.0) twice.
  for (const int n : listed)
    for (int i = 1; i <= 4; ++i)
      EXPECT_NEAR(q(i, n), partial(i, n), 1e-16) << n;
  EXPECT_LT(q(1, 2), 1.0);
  const int outside[] = {4};
  kor::shell_rotation_sync_trial_nodes(outside, ierr);
  EXPECT_EQ(ierr, 1000);
}

// The rotation vector since the begin is what the solvers move: the trial
// rotation after a restore and a sync is q(theta) (x) the starting one.
TEST_F(shell_rotation, trial_vector_is_the_rotation_change_since_the_begin) {
  shell_nodes();
  // The nines show that the call writes zeros when no trial is open, rather than leaving the
  // output alone.
  double theta[3] = {9.0, 9.0, 9.0};
  kor::shell_rotation_trial_vector(2, theta);
  expect_vector({theta[0], theta[1], theta[2]}, {0, 0, 0});
  // Set before the begin, so it belongs to the reference: the vector below is 1.25 - 0.25 = 1.0
  // about x, not 1.25.
  rotation_dof(2, 1) = 0.25;
  int ierr = -1;
  kor::shell_rotation_begin_trial(ierr);
  ASSERT_EQ(ierr, 0);
  rotation_dof(2, 1) = 1.25;
  rotation_dof(2, 3) = -0.5;
  kor::shell_rotation_sync_trial(ierr);
  ASSERT_EQ(ierr, 0);
  kor::shell_rotation_trial_vector(2, theta);
  expect_vector({theta[0], theta[1], theta[2]}, {1.0, 0.0, -0.5});
  kor::shell_rotation_restore_trial(ierr);
  ASSERT_EQ(ierr, 0);
  // u still holds 1.25 and -0.5. The vector is zero because it tells how far the trial has been
  // turned since the begin, and the restore took that turn back.
  kor::shell_rotation_trial_vector(2, theta);
  expect_vector({theta[0], theta[1], theta[2]}, {0, 0, 0});
  kor::shell_rotation_trial_vector(4, theta); // no such node
  expect_vector({theta[0], theta[1], theta[2]}, {0, 0, 0});
}

// q(theta + h d) (x) q(theta)^-1 is the spin h t d to first order: checked by
// central differences of the stored quaternions, on both branches of t.
TEST_F(shell_rotation, vector_tangent_maps_rotation_vector_changes_to_spins) {
  shell_nodes();
  // An update starts from the committed rotation, which stays the identity here, so the trial
  // becomes q(v) itself whatever the previous call left. The result is returned by value, since
  // the next call overwrites the trial.
  const auto quat_of = [](const std::array<double, 3>& v) {
    int ierr = -1;
    kor::shell_rotation_update_trial(1, v.data(), ierr);
    EXPECT_EQ(ierr, 0);
    const auto& q = db.shell_rotation_state.shell_rotation_trial;
    return std::array<double, 4>{q(1, 1), q(2, 1), q(3, 1), q(4, 1)};
  };
  const std::array<double, 3> d{0.3, -0.8, 0.5};
  // The lengths of theta are 0, about 3.7e-5, 1.48 and 2.69: two at or close to zero, where
  // dividing by the angle needs care, and two of ordinary size.
  for (const std::array<double, 3>& theta : std::vector<std::array<double, 3>>{
           {0.0, 0.0, 0.0}, {2e-5, -1e-5, 3e-5}, {0.9, -1.1, 0.4}, {-2.0, 1.5, 1.0}}) {
    // A central difference has an error of order h squared, and rounding adds about 1e-16 / 1e-6 =
    // 1e-10, so both stay below the 1e-8 allowed.
    const double h = 1e-6;
    const auto q0 = quat_of(theta);
    std::array<double, 3> spin{};
    for (const double sgn : {1.0, -1.0}) {
      const auto q = quat_of(
          {theta[0] + sgn * h * d[0], theta[1] + sgn * h * d[1], theta[2] + sgn * h * d[2]});
      // Vector part of q (x) conj(q0): half the spin for a small rotation.
      const double v[3] = {-q[0] * q0[1] + q[1] * q0[0] - q[2] * q0[3] + q[3] * q0[2],
                           -q[0] * q0[2] + q[1] * q0[3] + q[2] * q0[0] - q[3] * q0[1],
                           -q[0] * q0[3] - q[1] * q0[2] + q[2] * q0[1] + q[3] * q0[0]};
      for (int i = 0; i < 3; ++i)
        spin[i] += sgn * v[i] / h; // 2 v / (2 h) over both signs
    }
    double t[9];
    kor::shell_rotation_vector_tangent(theta.data(), t);
    // t is stored column by column: row i, column j sits at t[i + 3 * j]. Reading it by rows would
    // test the transpose, which differs once theta is not zero.
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(t[i] * d[0] + t[i + 3] * d[1] + t[i + 6] * d[2], spin[i], 1e-8)
          << "theta " << theta[0] << " row " << i;
  }
}

TEST_F(shell_rotation, sync_does_nothing_without_a_trial_and_needs_the_dof_vectors) {
  shell_nodes();
  int ierr = -1;
  kor::shell_rotation_ensure(ierr);
  // Written with no trial open. The sync returns success and leaves the trial alone, so callers
  // may sync without asking first whether a trial is open.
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
  // The trial is still open, so the sync needs u and must report that it is gone; with the trial
  // closed it would have nothing to apply.
  db.global_vectors.u.release();
  kor::shell_rotation_sync_trial(ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(last_message(), "shell rotation sync requires DOF vectors");
}

// ---- One node ------------------------------------------------------------

std::vector<double> values(const kor::array2<double>& a) {
  // The copy is in storage order, four values per node: component c of node n is at 4 * (n - 1) +
  // c - 1, which the restart test uses to address single entries.
  return std::vector<double>(a.data(), a.data() + a.size());
}

std::vector<double> both_copies() {
  const auto& rs = db.shell_rotation_state;
  std::vector<double> v = values(rs.shell_rotation_committed);
  const std::vector<double> t = values(rs.shell_rotation_trial);
  v.insert(v.end(), t.begin(), t.end());
  return v;
}

TEST_F(shell_rotation, node_outside_the_model_fails_and_changes_nothing) {
  make_model(3, 0, 0, 0);
  int ierr = -1;
  // A half turn about x at node 2, so that a refused call which reset the store to the identity
  // would be noticed.
  const double q[4] = {0.0, 1.0, 0.0, 0.0};
  kor::shell_rotation_set_committed(2, q, ierr);
  ASSERT_EQ(ierr, 0);
  const std::vector<double> before = both_copies();
  const double dtheta[3] = {0.1, 0.2, 0.3};
  const double vec[3] = {1.0, 2.0, 3.0};
  // The values next to both ends of the valid range 1 to 3, and a negative one.
  for (int node : {0, 4, -1}) {
    SCOPED_TRACE(node);
    // The sevens are marks: a refused call must leave the caller's output as it was.
    double out[4] = {7.0, 7.0, 7.0, 7.0};
    const auto expect_refused = [&](const char* op) {
      EXPECT_EQ(ierr, 1000) << op;
      EXPECT_EQ(last_message(), "shell rotation node index is invalid") << op;
      for (double x : out)
        EXPECT_EQ(x, 7.0) << op;
      EXPECT_EQ(both_copies(), before) << op;
    };
    kor::shell_rotation_get_trial(node, out, ierr);
    expect_refused("get_trial");
    kor::shell_rotation_get_committed(node, out, ierr);
    expect_refused("get_committed");
    kor::shell_rotation_set_committed(node, q, ierr);
    expect_refused("set_committed");
    kor::shell_rotation_update_trial(node, dtheta, ierr);
    expect_refused("update_trial");
    kor::shell_rotation_rotate_vector(node, vec, out, ierr);
    expect_refused("rotate_vector");
    kor::shell_rotation_rotate_vector(node, vec, out, ierr, false);
    expect_refused("rotate_vector committed");
  }
}

TEST_F(shell_rotation, update_turns_the_trial_after_the_committed_rotation) {
  make_model(2, 0, 0, 0);
  int ierr = -1;
  const double quarter = std::acos(0.0);
  const double about_z[3] = {0.0, 0.0, quarter};
  // No begin is needed for a single-node update. It sets the trial to q(dtheta) times the
  // committed rotation and leaves the committed one alone, as the two rotate_vector calls below
  // show.
  kor::shell_rotation_update_trial(2, about_z, ierr);
  ASSERT_EQ(ierr, 0);
  const double ex[3] = {1.0, 0.0, 0.0};
  double r[3];
  kor::shell_rotation_rotate_vector(2, ex, r, ierr);
  ASSERT_EQ(ierr, 0);
  expect_vector({r[0], r[1], r[2]}, {0, 1, 0});
  // The committed rotation is unchanged and is the one used on request.
  kor::shell_rotation_rotate_vector(2, ex, r, ierr, false);
  ASSERT_EQ(ierr, 0);
  expect_vector({r[0], r[1], r[2]}, {1, 0, 0});
  expect_identity(db.shell_rotation_state.shell_rotation_committed);
  double q[4];
  kor::shell_rotation_get_trial(2, q, ierr);
  EXPECT_NEAR(q[0], std::cos(quarter / 2), 1e-16);
  EXPECT_NEAR(q[3], std::sin(quarter / 2), 1e-16);

  // A second update starts again from the committed rotation (it does not
  // add to the trial); with a committed quarter turn about x, the update
  // about z acts after it, about the global axes: e_y -> e_z -> e_z.
  const double about_x[4] = {std::cos(quarter / 2), std::sin(quarter / 2), 0.0, 0.0};
  // This overwrites the trial as well as the committed copy, so the quarter turn about z from the
  // first update is gone.
  kor::shell_rotation_set_committed(2, about_x, ierr);
  ASSERT_EQ(ierr, 0);
  kor::shell_rotation_update_trial(2, about_z, ierr);
  const double ey[3] = {0.0, 1.0, 0.0};
  kor::shell_rotation_rotate_vector(2, ey, r, ierr);
  // With the two turns in the other order, e_y would go to -e_x instead of e_z, so this vector
  // settles which one acts first.
  expect_vector({r[0], r[1], r[2]}, {0, 0, 1});
  kor::shell_rotation_rotate_vector(2, ex, r, ierr);
  expect_vector({r[0], r[1], r[2]}, {0, 1, 0});
  kor::shell_rotation_rotate_vector(2, ey, r, ierr, false);
  expect_vector({r[0], r[1], r[2]}, {0, 0, 1});

  // An update outside a trial does not survive the next begin.
  kor::shell_rotation_begin_trial(ierr);
  ASSERT_EQ(ierr, 0);
  double c[4];
  kor::shell_rotation_get_trial(2, q, ierr);
  kor::shell_rotation_get_committed(2, c, ierr);
  // Equal to the last bit, because begin copies the values and computes nothing.
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(q[k], c[k]);
  EXPECT_EQ(c[1], about_x[1]);
}

TEST_F(shell_rotation, set_committed_stores_the_normalised_rotation_in_both_copies) {
  make_model(2, 0, 0, 0);
  int ierr = -1;
  kor::shell_rotation_begin_trial(ierr); // a trial open does not matter
  struct row {
    std::array<double, 4> in, out;
  };
  // A zero quaternion has no direction and becomes the identity. Otherwise the values are divided
  // by their length and, as q and -q are the same rotation, the sign is turned to make w positive:
  // (-3, 0, 4, 0) / 5 = (-0.6, 0, 0.8, 0) becomes (0.6, 0, -0.8, 0). With w = 0 the sign stays, as
  // in the third row.
  const row rows[] = {{{0, 0, 0, 0}, {1, 0, 0, 0}},
                      {{-2, 0, 0, 0}, {1, 0, 0, 0}},
                      {{0, 0, 0, -3}, {0, 0, 0, -1}},
                      {{-3, 0, 4, 0}, {0.6, 0, -0.8, 0}}};
  for (const row& r : rows) {
    kor::shell_rotation_set_committed(1, r.in.data(), ierr);
    ASSERT_EQ(ierr, 0);
    double t[4], c[4];
    kor::shell_rotation_get_trial(1, t, ierr);
    kor::shell_rotation_get_committed(1, c, ierr);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(c[k], r.out[k], 1e-16) << r.in[0] << " component " << k;
      EXPECT_EQ(t[k], c[k]);
    }
  }
}

TEST_F(shell_rotation, abort_returns_every_rotation_and_closes_the_trial) {
  shell_nodes();
  int ierr = -1;
  // Already of unit length, a turn of 120 degrees about (1, 1, 1), so the abort has to return to
  // something other than the identity.
  const double q[4] = {0.5, 0.5, 0.5, 0.5};
  kor::shell_rotation_set_committed(3, q, ierr);
  const std::vector<double> before = both_copies();
  kor::shell_rotation_begin_trial(ierr);
  ASSERT_EQ(ierr, 0);
  rotation_dof(1, 1) = 0.3;
  rotation_dof(3, 2) = -0.7;
  kor::shell_rotation_sync_trial(ierr);
  ASSERT_EQ(ierr, 0);
  const double d[3] = {0.0, 0.4, 0.0};
  kor::shell_rotation_update_trial(2, d, ierr);
  // Guards the check after the abort: without a change to undo, that comparison would prove
  // nothing.
  ASSERT_NE(both_copies(), before);
  kor::shell_rotation_abort_trial(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_FALSE(kor::shell_rotation_trial_is_open());
  EXPECT_EQ(both_copies(), before);
  // Closed: a further sync moves nothing.
  kor::shell_rotation_sync_trial(ierr);
  EXPECT_EQ(both_copies(), before);
}

// ---- Restart section ---------------------------------------------------------

struct section_text {
  // Keeps the restart text in memory. The writer and reader take callbacks for single lines, so a
  // test can look at the text or alter a line between writing and reading.
  std::vector<std::string> lines;
  std::size_t next = 0;
  bool put(std::string_view l) {
    lines.emplace_back(l);
    return true;
  }
  bool get(std::string& l) {
    // A false return is how the reader learns that the text has ended; l is left as it was.
    if (next >= lines.size()) return false;
    l = lines[next++];
    return true;
  }
};

section_text write_section() {
  section_text t;
  int ios = -1;
  kor::shell_rotation_write_restart([&](std::string_view l) { return t.put(l); }, ios);
  EXPECT_EQ(ios, 0);
  return t;
}

void read_section(section_text& t, int& ierr) {
  // Rewinds first, so reading starts at the header however far an earlier read got.
  t.next = 0;
  kor::shell_rotation_read_restart([&](std::string& l) { return t.get(l); }, ierr);
}

TEST_F(shell_rotation, restart_section_round_trips_the_committed_rotations) {
  make_model(4, 0, 0, 0);
  int ierr = -1;
  // 1 + 4 + 9 + 16 = 30, so s * (1, 2, -3, 4) has length one and normalising changes it by no more
  // than rounding.
  const double s = std::sqrt(1.0 / 30.0);
  const double q2[4] = {s, 2 * s, -3 * s, 4 * s};
  // The squares of 1e-300 underflow to zero, so the length is exactly 1 and the tiny components
  // are stored unchanged.
  const double q3[4] = {1.0, 1.0e-300, 0.0, -1.0e-300};
  kor::shell_rotation_set_committed(2, q2, ierr);
  kor::shell_rotation_set_committed(3, q3, ierr);
  const double d[3] = {0.1, 0.0, 0.0};
  kor::shell_rotation_update_trial(4, d, ierr); // the trial copy is not kept
  const std::vector<double> committed = values(db.shell_rotation_state.shell_rotation_committed);

  section_text t = write_section();
  ASSERT_EQ(t.lines.size(), 5u);
  EXPECT_EQ(t.lines[0], "SHELL_ROTATION            4");
  EXPECT_EQ(t.lines[0].size(), 27u);
  // 12 columns for the node number and 25 for each of four values: 12 + 4 * 25 = 112. A negative
  // value with a three-digit exponent takes 24 characters, which still leaves a blank before it.
  for (std::size_t i = 1; i < t.lines.size(); ++i)
    EXPECT_EQ(t.lines[i].size(), 112u) << t.lines[i];
  EXPECT_EQ(t.lines[1].substr(0, 38), "           1   1.0000000000000000E+00 ");
  // Three-digit exponents keep their letter.
  EXPECT_NE(t.lines[3].find("1.0000000000000000E-300"), std::string::npos) << t.lines[3];
  EXPECT_NE(t.lines[3].find("-1.0000000000000000E-300"), std::string::npos) << t.lines[3];

  // Zeros and (-1, 0, 0, 0) read as the identity; the reader also takes the
  // letterless three-digit exponent.
  t.lines[1] = "1 0 0 0 0";
  // The reader goes by separators and not by columns: blanks of any width, commas and a D exponent
  // are accepted, in lines shorter than those written.
  t.lines[4] = "           4 -1.0D0 0.0 0.0 0.0";
  t.lines[3] = "3, 1.0, 1.0000000000000000-300, 0.0, -1.0000000000000000E-300";
  // Returns the nodes to the identity, so the values found after the commit must have come from
  // the text.
  kor::shell_rotation_reset_values(ierr);
  read_section(t, ierr);
  ASSERT_EQ(ierr, 0) << last_message();
  // Staged only: nothing is stored until the reader commits.
  EXPECT_TRUE(kor::shell_rotation_restart_pending());
  expect_identity(db.shell_rotation_state.shell_rotation_committed);
  // Opened between read and commit to show that storing a restart fills both copies without
  // closing a trial that is under way.
  kor::shell_rotation_begin_trial(ierr);
  kor::shell_rotation_commit_restart(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_FALSE(kor::shell_rotation_restart_pending());
  EXPECT_TRUE(kor::shell_rotation_trial_is_open()); // the trial flag stays as it was
  const auto& rs = db.shell_rotation_state;
  std::vector<double> expect = committed;
  expect[12] = 1.0; // node 4 was identity in the committed copy already
  for (std::size_t k = 0; k < expect.size(); ++k) {
    EXPECT_NEAR(rs.shell_rotation_committed.data()[k], expect[k], 1e-15) << k;
    EXPECT_EQ(rs.shell_rotation_trial.data()[k], rs.shell_rotation_committed.data()[k]) << k;
  }
  EXPECT_EQ(rs.shell_rotation_committed(2, 3), 1.0e-300);
  EXPECT_EQ(rs.shell_rotation_committed(4, 3), -1.0e-300);
  for (int c = 1; c <= 4; ++c) {
    EXPECT_EQ(rs.shell_rotation_committed(c, 1), c == 1 ? 1.0 : 0.0);
    EXPECT_EQ(rs.shell_rotation_committed(c, 4), c == 1 ? 1.0 : 0.0);
  }
  // A second commit without a new read stores nothing.
  kor::shell_rotation_set_committed(1, q2, ierr);
  // Node 1 now holds q2, while the staged text had the identity there. Storing the text a second
  // time would set the component below back to 0 instead of 2 * s = 0.365.
  kor::shell_rotation_commit_restart(ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_NEAR(rs.shell_rotation_committed(2, 1), q2[1], 1e-16);

  // A model without nodes: the header alone, read back.
  make_model(0, 0, 0, 0);
  section_text empty = write_section();
  ASSERT_EQ(empty.lines.size(), 1u);
  EXPECT_EQ(empty.lines[0], "SHELL_ROTATION            0");
  read_section(empty, ierr);
  EXPECT_EQ(ierr, 0);
  kor::shell_rotation_commit_restart(ierr);
  EXPECT_EQ(ierr, 0);
}

TEST_F(shell_rotation, bad_restart_section_changes_no_rotation) {
  make_model(3, 0, 0, 0);
  int ierr = -1;
  // A half turn about y. The nodes are reset to the identity before each bad read, so a single
  // rotation taken from the text would be seen.
  const double q[4] = {0.0, 0.0, 1.0, 0.0};
  for (int n = 1; n <= 3; ++n)
    kor::shell_rotation_set_committed(n, q, ierr);
  const section_text good = write_section();
  struct row {
    const char* name;
    // An index into the lines, 0 being the header and n the line of node n. -1 removes the last
    // line and -2 removes them all.
    int line;
    const char* text;
    const char* message;
  };
  // The message tells how far the reader got: a bad tag or count is a missing section, a sound
  // header with another node count is a mismatch, and a fault in a node line is an invalid state.
  // Node lines must be numbered 1, 2, 3 in order and hold exactly four finite values.
  const row rows[] = {
      {"lower-case tag", 0, "shell_rotation 3", "restart missing shell rotation state"},
      {"no count", 0, "SHELL_ROTATION", "restart missing shell rotation state"},
      {"count not an integer", 0, "SHELL_ROTATION 3.0", "restart missing shell rotation state"},
      {"count one more", 0, "SHELL_ROTATION 4", "restart shell rotation count does not match"},
      {"lines 1, 3", 2, "3 1 0 0 0", "invalid restart shell rotation state"},
      {"last line cut", 3, "3 1 0 0", "invalid restart shell rotation state"},
      {"a value not finite", 3, "3 1 0 nan 0", "invalid restart shell rotation state"},
      {"a value too many", 1, "1 1 0 0 0 0", "invalid restart shell rotation state"},
      {"missing line", -1, "", "invalid restart shell rotation state"},
      {"no header", -2, "", "restart missing shell rotation state"}};
  // Nodes are the identity before each read, a good section staged: the bad
  // read drops that too.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    kor::shell_rotation_reset_values(ierr);
    section_text staged = good;
    read_section(staged, ierr);
    ASSERT_EQ(ierr, 0);
    section_text t = good;
    if (r.line >= 0) t.lines[static_cast<std::size_t>(r.line)] = r.text;
    if (r.line == -1) t.lines.pop_back();
    if (r.line == -2) t.lines.clear();
    read_section(t, ierr);
    EXPECT_EQ(ierr, 6000);
    EXPECT_EQ(last_message(), r.message);
    EXPECT_FALSE(kor::shell_rotation_restart_pending());
    // With nothing staged, a commit is a success that stores nothing, so the caller has to act on
    // the status of the read.
    kor::shell_rotation_commit_restart(ierr);
    EXPECT_EQ(ierr, 0);
    expect_identity(db.shell_rotation_state.shell_rotation_committed);
    expect_identity(db.shell_rotation_state.shell_rotation_trial);
  }
  // Staged for three nodes, committed into a model of two: refused.
  section_text t = good;
  read_section(t, ierr);
  ASSERT_EQ(ierr, 0);
  // The staged values outlive the change of model, so the node count that was right at the read is
  // compared again at the commit, before anything is stored.
  make_model(2, 0, 0, 0);
  kor::shell_rotation_commit_restart(ierr);
  EXPECT_EQ(ierr, 6000);
  EXPECT_EQ(last_message(), "restart shell rotation count does not match");
  kor::shell_rotation_ensure(ierr);
  expect_identity(db.shell_rotation_state.shell_rotation_committed);
}

TEST_F(shell_rotation, failed_section_write_reports_its_status) {
  make_model(3, 0, 0, 0);
  int ios = 0;
  int written = 0;
  // Accepts the header and the line of node 1 and refuses that of node 2. The count of 3 shows
  // that no further line is offered after a refusal.
  kor::shell_rotation_write_restart([&](std::string_view) { return ++written < 3; }, ios);
  EXPECT_NE(ios, 0);
  EXPECT_EQ(written, 3); // stops at the failed line
  // A negative node count is refused before the header, so no partial section is left in the
  // output.
  db.nnode = -1;
  written = 0;
  kor::shell_rotation_write_restart([&](std::string_view) { return ++written > 0; }, ios);
  EXPECT_NE(ios, 0);
  EXPECT_EQ(written, 0);
  db.nnode = 3;
}

} // namespace
