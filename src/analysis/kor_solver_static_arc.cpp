#include "analysis/kor_solver_static_arc.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/kor_solver_implicit_support.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_limits.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "mesh/kor_database_state.hpp"
#include "output/kor_output_csv.hpp"

namespace kor {

namespace {

// The difference step of the reference load and the floor of the load
// scale: 2^-26, the square root of the double machine epsilon.
constexpr double sqrt_epsilon = 1.4901161193847656e-08;
// A reference load or prescribed value at or below this counts as zero.
constexpr double zero_load = 1e-14;

// The direction memory: the increment accepted last.
struct arc_direction_memory {
  bool saved = false;
  array1<double> du;
  double dl = 0.0;
};

arc_direction_memory& memory() {
  static arc_direction_memory m;
  return m;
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

double norm2(const array1<double>& a) {
  double s = 0.0;
  for (std::size_t i = 1; i <= a.size(); ++i) s += a(i) * a(i);
  return std::sqrt(s);
}

} // namespace

bool static_arc_state::allocate(std::size_t n) {
  return allocate_zero(residual, n) && allocate_zero(external, n) && allocate_zero(fref, n) &&
         allocate_zero(du_res, n) && allocate_zero(du_load, n) && allocate_zero(du, n) &&
         allocate_zero(u_start, n) && allocate_zero(u_arc, n);
}

// ---- Reference load, availability and selection -----------------------------

void arc_reference_load(double time, array1<double>& fref, int& ierr) {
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
  // The values at load factor 1: a prescription that only the ramp scales
  // to zero at this time still controls the step.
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
  ref_norm = norm2(fref);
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
  const double ref_tol = std::fmax(1e-14, 1e-12 * std::fmax(1.0, norm2(fref)));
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

// ---- Driver (stand-in until the iteration blocks exist) ----------------------

void implicit_solve_static_arc(double, int, int, double, int& iter_total, double& res_norm,
                               int& ierr) {
  iter_total = 0;
  res_norm = 0.0;
  error_set(kor_err_solver, "arc-length continuation is not available", ierr);
}

void static_arc_increment(int, double, double, int, double, int& iter_used, double& res_norm,
                          int& ierr) {
  iter_used = 0;
  res_norm = 0.0;
  error_set(kor_err_solver, "arc-length continuation is not available", ierr);
}

} // namespace kor
