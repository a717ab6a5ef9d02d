#include "input/kor_inp_section_parser.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/kor_error.hpp"
#include "base/kor_text.hpp"
#include "input/kor_inp_helpers.hpp"
#include "input/kor_inp_reader.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_element_topology.hpp"

namespace kor {

// ---- Sections ---------------------------------------------------------------------

void fill_section_header(const std::string& line, int s, std::string_view type_name, int& ierr) {
  section_table& st = db.section_table;
  if (s > db.n_section || !st.section_type.in_range(s)) {
    error_set(kor_err_internal, "section count overflow", ierr);
    return;
  }
  const bool composite = type_name == "SHELL" && has_parameter(line, "COMPOSITE");
  if (composite) {
    st.section_type(s) = "SHELL_COMPOSITE";
    st.section_thickness(s) = 0.0;
  } else {
    st.section_type(s) = text_store(type_name, db_label_length);
  }
  const std::string elset = get_keyword_value(line, "ELSET");
  if (elset.empty()) {
    error_set(kor_err_input, "section is missing ELSET parameter", ierr);
    return;
  }
  st.section_elset_name(s) = text_store(elset, db_name_length);
  const std::string material = get_keyword_value(line, "MATERIAL");
  if (material.empty() && !composite) {
    error_set(kor_err_input, "section is missing MATERIAL parameter", ierr);
    return;
  }
  if (!material.empty()) st.section_material_name(s) = text_store(material, db_name_length);
  ierr = kor_success;
}

void fill_solid_section_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  ++state.current_section;
  note_section_line();
  fill_section_header(line, state.current_section, "SOLID", ierr);
}

void fill_shell_section_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  ++state.current_section;
  note_section_line();
  fill_section_header(line, state.current_section, "SHELL", ierr);
}

void fill_shell_section_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  const int s = state.current_section;
  parse_shell_section_line(line, s, ierr);
  if (ierr != 0) return;
  // One line for a plain section; one layer a line for a composite one.
  const section_table& st = db.section_table;
  const bool composite = st.section_type(s) == "SHELL_COMPOSITE";
  if (composite)
    note_row_line(model_row_kind::section_layer,
                  st.section_layer_start(s) + st.section_layer_count(s) - 1);
  state.mode = composite ? inp_mode_shell_section : inp_mode_none;
}

// ---- Sections bound to elements -----------------------------------------------------

void inp_apply_sections(model_row_ref& failed, int& ierr) {
  failed = model_row_ref{};
  const section_table& st = db.section_table;
  const set_table& sets = db.set_table;
  element_table& et = db.element_table;
  ierr = kor_success;
  if (db.n_section < 1 || !st.section_elset_name.has_storage()) return;

  // External element id -> first internal row, as database_find_elem gives,
  // built once instead of a search per set item.
  std::unordered_map<std::int32_t, int> elem_rows;
  elem_rows.reserve(static_cast<std::size_t>(db.nelem > 0 ? db.nelem : 0));
  for (int e = 1; e <= db.nelem && et.elem_id_ext.in_range(e); ++e)
    elem_rows.try_emplace(et.elem_id_ext(e), e);

  std::string kind_of_type; // the element type whose kind is kind
  int kind = element_kind(kind_of_type);
  // A fault of a section is reported at its header line.
  const auto fail_at_section = [&](int s, const char* message) {
    error_set(kor_err_input, message, ierr);
    failed = model_row_ref{model_row_kind::section, s};
  };
  for (int s = 1; s <= db.n_section && st.section_elset_name.in_range(s); ++s) {
    // A shell would take a solid section's material without a thickness,
    // a solid a shell section's material with a thickness it ignores.
    const bool shell_section = st.section_type(s) != "SOLID";
    // A layer's material is field 2 of its line: the count of integration
    // points that other decks write there is no material (0.5, 3, OUTER).
    if (st.section_type(s) == "SHELL_COMPOSITE") {
      const section_layer_table& lt = db.section_layer_table;
      const int first = st.section_layer_start(s);
      for (int k = first; k > 0 && k < first + st.section_layer_count(s) &&
                          lt.section_layer_material_name.in_range(k);
           ++k) {
        if (database_find_material(lt.section_layer_material_name(k)) != 0) continue;
        error_set(kor_err_input,
                  "composite shell layer names unknown material " +
                      text_trim(lt.section_layer_material_name(k)) +
                      ", read from field 2 of its line: a layer line is thickness, material",
                  ierr);
        failed = model_row_ref{model_row_kind::section_layer, k};
        return;
      }
    }
    const int mat = database_find_material(st.section_material_name(s));
    if (mat == 0) {
      fail_at_section(s, "section references unknown material");
      return;
    }
    const int k = database_find_elset(st.section_elset_name(s));
    if (k == 0) {
      fail_at_section(s, "section references unknown elset");
      return;
    }
    const std::int64_t first = sets.elset_start(k);
    const std::int64_t n = sets.elset_count(k);
    if (n > 0 && (!sets.elset_items.in_range(first) || !sets.elset_items.in_range(first + n - 1))) {
      error_set(kor_err_internal, "element set item range is invalid", ierr);
      return;
    }
    for (std::int64_t i = first; i < first + n; ++i) {
      const auto found = elem_rows.find(sets.elset_items(static_cast<int>(i)));
      if (found == elem_rows.end()) {
        fail_at_section(s, "elset references unknown element id");
        return;
      }
      // A second section would silently replace the first one's thickness
      // or material.
      if (et.elem_sec(found->second) != 0) {
        error_set(kor_err_input,
                  "element " + std::to_string(found->first) +
                      " is in two sections: an element takes one section",
                  ierr);
        failed = model_row_ref{model_row_kind::section, s};
        return;
      }
      // Element rows of a section mostly share their type: its kind is
      // looked up again only where the type changes.
      if (et.elem_type(found->second) != kind_of_type) {
        kind_of_type = et.elem_type(found->second);
        kind = element_kind(kind_of_type);
      }
      if (kind == (shell_section ? elem_kind_solid : elem_kind_shell)) {
        error_set(kor_err_input,
                  std::string(shell_section ? "shell" : "solid") + " section on " +
                      text_trim(et.elem_type(found->second)) + " element " +
                      std::to_string(found->first) + ": a " +
                      (shell_section ? "solid" : "shell") + " element takes a " +
                      (shell_section ? "*SOLID SECTION" : "*SHELL SECTION"),
                  ierr);
        failed = model_row_ref{model_row_kind::section, s};
        return;
      }
      et.elem_sec(found->second) = s;
      et.elem_mat(found->second) = mat;
    }
  }
  ierr = kor_success;
}

} // namespace kor
