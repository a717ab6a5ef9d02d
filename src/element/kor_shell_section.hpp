// kor_shell_section: the section law of small-strain shells.
//
// Turns the section of a shell element into the matrices relating its
// generalized strains to its stress resultants, and updates the resultants and
// the stored state of one shell integration point.
//
// Generalized strains in the element's local frame, engineering shear:
//   strain_mem (e11, e22, g12), strain_ben (k11, k22, k12), strain_shr (g13, g23).
// Resultants per unit length in the same order:
//   force_mem (N11, N22, N12), force_ben (M11, M22, M12), force_shr (Q1, Q2),
// stored as the 8 rows of shell_resultant (N, M, Q).
// Section law: N = A e + B k, M = B^T e + D k, Q = S g, with the membrane A
// (dmem), coupling B (dcpl), bending D (dben) and shear S (dshr) matrices.
// Transverse shear carries the correction factor 5/6.
//
// Single material of thickness t: A = t C, B = 0, D = t^3/12 C, S = 5/6 G t I,
// C the plane-stress matrix of E and nu. Composite ("SHELL_COMPOSITE"): layers
// bottom to top from -T/2 (T the sum of the layer thicknesses), each adding
// C_j (z_top - z_bot), C_j (z_top^2 - z_bot^2)/2, C_j (z_top^3 - z_bot^3)/3 and
// 5/6 G_j t_j. coeff_mem is the largest |A11|, |A22|, |A33|.
//
// The module keeps no state: it reads the material, section and layer tables
// and the layer map of the integration-point state of kor::db, and writes only
// the point columns of that state and elem_status. Nothing allocates.
#pragma once

namespace kor {

// Small fixed-size matrix, 1-based, column-major.
template <int R, int C> struct shell_matrix {
  double a[R * C];
  double& operator()(int i, int j) { return a[(j - 1) * R + (i - 1)]; }
  double operator()(int i, int j) const { return a[(j - 1) * R + (i - 1)]; }
  void zero() {
    for (double& x : a)
      x = 0.0;
  }
};
using shell_matrix3 = shell_matrix<3, 3>;
using shell_matrix2 = shell_matrix<2, 2>;

// Transverse shear correction factor.
inline constexpr double shell_shear_factor = 0.8333333333333334;

// Elastic section of element elem: the material index it was built from (the
// bottom layer's for a composite), the thickness, coeff_mem and A, B, D, S.
void shell_section_stiffness(int elem, int& mat, double& thickness, double& coeff_mem,
                             shell_matrix3& dmem, shell_matrix3& dcpl, shell_matrix3& dben,
                             shell_matrix2& dshr, int& ierr);

// The same outputs in one place.
struct shell_elastic_section {
  int mat = 0;
  double thickness = 0.0;
  double coeff_mem = 0.0;
  shell_matrix3 dmem;
  shell_matrix3 dcpl;
  shell_matrix3 dben;
  shell_matrix2 dshr;
};
void shell_section_stiffness(int elem, shell_elastic_section& section, int& ierr);

// Section sec exists and is "SHELL_COMPOSITE".
bool shell_section_is_composite(int sec);

// Integration-point column gp owns at least one through-thickness layer point.
bool shell_section_has_layer_state(int gp);

// The section law; strains and forces are 3, 3, 2 reals.
void shell_section_resultants(const shell_matrix3& dmem, const shell_matrix3& dcpl,
                              const shell_matrix3& dben, const shell_matrix2& dshr,
                              const double* strain_mem, const double* strain_ben,
                              const double* strain_shr, double* force_mem, double* force_ben,
                              double* force_shr);

// Resultants of element elem at integration-point column gp for the given
// strains, with the update of that point's state. A point without layer
// points and an "ELASTIC" material stores its elastic state; a point with
// layer points integrates its layer stresses through the thickness, and when
// it has failed sets elem_status(elem) = 1 and returns zero resultants
// (status 0). gp < 1: the elastic resultants, nothing stored.
// work_difference, where given, receives what the layer points that flowed
// did beyond the trapezoid of their stresses, per unit area (0 for every
// other point): kor_point_work's difference of each, times its weight
// (times the transverse-shear factor on its xz and yz terms).
void shell_section_update_resultants(int elem, int gp, double dt, const double* strain_mem,
                                     const double* strain_ben, const double* strain_shr,
                                     double* force_mem, double* force_ben, double* force_shr,
                                     int& ierr, double* work_difference = nullptr);

// Section tangent of integration-point column gp from its through-thickness
// layer points: each point's 6 x 6 material tangent at its stored stress and
// state, with the zz direction condensed out (P = D - D(:,zz) D(zz,:) / D(zz,zz)
// on xx yy xy xz yz), adds A += w P(1:3,1:3), B += w z P(1:3,1:3),
// D += w z^2 P(1:3,1:3), S += 5/6 w P(4:5,4:5). The four matrices are zeroed
// first; coeff_mem = the largest |A_ii|. 9000 "shell layer state arrays are
// missing", "shell layer gp index is out of range", "shell layer state range is
// invalid"; 3000 "shell plane-stress tangent has zero normal stiffness"; and
// the errors of the material tangent.
void shell_section_layer_tangent(int gp, shell_matrix3& dmem, shell_matrix3& dcpl,
                                 shell_matrix3& dben, shell_matrix2& dshr, double& coeff_mem,
                                 int& ierr);

// Section tangent of element elem at integration-point column gp: the elastic
// section for gp < 1 and for a point without layer points whose material is
// not "J2"/"J2_JC" (any other model keeps its elastic section); the layered
// tangent above, coeff_mem included, for a point with layer points. A
// "J2"/"J2_JC" point without them: 9000 "plastic shell tangent requires
// through-thickness layer state". The errors of shell_section_stiffness and
// of the layered tangent pass through.
void shell_section_tangent_at(int elem, int gp, shell_matrix3& dmem, shell_matrix3& dcpl,
                              shell_matrix3& dben, shell_matrix2& dshr, double& coeff_mem,
                              int& ierr);

// The through-thickness integration of point gp (no failure handling): every
// layer point is updated under sigma_zz = 0 from its stored state, by a
// Newton iteration on its thickness strain (30 iterations; 3000 "shell
// plane-stress update did not converge", "shell plane-stress tangent has zero
// normal stiffness"). A layer point that its update marks failed ends the
// iteration there (sigma_zz set to 0), so that its point can delete the
// element. work_difference as above.
void shell_section_layer_resultants(int gp, double dt, const double* strain_mem,
                                    const double* strain_ben, const double* strain_shr,
                                    double* force_mem, double* force_ben, double* force_shr,
                                    int& ierr, double* work_difference = nullptr);

} // namespace kor
