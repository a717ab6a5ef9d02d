// kor_shell3_stiffness: small-strain stiffness of the flat three-node shell S3.
//
// A Reissner-Mindlin plate plus membrane in the element's own flat frame:
// the constant-strain membrane and the discrete Kirchhoff-Mindlin plate of
// shell3_plate (kor_shell_stiffness), with one integration point at the
// centroid (weight = area A) carrying the means of curvature and shear:
//   K_loc = A [Bm^T A_s Bm + Bm^T B_s Bb + Bb^T B_s Bm + Bb^T D_s Bb + Bs^T S Bs]
//           + K_high
// with the section matrices A_s, B_s, D_s, S of the element (the layered
// tangent of its point where it has layer state) and K_high the energy of the
// curvature and shear beyond their means on the same section matrices (the
// internal force takes that part on the elastic section). The shear is not
// scaled (the stability sample records 1). Generalized strains (exx, eyy,
// gxy), (kxx, kyy, kxy), (gxz, gyz); five frame DOFs per node (u, v, w, th1,
// th2). Then K = T^T K_loc T with six global DOFs per node and the drilling
// term of shell_drilling (kor_shell_stiffness), kdrill =
// control.shell_drilling_stiffness_factor x coeff_mem.
//
// With the drilling term the matrix has six zero-energy modes: the three
// translations and the three rotations, the one about e3 turning the nodes
// with the membrane.
//
// No state. Reads coord0, the element table, the section and the
// integration-point state of kor::db and the drilling factor; writes its
// arguments and the shell stability statistics. Work arrays are fixed (at most
// 15 x 18) and on the stack.
#pragma once

#include <span>

#include "base/kor_array.hpp"
#include "element/kor_shell_general_stiffness.hpp"

namespace kor {

using shell3_xloc_linear = shell_matrix<2, 3>;

// n_elem_dof = 18 first; elem_dofs(1..18) and the leading 18 x 18 block of ke;
// nothing else of the buffers is touched, and after a failure ke is as passed.
// Fails 2000 "linear stiffness element index is out of range", "S3 linear
// stiffness requires 3 nodes"; 9000 "S3 stiffness dof buffer is too small",
// "S3 stiffness matrix buffer is too small"; the frame and Jacobian faults; and
// passes on the errors of the DOF list, the section and the section tangent.
void shell3_linear_stiffness(int elem, array1<int>& elem_dofs, int& n_elem_dof, array2<double>& ke,
                             int& ierr);

// Frame of the triangle (e1 along node 1 -> 2, e3 = (x2 - x1) x (x3 - x1)
// normalised, e2 = e3 x e1) and the in-plane node coordinates from node 1.
// 2000 "S3 stiffness has coincident first edge nodes", "S3 stiffness local
// basis is singular", "shell stiffness element references invalid node".
void shell3_basis_linear(int elem, shell_frame& basis, shell3_xloc_linear& xloc, int& ierr);

// Centroid values N = 1/3 and the frame derivatives of the linear triangle,
// detJ = 2A; 2000 "S3 stiffness has non-positive Jacobian".
void shell3_shape_xy_linear(const shell3_xloc_linear& xloc, std::span<double, 3> nshape,
                            std::span<double, 3> dndx, std::span<double, 3> dndy, double& detj,
                            int& ierr);

} // namespace kor
