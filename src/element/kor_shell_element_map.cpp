/*
 * Relates a shell's flat frame to the real position and normals of its nodes.
 * shell_element_map_build has to run first: it tilts the rotation axes to the smooth node normals,
 * records how far curved quadratic elements stand off their plane, and prepares the removal of
 * rigid motions. Its results are guarded by the flags tilted, linked and project. The remaining
 * functions apply those parts to displacements, to the local-global transform or to the stiffness,
 * and do nothing to their argument beyond a plain copy when the flag is off.
 */
#include "element/kor_shell_element_map.hpp"

#include <cmath>
#include <cstddef>
#include <span>

#include "element/kor_shape_functions.hpp"
#include "element/kor_shell_stiffness.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_shell_node_map.hpp"

namespace kor {

namespace {

// The in-plane shape derivatives at the element's centre; false without a
// positive Jacobian there or for another node count.
bool shell_centre_derivatives(std::string_view type, int nlocal, const double* xloc, double* dndx,
                              double* dndy) {
  double detj = 0.0;
  if (nlocal == 3) {
    const double dndr[3] = {-1.0, 1.0, 0.0};
    const double dnds[3] = {-1.0, 0.0, 1.0};
    return shell_plane_derivatives(3, xloc, dndr, dnds, dndx, dndy, detj);
  }
  if (nlocal == 4) {
    // At r = s = 0 each derivative is a quarter of the corner's natural coordinate: corner 2 at
    // (1, -1) gives 0.25 and -0.25.
    const double dndr[4] = {-0.25, 0.25, 0.25, -0.25};
    const double dnds[4] = {-0.25, -0.25, 0.25, 0.25};
    return shell_plane_derivatives(4, xloc, dndr, dnds, dndx, dndy, detj);
  }
  if (nlocal != 6 && nlocal != 8) return false;
  const double third = 1.0 / 3.0;
  // The centre is (1/3, 1/3) for the six-node triangle and (0, 0) for the eight-node
  // quadrilateral.
  const double natural[3] = {nlocal == 6 ? third : 0.0, nlocal == 6 ? third : 0.0, 0.0};
  double nshape[shape_max_nodes], dnat[3 * shape_max_nodes];
  int ierr = 0;
  shape_evaluate(type, natural, std::span<double>(nshape), std::span<double>(dnat), ierr);
  if (ierr != 0) return false;
  double dndr[shell_stiff_max_nodes], dnds[shell_stiff_max_nodes];
  for (int a = 0; a < nlocal; ++a) {
    // dnat holds three natural derivatives per node, so the second node reads entries 3 and 4 and
    // the third direction is skipped.
    dndr[a] = dnat[3 * a];
    dnds[a] = dnat[3 * a + 1];
  }
  return shell_plane_derivatives(nlocal, xloc, dndr, dnds, dndx, dndy, detj);
}

// The axes of the element's nodes (shell_node_axes).
void shell_node_axes_build(int elem, std::string_view type, int nlocal, const shell_matrix3& basis,
                           const double* xloc, shell_node_axes& axes, int& ierr) {
  // An early return leaves tilted false and c and m unset, so a reader must test tilted before
  // using them, as shell_transform_tilt does.
  axes.nlocal = nlocal;
  axes.tilted = false;
  for (int a = 0; a < nlocal; ++a)
    for (int i = 0; i < 3; ++i)
      axes.w[a][i] = 0.0;
  double dndx[shell_stiff_max_nodes], dndy[shell_stiff_max_nodes];
  // An element without a centre Jacobian keeps its frame; its own checks
  // report it.
  if (!shell_centre_derivatives(type, nlocal, xloc, dndx, dndy)) {
    ierr = 0;
    return;
  }
  shell_node_map_ensure(ierr);
  if (ierr != 0) return;
  // The axes are columns in basis and rows here: e[0], e[1], e[2] are e1, e2, e3.
  const double e[3][3] = {{basis(1, 1), basis(2, 1), basis(3, 1)},
                          {basis(1, 2), basis(2, 2), basis(3, 2)},
                          {basis(1, 3), basis(2, 3), basis(3, 3)}};
  for (int a = 0; a < nlocal; ++a) {
    double n[3] = {e[2][0], e[2][1], e[2][2]};
    double nn[3];
    if (shell_node_map_smooth_normal(db.element_table.elem_conn(a + 1, elem), nn)) {
      const double cos = nn[0] * e[2][0] + nn[1] * e[2][1] + nn[2] * e[2][2];
      // Equal to the element's own normal to rounding: keep it exactly.
      if (std::fabs(cos) < 1.0 - 1e-13) {
        // The smooth normal may point to the other side of the element. With cos = -0.9 it is
        // reversed, so n stays on the side of e3 and the rotation axes do not flip.
        const double sign = cos < 0.0 ? -1.0 : 1.0;
        for (int i = 0; i < 3; ++i)
          n[i] = sign * nn[i];
        axes.tilted = true;
      }
    }
    for (int k = 0; k < 2; ++k) {
      // Splits the frame axis into its part along n and the rest, which lies in the node's tangent
      // plane. For e1 = (1, 0, 0) and n = (0.6, 0, 0.8), ck is 0.6 and m is (0.64, 0, -0.48), at
      // right angles to n.
      const double ck = e[k][0] * n[0] + e[k][1] * n[1] + e[k][2] * n[2];
      axes.c[a][k] = ck;
      for (int i = 0; i < 3; ++i)
        axes.m[a][k][i] = e[k][i] - ck * n[i];
    }
    // Summed over the nodes, w . u is (dv/dx - du/dy) / 2, the in-plane spin of the membrane at
    // the centre. A rigid turn t about e3 has u = -t y, v = t x and gives exactly t.
    for (int i = 0; i < 3; ++i)
      axes.w[a][i] = 0.5 * (dndx[a] * e[1][i] - dndy[a] * e[0][i]);
  }
  // Products of the frame's own axes can leave rounding in c and m. With no tilted node they are
  // reset to exact frame values.
  if (!axes.tilted)
    for (int a = 0; a < nlocal; ++a)
      for (int k = 0; k < 2; ++k) {
        axes.c[a][k] = 0.0;
        for (int i = 0; i < 3; ++i)
          axes.m[a][k][i] = e[k][i];
      }
  ierr = 0;
}

// Whether a node of elem lies off its frame plane by more than rounding.
bool shell_element_warped(int elem, int nlocal, const shell_matrix3& basis) {
  const array2<double>& x0 = db.node_table.coord0;
  const int n1 = db.element_table.elem_conn(1, elem);
  double size = 0.0;
  double warp = 0.0;
  for (int a = 2; a <= nlocal; ++a) {
    const int node = db.element_table.elem_conn(a, elem);
    double z = 0.0;
    for (int i = 1; i <= 3; ++i) {
      const double d = x0(i, node) - x0(i, n1);
      size = std::fmax(size, std::fabs(d));
      z += d * basis(i, 3);
    }
    warp = std::fmax(warp, std::fabs(z));
  }
  // The tolerance scales with the largest coordinate difference from node 1, so it does not depend
  // on the length unit: a size of 2 allows 2e-10.
  return warp > 1e-10 * size;
}

// The element's nodes from their centroid and the inverse of the rotations'
// Gram block, n I + sum (|x|^2 I - x x^T); false when it is singular (never
// for a shell with a frame).
bool shell_rigid_modes(int elem, int nlocal, shell_element_map& map) {
  const array2<double>& x0 = db.node_table.coord0;
  // Measuring from the centroid makes the positions sum to zero. Translations and rotations then
  // decouple in R^T R, which is why shell_rigid_columns can invert the two blocks separately.
  double xc[3] = {0.0, 0.0, 0.0};
  for (int a = 1; a <= nlocal; ++a)
    for (int i = 0; i < 3; ++i)
      xc[i] += x0(i + 1, db.element_table.elem_conn(a, elem));
  for (double& c : xc)
    c /= nlocal;
  map.ndof = 6 * nlocal;
  double m[3][3] = {{1.0 * nlocal, 0.0, 0.0}, {0.0, 1.0 * nlocal, 0.0}, {0.0, 0.0, 1.0 * nlocal}};
  for (int a = 0; a < nlocal; ++a) {
    const int node = db.element_table.elem_conn(a + 1, elem);
    double* r = map.x[a];
    for (int i = 0; i < 3; ++i)
      r[i] = x0(i + 1, node) - xc[i];
    const double rr = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        m[i][j] += (i == j ? rr : 0.0) - r[i] * r[j];
  }
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (!(det > 0.0)) return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Cofactor (j, i) over det; the matrix is symmetric.
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      // The cyclic indices already carry the cofactor's sign, so no alternating factor is needed.
      map.minv[i][j] = (m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]) / det;
    }
  // Averaging the mirrored entries removes the rounding difference between them, so minv is
  // exactly symmetric.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < i; ++j) {
      const double v = 0.5 * (map.minv[i][j] + map.minv[j][i]);
      map.minv[i][j] = v;
      map.minv[j][i] = v;
    }
  return true;
}

// The rigid motions as columns over the element DOFs, and (R^T R)^-1.
void shell_rigid_columns(const shell_element_map& map, double (*r)[6], double (*g)[6]) {
  const int nl = map.ndof / 6;
  for (int k = 0; k < map.ndof; ++k)
    for (int j = 0; j < 6; ++j)
      r[k][j] = 0.0;
  for (int a = 0; a < nl; ++a) {
    const double* x = map.x[a];
    const int b = 6 * a;
    for (int k = 0; k < 3; ++k) {
      r[b + k][k] = 1.0;
      r[b + 3 + k][3 + k] = 1.0;
    }
    // u = w x r.
    r[b + 1][3] = -x[2];
    r[b + 2][3] = x[1];
    r[b + 0][4] = x[2];
    r[b + 2][4] = -x[0];
    r[b + 0][5] = -x[1];
    r[b + 1][5] = x[0];
  }
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      g[i][j] = 0.0;
  for (int i = 0; i < 3; ++i) {
    // The translation block of R^T R is n I, so its inverse is 1/n on the diagonal, 0.25 for four
    // nodes.
    g[i][i] = 1.0 / nl;
    for (int j = 0; j < 3; ++j)
      g[3 + i][3 + j] = map.minv[i][j];
  }
}

} // namespace

void shell_element_map_build(int elem, std::string_view type, int nlocal,
                             const shell_matrix3& basis, const double* xloc,
                             shell_element_map& map, int& ierr) {
  // Cleared first, so a failure or a flat element leaves projection and link switched off. x and
  // minv are valid just when project is set, z and e3 when linked is set.
  map.project = false;
  map.ndof = 6 * nlocal;
  map.linked = false;
  shell_node_axes_build(elem, type, nlocal, basis, xloc, map.axes, ierr);
  if (ierr != 0) return;
  const bool warped = shell_element_warped(elem, nlocal, basis);
  // A singular Gram block leaves project off without raising an error.
  if (map.axes.tilted || warped) map.project = shell_rigid_modes(elem, nlocal, map);
  // Curved quadratic elements: their nodes stand off the plane by the
  // sagitta. A warped 4-node element keeps the projection alone.
  if (warped && (nlocal == 6 || nlocal == 8)) {
    const array2<double>& x0 = db.node_table.coord0;
    const int n1 = db.element_table.elem_conn(1, elem);
    for (int i = 0; i < 3; ++i)
      map.e3[i] = basis(i + 1, 3);
    for (int a = 0; a < nlocal; ++a) {
      const int node = db.element_table.elem_conn(a + 1, elem);
      // Signed height along e3 above the plane through node 1, so node 1 itself gets 0.
      double z = 0.0;
      for (int i = 0; i < 3; ++i)
        z += (x0(i + 1, node) - x0(i + 1, n1)) * map.e3[i];
      map.z[a] = z;
    }
    map.linked = true;
  }
  ierr = 0;
}

// Gives the displacement of the point on the frame plane below node a, as if joined to the node by
// a rigid arm: foot = u - z theta x e3. With e3 = (0, 0, 1), z = 0.1 and theta = (0, 0.2, 0),
// foot[0] is u[0] - 0.02. ua holds three translations, then three rotations.
void shell_element_map_foot(const shell_element_map& map, int a, const double* ua, double* foot) {
  for (int i = 0; i < 3; ++i)
    foot[i] = ua[i];
  if (!map.linked) return;
  const double* t = ua + 3;
  const double* n = map.e3;
  const double z = map.z[a];
  foot[0] -= z * (t[1] * n[2] - t[2] * n[1]);
  foot[1] -= z * (t[2] * n[0] - t[0] * n[2]);
  foot[2] -= z * (t[0] * n[1] - t[1] * n[0]);
}

// Builds the relation of shell_element_map_foot into the transform. The translation columns must
// be filled beforehand, and a second call would subtract the offset twice because the rotation
// columns accumulate.
void shell_transform_link(const shell_element_map& map, shell_transform& transform) {
  if (!map.linked) return;
  const int nl = map.ndof / 6;
  const double* n = map.e3;
  // Every row's translation columns of node b, r . u_b, gain r . (-z_b
  // theta_b x e3) = theta_b . (-z_b e3 x r) in its rotation columns.
  for (int row = 1; row <= 5 * nl; ++row)
    for (int b = 0; b < nl; ++b) {
      const double r[3] = {transform(row, 6 * b + 1), transform(row, 6 * b + 2),
                           transform(row, 6 * b + 3)};
      if (r[0] == 0.0 && r[1] == 0.0 && r[2] == 0.0) continue;
      const double z = map.z[b];
      transform(row, 6 * b + 4) -= z * (n[1] * r[2] - n[2] * r[1]);
      transform(row, 6 * b + 5) -= z * (n[2] * r[0] - n[0] * r[2]);
      transform(row, 6 * b + 6) -= z * (n[0] * r[1] - n[1] * r[0]);
    }
}

// Subtracts from v, in place, its rigid part R (R^T R)^-1 R^T v. The projector is symmetric, so
// the same code suits displacements and forces. Equal translations of 1 along x at four nodes give
// t[0] = 4 / 4 = 1 and no moment about the centroid, so they come out as zero.
void shell_element_map_project(const shell_element_map& map, double* v) {
  if (!map.project) return;
  const int nl = map.ndof / 6;
  // R^T v: the sum of the translations and of the moments about the centroid.
  double t[3] = {0.0, 0.0, 0.0}, s[3] = {0.0, 0.0, 0.0};
  for (int a = 0; a < nl; ++a) {
    const double* u = v + 6 * a;
    const double* x = map.x[a];
    t[0] += u[0];
    t[1] += u[1];
    t[2] += u[2];
    s[0] += x[1] * u[2] - x[2] * u[1] + u[3];
    s[1] += x[2] * u[0] - x[0] * u[2] + u[4];
    s[2] += x[0] * u[1] - x[1] * u[0] + u[5];
  }
  double w[3];
  for (int i = 0; i < 3; ++i) {
    t[i] /= nl;
    w[i] = map.minv[i][0] * s[0] + map.minv[i][1] * s[1] + map.minv[i][2] * s[2];
  }
  // Starts after both sums are complete, since it overwrites the entries they read.
  for (int a = 0; a < nl; ++a) {
    double* u = v + 6 * a;
    const double* x = map.x[a];
    u[0] -= t[0] + w[1] * x[2] - w[2] * x[1];
    u[1] -= t[1] + w[2] * x[0] - w[0] * x[2];
    u[2] -= t[2] + w[0] * x[1] - w[1] * x[0];
    u[3] -= w[0];
    u[4] -= w[1];
    u[5] -= w[2];
  }
}

// Applies the projector to both sides of ke in place, using the symmetry of K so that A = K R also
// serves for R^T K. A matrix smaller than ndof is left as it is.
void shell_element_map_project_matrix(const shell_element_map& map, array2<double>& ke) {
  if (!map.project) return;
  const int n = map.ndof;
  if (ke.nrow() < static_cast<std::size_t>(n) || ke.ncol() < static_cast<std::size_t>(n)) return;
  // P K P = K - B R^T - R B^T + R C R^T with A = K R, B = A G, C = G R^T A G.
  double rr[shell_stiff_max_dof][6], gg[6][6];
  shell_rigid_columns(map, rr, gg);
  struct {
    const double (*r)[6];
    const double (*g)[6];
  } m{rr, gg};
  // Working through n x 6 blocks costs about 6 n^2 per product, where full n x n products would
  // cost n^3.
  double a[shell_stiff_max_dof][6], b[shell_stiff_max_dof][6];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 6; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k)
        s += ke(i + 1, k + 1) * m.r[k][j];
      a[i][j] = s;
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 6; ++j) {
      double s = 0.0;
      for (int k = 0; k < 6; ++k)
        s += a[i][k] * m.g[k][j];
      b[i][j] = s;
    }
  double rtb[6][6], c[6][6];
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k)
        s += m.r[k][i] * b[k][j];
      rtb[i][j] = s;
    }
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      double s = 0.0;
      for (int k = 0; k < 6; ++k)
        s += m.g[i][k] * rtb[k][j];
      c[i][j] = s;
    }
  double rc[shell_stiff_max_dof][6];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 6; ++j) {
      double s = 0.0;
      // The symmetric part of C is used, so R C R^T cannot bring in an unsymmetric rounding error.
      for (int k = 0; k < 6; ++k)
        s += m.r[i][k] * 0.5 * (c[k][j] + c[j][k]);
      rc[i][j] = s;
    }
  // a and b are finished by now, so ke can be overwritten. Each pair of mirrored entries is read
  // once, averaged and written back equal.
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= j; ++i) {
      double s = 0.5 * (ke(i + 1, j + 1) + ke(j + 1, i + 1));
      for (int k = 0; k < 6; ++k)
        s += -b[i][k] * m.r[j][k] - m.r[i][k] * b[j][k] + rc[i][k] * m.r[j][k];
      ke(i + 1, j + 1) = s;
      ke(j + 1, i + 1) = s;
    }
}

// Replaces the two rotation rows of each node, rows 9 and 10 for the second one. The part of the
// axis along the node normal takes the membrane spin from the translations of all nodes, and the
// tangential part takes the node's own rotation. Whole rows are assigned, so earlier contents are
// lost, including what shell_transform_link added to them; exchanging the two calls changes the
// result when both flags are set.
void shell_transform_tilt(const shell_node_axes& axes, shell_transform& transform) {
  if (!axes.tilted) return;
  const int nl = axes.nlocal;
  for (int a = 0; a < nl; ++a)
    for (int k = 0; k < 2; ++k) {
      const int row = 5 * a + 4 + k;
      for (int b = 0; b < nl; ++b)
        for (int i = 0; i < 3; ++i) {
          transform(row, 6 * b + 1 + i) = axes.c[a][k] * axes.w[b][i];
          transform(row, 6 * b + 4 + i) = b == a ? axes.m[a][k][i] : 0.0;
        }
    }
}

} // namespace kor
