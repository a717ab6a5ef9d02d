#include "analysis/kor_solver_static_arc.hpp"

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"

namespace kor {

namespace {
constexpr const char* not_available = "arc-length continuation is not available";
}

void arc_reference_load(double, array1<double>&, int& ierr) {
  error_set(kor_err_solver, not_available, ierr);
}

void arc_has_prescribed_control(double, bool& has_control, int& ierr) {
  has_control = false;
  error_set(kor_err_solver, not_available, ierr);
}

void arc_load_mode_available(double, bool& available, double& ref_norm, int& ierr) {
  available = false;
  ref_norm = 0.0;
  error_set(kor_err_solver, not_available, ierr);
}

void select_static_arc_driver(double, bool& arc_load_mode, int& ierr) {
  arc_load_mode = false;
  if (control.nonlinear_continuation_method != nlc_arc_disp) {
    error_clear(ierr);
    return;
  }
  error_set(kor_err_solver, not_available, ierr);
}

void implicit_solve_static_arc(double, int, int, double, int& iter_total, double& res_norm,
                               int& ierr) {
  iter_total = 0;
  res_norm = 0.0;
  error_set(kor_err_solver, not_available, ierr);
}

void static_arc_increment(int, double, double, int, double, int& iter_used, double& res_norm,
                          int& ierr) {
  iter_used = 0;
  res_norm = 0.0;
  error_set(kor_err_solver, not_available, ierr);
}

void reset_static_arc_direction() {}

} // namespace kor
