// kor_inp_material_parser: the Mohr-Coulomb data line of the deck.
//
// The line holds, by comma field: friction angle and cohesion (required),
// dilation angle, tensile strength, residual friction angle, residual
// cohesion, residual dilation angle (0 when blank) and strength reduction
// factor (1.0 when blank). Angles are written in degrees and stored in
// radians. Every optional field is written on every line, so a blank one
// replaces what an earlier line of the material stored. Only whether each
// field reads as a finite number is checked here; signs and ranges are left
// to the material validation.
#pragma once

#include <string_view>

namespace kor {

// Degrees to radians.
inline constexpr double mc_degrees_to_radians = 3.141592653589793 / 180.0;

// Stores the line into material row material_index; after the eighth field
// the initial yield stress becomes the cohesion. Fails (1000) at the first
// field that does not read, with the fields before it stored and the yield
// stress untouched; a material index outside the table fails with 9000
// "material index is out of range".
void parse_mc_line(std::string_view line, int material_index, int& ierr);

// Field readers; each fails with 1000 and message when the field does not
// read as a finite real.
// The field must be given.
void parse_mc_required_real(std::string_view line, int field, double& value,
                            std::string_view message, int& ierr);
// A blank field stores default_value.
void parse_mc_optional_real(std::string_view line, int field, double& value, double default_value,
                            std::string_view message, int& ierr);
// As the required reader, the value then multiplied by scale.
void parse_mc_required_angle(std::string_view line, int field, double scale, double& value,
                             std::string_view message, int& ierr);
// A blank field stores default_value unscaled; a given one is read and scaled.
void parse_mc_optional_angle(std::string_view line, int field, double scale, double& value,
                             double default_value, std::string_view message, int& ierr);

} // namespace kor
