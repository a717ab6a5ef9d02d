// kor_contact_target: what a contact pair asks of its facets: its search
// distance and friction coefficient read safely, its slave and master target
// texts, the bounding-sphere and shared-node tests, and the surface queries
// of the model database seen from a facet.
//
// Everything here reads the pair table and the surface tables only and keeps
// its scratch on the stack: the parallel contact loops call it from any
// number of threads while the database is not written. Nothing fails.
#pragma once

#include <span>
#include <string_view>

#include "base/kor_array.hpp"

namespace kor {

// At or below this a weight, area, length or determinant counts as zero (the
// smallest normal double).
inline constexpr double contact_tiny = 2.2250738585072014e-308;

// The stored value when it is above 0, else 0; also 0 when the array is
// absent or pair lies outside it.
double contact_pair_search_value(int pair);
double contact_pair_friction_value(int pair);

// The slave and master target texts of pair; false (both blank) when pair is
// no row of the pair table.
bool contact_pair_targets(int pair, std::string_view& slave, std::string_view& master);

// The bounding spheres of facets sf and mf (centres center(:, f), radii
// radius(f)), grown by the pair's search distance, touch: |c_s - c_m|^2 <=
// tiny + reach^2 with reach = r_s + r_m + search, raised to tiny when
// smaller.
bool contact_spatial_candidate(int pair, int sf, int mf, const array2<double>& center,
                               const array1<double>& radius);

// Some node id of slave_conn equals one of master_conn.
bool facet_nodes_share(std::span<const int> slave_conn, std::span<const int> master_conn);

// The database's target queries for facet (elem_ext, face_ext) and for a
// whole element (mesh/kor_database_surface.hpp).
bool facet_surface_matches(int elem_ext, int face_ext, std::string_view target);
bool facet_surface_has_explicit_side(int elem_ext, int face_ext, std::string_view target);
int facet_surface_normal_sign(int elem_ext, int face_ext, std::string_view target);
bool facet_target_matches(int elem_ext, std::string_view target);

} // namespace kor
