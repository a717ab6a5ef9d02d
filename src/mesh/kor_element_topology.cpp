/*
 * Answers questions about element types by looking names up in the constant catalogue table. A
 * name is normalised into a small stack buffer and compared row by row; the row found supplies
 * kinds, counts and node lists, and its position gives the type's code. Names read from the model
 * take a separate path that does not change letter case. Queries that return a plain value report
 * an unknown name as zero, unknown or false, while those with an ierr argument set an error.
 * Nothing here is kept between calls.
 */
#include "mesh/kor_element_topology.hpp"

#include "base/kor_error.hpp"
#include "base/kor_text.hpp"

namespace kor {

namespace {

// The name as a 16-character field holds it: leading blanks removed, cut to
// the field, a..z upper-cased, trailing blanks dropped. Kept on the stack: the
// type queries run once per element in the element loops.
struct upper_name {
  std::array<char, element_type_length> text{};
  std::size_t length = 0;
  std::string_view view() const { return {text.data(), length}; }
};

// The result owns its characters, so a view of it lasts only as long as the upper_name itself. An
// all-blank or empty name gives length 0, which matches no row.
upper_name element_upper_name(std::string_view type_name) {
  std::size_t first = 0;
  while (first < type_name.size() && type_name[first] == ' ')
    ++first;
  // The cut to 16 comes before the trailing blanks are dropped, so "C3D8", twelve blanks and an
  // "X" still reads as C3D8: the X is the 17th character. It also bounds the writes into
  // name.text. When first equals the size, substr gives an empty view and does not throw.
  const std::string_view field = type_name.substr(first, element_type_length);
  upper_name name;
  for (char c : field) {
    name.text[name.length++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  while (name.length > 0 && name.text[name.length - 1] == ' ')
    --name.length;
  return name;
}

// Compares exactly, so the caller must already have trimmed and cased the name. The pointer
// returned points into element_type_table itself, which lets callers turn it into a row number by
// subtraction.
const element_type_entry* element_find_upper(std::string_view upper) {
  for (const element_type_entry& entry : element_type_table) {
    if (entry.name == upper) return &entry;
  }
  return nullptr;
}

const element_type_entry* element_find(std::string_view type_name) {
  // The temporary upper_name lives until the end of this full expression, long enough for the
  // search; the pointer returned refers to the table and not to that buffer.
  return element_find_upper(element_upper_name(type_name).view());
}

} // namespace

element_type_code element_type_code_of(std::string_view type_name) {
  const element_type_entry* entry = element_find(type_name);
  // Row offset plus one: "S4R" is at offset 7 and gives 8, which is elem_type_s4r. The enumerators
  // must therefore stay in the order of the table rows.
  return entry ? static_cast<element_type_code>(entry - element_type_table.data() + 1)
               : elem_type_unknown;
}

element_type_code element_type_code_stored(std::string_view stored_name) {
  std::size_t first = 0;
  while (first < stored_name.size() && stored_name[first] == ' ')
    ++first;
  // Trimmed as a view of the caller's text, without the upper-casing buffer, so letter case still
  // counts in the comparison.
  const std::string_view name =
      text_view_trim_right(stored_name.substr(first, element_type_length));
  const element_type_entry* entry = element_find_upper(name);
  return entry ? static_cast<element_type_code>(entry - element_type_table.data() + 1)
               : elem_type_unknown;
}

int element_kind(std::string_view type_name) {
  const element_type_entry* entry = element_find(type_name);
  return entry ? entry->kind : elem_kind_unknown;
}

bool element_is_solid(std::string_view type_name) {
  return element_kind(type_name) == elem_kind_solid;
}

bool element_is_shell(std::string_view type_name) {
  return element_kind(type_name) == elem_kind_shell;
}

bool element_is_supported(std::string_view type_name) {
  // Works because no table row carries elem_kind_unknown as its kind.
  return element_kind(type_name) != elem_kind_unknown;
}

int element_num_nodes(std::string_view type_name) {
  const element_type_entry* entry = element_find(type_name);
  return entry ? entry->nnode : 0;
}

int element_num_integration_points(std::string_view type_name) {
  const element_type_entry* entry = element_find(type_name);
  return entry ? entry->ngauss : 0;
}

int element_num_faces(std::string_view type_name) {
  const element_type_entry* entry = element_find(type_name);
  return entry ? entry->nface : 0;
}

int element_num_edges(std::string_view type_name) {
  const element_type_entry* entry = element_find(type_name);
  return entry ? entry->nedge : 0;
}

void element_canonical_name(std::string_view type_name, std::string& canonical, int& ierr) {
  // The output is emptied before the name is read, so type_name must not be a view into canonical.
  canonical.clear();
  const upper_name upper = element_upper_name(type_name);
  if (element_find_upper(upper.view()) == nullptr) {
    error_set(kor_err_mesh, "unsupported Abaqus element type", ierr);
    return;
  }
  canonical = upper.view();
  ierr = kor_success;
}

void element_validate_node_count(std::string_view type_name, int actual_nnode, int& ierr) {
  // Resolves the name once and leaves the check to the overload by code; an unknown name arrives
  // there as elem_type_unknown and gets its error there.
  element_validate_node_count(element_type_code_of(type_name), actual_nnode, ierr);
}

void element_validate_node_count(element_type_code type, int actual_nnode, int& ierr) {
  // The unknown code has to be sorted out before element_type_of, which indexes with code - 1: for
  // 0 that would wrap round to a huge index.
  const element_type_entry* entry = type == elem_type_unknown ? nullptr : &element_type_of(type);
  if (entry == nullptr) {
    error_set(kor_err_mesh, "unsupported element type", ierr);
    return;
  }
  if (actual_nnode != entry->nnode) {
    error_set(kor_err_mesh, "element node count does not match element type", ierr);
    return;
  }
  ierr = kor_success;
}

void element_face_nodes(std::string_view type_name, int face_id, int& num_face_nodes,
                        element_node_list& local_nodes, int& ierr) {
  num_face_nodes = 0;
  local_nodes.fill(0);
  const element_type_entry* entry = element_find(type_name);
  if (entry == nullptr) {
    error_set(kor_err_mesh, "unsupported element type for face topology", ierr);
    return;
  }
  // The bound is the type's own nface, not the six rows of the array: a C3D10 has four faces, and
  // its rows 5 and 6 hold only zeros.
  if (face_id < 1 || face_id > entry->nface) {
    error_set(kor_err_mesh, "invalid " + std::string(entry->list_name) + " face id", ierr);
    return;
  }
  // Face ids count from 1 and rows from 0. Face 3 of C3D10 copies 2, 3, 4, 6, 10, 9, leaves the
  // last two entries 0 and reports a count of 6.
  const element_node_list& face = entry->faces[static_cast<std::size_t>(face_id - 1)];
  for (int i = 0; i < entry->face_nnode; ++i) {
    local_nodes[static_cast<std::size_t>(i)] = face[static_cast<std::size_t>(i)];
  }
  num_face_nodes = entry->face_nnode;
  ierr = kor_success;
}

void element_edge_nodes(std::string_view type_name, int edge_id, int& num_edge_nodes,
                        element_node_list& local_nodes, int& ierr) {
  num_edge_nodes = 0;
  local_nodes.fill(0);
  const element_type_entry* entry = element_find(type_name);
  if (entry == nullptr) {
    error_set(kor_err_mesh, "unsupported element type for edge topology", ierr);
    return;
  }
  if (edge_id < 1 || edge_id > entry->nedge) {
    error_set(kor_err_mesh,
              entry->quadratic ? "invalid quadratic edge id" : "invalid linear edge id", ierr);
    return;
  }
  const std::array<int, 3>& edge = entry->edges[static_cast<std::size_t>(edge_id - 1)];
  // Linear and quadratic types share one edge table, so edge_nnode decides how much is copied.
  // Edge 1 of the hexahedron is stored as 1, 2, 9: C3D20 gets all three, C3D8 only 1 and 2, since
  // it has no node 9.
  for (int i = 0; i < entry->edge_nnode; ++i) {
    local_nodes[static_cast<std::size_t>(i)] = edge[static_cast<std::size_t>(i)];
  }
  num_edge_nodes = entry->edge_nnode;
  ierr = kor_success;
}

} // namespace kor
