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

// Unit-spaced lattice nodes of the block: ids = rows, coord0 = coord.
inline void fill_brick_nodes(int nx, int ny, int nz) {
  kor::model_database& db = kor::db;
  const int mx = nx + 1, my = ny + 1, mz = nz + 1;
  for (int k = 0; k < mz; ++k)
    for (int j = 0; j < my; ++j)
      for (int i = 0; i < mx; ++i) {
        const int n = brick_node(mx, my, i, j, k);
        db.node_table.node_id_ext(n) = n;
        const double x[3] = {static_cast<double>(i), static_cast<double>(j),
                             static_cast<double>(k)};
        for (int c = 1; c <= 3; ++c) {
          db.node_table.coord0(c, n) = x[c - 1];
          db.node_table.coord(c, n) = x[c - 1];
        }
      }
}

// The whole block in an allocated model: unit-spaced nodes (ids = rows,
// coord0 = coord), the bricks with ids 1..nelem, all of material 1 and
// section 1, a steel of E 210000 and nu 0.3 (N, mm, t) in a solid section.
inline void fill_steel_brick_block(int nx, int ny, int nz) {
  kor::model_database& db = kor::db;
  fill_brick_nodes(nx, ny, nz);
  fill_brick_connectivity(nx, ny, nz);
  for (int e = 1; e <= db.nelem; ++e) {
    db.element_table.elem_id_ext(e) = e;
    db.element_table.elem_mat(e) = 1;
    db.element_table.elem_sec(e) = 1;
  }
  db.material_table.mat_name(1) = "STEEL";
  db.material_table.mat_plastic_model(1) = "ELASTIC";
  db.material_table.mat_density(1) = 7.85e-9;
  db.material_table.mat_e(1) = 210000.0;
  db.material_table.mat_nu(1) = 0.3;
  db.section_table.section_type(1) = "SOLID";
  db.section_table.section_material_name(1) = "STEEL";
}

// The nx x ny x nz block of unit bricks allocated in the database: mesh
// tables, connectivity, lattice nodes, element ids equal to rows, every
// element active.
inline void allocate_brick_block(int nx, int ny, int nz, int& ierr) {
  kor::database_allocate_mesh((nx + 1) * (ny + 1) * (nz + 1), nx * ny * nz, ierr);
  if (ierr != 0) return;
  fill_brick_connectivity(nx, ny, nz);
  fill_brick_nodes(nx, ny, nz);
  for (int e = 1; e <= kor::db.nelem; ++e) {
    kor::db.element_table.elem_status(e) = 0;
    kor::db.element_table.elem_id_ext(e) = e;
  }
}

inline void allocate_brick_block(int n, int& ierr) { allocate_brick_block(n, n, n, ierr); }

} // namespace kor_bench
