// kor_element_internal_helpers: the local-force steps of the 8-node brick
// kernel. local_force is 3 x 8 (component, local node); only components with
// an equation number (dof_id >= 1) reach fint. No state.
#pragma once

#include "element/kor_element_internal.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

// local_force(:, local_node) += weight_detj (B_a^T sig) for local node
// local_node (1..8), with the gradients dndx(:, local_node), for every
// component: the scatter drops those without an equation.
// Inline: the brick kernel calls it for every node at every point.
inline void c3d8_accumulate_local_force(grad3x8& local_force, int local_node, double weight_detj,
                                        const grad3x8& dndx, const double* sig) {
  const double gx = dndx(1, local_node), gy = dndx(2, local_node), gz = dndx(3, local_node);
  // sig: xx yy zz xy xz yz
  const double f[3] = {gx * sig[0] + gy * sig[3] + gz * sig[4],
                       gx * sig[3] + gy * sig[1] + gz * sig[5],
                       gx * sig[4] + gy * sig[5] + gz * sig[2]};
  for (int i = 1; i <= 3; ++i)
    local_force(i, local_node) += weight_detj * f[i - 1];
}

// fint(dof_id(i, node of a)) += local_force(i, a) for the 8 local nodes.
void c3d8_scatter_local_force(int elem, const grad3x8& local_force);

} // namespace kor
