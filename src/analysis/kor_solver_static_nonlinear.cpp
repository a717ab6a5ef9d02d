#include "analysis/kor_solver_static_nonlinear.hpp"

#include "base/kor_error.hpp"

namespace kor {

// Stand-ins until the increment is built.
void nonlinear_static_increment(int, double, double, int, double, int& iter_used, double& res_norm,
                                int& ierr) {
  iter_used = 0;
  res_norm = 0.0;
  error_set(kor_err_solver, "nonlinear static Newton iteration did not converge", ierr);
}

void init_static_inc_state(int, double, static_inc_state& s) {
  s = static_inc_state{};
}

void apply_static_newton_step(double, double, int, double, static_inc_work&, static_inc_state&,
                              int& ierr) {
  error_set(kor_err_solver, "nonlinear static Newton iteration did not converge", ierr);
}

void nonlinear_static_line_search(double, double, const array1<double>&, const array1<double>&,
                                  double current_res_norm, array1<double>&, array1<double>&,
                                  double& trial_res_norm, double& trial_ref_norm,
                                  double& accepted_alpha, int& rejection_count, int& ierr) {
  trial_res_norm = current_res_norm;
  trial_ref_norm = 1.0;
  accepted_alpha = 1.0;
  rejection_count = 0;
  error_set(kor_err_solver, "nonlinear static Newton iteration did not converge", ierr);
}

} // namespace kor
