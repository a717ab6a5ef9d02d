#include "linalg/kor_linear_solver_dispatch.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_system.hpp"
#include "base/kor_text.hpp"
#include "linalg/kor_linear_solver_dense.hpp"
#include "linalg/kor_linear_solver_iterative.hpp"
#include "linalg/kor_sparse_csr_diagnostics.hpp"

namespace kor {

namespace {

// Field length of a failure-class name as the dispatcher asks for it.
constexpr std::size_t fail_class_name_length = 40;

std::string method_word(int method) {
  switch (method) {
  case lsolver_cg:
    return "cg";
  case lsolver_bicgstab:
    return "bicgstab";
  case lsolver_gmres:
    return "gmres";
  case lsolver_dense:
    return "dense";
  default:
    return "unknown";
  }
}

void record_config_fail(const std::string& context) {
  control.linear_solver_last_status = ls_status_failed;
  control.linsol_last_fail_class = ls_fail_configuration;
  control.linear_solver_last_reason = text_store(
      text_trim_right(context) + "-linear-configuration-failure", linear_solver_reason_length);
}

bool solution_is_finite(const array1<double>& x, double res_norm) {
  if (!std::isfinite(res_norm)) return false;
  for (const double v : x)
    if (!std::isfinite(v)) return false;
  return true;
}

} // namespace

void linear_solver_reason_text(int method, int failure_class, std::string& reason,
                               std::size_t reason_length) {
  const std::string word = method_word(method);
  const std::string text =
      failure_class == ls_fail_none
          ? word + "-selected"
          : word + "-" + text_store(linsol_fail_class_name(failure_class), fail_class_name_length);
  reason = text_store(text, reason_length);
}

int linear_solver_classify_failure(int method, int matrix_class) {
  switch (method) {
  case lsolver_cg:
    return matrix_class <= 3 ? ls_fail_invalid_matrix : ls_fail_nonconvergence;
  case lsolver_bicgstab:
  case lsolver_gmres:
    return ls_fail_nonconvergence;
  case lsolver_dense:
    return ls_fail_dense_fallback;
  default:
    return ls_fail_configuration;
  }
}

namespace {

bool dense_band_fits(int n, int width) {
  return system_memory_allows(8.0 * static_cast<double>(dense_band_entries(n, width)));
}

bool dense_solvable(const csr_matrix& a) {
  return a.nrow > 0 && a.row_ptr.has_storage() && a.col_ind.has_storage();
}

} // namespace

bool linear_solver_dense_fits(const csr_matrix& a) {
  return dense_solvable(a) && dense_band_fits(a.nrow, dense_solve_half_bandwidth(a));
}

double linear_solver_dense_work(const csr_matrix& a) {
  if (!dense_solvable(a)) return 0.0;
  const int n = a.nrow;
  const int width = dense_solve_half_bandwidth(a);
  if (!dense_band_fits(n, width)) return 0.0;
  // The elimination runs from cache at a few times the rate of the
  // memory-bound passes of an iteration: its operations count a third.
  const double w = width;
  const double dn = n;
  const double entries = static_cast<double>(dense_band_entries(n, width));
  return (std::min(4.0 * dn * w * w, 2.0 / 3.0 * dn * dn * dn) + 12.0 * entries) / 3.0;
}

double linear_solver_iteration_work(const csr_matrix& a, int method) {
  const double dn = a.nrow > 0 ? a.nrow : 0;
  const double nnz = a.nrow > 0 && a.row_ptr.has_storage() ? a.row_ptr(a.nrow + 1) - 1 : 0;
  switch (method) {
  case lsolver_bicgstab:
    return 4.0 * nnz + 24.0 * dn;
  case lsolver_gmres:
    // A step orthogonalises against half a restart cycle on average.
    return 4.0 * nnz + 300.0 * dn;
  default:
    return 2.0 * nnz + 12.0 * dn;
  }
}

void linear_solver_record(int method, int preconditioner, int iteration, double residual_norm,
                          int status_code, int matrix_class, double initial_residual,
                          double relative_residual, int failure_class, const std::string& reason) {
  control.linear_solver_last_method = method;
  control.linear_solver_last_prec = preconditioner;
  control.linear_solver_last_iter = iteration;
  control.linear_solver_last_resid = residual_norm;
  control.linear_solver_last_status = status_code;
  control.linear_solver_last_matrix_class = matrix_class;
  control.linear_solver_initial_resid = initial_residual;
  control.linear_solver_relative_resid = relative_residual;
  control.linsol_last_fail_class = failure_class;
  control.linear_solver_last_reason = text_store(reason, linear_solver_reason_length);
  control.linear_solver_last_floor = 0.0;
}

namespace {

// The true relative residual a direct solve must reach, ||b - A x|| against
// ||b||. Elimination with partial pivoting leaves about n eps ||A|| ||x||,
// which a well-posed but badly conditioned model (shells with drilling
// stiffness, stiffness contrasts of 1e6) keeps well below this; a nearly
// singular matrix, whose huge x passes the pivot test, does not.
constexpr double dense_residual_tol = 1.0e-5;


double vector_norm(const array1<double>& v) {
  double sum = 0.0;
  for (const double e : v)
    sum += e * e;
  return std::sqrt(sum);
}

void run_method(int method, int preconditioner, const csr_matrix& a, const array1<double>& b,
                array1<double>& x, int max_iter, double tol, int& iter, double& res_norm,
                int& ierr) {
  switch (method) {
  case lsolver_cg:
    linear_cg_solve(a, b, x, max_iter, tol, iter, res_norm, ierr, preconditioner);
    break;
  case lsolver_bicgstab:
    linear_bicgstab_solve(a, b, x, max_iter, tol, iter, res_norm, ierr, preconditioner);
    break;
  case lsolver_gmres:
    linear_gmres_solve(a, b, x, max_iter, tol, iter, res_norm, ierr, preconditioner);
    break;
  default:
    linear_dense_solve(a, b, x, iter, res_norm, ierr);
    break;
  }
}

// One step of refinement of a dense solve that missed dense_residual_tol:
// the residual solved again gives the correction x lacks. The refined x is
// kept, with its residual in res_norm and its round-off bound in floor_norm,
// where that correction is at most linear_dense_refined_change of it and
// the refined residual lies within the bound; false, x as it was, otherwise.
bool dense_refined_at_floor(const csr_matrix& a, const array1<double>& b, array1<double>& x,
                            double& res_norm, double& floor_norm) {
  const std::size_t n = x.size();
  array1<double> r, d, refined;
  if (!array_obtain([&] {
        r.allocate(n, 0.0);
        d.allocate(n, 0.0);
        refined.allocate(n, 0.0);
      }))
    return false;
  int status = 0;
  csr_matvec(a, x, r, status);
  if (status != 0) {
    error_clear(status);
    return false;
  }
  for (std::size_t i = 0; i < n; ++i)
    r.data()[i] = b.data()[i] - r.data()[i];
  int iter = 0;
  double d_res = 0.0;
  linear_dense_solve(a, r, d, iter, d_res, status);
  if (status != 0) {
    error_clear(status);
    return false;
  }
  double change = 0.0, size = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    refined.data()[i] = x.data()[i] + d.data()[i];
    change = std::fmax(change, std::fabs(d.data()[i]));
    size = std::fmax(size, std::fabs(refined.data()[i]));
  }
  double abs_res = 0.0, rel_res = 0.0;
  csr_residual_norm(a, b, refined, abs_res, rel_res, status);
  if (status != 0) {
    error_clear(status);
    return false;
  }
  const double bound = linear_solver_residual_floor(a, b, refined);
  if (!(change <= linear_dense_refined_change * size) || !(abs_res <= bound) ||
      !solution_is_finite(refined, abs_res))
    return false;
  for (std::size_t i = 0; i < n; ++i)
    x.data()[i] = refined.data()[i];
  res_norm = abs_res;
  floor_norm = bound;
  return true;
}

} // namespace

double linear_solver_required_residual(int method, double tol) {
  return method == lsolver_dense ? dense_residual_tol : tol;
}

// No x held in double, a direct solve's included, is sure to get its
// computed residual below this bound. One serial pass over the matrix: the
// same bits on any number of threads.
double linear_solver_residual_floor(const csr_matrix& a, const array1<double>& b,
                                    const array1<double>& x) {
  constexpr double u = std::numeric_limits<double>::epsilon() / 2.0; // unit round-off
  const int* rp = a.row_ptr.data();
  const int* ci = a.col_ind.data();
  const double* val = a.val.data();
  const double* xv = x.data();
  double sum = 0.0;
  for (int i = 0; i < a.nrow; ++i) {
    double row = std::fabs(b.data()[i]);
    for (int p = rp[i] - 1; p < rp[i + 1] - 1; ++p)
      row += std::fabs(val[p]) * std::fabs(xv[ci[p] - 1]);
    const double m = static_cast<double>(rp[i + 1] - rp[i] + 1);
    const double f = m * u / (1.0 - m * u) * row;
    sum += f * f;
  }
  return std::sqrt(sum);
}

void linear_solver_solve(const csr_matrix& a, const array1<double>& b, array1<double>& x,
                         int max_iter, double tol, int& iter, double& res_norm, int& ierr,
                         const csr_profile* profile_of_a, bool refine_at_floor) {
  const int method = control.linear_solver_method;
  const int preconditioner = control.linear_precond_method;
  int status = ls_status_failed;
  int matrix_class = csr_class_general;
  int failure_class = ls_fail_none;
  std::string reason_text;
  double initial_abs = 0.0;
  double initial_rel = 0.0;
  double final_abs = 0.0;
  double final_rel = 0.0;
  double floor_norm = 0.0; // the round-off floor a stalled Krylov solve was taken at
  csr_profile profile;

  if (profile_of_a != nullptr) {
    profile = *profile_of_a;
    error_clear(ierr); // as a successful analysis leaves the error store
  } else {
    csr_analyze(a, profile, ierr);
  }
  if (ierr != 0) {
    iter = 0;
    res_norm = 0.0;
    failure_class = ls_fail_diagnostic;
    reason_text = "csr-analysis-failure";
  } else {
    matrix_class = profile.class_id;
    csr_residual_norm(a, b, x, initial_abs, initial_rel, ierr);
    if (ierr != 0) {
      iter = 0;
      res_norm = 0.0;
      failure_class = ls_fail_diagnostic;
      reason_text = "initial-residual-audit-failure";
    } else {
      const bool known = method >= lsolver_cg && method <= lsolver_dense;
      if (known) {
        run_method(method, preconditioner, a, b, x, max_iter, tol, iter, res_norm, ierr);
      } else {
        iter = 0;
        res_norm = 0.0;
        failure_class = ls_fail_configuration;
        reason_text = "unknown-linear-solver-method";
        error_set(kor_err_solver, "unknown linear solver method", ierr);
      }

      // The audit signals its success through the error store; a failed
      // method keeps its own code and message there for the caller to report.
      int kept_code = 0;
      std::string kept_message;
      auto keep_error = [&] {
        int read_status = 0;
        kor_get_last_error(kept_code, kept_message, read_status);
      };
      if (ierr != 0) keep_error();
      int audit_status = 0;
      csr_residual_norm(a, b, x, final_abs, final_rel, audit_status);

      // A solve is a solution only when its true residual meets the
      // tolerance: the iterative methods' own measure, ||b|| floored at 1;
      // the direct one's against ||b|| itself, as its error scales with b.
      const double b_norm = vector_norm(b);
      const double required = linear_solver_required_residual(method, tol);
      auto true_relative = [&] {
        if (method == lsolver_dense) return b_norm > 0.0 ? final_abs / b_norm : final_abs;
        return final_rel;
      };
      // A Krylov method tests its running residual, which drifts from the
      // true one: a solve whose true residual misses goes on from where it
      // stands, the method started again from r = b - A x, within its
      // iteration limit and for as long as each round lowers the true
      // residual. Round-off in x sets a floor (about eps ||A|| ||x||) that no
      // round passes; there the caller's next method takes over.
      // A round that no longer lowers it has stopped at that floor or above
      // it: the solve is a solution when the residual lies within the
      // round-off bound of its own computation and meets what a direct solve
      // must, else the caller's next method takes over.
      bool stalled = false;
      if (ierr == 0 && known && method != lsolver_dense) {
        double before = true_relative();
        while (audit_status == 0 && before > required && iter < max_iter) {
          int more = 0;
          run_method(method, preconditioner, a, b, x, max_iter - iter, tol, more, res_norm, ierr);
          iter += more;
          if (ierr != 0) keep_error();
          csr_residual_norm(a, b, x, final_abs, final_rel, audit_status);
          if (ierr != 0) break;
          const double after = true_relative();
          if (!(after < before)) {
            stalled = true;
            break;
          }
          before = after;
        }
      }
      if (stalled && audit_status == 0 && !(true_relative() <= required) &&
          solution_is_finite(x, final_abs) &&
          (b_norm > 0.0 ? final_abs / b_norm : final_abs) <= dense_residual_tol) {
        const double bound = linear_solver_residual_floor(a, b, x);
        if (final_abs <= bound) floor_norm = bound;
      }
      if (refine_at_floor && method == lsolver_dense && ierr == 0 && audit_status == 0 &&
          !(true_relative() <= required) && solution_is_finite(x, final_abs) &&
          dense_refined_at_floor(a, b, x, final_abs, floor_norm))
        csr_residual_norm(a, b, x, final_abs, final_rel, audit_status);
      if (audit_status == 0) {
        res_norm = final_abs;
      } else {
        final_rel = 0.0;
      }
      const double reached = true_relative();
      if (ierr == 0 && known && audit_status == 0 && floor_norm == 0.0 &&
          !(reached <= required) &&
          solution_is_finite(x, res_norm)) {
        error_set(kor_err_solver,
                  method_word(method) + " true relative residual " +
                      text_trim(fmt_es(reached, 12, 5)) + " above its tolerance " +
                      text_trim(fmt_es(required, 12, 5)),
                  ierr);
        keep_error();
      }
      if (ierr != 0) {
        if (failure_class == ls_fail_none) {
          failure_class = linear_solver_classify_failure(method, matrix_class);
          linear_solver_reason_text(method, failure_class, reason_text);
        }
      } else {
        status = ls_status_converged;
        failure_class = ls_fail_none;
        linear_solver_reason_text(method, ls_fail_none, reason_text);
        if (floor_norm > 0.0) reason_text = method_word(method) + "-stopped-at-roundoff-floor";
      }
      // A solution or residual that is not finite is no convergence, whatever
      // the method's own test said (a norm that overflowed passes any bound).
      if (ierr == 0 && !solution_is_finite(x, res_norm)) {
        status = ls_status_failed;
        failure_class = linear_solver_classify_failure(method, matrix_class);
        linear_solver_reason_text(method, failure_class, reason_text);
        error_set(kor_err_solver, "linear solver solution or residual is not finite", ierr);
      } else if (ierr != 0) {
        int restore_status = 0;
        error_set(kept_code, kept_message, restore_status);
      }
    }
  }
  linear_solver_record(method, preconditioner, iter, res_norm, status, matrix_class, initial_abs,
                       final_rel, failure_class, reason_text);
  if (status == ls_status_converged) control.linear_solver_last_floor = floor_norm;
}

void linear_solver_configure(int method, int preconditioner, int& ierr) {
  if (method < lsolver_cg || method > lsolver_dense) {
    record_config_fail("invalid-method");
    error_set(kor_err_solver, "invalid linear solver method", ierr);
    return;
  }
  if (preconditioner < lprecond_none || preconditioner > lprecond_ilu0) {
    record_config_fail("invalid-preconditioner");
    error_set(kor_err_solver, "invalid linear preconditioner", ierr);
    return;
  }
  control.linear_solver_method = method;
  control.linear_precond_method = preconditioner;
  ierr = 0;
}

void linear_solver_get_settings(int& method, int& preconditioner, int& ierr) {
  method = control.linear_solver_method;
  preconditioner = control.linear_precond_method;
  ierr = 0;
}

void linear_solver_get_stats(int& method, int& preconditioner, int& iteration,
                             double& residual_norm, int& status_code, int& ierr) {
  method = control.linear_solver_last_method;
  preconditioner = control.linear_solver_last_prec;
  iteration = control.linear_solver_last_iter;
  residual_norm = control.linear_solver_last_resid;
  status_code = control.linear_solver_last_status;
  ierr = 0;
}

void linear_solver_get_diagnostics(int& matrix_class, double& initial_residual,
                                   double& final_residual, double& relative_residual,
                                   int& status_code, int& ierr) {
  matrix_class = control.linear_solver_last_matrix_class;
  initial_residual = control.linear_solver_initial_resid;
  final_residual = control.linear_solver_last_resid;
  relative_residual = control.linear_solver_relative_resid;
  status_code = control.linear_solver_last_status;
  ierr = 0;
}

void linear_solver_get_fail_info(int& failure_class, std::string& reason, std::size_t reason_length,
                                 int& ierr) {
  failure_class = control.linsol_last_fail_class;
  reason = text_store(control.linear_solver_last_reason, reason_length);
  ierr = 0;
}

} // namespace kor
