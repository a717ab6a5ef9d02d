#include "element/kor_element_internal_helpers.hpp"

#include "mesh/kor_database_state.hpp"

namespace kor {

void c3d8_accumulate_local_force(grad3x8& local_force, int local_node, int node,
                                 double weight_detj, const grad3x8& dndx, const double* sig) {
  const array2<int>& dof_id = db.dof_table.dof_id;
  const double gx = dndx(1, local_node), gy = dndx(2, local_node), gz = dndx(3, local_node);
  // sig: xx yy zz xy xz yz
  const double f[3] = {gx * sig[0] + gy * sig[3] + gz * sig[4],
                       gx * sig[3] + gy * sig[1] + gz * sig[5],
                       gx * sig[4] + gy * sig[5] + gz * sig[2]};
  for (int i = 1; i <= 3; ++i) {
    if (dof_id(i, node) >= 1) local_force(i, local_node) += weight_detj * f[i - 1];
  }
}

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
