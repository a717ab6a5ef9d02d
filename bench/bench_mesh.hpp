// The generated mesh of the benchmarks: an n x n x n block of unit C3D8
// bricks, nodes numbered 1 + i + m (j + m k) with m = n + 1.
#pragma once

#include "mesh/kor_database_state.hpp"

namespace kor_bench {

inline int brick_node(int m, int i, int j, int k) { return 1 + i + m * (j + m * k); }

// Elements 1..n^3 of the element table become the C3D8 bricks of the block
// (type, node count, connectivity); the node and element tables must exist.
inline void fill_brick_connectivity(int n) {
  const int m = n + 1;
  kor::element_table& et = kor::db.element_table;
  int e = 0;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        ++e;
        const int c[8] = {brick_node(m, i, j, k),         brick_node(m, i + 1, j, k),
                          brick_node(m, i + 1, j + 1, k), brick_node(m, i, j + 1, k),
                          brick_node(m, i, j, k + 1),     brick_node(m, i + 1, j, k + 1),
                          brick_node(m, i + 1, j + 1, k + 1), brick_node(m, i, j + 1, k + 1)};
        et.elem_type(e) = "C3D8";
        et.elem_nnode(e) = 8;
        for (int p = 0; p < 8; ++p)
          et.elem_conn(p + 1, e) = c[p];
      }
}

} // namespace kor_bench
