// kor_output_values: how the results writers read the solution: through the
// DOF table, with zeros wherever the tables do not hold a value (a node
// without that component, a vector not yet created), never outside an array.
#pragma once

#include <cstddef>

#include "base/kor_array.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

// Entry of a global vector at an equation number; 0 where the number is not
// an equation of the vector or the vector does not exist.
inline double vec_at(const array1<double>& vec, int dof) {
  if (dof < 1 || !vec.has_storage() || !vec.in_range(dof)) return 0.0;
  return vec(dof);
}

// Equation number of component 1..6 of a node; 0 where there is none.
inline int dof_of(int component, int node) {
  const array2<int>& dof_id = db.dof_table.dof_id;
  if (!dof_id.has_storage() || dof_id.nrow() < static_cast<std::size_t>(component) ||
      !dof_id.col_in_range(node))
    return 0;
  return dof_id(component, node);
}

} // namespace kor
