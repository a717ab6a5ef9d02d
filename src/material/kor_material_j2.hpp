// kor_material_j2: the material-point stress update and tangent.
//
// Every stress of the program comes from material_update_small_strain_dt and
// every material tangent from material_tangent_small_strain. Both are pure:
// they read the material table of kor::db (by material row 1..n_material),
// the run controls named below and their arguments, and write only their
// outputs; they keep no state and allocate nothing, so concurrent calls on
// different points are safe.
//
// Vectors are caller-owned contiguous blocks, e.g. the columns of
// integration_point_state (&stress(1, gp), &statev(1, gp)):
//   stress  6 values xx yy zz xy xz yz (tensor components),
//   strain  6 values in the same order, engineering shear (2 x tensor),
//   spin    3 values w_xy w_xz w_yz of the skew part of the displacement gradient,
//   state  32 material slots (material_nstate): 1 eqps, 2 damage, 3 temperature,
//          4 failed flag (failed at 0.5 or more), 5-10 plastic strain,
//          11-16 stress-dependent elastic total strain, 17 Mises stress the
//          last J2 update that flowed started from, 20 eqps rate,
//          21 current yield stress, 22 plastic increment of the last update,
//          23-25 stress-dependent modulus, pressure and blend weight.
// Outputs may be the same blocks as the inputs (the update reads its inputs
// before it writes).
//
// Errors: code 3000 through error_set; the outputs are not to be used then.
#pragma once

#include <string_view>

#include "mesh/kor_database_lookup.hpp"

#include "base/kor_limits.hpp"

namespace kor {

inline constexpr int material_nstate = 32;

// The Mises stress a J2 update that flowed started from.
inline constexpr int j2_start_mises_state = 17;
// The flow stress a J2 update that flowed ended on.
inline constexpr int j2_yield_state = 21;

// Slots of the stress-dependent elastic model.
inline constexpr int sde_eps_start = 11;
inline constexpr int sde_eps_end = 16;
inline constexpr int sde_modulus_state = 23;
inline constexpr int sde_pressure_state = 24;
inline constexpr int sde_blend_state = 25;

// Smallest positive normalised double, the zero test of the material code.
inline constexpr double material_tiny = smallest_normal;

// 6 x 6 material tangent d(i, j), 1-based, column-major: row i the stress
// component, column j the strain component (engineering shear).
struct material_matrix6 {
  double a[36];
  double& operator()(int i, int j) { return a[(j - 1) * 6 + (i - 1)]; }
  double operator()(int i, int j) const { return a[(j - 1) * 6 + (i - 1)]; }
};

// True when a stored model code equals code, trailing blanks ignored.
bool material_code_is(std::string_view stored, std::string_view code);

// ---- Dispatch --------------------------------------------------------------

// The material follows a plastic model (J2, J2_JC or Mohr-Coulomb).
bool material_is_plastic(int mat);
bool material_model_is_plastic(material_model_code code);
// Whether a material of the model is plastic.
bool materials_any_plastic();
// One WARNING for each material whose points have passed the last row of its
// plastic curve since the model was read and that the run has not yet named;
// serial code calls it after a pass of material updates.
void material_report_curve_ends();
// The model is replaced by the linear elastic law of the material's
// *ELASTIC constants while control.linear_material_response is set: the
// plastic models and the stress-dependent elastic one.
bool material_model_takes_linear_law(material_model_code code);

// New stress and state of a point for the strain increment deps over dt
// (dt <= 0: no strain rate). With spin_inc the old stress is first rotated by
// the Jaumann increment. Then the model of the material runs (the linear
// elastic law instead for the models material_model_takes_linear_law names)
// and, after a successful model update, the failure step.
void material_update_small_strain_dt(int mat, double dt, const double* deps,
                                     const double* state_old, const double* stress_old,
                                     double* stress_new, double* state_new, int& ierr,
                                     const double* spin_inc = nullptr);

// The models a point update dispatches on, resolved from the stored names
// once for all points of an element instead of at every point.
enum material_failure_code : int { mat_failure_none = 0, mat_failure_eqps, mat_failure_jc };
struct material_point_codes {
  material_model_code model = mat_model_other;
  material_failure_code failure = mat_failure_none;
};
material_point_codes material_codes_of(int mat);
// material_update_small_strain_dt with the codes of material_codes_of(mat).
void material_update_small_strain_codes(int mat, const material_point_codes& codes, double dt,
                                        const double* deps, const double* state_old,
                                        const double* stress_old, double* stress_new,
                                        double* state_new, int& ierr,
                                        const double* spin_inc = nullptr);

// stress_obj = stress_old + W S - S W (W the skew matrix of spin_inc).
void apply_jaumann_increment(const double* stress_old, const double* spin_inc, double* stress_obj);

// ---- Linear elasticity -----------------------------------------------------

void material_update_elastic(int mat, const double* deps, const double* state_old,
                             const double* stress_old, double* stress_new, double* state_new,
                             int& ierr);
void elastic_stress_increment(int mat, const double* deps, double* dsig, int& ierr);
// sig_i = 2G eps_i + lambda tr(eps) (i = 1..3), sig_i = G eps_i (i = 4..6).
void isotropic_stress_from_strain(double young, double poisson, const double* eps_in, double* sig,
                                  int& ierr);
void shear_modulus(int mat, double& shear, int& ierr);
// The plastic strain of an update from stress_from to stress_new over deps:
// deps - C^-1 (stress_new - stress_from), C the material's isotropic
// elastic law, engineering shear. Not checked: the material's moduli have
// made the update.
void plastic_strain_increment(int mat, const double* stress_from, const double* stress_new,
                              const double* deps, double* deps_p);

// Scalar helpers: Mises stress of a deviator, mean stress (tension positive),
// deviator.
double mises_stress(const double* s);
double hydrostatic_stress(const double* s);
void deviatoric_stress(const double* s, double* dev);

// ---- J2 plasticity ("J2" tabulated, "J2_JC" Johnson-Cook) -----------------

// Radial return with a Newton iteration on the plastic multiplier.
void material_update_j2(int mat, double dt, const double* deps, const double* state_old,
                        const double* stress_old, double* stress_new, double* state_new, int& ierr);
void yield_curve_for_step(int mat, double eqps, double dgamma, double dt, const double* state_old,
                          double& yield_stress, double& hardening, int& ierr);
void yield_curve(int mat, double eqps, double& yield_stress, double& hardening, int& ierr);
void yield_curve_johnson_cook(int mat, double eqps, double dgamma, double dt,
                              const double* state_old, double& yield_stress, double& hardening,
                              int& ierr);
double johnson_cook_temperature_factor(int mat, double temp);
double material_reference_temperature(int mat);
void update_j2_plastic_state(int mat, double dt, const double* state_old, const double* dev_trial,
                             double seq_trial, double yield_stress, double dgamma,
                             double* state_new);
void apply_adiabatic_temperature(int mat, double yield_stress, double dgamma, double* state_new);

// ---- Failure ("EQPS", "JOHNSON_COOK") ---------------------------------------

// Raises damage (slot 2) and the failed flag (slot 4) of state_new; never fails.
void material_apply_failure(int mat, const double* stress_new, double* state_new, int& ierr);
// The same with the failure model's code.
void material_apply_failure_code(int mat, material_failure_code failure, const double* stress_new,
                                 double* state_new);
double jc_failure_strain(int mat, const double* stress, const double* state);
double jc_damage_temperature_star(int mat, double temp);

// ---- Stress-dependent elasticity --------------------------------------------

void stress_dependent_modulus(int mat, double pressure, double& young, double& blend, int& ierr);
void material_update_sde(int mat, const double* deps, const double* state_old,
                         const double* stress_old, double* stress_new, double* state_new,
                         int& ierr);
void stress_dependent_tangent_matrix(int mat, const double* stress_cur, const double* state_cur,
                                     material_matrix6& dmat, int& ierr);

// The Mohr-Coulomb update (material_update_mc) and tangent are in
// kor_material_mc_driver and kor_material_mohr_coulomb.

// ---- Tangent -------------------------------------------------------------------

// Tangent at the stored state: elastic, also after an elastic update; zero
// for a failed point; after a J2 plastic update the consistent tangent of that
// update's return (slot 22 its plastic increment), and for a yielded
// hardening J2 point that a step without flow left on its yield surface the
// continuum tangent; the model's own for stress-dependent elastic and
// Mohr-Coulomb. While control.tangent_repeats_last_step is set, a J2 point
// whose last update flowed answers with the consistent tangent of that
// update's strain increment taken again from the point after it, in its
// flow direction (slot 17 the start the update rose from): for a point that
// reached the yield surface during the update the whole of the next equal
// step flows, and its tangent is the softer one. While
// control.tangent_elastic_material is set, a J2 or Mohr-Coulomb point that
// has not failed answers with its elastic tangent.
void material_tangent_small_strain(int mat, const double* stress_cur, const double* state_cur,
                                   material_matrix6& dmat, int& ierr);
// The same with the J2 continuum tangent De - (De n)(De n)^T / (n . De n + H)
// after a plastic update: the slope of a further infinitesimal step from the
// stored state. The shell plane-stress iteration keeps it as its slope, so
// the explicit shell results stay as they were.
void material_tangent_continuum(int mat, const double* stress_cur, const double* state_cur,
                                material_matrix6& dmat, int& ierr);
// How the stress after an update follows a change of the stress it started
// from, for a J2 point whose last update flowed (slot 22 above tiny, not
// failed): the radial return depends on that stress only through its trial
// stress, so p = dmat De^-1 with dmat the point's consistent tangent. Returns
// false, and leaves p alone, for every other point.
bool j2_flow_stress_sensitivity(int mat, const double* state_cur, const material_matrix6& dmat,
                                material_matrix6& p);
void elastic_tangent_matrix(int mat, material_matrix6& dmat, int& ierr);
void isotropic_tangent_from_modulus(double young, double poisson, material_matrix6& dmat,
                                    int& ierr);

} // namespace kor
