/*
 * Builds the stiffness of one shell element from parts that an element routine calls in turn.
 * shell_stiffness_begin checks the output buffers, fills the DOF list and fetches the elastic
 * section; the caller then adds membrane, bending, shear and stabilisation terms at its
 * integration points into a local matrix with five DOFs per node (u, v, w, th1, th2).
 * shell_stiffness_finish carries that matrix to six global DOFs per node and adds the stiffness of
 * the rotation about the normal, which the local matrix lacks. The B matrices, plate kernel and
 * hourglass kernel share one convention: the normal rotates by beta = (th2, -th1). Mesh and state
 * tables are read from db, while control supplies the tuning factors and receives running
 * statistics.
 */
#include "element/kor_shell_stiffness.hpp"

#include <cmath>
#include <cstddef>
#include <span>
#include <string>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "element/kor_shape_functions.hpp"
#include "element/kor_shell_element_map.hpp"
#include "material/kor_material_j2.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// An index outside the material table counts as not plastic, so callers that use this as a guard
// let such a material through with its elastic section.
bool material_is_j2(int mat) {
  const array1<std::string>& model = db.material_table.mat_plastic_model;
  if (mat < 1 || !model.in_range(mat)) return false;
  return material_code_is(model(mat), "J2") || material_code_is(model(mat), "J2_JC");
}

// Jacobian of the bilinear map of the four local corners at (r, s):
// j_ik = d x_i / d xi_k.
void bilinear_jacobian(const shell_matrix<2, 4>& xloc, double r, double s, double& j11, double& j12,
                       double& j21, double& j22) {
  // Shape function derivatives for corners ordered (-1,-1), (1,-1), (1,1), (-1,1). For a 4 by 2
  // rectangle aligned with the axes, j11 = 2, j22 = 1 and the others vanish, so the determinant 2
  // is a quarter of the area 8.
  const double dndr[4] = {-(1.0 - s) / 4.0, (1.0 - s) / 4.0, (1.0 + s) / 4.0, -(1.0 + s) / 4.0};
  const double dnds[4] = {-(1.0 - r) / 4.0, -(1.0 + r) / 4.0, (1.0 + r) / 4.0, (1.0 - r) / 4.0};
  j11 = j12 = j21 = j22 = 0.0;
  for (int a = 1; a <= 4; ++a) {
    j11 += dndr[a - 1] * xloc(1, a);
    j12 += dnds[a - 1] * xloc(1, a);
    j21 += dndr[a - 1] * xloc(2, a);
    j22 += dnds[a - 1] * xloc(2, a);
  }
}

} // namespace

// Writes the equation numbers node by node, six per node, so component c of local node a lands at
// position 6(a-1) + c; component 3 of node 2 is entry 9. The matrix columns built further down use
// this same order. On an error the entries written so far stay in the list, so it must not be used
// unless ierr is 0.
void fill_shell_dofs(int elem, array1<int>& elem_dofs, int n_elem_dof, int& ierr) {
  const array2<int>& dof_id = db.dof_table.dof_id;
  if (!dof_id.has_storage()) {
    error_set(kor_err_internal, "shell stiffness requires assigned dof_id table", ierr);
    return;
  }
  const element_table& et = db.element_table;
  if (elem < 1 || elem > db.nelem || !et.elem_nnode.in_range(elem) ||
      !et.elem_conn.col_in_range(elem)) {
    error_set(kor_err_mesh, "shell stiffness element index is out of range", ierr);
    return;
  }
  // The list may be shorter than the count asked for; the smaller of the two bounds the writes
  // below.
  const int capacity = static_cast<std::size_t>(n_elem_dof) > elem_dofs.size()
                           ? static_cast<int>(elem_dofs.size())
                           : n_elem_dof;
  const int nlocal = et.elem_nnode(elem);
  const int nrow = static_cast<int>(et.elem_conn.nrow());
  int pos = 0;
  for (int a = 1; a <= nlocal; ++a) {
    // A node count larger than the rows of the connectivity table yields node 0 here, which the
    // next test reports as an invalid node instead of reading past the column.
    const int node = a <= nrow ? et.elem_conn(a, elem) : 0;
    if (node < 1 || node > db.nnode || !dof_id.col_in_range(node) || dof_id.nrow() < 6) {
      error_set(kor_err_mesh, "shell stiffness element references invalid node", ierr);
      return;
    }
    for (int c = 1; c <= 6; ++c) {
      const int dof = dof_id(c, node);
      // All six DOFs of a shell node must be numbered. A constrained or unnumbered DOF with an id
      // below 1 stops the fill, because the element matrix has no way to skip a row.
      if (dof < 1) {
        error_set(kor_err_mesh, "shell stiffness element has inactive dof", ierr);
        return;
      }
      ++pos;
      if (pos > capacity) {
        error_set(kor_err_internal, "shell stiffness dof list overflow", ierr);
        return;
      }
      elem_dofs(pos) = dof;
    }
  }
  ierr = 0;
}

// Integration points of an element occupy consecutive columns, with q counted from 1: a start of 9
// gives column 11 for q = 3. The 0 returned when there is no start entry is below the first
// column, which shell_apply_section_tangent takes as "keep the elastic section".
int shell_gp_index(int elem, int q) {
  const array1<int>& start = db.integration_point_state.elem_gp_start;
  if (!start.has_storage() || !start.in_range(elem)) return 0;
  return start(elem) + q - 1;
}

// Fills T in q_local = T q_global. The columns of basis are the local axes e1, e2, e3, so a local
// displacement is the dot product of an axis with the global one. Rotations are projected on e1
// and e2 only; the part about e3 has no local row and would leave a zero-energy mode on a flat
// element if the drilling stiffness were not added later.
void shell_transform_matrix(int nlocal, const shell_matrix3& basis, shell_transform& transform) {
  // Node counts are clamped to the fixed array size, here and in the assembly routines below, so a
  // bad count cannot index past the buffers.
  const int nl = nlocal < 0 ? 0 : (nlocal > shell_stiff_max_nodes ? shell_stiff_max_nodes : nlocal);
  for (int j = 1; j <= 6 * nl; ++j)
    for (int i = 1; i <= 5 * nl; ++i)
      transform(i, j) = 0.0;
  for (int a = 1; a <= nl; ++a) {
    const int r = 5 * (a - 1);
    const int c = 6 * (a - 1);
    for (int i = 1; i <= 3; ++i) {
      transform(r + 1, c + i) = basis(i, 1);
      transform(r + 2, c + i) = basis(i, 2);
      transform(r + 3, c + i) = basis(i, 3);
      transform(r + 4, c + 3 + i) = basis(i, 1);
      transform(r + 5, c + 3 + i) = basis(i, 2);
    }
  }
}

// Strain rows over the five local DOFs per node, with beta_x = th2 and beta_y = -th1: k11 = th2,x,
// k22 = -th1,y, k12 = th2,y - th1,x, g13 = w,x + th2 and g23 = w,y - th1. The signs must match
// those in the assumed shear, triangle plate and hourglass code, or their contributions to the
// same DOFs would oppose each other.
void shell_b_matrices(int nlocal, const double* nshape, const double* dndx, const double* dndy,
                      shell_strain_matrix3& bmem, shell_strain_matrix3& bben,
                      shell_strain_matrix2& bshr) {
  const int nl = nlocal < 0 ? 0 : (nlocal > shell_stiff_max_nodes ? shell_stiff_max_nodes : nlocal);
  for (int j = 1; j <= 5 * nl; ++j) {
    for (int i = 1; i <= 3; ++i) {
      bmem(i, j) = 0.0;
      bben(i, j) = 0.0;
    }
    bshr(1, j) = 0.0;
    bshr(2, j) = 0.0;
  }
  for (int a = 1; a <= nl; ++a) {
    const int c = 5 * (a - 1);
    const double na = nshape[a - 1];
    const double nx = dndx[a - 1];
    const double ny = dndy[a - 1];
    bmem(1, c + 1) = nx;
    bmem(2, c + 2) = ny;
    bmem(3, c + 1) = ny;
    bmem(3, c + 2) = nx;
    bben(1, c + 5) = nx;
    bben(2, c + 4) = -ny;
    bben(3, c + 4) = -nx;
    bben(3, c + 5) = ny;
    bshr(1, c + 3) = nx;
    bshr(1, c + 5) = na;
    bshr(2, c + 3) = ny;
    bshr(2, c + 4) = -na;
  }
}

// Replaces the elastic matrices by the tangent of the current state where the point has layer
// points, and otherwise leaves what the caller passed in. The caller must therefore fill the four
// matrices with the elastic section first. A J2 or J2_JC material without layer points is an
// error, since an elastic matrix would not be its tangent.
void shell_apply_section_tangent(int mat, int gp, shell_matrix3& dmem, shell_matrix3& dcpl,
                                 shell_matrix3& dben, shell_matrix2& dshr, int& ierr) {
  if (gp < 1) {
    ierr = 0;
    return;
  }
  if (shell_section_has_layer_state(gp)) {
    double coeff_layer = 0.0; // the element keeps its elastic membrane scale
    shell_section_layer_tangent(gp, dmem, dcpl, dben, dshr, coeff_layer, ierr);
    return;
  }
  const integration_point_state& ip = db.integration_point_state;
  // Without stored stress or state arrays there are no columns to range-check, so the material
  // alone decides: plastic is an error, anything else stays elastic.
  if (!ip.stress.has_storage() || !ip.statev.has_storage()) {
    if (material_is_j2(mat)) {
      error_set(kor_err_internal, "plastic shell tangent has no through-thickness layer state",
                ierr);
      return;
    }
    ierr = 0;
    return;
  }
  if (static_cast<std::size_t>(gp) > ip.stress.ncol() ||
      static_cast<std::size_t>(gp) > ip.statev.ncol()) {
    error_set(kor_err_internal, "shell tangent integration point is out of range", ierr);
    return;
  }
  if (material_is_j2(mat)) {
    error_set(kor_err_internal, "plastic shell tangent requires through-thickness layer state",
              ierr);
    return;
  }
  ierr = 0;
}

// Adds weight * G^T S G to klocal, where G stacks the membrane and bending rows and S is the 6 by
// 6 section matrix. Keeping the two together is what brings in the coupling matrix of an
// unsymmetric layup; adding them separately would lose it. The weight is expected to hold the
// quadrature weight and the area Jacobian.
void shell_add_membrane_bending_stiffness(int nlocal, double weight,
                                          const shell_strain_matrix3& bmem,
                                          const shell_strain_matrix3& bben,
                                          const shell_matrix3& dmem, const shell_matrix3& dcpl,
                                          const shell_matrix3& dben, shell_local_matrix& klocal) {
  const int nl = nlocal < 0 ? 0 : (nlocal > shell_stiff_max_nodes ? shell_stiff_max_nodes : nlocal);
  const int n = 5 * nl;
  // Section matrix [A B; B D] on the strains (e, k) and g = (bmem; bben).
  double s[6][6];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      s[i][j] = dmem(i + 1, j + 1);
      s[i][j + 3] = dcpl(i + 1, j + 1);
      s[i + 3][j] = dcpl(i + 1, j + 1);
      s[i + 3][j + 3] = dben(i + 1, j + 1);
    }
  // The comparison is exact on purpose of the shortcut below: half the matrix is computed and
  // mirrored, which holds only if S equals its transpose. A NaN entry also fails the test and
  // sends the sum through the full loop.
  bool sym = true;
  for (int i = 0; i < 6 && sym; ++i)
    for (int j = 0; j < i; ++j)
      if (!(s[i][j] == s[j][i])) {
        sym = false;
        break;
      }
  // gt = (bmem; bben) by rows, sg(:, j) = s gt(:, j). Columns without
  // membrane or bending strain (the w DOFs) add nothing.
  double gt[6][shell_stiff_max_local_dof];
  double sg[shell_stiff_max_local_dof][6];
  bool live[shell_stiff_max_local_dof];
  for (int j = 0; j < n; ++j) {
    live[j] = false;
    for (int r = 0; r < 3; ++r) {
      gt[r][j] = bmem(r + 1, j + 1);
      gt[r + 3][j] = bben(r + 1, j + 1);
      if (gt[r][j] != 0.0 || gt[r + 3][j] != 0.0) live[j] = true;
    }
    for (int r = 0; r < 6; ++r) {
      double v = 0.0;
      for (int c = 0; c < 6; ++c)
        v += s[r][c] * gt[c][j];
      sg[j][r] = v;
    }
  }
  // Column j of g^T s g, summed over the six strain rows in order.
  double col[shell_stiff_max_local_dof];
  for (int j = 0; j < n; ++j) {
    if (!live[j]) continue;
    const int i_end = sym ? j + 1 : n;
    for (int i = 0; i < i_end; ++i)
      col[i] = 0.0;
    for (int r = 0; r < 6; ++r) {
      const double sjr = sg[j][r];
      const double* gr = gt[r];
      for (int i = 0; i < i_end; ++i)
        col[i] += gr[i] * sjr;
    }
    for (int i = 0; i < i_end; ++i) {
      const double add = weight * col[i];
      klocal(i + 1, j + 1) += add;
      if (sym && i != j) klocal(j + 1, i + 1) += add;
    }
  }
}

// Adds weight * Bs^T S Bs for the two transverse shear rows. As in the membrane and bending sum, a
// symmetric section matrix allows computing the upper triangle and mirroring it, while an
// unsymmetric one gets all n by n entries.
void shell_add_shear_stiffness(int nlocal, double weight, const shell_strain_matrix2& bshr,
                               const shell_matrix2& dshr, shell_local_matrix& klocal) {
  const int nl = nlocal < 0 ? 0 : (nlocal > shell_stiff_max_nodes ? shell_stiff_max_nodes : nlocal);
  const int n = 5 * nl;
  const bool sym = dshr(1, 2) == dshr(2, 1);
  double sg[shell_stiff_max_local_dof][2];
  for (int j = 1; j <= n; ++j) {
    sg[j - 1][0] = dshr(1, 1) * bshr(1, j) + dshr(1, 2) * bshr(2, j);
    sg[j - 1][1] = dshr(2, 1) * bshr(1, j) + dshr(2, 2) * bshr(2, j);
  }
  for (int j = 1; j <= n; ++j) {
    const int i_end = sym ? j : n;
    for (int i = 1; i <= i_end; ++i) {
      const double add = weight * (bshr(1, i) * sg[j - 1][0] + bshr(2, i) * sg[j - 1][1]);
      klocal(i, j) += add;
      if (sym && i != j) klocal(j, i) += add;
    }
  }
}

// Forms ke = T^T K T, overwriting the leading 6 nl by 6 nl block instead of adding to it, so
// anything else that belongs in ke must be added afterwards. If ke is too small the routine
// returns without a message; shell_check_buffers is where that gets reported.
void shell_global_stiffness(int nlocal, const shell_transform& transform,
                            const shell_local_matrix& klocal, array2<double>& ke) {
  const int nl = nlocal < 0 ? 0 : (nlocal > shell_stiff_max_nodes ? shell_stiff_max_nodes : nlocal);
  const int nq = 5 * nl;
  const int ng = 6 * nl;
  if (ke.nrow() < static_cast<std::size_t>(ng) || ke.ncol() < static_cast<std::size_t>(ng)) return;
  // A symmetric klocal gives a symmetric ke in exact arithmetic only; computing c1 <= c2 and
  // copying across the diagonal keeps it symmetric to the last bit.
  bool sym = true;
  for (int j = 2; j <= nq && sym; ++j)
    for (int i = 1; i < j; ++i)
      if (!(klocal(i, j) == klocal(j, i))) {
        sym = false;
        break;
      }
  // Column c of transform (global component k of node a) is nonzero only in
  // rows 5(a-1) + 1..3 (k = 1..3) or 5(a-1) + 4..5 (k = 4..6).
  const auto rows_of = [](int c, int& first, int& last) {
    // Example: column 10 belongs to node 2, so r0 = 5, and (10 - 1) % 6 = 3 marks a rotation,
    // giving rows 9 to 10. This sparsity holds for the plain transform only, which is why tilted
    // or linked axes go through shell_global_stiffness_full.
    const int r0 = 5 * ((c - 1) / 6);
    const bool rotation = (c - 1) % 6 >= 3;
    first = r0 + (rotation ? 4 : 1);
    last = r0 + (rotation ? 5 : 3);
  };
  // tmp = klocal transform
  shell_transform tmp;
  for (int c = 1; c <= ng; ++c) {
    int first = 0;
    int last = 0;
    rows_of(c, first, last);
    double* tc = &tmp(1, c);
    for (int i = 0; i < nq; ++i)
      tc[i] = 0.0;
    for (int r = first; r <= last; ++r) {
      const double t = transform(r, c);
      // The column stride is the full declared row count of klocal, not nq, because the storage
      // keeps its maximum size whatever the number of nodes.
      const double* kr = klocal.a + (r - 1) * shell_stiff_max_local_dof;
      for (int i = 0; i < nq; ++i)
        tc[i] += kr[i] * t;
    }
  }
  // ke = transform^T tmp
  for (int c2 = 1; c2 <= ng; ++c2) {
    double* kc = ke.col(c2);
    const int c1_end = sym ? c2 : ng;
    for (int c1 = 1; c1 <= c1_end; ++c1) {
      int first = 0;
      int last = 0;
      rows_of(c1, first, last);
      double v = 0.0;
      for (int r = first; r <= last; ++r)
        v += transform(r, c1) * tmp(r, c2);
      kc[c1 - 1] = v;
      if (sym) ke(c2, c1) = v;
    }
  }
}

namespace {

// Point q of d from the shape values and in-plane derivatives of its nodes.
void drilling_point(const shell_matrix3& basis, int nlocal, const double* nshape,
                    const double* dndx, const double* dndy, double weight, shell_drilling& d) {
  // Appends a point, so the builders reset npoint to 0 before their first call. Each point holds
  // one row b over the global DOFs, whose product with the displacements is the drilling strain,
  // and the area it stands for.
  const int q = d.npoint++;
  d.weight[q] = weight;
  double* b = d.b[q];
  for (int a = 0; a < nlocal; ++a)
    for (int i = 0; i < 3; ++i) {
      // theta_n - omega, omega = (v,x - u,y) / 2 with u = e1 . d, v = e2 . d.
      b[6 * a + i] = 0.5 * (dndy[a] * basis(i + 1, 1) - dndx[a] * basis(i + 1, 2));
      b[6 * a + 3 + i] = nshape[a] * basis(i + 1, 3);
    }
  for (int k = 6 * nlocal; k < shell_stiff_max_dof; ++k)
    b[k] = 0.0;
}

} // namespace

// Takes coordinates as x, y pairs per node and inverts the 2 by 2 Jacobian in closed form. The
// negated comparison rejects a zero or negative determinant and a NaN alike; in that case dndx and
// dndy are left unset and must not be read.
bool shell_plane_derivatives(int nlocal, const double* xloc, const double* dndr, const double* dnds,
                             double* dndx, double* dndy, double& detj) {
  double xr = 0.0, xs = 0.0, yr = 0.0, ys = 0.0;
  for (int a = 0; a < nlocal; ++a) {
    xr += dndr[a] * xloc[2 * a];
    xs += dnds[a] * xloc[2 * a];
    yr += dndr[a] * xloc[2 * a + 1];
    ys += dnds[a] * xloc[2 * a + 1];
  }
  detj = xr * ys - yr * xs;
  if (!(detj > 0.0)) return false;
  for (int a = 0; a < nlocal; ++a) {
    dndx[a] = (ys * dndr[a] - yr * dnds[a]) / detj;
    dndy[a] = (xr * dnds[a] - xs * dndr[a]) / detj;
  }
  return true;
}

// Uses the 2 by 2 Gauss rule, whose weights are 1, so detj alone is the area share of a point. The
// column-major 2 by 4 xloc already has the x, y pair layout that shell_plane_derivatives reads. A
// false return leaves d partly filled.
bool shell4_drilling_build(const shell_matrix<2, 4>& xloc, const shell_matrix3& basis,
                           shell_drilling& d) {
  d.nlocal = 4;
  d.npoint = 0;
  const double g = 1.0 / std::sqrt(3.0);
  for (const double s : {-g, g})
    for (const double r : {-g, g}) {
      const double nshape[4] = {(1.0 - r) * (1.0 - s) / 4.0, (1.0 + r) * (1.0 - s) / 4.0,
                                (1.0 + r) * (1.0 + s) / 4.0, (1.0 - r) * (1.0 + s) / 4.0};
      const double dndr[4] = {-(1.0 - s) / 4.0, (1.0 - s) / 4.0, (1.0 + s) / 4.0, -(1.0 + s) / 4.0};
      const double dnds[4] = {-(1.0 - r) / 4.0, -(1.0 + r) / 4.0, (1.0 + r) / 4.0, (1.0 - r) / 4.0};
      double dndx[4], dndy[4], detj = 0.0;
      if (!shell_plane_derivatives(4, xloc.a, dndr, dnds, dndx, dndy, detj)) return false;
      drilling_point(basis, 4, nshape, dndx, dndy, detj, d);
    }
  return true;
}

bool shell3_drilling_build(const shell_matrix<2, 3>& xloc, const shell_matrix3& basis,
                           shell_drilling& d) {
  d.nlocal = 3;
  d.npoint = 0;
  const double dndr[3] = {-1.0, 1.0, 0.0};
  const double dnds[3] = {-1.0, 0.0, 1.0};
  double dndx[3], dndy[3], detj = 0.0;
  if (!shell_plane_derivatives(3, xloc.a, dndr, dnds, dndx, dndy, detj)) return false;
  // The constant in-plane rotation against each node's theta_n, a third of
  // the area each.
  for (int a = 0; a < 3; ++a) {
    // A shape value of 1 at one corner and 0 elsewhere places the point on that node. Since detj
    // is twice the area, detj / 6 is a third of it: an area of 2 gives detj = 4 and three weights
    // of 2/3.
    double nshape[3] = {0.0, 0.0, 0.0};
    nshape[a] = 1.0;
    drilling_point(basis, 3, nshape, dndx, dndy, detj / 6.0, d);
  }
  return true;
}

// Drilling points for elements whose shape functions come from shape_evaluate. Eight nodes are
// taken as a quadrilateral with a 3 by 3 Gauss rule; every other count takes the triangle branch,
// so a new quadrilateral type would need its own case here.
void shell_general_drilling_build(std::string_view type, int nlocal, const double* xloc,
                                  const shell_matrix3& basis, shell_drilling& d, int& ierr) {
  d.nlocal = nlocal;
  d.npoint = 0;
  if (nlocal < 1 || nlocal > shell_stiff_max_nodes) {
    error_set(kor_err_internal, "shell element node count is out of range", ierr);
    return;
  }
  double nat[shell_drill_max_points][2];
  double wnat[shell_drill_max_points];
  int npoint = 0;
  if (nlocal == 8) {
    const double g = std::sqrt(0.6);
    const double p[3] = {-g, 0.0, g}, w[3] = {5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        nat[npoint][0] = p[i];
        nat[npoint][1] = p[j];
        wnat[npoint++] = w[i] * w[j];
      }
  } else {
    // The corners and edge midpoints of the triangle, a sixth of its area each.
    const double p[6][2] = {{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {0.5, 0.0}, {0.5, 0.5}, {0.0, 0.5}};
    for (const auto& c : p) {
      nat[npoint][0] = c[0];
      nat[npoint][1] = c[1];
      // Six weights of 1/12 sum to 1/2, the area of the natural triangle. With detj equal to twice
      // the area on a straight-sided triangle, each point stands for 1/12 * 2A = A/6.
      wnat[npoint++] = 1.0 / 12.0;
    }
  }
  for (int q = 0; q < npoint; ++q) {
    const double natural[3] = {nat[q][0], nat[q][1], 0.0};
    double nshape[shape_max_nodes], dnat[3 * shape_max_nodes];
    shape_evaluate(type, natural, std::span<double>(nshape), std::span<double>(dnat), ierr);
    if (ierr != 0) return;
    double dndr[shell_stiff_max_nodes], dnds[shell_stiff_max_nodes];
    for (int a = 0; a < nlocal; ++a) {
      // dnat holds three natural derivatives per node; the third, along the thickness direction,
      // plays no part in a surface element.
      dndr[a] = dnat[3 * a];
      dnds[a] = dnat[3 * a + 1];
    }
    double dndx[shell_stiff_max_nodes], dndy[shell_stiff_max_nodes], detj = 0.0;
    if (!shell_plane_derivatives(nlocal, xloc, dndr, dnds, dndx, dndy, detj)) {
      error_set(kor_err_mesh, "shell element has non-positive Jacobian", ierr);
      return;
    }
    drilling_point(basis, nlocal, nshape, dndx, dndy, wnat[q] * detj, d);
  }
  ierr = 0;
}

// Adds kdrill * weight * b b^T for each point to a ke already in global DOFs. A kdrill that is
// zero, negative or NaN leaves ke as it was.
void add_shell_drilling_stiffness(const shell_drilling& d, double kdrill, array2<double>& ke) {
  if (!(kdrill > 0.0)) return;
  const int n = 6 * d.nlocal;
  if (ke.nrow() < static_cast<std::size_t>(n) || ke.ncol() < static_cast<std::size_t>(n)) return;
  double c[shell_drill_max_points];
  for (int q = 0; q < d.npoint; ++q)
    c[q] = kdrill * d.weight[q];
  // The same increment on both sides of the diagonal keeps ke exactly symmetric.
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= j; ++i) {
      double v = 0.0;
      for (int q = 0; q < d.npoint; ++q)
        v += d.b[q][i] * (c[q] * d.b[q][j]);
      ke(i + 1, j + 1) += v;
      if (i != j) ke(j + 1, i + 1) += v;
    }
}

// The force that add_shell_drilling_stiffness implies, computed point by point without a matrix:
// strain = b . ue, then b times kdrill * weight * strain. Both must keep the same factors, or
// residual and tangent would disagree. The result is added to fe, which the caller initialises.
void shell_drilling_force(const shell_drilling& d, double kdrill, const double* ue, double* fe) {
  if (!(kdrill > 0.0)) return;
  const int n = 6 * d.nlocal;
  for (int q = 0; q < d.npoint; ++q) {
    const double* b = d.b[q];
    double strain = 0.0;
    for (int k = 0; k < n; ++k)
      strain += b[k] * ue[k];
    const double c = kdrill * d.weight[q] * strain;
    for (int k = 0; k < n; ++k)
      fe[k] += b[k] * c;
  }
}

// Samples the covariant shear at the four edge midpoints and interpolates it, instead of
// differentiating w and the rotations at (r, s) itself. In pure bending the sampled values can
// vanish where the direct ones cannot, so a thin element does not lock in shear. Where the
// Jacobian determinant is zero or NaN, bshr is returned as zeros.
void shell4_assumed_shear_b(const shell_matrix<2, 4>& xloc, double r, double s,
                            shell_strain_matrix2& bshr) {
  for (int j = 1; j <= 20; ++j) {
    bshr(1, j) = 0.0;
    bshr(2, j) = 0.0;
  }
  // Covariant shear g_r = w,r + beta . x,r at the midpoint of edge (a, b),
  // a to b along r (or s): rows of the node pair, beta = (th2, -th1).
  double gr[2][20] = {};
  double gs[2][20] = {};
  const auto tie = [&](double* row, int a, int b) {
    const double dx = (xloc(1, b) - xloc(1, a)) / 2.0;
    const double dy = (xloc(2, b) - xloc(2, a)) / 2.0;
    row[5 * (a - 1) + 2] += -0.5;
    row[5 * (b - 1) + 2] += 0.5;
    for (const int n : {a, b}) {
      row[5 * (n - 1) + 4] += 0.5 * dx; // theta2 = beta_x
      row[5 * (n - 1) + 3] -= 0.5 * dy; // -theta1 = beta_y
    }
  };
  // Opposite edges are run in the same natural direction, 1 to 2 and 4 to 3 along r, 1 to 4 and 2
  // to 3 along s. Reversing one pair would flip the sign of its sample and spoil the
  // interpolation.
  tie(gr[0], 1, 2); // s = -1
  tie(gr[1], 4, 3); // s = +1
  tie(gs[0], 1, 4); // r = -1
  tie(gs[1], 2, 3); // r = +1
  double j11 = 0.0, j12 = 0.0, j21 = 0.0, j22 = 0.0;
  bilinear_jacobian(xloc, r, s, j11, j12, j21, j22);
  const double det = j11 * j22 - j12 * j21;
  if (!(std::abs(det) > 0.0)) return;
  // (g_r, g_s) = J^T (g_x, g_y), so (g_x, g_y) = J^-T (g_r, g_s).
  const double i11 = j22 / det, i12 = -j21 / det, i21 = -j12 / det, i22 = j11 / det;
  for (int k = 0; k < 20; ++k) {
    // g_r varies linearly in s and is constant in r, g_s the other way round. At s = -1 the
    // weights are 1 and 0, so edge 1-2 alone counts; at s = 0 both edges count by half.
    const double vr = (1.0 - s) / 2.0 * gr[0][k] + (1.0 + s) / 2.0 * gr[1][k];
    const double vs = (1.0 - r) / 2.0 * gs[0][k] + (1.0 + r) / 2.0 * gs[1][k];
    bshr(1, k + 1) = i11 * vr + i12 * vs;
    bshr(2, k + 1) = i21 * vr + i22 * vs;
  }
}

// Prepares the plate part of a three-node element. Rotations are linear plus a quadratic bubble
// along each edge, sized so that bending and shear along the edge balance. The result is split
// into mean curvature and centroid shear (bben, bshr), for a one-point rule, and the remainder
// (bhigh, curl), which shell3_plate_high_force adds. Plate DOFs run w, th1, th2 per node, and
// shell3_plate_dof maps them to the five-DOF layout.
bool shell3_plate_build(const shell_matrix<2, 3>& xloc, const shell_matrix3& dben,
                        const shell_matrix2& dshr, shell3_plate& p) {
  double x[3], y[3];
  for (int a = 0; a < 3; ++a) {
    x[a] = xloc(1, a + 1);
    y[a] = xloc(2, a + 1);
  }
  const double det = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  // A triangle with no area or clockwise nodes is refused before any division by det or an edge
  // length, with p still untouched.
  if (!(det > 0.0)) return false;
  const double area = det / 2.0;
  // Gradients of the area coordinates.
  const double lx[3] = {(y[1] - y[2]) / det, (y[2] - y[0]) / det, (y[0] - y[1]) / det};
  const double ly[3] = {(x[2] - x[1]) / det, (x[0] - x[2]) / det, (x[1] - x[0]) / det};
  const double xc = (x[0] + x[1] + x[2]) / 3.0, yc = (y[0] + y[1] + y[2]) / 3.0;

  // Per edge k (node k to k + 1): tangent, bubble amount and edge shear as
  // rows over the plate DOFs, and the edge's tie row of the shear field.
  constexpr int np = shell3_plate_dofs;
  double tc[3], ts[3], bubble[3][np], gamma[3][np], tie[3][3];
  for (int k = 0; k < 3; ++k) {
    const int i = k, j = (k + 1) % 3;
    const double dx = x[j] - x[i], dy = y[j] - y[i];
    const double len = std::sqrt(dx * dx + dy * dy);
    const double c = dx / len, s = dy / len;
    tc[k] = c;
    ts[k] = s;
    // The shear along the edge that the linear fields alone would give: the slope of w, (w_j -
    // w_i) / len, plus the mean rotation along the tangent.
    double gap[np] = {};
    gap[3 * j] += 1.0 / len;
    gap[3 * i] -= 1.0 / len;
    for (const int n : {i, j}) {
      gap[3 * n + 2] += 0.5 * c; // t . beta, beta_x = theta2
      gap[3 * n + 1] -= 0.5 * s; // beta_y = -theta1
    }
    // Cylindrical bending along t against shear along t.
    const double v[3] = {c * c, s * s, 2.0 * c * s};
    double bend = 0.0;
    for (int r = 0; r < 3; ++r)
      for (int q = 0; q < 3; ++q)
        bend += v[r] * dben(r + 1, q + 1) * v[q];
    const double shear =
        c * (dshr(1, 1) * c + dshr(1, 2) * s) + s * (dshr(2, 1) * c + dshr(2, 2) * s);
    // phi compares bending with shear stiffness along the edge. The bubble 4 l_i l_j averages 2/3
    // over the edge, so gap - 2/3 * 1.5 / (1 + phi) * gap = phi / (1 + phi) * gap, which is gamma.
    // With bend = 1, shear = 12 and len = 1, phi = 1, the bubble is -0.75 gap and gamma 0.5 gap. A
    // thin section drives phi and gamma to 0, the shear-free limit, which is also what a
    // non-positive stiffness falls back to.
    const double phi = bend > 0.0 && shear > 0.0 ? 12.0 * bend / (shear * len * len) : 0.0;
    for (int m = 0; m < np; ++m) {
      bubble[k][m] = -1.5 / (1.0 + phi) * gap[m];
      gamma[k][m] = phi / (1.0 + phi) * gap[m];
    }
    // The shear field is (a1 - b y, a2 + b x) measured from the centroid; its component along the
    // tangent at the edge midpoint gives the three coefficients of the row.
    const double xm = 0.5 * (x[i] + x[j]) - xc, ym = 0.5 * (y[i] + y[j]) - yc;
    tie[k][0] = c;
    tie[k][1] = s;
    tie[k][2] = xm * s - ym * c;
  }

  // Curvature of the bubbles at area coordinates l (the linear part is
  // constant and added to the mean only).
  const auto bubble_curvature = [&](const double* l, double rows[3][np]) {
    for (int r = 0; r < 3; ++r)
      for (int m = 0; m < np; ++m)
        rows[r][m] = 0.0;
    for (int k = 0; k < 3; ++k) {
      const int i = k, j = (k + 1) % 3;
      const double px = 4.0 * (lx[i] * l[j] + l[i] * lx[j]);
      const double py = 4.0 * (ly[i] * l[j] + l[i] * ly[j]);
      const double r0 = px * tc[k], r1 = py * ts[k], r2 = py * tc[k] + px * ts[k];
      for (int m = 0; m < np; ++m) {
        rows[0][m] += r0 * bubble[k][m];
        rows[1][m] += r1 * bubble[k][m];
        rows[2][m] += r2 * bubble[k][m];
      }
    }
  };
  // The bubble gradients are linear in the area coordinates, so their value at the centroid is
  // their mean over the element.
  const double centre[3] = {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0};
  double bubble_mean[3][np];
  bubble_curvature(centre, bubble_mean);
  double mean[3][np];
  for (int r = 0; r < 3; ++r)
    for (int m = 0; m < np; ++m)
      mean[r][m] = bubble_mean[r][m];
  for (int a = 0; a < 3; ++a) {
    mean[0][3 * a + 2] += lx[a];
    mean[1][3 * a + 1] -= ly[a];
    mean[2][3 * a + 2] += ly[a];
    mean[2][3 * a + 1] -= lx[a];
  }
  // All 15 columns are cleared first because the nine plate DOFs leave the u and v columns
  // untouched.
  for (int m = 1; m <= 15; ++m)
    for (int r = 1; r <= 3; ++r)
      p.bben(r, m) = 0.0;
  for (int m = 0; m < np; ++m)
    for (int r = 0; r < 3; ++r)
      p.bben(r + 1, shell3_plate_dof(m) + 1) = mean[r][m];

  // The curvature beyond its mean, linear over the element (the linear part
  // cancels).
  for (int e = 0; e < 3; ++e) {
    double l[3] = {0.5, 0.5, 0.5};
    // Zeroing the coordinate of the node opposite edge e gives that edge's midpoint: e = 0 yields
    // (0.5, 0.5, 0).
    l[(e + 2) % 3] = 0.0;
    bubble_curvature(l, p.bhigh[e]);
    for (int r = 0; r < 3; ++r)
      for (int m = 0; m < np; ++m)
        p.bhigh[e][r][m] -= bubble_mean[r][m];
  }

  // Shear field from the edge shears: tie (a1, a2, b) = gamma_k, the
  // inverse by cofactors, inv(c, r) = C(r, c) / det, cyclic indices.
  double cof[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      cof[r][c] = tie[r1][c1] * tie[r2][c2] - tie[r1][c2] * tie[r2][c1];
    }
  const double tdet = tie[0][0] * cof[0][0] + tie[0][1] * cof[0][1] + tie[0][2] * cof[0][2];
  double inv[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      inv[c][r] = cof[r][c] / tdet;
  for (int m = 1; m <= 15; ++m) {
    p.bshr(1, m) = 0.0;
    p.bshr(2, m) = 0.0;
  }
  for (int m = 0; m < np; ++m) {
    double v[3];
    for (int r = 0; r < 3; ++r)
      v[r] = inv[r][0] * gamma[0][m] + inv[r][1] * gamma[1][m] + inv[r][2] * gamma[2][m];
    // At the centroid the b term of the field vanishes, so a1 and a2 are the shear there; b is
    // stored in curl for the higher-order part.
    p.bshr(1, shell3_plate_dof(m) + 1) = v[0];
    p.bshr(2, shell3_plate_dof(m) + 1) = v[1];
    p.curl[m] = v[2];
  }
  p.area = area;
  // Second moments about the centroid, exact for a triangle; ixx is the integral of x squared, not
  // the moment about the x axis. For corners (0,0), (3,0), (0,3) the area is 4.5 and the squared
  // distances sum to 1 + 4 + 1 = 6, so ixx = 4.5 / 12 * 6 = 2.25.
  p.ixx = p.iyy = p.ixy = 0.0;
  for (int a = 0; a < 3; ++a) {
    p.ixx += area / 12.0 * (x[a] - xc) * (x[a] - xc);
    p.iyy += area / 12.0 * (y[a] - yc) * (y[a] - yc);
    p.ixy += area / 12.0 * (x[a] - xc) * (y[a] - yc);
  }
  return true;
}

namespace {

// f += K_high q over the plate DOFs (q and f in their order).
void shell3_plate_high_force_packed(const shell3_plate& p, const shell_matrix3& dben,
                                    const shell_matrix2& dshr, const double* q, double* f) {
  // bhigh has zero mean, so for a constant section it does no work against the mean curvature and
  // can be added on its own. Its energy is quadratic over the triangle, which the three edge
  // midpoints integrate exactly.
  constexpr int np = shell3_plate_dofs;
  // Edge midpoint rule, weights A / 3.
  for (const auto& b : p.bhigh) {
    double k[3] = {};
    for (int r = 0; r < 3; ++r)
      for (int m = 0; m < np; ++m)
        k[r] += b[r][m] * q[m];
    double mom[3];
    for (int r = 0; r < 3; ++r)
      mom[r] =
          p.area / 3.0 * (dben(r + 1, 1) * k[0] + dben(r + 1, 2) * k[1] + dben(r + 1, 3) * k[2]);
    for (int m = 0; m < np; ++m)
      f[m] += b[0][m] * mom[0] + b[1][m] * mom[1] + b[2][m] * mom[2];
  }
  // The curl b (-y, x) from the centroid: energy b^2 (S11 Iyy - (S12 + S21) Ixy + S22 Ixx).
  const double ccurl =
      dshr(1, 1) * p.iyy - (dshr(1, 2) + dshr(2, 1)) * p.ixy + dshr(2, 2) * p.ixx;
  double amount = 0.0;
  for (int m = 0; m < np; ++m)
    amount += p.curl[m] * q[m];
  for (int m = 0; m < np; ++m)
    f[m] += ccurl * amount * p.curl[m];
}

} // namespace

// Gathers the nine plate DOFs out of the 15 local ones, applies the kernel and scatters the
// result, adding to f.
void shell3_plate_high_force(const shell3_plate& p, const shell_matrix3& dben,
                             const shell_matrix2& dshr, const double* q, double* f) {
  double qp[shell3_plate_dofs];
  double fp[shell3_plate_dofs] = {};
  for (int m = 0; m < shell3_plate_dofs; ++m)
    qp[m] = q[shell3_plate_dof(m)];
  shell3_plate_high_force_packed(p, dben, dshr, qp, fp);
  for (int m = 0; m < shell3_plate_dofs; ++m)
    f[shell3_plate_dof(m)] += fp[m];
}

void add_shell3_plate_high_stiffness(const shell3_plate& p, const shell_matrix3& dben,
                                     const shell_matrix2& dshr, shell_local_matrix& klocal) {
  // Column by column through the force kernel, then the mean of the two
  // triangles, so the matrix is exactly symmetric.
  constexpr int np = shell3_plate_dofs;
  // The kernel is linear in q, so a unit value in DOF j returns column j of the stiffness. Reusing
  // the force code keeps matrix and force from drifting apart when one is changed.
  double k[np][np] = {};
  for (int j = 0; j < np; ++j) {
    double q[np] = {};
    q[j] = 1.0;
    shell3_plate_high_force_packed(p, dben, dshr, q, k[j]);
  }
  for (int j = 0; j < np; ++j)
    for (int i = 0; i < np; ++i)
      klocal(shell3_plate_dof(i) + 1, shell3_plate_dof(j) + 1) += 0.5 * (k[j][i] + k[i][j]);
}

// Prepares the stiffness that a quadrilateral integrated at its centre lacks: the in-plane and
// rotation patterns that alternate in sign from node to node, and the variation of transverse
// shear. It returns false, with hg untouched, when the factor or the centre Jacobian is not
// positive, so hg must not be applied then.
bool shell4_hourglass_build(const shell_matrix<2, 4>& xloc, double amem, double dben,
                            const shell_matrix2& dshr, double factor, shell4_hourglass& hg) {
  if (!(factor > 0.0)) return false;
  static constexpr double r[4] = {-1, 1, 1, -1};
  static constexpr double s[4] = {-1, -1, 1, 1};
  double j11 = 0.0, j12 = 0.0, j21 = 0.0, j22 = 0.0;
  bilinear_jacobian(xloc, 0.0, 0.0, j11, j12, j21, j22);
  const double det = j11 * j22 - j12 * j21;
  if (!(det > 0.0)) return false;
  // inv(k, j) = d xi_k / d x_j
  const double inv[2][2] = {{j22 / det, -j12 / det}, {-j21 / det, j11 / det}};
  double hx = 0.0, hy = 0.0;
  for (int a = 0; a < 4; ++a) {
    const double h = r[a] * s[a];
    hx += h * xloc(1, a + 1);
    hy += h * xloc(2, a + 1);
  }
  for (int a = 0; a < 4; ++a) {
    const double bx = r[a] / 4.0 * inv[0][0] + s[a] / 4.0 * inv[1][0];
    const double by = r[a] / 4.0 * inv[0][1] + s[a] / 4.0 * inv[1][1];
    // Removes from the pattern h = r s = (1, -1, 1, -1) its part along linear fields, so rigid
    // motion and constant strain give gamma . q = 0 and meet no resistance. On a parallelogram hx
    // = hy = 0 and gamma is h itself.
    hg.gamma[a] = r[a] * s[a] - hx * bx - hy * by;
  }
  // Frame along the natural r direction.
  const double len = std::sqrt(j11 * j11 + j21 * j21);
  // The two pattern directions follow the element's own r direction, so the stiffness does not
  // depend on how the local x axis was chosen within the plane.
  hg.axis[0][0] = j11 / len;
  hg.axis[0][1] = j21 / len;
  hg.axis[1][0] = -hg.axis[0][1];
  hg.axis[1][1] = hg.axis[0][0];
  // Mode r s, amplitude gamma . q / 4: energy coefficient times mean of
  // (dH/dx_i)^2 = ((dr/dx_i)^2 + (ds/dx_i)^2) / 3, divided by 16.
  const double area = 4.0 * det;
  for (int i = 0; i < 2; ++i) {
    const double gr = inv[0][0] * hg.axis[i][0] + inv[0][1] * hg.axis[i][1];
    const double gs = inv[1][0] * hg.axis[i][0] + inv[1][1] * hg.axis[i][1];
    const double mean = (gr * gr + gs * gs) / 3.0;
    // Example: a square of side 2 has inv = identity and area 4, so mean = 1/3 and cmem = factor *
    // 4 * amem / 3 / 16 = factor * amem / 12.
    hg.cmem[i] = factor * area * amem * mean / 16.0;
    hg.cben[i] = factor * area * dben * mean / 16.0;
  }
  // Transverse shear beyond the centre value, over the 2 x 2 points.
  for (double& x : hg.kshear.a)
    x = 0.0;
  shell_strain_matrix2 b0;
  shell4_assumed_shear_b(xloc, 0.0, 0.0, b0);
  const double g = 1.0 / std::sqrt(3.0);
  for (int q = 0; q < 4; ++q) {
    const double rq = r[q] * g, sq = s[q] * g;
    shell_strain_matrix2 b;
    shell4_assumed_shear_b(xloc, rq, sq, b);
    // Jacobian determinant at the point (weights 1).
    double p11 = 0.0, p12 = 0.0, p21 = 0.0, p22 = 0.0;
    bilinear_jacobian(xloc, rq, sq, p11, p12, p21, p22);
    const double w = factor * (p11 * p22 - p12 * p21);
    for (int k = 1; k <= 20; ++k) {
      // Subtracting the centre rows leaves what a one-point rule cannot see; keeping them would
      // count the centre shear twice once the caller adds its own shear term.
      b(1, k) -= b0(1, k);
      b(2, k) -= b0(2, k);
    }
    for (int j = 1; j <= 20; ++j) {
      const double s1 = dshr(1, 1) * b(1, j) + dshr(1, 2) * b(2, j);
      const double s2 = dshr(2, 1) * b(1, j) + dshr(2, 2) * b(2, j);
      for (int i = 1; i <= 20; ++i)
        hg.kshear(i, j) += w * (b(1, i) * s1 + b(2, i) * s2);
    }
  }
  return true;
}

// Adds the hourglass forces for local displacements q to f. Each pattern amplitude is projected on
// the element axes, scaled by its coefficient and turned back; the rotation pair uses (th2, -th1),
// and the minus sign on th1 appears both when reading q and when writing f, which keeps the
// operator symmetric.
void shell4_hourglass_apply(const shell4_hourglass& hg, const double* q, double* f) {
  // Amplitudes of the in-plane and rotation patterns (psi = (th2, -th1)).
  double um[2] = {}, ub[2] = {};
  for (int a = 0; a < 4; ++a) {
    um[0] += hg.gamma[a] * q[5 * a];
    um[1] += hg.gamma[a] * q[5 * a + 1];
    ub[0] += hg.gamma[a] * q[5 * a + 4];
    ub[1] -= hg.gamma[a] * q[5 * a + 3];
  }
  double wm[2] = {}, wb[2] = {};
  for (int i = 0; i < 2; ++i) {
    const double* e = hg.axis[i];
    const double am = hg.cmem[i] * (e[0] * um[0] + e[1] * um[1]);
    const double ab = hg.cben[i] * (e[0] * ub[0] + e[1] * ub[1]);
    for (int j = 0; j < 2; ++j) {
      wm[j] += am * e[j];
      wb[j] += ab * e[j];
    }
  }
  for (int a = 0; a < 4; ++a) {
    f[5 * a] += hg.gamma[a] * wm[0];
    f[5 * a + 1] += hg.gamma[a] * wm[1];
    f[5 * a + 4] += hg.gamma[a] * wb[0];
    f[5 * a + 3] -= hg.gamma[a] * wb[1];
  }
  for (int j = 1; j <= 20; ++j) {
    const double qj = q[j - 1];
    // With the unit vectors that add_s4r_hourglass_stiffness passes, this skips 19 of the 20
    // columns.
    if (qj == 0.0) continue;
    for (int i = 1; i <= 20; ++i)
      f[i - 1] += hg.kshear(i, j) * qj;
  }
}

void add_s4r_hourglass_stiffness(const shell4_hourglass& hg, shell_local_matrix& klocal) {
  // Column by column: K e_j through the force kernel, then the mean of the
  // two triangles, so the matrix is exactly symmetric.
  shell4_local_matrix k;
  for (int j = 1; j <= 20; ++j) {
    double q[20] = {};
    double f[20] = {};
    q[j - 1] = 1.0;
    shell4_hourglass_apply(hg, q, f);
    for (int i = 1; i <= 20; ++i)
      k(i, j) = f[i - 1];
  }
  for (int j = 1; j <= 20; ++j)
    for (int i = 1; i <= 20; ++i)
      klocal(i, j) += 0.5 * (k(i, j) + k(j, i));
}

// Reduces transverse shear stiffness for elements that are wide compared with their thickness.
// With a factor of 1, thickness 1 and area 4.5 the scale is 1 / (1 + 9) = 0.1, raised to the
// configured minimum if that is larger. The cap at 1 comes last, so even a minimum above 1 cannot
// stiffen the element; a non-positive thickness or area gives no reduction.
double shell3_shear_locking_scale(double thickness, double area) {
  if (!(thickness > 0.0) || !(area > 0.0)) return 1.0;
  const double t2 = thickness * thickness;
  double scale = t2 / (t2 + control.shell3_shear_locking_factor * 2.0 * area);
  if (scale < control.shell3_shear_locking_min_scale)
    scale = control.shell3_shear_locking_min_scale;
  return scale < 1.0 ? scale : 1.0;
}

// Keeps the latest values and the running extremes in the global control record. The extremes move
// in one direction only here, so their starting values must be set before a sweep over the
// elements.
void record_shell_stability(int elem, double drilling_stiffness, double shear_scale) {
  control.shell_stability_sample_count += 1;
  control.shell_stability_last_elem = elem;
  control.shell_stability_last_drilling = drilling_stiffness;
  control.shell_stab_last_shear_scale = shear_scale;
  if (shear_scale < control.shell_stability_min_shear_scale)
    control.shell_stability_min_shear_scale = shear_scale;
  if (drilling_stiffness > control.shell_stability_max_drilling)
    control.shell_stability_max_drilling = drilling_stiffness;
}

// Lets each element type report a short buffer in its own words through texts. Larger buffers than
// needed pass, and a negative n counts as 0.
void shell_check_buffers(const array1<int>& elem_dofs, const array2<double>& ke, int n,
                         const shell_buffer_texts& texts, int& ierr) {
  const auto size = static_cast<std::size_t>(n < 0 ? 0 : n);
  if (elem_dofs.size() < size) {
    error_set(kor_err_internal, texts.dof_buffer, ierr);
    return;
  }
  if (ke.nrow() < size || ke.ncol() < size) {
    error_set(kor_err_internal, texts.matrix_buffer, ierr);
    return;
  }
  ierr = 0;
}

// The order matters: sizes are checked before the DOF list is written, and the section is computed
// last, so an early error leaves section as it was. Callers must test ierr before using either
// result.
void shell_stiffness_begin(int elem, array1<int>& elem_dofs, int n, const array2<double>& ke,
                           const shell_buffer_texts& texts, shell_elastic_section& section,
                           int& ierr) {
  shell_check_buffers(elem_dofs, ke, n, texts, ierr);
  if (ierr != 0) return;
  fill_shell_dofs(elem, elem_dofs, n, ierr);
  if (ierr != 0) return;
  shell_section_stiffness(elem, section, ierr);
}

namespace {

// ke = transform^T klocal transform over every row: tilted axes couple a
// node's rotation rows to every node's translations.
void shell_global_stiffness_full(int nlocal, const shell_transform& transform,
                                 const shell_local_matrix& klocal, array2<double>& ke) {
  // nlocal is used without clamping here, so it must lie between 0 and shell_stiff_max_nodes.
  const int nq = 5 * nlocal;
  const int ng = 6 * nlocal;
  if (ke.nrow() < static_cast<std::size_t>(ng) || ke.ncol() < static_cast<std::size_t>(ng)) return;
  shell_transform tmp;
  for (int c = 1; c <= ng; ++c) {
    double* tc = &tmp(1, c);
    for (int i = 0; i < nq; ++i)
      tc[i] = 0.0;
    for (int r = 1; r <= nq; ++r) {
      const double t = transform(r, c);
      // Tilt and link terms can place entries in any row, so zeros are tested entry by entry
      // instead of relying on the fixed row ranges of the plain transform.
      if (t == 0.0) continue;
      const double* kr = klocal.a + (r - 1) * shell_stiff_max_local_dof;
      for (int i = 0; i < nq; ++i)
        tc[i] += kr[i] * t;
    }
  }
  // The rows where each column of transform is not zero.
  int rows[shell_stiff_max_dof][shell_stiff_max_local_dof];
  int nrows[shell_stiff_max_dof];
  for (int c = 1; c <= ng; ++c) {
    nrows[c - 1] = 0;
    for (int r = 1; r <= nq; ++r)
      if (transform(r, c) != 0.0) rows[c - 1][nrows[c - 1]++] = r;
  }
  for (int c2 = 1; c2 <= ng; ++c2)
    for (int c1 = 1; c1 <= c2; ++c1) {
      double v = 0.0;
      for (int k = 0; k < nrows[c1 - 1]; ++k) {
        const int r = rows[c1 - 1][k];
        v += transform(r, c1) * tmp(r, c2);
      }
      ke(c1, c2) = v;
      ke(c2, c1) = v;
    }
}

} // namespace

// Turns the summed local matrix into the final element matrix. The transform assigns ke, so the
// drilling terms must follow it, and the optional projection comes last so that it acts on the
// drilling part as well. klocal must be complete on entry.
void shell_stiffness_finish(int elem, int nlocal, const shell_matrix3& basis,
                            const shell_local_matrix& klocal, const shell_drilling& drill,
                            double coeff_mem, double area, double shear_scale, array2<double>& ke,
                            const shell_element_map* map) {
  shell_transform transform;
  shell_transform_matrix(nlocal, basis, transform);
  // Tilt is applied to the transform before the link. A map that is neither tilted nor linked
  // keeps the sparse product but still gets the projection below.
  if (map != nullptr && (map->axes.tilted || map->linked)) {
    shell_transform_tilt(map->axes, transform);
    shell_transform_link(*map, transform);
    shell_global_stiffness_full(nlocal, transform, klocal, ke);
  } else {
    shell_global_stiffness(nlocal, transform, klocal, ke);
  }
  // Scaling by the largest membrane stiffness keeps the drilling term in proportion to the
  // section, whatever the units. The area enters the recorded figure only, because the drilling
  // points already carry their own area weights.
  const double kdrill = control.shell_drilling_stiffness_factor * coeff_mem;
  add_shell_drilling_stiffness(drill, kdrill, ke);
  if (map != nullptr) shell_element_map_project_matrix(*map, ke);
  record_shell_stability(elem, kdrill * area, shear_scale);
}

} // namespace kor
