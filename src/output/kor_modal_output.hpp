// kor_modal_output: scaling of mode sets, their summary figures and the modal
// CSV file (one row per mode and equation).
//
// Modes are the columns of an n x num_modes array (column-major, 1-based).
// File layout: "mode,eigenvalue,residual,dof,value", then for each mode k and
// equation j: k, eigenvalue k, residual k, j, component j of mode k; integers
// in as few characters as they need, reals in ES24.16. No state; failures are
// 6000 (kor_err_output).
#pragma once

#include <string>
#include <string_view>

#include "base/kor_array.hpp"

namespace kor {

// Each mode multiplied by target_max / (its largest absolute component),
// keeping its sign; earlier modes stay scaled when a later one fails.
// "modal scaling input is invalid" (n or num_modes < 1, target_max <= 0, or
// modes smaller than n x num_modes), "cannot scale a zero modal vector".
void modal_scale_to_max(int n, int num_modes, array2<double>& modes, double target_max,
                        int& ierr);

// First and last eigenvalue, largest |residual| and largest |component| of
// the first num_modes modes. "modal summary dimensions are invalid".
void modal_summary(int n, int num_modes, const array1<double>& eigenvalues,
                   const array1<double>& residuals, const array2<double>& modes,
                   double& first_value, double& last_value, double& max_residual,
                   double& max_component, int& ierr);

// The file under output_csv_build_path(name).
void modal_write_output_csv(std::string_view name, int n, int num_modes,
                            const array1<double>& eigenvalues, const array1<double>& residuals,
                            const array2<double>& modes, int& ierr);

// The file under filename, created or replaced. "modal CSV dimensions are
// invalid" (before the file is touched), "failed to open modal CSV output",
// "failed to write modal CSV output".
void modal_write_csv(const std::string& filename, int n, int num_modes,
                     const array1<double>& eigenvalues, const array1<double>& residuals,
                     const array2<double>& modes, int& ierr);

} // namespace kor
