// kor_element_stiffness: the element matrix of every implicit path, and the
// small-strain stiffness of the solid elements.
//
// element_linear_stiffness is the one entry: it picks the formulation from the
// element type and the run control shell_finite_strain_requested (solids
// ignore it; under it an S4 shell gives the finite-rotation tangent and every
// other shell type is refused).
//
// K_e = sum_gp w detJ B^T D B on the reference coordinates coord0, with D the
// material tangent at each point's stored stress and state (columns
// elem_gp_start + gp - 1 of integration_point_state; zero stress and state
// before that state exists). Strains xx yy zz xy xz yz, engineering shear.
// Element DOF order: node by node in connectivity order, x y z per node, so
// row/column 3(a-1)+i is component i of local node a. The current
// displacements are never read and there is no initial-stress term.
//
// While a trial of the point state is open, the internal force's rotation of
// each point's start stress (the trial snapshot's) by the spin of the
// increment adds B^T P R: R the change of the rotated start stress per unit
// motion, P how the new stress follows it (D De^-1 at a J2 point whose last
// update flowed, else the identity). The term makes the matrix unsymmetric
// wherever a start stress is not zero; it is left out without an open trial
// and while control.solid_rotation_tangent is cleared.
//
// C3D8R takes its one point with the element's mean gradients and exact
// volume (hex8_mean_gradients), as its internal force does, and adds the
// hourglass stiffness of kor_element_internal
// (hex8_hourglass_build: geometry-projected modes with the continuum energy
// of each mode, no parasitic shear) from the material table's E and G, scaled
// by control.solid8r_hourglass_factor; the explicit force uses the same one.
//
// The matrix is not symmetrised: it is symmetric when every point's D is
// (then it is built from its upper node blocks and mirrored, so it is exactly
// symmetric), and a nonsymmetric tangent gives a nonsymmetric matrix.
//
// No state. Reads kor::db, the trial snapshot's stresses and two run
// controls; writes only its arguments. Work
// arrays live on the stack (at most 60 x 60), nothing is allocated.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "base/kor_array.hpp"
#include "mesh/kor_element_topology.hpp"

namespace kor {

// Element matrix of element elem (internal index) for the implicit assembly.
// First zeroes the whole of elem_dofs and ke and sets n_elem_dof = 0, so no
// return path leaves values of an earlier element. Then fills elem_dofs
// (1..n_elem_dof) and the leading n_elem_dof block of ke, node by node in
// connectivity order: x y z per solid node, x y z rx ry rz per shell node.
// Failures: 2000 "linear stiffness element index is out of range" and
// "linear stiffness element type is not implemented" (outputs all zero);
// 1000 "finite-strain shell tangent currently supports S4 elements only"
// (outputs all zero); a branch's own failure (outputs as the branch left
// them). elem_status is not looked at: callers skip deleted elements.
void element_linear_stiffness(int elem, array1<int>& elem_dofs, int& n_elem_dof, array2<double>& ke,
                              int& ierr);

// Work sizes of one solid element: the C3D20 rule, nodes and DOFs.
inline constexpr int solid_stiff_max_points = 27;
inline constexpr int solid_stiff_max_nodes = 20;
inline constexpr int solid_stiff_max_dof = 60;

// Stiffness of a C3D4, C3D8, C3D8R, C3D10 or C3D20 element (internal index).
// Sets n_elem_dof = 3 x nodes, fills elem_dofs(1..n_elem_dof) and writes the
// leading n_elem_dof x n_elem_dof block of ke; nothing else of either buffer
// is touched. Fails 9000 "linear stiffness dof buffer is too small" /
// "linear stiffness matrix buffer is too small"; 2000 "linear stiffness
// element index is out of range", "linear stiffness element type is not
// implemented" (not one of the five solid names), "linear stiffness element
// node count does not match its type"; and the errors of fill_solid_dofs,
// shape_gradients_current, the rule, the shape functions and the material
// tangent. After a failure the outputs are not to be used.
void solid_linear_stiffness(int elem, array1<int>& elem_dofs, int& n_elem_dof, array2<double>& ke,
                            int& ierr);

// Failure texts of the element setup, the DOF list, the gradient mapping and
// the 3 x 3 inverse, so that every module built on them reports faults in its
// own words.
struct solid_kernel_messages {
  std::string_view element_out_of_range;
  std::string_view no_dof_table;
  std::string_view invalid_node;
  std::string_view inactive_dof;
  std::string_view dof_overflow;
  std::string_view singular_jacobian;
  std::string_view nonpositive_jacobian;
  std::string_view node_count_mismatch;
  std::string_view dof_buffer_too_small;
  std::string_view matrix_buffer_too_small;
};

// The texts of the linear stiffness.
inline constexpr solid_kernel_messages linear_stiffness_messages{
    "linear stiffness element index is out of range",
    "linear stiffness requires assigned dof_id table",
    "linear stiffness element references invalid node",
    "linear stiffness element has inactive translation dof",
    "linear stiffness dof list overflow",
    "linear stiffness element Jacobian is singular",
    "linear stiffness element has non-positive Jacobian",
    "linear stiffness element node count does not match its type",
    "linear stiffness dof buffer is too small",
    "linear stiffness matrix buffer is too small"};

// Node count, integration rule and DOF list of a solid element whose row and
// type the caller has checked.
struct solid_element_setup {
  element_type_code type = elem_type_unknown;
  int nlocal = 0;
  int npoint = 0;
  std::array<double, 3 * solid_stiff_max_points> gp_nat{};
  std::array<double, solid_stiff_max_points> gp_weight{};
};

// The common start of every solid element matrix: checks the node count
// against etype (2000 node_count_mismatch), sets n_elem_dof = 3 x nodes,
// checks elem_dofs and the n x n block of k against it (9000
// dof_buffer_too_small, matrix_buffer_too_small), fills elem_dofs as
// fill_solid_dofs and takes the type and its integration rule into setup.
void solid_element_begin(int elem, element_type_code etype, array1<int>& elem_dofs,
                         int& n_elem_dof, const array2<double>& k, const solid_kernel_messages& msg,
                         solid_element_setup& setup, int& ierr);

// Shape gradients dndx on coord0 and detJ at integration point gp of setup's
// rule (shape_evaluate, then shape_gradients_current with msg).
void solid_point_gradients(int elem, const solid_element_setup& setup, int gp, std::span<double, 60> dndx, double& detj,
                           const solid_kernel_messages& msg, int& ierr);

// Equation numbers of the element, x y z of each node in connectivity order,
// into elem_dofs(1..); n_elem_dof is the capacity that may be written (never
// more than elem_dofs holds). 9000 no_dof_table, dof_overflow; 2000
// element_out_of_range, invalid_node, inactive_dof. A failure leaves the
// entries written so far. Without msg: the linear stiffness texts.
void fill_solid_dofs(int elem, array1<int>& elem_dofs, int n_elem_dof,
                     const solid_kernel_messages& msg, int& ierr);
void fill_solid_dofs(int elem, array1<int>& elem_dofs, int n_elem_dof, int& ierr);

// dndx(j, i) = dN_i/dx_j from dndr(k, i) = dN_i/dr_k of the first nlocal nodes
// (1..20) on coord0: J(j, k) = sum_i dndr(k, i) x_j(node i), dndx = J^-T dndr.
// Layout of dndr and dndx as shape_evaluate's span form: node i's three values
// at [3(i-1)] .. [3(i-1)+2]; dndx is cleared over all 20 nodes. 2000
// nonpositive_jacobian, singular_jacobian, invalid_node, element_out_of_range.
void shape_gradients_current(int elem, int nlocal, std::span<const double, 60> dndr,
                             std::span<double, 60> dndx, double& detj,
                             const solid_kernel_messages& msg, int& ierr);
void shape_gradients_current(int elem, int nlocal, std::span<const double, 60> dndr,
                             std::span<double, 60> dndx, double& detj, int& ierr);

// Inverse and determinant of a 3 x 3 matrix, column-major (a(i, j) at
// [3(j-1) + i-1]). |det| at or below the smallest normal double: 2000 with
// singular_message (without it "linear stiffness element Jacobian is
// singular"), ainv zero, det the computed value.
void inverse3(std::span<const double, 9> a, std::span<double, 9> ainv, double& det,
              std::string_view singular_message, int& ierr);
void inverse3(std::span<const double, 9> a, std::span<double, 9> ainv, double& det, int& ierr);

// Strain-displacement matrix, 6 x 60 column-major (b(r, c) at [6(c-1) + r-1]),
// cleared and filled for the first nlocal nodes (at most 20):
//   column 3(a-1)+1: rows xx Nx, xy Ny, xz Nz
//   column 3(a-1)+2: rows yy Ny, xy Nx, yz Nz
//   column 3(a-1)+3: rows zz Nz, xz Nx, yz Ny
void build_solid_b(int nlocal, std::span<const double, 60> dndx, std::span<double, 360> bmat);

// Hex hourglass vectors, 8 x 4 column-major (hg(k, m) at [8(m-1) + k-1]): the
// nodal values of s t, r t, r s and r s t at the corners.
void fill_hex8_hourglass_modes(std::span<double, 32> hg);

// The hourglass stiffness of C3D8R element elem added to the leading 24 x 24
// block of ke. Nothing when the factor or the moduli are not positive, or
// when ke is smaller than 24 x 24.
void add_c3d8r_hourglass_stiffness(int elem, array2<double>& ke);

// c = a x b.
void cross3_linear(std::span<const double, 3> a, std::span<const double, 3> b,
                   std::span<double, 3> c);

} // namespace kor
