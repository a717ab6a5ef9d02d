/*
 * Integrates the small-strain stiffness of flat S6 and S8 shells and supplies the element frame
 * they work in. The stiffness routine checks the element against its type, loads the section,
 * builds the frame and in-plane coordinates, sums membrane, bending and shear terms over the Gauss
 * points in five local unknowns per node, and finally hands the local matrix over with the
 * drilling term and element map for conversion to global unknowns. Each stage reports through ierr
 * and the next runs only when it is zero. Element and node data are read from the shared database.
 */
#include "element/kor_shell_general_stiffness.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "element/kor_element_stiffness.hpp"
#include "mesh/kor_element_topology.hpp"
#include "element/kor_quadrature.hpp"
#include "element/kor_shape_functions.hpp"
#include "element/kor_shell_element_map.hpp"
#include "element/kor_shell_stiffness.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

constexpr shell_frame_texts general_texts{"shell stiffness has coincident first edge nodes",
                                          "shell stiffness local basis is singular",
                                          "shell stiffness has non-positive Jacobian"};

// The type name without surrounding blanks (no copy: this runs per element).
std::string_view trimmed(std::string_view s) {
  // Only blanks are stripped, so "S8   " gives first 0, last 1 and a view of length 2; an
  // all-blank name gives an empty view.
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

double norm3_of(const double* v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The element row exists in the arrays read here.
bool element_row_exists(int elem) {
  // The range test comes first and short-circuits, so the tables are asked only about a valid
  // element number. The node numbers stored in the row are not checked here.
  const element_table& et = db.element_table;
  return elem >= 1 && elem <= db.nelem && et.elem_nnode.in_range(elem) &&
         et.elem_conn.col_in_range(elem);
}

} // namespace

// All checks come before the first write to basis or xloc, so a failure leaves both as passed. For
// corners (0,0,0), (2,0,0), (2,1,0), (0,1,0) with use_quad, the normal is (0,0,2), e3 is (0,0,1),
// e2 is (0,1,0), and node 3 gets the in-plane coordinates (2,1).
template <int N>
void shell_frame_linear(int elem, int nlocal, bool use_quad, const shell_frame_texts& texts,
                        shell_frame& basis, shell_matrix<2, N>& xloc, int& ierr) {
  if (!element_row_exists(elem)) {
    error_set(kor_err_mesh, "linear stiffness element index is out of range", ierr);
    return;
  }
  // The bound by N protects the columns of xloc, and use_quad needs a fourth node because the
  // normal is taken from it.
  if (nlocal < 3 || nlocal > shell_general_max_nodes || nlocal > N || (use_quad && nlocal < 4)) {
    error_set(kor_err_mesh, "shell linear stiffness node count mismatch", ierr);
    return;
  }
  const element_table& et = db.element_table;
  const array2<double>& x0 = db.node_table.coord0;
  if (et.elem_conn.nrow() < static_cast<std::size_t>(nlocal)) {
    error_set(kor_err_mesh, "shell stiffness element references invalid node", ierr);
    return;
  }
  // Every node is checked, not just the corners, because the projection at the end reads the
  // coordinates of all nlocal nodes.
  for (int a = 1; a <= nlocal; ++a) {
    const int node = et.elem_conn(a, elem);
    if (node < 1 || node > db.nnode || !x0.col_in_range(node) || x0.nrow() < 3) {
      error_set(kor_err_mesh, "shell stiffness element references invalid node", ierr);
      return;
    }
  }
  const double* x1 = x0.col(et.elem_conn(1, elem));
  const double* x2 = x0.col(et.elem_conn(2, elem));
  const double* x3 = x0.col(et.elem_conn(3, elem));
  double d21[3];
  double d31[3];
  for (int i = 0; i < 3; ++i) {
    d21[i] = x2[i] - x1[i];
    d31[i] = x3[i] - x1[i];
  }
  const double len1 = norm3_of(d21);
  // Written as a negated comparison so that a NaN length is rejected along with zero; the normal
  // is tested the same way.
  if (!(len1 > 0.0)) {
    error_set(kor_err_mesh, texts.coincident, ierr);
    return;
  }
  std::array<double, 3> e1;
  for (int i = 0; i < 3; ++i)
    e1[static_cast<std::size_t>(i)] = d21[i] / len1;
  std::array<double, 3> n{};
  if (use_quad) {
    // Node 4 is read only for quadrilaterals.
    const double* x4 = x0.col(et.elem_conn(4, elem));
    const std::array<double, 3> d41{x4[0] - x1[0], x4[1] - x1[1], x4[2] - x1[2]};
    cross3_linear(std::span<const double, 3>(d21, 3), d41, n);
    // Nodes 1, 2, 4 on one line: the diagonal to node 3 gives the plane.
    if (!(norm3_of(n.data()) > 0.0))
      cross3_linear(std::span<const double, 3>(d21, 3), std::span<const double, 3>(d31, 3), n);
  } else {
    cross3_linear(std::span<const double, 3>(d21, 3), std::span<const double, 3>(d31, 3), n);
  }
  // Still zero here means the nodes tried lie on one line and define no plane.
  const double lenn = norm3_of(n.data());
  if (!(lenn > 0.0)) {
    error_set(kor_err_mesh, texts.singular, ierr);
    return;
  }
  std::array<double, 3> e3;
  for (int i = 0; i < 3; ++i)
    e3[static_cast<std::size_t>(i)] = n[static_cast<std::size_t>(i)] / lenn;
  std::array<double, 3> e2;
  // e3 and e1 are unit vectors at right angles, since the normal was a cross product with d21, so
  // e2 has unit length without normalising.
  cross3_linear(e3, e1, e2);
  for (int i = 1; i <= 3; ++i) {
    basis(i, 1) = e1[static_cast<std::size_t>(i - 1)];
    basis(i, 2) = e2[static_cast<std::size_t>(i - 1)];
    basis(i, 3) = e3[static_cast<std::size_t>(i - 1)];
  }
  xloc.zero();
  for (int a = 1; a <= nlocal; ++a) {
    const double* xa = x0.col(et.elem_conn(a, elem));
    // Offsets are taken from node 1, which therefore lands exactly on (0,0). The component along
    // e3 is never stored, which is how the element becomes flat.
    const double d[3] = {xa[0] - x1[0], xa[1] - x1[1], xa[2] - x1[2]};
    xloc(1, a) = d[0] * e1[0] + d[1] * e1[1] + d[2] * e1[2];
    xloc(2, a) = d[0] * e2[0] + d[1] * e2[1] + d[2] * e2[2];
  }
  ierr = 0;
}

// The template body is visible only in this source file, so another column count needs its own
// instantiation here and a matching extern declaration in the header.
template void shell_frame_linear<3>(int, int, bool, const shell_frame_texts&, shell_frame&,
                                    shell_matrix<2, 3>&, int&);
template void shell_frame_linear<shell_xloc_columns>(int, int, bool, const shell_frame_texts&,
                                                     shell_frame&, shell_xloc20&, int&);

void shell_frame_derivatives(int nlocal, const double* xloc, const double* dndr, const double* dnds,
                             double* dndx, double* dndy, double& detj, const char* jacobian_text,
                             int& ierr) {
  // The message comes from the caller, so each element family can name its own Jacobian fault.
  if (!shell_plane_derivatives(nlocal, xloc, dndr, dnds, dndx, dndy, detj)) {
    error_set(kor_err_mesh, jacobian_text, ierr);
    return;
  }
  ierr = 0;
}

void shell_general_basis_linear(int elem, int nlocal, bool use_quad, shell_frame& basis,
                                shell_xloc20& xloc, int& ierr) {
  shell_frame_linear<shell_xloc_columns>(elem, nlocal, use_quad, general_texts, basis, xloc, ierr);
}

void shell_general_shape_xy_linear(std::string_view etype, int nlocal, const shell_xloc20& xloc,
                                   const double* natural, double* nshape, double* dndx,
                                   double* dndy, double& detj, int& ierr) {
  // A failure before the Jacobian is computed then returns 0 rather than a stale value.
  detj = 0.0;
  // This bound covers the work arrays below. Whether nlocal suits the type is for the caller to
  // ensure.
  if (nlocal < 1 || nlocal > shape_max_nodes) {
    error_set(kor_err_mesh, "shell linear stiffness node count mismatch", ierr);
    return;
  }
  std::array<double, shape_max_nodes> nval;
  std::array<double, 3 * shape_max_nodes> dnat;
  shape_evaluate(etype, natural, nval, dnat, ierr);
  if (ierr != 0) return;
  std::array<double, shape_max_nodes> dndr;
  std::array<double, shape_max_nodes> dnds;
  for (int a = 0; a < nlocal; ++a) {
    // dnat holds three derivatives per node, so the third node (a = 2) reads entries 6 and 7;
    // entry 8, the third natural direction, has no use in a surface element.
    dndr[static_cast<std::size_t>(a)] = dnat[static_cast<std::size_t>(3 * a)];
    dnds[static_cast<std::size_t>(a)] = dnat[static_cast<std::size_t>(3 * a + 1)];
  }
  shell_frame_derivatives(nlocal, xloc.a, dndr.data(), dnds.data(), dndx, dndy, detj,
                          general_texts.jacobian, ierr);
  if (ierr != 0) return;
  // Copied last, so nshape stays as passed when the shape functions or the Jacobian fail.
  for (int a = 0; a < nlocal; ++a)
    nshape[a] = nval[static_cast<std::size_t>(a)];
}

void shell_local_zero(int n, shell_local_matrix& klocal) {
  // Columns are shell_stiff_max_local_dof apart whatever n is. Entries outside the n x n block
  // keep their old content and must not be read.
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      klocal.a[j * shell_stiff_max_local_dof + i] = 0.0;
}

void shell_general_linear_stiffness(int elem, int nlocal, std::string_view etype,
                                    array1<int>& elem_dofs, int& n_elem_dof, array2<double>& ke,
                                    int& ierr) {
  // Set before any check, so the caller gets a count even on failure: 36 for six nodes, 48 for
  // eight, and 0 when nlocal is out of range.
  n_elem_dof = nlocal >= 0 && nlocal <= shape_max_nodes ? 6 * nlocal : 0;
  const element_table& et = db.element_table;
  if (!element_row_exists(elem)) {
    error_set(kor_err_mesh, "linear stiffness element index is out of range", ierr);
    return;
  }
  const std::string_view type = trimmed(etype);
  // A node count the type does not have would integrate the wrong shape
  // functions or run past the work arrays.
  if (et.elem_nnode(elem) != nlocal || !element_is_shell(type) ||
      element_num_nodes(type) != nlocal || nlocal < 3 || nlocal > shell_general_max_nodes) {
    error_set(kor_err_mesh, "shell linear stiffness node count mismatch", ierr);
    return;
  }
  shell_elastic_section section;
  shell_stiffness_begin(
      elem, elem_dofs, n_elem_dof, ke,
      {"shell stiffness dof buffer is too small", "shell stiffness matrix buffer is too small"},
      section, ierr);
  if (ierr != 0) return;

  shell_frame basis;
  shell_xloc20 xloc;
  // S8 takes its normal from nodes 1, 2 and 4, S6 from nodes 1, 2 and 3.
  shell_general_basis_linear(elem, nlocal, type == "S8", basis, xloc, ierr);
  if (ierr != 0) return;

  std::array<double, 3 * quad_max_element_points> gp_nat;
  std::array<double, quad_max_element_points> gp_weight;
  int npoint = 0;
  quadrature_get_rule(type, quad_max_element_points, npoint, gp_nat, gp_weight, ierr);
  if (ierr != 0) return;

  shell_local_matrix klocal;
  // The point loop only adds to klocal, so the block in use must start at zero: 30 x 30 for S6, 40
  // x 40 for S8.
  shell_local_zero(5 * nlocal, klocal);
  double area = 0.0;
  std::array<double, shell_general_max_nodes> nshape, dndx, dndy;
  shell_strain_matrix3 bmem, bben;
  shell_strain_matrix2 bshr;
  for (int q = 1; q <= npoint; ++q) {
    double detj = 0.0;
    shell_general_shape_xy_linear(type, nlocal, xloc,
                                  &gp_nat[static_cast<std::size_t>(3 * (q - 1))], nshape.data(),
                                  dndx.data(), dndy.data(), detj, ierr);
    if (ierr != 0) return;
    // The weights sum to the area of the projected element. For a 2 x 1 rectangle in S8, detJ is
    // 0.5 and the 3 x 3 rule's weights add up to 4, giving 2.
    const double weight = gp_weight[static_cast<std::size_t>(q - 1)] * detj;
    area += weight;
    shell_b_matrices(nlocal, nshape.data(), dndx.data(), dndy.data(), bmem, bben, bshr);
    // Every point starts from the elastic section, so one point's layered
    // tangent never carries over to the next.
    shell_matrix3 dmem_gp = section.dmem, dcpl_gp = section.dcpl, dben_gp = section.dben;
    shell_matrix2 dshr_gp = section.dshr;
    // The state index is built from q, so the points must be visited under the same numbers the
    // layer state was stored with.
    shell_apply_section_tangent(section.mat, shell_gp_index(elem, q), dmem_gp, dcpl_gp, dben_gp,
                                dshr_gp, ierr);
    if (ierr != 0) return;
    shell_add_membrane_bending_stiffness(nlocal, weight, bmem, bben, dmem_gp, dcpl_gp, dben_gp,
                                         klocal);
    shell_add_shear_stiffness(nlocal, weight, bshr, dshr_gp, klocal);
  }

  shell_drilling drill;
  // Drilling and the map depend on the frame and node positions, not on the Gauss points, so they
  // are built once outside the loop.
  shell_general_drilling_build(type, nlocal, xloc.a, basis, drill, ierr);
  if (ierr != 0) return;
  shell_element_map map;
  shell_element_map_build(elem, type, nlocal, basis, xloc.a, map, ierr);
  if (ierr != 0) return;
  // Comes after the last step that can fail, so an error never leaves a partly written ke. It also
  // needs the finished area, which is complete only after the loop.
  shell_stiffness_finish(elem, nlocal, basis, klocal, drill, section.coeff_mem, area, 1.0, ke,
                         &map);
  ierr = 0;
}

} // namespace kor
