// kor_sparse_csr: the compressed-row matrix of every implicit path, and the
// elimination of prescribed equations from a system held in it.
//
// A csr_matrix owns its three arrays. The sparsity pattern is fixed when the
// matrix is created from complete row-pointer and column arrays; afterwards
// values are only added, set, read or zeroed at positions of that pattern, and
// a position outside it is an error (4000), never an insertion. All indices are
// 1-based: the entries of row i lie at positions row_ptr(i) .. row_ptr(i+1)-1
// of col_ind/val, with row_ptr(1) = 1 and row_ptr(nrow+1) = nnz + 1; columns
// are strictly increasing within a row.
//
// The solvers read the arrays directly and multiply with csr_matvec. The matrix
// is used by one thread at a time; contact enforcement adds into it only inside
// its own critical section.
#pragma once

#include <cstdint>

#include "base/kor_array.hpp"

namespace kor {

struct csr_matrix {
  int nrow = 0;
  int ncol = 0;
  int nnz = 0;
  array1<int> row_ptr; // nrow + 1 entries
  array1<int> col_ind; // nnz entries, 1-based columns
  array1<double> val;  // nnz entries
  // Names the pattern where the model's pattern builder made it: matrices of
  // one nonzero stamp have the same row_ptr and col_ind, so what depends on
  // the pattern alone (the band of the dense solver) is worked out once for
  // them. 0, an unnamed pattern, wherever row_ptr or col_ind are set otherwise.
  std::uint64_t pattern_stamp = 0;

  csr_matrix() = default;
  // Passed by reference and never copied: a copy would double the largest
  // arrays of a run without anyone asking for it.
  csr_matrix(const csr_matrix&) = delete;
  csr_matrix& operator=(const csr_matrix&) = delete;
  // A move hands the arrays over and leaves the source initialised (empty),
  // never with counts that its arrays no longer back.
  csr_matrix(csr_matrix&& other) noexcept;
  csr_matrix& operator=(csr_matrix&& other) noexcept;
};

// Counts 0, the three arrays absent (not released: csr_free releases).
void csr_init(csr_matrix& a);
// Releases each array that is present, then csr_init. Never fails.
void csr_free(csr_matrix& a, int& ierr);
// All three arrays present.
bool csr_is_allocated(const csr_matrix& a);

// The constructor: validates the pattern (stopping at the first fault, with a
// untouched), replaces what a held, copies the pattern, values 0.
void csr_create_pattern(csr_matrix& a, int nrow, int ncol, const array1<int>& row_ptr_in,
                        const array1<int>& col_ind_in, int& ierr);
// The same taking the pattern's arrays over instead of copying them (they are
// left empty on success, untouched on a fault).
void csr_create_pattern(csr_matrix& a, int nrow, int ncol, array1<int>&& row_ptr_in,
                        array1<int>&& col_ind_in, int& ierr);

// Position of (row, col) in col_ind/val by binary search in the row; pos = 0
// and an error when the entry is outside the bounds or the pattern.
void csr_find_position(const csr_matrix& a, int row, int col, int& pos, int& ierr);
// val(pos) += value / val(pos) = value; on any failure nothing changes.
void csr_add_value(csr_matrix& a, int row, int col, double value, int& ierr);
void csr_set_value(csr_matrix& a, int row, int col, double value, int& ierr);
// Value of (row, col); 0 with status 0 when the pattern has no such entry.
void csr_get_value(const csr_matrix& a, int row, int col, double& value, int& ierr);
// Every stored value 0; the pattern stays.
void csr_zero(csr_matrix& a, int& ierr);
// y = A x, each row summed from 0 in the order of its columns. x and y must be
// distinct vectors of lengths ncol and nrow.
void csr_matvec(const csr_matrix& a, const array1<double>& x, array1<double>& y, int& ierr);
// y = A x with A the pattern of a and the entries values (nnz of them, a's
// own or a saved copy), row by row in storage order. No checks: callers
// check sizes and storage first.
void csr_multiply_values(const csr_matrix& a, const double* values, const double* x, double* y);

// The pattern of a matrix made of whole 3 x 3 blocks (the three DOFs of a
// solid node against those of another): block row I, rows 3I-2 .. 3I, holds
// the blocks of block columns block_col(k), k = block_ptr(I) ..
// block_ptr(I+1)-1, increasing; its three rows share that column list. The
// product then reads one column index per block instead of nine.
struct csr_block3_pattern {
  int nblock = 0;          // nrow / 3
  array1<int> block_ptr;   // nblock + 1 entries
  array1<int> block_col;   // 1-based block columns
  // The values block by block (csr_block3_pack), where they were packed:
  // block k holds rows one and two side by side for each of its three
  // columns, then the three entries of row three.
  array1<double> packed;
};
// The block pattern of a when a is square and made of whole 3 x 3 blocks;
// false (p left empty) when it is not or the storage cannot be had.
bool csr_block3_build(const csr_matrix& a, csr_block3_pattern& p);
// y = A x through the block pattern of a (csr_block3_build on a, values a's
// own or a saved copy): each row summed from 0 in the order of its columns,
// the same bits as csr_multiply_values. No checks.
void csr_block3_multiply(const csr_matrix& a, const csr_block3_pattern& p, const double* values,
                         const double* x, double* y);
// Packs values (a's own or a saved copy, on the pattern p was built of) into
// p.packed for csr_block3_multiply_packed; false, packed left empty, when the
// memory rule or the allocator refuses the copy.
bool csr_block3_pack(const csr_matrix& a, csr_block3_pattern& p, const double* values);
// y = A x from the packed values: the bits of csr_block3_multiply, with
// fewer loads and several rows' adds in flight at once. No checks.
void csr_block3_multiply_packed(const csr_block3_pattern& p, const double* x, double* y);
// The three counts (0 on failure).
void csr_get_shape(const csr_matrix& a, int& nrow, int& ncol, int& nnz, int& ierr);
// Copies of the arrays in 0- or 1-based form into caller arrays of exact size.
void csr_export(const csr_matrix& a, int index_base, array1<int>& row_ptr_out,
                array1<int>& col_ind_out, array1<double>& val_out, int& ierr);

// Symmetric elimination of prescribed equations from K u = f (K square, rhs of
// nrow entries, changed in place). Prescribed values move from the columns of
// the free equations into their right-hand sides; each prescribed row becomes
// the identity row u_r = value. The pattern is kept: eliminated entries stay
// stored with value 0. Every check comes before the first change, so a failed
// call leaves the matrix and rhs as they were.
//
// Mask form: fixed(r) nonzero marks DOF r prescribed to values(r) (values is
// read only there); fixed columns are lifted out of the free rows only.
void csr_apply_dirichlet_mask(csr_matrix& a, array1<double>& rhs, const array1<std::uint8_t>& fixed,
                              const array1<double>& values, int& ierr);
// Single-DOF form: lifts column dof out of every other row. Applied once per
// prescribed DOF, in any order, it gives the matrix of one mask call.
void csr_apply_dirichlet(csr_matrix& a, array1<double>& rhs, int dof, double value, int& ierr);

} // namespace kor
