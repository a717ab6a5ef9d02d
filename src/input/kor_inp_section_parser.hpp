// kor_inp_section_parser: the sections of the deck. The *SOLID SECTION and
// *SHELL SECTION lines, and the binding of the sections to the elements after
// the fill pass.
//
// The keyword list of kor_inp_reader names these handlers; the reader reads
// each deck line once and hands it down with the fill-pass state.
#pragma once

#include <string>
#include <string_view>

#include "mesh/kor_database_validation.hpp"

namespace kor {

struct inp_fill_state;

// ---- Sections -------------------------------------------------------------

// *SOLID SECTION / *SHELL SECTION: the next section, filled by
// fill_section_header with "SOLID" / "SHELL". The data lines of a shell
// section go to parse_shell_section_line; a plain shell section reads one,
// a composite one reads every line up to the next keyword as a layer.
void fill_solid_section_keyword(const std::string& line, inp_fill_state& state, int& ierr);
void fill_shell_section_keyword(const std::string& line, inp_fill_state& state, int& ierr);
void fill_shell_section_data_line(const std::string& line, inp_fill_state& state, int& ierr);

// Fills section section_index from its keyword line: a "SHELL" line with the
// COMPOSITE parameter makes a "SHELL_COMPOSITE" section of thickness 0,
// any other takes type_name. ELSET= is required ("section is missing ELSET
// parameter"); MATERIAL= is required unless the section is composite
// ("section is missing MATERIAL parameter"). A section index beyond the
// counted sections fails with 9000 "section count overflow".
void fill_section_header(const std::string& line, int section_index, std::string_view type_name,
                         int& ierr);

// ---- Sections bound to elements -------------------------------------------

// Binds the sections to the elements, after the fill pass: section by
// section in deck order, every element of the section's element set gets the
// section and its material. Failures (1000): "section references unknown
// material", "section references unknown elset", "elset references unknown
// element id", and "element N is in two sections: an element takes one
// section" at the later section. Elements
// in no section keep 0; the model checks report them. failed names the
// section of such a fault, whose header line the reader reports; it is
// kind none otherwise.
void inp_apply_sections(model_row_ref& failed, int& ierr);

} // namespace kor
