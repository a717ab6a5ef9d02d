/*
 * Answers per-pair and per-facet questions for contact from the shared database, without writing
 * to it. Pair values pass through one helper that turns absent, out-of-range and non-positive
 * entries into 0, and the sphere test adds the search distance obtained that way to the two radii.
 * The surface queries hand their arguments straight to the database functions.
 */
#include "contact/kor_contact_target.hpp"

#include <algorithm>

#include "mesh/kor_database_state.hpp"
#include "mesh/kor_database_surface.hpp"

namespace kor {

namespace {

// A stored pair value above 0, else 0 (a NaN reads as 0 as well).
double positive_pair_value(const array1<double>& values, int pair) {
  if (!values.has_storage() || !values.in_range(pair)) return 0.0;
  const double value = values(pair);
  return value > 0.0 ? value : 0.0;
}

} // namespace

double contact_pair_search_value(int pair) {
  return positive_pair_value(db.contact_pair_table.contact_pair_search, pair);
}

double contact_pair_friction_value(int pair) {
  return positive_pair_value(db.contact_pair_table.contact_pair_friction, pair);
}

bool contact_pair_targets(int pair, std::string_view& slave, std::string_view& master) {
  const contact_pair_table& t = db.contact_pair_table;
  // Blanked before the range test, so a failed lookup cannot leave a caller's earlier texts in
  // place.
  slave = std::string_view();
  master = std::string_view();
  if (!t.contact_pair_slave.in_range(pair) || !t.contact_pair_master.in_range(pair)) return false;
  slave = t.contact_pair_slave(pair);
  master = t.contact_pair_master(pair);
  return true;
}

bool contact_spatial_candidate(int pair, int sf, int mf, const array2<double>& center,
                               const array1<double>& radius) {
  // Works on squared distances, so no square root is taken. With radii 1 and 2 and a search
  // distance of 0.5, reach is 3.5 and centres pass up to a squared distance of 12.25.
  double dist2 = 0.0;
  for (int d = 1; d <= 3; ++d) {
    const double delta = center(d, sf) - center(d, mf);
    dist2 += delta * delta;
  }
  double reach = radius(sf) + radius(mf) + contact_pair_search_value(pair);
  // Two coincident points without radius or search distance still touch.
  if (reach < contact_tiny) reach = contact_tiny;
  return dist2 <= contact_tiny + reach * reach;
}

bool facet_nodes_share(std::span<const int> slave_conn, std::span<const int> master_conn) {
  // On an empty range minmax_element returns end iterators, which the loop below would
  // dereference.
  if (master_conn.empty()) return false;
  // Two bodies' facets (most tests) number their nodes apart: a slave node
  // outside the master's range of ids matches none of its nodes.
  const auto [lo, hi] = std::minmax_element(master_conn.begin(), master_conn.end());
  for (int s : slave_conn) {
    if (s < *lo || s > *hi) continue;
    for (int m : master_conn)
      if (s == m) return true;
  }
  return false;
}

bool facet_surface_matches(int elem_ext, int face_ext, std::string_view target) {
  return db_contact_facet_match(elem_ext, face_ext, target);
}

bool facet_surface_has_explicit_side(int elem_ext, int face_ext, std::string_view target) {
  return db_contact_facet_has_side(elem_ext, face_ext, target);
}

int facet_surface_normal_sign(int elem_ext, int face_ext, std::string_view target) {
  return db_contact_facet_normal_sign(elem_ext, face_ext, target);
}

bool facet_target_matches(int elem_ext, std::string_view target) {
  return db_contact_elem_match(elem_ext, target);
}

} // namespace kor
