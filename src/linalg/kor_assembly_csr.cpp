#include "linalg/kor_assembly_csr.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/kor_error.hpp"
#include "base/kor_parallel.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_element_topology.hpp"

namespace kor {

namespace {

// The pattern is the union of couplings "every DOF of a row set with every DOF
// of a column set". An element, a constraint equation and a caller's group
// (the facet nodes of a contact facet pair) each couple their own list with
// itself. Rows are then generated one at a time from the couplings that
// touch them, with a marker array removing duplicates, so the cost is linear in
// the listed couplings plus one sort per row, and no table is sized by the
// densest row.

// DOF sets stored back to back: set k holds dof[start[k] .. start[k+1]-1].
struct dof_sets {
  std::vector<std::int64_t> start{0};
  std::vector<int> dof;

  std::int64_t count() const { return static_cast<std::int64_t>(start.size()) - 1; }
  // Closes the set made of the DOFs appended since the last close.
  std::int64_t close() {
    start.push_back(static_cast<std::int64_t>(dof.size()));
    return count() - 1;
  }
};

struct coupling {
  std::int64_t row_set;
  std::int64_t col_set;
};

struct pattern_sources {
  dof_sets sets;
  std::vector<coupling> couplings;
  // Set of each element's own list once it takes part (index e, 1-based), -1 before.
  std::vector<std::int64_t> elem_set;
  array1<int> elem_buffer;
};

// The sources of the last pattern built, and that pattern's arrays while no
// matrix holds them. A Newton iteration asks for the pattern of the same
// couplings again and again (contact adds the same facet pairs while the
// bodies stay near), and building it is as much work as a tangent: where the
// sources match, the arrays are handed out again, or the matrix asking keeps
// its own, with the values cleared. The arrays (and the storage of the
// values) come back with assembly_return_pattern; a matrix that is freed
// instead takes them along.
struct pattern_cache {
  bool valid = false;
  int ndof = 0;
  std::vector<std::int64_t> start;
  std::vector<int> dof;
  std::vector<coupling> couplings;
  std::uint64_t stamp = 0; // of the matrices built from these sources
  bool held = false;       // row_ptr, col_ind and val are here, in no matrix
  array1<int> row_ptr, col_ind;
  array1<double> val; // storage only: its values are cleared when handed out

  void drop_arrays() {
    row_ptr.release();
    col_ind.release();
    val.release();
    held = false;
  }
  bool matches(const pattern_sources& src, int n) const {
    if (!valid || n != ndof || src.couplings.size() != couplings.size() ||
        src.sets.start != start || src.sets.dof != dof)
      return false;
    for (std::size_t k = 0; k < couplings.size(); ++k)
      if (src.couplings[k].row_set != couplings[k].row_set ||
          src.couplings[k].col_set != couplings[k].col_set)
        return false;
    return true;
  }
};

pattern_cache& last_pattern() {
  static pattern_cache cache;
  return cache;
}

std::uint64_t next_pattern_stamp() {
  static std::uint64_t stamp = 0;
  return ++stamp;
}

// For each row, the couplings whose row set holds it.
struct row_incidence {
  std::vector<std::int64_t> ptr; // ndof + 1 entries, 0-based positions into src
  std::vector<std::int64_t> src;
};

// Lists element e once and enters its list as a coupling with itself.
void add_element_coupling(pattern_sources& src, int e, int& ierr) {
  ierr = 0;
  if (src.elem_set[static_cast<std::size_t>(e)] >= 0) return;
  int n = 0;
  assembly_get_element_dofs(e, src.elem_buffer, n, ierr);
  if (ierr != 0) return;
  for (int i = 1; i <= n; ++i)
    src.sets.dof.push_back(src.elem_buffer(i));
  const std::int64_t k = src.sets.close();
  src.elem_set[static_cast<std::size_t>(e)] = k;
  src.couplings.push_back({k, k});
}

void collect_element_couplings(pattern_sources& src, int& ierr) {
  ierr = 0;
  for (int e = 1; e <= db.nelem; ++e) {
    if (!assembly_element_is_active(e)) continue;
    add_element_coupling(src, e, ierr);
    if (ierr != 0) return;
  }
}

// Counts the couplings of each row and lists them; a DOF above ndof is a row
// that does not exist.
void build_row_incidence(const pattern_sources& src, int ndof, row_incidence& inc, int& ierr) {
  ierr = 0;
  inc.ptr.assign(static_cast<std::size_t>(ndof) + 1, 0);
  for (const coupling& c : src.couplings) {
    for (std::int64_t p = src.sets.start[c.row_set]; p < src.sets.start[c.row_set + 1]; ++p) {
      const int r = src.sets.dof[static_cast<std::size_t>(p)];
      if (r < 1 || r > ndof) {
        error_set(kor_err_solver, "CSR assembly row is out of range", ierr);
        return;
      }
      ++inc.ptr[static_cast<std::size_t>(r)];
    }
  }
  for (int r = 1; r <= ndof; ++r)
    inc.ptr[static_cast<std::size_t>(r)] += inc.ptr[static_cast<std::size_t>(r) - 1];
  inc.src.resize(static_cast<std::size_t>(inc.ptr[static_cast<std::size_t>(ndof)]));
  std::vector<std::int64_t> next(inc.ptr.begin(), inc.ptr.end() - 1);
  for (std::size_t k = 0; k < src.couplings.size(); ++k) {
    const coupling& c = src.couplings[k];
    for (std::int64_t p = src.sets.start[c.row_set]; p < src.sets.start[c.row_set + 1]; ++p) {
      const int r = src.sets.dof[static_cast<std::size_t>(p)];
      inc.src[static_cast<std::size_t>(next[static_cast<std::size_t>(r) - 1]++)] =
          static_cast<std::int64_t>(k);
    }
  }
}

// Calls visit(col) once for every distinct column of row r, the diagonal first.
// mark(col) == r marks the columns already seen in row r; a pass visits each
// row once, so the marks of other rows never match. Only reads the sources:
// rows may run on different threads, each with its own marks.
template <class Visit>
void visit_row_columns(const pattern_sources& src, const row_incidence& inc, int r,
                       std::vector<int>& mark, Visit&& visit) {
  mark[static_cast<std::size_t>(r)] = r;
  visit(r);
  for (std::int64_t q = inc.ptr[static_cast<std::size_t>(r) - 1];
       q < inc.ptr[static_cast<std::size_t>(r)]; ++q) {
    const coupling& c =
        src.couplings[static_cast<std::size_t>(inc.src[static_cast<std::size_t>(q)])];
    const int* cols = src.sets.dof.data();
    for (std::int64_t p = src.sets.start[c.col_set]; p < src.sets.start[c.col_set + 1]; ++p) {
      const int col = cols[p];
      if (mark[static_cast<std::size_t>(col)] != r) {
        mark[static_cast<std::size_t>(col)] = r;
        visit(col);
      }
    }
  }
}

// Internal row of an external node id: the lowest row holding it, found by
// binary search in a table sorted once per pattern, not by a scan per term.
struct node_lookup {
  std::vector<std::pair<int, int>> by_id; // (external id, internal row), sorted

  void build() {
    const array1<int>& ext = db.node_table.node_id_ext;
    by_id.clear();
    if (!ext.has_storage()) return;
    const int n = std::min<std::int64_t>(db.nnode, static_cast<std::int64_t>(ext.size()));
    by_id.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
    for (int i = 1; i <= n; ++i)
      by_id.emplace_back(ext(i), i);
    std::sort(by_id.begin(), by_id.end());
  }
  int find(int id) const {
    const auto it = std::lower_bound(by_id.begin(), by_id.end(), std::make_pair(id, INT_MIN));
    return (it != by_id.end() && it->first == id) ? it->second : 0;
  }
};

// Global DOF of one constraint term, 0 when its node lacks that component.
void mpc_term_dof(const node_lookup& nodes, std::int64_t item, int& dof, int& ierr) {
  ierr = 0;
  dof = 0;
  const mpc_table& t = db.mpc_table;
  if (item < 1 || item > db.nmpc_term || !t.mpc_node.in_range(item) || !t.mpc_dof.in_range(item)) {
    error_set(kor_err_solver, "MPC term index is out of range", ierr);
    return;
  }
  const int comp = t.mpc_dof(item);
  if (comp < 1 || comp > dofs_per_node) {
    error_set(kor_err_solver, "MPC term dof is outside 1..6", ierr);
    return;
  }
  const array2<int>& dof_id = db.dof_table.dof_id;
  const int node = nodes.find(t.mpc_node(item));
  if (node == 0 || static_cast<std::size_t>(node) > dof_id.ncol() ||
      static_cast<std::size_t>(comp) > dof_id.nrow()) {
    error_set(kor_err_solver, "MPC term references unknown node", ierr);
    return;
  }
  dof = dof_id(comp, node);
}

// Each equation couples every ordered pair of its terms that have a DOF.
void collect_mpc_couplings(pattern_sources& src, int& ierr) {
  ierr = 0;
  if (db.nmpc <= 0) return;
  node_lookup nodes;
  nodes.build();
  const mpc_table& t = db.mpc_table;
  for (int eqn = 1; eqn <= db.nmpc; ++eqn) {
    if (!t.mpc_start.in_range(eqn) || !t.mpc_count.in_range(eqn)) {
      error_set(kor_err_solver, "MPC pattern term range is invalid", ierr);
      return;
    }
    const std::int64_t start = t.mpc_start(eqn);
    const std::int64_t stop = start + t.mpc_count(eqn) - 1;
    if (start < 1 || stop > db.nmpc_term) {
      error_set(kor_err_solver, "MPC pattern term range is invalid", ierr);
      return;
    }
    const std::size_t first = src.sets.dof.size();
    for (std::int64_t item = start; item <= stop; ++item) {
      int dof = 0;
      mpc_term_dof(nodes, item, dof, ierr);
      if (ierr != 0) return;
      if (dof > 0) src.sets.dof.push_back(dof);
    }
    if (src.sets.dof.size() == first) continue;
    const std::int64_t k = src.sets.close();
    src.couplings.push_back({k, k});
  }
}

// Each caller group couples its equations with themselves.
void collect_group_couplings(pattern_sources& src, const assembly_dof_groups& groups, int& ierr) {
  ierr = 0;
  for (std::int64_t k = 0; k < groups.count(); ++k) {
    const auto first = static_cast<std::size_t>(groups.start[static_cast<std::size_t>(k)]);
    const auto last = static_cast<std::size_t>(groups.start[static_cast<std::size_t>(k) + 1]);
    if (last <= first) continue;
    src.sets.dof.insert(src.sets.dof.end(), groups.dof.begin() + static_cast<std::ptrdiff_t>(first),
                        groups.dof.begin() + static_cast<std::ptrdiff_t>(last));
    const std::int64_t set = src.sets.close();
    src.couplings.push_back({set, set});
  }
}

} // namespace

void assembly_get_element_dofs(int elem, array1<int>& elem_dofs, int& n_elem_dof, int& ierr) {
  ierr = 0;
  n_elem_dof = 0;
  elem_dofs.fill(0);
  if (elem < 1 || elem > db.nelem) {
    error_set(kor_err_mesh, "assembly element index is out of range", ierr);
    return;
  }
  const array2<int>& dof_id = db.dof_table.dof_id;
  if (!dof_id.has_storage()) {
    error_set(kor_err_internal, "assembly requires assigned dof_id table", ierr);
    return;
  }
  const element_table& et = db.element_table;
  // A table shorter than nelem cannot describe this element.
  if (!et.elem_conn.has_storage() || !et.elem_nnode.has_storage() ||
      static_cast<std::size_t>(elem) > et.elem_conn.ncol() || !et.elem_nnode.in_range(elem)) {
    error_set(kor_err_internal, "assembly requires allocated element connectivity", ierr);
    return;
  }
  // The pattern has always normalised the name (lower case included).
  element_type_code type = elem_type_unknown;
  if (et.elem_type.in_range(elem)) {
    type = database_element_type(elem);
    if (type == elem_type_unknown) type = element_type_code_of(et.elem_type(elem));
  }
  int ncomp = 0;
  if (element_code_is_solid(type)) {
    ncomp = 3;
  } else if (element_code_is_shell(type)) {
    ncomp = 6;
  } else {
    error_set(kor_err_mesh, "unsupported element type for assembly dofs", ierr);
    return;
  }
  if (static_cast<std::size_t>(ncomp) > dof_id.nrow()) {
    error_set(kor_err_internal, "assembly requires assigned dof_id table", ierr);
    return;
  }
  const int nen = et.elem_nnode(elem);
  if (nen < 0 || static_cast<std::size_t>(nen) > et.elem_conn.nrow()) {
    error_set(kor_err_mesh, "assembly element references invalid node", ierr);
    return;
  }
  const std::int64_t capacity = static_cast<std::int64_t>(elem_dofs.size());
  for (int a = 1; a <= nen; ++a) {
    const int node = et.elem_conn(a, elem);
    if (node < 1 || node > db.nnode || static_cast<std::size_t>(node) > dof_id.ncol()) {
      error_set(kor_err_mesh, "assembly element references invalid node", ierr);
      return;
    }
    for (int c = 1; c <= ncomp; ++c) {
      const int d = dof_id(c, node);
      if (d <= 0) continue;
      if (n_elem_dof >= capacity) {
        error_set(kor_err_internal, "assembly element dof buffer is too small", ierr);
        return;
      }
      ++n_elem_dof;
      elem_dofs(n_elem_dof) = d;
    }
  }
}

namespace {

void validate_global_dof(int dof, int& ierr) {
  ierr = 0;
  if (dof < 1 || dof > db.ndof)
    error_set(kor_err_solver, "global dof is out of range during assembly", ierr);
}

} // namespace

namespace {

// Row i (1-based) of an element matrix into kmat: each column found by
// binary search in the row, any position the search does not find through
// csr_add_value, which reports it with the matrix's own message. check
// validates the row's and each column's DOF as it goes.
void scatter_element_row(csr_matrix& kmat, bool allocated, const array1<int>& elem_dofs,
                         int n_elem_dof, const array2<double>& ke, int i, bool check, int& ierr) {
  const int* col_ind = kmat.col_ind.data();
  const int row = elem_dofs(i);
  if (check) {
    validate_global_dof(row, ierr);
    if (ierr != 0) return;
  }
  const bool row_stored = allocated && row <= kmat.nrow;
  const int first = row_stored ? kmat.row_ptr(row) : 1;
  const int last = row_stored ? kmat.row_ptr(row + 1) - 1 : 0;
  int hint = 0;
  for (int j = 1; j <= n_elem_dof; ++j) {
    const int col = elem_dofs(j);
    if (check) {
      validate_global_dof(col, ierr);
      if (ierr != 0) return;
    }
    // The components of a node are usually adjacent columns: try the slot
    // after the last hit before searching.
    int lo = first, hi = last, pos = 0;
    if (hint > 0 && hint < last && col_ind[hint] == col) {
      pos = hint + 1;
      lo = hi + 1;
    }
    while (lo <= hi) {
      const int mid = lo + (hi - lo) / 2;
      const int c = col_ind[mid - 1];
      if (c == col) {
        pos = mid;
        break;
      }
      if (c < col)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    hint = pos;
    if (pos > 0) {
      kmat.val(pos) += ke(i, j);
    } else {
      csr_add_value(kmat, row, col, ke(i, j), ierr);
      if (ierr != 0) return;
    }
  }
  ierr = 0;
}

// The size checks of an element matrix scatter, with their messages.
void check_element_matrix(const array1<int>& elem_dofs, int n_elem_dof, const array2<double>& ke,
                          int& ierr) {
  ierr = 0;
  if (n_elem_dof < 1) {
    error_set(kor_err_solver, "element matrix assembly received no dofs", ierr);
    return;
  }
  const auto n = static_cast<std::size_t>(n_elem_dof);
  if (elem_dofs.size() < n) {
    error_set(kor_err_solver, "element matrix dof list is too small", ierr);
    return;
  }
  if (ke.nrow() < n || ke.ncol() < n) {
    error_set(kor_err_solver, "element matrix size is inconsistent with dofs", ierr);
    return;
  }
}

} // namespace

void assembly_add_element_matrix(csr_matrix& kmat, const array1<int>& elem_dofs, int n_elem_dof,
                                 const array2<double>& ke, int& ierr) {
  check_element_matrix(elem_dofs, n_elem_dof, ke, ierr);
  if (ierr != 0) return;
  const bool allocated = csr_is_allocated(kmat);
  for (int i = 1; i <= n_elem_dof; ++i) {
    scatter_element_row(kmat, allocated, elem_dofs, n_elem_dof, ke, i, true, ierr);
    if (ierr != 0) return;
  }
}

bool assembly_element_matrix_valid(const array1<int>& elem_dofs, int n_elem_dof,
                                   const array2<double>& ke) {
  const auto n = static_cast<std::size_t>(n_elem_dof < 0 ? 0 : n_elem_dof);
  if (n_elem_dof < 1 || elem_dofs.size() < n || ke.nrow() < n || ke.ncol() < n) return false;
  for (int i = 1; i <= n_elem_dof; ++i)
    if (elem_dofs(i) < 1 || elem_dofs(i) > db.ndof) return false;
  return true;
}

void assembly_add_element_rows(csr_matrix& kmat, const array1<int>& elem_dofs, int n_elem_dof,
                               const array2<double>& ke, int row_first, int row_last,
                               int& first_failed, int& ierr) {
  first_failed = 0;
  const bool allocated = csr_is_allocated(kmat);
  for (int i = 1; i <= n_elem_dof; ++i) {
    const int row = elem_dofs(i);
    if (row < row_first || row > row_last) continue;
    scatter_element_row(kmat, allocated, elem_dofs, n_elem_dof, ke, i, false, ierr);
    if (ierr != 0) {
      first_failed = i;
      return;
    }
  }
  ierr = 0;
}

void assembly_add_element_vector(array1<double>& rhs, const array1<int>& elem_dofs, int n_elem_dof,
                                 const array1<double>& fe, int& ierr) {
  ierr = 0;
  if (n_elem_dof < 1) {
    error_set(kor_err_solver, "element vector assembly received no dofs", ierr);
    return;
  }
  const auto n = static_cast<std::size_t>(n_elem_dof);
  if (elem_dofs.size() < n || fe.size() < n) {
    error_set(kor_err_solver, "element vector size is inconsistent with dofs", ierr);
    return;
  }
  if (db.ndof < 0 || rhs.size() != static_cast<std::size_t>(db.ndof)) {
    error_set(kor_err_solver, "global RHS size is inconsistent with ndof", ierr);
    return;
  }
  for (int i = 1; i <= n_elem_dof; ++i) {
    validate_global_dof(elem_dofs(i), ierr);
    if (ierr != 0) return;
    rhs(elem_dofs(i)) += fe(i);
  }
}

void assembly_return_pattern(csr_matrix& kmat) {
  pattern_cache& cache = last_pattern();
  if (cache.valid && !cache.held && kmat.pattern_stamp == cache.stamp && kmat.nrow == cache.ndof &&
      csr_is_allocated(kmat)) {
    cache.row_ptr = std::move(kmat.row_ptr);
    cache.col_ind = std::move(kmat.col_ind);
    cache.val = std::move(kmat.val);
    cache.held = true;
  }
  int ierr = 0;
  csr_free(kmat, ierr);
}

void assembly_release_pattern_cache() {
  pattern_cache& cache = last_pattern();
  cache = pattern_cache{};
}

bool assembly_element_is_active(int e) {
  const array1<int>& status = db.element_table.elem_status;
  // Without a status table every element takes part.
  if (!status.has_storage() || !status.in_range(e)) return true;
  return status(e) == 0;
}

void assembly_build_csr_pattern(csr_matrix& kmat, int& ierr) {
  assembly_build_csr_pattern(kmat, assembly_dof_groups{}, ierr);
}

void assembly_build_csr_pattern(csr_matrix& kmat, const assembly_dof_groups& groups, int& ierr) {
  ierr = 0;
  const int ndof = db.ndof;
  if (ndof <= 0) {
    error_set(kor_err_solver, "CSR assembly requires positive ndof", ierr);
    return;
  }
  if (!db.dof_table.dof_id.has_storage()) {
    error_set(kor_err_internal, "CSR assembly requires assigned dof_id table", ierr);
    return;
  }
  // Every work array belongs to this call; an allocation that fails names the
  // stage it belongs to.
  const char* stage = "failed to allocate CSR assembly row counts";
  try {
    pattern_sources src;
    src.elem_set.assign(static_cast<std::size_t>(db.nelem > 0 ? db.nelem : 0) + 1, -1);
    src.elem_buffer.allocate(max_elem_dof, 0);

    stage = "failed to allocate CSR assembly row columns";
    collect_element_couplings(src, ierr);
    if (ierr != 0) return;
    collect_mpc_couplings(src, ierr);
    if (ierr != 0) return;
    collect_group_couplings(src, groups, ierr);
    if (ierr != 0) return;

    pattern_cache& cache = last_pattern();
    const bool same = cache.matches(src, ndof);
    if (same && kmat.pattern_stamp == cache.stamp && csr_is_allocated(kmat) && kmat.nrow == ndof) {
      csr_zero(kmat, ierr);
      return;
    }
    if (same && cache.held) {
      // The arrays were checked when they were made; the storage of the
      // values is resident already, which a new array is not.
      csr_free(kmat, ierr);
      kmat.nrow = ndof;
      kmat.ncol = ndof;
      kmat.nnz = static_cast<int>(cache.col_ind.size());
      kmat.row_ptr = std::move(cache.row_ptr);
      kmat.col_ind = std::move(cache.col_ind);
      kmat.val = std::move(cache.val);
      csr_zero(kmat, ierr);
      kmat.pattern_stamp = cache.stamp;
      cache.drop_arrays();
      return;
    }
    if (!same) {
      cache.valid = false;
      cache.drop_arrays();
    }

    stage = "failed to allocate CSR assembly row counts";
    row_incidence inc;
    build_row_incidence(src, ndof, inc, ierr);
    if (ierr != 0) return;
    // Each thread marks in its own array; a mark holds its row's number, and
    // every row is visited once per pass, so no mark of another row matches.
    const int nthreads = parallel_max_threads();
    std::vector<std::vector<int>> marks(static_cast<std::size_t>(nthreads));
    for (std::vector<int>& mark : marks)
      mark.assign(static_cast<std::size_t>(ndof) + 1, 0);
    const bool split = static_cast<std::size_t>(inc.src.size()) >= parallel_min_length() / 8;

    // Count pass: exact distinct columns per row, summed in 64 bits; the matrix
    // holds at most INT_MAX - 1 entries, since row_ptr(ndof+1) = nnz + 1.
    stage = "failed to allocate CSR row_ptr";
    std::vector<std::int64_t> counts(static_cast<std::size_t>(ndof) + 1, 0);
#pragma omp parallel for schedule(dynamic, 256) if (split)
    for (int r = 1; r <= ndof; ++r) {
      std::int64_t count = 0;
      visit_row_columns(src, inc, r, marks[static_cast<std::size_t>(parallel_thread_number())],
                        [&count](int) { ++count; });
      counts[static_cast<std::size_t>(r)] = count;
    }
    array1<int> row_ptr(static_cast<std::size_t>(ndof) + 1, 0);
    row_ptr(1) = 1;
    std::int64_t total = 0;
    for (int r = 1; r <= ndof; ++r) {
      total += counts[static_cast<std::size_t>(r)];
      if (total > static_cast<std::int64_t>(INT_MAX) - 1) {
        error_set(kor_err_solver, "failed to allocate CSR assembly row columns", ierr);
        return;
      }
      row_ptr(r + 1) = static_cast<int>(total + 1);
    }

    // Fill pass, each row into its own range and sorted there.
    stage = "failed to allocate CSR col_ind";
    array1<int> col_ind(static_cast<std::size_t>(total));
    int* cols = col_ind.data();
    for (std::vector<int>& mark : marks)
      std::fill(mark.begin(), mark.end(), 0);
#pragma omp parallel for schedule(dynamic, 256) if (split)
    for (int r = 1; r <= ndof; ++r) {
      int* const row_begin = cols + (row_ptr(r) - 1);
      int* row_end = row_begin;
      visit_row_columns(src, inc, r, marks[static_cast<std::size_t>(parallel_thread_number())],
                        [&row_end](int col) { *row_end++ = col; });
      std::sort(row_begin, row_end);
    }

    stage = "failed to allocate CSR matrix";
    csr_create_pattern(kmat, ndof, ndof, std::move(row_ptr), std::move(col_ind), ierr);
    if (ierr != 0 || same) {
      if (ierr == 0) kmat.pattern_stamp = cache.stamp;
      return;
    }
    cache.ndof = ndof;
    cache.start = std::move(src.sets.start);
    cache.dof = std::move(src.sets.dof);
    cache.couplings = std::move(src.couplings);
    cache.stamp = next_pattern_stamp();
    cache.valid = true;
    kmat.pattern_stamp = cache.stamp;
  } catch (const std::bad_alloc&) {
    error_set(kor_err_solver, stage, ierr);
  } catch (const std::length_error&) {
    error_set(kor_err_solver, stage, ierr);
  }
}

} // namespace kor
