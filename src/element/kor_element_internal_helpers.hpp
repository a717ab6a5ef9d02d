// kor_element_internal_helpers: the local-force steps of the 8-node brick
// kernel. local_force is 3 x 8 (component, local node); only components with
// an equation number (dof_id >= 1) are touched. No state.
#pragma once

#include "element/kor_element_internal.hpp"

namespace kor {

// local_force(:, local_node) += weight_detj (B_a^T sig) for local node
// local_node (1..8) of node index node, with the gradients dndx(:, local_node).
void c3d8_accumulate_local_force(grad3x8& local_force, int local_node, int node,
                                 double weight_detj, const grad3x8& dndx, const double* sig);

// fint(dof_id(i, node of a)) += local_force(i, a) for the 8 local nodes.
void c3d8_scatter_local_force(int elem, const grad3x8& local_force);

} // namespace kor
