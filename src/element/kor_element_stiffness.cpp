#include "element/kor_element_stiffness.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <string>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_limits.hpp"
#include "base/kor_text.hpp"
#include "base/kor_vector3.hpp"
#include "element/kor_element_internal.hpp"
#include "element/kor_element_state.hpp"
#include "element/kor_quadrature.hpp"
#include "element/kor_shape_functions.hpp"
#include "element/kor_shell3_stiffness.hpp"
#include "element/kor_shell4_stiffness.hpp"
#include "element/kor_shell_finite_element.hpp"
#include "element/kor_shell_general_stiffness.hpp"
#include "material/kor_material_j2.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_element_topology.hpp"

namespace kor {

namespace {

// Zero test of the Jacobian determinant: the smallest positive normal double.

bool is_solid_stiffness_type(element_type_code type) {
  return element_code_is_solid(type);
}

// The element exists in every element array this module reads.
bool element_row_valid(int elem) {
  const element_table& et = db.element_table;
  return elem >= 1 && elem <= db.nelem && et.elem_nnode.in_range(elem) &&
         et.elem_type.in_range(elem) && et.elem_mat.in_range(elem) &&
         et.elem_conn.col_in_range(elem) && et.elem_conn.nrow() >= elem_max_nodes;
}

bool tangent_is_symmetric(const material_matrix6& d) {
  for (int j = 2; j <= 6; ++j)
    for (int i = 1; i < j; ++i)
      if (!(d(i, j) == d(j, i))) return false;
  return true;
}

// k(row, col) += factor (B^T D B)(row, col) over the first n = 3 nlocal DOFs,
// k column-major with leading dimension n. B is applied by its pattern (three
// nonzeros per column, in ascending row order, so the sums are those of the
// dense product). With a symmetric D only col >= row is computed and mirrored.
void add_point_stiffness(int nlocal, const double* dndx, const material_matrix6& d, double factor,
                         double* k) {
  const int n = 3 * nlocal;
  // db = D B, 6 x n column-major.
  double db[6 * solid_stiff_max_dof];
  for (int b = 0; b < nlocal; ++b) {
    const double nx = dndx[3 * b], ny = dndx[3 * b + 1], nz = dndx[3 * b + 2];
    double* c1 = db + 6 * (3 * b);
    double* c2 = c1 + 6;
    double* c3 = c2 + 6;
    for (int r = 1; r <= 6; ++r) {
      c1[r - 1] = d(r, 1) * nx + d(r, 4) * ny + d(r, 5) * nz;
      c2[r - 1] = d(r, 2) * ny + d(r, 4) * nx + d(r, 6) * nz;
      c3[r - 1] = d(r, 3) * nz + d(r, 5) * nx + d(r, 6) * ny;
    }
  }
  const bool sym = tangent_is_symmetric(d);
  for (int a = 0; a < nlocal; ++a) {
    const double nx = dndx[3 * a], ny = dndx[3 * a + 1], nz = dndx[3 * a + 2];
    // Nonzero rows (0-based) of B's column for component i of node a and their values.
    const int rows[3][3] = {{0, 3, 4}, {1, 3, 5}, {2, 4, 5}};
    const double vals[3][3] = {{nx, ny, nz}, {ny, nx, nz}, {nz, nx, ny}};
    for (int i = 0; i < 3; ++i) {
      const int row = 3 * a + i;
      const int r0 = rows[i][0], r1 = rows[i][1], r2 = rows[i][2];
      const double v0 = vals[i][0], v1 = vals[i][1], v2 = vals[i][2];
      if (sym) {
        for (int col = row; col < n; ++col) {
          const double* dc = db + 6 * col;
          const double v = factor * (v0 * dc[r0] + v1 * dc[r1] + v2 * dc[r2]);
          k[col * n + row] += v;
          if (col != row) k[row * n + col] += v;
        }
      } else {
        for (int col = 0; col < n; ++col) {
          const double* dc = db + 6 * col;
          k[col * n + row] += factor * (v0 * dc[r0] + v1 * dc[r1] + v2 * dc[r2]);
        }
      }
    }
  }
}

bool all_zero(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (v[i] != 0.0) return false;
  return true;
}

void identity_matrix(material_matrix6& p) {
  for (int j = 1; j <= 6; ++j)
    for (int i = 1; i <= 6; ++i)
      p(i, j) = i == j ? 1.0 : 0.0;
}

// k(row, col) += factor (B^T P R)(row, col): the derivative of the stress
// rotation that the internal force applies to the stress a point starts its
// increment from, sigma_in = sigma + W sigma - sigma W with the spin
// W = skew(grad u), carried through the update by p (how the new stress
// follows sigma_in). R maps the element's DOFs to the change of sigma_in;
// the product is not symmetric.
void add_point_rotation_stiffness(int nlocal, const double* dndx, const material_matrix6& p,
                                  const double* sigma, double factor, double* k) {
  const int n = 3 * nlocal;
  const double s[3][3] = {{sigma[0], sigma[3], sigma[4]},
                          {sigma[3], sigma[1], sigma[5]},
                          {sigma[4], sigma[5], sigma[2]}};
  for (int b = 0; b < nlocal; ++b) {
    const double g[3] = {dndx[3 * b], dndx[3 * b + 1], dndx[3 * b + 2]};
    for (int i = 0; i < 3; ++i) {
      // The spin of a unit motion of component i of node b:
      // W(r, c) = (delta(r, i) g(c) - delta(c, i) g(r)) / 2.
      double w[3][3];
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
          w[r][c] = 0.5 * ((r == i ? g[c] : 0.0) - (c == i ? g[r] : 0.0));
      double ds[3][3];
      for (int r = 0; r < 3; ++r)
        for (int c = r; c < 3; ++c) {
          double v = 0.0;
          for (int m = 0; m < 3; ++m)
            v += w[r][m] * s[m][c] - s[r][m] * w[m][c];
          ds[r][c] = v;
        }
      const double v6[6] = {ds[0][0], ds[1][1], ds[2][2], ds[0][1], ds[0][2], ds[1][2]};
      double m6[6];
      for (int r = 1; r <= 6; ++r) {
        double v = 0.0;
        for (int c = 1; c <= 6; ++c)
          v += p(r, c) * v6[c - 1];
        m6[r - 1] = factor * v;
      }
      double* kc = k + static_cast<std::ptrdiff_t>(3 * b + i) * n;
      for (int a = 0; a < nlocal; ++a) {
        const double nx = dndx[3 * a], ny = dndx[3 * a + 1], nz = dndx[3 * a + 2];
        kc[3 * a] += nx * m6[0] + ny * m6[3] + nz * m6[4];
        kc[3 * a + 1] += ny * m6[1] + nx * m6[3] + nz * m6[5];
        kc[3 * a + 2] += nz * m6[2] + nx * m6[4] + ny * m6[5];
      }
    }
  }
}

// The small-strain shell rows of the element table.
void shell_linear_stiffness_branch(element_type_code etype, int elem, array1<int>& elem_dofs,
                                   int& n_elem_dof, array2<double>& ke, int& ierr) {
  if (etype == elem_type_s3) {
    shell3_linear_stiffness(elem, elem_dofs, n_elem_dof, ke, ierr);
  } else if (etype == elem_type_s4 || etype == elem_type_s4r) {
    shell4_linear_stiffness(elem, elem_dofs, n_elem_dof, ke, ierr);
  } else if (etype == elem_type_s6) {
    shell_general_linear_stiffness(elem, 6, "S6", elem_dofs, n_elem_dof, ke, ierr);
  } else if (etype == elem_type_s8) {
    shell_general_linear_stiffness(elem, 8, "S8", elem_dofs, n_elem_dof, ke, ierr);
  } else {
    error_set(kor_err_mesh, "linear stiffness element type is not implemented", ierr);
  }
}

} // namespace

void element_linear_stiffness(int elem, array1<int>& elem_dofs, int& n_elem_dof, array2<double>& ke,
                              int& ierr) {
  elem_dofs.fill(0);
  ke.fill(0.0);
  n_elem_dof = 0;
  const array1<std::string>& types = db.element_table.elem_type;
  if (elem < 1 || elem > db.nelem || !types.in_range(elem)) {
    error_set(kor_err_mesh, "linear stiffness element index is out of range", ierr);
    return;
  }
  const element_type_code etype = database_element_type(elem);
  if (element_code_is_shell(etype) && control.shell_finite_strain_requested) {
    // The finite-rotation formulation exists for S4 only, and a refused
    // shell must not fall back to the small-strain tangent.
    if (etype == elem_type_s4) {
      shell4_finite_stiffness(elem, elem_dofs, n_elem_dof, ke, ierr);
      return;
    }
    error_set(kor_err_input, "finite-strain shell tangent currently supports S4 elements only",
              ierr);
    return;
  }
  if (is_solid_stiffness_type(etype)) {
    solid_linear_stiffness(elem, elem_dofs, n_elem_dof, ke, ierr);
    return;
  }
  if (element_code_is_shell(etype)) {
    shell_linear_stiffness_branch(etype, elem, elem_dofs, n_elem_dof, ke, ierr);
    return;
  }
  error_set(kor_err_mesh, "linear stiffness element type is not implemented", ierr);
}

void cross3_linear(std::span<const double, 3> a, std::span<const double, 3> b,
                   std::span<double, 3> c) {
  cross3(a.data(), b.data(), c.data());
}

void inverse3(std::span<const double, 9> a, std::span<double, 9> ainv, double& det, int& ierr) {
  inverse3(a, ainv, det, linear_stiffness_messages.singular_jacobian, ierr);
}

void inverse3(std::span<const double, 9> a, std::span<double, 9> ainv, double& det,
              std::string_view singular_message, int& ierr) {
  for (double& x : ainv)
    x = 0.0;
  det = 0.0;
  ierr = 0;
  // a(i, j) = a[3(j-1) + i-1]
  const double a11 = a[0], a21 = a[1], a31 = a[2];
  const double a12 = a[3], a22 = a[4], a32 = a[5];
  const double a13 = a[6], a23 = a[7], a33 = a[8];
  det =
      a11 * (a22 * a33 - a23 * a32) - a12 * (a21 * a33 - a23 * a31) + a13 * (a21 * a32 - a22 * a31);
  if (!(std::abs(det) > smallest_normal)) {
    error_set(kor_err_mesh, singular_message, ierr);
    return;
  }
  // ainv = adj(a) / det
  ainv[0] = (a22 * a33 - a23 * a32) / det;
  ainv[1] = -(a21 * a33 - a23 * a31) / det;
  ainv[2] = (a21 * a32 - a22 * a31) / det;
  ainv[3] = -(a12 * a33 - a13 * a32) / det;
  ainv[4] = (a11 * a33 - a13 * a31) / det;
  ainv[5] = -(a11 * a32 - a12 * a31) / det;
  ainv[6] = (a12 * a23 - a13 * a22) / det;
  ainv[7] = -(a11 * a23 - a13 * a21) / det;
  ainv[8] = (a11 * a22 - a12 * a21) / det;
}

void build_solid_b(int nlocal, std::span<const double, 60> dndx, std::span<double, 360> bmat) {
  for (double& x : bmat)
    x = 0.0;
  const int n = nlocal < 0 ? 0 : (nlocal > solid_stiff_max_nodes ? solid_stiff_max_nodes : nlocal);
  for (int a = 0; a < n; ++a) {
    const double nx = dndx[3 * a], ny = dndx[3 * a + 1], nz = dndx[3 * a + 2];
    double* c1 = bmat.data() + 6 * (3 * a);
    double* c2 = c1 + 6;
    double* c3 = c2 + 6;
    c1[0] = nx;
    c1[3] = ny;
    c1[4] = nz;
    c2[1] = ny;
    c2[3] = nx;
    c2[5] = nz;
    c3[2] = nz;
    c3[4] = nx;
    c3[5] = ny;
  }
}

// The same four base vectors as the internal force's hourglass control.
void fill_hex8_hourglass_modes(std::span<double, 32> hg) {
  hourglass8x4 modes;
  fill_hex8_hourglass_modes(modes);
  for (int k = 0; k < 32; ++k)
    hg[static_cast<std::size_t>(k)] = modes.v[k];
}

void add_c3d8r_hourglass_stiffness(int elem, array2<double>& ke) {
  if (ke.nrow() < 24 || ke.ncol() < 24) return;
  hex8_hourglass hg;
  if (c3d8r_hourglass_of(elem, hg)) hex8_hourglass_add_matrix(hg, ke.data(), ke.nrow());
}

void fill_solid_dofs(int elem, array1<int>& elem_dofs, int n_elem_dof, int& ierr) {
  fill_solid_dofs(elem, elem_dofs, n_elem_dof, linear_stiffness_messages, ierr);
}

void fill_solid_dofs(int elem, array1<int>& elem_dofs, int n_elem_dof,
                     const solid_kernel_messages& msg, int& ierr) {
  const array2<int>& dof_id = db.dof_table.dof_id;
  if (!dof_id.has_storage()) {
    error_set(kor_err_internal, msg.no_dof_table, ierr);
    return;
  }
  if (!element_row_valid(elem)) {
    error_set(kor_err_mesh, msg.element_out_of_range, ierr);
    return;
  }
  const element_table& et = db.element_table;
  const int capacity = static_cast<std::size_t>(n_elem_dof) > elem_dofs.size()
                           ? static_cast<int>(elem_dofs.size())
                           : n_elem_dof;
  const int nlocal = et.elem_nnode(elem);
  int pos = 0;
  for (int a = 1; a <= nlocal; ++a) {
    const int node = a <= elem_max_nodes ? et.elem_conn(a, elem) : 0;
    if (node < 1 || node > db.nnode || !dof_id.col_in_range(node) || dof_id.nrow() < 3) {
      error_set(kor_err_mesh, msg.invalid_node, ierr);
      return;
    }
    for (int i = 1; i <= 3; ++i) {
      const int dof = dof_id(i, node);
      if (dof < 1) {
        error_set(kor_err_mesh, msg.inactive_dof, ierr);
        return;
      }
      ++pos;
      if (pos > capacity) {
        error_set(kor_err_internal, msg.dof_overflow, ierr);
        return;
      }
      elem_dofs(pos) = dof;
    }
  }
  ierr = 0;
}

void shape_gradients_current(int elem, int nlocal, std::span<const double, 60> dndr,
                             std::span<double, 60> dndx, double& detj, int& ierr) {
  shape_gradients_current(elem, nlocal, dndr, dndx, detj, linear_stiffness_messages, ierr);
}

void shape_gradients_current(int elem, int nlocal, std::span<const double, 60> dndr,
                             std::span<double, 60> dndx, double& detj,
                             const solid_kernel_messages& msg, int& ierr) {
  for (double& x : dndx)
    x = 0.0;
  detj = 0.0;
  if (!element_row_valid(elem)) {
    error_set(kor_err_mesh, msg.element_out_of_range, ierr);
    return;
  }
  const element_table& et = db.element_table;
  const array2<double>& x0 = db.node_table.coord0;
  const int n = nlocal > solid_stiff_max_nodes ? solid_stiff_max_nodes : nlocal;
  // jac(j, k) = d x_j / d r_k, column-major
  std::array<double, 9> jac{};
  for (int i = 0; i < n; ++i) {
    const int node = et.elem_conn(i + 1, elem);
    if (node < 1 || node > db.nnode || !x0.col_in_range(node)) {
      error_set(kor_err_mesh, msg.invalid_node, ierr);
      return;
    }
    const double* xa = x0.col(node);
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j)
        jac[3 * k + j] += dndr[3 * i + k] * xa[j];
  }
  std::array<double, 9> invj{};
  inverse3(jac, invj, detj, msg.singular_jacobian, ierr);
  if (ierr != 0) return;
  if (!(detj > 0.0)) {
    error_set(kor_err_mesh, msg.nonpositive_jacobian, ierr);
    return;
  }
  // dndx(j, i) = sum_l dndr(l, i) invj(l, j)
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 3; ++j)
      dndx[3 * i + j] = dndr[3 * i] * invj[3 * j] + dndr[3 * i + 1] * invj[3 * j + 1] +
                        dndr[3 * i + 2] * invj[3 * j + 2];
  ierr = 0;
}

void solid_element_begin(int elem, element_type_code etype, array1<int>& elem_dofs, int& n_elem_dof,
                         const array2<double>& k, const solid_kernel_messages& msg,
                         solid_element_setup& setup, int& ierr) {
  // A node count other than the type's would index past the work arrays or
  // integrate the wrong shape functions.
  const int nlocal = db.element_table.elem_nnode(elem);
  if (etype == elem_type_unknown || nlocal != element_type_of(etype).nnode) {
    error_set(kor_err_mesh, msg.node_count_mismatch, ierr);
    return;
  }
  const int n = 3 * nlocal;
  n_elem_dof = n;
  if (elem_dofs.size() < static_cast<std::size_t>(n)) {
    error_set(kor_err_internal, msg.dof_buffer_too_small, ierr);
    return;
  }
  if (k.nrow() < static_cast<std::size_t>(n) || k.ncol() < static_cast<std::size_t>(n)) {
    error_set(kor_err_internal, msg.matrix_buffer_too_small, ierr);
    return;
  }
  fill_solid_dofs(elem, elem_dofs, n, msg, ierr);
  if (ierr != 0) return;
  setup.type = etype;
  setup.nlocal = nlocal;
  quadrature_get_rule(etype, solid_stiff_max_points, setup.npoint, setup.gp_nat, setup.gp_weight,
                      ierr);
}

void solid_point_gradients(int elem, const solid_element_setup& setup, int gp,
                           std::span<double, 60> dndx, double& detj,
                           const solid_kernel_messages& msg, int& ierr) {
  std::array<double, shape_max_nodes> nshape;
  std::array<double, 3 * shape_max_nodes> dndr;
  shape_evaluate(setup.type, &setup.gp_nat[static_cast<std::size_t>(3 * (gp - 1))], nshape, dndr,
                 ierr);
  if (ierr != 0) return;
  shape_gradients_current(elem, setup.nlocal, dndr, dndx, detj, msg, ierr);
  if (ierr != 0 || setup.type != elem_type_c3d8r) return;
  // The one-point brick's mean gradients and volume, as its internal force.
  double x[8][3];
  hex8_nodal_coords(elem, x);
  grad3x8 b;
  double volume = 0.0;
  if (!hex8_mean_gradients(x, b, volume)) {
    error_set(kor_err_mesh, msg.nonpositive_jacobian, ierr);
    return;
  }
  for (int i = 0; i < 24; ++i)
    dndx[static_cast<std::size_t>(i)] = b.v[i];
  detj = volume / setup.gp_weight[static_cast<std::size_t>(gp - 1)];
}

void solid_linear_stiffness(int elem, array1<int>& elem_dofs, int& n_elem_dof, array2<double>& ke,
                            int& ierr) {
  n_elem_dof = 0;
  const element_table& et = db.element_table;
  if (!element_row_valid(elem)) {
    error_set(kor_err_mesh, "linear stiffness element index is out of range", ierr);
    return;
  }
  const element_type_code etype = database_element_type(elem);
  if (!is_solid_stiffness_type(etype)) {
    error_set(kor_err_mesh, "linear stiffness element type is not implemented", ierr);
    return;
  }
  solid_element_setup setup;
  solid_element_begin(elem, etype, elem_dofs, n_elem_dof, ke, linear_stiffness_messages, setup,
                      ierr);
  if (ierr != 0) return;
  const int nlocal = setup.nlocal;
  const int n = 3 * nlocal;
  const int npoint = setup.npoint;

  const integration_point_state& ips = db.integration_point_state;
  const bool have_state = ips.elem_gp_start.in_range(elem) && ips.stress.has_storage() &&
                          ips.statev.has_storage() && ips.stress.nrow() >= 6 &&
                          ips.statev.nrow() >= static_cast<std::size_t>(material_nstate);
  const int mat = et.elem_mat(elem);

  // Element matrix on the stack, leading dimension n: only n x n is cleared.
  std::array<double, solid_stiff_max_dof * solid_stiff_max_dof> kloc;
  for (int i = 0; i < n * n; ++i)
    kloc[static_cast<std::size_t>(i)] = 0.0;
  std::array<double, 3 * shape_max_nodes> dndx;
  double volume = 0.0;
  // The internal force turns the stress a point starts its increment from
  // (that of the open trial) by the spin of the increment: a spin of 0.01
  // moves forces by a hundredth of those in play, and at a flowing J2 point
  // the rotation competes with the little stiffness the flow leaves, so its
  // tangent belongs to the Newton matrix. Without an open trial the start
  // is not known and the term is left out; so it is while the run controls
  // clear it.
  const bool rotation_tangent = control.solid_rotation_tangent;
  for (int gp = 1; gp <= npoint; ++gp) {
    std::array<double, 6> stress_cur{};
    std::array<double, material_nstate> state_cur{};
    const double* stress_start = nullptr;
    if (have_state) {
      const long long q = static_cast<long long>(ips.elem_gp_start(elem)) + gp - 1;
      if (ips.stress.col_in_range(q) && ips.statev.col_in_range(q)) {
        stress_start = element_state_trial_start_stress(q);
        const double* s = ips.stress.col(q);
        const double* v = ips.statev.col(q);
        for (int i = 0; i < 6; ++i)
          stress_cur[static_cast<std::size_t>(i)] = s[i];
        for (int i = 0; i < material_nstate; ++i)
          state_cur[static_cast<std::size_t>(i)] = v[i];
      }
    }
    material_matrix6 dmat;
    material_tangent_small_strain(mat, stress_cur.data(), state_cur.data(), dmat, ierr);
    if (ierr != 0) return;
    double detj = 0.0;
    solid_point_gradients(elem, setup, gp, dndx, detj, linear_stiffness_messages, ierr);
    if (ierr != 0) return;
    const double factor = setup.gp_weight[static_cast<std::size_t>(gp - 1)] * detj;
    volume += factor;
    add_point_stiffness(nlocal, dndx.data(), dmat, factor, kloc.data());
    if (rotation_tangent && stress_start != nullptr && !all_zero(stress_start, 6)) {
      material_matrix6 sensitivity;
      if (!j2_flow_stress_sensitivity(mat, state_cur.data(), dmat, sensitivity))
        identity_matrix(sensitivity);
      add_point_rotation_stiffness(nlocal, dndx.data(), sensitivity, stress_start, factor,
                                   kloc.data());
    }
  }

  if (etype == elem_type_c3d8r && volume > 0.0) {
    hex8_hourglass hg;
    if (c3d8r_hourglass_of(elem, hg))
      hex8_hourglass_add_matrix(hg, kloc.data(), static_cast<std::size_t>(n));
  }

  for (int j = 1; j <= n; ++j) {
    double* kc = ke.col(j);
    const double* lc = kloc.data() + static_cast<std::size_t>((j - 1) * n);
    for (int i = 0; i < n; ++i)
      kc[i] = lc[i];
  }
  ierr = 0;
}

} // namespace kor
