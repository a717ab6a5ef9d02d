// kor_shell_finite_tangent: the Gauss-point arithmetic of the
// finite-rotation S4 shell.
//
// At one point with strain gradient B (8 x 24), strain Hessians H_k (24 x 24,
// k = 1..8, unsymmetric in their rotation blocks), section matrix D (8 x 8)
// and resultant r (8):
//   force   weight B^T r
//   tangent weight (B^T (D B) + sum_k r_k H_k), not symmetrised.
// D holds dmem in rows and columns 1-3, dcpl in rows 1-3 / columns 4-6, its
// transpose in rows 4-6 / columns 1-3, dben in 4-6, dshr in 7-8.
//
// Under the membrane-locking control the membrane rows (strain, B and H_1..3)
// of every point are replaced by those of the element centre. No state;
// nothing allocates.
#pragma once

#include "element/kor_shell_finite_kinematics.hpp"
#include "element/kor_shell_section.hpp"

namespace kor {

using shell4_dgen = shell_matrix<shell4_nstrain, shell4_nstrain>;
using shell4_matrix = shell_matrix<shell4_ndof, shell4_ndof>;

// Strain, gradient and Hessians at the element centre, whose membrane rows
// stand in for those of every point under the membrane-locking control.
struct shell4_membrane_centre {
  double strain[shell4_nstrain];
  shell4_bmat bmat;
  shell4_hess hess;
};

// D from the four section blocks.
void shell4_finite_section_matrix(const shell_matrix3& dmem, const shell_matrix3& dcpl,
                                  const shell_matrix3& dben, const shell_matrix2& dshr,
                                  shell4_dgen& dgen);

// r (8) = (force_mem (3), force_ben (3), force_shr (2)).
void shell4_finite_resultant_vec(const double* force_mem, const double* force_ben,
                                 const double* force_shr, double* resultant);

// Membrane strain (rows 1-3 of strain and bmat, and hess blocks 1-3 when hess
// is given) replaced by the centre's.
void shell4_finite_use_centre_membrane(const shell4_membrane_centre& centre, double* strain,
                                       shell4_bmat& bmat, shell4_hess* hess);

// fint (24) = weight B^T r and ktan = weight (B^T (D B) + sum_k r_k H_k) from
// a point's own derivatives (after any centre replacement).
void shell4_finite_point_tangent(double weight, const shell4_dgen& dgen, const double* resultant,
                                 const shell4_bmat& bmat, const shell4_hess& hess, double* fint,
                                 shell4_matrix& ktan);

// The whole Gauss-point step: the kinematics at natural (3), then, when centre
// is given, its membrane rows, then fint and ktan as above; strain (8) and
// detj are the point's. The kinematics' failures pass through.
void shell4_finite_tangent_gp(const shell4_nodal& ref_xyz, const shell4_nodal& cur_xyz,
                              const shell4_nodal& ref_dir, const shell4_nodal& cur_dir,
                              const double* natural, double weight, const shell4_dgen& dgen,
                              const double* resultant, double* strain, double* fint,
                              shell4_matrix& ktan, double& detj, int& ierr,
                              const shell4_membrane_centre* centre = nullptr);

} // namespace kor
