/*
 * Turns *SURFACE blocks into rows of db.surface_table and passes contact property, friction and
 * pair lines on to the contact parser. A keyword line chooses or opens a surface and leaves its
 * number in state.current_surface; the data lines that follow append items to that surface.
 * state.surface_pos is the number of item rows filled so far, shared by all surfaces, so a keyword
 * must come before its data lines. Results come back through ierr, and the surface checks run
 * before anything is written to the table.
 */
#include "input/kor_inp_surface_parser.hpp"

#include <string>
#include <string_view>

#include "base/kor_error.hpp"
#include "base/kor_text.hpp"
#include "input/kor_inp_contact_parser.hpp"
#include "input/kor_inp_helpers.hpp"
#include "input/kor_inp_reader.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

// ---- Surfaces ---------------------------------------------------------------------

namespace {

// Field field_index of a data line, quotes stripped, upper-cased and cut.
std::string surface_text(std::string_view line, int field_index, std::size_t length) {
  // Quotes are stripped before the cut, so they do not use up any of the permitted length.
  std::string value = csv_token(line, field_index);
  strip_keyword_quotes(value);
  return text_store(to_upper(value), length);
}

// Tests the columns that start_surface and append_surface_item write for a surface, because those
// write without checks of their own. The normals are a 3 by n array, so the surface number is its
// column index.
bool surface_row_exists(const surface_table& t, int s) {
  return s >= 1 && s <= db.n_surface && t.surface_name.in_range(s) && t.surface_type.in_range(s) &&
         t.surface_start.in_range(s) && t.surface_count.in_range(s) &&
         t.surface_plane_normal.col_in_range(s) && t.surface_plane_offset.in_range(s);
}

// Checks what every data line needs: a surface in the table and an item left.
void check_surface_line(int s, int item_pos, int& ierr) {
  const surface_table& t = db.surface_table;
  if (!surface_row_exists(t, s)) {
    error_set(kor_err_input, "*SURFACE index is out of range", ierr);
    return;
  }
  // item_pos counts rows already filled, so the row to test is item_pos + 1. With 4 rows in the
  // table and item_pos 4, the line is refused.
  if (item_pos >= db.n_surface_item || !t.surface_owner.in_range(item_pos + 1) ||
      !t.surface_target.in_range(item_pos + 1) || !t.surface_face.in_range(item_pos + 1)) {
    error_set(kor_err_input, "*SURFACE has more data lines than counted", ierr);
    return;
  }
  ierr = kor_success;
}

// Expects check_surface_line to have passed for the same s and item_pos. The increment comes first
// because rows count from 1, and it reaches the caller's position through the reference.
void append_surface_item(int s, int& item_pos, std::string target, std::string face) {
  surface_table& t = db.surface_table;
  ++item_pos;
  note_row_line(model_row_kind::surface_item, item_pos);
  t.surface_owner(item_pos) = s;
  t.surface_target(item_pos) = std::move(target);
  t.surface_face(item_pos) = std::move(face);
  ++t.surface_count(s);
}

} // namespace

void start_surface(int s, int item_pos, std::string_view surface_name_value,
                   std::string_view surface_type_value) {
  surface_table& t = db.surface_table;
  t.surface_name(s) = text_store(surface_name_value, db_name_length);
  t.surface_type(s) = text_store(surface_type_value, db_label_length);
  for (int k = 1; k <= 3; ++k)
    t.surface_plane_normal(k, s) = 0.0;
  t.surface_plane_offset(s) = 0.0;
  // The start is the row the next item will take: with 5 items filled it is 6. Blocks reopened
  // with OP=ADD keep this start, so a surface's items need not be adjacent; surface_owner tells
  // whose each row is.
  t.surface_start(s) = item_pos + 1;
  t.surface_count(s) = 0;
}

void reset_surface(int s, int item_pos, std::string_view surface_name_value,
                   std::string_view surface_type_value) {
  start_surface(s, item_pos, surface_name_value, surface_type_value);
  surface_table& t = db.surface_table;
  // Item rows are shared by all surfaces, so the whole table is searched for this owner. The
  // position is not moved back, and new items go after the released ones.
  for (int i = 1; i <= db.n_surface_item && t.surface_owner.in_range(i); ++i) {
    if (t.surface_owner(i) == s) t.surface_owner(i) = 0;
  }
}

void fill_surface_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  const std::string name = get_keyword_value(line, "NAME");
  if (name.empty()) {
    error_set(kor_err_input, "*SURFACE is missing NAME parameter", ierr);
    return;
  }
  std::string type = get_keyword_value(line, "TYPE");
  if (type.empty()) type = "ELEMENT";
  if (type != "ELEMENT" && type != "NODE" && type != "ANALYTICAL") {
    error_set(kor_err_input, "only *SURFACE TYPE=ELEMENT/NODE/ANALYTICAL is supported", ierr);
    return;
  }
  std::string op = get_keyword_value(line, "OP");
  if (op.empty()) op = "ADD";
  if (op != "ADD" && op != "NEW") {
    error_set(kor_err_input, "only *SURFACE OP=ADD/NEW is supported", ierr);
    return;
  }
  const surface_table& t = db.surface_table;
  // Names of surfaces not yet opened are blank: only earlier blocks are found.
  const int s = database_find_surface(name);
  // A known name reuses its number and leaves used_surface_count alone. OP=NEW may change the
  // type, while OP=ADD leaves the row as it is and only directs further data lines to it.
  if (s > 0) {
    state.current_surface = s;
    if (op == "NEW") {
      reset_surface(s, state.surface_pos, name, type);
    } else if (t.surface_type(s) != type) {
      error_set(kor_err_input, "*SURFACE OP=ADD cannot change surface TYPE", ierr);
      return;
    }
    ierr = kor_success;
    return;
  }
  const int next = state.used_surface_count + 1;
  // The count pass sized the table; a deck changed since then must not write
  // past it.
  if (!surface_row_exists(t, next)) {
    error_set(kor_err_input, "*SURFACE index is out of range", ierr);
    return;
  }
  // The count advances only once the row is known to exist, so a refused keyword uses up no
  // surface number.
  state.used_surface_count = next;
  state.current_surface = next;
  start_surface(next, state.surface_pos, name, type);
  ierr = kor_success;
}

void fill_surface_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  add_surface_line(line, state.current_surface, state.surface_pos, ierr);
}

void add_surface_line(std::string_view line, int s, int& item_pos, int& ierr) {
  check_surface_line(s, item_pos, ierr);
  if (ierr != 0) return;
  // The type stored by the keyword decides how the line is read; element and node surfaces share
  // the path below.
  if (db.surface_table.surface_type(s) == "ANALYTICAL") {
    add_analytical_surface_line(line, s, item_pos, ierr);
    return;
  }
  if (csv_token(line, 1).empty()) {
    error_set(kor_err_input, "*SURFACE data line is missing target", ierr);
    return;
  }
  append_surface_item(s, item_pos, surface_text(line, 1, db_name_length),
                      surface_text(line, 2, db_label_length));
  ierr = kor_success;
}

void add_analytical_surface_line(std::string_view line, int s, int& item_pos, int& ierr) {
  // Checked again here because this function can also be called directly, without
  // add_surface_line.
  check_surface_line(s, item_pos, ierr);
  if (ierr != 0) return;
  surface_table& t = db.surface_table;
  // The item count doubles as the mark that a plane has been read. OP=NEW sets it back to 0, after
  // which another plane line is accepted.
  if (t.surface_count(s) > 0) {
    error_set(kor_err_input, "analytical surface supports one plane line", ierr);
    return;
  }
  if (surface_text(line, 1, db_name_length) != "PLANE") {
    error_set(kor_err_input, "analytical surface line must start with PLANE", ierr);
    return;
  }
  // All four numbers are read before anything is stored, so a bad field adds no item and leaves
  // the plane as it was. For "PLANE, 0, 0, 1, 2.5", fields 2 to 5 give normal (0, 0, 1) and offset
  // 2.5, kept as read without scaling to unit length.
  double plane[4] = {0.0, 0.0, 0.0, 0.0}; // nx, ny, nz, offset
  for (int k = 0; k < 4; ++k) {
    read_surface_real(line, k + 2, plane[k], ierr);
    if (ierr != 0) return;
  }
  append_surface_item(s, item_pos, "PLANE", std::string());
  for (int k = 1; k <= 3; ++k)
    t.surface_plane_normal(k, s) = plane[k - 1];
  t.surface_plane_offset(s) = plane[3];
  ierr = kor_success;
}

void read_surface_real(std::string_view line, int field_index, double& value, int& ierr) {
  const std::string field = csv_token(line, field_index);
  if (field.empty()) {
    error_set(kor_err_input, "analytical surface plane data is incomplete", ierr);
    return;
  }
  if (!token_to_real(field, value)) {
    error_set(kor_err_input, "failed to parse analytical surface plane data", ierr);
    return;
  }
  ierr = kor_success;
}

// ---- Contact properties and pairs ---------------------------------------------------

void fill_contact_property_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  // The number advances before parsing, because friction lines use it to find their property.
  ++state.current_contact_property;
  parse_contact_property_header(line, state.current_contact_property, ierr);
}

void fill_friction_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  parse_contact_friction_line(line, state.current_contact_property, ierr);
  // The line is noted only after it parsed, so a rejected friction line leaves no note for the
  // property.
  if (ierr == 0) note_row_line(model_row_kind::friction, state.current_contact_property);
}

void fill_contact_pair_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  ++state.current_contact_pair;
  note_row_line(model_row_kind::contact_pair, state.current_contact_pair);
  bool has_targets = false;
  parse_contact_pair_header(line, state.current_contact_pair, has_targets, ierr);
  if (ierr != 0) return;
  // The mode decides whether the next plain line is taken as this pair's data. It is set only
  // after the header parsed; on failure it keeps its previous value.
  state.mode = has_targets ? inp_mode_none : inp_mode_contact_pair;
}

void fill_contact_pair_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  // The data line names the pair's surfaces: their faults are reported here.
  note_row_line(model_row_kind::contact_pair, state.current_contact_pair);
  parse_contact_pair_data_line(line, state.current_contact_pair, ierr);
}

} // namespace kor
