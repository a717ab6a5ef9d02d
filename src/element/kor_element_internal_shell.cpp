/*
 * Computes the internal force of shell elements with 3, 4, 6 or 8 nodes and adds it to the global
 * vector. A kernel checks the element, builds a flat frame from the reference coordinates, turns
 * the displacements into five local values per node, integrates the section resultants into floc,
 * and turns floc and a drilling force back into six global components per node. Elements whose map
 * is not plain take a projected route, in which the displacement and force steps must stay
 * transposes of each other. Errors and element deletion end a kernel before its own scatter into
 * fint.
 */
#include "element/kor_element_internal_shell.hpp"

#include <cmath>
#include <string>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "element/kor_element_internal.hpp"
#include "element/kor_point_work.hpp"
#include "element/kor_quadrature.hpp"
#include "element/kor_shape_functions.hpp"
#include "element/kor_shell_element_map.hpp"
#include "element/kor_shell_stiffness.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

double norm3(const double* a) {
  return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
}

// Strips blanks at both ends, so "S4R  " gives "S4R"; a string of blanks gives an empty view. The
// result points into the caller's characters and must not outlive them.
std::string_view trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Messages of one frame routine.
struct frame_texts {
  // edge reports nodes 1 and 2 at the same place, singular a normal of zero length, and node a
  // connectivity entry outside 1..nnode.
  const char* edge;
  const char* singular;
  const char* node;
};

// Frame and in-plane coordinates of the first nlocal nodes of elem; the
// normal from the corner cross product (quadrilaterals fall back on the
// diagonal when the first choice vanishes).
template <int N>
void frame_build(int elem, int nlocal, bool quad, const frame_texts& texts, shell_basis& basis,
                 shell_matrix<2, N>& xloc, int& ierr) {
  const element_table& et = db.element_table;
  const array2<double>& x0 = db.node_table.coord0;
  if (elem < 1 || elem > db.nelem) {
    error_set(kor_err_internal, "shell element index is out of range", ierr);
    return;
  }
  // xloc has N columns, so a larger count would write past its end, and fewer than three nodes
  // span no plane.
  if (nlocal < 3 || nlocal > N) {
    error_set(kor_err_internal, "shell element node count is out of range", ierr);
    return;
  }
  // All connectivity entries are checked before any is used as a column of the coordinate table.
  for (int a = 1; a <= nlocal; ++a) {
    const int node = et.elem_conn(a, elem);
    if (node < 1 || node > db.nnode) {
      error_set(kor_err_mesh, texts.node, ierr);
      return;
    }
  }
  // Just the corners, which come first in the connectivity, shape the frame. Further nodes are
  // projected onto it at the end.
  double x[4][3];
  const int ncorner = quad ? 4 : 3;
  for (int a = 0; a < ncorner; ++a)
    for (int i = 0; i < 3; ++i)
      x[a][i] = x0(i + 1, et.elem_conn(a + 1, elem));
  double d21[3];
  double d31[3];
  double d41[3];
  for (int i = 0; i < 3; ++i) {
    d21[i] = x[1][i] - x[0][i];
    d31[i] = x[2][i] - x[0][i];
    d41[i] = quad ? x[3][i] - x[0][i] : 0.0;
  }
  const double len = norm3(d21);
  // The negated test also stops a NaN length before it is used as a divisor.
  if (!(len > 0.0)) {
    error_set(kor_err_mesh, texts.edge, ierr);
    return;
  }
  double n[3];
  // The first choice vanishes when node 4 lies on the line through nodes 1 and 2. With corners
  // (0,0,0), (2,0,0), (2,1,0), (1,0,0), d21 x d41 is zero, while d21 x d31 = (0,0,2) still gives
  // the normal.
  if (quad) {
    cross3(d21, d41, n);
    if (!(norm3(n) > 0.0)) cross3(d21, d31, n);
  } else {
    cross3(d21, d31, n);
  }
  const double nlen = norm3(n);
  if (!(nlen > 0.0)) {
    error_set(kor_err_mesh, texts.singular, ierr);
    return;
  }
  double e1[3];
  double e3[3];
  double e2[3];
  for (int i = 0; i < 3; ++i) {
    e1[i] = d21[i] / len;
    e3[i] = n[i] / nlen;
  }
  // n is a cross product with d21, so e3 is perpendicular to e1 and e2 comes out with unit length
  // without being normalized.
  cross3(e3, e1, e2);
  for (int i = 0; i < 3; ++i) {
    // The columns of basis are the axes: basis(i, k) is global component i of axis k. Later
    // products over i go to local components, and products over k go back to global ones.
    basis(i + 1, 1) = e1[i];
    basis(i + 1, 2) = e2[i];
    basis(i + 1, 3) = e3[i];
  }
  // Clears the columns beyond nlocal as well, since the 20-column arrays serve elements with fewer
  // nodes.
  xloc.zero();
  for (int a = 1; a <= nlocal; ++a) {
    const int node = et.elem_conn(a, elem);
    double px = 0.0;
    double py = 0.0;
    // Coordinates are taken from node 1, which lands at (0, 0), and node 2 lands at (len, 0). The
    // offset along e3 is not kept in xloc.
    for (int i = 0; i < 3; ++i) {
      const double d = x0(i + 1, node) - x[0][i];
      px += d * e1[i];
      py += d * e2[i];
    }
    xloc(1, a) = px;
    xloc(2, a) = py;
  }
  ierr = 0;
}

// Value of u at the equation of component c of node, 0 without one.
double dof_value(int c, int node) {
  const array2<int>& id = db.dof_table.dof_id;
  const array1<double>& u = db.global_vectors.u;
  // Without an equation table, or for a node past its last column, the component counts as having
  // no equation. The kernels run frame_build first, so node is within 1..nnode by the time they
  // get here.
  if (!id.has_storage() || static_cast<std::size_t>(node) > id.ncol()) return 0.0;
  const int eq = id(c, node);
  return u.in_range(eq) ? u(eq) : 0.0;
}

// The element's 6 global DOFs per node from u (0 without an equation).
void gather_element_dofs(int elem, int nlocal, double* ue) {
  for (int a = 1; a <= nlocal; ++a) {
    const int node = db.element_table.elem_conn(a, elem);
    // Values 1 to 3 are translations and 4 to 6 rotations. Node 2 with k = 4 goes to ue[9], its
    // first rotation; the force arrays fe share this layout.
    for (int k = 1; k <= 6; ++k)
      ue[6 * (a - 1) + k - 1] = dof_value(k, node);
  }
}

// Projects each node's translations on the three axes and its rotations on the first two, giving
// rows 1 to 5 of qloc. The rotation about the normal has no row; the drilling force deals with it
// separately. add_global_build is the transpose and has to change along with this.
template <int N>
void local_dofs_build(int elem, int nlocal, const shell_basis& basis, shell_matrix<5, N>& qloc) {
  qloc.zero();
  for (int a = 1; a <= nlocal; ++a) {
    const int node = db.element_table.elem_conn(a, elem);
    double d[3];
    double t[3];
    for (int i = 0; i < 3; ++i) {
      d[i] = dof_value(i + 1, node);
      t[i] = dof_value(i + 4, node);
    }
    for (int k = 1; k <= 3; ++k)
      qloc(k, a) = d[0] * basis(1, k) + d[1] * basis(2, k) + d[2] * basis(3, k);
    for (int k = 1; k <= 2; ++k)
      qloc(k + 3, a) = t[0] * basis(1, k) + t[1] * basis(2, k) + t[2] * basis(3, k);
  }
}

// The element's global DOFs (6 per node) from u, projected by the map; the
// local ones from them on the map's axes.
template <int N>
void mapped_dofs_build(int elem, int nlocal, const shell_basis& basis,
                       const shell_element_map& map, double* ue, shell_matrix<5, N>& qloc) {
  // ue stays projected on return. mapped_global_build takes the drilling force from these same
  // values, so the caller must hand them on unchanged.
  gather_element_dofs(elem, nlocal, ue);
  shell_element_map_project(map, ue);
  const shell_node_axes& axes = map.axes;
  // From here on the foot's displacement stands in for the node's translation, both in omega and
  // in the local translations.
  double foot[shell_stiff_max_nodes][3];
  for (int b = 0; b < nlocal; ++b)
    shell_element_map_foot(map, b, ue + 6 * b, foot[b]);
  // One rotation for the whole element, summed from the foot displacements with the weights w. It
  // enters the local rotations of all nodes through the factors c, and spin in mapped_global_build
  // is its counterpart for forces.
  double omega = 0.0;
  if (axes.tilted)
    for (int b = 0; b < nlocal; ++b)
      for (int i = 0; i < 3; ++i)
        omega += axes.w[b][i] * foot[b][i];
  qloc.zero();
  for (int a = 1; a <= nlocal; ++a) {
    const double* d = foot[a - 1];
    const double* t = ue + 6 * (a - 1) + 3;
    for (int k = 1; k <= 3; ++k)
      qloc(k, a) = d[0] * basis(1, k) + d[1] * basis(2, k) + d[2] * basis(3, k);
    // On tilted axes a node's rotations are measured along its own two directions m, with the
    // share of omega added; otherwise the frame's first two axes serve all nodes.
    for (int k = 1; k <= 2; ++k)
      qloc(k + 3, a) =
          axes.tilted ? t[0] * axes.m[a - 1][k - 1][0] + t[1] * axes.m[a - 1][k - 1][1] +
                            t[2] * axes.m[a - 1][k - 1][2] + axes.c[a - 1][k - 1] * omega
                      : t[0] * basis(1, k) + t[1] * basis(2, k) + t[2] * basis(3, k);
  }
}

// Strains at a point from local dofs q (5 rows per node, column-major); the
// helpers work on the raw columns because every local array has 5 rows.
void strains_build(int nlocal, const double* nshape, const double* dndx, const double* dndy,
                   const double* q, double* em, double* eb, double* es) {
  // The sums below accumulate, so the outputs are cleared first; the caller need not do it.
  for (int i = 0; i < 3; ++i) {
    em[i] = 0.0;
    eb[i] = 0.0;
  }
  es[0] = 0.0;
  es[1] = 0.0;
  for (int a = 0; a < nlocal; ++a) {
    // Five values per node: three translations along the frame axes, then the rotations about the
    // first and second axis.
    const double* qa = q + 5 * a;
    const double nx = dndx[a];
    const double ny = dndy[a];
    const double na = nshape[a];
    em[0] += nx * qa[0];
    em[1] += ny * qa[1];
    // Engineering shear, the full sum of both cross derivatives and not half of it. Resultant
    // fm[2] is its work partner.
    em[2] += ny * qa[0] + nx * qa[1];
    // A positive rotation about axis 2 moves points above the mid-surface along +x, and one about
    // axis 1 moves them along -y. That is where the plus on qa[4] and the minus on qa[3] come
    // from.
    eb[0] += nx * qa[4];
    eb[1] -= ny * qa[3];
    eb[2] += ny * qa[4] - nx * qa[3];
    // Slope plus rotation, so a rigid tilt gives no shear. With qa[4] = 0.01 at all nodes and a
    // deflection of -0.01 x, the terms are -0.01 + 0.01 = 0.
    es[0] += nx * qa[2] + na * qa[4];
    es[1] += ny * qa[2] - na * qa[3];
  }
}

// floc += w B^T (N, M, Q) at one point.
void add_point_force(int nlocal, double w, const double* nshape, const double* dndx,
                     const double* dndy, const double* fm, const double* fb, const double* fs,
                     double* floc) {
  // Term by term the transpose of strains_build: a value that enters a strain with some factor and
  // sign receives that strain's resultant with the same factor and sign. Changing a sign in one
  // place alone would break the balance between force and strain energy. w already contains the
  // Jacobian determinant.
  for (int a = 0; a < nlocal; ++a) {
    double* fa = floc + 5 * a;
    const double nx = dndx[a];
    const double ny = dndy[a];
    const double na = nshape[a];
    fa[0] += w * (fm[0] * nx + fm[2] * ny);
    fa[1] += w * (fm[1] * ny + fm[2] * nx);
    fa[2] += w * (fs[0] * nx + fs[1] * ny);
    fa[3] += w * (-fb[1] * ny - fb[2] * nx - fs[1] * na);
    fa[4] += w * (fb[0] * nx + fb[2] * ny + fs[0] * na);
  }
}

// fint += fe, the element's 6 global DOFs per node; components without an
// equation are dropped.
void add_element_force(int elem, int nlocal, const double* fe) {
  const array2<int>& id = db.dof_table.dof_id;
  array1<double>& fint = db.global_vectors.fint;
  if (!id.has_storage()) return;
  for (int a = 1; a <= nlocal; ++a) {
    const int node = db.element_table.elem_conn(a, elem);
    // A node without a column in the equation table is passed over, and the element's other nodes
    // still contribute.
    if (node < 1 || static_cast<std::size_t>(node) > id.ncol()) continue;
    for (int k = 1; k <= 6; ++k) {
      const int eq = id(k, node);
      if (eq > 0 && fint.in_range(eq)) fint(eq) += fe[6 * (a - 1) + k - 1];
    }
  }
}

// Transpose of local_dofs_build: forces combine all three axes, moments just the first two, so
// this step gives no moment about the normal. fe is filled for the first nlocal nodes, which is as
// far as add_element_force reads.
template <int N>
void add_global_build(int elem, int nlocal, const shell_basis& basis,
                      const shell_matrix<5, N>& floc) {
  double fe[shell_stiff_max_dof];
  for (int a = 1; a <= nlocal; ++a)
    for (int i = 1; i <= 3; ++i) {
      fe[6 * (a - 1) + i - 1] =
          floc(1, a) * basis(i, 1) + floc(2, a) * basis(i, 2) + floc(3, a) * basis(i, 3);
      // With i from 1 to 3, the offset i + 2 covers places 3 to 5 of the node, its moments.
      fe[6 * (a - 1) + i + 2] = floc(4, a) * basis(i, 1) + floc(5, a) * basis(i, 2);
    }
  add_element_force(elem, nlocal, fe);
}

// The transpose of mapped_dofs_build: the local forces and the drilling
// force on the projected DOFs ue, projected, into fint.
template <int N>
void mapped_global_build(int elem, int nlocal, const shell_basis& basis,
                         const shell_element_map& map, const shell_matrix<5, N>& floc,
                         const shell_drilling& drill, double coeff_mem, const double* ue) {
  const shell_node_axes& axes = map.axes;
  double fe[shell_stiff_max_dof] = {};
  // The moments' share that the element's membrane rotation carries.
  double spin = 0.0;
  // Mirrors omega in mapped_dofs_build: the factors c gather the moments here, and the weights w
  // then spread the sum over the nodal translational forces.
  if (axes.tilted)
    for (int a = 1; a <= nlocal; ++a)
      spin += axes.c[a - 1][0] * floc(4, a) + axes.c[a - 1][1] * floc(5, a);
  for (int a = 1; a <= nlocal; ++a)
    for (int i = 1; i <= 3; ++i) {
      double* f = fe + 6 * (a - 1);
      f[i - 1] = floc(1, a) * basis(i, 1) + floc(2, a) * basis(i, 2) + floc(3, a) * basis(i, 3) +
                 spin * axes.w[a - 1][i - 1];
      f[i + 2] = axes.tilted ? floc(4, a) * axes.m[a - 1][0][i - 1] +
                                   floc(5, a) * axes.m[a - 1][1][i - 1]
                             : floc(4, a) * basis(i, 1) + floc(5, a) * basis(i, 2);
    }
  // This must follow the loop that fills the forces and come before the drilling force, which
  // belongs to the node's own DOFs and not to the foot. With e3 = (0,0,1), z = 0.1 and F =
  // (5,0,0), e3 x F is (0,5,0) and f[4] drops by 0.5.
  if (map.linked)
    // The force F at a node's foot moves its rotation by -z e3 x F.
    for (int a = 0; a < nlocal; ++a) {
      double* f = fe + 6 * a;
      const double* n = map.e3;
      const double z = map.z[a];
      f[3] -= z * (n[1] * f[2] - n[2] * f[1]);
      f[4] -= z * (n[2] * f[0] - n[0] * f[2]);
      f[5] -= z * (n[0] * f[1] - n[1] * f[0]);
    }
  shell_drilling_force(drill, control.shell_drilling_stiffness_factor * coeff_mem, ue, fe);
  // The projection comes last because mapped_dofs_build applies it first; a transpose runs the
  // steps in reverse order.
  shell_element_map_project(map, fe);
  add_element_force(elem, nlocal, fe);
}

// The drilling force of the element matrix (shell_drilling) on the total
// translations and rotations, into fint: the same energy, so K u = f_int for
// an elastic state.
void add_drilling_force(int elem, const shell_drilling& d, double coeff_mem) {
  const double kdrill = control.shell_drilling_stiffness_factor * coeff_mem;
  const array2<int>& id = db.dof_table.dof_id;
  // A factor of zero switches the drilling force off, and a NaN stiffness is skipped as well.
  if (!(kdrill > 0.0) || !id.has_storage()) return;
  double ue[shell_stiff_max_dof] = {};
  double fe[shell_stiff_max_dof] = {};
  // These are the unprojected values, which suits the plain route, the one that calls this
  // function. The mapped route adds its drilling force in mapped_global_build.
  gather_element_dofs(elem, d.nlocal, ue);
  shell_drilling_force(d, kdrill, ue, fe);
  add_element_force(elem, d.nlocal, fe);
}

// Element, material and section checks shared by the kernels, in the order
// node count, material index, section index, E, nu, thickness. Gives E t /
// (1 - nu^2) and the element's first integration-point column.
void shell_element_checks(int elem, int nnode, std::string_view type, double& coeff_mem,
                          int& gp_start, int& ierr) {
  if (elem < 1 || elem > db.nelem) {
    error_set(kor_err_internal, "shell element index is out of range", ierr);
    return;
  }
  // Messages are built only on a failure, so the element loop allocates nothing.
  const auto fail = [&](int code, std::string_view text) {
    // The type name leads the message, so "S4" with nnode 4 reads "S4 element must have 4 nodes".
    std::string message(type);
    message += text;
    error_set(code, message, ierr);
  };
  const element_table& et = db.element_table;
  if (et.elem_nnode(elem) != nnode) {
    fail(kor_err_mesh, " element must have " + std::to_string(nnode) + " nodes");
    return;
  }
  // Both indices are range-checked before the tables are read with them.
  const int mat = et.elem_mat(elem);
  const int sec = et.elem_sec(elem);
  if (mat < 1 || mat > db.n_material) {
    fail(kor_err_material, " element has invalid material index");
    return;
  }
  if (sec < 1 || sec > db.n_section) {
    fail(kor_err_input, " element has invalid section index");
    return;
  }
  const double e = db.material_table.mat_e(mat);
  const double nu = db.material_table.mat_nu(mat);
  const double t = db.section_table.section_thickness(sec);
  if (!(e > 0.0)) {
    fail(kor_err_material, " elastic modulus must be positive");
    return;
  }
  // NaN makes both comparisons false, hence the separate test. Within this range 1 - nu * nu stays
  // positive, so the division for coeff_mem below is sound.
  if (nu <= -1.0 || nu >= 0.5 || std::isnan(nu)) {
    fail(kor_err_material, " Poisson ratio must be in (-1,0.5)");
    return;
  }
  if (!(t > 0.0)) {
    fail(kor_err_input, " section thickness must be positive");
    return;
  }
  const array1<int>& start = db.integration_point_state.elem_gp_start;
  if (!start.in_range(elem)) {
    fail(kor_err_internal, " element has no integration-point state");
    return;
  }
  // The element's points sit in consecutive columns from here; the kernels with a point loop step
  // gp together with the point number.
  gp_start = start(elem);
  // Membrane stiffness that scales the drilling force. For e = 192, t = 0.5 and nu = 0.2 it is 96
  // / 0.96 = 100.
  coeff_mem = e * t / (1.0 - nu * nu);
  ierr = 0;
}

// Section update at column gp and the point's force; returns false when the
// kernel must stop (error, or the element deleted by this point).
// shear_b and bend_b, where given, replace the plain transverse shear and
// curvature rows (over the 5N local DOFs) by the element matrix's own.
// mem_shear, where given, holds the x and y derivatives (nlocal each) from
// which the membrane shear strain is taken in place of the point's own.
template <int N>
bool point_update(int elem, int gp, double dt, int nlocal, double w, const double* nshape,
                  const double* dndx, const double* dndy, const shell_matrix<5, N>& qloc,
                  shell_matrix<5, N>& floc, int& ierr,
                  const shell_strain_matrix2* shear_b = nullptr,
                  const shell_strain_matrix3* bend_b = nullptr,
                  const double (*mem_shear)[shell_stiff_max_nodes] = nullptr) {
  const int n = 5 * nlocal;
  double em[3];
  double eb[3];
  double es[2];
  // The plain strains are computed in full first; the optional matrices then overwrite their own
  // rows. A replaced row must be matched by the same matrix in the force part below.
  strains_build(nlocal, nshape, dndx, dndy, qloc.a, em, eb, es);
  // Row 0 of mem_shear holds x derivatives and row 1 y derivatives, so this is the same u,y + v,x
  // sum as in strains_build, taken with other derivatives.
  if (mem_shear != nullptr) {
    em[2] = 0.0;
    for (int a = 0; a < nlocal; ++a)
      em[2] += mem_shear[1][a] * qloc.a[5 * a] + mem_shear[0][a] * qloc.a[5 * a + 1];
  }
  if (shear_b != nullptr)
    for (int r = 0; r < 2; ++r) {
      es[r] = 0.0;
      for (int k = 1; k <= n; ++k)
        es[r] += (*shear_b)(r + 1, k) * qloc.a[k - 1];
    }
  if (bend_b != nullptr)
    for (int r = 0; r < 3; ++r) {
      eb[r] = 0.0;
      for (int k = 1; k <= n; ++k)
        eb[r] += (*bend_b)(r + 1, k) * qloc.a[k - 1];
    }
  double fm[3];
  double fb[3];
  double fs[2];
  double work_difference = 0.0;
  // The section turns the three strain sets into resultants for column gp. The work term is asked
  // for just when point work is requested, and otherwise stays 0.
  shell_section_update_resultants(elem, gp, dt, em, eb, es, fm, fb, fs, ierr,
                                  point_work_requested() ? &work_difference : nullptr);
  if (ierr != 0) return false;
  if (work_difference != 0.0) point_work_add(elem, w * work_difference);
  // The update can delete the element. The kernel then returns with ierr at 0 and drops floc, so
  // forces from earlier points do not reach fint either.
  if (db.element_table.elem_status(elem) != 0) return false;
  const double none[3] = {0.0, 0.0, 0.0};
  // Resultants whose strain came from a replacement are zeroed for the plain force routine, as
  // they are added below through their own matrices. Passing them here too would count them twice.
  const double fm_point[3] = {fm[0], fm[1], mem_shear != nullptr ? 0.0 : fm[2]};
  add_point_force(nlocal, w, nshape, dndx, dndy, fm_point, bend_b != nullptr ? none : fb,
                  shear_b != nullptr ? none : fs, floc.a);
  // Transpose of the replaced membrane shear: the u force takes the y derivative and the v force
  // the x derivative.
  if (mem_shear != nullptr)
    for (int a = 0; a < nlocal; ++a) {
      floc.a[5 * a] += w * fm[2] * mem_shear[1][a];
      floc.a[5 * a + 1] += w * fm[2] * mem_shear[0][a];
    }
  // shear_b has one column per local DOF, five per node, which matches the raw storage order of
  // floc.
  if (shear_b != nullptr)
    for (int k = 1; k <= n; ++k)
      floc.a[k - 1] += w * ((*shear_b)(1, k) * fs[0] + (*shear_b)(2, k) * fs[1]);
  if (bend_b != nullptr)
    for (int k = 1; k <= n; ++k)
      floc.a[k - 1] +=
          w * ((*bend_b)(1, k) * fb[0] + (*bend_b)(2, k) * fb[1] + (*bend_b)(3, k) * fb[2]);
  return true;
}

constexpr frame_texts s4_texts = {"S4 has coincident first edge nodes",
                                  "S4 local basis is singular",
                                  "S4 element references an unknown node"};
constexpr frame_texts s3_texts = {"S3 has coincident first edge nodes",
                                  "S3 local basis is singular",
                                  "S3 element references an unknown node"};
// Shared by the general kernels' frames, so the wording names the shape and not an element type.
constexpr frame_texts quad_texts = {"quadrilateral shell has coincident first edge nodes",
                                    "quadrilateral shell local basis is singular",
                                    "quadrilateral shell references an unknown node"};
constexpr frame_texts tri_texts = {"triangular shell has coincident first edge nodes",
                                   "triangular shell local basis is singular",
                                   "triangular shell references an unknown node"};

// The 6- and 8-node kernels.
void shell_general_internal_force(int elem, double dt, int nlocal, const char* type, int& ierr) {
  double coeff_mem = 0.0;
  int gp = 0;
  shell_element_checks(elem, nlocal, type, coeff_mem, gp, ierr);
  if (ierr != 0) return;
  shell_basis basis;
  shell_general_xloc xloc;
  // Eight nodes means a quadrilateral and anything else a triangle, so callers must pass 6 or 8.
  if (nlocal == 8)
    shell_quad_basis(elem, nlocal, basis, xloc, ierr);
  else
    shell_triangle_basis(elem, nlocal, basis, xloc, ierr);
  if (ierr != 0) return;
  shell_element_map map;
  shell_element_map_build(elem, type, nlocal, basis, xloc.a, map, ierr);
  if (ierr != 0) return;
  // Filled on the mapped route alone, and read again just there.
  double ue[shell_stiff_max_dof];
  shell_general_dofs qloc;
  // The test on the map must choose the same route here as at the end: plain displacements go with
  // plain forces, mapped with mapped.
  if (map.plain())
    shell_general_local_dofs(elem, nlocal, basis, qloc);
  else
    mapped_dofs_build<20>(elem, nlocal, basis, map, ue, qloc);
  int npoint = 0;
  double xi[3 * shell_max_qp];
  double weight[shell_max_qp];
  quadrature_get_rule(type, shell_max_qp, npoint, std::span<double>(xi), std::span<double>(weight),
                      ierr);
  if (ierr != 0) return;
  shell_general_dofs floc;
  floc.zero();
  // gp starts at the element's first state column and moves with q, so each point finds its own
  // history.
  for (int q = 1; q <= npoint; ++q, ++gp) {
    double nshape[shape_max_nodes];
    double dndx[shape_max_nodes];
    double dndy[shape_max_nodes];
    double detj = 0.0;
    shell_general_shape_xy(type, nlocal, xloc, &xi[3 * (q - 1)], nshape, dndx, dndy, detj, ierr);
    if (ierr != 0) return;
    // The quadrature weight times detj turns the sum over points into an integral over the
    // element's area. A false return covers both an error and a deleted element, told apart by
    // ierr.
    if (!point_update<20>(elem, gp, dt, nlocal, weight[q - 1] * detj, nshape, dndx, dndy, qloc,
                          floc, ierr))
      return;
  }
  shell_drilling drill;
  // Built before anything is added to fint, so a failure here leaves the element without a partial
  // contribution.
  shell_general_drilling_build(type, nlocal, xloc.a, basis, drill, ierr);
  if (ierr != 0) return;
  if (map.plain()) {
    shell_general_add_global(elem, nlocal, basis, floc);
    add_drilling_force(elem, drill, coeff_mem);
  } else {
    mapped_global_build<20>(elem, nlocal, basis, map, floc, drill, coeff_mem, ue);
  }
  ierr = 0;
}

} // namespace

void shell4_basis(int elem, shell_basis& basis, shell4_xloc& xloc, int& ierr) {
  frame_build<4>(elem, 4, true, s4_texts, basis, xloc, ierr);
}

void shell3_basis(int elem, shell_basis& basis, shell3_xloc& xloc, int& ierr) {
  frame_build<3>(elem, 3, false, s3_texts, basis, xloc, ierr);
}

// The first four nodes set the frame, whatever nlocal is; the others just get in-plane
// coordinates.
void shell_quad_basis(int elem, int nlocal, shell_basis& basis, shell_general_xloc& xloc,
                      int& ierr) {
  frame_build<20>(elem, nlocal, true, quad_texts, basis, xloc, ierr);
}

// As shell_quad_basis, but the frame comes from the first three nodes and there is no second
// choice for the normal.
void shell_triangle_basis(int elem, int nlocal, shell_basis& basis, shell_general_xloc& xloc,
                          int& ierr) {
  frame_build<20>(elem, nlocal, false, tri_texts, basis, xloc, ierr);
}

void shell4_local_dofs(int elem, const shell_basis& basis, shell4_dofs& qloc) {
  local_dofs_build<4>(elem, 4, basis, qloc);
}

void shell3_local_dofs(int elem, const shell_basis& basis, shell3_dofs& qloc) {
  local_dofs_build<3>(elem, 3, basis, qloc);
}

void shell_general_local_dofs(int elem, int nlocal, const shell_basis& basis,
                              shell_general_dofs& qloc) {
  local_dofs_build<20>(elem, nlocal, basis, qloc);
}

// Bilinear functions with the corners at (-1,-1), (1,-1), (1,1), (-1,1) in node order. At r = 1, s
// = -1 the second function is 0.25 * 2 * 2 = 1 and the others are 0. The natural derivatives are
// then turned into x and y derivatives, with an error for a non-positive Jacobian.
void shell4_shape_xy(const shell4_xloc& xloc, double r, double s, double* nshape, double* dndx,
                     double* dndy, double& detj, int& ierr) {
  nshape[0] = 0.25 * (1.0 - r) * (1.0 - s);
  nshape[1] = 0.25 * (1.0 + r) * (1.0 - s);
  nshape[2] = 0.25 * (1.0 + r) * (1.0 + s);
  nshape[3] = 0.25 * (1.0 - r) * (1.0 + s);
  const double dndr[4] = {-0.25 * (1.0 - s), 0.25 * (1.0 - s), 0.25 * (1.0 + s), -0.25 * (1.0 + s)};
  const double dnds[4] = {-0.25 * (1.0 - r), -0.25 * (1.0 + r), 0.25 * (1.0 + r), 0.25 * (1.0 - r)};
  shell_xy_derivatives<4>(4, xloc, dndr, dnds, dndx, dndy, detj,
                          "S4 element has non-positive Jacobian", ierr);
}

// Linear triangle evaluated at its centroid, where the three functions are 1/3. The derivatives
// are the same everywhere, so no point is passed in. detj is twice the area: corners (0,0), (1,0),
// (0,1) give 1, and the kernel halves it.
void shell3_shape_xy(const shell3_xloc& xloc, double* nshape, double* dndx, double* dndy,
                     double& detj, int& ierr) {
  for (int a = 0; a < 3; ++a)
    nshape[a] = 1.0 / 3.0;
  const double dndr[3] = {-1.0, 1.0, 0.0};
  const double dnds[3] = {-1.0, 0.0, 1.0};
  shell_xy_derivatives<3>(3, xloc, dndr, dnds, dndx, dndy, detj,
                          "S3 element has non-positive Jacobian", ierr);
}

void shell_general_shape_xy(std::string_view type_name, int nlocal, const shell_general_xloc& xloc,
                            const double* natural, double* nshape, double* dndx, double* dndy,
                            double& detj, int& ierr) {
  double dndrs[3 * shape_max_nodes];
  shape_evaluate(type_name, natural, std::span<double>(nshape, shape_max_nodes),
                 std::span<double>(dndrs), ierr);
  if (ierr != 0) return;
  double dndr[shape_max_nodes];
  double dnds[shape_max_nodes];
  // shape_evaluate packs three derivatives per node, of which the first two are used on a surface.
  // The x and y derivatives are cleared over the full length, so entries past nlocal hold 0.
  for (int a = 0; a < shape_max_nodes; ++a) {
    dndr[a] = dndrs[3 * a];
    dnds[a] = dndrs[3 * a + 1];
    dndx[a] = 0.0;
    dndy[a] = 0.0;
  }
  if (nlocal < 1 || nlocal > shape_max_nodes) {
    error_set(kor_err_internal, "shell element node count is out of range", ierr);
    return;
  }
  shell_xy_derivatives<20>(nlocal, xloc, dndr, dnds, dndx, dndy, detj,
                           "shell element has non-positive Jacobian", ierr);
}

void shell4_strains(const double* nshape, const double* dndx, const double* dndy,
                    const shell4_dofs& qloc, double* strain_mem, double* strain_ben,
                    double* strain_shr) {
  strains_build(4, nshape, dndx, dndy, qloc.a, strain_mem, strain_ben, strain_shr);
}

void shell3_strains(const double* nshape, const double* dndx, const double* dndy,
                    const shell3_dofs& qloc, double* strain_mem, double* strain_ben,
                    double* strain_shr) {
  strains_build(3, nshape, dndx, dndy, qloc.a, strain_mem, strain_ben, strain_shr);
}

void shell_general_strains(int nlocal, const double* nshape, const double* dndx, const double* dndy,
                           const shell_general_dofs& qloc, double* strain_mem, double* strain_ben,
                           double* strain_shr) {
  strains_build(nlocal, nshape, dndx, dndy, qloc.a, strain_mem, strain_ben, strain_shr);
}

void shell4_add_global(int elem, const shell_basis& basis, const shell4_dofs& floc) {
  add_global_build<4>(elem, 4, basis, floc);
}

void shell3_add_global(int elem, const shell_basis& basis, const shell3_dofs& floc) {
  add_global_build<3>(elem, 3, basis, floc);
}

void shell_general_add_global(int elem, int nlocal, const shell_basis& basis,
                              const shell_general_dofs& floc) {
  add_global_build<20>(elem, nlocal, basis, floc);
}

// Adds stiffness against the deformation patterns that a single centre point does not see, based
// on the elastic section. It works on local values, so it has to run before floc is turned to
// global axes. A factor of zero or less returns with floc and ierr unchanged, and a false result
// from the build adds nothing without raising an error.
void add_s4r_hourglass_force(int elem, const shell4_xloc& xloc, const shell4_dofs& qloc,
                             shell4_dofs& floc, int& ierr) {
  if (!(control.shell4r_hourglass_factor > 0.0)) return;
  shell_elastic_section section;
  shell_section_stiffness(elem, section, ierr);
  if (ierr != 0) return;
  shell4_hourglass hg;
  if (shell4_hourglass_build(xloc, section.dmem(1, 1), section.dben(1, 1), section.dshr,
                             control.shell4r_hourglass_factor, hg))
    shell4_hourglass_apply(hg, qloc.a, floc.a);
}

void shell4_internal_force(int elem, double dt, int& ierr) {
  double coeff_mem = 0.0;
  int gp = 0;
  // S4 and S4R share this kernel, and the messages of these checks say S4 for both.
  shell_element_checks(elem, 4, "S4", coeff_mem, gp, ierr);
  if (ierr != 0) return;
  shell_basis basis;
  shell4_xloc xloc;
  shell4_basis(elem, basis, xloc, ierr);
  if (ierr != 0) return;
  // The trimmed name selects the quadrature rule and is compared with "S4R" below; trailing blanks
  // would make that comparison fail.
  const std::string_view type = trimmed(db.element_table.elem_type(elem));
  shell_element_map map;
  shell_element_map_build(elem, type, 4, basis, xloc.a, map, ierr);
  if (ierr != 0) return;
  double ue[shell_stiff_max_dof];
  shell4_dofs qloc;
  if (map.plain())
    shell4_local_dofs(elem, basis, qloc);
  else
    mapped_dofs_build<4>(elem, 4, basis, map, ue, qloc);
  int npoint = 0;
  // Room for four points of three natural coordinates, the same limit that is passed to the
  // quadrature call.
  double xi[3 * 4];
  double weight[4];
  quadrature_get_rule(type, 4, npoint, std::span<double>(xi), std::span<double>(weight), ierr);
  if (ierr != 0) return;
  shell4_dofs floc;
  floc.zero();
  // S4: the membrane shear of the element matrix, from the centre.
  double centre[2][shell_stiff_max_nodes];
  // For S4R the centre array stays unset, and point_update gets a null pointer so that it keeps
  // the point's own membrane shear.
  const bool full = type != "S4R";
  if (full) {
    double nshape[4];
    double detj = 0.0;
    shell4_shape_xy(xloc, 0.0, 0.0, nshape, centre[0], centre[1], detj, ierr);
    if (ierr != 0) return;
  }
  for (int q = 1; q <= npoint; ++q, ++gp) {
    double nshape[4];
    double dndx[4];
    double dndy[4];
    double detj = 0.0;
    shell4_shape_xy(xloc, xi[3 * (q - 1)], xi[3 * (q - 1) + 1], nshape, dndx, dndy, detj, ierr);
    if (ierr != 0) return;
    const double w = weight[q - 1] * detj;
    // The assumed transverse shear of the element matrix.
    shell_strain_matrix2 bshr;
    shell4_assumed_shear_b(xloc, xi[3 * (q - 1)], xi[3 * (q - 1) + 1], bshr);
    if (!point_update<4>(elem, gp, dt, 4, w, nshape, dndx, dndy, qloc, floc, ierr, &bshr, nullptr,
                         full ? centre : nullptr))
      return;
  }
  // Placed after the point loop, so an element deleted there has already left and gets no
  // hourglass force.
  if (type == "S4R") {
    add_s4r_hourglass_force(elem, xloc, qloc, floc, ierr);
    if (ierr != 0) return;
  }
  shell_drilling drill;
  // This builder reports failure by its return value and not through ierr, so the error is set
  // here.
  if (!shell4_drilling_build(xloc, basis, drill)) {
    error_set(kor_err_mesh, "S4 element has non-positive Jacobian", ierr);
    return;
  }
  if (map.plain()) {
    shell4_add_global(elem, basis, floc);
    add_drilling_force(elem, drill, coeff_mem);
  } else {
    mapped_global_build<4>(elem, 4, basis, map, floc, drill, coeff_mem, ue);
  }
  ierr = 0;
}

void shell3_internal_force(int elem, double dt, int& ierr) {
  double coeff_mem = 0.0;
  int gp = 0;
  shell_element_checks(elem, 3, "S3", coeff_mem, gp, ierr);
  if (ierr != 0) return;
  shell_basis basis;
  shell3_xloc xloc;
  shell3_basis(elem, basis, xloc, ierr);
  if (ierr != 0) return;
  shell_element_map map;
  shell_element_map_build(elem, "S3", 3, basis, xloc.a, map, ierr);
  if (ierr != 0) return;
  double ue[shell_stiff_max_dof];
  shell3_dofs qloc;
  if (map.plain())
    shell3_local_dofs(elem, basis, qloc);
  else
    mapped_dofs_build<3>(elem, 3, basis, map, ue, qloc);
  double nshape[3];
  double dndx[3];
  double dndy[3];
  double detj = 0.0;
  shell3_shape_xy(xloc, nshape, dndx, dndy, detj, ierr);
  if (ierr != 0) return;
  // The plate field of the element matrix, on the elastic section.
  shell_elastic_section section;
  // Needed before the point update, because the plate's curvature and shear matrices depend on the
  // elastic section's bending and shear stiffness.
  shell_section_stiffness(elem, section, ierr);
  if (ierr != 0) return;
  shell3_plate plate;
  if (!shell3_plate_build(xloc, section.dben, section.dshr, plate)) {
    error_set(kor_err_mesh, "S3 element has non-positive Jacobian", ierr);
    return;
  }
  shell3_dofs floc;
  floc.zero();
  // A single point at the first state column, weighted with the area detj / 2. Curvature and
  // transverse shear come from the plate matrices, membrane strain from the plain derivatives.
  if (!point_update<3>(elem, gp, dt, 3, detj / 2.0, nshape, dndx, dndy, qloc, floc, ierr,
                       &plate.bshr, &plate.bben))
    return;
  // The curvature and shear beyond their means on the elastic section, as
  // the hourglass force of the one-point quadrilateral.
  shell3_plate_high_force(plate, section.dben, section.dshr, qloc.a, floc.a);
  shell_drilling drill;
  if (!shell3_drilling_build(xloc, basis, drill)) {
    error_set(kor_err_mesh, "S3 element has non-positive Jacobian", ierr);
    return;
  }
  // Same choice as for qloc above. Both branches add the membrane, bending, shear and drilling
  // forces once.
  if (map.plain()) {
    shell3_add_global(elem, basis, floc);
    add_drilling_force(elem, drill, coeff_mem);
  } else {
    mapped_global_build<3>(elem, 3, basis, map, floc, drill, coeff_mem, ue);
  }
  ierr = 0;
}

// The name "S6" is more than message text: the shared kernel passes it on to pick the quadrature
// rule and the shape functions, so it must agree with the node count beside it.
void shell6_internal_force(int elem, double dt, int& ierr) {
  shell_general_internal_force(elem, dt, 6, "S6", ierr);
}

void shell8_internal_force(int elem, double dt, int& ierr) {
  shell_general_internal_force(elem, dt, 8, "S8", ierr);
}

} // namespace kor
