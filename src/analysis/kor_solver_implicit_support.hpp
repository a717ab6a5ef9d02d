// kor_solver_implicit_support: the small operations every implicit analysis is
// put together from: the element stiffness assembled into a compressed-row
// matrix, the lumped-mass diagonal, a product with a saved copy of the matrix
// values, the external force vector of a nonlinear iteration, the zeroing of
// prescribed residual rows and of fixed right-hand side entries, and the
// clearing of the dynamic vectors after a static solve; the residual of a
// nonlinear static iteration with the convergence record it keeps in the run
// controls; the stage trace file; the Newton correction solve and the chain
// of linear solvers every nonlinear iteration solves through; the trust
// region and the increment sizing rules of nonlinear statics.
//
// No state: every work array belongs to one call; the convergence record,
// the trust radius and the linear-solver settings live in the run controls. The matrix pattern is
// the caller's (assembly_build_csr_pattern); these operations only add into stored entries or read
// them. Reads and writes the global vectors of kor::db. Every operation that can fail stops at its
// first failing call and passes the status on; what it added before stays added.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/kor_array.hpp"
#include "base/kor_scoped_value.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "linalg/kor_sparse_csr_diagnostics.hpp"

namespace kor {

// kmat += sum over active elements (elem_status 0), in element order, of
// their element_linear_stiffness matrices; kmat's values are not cleared
// first. 4000 "failed to allocate implicit element stiffness workspace";
// the errors of element_linear_stiffness and assembly_add_element_matrix.
void assemble_linear_stiffness(csr_matrix& kmat, int& ierr);

// kmat(i, i) += scale mass_diag(i), i = 1..ndof, zero masses included.
// 9000 "mass vector is not allocated"; a diagonal missing from the pattern
// ends with the error of csr_add_value.
void add_lumped_mass_diagonal(csr_matrix& kmat, double scale, int& ierr);

// y = A x, with the pattern of kmat and the entries values (a copy of kmat's
// values taken before they were overwritten, e.g. by a Dirichlet
// elimination); each row summed from 0 in the order of its columns.
// 4000 "saved CSR value size mismatch" (values not nnz long), "saved CSR
// matvec vector size mismatch" (x not ncol or y not nrow long).
void csr_saved_matvec(const csr_matrix& kmat, const array1<double>& values, const array1<double>& x,
                      array1<double>& y, int& ierr);

// The external force of a nonlinear iteration at time: the prescribed loads
// (fext rewritten), the spring and constraint forces added to fext, the
// contact forces recomputed into fcontact; then external = fext + fsph +
// fcontact, each where allocated. 4000 "nonlinear external vector size is
// inconsistent with ndof"; the errors of the force routines.
void assemble_nonlinear_external(double time, array1<double>& external, int& ierr);

// target += fext + fsph + fcontact, in this order, each where allocated and
// over the entries both vectors have.
void add_applied_force_vectors(array1<double>& target);

// residual(eq) = 0 at every equation that a boundary item names (whatever its
// value or amplitude). 4000 "nonlinear residual size is inconsistent with
// ndof"; the target errors of zero_residual_target (1000).
void zero_prescribed_residual(array1<double>& residual, int& ierr);

// rhs(i) = 0 where fixed(i) is set, for i up to the shorter length.
void zero_fixed_rhs(array1<double>& rhs, const array1<std::uint8_t>& fixed);

// v, a and vhalf set to zero, each where allocated.
void clear_implicit_dynamic_vectors();

// Linear analyses (linear statics, linear Newmark, buckling and its
// preload) take every element in the reference configuration: while one of
// these lives, a finite-rotation shell request is set aside, so an S4 enters
// with its small-rotation stiffness and force (the finite form's tangent
// depends on the displacements, which a linear analysis must not follow),
// and the solids' matrices leave out the tangent of the stress rotation.
// Both are put back when it ends; scopes nest.
class reference_configuration_scope {
public:
  reference_configuration_scope();

private:
  scoped_value<bool> finite_rotation_requested_;
  scoped_value<bool> rotation_tangent_;
};

// ---- Nonlinear external tangent ------------------------------------------------------

// Adds, in order, stopping at the first failure: the follower-pressure
// tangent at time, the spring and dashpot tangent, the constraint tangent
// and the contact tangent (damping parts times velocity_scale).
void apply_nl_external_tangent(csr_matrix& kmat, double time, double velocity_scale, int& ierr);

// ---- Residual and convergence record -------------------------------------------------

// Euclidean norm of all entries, summed in index order.
double nl_vector_norm(const array1<double>& v);

// The residual test of nonlinear statics and Newmark: res_norm at most tol
// times ref_norm, the largest of the forces in play. Only a model where
// every force is zero (ref_norm not above the smallest normal) is judged
// absolutely, against round-off of that size: the units of a model never
// decide whether it converges.
bool nl_residual_converged(double res_norm, double ref_norm, double tol);

// The one escape from it: a correction that can no longer move u (its
// largest entry within nl_roundoff_ulps units in the last place of u's
// largest entry) leaves u in equilibrium as closely as u can be stored, and
// the iteration stands converged whatever the residual it leaves. A body
// far from its start (a falling block) carries stiffness x round-off of u
// as its residual, which no force in play need exceed.
inline constexpr double nl_roundoff_ulps = 16.0;
bool nl_correction_at_roundoff(const array1<double>& du, const array1<double>& u);
bool nl_converged_at_roundoff(bool correction_at_roundoff, double res_norm);

// The other escape, the residual's round-off floor: a model whose forces are
// formed from positions (the finite S4's strains) keeps a residual of their
// round-off however small the load, which a test relative to the forces in
// play cannot see through. The floor is the sum, equation by equation, of
// what each source of force bounds its own round-off by from the sizes of
// the terms it forms (nl_residual_floor in the source lists the sources).
// The test passes when Newton has stopped gaining (the residual fell less
// than a thousandfold from previous_res_norm, the norm the last iteration
// started from; a negative one, the first iteration, never passes) and what
// the residual leaves beyond nl_floor_multiple x the floor, equation by
// equation, is within tol of the forces in play: every equation is either
// balanced to round-off or judged as before. The bound adds the magnitudes
// of all terms, and the round-off a stalled residual keeps stays well inside
// it (a tenth to a third of it in the finite S4's strips); 16 x leaves room
// for a worse case. The bound may exceed the round-off Newton can still get
// under, so an iterate that is still converging (by more than a thousandfold
// an iteration, as Newton does near its answer) is never taken for one
// stopped at its floor.
inline constexpr double nl_floor_multiple = 16.0;
inline constexpr double nl_floor_stall_ratio = 1e-3;
bool nl_residual_within_floor(const array1<double>& residual, double res_norm,
                              double previous_res_norm, double ref_norm, double tol);

// The floor's norm over the free equations (those residual does not hold at
// exactly 0), 0 without a source of one; and whether a residual stopped at
// the floor: it has stopped falling as above and what it leaves beyond
// nl_floor_stall_multiple x the floor, equation by equation, is within tol
// of the forces in play, so that only round-off keeps it from passing and no
// iteration of any increment size takes it further. The loops ask this of
// every iterate they evaluate, and a failed increment whose last one stopped
// there says so (nl_floor_failure_text): a cutback is no remedy for it.
inline constexpr double nl_floor_stall_multiple = 1024.0;
double nl_residual_floor_norm(const array1<double>& residual);
bool nl_residual_at_floor(const array1<double>& residual, double res_norm,
                          double previous_res_norm, double ref_norm, double tol);
// ": the residual stopped at the round-off floor (residual R, floor F)",
// for the end of a non-convergence message; records the stall for
// nl_last_failure_at_floor, cleared by the begin operations below.
std::string nl_floor_failure_text(double res_norm, double floor_norm);
bool nl_last_failure_at_floor();

// Dot product of two vectors of one length, summed in index order.
double nl_vector_dot(const array1<double>& x, const array1<double>& y);

// Whether a line-search trial is taken. s0 and s are the residual along the
// correction, du . R, before the step and at the trial (the slope of the
// energy along du, falling while s > 0). Taken when the residual norm fell
// to accept_ratio x the norm before the step; or when s fell to a fraction
// 0.8 of |s0| (most of the way to the energy's minimum along du); or, for the
// full step of a descent direction (s0 > 0), when s is still positive: the
// energy falls all the way along du, so no shorter step goes further, even
// where the norm rises on the way (a finite rotation's membrane residual).
// A trial whose norm is not finite is never taken.
bool line_search_takes(bool full_step, double trial_norm, double current_norm, double accept_ratio,
                       double s0, double s);

// The residual of static_eval_residual and its two norms, without touching
// the convergence record: also the trial evaluation of the line search.
void static_residual_norms(double target_time, double dt_inc, array1<double>& residual,
                           array1<double>& external, double& res_norm, double& ref_norm, int& ierr);

// fint for the current u (dt_inc to the material updates, the trial point
// state updated), external at target_time (assemble_nonlinear_external),
// residual = external - fint with prescribed rows zeroed, res_norm its 2-norm,
// ref_norm = the largest of |external|, |fint| and |reactions| (fint -
// external on the prescribed rows), each over all its entries, with no
// floor; then update_convergence_metrics. residual and external have ndof
// entries: 4000 "nonlinear residual size is inconsistent with ndof"; the
// errors of the force routines, after which the record is unchanged.
void static_eval_residual(double target_time, double dt_inc, array1<double>& residual,
                          array1<double>& external, double& res_norm, double& ref_norm, int& ierr);

// Relative norm (res/ref, or res when ref is not above the smallest normal),
// then contact_update_convergence_gap (the largest non-NaN contact gap
// residual, 0 without pairs, with an empty or all-NaN array; the combined
// norm, the largest of relative, correction and gap norms) and the residual
// breakdown.
void update_convergence_metrics(double res_norm, double ref_norm);

// Status failed with failure_code; the reason derived: 10 when failure_code
// is 1 right after a failed linear solve, else the reason of the code.
void mark_convergence_failure(int failure_code);
// The same with the reason given (any value, 0 included).
void mark_convergence_failure(int failure_code, int reason_id);
void mark_convergence_success();

// Adopts an accepted line-search trial: res_norm, ref_norm = the trial's.
void record_line_search_metrics(double& res_norm, double& ref_norm, double trial_res_norm,
                                double trial_ref_norm);
void record_convergence_correction(double correction_norm, double res_norm, double ref_norm);
void record_convergence_iteration(int iter, double res_norm, double ref_norm,
                                  double correction_norm);

// Opens the record for static increment increment_id of size dt_inc (status
// iterating, norms 0) and resets the trust diagnostics of the last step.
void begin_static_convergence(int increment_id, double dt_inc);
// The same for the Newmark step current_step + 1 of size dt; the trust
// diagnostics are left alone.
void begin_newmark_convergence(double dt);

// ---- Stage trace -----------------------------------------------------------------------

// Appends "stage,ES16.8 processor seconds,I0 current_step,ES16.8
// current_time" to nonlinear_trace_file (the path whole; empty: no trace).
// Opened and closed per line, never truncated. A line that cannot be written
// stops the trace; the program then fails the run with the message
// trace_nonlinear_failed gives.
void trace_nonlinear_stage(std::string_view stage);
// Whether a trace line could not be written since the last reset, with the
// message that names the file and the reason.
bool trace_nonlinear_failed(std::string& message);
void trace_nonlinear_reset();

// ---- Newton correction and the linear-solver chain ------------------------------------

// du from K_t du = residual with prescribed rows zero: a fresh pattern, the
// element stiffness, the external tangent at target_time (velocity scale 0),
// rhs_corr = residual with prescribed entries 0, solved through
// solve_nl_linear_system from du as the initial guess. The linear limit is
// nonlinear_linear_iter_limit when positive, else max(50 ndof, 20 max_iter);
// tol goes to the linear solver. Writes the six trace stages, linear_done
// also after a failed solve. 4000 "nonlinear correction vector size is
// inconsistent with ndof"; the errors of the pattern, the assembly and the
// solve.
void static_solve_correction(double target_time, const array1<double>& residual,
                             array1<double>& rhs_corr, array1<double>& du, int max_iter, double tol,
                             int& ierr);

// The same solve with prescribed corrections: du(i) = du_prescribed(i) at
// every equation fixed(i) marks, lifted into the free equations (the linear
// response of the free equations to a prescribed motion). Errors as there.
void static_solve_motion_correction(double target_time, const array1<double>& residual,
                                    const array1<std::uint8_t>& fixed,
                                    const array1<double>& du_prescribed, array1<double>& rhs_corr,
                                    array1<double>& du, int max_iter, double tol, int& ierr);

// The linear tolerance of a Newton correction from the Newton tol: the
// linear solvers stop at tol x max(1, |rhs|), which for a residual below 1
// would leave the correction zero once |rhs| <= tol, whatever the forces;
// this gives them tol x |rhs| always (a zero rhs any positive tolerance).
double nl_correction_tolerance(const array1<double>& rhs, double tol);

// The linear iteration limit of a Newton correction: nonlinear_linear_iter_limit
// when positive, else max(50 max(ndof, 1), 20 max_iter), held to the int range.
int nl_linear_iteration_limit(int max_iter);

// kmat x = rhs from x as the initial guess. Configured CG falls back, each
// from the same guess with the error store cleared, to GMRES (unless the
// first attempt was GMRES), BiCGSTAB, dense and the regularized dense
// solver; any other configured method is tried alone. In the chain a Krylov
// attempt stops after the iterations that cost about one dense solve
// (linear_solver_krylov_budget). A dense attempt refused by the memory rule
// ends the chain there. iter and res_norm are those of the last attempt; the
// settings are restored on every exit. 4000 "failed to allocate nonlinear
// linear-solver fallback workspace".
void solve_nl_linear_system(csr_matrix& kmat, const array1<double>& rhs, array1<double>& x,
                            int iter_limit, double tol, int& iter, double& res_norm, int& ierr);

// The linear static solve: the chain of solve_nl_linear_system without the
// regularized last resort (a shifted singular stiffness is no answer to a
// linear problem). Logs an INFO naming the method that solved it and those
// that failed before it; when every method fails, the error names them all,
// keeps the last one's code and reason, and suggests what may help.
void solve_linear_static_system(csr_matrix& kmat, const array1<double>& rhs, array1<double>& x,
                                int iter_limit, double tol, int& iter, double& res_norm, int& ierr);

// Equations up to which a finite-strain shell model, or an unsymmetric
// tangent, starts with the dense solver (while its band fits in memory);
// GMRES above.
inline constexpr int nl_dense_first_limit = 4000;

// Equations up to which a CG request still takes the solids' stress-rotation
// tangent, and with it the dense solver: a J2 block bent through 1536
// equations ran as fast either way with two iterations fewer, one of 2187
// twice as long with the dense solver for one iteration fewer.
inline constexpr int nl_rotation_tangent_limit = 1500;

// A correction no Newton step can take: 4000 when an entry of x is not a
// number or exceeds nl_correction_size_ratio times the diagonal of the
// model's reference bounding box (1 for a model of no extent). A solve
// that ends so fails its increment as a failed solve, before the step
// crushes the geometry.
inline constexpr double nl_correction_size_ratio = 1.0e6;
void check_nl_correction(const array1<double>& x, int& ierr);

// The first attempt: CG under a finite-strain shell request, or on a matrix
// whose profile is not symmetric, becomes dense up to nl_dense_first_limit
// equations while the band of kmat fits in memory, GMRES (auto_gmres) above;
// configured with the given preconditioner. A refused configuration leaves
// everything as it was. True when it analysed kmat (configured CG without a
// finite-strain shell request), its profile then in *profile where given.
bool select_nonlinear_linear_solver(const csr_matrix& kmat, int method, int preconditioner,
                                    int& active_method, bool& auto_gmres,
                                    csr_profile* profile = nullptr);

// Dense solves with diagonal shifts 1e-12, 1e-10, ..., 1e-4 times max(largest
// |value|, 1), each from x_saved on the original values, stopping at the
// first success, which keeps its shifted diagonal in kmat and logs a WARNING;
// after all fail the values are put back. The settings are left at dense
// without preconditioner. 4000 "regularized dense fallback requires
// allocated CSR values", "failed to allocate regularized dense fallback
// workspace"; the errors of the shift and of the dense solver.
void solve_nl_dense_regularized(csr_matrix& kmat, const array1<double>& rhs,
                                const array1<double>& x_saved, array1<double>& x, int iter_limit,
                                double tol, int& iter, double& res_norm, int& ierr);

// kmat(i, i) += shift for every row, at the row's first diagonal position.
// 4000 "regularized dense fallback requires CSR diagonal entries" at the
// first row without one; the rows before keep their shift.
void add_csr_diagonal_shift(csr_matrix& kmat, double shift, int& ierr);

// ---- Trust region and increment sizing -------------------------------------------------

// Limits du (norm raw_norm) to the trust radius: the first correction (radius
// not set) sets it to its own length; the radius is held to [min, max];
// scale = radius / raw_norm when du is longer, else 1. Records the radius
// used and the decision (keep, or shrink when scaled) and nlc_last_damping.
void apply_static_trust_region(array1<double>& du, double raw_norm, double& scale, int& ierr);

// Adapts the radius from the merit ratio of a step, the actual decrease of
// the residual norm against the one the linear model predicts for the step
// taken (the fraction damping_factor x region_scale of the Newton step):
// shrink when the ratio is poor, trials were rejected or the line search cut
// the step (damping_factor < 1); grow when it is good; else keep. A step the
// region itself shortened (region_scale < 1) does not by that alone shrink
// it. Invalid factors are replaced, never reported. A trial residual above
// 1.000000000001 x the current one shrinks the radius and fails with 4000
// "trust-region damped Newton failed to reduce residual merit", unless the
// line search took the step as a descent of the energy along it (descent):
// such a step is a poor one and only shrinks the radius (a return mapping's
// residual can rise on a step the energy falls all along).
void update_static_trust_region(double current_res_norm, double trial_res_norm,
                                double damping_factor, double region_scale, int rejection_count,
                                bool descent, int& ierr);

// Smallest and largest increment of a step from start_time to final_time.
void static_increment_bounds(double final_time, double start_time, double dt_inc, double time_tol,
                             double& dt_min_eff, double& dt_max_eff);

// First increment of an adaptive run: never more than remains, never less
// than dt_min_eff unless less than that remains.
double initial_adaptive_dt(double final_time, double dt_inc, double dt_min_eff, double dt_max_eff);

// The Newton count an increment aims at: the deck's target, the default 6
// counting as 12 under method 4 (arc length, displacement control).
int static_target_newton();

// Next increment from the Newton count of the last: grow at or below the low
// band, shrink at or above the high band (of static_target_newton), held to
// the bounds and the remaining time.
void adapt_static_next_dt(int iter_inc, double dt_done, double dt_min_eff, double dt_max_eff,
                          double remaining_time, double& dt_next);

// Fraction of the step's load at time, in [0, 1]; 1 for a step of no length.
double nonlinear_static_load_fraction(double time, double start_time, double final_time);

} // namespace kor
