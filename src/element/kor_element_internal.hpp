// kor_element_internal: the internal-force vector of the model.
//
// element_compute_internal_force rebuilds fint (model database) from zero for
// the current total displacements u and on the way overwrites the strain,
// stress and state of every integration point of every active element; solid
// elements whose points have failed are deleted (elem_status 0 -> 1). It
// keeps nothing of the model but work slots and, for a caller that asks, the
// bricks' point gradients on coord0 (checked against the mesh at each pass).
// The strain and spin increments of a pass are measured from the
// values the previous pass stored, so the nonlinear solvers restore the trial
// snapshot before each trial evaluation. Where asked (kor_point_work), the
// plastic points that flow book what their returns did beyond the trapezoid
// of their stresses, each element into its own slot.
//
// Kinematics are small-strain on the reference coordinates coord0: gradients
// on coord0, strain and spin from the total u. Voigt order xx yy zz xy xz yz,
// engineering shear strains; spin xy xz yz = skew part of grad u. Solid points
// keep the spin of their last evaluation in statev slots 14-16, except points
// of a "STRESS_DEPENDENT_ELASTIC" material, whose model owns slots 11-16 for
// its accumulated strain: their spin lives in slots 17-19.
//
// Nodal force of local node a at a point: f_a = w B_a^T sig, w = weight x detJ
// (the volume for C3D4); components without an equation number are dropped,
// and displacements without one count as zero.
//
// Work arrays are fixed-size and on the stack: nothing is allocated per
// element or per point. Every operation that can fail sets ierr through
// error_set; the pass stops at the first error and undoes nothing.
#pragma once

#include "base/kor_vector3.hpp"

#include <cmath>
#include <cstddef>
#include <string_view>

#include "base/kor_array.hpp"
#include "base/kor_error.hpp"

namespace kor {

// Small column-major matrices of the kernels, 1-based: m(i, j) is row i,
// column j. A 3 x 20 matrix is laid out exactly as the dndr output of
// shape_evaluate (node a's three derivatives adjacent).
template <int NROW, int NCOL> struct small_matrix {
  double v[NROW * NCOL];
  double& operator()(int i, int j) { return v[(j - 1) * NROW + (i - 1)]; }
  double operator()(int i, int j) const { return v[(j - 1) * NROW + (i - 1)]; }
  void zero() {
    for (double& x : v)
      x = 0.0;
  }
};
using mat33 = small_matrix<3, 3>;
using grad3x4 = small_matrix<3, 4>;
using grad3x8 = small_matrix<3, 8>;
using grad3x20 = small_matrix<3, 20>;
using hourglass8x4 = small_matrix<8, 4>;

// ---- Driver ---------------------------------------------------------------

// fint of all active elements for the current u; dt is passed to the material
// updates (0.0 when the caller has no time increment). Status first, as every
// analysis calls it. 9000 "internal force vector is not allocated"; the errors
// of the state creation, the rotation sync and the kernels pass on. Shells go
// to the small-strain shell kernels (kor_element_internal_shell); under the
// finite-strain request a non-S4 shell fails with 1000 and an S4 goes to the
// finite-rotation element (kor_shell_finite_element). keep_gradients: a caller
// that makes many passes on one mesh (the explicit run) has the bricks' point
// gradients kept between passes (about 1.6 kB per element), the same bits as
// made anew; they are made again where the coordinates, nodes or type of an
// element changed.
void element_compute_internal_force(int& ierr, double dt = 0.0, bool keep_gradients = false);
// Releases the work slots and gradients the passes keep between calls.
void element_internal_force_reset();

// The round-off floor of the last pass's fint, equation by equation (ndof
// entries): what the elements that form their strains from positions (the
// finite S4) leave of round-off however small the displacement, bounded from
// the sizes of the terms their forces are formed from. Forces formed from
// displacements leave round-off relative to themselves and add nothing.
// Empty (no storage) when the last pass had no such element.
const array1<double>& element_force_floor();

// Deletion rule of a solid element: keep without a failed point; "C3D4" and
// "C3D10" go with their first failed point; other types when 2 x failed >=
// npoint (C3D8R at 1 of 1, C3D8 at 4 of 8, C3D20 at 14 of 27).
bool should_delete_solid(std::string_view etype, int failed_count, int npoint);

// ---- Solid kernels --------------------------------------------------------

// Force of one element added into fint (or the element deleted), its points
// updated, control.convergence_material_fail_count raised by its failed points.
void c3d4_internal_force(int elem, double dt, int& ierr);
// "C3D8" (8 points) and "C3D8R" (1 point, with the hourglass force).
void c3d8_internal_force(int elem, double dt, int& ierr);
// "C3D10" (4 points) and "C3D20" (27 points).
void solid_quadratic_internal_force(int elem, double dt, int& ierr);

// Hourglass control of the one-point brick. The four base vectors are
// projected against the element's geometry (gamma = h - sum_j (h . x_j) b_j
// with the mean gradients b), so every linear field, rigid motions included, is free of
// hourglass force on any shape. Each mode is resisted in the three directions
// of a frame aligned with the natural axes at the centre, with the energy the
// mode's own displacement field has in a continuum: the normal strain it makes
// along that direction (Young's modulus: the bending a one-point brick cannot
// see) or, along the natural axis the mode does not vary in, its shear
// strains. The shear the bending modes make parasitically is left out: that
// is what locks the fully integrated brick.
struct hex8_hourglass {
  double gamma[4][8]; // projected base vectors, mode by mode
  double axis[3][3];  // unit directions of the frame, axis[i] is direction i
  double coeff[4][3]; // stiffness of mode m along direction i on (gamma_m . u) e_i
};
// Fails (false) on a degenerate centre Jacobian; factor scales the stiffness.
// mean: the element's mean gradients when the caller has them already.
bool hex8_hourglass_build(const double (&x)[8][3], double young, double shear, double factor,
                          hex8_hourglass& hg, const grad3x8* mean = nullptr);
// f(a, i) += (K_hg u)(a, i) for nodal displacements u(a, i).
void hex8_hourglass_apply(const hex8_hourglass& hg, const double u[8][3], double f[8][3]);
// k(3(a-1)+i, 3(b-1)+j) += K_hg on a column-major block of leading dimension ld.
void hex8_hourglass_add_matrix(const hex8_hourglass& hg, double* k, std::size_t ld);

// The hourglass stiffness of "C3D8R" element elem on coord0, scaled by
// control.solid8r_hourglass_factor; false (nothing to add) without a positive
// factor, positive moduli or a regular centre Jacobian.
bool c3d8r_hourglass_of(int elem, hex8_hourglass& hg, const grad3x8* mean = nullptr);

// Hourglass force of a "C3D8R" element added to local_force (3 x 8): the
// hourglass stiffness above on the total displacements, scaled by
// control.solid8r_hourglass_factor. Nothing without a positive volume,
// factor or material moduli.
void add_c3d8r_hourglass_force(int elem, double volume, grad3x8& local_force,
                               const grad3x8* mean = nullptr);
// hg(a, m): columns s t, r t, r s, r s t at the natural node positions.
void fill_hex8_hourglass_modes(hourglass8x4& hg);

// ---- Kinematics -----------------------------------------------------------

// Gradients of the 8-node brick at (r, s, t) on coord0 ("C3D8" shape
// functions). 2000 "C3D8 element has non-positive Jacobian", "singular 3x3
// matrix".
void hex8_shape_gradients(int elem, double r, double s, double t, grad3x8& dndr, grad3x8& dndx,
                          double& detj, int& ierr);
// The corner coordinates (coord0) of brick elem, node by node.
void hex8_nodal_coords(int elem, double (&x)[8][3]);
// The gradients of a brick of corners x from natural derivatives dndr, with
// the messages of hex8_shape_gradients.
void hex8_gradients(const double (&x)[8][3], const grad3x8& dndr, grad3x8& dndx, double& detj,
                    int& ierr);
// The mean gradients of the 8-node brick over its volume, b_a = (1/V) int
// dN_a/dx dV = (1/V) dV/dx_a, and its exact volume V. The one-point brick
// uses them in place of the centre gradients: they alone balance the nodal
// forces of a uniform stress between neighbours on a distorted mesh. The
// 2 x 2 x 2 rule integrates the Jacobian's cofactors exactly. False (nothing
// usable) when V is not positive.
bool hex8_mean_gradients(const double (&x)[8][3], grad3x8& b, double& volume);
// Constant gradients and volume of the 4-node tetrahedron. 2000 "C3D4 element
// must have 4 nodes", "C3D4 element has non-positive Jacobian", "singular 3x3
// matrix".
void c3d4_shape_gradients(int elem, grad3x4& dndx, double& volume, int& ierr);
// Gradients of any solid from natural derivatives of its first nlocal nodes;
// dndx is cleared over all 20 columns. 2000 "solid element has non-positive
// Jacobian", "singular 3x3 matrix".
void solid_shape_gradients(int elem, int nlocal, const grad3x20& dndr, grad3x20& dndx, double& detj,
                           int& ierr);

// Total small strain of u over the first nlocal nodes (dndx holds at least
// nlocal columns, 3 reals each, node by node).
void solid_strain_from_dndx(int elem, int nlocal, const double* dndx, double* eps);
// Spin (xy, xz, yz) of the total u: 0.5 (du_i/dx_j - du_j/dx_i).
void solid_current_spin(int elem, int nlocal, const double* dndx, double* spin_current);

// Entry of a global vector (length ndof) at component 1..6 of node; 0.0 where
// the node has no equation for it.
double get_dof_value(const array1<double>& vec, int component, int node);

// Inverse and determinant (cofactors along the first row). A determinant of
// exactly zero: 2000 "singular 3x3 matrix", ainv left zero. No tolerance.
inline void inverse3(const mat33& a, mat33& ainv, double& det, int& ierr) {
  // Cofactors c(i, j) of a.
  const double c11 = a(2, 2) * a(3, 3) - a(2, 3) * a(3, 2);
  const double c12 = -(a(2, 1) * a(3, 3) - a(2, 3) * a(3, 1));
  const double c13 = a(2, 1) * a(3, 2) - a(2, 2) * a(3, 1);
  det = a(1, 1) * c11 + a(1, 2) * c12 + a(1, 3) * c13;
  if (!(std::abs(det) > 0.0)) {
    ainv.zero();
    error_set(kor_err_mesh, "singular 3x3 matrix", ierr);
    return;
  }
  const double c21 = -(a(1, 2) * a(3, 3) - a(1, 3) * a(3, 2));
  const double c22 = a(1, 1) * a(3, 3) - a(1, 3) * a(3, 1);
  const double c23 = -(a(1, 1) * a(3, 2) - a(1, 2) * a(3, 1));
  const double c31 = a(1, 2) * a(2, 3) - a(1, 3) * a(2, 2);
  const double c32 = -(a(1, 1) * a(2, 3) - a(1, 3) * a(2, 1));
  const double c33 = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
  // ainv = adj(a) / det, adj(a)(i, j) = c(j, i).
  ainv(1, 1) = c11 / det;
  ainv(1, 2) = c21 / det;
  ainv(1, 3) = c31 / det;
  ainv(2, 1) = c12 / det;
  ainv(2, 2) = c22 / det;
  ainv(2, 3) = c32 / det;
  ainv(3, 1) = c13 / det;
  ainv(3, 2) = c23 / det;
  ainv(3, 3) = c33 / det;
  ierr = 0;
}

} // namespace kor
