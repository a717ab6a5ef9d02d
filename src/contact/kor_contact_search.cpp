#include "contact/kor_contact_search.hpp"

#include <cmath>
#include <span>

#include "contact/kor_contact_target.hpp"

namespace kor {

namespace {

std::span<const int> facet_nodes(const contact_facet_set& set, int f) {
  return {set.fconn.col(f), static_cast<std::size_t>(set.fnnode(f))};
}

// Where the slave target states a side for facet sf, the master centre must
// lie on it (or in the slave plane); a slave facet without normal then
// faces nothing.
bool slave_side_faces_master(const contact_facet_set& set, int sf, int mf,
                             std::string_view slave_target) {
  const int elem = set.elem_id(sf);
  const int face = set.face_id(sf);
  if (!facet_surface_has_explicit_side(elem, face, slave_target)) return true;
  const double sign = facet_surface_normal_sign(elem, face, slave_target);
  double ns[3], len2 = 0.0;
  for (int d = 0; d < 3; ++d) {
    ns[d] = set.normal(d + 1, sf) * sign;
    len2 += ns[d] * ns[d];
  }
  const double len = std::sqrt(len2);
  if (len <= contact_tiny) return false;
  double along = 0.0;
  for (int d = 0; d < 3; ++d)
    along += (set.center(d + 1, mf) - set.center(d + 1, sf)) * (ns[d] / len);
  return along > -contact_side_tolerance;
}

} // namespace

void contact_pair_candidate(int pair, const contact_facet_set& set, int sf, int mf, double& gap,
                            double& vn, double& pair_weight, bool& active, int& ierr) {
  active = false;
  gap = 0.0;
  vn = 0.0;
  pair_weight = 0.0;
  ierr = 0;
  if (sf == mf) return;
  std::string_view slave_target, master_target;
  if (!contact_pair_targets(pair, slave_target, master_target)) return;
  if (!facet_surface_matches(set.elem_id(sf), set.face_id(sf), slave_target)) return;
  if (!facet_surface_matches(set.elem_id(mf), set.face_id(mf), master_target)) return;
  if (!contact_spatial_candidate(pair, sf, mf, set.center, set.radius)) return;
  if (facet_nodes_share(facet_nodes(set, sf), facet_nodes(set, mf))) return;
  if (!slave_side_faces_master(set, sf, mf, slave_target)) return;
  pair_contact_gap(pair, set, sf, mf, gap, vn, pair_weight, ierr);
  if (ierr != 0) {
    pair_weight = 0.0;
    return;
  }
  active = gap < 0.0 && pair_weight > contact_tiny;
}

} // namespace kor
