/*
 * Decides which element facets and nodes a surface or contact target text covers, reading the
 * tables of db and writing none. Contact targets are tried in one order: blank or all, integer
 * element id, surface name, element set name. Single queries scan the surface items in row order,
 * and the first item covering a facet also gives its side and sign. The batch query sorts the
 * items by element once and has to give the same answers. Node queries gather internal node rows
 * into a duplicate-free list, then return external ids or the count.
 */
#include "mesh/kor_database_surface.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/kor_error.hpp"
#include "base/kor_listread.hpp"
#include "base/kor_text.hpp"
#include "mesh/kor_element_topology.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

std::string_view without_leading_blanks(std::string_view s) {
  std::size_t first = 0;
  while (first < s.size() && s[first] == ' ')
    ++first;
  return s.substr(first);
}

// A contact target as compared: left-adjusted, then cut to its 80 characters
// (a view into the caller's text: nothing is copied).
std::string_view normalise_target(std::string_view target) {
  // Leading blanks go before the cut, so they use up none of the 80 characters; face labels are
  // treated the other way round.
  return text_view_trim_right(without_leading_blanks(target).substr(0, db_name_length));
}

// Only these two spellings count: "All" goes on to be read as an integer or a name.
bool is_all_target(std::string_view t) {
  return t.empty() || t == "ALL" || t == "all";
}

// The first free-format field of the text is a 32-bit integer.
bool integer_text(std::string_view text, std::int32_t& value) {
  return listread_first_int(text, value);
}

// Rows of an item-owned table a scan may visit: the count, bounded by what
// every one of the arrays holds.
std::int64_t item_rows() {
  const surface_table& st = db.surface_table;
  if (!st.surface_owner.has_storage() || !st.surface_target.has_storage() ||
      !st.surface_face.has_storage() || db.n_surface_item <= 0)
    return 0;
  // The smallest of the four numbers wins: a count of 10 with a target array of 8 entries gives 8,
  // so a scan up to it can index all three arrays unchecked.
  std::size_t n = st.surface_owner.size();
  if (st.surface_target.size() < n) n = st.surface_target.size();
  if (st.surface_face.size() < n) n = st.surface_face.size();
  const auto count = static_cast<std::size_t>(db.n_surface_item);
  return static_cast<std::int64_t>(count < n ? count : n);
}

// The first item of an element surface that names the element and, when
// with_face, whose label covers face_ext; 0 when none does or the surface
// cannot hold elements.
std::int64_t first_matching_item(int surface_id, int elem_ext, int face_ext, bool with_face) {
  // The type test also bounds surface_id. Item order matters to the callers: if item 3 is "SPOS"
  // and item 5 "SNEG" on the same shell, item 3 decides and the sign is +1.
  if (!surface_is_element_type(surface_id)) return 0;
  const surface_table& st = db.surface_table;
  const std::int64_t n = item_rows();
  for (std::int64_t i = 1; i <= n; ++i) {
    if (st.surface_owner(i) != surface_id) continue;
    if (!surface_item_matches_elem(elem_ext, st.surface_target(i))) continue;
    if (!with_face || surface_face_matches(elem_ext, face_ext, st.surface_face(i))) return i;
  }
  return 0;
}

// The surface a contact target names by itself (before any integer reading).
int target_surface(std::string_view target) {
  return database_find_surface(normalise_target(target));
}

} // namespace

// ---- Faces and items --------------------------------------------------------

bool surface_face_matches(int elem_ext, int face_ext, std::string_view label) {
  // Upper-cased into the 16-character field first, left-adjusted after: a
  // label is cut before its leading blanks are dropped.
  std::array<char, db_label_length> field;
  // A label of 14 blanks followed by "ALL" is cut to "AL" here and so matches no face.
  db_upper(label, std::span<char>(field));
  const std::string_view l =
      text_view_trim_right(without_leading_blanks(std::string_view(field.data(), field.size())));

  if (l.empty() || l == "ALL" || l == "EXTERIOR") return true;
  // An explicit side names face 1 of a shell and nothing else; for a solid or an unknown element
  // the label covers no facet.
  if (l == "SPOS" || l == "SNEG") {
    if (face_ext != 1) return false;
    const int e = database_find_elem(elem_ext);
    const array1<std::string>& type = db.element_table.elem_type;
    return e > 0 && type.in_range(e) && element_is_shell(type(e));
  }

  // "FACE" is tested before "F", since "FACE3" would otherwise leave "ACE3", which is no integer.
  // "S2" leaves "2" and covers face 2 only; a bare "S" or "F" has no number and covers nothing.
  std::string_view number;
  if (l.size() > 1 && l[0] == 'S')
    number = l.substr(1);
  else if (l.size() > 4 && l.substr(0, 4) == "FACE")
    number = l.substr(4);
  else if (l.size() > 1 && l[0] == 'F')
    number = l.substr(1);
  else
    return false;
  std::int32_t face = 0;
  return integer_text(number, face) && face == face_ext;
}

// The integer reading comes first, so a set whose name reads as an integer cannot be reached by
// that name.
bool surface_item_matches_elem(int elem_ext, std::string_view target) {
  std::int32_t id = 0;
  if (integer_text(target, id)) return id == elem_ext;

  const int set = database_find_elset(target);
  if (set == 0) return false;
  const set_table& t = db.set_table;
  if (!t.elset_start.in_range(set) || !t.elset_count.in_range(set)) return false;
  // The 64-bit start keeps the sum from overflowing int. Start 5 with count 3 visits items 5 to 7;
  // a count of 0 puts stop below start and the loop does not run.
  const std::int64_t start = t.elset_start(set);
  const std::int64_t stop = start + t.elset_count(set) - 1;
  // Members outside the stored items are no members.
  for (std::int64_t k = start; k <= stop; ++k) {
    if (t.elset_items.in_range(k) && t.elset_items(k) == elem_ext) return true;
  }
  return false;
}

// The count is tested as well as the array, because rows beyond n_surface may still have storage
// but are not part of the model.
bool surface_is_element_type(int surface_id) {
  if (surface_id < 1 || surface_id > db.n_surface) return false;
  const array1<std::string>& type = db.surface_table.surface_type;
  return type.in_range(surface_id) && text_view_trim_right(type(surface_id)) == "ELEMENT";
}

// ---- One surface ------------------------------------------------------------

bool db_surface_has_facet(int surface_id, int elem_ext, int face_ext) {
  return first_matching_item(surface_id, elem_ext, face_ext, true) > 0;
}

bool database_surface_contains_elem(int surface_id, int elem_ext) {
  // The face argument 0 is a filler: with_face is false, so the item labels are not looked at.
  return first_matching_item(surface_id, elem_ext, 0, false) > 0;
}

bool surface_facet_has_explicit_side(int surface_id, int elem_ext, int face_ext) {
  const std::int64_t i = first_matching_item(surface_id, elem_ext, face_ext, true);
  return i > 0 && surface_face_has_explicit_side(db.surface_table.surface_face(i));
}

int surface_facet_normal_sign(int surface_id, int elem_ext, int face_ext) {
  const std::int64_t i = first_matching_item(surface_id, elem_ext, face_ext, true);
  // A facet that no item covers keeps the element's own normal direction, sign 1.
  return i > 0 ? surface_face_normal_sign(db.surface_table.surface_face(i)) : 1;
}

// ---- Contact targets --------------------------------------------------------

bool db_contact_facet_match(int elem_ext, int face_ext, std::string_view target) {
  const std::string_view t = normalise_target(target);
  if (is_all_target(t)) return true;
  std::int32_t id = 0;
  if (integer_text(t, id)) return id == elem_ext;
  const int surf = database_find_surface(t);
  // A surface hides an element set of the same name, even when the surface is not of element type
  // and therefore covers no facet.
  if (surf > 0) return db_surface_has_facet(surf, elem_ext, face_ext);
  return surface_item_matches_elem(elem_ext, t);
}

// Keeps the same reading order as db_contact_facet_match, so that an element matches whenever one
// of its facets does; change both together.
bool db_contact_elem_match(int elem_ext, std::string_view target) {
  const std::string_view t = normalise_target(target);
  if (is_all_target(t)) return true;
  std::int32_t id = 0;
  if (integer_text(t, id)) return id == elem_ext;
  const int surf = database_find_surface(t);
  if (surf > 0) return database_surface_contains_elem(surf, elem_ext);
  return surface_item_matches_elem(elem_ext, t);
}

// Only a surface can give a side. The target is looked up as a surface name straight away, without
// the blank, "ALL" or integer readings, so an element id or a set name normally yields false here
// and sign 1 below.
bool db_contact_facet_has_side(int elem_ext, int face_ext, std::string_view target) {
  const int surf = target_surface(target);
  return surf > 0 && surface_facet_has_explicit_side(surf, elem_ext, face_ext);
}

int db_contact_facet_normal_sign(int elem_ext, int face_ext, std::string_view target) {
  const int surf = target_surface(target);
  return surf > 0 ? surface_facet_normal_sign(surf, elem_ext, face_ext) : 1;
}

namespace {

// (element, rank) pairs: rank orders the items (or set members) as a scan
// meets them.
struct elem_rank {
  int elem;
  std::int64_t rank;
  // Ordering by element and then by rank puts the pairs of one element next to each other,
  // earliest item first, which the binary search in db_contact_facets_match relies on.
  bool operator<(const elem_rank& o) const {
    return elem != o.elem ? elem < o.elem : rank < o.rank;
  }
};

// Appends the elements item target names, as surface_item_matches_elem
// reads it, each with rank.
void gather_item_elems(std::string_view target, std::int64_t rank, std::vector<elem_rank>& out) {
  // Must read a target exactly as surface_item_matches_elem does, or batch and single queries
  // would disagree. Repeated elements are kept, since the search takes the first fitting pair
  // anyway.
  std::int32_t id = 0;
  if (integer_text(target, id)) {
    out.push_back({id, rank});
    return;
  }
  const int set = database_find_elset(target);
  if (set == 0) return;
  const set_table& t = db.set_table;
  if (!t.elset_start.in_range(set) || !t.elset_count.in_range(set)) return;
  const std::int64_t start = t.elset_start(set);
  const std::int64_t stop = start + t.elset_count(set) - 1;
  for (std::int64_t k = start; k <= stop; ++k)
    if (t.elset_items.in_range(k)) out.push_back({t.elset_items(k), rank});
}

} // namespace

bool db_contact_facets_match(std::string_view target, std::span<const int> elem_ext,
                             std::span<const int> face_ext, std::span<unsigned char> match,
                             std::span<unsigned char> side, std::span<signed char> sign) {
  // The shortest span sets the number of facets handled; entries past it are left untouched.
  std::size_t n = elem_ext.size();
  for (std::size_t m : {face_ext.size(), match.size(), side.size(), sign.size()})
    if (m < n) n = m;
  const std::string_view t = normalise_target(target);
  const int surf = database_find_surface(t);
  const bool element_surface = surf > 0 && surface_is_element_type(surf);
  std::vector<elem_rank> elems;
  try {
    if (element_surface) {
      const surface_table& st = db.surface_table;
      const std::int64_t rows = item_rows();
      for (std::int64_t i = 1; i <= rows; ++i)
        if (st.surface_owner(i) == surf) gather_item_elems(st.surface_target(i), i, elems);
    } else if (surf <= 0) {
      // Without a surface only the presence of an element counts, so one rank of 0 serves for all
      // pairs.
      gather_item_elems(t, 0, elems);
    }
    // Pairs (7,1), (3,2), (7,4) become (3,2), (7,1), (7,4), and a search for element 7 then starts
    // at item 1.
    std::sort(elems.begin(), elems.end());
  } catch (const std::bad_alloc&) {
    // No output has been written at this point, so after false the caller must not read the three
    // result spans.
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  std::int32_t id = 0;
  const bool all = is_all_target(t);
  const bool integer = !all && integer_text(t, id);
  for (std::size_t k = 0; k < n; ++k) {
    const int elem = elem_ext[k], face = face_ext[k];
    // The first item of the surface covering the facet, in item order.
    std::int64_t item = 0;
    // INT64_MIN is no larger than any stored rank, so the search lands on the first pair of the
    // element, or on a later element if it has none.
    auto at = std::lower_bound(elems.begin(), elems.end(), elem_rank{elem, INT64_MIN});
    if (element_surface) {
      for (; at != elems.end() && at->elem == elem; ++at)
        if (surface_face_matches(elem, face, db.surface_table.surface_face(at->rank))) {
          item = at->rank;
          break;
        }
    }
    bool covered = false;
    // The cases follow the order of db_contact_facet_match. In the last one, at has not been moved
    // since the search, because only element surfaces advance it.
    if (all)
      covered = true;
    else if (integer)
      covered = id == elem;
    else if (surf > 0)
      covered = item > 0;
    else
      covered = at != elems.end() && at->elem == elem;
    match[k] = covered ? 1 : 0;
    const std::string_view label = item > 0 ? std::string_view(db.surface_table.surface_face(item))
                                            : std::string_view();
    // Side and sign depend on the item alone, not on covered, which agrees with the single side
    // and sign queries for a surface whose name also reads as "ALL" or as an integer.
    side[k] = item > 0 && surface_face_has_explicit_side(label) ? 1 : 0;
    sign[k] = static_cast<signed char>(item > 0 ? surface_face_normal_sign(label) : 1);
  }
  return true;
}

// ---- Nodes of a "NODE" surface ----------------------------------------------

bool surface_node_list_allocate(surface_node_list& list) {
  // A node is listed at most once, so nnode places are enough; an empty model still gets one.
  const std::int64_t capacity = db.nnode > 1 ? db.nnode : 1;
  if (list.nodes.has_storage() || list.slot.has_storage()) return false;
  if (!db_create(list.nodes, capacity, 0)) return false;
  if (!db_create(list.slot, capacity, 0)) {
    // Leaves the list without storage, because a later attempt is refused while either array has
    // some.
    list.nodes.release();
    return false;
  }
  return true;
}

void add_unique_node(int node, surface_node_list& list, int& node_count) {
  if (!list.slot.in_range(node) || node_count < 0) return;
  // Listed when the slot it was last put in lies within the list and still
  // holds it.
  const int s = list.slot(node);
  // Both directions must agree: node 7 is listed if slot(7) is 2, the count is at least 2 and
  // nodes(2) is 7. Setting node_count to 0 therefore empties the list without clearing slot.
  if (s >= 1 && s <= node_count && list.nodes.in_range(s) && list.nodes(s) == node) return;
  if (!list.nodes.in_range(std::int64_t{node_count} + 1)) return;
  ++node_count;
  list.nodes(node_count) = node;
  list.slot(node) = node_count;
}

void add_surface_target_nodes(std::string_view target, surface_node_list& list, int& node_count,
                              int& ierr) {
  ierr = 0;
  // Unlike in a contact target, a blank text does not stand for everything here.
  if (text_view_trim_right(target) == "ALL") {
    const std::int64_t stored = static_cast<std::int64_t>(db.node_table.node_id_ext.size());
    const std::int64_t n = db.nnode < stored ? db.nnode : stored;
    // The rows themselves are added, with no id lookup, since the list holds internal rows.
    for (std::int64_t k = 1; k <= n; ++k)
      add_unique_node(static_cast<int>(k), list, node_count);
    return;
  }

  std::int32_t id = 0;
  if (integer_text(target, id)) {
    const int node = database_find_node(id);
    if (node == 0) {
      error_set(kor_err_input, "node surface references unknown node", ierr);
      return;
    }
    add_unique_node(node, list, node_count);
    return;
  }

  const int set = database_find_nset(target);
  const set_table& t = db.set_table;
  if (set == 0 || !t.nset_start.in_range(set) || !t.nset_count.in_range(set)) {
    error_set(kor_err_input, "node surface references unknown node set", ierr);
    return;
  }
  const std::int64_t start = t.nset_start(set);
  const std::int64_t stop = start + t.nset_count(set) - 1;
  for (std::int64_t k = start; k <= stop; ++k) {
    // A member outside the stored items is no node either.
    const int node = t.nset_items.in_range(k) ? database_find_node(t.nset_items(k)) : 0;
    // One unknown member fails the whole target; nodes added before it stay in the list, so
    // callers have to test ierr.
    if (node == 0) {
      error_set(kor_err_input, "node surface set contains unknown node", ierr);
      return;
    }
    add_unique_node(node, list, node_count);
  }
}

void collect_surface_nodes(std::string_view name, surface_node_list& list, int& node_count,
                           int& ierr) {
  ierr = 0;
  node_count = 0;
  const int surf = database_find_surface(without_leading_blanks(name));
  if (surf == 0) {
    error_set(kor_err_input, "surface node query references unknown surface", ierr);
    return;
  }
  const surface_table& st = db.surface_table;
  if (!st.surface_type.in_range(surf) || text_view_trim_right(st.surface_type(surf)) != "NODE") {
    error_set(kor_err_input, "surface node query requires TYPE=NODE", ierr);
    return;
  }
  // Items may overlap: targets naming nodes 4, 5 and 5, 6 give three nodes, in the order they are
  // first met.
  const std::int64_t n = item_rows();
  for (std::int64_t i = 1; i <= n; ++i) {
    if (st.surface_owner(i) != surf) continue;
    add_surface_target_nodes(st.surface_target(i), list, node_count, ierr);
    if (ierr != 0) return;
  }
}

void db_get_surface_nodes(std::string_view name, int max_nodes, std::span<int> node_ids,
                          int& node_count, int& ierr) {
  ierr = 0;
  node_count = 0;
  const std::size_t out = max_nodes > 0 ? static_cast<std::size_t>(max_nodes) : 0;
  const std::span<int> ids = node_ids.first(out < node_ids.size() ? out : node_ids.size());
  // Cleared before any check, so the usable part of the output holds zeros on each error return.
  for (int& id : ids)
    id = 0;
  if (max_nodes < 0) {
    error_set(kor_err_input, "surface node output size is negative", ierr);
    return;
  }
  surface_node_list list;
  if (!surface_node_list_allocate(list)) {
    error_set(kor_err_internal, "failed to allocate surface node query", ierr);
    return;
  }
  collect_surface_nodes(name, list, node_count, ierr);
  if (ierr != 0) return;
  // node_count keeps the number needed: 6 nodes with room for 4 give an error, zeros in the output
  // and a count of 6.
  if (static_cast<std::size_t>(node_count) > ids.size()) {
    error_set(kor_err_input, "surface node output array is too small", ierr);
    return;
  }
  const array1<int>& ext = db.node_table.node_id_ext;
  for (int k = 1; k <= node_count; ++k)
    ids[static_cast<std::size_t>(k - 1)] = ext(list.nodes(k));
}

void db_surface_node_count(std::string_view name, int& node_count, int& ierr) {
  ierr = 0;
  node_count = 0;
  surface_node_list list;
  if (!surface_node_list_allocate(list)) {
    error_set(kor_err_internal, "failed to allocate surface node query", ierr);
    return;
  }
  // If this fails part way, node_count holds the nodes found so far; only ierr of 0 makes it the
  // size of the surface.
  collect_surface_nodes(name, list, node_count, ierr);
}

} // namespace kor
