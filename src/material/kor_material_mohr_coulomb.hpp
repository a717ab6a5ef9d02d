// kor_material_mohr_coulomb: the Mohr-Coulomb material point ("MOHR_COULOMB")
// with tension cut-off, dilation angle, residual floors and strength reduction.
//
// Update: elastic predictor, then, when the trial stress violates a criterion,
// a return in principal-stress space. Principal stresses are ordered
// s1 >= s2 >= s3, tension positive; with Kp = (1 + sin phi) / (1 - sin phi)
// and b = 2 c sqrt(Kp) the criteria are
//   shear    f_s = Kp s1 - s3 - b   (compression positive: a1 = Kp a3 + b),
//   tension  f_t = s1 - t.
// The return, in the principal axes of the trial stress, goes to the plane,
// edge or corner of the shear planes and the cut-off planes s_i = t that the
// flows reach from the trial (shear flow with Kpsi of the dilation angle in
// place of Kp, cut-off flow along its normal), whichever criterion the trial
// broke. The tangent is the exact derivative of that return, retraced from
// the trial stress kept in the state.
//
// Vectors are raw arrays owned by the caller: stress and strain 6 components
// xx yy zz xy xz yz (strain with engineering shear), material state 32 slots
// (slot k at index k - 1), tangents 6 x 6 column-major (dmat(i, j) at index
// (j - 1) * 6 + (i - 1), row = stress, column = strain). Outputs may alias
// inputs. The procedures read kor::db.material_table and write only their
// outputs: no module state, no allocation, safe to call concurrently on
// different points.
#pragma once

#include "base/kor_limits.hpp"

namespace kor {

// Smallest positive normalised double: the guard of every division here.
inline constexpr double mc_tiny = smallest_normal;

// Branches of an update.
inline constexpr int mc_branch_elastic = 0;
inline constexpr int mc_branch_shear = 1;
inline constexpr int mc_branch_tension = 2;
inline constexpr int mc_branch_mixed = 3;

// State slots written by the Mohr-Coulomb update (1-based).
inline constexpr int mc_state_branch = 11;
inline constexpr int mc_state_shear_f = 12;
inline constexpr int mc_state_tension_f = 13;
inline constexpr int mc_state_reduction = 26;
// Slots of the trial stress of the last plastic update (xx yy zz in 17-19,
// xy xz yz in 23-25), from which the tangent retraces the return taken.
inline constexpr int mc_state_trial_slots[6] = {17, 18, 19, 23, 24, 25};
inline constexpr int mc_state_substeps = 27;
inline constexpr int mc_state_requested_steps = 28;
inline constexpr int mc_state_driver_status = 29;
inline constexpr int mc_state_branch_mask = 30;
inline constexpr int mc_state_max_yield = 31;
inline constexpr int mc_state_max_plastic_step = 32;

// Strain perturbation of the numerical tangent.
inline constexpr double mc_tangent_strain_eps = 1e-7;

// 3-vector and 3 x 3 matrix of the principal-stress solve, indexed from 1.
struct mc_vec3 {
  double v[3] = {0.0, 0.0, 0.0};
  double& operator()(int i) { return v[i - 1]; }
  double operator()(int i) const { return v[i - 1]; }
};
struct mc_mat3 {
  double a[9] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}; // column-major
  double& operator()(int i, int j) { return a[(j - 1) * 3 + (i - 1)]; }
  double operator()(int i, int j) const { return a[(j - 1) * 3 + (i - 1)]; }
};

// Single step: trial = stress_old + De deps, return when a criterion is
// violated. Writes slots 11-13, 20-22 and 26, slots 27-32 as one substep; a
// return adds the plastic strain C (trial - new) to slots 5-10 and its tensor
// norm m (half the engineering shears) to slot 1, with slot 22 = m and slot
// 20 = m / dt (0 for dt <= 0), and keeps its trial stress in
// mc_state_trial_slots. Every other slot keeps its old value.
void material_mc_update_dt(int mat, double dt, const double* deps, const double* state_old,
                           const double* stress_old, double* stress_new, double* state_new,
                           int& ierr);

// Tangent at the stored state: elastic when slot 11 is 0 or slot 22 <= tiny,
// otherwise the consistent tangent of the return the last update took from
// its trial stress (slots mc_state_trial_slots); stress_cur is not needed
// for it. Not symmetric in general.
void material_mc_tangent(int mat, const double* stress_cur, const double* state_cur, double* dmat,
                         int& ierr);

// Effective (reduced, floored) parameters: F = max(1, reduction);
// phi = max(res_phi, atan(tan(phi) / F)), c = max(res_c, c / F),
// psi = max(res_psi, atan(tan(psi) / F)), t = tension / F.
void material_mc_params(int mat, double& phi, double& cohesion, double& dilation, double& tension,
                        int& ierr);

// Principal stresses s1 >= s2 >= s3 of a stress vector and their unit
// eigenvectors (column k of vectors belongs to principal(k)). Never fails.
void material_mc_principal(const double* stress, mc_vec3& principal, mc_mat3& vectors, int& ierr);

// f_s, f_t of a stress and its branch: 0 both <= tol, 1 shear only, 2 tension
// (alone), 3 both; tol = 1e-10 max(1, |b|, |t|).
void material_mc_yield_values(int mat, const double* stress, double& shear_f, double& tension_f,
                              int& branch, int& ierr);

// Returns of a stress (outputs may alias the input): over the shear features,
// the cut-off features, or both.
void return_shear(int mat, const double* stress_in, double* stress_out, int& ierr);
void return_tension(int mat, const double* stress_in, double* stress_out, int& ierr);
void project_mc_plane(int mat, const double* stress_in, double* stress_out, int& ierr);
// branch 0 copy, 1 shear, 2 tension, 3 both; else fails.
void active_set_return(int mat, int branch, const double* stress_in, double* stress_out, int& ierr);

// Column j = (return(stress_ref + De e_j eps) - return(stress_ref)) / eps.
void active_set_algorithmic_tangent(int mat, const double* stress_ref, int branch, double* dmat,
                                    int& ierr);
// Zeroes entries below 1e-10 max(1, largest |entry|).
void clean_tangent_noise(double* dmat);

// Isotropic elasticity of the material: lambda = E nu / ((1 - 2 nu)(1 + nu)),
// G = E / (2 (1 + nu)), K = lambda + 2 G / 3.
void lame_params(int mat, double& lambda, double& shear, int& ierr);
void bulk_shear(int mat, double& bulk, double& shear, int& ierr);
void elastic_increment(int mat, const double* deps, double* dsig, int& ierr);
void elastic_tangent(int mat, double* dmat, int& ierr);
// Compliance: engineering shear strains; nu is not checked.
void elastic_strain_from_stress(int mat, const double* stress, double* strain, int& ierr);

// Principal-stress helpers.
void stress_to_tensor(const double* stress, mc_mat3& a);
// Cyclic Jacobi rotations (largest off-diagonal pivot, at most 60) on a; on
// return values = diagonal of a, vectors = accumulated rotations.
void jacobi_sym(mc_mat3& a, mc_vec3& values, mc_mat3& vectors, int& ierr);
// Descending order by exchanges; equal values keep their order.
void sort_principal_desc(mc_vec3& values, mc_mat3& vectors);
// stress = sum_k s_k e_k e_k^T as a vector.
void principal_to_stress(const mc_vec3& principal, const mc_mat3& vectors, double* stress);

// Drucker-Prager cone matching the compressive meridian of angle a:
// alpha = 6 sin a / (3 - sin a), k = 6 c cos a / (3 - sin a).
void dp_slopes(double angle, double cohesion, double& alpha, double& k);
// 1, 2, 4, 8 for branches 0..3; 0 otherwise.
int mc_branch_bit(int branch);
// Slots 27-32 of one step: 1, 1, 0, branch bit, max(0, f_s, f_t), max(0, plastic_mag).
void set_single_step_diag(double* state_new, int branch, double shear_f, double tension_f,
                          double plastic_mag);

} // namespace kor
