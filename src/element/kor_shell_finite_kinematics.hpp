// kor_shell_finite_kinematics: strains of the finite-rotation S4 shell at one
// point of its parent square, with their first and second derivatives.
//
// Inputs, nodes in connectivity order (column a = node a): reference and
// current coordinates, reference and current nodal directors (3 x 4 each; the
// nodal directors need not be unit, only the interpolated one is normalised),
// and the natural point (r, s, t), t only passed to the shape functions.
//
// Unknowns, 24, node by node: 6(a-1) + 1..3 the displacements of node a along
// global x, y, z (the variables are the current coordinates), 6(a-1) + 4..6
// its rotations about global x, y, z, applied to the current director d_a.
// Derivatives are taken at the current configuration with a zero rotation
// increment: d_a changes by e_k x d_a along rotation k, and the second
// derivative at row i, column j is e_i x (e_j x d_a), the change of the
// first derivative when d_a turns about e_j. That block is not symmetric, so
// neither are the strain Hessians.
//
// Strains, 8, in the local frame of the reference surface at the point
// (e_1 = G_1 / |G_1|, e_2 the normalised part of G_2 orthogonal to e_1; it
// does not follow the deformation): membrane E11, E22, 2 E12 (the covariant
// membrane shear g_1 . g_2 - G_1 . G_2 taken at the element centre at every
// point, free of the parasitic shear of in-plane bending); bending K11,
// K22, 2 K12; transverse shear along e_1, e_2, interpolated by MITC from the
// edge midpoints (0,-1), (0,1), (-1,0), (1,0). The bending strains are
// s_beta d_,alpha . g_beta (symmetrised for the twist) less the same of the
// reference, s_beta = |g_beta| / |g_beta - (g_beta . d) d| the tilt factor:
// where the interpolated director leans off g_beta's normal (at the Gauss
// points of a bent element) d_,alpha . g_beta alone loses the cosine of the
// lean, and a strip under a tip moment would turn phi^2 / 6 too far per
// element turning phi; with the factor the error is of fourth order, and a
// director normal to g_beta (flat states, the reference) gives s = 1.
// All strains are measured from
// the reference configuration, so current = reference gives zero strains for
// a flat or a warped element. No thickness enters.
//
// Failures, all 2000 and tested against zero exactly: "S4 finite kinematics
// has zero area", "... has zero director" (at the point or a tying point),
// "... has zero tangent", "... tangent basis is singular", "... local
// transform is singular", "... director lies in the surface" (the tilt
// factor's director along g_beta); shape-function failures pass through.
//
// No state; nothing allocates. The differentiated evaluation keeps its
// records (about 60 of 601 reals) on the stack, some 0.4 MB. Evaluations for
// different points or elements may run at the same time.
#pragma once

#include "element/kor_shell_section.hpp"

namespace kor {

inline constexpr int shell4_ndof = 24;
inline constexpr int shell4_nstrain = 8;

// Nodal 3-vectors of the four nodes, column a = node a.
using shell4_nodal = shell_matrix<3, 4>;
// Covariant basis of the surface, column alpha = G_alpha (or g_alpha).
using shell4_cov = shell_matrix<3, 2>;
// bmat(k, i): derivative of strain k along unknown i.
using shell4_bmat = shell_matrix<shell4_nstrain, shell4_ndof>;

// hess(k, i, j): second derivative of strain k, row i, column j (the change
// of bmat(k, i) along unknown j). Each strain's 24 x 24 block is contiguous
// and column-major, so that a resultant-weighted sum runs over whole blocks.
struct shell4_hess {
  static constexpr int block = shell4_ndof * shell4_ndof;
  double a[shell4_nstrain * block];
  double& operator()(int k, int i, int j) { return a[(k - 1) * block + (j - 1) * 24 + (i - 1)]; }
  double operator()(int k, int i, int j) const {
    return a[(k - 1) * block + (j - 1) * 24 + (i - 1)];
  }
  const double* strain_block(int k) const { return a + (k - 1) * block; }
};

struct shell4_tying;

// The eight strains, bmat and hess at natural (3 reals) by second-order
// automatic differentiation; detj = |G_1 x G_2| of the reference surface. On
// failure strain (8 reals), bmat and hess are untouched; detj holds the area
// factor once it has been formed. tying, when given, holds the element's
// tying-point shears (shell4_finite_tying_at of the same arrays), shared by
// its points; the result is the same bit for bit.
void shell4_finite_derivs_at(const shell4_nodal& ref_xyz, const shell4_nodal& cur_xyz,
                             const shell4_nodal& ref_dir, const shell4_nodal& cur_dir,
                             const double* natural, double* strain, shell4_bmat& bmat,
                             shell4_hess& hess, double& detj, int& ierr,
                             const shell4_tying* tying = nullptr);

// The same kinematics on plain reals. ref_cov, cur_cov: covariant bases;
// metrics (11, 22, 12); strain_mem, strain_ben (3 each) and the shears (2
// each) in the local frame: shear_direct at the point itself, shear_mitc
// interpolated (equal to strains 7..8 of shell4_finite_derivs_at). Returns at
// the first failure; what was written so far stays.
void shell4_finite_kinematics_at(const shell4_nodal& ref_xyz, const shell4_nodal& cur_xyz,
                                 const shell4_nodal& ref_dir, const shell4_nodal& cur_dir,
                                 const double* natural, shell4_cov& ref_cov, shell4_cov& cur_cov,
                                 double* ref_metric, double* cur_metric, double* strain_mem,
                                 double* strain_ben, double* shear_direct, double* shear_mitc,
                                 double& detj, int& ierr);

// First derivatives of the eight local strains (MITC shear), column by column
// from hand-derived variations: an independent route to the bmat of
// shell4_finite_derivs_at. bmat is zeroed first.
void shell4_finite_bmat_at(const shell4_nodal& ref_xyz, const shell4_nodal& cur_xyz,
                           const shell4_nodal& ref_dir, const shell4_nodal& cur_dir,
                           const double* natural, shell4_bmat& bmat, double& detj, int& ierr);

// The eight strains (those of shell4_finite_derivs_at up to round-off) and
// bmat on the plain-real route, every field formed once: the internal force
// needs no Hessians. strain_floor, when given (8 reals), receives a bound of
// the strains' round-off: the unit round-off times the sizes of the
// products each strain is formed from, current and reference (the strains
// are differences of positions, so this does not shrink with the strain).
// On failure what was written so far stays.
void shell4_finite_strain_bmat_at(const shell4_nodal& ref_xyz, const shell4_nodal& cur_xyz,
                                  const shell4_nodal& ref_dir, const shell4_nodal& cur_dir,
                                  const double* natural, double* strain, shell4_bmat& bmat,
                                  double& detj, int& ierr, double* strain_floor = nullptr);
// MITC transverse shear (2 reals) in the local frame at natural.
void shell4_mitc_shear_at(const shell4_nodal& ref_xyz, const shell4_nodal& cur_xyz,
                          const shell4_nodal& ref_dir, const shell4_nodal& cur_dir,
                          const double* natural, double* shear_mitc, int& ierr);

} // namespace kor

// The differentiated scalar and its arithmetic: internal to this module,
// declared here for its tests only.
namespace kor::shell_finite_detail {

// A value with its gradient and full Hessian over the 24 unknowns: one fixed
// record of 601 reals, no heap. hess(i, j) is the derivative of grad(i)
// along x_j, both triangles held and not assumed symmetric.
struct ad_scalar {
  double val;
  double grad[shell4_ndof];
  double hess[shell4_ndof * shell4_ndof];
  double g(int i) const { return grad[i - 1]; }
  double h(int i, int j) const { return hess[(j - 1) * shell4_ndof + (i - 1)]; }
};
static_assert(sizeof(ad_scalar) == 601 * sizeof(double));

using ad_vec3 = ad_scalar[3];

ad_scalar ad_const(double value);
// The constant with grad(col) = 1 when 1 <= col <= 24; any other col leaves
// the constant.
ad_scalar ad_variable(double value, int col);

ad_scalar ad_add_aa(const ad_scalar& a, const ad_scalar& b);
ad_scalar ad_add_ar(const ad_scalar& a, double b);
ad_scalar ad_add_ra(double a, const ad_scalar& b);
ad_scalar ad_sub_aa(const ad_scalar& a, const ad_scalar& b);
ad_scalar ad_sub_ar(const ad_scalar& a, double b);
ad_scalar ad_sub_ra(double a, const ad_scalar& b);
// Product rule; only the cross term g(i) h(j) + g(j) h(i) is symmetric, an
// unsymmetric operand Hessian passes through as v K + w H.
ad_scalar ad_mul_aa(const ad_scalar& a, const ad_scalar& b);
ad_scalar ad_mul_ar(const ad_scalar& a, double b);
ad_scalar ad_mul_ra(double a, const ad_scalar& b);
// a times the inverse of b (no quotient rule of its own).
ad_scalar ad_div_aa(const ad_scalar& a, const ad_scalar& b);
ad_scalar ad_div_ar(const ad_scalar& a, double b);
ad_scalar ad_neg(const ad_scalar& a);
// No operand checks: a zero divisor or a non-positive root gives the
// arithmetic's infinities or NaN.
ad_scalar ad_inverse(const ad_scalar& a);
ad_scalar ad_sqrt(const ad_scalar& a);

// a(1) b(1) + a(2) b(2) + a(3) b(3), from 0 in that order.
ad_scalar ad_dot3(const ad_vec3& a, const ad_vec3& b);
// Derivative of the unit vector u = r / |r| from the derivative r' of r:
// (r' - (u . r') u) / length, per component.
void ad_normalized_derivative(const ad_vec3& unit_dir, const ad_vec3& raw_deriv,
                              const ad_scalar& length, ad_vec3& unit_deriv);

// Euclidean length of 3 reals, the sum of squares clamped below at 0.
double norm3(const double* a);

// The 24 variables of one evaluation, node a = 0..3, component i = 0..2:
// x[a][i] the current coordinate, variable 6a + i + 1; d[a][i] the current
// director, which turns with the rotations 6a + 4..6 (first derivative
// e_k x d_a, second e_i x (e_j x d_a) at row 6a + 3 + i, column 6a + 3 + j).
struct ad_nodes {
  ad_vec3 x[4];
  ad_vec3 d[4];
};
void shell4_ad_init_vars(const shell4_nodal& cur_xyz, const shell4_nodal& cur_dir, ad_nodes& v);

} // namespace kor::shell_finite_detail

namespace kor {

// The differentiated covariant transverse shears of an element at its four
// tying points (q_1 at A, B; q_2 at C, D), for its points to share.
struct shell4_tying {
  shell_finite_detail::ad_scalar q[4];
};
void shell4_finite_tying_at(const shell4_nodal& ref_xyz, const shell4_nodal& cur_xyz,
                            const shell4_nodal& ref_dir, const shell4_nodal& cur_dir,
                            shell4_tying& tying, int& ierr);

} // namespace kor
