// kor_solver_implicit_support: the small operations every implicit analysis is
// put together from: the element stiffness assembled into a compressed-row
// matrix, the lumped-mass diagonal, a product with a saved copy of the matrix
// values, the external force vector of a nonlinear iteration, the zeroing of
// prescribed residual rows and of fixed right-hand side entries, and the
// clearing of the dynamic vectors after a static solve.
//
// No state: every work array belongs to one call. The matrix pattern is the
// caller's (assembly_build_csr_pattern); these operations only add into
// stored entries or read them. Reads and writes the global vectors of kor::db.
// Every operation that can fail stops at its first failing call and passes
// the status on; what it added before stays added.
#pragma once

#include <cstdint>

#include "base/kor_array.hpp"
#include "linalg/kor_sparse_csr.hpp"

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

// ---- Nonlinear external tangent ------------------------------------------------------

// Adds, in order, stopping at the first failure: the follower-pressure
// tangent at time, the spring and dashpot tangent, the constraint tangent
// and the contact tangent (damping parts times velocity_scale).
void apply_nl_external_tangent(csr_matrix& kmat, double time, double velocity_scale, int& ierr);

} // namespace kor
