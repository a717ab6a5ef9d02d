// kor_element_internal_shell: internal forces of small-strain shells.
//
// Reissner-Mindlin plate kinematics on a flat local frame built from the
// reference coordinates coord0, with the total translations and rotations of
// u (kor::db). Each shell kernel adds its element's force to fint:
//   f = sum_gp w B^T (N, M, Q),  w = rule weight x detJ,
// with the resultants from the shell section update (kor_shell_section),
// which also writes the point's state, and the elastic drilling force of the
// element matrix (shell_drilling: the rotation about the normal tied to the
// membrane's in-plane rotation). S4R adds a hourglass force; S3 takes
// its curvature and shear from the element matrix's plate field
// (shell3_plate) and adds the elastic force of their parts beyond the means.
//
// Local frame `basis` (3 x 3): columns e1 (along the first edge), e2 = e3 x e1,
// e3 the unit normal, in global components. Local coordinates `xloc` (2 x n)
// are measured from node 1 in the plane (a warped element is projected).
// Local degrees of freedom `qloc` (5 x n) and local forces `floc` (5 x n), per
// node: u, v, w along e1, e2, e3, theta1, theta2 about e1, e2.
// Strains at a point (engineering shear):
//   e_xx = dN/dx u, e_yy = dN/dy v, g_xy = dN/dy u + dN/dx v,
//   k_xx = dN/dx th2, k_yy = -dN/dy th1, k_xy = dN/dy th2 - dN/dx th1,
//   g_xz = dN/dx w + N th2, g_yz = dN/dy w - N th1.
//
// Copies by element family: shell4_* for S4 and S4R, shell3_* for S3 (one
// point at the centroid), shell_general_* / shell_quad_basis /
// shell_triangle_basis for S8 and S6 (arrays of 20 columns, first nlocal
// used). Kernels take (elem, dt, ierr); on a failure fint receives nothing of
// the element. No state; work arrays are on the stack.
#pragma once

#include <string_view>

#include "base/kor_error.hpp"
#include "element/kor_shell_section.hpp"
#include "element/kor_shell_stiffness.hpp"

namespace kor {

using shell_basis = shell_matrix<3, 3>;
using shell4_xloc = shell_matrix<2, 4>;
using shell3_xloc = shell_matrix<2, 3>;
using shell_general_xloc = shell_matrix<2, 20>;
using shell4_dofs = shell_matrix<5, 4>;
using shell3_dofs = shell_matrix<5, 3>;
using shell_general_dofs = shell_matrix<5, 20>;

// Jacobian of the in-plane map of the first nlocal nodes on the frame
// coordinates xloc, detJ = x_r y_s - x_s y_r, and the x, y derivatives from
// the natural ones dndr, dnds. detJ <= 0: 2000 message, derivatives not set.
template <int N>
void shell_xy_derivatives(int nlocal, const shell_matrix<2, N>& xloc, const double* dndr,
                          const double* dnds, double* dndx, double* dndy, double& detj,
                          const char* message, int& ierr) {
  double j11 = 0.0;
  double j12 = 0.0;
  double j21 = 0.0;
  double j22 = 0.0;
  for (int a = 1; a <= nlocal; ++a) {
    j11 += dndr[a - 1] * xloc(1, a);
    j12 += dnds[a - 1] * xloc(1, a);
    j21 += dndr[a - 1] * xloc(2, a);
    j22 += dnds[a - 1] * xloc(2, a);
  }
  detj = j11 * j22 - j12 * j21;
  if (!(detj > 0.0)) {
    error_set(kor_err_mesh, message, ierr);
    return;
  }
  for (int a = 0; a < nlocal; ++a) {
    dndx[a] = dndr[a] * (j22 / detj) - dnds[a] * (j21 / detj);
    dndy[a] = -dndr[a] * (j12 / detj) + dnds[a] * (j11 / detj);
  }
  ierr = 0;
}

// Most integration points of the 6- and 8-node shells' rules.
inline constexpr int shell_max_qp = 16;

// ---- Kinematics ------------------------------------------------------------
void shell4_basis(int elem, shell_basis& basis, shell4_xloc& xloc, int& ierr);
void shell3_basis(int elem, shell_basis& basis, shell3_xloc& xloc, int& ierr);
void shell_quad_basis(int elem, int nlocal, shell_basis& basis, shell_general_xloc& xloc,
                      int& ierr);
void shell_triangle_basis(int elem, int nlocal, shell_basis& basis, shell_general_xloc& xloc,
                          int& ierr);

void shell4_local_dofs(int elem, const shell_basis& basis, shell4_dofs& qloc);
void shell3_local_dofs(int elem, const shell_basis& basis, shell3_dofs& qloc);
void shell_general_local_dofs(int elem, int nlocal, const shell_basis& basis,
                              shell_general_dofs& qloc);

// Shape values and x, y derivatives at (r, s) of the bilinear square.
void shell4_shape_xy(const shell4_xloc& xloc, double r, double s, double* nshape, double* dndx,
                     double* dndy, double& detj, int& ierr);
// The linear triangle at its centroid; detj is twice the area.
void shell3_shape_xy(const shell3_xloc& xloc, double* nshape, double* dndx, double* dndy,
                     double& detj, int& ierr);
// Any shell type at natural (3 reals); outputs of 20 entries.
void shell_general_shape_xy(std::string_view type_name, int nlocal, const shell_general_xloc& xloc,
                            const double* natural, double* nshape, double* dndx, double* dndy,
                            double& detj, int& ierr);

void shell4_strains(const double* nshape, const double* dndx, const double* dndy,
                    const shell4_dofs& qloc, double* strain_mem, double* strain_ben,
                    double* strain_shr);
void shell3_strains(const double* nshape, const double* dndx, const double* dndy,
                    const shell3_dofs& qloc, double* strain_mem, double* strain_ben,
                    double* strain_shr);
void shell_general_strains(int nlocal, const double* nshape, const double* dndx, const double* dndy,
                           const shell_general_dofs& qloc, double* strain_mem, double* strain_ben,
                           double* strain_shr);

// ---- Kernels -----------------------------------------------------------------
void shell4_internal_force(int elem, double dt, int& ierr); // S4 and S4R
void shell3_internal_force(int elem, double dt, int& ierr);
void shell6_internal_force(int elem, double dt, int& ierr);
void shell8_internal_force(int elem, double dt, int& ierr);

// Adds the local nodal forces to fint: F = f1 e1 + f2 e2 + f3 e3 and
// M = m1 e1 + m2 e2 at each node's equation numbers; components without an
// equation are dropped. (Kernels of elements whose map is not plain,
// shell_element_map, take the map's own path.)
void shell4_add_global(int elem, const shell_basis& basis, const shell4_dofs& floc);
void shell3_add_global(int elem, const shell_basis& basis, const shell3_dofs& floc);
void shell_general_add_global(int elem, int nlocal, const shell_basis& basis,
                              const shell_general_dofs& floc);

// S4R hourglass force of element elem on its local coordinates xloc:
// floc += K_hg qloc with the hourglass stiffness of the element matrix
// (shell4_hourglass_build on the elastic section, scaled by
// shell4r_hourglass_factor). Nothing for a non-positive factor; a section
// failure is returned.
void add_s4r_hourglass_force(int elem, const shell4_xloc& xloc, const shell4_dofs& qloc,
                             shell4_dofs& floc, int& ierr);

} // namespace kor
