#include "analysis/kor_solver_static_arc.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "analysis/kor_solver_implicit_support.hpp"
#include "analysis/kor_solver_static_loops.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_limits.hpp"
#include "base/kor_log.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"
#include "base/kor_text.hpp"
#include "boundary/kor_boundary.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "contact/kor_contact_status.hpp"
#include "contact/kor_contact_pattern.hpp"
#include "element/kor_element_state.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_database_state.hpp"
#include "output/kor_output_csv.hpp"

namespace kor {

namespace {

// The difference step of the reference load and the floor of the load
// scale: 2^-26, the square root of the double machine epsilon.
constexpr double sqrt_epsilon = 1.4901161193847656e-08;
// A reference load or prescribed value at or below this counts as zero.
constexpr double zero_load = 1e-14;

// The reactions of a converged state: fint - external at every equation.
void store_arc_reactions(const array1<double>& external) {
  global_vectors& g = db.global_vectors;
  if (g.freaction.has_storage() && g.freaction.size() == external.size() &&
      g.fint.size() == external.size()) {
    for (std::size_t i = 1; i <= external.size(); ++i)
      g.freaction(i) = g.fint(i) - external(i);
  }
}

// The direction memory: the increment accepted last; and, without a radius
// from the deck, the radii of the solve.
struct arc_direction_memory {
  bool saved = false;
  array1<double> du;
  double dl = 0.0;
  double tangent_rate = 0.0; // radius per unit of pseudo-time of the first increment
  double radius_rate = 0.0;  // see radius_rate()
  double last_radius = 0.0;  // radius of the increment accepted last
};

arc_direction_memory& memory() {
  static arc_direction_memory m;
  return m;
}

// Without a radius from the deck: the radius per unit of pseudo-time of the
// next increment, so that one cut short (by the pseudo-time left or a
// cutback) takes the same fraction of its radius. The first predictor of a
// solve sets it so that its load-factor step is its pseudo-time size; the
// driver sets it from the adapted radius after every accepted increment; 0
// until the first predictor.
double& radius_rate() {
  return memory().radius_rate;
}

// An increment that needed few iterations grows the next radius by the root
// of desired over used iterations, by at most this.
constexpr double radius_growth_limit = 2.0;

// For its lifetime the load factor scales every load, those with an
// amplitude too.
struct arc_load_scope {
  bool was = boundary_set_arc_load_factor(true);
  arc_load_scope() = default;
  arc_load_scope(const arc_load_scope&) = delete;
  arc_load_scope& operator=(const arc_load_scope&) = delete;
  ~arc_load_scope() { boundary_set_arc_load_factor(was); }
};

static_arc_end& end_record() {
  static static_arc_end e;
  return e;
}

// Load factors this close to the full load count as on it.
double load_land_tol(double load) {
  return 1e-10 * std::fmax(1.0, std::fabs(load));
}

// The constraint's tolerance: the force tolerance up to a radius of 1, growing
// with r^2 above.
double arc_tolerance(double radius, double tol) {
  return std::fmax(tol, tol * std::fmax(radius * radius, 1.0));
}

std::size_t ndof_size() { return static_cast<std::size_t>(db.ndof > 0 ? db.ndof : 0); }

bool allocate_zero(array1<double>& a, std::size_t n) {
  return array_obtain([&] { a.allocate(n, 0.0); });
}

// The mask of the prescribed equations (every value 0), into fresh arrays.
bool allocate_mask(array1<std::uint8_t>& fixed, array1<double>& values, std::size_t n) {
  return array_obtain([&] {
    fixed.allocate(n, 0);
    values.allocate(n, 0.0);
  });
}


} // namespace

bool static_arc_state::allocate(std::size_t n) {
  return allocate_zero(residual, n) && allocate_zero(external, n) && allocate_zero(fref, n) &&
         allocate_zero(du_res, n) && allocate_zero(du_load, n) && allocate_zero(du, n) &&
         allocate_zero(u_start, n) && allocate_zero(u_arc, n);
}

// ---- Reference load, availability and selection -----------------------------

void arc_reference_load(double time, array1<double>& fref, int& ierr) {
  const arc_load_scope scope;
  const std::size_t n = ndof_size();
  if (fref.size() != n) {
    error_set(kor_err_solver, "arc-length reference load vector size is inconsistent with ndof",
              ierr);
    return;
  }
  array1<double> fplus, fminus, frestore;
  if (!allocate_zero(fplus, n) || !allocate_zero(fminus, n) || !allocate_zero(frestore, n)) {
    error_set(kor_err_solver, "failed to allocate arc-length reference load workspace", ierr);
    return;
  }
  const double saved_load_factor = control.load_factor;
  const double delta_lambda = sqrt_epsilon * std::fmax(1.0, std::fabs(saved_load_factor));
  const double lambda_plus = saved_load_factor + delta_lambda;
  const double lambda_minus = saved_load_factor - delta_lambda;

  control.load_factor = lambda_plus;
  assemble_nonlinear_external(time, fplus, ierr);
  if (ierr == 0) {
    control.load_factor = lambda_minus;
    assemble_nonlinear_external(time, fminus, ierr);
  }
  if (ierr == 0) {
    // Over the difference of the stored factors, which is not exactly twice
    // the step once the factor is large.
    const double denom = lambda_plus - lambda_minus;
    for (std::size_t i = 1; i <= n; ++i) fref(i) = (fplus(i) - fminus(i)) / denom;
  }
  // One more assembly at the unchanged factor leaves the force vectors and
  // the contact state as a plain assembly would.
  const int first_ierr = ierr;
  int first_code = 0;
  std::string first_message;
  if (first_ierr != 0) {
    int get_ierr = 0;
    kor_get_last_error(first_code, first_message, get_ierr);
  }
  control.load_factor = saved_load_factor;
  int restore_ierr = 0;
  assemble_nonlinear_external(time, frestore, restore_ierr);
  if (first_ierr != 0) {
    // The first failure is the one reported, in the store as well.
    error_set(first_code, first_message, ierr);
    ierr = first_ierr;
    return;
  }
  ierr = restore_ierr;
}

void arc_has_prescribed_control(double time, bool& has_control, int& ierr) {
  has_control = false;
  const std::size_t n = ndof_size();
  array1<std::uint8_t> fixed;
  array1<double> values;
  if (!allocate_mask(fixed, values, n)) {
    error_set(kor_err_solver, "failed to allocate arc-length boundary scan workspace", ierr);
    return;
  }
  // At load factor 1: a solve on the ramp starts at factor 0, which would
  // scale every prescribed value to zero.
  const double saved_load_factor = control.load_factor;
  control.load_factor = 1.0;
  collect_dirichlet_constraints(fixed, values, time, false, ierr);
  control.load_factor = saved_load_factor;
  if (ierr != 0) return;
  for (std::size_t i = 1; i <= n; ++i) {
    if (fixed(i) != 0 && std::fabs(values(i)) > zero_load) {
      has_control = true;
      break;
    }
  }
}

void arc_load_mode_available(double time, bool& available, double& ref_norm, int& ierr) {
  available = false;
  ref_norm = 0.0;
  bool has_control = false;
  arc_has_prescribed_control(time, has_control, ierr);
  if (ierr != 0 || has_control) return;
  const std::size_t n = ndof_size();
  array1<double> fref;
  array1<std::uint8_t> fixed;
  array1<double> values;
  if (!allocate_zero(fref, n) || !allocate_mask(fixed, values, n)) {
    error_set(kor_err_solver, "failed to allocate arc-length availability workspace", ierr);
    return;
  }
  arc_reference_load(time, fref, ierr);
  if (ierr != 0) return;
  collect_dirichlet_constraints(fixed, values, 0.0, true, ierr);
  if (ierr != 0) return;
  zero_fixed_rhs(fref, fixed);
  ref_norm = nl_vector_norm(fref);
  available = ref_norm > zero_load;
}

void select_static_arc_driver(double final_time, bool& arc_load_mode, int& ierr) {
  arc_load_mode = false;
  if (control.nonlinear_continuation_method != nlc_arc_disp) {
    error_clear(ierr);
    return;
  }
  bool available = false;
  double ref_norm = 0.0;
  arc_load_mode_available(final_time, available, ref_norm, ierr);
  if (ierr != 0) return;
  if (available) {
    arc_load_mode = true;
    ierr = 0;
    return;
  }
  bool has_control = false;
  arc_has_prescribed_control(final_time, has_control, ierr);
  if (ierr != 0) return;
  if (has_control) {
    error_clear(ierr);
    return;
  }
  control.convergence_status_code = convergence_status_failed;
  control.convergence_failure_code = conv_fail_stopped;
  control.convergence_failure_reason_id = nfail_arc_constraint;
  control.nlc_last_adjust = nlc_adj_failed;
  error_set(kor_err_solver,
            "METHOD=ARC_LENGTH_OR_DISPLACEMENT_CONTROL requires a nonzero proportional load or "
            "nonzero prescribed displacement; no simplified fallback is available",
            ierr);
}

// ---- Direction memory -------------------------------------------------------

double static_arc_predictor_sign(double sign_dir, double load_scale,
                                 const array1<double>& du_load) {
  control.nlc_last_arc_predictor_dot = 0.0;
  const arc_direction_memory& m = memory();
  if (!m.saved || !m.du.has_storage() || m.du.size() != du_load.size()) return sign_dir;
  double tangent_dot = 0.0;
  for (std::size_t i = 1; i <= du_load.size(); ++i) tangent_dot += du_load(i) * m.du(i);
  tangent_dot += m.dl * load_scale * load_scale;
  control.nlc_last_arc_predictor_dot = tangent_dot;
  return sign_dir * tangent_dot < 0.0 ? -sign_dir : sign_dir;
}

void store_static_arc_direction(const array1<double>& u_start, double lambda_start, int& ierr) {
  arc_direction_memory& m = memory();
  const array1<double>& u = db.global_vectors.u;
  if (m.du.has_storage() && m.du.size() != u_start.size()) m.du.release();
  if (!m.du.has_storage() && !allocate_zero(m.du, u_start.size())) {
    error_set(kor_err_solver, "failed to allocate arc-length direction memory", ierr);
    return;
  }
  double length2 = 0.0;
  for (std::size_t i = 1; i <= u_start.size(); ++i) {
    m.du(i) = u(i) - u_start(i);
    length2 += m.du(i) * m.du(i);
  }
  m.dl = control.load_factor - lambda_start;
  length2 += m.dl * m.dl;
  // Unweighted on purpose: a zero-length increment has no direction whatever
  // the load scale.
  m.saved = std::sqrt(length2) > smallest_normal;
  error_clear(ierr);
}

void reset_static_arc_direction() {
  arc_direction_memory& m = memory();
  m.du.release();
  m.dl = 0.0;
  m.saved = false;
  m.tangent_rate = 0.0;
  m.radius_rate = 0.0;
  m.last_radius = 0.0;
}

// ---- Correction -------------------------------------------------------------

void update_static_arc_measure(static_arc_state& s) {
  const array1<double>& u = db.global_vectors.u;
  double sum = 0.0;
  for (std::size_t i = 1; i <= s.u_arc.size(); ++i) {
    s.u_arc(i) = u(i) - s.u_start(i);
    sum += s.u_arc(i) * s.u_arc(i);
  }
  s.dl_acc = control.load_factor - s.lambda_start;
  const double scaled = s.load_scale * s.dl_acc;
  s.arc_value = sum + scaled * scaled;
  s.arc_residual = s.arc_value - s.arc_radius * s.arc_radius;
  control.nlc_last_arc_constraint = s.arc_residual;
  control.nlc_last_arc_lambda = control.load_factor;
  control.nlc_last_arc_length = std::sqrt(std::fmax(0.0, s.arc_value));
}

// ---- Path rows --------------------------------------------------------------

void record_static_arc_path(double time, int& ierr) {
  ierr = 0;
  const global_vectors& g = db.global_vectors;
  if (db.ndof <= 0 || !g.u.has_storage()) return;
  if (!g.freaction.has_storage()) {
    error_set(kor_err_internal, "arc-length path requires reaction vector", ierr);
    return;
  }
  const std::size_t n = ndof_size();
  array1<double> fref;
  array1<std::uint8_t> fixed;
  array1<double> values;
  if (!allocate_zero(fref, n) || !allocate_mask(fixed, values, n)) {
    error_set(kor_err_solver, "failed to allocate arc-length path workspace", ierr);
    return;
  }
  arc_reference_load(time, fref, ierr);
  if (ierr != 0) return;
  collect_dirichlet_constraints(fixed, values, 0.0, true, ierr);
  if (ierr != 0) return;
  const double ref_tol = std::fmax(1e-14, 1e-12 * std::fmax(1.0, nl_vector_norm(fref)));
  double actual_l2 = 0.0;
  double actual_max = 0.0;
  int control_count = 0;
  const std::size_t nu = g.u.size() < n ? g.u.size() : n;
  for (std::size_t i = 1; i <= nu; ++i) {
    if (fixed(i) != 0) continue;
    actual_l2 += g.u(i) * g.u(i);
    actual_max = std::fmax(actual_max, std::fabs(g.u(i)));
    if (std::fabs(fref(i)) > ref_tol) ++control_count;
  }
  actual_l2 = std::sqrt(actual_l2);
  const double residual = control.convergence_residual_norm;
  double reaction_sum = 0.0;
  for (std::size_t i = 1; i <= g.freaction.size(); ++i) reaction_sum += g.freaction(i);
  control.nlc_last_arc_mode = nlc_arc_mode_load;
  nlc_path_append(control.current_step, time, control.load_factor, control_count, actual_l2,
                  actual_max, actual_l2, actual_max, residual, residual, reaction_sum,
                  control.load_factor, control.convergence_iteration,
                  control.convergence_residual_norm, control.convergence_rel_resid_norm,
                  control.convergence_correction_norm, control.convergence_status_code,
                  control.convergence_failure_code, ierr);
  if (ierr != 0) return;
  output_csv_write_path(ierr);
}

// ---- Predictor --------------------------------------------------------------

void prepare_static_arc_predictor(double target_time, int max_iter, double tol,
                                  static_arc_state& s, int& ierr) {
  array1<double>& u = db.global_vectors.u;
  // Opened on the committed u, so that the prescribed values turn the shell
  // rotations.
  element_state_begin_trial(ierr);
  if (ierr != 0) return;
  boundary_apply_dirichlet(target_time, ierr);
  if (ierr != 0) return;
  s.residual.fill(0.0);
  arc_reference_load(target_time, s.fref, ierr);
  if (ierr != 0) return;
  if (nl_vector_norm(s.fref) <= zero_load) {
    error_set(kor_err_solver, "arc-length Riks mode requires a nonzero proportional load", ierr);
    return;
  }
  // A zero residual: du_res is 0 and du_load the displacement per unit of
  // load factor at the start point.
  static_solve_arc_system(target_time, s.residual, s.fref, s.du_res, s.du_load, max_iter, tol,
                          ierr);
  if (ierr != 0) return;
  double sum = 0.0;
  for (std::size_t i = 1; i <= s.du_load.size(); ++i) sum += s.du_load(i) * s.du_load(i);
  const double direction_norm = std::sqrt(sum + s.load_scale * s.load_scale);
  if (direction_norm <= smallest_normal) {
    error_set(kor_err_solver, "arc-length predictor has zero load direction", ierr);
    return;
  }
  if (s.radius_from_tangent) {
    // The first increment of the solve: its load-factor step is its size in
    // pseudo-time; later radii adapt from it.
    memory().tangent_rate = direction_norm;
    radius_rate() = direction_norm;
    s.arc_radius *= direction_norm;
    s.arc_tol = arc_tolerance(s.arc_radius, tol);
    s.radius_from_tangent = false;
  }
  const double predictor_sign = static_arc_predictor_sign(s.sign_dir, s.load_scale, s.du_load);
  const double delta_lambda = s.arc_radius * predictor_sign / direction_norm;
  for (std::size_t i = 1; i <= s.u_start.size(); ++i)
    u(i) = s.u_start(i) + delta_lambda * s.du_load(i);
  control.load_factor = s.lambda_start + delta_lambda;
  boundary_apply_dirichlet(target_time, ierr);
}

// ---- Iterate evaluation, bordered solve and correction -----------------------

void eval_static_arc_iteration(double target_time, double dt_inc, double tol, int iter,
                               static_arc_state& s, int& ierr) {
  s.converged = false;
  // Every iterate from the state at the start of the increment.
  element_state_restore_trial(ierr);
  if (ierr != 0) return;
  static_eval_residual(target_time, dt_inc, s.residual, s.external, s.res_norm, s.ref_norm, ierr);
  if (ierr != 0) return;
  update_static_arc_measure(s);
  s.iter_used = iter;
  record_convergence_iteration(iter, s.res_norm, s.ref_norm, s.correction_norm);
  control.convergence_arc_resid_norm = std::fabs(s.arc_residual);
  const bool force_ok =
      nl_residual_converged(s.res_norm, s.ref_norm, tol) ||
      nl_residual_within_floor(s.residual, s.res_norm, iter > 1 ? s.iteration_res_norm : -1.0,
                               s.ref_norm, tol);
  s.at_floor = !s.converged && nl_residual_at_floor(s.residual, s.res_norm,
                                                    iter > 1 ? s.iteration_res_norm : -1.0,
                                                    s.ref_norm, tol);
  s.floor_norm = s.at_floor ? nl_residual_floor_norm(s.residual) : 0.0;
  s.at_floor_res_norm = s.res_norm;
  s.iteration_res_norm = s.res_norm;
  if (force_ok && std::fabs(s.arc_residual) <= s.arc_tol) {
    s.converged = true;
    mark_convergence_success();
    store_arc_reactions(s.external);
  }
  error_clear(ierr);
}

namespace {

// Work storage of one bordered solve; the destructor releases it on every path.
struct arc_system_work {
  csr_matrix kmat;
  array1<double> rhs_res, rhs_load, values;
  array1<std::uint8_t> fixed;
  arc_system_work() { csr_init(kmat); }
  ~arc_system_work() {
    int ierr = 0;
    csr_free(kmat, ierr);
  }
};

} // namespace

void static_solve_arc_system(double target_time, const array1<double>& residual,
                             const array1<double>& load_rhs, array1<double>& du_res,
                             array1<double>& du_load, int max_iter, double tol, int& ierr) {
  const std::size_t n = ndof_size();
  arc_system_work w;
  if (!allocate_zero(w.rhs_res, n) || !allocate_zero(w.rhs_load, n) ||
      !allocate_mask(w.fixed, w.values, n)) {
    error_set(kor_err_solver, "failed to allocate arc-length tangent workspace", ierr);
    return;
  }
  trace_nonlinear_stage("arc_pattern_begin");
  contact_build_csr_pattern(w.kmat, ierr);
  if (ierr != 0) return;
  trace_nonlinear_stage("arc_pattern_done");
  trace_nonlinear_stage("arc_stiffness_begin");
  assemble_linear_stiffness(w.kmat, ierr);
  if (ierr != 0) return;
  trace_nonlinear_stage("arc_stiffness_done");
  apply_nl_external_tangent(w.kmat, target_time, 0.0, ierr);
  if (ierr != 0) return;
  for (std::size_t i = 1; i <= n; ++i) {
    w.rhs_res(i) = residual(i);
    w.rhs_load(i) = load_rhs(i);
  }
  // Homogeneous mask: corrections and load direction are zero wherever a
  // value is prescribed, so one eliminated matrix serves both solves.
  collect_dirichlet_constraints(w.fixed, w.values, 0.0, true, ierr);
  if (ierr != 0) return;
  csr_apply_dirichlet_mask(w.kmat, w.rhs_res, w.fixed, w.values, ierr);
  if (ierr != 0) return;
  zero_fixed_rhs(w.rhs_load, w.fixed);
  const int linear_iter_limit = nl_linear_iteration_limit(max_iter);
  du_res.fill(0.0);
  du_load.fill(0.0);
  int lin_iter = 0;
  double lin_res = 0.0;
  trace_nonlinear_stage("arc_linear_res_begin");
  solve_nl_linear_system(w.kmat, w.rhs_res, du_res, linear_iter_limit,
                         nl_correction_tolerance(w.rhs_res, tol), lin_iter, lin_res, ierr);
  trace_nonlinear_stage("arc_linear_res_done");
  if (ierr != 0) return;
  trace_nonlinear_stage("arc_linear_load_begin");
  solve_nl_linear_system(w.kmat, w.rhs_load, du_load, linear_iter_limit,
                         nl_correction_tolerance(w.rhs_load, tol), lin_iter, lin_res, ierr);
  trace_nonlinear_stage("arc_linear_load_done");
}

void apply_static_arc_correction(double target_time, int max_iter, double tol,
                                 static_arc_state& s, int& ierr) {
  array1<double>& u = db.global_vectors.u;
  arc_reference_load(target_time, s.fref, ierr);
  if (ierr != 0) return;
  static_solve_arc_system(target_time, s.residual, s.fref, s.du_res, s.du_load, max_iter, tol,
                          ierr);
  if (ierr != 0) return;
  double arc_dot_load = 0.0;
  double arc_dot_res = 0.0;
  for (std::size_t i = 1; i <= s.u_arc.size(); ++i) {
    arc_dot_load += s.u_arc(i) * s.du_load(i);
    arc_dot_res += s.u_arc(i) * s.du_res(i);
  }
  const double psi2 = s.load_scale * s.load_scale;
  const double denom = 2.0 * (arc_dot_load + psi2 * s.dl_acc);
  // Ten units of roundoff relative to the sphere: the load factor cannot be
  // solved from the linearised constraint.
  const double singular = 2.220446049250313e-15 * std::fmax(s.arc_radius * s.arc_radius, 1.0);
  if (!(std::fabs(denom) > singular)) {
    error_set(kor_err_solver, "arc-length augmented equation is singular", ierr);
    return;
  }
  const double delta_lambda = -(2.0 * arc_dot_res + s.arc_residual) / denom;
  double sum = 0.0;
  for (std::size_t i = 1; i <= s.du.size(); ++i) {
    s.du(i) = s.du_res(i) + delta_lambda * s.du_load(i);
    sum += s.du(i) * s.du(i);
  }
  const double scaled = s.load_scale * delta_lambda;
  s.correction_norm = std::sqrt(sum + scaled * scaled);
  record_convergence_correction(s.correction_norm, s.res_norm, s.ref_norm);
  for (std::size_t i = 1; i <= s.du.size(); ++i) u(i) += s.du(i);
  control.load_factor += delta_lambda;
  boundary_apply_dirichlet(target_time, ierr);
}

// ---- Increment --------------------------------------------------------------

void init_static_arc_state(int increment_id, double dt_inc, double tol, static_arc_state& s,
                           int& ierr) {
  s.iter_used = 0;
  s.res_norm = 0.0;
  s.ref_norm = 1.0;
  s.correction_norm = 0.0;
  s.converged = false;
  s.lambda_start = control.load_factor;
  s.load_scale = std::fmax(sqrt_epsilon, control.nlc_arc_load_scale);
  s.sign_dir = dt_inc < 0.0 ? -1.0 : 1.0;
  s.radius_from_tangent = false;
  if (control.nlc_arc_length_radius > 0.0) {
    s.arc_radius = control.nlc_arc_length_radius;
  } else if (radius_rate() > 0.0) {
    s.arc_radius = radius_rate() * std::fabs(dt_inc);
  } else {
    // Scaled by the predictor's tangent once it is known.
    s.arc_radius = std::fabs(dt_inc);
    s.radius_from_tangent = true;
  }
  if (!(s.arc_radius > 0.0)) {
    error_set(kor_err_solver, "arc-length increment requires positive radius", ierr);
    return;
  }
  s.arc_tol = arc_tolerance(s.arc_radius, tol);
  begin_static_convergence(increment_id, dt_inc);
  nl_lifecycle_begin_increment(increment_id, increment_id);
  nl_lifecycle_record_arc_state(control.load_factor, 0.0);
  ierr = 0;
}

namespace {

// The arc point has passed land_load: the same increment at the fixed load
// factor land_load, Newton from the interpolated point, in the trial that is
// open (every iterate from the increment's start state).
void land_static_arc_on_load(double target_time, double dt_inc, int max_iter, double tol,
                             double land_load, static_arc_state& s, int& ierr) {
  array1<double>& u = db.global_vectors.u;
  const double t = (land_load - s.lambda_start) / (control.load_factor - s.lambda_start);
  for (std::size_t i = 1; i <= s.u_start.size(); ++i)
    u(i) = s.u_start(i) + t * (u(i) - s.u_start(i));
  control.load_factor = land_load;
  s.converged = false;
  boundary_apply_dirichlet(target_time, ierr);
  if (ierr != 0) return;
  double previous_res_norm = -1.0; // the residual the last iteration started from
  // Whether that residual had stopped at the round-off floor, with its norms.
  bool at_floor = false;
  double floor_norm = 0.0;
  double at_floor_res_norm = 0.0;
  for (int iter = 1; iter <= max_iter; ++iter) {
    element_state_restore_trial(ierr);
    if (ierr != 0) return;
    static_eval_residual(target_time, dt_inc, s.residual, s.external, s.res_norm, s.ref_norm, ierr);
    if (ierr != 0) return;
    if (!std::isfinite(s.res_norm)) break;
    record_convergence_iteration(iter, s.res_norm, s.ref_norm, s.correction_norm);
    if (nl_residual_converged(s.res_norm, s.ref_norm, tol) ||
        nl_residual_within_floor(s.residual, s.res_norm, previous_res_norm, s.ref_norm, tol)) {
      s.converged = true;
      mark_convergence_success();
      store_arc_reactions(s.external);
      ierr = 0;
      return;
    }
    at_floor = nl_residual_at_floor(s.residual, s.res_norm, previous_res_norm, s.ref_norm, tol);
    floor_norm = at_floor ? nl_residual_floor_norm(s.residual) : 0.0;
    at_floor_res_norm = s.res_norm;
    previous_res_norm = s.res_norm;
    s.du.fill(0.0);
    static_solve_correction(target_time, s.residual, s.du_res, s.du, max_iter, tol, ierr);
    if (ierr != 0) return;
    double sum = 0.0;
    for (std::size_t i = 1; i <= s.du.size(); ++i) {
      u(i) += s.du(i);
      sum += s.du(i) * s.du(i);
    }
    s.correction_norm = std::sqrt(sum);
    record_convergence_correction(s.correction_norm, s.res_norm, s.ref_norm);
    boundary_apply_dirichlet(target_time, ierr);
    if (ierr != 0) return;
  }
  std::string message = "arc-length increment did not converge at the full load";
  if (at_floor) message += nl_floor_failure_text(at_floor_res_norm, floor_norm);
  error_set(kor_err_solver, message, ierr);
}

} // namespace

void static_arc_increment(int increment_id, double target_time, double dt_inc, int max_iter,
                          double tol, double land_load, int& iter_used, double& res_norm,
                          int& ierr) {
  iter_used = 0;
  res_norm = 0.0;
  const arc_load_scope scope;
  static_arc_state s;
  init_static_arc_state(increment_id, dt_inc, tol, s, ierr);
  if (ierr != 0) return;
  if (!s.allocate(ndof_size())) {
    error_set(kor_err_solver, "failed to allocate arc-length increment workspace", ierr);
    return;
  }
  array1<double>& u = db.global_vectors.u;
  for (std::size_t i = 1; i <= s.u_start.size(); ++i) s.u_start(i) = u(i);

  const auto attempt = [&] {
    prepare_static_arc_predictor(target_time, max_iter, tol, s, ierr);
    if (ierr != 0) return;
    nl_lifecycle_record_event(increment_id, increment_id, 0, nlc_event_trial_begin, 0);
    for (int iter = 1; iter <= max_iter; ++iter) {
      nl_lifecycle_record_event(increment_id, increment_id, iter, nlc_event_iteration_begin, 0);
      eval_static_arc_iteration(target_time, dt_inc, tol, iter, s, ierr);
      if (ierr != 0) return;
      nl_lifecycle_record_arc_state(control.load_factor, s.arc_residual);
      nl_lifecycle_record_event(increment_id, increment_id, iter, nlc_event_iteration_result,
                                control.convergence_failure_reason_id);
      if (s.converged) break;
      // The correction of the last allowed iteration is not evaluated.
      apply_static_arc_correction(target_time, max_iter, tol, s, ierr);
      if (ierr != 0) return;
    }
    if (!s.converged) {
      std::string message = "arc-length augmented Newton iteration did not converge";
      if (s.at_floor) message += nl_floor_failure_text(s.at_floor_res_norm, s.floor_norm);
      error_set(kor_err_solver, message, ierr);
      return;
    }
    if (s.lambda_start < land_load && control.load_factor > land_load + load_land_tol(land_load)) {
      land_static_arc_on_load(target_time, dt_inc, max_iter, tol, land_load, s, ierr);
      if (ierr != 0) return;
    }
    element_state_commit_trial(ierr);
    if (ierr != 0) return;
    contact_accept_multipliers(0.0);
    nl_lifecycle_record_event(increment_id, increment_id, s.iter_used, nlc_event_commit, 0);
    store_static_arc_direction(s.u_start, s.lambda_start, ierr);
  };
  attempt();
  iter_used = s.iter_used;
  res_norm = s.res_norm;
  if (ierr == 0) {
    memory().last_radius = s.arc_radius;
    return;
  }

  // Back to the start of the increment; the first failure stays reported.
  for (std::size_t i = 1; i <= s.u_start.size(); ++i) u(i) = s.u_start(i);
  control.load_factor = s.lambda_start;
  mark_convergence_failure(conv_fail_nonconvergence);
  if (element_state_trial_is_open()) {
    int abort_ierr = 0;
    element_state_abort_trial(abort_ierr);
  }
}

// ---- Driver -----------------------------------------------------------------

void begin_static_arc_driver(double final_time, int num_increment, static_arc_driver& d,
                             int& ierr) {
  d.start_time = control.current_time;
  d.ramp_start_time = d.start_time;
  d.base_load_factor = control.load_factor;
  d.ninc = num_increment < 1 ? 1 : num_increment;
  d.dt_inc = (final_time - d.start_time) / d.ninc;
  d.time_tol = std::fmax(1e-30, 1e-12 * std::fmax(1.0, std::fabs(final_time)));
  if (d.start_time > control.time_start && final_time > control.time_start)
    d.ramp_start_time = control.time_start;
  static_increment_bounds(final_time, d.start_time, d.dt_inc, d.time_tol, d.dt_min_eff,
                          d.dt_max_eff);
  if (control.static_ramp_load)
    control.load_factor =
        d.base_load_factor *
        nonlinear_static_load_fraction(control.current_time, d.ramp_start_time, final_time);
  reset_static_arc_direction();
  d.dt_try = initial_adaptive_dt(final_time, d.dt_inc, d.dt_min_eff, d.dt_max_eff);
  ierr = 0;
}

namespace {

// Without a radius from the deck, after an accepted increment of iter_inc
// iterations and dt_done in pseudo-time: the next radius comes from the last
// one by the increment rule (grow, keep or shrink by the Newton count), except
// that an increment that needed few iterations grows it by sqrt(desired /
// iter_inc) when that is more, up to 2; it is held to the radii of the
// smallest and largest increment at the first increment's rate. It is spread
// over the next increment's planned size (before the pseudo-time left cuts
// it), which adapts as an ordinary increment does, so an increment cut short
// takes the same fraction of its radius.
void adapt_static_arc_radius(int iter_inc, double dt_done, const static_arc_driver& d) {
  arc_direction_memory& m = memory();
  if (control.nlc_arc_length_radius > 0.0 || !(m.tangent_rate > 0.0) || !(m.last_radius > 0.0))
    return;
  constexpr double unbounded = std::numeric_limits<double>::infinity();
  // The increment rule's factor: its size for a unit increment without bounds.
  double factor = 1.0;
  adapt_static_next_dt(iter_inc, 1.0, 0.0, unbounded, unbounded, factor);
  if (control.nlc_last_adjust == nlc_adj_grow) {
    const int target = static_target_newton();
    const double root = std::sqrt(static_cast<double>(target > 1 ? target : 1) /
                                  static_cast<double>(iter_inc > 1 ? iter_inc : 1));
    factor = std::fmax(factor, std::fmin(radius_growth_limit, root));
  }
  const double radius = std::fmin(m.tangent_rate * d.dt_max_eff,
                                  std::fmax(m.tangent_rate * d.dt_min_eff, m.last_radius * factor));
  double dt_planned = 0.0;
  adapt_static_next_dt(iter_inc, dt_done, d.dt_min_eff, d.dt_max_eff, unbounded, dt_planned);
  if (dt_planned > 0.0) m.radius_rate = radius / dt_planned;
}

} // namespace

const static_arc_end& static_arc_last_end() {
  return end_record();
}

void static_arc_forget_end() {
  end_record() = static_arc_end{};
}

void implicit_solve_static_arc(double final_time, int num_increment, int max_iter, double tol,
                               int& iter_total, double& res_norm, int& ierr) {
  iter_total = 0;
  res_norm = 0.0;
  const arc_load_scope scope;
  static_arc_driver d;
  begin_static_arc_driver(final_time, num_increment, d, ierr);
  if (ierr != 0) return;
  // A path that starts below the full load ends when it reaches it.
  const double full_load = d.base_load_factor;
  const double land_load = control.load_factor < full_load - load_land_tol(full_load)
                               ? full_load
                               : std::numeric_limits<double>::infinity();
  static_arc_end& end = end_record();
  end = static_arc_end{};
  end.ran = true;
  end.load_factor = control.load_factor;
  double dt_try = d.dt_try;
  while (final_time - d.time_tol > control.current_time && !end.full_load) {
    if (dt_try <= 0.0) dt_try = std::fmin(final_time - control.current_time, d.dt_max_eff);
    if (dt_try > final_time - control.current_time) dt_try = final_time - control.current_time;
    int cut_count = 0;
    for (;;) {
      double sub_target_time = control.current_time + dt_try;
      if (final_time - sub_target_time <= d.time_tol) {
        sub_target_time = final_time;
        dt_try = final_time - control.current_time;
      }
      control.nlc_last_target_dt = dt_try;
      int iter_inc = 0;
      static_arc_increment(control.current_step + 1, sub_target_time, dt_try, max_iter, tol,
                           land_load, iter_inc, res_norm, ierr);
      if (ierr == 0) {
        end.load_factor = control.load_factor;
        end.full_load = std::fabs(control.load_factor - land_load) <= load_land_tol(land_load);
        iter_total += iter_inc;
        control.current_time = sub_target_time;
        control.convergence_last_accepted_time = control.current_time;
        control.convergence_failure_code = conv_fail_none;
        control.convergence_failure_reason_id = nfail_none;
        control.current_step += 1;
        control.nlc_last_iter = iter_inc;
        control.nlc_last_actual_dt = dt_try;
        record_static_arc_path(sub_target_time, ierr);
        if (ierr != 0) return;
        nl_lifecycle_mark_path_appended(true);
        nl_lifecycle_record_event(control.current_step, control.current_step, iter_inc,
                                  nlc_event_accept, 0);
        const double remaining_time = final_time - control.current_time;
        adapt_static_arc_radius(iter_inc, dt_try, d);
        double dt_next = 0.0;
        adapt_static_next_dt(iter_inc, dt_try, d.dt_min_eff, d.dt_max_eff, remaining_time,
                             dt_next);
        dt_try = dt_next;
        break;
      }
      // As the other loops cut back, but the failed increment has already put
      // u and load_factor back, and no cutback reason is recorded here.
      if (can_cutback_static(dt_try, d.dt_min_eff, cut_count)) {
        dt_try = control.cutback_factor * dt_try;
        cut_count += 1;
        control.convergence_cutback_count += 1;
        control.convergence_last_dt = dt_try;
        control.convergence_status_code = convergence_status_cutback;
        control.convergence_failure_code = conv_fail_none;
        control.convergence_failure_reason_id = nfail_none;
        control.nlc_last_adjust = nlc_adj_cutback;
        control.nlc_next_target_dt = dt_try;
        nl_lifecycle_record_event(control.current_step + 1, control.current_step + 1,
                                  control.convergence_iteration, nlc_event_cutback, 0);
        error_clear(ierr);
        continue;
      }
      control.convergence_status_code = convergence_status_failed;
      control.convergence_failure_code = conv_fail_cutback_limit;
      control.convergence_failure_reason_id =
          control.linear_solver_last_status == ls_status_failed ? nfail_linear_solve
                                                                 : nfail_min_step;
      control.nlc_last_adjust = nlc_adj_failed;
      control.nlc_next_target_dt = 0.0;
      nl_lifecycle_record_event(control.current_step + 1, control.current_step + 1,
                                control.convergence_iteration, nlc_event_reject,
                                control.convergence_failure_reason_id);
      return; // the increment's code and message stay in the store
    }
  }
  if (!end.full_load && land_load < std::numeric_limits<double>::infinity())
    log_warning("arc-length path ended at load factor " + text_trim(fmt_f(end.load_factor, 12, 4)) +
                " before the full load");
  clear_implicit_dynamic_vectors();
  ierr = 0;
}

} // namespace kor
