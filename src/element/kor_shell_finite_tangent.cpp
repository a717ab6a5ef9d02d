/*
 * Builds a shell's eight-component section matrix and resultant, and from them one Gauss point's
 * internal force and tangent. The point step computes strain, gradient and Hessians, optionally
 * overwrites their membrane rows with the centre's, and only then forms force and tangent, so both
 * rest on the same strain field. The resultant comes in ready from the caller. Force and tangent
 * are overwritten, not accumulated, so summing over points is left to the caller.
 */
#include "element/kor_shell_finite_tangent.hpp"

namespace kor {

void shell4_finite_section_matrix(const shell_matrix3& dmem, const shell_matrix3& dcpl,
                                  const shell_matrix3& dben, const shell_matrix2& dshr,
                                  shell4_dgen& dgen) {
  // Nothing below couples shear to membrane or bending, so those entries keep this zero.
  dgen.zero();
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      dgen(i, j) = dmem(i, j);
      dgen(i, 3 + j) = dcpl(i, j);
      // Swapping the indices of dcpl makes the two coupling blocks transposes of each other:
      // dcpl(2,1) lands in both dgen(2,4) and dgen(4,2).
      dgen(3 + i, j) = dcpl(j, i);
      dgen(3 + i, 3 + j) = dben(i, j);
    }
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 2; ++i)
      dgen(6 + i, 6 + j) = dshr(i, j);
}

void shell4_finite_resultant_vec(const double* force_mem, const double* force_ben,
                                 const double* force_shr, double* resultant) {
  for (int i = 0; i < 3; ++i) {
    resultant[i] = force_mem[i];
    resultant[3 + i] = force_ben[i];
  }
  resultant[6] = force_shr[0];
  resultant[7] = force_shr[1];
}

void shell4_finite_use_centre_membrane(const shell4_membrane_centre& centre, double* strain,
                                       shell4_bmat& bmat, shell4_hess* hess) {
  for (int k = 1; k <= 3; ++k) {
    strain[k - 1] = centre.strain[k - 1];
    for (int i = 1; i <= shell4_ndof; ++i)
      bmat(k, i) = centre.bmat(k, i);
  }
  if (hess == nullptr) return;
  // The membrane blocks lie first in the storage, so one flat run covers all three and leaves the
  // bending and shear Hessians alone.
  for (int m = 0; m < 3 * shell4_hess::block; ++m)
    hess->a[m] = centre.hess.a[m];
}

void shell4_finite_point_tangent(double weight, const shell4_dgen& dgen, const double* resultant,
                                 const shell4_bmat& bmat, const shell4_hess& hess, double* fint,
                                 shell4_matrix& ktan) {
  for (int i = 1; i <= shell4_ndof; ++i) {
    double s = 0.0;
    for (int k = 1; k <= shell4_nstrain; ++k)
      s += bmat(k, i) * resultant[k - 1];
    fint[i - 1] = weight * s;
  }
  // Forming D B once takes 8 x 8 x 24 = 1536 products and B^T (D B) another 24 x 24 x 8 = 4608,
  // against 36864 pairs of terms in a direct fourfold loop.
  shell4_bmat db;
  for (int j = 1; j <= shell4_ndof; ++j)
    for (int k = 1; k <= shell4_nstrain; ++k) {
      double s = 0.0;
      for (int l = 1; l <= shell4_nstrain; ++l)
        s += dgen(k, l) * bmat(l, j);
      db(k, j) = s;
    }
  for (int j = 1; j <= shell4_ndof; ++j)
    for (int i = 1; i <= shell4_ndof; ++i) {
      double s = 0.0;
      for (int k = 1; k <= shell4_nstrain; ++k)
        s += bmat(k, i) * db(k, j);
      // Assigns rather than adds, so it has to run before the geometric part is accumulated.
      ktan(i, j) = weight * s;
    }
  // The geometric part, strain by strain over whole Hessian blocks (same
  // column-major layout as ktan).
  for (int k = 1; k <= shell4_nstrain; ++k) {
    const double rk = weight * resultant[k - 1];
    const double* h = hess.strain_block(k);
    for (int m = 0; m < shell4_hess::block; ++m)
      ktan.a[m] += rk * h[m];
  }
}

void shell4_finite_tangent_gp(const shell4_nodal& ref_xyz, const shell4_nodal& cur_xyz,
                              const shell4_nodal& ref_dir, const shell4_nodal& cur_dir,
                              const double* natural, double weight, const shell4_dgen& dgen,
                              const double* resultant, double* strain, double* fint,
                              shell4_matrix& ktan, double& detj, int& ierr,
                              const shell4_membrane_centre* centre) {
  shell4_bmat bmat;
  shell4_hess hess;
  shell4_finite_derivs_at(ref_xyz, cur_xyz, ref_dir, cur_dir, natural, strain, bmat, hess, detj,
                          ierr);
  // A kinematics failure leaves fint and ktan as passed.
  if (ierr != 0) return;
  if (centre != nullptr) shell4_finite_use_centre_membrane(*centre, strain, bmat, &hess);
  shell4_finite_point_tangent(weight, dgen, resultant, bmat, hess, fint, ktan);
  ierr = 0;
}

} // namespace kor
