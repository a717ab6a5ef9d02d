/*
 * Integrates the 24 x 24 stiffness of a four-node shell in the flat frame of its corners. Checks,
 * DOF list, section, frame and integration rule are settled first; membrane and bending are then
 * summed over the rule's points, and transverse shear is added in a pass of its own. The trimmed
 * element type decides between the two schemes: S4R gets one shear sample plus an hourglass term,
 * anything else a centre value of membrane shear and four shear samples. The 20 x 20 local sum
 * reaches ke in the final call, along with the drilling term.
 */
#include "element/kor_shell4_stiffness.hpp"

#include <array>
#include <cmath>
#include <string>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_text.hpp"
#include "element/kor_element_internal_shell.hpp"
#include "element/kor_element_stiffness.hpp"
#include "element/kor_quadrature.hpp"
#include "element/kor_shell_element_map.hpp"
#include "element/kor_shell_stiffness.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

constexpr int nlocal = 4;
constexpr int nqdof = 20;
constexpr int ngdof = 24;
// Capacity of the fixed point arrays in shell4_linear_stiffness, also handed to the rule lookup as
// its limit.
constexpr int max_points = 4;

double norm3(const std::array<double, 3>& a) {
  return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
}

} // namespace

void shell4_check_stiffness(int elem, const array1<int>& elem_dofs, const array2<double>& ke,
                            int n_elem_dof, int& ierr) {
  const element_table& et = db.element_table;
  // The tests run left to right and stop at the first failure, so the index is known to be in
  // range before elem_nnode is read below.
  if (elem < 1 || elem > db.nelem || !et.elem_nnode.in_range(elem) ||
      !et.elem_type.in_range(elem) || !et.elem_conn.col_in_range(elem) ||
      et.elem_conn.nrow() < static_cast<std::size_t>(nlocal)) {
    error_set(kor_err_mesh, "S4 stiffness element index is out of range", ierr);
    return;
  }
  if (et.elem_nnode(elem) != nlocal) {
    error_set(kor_err_mesh, "S4 linear stiffness requires 4 nodes", ierr);
    return;
  }
  shell_check_buffers(
      elem_dofs, ke, n_elem_dof,
      {"S4 stiffness dof buffer is too small", "S4 stiffness matrix buffer is too small"}, ierr);
}

void shell4_basis_linear(int elem, shell_matrix3& basis, shell_matrix<2, 4>& xloc, int& ierr) {
  const element_table& et = db.element_table;
  const array2<double>& x0 = db.node_table.coord0;
  // Tested again here because the function is public and may be called without
  // shell4_check_stiffness. It needs four connectivity rows but does not look at the element's
  // node count.
  if (elem < 1 || elem > db.nelem || !et.elem_conn.col_in_range(elem) ||
      et.elem_conn.nrow() < static_cast<std::size_t>(nlocal)) {
    error_set(kor_err_mesh, "S4 stiffness element index is out of range", ierr);
    return;
  }
  std::array<std::array<double, 3>, nlocal> x;
  for (int a = 1; a <= nlocal; ++a) {
    const int node = et.elem_conn(a, elem);
    if (node < 1 || node > db.nnode || !x0.col_in_range(node)) {
      error_set(kor_err_mesh, "S4 stiffness element references invalid node", ierr);
      return;
    }
    for (int i = 0; i < 3; ++i)
      x[static_cast<std::size_t>(a - 1)][static_cast<std::size_t>(i)] = x0(i + 1, node);
  }
  std::array<double, 3> ea{};
  std::array<double, 3> eb{};
  std::array<double, 3> ed{};
  for (std::size_t i = 0; i < 3; ++i) {
    ea[i] = x[1][i] - x[0][i];
    eb[i] = x[3][i] - x[0][i];
    ed[i] = x[2][i] - x[0][i];
  }
  const double len1 = norm3(ea);
  // The negated form also rejects a NaN length, which len1 <= 0.0 would let through to the
  // division below.
  if (!(len1 > 0.0)) {
    error_set(kor_err_mesh, "S4 stiffness has coincident first edge nodes", ierr);
    return;
  }
  std::array<double, 3> normal{};
  cross3_linear(ea, eb, normal);
  double lenn = norm3(normal);
  if (!(lenn > 0.0)) {
    // Edges 1-2 and 1-4 parallel: the diagonal 1-3 gives the plane.
    cross3_linear(ea, ed, normal);
    lenn = norm3(normal);
  }
  // Still zero after the diagonal was tried means the four corners lie on one line, so no plane
  // can be fixed.
  if (!(lenn > 0.0)) {
    error_set(kor_err_mesh, "S4 stiffness local basis is singular", ierr);
    return;
  }
  std::array<double, 3> e1{};
  std::array<double, 3> e2{};
  std::array<double, 3> e3{};
  for (std::size_t i = 0; i < 3; ++i) {
    e1[i] = ea[i] / len1;
    e3[i] = normal[i] / lenn;
  }
  // e3 and e1 are unit vectors at right angles, so e2 has unit length without a further division.
  cross3_linear(e3, e1, e2);
  for (int i = 1; i <= 3; ++i) {
    const auto k = static_cast<std::size_t>(i - 1);
    basis(i, 1) = e1[k];
    basis(i, 2) = e2[k];
    basis(i, 3) = e3[k];
  }
  // Corner 1 lands on (0, 0) and corner 2 on (len1, 0). An offset along e3 is dropped here;
  // shell_element_map_build measures it again from coord0.
  for (std::size_t a = 0; a < nlocal; ++a) {
    double px = 0.0;
    double py = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
      const double d = x[a][i] - x[0][i];
      px += e1[i] * d;
      py += e2[i] * d;
    }
    xloc(1, static_cast<int>(a) + 1) = px;
    xloc(2, static_cast<int>(a) + 1) = py;
  }
  ierr = 0;
}

void shell4_shape_xy_linear(const shell_matrix<2, 4>& xloc, double r, double s,
                            std::span<double, 4> nshape, std::span<double, 4> dndx,
                            std::span<double, 4> dndy, double& detj, int& ierr) {
  // Corners run (-1, -1), (1, -1), (1, 1), (-1, 1) in (r, s). At r = 1, s = -1 the second value is
  // 2 x 2 / 4 = 1 and the others are 0. The derivative lists must keep this order.
  nshape[0] = (1.0 - r) * (1.0 - s) / 4.0;
  nshape[1] = (1.0 + r) * (1.0 - s) / 4.0;
  nshape[2] = (1.0 + r) * (1.0 + s) / 4.0;
  nshape[3] = (1.0 - r) * (1.0 + s) / 4.0;
  const double dndr[4] = {-(1.0 - s) / 4.0, (1.0 - s) / 4.0, (1.0 + s) / 4.0, -(1.0 + s) / 4.0};
  const double dnds[4] = {-(1.0 - r) / 4.0, -(1.0 + r) / 4.0, (1.0 + r) / 4.0, (1.0 - r) / 4.0};
  shell_xy_derivatives<4>(nlocal, xloc, dndr, dnds, dndx.data(), dndy.data(), detj,
                          "S4 stiffness has non-positive Jacobian", ierr);
}

void shell4_linear_stiffness(int elem, array1<int>& elem_dofs, int& n_elem_dof, array2<double>& ke,
                             int& ierr) {
  n_elem_dof = ngdof;
  shell4_check_stiffness(elem, elem_dofs, ke, n_elem_dof, ierr);
  if (ierr != 0) return;
  fill_shell_dofs(elem, elem_dofs, ngdof, ierr);
  if (ierr != 0) return;

  shell_elastic_section section;
  shell_section_stiffness(elem, section, ierr);
  if (ierr != 0) return;
  const int mat = section.mat;
  const double coeff_mem = section.coeff_mem;

  shell_matrix3 basis;
  shell_matrix<2, 4> xloc;
  shell4_basis_linear(elem, basis, xloc, ierr);
  if (ierr != 0) return;

  // Trimmed because the comparisons with S4R below are exact.
  const std::string etype = text_trim(db.element_table.elem_type(elem));
  std::array<double, 3 * max_points> gp_nat{};
  std::array<double, max_points> gp_weight{};
  int npoint = 0;
  quadrature_get_rule(etype, max_points, npoint, gp_nat, gp_weight, ierr);
  if (ierr != 0) return;

  shell_local_matrix klocal;
  for (int j = 1; j <= nqdof; ++j)
    for (int i = 1; i <= nqdof; ++i)
      klocal(i, j) = 0.0;
  double area = 0.0;
  std::array<double, 4> nshape{};
  std::array<double, 4> dndx{};
  std::array<double, 4> dndy{};
  shell_strain_matrix3 bmem;
  shell_strain_matrix3 bben;
  shell_strain_matrix2 bshr;
  // S4 takes the membrane shear strain at the element's centre at every
  // point: the full rule's shear of a bilinear field in in-plane bending is
  // parasitic and would lock a beam a few elements deep (S4R's one point has
  // none).
  std::array<double, 4> centre_dx{}, centre_dy{};
  // Any type other than S4R takes the full treatment, here and in the shear pass, so both tests
  // must change together if a type is added.
  const bool full = etype != "S4R";
  if (full) {
    double detj = 0.0;
    shell4_shape_xy_linear(xloc, 0.0, 0.0, nshape, centre_dx, centre_dy, detj, ierr);
    if (ierr != 0) return;
  }
  for (int q = 1; q <= npoint; ++q) {
    // Natural coordinates are stored three to a point: the second point starts at entry 3, and its
    // third coordinate is not read.
    const auto col = static_cast<std::size_t>(3 * (q - 1));
    double detj = 0.0;
    shell4_shape_xy_linear(xloc, gp_nat[col], gp_nat[col + 1], nshape, dndx, dndy, detj, ierr);
    if (ierr != 0) return;
    // The sum of these weights is the element area. A 2 x 1 rectangle has detj = 0.5, so four
    // Gauss weights of 1 give 2, as does the single S4R weight of 4.
    const double weight = gp_weight[static_cast<std::size_t>(q - 1)] * detj;
    area += weight;
    shell_b_matrices(nlocal, nshape.data(), dndx.data(), dndy.data(), bmem, bben, bshr);
    if (full)
      for (int a = 1; a <= nlocal; ++a) {
        // Row 3 is the shear strain du/dy + dv/dx, so the y derivative goes in the u column and
        // the x derivative in the v column; for corner 3 these are columns 11 and 12. It must
        // follow shell_b_matrices, which fills bmem with the point's own derivatives.
        bmem(3, 5 * (a - 1) + 1) = centre_dy[static_cast<std::size_t>(a - 1)];
        bmem(3, 5 * (a - 1) + 2) = centre_dx[static_cast<std::size_t>(a - 1)];
      }
    // Copied afresh at every point, since the tangent call may overwrite them and the next point
    // has to start from the elastic section.
    shell_matrix3 a = section.dmem;
    shell_matrix3 b = section.dcpl;
    shell_matrix3 d = section.dben;
    shell_matrix2 s = section.dshr;
    shell_apply_section_tangent(mat, shell_gp_index(elem, q), a, b, d, s, ierr);
    if (ierr != 0) return;
    shell_add_membrane_bending_stiffness(nlocal, weight, bmem, bben, a, b, d, klocal);
  }

  // Transverse shear. S4: assumed covariant strains over the 2 x 2 points,
  // free of shear locking and of the w hourglass. S4R: the centre point, its
  // hourglass term holding the rest (the same split as its internal force).
  {
    // The state of point 1 stands for the whole element here, so s is the same at all four S4
    // shear samples. a and d are used by the S4R hourglass term.
    shell_matrix3 a = section.dmem;
    shell_matrix3 b = section.dcpl;
    shell_matrix3 d = section.dben;
    shell_matrix2 s = section.dshr;
    shell_apply_section_tangent(mat, shell_gp_index(elem, 1), a, b, d, s, ierr);
    if (ierr != 0) return;
    if (etype == "S4R") {
      shell4_assumed_shear_b(xloc, 0.0, 0.0, bshr);
      shell_add_shear_stiffness(nlocal, area, bshr, s, klocal);
      shell4_hourglass hg;
      // When the build returns false the hourglass term is left out and ierr stays 0.
      if (shell4_hourglass_build(xloc, a(1, 1), d(1, 1), s, control.shell4r_hourglass_factor, hg))
        add_s4r_hourglass_stiffness(hg, klocal);
    } else {
      const double g = 1.0 / std::sqrt(3.0);
      for (const double rs : {-g, g})
        for (const double ss : {-g, g}) {
          double detj = 0.0;
          // Called for detj alone, which is the full weight because the 2 x 2 Gauss weights are 1.
          // The shear matrix comes from the assumed strains, not from these derivatives.
          shell4_shape_xy_linear(xloc, rs, ss, nshape, dndx, dndy, detj, ierr);
          if (ierr != 0) return;
          shell4_assumed_shear_b(xloc, rs, ss, bshr);
          shell_add_shear_stiffness(nlocal, detj, bshr, s, klocal);
        }
    }
  }

  shell_drilling drill;
  if (!shell4_drilling_build(xloc, basis, drill)) {
    error_set(kor_err_mesh, "S4 stiffness has non-positive Jacobian", ierr);
    return;
  }
  shell_element_map map;
  shell_element_map_build(elem, etype, nlocal, basis, xloc.a, map, ierr);
  if (ierr != 0) return;
  // The summed area plays the part that weight has for S3, and 1.0 again records an unscaled
  // shear.
  shell_stiffness_finish(elem, nlocal, basis, klocal, drill, coeff_mem, area, 1.0, ke, &map);
  ierr = 0;
}

} // namespace kor
