// kor_implicit_constraints: the boundary items, constraint equations and
// springs of the model in the form an implicit linear system K x = b needs.
//
// Dirichlet side. The mask is two arrays of ndof entries owned by the caller,
// created all free (0) and all zero: fixed(e) marks equation e prescribed and
// values(e) holds its value. Building it only sets entries, in table order
// (items, then components bc_dof_start..bc_dof_end, then nodes in set order),
// so the last item naming an equation decides its value. A prescribed value
// is bc_value x boundary_dirichlet_scale (the rule of the explicit step).
// The elimination keeps the matrix pattern and is symmetric: free rows get
// b_i -= K_ij x_j for fixed j with K_ij = 0, fixed rows become x_i = value.
//
// Constraint and spring side. Each term is the derivative of the matching
// force of the explicit step with the opposite sign. A constraint equation
// sum_t c_t u_t = rhs with penalty p adds p c c^T to K and p rhs c to b,
// over the terms whose node has the component (two terms on one equation
// add separately). A spring item k, c, u_ref with amplitude value s adds
// s k at its diagonal and s k u_ref to b (linear form, no dashpot), or
// s (k + c velocity_scale) to the diagonal (tangent form); the load factor
// does not enter. velocity_scale is dv/du of the caller's time integration:
// 0 for statics. Entries go through csr_add_value, so the matrix pattern
// must already hold them (4000 otherwise); b has ndof entries.
//
// The module keeps no state: every elimination builds and releases its own
// mask, so it always reflects the current tables and run controls. Failures
// go through error_set; the first one ends the operation and what was marked
// or zeroed before it stays.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/kor_array.hpp"
#include "linalg/kor_sparse_csr.hpp"

namespace kor {

struct boundary_resolved_target; // boundary/kor_boundary.hpp

// ---- Dirichlet mask and elimination -------------------------------------------------

// Marks every component named by a boundary item as fixed with its value at
// time, or with value 0 for all when force_zero is set (the amplitudes are
// then not evaluated). Failures: 4000 "Dirichlet mask workspace size
// mismatch" (before anything is marked), and those of mark_bc_target.
void collect_dirichlet_constraints(array1<std::uint8_t>& fixed, array1<double>& values, double time,
                                   bool force_zero, int& ierr);
// The motion of the prescribed equations over a step from t0 to t1 > t0:
// fixed marks them as above and rate(e) = (g(t1) - g(t0)) / (t1 - t0) at
// each, g its prescribed value; the other entries of rate are left alone.
// work (ndof entries) is overwritten. Failures: those of the collection.
void collect_dirichlet_rates(array1<std::uint8_t>& fixed, array1<double>& rate,
                             array1<double>& work, double t0, double t1, int& ierr);
// Scale of the value of an item with amplitude amp (0 = none) at time.
double implicit_dirichlet_scale(int amp, double time);
// Failures, code 1000: "implicit boundary dof is outside 1..6" (checked
// before the target), "implicit boundary references unknown node", "...
// unknown node set", "implicit boundary node set contains unknown node".
// kept: the item's kept target resolution, when the target is an item's.
void mark_bc_target(array1<std::uint8_t>& fixed, array1<double>& values, std::string_view target,
                    int dof_num, double value, int& ierr, boundary_resolved_target* kept = nullptr);
// node: internal index. A component without an equation marks nothing.
// Failure 9000 "Dirichlet dof is outside mask workspace".
void mark_bc_node(array1<std::uint8_t>& fixed, array1<double>& values, int node, int dof_num,
                  double value, int& ierr);

// Builds the mask at time and eliminates it from kmat and rhs (rhs of nrow
// entries). When the mask cannot be built both are left untouched; the
// checks of csr_apply_dirichlet_mask also come before any change. Failure
// 4000 "failed to allocate Dirichlet mask workspace".
void apply_implicit_dirichlet(csr_matrix& kmat, array1<double>& rhs, double time, int& ierr);
// The same fixed set with every prescribed value 0: for Newton corrections,
// whose prescribed components must stay zero. Free rhs entries keep their
// values.
void apply_implicit_dirichlet_zero(csr_matrix& kmat, array1<double>& rhs, int& ierr);

// residual(dof_id(dof_num, node)) = 0 at every node the target names, so a
// residual leaves out the reactions. Failures, code 1000: "nonlinear boundary
// dof is outside 1..6", "nonlinear boundary references unknown node", "...
// unknown node set", "nonlinear boundary node set contains unknown node".
void zero_residual_target(array1<double>& residual, std::string_view target, int dof_num, int& ierr,
                          boundary_resolved_target* kept = nullptr);
// Failure 9000 "Dirichlet dof is outside residual vector" for a residual
// shorter than the equation number.
void zero_residual_node(array1<double>& residual, int node, int dof_num, int& ierr);

// ---- Constraint equations -----------------------------------------------------------

// Equation number of term item (0 when its node lacks the component).
// Failures, code 1000: "implicit MPC term index is out of range", "implicit
// MPC term dof is outside 1..6", "implicit MPC term references unknown node".
void mpc_term_global_dof(int item, int& dof, int& ierr);
// Linear terms of equation eqn. Failures, code 1000: "implicit MPC equation
// term range is invalid", "implicit MPC penalty must be positive", the term
// failures (all terms are resolved before anything is added); 4000
// "implicit constraint right-hand side size mismatch".
void apply_mpc_equation_implicit(csr_matrix& kmat, array1<double>& rhs, int eqn, int& ierr);
void apply_implicit_mpc(csr_matrix& kmat, array1<double>& rhs, int& ierr);
// The same matrix entries without right-hand side; range and penalty
// failures read "nonlinear MPC tangent term range is invalid", "nonlinear
// MPC tangent penalty must be positive".
void apply_mpc_equation_tangent(csr_matrix& kmat, int eqn, int& ierr);
void apply_nl_mpc_tangent(csr_matrix& kmat, int& ierr);

// ---- Springs to ground -----------------------------------------------------------------

// Linear spring terms of items 1..nrobin at time. Failures, code 1000:
// "implicit Robin references unknown node", "... unknown node set",
// "implicit Robin node set contains unknown node", "implicit Robin dof is
// outside 1..6", "implicit Robin item index is out of range"; 4000
// "implicit constraint right-hand side size mismatch".
void apply_implicit_robin(csr_matrix& kmat, array1<double>& rhs, double time, int& ierr);
void apply_robin_target(csr_matrix& kmat, array1<double>& rhs, std::string_view target, int item,
                        double scale, int& ierr, boundary_resolved_target* kept = nullptr);
// node: internal index.
void apply_robin_node(csr_matrix& kmat, array1<double>& rhs, int node, int item, double scale,
                      int& ierr);
// Spring and dashpot tangent of items 1..nrobin; the messages read
// "nonlinear Robin tangent references unknown node" and so on.
void apply_nl_robin_tangent(csr_matrix& kmat, double time, double velocity_scale, int& ierr);
void apply_nl_robin_target(csr_matrix& kmat, std::string_view target, int item, double scale,
                           double velocity_scale, int& ierr,
                           boundary_resolved_target* kept = nullptr);
void apply_nl_robin_node(csr_matrix& kmat, int node, int item, double scale, double velocity_scale,
                         int& ierr);

} // namespace kor
