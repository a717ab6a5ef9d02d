// kor_inp_material_parser: the material lines of the deck, the handlers of
// the keyword list of kor_inp_reader for *MATERIAL and the material keywords
// after it, and the Mohr-Coulomb data line.
//
// The Mohr-Coulomb line holds, by comma field: friction angle and cohesion (required),
// dilation angle, tensile strength, residual friction angle, residual
// cohesion, residual dilation angle (0 when blank) and strength reduction
// factor (1.0 when blank). Angles are written in degrees and stored in
// radians. Every optional field is written on every line, so a blank one
// replaces what an earlier line of the material stored. Only whether each
// field reads as a finite number is checked here; signs and ranges are left
// to the material validation.
#pragma once

#include <string>
#include <string_view>

namespace kor {

struct inp_fill_state;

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

// ---- Materials --------------------------------------------------------------
//
// *MATERIAL opens the next material; every later material keyword and data
// line applies to the material opened last, even after other keywords.

// Every material keyword line: *MATERIAL (NAME= required, "*MATERIAL is
// missing NAME parameter"), *DENSITY, *ELASTIC, stress-dependent elasticity,
// *PLASTIC (Johnson-Cook hardening opens the Johnson-Cook line instead of the
// curve), *MOHR COULOMB, *DAMAGE INITIATION, *RATE DEPENDENT (Johnson-Cook
// only), *SPECIFIC HEAT, *INELASTIC HEAT FRACTION. The keywords that store a
// model code, and the three after them, need an open material.
void fill_material_keyword(const std::string& line, inp_fill_state& state, int& ierr);

// One data line of the current material mode, stored by its parser; *DENSITY
// and *ELASTIC lines need an open material.
void fill_material_data_line(const std::string& line, inp_fill_state& state, int& ierr);

// A data line after the one line a *DENSITY or *ELASTIC takes (spent_mode
// is that keyword's mode) is a row of a temperature table, which one set of
// constants cannot hold: 1000 "temperature-dependent material data is not
// supported". After any other mode ierr is 0.
void refuse_extra_material_line(int spent_mode, int& ierr);

// ierr 0 when a material is open, else 1000 "<keyword_name> appears before
// *MATERIAL".
void require_material_keyword(int current_material, std::string_view keyword_name, int& ierr);

} // namespace kor
