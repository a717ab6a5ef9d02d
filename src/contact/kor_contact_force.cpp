#include "contact/kor_contact_force.hpp"

#include <span>

#include "base/kor_array.hpp"
#include "base/kor_error.hpp"
#include "coupling/kor_coupling.hpp"

namespace kor {

namespace {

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
  if (!contact_facet_set_allocate(set, nf, max_nodes)) {
    error_set(kor_err_internal, "failed to allocate contact pair facets", ierr);
    return;
  }
  cpl_get_facets(nf, max_nodes, whole(set.facet_id), whole(set.elem_id), whole(set.face_id),
                 whole(set.fnnode), whole(set.fconn), whole(set.x), whole(set.vnod),
                 whole(set.normal), whole(set.area), ierr);
  if (ierr != 0) {
    contact_facet_set_release(set);
    return;
  }
  contact_facet_set_measure(set);
  ierr = kor_success;
}

double contact_area_scale(double slave_area, double total_weight) {
  if (total_weight > slave_area && slave_area > contact_tiny) return slave_area / total_weight;
  return 1.0;
}

} // namespace kor
