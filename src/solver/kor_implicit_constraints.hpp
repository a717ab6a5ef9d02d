// kor_implicit_constraints: the boundary items, constraint equations and
// springs of the model in the form an implicit linear system K x = b needs.
//
// Dirichlet side. The mask is two arrays of ndof entries owned by the caller,
// created all free (0) and all zero: fixed(e) marks equation e prescribed and
// values(e) holds its value. Building it only sets entries, in table order
// (items, then components bc_dof_start..bc_dof_end, then nodes in set order),
// so the last item naming an equation decides its value. A prescribed value
// is bc_value x A(t) x load_factor, with A(t) alone for an item with an
// amplitude under continuation method 4 (the rule of the explicit step).
// The elimination keeps the matrix pattern and is symmetric: free rows get
// b_i -= K_ij x_j for fixed j with K_ij = 0, fixed rows become x_i = value.
//
// The module keeps no state: every elimination builds and releases its own
// mask, so it always reflects the current tables and run controls. Failures
// go through error_set; the first one ends the operation and what was marked
// or zeroed before it stays.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/kor_array.hpp"
#include "solver/kor_sparse_csr.hpp"

namespace kor {

// ---- Dirichlet mask and elimination -------------------------------------------------

// Marks every component named by a boundary item as fixed with its value at
// time, or with value 0 for all when force_zero is set (the amplitudes are
// then not evaluated). Failures: 4000 "Dirichlet mask workspace size
// mismatch" (before anything is marked), and those of mark_bc_target.
void collect_dirichlet_constraints(array1<std::uint8_t>& fixed, array1<double>& values, double time,
                                   bool force_zero, int& ierr);
// Scale of the value of an item with amplitude amp (0 = none) at time.
double implicit_dirichlet_scale(int amp, double time);
// Failures, code 1000: "implicit boundary dof is outside 1..6" (checked
// before the target), "implicit boundary references unknown node", "...
// unknown node set", "implicit boundary node set contains unknown node".
void mark_bc_target(array1<std::uint8_t>& fixed, array1<double>& values, std::string_view target,
                    int dof_num, double value, int& ierr);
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
void zero_residual_target(array1<double>& residual, std::string_view target, int dof_num,
                          int& ierr);
// Failure 9000 "Dirichlet dof is outside residual vector" for a residual
// shorter than the equation number.
void zero_residual_node(array1<double>& residual, int node, int dof_num, int& ierr);

} // namespace kor
