/*
 * Checks the compressed-row matrix routines on small matrices worked out by hand, then the
 * products over 3x3 blocks against a plain row-by-row sum. A matrix gets its pattern first, with
 * zero values; sets and adds then work only on entries of that pattern, and products and exports
 * read the result. Rows, columns and positions count from 1 throughout, except in an export that
 * asks for base 0. Failures come back as a status in ierr plus a stored message, so the tests read
 * the message right after the failing call. The block tests also change the thread count and the
 * parallel threshold, and put both back.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/kor_error.hpp"
#include "base/kor_parallel.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "support/csr_fixture.hpp"

namespace {

using kor::array1;
using kor::csr_matrix;

// Fills the underlying vector first and then gives the array the same length, so that the values
// and the size of the array agree.
template <class T> array1<T> arr(std::initializer_list<T> v) {
  array1<T> a;
  a.vec().assign(v);
  a.resize(v.size());
  return a;
}

// The call hands back a code and a status too, but the tests compare only the text.
std::string last_message() {
  int code = 0, ierr = 0;
  std::string msg;
  kor::kor_get_last_error(code, msg, ierr);
  return msg;
}

// [4 1 0; 1 3 0; 0 0 0] with row 3 empty; columns 1..3.
void make_3x3_with_empty_row(csr_matrix& a) {
  int ierr = -1;
  // Row i owns positions row_ptr(i) to row_ptr(i + 1) - 1: row 1 has 1..2, row 2 has 3..4, and row
  // 3, from 5 to 5, has none. The four values are zero until they are set below.
  kor::csr_create_pattern(a, 3, 3, arr<int>({1, 3, 5, 5}), arr<int>({1, 2, 1, 2}), ierr);
  ASSERT_EQ(ierr, 0);
  kor::csr_set_value(a, 1, 1, 4.0, ierr);
  kor::csr_set_value(a, 1, 2, 1.0, ierr);
  kor::csr_set_value(a, 2, 1, 1.0, ierr);
  kor::csr_set_value(a, 2, 2, 3.0, ierr);
  ASSERT_EQ(ierr, 0);
}

// Each case starts from a valid matrix and tries to replace it with a bad pattern. The refusal has
// to come before anything is overwritten, so shape, entry count and a value are read back
// afterwards.
TEST(sparse_csr, create_pattern_rejects_bad_patterns_leaving_matrix_untouched) {
  struct bad_case {
    int nrow, ncol;
    std::vector<int> row_ptr, col_ind;
    const char* message;
  };
  // Some cases break two rules, and the message then fixes the order of the checks: with ncol 0
  // the columns {1, 1} are out of range as well, yet the dimensions are reported. Others break
  // just one: {1, 1, 1} with no columns is consistent in its sizes and fails only for having no
  // entry, and {1, 3, 4} with {1, 1, 2} repeats column 1 in row 1.
  const std::vector<bad_case> cases = {
      {0, 2, {1}, {}, "CSR matrix dimensions must be positive"},
      {2, 0, {1, 2, 3}, {1, 1}, "CSR matrix dimensions must be positive"},
      {2, 2, {1, 2}, {1}, "CSR row_ptr size is inconsistent with nrow"},
      {2, 2, {0, 1, 2}, {1, 2}, "CSR row_ptr must use 1-based indexing"},
      {2, 2, {1, 3, 2}, {1, 2}, "CSR row_ptr must be nondecreasing"},
      {2, 2, {1, 2, 3}, {1, 2, 2}, "CSR col_ind size is inconsistent with row_ptr"},
      {2, 2, {1, 1, 1}, {}, "CSR matrix must contain at least one entry"},
      {2, 2, {1, 2, 3}, {0, 2}, "CSR column index is out of range"},
      {2, 2, {1, 2, 3}, {1, 3}, "CSR column index is out of range"},
      {2, 2, {1, 3, 4}, {1, 1, 2}, "CSR column indices must be strictly increasing per row"},
      {2, 2, {1, 3, 4}, {2, 1, 2}, "CSR column indices must be strictly increasing per row"},
      // Range is tested on an entry before its order: column 0 after column 2.
      {1, 2, {1, 3}, {2, 0}, "CSR column index is out of range"},
  };
  for (const auto& c : cases) {
    csr_matrix a;
    make_3x3_with_empty_row(a);
    array1<int> rp, ci;
    // Copied through the vectors because arr takes a braced list only, not a vector chosen at run
    // time.
    rp.vec() = c.row_ptr;
    rp.resize(c.row_ptr.size());
    ci.vec() = c.col_ind;
    ci.resize(c.col_ind.size());
    // Starts as success, so the error status can only come from the call.
    int ierr = 0;
    kor::csr_create_pattern(a, c.nrow, c.ncol, rp, ci, ierr);
    EXPECT_EQ(ierr, kor::kor_err_solver) << c.message;
    EXPECT_EQ(last_message(), c.message);
    EXPECT_EQ(a.nrow, 3);
    EXPECT_EQ(a.nnz, 4);
    double v = 0;
    kor::csr_get_value(a, 2, 2, v, ierr);
    EXPECT_EQ(v, 3.0) << c.message;
  }
}

TEST(sparse_csr, recreating_replaces_matrix_with_zero_values) {
  csr_matrix a;
  make_3x3_with_empty_row(a);
  int ierr = -1;
  // The old matrix held nonzero values, so the zeros expected below show that none of them is
  // carried over into the new pattern.
  kor::csr_create_pattern(a, 2, 2, arr<int>({1, 2, 3}), arr<int>({1, 2}), ierr);
  ASSERT_EQ(ierr, 0);
  int nr = 0, nc = 0, nz = 0;
  kor::csr_get_shape(a, nr, nc, nz, ierr);
  EXPECT_EQ(std::vector<int>({nr, nc, nz}), std::vector<int>({2, 2, 2}));
  EXPECT_EQ(a.val.vec(), std::vector<double>({0.0, 0.0}));
  // From its own arrays as well.
  kor::csr_create_pattern(a, 2, 2, a.row_ptr, a.col_ind, ierr);
  // The inputs were the very arrays being replaced, so the routine must have read them before
  // overwriting the matrix; otherwise the columns compared next would be lost.
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(a.col_ind.vec(), std::vector<int>({1, 2}));
}

TEST(sparse_csr, add_set_get_within_pattern_and_failures_outside) {
  csr_matrix a;
  make_3x3_with_empty_row(a);
  int ierr = -1;
  // Adds to the stored 1.0 rather than replacing it; 1.0, 0.5 and 1.5 are exact in binary, so
  // plain equality holds.
  kor::csr_add_value(a, 1, 2, 0.5, ierr);
  EXPECT_EQ(ierr, 0);
  double v = 0;
  kor::csr_get_value(a, 1, 2, v, ierr);
  EXPECT_EQ(v, 1.5);

  // An add outside the pattern: 4000 and the values unchanged; reading there gives 0.
  const std::vector<double> before = a.val.vec();
  kor::csr_add_value(a, 1, 3, 7.0, ierr);
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(last_message(), "CSR entry is not present in matrix pattern");
  // Row 3 is empty, so the search for the entry has nothing to look through; (3, 3) is still a
  // valid index and fails as absent, not as out of range.
  kor::csr_set_value(a, 3, 3, 7.0, ierr);
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(a.val.vec(), before);
  // A start value that no entry has, so that the 0.0 below must have been written by the call.
  v = -1;
  kor::csr_get_value(a, 1, 3, v, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(v, 0.0);

  struct oob {
    int row, col;
  };
  // One step beyond each end of 1..3, for the row and for the column, with the other index valid.
  for (const oob c : {oob{0, 1}, oob{4, 1}, oob{1, 0}, oob{1, 4}}) {
    kor::csr_add_value(a, c.row, c.col, 1.0, ierr);
    EXPECT_EQ(last_message(), "CSR insertion index is out of range");
    kor::csr_set_value(a, c.row, c.col, 1.0, ierr);
    EXPECT_EQ(last_message(), "CSR insertion index is out of range");
    // A query out of range must leave v alone, whereas a query in range but outside the pattern
    // succeeds and writes 0.
    v = -1;
    kor::csr_get_value(a, c.row, c.col, v, ierr);
    EXPECT_EQ(ierr, kor::kor_err_solver);
    EXPECT_EQ(last_message(), "CSR query index is out of range");
    EXPECT_EQ(v, -1.0);
  }
  EXPECT_EQ(a.val.vec(), before);

  // Positions run through the whole matrix, not within a row: row 2 starts at position 3 and
  // column 2 is its second entry, hence 4.
  int pos = -1;
  kor::csr_find_position(a, 2, 2, pos, ierr);
  EXPECT_EQ(pos, 4);
  // Clears the values but keeps the pattern, so four zeros remain.
  kor::csr_zero(a, ierr);
  EXPECT_EQ(a.val.vec(), std::vector<double>(4, 0.0));
}

TEST(sparse_csr, binary_search_finds_every_entry_of_a_long_row) {
  // One row holding every odd column of 1..199: each present column is found
  // at its own position, each even column is absent.
  array1<int> ci;
  // Gives columns 1, 3, ..., 199, which is 100 entries and matches the row_ptr {1, 101} below.
  for (int c = 1; c < 200; c += 2)
    ci.vec().push_back(c);
  ci.resize(ci.vec().size());
  csr_matrix a;
  int ierr = -1;
  kor::csr_create_pattern(a, 1, 200, arr<int>({1, 101}), ci, ierr);
  ASSERT_EQ(ierr, 0);
  // Goes on to column 200, a valid index beyond the last stored column, so the search is also
  // tried past its upper end.
  for (int c = 1; c <= 200; ++c) {
    int pos = -1;
    kor::csr_find_position(a, 1, c, pos, ierr);
    if (c % 2 == 1) {
      EXPECT_EQ(ierr, 0);
      // Column 1 is at position 1 and column 199 at position 100.
      EXPECT_EQ(pos, (c + 1) / 2);
    } else {
      // Here an absent entry is an error with position 0, unlike csr_get_value, which reports
      // success for it.
      EXPECT_EQ(ierr, kor::kor_err_solver);
      EXPECT_EQ(pos, 0);
    }
  }
}

TEST(sparse_csr, matvec_gives_product_and_zero_in_empty_row) {
  csr_matrix a;
  make_3x3_with_empty_row(a);
  array1<double> x = arr<double>({1.0, 2.0, 5.0});
  // The 99.0 must be overwritten even in the empty row; a product that added to y, or skipped row
  // 3, would leave it visible. Rows 1 and 2 give 4*1 + 1*2 = 6 and 1*1 + 3*2 = 7.
  array1<double> y(3, 99.0);
  int ierr = -1;
  kor::csr_matvec(a, x, y, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(y.vec(), std::vector<double>({6.0, 7.0, 0.0}));

  // Non-square: x of length nrow instead of ncol is refused.
  csr_matrix b;
  kor::csr_create_pattern(b, 2, 3, arr<int>({1, 2, 3}), arr<int>({1, 3}), ierr);
  // y2 has the correct length of two rows, so only x2, which needs three values, can cause the
  // refusal.
  array1<double> x2(2, 1.0), y2(2, 0.0);
  kor::csr_matvec(b, x2, y2, ierr);
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(last_message(), "CSR matvec vector size mismatch");
}

TEST(sparse_csr, export_in_base_zero_and_one) {
  csr_matrix a;
  int ierr = -1;
  kor::csr_create_pattern(a, 2, 2, arr<int>({1, 2, 3}), arr<int>({1, 2}), ierr);
  // Entry (1, 1) is never set and must still be exported, as a stored zero.
  kor::csr_set_value(a, 2, 2, 5.0, ierr);
  // The caller provides arrays of the exact size: nrow + 1 = 3 row pointers, and nnz = 2 columns
  // and values.
  array1<int> rp(3), ci(2);
  array1<double> v(2);
  kor::csr_export(a, 0, rp, ci, v, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(rp.vec(), std::vector<int>({0, 1, 2}));
  EXPECT_EQ(ci.vec(), std::vector<int>({0, 1}));
  EXPECT_EQ(v.vec(), std::vector<double>({0.0, 5.0}));
  kor::csr_export(a, 1, rp, ci, v, ierr);
  EXPECT_EQ(rp.vec(), std::vector<int>({1, 2, 3}));
  EXPECT_EQ(ci.vec(), std::vector<int>({1, 2}));

  struct bad {
    int base;
    std::size_t nrp, nci, nv;
    const char* message;
  };
  // Each case departs from base 0 or 1 and sizes 3, 2, 2 in a single place. A wrong column count
  // is reported with the same message as a wrong value count.
  for (const bad c : {bad{2, 3, 2, 2, "CSR export index base must be 0 or 1"},
                      bad{0, 2, 2, 2, "CSR export row_ptr size mismatch"},
                      bad{0, 3, 1, 2, "CSR export value size mismatch"},
                      bad{1, 3, 2, 3, "CSR export value size mismatch"}}) {
    array1<int> r2(c.nrp), c2(c.nci);
    array1<double> v2(c.nv);
    kor::csr_export(a, c.base, r2, c2, v2, ierr);
    EXPECT_EQ(ierr, kor::kor_err_solver);
    EXPECT_EQ(last_message(), c.message);
  }
}

TEST(sparse_csr, unallocated_matrix_is_refused_and_free_is_idempotent) {
  csr_matrix a;
  kor::csr_init(a);
  EXPECT_FALSE(kor::csr_is_allocated(a));
  int ierr = -1;
  // Freeing a matrix that holds nothing succeeds, and so does freeing it again.
  kor::csr_free(a, ierr);
  EXPECT_EQ(ierr, 0);
  kor::csr_free(a, ierr);
  EXPECT_EQ(ierr, 0);

  array1<double> x(1), y(1);
  array1<int> ri(2), ci(1);
  double v = 0;
  // Nonzero starts, so the zeros checked below must be written by the failing calls themselves.
  int pos = 7, nr = 1, nc = 1, nz = 1;
  // Collects the status of each call, so that one comparison covers all eight; the message checked
  // after it is that of the last call, the export.
  std::vector<int> statuses;
  kor::csr_add_value(a, 1, 1, 1.0, ierr);
  statuses.push_back(ierr);
  kor::csr_set_value(a, 1, 1, 1.0, ierr);
  statuses.push_back(ierr);
  kor::csr_get_value(a, 1, 1, v, ierr);
  statuses.push_back(ierr);
  kor::csr_find_position(a, 1, 1, pos, ierr);
  statuses.push_back(ierr);
  kor::csr_zero(a, ierr);
  statuses.push_back(ierr);
  kor::csr_matvec(a, x, y, ierr);
  statuses.push_back(ierr);
  kor::csr_get_shape(a, nr, nc, nz, ierr);
  statuses.push_back(ierr);
  kor::csr_export(a, 1, ri, ci, x, ierr);
  statuses.push_back(ierr);
  EXPECT_EQ(statuses, std::vector<int>(8, kor::kor_err_solver));
  EXPECT_EQ(last_message(), "CSR matrix is not allocated");
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(nr + nc + nz, 0);

  make_3x3_with_empty_row(a);
  EXPECT_TRUE(kor::csr_is_allocated(a));
  // A moved-from matrix is left initialised, not with counts its arrays lost.
  csr_matrix moved(std::move(a));
  EXPECT_FALSE(kor::csr_is_allocated(a));
  EXPECT_EQ(a.nrow + a.ncol + a.nnz, 0);
  EXPECT_EQ(moved.nnz, 4);
  // Move assignment must empty its source just as move construction does, and a becomes usable
  // again after having been moved from.
  a = std::move(moved);
  EXPECT_TRUE(kor::csr_is_allocated(a));
  EXPECT_FALSE(kor::csr_is_allocated(moved));
  kor::csr_free(a, ierr);
  EXPECT_FALSE(kor::csr_is_allocated(a));
  EXPECT_EQ(a.nrow + a.ncol + a.nnz, 0);
}

} // namespace

namespace {

// The dense rows of a matrix of node blocks: block (I, J) is full, with
// values of many digits, when couples[I][J] is set, zero otherwise.
kor_test::dense_rows block_rows(const std::vector<std::vector<int>>& couples) {
  const std::size_t nb = couples.size();
  kor_test::dense_rows rows(3 * nb, std::vector<double>(3 * nb, 0.0));
  // Dividing a 0-based index by 3 gives its block: row 4, column 7 lies in block (1, 2). Off the
  // diagonal the value is -1/3 + (i + 2j)/70, which would be zero only for i + 2j = 70/3, not a
  // whole number. So a coupled block has no zero that csr_from_rows would leave out, which would
  // break the block.
  for (std::size_t i = 0; i < 3 * nb; ++i)
    for (std::size_t j = 0; j < 3 * nb; ++j)
      if (couples[i / 3][j / 3] != 0)
        rows[i][j] = (i == j ? 10.0 : -1.0 / 3.0) + 0.1 * static_cast<double>(i + 2 * j) / 7.0;
  return rows;
}

} // namespace

TEST(sparse_csr, block_product_gives_the_bits_of_the_row_product_on_any_thread_count) {
  // A chain of nodes, each coupled to its neighbours and to the node 7
  // further on: rows of 9 to 15 entries in blocks of three columns, block
  // rows of unequal lengths side by side. The plain and the packed block
  // products, on chains whose block rows do and do not fill whole groups,
  // and the row product against the sum of each row in its own order.
  for (const int nb : {40, 41, 43}) {
    std::vector<std::vector<int>> couples(nb, std::vector<int>(nb, 0));
    // Neighbours outside the chain are dropped: node 0 keeps nodes 0, 1 and 7, or 9 entries per
    // row, while node 20 keeps all five, or 15.
    for (int i = 0; i < nb; ++i)
      for (int j : {i - 7, i - 1, i, i + 1, i + 7})
        if (j >= 0 && j < nb) couples[i][j] = 1;
    csr_matrix a;
    kor_test::csr_from_rows(a, block_rows(couples));
    array1<double> x(3 * nb), plain(3 * nb), blocked(3 * nb), packed(3 * nb);
    for (int i = 1; i <= 3 * nb; ++i)
      x(i) = std::sin(0.37 * i) / (1.0 + 0.01 * i);
    // Each row summed from 0 in the order of its columns.
    std::vector<double> in_order(3 * nb, 0.0);
    // The reference result: rows and positions count from 1, the vector from 0. Floating-point
    // sums depend on their order, so the products must add in this same order for the exact
    // comparisons to hold.
    for (int i = 1; i <= 3 * nb; ++i)
      for (int k = a.row_ptr(i); k < a.row_ptr(i + 1); ++k)
        in_order[i - 1] += a.val(k) * x(a.col_ind(k));
    int ierr = -1;
    kor::csr_matvec(a, x, plain, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(plain.vec(), in_order) << nb << " block rows";
    kor::csr_block3_pattern p;
    ASSERT_TRUE(kor::csr_block3_build(a, p));
    EXPECT_EQ(p.nblock, nb);
    // block_ptr counts from 1, so its last element less one is the number of blocks, each holding
    // nine values.
    EXPECT_EQ(p.block_ptr(nb + 1) - 1, a.nnz / 9);
    // The packed product is given neither the matrix nor its values, so the pattern has to be
    // packed before that product is called.
    ASSERT_TRUE(kor::csr_block3_pack(a, p, a.val.data()));
    const int saved = omp_get_max_threads();
    // The vectors have only 120 to 129 elements; the threshold of 1 lets even these be split among
    // threads. From here to the restore only EXPECT is used, so a failed check cannot return early
    // with the settings changed.
    kor::parallel_set_min_length(1);
    for (int threads : {1, 3, 8}) {
      omp_set_num_threads(threads);
      // Cleared for each thread count, so that a result left from the previous round cannot pass.
      blocked.fill(0.0);
      packed.fill(0.0);
      kor::csr_block3_multiply(a, p, a.val.data(), x.data(), blocked.data());
      kor::csr_block3_multiply_packed(p, x.data(), packed.data());
      EXPECT_EQ(blocked.vec(), plain.vec()) << nb << " block rows, " << threads << " threads";
      EXPECT_EQ(packed.vec(), plain.vec()) << nb << " block rows, " << threads << " threads";
    }
    kor::parallel_set_min_length(kor::parallel_default_min_length);
    omp_set_num_threads(saved);
  }
}

TEST(sparse_csr, block_pattern_is_refused_unless_made_of_whole_aligned_blocks) {
  const kor_test::dense_rows whole = block_rows({{1, 1}, {1, 1}});
  struct refused_case {
    const char* what;
    kor_test::dense_rows rows;
  };
  std::vector<refused_case> cases;
  cases.push_back({"order not a multiple of three", kor_test::dense_rows(4, {1, 1, 1, 1})});
  // Three rows of six columns form two whole blocks, so only the shape is wrong.
  cases.push_back({"not square", kor_test::dense_rows(3, {1, 1, 1, 1, 1, 1})});
  kor_test::dense_rows hole = whole;
  hole[1][4] = 0.0; // one entry of a block missing: rows of unequal length
  cases.push_back({"block with a hole", hole});
  kor_test::dense_rows uneven = whole;
  // Row 2 loses its second triple and keeps three entries beside the six of rows 0 and 1. Each
  // length is still a multiple of three, so the rows of a block row have to be compared with one
  // another.
  for (int r = 0; r < 3; ++r)
    for (int c = 3; c < 6; ++c)
      if (r == 2) uneven[r][c] = 0.0;
  cases.push_back({"rows of a block row differ", uneven});
  // Triples of columns 2..4 instead of 1..3 and 4..6.
  kor_test::dense_rows shifted(6, std::vector<double>(6, 0.0));
  // All rows have the same three adjacent columns, so lengths and agreement between rows are in
  // order and only the starting column is wrong.
  for (int r = 0; r < 6; ++r)
    for (int c = 1; c < 4; ++c)
      shifted[r][c] = 1.0 + r;
  cases.push_back({"misaligned triples", shifted});
  for (const refused_case& c : cases) {
    csr_matrix a;
    kor_test::csr_from_rows(a, c.rows);
    kor::csr_block3_pattern p;
    EXPECT_FALSE(kor::csr_block3_build(a, p)) << c.what;
    // A refusal must leave the pattern empty, without a block count or column storage from a
    // partial build.
    EXPECT_EQ(p.nblock, 0) << c.what;
    EXPECT_FALSE(p.block_col.has_storage()) << c.what;
  }
  csr_matrix unallocated;
  kor::csr_block3_pattern p;
  EXPECT_FALSE(kor::csr_block3_build(unallocated, p));
}
