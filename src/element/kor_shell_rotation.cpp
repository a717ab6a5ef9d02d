#include "element/kor_shell_rotation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_limits.hpp"
#include "base/kor_listread.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

struct rotation_trial_state {
  array2<double> rotation_backup; // (4, nnode) committed rotations at begin
  array2<double> rot_dof_start;   // (3, nnode) u(4..6) at begin
  array2<double> rot_dof_synced;  // (3, nnode) u(4..6) last applied to the trial
  bool rotation_trial_active = false;
  // Rotations of a restart section read but not yet stored, and whether they
  // are there (a model without nodes stages an empty set). Not touched by
  // reset(): the restart reader may build the element state, which resets the
  // rotations, between reading the section and storing it.
  array2<double> restart_staged;
  bool restart_pending = false;

  void reset() {
    db_release(rotation_backup, rot_dof_start, rot_dof_synced);
    rotation_trial_active = false;
  }
  void drop_restart() {
    db_release(restart_staged);
    restart_pending = false;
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

// In place; the zero quaternion gives the identity, and w is made
// non-negative. Components whose squares would overflow or underflow are
// first scaled by the largest of them, so that a rotation is kept whatever
// its magnitude.
void quat_normalize(double* q) {
  double big = 0.0;
  for (int i = 0; i < 4; ++i)
    big = std::fmax(big, std::fabs(q[i]));
  if (big > 0.0 && (big < 1.0e-150 || big > 1.0e150)) {
    for (int i = 0; i < 4; ++i)
      q[i] /= big;
  }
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

// c = a x b.
void cross_product(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

// rotated = vec + w t + v x t with t = 2 v x vec (v the vector part): the
// rotation matrix of a unit quaternion applied to vec; nothing is normalised.
void quat_rotate(const double* q, const double* vec, double* rotated) {
  const double v[3] = {q[1], q[2], q[3]};
  double t[3];
  cross_product(v, vec, t);
  for (double& c : t)
    c *= 2.0;
  double vt[3];
  cross_product(v, t, vt);
  for (int i = 0; i < 3; ++i)
    rotated[i] = vec[i] + q[0] * t[i] + vt[i];
}

void check_node(int node, int& ierr) {
  if (node < 1 || node > db.nnode) {
    error_set(kor_err_input, "shell rotation node index is invalid", ierr);
    return;
  }
  ierr = 0;
}

// Ensures the store and checks the node: the common start of the one-node
// operations.
void ensure_node(int node, int& ierr) {
  shell_rotation_ensure(ierr);
  if (ierr != 0) return;
  check_node(node, ierr);
}

// Rotations of every node (4, nnode, the shape of both copies) as the
// committed and the trial rotations.
void store_in_both_copies(const array2<double>& q) {
  shell_rotation_state& rs = db.shell_rotation_state;
  std::copy(q.data(), q.data() + q.size(), rs.shell_rotation_committed.data());
  std::copy(q.data(), q.data() + q.size(), rs.shell_rotation_trial.data());
}

void copy_quat(const double* from, double* to) {
  for (int i = 0; i < 4; ++i)
    to[i] = from[i];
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
    store_in_both_copies(s.rotation_backup);
    if (s.rot_dof_start.has_storage() && s.rot_dof_synced.has_storage() &&
        s.rot_dof_start.size() == s.rot_dof_synced.size())
      std::copy(s.rot_dof_start.data(), s.rot_dof_start.data() + s.rot_dof_start.size(),
                s.rot_dof_synced.data());
  }
  ierr = 0;
}

namespace {

// The checks of a sync with an open trial; false (and ierr set) when the
// store or the DOF vectors are not there or do not fit.
bool sync_ready(const rotation_trial_state& s, int& ierr) {
  shell_rotation_ensure(ierr);
  if (ierr != 0) return false;
  const int nnode = db.nnode;
  if (nnode == 0) return true;
  if (!s.rot_dof_start.has_storage()) {
    error_set(kor_err_internal, "shell rotation DOF start is missing", ierr);
    return false;
  }
  if (!s.rot_dof_synced.has_storage()) {
    error_set(kor_err_internal, "shell rotation synced DOF state is missing", ierr);
    return false;
  }
  if (s.rot_dof_start.ncol() != static_cast<std::size_t>(nnode)) {
    error_set(kor_err_internal, "shell rotation DOF start size mismatch", ierr);
    return false;
  }
  if (s.rot_dof_synced.ncol() != static_cast<std::size_t>(nnode)) {
    error_set(kor_err_internal, "shell rotation synced DOF size mismatch", ierr);
    return false;
  }
  if (!db.dof_table.dof_id.has_storage() || !db.global_vectors.u.has_storage()) {
    error_set(kor_err_internal, "shell rotation sync requires DOF vectors", ierr);
    return false;
  }
  return true;
}

// Applies the change of node n's u(4..6) since its last sync to its trial
// rotation and records the synchronised values.
void sync_node(rotation_trial_state& s, int n, int& ierr) {
  const array2<int>& dof_id = db.dof_table.dof_id;
  const array1<double>& u = db.global_vectors.u;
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
  double* q = db.shell_rotation_state.shell_rotation_trial.col(n);
  const double old[4] = {q[0], q[1], q[2], q[3]};
  quat_multiply(dq, old, q);
  quat_normalize(q);
  for (int k = 1; k <= 3; ++k)
    if (eq[k - 1] > 0) s.rot_dof_synced(k, n) = u(eq[k - 1]);
  ierr = 0;
}

} // namespace

void shell_rotation_sync_trial(int& ierr) {
  rotation_trial_state& s = rot_state();
  ierr = 0;
  if (!s.rotation_trial_active || !sync_ready(s, ierr)) return;
  for (int n = 1; n <= db.nnode; ++n) {
    sync_node(s, n, ierr);
    if (ierr != 0) return;
  }
}

void shell_rotation_sync_trial_nodes(std::span<const int> nodes, int& ierr) {
  rotation_trial_state& s = rot_state();
  ierr = 0;
  if (!s.rotation_trial_active || !sync_ready(s, ierr)) return;
  for (const int n : nodes) {
    check_node(n, ierr);
    if (ierr != 0) return;
    sync_node(s, n, ierr);
    if (ierr != 0) return;
  }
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

void shell_rotation_abort_trial(int& ierr) {
  shell_rotation_restore_trial(ierr);
  if (ierr != 0) return;
  shell_rotation_commit_trial(ierr);
}

bool shell_rotation_trial_is_open() {
  return rot_state().rotation_trial_active;
}

void shell_rotation_trial_vector(int node, double* theta) {
  theta[0] = theta[1] = theta[2] = 0.0;
  const rotation_trial_state& s = rot_state();
  if (!s.rotation_trial_active || !s.rot_dof_start.col_in_range(node) ||
      !s.rot_dof_synced.col_in_range(node))
    return;
  for (int k = 1; k <= 3; ++k)
    theta[k - 1] = s.rot_dof_synced(k, node) - s.rot_dof_start(k, node);
}

void shell_rotation_vector_tangent(const double* theta, double* t) {
  const double a2 = theta[0] * theta[0] + theta[1] * theta[1] + theta[2] * theta[2];
  const double a = std::sqrt(a2);
  double c1 = 0.0;
  double c2 = 0.0;
  if (a < 1.0e-4) {
    // Series: the closed forms lose every digit to cancellation here.
    c1 = 0.5 - a2 / 24.0 + a2 * a2 / 720.0;
    c2 = 1.0 / 6.0 - a2 / 120.0 + a2 * a2 / 5040.0;
  } else {
    c1 = (1.0 - std::cos(a)) / a2;
    c2 = (a - std::sin(a)) / (a2 * a);
  }
  // [theta]x, column-major, and its square theta theta^T - a^2 I.
  const double w[9] = {0.0,      theta[2], -theta[1], -theta[2], 0.0,
                       theta[0], theta[1], -theta[0], 0.0};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      const double sq = theta[i] * theta[j] - (i == j ? a2 : 0.0);
      t[i + 3 * j] = (i == j ? 1.0 : 0.0) + c1 * w[i + 3 * j] + c2 * sq;
    }
}

void shell_rotation_get_trial(int node, double* quat, int& ierr) {
  ensure_node(node, ierr);
  if (ierr != 0) return;
  copy_quat(db.shell_rotation_state.shell_rotation_trial.col(node), quat);
}

void shell_rotation_get_committed(int node, double* quat, int& ierr) {
  ensure_node(node, ierr);
  if (ierr != 0) return;
  copy_quat(db.shell_rotation_state.shell_rotation_committed.col(node), quat);
}

void shell_rotation_set_committed(int node, const double* quat, int& ierr) {
  ensure_node(node, ierr);
  if (ierr != 0) return;
  double q[4];
  copy_quat(quat, q);
  quat_normalize(q);
  shell_rotation_state& rs = db.shell_rotation_state;
  copy_quat(q, rs.shell_rotation_committed.col(node));
  copy_quat(q, rs.shell_rotation_trial.col(node));
}

void shell_rotation_update_trial(int node, const double* dtheta, int& ierr) {
  ensure_node(node, ierr);
  if (ierr != 0) return;
  shell_rotation_state& rs = db.shell_rotation_state;
  double dq[4];
  quat_from_rotation_vector(dtheta, dq);
  double* q = rs.shell_rotation_trial.col(node);
  quat_multiply(dq, rs.shell_rotation_committed.col(node), q);
  quat_normalize(q);
}

void shell_rotation_rotate_vector(int node, const double* vec, double* rotated, int& ierr,
                                  bool use_trial) {
  double q[4];
  if (use_trial)
    shell_rotation_get_trial(node, q, ierr);
  else
    shell_rotation_get_committed(node, q, ierr);
  if (ierr != 0) return;
  double out[3];
  quat_rotate(q, vec, out);
  for (int i = 0; i < 3; ++i)
    rotated[i] = out[i];
  ierr = 0;
}

// ---- Restart section ---------------------------------------------------------

namespace {

constexpr std::string_view restart_tag = "SHELL_ROTATION";

// One node line: the node number and four reals, nothing else.
bool read_node_line(const std::string& line, int expected, double* q,
                    std::vector<std::string_view>& fields) {
  listread_fields(line, fields);
  if (fields.size() != 5) return false;
  std::int32_t n = 0;
  if (!listread_int(fields[0], n) || n != expected) return false;
  for (int k = 0; k < 4; ++k)
    if (!listread_real(fields[static_cast<std::size_t>(k) + 1], q[k])) return false;
  return true;
}

} // namespace

void shell_rotation_write_restart(function_ref<bool(std::string_view)> put_line, int& ios) {
  int status = 0;
  shell_rotation_ensure(status);
  if (status != 0) {
    ios = 1;
    return;
  }
  const int nnode = db.nnode;
  std::string line;
  line.reserve(112);
  line.assign(restart_tag);
  line.push_back(' ');
  put_i(line, nnode, 12);
  if (!put_line(line)) {
    ios = 1;
    return;
  }
  const array2<double>& committed = db.shell_rotation_state.shell_rotation_committed;
  for (int n = 1; n <= nnode; ++n) {
    line.clear();
    put_i(line, n, 12);
    for (int k = 1; k <= quaternion_rows; ++k) {
      line.push_back(' ');
      put_es(line, committed(k, n), 24, 16);
    }
    if (!put_line(line)) {
      ios = 1;
      return;
    }
  }
  ios = 0;
}

void shell_rotation_read_restart(function_ref<bool(std::string&)> get_line, int& ierr) {
  rotation_trial_state& s = rot_state();
  s.drop_restart();
  std::string line;
  std::vector<std::string_view> fields;
  bool header_ok = get_line(line);
  if (header_ok) {
    listread_fields(line, fields);
    header_ok = fields.size() == 2 && fields[0] == restart_tag;
  }
  std::int32_t count = 0;
  if (!header_ok || !listread_int(fields[1], count)) {
    error_set(kor_err_output, "restart missing shell rotation state", ierr);
    return;
  }
  const int nnode = db.nnode;
  if (count != nnode) {
    error_set(kor_err_output, "restart shell rotation count does not match", ierr);
    return;
  }
  shell_rotation_ensure(ierr);
  if (ierr != 0) return;
  // Every line is read and checked before any rotation is stored, so that a
  // bad file leaves the model's rotations whole.
  array2<double> staged;
  if (nnode > 0 && !db_create(staged, quaternion_rows, nnode, 0.0)) {
    error_set(kor_err_internal, "failed to allocate shell rotation restart buffer", ierr);
    return;
  }
  for (int n = 1; n <= nnode; ++n) {
    double q[4];
    if (!get_line(line) || !read_node_line(line, n, q, fields)) {
      error_set(kor_err_output, "invalid restart shell rotation state", ierr);
      return;
    }
    quat_normalize(q);
    copy_quat(q, staged.col(n));
  }
  s.restart_staged = std::move(staged);
  s.restart_pending = true;
  ierr = 0;
}

void shell_rotation_commit_restart(int& ierr) {
  rotation_trial_state& s = rot_state();
  if (!s.restart_pending) {
    ierr = 0;
    return;
  }
  const int nnode = db.nnode;
  const std::size_t staged_nodes = s.restart_staged.has_storage() ? s.restart_staged.ncol() : 0;
  if (nnode < 0 || staged_nodes != static_cast<std::size_t>(nnode)) {
    s.drop_restart();
    error_set(kor_err_output, "restart shell rotation count does not match", ierr);
    return;
  }
  shell_rotation_ensure(ierr);
  if (ierr != 0) return;
  if (nnode > 0) store_in_both_copies(s.restart_staged);
  s.drop_restart();
  ierr = 0;
}

void shell_rotation_discard_restart() {
  rot_state().drop_restart();
}

bool shell_rotation_restart_pending() {
  return rot_state().restart_pending;
}

} // namespace kor
