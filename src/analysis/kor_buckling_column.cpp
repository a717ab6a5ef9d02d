/*
 * Computes buckling loads of a pinned column from two-node beam elements and compares the first
 * with the closed-form Euler load. A run reads a keyword file into a configuration, validates it,
 * assembles the elastic and geometric stiffness, strips the two end deflections, hands the rest to
 * the dense eigensolver and writes two CSV tables. Node i owns equations 2i - 1 (deflection) and
 * 2i (rotation), a numbering that assembly, reduction and output all depend on. Errors travel
 * through ierr, and a step runs only while it is zero. The caller supplies the factor and residual
 * arrays, already allocated.
 */
#include "analysis/kor_buckling_column.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/kor_buckling_solver.hpp"
#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_listread.hpp"
#include "base/kor_text.hpp"
#include "element/kor_geometric_stiffness.hpp"
#include "output/kor_output_file.hpp"

namespace kor {

namespace {

// A negative n would wrap to a huge size, so callers rule out negative values first.
std::size_t len(int n) {
  return static_cast<std::size_t>(n);
}

// Also true for an empty line, which is what lets the reader look at the first character of any
// line that passes this test.
bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t") == std::string_view::npos;
}

// The data line as a list of five values. The list ends at a slash, which
// leaves the rest at their values; an empty field keeps its value.
bool parse_column_line(std::string_view line, buckling_column_config& cfg) {
  const std::size_t slash = line.find('/');
  const bool ended = slash != std::string_view::npos;
  std::vector<std::string_view> fields;
  listread_fields(ended ? line.substr(0, slash) : line, fields);
  if (fields.size() < 5 && !ended) return false;
  // Fields are parsed into a copy, so a bad field further along leaves cfg exactly as it was.
  buckling_column_config read = cfg;
  // Field order is E, I, length, element count, K. The null marks the fourth field, the only
  // integer, which takes the other branch below.
  double* reals[] = {&read.young, &read.inertia, &read.length, nullptr, &read.kfactor};
  // Fields after the fifth are ignored.
  for (std::size_t k = 0; k < fields.size() && k < 5; ++k) {
    if (fields[k].empty()) continue;
    bool ok = false;
    if (reals[k] != nullptr) {
      ok = listread_real(fields[k], *reals[k]);
    } else {
      std::int32_t v = 0;
      ok = listread_int(fields[k], v);
      if (ok) read.elem_count = v;
    }
    if (!ok) return false;
  }
  cfg = read;
  return true;
}

// Hermite beam stiffness for the order w1, theta1, w2, theta2, stored column by column. With E I =
// 1 and le = 0.5, c is 8 and the first entry is 12 x 8 = 96.
void beam_bending_stiffness(double e, double i, double le, std::span<double, 16> k) {
  const double c = e * i / (le * le * le);
  const double l2 = le * le;
  const double rows[4][4] = {{12.0, 6.0 * le, -12.0, 6.0 * le},
                             {6.0 * le, 4.0 * l2, -6.0 * le, 2.0 * l2},
                             {-12.0, -6.0 * le, 12.0, -6.0 * le},
                             {6.0 * le, 2.0 * l2, -6.0 * le, 4.0 * l2}};
  for (int b = 0; b < 4; ++b)
    for (int a = 0; a < 4; ++a)
      k[static_cast<std::size_t>(b * 4 + a)] = c * rows[a][b];
}

// full(eq(a), eq(b)) += local(a, b); local column-major 4 x 4.
void add_local4(array2<double>& full, const int (&eq)[4], std::span<const double, 16> local,
                int& ierr) {
  // All four equations are checked before anything is added, so a failed call leaves the matrix
  // untouched. The test against 1 comes first because len would wrap a negative number.
  for (int a = 0; a < 4; ++a)
    if (eq[a] < 1 || len(eq[a]) > full.nrow() || len(eq[a]) > full.ncol()) {
      error_set(kor_err_solver, "global dof is out of range during assembly", ierr);
      return;
    }
  for (int b = 0; b < 4; ++b)
    for (int a = 0; a < 4; ++a)
      full(eq[a], eq[b]) += local[static_cast<std::size_t>(b * 4 + a)];
  ierr = 0;
}

// Needs a validated cfg, since the element length divides by elem_count. All elements are equal,
// so one local pair is computed once and added at every position.
void assemble_column(const buckling_column_config& cfg, array2<double>& kfull,
                     array2<double>& kgfull, int& ierr) {
  kfull.fill(0.0);
  kgfull.fill(0.0);
  const double le = cfg.length / cfg.elem_count;
  double kb[16];
  double kg[16];
  beam_bending_stiffness(cfg.young, cfg.inertia, le, kb);
  // The geometric stiffness is taken for a unit axial load, so an eigenvalue is itself the
  // buckling load and can be compared with the Euler load without scaling.
  geom_beam2d_column_stiffness(le, 1.0, kg, ierr);
  if (ierr != 0) return;
  for (int e = 1; e <= cfg.elem_count; ++e) {
    // Neighbours share the two equations of their common node: element 1 takes 1 to 4, element 2
    // takes 3 to 6.
    const int eq[4] = {2 * e - 1, 2 * e, 2 * e + 1, 2 * e + 2};
    add_local4(kfull, eq, kb, ierr);
    if (ierr != 0) return;
    add_local4(kgfull, eq, kg, ierr);
    if (ierr != 0) return;
  }
  ierr = 0;
}

// Retained equations 2, 3, ..., 2n, 2n + 2: every one but the two end
// deflections.
void pinned_free_ids(int ndof, array1<int>& free_ids, int& ierr) {
  if (!array_obtain([&] { free_ids.allocate(len(ndof - 2), 0); })) {
    error_set(kor_err_internal, "failed to allocate Euler free id map", ierr);
    return;
  }
  // For two elements ndof is 6; equations 1 and 5 are dropped and 2, 3, 4, 6 remain, which fills
  // the ndof - 2 entries exactly.
  int k = 0;
  for (int eq = 1; eq <= ndof; ++eq)
    if (eq != 1 && eq != ndof - 1) free_ids(++k) = eq;
  ierr = 0;
}

// Dropping a row and its column fixes that deflection at zero. Both matrices must go through the
// same map so that their equations still correspond.
void reduce_pinned_column(const array1<int>& free_ids, const array2<double>& kfull,
                          const array2<double>& kgfull, array2<double>& kred,
                          array2<double>& kgred) {
  const int nfree = static_cast<int>(free_ids.size());
  for (int j = 1; j <= nfree; ++j)
    for (int i = 1; i <= nfree; ++i) {
      kred(i, j) = kfull(free_ids(i), free_ids(j));
      kgred(i, j) = kgfull(free_ids(i), free_ids(j));
    }
}

// Undoes the reduction for mode k. Entries outside free_ids stay zero, which gives the end
// deflections their supported value.
void expand_pinned_mode(const array1<int>& free_ids, const array2<double>& modes, int k,
                        array1<double>& full_mode) {
  full_mode.fill(0.0);
  for (int i = 1; i <= static_cast<int>(free_ids.size()); ++i)
    full_mode(free_ids(i)) = modes(i, k);
}

// Replaces the whole line; key brings its own comma.
void put_key(std::string& line, const char* key, double value) {
  line = key;
  put_es(line, value, 16, 8);
}

// The row count 12 and the switch must change together, because the default case serves as row 12.
// Three factors are read, so the array must hold at least three.
void write_summary(const std::string& filename, const buckling_column_config& cfg, double exact,
                   const array1<double>& factors, const array1<double>& residuals,
                   double rel_error, double mode_norm, int& ierr) {
  output_write_table(
      filename, "key,value", 12,
      [&](std::string& line, int r) {
        switch (r) {
        case 1:
          line = "element_count,";
          put_i0(line, cfg.elem_count);
          break;
        case 2: put_key(line, "young,", cfg.young); break;
        case 3: put_key(line, "inertia,", cfg.inertia); break;
        case 4: put_key(line, "length,", cfg.length); break;
        case 5: put_key(line, "kfactor,", cfg.kfactor); break;
        case 6: put_key(line, "euler_pcr,", exact); break;
        case 7: put_key(line, "mode_1_factor,", factors(1)); break;
        case 8: put_key(line, "mode_2_factor,", factors(2)); break;
        case 9: put_key(line, "mode_3_factor,", factors(3)); break;
        case 10: put_key(line, "mode_1_residual,", residuals(1)); break;
        case 11: put_key(line, "relative_error,", rel_error); break;
        default: put_key(line, "kg_mode_norm,", mode_norm); break;
        }
      },
      "failed to open Euler buckling summary", "failed to write Euler buckling summary",
      "failed to write Euler buckling summary", ierr);
}

void write_mode(const std::string& filename, double length, int elem_count,
                const array1<double>& full_mode, int& ierr) {
  output_write_table(
      filename, "node,x,w,theta", elem_count + 1,
      [&](std::string& line, int i) {
        line.clear();
        put_i0(line, i);
        line += ',';
        // The product with length is formed first, in floating point, so no integer division
        // occurs: for length 4 and 8 elements, node 3 lies at 2 x 4 / 8 = 1.
        put_es(line, (i - 1) * length / elem_count, 16, 8);
        line += ',';
        put_es(line, full_mode(2 * i - 1), 16, 8);
        line += ',';
        put_es(line, full_mode(2 * i), 16, 8);
      },
      "failed to open Euler buckling mode", "failed to write Euler buckling mode",
      "failed to write Euler buckling mode", ierr);
}

} // namespace

void buckling_column_validate(const buckling_column_config& cfg, int& ierr) {
  // The comparisons are negated so that a NaN is rejected too. One element would leave only two
  // free equations, fewer than the three factors the summary reports.
  if (!(cfg.young > 0.0) || !(cfg.inertia > 0.0) || !(cfg.length > 0.0) ||
      !(cfg.kfactor > 0.0) || cfg.elem_count < 2) {
    error_set(kor_err_input, "invalid Euler buckling column data", ierr);
    return;
  }
  if (cfg.elem_count > buckling_column_max_elem) {
    error_set(kor_err_input, "Euler buckling element count is too large", ierr);
    return;
  }
  ierr = 0;
}

// Only the first data line under the keyword is used; whatever follows it is never read. cfg is
// reset first, so fields left empty on that line get the defaults.
void buckling_column_read_input(const std::string& filename, buckling_column_config& cfg,
                                int& ierr) {
  cfg = buckling_column_config{};
  output_text_file file;
  if (!file.open(filename, "rb")) {
    error_set(kor_err_input, "failed to open Euler buckling input", ierr);
    return;
  }
  bool in_section = false;
  std::string line;
  while (file.get_line(line)) {
    if (is_blank(line)) continue;
    const std::string upper = text_upper(line);
    // Comments must be skipped before the keyword test, or a "**" line between the keyword and its
    // data would end the section.
    if (text_starts_with(upper, "**")) continue;
    if (upper[0] == '*') {
      in_section = text_starts_with(upper, "*BUCKLING COLUMN");
      continue;
    }
    if (!in_section) continue;
    if (!parse_column_line(line, cfg)) {
      error_set(kor_err_input, "failed to parse Euler buckling data", ierr);
      return;
    }
    file.close();
    buckling_column_validate(cfg, ierr);
    return;
  }
  // No data line (or a read failure): the initial record fails validation.
  file.close();
  buckling_column_validate(cfg, ierr);
}

// Tells a general model deck from a column deck. A column keyword anywhere wins, even after *NODE
// lines, so the scan stops early only there. A file that cannot be opened counts as no model.
bool buckling_column_file_is_model(const std::string& filename) {
  output_text_file file;
  if (!file.open(filename, "rb")) return false;
  bool model = false;
  std::string line;
  while (file.get_line(line)) {
    const std::string upper = text_upper(line);
    if (upper.empty() || upper[0] != '*' || text_starts_with(upper, "**")) continue;
    if (text_starts_with(upper, "*BUCKLING COLUMN")) {
      model = false;
      break;
    }
    // Matching is by prefix, so a keyword line with parameters, such as "*NODE, NSET=A", counts as
    // well.
    model = model || text_starts_with(upper, "*NODE") || text_starts_with(upper, "*ELEMENT");
  }
  file.close();
  return model;
}

// Both counts stay zero when cfg is invalid. Ten elements have 11 nodes, hence 22 equations, 20 of
// them free.
void buckling_column_dof_count(const buckling_column_config& cfg, int& ndof, int& nfree,
                               int& ierr) {
  ndof = 0;
  nfree = 0;
  buckling_column_validate(cfg, ierr);
  if (ierr != 0) return;
  ndof = 2 * cfg.elem_count + 2;
  nfree = ndof - 2;
}

void buckling_column_solve(const buckling_column_config& cfg, array1<double>& factors,
                           array1<double>& residuals, double& exact, double& rel_error,
                           double& mode_norm, array1<double>& full_mode, int& ierr) {
  // Results are cleared before any check, so an early failure leaves no values from a previous
  // call. The range tests matter because the array sizes are verified only further down.
  for (int k = 1; k <= buckling_column_max_mode; ++k) {
    if (factors.in_range(k)) factors(k) = 0.0;
    if (residuals.in_range(k)) residuals(k) = 0.0;
  }
  exact = 0.0;
  rel_error = 0.0;
  mode_norm = 0.0;
  full_mode.fill(0.0);
  int ndof = 0;
  int nfree = 0;
  buckling_column_dof_count(cfg, ndof, nfree, ierr);
  if (ierr != 0) return;
  // A longer vector is accepted; its surplus entries stay zero.
  if (full_mode.size() < len(ndof)) {
    error_set(kor_err_solver, "Euler buckling mode vector is too small", ierr);
    return;
  }
  if (!factors.in_range(buckling_column_max_mode) ||
      !residuals.in_range(buckling_column_max_mode)) {
    error_set(kor_err_solver, "invalid generalized eigensolver size", ierr);
    return;
  }
  array2<double> kfull, kgfull, kred, kgred, modes;
  if (!array_obtain([&] {
        kfull.allocate(len(ndof), len(ndof));
        kgfull.allocate(len(ndof), len(ndof));
        kred.allocate(len(nfree), len(nfree));
        kgred.allocate(len(nfree), len(nfree));
        modes.allocate(len(nfree), len(buckling_column_max_mode));
      })) {
    error_set(kor_err_internal, "failed to allocate Euler buckling arrays", ierr);
    return;
  }
  assemble_column(cfg, kfull, kgfull, ierr);
  if (ierr != 0) return;
  array1<int> free_ids;
  pinned_free_ids(ndof, free_ids, ierr);
  if (ierr != 0) return;
  reduce_pinned_column(free_ids, kfull, kgfull, kred, kgred);

  // Solves the reduced pair for load factors and mode shapes; modes holds one shape per column, in
  // free-equation numbering.
  buckling_dense_solve(nfree, kred, kgred, buckling_column_max_mode, factors, modes, residuals,
                       ierr);
  if (ierr != 0) return;
  // kfactor is used only for this reference load; the assembled column has pinned ends whatever
  // its value.
  buckling_euler_column_load(cfg.young, cfg.inertia, cfg.length, cfg.kfactor, exact, ierr);
  if (ierr != 0) return;
  // E I can underflow to zero or overflow: no factor can be checked against
  // such a load, and a NaN error must not pass as a completed check.
  if (!std::isfinite(exact) || exact == 0.0) {
    error_set(kor_err_solver, "Euler buckling reference load is zero or not finite", ierr);
    return;
  }
  rel_error = std::fabs(factors(1) - exact) / exact;
  if (!std::isfinite(rel_error)) {
    error_set(kor_err_solver, "Euler buckling factor is not finite", ierr);
    return;
  }
  // Quadratic form of the first mode with the unit-load geometric stiffness, reported as
  // kg_mode_norm.
  double norm = 0.0;
  for (int i = 1; i <= nfree; ++i) {
    double row = 0.0;
    for (int j = 1; j <= nfree; ++j)
      row += kgred(i, j) * modes(j, 1);
    norm += modes(i, 1) * row;
  }
  mode_norm = norm;
  // Comes last, so full_mode is still all zero if any earlier step failed.
  expand_pinned_mode(free_ids, modes, 1, full_mode);
  ierr = 0;
}

void buckling_column_write_outputs(const std::string& out_dir, const buckling_column_config& cfg,
                                   const array1<double>& factors, const array1<double>& residuals,
                                   double exact, double rel_error, double mode_norm,
                                   const array1<double>& full_mode, int& ierr) {
  // Sizes are checked before either file is opened, since the row writers index these arrays
  // directly. The mode table is written only once the summary has succeeded.
  if (!factors.in_range(buckling_column_max_mode) ||
      !residuals.in_range(buckling_column_max_mode) ||
      full_mode.size() < len(2 * cfg.elem_count + 2)) {
    error_set(kor_err_output, "failed to write Euler buckling summary", ierr);
    return;
  }
  write_summary(join_path(out_dir, "buckling_summary.csv"), cfg, exact, factors, residuals,
                rel_error, mode_norm, ierr);
  if (ierr != 0) return;
  write_mode(join_path(out_dir, "buckling_mode_1.csv"), cfg.length, cfg.elem_count, full_mode,
             ierr);
}

void buckling_column_run_file(const std::string& input_file, const std::string& out_dir,
                              array1<double>& factors, array1<double>& residuals, double& exact,
                              double& rel_error, double& mode_norm, int& ierr) {
  buckling_column_config cfg;
  buckling_column_read_input(input_file, cfg, ierr);
  if (ierr != 0) return;
  int ndof = 0;
  int nfree = 0;
  buckling_column_dof_count(cfg, ndof, nfree, ierr);
  if (ierr != 0) return;
  array1<double> full_mode;
  // The solver does not size full_mode itself, so it is allocated here from the equation count.
  if (!array_obtain([&] { full_mode.allocate(len(ndof), 0.0); })) {
    error_set(kor_err_internal, "failed to allocate Euler buckling mode", ierr);
    return;
  }
  buckling_column_solve(cfg, factors, residuals, exact, rel_error, mode_norm, full_mode, ierr);
  if (ierr != 0) return;
  buckling_column_write_outputs(out_dir, cfg, factors, residuals, exact, rel_error, mode_norm,
                                full_mode, ierr);
}

// Both parts are trimmed, and a separator is added only where dir lacks one: "out" and "out/" both
// give "out/a.csv". An empty dir yields the bare name, a path relative to the working directory.
std::string join_path(std::string_view dir, std::string_view name) {
  const std::string d = text_trim(dir);
  const std::string n = text_trim(name);
  if (d.empty()) return n;
  if (d.back() == '/' || d.back() == '\\') return d + n;
  return d + "/" + n;
}

} // namespace kor
