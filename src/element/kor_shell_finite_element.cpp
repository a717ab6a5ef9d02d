#include "element/kor_shell_finite_element.hpp"

#include <cmath>
#include <span>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_text.hpp"
#include "base/kor_vector3.hpp"
#include "element/kor_point_work.hpp"
#include "element/kor_quadrature.hpp"
#include "element/kor_shell_finite_tangent.hpp"
#include "element/kor_shell_rotation.hpp"
#include "element/kor_shell_section.hpp"
#include "element/kor_shell_stiffness.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_shell_node_map.hpp"

namespace kor {

using shell_finite_detail::shell4_element_arrays;

namespace {

constexpr char msg_storage[] = "finite S4 requires model DOF storage";
constexpr char msg_invalid_node[] = "finite S4 references invalid node";
constexpr char msg_normalization[] = "finite S4 vector normalization failed";

void shell_check_node(int node, int& ierr) {
  if (node < 1 || node > db.nnode || !db.node_table.coord0.col_in_range(node)) {
    error_set(kor_err_mesh, msg_invalid_node, ierr);
    return;
  }
  ierr = 0;
}

void normalize3(double* v, int& ierr) {
  const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(len > 0.0)) {
    error_set(kor_err_mesh, msg_normalization, ierr);
    return;
  }
  for (int i = 0; i < 3; ++i)
    v[i] /= len;
  ierr = 0;
}

// Entry i of u at an equation number of dof_id; 0 for no equation.
bool u_at(int eq, double& value) {
  const array1<double>& u = db.global_vectors.u;
  if (eq <= 0) {
    value = 0.0;
    return true;
  }
  if (!u.in_range(eq)) return false;
  value = u(eq);
  return true;
}

void shell4_validate(int elem, int& ierr) {
  const element_table& et = db.element_table;
  if (elem < 1 || elem > db.nelem || !et.elem_type.in_range(elem) ||
      !et.elem_nnode.in_range(elem)) {
    error_set(kor_err_mesh, "finite S4 element index is out of range", ierr);
    return;
  }
  if (database_element_type(elem) != elem_type_s4) {
    error_set(kor_err_mesh, "finite shell implementation requires S4", ierr);
    return;
  }
  if (et.elem_nnode(elem) != s4_nnode) {
    error_set(kor_err_mesh, "finite S4 requires 4 nodes", ierr);
    return;
  }
  const global_vectors& gv = db.global_vectors;
  if (!gv.fint.has_storage() || !db.node_table.coord0.has_storage() ||
      !db.dof_table.dof_id.has_storage() || !gv.u.has_storage()) {
    error_set(kor_err_internal, msg_storage, ierr);
    return;
  }
  ierr = 0;
}

int conn(int a, int elem) {
  return db.element_table.elem_conn(a, elem);
}

// Both measured from the first node's reference position: the strains are
// differences of nearby positions, and x0 + u far from the origin would keep
// only the leading digits of u.
void shell4_collect_coordinates(int elem, shell4_nodal& ref_xyz, shell4_nodal& cur_xyz, int& ierr) {
  const array2<double>& x0 = db.node_table.coord0;
  const array2<int>& dof_id = db.dof_table.dof_id;
  const int first = conn(1, elem);
  shell_check_node(first, ierr);
  if (ierr != 0) return;
  for (int a = 1; a <= s4_nnode; ++a) {
    const int node = conn(a, elem);
    shell_check_node(node, ierr);
    if (ierr != 0) return;
    for (int j = 1; j <= 3; ++j) {
      ref_xyz(j, a) = x0(j, node) - x0(j, first);
      cur_xyz(j, a) = ref_xyz(j, a);
      double uj = 0.0;
      if (!u_at(dof_id.col_in_range(node) ? dof_id(j, node) : 0, uj)) {
        error_set(kor_err_internal, msg_storage, ierr);
        return;
      }
      cur_xyz(j, a) += uj;
    }
  }
  ierr = 0;
}

void shell4_reference_directors(int elem, shell4_nodal& ref_dir, int& ierr) {
  double n_e[3];
  shell_finite_detail::shell_element_reference_normal(elem, n_e, ierr);
  if (ierr != 0) return;
  shell_node_map_ensure(ierr);
  if (ierr != 0) return;
  for (int a = 1; a <= s4_nnode; ++a) {
    const int node = conn(a, elem);
    shell_check_node(node, ierr);
    if (ierr != 0) return;
    double* dir = &ref_dir(1, a);
    dir[0] = dir[1] = dir[2] = 0.0;
    // Every shell at the node in ascending element order, deleted ones too.
    for (const int e : shell_node_map_elements(node)) {
      double n[3];
      double theta = 1.0;
      shell_finite_detail::shell_element_reference_normal(e, n, ierr);
      if (ierr != 0) return;
      shell_finite_detail::shell_element_node_angle(e, node, theta, ierr);
      if (ierr != 0) return;
      if (n_e[0] * n[0] + n_e[1] * n[1] + n_e[2] * n[2] < 0.0)
        for (double& c : n)
          c = -c;
      for (int i = 0; i < 3; ++i)
        dir[i] += theta * n[i];
    }
    normalize3(dir, ierr);
    if (ierr != 0) return;
  }
  ierr = 0;
}

void shell4_current_directors(int elem, const shell4_nodal& ref_dir, shell4_nodal& cur_dir,
                              int& ierr) {
  for (int a = 1; a <= s4_nnode; ++a) {
    shell_rotation_rotate_vector(conn(a, elem), &ref_dir.a[3 * (a - 1)], &cur_dir(1, a), ierr,
                                 true);
    if (ierr != 0) return;
    normalize3(&cur_dir(1, a), ierr);
    if (ierr != 0) return;
  }
  ierr = 0;
}

void shell4_fill_dofs(int elem, array1<int>& elem_dofs, int& ierr) {
  elem_dofs.fill(0);
  const array2<int>& dof_id = db.dof_table.dof_id;
  for (int a = 1; a <= s4_nnode; ++a) {
    const int node = conn(a, elem);
    shell_check_node(node, ierr);
    if (ierr != 0) return;
    for (int j = 1; j <= dofs_per_node; ++j) {
      const int d = dof_id.col_in_range(node) ? dof_id(j, node) : 0;
      if (d < 1) {
        error_set(kor_err_mesh, "finite S4 has inactive nodal dof", ierr);
        return;
      }
      elem_dofs(6 * (a - 1) + j) = d;
    }
  }
  ierr = 0;
}

void shell4_finite_check_buffers(int elem, const array1<int>& elem_dofs, const array2<double>& ke,
                                 int& ierr) {
  shell4_validate(elem, ierr);
  if (ierr != 0) return;
  static constexpr shell_buffer_texts texts{"finite S4 dof buffer is too small",
                                            "finite S4 stiffness buffer is too small"};
  shell_check_buffers(elem_dofs, ke, s4_ndof, texts, ierr);
}

// The "S4" rule: 2 x 2 Gauss points, natural coordinates at xi + 3 (q - 1).
struct s4_rule {
  int npoint = 0;
  double xi[3 * 4];
  double weight[4];
};

void s4_get_rule(s4_rule& rule, int& ierr) {
  quadrature_get_rule("S4", 4, rule.npoint, std::span<double>(rule.xi),
                      std::span<double>(rule.weight), ierr);
}

void shell4_finite_membrane_center(const shell4_element_arrays& g, shell4_membrane_centre& c,
                                   int& ierr) {
  const double centre[3] = {0.0, 0.0, 0.0};
  double detj = 0.0;
  shell4_finite_derivs_at(g.ref_xyz, g.cur_xyz, g.ref_dir, g.cur_dir, centre, c.strain, c.bmat,
                          c.hess, detj, ierr);
}

// The points of an evaluation and, under the membrane-locking control, the
// centre values every point takes its membrane rows from: with their
// Hessians for the tangent, strain and B only (the plain-real route) for the
// force.
void shell4_rule_and_centre(const shell4_element_arrays& g, s4_rule& rule, bool& locking,
                            shell4_membrane_centre& centre, bool with_hessians, int& ierr) {
  s4_get_rule(rule, ierr);
  if (ierr != 0) return;
  locking = control.shell_membrane_locking_control;
  if (!locking) return;
  if (with_hessians) {
    shell4_finite_membrane_center(g, centre, ierr);
    return;
  }
  const double at[3] = {0.0, 0.0, 0.0};
  double detj = 0.0;
  shell4_finite_strain_bmat_at(g.ref_xyz, g.cur_xyz, g.ref_dir, g.cur_dir, at, centre.strain,
                               centre.bmat, detj, ierr);
}

// Per-node penalty k = coeff_mem factor area / 4; 0 when nothing is added.
double drilling_penalty(double coeff_mem, double area) {
  const double factor = control.shell_drilling_stiffness_factor;
  if (!(factor > 0.0) || !(coeff_mem > 0.0) || !(area > 0.0)) return 0.0;
  return coeff_mem * factor * area / 4.0;
}

// Drill of one node and its first and second derivatives over the node's
// three rotational unknowns (h column-major).
struct node_drill {
  double s = 0.0;
  double g[3] = {0.0, 0.0, 0.0};
  double h[9] = {};
};

// tan(a/2)/a and its scaled derivatives mu = tau'/a, nu = mu'/a, smooth in a;
// the closed forms cancel for small a, so the series take over there.
void drill_coefficients(double a, double& tau, double& mu, double& nu) {
  const double a2 = a * a;
  if (a < 0.05) {
    tau = 0.5 + a2 * (1.0 / 24.0 + a2 * (1.0 / 240.0 + a2 * (17.0 / 40320.0)));
    mu = 1.0 / 12.0 + a2 * (1.0 / 60.0 + a2 * (17.0 / 6720.0 + a2 * (31.0 / 90720.0)));
    nu = 1.0 / 30.0 + a2 * (17.0 / 1680.0 + a2 * (31.0 / 15120.0));
    return;
  }
  const double t = std::tan(0.5 * a);
  const double sec2 = 1.0 + t * t;
  const double num = 0.5 * a * sec2 - t;
  const double dnum = 0.5 * a * sec2 * t;
  tau = t / a;
  mu = num / (a2 * a);
  nu = dnum / (a2 * a2) - 3.0 * num / (a2 * a2 * a);
}

// Inside a trial the drill is the turn about the present director since the
// trial began: the twist about the committed director n of the rotation
// vector theta the trial has applied, psi = 2 atan(tan(|theta|/2) theta.n /
// |theta|). A spin about the present director changes psi by its own angle
// at every orientation, so no node is left without drilling stiffness, and
// force and tangent come from the one energy k psi^2 / 2. Without a trial the
// directors stay put and the drill is the rotation along the reference
// director. A trial turn of nearly half a revolution (a diverging iterate)
// falls back to the component along n.
void shell4_node_drill(int node, const double* ref_dir, node_drill& d, int& ierr) {
  d = node_drill{};
  const array2<int>& dof_id = db.dof_table.dof_id;
  if (!shell_rotation_trial_is_open()) {
    for (int j = 1; j <= 3; ++j) {
      double theta = 0.0;
      if (!u_at(dof_id(3 + j, node), theta)) {
        error_set(kor_err_internal, msg_storage, ierr);
        return;
      }
      d.s += ref_dir[j - 1] * theta;
      d.g[j - 1] = ref_dir[j - 1];
    }
    ierr = 0;
    return;
  }
  double n[3];
  shell_rotation_rotate_vector(node, ref_dir, n, ierr, false);
  if (ierr != 0) return;
  normalize3(n, ierr);
  if (ierr != 0) return;
  double theta[3];
  shell_rotation_trial_vector(node, theta);
  const double a = std::sqrt(theta[0] * theta[0] + theta[1] * theta[1] + theta[2] * theta[2]);
  const double p = theta[0] * n[0] + theta[1] * n[1] + theta[2] * n[2];
  if (!(a < 3.0)) {
    d.s = p;
    for (int i = 0; i < 3; ++i)
      d.g[i] = n[i];
    return;
  }
  double tau = 0.0, mu = 0.0, nu = 0.0;
  drill_coefficients(a, tau, mu, nu);
  const double hv = tau * p;
  const double dpsi = 2.0 / (1.0 + hv * hv);
  const double ddpsi = -hv * dpsi * dpsi;
  double grad[3];
  for (int i = 0; i < 3; ++i)
    grad[i] = tau * n[i] + mu * p * theta[i];
  d.s = 2.0 * std::atan(hv);
  for (int i = 0; i < 3; ++i)
    d.g[i] = dpsi * grad[i];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      const double hh = mu * (n[i] * theta[j] + theta[i] * n[j]) + (i == j ? mu * p : 0.0) +
                        nu * p * theta[i] * theta[j];
      d.h[i + 3 * j] = dpsi * hh + ddpsi * grad[i] * grad[j];
    }
}

void shell4_add_drilling_stiffness(int elem, const shell4_nodal& ref_dir, double coeff_mem,
                                   double area, array2<double>& ke, int& ierr) {
  ierr = 0;
  const double k = drilling_penalty(coeff_mem, area);
  if (k == 0.0) return;
  for (int a = 1; a <= s4_nnode; ++a) {
    node_drill d;
    shell4_node_drill(conn(a, elem), &ref_dir.a[3 * (a - 1)], d, ierr);
    if (ierr != 0) return;
    const int r = 6 * (a - 1) + 3;
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i)
        ke(r + i, r + j) += k * (d.g[i - 1] * d.g[j - 1] + d.s * d.h[(i - 1) + 3 * (j - 1)]);
  }
}

void shell4_add_drilling_force(int elem, const shell4_nodal& ref_dir, double coeff_mem, double area,
                               double* force, int& ierr) {
  ierr = 0;
  const double k = drilling_penalty(coeff_mem, area);
  if (k == 0.0) return;
  for (int a = 1; a <= s4_nnode; ++a) {
    node_drill d;
    shell4_node_drill(conn(a, elem), &ref_dir.a[3 * (a - 1)], d, ierr);
    if (ierr != 0) return;
    for (int j = 1; j <= 3; ++j)
      force[6 * (a - 1) + 2 + j] += k * d.s * d.g[j - 1];
  }
}

// The solvers restore the trial before every residual, so the next force
// sees each node turned by q(theta + dtheta) (x) its starting rotation, theta
// the rotation vector since the trial began: the columns of a node's rotations
// (derivatives along spins on the present directors) become derivatives
// along dtheta through the tangent map of the rotation vector. At the start
// of a trial, and with no trial open, theta = 0 and nothing changes.
void shell4_rotation_vector_columns(int elem, array2<double>& ke) {
  for (int a = 1; a <= s4_nnode; ++a) {
    double theta[3];
    shell_rotation_trial_vector(conn(a, elem), theta);
    if (theta[0] == 0.0 && theta[1] == 0.0 && theta[2] == 0.0) continue;
    double t[9];
    shell_rotation_vector_tangent(theta, t);
    const int c = 6 * (a - 1) + 3;
    for (int i = 1; i <= s4_ndof; ++i) {
      const double spin[3] = {ke(i, c + 1), ke(i, c + 2), ke(i, c + 3)};
      for (int j = 0; j < 3; ++j)
        ke(i, c + 1 + j) = spin[0] * t[3 * j] + spin[1] * t[3 * j + 1] + spin[2] * t[3 * j + 2];
    }
  }
}

// The element's total drilling stiffness the stability statistics record.
double shell4_stability_drilling(double coeff_mem, double area) {
  return (coeff_mem > 0.0 && area > 0.0)
             ? area * (coeff_mem * control.shell_drilling_stiffness_factor)
             : 0.0;
}

void shell4_scatter_force(int elem, const double* local_force, int& ierr) {
  const array2<int>& dof_id = db.dof_table.dof_id;
  array1<double>& fint = db.global_vectors.fint;
  // Every equation number is checked before anything is added.
  for (int a = 1; a <= s4_nnode; ++a)
    for (int j = 1; j <= dofs_per_node; ++j) {
      const int d = dof_id(j, conn(a, elem));
      if (d >= 1 && !fint.in_range(d)) {
        error_set(kor_err_internal, msg_storage, ierr);
        return;
      }
    }
  for (int a = 1; a <= s4_nnode; ++a)
    for (int j = 1; j <= dofs_per_node; ++j) {
      const int d = dof_id(j, conn(a, elem));
      if (d >= 1) fint(d) += local_force[6 * (a - 1) + j - 1];
    }
  ierr = 0;
}

// The resultant the stiffness weights the Hessians with: the one stored by
// the last force evaluation, unless it is zero throughout or the point has no
// column; then the elastic resultant of the point's own present strain.
void shell4_finite_current_resultant(int gp, const shell_matrix3& dmem, const shell_matrix3& dcpl,
                                     const shell_matrix3& dben, const shell_matrix2& dshr,
                                     const double* strain, double* resultant) {
  const array2<double>& stored = db.integration_point_state.shell_resultant;
  if (stored.has_storage() && gp >= 1 && static_cast<std::size_t>(gp) <= stored.ncol() &&
      stored.nrow() >= static_cast<std::size_t>(s4_nstrain)) {
    double largest = 0.0;
    for (int k = 1; k <= s4_nstrain; ++k) {
      const double v = std::fabs(stored(k, gp));
      if (v > largest) largest = v;
    }
    if (largest > 0.0) {
      for (int k = 1; k <= s4_nstrain; ++k)
        resultant[k - 1] = stored(k, gp);
      return;
    }
  }
  double fm[3], fb[3], fs[2];
  shell_section_resultants(dmem, dcpl, dben, dshr, strain, strain + 3, strain + 6, fm, fb, fs);
  shell4_finite_resultant_vec(fm, fb, fs, resultant);
}

} // namespace

namespace shell_finite_detail {

void shell_element_reference_normal(int elem, double* normal, int& ierr) {
  const element_table& et = db.element_table;
  const int nn = et.elem_nnode(elem);
  if (nn < 3) {
    error_set(kor_err_mesh, "shell reference normal needs 3 nodes", ierr);
    return;
  }
  double x[4][3];
  const int used = nn > 3 ? 4 : 3;
  for (int a = 1; a <= used; ++a) {
    const int node = conn(a, elem);
    shell_check_node(node, ierr);
    if (ierr != 0) return;
    for (int i = 1; i <= 3; ++i)
      x[a - 1][i - 1] = db.node_table.coord0(i, node);
  }
  double d2[3], d3[3], c[3];
  for (int i = 0; i < 3; ++i) {
    d2[i] = x[1][i] - x[0][i];
    d3[i] = x[2][i] - x[0][i];
  }
  cross3(d2, d3, normal);
  if (nn > 3) {
    double d4[3];
    for (int i = 0; i < 3; ++i)
      d4[i] = x[3][i] - x[0][i];
    cross3(d3, d4, c);
    for (int i = 0; i < 3; ++i)
      normal[i] += c[i];
  }
  const double len =
      std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  if (!(len > 0.0)) {
    error_set(kor_err_mesh, "shell reference normal is singular", ierr);
    return;
  }
  for (int i = 0; i < 3; ++i)
    normal[i] /= len;
  ierr = 0;
}

void shell_element_node_angle(int elem, int node, double& angle, int& ierr) {
  angle = 1.0;
  const element_table& et = db.element_table;
  int nn = et.elem_nnode(elem);
  if (nn > elem_max_nodes) nn = elem_max_nodes;
  int local = 0;
  for (int a = 1; a <= nn && local == 0; ++a)
    if (conn(a, elem) == node) local = a;
  if (local < 1) {
    error_set(kor_err_mesh, "shell element angle node is missing", ierr);
    return;
  }
  const int prev = local - 1 < 1 ? nn : local - 1;
  const int next = local + 1 > nn ? 1 : local + 1;
  const int n_local = conn(local, elem);
  const int n_prev = conn(prev, elem);
  const int n_next = conn(next, elem);
  for (const int n : {n_local, n_prev, n_next}) {
    shell_check_node(n, ierr);
    if (ierr != 0) return;
  }
  const array2<double>& x0 = db.node_table.coord0;
  double pv[3], nv[3];
  for (int i = 1; i <= 3; ++i) {
    pv[i - 1] = x0(i, n_prev) - x0(i, n_local);
    nv[i - 1] = x0(i, n_next) - x0(i, n_local);
  }
  const double den = std::sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]) *
                     std::sqrt(pv[0] * pv[0] + pv[1] * pv[1] + pv[2] * pv[2]);
  if (!(den > 0.0)) {
    error_set(kor_err_mesh, "shell element angle is singular", ierr);
    return;
  }
  double c = (nv[0] * pv[0] + nv[1] * pv[1] + nv[2] * pv[2]) / den;
  if (c > 1.0) c = 1.0;
  if (c < -1.0) c = -1.0;
  angle = std::acos(c);
  ierr = 0;
}

void shell4_finite_prepare(int elem, shell4_element_arrays& g, int& ierr) {
  shell4_validate(elem, ierr);
  if (ierr != 0) return;
  shell4_reference_directors(elem, g.ref_dir, ierr);
  if (ierr != 0) return;
  shell4_collect_coordinates(elem, g.ref_xyz, g.cur_xyz, ierr);
  if (ierr != 0) return;
  shell4_current_directors(elem, g.ref_dir, g.cur_dir, ierr);
}

} // namespace shell_finite_detail

void shell4_finite_internal_force(int elem, double dt, int& ierr) {
  double local_force[s4_ndof];
  bool add = false;
  shell4_finite_element_force(elem, dt, local_force, add, ierr);
  if (ierr != 0 || !add) return;
  shell4_scatter_force(elem, local_force, ierr);
}

namespace {

// The round-off of one point's share of the force, w B^T r: the resultants'
// round-off |D| x the strains' plus that of forming the products, unit
// round-off x |r|, spread by |B|.
void shell4_add_force_floor(const shell_matrix3& dmem, const shell_matrix3& dcpl,
                            const shell_matrix3& dben, const shell_matrix2& dshr,
                            const double* strain_floor, const double* r, const shell4_bmat& bmat,
                            double w, double* local_floor) {
  constexpr double unit_round_off = 2.220446049250313e-16;
  const double* em = strain_floor;
  const double* eb = strain_floor + 3;
  const double* es = strain_floor + 6;
  double rf[s4_nstrain];
  for (int i = 1; i <= 3; ++i) {
    double m = 0.0, b = 0.0;
    for (int j = 1; j <= 3; ++j) {
      m += std::fabs(dmem(i, j)) * em[j - 1] + std::fabs(dcpl(i, j)) * eb[j - 1];
      b += std::fabs(dcpl(j, i)) * em[j - 1] + std::fabs(dben(i, j)) * eb[j - 1];
    }
    rf[i - 1] = m;
    rf[i + 2] = b;
  }
  for (int i = 1; i <= 2; ++i)
    rf[i + 5] = std::fabs(dshr(i, 1)) * es[0] + std::fabs(dshr(i, 2)) * es[1];
  for (int k = 0; k < s4_nstrain; ++k)
    rf[k] += unit_round_off * std::fabs(r[k]);
  for (int i = 1; i <= s4_ndof; ++i) {
    double s = 0.0;
    for (int k = 1; k <= s4_nstrain; ++k)
      s += std::fabs(bmat(k, i)) * rf[k - 1];
    local_floor[i - 1] += w * s;
  }
}

} // namespace

void shell4_finite_prepare_pass(int& ierr) {
  shell_node_map_ensure(ierr);
}

void shell4_finite_scatter_force(int elem, const double* local_force, int& ierr) {
  shell4_scatter_force(elem, local_force, ierr);
}

void shell4_finite_record_stability(int elem, double drilling) {
  record_shell_stability(elem, drilling, 1.0);
}

void shell4_finite_element_force(int elem, double dt, double* local_force, bool& add, int& ierr,
                                 double* local_floor) {
  add = false;
  for (int i = 0; i < s4_ndof; ++i)
    local_force[i] = 0.0;
  if (local_floor != nullptr)
    for (int i = 0; i < s4_ndof; ++i)
      local_floor[i] = 0.0;
  shell4_element_arrays g;
  shell_finite_detail::shell4_finite_prepare(elem, g, ierr);
  if (ierr != 0) return;
  double coeff_mem = 0.0;
  // The elastic section: the drilling scale, and the resultants' round-off
  // from the strains' (elastic moduli bound those of any tangent).
  shell_matrix3 dmem, dcpl, dben;
  shell_matrix2 dshr;
  shell_section_tangent_at(elem, 0, dmem, dcpl, dben, dshr, coeff_mem, ierr);
  if (ierr != 0) return;
  s4_rule rule;
  shell4_membrane_centre centre;
  bool locking = false;
  shell4_rule_and_centre(g, rule, locking, centre, false, ierr);
  if (ierr != 0) return;

  double area = 0.0;
  shell4_bmat bmat;
  for (int q = 1; q <= rule.npoint; ++q) {
    // The force needs strain and B only: the plain-real route, which the
    // differentiated one (the tangent's) matches to round-off.
    double strain[s4_nstrain];
    double strain_floor[s4_nstrain];
    double detj = 0.0;
    shell4_finite_strain_bmat_at(g.ref_xyz, g.cur_xyz, g.ref_dir, g.cur_dir,
                                 &rule.xi[3 * (q - 1)], strain, bmat, detj, ierr,
                                 local_floor != nullptr ? strain_floor : nullptr);
    if (ierr != 0) return;
    if (locking) shell4_finite_use_centre_membrane(centre, strain, bmat, nullptr);
    const double w = rule.weight[q - 1] * detj;
    area += w;
    double fm[3], fb[3], fs[2];
    double work_difference = 0.0;
    shell_section_update_resultants(elem, shell_gp_index(elem, q), dt, strain, strain + 3,
                                    strain + 6, fm, fb, fs, ierr,
                                    point_work_requested() ? &work_difference : nullptr);
    if (ierr != 0) return;
    if (work_difference != 0.0) point_work_add(elem, w * work_difference);
    // A failed point has deleted the element: it adds nothing from now on.
    if (db.element_table.elem_status(elem) != 0) {
      ierr = 0;
      return;
    }
    double r[s4_nstrain];
    shell4_finite_resultant_vec(fm, fb, fs, r);
    for (int i = 1; i <= s4_ndof; ++i) {
      double s = 0.0;
      for (int k = 1; k <= s4_nstrain; ++k)
        s += bmat(k, i) * r[k - 1];
      local_force[i - 1] += w * s;
    }
    if (local_floor != nullptr)
      shell4_add_force_floor(dmem, dcpl, dben, dshr, strain_floor, r, bmat, w, local_floor);
  }
  shell4_add_drilling_force(elem, g.ref_dir, coeff_mem, area, local_force, ierr);
  if (ierr != 0) return;
  add = true;
}

void shell4_finite_stiffness(int elem, array1<int>& elem_dofs, int& n_elem_dof, array2<double>& ke,
                             int& ierr) {
  n_elem_dof = s4_ndof;
  shell4_finite_check_buffers(elem, elem_dofs, ke, ierr);
  if (ierr != 0) return;
  // The directors follow the present rotational displacements. Only this
  // element's nodes are brought up to date: a sync of the whole model per
  // element would make the assembly quadratic in the model's size, and the
  // other nodes are synchronised by their own elements or the next force.
  // (The dof check comes first, as it always has.)
  shell4_fill_dofs(elem, elem_dofs, ierr);
  if (ierr != 0) return;
  const int nodes[s4_nnode] = {conn(1, elem), conn(2, elem), conn(3, elem), conn(4, elem)};
  shell_rotation_sync_trial_nodes(nodes, ierr);
  if (ierr != 0) return;
  double drilling = 0.0;
  shell4_finite_element_tangent(elem, elem_dofs, n_elem_dof, ke, drilling, ierr);
  if (ierr != 0) return;
  shell4_finite_record_stability(elem, drilling);
}

void shell4_finite_element_tangent(int elem, array1<int>& elem_dofs, int& n_elem_dof,
                                   array2<double>& ke, double& drilling, int& ierr) {
  n_elem_dof = s4_ndof;
  drilling = 0.0;
  shell4_finite_check_buffers(elem, elem_dofs, ke, ierr);
  if (ierr != 0) return;
  shell4_fill_dofs(elem, elem_dofs, ierr);
  if (ierr != 0) return;
  shell4_element_arrays g;
  shell_finite_detail::shell4_finite_prepare(elem, g, ierr);
  if (ierr != 0) return;
  s4_rule rule;
  shell4_membrane_centre centre;
  bool locking = false;
  shell4_rule_and_centre(g, rule, locking, centre, true, ierr);
  if (ierr != 0) return;
  // The tying-point shears are the same at every point.
  shell4_tying tying;
  shell4_finite_tying_at(g.ref_xyz, g.cur_xyz, g.ref_dir, g.cur_dir, tying, ierr);
  if (ierr != 0) return;

  for (int j = 1; j <= s4_ndof; ++j)
    for (int i = 1; i <= s4_ndof; ++i)
      ke(i, j) = 0.0;
  double area = 0.0;
  double coeff_mem = 0.0;
  shell4_bmat bmat;
  shell4_hess hess;
  shell4_matrix ktan;
  for (int q = 1; q <= rule.npoint; ++q) {
    const int gp = shell_gp_index(elem, q);
    shell_matrix3 dmem, dcpl, dben;
    shell_matrix2 dshr;
    shell_section_tangent_at(elem, gp, dmem, dcpl, dben, dshr, coeff_mem, ierr);
    if (ierr != 0) return;
    shell4_dgen dgen;
    shell4_finite_section_matrix(dmem, dcpl, dben, dshr, dgen);
    // One kinematics evaluation serves the resultant (the point's own strain)
    // and the tangent (after the centre's membrane rows).
    double strain[s4_nstrain];
    double detj = 0.0;
    shell4_finite_derivs_at(g.ref_xyz, g.cur_xyz, g.ref_dir, g.cur_dir, &rule.xi[3 * (q - 1)],
                            strain, bmat, hess, detj, ierr, &tying);
    if (ierr != 0) return;
    double r[s4_nstrain];
    shell4_finite_current_resultant(gp, dmem, dcpl, dben, dshr, strain, r);
    if (locking) shell4_finite_use_centre_membrane(centre, strain, bmat, &hess);
    double fpoint[s4_ndof];
    shell4_finite_point_tangent(1.0, dgen, r, bmat, hess, fpoint, ktan);
    const double w = rule.weight[q - 1] * detj;
    area += w;
    for (int j = 1; j <= s4_ndof; ++j)
      for (int i = 1; i <= s4_ndof; ++i)
        ke(i, j) += w * ktan(i, j);
  }
  shell4_rotation_vector_columns(elem, ke);
  // The drilling energy is written in u itself: its matrix needs no map.
  shell4_add_drilling_stiffness(elem, g.ref_dir, coeff_mem, area, ke, ierr);
  if (ierr != 0) return;
  drilling = shell4_stability_drilling(coeff_mem, area);
  ierr = 0;
}

} // namespace kor
