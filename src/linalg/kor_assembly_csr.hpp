// kor_assembly_csr: the global matrix pattern of a model, element DOF lists and
// the scatter of element matrices and vectors into global storage.
//
// The pattern of the ndof x ndof matrix is fixed before any value is added: it
// holds the diagonal, the couplings of every active element, of the terms of
// every constraint equation and of the equation groups a caller adds (contact:
// the facet nodes of the facet pairs that can meet, which only the contact
// search knows), so that every later csr_add_value of an element, spring,
// constraint or contact term lands on a stored position. It is structurally
// symmetric, with strictly increasing columns in each row.
//
// The module only reads the model database (kor::db). Between calls it keeps
// the sources of the last pattern it built and, while no matrix holds them,
// that pattern's arrays, so that a pattern asked for again is not built again.
// Single thread of control.
#pragma once

#include <cstdint>
#include <vector>

#include "base/kor_array.hpp"
#include "linalg/kor_sparse_csr.hpp"

namespace kor {

// Length of the element DOF list buffers of the callers (C3D20: 60, S8: 48).
inline constexpr int max_elem_dof = 120;

// Groups of equations stored back to back, each coupled with itself in the
// pattern: group k holds dof[start[k] .. start[k + 1] - 1]. Repeats are held
// once.
struct assembly_dof_groups {
  std::vector<std::int64_t> start{0};
  std::vector<int> dof;

  std::int64_t count() const { return static_cast<std::int64_t>(start.size()) - 1; }
  // Closes the group of the equations appended since the last close.
  void close() { start.push_back(static_cast<std::int64_t>(dof.size())); }
  void clear() {
    start.assign(1, 0);
    dof.clear();
  }
};

// Creates kmat (replacing what it held) as the ndof x ndof pattern of the model
// with zero values: elements and constraint equations, without contact. On failure kmat is untouched unless csr_create_pattern
// itself failed. Failures: 4000 "CSR assembly requires positive ndof",
// 9000 "CSR assembly requires assigned dof_id table", 4000 "failed to allocate
// CSR assembly row counts" / "... row columns" (also when the entry count
// passes the 32-bit range of the matrix) / "failed to allocate CSR row_ptr" /
// "failed to allocate CSR col_ind", 4000 "CSR assembly row is out of range"
// (a listed DOF above ndof), and those of assembly_get_element_dofs and
// csr_create_pattern.
void assembly_build_csr_pattern(csr_matrix& kmat, int& ierr);
// The same with every group of groups coupled with itself as well; a group
// equation outside 1..ndof fails with 4000 "CSR assembly row is out of range".
void assembly_build_csr_pattern(csr_matrix& kmat, const assembly_dof_groups& groups, int& ierr);

// Frees kmat, keeping its pattern arrays for the next build of the same
// pattern where it holds the last one built.
void assembly_return_pattern(csr_matrix& kmat);
// Releases the kept sources and arrays.
void assembly_release_pattern_cache();

// Element e takes part in the pattern and the assembly: its status is 0, or
// the model has no status entry for it.
bool assembly_element_is_active(int e);

// The global equation numbers of element elem (internal index), node by node in
// connectivity order: components 1-3 of dof_id for solids, 1-6 for shells;
// components without an equation are left out (the list has no zeros). Clears
// the whole of elem_dofs first; element status is not consulted.
void assembly_get_element_dofs(int elem, array1<int>& elem_dofs, int& n_elem_dof, int& ierr);

// kmat(elem_dofs(i), elem_dofs(j)) += ke(i, j) for i, j = 1..n_elem_dof, rows
// outer; only the leading n_elem_dof x n_elem_dof block of ke is read. Stops at
// the first failure; entries added before it stay.
void assembly_add_element_matrix(csr_matrix& kmat, const array1<int>& elem_dofs, int n_elem_dof,
                                 const array2<double>& ke, int& ierr);

// For scatters that split the rows among threads. True when
// assembly_add_element_matrix would pass its size and DOF checks.
bool assembly_element_matrix_valid(const array1<int>& elem_dofs, int n_elem_dof,
                                   const array2<double>& ke);
// The rows of a valid element matrix (as above) whose equation lies in
// row_first..row_last: the additions assembly_add_element_matrix makes to
// them, in its order. Stops at the first failure (an entry outside the
// pattern), with first_failed its row i (1-based) in the element, else 0.
void assembly_add_element_rows(csr_matrix& kmat, const array1<int>& elem_dofs, int n_elem_dof,
                               const array2<double>& ke, int row_first, int row_last,
                               int& first_failed, int& ierr);

// rhs(elem_dofs(i)) += fe(i) for i = 1..n_elem_dof; rhs has exactly ndof
// entries.
void assembly_add_element_vector(array1<double>& rhs, const array1<int>& elem_dofs, int n_elem_dof,
                                 const array1<double>& fe, int& ierr);

} // namespace kor
