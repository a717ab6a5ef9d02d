// kor_solver_implicit_support: the small operations every implicit analysis is
// put together from: the element stiffness assembled into a compressed-row
// matrix, the lumped-mass diagonal, a product with a saved copy of the matrix
// values, the external force vector of a nonlinear iteration and its tangent,
// the zeroing of prescribed residual rows and of fixed right-hand side
// entries, and the clearing of the dynamic vectors after a static solve; the
// stage trace file; the trust region and the increment sizing rules of
// nonlinear statics. The three mechanisms beside them have modules of their
// own, which this header brings along so that an analysis reaches all its
// building blocks through it: the residual and its convergence record
// (kor_nl_convergence_record), the residual's round-off floor
// (kor_nl_residual_floor) and the Newton correction with the chain of linear
// solvers (kor_newton_linear_chain).
//
// No state: every work array belongs to one call; the trust radius lives in
// the run controls. The matrix pattern is the caller's
// (assembly_build_csr_pattern); these operations only add into stored
// entries or read them. Reads and writes the global vectors of kor::db.
// Every operation that can fail stops at its first failing call and passes
// the status on; what it added before stays added.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/kor_newton_linear_chain.hpp"
#include "analysis/kor_nl_convergence_record.hpp"
#include "analysis/kor_nl_residual_floor.hpp"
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

// The prescribed increments of a step to target_time: fixed marks the
// prescribed equations, du_prescribed holds their values there less the
// present u (0 at the free equations), and moving is set when one of them
// is not zero. The errors of collect_dirichlet_constraints.
void nl_prescribed_increments(double target_time, array1<std::uint8_t>& fixed,
                              array1<double>& du_prescribed, bool& moving, int& ierr);
// The first iteration of a moving step solves the linear response to its
// prescribed increments this much finer than the Newton test: a linear
// step then converges at the next residual.
inline constexpr double nl_motion_solve_tol_factor = 1e-3;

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
