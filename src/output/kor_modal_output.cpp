/*
 * Scales mode vectors to a chosen largest component, reduces a mode set to four summary figures
 * and writes it out as a CSV table. The three tasks are independent of each other, and only the
 * scaling changes its input, so a caller who wants scaled modes in the summary or the file must
 * scale first. Each checks its dimensions against the arrays before it reads them.
 */
#include "output/kor_modal_output.hpp"

#include <cmath>
#include <cstddef>

#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_limits.hpp"
#include "output/kor_output_csv.hpp"
#include "output/kor_output_file.hpp"

namespace kor {

namespace {

// Arrays larger than asked for are accepted. The counts must already be known to be positive,
// since a negative one would become a huge value in the cast; callers test n and num_modes first
// and rely on the short circuit of ||.
bool holds(const array2<double>& a, int nrow, int ncol) {
  return a.has_storage() && a.nrow() >= static_cast<std::size_t>(nrow) &&
         a.ncol() >= static_cast<std::size_t>(ncol);
}

bool holds(const array1<double>& a, int n) {
  return a.has_storage() && a.size() >= static_cast<std::size_t>(n);
}

} // namespace

void modal_scale_to_max(int n, int num_modes, array2<double>& modes, double target_max,
                        int& ierr) {
  // Written as a negation so that a NaN target is refused as well.
  if (n < 1 || num_modes < 1 || !(target_max > 0.0) || !holds(modes, n, num_modes)) {
    error_set(kor_err_output, "modal scaling input is invalid", ierr);
    return;
  }
  for (int k = 1; k <= num_modes; ++k) {
    double* phi = modes.col(k);
    double m = 0.0;
    for (int i = 0; i < n; ++i)
      if (std::fabs(phi[i]) > m) m = std::fabs(phi[i]);
    // Stops a division by zero or by a subnormal maximum, which could overflow the scaled
    // components.
    if (m <= smallest_normal) {
      error_set(kor_err_output, "cannot scale a zero modal vector", ierr);
      return;
    }
    // With target 1, a mode of 2 and -4 has m = 4 and becomes 0.5 and -1.
    for (int i = 0; i < n; ++i)
      phi[i] = phi[i] * target_max / m;
  }
  ierr = 0;
}

void modal_summary(int n, int num_modes, const array1<double>& eigenvalues,
                   const array1<double>& residuals, const array2<double>& modes,
                   double& first_value, double& last_value, double& max_residual,
                   double& max_component, int& ierr) {
  if (n < 1 || num_modes < 1 || !holds(eigenvalues, num_modes) || !holds(residuals, num_modes) ||
      !holds(modes, n, num_modes)) {
    error_set(kor_err_output, "modal summary dimensions are invalid", ierr);
    return;
  }
  // Taken by position and not by size, so these are the lowest and highest values only if the
  // caller passes them in ascending order. On invalid dimensions the four results are left as they
  // were.
  first_value = eigenvalues(1);
  last_value = eigenvalues(num_modes);
  max_residual = 0.0;
  max_component = 0.0;
  for (int k = 1; k <= num_modes; ++k) {
    if (std::fabs(residuals(k)) > max_residual) max_residual = std::fabs(residuals(k));
    for (int i = 1; i <= n; ++i)
      if (std::fabs(modes(i, k)) > max_component) max_component = std::fabs(modes(i, k));
  }
  ierr = 0;
}

void modal_write_output_csv(std::string_view name, int n, int num_modes,
                            const array1<double>& eigenvalues, const array1<double>& residuals,
                            const array2<double>& modes, int& ierr) {
  modal_write_csv(output_csv_build_path(name), n, num_modes, eigenvalues, residuals, modes, ierr);
}

void modal_write_csv(const std::string& filename, int n, int num_modes,
                     const array1<double>& eigenvalues, const array1<double>& residuals,
                     const array2<double>& modes, int& ierr) {
  if (n < 1 || num_modes < 1 || !holds(eigenvalues, num_modes) || !holds(residuals, num_modes) ||
      !holds(modes, n, num_modes)) {
    error_set(kor_err_output, "modal CSV dimensions are invalid", ierr);
    return;
  }
  // Row r = (k - 1) n + j, in 64 bits: n num_modes can pass the int range.
  const long long rows = static_cast<long long>(n) * num_modes;
  if (rows > 2147483647LL) {
    error_set(kor_err_output, "modal CSV dimensions are invalid", ierr);
    return;
  }
  output_write_table(
      filename, "mode,eigenvalue,residual,dof,value", static_cast<int>(rows),
      [&](std::string& line, int r) {
        // Inverts the row formula: with n = 3, row 5 gives k = 4 / 3 + 1 = 2 and j = 5 - 3 = 2,
        // the second component of mode 2. Taking 1 from r first keeps row 3 in mode 1.
        const int k = (r - 1) / n + 1;
        const int j = r - (k - 1) * n;
        // The line is passed in by reference and only appended to below, so it has to start empty
        // for each row.
        line.clear();
        put_i0(line, k);
        line += ',';
        put_es(line, eigenvalues(k), 24, 16);
        line += ',';
        put_es(line, residuals(k), 24, 16);
        line += ',';
        put_i0(line, j);
        line += ',';
        put_es(line, modes(j, k), 24, 16);
      },
      "failed to open modal CSV output", "failed to write modal CSV output",
      "failed to write modal CSV output", ierr);
}

} // namespace kor
