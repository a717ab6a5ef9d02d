#include "api/kor_api_stable_dt.hpp"

#include <cmath>
#include <limits>

#include "api/kor_api.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "mesh/kor_element_topology.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {
constexpr double huge_length = std::numeric_limits<double>::max();
}

void kor_estimate_stable_dt(double& dtcrit, int& ierr) {
  dtcrit = 0.0;
  if (!api_require_initialized("kor_estimate_stable_dt", ierr)) return;
  api_estimate_stable_dt(dtcrit, ierr);
}

void api_estimate_stable_dt(double& dtcrit, int& ierr) {
  dtcrit = 0.0;
  if (db.nelem < 1) {
    error_set(kor_err_mesh, "stable time step requires at least one element", ierr);
    return;
  }
  double elem_dt = huge_length;
  bool has_active = false;
  for (int e = 1; e <= db.nelem; ++e) {
    if (db.element_table.elem_status(e) != 0) continue;
    has_active = true;
    double wave_speed = 0.0;
    estimate_material_wave_speed(db.element_table.elem_mat(e), wave_speed, ierr);
    if (ierr != 0) return;
    double hchar = 0.0;
    estimate_element_hchar(e, hchar, ierr);
    if (ierr != 0) return;
    elem_dt = std::fmin(elem_dt, hchar / wave_speed);
  }
  dtcrit = has_active ? control.stable_dt_safety * elem_dt : 0.0;
  control.dt_stable = dtcrit;
  ierr = kor_success;
}

void estimate_material_wave_speed(int mat, double& wave_speed, int& ierr) {
  wave_speed = 0.0;
  if (mat < 1 || mat > db.n_material) {
    error_set(kor_err_material, "stable time step found invalid material index", ierr);
    return;
  }
  const double rho = db.material_table.mat_density(mat);
  const double young = db.material_table.mat_e(mat);
  const double nu = db.material_table.mat_nu(mat);
  if (!(rho > 0.0)) {
    error_set(kor_err_material, "stable time step requires positive density", ierr);
    return;
  }
  if (!(young > 0.0)) {
    error_set(kor_err_material, "stable time step requires positive elastic modulus", ierr);
    return;
  }
  if (!(nu > -1.0 && nu < 0.5)) {
    error_set(kor_err_material, "stable time step found invalid Poisson ratio", ierr);
    return;
  }
  const double lambda = young * nu / ((1.0 + nu) * (1.0 - 2.0 * nu));
  const double mu = young / (2.0 * (1.0 + nu));
  wave_speed = std::sqrt((lambda + 2.0 * mu) / rho);
  ierr = kor_success;
}

void estimate_element_hchar(int elem, double& hchar, int& ierr) {
  hchar = huge_length;
  const std::string& type = db.element_table.elem_type(elem);
  const int nedge = element_num_edges(type);
  if (nedge < 1) {
    error_set(kor_err_mesh, "unsupported element type for stable time step", ierr);
    return;
  }
  for (int k = 1; k <= nedge; ++k) {
    int nnode = 0;
    element_node_list local{};
    element_edge_nodes(type, k, nnode, local, ierr);
    if (ierr != 0) return;
    if (nnode < 2) {
      error_set(kor_err_mesh, "element edge has fewer than two nodes", ierr);
      return;
    }
    update_min_edge(elem, local[0], local[1], hchar);
  }
  if (hchar > 0.0 && hchar <= 0.5 * huge_length) {
    ierr = kor_success;
    return;
  }
  error_set(kor_err_mesh, "element has non-positive characteristic length", ierr);
}

void update_min_edge(int elem, int local_a, int local_b, double& hchar) {
  double pa[3];
  double pb[3];
  current_node_position(db.element_table.elem_conn(local_a, elem), pa);
  current_node_position(db.element_table.elem_conn(local_b, elem), pb);
  const double dx = pb[0] - pa[0];
  const double dy = pb[1] - pa[1];
  const double dz = pb[2] - pa[2];
  const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (d <= hchar) hchar = d;
}

void current_node_position(int node, double xyz[3]) {
  const bool moved = db.global_vectors.u.has_storage() && db.dof_table.dof_id.has_storage();
  for (int c = 1; c <= 3; ++c) {
    xyz[c - 1] = db.node_table.coord0(c, node);
    if (!moved) continue;
    const int eq = db.dof_table.dof_id(c, node);
    if (eq >= 1 && eq <= db.ndof) xyz[c - 1] += db.global_vectors.u(eq);
  }
}

} // namespace kor
