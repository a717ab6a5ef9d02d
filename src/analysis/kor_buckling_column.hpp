// kor_buckling_column: the Euler column check, a self-contained test of the
// buckling chain against the closed-form Euler load.
//
// The "*BUCKLING COLUMN" section of a small text file gives E, I, L, the
// element count n (2..64) and the effective-length factor K. The column is a
// straight plane beam pinned at both ends, n equal two-node bending elements
// with deflection w and rotation theta at each node (node i owns equations
// 2i - 1 and 2i), with the consistent geometric matrix of a unit axial load;
// the three lowest load factors are compared with pi^2 E I / (K L)^2. K
// enters only the Euler formula: the beam is always pinned.
//
// Files (created or replaced in the caller's directory, joined whole):
// "buckling_summary.csv", thirteen key,value lines (ES16.8 reals), and
// "buckling_mode_1.csv", "node,x,w,theta" with the Kg-normalised first mode.
// No state.
#pragma once

#include <string>
#include <string_view>

#include "base/kor_array.hpp"

namespace kor {

inline constexpr int buckling_column_max_mode = 3;
inline constexpr int buckling_column_max_elem = 64;

struct buckling_column_config {
  double young = 0.0;
  double inertia = 0.0;
  double length = 0.0;
  double kfactor = 1.0;
  int elem_count = 0;
};

// Read, count, solve and write into out_dir; factors and residuals get the
// three modes (arrays of at least 3 entries).
void buckling_column_run_file(const std::string& input_file, const std::string& out_dir,
                              array1<double>& factors, array1<double>& residuals, double& exact,
                              double& rel_error, double& mode_norm, int& ierr);

// The record from the file's first data line after a "*BUCKLING COLUMN"
// keyword (any case, parameters allowed), validated. Lines starting with "**"
// and blank lines are skipped; another keyword closes the section. The data
// line is a free-format list young, inertia, length, elem_count, kfactor; an
// empty field keeps the initial value and a slash ends the list there.
// 1000 "failed to open Euler buckling input", "failed to parse Euler buckling
// data", and those of buckling_column_validate.
void buckling_column_read_input(const std::string& filename, buckling_column_config& cfg,
                                int& ierr);

// Whether the file is a model deck (a *NODE or *ELEMENT keyword) rather
// than a column file (no *BUCKLING COLUMN keyword); false for a file that
// cannot be read, which the column reader then reports.
bool buckling_column_file_is_model(const std::string& filename);

// 1000 "invalid Euler buckling column data" (a real <= 0 or fewer than 2
// elements), "Euler buckling element count is too large" (more than 64).
void buckling_column_validate(const buckling_column_config& cfg, int& ierr);

// Validates; ndof = 2 n + 2, nfree = 2 n (both 0 on failure).
void buckling_column_dof_count(const buckling_column_config& cfg, int& ndof, int& nfree,
                               int& ierr);

// The computation: three factors with residuals, the Euler load, the
// relative error of the first factor, phi1^T Kg phi1 and the first mode on
// all ndof equations (full_mode of at least ndof entries). 4000 "Euler
// buckling mode vector is too small", 9000 "failed to allocate Euler
// buckling arrays", "failed to allocate Euler free id map"; the errors of the
// eigen solve and of the Euler formula.
void buckling_column_solve(const buckling_column_config& cfg, array1<double>& factors,
                           array1<double>& residuals, double& exact, double& rel_error,
                           double& mode_norm, array1<double>& full_mode, int& ierr);

// The summary to join_path(out_dir, "buckling_summary.csv"), then the mode to
// join_path(out_dir, "buckling_mode_1.csv"). 6000 "failed to open Euler
// buckling summary" / "failed to write Euler buckling summary", "failed to
// open Euler buckling mode" / "failed to write Euler buckling mode".
void buckling_column_write_outputs(const std::string& out_dir, const buckling_column_config& cfg,
                                   const array1<double>& factors, const array1<double>& residuals,
                                   double exact, double rel_error, double mode_norm,
                                   const array1<double>& full_mode, int& ierr);

// The trimmed name alone for a blank directory; joined directly after a
// trailing "/" or "\"; else directory, "/" and name. Never cut.
std::string join_path(std::string_view dir, std::string_view name);

} // namespace kor
