#include "input/kor_inp_material_parser.hpp"

#include <string>

#include "base/kor_error.hpp"
#include "input/kor_inp_helpers.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

void parse_mc_required_real(std::string_view line, int field, double& value,
                            std::string_view message, int& ierr) {
  double v = 0.0;
  if (!csv_real(line, field, v)) {
    error_set(kor_err_input, std::string(message), ierr);
    return;
  }
  value = v;
  ierr = kor_success;
}

void parse_mc_optional_real(std::string_view line, int field, double& value, double default_value,
                            std::string_view message, int& ierr) {
  if (csv_token(line, field).empty()) {
    value = default_value;
    ierr = kor_success;
    return;
  }
  parse_mc_required_real(line, field, value, message, ierr);
}

void parse_mc_required_angle(std::string_view line, int field, double scale, double& value,
                             std::string_view message, int& ierr) {
  parse_mc_required_real(line, field, value, message, ierr);
  if (ierr != 0) return;
  value *= scale;
}

void parse_mc_optional_angle(std::string_view line, int field, double scale, double& value,
                             double default_value, std::string_view message, int& ierr) {
  if (csv_token(line, field).empty()) {
    value = default_value;
    ierr = kor_success;
    return;
  }
  parse_mc_required_angle(line, field, scale, value, message, ierr);
}

void parse_mc_line(std::string_view line, int m, int& ierr) {
  material_table& t = db.material_table;
  if (m > db.n_material || !t.mat_name.in_range(m)) {
    error_set(kor_err_internal, "material index is out of range", ierr);
    return;
  }
  const double deg = mc_degrees_to_radians;
  parse_mc_required_angle(line, 1, deg, t.mat_mc_phi(m),
                          "failed to parse Mohr-Coulomb friction angle", ierr);
  if (ierr != 0) return;
  parse_mc_required_real(line, 2, t.mat_mc_cohesion(m), "failed to parse Mohr-Coulomb cohesion",
                         ierr);
  if (ierr != 0) return;
  parse_mc_optional_angle(line, 3, deg, t.mat_mc_dilation(m), 0.0,
                          "failed to parse Mohr-Coulomb dilation angle", ierr);
  if (ierr != 0) return;
  parse_mc_optional_real(line, 4, t.mat_mc_tension(m), 0.0,
                         "failed to parse Mohr-Coulomb tensile strength", ierr);
  if (ierr != 0) return;
  parse_mc_optional_angle(line, 5, deg, t.mat_mc_res_phi(m), 0.0,
                          "failed to parse residual friction angle", ierr);
  if (ierr != 0) return;
  parse_mc_optional_real(line, 6, t.mat_mc_res_cohesion(m), 0.0,
                         "failed to parse residual cohesion", ierr);
  if (ierr != 0) return;
  parse_mc_optional_angle(line, 7, deg, t.mat_mc_res_dilation(m), 0.0,
                          "failed to parse residual dilation angle", ierr);
  if (ierr != 0) return;
  parse_mc_optional_real(line, 8, t.mat_mc_reduction(m), 1.0,
                         "failed to parse strength reduction factor", ierr);
  if (ierr != 0) return;
  t.mat_yield0(m) = t.mat_mc_cohesion(m);
  ierr = kor_success;
}

} // namespace kor
