// kor_shell_general_stiffness: small-strain stiffness of the six-node triangle
// S6 and the eight-node quadrilateral S8, and the flat-frame geometry that the
// three-node triangle S3 shares with them.
//
// The element is flat: a frame e1, e2, e3 comes from the corner nodes, every
// node is projected into its plane (warping dropped), and a Reissner-Mindlin
// plate plus membrane is integrated with the full rule of the type (3 points
// for S6, 3 x 3 for S8):
//   K_loc = sum_q w_q [Bm^T A Bm + Bm^T B Bb + Bb^T B Bm + Bb^T D Bb + Bs^T S Bs],
//   w_q = gauss weight x detJ, generalized strains (exx, eyy, gxy), (kxx, kyy,
//   kxy), (gxz, gyz), five frame DOFs per node (u, v, w, th1, th2);
// each point starts from the elastic section and takes its own layered tangent
// where it has layer state. Then K = T^T K_loc T with six global DOFs per node
// (ux, uy, uz, thx, thy, thz) and the drilling term of shell_drilling
// (kor_shell_stiffness), kdrill = control.shell_drilling_stiffness_factor x
// coeff_mem. There is no shear-locking scale: the stability record gets
// shear scale 1.
//
// No state. Reads coord0, the element table, the section and the
// integration-point state of kor::db and one run control; writes its arguments
// and the shell stability statistics of the run controls. Work arrays are on
// the stack (at most 40 x 48 for S8); nothing is allocated.
#pragma once

#include <span>
#include <string_view>

#include "base/kor_array.hpp"
#include "element/kor_shell_section.hpp"
#include "element/kor_shell_stiffness.hpp"

namespace kor {

// Most nodes of a flat small-strain shell handled here (S8), and the column
// count of the in-plane node coordinates.
inline constexpr int shell_general_max_nodes = 8;
inline constexpr int shell_xloc_columns = 20;

using shell_frame = shell_matrix<3, 3>;                   // columns e1, e2, e3
using shell_xloc20 = shell_matrix<2, shell_xloc_columns>; // (x, y) of node a in column a

// The texts of the frame and Jacobian faults of one element family.
struct shell_frame_texts {
  const char* coincident; // node 2 on node 1
  const char* singular;   // no usable normal
  const char* jacobian;   // detJ <= 0
};

// Frame of element elem from its corner nodes on coord0, origin node 1:
// e1 along node 1 -> 2, e3 = (x2 - x1) x (x4 - x1) normalised when use_quad
// (the diagonal x3 - x1 replaces x4 - x1 when that normal vanishes), else
// (x2 - x1) x (x3 - x1); e2 = e3 x e1. xloc(:, a) = ((xa - x1).e1, (xa - x1).e2)
// for a = 1..nlocal, the other columns 0 (xloc holds at least nlocal columns).
// 2000 texts.coincident / texts.singular; 2000 "shell stiffness element
// references invalid node" for a node outside 1..nnode; 2000 "linear stiffness
// element index is out of range"; 2000 "shell linear stiffness node count
// mismatch" for nlocal outside 3..8.
template <int N>
void shell_frame_linear(int elem, int nlocal, bool use_quad, const shell_frame_texts& texts,
                        shell_frame& basis, shell_matrix<2, N>& xloc, int& ierr);
extern template void shell_frame_linear<3>(int, int, bool, const shell_frame_texts&, shell_frame&,
                                           shell_matrix<2, 3>&, int&);
extern template void shell_frame_linear<shell_xloc_columns>(int, int, bool,
                                                            const shell_frame_texts&, shell_frame&,
                                                            shell_xloc20&, int&);

// nshape, dndx, dndy (nlocal entries) from the natural derivatives dndr, dnds
// of the first nlocal nodes on the frame coordinates xloc (2 rows, column a):
// detJ = x_r y_s - y_r x_s (2000 texts.jacobian when <= 0, derivatives not set).
void shell_frame_derivatives(int nlocal, const double* xloc, const double* dndr, const double* dnds,
                             double* dndx, double* dndy, double& detj, const char* jacobian_text,
                             int& ierr);

// Clears the leading n x n block of klocal, the part an element uses.
void shell_local_zero(int n, shell_local_matrix& klocal);

// Stiffness of an S6 (nlocal 6, etype "S6") or S8 (nlocal 8, etype "S8")
// element: n_elem_dof = 6 nlocal first, elem_dofs(1..n_elem_dof) and the
// leading n_elem_dof block of ke; nothing else of the buffers is touched, and
// after a failure ke is as passed. Fails 2000 "shell linear stiffness node
// count mismatch", 9000 "shell stiffness dof buffer is too small" / "shell
// stiffness matrix buffer is too small", the frame and Jacobian faults
// ("shell stiffness has coincident first edge nodes", "shell stiffness local
// basis is singular", "shell stiffness has non-positive Jacobian"), and passes
// on the errors of the DOF list, the section, the rule, the shape functions and
// the section tangent.
void shell_general_linear_stiffness(int elem, int nlocal, std::string_view etype,
                                    array1<int>& elem_dofs, int& n_elem_dof, array2<double>& ke,
                                    int& ierr);

// The S6/S8 frame (see shell_frame_linear) with the "shell stiffness" texts.
void shell_general_basis_linear(int elem, int nlocal, bool use_quad, shell_frame& basis,
                                shell_xloc20& xloc, int& ierr);

// Shape values and frame derivatives of the type at natural (3 reals), each
// output of nlocal entries, and detJ; 2000 "shell stiffness has non-positive
// Jacobian" and the errors of shape_evaluate.
void shell_general_shape_xy_linear(std::string_view etype, int nlocal, const shell_xloc20& xloc,
                                   const double* natural, double* nshape, double* dndx,
                                   double* dndy, double& detj, int& ierr);

} // namespace kor
