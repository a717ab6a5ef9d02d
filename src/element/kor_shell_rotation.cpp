#include "element/kor_shell_rotation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/kor_error.hpp"
#include "base/kor_limits.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

struct rotation_trial_state {
  array2<double> rotation_backup; // (4, nnode) committed rotations at begin
  array2<double> rot_dof_start;   // (3, nnode) u(4..6) at begin
  array2<double> rot_dof_synced;  // (3, nnode) u(4..6) last applied to the trial
  bool rotation_trial_active = false;

  void reset() {
    db_release(rotation_backup, rot_dof_start, rot_dof_synced);
    rotation_trial_active = false;
  }
};

rotation_trial_state& rot_state() {
  static rotation_trial_state s;
  return s;
}

// Zero, then w = 1 in every column of an array of at least 4 rows.
void fill_identity(array2<double>& q) {
  if (!q.has_storage()) return;
  q.fill(0.0);
  if (q.nrow() < static_cast<std::size_t>(quaternion_rows)) return;
  for (std::size_t j = 1; j <= q.ncol(); ++j)
    q(1, static_cast<std::int64_t>(j)) = 1.0;
}

// Equation number of rotation component k (1..3) of node n, 0 when none.
int rotation_equation(const array2<int>& dof_id, int k, int n) {
  if (dof_id.nrow() < static_cast<std::size_t>(dofs_per_node) || !dof_id.col_in_range(n)) return 0;
  return dof_id(3 + k, n);
}

bool quaternion_shape_ok(const array2<double>& q, int nnode) {
  return q.has_storage() && q.nrow() == static_cast<std::size_t>(quaternion_rows) &&
         q.ncol() == static_cast<std::size_t>(nnode);
}

// u(4..6) of every node into dst (3, nnode); a component without an equation
// number, or a model without dof_id or u, gives 0.
void shell_rotation_capture_dofs(array2<double>& dst, int& ierr) {
  dst.fill(0.0);
  const array2<int>& dof_id = db.dof_table.dof_id;
  const array1<double>& u = db.global_vectors.u;
  ierr = 0;
  if (!dof_id.has_storage() || !u.has_storage()) return;
  for (int n = 1; n <= db.nnode; ++n) {
    for (int k = 1; k <= 3; ++k) {
      const int eq = rotation_equation(dof_id, k, n);
      if (eq <= 0) continue;
      if (!u.in_range(eq)) {
        error_set(kor_err_internal, "shell rotation DOF index is out of range", ierr);
        return;
      }
      dst(k, n) = u(eq);
    }
  }
}

// In place; a norm at or below the smallest normal double gives the identity,
// and w is made non-negative.
void quat_normalize(double* q) {
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (n <= smallest_normal) {
    q[0] = 1.0;
    q[1] = q[2] = q[3] = 0.0;
    return;
  }
  for (int i = 0; i < 4; ++i)
    q[i] /= n;
  if (q[0] < 0.0) {
    for (int i = 0; i < 4; ++i)
      q[i] = -q[i];
  }
}

// Hamilton product c = a (x) b: the rotation of b followed by that of a.
void quat_multiply(const double* a, const double* b, double* c) {
  c[0] = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
  c[1] = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
  c[2] = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
  c[3] = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
}

// q = (cos(a/2), sin(a/2)/a * dtheta), a = |dtheta|, by its series below 1e-12.
void quat_from_rotation_vector(const double* dtheta, double* q) {
  const double a = std::sqrt(dtheta[0] * dtheta[0] + dtheta[1] * dtheta[1] + dtheta[2] * dtheta[2]);
  double w = 0.0;
  double s = 0.0;
  if (a <= 1e-12) {
    w = 1.0 - a * a / 8.0;
    s = 0.5 * (1.0 - a * a / 24.0);
  } else {
    w = std::cos(a / 2.0);
    s = std::sin(a / 2.0) / a;
  }
  q[0] = w;
  q[1] = s * dtheta[0];
  q[2] = s * dtheta[1];
  q[3] = s * dtheta[2];
  quat_normalize(q);
}

} // namespace

void shell_rotation_ensure(int& ierr) {
  const int nnode = db.nnode;
  if (nnode < 0) {
    error_set(kor_err_internal, "negative node count in shell rotation state", ierr);
    return;
  }
  shell_rotation_state& rs = db.shell_rotation_state;
  if (rs.shell_rotation_committed.has_storage() || rs.shell_rotation_trial.has_storage()) {
    if (!shell_rotation_is_available()) {
      error_set(kor_err_internal, "shell rotation state size mismatch", ierr);
      return;
    }
    ierr = 0;
    return;
  }
  if (nnode > 0) {
    if (!db_create(rs.shell_rotation_committed, quaternion_rows, nnode, 0.0) ||
        !db_create(rs.shell_rotation_trial, quaternion_rows, nnode, 0.0)) {
      error_set(kor_err_internal, "failed to allocate shell rotation state", ierr);
      return;
    }
    shell_rotation_reset_values(ierr);
    return;
  }
  ierr = 0;
}

void shell_rotation_reset_values(int& ierr) {
  fill_identity(db.shell_rotation_state.shell_rotation_committed);
  fill_identity(db.shell_rotation_state.shell_rotation_trial);
  rot_state().reset();
  ierr = 0;
}

bool shell_rotation_is_available() {
  const int nnode = db.nnode;
  if (nnode < 0) return false;
  if (nnode == 0) return true;
  const shell_rotation_state& rs = db.shell_rotation_state;
  return quaternion_shape_ok(rs.shell_rotation_committed, nnode) &&
         quaternion_shape_ok(rs.shell_rotation_trial, nnode);
}

void shell_rotation_begin_trial(int& ierr) {
  shell_rotation_commit_trial(ierr);
  if (ierr != 0) return;
  shell_rotation_ensure(ierr);
  if (ierr != 0) return;
  rotation_trial_state& s = rot_state();
  const int nnode = db.nnode;
  if (nnode > 0) {
    if (!db_create(s.rotation_backup, quaternion_rows, nnode, 0.0) ||
        !db_create(s.rot_dof_start, 3, nnode, 0.0) || !db_create(s.rot_dof_synced, 3, nnode, 0.0)) {
      error_set(kor_err_internal, "failed to allocate shell rotation backup", ierr);
      return;
    }
    shell_rotation_state& rs = db.shell_rotation_state;
    const double* committed = rs.shell_rotation_committed.data();
    const std::size_t nq = rs.shell_rotation_committed.size();
    std::copy(committed, committed + nq, s.rotation_backup.data());
    std::copy(committed, committed + nq, rs.shell_rotation_trial.data());
    shell_rotation_capture_dofs(s.rot_dof_start, ierr);
    if (ierr != 0) return;
    std::copy(s.rot_dof_start.data(), s.rot_dof_start.data() + s.rot_dof_start.size(),
              s.rot_dof_synced.data());
  }
  s.rotation_trial_active = true;
  ierr = 0;
}

void shell_rotation_restore_trial(int& ierr) {
  rotation_trial_state& s = rot_state();
  if (!s.rotation_trial_active) {
    ierr = 0;
    return;
  }
  shell_rotation_ensure(ierr);
  if (ierr != 0) return;
  const int nnode = db.nnode;
  if (nnode > 0) {
    if (!s.rotation_backup.has_storage()) {
      error_set(kor_err_internal, "shell rotation backup is missing", ierr);
      return;
    }
    if (!quaternion_shape_ok(s.rotation_backup, nnode)) {
      error_set(kor_err_internal, "shell rotation backup size mismatch", ierr);
      return;
    }
    shell_rotation_state& rs = db.shell_rotation_state;
    const double* b = s.rotation_backup.data();
    std::copy(b, b + s.rotation_backup.size(), rs.shell_rotation_committed.data());
    std::copy(b, b + s.rotation_backup.size(), rs.shell_rotation_trial.data());
    if (s.rot_dof_start.has_storage() && s.rot_dof_synced.has_storage() &&
        s.rot_dof_start.size() == s.rot_dof_synced.size())
      std::copy(s.rot_dof_start.data(), s.rot_dof_start.data() + s.rot_dof_start.size(),
                s.rot_dof_synced.data());
  }
  ierr = 0;
}

void shell_rotation_sync_trial(int& ierr) {
  rotation_trial_state& s = rot_state();
  if (!s.rotation_trial_active) {
    ierr = 0;
    return;
  }
  shell_rotation_ensure(ierr);
  if (ierr != 0) return;
  const int nnode = db.nnode;
  if (nnode == 0) return;
  if (!s.rot_dof_start.has_storage()) {
    error_set(kor_err_internal, "shell rotation DOF start is missing", ierr);
    return;
  }
  if (!s.rot_dof_synced.has_storage()) {
    error_set(kor_err_internal, "shell rotation synced DOF state is missing", ierr);
    return;
  }
  if (s.rot_dof_start.ncol() != static_cast<std::size_t>(nnode)) {
    error_set(kor_err_internal, "shell rotation DOF start size mismatch", ierr);
    return;
  }
  if (s.rot_dof_synced.ncol() != static_cast<std::size_t>(nnode)) {
    error_set(kor_err_internal, "shell rotation synced DOF size mismatch", ierr);
    return;
  }
  const array2<int>& dof_id = db.dof_table.dof_id;
  const array1<double>& u = db.global_vectors.u;
  if (!dof_id.has_storage() || !u.has_storage()) {
    error_set(kor_err_internal, "shell rotation sync requires DOF vectors", ierr);
    return;
  }
  array2<double>& trial = db.shell_rotation_state.shell_rotation_trial;
  for (int n = 1; n <= nnode; ++n) {
    double dtheta[3] = {0.0, 0.0, 0.0};
    int eq[3] = {0, 0, 0};
    for (int k = 1; k <= 3; ++k) {
      eq[k - 1] = rotation_equation(dof_id, k, n);
      if (eq[k - 1] <= 0) continue;
      if (!u.in_range(eq[k - 1])) {
        error_set(kor_err_internal, "shell rotation DOF index is out of range", ierr);
        return;
      }
      dtheta[k - 1] = u(eq[k - 1]) - s.rot_dof_synced(k, n);
    }
    // The increment acts about the global axes after the stored rotation.
    double dq[4];
    quat_from_rotation_vector(dtheta, dq);
    double* q = trial.col(n);
    const double old[4] = {q[0], q[1], q[2], q[3]};
    quat_multiply(dq, old, q);
    quat_normalize(q);
    for (int k = 1; k <= 3; ++k)
      if (eq[k - 1] > 0) s.rot_dof_synced(k, n) = u(eq[k - 1]);
  }
  ierr = 0;
}

void shell_rotation_commit_trial(int& ierr) {
  rotation_trial_state& s = rot_state();
  shell_rotation_state& rs = db.shell_rotation_state;
  if (s.rotation_trial_active && rs.shell_rotation_committed.has_storage() &&
      rs.shell_rotation_trial.has_storage() &&
      rs.shell_rotation_committed.size() == rs.shell_rotation_trial.size()) {
    const double* trial = rs.shell_rotation_trial.data();
    std::copy(trial, trial + rs.shell_rotation_trial.size(), rs.shell_rotation_committed.data());
  }
  s.reset();
  ierr = 0;
}

bool shell_rotation_trial_is_open() {
  return rot_state().rotation_trial_active;
}

} // namespace kor
