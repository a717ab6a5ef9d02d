// kor_shell4_stiffness: small-strain stiffness of the four-node shells S4 and
// S4R on the reference coordinates.
//
// A flat element in the frame of its corners (e1 along edge 1-2, e3 the unit
// normal of edges 1-2 and 1-4, or of edge 1-2 and diagonal 1-3 when those are
// parallel; a warped element is projected onto that plane), with bilinear
// in-plane interpolation of the five local DOFs per node:
//   K_local = sum_q w_q (Bm^T A Bm + Bm^T B Bb + Bb^T B Bm + Bb^T D Bb)
//           + area Bs(0,0)^T S Bs(0,0)            (shear once, at the centre)
//           [+ S4R hourglass: khg h h^T per local component]
//   K = T^T K_local T + the drilling term of shell_drilling (kor_shell_stiffness),
// w_q = rule weight x detJ (S4: 2 x 2 Gauss, S4R: the centre with weight 4),
// area = sum_q w_q, kdrill = shell_drilling_stiffness_factor x coeff_mem.
// A, B, D, S are the element's elastic section, replaced at a point by its
// layered tangent where the point has through-thickness layer state (point 1
// for the shear). DOF order: node by node, ux uy uz thx thy thz.
//
// No state of its own; each successful call adds one sample to the shell
// stability statistics. Work arrays are on the stack.
#pragma once

#include <span>

#include "base/kor_array.hpp"
#include "element/kor_shell_section.hpp"

namespace kor {

// S4 or S4R element elem: n_elem_dof = 24, elem_dofs(1..24) and the leading
// 24 x 24 block of ke (written only after every other step has succeeded).
// Fails with the errors of shell4_check_stiffness, fill_shell_dofs,
// shell_section_stiffness, shell4_basis_linear, the integration rule,
// shell4_shape_xy_linear and shell_apply_section_tangent.
void shell4_linear_stiffness(int elem, array1<int>& elem_dofs, int& n_elem_dof, array2<double>& ke,
                             int& ierr);

// 2000 "S4 stiffness element index is out of range", "S4 linear stiffness
// requires 4 nodes"; 9000 "S4 stiffness dof buffer is too small", "S4
// stiffness matrix buffer is too small" when either buffer holds fewer than
// n_elem_dof entries (rows and columns).
void shell4_check_stiffness(int elem, const array1<int>& elem_dofs, const array2<double>& ke,
                            int n_elem_dof, int& ierr);

// Local frame (columns e1, e2, e3) and local in-plane node coordinates (node 1
// at the origin) from coord0. 2000 "S4 stiffness element references invalid
// node", "S4 stiffness has coincident first edge nodes", "S4 stiffness local
// basis is singular".
void shell4_basis_linear(int elem, shell_matrix3& basis, shell_matrix<2, 4>& xloc, int& ierr);

// Bilinear shape values and their local x, y derivatives at (r, s), with the
// Jacobian determinant. 2000 "S4 stiffness has non-positive Jacobian" (detj
// holds the value, the derivatives are not set).
void shell4_shape_xy_linear(const shell_matrix<2, 4>& xloc, double r, double s,
                            std::span<double, 4> nshape, std::span<double, 4> dndx,
                            std::span<double, 4> dndy, double& detj, int& ierr);

} // namespace kor
