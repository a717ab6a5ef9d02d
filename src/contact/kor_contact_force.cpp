#include "contact/kor_contact_force.hpp"

#include <span>

#include "base/kor_array.hpp"
#include "base/kor_error.hpp"
#include "coupling/kor_coupling.hpp"

namespace kor {

namespace {

// The arrays of the set for nf facets of at most max_nodes nodes, in the
// order the pair assembly obtains them; false when one cannot be had.
bool allocate_facet_set(contact_facet_set& set, int nf, int max_nodes) {
  const std::size_t n = static_cast<std::size_t>(nf);
  const std::size_t m = static_cast<std::size_t>(max_nodes);
  return array_obtain([&] {
    set.facet_id.allocate(n);
    set.elem_id.allocate(n);
    set.face_id.allocate(n);
    set.fnnode.allocate(n);
    set.fconn.allocate(m, n);
    set.x.allocate(3 * m, n);
    set.vnod.allocate(3 * m, n);
    set.normal.allocate(3, n);
    set.center.allocate(3, n);
    set.area.allocate(n);
    set.radius.allocate(n);
  });
}

template <class T> std::span<T> whole(array1<T>& a) {
  return {a.data(), a.size()};
}
template <class T> std::span<T> whole(array2<T>& a) {
  return {a.data(), a.size()};
}

} // namespace

void contact_facet_set_build(contact_facet_set& set, int& ierr) {
  contact_facet_set_release(set);
  cpl_build_facets(ierr);
  if (ierr != 0) return;
  int nf = 0, max_nodes = 0;
  cpl_get_facet_count(nf, max_nodes, ierr);
  if (ierr != 0 || nf <= 0) return;
  if (!allocate_facet_set(set, nf, max_nodes)) {
    contact_facet_set_release(set);
    error_set(kor_err_internal, "failed to allocate contact pair facets", ierr);
    return;
  }
  set.nf = nf;
  set.max_nodes = max_nodes;
  cpl_get_facets(nf, max_nodes, whole(set.facet_id), whole(set.elem_id), whole(set.face_id),
                 whole(set.fnnode), whole(set.fconn), whole(set.x), whole(set.vnod),
                 whole(set.normal), whole(set.area), ierr);
  if (ierr != 0) {
    contact_facet_set_release(set);
    return;
  }
  // Centres and radii once per assembly: the sphere test reads them for
  // every candidate.
  for (int f = 1; f <= nf; ++f) {
    contact_vector c{}, v{};
    facet_center_velocity(set, f, c, v);
    for (int d = 1; d <= 3; ++d)
      set.center(d, f) = c[static_cast<std::size_t>(d - 1)];
    set.radius(f) = facet_radius_value(set, f, c);
  }
  ierr = kor_success;
}

double contact_area_scale(double slave_area, double total_weight) {
  if (total_weight > slave_area && slave_area > contact_tiny) return slave_area / total_weight;
  return 1.0;
}

} // namespace kor
