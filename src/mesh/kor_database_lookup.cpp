/*
 * Translates external ids, names and type texts of the model database into internal rows, codes
 * and face properties. Sorted id indexes and code arrays, kept in one shared state, speed up the
 * queries, but the database tables remain the authority: a cached answer is checked against the
 * stored row and otherwise worked out again from the table. The index functions should therefore
 * run after the tables are filled, though queries also work without them. Rows are numbered from
 * 1, and 0 means not found. Face labels are handled apart from that state, by normalising the text
 * on each call.
 */
#include "mesh/kor_database_lookup.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/kor_listread.hpp"
#include "base/kor_text.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// Rows a scan may visit: the count, bounded by the rows the array holds.
std::size_t scan_rows(std::size_t stored, int count) {
  // Negative counts must be caught before the cast, which would turn them into huge unsigned
  // values. With 8 stored rows and a count of 5 the scan visits 5 rows; with 3 stored rows and the
  // same count it visits 3.
  if (count <= 0) return 0;
  const auto n = static_cast<std::size_t>(count);
  return n < stored ? n : stored;
}

// The node and element id indexes: (external id, internal row) sorted, the
// lowest row of an id first.
using id_index = std::vector<std::pair<int, int>>;

// Derived data only. An empty member is a valid state that sends the queries back to the tables,
// so clearing one costs time but not correctness.
struct lookup_state {
  id_index node_by_id;
  id_index elem_by_id;
  std::vector<element_type_code> elem_type;   // row e - 1
  std::vector<material_model_code> mat_model; // row mat - 1
};

// The local static is built on first use, so lookups do not depend on the order in which global
// objects of different source files are initialised.
lookup_state& lookup() {
  static lookup_state state;
  return state;
}

// Walks from the first row, so a duplicated id resolves to its lowest row, matching the order kept
// in the index.
int find_id(const array1<int>& ids, int count, int id) {
  if (!ids.has_storage()) return 0;
  const std::size_t n = scan_rows(ids.size(), count);
  const int* p = ids.data();
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == id) return static_cast<int>(i + 1);
  }
  return 0;
}

// The row of id from the index when the index has it at a row that still
// holds it (within the count); else the scan, so that a table changed since
// the index was built still gets the scan's answer.
int find_indexed_id(const id_index& index, const array1<int>& ids, int count, int id) {
  if (!index.empty() && ids.has_storage()) {
    // Rows start at 1, so the pair (id, 0) sorts before each entry of that id and the search lands
    // on its lowest row. With entries (10, 3), (20, 1), (20, 4), a search for 20 stops at (20, 1)
    // and yields row 1.
    const auto it = std::lower_bound(index.begin(), index.end(), std::make_pair(id, 0));
    // The order of the tests matters: the iterator is checked before it is read, and the row is
    // checked against the count and the array before the array is accessed.
    if (it != index.end() && it->first == id && it->second <= count && ids.in_range(it->second) &&
        ids(it->second) == id)
      return it->second;
  }
  return find_id(ids, count, id);
}

// Clearing comes first, so a table without storage ends up with an empty index and not with the
// entries of an earlier model.
void build_id_index(id_index& index, const array1<int>& ids, int count) {
  index.clear();
  if (!ids.has_storage()) return;
  const std::size_t n = scan_rows(ids.size(), count);
  index.reserve(n);
  for (std::size_t i = 1; i <= n; ++i)
    index.emplace_back(ids(static_cast<std::int64_t>(i)), static_cast<int>(i));
  std::sort(index.begin(), index.end());
}

// Converts only a to z and leaves other characters alone, so the result does not depend on the
// locale.
char upper_ascii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A face label upper-cased into its 16-character field (on the caller's
// stack, so that the label operations allocate nothing) and left-adjusted:
// the text without leading and trailing blanks.
using face_label_field = std::array<char, db_label_length>;

// The returned view points into field, so field must outlive it. Text beyond the field length is
// cut off before trimming. For example, "  s2 " becomes "S2", and a blank label becomes an empty
// view.
std::string_view normalise_face_label(std::string_view label, face_label_field& field) {
  db_upper(label, std::span<char>(field));
  std::size_t first = 0;
  while (first < field.size() && field[first] == ' ')
    ++first;
  return text_view_trim_right(std::string_view(field.data() + first, field.size() - first));
}

} // namespace

int database_find_node(int node_id) {
  return find_indexed_id(lookup().node_by_id, db.node_table.node_id_ext, db.nnode, node_id);
}

void database_index_nodes() {
  build_id_index(lookup().node_by_id, db.node_table.node_id_ext, db.nnode);
}

void database_reset_node_index() {
  lookup().node_by_id = {};
}

void database_index_elements() {
  build_id_index(lookup().elem_by_id, db.element_table.elem_id_ext, db.nelem);
}

void database_reset_element_index() {
  lookup().elem_by_id = {};
}

// Each code array is either empty or exactly as long as its table count, and the readers use that
// length as their test for usable codes. If 5 elements were indexed and nelem later becomes 7, the
// lengths differ and names are converted directly.
void database_index_codes() {
  lookup_state& st = lookup();
  st.elem_type.clear();
  st.mat_model.clear();
  const array1<std::string>& types = db.element_table.elem_type;
  if (db.nelem > 0 && types.has_storage() && types.size() >= static_cast<std::size_t>(db.nelem)) {
    st.elem_type.resize(static_cast<std::size_t>(db.nelem));
    for (int e = 1; e <= db.nelem; ++e)
      st.elem_type[static_cast<std::size_t>(e - 1)] = element_type_code_stored(types(e));
  }
  const array1<std::string>& models = db.material_table.mat_plastic_model;
  if (db.n_material > 0 && models.has_storage() &&
      models.size() >= static_cast<std::size_t>(db.n_material)) {
    st.mat_model.resize(static_cast<std::size_t>(db.n_material));
    for (int m = 1; m <= db.n_material; ++m)
      st.mat_model[static_cast<std::size_t>(m - 1)] = material_model_code_of(models(m));
  }
}

void database_reset_codes() {
  lookup().elem_type = {};
  lookup().mat_model = {};
}

// An element outside the type array gives elem_type_unknown. A cached unknown is not returned as
// it stands: the stored name is converted again, so a name filled in after indexing is still
// recognised.
element_type_code database_element_type(int e) {
  const array1<std::string>& types = db.element_table.elem_type;
  if (!types.in_range(e)) return elem_type_unknown;
  const std::string& name = types(e);
  const std::vector<element_type_code>& codes = lookup().elem_type;
  if (codes.size() == static_cast<std::size_t>(db.nelem) && e >= 1 && e <= db.nelem) {
    const element_type_code code = codes[static_cast<std::size_t>(e - 1)];
    // The code holds while the stored name is still its type's own.
    if (code != elem_type_unknown && std::string_view(name) == element_type_of(code).name)
      return code;
  }
  return element_type_code_stored(name);
}

namespace {

// Indexed by the numeric value of material_model_code, so the order here must follow that
// enumeration; a new model needs its entry at the matching position and within the range searched
// below.
constexpr std::string_view material_model_names[] = {
    "", "ELASTIC", "J2", "J2_JC", "MOHR_COULOMB", "STRESS_DEPENDENT_ELASTIC"};

} // namespace

// Trailing blanks are ignored but case is not: "J2  " gives the J2 code, while "j2" gives
// mat_model_other.
material_model_code material_model_code_of(std::string_view stored) {
  const std::string_view name = text_view_trim_right(stored);
  for (int k = mat_model_elastic; k <= mat_model_sde; ++k)
    if (name == material_model_names[k]) return static_cast<material_model_code>(k);
  return mat_model_other;
}

// mat_model_other covers an invalid row as well as an unrecognised name, so a caller that must
// tell them apart has to check the row itself.
material_model_code database_material_model(int mat) {
  const array1<std::string>& models = db.material_table.mat_plastic_model;
  if (mat < 1 || mat > db.n_material || !models.in_range(mat)) return mat_model_other;
  const std::string& name = models(mat);
  const std::vector<material_model_code>& codes = lookup().mat_model;
  if (codes.size() == static_cast<std::size_t>(db.n_material)) {
    const material_model_code code = codes[static_cast<std::size_t>(mat - 1)];
    // The code is accepted only if the stored text equals the table name exactly. A name padded
    // with blanks fails this comparison and takes the conversion below, which trims it and reaches
    // the same code.
    if (code != mat_model_other && std::string_view(name) == material_model_names[code]) return code;
  }
  return material_model_code_of(name);
}

int database_find_elem(int elem_id) {
  return find_indexed_id(lookup().elem_by_id, db.element_table.elem_id_ext, db.nelem, elem_id);
}

// Both sides lose their trailing blanks, so padded and unpadded names match, while case and
// leading blanks still count. The lowest matching row wins for duplicates, and a blank name
// matches the first blank row within the count.
int database_find_name(const array1<std::string>& names, int count, std::string_view name) {
  if (!names.has_storage()) return 0;
  const std::string_view key = text_view_trim_right(name);
  const std::size_t n = scan_rows(names.size(), count);
  const std::string* p = names.data();
  for (std::size_t i = 0; i < n; ++i) {
    if (text_view_trim_right(p[i]) == key) return static_cast<int>(i + 1);
  }
  return 0;
}

int database_find_nset(std::string_view name) {
  return database_find_name(db.set_table.nset_name, db.n_nset, name);
}

int database_find_elset(std::string_view name) {
  return database_find_name(db.set_table.elset_name, db.n_elset, name);
}

int database_find_material(std::string_view name) {
  return database_find_name(db.material_table.mat_name, db.n_material, name);
}

int database_find_amplitude(std::string_view name) {
  return database_find_name(db.amplitude_table.amp_name, db.n_amp, name);
}

int database_find_surface(std::string_view name) {
  return database_find_name(db.surface_table.surface_name, db.n_surface, name);
}

int database_find_contact_property(std::string_view name) {
  return database_find_name(db.contact_property_table.contact_property_name, db.n_contact_property,
                            name);
}

// Fills the output completely, cutting long input and padding short input. With four characters of
// output, "abcdef" becomes "ABCD" and "ab" becomes "AB" followed by two blanks.
void db_upper(std::string_view input, std::span<char> output) {
  const std::size_t n = input.size() < output.size() ? input.size() : output.size();
  for (std::size_t i = 0; i < n; ++i)
    output[i] = upper_ascii(input[i]);
  for (std::size_t i = n; i < output.size(); ++i)
    output[i] = ' ';
}

std::string db_upper(std::string_view input, std::size_t length) {
  std::string out(length, ' ');
  db_upper(input, std::span<char>(out.data(), out.size()));
  return out;
}

// Case and surrounding blanks do not matter, and a blank label is valid. "S3", "face2" and "F1"
// pass; "S" fails for lack of a number and "S0" because faces start at 1. There is no upper limit
// here, since the element type is not known to this check.
bool surface_face_label_valid(std::string_view label) {
  face_label_field field;
  const std::string_view t = normalise_face_label(label, field);
  const std::size_t n = t.size();
  if (n == 0 || t == "ALL" || t == "EXTERIOR" || t == "SPOS" || t == "SNEG") return true;

  // FACE has to be tried before the single F, because "FACE2" would otherwise leave "ACE2" as its
  // number. SPOS and SNEG were accepted above for the same reason: the S branch would leave "POS"
  // or "NEG".
  std::string_view number;
  if (n > 1 && t[0] == 'S')
    number = t.substr(1);
  else if (n > 4 && t.substr(0, 4) == "FACE")
    number = t.substr(4);
  else if (n > 1 && t[0] == 'F')
    number = t.substr(1);
  else
    return false;

  // Free format: the integer ends at the first blank or comma, the rest of
  // the text is ignored.
  std::int32_t face = 0;
  return listread_first_int(number, face) && face > 0;
}

bool surface_face_has_explicit_side(std::string_view label) {
  face_label_field field;
  const std::string_view t = normalise_face_label(label, field);
  return t == "SPOS" || t == "SNEG";
}

// Any label other than SNEG gives 1, including blank and invalid ones, so the sign says nothing
// about validity. Use surface_face_has_explicit_side to tell a stated SPOS from this default.
int surface_face_normal_sign(std::string_view label) {
  face_label_field field;
  return normalise_face_label(label, field) == "SNEG" ? -1 : 1;
}

} // namespace kor
