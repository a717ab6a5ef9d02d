// kor_inp_surface_parser: the surfaces and contact lines of the deck. *SURFACE
// and its data lines, the contact property and pair keyword lines and the
// *FRICTION lines (their fields are parsed by kor_inp_contact_parser).
//
// The keyword list of kor_inp_reader names these handlers; the reader reads
// each deck line once and hands it down with the fill-pass state.
#pragma once

#include <string>
#include <string_view>

namespace kor {

struct inp_fill_state;

// ---- Surfaces ---------------------------------------------------------------
//
// A surface is numbered when its name first appears; a later block of the
// same name adds to it (OP=ADD, the default, which must keep its type) or
// restarts it (OP=NEW: its earlier items are released to owner 0 and keep
// their places). Targets and faces are stored as text; the model validation
// resolves them.

// *SURFACE: NAME= required ("*SURFACE is missing NAME parameter"); TYPE=
// ELEMENT (default), NODE or ANALYTICAL ("only *SURFACE
// TYPE=ELEMENT/NODE/ANALYTICAL is supported"); OP= ADD (default) or NEW
// ("only *SURFACE OP=ADD/NEW is supported"); ADD on an existing surface of
// another type fails ("*SURFACE OP=ADD cannot change surface TYPE").
void fill_surface_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// A data line of the current surface (add_surface_line).
void fill_surface_data_line(const std::string& line, inp_fill_state& state, int& ierr);

// (Re)opens surface surface_index: name, type (cut to 16), plane cleared,
// start item_pos + 1, no items. The index must lie in the table.
void start_surface(int surface_index, int item_pos, std::string_view surface_name_value,
                   std::string_view surface_type_value);
// start_surface, then every item owned by the surface gets owner 0.
void reset_surface(int surface_index, int item_pos, std::string_view surface_name_value,
                   std::string_view surface_type_value);

// One data line of surface surface_index: target (field 1, quotes stripped,
// upper-cased, cut to 80) and face label (field 2, the same, cut to 16, blank
// when not given) as the next item. Lines of an analytical surface go to
// add_analytical_surface_line. Failures (1000): "*SURFACE index is out of
// range", "*SURFACE has more data lines than counted", "*SURFACE data line is
// missing target".
void add_surface_line(std::string_view line, int surface_index, int& item_pos, int& ierr);
// The one PLANE, nx, ny, nz, offset line of an analytical surface: "analytical
// surface supports one plane line", "analytical surface line must start with
// PLANE"; the numbers through read_surface_real.
void add_analytical_surface_line(std::string_view line, int surface_index, int& item_pos,
                                 int& ierr);
// Field field_index as a finite real: blank "analytical surface plane data is
// incomplete", otherwise unreadable "failed to parse analytical surface plane
// data".
void read_surface_real(std::string_view line, int field_index, double& value, int& ierr);

// ---- Contact properties, pairs and continuation --------------------------
//
// The parameters and data lines are parsed by kor_inp_contact_parser and
// kor_inp_nlc; these are the keyword rows' entries.

// *SURFACE INTERACTION / *CONTACT PROPERTY: the next property, filled from
// its header (parse_contact_property_header); data lines are ignored.
void fill_contact_property_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// A *FRICTION data line, for the property opened last, wherever it stands.
void fill_friction_data_line(const std::string& line, inp_fill_state& state, int& ierr);
// *CONTACT PAIR: the next pair, filled from its header; a header naming both
// SLAVE= and MASTER= takes no data line (mode 0), otherwise one data line
// gives the targets.
void fill_contact_pair_keyword(const std::string& line, inp_fill_state& state, int& ierr);
void fill_contact_pair_data_line(const std::string& line, inp_fill_state& state, int& ierr);

} // namespace kor
