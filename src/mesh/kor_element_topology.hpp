// kor_element_topology: the catalogue of the ten element types.
//
// The one place that knows the element types by name. The model database
// keeps each element's canonical type name; a type's number (its row in the
// table) is resolved from the name once per model, so that element loops
// ask their questions with the number instead of comparing names. The module holds only
// constant tables; every operation is a pure function of its arguments and may
// be called from parallel loops.
//
// Every operation normalises the name first: leading blanks removed, the first
// 16 characters kept, a..z upper-cased, trailing blanks dropped; the result is
// compared exactly with the ten names. So "c3d8r" and " S4R " are recognised,
// "C3D-8" and "C3D 8" are not.
//
// Node numbering inside an element: corner nodes first, then mid-side nodes.
// Face and edge lists are element-local node numbers 1..20 in that numbering.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kor {

inline constexpr int elem_kind_unknown = 0;
inline constexpr int elem_kind_solid = 1;
inline constexpr int elem_kind_shell = 2;

// Stored length of an element type name.
inline constexpr std::size_t element_type_length = 16;

// Node-list results: element-local node numbers, 0 beyond the list's length.
using element_node_list = std::array<int, 8>;

// One row of the catalogue. The counts are per element; face_nnode and
// edge_nnode are the lengths of one face or edge list. list_name is the type
// whose lists this type shares ("C3D8R" uses those of "C3D8", "S4R" those of
// "S4"); it names the type in the face-id messages.
struct element_type_entry {
  std::string_view name;
  std::string_view list_name;
  int kind;
  int nnode;
  int ngauss;
  int nface;
  int face_nnode;
  int nedge;
  int edge_nnode;
  bool quadratic;
  std::array<element_node_list, 6> faces;
  std::array<std::array<int, 3>, 12> edges;
};

namespace element_lists {

// A solid face: corners in cyclic order, then the mid-side nodes of the edges
// between consecutive corners. A shell has one face holding all its nodes.
inline constexpr std::array<element_node_list, 6> tet4_faces{
    {{1, 2, 3}, {1, 2, 4}, {1, 3, 4}, {2, 3, 4}}};
// The ten-node tetrahedron numbers its faces 3 and 4 differently from C3D4.
inline constexpr std::array<element_node_list, 6> tet10_faces{
    {{1, 2, 3, 5, 6, 7}, {1, 2, 4, 5, 9, 8}, {2, 3, 4, 6, 10, 9}, {3, 1, 4, 7, 8, 10}}};
inline constexpr std::array<element_node_list, 6> hex8_faces{
    {{1, 2, 3, 4}, {5, 6, 7, 8}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 4, 8, 7}, {4, 1, 5, 8}}};
inline constexpr std::array<element_node_list, 6> hex20_faces{{{1, 2, 3, 4, 9, 10, 11, 12},
                                                               {5, 6, 7, 8, 13, 14, 15, 16},
                                                               {1, 2, 6, 5, 9, 18, 13, 17},
                                                               {2, 3, 7, 6, 10, 19, 14, 18},
                                                               {3, 4, 8, 7, 11, 20, 15, 19},
                                                               {4, 1, 5, 8, 12, 17, 16, 20}}};
inline constexpr std::array<element_node_list, 6> tri3_faces{{{1, 2, 3}}};
inline constexpr std::array<element_node_list, 6> quad4_faces{{{1, 2, 3, 4}}};
inline constexpr std::array<element_node_list, 6> tri6_faces{{{1, 2, 3, 4, 5, 6}}};
inline constexpr std::array<element_node_list, 6> quad8_faces{{{1, 2, 3, 4, 5, 6, 7, 8}}};

// An edge: its two end nodes, then its mid-side node for quadratic types
// (linear types read only the first two entries).
inline constexpr std::array<std::array<int, 3>, 12> hex_edges{{{1, 2, 9},
                                                               {2, 3, 10},
                                                               {3, 4, 11},
                                                               {4, 1, 12},
                                                               {5, 6, 13},
                                                               {6, 7, 14},
                                                               {7, 8, 15},
                                                               {8, 5, 16},
                                                               {1, 5, 17},
                                                               {2, 6, 18},
                                                               {3, 7, 19},
                                                               {4, 8, 20}}};
inline constexpr std::array<std::array<int, 3>, 12> tet_edges{
    {{1, 2, 5}, {2, 3, 6}, {3, 1, 7}, {1, 4, 8}, {2, 4, 9}, {3, 4, 10}}};
inline constexpr std::array<std::array<int, 3>, 12> tri_edges{{{1, 2, 4}, {2, 3, 5}, {3, 1, 6}}};
inline constexpr std::array<std::array<int, 3>, 12> quad_edges{
    {{1, 2, 5}, {2, 3, 6}, {3, 4, 7}, {4, 1, 8}}};

} // namespace element_lists

// The element type table.
inline constexpr std::array<element_type_entry, 10> element_type_table{{
    {"C3D4", "C3D4", elem_kind_solid, 4, 1, 4, 3, 6, 2, false, element_lists::tet4_faces,
     element_lists::tet_edges},
    {"C3D8", "C3D8", elem_kind_solid, 8, 8, 6, 4, 12, 2, false, element_lists::hex8_faces,
     element_lists::hex_edges},
    {"C3D8R", "C3D8", elem_kind_solid, 8, 1, 6, 4, 12, 2, false, element_lists::hex8_faces,
     element_lists::hex_edges},
    {"C3D10", "C3D10", elem_kind_solid, 10, 4, 4, 6, 6, 3, true, element_lists::tet10_faces,
     element_lists::tet_edges},
    {"C3D20", "C3D20", elem_kind_solid, 20, 27, 6, 8, 12, 3, true, element_lists::hex20_faces,
     element_lists::hex_edges},
    {"S3", "S3", elem_kind_shell, 3, 1, 1, 3, 3, 2, false, element_lists::tri3_faces,
     element_lists::tri_edges},
    {"S4", "S4", elem_kind_shell, 4, 4, 1, 4, 4, 2, false, element_lists::quad4_faces,
     element_lists::quad_edges},
    {"S4R", "S4", elem_kind_shell, 4, 1, 1, 4, 4, 2, false, element_lists::quad4_faces,
     element_lists::quad_edges},
    {"S6", "S6", elem_kind_shell, 6, 3, 1, 6, 3, 3, true, element_lists::tri6_faces,
     element_lists::tri_edges},
    {"S8", "S8", elem_kind_shell, 8, 9, 1, 8, 4, 3, true, element_lists::quad8_faces,
     element_lists::quad_edges},
}};

// An element type as its row in element_type_table (1-based); 0 for a name
// outside the table.
enum element_type_code : int {
  elem_type_unknown = 0,
  elem_type_c3d4,
  elem_type_c3d8,
  elem_type_c3d8r,
  elem_type_c3d10,
  elem_type_c3d20,
  elem_type_s3,
  elem_type_s4,
  elem_type_s4r,
  elem_type_s6,
  elem_type_s8
};

static_assert(element_type_table.size() == 10 && element_type_table[0].name == "C3D4" &&
              element_type_table[2].name == "C3D8R" && element_type_table[4].name == "C3D20" &&
              element_type_table[7].name == "S4R" && element_type_table[9].name == "S8");

// The code of a name, normalised as every operation here does.
element_type_code element_type_code_of(std::string_view type_name);
// The code of a name as the model stores it, the one exception to the
// normalisation: blanks around it removed and the first 16 characters
// compared exactly, so "c3d8" is no type here (the element kernels have
// always read stored names so).
element_type_code element_type_code_stored(std::string_view stored_name);
// The catalogue row of a code other than elem_type_unknown.
inline const element_type_entry& element_type_of(element_type_code code) {
  return element_type_table[static_cast<std::size_t>(code) - 1];
}
inline bool element_code_is_solid(element_type_code code) {
  return code != elem_type_unknown && element_type_of(code).kind == elem_kind_solid;
}
inline bool element_code_is_shell(element_type_code code) {
  return code != elem_type_unknown && element_type_of(code).kind == elem_kind_shell;
}

// Kind code of the type; elem_kind_unknown for a name outside the table.
int element_kind(std::string_view type_name);
bool element_is_solid(std::string_view type_name);
bool element_is_shell(std::string_view type_name);
bool element_is_supported(std::string_view type_name);

// Counts of the type; 0 for a name outside the table.
int element_num_nodes(std::string_view type_name);
int element_num_integration_points(std::string_view type_name);
int element_num_faces(std::string_view type_name);
int element_num_edges(std::string_view type_name);

// The normalised name ("c3d8r" gives "C3D8R"); blank (empty) and ierr 2000
// "unsupported Abaqus element type" for a name outside the table.
void element_canonical_name(std::string_view type_name, std::string& canonical, int& ierr);

// ierr 0 when actual_nnode is the type's node count, else 2000.
void element_validate_node_count(std::string_view type_name, int actual_nnode, int& ierr);
void element_validate_node_count(element_type_code type, int actual_nnode, int& ierr);

// Local node numbers of face face_id (1..element_num_faces) or edge edge_id
// (1..element_num_edges). The count and all 8 entries are cleared first and
// stay cleared on failure (code 2000).
void element_face_nodes(std::string_view type_name, int face_id, int& num_face_nodes,
                        element_node_list& local_nodes, int& ierr);
void element_edge_nodes(std::string_view type_name, int edge_id, int& num_edge_nodes,
                        element_node_list& local_nodes, int& ierr);

} // namespace kor
