/*
 * Adds one brick's local forces to the shared fint, going from local node to global node to
 * equation number; fint is not cleared here, so calls accumulate.
 */
#include "element/kor_element_internal_helpers.hpp"

#include "mesh/kor_database_state.hpp"

namespace kor {

void c3d8_scatter_local_force(int elem, const grad3x8& local_force) {
  const array2<int>& dof_id = db.dof_table.dof_id;
  const array2<int>& conn = db.element_table.elem_conn;
  array1<double>& fint = db.global_vectors.fint;
  for (int a = 1; a <= 8; ++a) {
    const int node = conn(a, elem);
    for (int i = 1; i <= 3; ++i) {
      const int eq = dof_id(i, node);
      if (eq >= 1) fint(eq) += local_force(i, a);
    }
  }
}

} // namespace kor
