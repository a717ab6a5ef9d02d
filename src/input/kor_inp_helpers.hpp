// kor_inp_helpers: the lexical rules of the input deck, shared by every deck
// reader: cleaning a line, upper-casing, the keyword prefix test, the comma
// fields of data lines, KEY=VALUE parameters with their quotes, the bare-word
// parameter test, a few keyword classifications, and how a number is read
// from a field.
//
// Texts come and go without trailing blanks; lines are taken whole, however
// long. Only the blank is white space in a deck line: a tab is an ordinary
// character. Nothing here fails or reports: what is missing gives a blank
// text or false, and the caller gives its own message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/kor_function_ref.hpp"

namespace kor {

// Longest name or parameter value the readers keep.
inline constexpr std::size_t inp_value_length = 80;

// The line without its leading blanks and without everything from the first
// "**" on (a comment).
std::string clean_line(std::string_view line);

// The letters a to z upper-cased; every other character unchanged.
std::string to_upper(std::string_view input);

// text without its leading and trailing blanks (a tab is kept).
std::string_view trim_blanks(std::string_view text);

// True when text begins with prefix (trailing blanks of both ignored),
// case-sensitively; a blank prefix matches every text.
bool starts_with(std::string_view text, std::string_view prefix);

// True when the upper-cased keyword line is the keyword (upper-case): the
// keyword followed by the end of the line, a comma, or blanks or tabs and
// then either. A longer word is another keyword: "*NODE OUTPUT" is not "*NODE".
bool keyword_is(std::string_view line, std::string_view keyword);

// Field number field_index (from 1) of the line split at every comma, without
// its surrounding blanks; blank for an empty field, a field of blanks, or a
// field number outside the line. Quotes do not protect commas.
std::string csv_token(std::string_view line, int field_index);

// Removes one pair of enclosing quotes ('...' or "...") after left-adjusting;
// a lone quote or two different quotes are kept.
void strip_keyword_quotes(std::string& value);

// The value of parameter key (KEY=VALUE, key matched whole and without regard
// to case, blanks and tabs allowed around key and "="), with one pair of quotes
// stripped, upper-cased and cut to inp_value_length; blank when the key is
// absent or its value empty. The first field carrying the key wins; the
// search stops at the first empty field.
std::string get_keyword_value(std::string_view line, std::string_view key);

// True when one of the parameters after the keyword name is named key, as a
// bare word (GENERATE) or as the name of KEY=VALUE, without regard to case.
// Whole names only: a set named REGENERATED does not carry GENERATE.
bool has_parameter(std::string_view line, std::string_view key);

// The first parameter after the keyword name (a bare word, or the name of
// KEY=VALUE) that is none of known (upper-case names), upper-cased; blank
// when every one is known. Empty fields are passed over.
std::string first_unknown_parameter(std::string_view line, std::span<const std::string_view> known);

// One parameter after the keyword name of a keyword line: its name as
// written (blanks and tabs around it trimmed), whether it has "=", and its value with
// one pair of quotes stripped, upper-cased and not cut.
struct inp_parameter {
  std::string_view name;
  bool has_value = false;
  std::string value;
};

// Runs each on the parameters of a keyword line in order until it returns
// false; empty fields (a trailing comma) are passed over.
void for_each_keyword_parameter(std::string_view line,
                                function_ref<bool(const inp_parameter&)> each);

// True when text equals upper (upper-case) without regard to the case of text.
bool equals_upper(std::string_view text, std::string_view upper);

// Keyword classifications of an upper-cased keyword line.
bool is_sde_keyword(std::string_view line);
bool is_johnson_cook_plastic_keyword(std::string_view line);
bool is_johnson_cook_rate_keyword(std::string_view line);
bool is_johnson_cook_damage_keyword(std::string_view line);

// Reading a number from a field: blanks and tabs around it are skipped and
// the rest of the field must be the number alone, an optionally signed 32-bit
// decimal integer, or a finite real with an optional E/D exponent. A blank field, a
// field that is not a number of the wanted kind, or a number followed by
// anything else ("210 GPa", "1 2") fails (false, value untouched).
bool token_to_int(std::string_view token, std::int32_t& value);
bool token_to_real(std::string_view token, double& value);

// The same for field number field_index of a data line (csv_token).
bool csv_int(std::string_view line, int field_index, std::int32_t& value);
bool csv_real(std::string_view line, int field_index, double& value);

// ---- Mesh and set data lines ------------------------------------------------
//
// Each parser sets ierr 0 on success, or 1000 with its message at the first
// field that does not convert.

// Node line: id, x, y, z (fields 1-4; later fields are not read).
void parse_node_line(std::string_view line, std::int32_t& node_id, double& x, double& y, double& z,
                     int& ierr);

// Longest node list of an element line.
inline constexpr int inp_element_max_nodes = 20;

// Element line: id, then node ids up to the first blank field. conn receives
// the nconn node ids (conn[0..nconn-1]), the rest of it is cleared. A line
// with no node, or with more than 20 nodes (a node is never dropped), fails.
void parse_element_line(std::string_view line, std::int32_t& elem_id,
                        std::int32_t (&conn)[inp_element_max_nodes], int& nconn, int& ierr);

// GENERATE line: start, end and increment (1 when field 3 is blank); an
// increment of 0 fails.
void parse_generate_line(std::string_view line, std::int32_t& start_value, std::int32_t& end_value,
                         std::int32_t& increment, int& ierr);

// The same without a message: false when the line does not parse.
bool read_generate_range(std::string_view line, std::int32_t& start_value, std::int32_t& end_value,
                         std::int32_t& increment);

// Count pass: the set items a data line holds. With generate_mode the size of
// the GENERATE range, (end - start) / increment + 1 truncated, 0 when negative
// or when the line does not parse; otherwise the nonblank fields up to the
// first blank one, however many there are.
std::int64_t count_set_items(std::string_view line, bool generate_mode);

// Count pass: the complete time-value pairs from field 1 on, up to the first
// pair with a blank time or value.
std::int64_t count_amplitude_items(std::string_view line);

// Amplitude line: time, value pairs from field 1 on, up to the first blank
// time field; each pair is appended to amplitude amplitude_index at
// amp_pos + 1 (amp_pos advanced, the amplitude's count grown). The pairs
// before a failing field stay stored. Failures (1000 unless said):
// "*AMPLITUDE data appears before *AMPLITUDE" (index below 1), 9000
// "amplitude index is out of range", "failed to parse amplitude time",
// "amplitude data has unmatched time value", "failed to parse amplitude
// value", then for a pair to store "*AMPLITUDE data storage is not
// allocated" and 9000 "amplitude data count overflow" (more points than
// counted).
void parse_amplitude_line(std::string_view line, int amplitude_index, int& amp_pos, int& ierr);

// ---- Boundary and load data lines ---------------------------------------------
//
// Each parser fills record index of its table from one data line and gives it
// amplitude_index (0 for none). The target is field 1 upper-cased and cut to
// 80 characters, quotes kept; it is not resolved here. Fields are stored in
// order and the parser stops at the first that fails (1000 with its message);
// fields stored before it stay. An index outside the table fails with 9000
// "boundary data count overflow" / "cload data count overflow" / "dload data
// count overflow".

// Target (1), first component (2), last component (3, the first when
// blank), value (4, 0.0 when blank). Components are not checked here.
void parse_boundary_line(std::string_view line, int bc_index, int amplitude_index, int& ierr);
// Target (1), component (2), value (3); all required.
void parse_cload_line(std::string_view line, int cload_index, int amplitude_index, int& ierr);
// Target (1), label (2, upper-cased, cut to 16), value (3); the direction is
// (0, 0, 1) unless the label is GRAV and field 4 is given: then fields 4-6
// are the direction, stored as written.
void parse_dload_line(std::string_view line, int dload_index, int amplitude_index, int& ierr);

// ---- Analysis-step lines ------------------------------------------------------
//
// They write the run controls (kor::control) directly; each check runs as
// soon as its field is read, and the fields stored before a failing one keep
// their new values. Every failure is 1000 with the field's message.

// The *STATIC defaults: linear statics, one increment of 1.0 over a total
// time of 1.0, load factor 1.0, ramped load.
void set_static_defaults();

// The number of steps of length dt (> 0) over total (> 0): the truncated
// quotient, plus one for a remainder above 1.0e-10 of total. False when the
// count does not fit a 32-bit integer.
bool inp_step_count(double total, double dt, int& count);

// *STATIC line: the defaults again, then initial increment (1, > 0, also the
// time step), total time (2, > 0), minimum (3, >= 0) and maximum increment
// (4, > 0), each optional after the first; a blank field 1 keeps the
// defaults. The increment count (at least 1) goes to nstep_max and
// max_increment ("*STATIC increment count is too large" beyond 32 bits).
void parse_static_line(std::string_view line, int& ierr);
// *DYNAMIC line: field 1 (> 0) alone, or field 2 after a blank field 1, is
// the total time with an automatic time step and no step limit; with field 2
// (total time, > 0) field 1 is the time step, and the step count limits the
// run ("*DYNAMIC step count is too large" beyond 32 bits).
void parse_dynamic_line(std::string_view line, int& ierr);
// *BUCKLING line: the mode count (1, >= 1); blank keeps it.
void parse_buckling_line(std::string_view line, int& ierr);
// *BUCKLING GEOMETRIC LINE line: node 1, node 2 (external ids, not looked
// up), value (> 0): the area of a preload member, the axial force of an
// explicit one, by the kind of the current block. At most
// buckling_max_geom_line members over the deck.
void parse_buckling_geom_line(std::string_view line, int& ierr);
// *CYCLIC SYMMETRY keyword line: resets the cyclic settings and pairs, then
// SECTORS= (required, >= 1), WAVE= (>= 0), DOF= (3 or 6), PENALTY= (> 0).
void parse_cyclic_header(std::string_view line, int& ierr);
// Cyclic pair line: master and slave node (external ids, not looked up); at
// most cyclic_max_pair pairs.
void parse_cyclic_pair_line(std::string_view line, int& ierr);

// ---- Material data lines ----------------------------------------------------
//
// Each parser stores the fields of one data line into material row
// material_index of the material table, in field order, and stops at the
// first field that is blank where a number is required, does not read as a
// number or is not finite (1000 with the field's message); values stored
// before it stay. A range check runs as soon as its field is stored. A
// material index outside the table fails with 9000 "material index is out of
// range". An optional blank field keeps the stored value unless said
// otherwise.

// Density (field 1). A value in a field after the data (here field 2; E, nu
// in 3; a curve row in 3) is a temperature column: 1000
// "temperature-dependent material data is not supported".
void parse_density_line(std::string_view line, int material_index, int& ierr);
// E (1) and nu (2, required).
void parse_elastic_line(std::string_view line, int material_index, int& ierr);
// Tensile modulus (1), compressive modulus (2), transition pressure (3), nu
// (4, optional); then E becomes the mean of the two moduli unless it is
// already above 0.
void parse_sde_line(std::string_view line, int material_index, int& ierr);
// One row of the tabulated hardening curve: yield stress (1, above 0) and
// plastic strain (2, 0 when blank, not negative), stored at plastic_pos + 1.
// The first row of a material gives its initial yield stress; each later
// row's strain must exceed the one before ("plastic strain must increase
// from row to row of *PLASTIC"; a row back at strain 0 is refused as the
// start of a temperature table). Storage
// missing: 1000 "*PLASTIC data storage is not allocated"; rows beyond the
// counted curve: 9000 "plastic curve item count overflow".
void parse_plastic_line(std::string_view line, int material_index, int& plastic_pos, int& ierr);
// Hardening modulus from the first two curve rows of the material: the slope
// (stress2 - stress1) / (strain2 - strain1) when the strain grows, else 0.
void update_material_hardening(int material_index);
// Johnson-Cook A, B, n (1-3), m, melt and room temperature (4-6, optional);
// a given m above 0 switches on thermal softening; the initial yield stress
// becomes A.
void parse_jc_plastic_line(std::string_view line, int material_index, int& ierr);
// Johnson-Cook C (1) and reference strain rate (2, 1.0 when blank).
void parse_rate_dependent_line(std::string_view line, int material_index, int& ierr);
// The form follows the failure model the keyword stored: "EQPS" reads the
// failure plastic strain (1, above 0), "JOHNSON_COOK" the five damage
// constants (parse_jc_damage_line).
void parse_damage_init_line(std::string_view line, int material_index, int& ierr);
// D1 to D5 (1-5, all required); D1 or D2 must be above 0.
void parse_jc_damage_line(std::string_view line, int material_index, int& ierr);
// Specific heat (1, above 0).
void parse_specific_heat_line(std::string_view line, int material_index, int& ierr);
// Inelastic heat fraction (1, in [0, 1]).
void parse_heat_fraction_line(std::string_view line, int material_index, int& ierr);

// ---- Shell section data lines -------------------------------------------------

// One data line of *SHELL SECTION for section section_index: field 1 the
// thickness ("failed to parse shell thickness"). A plain section takes it as
// its thickness. A "SHELL_COMPOSITE" section takes the line as its next layer
// with field 2 its material ("composite shell layer is missing material";
// quotes stripped, upper-cased, cut to 80): the layer goes to
// next_section_layer_position ("composite shell section has more layers than
// counted" outside the layer table), the first layer names the section's
// material when MATERIAL= did not, and the section's thickness grows by the
// layer's. Any thickness is accepted here. A section index outside the table
// fails with 9000 "section index is out of range".
void parse_shell_section_line(std::string_view line, int section_index, int& ierr);

// The layer position the next layer of section section_index takes: 1 + the
// layers of the sections before it + its own; 0 without layer counts or for
// an index outside the table.
int next_section_layer_position(int section_index);

} // namespace kor
