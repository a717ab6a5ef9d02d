#include "element/kor_element_internal.hpp"

#include <cmath>
#include <span>
#include <string_view>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "element/kor_element_internal_helpers.hpp"
#include "element/kor_element_state.hpp"
#include "mesh/kor_element_topology.hpp"
#include "element/kor_quadrature.hpp"
#include "element/kor_shape_functions.hpp"
#include "element/kor_element_internal_shell.hpp"
#include "element/kor_shell_finite_element.hpp"
#include "element/kor_shell_rotation.hpp"
#include "material/kor_material_j2.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// Spin slots of a solid point (first of three): 14 in general, 17 for the
// stress-dependent elastic model, which keeps its total strain in 11-16.
constexpr int spin_slot_general = 14;
constexpr int spin_slot_sde = 17;

// Most points of a solid rule the kernels accept (C3D20 has 27).
constexpr int solid_max_points = 32;

// The type name left-adjusted, without trailing blanks and cut to 16
// characters; a view, so the element loop allocates nothing.
std::string_view trimmed_type(std::string_view s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  s.remove_prefix(first);
  if (s.size() > element_type_length) s = s.substr(0, element_type_length);
  const std::size_t last = s.find_last_not_of(' ');
  return s.substr(0, last + 1);
}

int element_gp_start(int elem) {
  const array1<int>& start = db.integration_point_state.elem_gp_start;
  return start.in_range(elem) ? start(elem) : 0;
}

// The nodes of an element must be nodes of the model, and its point columns
// must lie inside the state arrays: checked once per element, before anything
// is read through them.
void check_element_storage(int elem, int nlocal, int gp_start, int npoint, int& ierr) {
  const array2<int>& conn = db.element_table.elem_conn;
  for (int a = 1; a <= nlocal; ++a) {
    const int node = conn(a, elem);
    if (node < 1 || node > db.nnode || !db.dof_table.dof_id.col_in_range(node)) {
      error_set(kor_err_mesh, "element references a node outside the model", ierr);
      return;
    }
  }
  if (gp_start > 0) {
    const integration_point_state& ip = db.integration_point_state;
    const std::int64_t last = static_cast<std::int64_t>(gp_start) + npoint - 1;
    if (!ip.stress.col_in_range(last) || !ip.strain.col_in_range(last) ||
        !ip.statev.col_in_range(last)) {
      error_set(kor_err_internal, "integration point state of element is out of range", ierr);
      return;
    }
  }
  ierr = 0;
}

int element_spin_slot(int elem) {
  const int mat = db.element_table.elem_mat(elem);
  const material_table& mt = db.material_table;
  if (mat >= 1 && mat <= db.n_material && mt.mat_plastic_model.in_range(mat) &&
      material_code_is(mt.mat_plastic_model(mat), "STRESS_DEPENDENT_ELASTIC"))
    return spin_slot_sde;
  return spin_slot_general;
}

// One point: total strain and spin, increments against the stored values,
// material update, storage. sig receives the new stress; failed is set when
// the stored state carries the failed flag (only for stored points).
void solid_point_update(int elem, int gp, int nlocal, const double* dndx, int spin_slot, double dt,
                        double* sig, bool& failed, int& ierr) {
  integration_point_state& ip = db.integration_point_state;
  double eps[6], deps[6], stress_old[6], state_old[material_nstate], state_new[material_nstate];
  double spin_current[3], spin_inc[3];
  failed = false;

  solid_strain_from_dndx(elem, nlocal, dndx, eps);
  if (gp > 0) {
    const double* strain_gp = ip.strain.col(gp);
    const double* stress_gp = ip.stress.col(gp);
    const double* statev_gp = ip.statev.col(gp);
    for (int i = 0; i < 6; ++i) {
      deps[i] = eps[i] - strain_gp[i];
      stress_old[i] = stress_gp[i];
    }
    for (int i = 0; i < material_nstate; ++i)
      state_old[i] = statev_gp[i];
  } else {
    for (int i = 0; i < 6; ++i) {
      deps[i] = eps[i];
      stress_old[i] = 0.0;
    }
    for (double& x : state_old)
      x = 0.0;
  }

  solid_current_spin(elem, nlocal, dndx, spin_current);
  for (int i = 0; i < 3; ++i)
    spin_inc[i] = spin_current[i] - state_old[spin_slot - 1 + i];

  material_update_small_strain_dt(db.element_table.elem_mat(elem), dt, deps, state_old, stress_old,
                                  sig, state_new, ierr, spin_inc);
  if (ierr != 0) return;
  for (int i = 0; i < 3; ++i)
    state_new[spin_slot - 1 + i] = spin_current[i];

  if (gp > 0) {
    double* strain_gp = ip.strain.col(gp);
    double* stress_gp = ip.stress.col(gp);
    double* statev_gp = ip.statev.col(gp);
    for (int i = 0; i < 6; ++i) {
      strain_gp[i] = eps[i];
      stress_gp[i] = sig[i];
    }
    for (int i = 0; i < material_nstate; ++i)
      statev_gp[i] = state_new[i];
    failed = state_new[3] >= 0.5;
  }
  ierr = 0;
}

// B_a^T sig of one node, before the weight: the spec'd sum order per component.
inline void node_force(double gx, double gy, double gz, const double* sig, double* f) {
  f[0] = gx * sig[0] + gy * sig[3] + gz * sig[4];
  f[1] = gx * sig[3] + gy * sig[1] + gz * sig[5];
  f[2] = gx * sig[4] + gy * sig[5] + gz * sig[2];
}

// Deletion: status 1 and zero stress at every stored point of the element;
// strain and state (the failed flag included) stay as the update left them.
void delete_solid_element(int elem, int gp_start, int npoint) {
  db.element_table.elem_status(elem) = 1;
  if (gp_start <= 0) return;
  array2<double>& stress = db.integration_point_state.stress;
  for (int p = 0; p < npoint; ++p) {
    double* s = stress.col(gp_start + p);
    for (int i = 0; i < 6; ++i)
      s[i] = 0.0;
  }
}

} // namespace

// ---- Driver ---------------------------------------------------------------

bool should_delete_solid(std::string_view etype, int failed_count, int npoint) {
  const std::string_view type = trimmed_type(etype);
  if (failed_count <= 0) return false;
  if (type == "C3D4" || type == "C3D10") return true;
  return 2 * static_cast<std::int64_t>(failed_count) >= npoint;
}

void element_compute_internal_force(int& ierr, double dt) {
  global_vectors& gv = db.global_vectors;
  if (!gv.fint.has_storage()) {
    error_set(kor_err_internal, "internal force vector is not allocated", ierr);
    return;
  }
  if (!gv.u.has_storage() || gv.u.size() != gv.fint.size()) {
    error_set(kor_err_internal, "displacement vector does not match the internal force vector",
              ierr);
    return;
  }
  element_state_ensure(ierr);
  if (ierr != 0) return;
  shell_rotation_sync_trial(ierr);
  if (ierr != 0) return;

  gv.fint.fill(0.0);
  control.convergence_material_fail_count = 0;

  const element_table& et = db.element_table;
  for (int e = 1; e <= db.nelem; ++e) {
    if (et.elem_status(e) != 0) continue;
    const std::string_view type = trimmed_type(et.elem_type(e));
    if (element_is_shell(type)) {
      if (control.shell_finite_strain_requested && type != "S4") {
        error_set(kor_err_input, "finite-strain shell currently supports S4 elements only", ierr);
        return;
      }
      if (control.shell_finite_strain_requested) {
        shell4_finite_internal_force(e, dt, ierr);
        if (ierr != 0) return;
        continue;
      }
      if (type == "S3")
        shell3_internal_force(e, dt, ierr);
      else if (type == "S6")
        shell6_internal_force(e, dt, ierr);
      else if (type == "S8")
        shell8_internal_force(e, dt, ierr);
      else
        shell4_internal_force(e, dt, ierr); // S4 and S4R
      if (ierr != 0) return;
      continue;
    }
    if (type == "C3D10" || type == "C3D20") {
      solid_quadratic_internal_force(e, dt, ierr);
    } else if (type == "C3D4") {
      c3d4_internal_force(e, dt, ierr);
    } else if (type == "C3D8" || type == "C3D8R") {
      c3d8_internal_force(e, dt, ierr);
    }
    if (ierr != 0) return;
  }
  ierr = 0;
}

// ---- Solid kernels --------------------------------------------------------

void c3d4_internal_force(int elem, double dt, int& ierr) {
  grad3x4 dndx;
  double volume = 0.0;
  c3d4_shape_gradients(elem, dndx, volume, ierr);
  if (ierr != 0) return;
  const int gp = element_gp_start(elem);
  check_element_storage(elem, 4, gp, 1, ierr);
  if (ierr != 0) return;

  double sig[6];
  bool failed = false;
  solid_point_update(elem, gp, 4, dndx.v, element_spin_slot(elem), dt, sig, failed, ierr);
  if (ierr != 0) return;
  if (failed) {
    control.convergence_material_fail_count += 1;
    delete_solid_element(elem, gp, 1);
    ierr = 0;
    return;
  }

  const array2<int>& conn = db.element_table.elem_conn;
  const array2<int>& dof_id = db.dof_table.dof_id;
  array1<double>& fint = db.global_vectors.fint;
  for (int a = 1; a <= 4; ++a) {
    const int node = conn(a, elem);
    double f[3];
    node_force(dndx(1, a), dndx(2, a), dndx(3, a), sig, f);
    for (int i = 1; i <= 3; ++i) {
      const int eq = dof_id(i, node);
      if (eq >= 1) fint(eq) += volume * f[i - 1];
    }
  }
  ierr = 0;
}

void c3d8_internal_force(int elem, double dt, int& ierr) {
  const element_table& et = db.element_table;
  if (et.elem_nnode(elem) != 8) {
    error_set(kor_err_mesh, "C3D8/C3D8R element must have 8 nodes", ierr);
    return;
  }
  const std::string_view type = trimmed_type(et.elem_type(elem));
  double xi[3 * 8], weight[8];
  int npoint = 0;
  quadrature_get_rule(type, 8, npoint, std::span<double>(xi), std::span<double>(weight), ierr);
  if (ierr != 0) return;
  const int gp_start = element_gp_start(elem);
  check_element_storage(elem, 8, gp_start, npoint, ierr);
  if (ierr != 0) return;

  const int spin_slot = element_spin_slot(elem);
  grad3x8 dndr, dndx, local_force;
  local_force.zero();
  double volume = 0.0;
  int failed_count = 0;
  int gp = gp_start;
  for (int q = 1; q <= npoint; ++q) {
    const double* x = &xi[3 * (q - 1)];
    double detj = 0.0;
    hex8_shape_gradients(elem, x[0], x[1], x[2], dndr, dndx, detj, ierr);
    if (ierr != 0) return;
    double sig[6];
    bool failed = false;
    solid_point_update(elem, gp, 8, dndx.v, spin_slot, dt, sig, failed, ierr);
    if (ierr != 0) return;
    if (failed) ++failed_count;
    const double wdet = detj * weight[q - 1];
    for (int a = 1; a <= 8; ++a)
      c3d8_accumulate_local_force(local_force, a, et.elem_conn(a, elem), wdet, dndx, sig);
    volume += wdet;
    if (gp > 0) ++gp;
  }

  control.convergence_material_fail_count += failed_count;
  if (!should_delete_solid(type, failed_count, npoint)) {
    if (type == "C3D8R") add_c3d8r_hourglass_force(elem, volume, local_force);
    c3d8_scatter_local_force(elem, local_force);
  } else {
    delete_solid_element(elem, gp_start, npoint);
  }
  ierr = 0;
}

void solid_quadratic_internal_force(int elem, double dt, int& ierr) {
  const element_table& et = db.element_table;
  const std::string_view type = trimmed_type(et.elem_type(elem));
  const int nlocal = et.elem_nnode(elem);
  element_validate_node_count(type, nlocal, ierr);
  if (ierr != 0) return;
  double xi[3 * solid_max_points], weight[solid_max_points];
  int npoint = 0;
  quadrature_get_rule(type, solid_max_points, npoint, std::span<double>(xi),
                      std::span<double>(weight), ierr);
  if (ierr != 0) return;
  const int gp_start = element_gp_start(elem);
  check_element_storage(elem, nlocal, gp_start, npoint, ierr);
  if (ierr != 0) return;

  const int spin_slot = element_spin_slot(elem);
  double nshape[shape_max_nodes];
  grad3x20 dndr, dndx, local_force;
  local_force.zero();
  int failed_count = 0;
  int gp = gp_start;
  for (int q = 1; q <= npoint; ++q) {
    shape_evaluate(type, &xi[3 * (q - 1)], std::span<double>(nshape), std::span<double>(dndr.v),
                   ierr);
    if (ierr != 0) return;
    double detj = 0.0;
    solid_shape_gradients(elem, nlocal, dndr, dndx, detj, ierr);
    if (ierr != 0) return;
    double sig[6];
    bool failed = false;
    solid_point_update(elem, gp, nlocal, dndx.v, spin_slot, dt, sig, failed, ierr);
    if (ierr != 0) return;
    if (failed) ++failed_count;
    const double wdet = detj * weight[q - 1];
    for (int a = 1; a <= nlocal; ++a) {
      double f[3];
      node_force(dndx(1, a), dndx(2, a), dndx(3, a), sig, f);
      for (int i = 1; i <= 3; ++i)
        local_force(i, a) += wdet * f[i - 1];
    }
    if (gp > 0) ++gp;
  }

  control.convergence_material_fail_count += failed_count;
  if (!should_delete_solid(type, failed_count, npoint)) {
    const array2<int>& dof_id = db.dof_table.dof_id;
    array1<double>& fint = db.global_vectors.fint;
    for (int a = 1; a <= nlocal; ++a) {
      const int node = et.elem_conn(a, elem);
      for (int i = 1; i <= 3; ++i) {
        const int eq = dof_id(i, node);
        if (eq >= 1) fint(eq) += local_force(i, a);
      }
    }
  } else {
    delete_solid_element(elem, gp_start, npoint);
  }
  ierr = 0;
}

// ---- Hourglass ------------------------------------------------------------

void fill_hex8_hourglass_modes(hourglass8x4& hg) {
  static constexpr double r[8] = {-1, 1, 1, -1, -1, 1, 1, -1};
  static constexpr double s[8] = {-1, -1, 1, 1, -1, -1, 1, 1};
  static constexpr double t[8] = {-1, -1, -1, -1, 1, 1, 1, 1};
  for (int a = 1; a <= 8; ++a) {
    const int k = a - 1;
    hg(a, 1) = s[k] * t[k];
    hg(a, 2) = r[k] * t[k];
    hg(a, 3) = r[k] * s[k];
    hg(a, 4) = r[k] * s[k] * t[k];
  }
}

void add_c3d8r_hourglass_force(int elem, double volume, grad3x8& local_force) {
  const double factor = control.solid8r_hourglass_factor;
  if (!(volume > 0.0) || !(factor > 0.0)) return;
  const int mat = db.element_table.elem_mat(elem);
  const material_table& mt = db.material_table;
  if (mat < 1 || mat > db.n_material || !mt.mat_e.in_range(mat)) return;
  const double g = mt.mat_e(mat) / (2.0 * (1.0 + mt.mat_nu(mat)));
  if (!(g > 0.0)) return;
  const double khg = volume * factor * g;

  hourglass8x4 hg;
  fill_hex8_hourglass_modes(hg);
  grad3x8 qloc;
  const array1<double>& u = db.global_vectors.u;
  for (int a = 1; a <= 8; ++a) {
    const int node = db.element_table.elem_conn(a, elem);
    for (int i = 1; i <= 3; ++i)
      qloc(i, a) = get_dof_value(u, i, node);
  }
  for (int m = 1; m <= 4; ++m) {
    for (int i = 1; i <= 3; ++i) {
      double amplitude = 0.0;
      for (int a = 1; a <= 8; ++a)
        amplitude += qloc(i, a) * hg(a, m);
      for (int a = 1; a <= 8; ++a)
        local_force(i, a) += hg(a, m) * khg * amplitude;
    }
  }
}

// ---- Kinematics -----------------------------------------------------------

void hex8_shape_gradients(int elem, double r, double s, double t, grad3x8& dndr, grad3x8& dndx,
                          double& detj, int& ierr) {
  const double natural[3] = {r, s, t};
  double nshape[shape_max_nodes];
  grad3x20 dndr20;
  shape_evaluate("C3D8", natural, std::span<double>(nshape), std::span<double>(dndr20.v), ierr);
  if (ierr != 0) return;
  for (int a = 1; a <= 8; ++a)
    for (int k = 1; k <= 3; ++k)
      dndr(k, a) = dndr20(k, a);

  const array2<double>& x0 = db.node_table.coord0;
  const array2<int>& conn = db.element_table.elem_conn;
  mat33 jac, invj;
  jac.zero();
  for (int a = 1; a <= 8; ++a) {
    const int node = conn(a, elem);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i)
        jac(i, j) += x0(i, node) * dndr(j, a);
  }
  inverse3(jac, invj, detj, ierr);
  if (ierr != 0) return;
  if (!(detj > 0.0)) {
    error_set(kor_err_mesh, "C3D8 element has non-positive Jacobian", ierr);
    return;
  }
  dndx.zero();
  for (int a = 1; a <= 8; ++a)
    for (int j = 1; j <= 3; ++j) {
      double sum = 0.0;
      for (int k = 1; k <= 3; ++k)
        sum += dndr(k, a) * invj(k, j);
      dndx(j, a) = sum;
    }
  ierr = 0;
}

void c3d4_shape_gradients(int elem, grad3x4& dndx, double& volume, int& ierr) {
  const element_table& et = db.element_table;
  volume = 0.0;
  if (et.elem_nnode(elem) != 4) {
    error_set(kor_err_mesh, "C3D4 element must have 4 nodes", ierr);
    return;
  }
  for (int a = 1; a <= 4; ++a) {
    const int node = et.elem_conn(a, elem);
    if (node < 1 || node > db.nnode) {
      error_set(kor_err_mesh, "element references a node outside the model", ierr);
      return;
    }
  }
  const array2<double>& x0 = db.node_table.coord0;
  const int n1 = et.elem_conn(1, elem);
  mat33 jac, invj;
  for (int j = 1; j <= 3; ++j) {
    const int nj = et.elem_conn(j + 1, elem);
    for (int i = 1; i <= 3; ++i)
      jac(i, j) = x0(i, nj) - x0(i, n1);
  }
  double detj = 0.0;
  inverse3(jac, invj, detj, ierr);
  if (ierr != 0) return;
  if (!(detj > 0.0)) {
    error_set(kor_err_mesh, "C3D4 element has non-positive Jacobian", ierr);
    return;
  }
  volume = detj / 6.0;
  static constexpr double dndr[4][3] = {{-1, -1, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int a = 1; a <= 4; ++a)
    for (int i = 1; i <= 3; ++i) {
      double sum = 0.0;
      for (int j = 1; j <= 3; ++j)
        sum += dndr[a - 1][j - 1] * invj(j, i);
      dndx(i, a) = sum;
    }
  ierr = 0;
}

void solid_shape_gradients(int elem, int nlocal, const grad3x20& dndr, grad3x20& dndx, double& detj,
                           int& ierr) {
  dndx.zero();
  mat33 jac, invj;
  jac.zero();
  const array2<double>& x0 = db.node_table.coord0;
  const array2<int>& conn = db.element_table.elem_conn;
  for (int a = 1; a <= nlocal; ++a) {
    const int node = conn(a, elem);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i)
        jac(i, j) += x0(i, node) * dndr(j, a);
  }
  inverse3(jac, invj, detj, ierr);
  if (ierr != 0) return;
  if (!(detj > 0.0)) {
    error_set(kor_err_mesh, "solid element has non-positive Jacobian", ierr);
    return;
  }
  for (int a = 1; a <= nlocal; ++a)
    for (int j = 1; j <= 3; ++j) {
      double sum = 0.0;
      for (int l = 1; l <= 3; ++l)
        sum += dndr(l, a) * invj(l, j);
      dndx(j, a) = sum;
    }
  ierr = 0;
}

void solid_strain_from_dndx(int elem, int nlocal, const double* dndx, double* eps) {
  const array1<double>& u = db.global_vectors.u;
  const array2<int>& conn = db.element_table.elem_conn;
  for (int i = 0; i < 6; ++i)
    eps[i] = 0.0;
  for (int a = 1; a <= nlocal; ++a) {
    const int node = conn(a, elem);
    const double u1 = get_dof_value(u, 1, node), u2 = get_dof_value(u, 2, node),
                 u3 = get_dof_value(u, 3, node);
    const double* g = &dndx[3 * (a - 1)];
    const double gx = g[0], gy = g[1], gz = g[2];
    eps[0] += u1 * gx;
    eps[1] += u2 * gy;
    eps[2] += u3 * gz;
    eps[3] += u1 * gy + u2 * gx;
    eps[4] += u1 * gz + u3 * gx;
    eps[5] += u2 * gz + u3 * gy;
  }
}

void solid_current_spin(int elem, int nlocal, const double* dndx, double* spin_current) {
  const array1<double>& u = db.global_vectors.u;
  const array2<int>& conn = db.element_table.elem_conn;
  mat33 gradu;
  gradu.zero();
  for (int a = 1; a <= nlocal; ++a) {
    const int node = conn(a, elem);
    const double* g = &dndx[3 * (a - 1)];
    for (int i = 1; i <= 3; ++i) {
      const double ui = get_dof_value(u, i, node);
      for (int j = 1; j <= 3; ++j)
        gradu(i, j) += ui * g[j - 1];
    }
  }
  spin_current[0] = 0.5 * (gradu(1, 2) - gradu(2, 1));
  spin_current[1] = 0.5 * (gradu(1, 3) - gradu(3, 1));
  spin_current[2] = 0.5 * (gradu(2, 3) - gradu(3, 2));
}

double get_dof_value(const array1<double>& vec, int component, int node) {
  const int eq = db.dof_table.dof_id(component, node);
  if (eq < 1) return 0.0;
  return vec(eq);
}

void inverse3(const mat33& a, mat33& ainv, double& det, int& ierr) {
  ainv.zero();
  // Cofactors c(i, j) of a.
  const double c11 = a(2, 2) * a(3, 3) - a(2, 3) * a(3, 2);
  const double c12 = -(a(2, 1) * a(3, 3) - a(2, 3) * a(3, 1));
  const double c13 = a(2, 1) * a(3, 2) - a(2, 2) * a(3, 1);
  det = a(1, 1) * c11 + a(1, 2) * c12 + a(1, 3) * c13;
  if (!(std::abs(det) > 0.0)) {
    error_set(kor_err_mesh, "singular 3x3 matrix", ierr);
    return;
  }
  const double c21 = -(a(1, 2) * a(3, 3) - a(1, 3) * a(3, 2));
  const double c22 = a(1, 1) * a(3, 3) - a(1, 3) * a(3, 1);
  const double c23 = -(a(1, 1) * a(3, 2) - a(1, 2) * a(3, 1));
  const double c31 = a(1, 2) * a(2, 3) - a(1, 3) * a(2, 2);
  const double c32 = -(a(1, 1) * a(2, 3) - a(1, 3) * a(2, 1));
  const double c33 = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
  // ainv = adj(a) / det, adj(a)(i, j) = c(j, i).
  ainv(1, 1) = c11 / det;
  ainv(1, 2) = c21 / det;
  ainv(1, 3) = c31 / det;
  ainv(2, 1) = c12 / det;
  ainv(2, 2) = c22 / det;
  ainv(2, 3) = c32 / det;
  ainv(3, 1) = c13 / det;
  ainv(3, 2) = c23 / det;
  ainv(3, 3) = c33 / det;
  ierr = 0;
}


} // namespace kor
