/*
 * Builds the global internal force vector for small-strain, linear elastic eight-node bricks. The
 * entry point clears the shared vector, then walks the elements with status 0 and hands each to a
 * kernel that reads coordinates, displacements and equation numbers from db. The kernel integrates
 * stress against the shape gradients into a local array and adds that array to the global vector
 * once its integration loop is through. A failure ends the pass at once, so the vector then holds
 * just the elements done before it.
 */
#include "element/kor_element_internal_force.hpp"

#include <array>
#include <cmath>
#include <string>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// Natural coordinates of the hexahedron's corners, in node order.
constexpr std::array<std::array<double, 3>, 8> hex_corner{{{-1, -1, -1},
                                                          {1, -1, -1},
                                                          {1, 1, -1},
                                                          {-1, 1, -1},
                                                          {-1, -1, 1},
                                                          {1, -1, 1},
                                                          {1, 1, 1},
                                                          {-1, 1, 1}}};

void hex8_force(int e, int& ierr) {
  const element_table& et = db.element_table;
  const int mat = et.elem_mat(e);
  if (mat < 1 || mat > db.n_material) {
    error_set(kor_err_material, "element has invalid material index", ierr);
    return;
  }
  // Lamé constants from Young's modulus and Poisson's ratio. With young 200 and nu 0.25, lambda is
  // 50 / (1.25 * 0.5) = 80 and mu is 200 / 2.5 = 80. nu must stay off 0.5 and -1, where a
  // denominator vanishes.
  const double young = db.material_table.mat_e(mat);
  const double nu = db.material_table.mat_nu(mat);
  const double lambda = young * nu / ((1.0 + nu) * (1.0 - 2.0 * nu));
  const double mu = young / (2.0 * (1.0 + nu));

  std::array<std::array<double, 3>, 8> x{};
  std::array<std::array<double, 3>, 8> ue{};
  std::array<std::array<int, 3>, 8> eq{};
  for (int a = 0; a < 8; ++a) {
    const int node = et.elem_conn(a + 1, e);
    for (int c = 0; c < 3; ++c) {
      x[a][c] = db.node_table.coord0(c + 1, node);
      eq[a][c] = db.dof_table.dof_id(c + 1, node);
      // A component without an equation number counts as zero displacement.
      ue[a][c] = eq[a][c] >= 1 ? db.global_vectors.u(eq[a][c]) : 0.0;
    }
  }
  std::array<std::array<double, 3>, 8> fe{};
  // The corner table scaled by 1/sqrt(3) gives the 2x2x2 Gauss points. Their weights are all 1,
  // which is why no weight shows up in the sum for fe.
  const double g = 1.0 / std::sqrt(3.0);
  for (int p = 0; p < 8; ++p) {
    const std::array<double, 3> xi{hex_corner[p][0] * g, hex_corner[p][1] * g,
                                   hex_corner[p][2] * g};
    std::array<std::array<double, 3>, 8> dn{}; // dN_a / dxi_k
    for (int a = 0; a < 8; ++a) {
      const auto& c = hex_corner[a];
      const double f0 = 1.0 + c[0] * xi[0];
      const double f1 = 1.0 + c[1] * xi[1];
      const double f2 = 1.0 + c[2] * xi[2];
      dn[a] = {0.125 * c[0] * f1 * f2, 0.125 * c[1] * f0 * f2, 0.125 * c[2] * f0 * f1};
    }
    // Rows are natural directions, columns global ones: j[k][i] = dx_i / dxi_k. A unit cube gives
    // 0.5 on the diagonal and det 0.125, and eight points add up to its volume of 1.
    double j[3][3] = {};
    for (int a = 0; a < 8; ++a)
      for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i)
          j[k][i] += dn[a][k] * x[a][i];
    const double det = j[0][0] * (j[1][1] * j[2][2] - j[1][2] * j[2][1]) -
                       j[0][1] * (j[1][0] * j[2][2] - j[1][2] * j[2][0]) +
                       j[0][2] * (j[1][0] * j[2][1] - j[1][1] * j[2][0]);
    // Written as a negation so that a NaN determinant is refused too.
    if (!(det > 0.0)) {
      error_set(kor_err_mesh, "solid element has non-positive Jacobian", ierr);
      return;
    }
    // Cofactor inverse, with inv[i][k] = dxi_k / dx_i, the order in which the chain rule below
    // uses it.
    double inv[3][3];
    inv[0][0] = (j[1][1] * j[2][2] - j[1][2] * j[2][1]) / det;
    inv[0][1] = (j[0][2] * j[2][1] - j[0][1] * j[2][2]) / det;
    inv[0][2] = (j[0][1] * j[1][2] - j[0][2] * j[1][1]) / det;
    inv[1][0] = (j[1][2] * j[2][0] - j[1][0] * j[2][2]) / det;
    inv[1][1] = (j[0][0] * j[2][2] - j[0][2] * j[2][0]) / det;
    inv[1][2] = (j[0][2] * j[1][0] - j[0][0] * j[1][2]) / det;
    inv[2][0] = (j[1][0] * j[2][1] - j[1][1] * j[2][0]) / det;
    inv[2][1] = (j[0][1] * j[2][0] - j[0][0] * j[2][1]) / det;
    inv[2][2] = (j[0][0] * j[1][1] - j[0][1] * j[1][0]) / det;
    std::array<std::array<double, 3>, 8> dx{}; // dN_a / dx_i
    for (int a = 0; a < 8; ++a)
      for (int i = 0; i < 3; ++i)
        dx[a][i] = inv[i][0] * dn[a][0] + inv[i][1] * dn[a][1] + inv[i][2] * dn[a][2];
    double grad[3][3] = {}; // du_i / dx_k
    for (int a = 0; a < 8; ++a)
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
          grad[i][k] += ue[a][i] * dx[a][k];
    const double tr = grad[0][0] + grad[1][1] + grad[2][2];
    double sig[3][3];
    // The half in the strain and the 2 in 2 mu cancel, leaving mu times the sum. With lambda = mu
    // = 80 and grad[0][0] = 0.001 alone, sig[0][0] is 0.16 + 0.08 = 0.24.
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k)
        sig[i][k] = mu * (grad[i][k] + grad[k][i]) + (i == k ? lambda * tr : 0.0);
    for (int a = 0; a < 8; ++a)
      for (int i = 0; i < 3; ++i)
        fe[a][i] += (sig[i][0] * dx[a][0] + sig[i][1] * dx[a][1] + sig[i][2] * dx[a][2]) * det;
  }
  // Scattering waits until all eight points have passed the Jacobian test, so a refused element
  // leaves no partial force behind.
  for (int a = 0; a < 8; ++a)
    for (int i = 0; i < 3; ++i)
      if (eq[a][i] >= 1) db.global_vectors.fint(eq[a][i]) += fe[a][i];
}

} // namespace

void element_compute_internal_force(int& ierr) {
  array1<double>& fint = db.global_vectors.fint;
  if (!fint.has_storage()) {
    error_set(kor_err_internal, "internal force vector is not allocated", ierr);
    return;
  }
  for (int i = 1; i <= db.ndof; ++i)
    fint(i) = 0.0;
  control.convergence_material_fail_count = 0;
  for (int e = 1; e <= db.nelem; ++e) {
    if (db.element_table.elem_status(e) != 0) continue;
    if (db.element_table.elem_type(e) != "C3D8") {
      error_set(kor_err_mesh,
                "internal force is not available for element type " +
                    db.element_table.elem_type(e),
                ierr);
      return;
    }
    // The kernel writes ierr on failure and leaves it alone on success, so ierr has to be 0 on
    // entry for the loop to go on past this element.
    hex8_force(e, ierr);
    if (ierr != 0) return;
  }
  ierr = kor_success;
}

void element_compute_internal_force(int& ierr, double /*dt*/) {
  element_compute_internal_force(ierr);
}

} // namespace kor
