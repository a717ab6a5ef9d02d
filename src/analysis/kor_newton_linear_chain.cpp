#include "analysis/kor_newton_linear_chain.hpp"

#include <climits>
#include <cmath>
#include <cstddef>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "analysis/kor_nl_convergence_record.hpp"
#include "analysis/kor_solver_implicit_support.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_limits.hpp"
#include "base/kor_log.hpp"
#include "base/kor_scoped_value.hpp"
#include "base/kor_text.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "contact/kor_contact_pattern.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_linear_solver_dispatch.hpp"
#include "material/kor_material_j2.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

void copy_values(const array1<double>& from, array1<double>& to) {
  const std::size_t n = from.size() < to.size() ? from.size() : to.size();
  for (std::size_t i = 0; i < n; ++i)
    to.data()[i] = from.data()[i];
}

// The work matrix of one correction, released on every path.
struct correction_matrix {
  csr_matrix kmat;
  correction_matrix() { csr_init(kmat); }
  ~correction_matrix() { assembly_return_pattern(kmat); }
};

// One assembly and solve of the correction; solving tells a failure of the
// solve or of its check from one before it.
void assemble_and_solve_correction(double target_time, const array1<double>& residual,
                                   const array1<std::uint8_t>* fixed,
                                   const array1<double>* du_prescribed, array1<double>& rhs_corr,
                                   array1<double>& du, int max_iter, double tol, bool& solving,
                                   bool& shifted, int& ierr) {
  solving = false;
  shifted = false;
  const auto ndof = static_cast<std::size_t>(db.ndof < 0 ? 0 : db.ndof);
  correction_matrix work;
  csr_matrix& kmat = work.kmat;
  trace_nonlinear_stage("pattern_begin");
  contact_build_csr_pattern(kmat, ierr);
  if (ierr != 0) return;
  trace_nonlinear_stage("pattern_done");
  trace_nonlinear_stage("stiffness_begin");
  assemble_linear_stiffness(kmat, ierr);
  if (ierr != 0) return;
  trace_nonlinear_stage("stiffness_done");
  apply_nl_external_tangent(kmat, target_time, 0.0, ierr);
  if (ierr != 0) return;
  for (std::size_t i = 0; i < ndof; ++i)
    rhs_corr.data()[i] = residual.data()[i];
  if (fixed != nullptr)
    csr_apply_dirichlet_mask(kmat, rhs_corr, *fixed, *du_prescribed, ierr);
  else
    apply_implicit_dirichlet_zero(kmat, rhs_corr, ierr);
  if (ierr != 0) return;
  const int limit = nl_linear_iteration_limit(max_iter);
  int iter = 0;
  double res_norm = 0.0;
  solving = true;
  trace_nonlinear_stage("linear_begin");
  solve_nl_linear_system(kmat, rhs_corr, du, limit, nl_correction_tolerance(rhs_corr, tol), iter,
                         res_norm, ierr, &shifted);
  trace_nonlinear_stage("linear_done");
  if (ierr == 0) check_nl_correction(du, ierr);
}

// The correction solve; prescribed corrections du_prescribed at the
// equations fixed marks when given, 0 at every prescribed equation otherwise.
//
// A perfectly plastic point returned to a corner or apex of its surface has
// no stiffness in the principal directions, which is the exact slope of its
// return; where every point of a region is there (a homogeneous block pulled
// onto its tension cut-off), the Newton matrix is singular and its
// correction, shifted or not, no step to take. That iteration is then taken
// with the elastic tangent of the plastic points, as the initial-stiffness
// method does: the residual is the true one, so the step still moves towards
// the answer, and the next iteration is Newton's again. A model that is
// singular also so (a missing support) keeps the first solve's outcome.
void solve_correction(double target_time, const array1<double>& residual,
                      const array1<std::uint8_t>* fixed, const array1<double>* du_prescribed,
                      array1<double>& rhs_corr, array1<double>& du, int max_iter, double tol,
                      bool* elastic_tangent, int& ierr) {
  if (elastic_tangent != nullptr) *elastic_tangent = false;
  const auto ndof = static_cast<std::size_t>(db.ndof < 0 ? 0 : db.ndof);
  if (residual.size() < ndof || rhs_corr.size() != ndof || du.size() != ndof ||
      (fixed != nullptr && (fixed->size() != ndof || du_prescribed->size() != ndof))) {
    error_set(kor_err_solver, "nonlinear correction vector size is inconsistent with ndof", ierr);
    return;
  }
  array1<double> guess;
  if (!array_obtain([&] { guess.allocate(ndof); })) {
    error_set(kor_err_solver, "failed to allocate nonlinear correction workspace", ierr);
    return;
  }
  copy_values(du, guess);
  bool solving = false;
  bool shifted = false;
  assemble_and_solve_correction(target_time, residual, fixed, du_prescribed, rhs_corr, du, max_iter,
                                tol, solving, shifted, ierr);
  // A failed solve counts as well: CG of the regular matrix does not need the
  // dense solver that the memory rule may have refused.
  const bool singular = solving && (ierr != 0 || shifted);
  if (!singular || control.tangent_elastic_material || !materials_any_plastic()) return;
  array1<double> first;
  if (!array_obtain([&] { first.allocate(ndof); })) {
    error_set(kor_err_solver, "failed to allocate nonlinear correction workspace", ierr);
    return;
  }
  copy_values(du, first);
  const int first_ierr = ierr;
  int code = 0;
  int status = 0;
  std::string message;
  kor_get_last_error(code, message, status);
  error_clear(status);
  copy_values(guess, du);
  int retry = 0;
  {
    const scoped_value<bool> elastic(control.tangent_elastic_material, true);
    assemble_and_solve_correction(target_time, residual, fixed, du_prescribed, rhs_corr, du,
                                  max_iter, tol, solving, shifted, retry);
  }
  if (retry == 0 && !shifted) {
    log_warning("singular tangent: the nonlinear correction is taken with the elastic tangent of "
                "the plastic points");
    if (elastic_tangent != nullptr) *elastic_tangent = true;
    ierr = 0;
    return;
  }
  // Singular with the elastic tangent too: the first outcome stands.
  copy_values(first, du);
  ierr = first_ierr;
  if (ierr != 0)
    error_set(code, message, status);
  else
    error_clear(status);
}

} // namespace

void static_solve_correction(double target_time, const array1<double>& residual,
                             array1<double>& rhs_corr, array1<double>& du, int max_iter, double tol,
                             int& ierr, bool* elastic_tangent) {
  solve_correction(target_time, residual, nullptr, nullptr, rhs_corr, du, max_iter, tol,
                   elastic_tangent, ierr);
}

void static_solve_motion_correction(double target_time, const array1<double>& residual,
                                    const array1<std::uint8_t>& fixed,
                                    const array1<double>& du_prescribed, array1<double>& rhs_corr,
                                    array1<double>& du, int max_iter, double tol, int& ierr) {
  solve_correction(target_time, residual, &fixed, &du_prescribed, rhs_corr, du, max_iter, tol,
                   nullptr, ierr);
}

double nl_correction_tolerance(const array1<double>& rhs, double tol) {
  const double b = nl_vector_norm(rhs);
  const double scaled = b < 1.0 ? tol * b : tol;
  return scaled > smallest_normal ? scaled : (tol > smallest_normal ? smallest_normal : tol);
}

int nl_linear_iteration_limit(int max_iter) {
  if (control.nonlinear_linear_iter_limit > 0) return control.nonlinear_linear_iter_limit;
  const long long per_equation = 50LL * (db.ndof > 1 ? db.ndof : 1);
  const long long per_newton = 20LL * max_iter;
  const long long limit = per_equation > per_newton ? per_equation : per_newton;
  return limit > INT_MAX ? INT_MAX : static_cast<int>(limit);
}

bool select_nonlinear_linear_solver(const csr_matrix& kmat, int method, int preconditioner,
                                    int& active_method, bool& auto_gmres, csr_profile* profile) {
  active_method = method;
  auto_gmres = false;
  if (method != lsolver_cg) return false;
  int status = 0;
  bool analysed = false;
  if (!control.shell_finite_strain_requested) {
    // CG needs a symmetric matrix: an unsymmetric one (a sliding contact's
    // friction) goes the way of the finite-rotation tangent.
    csr_profile own;
    csr_profile& p = profile != nullptr ? *profile : own;
    csr_analyze(kmat, p, status);
    analysed = status == 0;
    if (status != 0 || p.class_id >= csr_class_symmetric) {
      error_clear(status);
      return analysed;
    }
  }
  error_clear(status);
  // The finite-rotation tangent is unsymmetric and badly conditioned: the
  // dense solver, which works along the band of the matrix, is the faster
  // way while its band fits; GMRES above that.
  if (db.ndof > nl_dense_first_limit || !linear_solver_dense_fits(kmat)) {
    linear_solver_configure(lsolver_gmres, preconditioner, status);
    if (status != 0) return analysed;
    active_method = lsolver_gmres;
    auto_gmres = true;
  } else {
    linear_solver_configure(lsolver_dense, preconditioner, status);
    if (status != 0) return analysed;
    active_method = lsolver_dense;
  }
  return analysed;
}

namespace {

std::string method_name(int method) {
  switch (method) {
  case lsolver_cg:
    return "CG";
  case lsolver_bicgstab:
    return "BiCGSTAB";
  case lsolver_gmres:
    return "GMRES";
  case lsolver_dense:
    return "dense";
  default:
    return "unknown";
  }
}

// How one attempt of a chain ended, for the log.
struct attempt_note {
  int method = 0;
  int iterations = 0;
  bool budget_stop = false; // ran out of the iterations its budget gave
  double relative = 0.0;    // the true relative residual it left
  std::string reason;       // the error it ended with; empty for a solution
};

// The methods a chain ran, in order, how each ended, and the work its
// Krylov attempts may still spend.
struct chain_record {
  std::vector<int> tried;
  std::vector<attempt_note> notes;
  bool dense_refused = false; // the dense band did not fit in memory
  bool budgeted = false;
  double work_left = 0.0;
  double best_relative = -1.0; // the smallest true relative residual an attempt left
  int best_method = 0;          // the attempt that left it
  bool shifted = false;         // solved only with a shifted diagonal
  bool refine = false;          // a Newton correction: a dense solve short by round-off is refined
};

// limit is what the attempt was given, iter_limit what the solve was.
void note_attempt(chain_record& record, int method, int iter, int limit, int iter_limit,
                  const csr_matrix& kmat, int ierr) {
  record.tried.push_back(method);
  const double reached = control.linear_solver_relative_resid;
  attempt_note note;
  note.method = method;
  note.iterations = iter;
  note.relative = reached;
  note.budget_stop =
      ierr != 0 && method != lsolver_dense && limit < iter_limit && iter >= limit;
  if (ierr != 0) {
    int code = 0;
    int status = 0;
    kor_get_last_error(code, note.reason, status);
    note.reason = text_trim_right(note.reason);
  }
  record.notes.push_back(std::move(note));
  if (record.best_relative < 0.0 || reached < record.best_relative) {
    record.best_relative = reached;
    record.best_method = method;
  }
  if (method == lsolver_dense) {
    if (ierr == kor_err_internal) record.dense_refused = true;
    return;
  }
  if (record.budgeted)
    record.work_left -= static_cast<double>(iter) * linear_solver_iteration_work(kmat, method);
}

// Fewest iterations a Krylov attempt of the chain is given.
constexpr int chain_min_iterations = 100;

// The Krylov attempts of a chain that ends in a dense solve spend together
// about the work of that solve: past it the dense solver is the cheaper way
// to the answer. Each attempt still gets a few iterations, so that a method
// that fails at once leaves the next one its chance.
int attempt_limit(const csr_matrix& kmat, int method, int iter_limit, const chain_record& record) {
  if (method == lsolver_dense || !record.budgeted) return iter_limit;
  const double per_iteration = linear_solver_iteration_work(kmat, method);
  double allowed = per_iteration > 0.0 ? std::floor(record.work_left / per_iteration) : 0.0;
  if (allowed < chain_min_iterations) allowed = chain_min_iterations;
  return allowed < static_cast<double>(iter_limit) ? static_cast<int>(allowed) : iter_limit;
}

// One retry of the chain: the initial guess back, the error store cleared,
// the method configured and solved. A refused configuration leaves ierr as
// it was and returns its own status in config_status.
void chain_attempt(csr_matrix& kmat, const array1<double>& rhs, const array1<double>& x_saved,
                   array1<double>& x, int method, int preconditioner, int iter_limit, double tol,
                   int& iter, double& res_norm, int& config_status, chain_record& record,
                   int& ierr) {
  copy_values(x_saved, x);
  int cleared = 0;
  error_clear(cleared);
  config_status = 0;
  linear_solver_configure(method, preconditioner, config_status);
  if (config_status != 0) return;
  const int limit = attempt_limit(kmat, method, iter_limit, record);
  linear_solver_solve(kmat, rhs, x, limit, tol, iter, res_norm, ierr, nullptr, record.refine);
  note_attempt(record, method, iter, limit, iter_limit, kmat, ierr);
}

// The retries after a failed first attempt of configured CG; the diagonally
// shifted dense solves last when regularize is set.
void cg_fallback_chain(csr_matrix& kmat, const array1<double>& rhs, const array1<double>& x_saved,
                       array1<double>& x, int active_method, int preconditioner, int iter_limit,
                       double tol, int& iter, double& res_norm, bool regularize,
                       chain_record& record, int& ierr) {
  int config_status = 0;
  if (active_method != lsolver_gmres) {
    chain_attempt(kmat, rhs, x_saved, x, lsolver_gmres, preconditioner, iter_limit, tol, iter,
                  res_norm, config_status, record, ierr);
    if (config_status != 0) {
      ierr = config_status;
      return;
    }
    if (ierr == 0) return;
  }
  // A refused BiCGSTAB or dense configuration skips that attempt.
  chain_attempt(kmat, rhs, x_saved, x, lsolver_bicgstab, preconditioner, iter_limit, tol, iter,
                res_norm, config_status, record, ierr);
  if (ierr == 0) return;
  chain_attempt(kmat, rhs, x_saved, x, lsolver_dense, preconditioner, iter_limit, tol, iter,
                res_norm, config_status, record, ierr);
  if (ierr == 0 || !regularize) return;
  // The memory rule refuses every dense attempt alike: no shifted retries.
  if (config_status == 0 && ierr == kor_err_internal) return;
  solve_nl_dense_regularized(kmat, rhs, x_saved, x, iter_limit, tol, iter, res_norm, ierr);
  record.shifted = ierr == 0;
}

// The chain of solve_nl_linear_system, with or without its regularized last
// resort, noting the methods it ran.
void solve_through_chain(csr_matrix& kmat, const array1<double>& rhs, array1<double>& x,
                         int iter_limit, double tol, int& iter, double& res_norm, bool regularize,
                         chain_record& record, int& ierr) {
  int method = 0;
  int preconditioner = 0;
  linear_solver_get_settings(method, preconditioner, ierr);
  if (ierr != 0) return;
  array1<double> x_saved;
  if (!array_obtain([&] { x_saved.allocate(x.size()); })) {
    error_set(kor_err_solver, "failed to allocate nonlinear linear-solver fallback workspace",
              ierr);
    return;
  }
  copy_values(x, x_saved);

  int active_method = method;
  bool auto_gmres = false;
  csr_profile profile; // the first attempt's matrix is the one analysed for it
  const bool analysed = select_nonlinear_linear_solver(kmat, method, preconditioner, active_method,
                                                       auto_gmres, &profile);
  // Only the attempts the chain makes of its own accord are budgeted: a
  // method given on the command line runs to the limit before the chain
  // goes on, and under an iteration limit given there every attempt does.
  const double dense_work = method == lsolver_cg && control.nonlinear_linear_iter_limit <= 0
                                ? linear_solver_dense_work(kmat)
                                : 0.0;
  record.work_left = dense_work;
  record.budgeted = dense_work > 0.0 && !control.linear_solver_chosen;
  const int limit = attempt_limit(kmat, active_method, iter_limit, record);
  record.refine = regularize;
  linear_solver_solve(kmat, rhs, x, limit, tol, iter, res_norm, ierr, analysed ? &profile : nullptr,
                      record.refine);
  note_attempt(record, active_method, iter, limit, iter_limit, kmat, ierr);
  record.budgeted = dense_work > 0.0;
  if (ierr != 0 && method == lsolver_cg)
    cg_fallback_chain(kmat, rhs, x_saved, x, active_method, preconditioner, iter_limit, tol, iter,
                      res_norm, regularize, record, ierr);

  int restore = 0;
  linear_solver_configure(method, preconditioner, restore);
  if (restore != 0 && ierr == 0) ierr = restore;
}

// "A, B and C".
std::string spoken_list(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

// "CG, GMRES, BiCGSTAB and dense".
std::string method_list(const std::vector<int>& methods) {
  std::vector<std::string> names;
  for (const int m : methods)
    names.push_back(method_name(m));
  return spoken_list(names);
}

// How the attempts ended that did not solve it: "CG stopped at its budget of
// 412 iterations (true relative residual 3.1E-04)", "BiCGSTAB failed after
// 7 iterations (BiCGSTAB rho breakdown)", "dense failed (...)".
std::string attempt_list(const std::vector<attempt_note>& notes) {
  std::vector<std::string> items;
  for (const attempt_note& a : notes) {
    if (a.reason.empty()) continue;
    items.push_back(method_name(a.method) +
                    (a.budget_stop ? " stopped at its budget of " + std::to_string(a.iterations) +
                                         " iterations (true relative residual " +
                                         text_trim(fmt_es(a.relative, 12, 5)) + ")"
                                   : " failed" +
                                         (a.method == lsolver_dense
                                              ? std::string()
                                              : " after " + std::to_string(a.iterations) +
                                                    " iterations") +
                                         " (" + a.reason + ")"));
  }
  return spoken_list(items);
}

} // namespace

void solve_nl_linear_system(csr_matrix& kmat, const array1<double>& rhs, array1<double>& x,
                            int iter_limit, double tol, int& iter, double& res_norm, int& ierr,
                            bool* shifted) {
  chain_record record;
  solve_through_chain(kmat, rhs, x, iter_limit, tol, iter, res_norm, true, record, ierr);
  if (shifted != nullptr) *shifted = record.shifted;
}

void solve_linear_static_system(csr_matrix& kmat, const array1<double>& rhs, array1<double>& x,
                                int iter_limit, double tol, int& iter, double& res_norm,
                                int& ierr) {
  chain_record record;
  solve_through_chain(kmat, rhs, x, iter_limit, tol, iter, res_norm, false, record, ierr);
  if (record.tried.empty()) return;
  const std::string solver = method_name(record.tried.back());
  const std::string attempts = attempt_list(record.notes);
  if (ierr == 0) {
    const double floor_norm = control.linear_solver_last_floor;
    log_info("linear static system solved by " + solver +
             (floor_norm > 0.0 ? " at the round-off floor of its residual (residual " +
                                     text_trim(fmt_es(control.linear_solver_last_resid, 12, 5)) +
                                     ", floor " + text_trim(fmt_es(floor_norm, 12, 5)) + ")"
                               : std::string()) +
             (attempts.empty() ? std::string() : " after " + attempts) + " in " +
             std::to_string(iter) + (solver == "dense" ? " equations" : " iterations"));
    return;
  }
  if (record.tried.size() > 1) log_info("linear static system not solved: " + attempts);
  // Every method failed: name them, keep the last one's reason, the residual
  // reached and what may help. A failure on the numbers says the model may
  // lack supports; one of memory or configuration keeps its own code.
  int code = 0;
  std::string reason;
  int read_status = 0;
  kor_get_last_error(code, reason, read_status);
  std::string hint;
  if (record.tried.size() == 1 && record.tried.front() != lsolver_cg &&
      control.linear_solver_method != lsolver_cg)
    hint = "; the model may lack supports, or the default --linear-solver cg falls back to the "
           "other methods";
  else if (record.dense_refused || record.tried.back() != lsolver_dense)
    hint = "; the model may lack supports, or try --linear-solver gmres --linear-precond ilu0";
  else
    hint = "; the model may lack supports (the stiffness matrix is singular)";
  const bool numeric = code == 0 || code == kor_err_solver;
  const int failed_code = numeric ? kor_err_mesh : code;
  std::string reached;
  if (record.best_relative >= 0.0)
    reached = "; true relative residual " +
              text_trim(fmt_es(record.best_relative, 12, 5)) + " against " +
              text_trim(fmt_es(linear_solver_required_residual(record.best_method, tol), 12, 5));
  int status = 0;
  error_set(failed_code,
            "linear static solve failed with " + method_list(record.tried) + " (" +
                text_trim_right(reason) + ")" + reached + hint,
            status);
  ierr = failed_code;
}

void check_nl_correction(const array1<double>& x, int& ierr) {
  // The model's size: the diagonal of its reference bounding box.
  const array2<double>& c = db.node_table.coord0;
  double lo[3] = {0.0, 0.0, 0.0}, hi[3] = {0.0, 0.0, 0.0};
  for (int node = 1; node <= db.nnode; ++node)
    for (int d = 1; d <= 3; ++d) {
      const double v = c(d, node);
      if (node == 1 || v < lo[d - 1]) lo[d - 1] = v;
      if (node == 1 || v > hi[d - 1]) hi[d - 1] = v;
    }
  double diag2 = 0.0;
  for (int d = 0; d < 3; ++d)
    diag2 += (hi[d] - lo[d]) * (hi[d] - lo[d]);
  const double size = diag2 > 0.0 ? std::sqrt(diag2) : 1.0;
  const double limit = nl_correction_size_ratio * size;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double v = x.data()[i];
    if (!std::isfinite(v) || std::fabs(v) > limit) {
      error_set(kor_err_solver,
                "nonlinear correction is not finite or far beyond the model size "
                "(singular tangent?)",
                ierr);
      return;
    }
  }
  ierr = 0;
}

void solve_nl_dense_regularized(csr_matrix& kmat, const array1<double>& rhs,
                                const array1<double>& x_saved, array1<double>& x, int iter_limit,
                                double tol, int& iter, double& res_norm, int& ierr) {
  if (!kmat.val.has_storage()) {
    error_set(kor_err_solver, "regularized dense fallback requires allocated CSR values", ierr);
    return;
  }
  array1<double> values_saved;
  if (!array_obtain([&] { values_saved.allocate(kmat.val.size()); })) {
    error_set(kor_err_solver, "failed to allocate regularized dense fallback workspace", ierr);
    return;
  }
  copy_values(kmat.val, values_saved);
  double base = 1.0;
  for (std::size_t k = 0; k < values_saved.size(); ++k) {
    const double m = std::fabs(values_saved.data()[k]);
    if (m > base) base = m;
  }
  double shift = 0.0;
  for (int k = 1; k <= 5; ++k) {
    copy_values(values_saved, kmat.val);
    // 1e-12, 1e-10, 1e-8, 1e-6, 1e-4 times the base.
    shift = std::pow(10.0, 2.0 * (k - 7)) * base;
    add_csr_diagonal_shift(kmat, shift, ierr);
    if (ierr != 0) break;
    copy_values(x_saved, x);
    error_clear(ierr);
    linear_solver_configure(lsolver_dense, lprecond_none, ierr);
    if (ierr != 0) break;
    linear_solver_solve(kmat, rhs, x, iter_limit, tol, iter, res_norm, ierr);
    // Success, or the memory rule, which no shift changes.
    if (ierr == 0 || ierr == kor_err_internal) break;
  }
  if (ierr != 0) {
    copy_values(values_saved, kmat.val);
    return;
  }
  // A solution of the shifted, possibly singular, system: a success to be
  // seen in the log.
  log_warning("regularized dense fallback solved with diagonal shift " +
              text_trim(fmt_es(shift, 12, 5)));
}

void add_csr_diagonal_shift(csr_matrix& kmat, double shift, int& ierr) {
  for (int i = 1; i <= kmat.nrow; ++i) {
    bool found = false;
    for (int k = kmat.row_ptr(i); k < kmat.row_ptr(i + 1); ++k) {
      if (kmat.col_ind(k) == i) {
        kmat.val(k) += shift;
        found = true;
        break;
      }
    }
    if (!found) {
      error_set(kor_err_solver, "regularized dense fallback requires CSR diagonal entries", ierr);
      return;
    }
  }
  ierr = 0;
}

} // namespace kor
