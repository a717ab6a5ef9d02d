#include "analysis/kor_buckling_general.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis/kor_buckling_solver.hpp"
#include "analysis/kor_solver_implicit.hpp"
#include "analysis/kor_solver_implicit_support.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_log.hpp"
#include "base/kor_system.hpp"
#include "base/kor_text.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "element/kor_element_internal.hpp"
#include "element/kor_geometric_stiffness.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_linear_solver_dispatch.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_element_topology.hpp"
#include "output/kor_modal_output.hpp"
#include "output/kor_output_csv.hpp"
#include "output/kor_output_file.hpp"

// Failures of the geometric stiffness, besides those in the header:
// 1000 "buckling geometric line references unknown node", "buckling
// geometric line requires active translational dofs"; 4000 "preload buckling
// geometric line requires completed static preload", "preload buckling
// stress state is not allocated", "preload buckling geometric line has no
// host element stress", "preload buckling geometric line axial force is not
// positive", "solid initial-stress buckling requires completed static
// preload", "solid initial-stress buckling found no supported C3D4/C3D8
// elements", "solid initial-stress buckling supports C3D4/C3D8 only:
// element N is TYPE".

namespace kor {

namespace {

std::size_t len(int n) {
  return static_cast<std::size_t>(n);
}

struct general_state {
  buckling_general_timing timing;
  void reset() { timing = buckling_general_timing{}; }
};

general_state& general_store() {
  static general_state state;
  return state;
}

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Equation roles: held at zero (constrained, or neither K nor Kg), retained
// (its index in free_ids, > 0) or condensed.
constexpr int role_held = 0;
constexpr int role_condensed = -1;

// Relative residual of the condensation solves: tighter than a static solve,
// since their products become the retained stiffness.
constexpr double condense_tol = 1.0e-12;

// Element order of the solid initial-stress matrices (C3D8: 24).
constexpr int solid_kg_order = 24;

struct general_work {
  csr_matrix k;
  csr_matrix kg;
  array1<double> k_values; // K before the condensation system was formed
  array1<std::uint8_t> fixed;
  array1<double> values;
  array1<int> role;
  array1<int> free_ids;
  array1<double> rhs;
  array1<double> x;
  array1<double> solution;
  array2<double> kred;
  array2<double> kgred;
  array2<double> modes;
  array2<double> full_modes;
  general_work() {
    csr_init(k);
    csr_init(kg);
  }
  ~general_work() {
    int ierr = 0;
    csr_free(k, ierr);
    csr_free(kg, ierr);
  }
};

int limited_iterations() {
  // 50 per equation, at least 500; in 64 bits, held to the int range.
  const long long limit = std::max(500LL, 50LL * std::max(1, db.ndof));
  return limit > 2147483647LL ? 2147483647 : static_cast<int>(limit);
}

void run_static_preload_if_requested(int& ierr) {
  control.buckling_preload_completed = false;
  control.buckling_preload_iter = 0;
  control.buckling_preload_residual = 0.0;
  if (!control.buckling_static_preload_req) {
    ierr = 0;
    return;
  }
  if (!(control.time_end > 0.0)) {
    error_set(kor_err_solver, "buckling static preload requires positive static time", ierr);
    return;
  }
  int iter = 0;
  double res_norm = 0.0;
  implicit_solve_linear_static(control.time_end, limited_iterations(), 1.0e-10, iter, res_norm,
                               ierr);
  if (ierr != 0) return;
  element_compute_internal_force(ierr, 0.0);
  if (ierr != 0) return;
  control.buckling_preload_completed = true;
  control.buckling_preload_iter = iter;
  control.buckling_preload_residual = res_norm;
  ierr = 0;
}

bool element_has_node(int e, int node) {
  const element_table& et = db.element_table;
  const int nn = et.elem_nnode.in_range(e) ? et.elem_nnode(e) : 0;
  for (int a = 1; a <= nn && static_cast<std::size_t>(a) <= et.elem_conn.nrow(); ++a)
    if (et.elem_conn(a, e) == node) return true;
  return false;
}

void line_average_stress(int node_a, int node_b, std::array<double, 6>& sigma, int& ierr) {
  const integration_point_state& ip = db.integration_point_state;
  if (!ip.stress.has_storage() || !ip.elem_gp_start.has_storage() || !ip.elem_ngp.has_storage() ||
      ip.stress.nrow() < 6) {
    error_set(kor_err_solver, "preload buckling stress state is not allocated", ierr);
    return;
  }
  int host = 0;
  for (int e = 1; e <= db.nelem && host == 0; ++e)
    if (assembly_element_is_active(e) && element_has_node(e, node_a) && element_has_node(e, node_b))
      host = e;
  const int npoint = host > 0 && ip.elem_ngp.in_range(host) ? ip.elem_ngp(host) : 0;
  if (host == 0 || npoint < 1 || !ip.elem_gp_start.in_range(host)) {
    error_set(kor_err_solver, "preload buckling geometric line has no host element stress", ierr);
    return;
  }
  sigma.fill(0.0);
  const std::int64_t first = ip.elem_gp_start(host);
  for (std::int64_t q = first; q < first + npoint; ++q) {
    if (!ip.stress.col_in_range(q)) continue;
    const double* s = ip.stress.col(q);
    for (int c = 0; c < 6; ++c)
      sigma[static_cast<std::size_t>(c)] += s[c];
  }
  for (double& s : sigma)
    s /= npoint;
  ierr = 0;
}

std::array<double, 3> reference_position(int node) {
  const array2<double>& x0 = db.node_table.coord0;
  return {x0(1, node), x0(2, node), x0(3, node)};
}

// The compressive force of member l (positive for compression).
void line_axial_force(int l, int node_a, int node_b, double& force, int& ierr) {
  run_controls& c = control;
  if (c.buck_geom_line_kind(l) == buck_geom_explicit) {
    force = c.buckling_geom_line_force(l);
    ierr = 0;
    return;
  }
  if (!c.buckling_preload_completed) {
    error_set(kor_err_solver, "preload buckling geometric line requires completed static preload",
              ierr);
    return;
  }
  std::array<double, 6> sigma;
  line_average_stress(node_a, node_b, sigma, ierr);
  if (ierr != 0) return;
  const std::array<double, 3> xa = reference_position(node_a);
  const std::array<double, 3> xb = reference_position(node_b);
  const std::array<double, 3> d = {xb[0] - xa[0], xb[1] - xa[1], xb[2] - xa[2]};
  double tension = 0.0;
  geom_effective_axial_force(sigma, d, c.buck_geom_line_area(l), tension, ierr);
  if (ierr != 0) return;
  const double compression = -tension;
  if (!(compression > 0.0)) {
    error_set(kor_err_solver, "preload buckling geometric line axial force is not positive", ierr);
    return;
  }
  c.buckling_geom_line_force(l) = compression;
  force = compression;
  ierr = 0;
}

struct kg_entry {
  int row;
  int col;
  double value;
};

// The members' bar matrices into a compressed-row Kg of their own pattern
// (members may join nodes that no element joins).
void assemble_line_geometric(csr_matrix& kg, int& ierr) {
  const run_controls& c = control;
  const array2<int>& dof_id = db.dof_table.dof_id;
  std::vector<kg_entry> entries;
  entries.reserve(len(c.buckling_geom_line_count) * 36);
  for (int l = 1; l <= c.buckling_geom_line_count; ++l) {
    const int node_a = database_find_node(c.buckling_geom_line_node1(l));
    const int node_b = database_find_node(c.buckling_geom_line_node2(l));
    if (node_a == 0 || node_b == 0 || !dof_id.col_in_range(node_a) ||
        !dof_id.col_in_range(node_b)) {
      error_set(kor_err_input, "buckling geometric line references unknown node", ierr);
      return;
    }
    double force = 0.0;
    line_axial_force(l, node_a, node_b, force, ierr);
    if (ierr != 0) return;
    std::array<double, 36> kl;
    geom_truss3d_stiffness(reference_position(node_a), reference_position(node_b), force, kl, ierr);
    if (ierr != 0) return;
    int ids[6];
    for (int i = 0; i < 3; ++i) {
      ids[i] = dof_id(i + 1, node_a);
      ids[3 + i] = dof_id(i + 1, node_b);
    }
    for (int a = 0; a < 6; ++a) {
      if (ids[a] < 1 || ids[a] > db.ndof) {
        error_set(kor_err_input, "buckling geometric line requires active translational dofs",
                  ierr);
        return;
      }
      for (int b = 0; b < 6; ++b)
        entries.push_back({ids[a], ids[b], kl[static_cast<std::size_t>(6 * b + a)]});
    }
  }
  // Rows, then columns; the terms of one position keep member order.
  std::stable_sort(entries.begin(), entries.end(), [](const kg_entry& a, const kg_entry& b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
  });
  array1<int> row_ptr(len(db.ndof) + 1, 0);
  array1<int> col_ind;
  std::vector<int> cols;
  std::vector<double> vals;
  int last_row = 0;
  int last_col = 0;
  for (const kg_entry& e : entries) {
    if (e.row == last_row && e.col == last_col) {
      vals.back() += e.value;
      continue;
    }
    cols.push_back(e.col);
    vals.push_back(e.value);
    ++row_ptr(e.row + 1);
    last_row = e.row;
    last_col = e.col;
  }
  row_ptr(1) = 1;
  for (int i = 1; i <= db.ndof; ++i)
    row_ptr(i + 1) += row_ptr(i);
  col_ind.allocate(cols.size());
  for (std::size_t p = 0; p < cols.size(); ++p)
    col_ind(static_cast<std::int64_t>(p) + 1) = cols[p];
  csr_create_pattern(kg, db.ndof, db.ndof, row_ptr, col_ind, ierr);
  if (ierr != 0) return;
  for (std::size_t p = 0; p < vals.size(); ++p)
    kg.val(static_cast<std::int64_t>(p) + 1) = vals[p];
  ierr = 0;
}

// The solid route takes Kg from every active element, so an element whose
// type has no initial-stress matrix is refused by name (before the preload):
// a factor without its share of Kg would be a wrong answer.
void refuse_elements_without_init_kg(int& ierr) {
  const element_table& et = db.element_table;
  for (int e = 1; e <= db.nelem; ++e) {
    if (!assembly_element_is_active(e)) continue;
    const std::string type = text_trim(et.elem_type(e));
    if (type == "C3D4" || type == "C3D8") continue;
    const int id = et.elem_id_ext.in_range(e) ? et.elem_id_ext(e) : e;
    error_set(kor_err_solver,
              "solid initial-stress buckling supports C3D4/C3D8 only: element " +
                  std::to_string(id) + " is " + type,
              ierr);
    return;
  }
  ierr = 0;
}

// The initial-stress matrices of the C3D4 and C3D8 elements, turned round
// (tension-positive stress, compression-positive Kg), on the model pattern.
void assemble_solid_init_kg(const csr_matrix& k, csr_matrix& kg, int& ierr) {
  if (!control.buckling_preload_completed) {
    error_set(kor_err_solver, "solid initial-stress buckling requires completed static preload",
              ierr);
    return;
  }
  csr_create_pattern(kg, k.nrow, k.ncol, k.row_ptr, k.col_ind, ierr);
  if (ierr != 0) return;
  array1<int> elem_dofs(solid_kg_order, 0);
  array2<double> ke(solid_kg_order, solid_kg_order, 0.0);
  int used = 0;
  for (int e = 1; e <= db.nelem; ++e) {
    if (!assembly_element_is_active(e)) continue;
    int n = 0;
    geom_solid_initial_kg(e, elem_dofs, n, ke, ierr);
    if (ierr != 0) return;
    buckling_prepare_geometric(n, ke, buckling_geom_negated, ke, ierr);
    if (ierr != 0) return;
    assembly_add_element_matrix(kg, elem_dofs, n, ke, ierr);
    if (ierr != 0) return;
    ++used;
  }
  if (used == 0) {
    error_set(kor_err_solver, "solid initial-stress buckling found no supported C3D4/C3D8 elements",
              ierr);
    return;
  }
  ierr = 0;
}

// Kg: the members when there are any (a preload is then not used for Kg),
// else the solids after a preload, else an empty (zero) matrix.
void assemble_geometric_stiffness(general_work& w, int& ierr) {
  if (control.buckling_geom_line_count >= 1) {
    assemble_line_geometric(w.kg, ierr);
  } else if (control.buckling_static_preload_req) {
    assemble_solid_init_kg(w.k, w.kg, ierr);
  } else {
    array1<int> row_ptr(len(db.ndof) + 1, 1);
    array1<int> col_ind;
    col_ind.allocate(0);
    csr_create_pattern(w.kg, db.ndof, db.ndof, row_ptr, col_ind, ierr);
  }
}

double largest_abs(const csr_matrix& a) {
  double m = 0.0;
  for (int p = 1; p <= a.nnz; ++p)
    if (std::fabs(a.val(p)) > m) m = std::fabs(a.val(p));
  return m;
}

double row_abs_sum(const csr_matrix& a, int i) {
  double s = 0.0;
  for (int p = a.row_ptr(i); p < a.row_ptr(i + 1); ++p)
    s += std::fabs(a.val(p));
  return s;
}

// Roles and the retained list. With g = max(1, largest |Kg|), an
// unconstrained equation whose Kg row sums above 1e-12 g is retained; one
// with a K entry is condensed; the rest are held.
void build_free_ids(general_work& w, int& nfree, int& ncondensed) {
  const double kg_max = largest_abs(w.kg);
  const double threshold = 1.0e-12 * (kg_max > 1.0 ? kg_max : 1.0);
  nfree = 0;
  ncondensed = 0;
  for (int i = 1; i <= db.ndof; ++i) {
    w.role(i) = role_held;
    if (w.fixed(i) != 0) continue;
    if (row_abs_sum(w.kg, i) > threshold) {
      w.role(i) = ++nfree;
      if (nfree <= buckling_dense_max_free) w.free_ids(nfree) = i;
    } else if (row_abs_sum(w.k, i) > 0.0) {
      w.role(i) = role_condensed;
      ++ncondensed;
    }
  }
}

// sum over the stored entries of row i of the saved K whose column is
// retained, times x of that column.
double retained_row_product(const general_work& w, int i, const array1<double>& x) {
  double s = 0.0;
  for (int p = w.k.row_ptr(i); p < w.k.row_ptr(i + 1); ++p)
    if (w.role(w.k.col_ind(p)) > 0) s += w.k_values(p) * x(w.k.col_ind(p));
  return s;
}

// w.x: the condensed equations solved for the retained values already in
// w.x, supports at zero. Held and retained rows of w.k are identity rows.
void solve_condensed(general_work& w, int& ierr) {
  w.rhs.fill(0.0);
  bool any = false;
  for (int i = 1; i <= db.ndof; ++i) {
    if (w.role(i) != role_condensed) continue;
    w.rhs(i) = -retained_row_product(w, i, w.x);
    any = any || w.rhs(i) != 0.0;
  }
  if (!any) {
    for (int i = 1; i <= db.ndof; ++i)
      if (w.role(i) == role_condensed) w.x(i) = 0.0;
    ierr = 0;
    return;
  }
  w.solution.fill(0.0);
  int iter = 0;
  double res_norm = 0.0;
  linear_solver_solve(w.k, w.rhs, w.solution, limited_iterations(), condense_tol, iter, res_norm,
                      ierr);
  if (ierr != 0) return;
  for (int i = 1; i <= db.ndof; ++i)
    if (w.role(i) == role_condensed) w.x(i) = w.solution(i);
  ierr = 0;
}

// kred = K_rr - K_rd K_dd^-1 K_dr, column by column: the retained equation
// moved by 1, the other retained ones and the supports held; its column is
// the force K x at the retained equations. kgred = Kg_rr.
void condense(general_work& w, int nfree, int ncondensed, int& ierr) {
  w.kred.fill(0.0);
  w.kgred.fill(0.0);
  for (int i = 1; i <= nfree; ++i) {
    const int r = w.free_ids(i);
    for (int p = w.kg.row_ptr(r); p < w.kg.row_ptr(r + 1); ++p) {
      const int j = w.role(w.kg.col_ind(p));
      if (j > 0) w.kgred(i, j) += w.kg.val(p);
    }
  }
  if (!array_obtain([&] {
        w.k_values.allocate(len(w.k.nnz));
        w.rhs.allocate(len(db.ndof), 0.0);
        w.x.allocate(len(db.ndof), 0.0);
        w.solution.allocate(len(db.ndof), 0.0);
      })) {
    error_set(kor_err_internal, "failed to allocate buckling dense arrays", ierr);
    return;
  }
  for (int p = 1; p <= w.k.nnz; ++p)
    w.k_values(p) = w.k.val(p);
  if (ncondensed == 0) {
    for (int i = 1; i <= nfree; ++i) {
      const int r = w.free_ids(i);
      for (int p = w.k.row_ptr(r); p < w.k.row_ptr(r + 1); ++p) {
        const int j = w.role(w.k.col_ind(p));
        if (j > 0) w.kred(i, j) += w.k.val(p);
      }
    }
    ierr = 0;
    return;
  }
  // The system of the condensed equations: every other row held at zero.
  for (int i = 1; i <= db.ndof; ++i) {
    w.fixed(i) = w.role(i) == role_condensed ? 0 : 1;
    w.values(i) = 0.0;
  }
  csr_apply_dirichlet_mask(w.k, w.rhs, w.fixed, w.values, ierr);
  if (ierr != 0) return;
  for (int j = 1; j <= nfree; ++j) {
    w.x.fill(0.0);
    w.x(w.free_ids(j)) = 1.0;
    solve_condensed(w, ierr);
    if (ierr != 0) return;
    for (int i = 1; i <= nfree; ++i) {
      const int r = w.free_ids(i);
      double s = 0.0;
      for (int p = w.k.row_ptr(r); p < w.k.row_ptr(r + 1); ++p)
        s += w.k_values(p) * w.x(w.k.col_ind(p));
      w.kred(i, j) = s;
    }
  }
  // Symmetric up to the solves' tolerance; the eigensolver wants it exactly.
  for (int j = 2; j <= nfree; ++j)
    for (int i = 1; i < j; ++i) {
      const double m = 0.5 * (w.kred(i, j) + w.kred(j, i));
      w.kred(i, j) = m;
      w.kred(j, i) = m;
    }
  ierr = 0;
}

// full_modes: the retained entries, the condensed ones restored by one solve
// per mode, zero at the held equations.
void expand_modes(general_work& w, int nfree, int ncondensed, int mode_count, int& ierr) {
  w.full_modes.fill(0.0);
  for (int k = 1; k <= mode_count; ++k) {
    w.x.fill(0.0);
    for (int i = 1; i <= nfree; ++i)
      w.x(w.free_ids(i)) = w.modes(i, k);
    if (ncondensed > 0) {
      solve_condensed(w, ierr);
      if (ierr != 0) return;
    }
    for (int i = 1; i <= db.ndof; ++i)
      w.full_modes(i, k) = w.x(i);
  }
  ierr = 0;
}

void write_summary(const std::string& filename, int mode_count, const array1<double>& factors,
                   const array1<double>& residuals, int& ierr) {
  output_write_table(
      filename, "mode,load_factor,residual", mode_count,
      [&](std::string& line, int k) {
        line.clear();
        put_i0(line, k);
        line += ',';
        put_es(line, factors(k), 24, 16);
        line += ',';
        put_es(line, residuals(k), 24, 16);
      },
      "failed to open generic buckling summary", "failed to write generic buckling summary",
      "failed to write generic buckling summary", ierr);
}

void write_outputs(int mode_count, const array1<double>& factors, const array1<double>& residuals,
                   const array2<double>& modes, int& ierr) {
  write_summary(text_trim(output_csv_build_path("buckling_summary.csv")), mode_count, factors,
                residuals, ierr);
  if (ierr != 0) return;
  modal_write_output_csv("buckling_modes.csv", db.ndof, mode_count, factors, residuals, modes,
                         ierr);
}

} // namespace

const buckling_general_timing& buckling_general_last_timing() {
  return general_store().timing;
}

void buckling_general_run(array1<double>& factors, array1<double>& residuals, int& mode_count,
                          int& ierr) {
  factors.fill(0.0);
  residuals.fill(0.0);
  mode_count = 0;
  // The buckling of the reference configuration, its preload a linear one.
  const reference_configuration_scope reference;
  buckling_general_timing& timing = general_store().timing;
  general_store().reset();
  control.buckling_preload_completed = false;
  control.buckling_preload_iter = 0;
  control.buckling_preload_residual = 0.0;
  general_work w;
  if (db.ndof <= 0) {
    error_set(kor_err_solver, "generic buckling requires positive ndof", ierr);
    return;
  }
  if (control.buckling_geom_line_count < 1 && !control.buckling_static_preload_req) {
    error_set(kor_err_input, "generic buckling requires geometric stiffness data or static preload",
              ierr);
    return;
  }
  const std::size_t ndof = len(db.ndof);
  if (!array_obtain([&] {
        w.fixed.allocate(ndof, 0);
        w.values.allocate(ndof, 0.0);
        w.role.allocate(ndof, role_held);
        w.free_ids.allocate(len(buckling_dense_max_free), 0);
      })) {
    error_set(kor_err_internal, "failed to allocate buckling dense arrays", ierr);
    return;
  }
  if (control.buckling_geom_line_count < 1) {
    refuse_elements_without_init_kg(ierr);
    if (ierr != 0) return;
  }
  auto t0 = clock_type::now();
  run_static_preload_if_requested(ierr);
  timing.preload = seconds_since(t0);
  if (ierr != 0) return;
  t0 = clock_type::now();
  assembly_build_csr_pattern(w.k, ierr);
  if (ierr != 0) return;
  assemble_linear_stiffness(w.k, ierr);
  if (ierr != 0) return;
  assemble_geometric_stiffness(w, ierr);
  timing.assembly = seconds_since(t0);
  if (ierr != 0) return;
  collect_dirichlet_constraints(w.fixed, w.values, 0.0, true, ierr);
  if (ierr != 0) return;

  int nfree = 0;
  int ncondensed = 0;
  build_free_ids(w, nfree, ncondensed);
  if (nfree == 0) {
    error_set(kor_err_solver, "generic buckling has no free dofs", ierr);
    return;
  }
  if (nfree > buckling_dense_max_free) {
    error_set(kor_err_solver,
              "generic dense buckling free dof limit exceeded: " + std::to_string(nfree) +
                  " free dofs, the limit is " + std::to_string(buckling_dense_max_free),
              ierr);
    return;
  }
  const std::int64_t sizes[] = {static_cast<std::int64_t>(factors.size()),
                                static_cast<std::int64_t>(residuals.size()),
                                control.buckling_num_modes, nfree};
  mode_count = static_cast<int>(*std::min_element(std::begin(sizes), std::end(sizes)));
  if (mode_count <= 0) {
    mode_count = mode_count < 0 ? 0 : mode_count;
    error_set(kor_err_solver, "generic buckling mode count is invalid", ierr);
    return;
  }
  // The retained problem and the eigensolver's five work matrices of its size.
  const double dense_bytes = 8.0 * 7.0 * static_cast<double>(nfree) * nfree;
  if (!system_memory_allows(dense_bytes) || !array_obtain([&] {
        w.kred.allocate(len(nfree), len(nfree), 0.0);
        w.kgred.allocate(len(nfree), len(nfree), 0.0);
      })) {
    error_set(kor_err_internal, "failed to allocate buckling dense arrays", ierr);
    return;
  }
  if (!array_obtain([&] {
        w.modes.allocate(len(nfree), len(mode_count), 0.0);
        w.full_modes.allocate(ndof, len(mode_count), 0.0);
      })) {
    error_set(kor_err_internal, "failed to allocate buckling reduced arrays", ierr);
    return;
  }
  t0 = clock_type::now();
  condense(w, nfree, ncondensed, ierr);
  timing.condensation = seconds_since(t0);
  if (ierr != 0) return;
  t0 = clock_type::now();
  buckling_dense_solve(nfree, w.kred, w.kgred, mode_count, factors, w.modes, residuals, ierr);
  timing.eigen = seconds_since(t0);
  if (ierr != 0) return;
  t0 = clock_type::now();
  expand_modes(w, nfree, ncondensed, mode_count, ierr);
  timing.condensation += seconds_since(t0);
  if (ierr != 0) return;
  modal_scale_to_max(db.ndof, mode_count, w.full_modes, 1.0, ierr);
  if (ierr != 0) return;
  write_outputs(mode_count, factors, residuals, w.full_modes, ierr);
  if (ierr != 0 || mode_count >= control.buckling_num_modes) return;
  // Fewer modes than the deck asks for is said, never left to be noticed.
  const std::string why =
      mode_count == nfree
          ? "the model has " + std::to_string(nfree) + " unknowns with geometric stiffness"
          : "the result arrays hold " + std::to_string(mode_count);
  log_warning("buckling computed " + std::to_string(mode_count) + " modes of the " +
              std::to_string(control.buckling_num_modes) + " the deck asks for: " + why);
}

} // namespace kor
