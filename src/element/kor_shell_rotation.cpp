#include "element/kor_shell_rotation.hpp"

#include <algorithm>
#include <cstdint>

#include "base/kor_error.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

struct rotation_trial_state {
  array2<double> rotation_backup;  // (4, nnode) committed rotations at begin
  array2<double> rot_dof_start;    // (3, nnode) u(4..6) at begin
  array2<double> rot_dof_synced;   // (3, nnode) u(4..6) last applied to the trial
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

void fill_identity(array2<double>& q) {
  if (!q.has_storage()) return;
  for (std::size_t j = 1; j <= q.ncol(); ++j) {
    double* c = q.col(static_cast<std::int64_t>(j));
    c[0] = 1.0;
    c[1] = 0.0;
    c[2] = 0.0;
    c[3] = 0.0;
  }
}

bool quaternion_shape_ok(const array2<double>& q, int nnode) {
  return q.has_storage() && q.nrow() == static_cast<std::size_t>(quaternion_rows) &&
         q.ncol() == static_cast<std::size_t>(nnode);
}

// u(4..6) of every node into dst (3, nnode); a node or component without an
// equation number gives 0.
void read_rotational_dofs(array2<double>& dst, int& ierr) {
  const array2<int>& dof_id = db.dof_table.dof_id;
  const array1<double>& u = db.global_vectors.u;
  for (int n = 1; n <= db.nnode; ++n) {
    for (int k = 1; k <= 3; ++k) {
      int eq = 0;
      if (dof_id.has_storage() && dof_id.nrow() >= static_cast<std::size_t>(dofs_per_node) &&
          dof_id.col_in_range(n))
        eq = dof_id(3 + k, n);
      if (eq < 1) {
        dst(k, n) = 0.0;
        continue;
      }
      if (!u.in_range(eq)) {
        error_set(kor_err_internal, "shell rotation DOF index is out of range", ierr);
        return;
      }
      dst(k, n) = u(eq);
    }
  }
  ierr = 0;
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
    fill_identity(rs.shell_rotation_committed);
    fill_identity(rs.shell_rotation_trial);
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
    read_rotational_dofs(s.rot_dof_start, ierr);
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
    if (!s.rotation_backup.has_storage() || !s.rot_dof_start.has_storage() ||
        !s.rot_dof_synced.has_storage()) {
      error_set(kor_err_internal, "shell rotation backup is missing", ierr);
      return;
    }
    if (!quaternion_shape_ok(s.rotation_backup, nnode) ||
        s.rot_dof_start.ncol() != static_cast<std::size_t>(nnode) ||
        s.rot_dof_synced.ncol() != static_cast<std::size_t>(nnode)) {
      error_set(kor_err_internal, "shell rotation backup size mismatch", ierr);
      return;
    }
    shell_rotation_state& rs = db.shell_rotation_state;
    const double* b = s.rotation_backup.data();
    std::copy(b, b + s.rotation_backup.size(), rs.shell_rotation_committed.data());
    std::copy(b, b + s.rotation_backup.size(), rs.shell_rotation_trial.data());
    std::copy(s.rot_dof_start.data(), s.rot_dof_start.data() + s.rot_dof_start.size(),
              s.rot_dof_synced.data());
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
