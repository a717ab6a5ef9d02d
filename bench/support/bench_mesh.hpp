// The generated mesh of the benchmarks: an nx x ny x nz block of unit C3D8
// bricks, nodes numbered 1 + i + (nx + 1)(j + (ny + 1) k); the cube n x n x n
// is the common case.
#pragma once

#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor_bench {

inline int brick_node(int mx, int my, int i, int j, int k) { return 1 + i + mx * (j + my * k); }
inline int brick_node(int m, int i, int j, int k) { return brick_node(m, m, i, j, k); }

// Elements 1..nx ny nz of the element table become the C3D8 bricks of the
// block (type, node count, connectivity), x fastest; the node and element
// tables must exist.
inline void fill_brick_connectivity(int nx, int ny, int nz) {
  const int mx = nx + 1;
  const int my = ny + 1;
  auto node = [mx, my](int i, int j, int k) { return brick_node(mx, my, i, j, k); };
  kor::element_table& et = kor::db.element_table;
  int e = 0;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        ++e;
        const int c[8] = {node(i, j, k),         node(i + 1, j, k),
                          node(i + 1, j + 1, k), node(i, j + 1, k),
                          node(i, j, k + 1),     node(i + 1, j, k + 1),
                          node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
        et.elem_type(e) = "C3D8";
        et.elem_nnode(e) = 8;
        for (int p = 0; p < 8; ++p)
          et.elem_conn(p + 1, e) = c[p];
      }
}

inline void fill_brick_connectivity(int n) { fill_brick_connectivity(n, n, n); }

// The n x n x n block of unit bricks allocated in the database: mesh tables,
// connectivity, lattice coordinates, ids equal to rows, every element active.
inline void allocate_brick_block(int n, int& ierr) {
  const int m = n + 1;
  kor::database_allocate_mesh(m * m * m, n * n * n, ierr);
  if (ierr != 0) return;
  fill_brick_connectivity(n);
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i) {
        const int p = brick_node(m, i, j, k);
        kor::db.node_table.coord0(1, p) = i;
        kor::db.node_table.coord0(2, p) = j;
        kor::db.node_table.coord0(3, p) = k;
        kor::db.node_table.node_id_ext(p) = p;
      }
  for (int e = 1; e <= kor::db.nelem; ++e) {
    kor::db.element_table.elem_status(e) = 0;
    kor::db.element_table.elem_id_ext(e) = e;
  }
}

} // namespace kor_bench
