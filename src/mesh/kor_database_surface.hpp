// kor_database_surface: which facets, elements and nodes a contact target or a
// surface covers.
//
// A facet is one face of one element, named by the element's external id
// (elem_ext) and its element-local face number (face_ext: 1..6 on solids, 1 on
// a shell, whose one face is the shell itself).
//
// A target is the text a contact pair names its slave or master with, and an
// item target the text of one surface data line. A text on which the one
// free-format integer read succeeds (its first field is an optionally signed
// 32-bit integer) is an external id; any other text is a name. A surface's
// items are the rows of the item table owned by it, in increasing row order;
// the first matching item decides a side or a normal sign.
//
// The flag and sign queries never fail: an unknown element, set or surface, a
// malformed label, a "NODE" or "ANALYTICAL" surface all mean "not covered"
// (false, and sign +1). They read the database only and keep every scratch
// value on the stack, so that the parallel contact loops may call them from
// any number of threads while no table is written. Nothing is indexed or
// cached: each call scans the surface and item tables, and a set's members.
//
// The node queries run on the single thread of control; each call obtains
// its own work list of max(nnode, 1) entries and reports through ierr.
#pragma once

#include <span>
#include <string_view>

#include "base/kor_array.hpp"

namespace kor {

// ---- Faces and items --------------------------------------------------------

// The face label (its first 16 characters, upper-cased, left-adjusted) covers
// face face_ext of element elem_ext: blank, "ALL" and "EXTERIOR" every face;
// "SPOS" and "SNEG" face 1 of an existing shell element only; S, F or FACE
// followed by an integer (read in free format) the face of that number.
bool surface_face_matches(int elem_ext, int face_ext, std::string_view label);

// The item target names element elem_ext: as its integer, or as an element
// set (looked up as given) that lists elem_ext among its members.
bool surface_item_matches_elem(int elem_ext, std::string_view target);

// surface_id is a surface row whose type without trailing blanks is "ELEMENT".
bool surface_is_element_type(int surface_id);

// ---- One surface ------------------------------------------------------------
// surface_id is a row 1..n_surface; any other value, a surface that is not of
// element type, or a model without item arrays covers nothing.

// Some item of the surface names the element and its label covers the face.
bool db_surface_has_facet(int surface_id, int elem_ext, int face_ext);
// Some item of the surface names the element, whatever its label.
bool database_surface_contains_elem(int surface_id, int elem_ext);
// The first item covering the facet is labelled "SPOS" or "SNEG".
bool surface_facet_has_explicit_side(int surface_id, int elem_ext, int face_ext);
// -1 when the first item covering the facet is labelled "SNEG", else +1.
int surface_facet_normal_sign(int surface_id, int elem_ext, int face_ext);

// ---- Contact targets --------------------------------------------------------
// The target is left-adjusted and cut to 80 characters. Blank, "ALL" and
// "all" cover everything; an integer covers every face of the element of that
// external id, also when a surface or an element set carries the same name;
// then a surface name (taking precedence over an element set of the same
// name) covers what the surface holds; then an element set covers its
// members; an unknown name covers nothing.

bool db_contact_facet_match(int elem_ext, int face_ext, std::string_view target);
bool db_contact_elem_match(int elem_ext, std::string_view target);

// Side and sign come only from a target that is a surface name (looked up
// before any integer reading); any other target: false and +1.
bool db_contact_facet_has_side(int elem_ext, int face_ext, std::string_view target);
int db_contact_facet_normal_sign(int elem_ext, int face_ext, std::string_view target);

// The three answers above for the facets k = 1..n of a facet list at once
// (elem_ext(k), face_ext(k)): match(k), side(k) (1 when has_side) and
// sign(k), each of size n. The target's items and element-set members are
// gathered once and sorted by element, so each facet costs a search, not a
// scan over the surface and its sets. false when that scratch storage cannot
// be had (the outputs are then left as they are).
bool db_contact_facets_match(std::string_view target, std::span<const int> elem_ext,
                             std::span<const int> face_ext, std::span<unsigned char> match,
                             std::span<unsigned char> side, std::span<signed char> sign);

// ---- Nodes of a "NODE" surface ----------------------------------------------

// A work list of internal node indices, each held once: nodes(1..node_count)
// in the order they were added. slot(n) remembers where node n was put, so
// that the test for "already listed" is one look-up and not a scan.
struct surface_node_list {
  array1<int> nodes; // (max(nnode, 1)) internal node indices
  array1<int> slot;  // (max(nnode, 1)) position of each node in nodes, 0 = never added
};

// Creates the list's storage for the current model, all 0; false when the
// storage cannot be obtained (or the list already has some).
bool surface_node_list_allocate(surface_node_list& list);

// Appends internal node index node as entry node_count + 1 unless it is
// among nodes(1..node_count) already; nothing when the list is full or node
// is no index of the list.
void add_unique_node(int node, surface_node_list& list, int& node_count);

// Adds the nodes of one item target: "ALL" (without trailing blanks) every
// node 1..nnode ascending; an integer the node of that external id; any other
// text the members of the node set of that name, in stored order. Failures
// (1000; node_count keeps what was added before): "node surface references
// unknown node", "node surface references unknown node set", "node surface
// set contains unknown node".
void add_surface_target_nodes(std::string_view target, surface_node_list& list, int& node_count,
                              int& ierr);

// node_count = 0, then the nodes of every item of the surface called name
// (left-adjusted), in item order, each once. Failures (1000, node_count 0):
// "surface node query references unknown surface", "surface node query
// requires TYPE=NODE"; then those of add_surface_target_nodes.
void collect_surface_nodes(std::string_view name, surface_node_list& list, int& node_count,
                           int& ierr);

// The external ids of the nodes of the "NODE" surface called name, in
// first-seen order without repeats, into node_ids(1..node_count); the other
// entries are 0. The first min(max_nodes, node_ids.size()) entries are the
// output; all of them are zeroed first and stay 0 after any failure.
// Failures: 1000 "surface node output size is negative" (max_nodes < 0),
// 9000 "failed to allocate surface node query", those of
// collect_surface_nodes, and 1000 "surface node output array is too small"
// with node_count the full number of nodes.
void db_get_surface_nodes(std::string_view name, int max_nodes, std::span<int> node_ids,
                          int& node_count, int& ierr);

// The number of distinct nodes of the "NODE" surface called name (size the
// output of db_get_surface_nodes with it). Failures as db_get_surface_nodes
// before its output is written.
void db_surface_node_count(std::string_view name, int& node_count, int& ierr);

} // namespace kor
