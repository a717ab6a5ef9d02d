// kor_database_lookup: rows of the model database by external id or by name,
// and the face-label grammar of surfaces.
//
// Every lookup is a linear scan of rows 1..count in increasing order that
// returns the first match, and 0 when nothing matches, the count is 0 or
// below, or the table has no storage. Rows beyond the count are never found.
// Names match exactly and case-sensitively on the text without trailing
// blanks; leading blanks count. The reader stores names upper-cased, so a
// caller looks a name up in the case it was stored.
//
// Nothing here writes the database, and no lookup allocates: the parallel
// contact and element loops call these while no table is written. The node and
// element id indexes and the code index are the only state kept between calls.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/kor_array.hpp"
#include "mesh/kor_element_topology.hpp"

namespace kor {

// Internal node row 1..nnode of an external node id, 0 if none (the lowest
// row holding it). Answered from the id index when the index has the id at a
// row that still holds it, else by a scan of the node table.
int database_find_node(int node_id);
// Builds the id index of the node table (the degree-of-freedom assignment
// does, once per model): the boundary and load passes then look their nodes
// up by binary search instead of a scan per member at every step.
void database_index_nodes();
// Drops the id index (the model's storage is released).
void database_reset_node_index();
// Each element's type code and each material's model code, resolved from the
// stored names once per model (the degree-of-freedom assignment and the model
// validation do it), so that the element and material loops of every step
// and iteration look no name up. As with the node index, an answer is checked
// against the table (the stored name equals the code's own name) and resolved
// from the name when the table has changed since.
void database_index_codes();
// Drops the code index (the model's or the materials' storage is released).
void database_reset_codes();
// The type code of element e (1..nelem), by element_type_code_stored.
element_type_code database_element_type(int e);

// A material's plastic model ("mat_plastic_model" without trailing blanks);
// mat_model_other for a name none of these.
enum material_model_code : int {
  mat_model_other = 0,
  mat_model_elastic,
  mat_model_j2,
  mat_model_j2_jc,
  mat_model_mohr_coulomb,
  mat_model_sde // "STRESS_DEPENDENT_ELASTIC"
};
material_model_code material_model_code_of(std::string_view stored);
// The model code of material mat (1..n_material), mat_model_other outside.
material_model_code database_material_model(int mat);

// Internal element row 1..nelem of an external element id, 0 if none: as
// database_find_node, from the element id index with the scan as fallback.
int database_find_elem(int elem_id);
// Builds and drops the element id index, with the node index: an element
// set's members are looked up at every step.
void database_index_elements();
void database_reset_element_index();

// Node set, element set and material rows by name, 0 if none.
int database_find_nset(std::string_view name);
int database_find_elset(std::string_view name);
int database_find_material(std::string_view name);
// Amplitude, surface and contact-property rows by name, 0 if none. An
// amplitude's name is blank until its *AMPLITUDE line has been read.
int database_find_amplitude(std::string_view name);
int database_find_surface(std::string_view name);
int database_find_contact_property(std::string_view name);

// The scan behind the name lookups, for a name column of any table of the
// store: the first row 1..count (and within the column) whose name equals
// name without trailing blanks on either side; 0 if none or no storage.
int database_find_name(const array1<std::string>& names, int count, std::string_view name);

// output = input cut or blank-padded to output's length, with a-z upper-cased
// (other bytes unchanged).
void db_upper(std::string_view input, std::span<char> output);
// The same into a text of exactly length characters.
std::string db_upper(std::string_view input, std::size_t length);

// Face labels are compared after upper-casing into 16 characters (a longer
// label keeps its first 16, leading blanks included) and left-adjusting.
// Valid: blank, "ALL", "EXTERIOR", "SPOS", "SNEG", or S, F or FACE followed
// by a positive 32-bit integer, read in free format up to the first blank or
// comma ("S2 X" is face 2). Whether an element has the face is decided where
// the label is matched.
bool surface_face_label_valid(std::string_view label);
// True for "SPOS" and "SNEG".
bool surface_face_has_explicit_side(std::string_view label);
// -1 for "SNEG", +1 for every other label, invalid ones included.
int surface_face_normal_sign(std::string_view label);

} // namespace kor
