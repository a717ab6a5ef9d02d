// The cantilever of the implicit benchmarks in the model database: an nx x
// ny x nz block of unit C3D8 bricks (mm) of elastic steel, clamped at x = 0
// (node set CLAMP) and loaded with 1000 N in y spread evenly over the face x =
// nx (node set TIP).
#pragma once

#include <string>

#include "mesh/kor_database.hpp"
#include "mesh/kor_database_lifecycle.hpp"
#include "mesh/kor_database_state.hpp"

#include "support/bench_mesh.hpp"

namespace kor_bench {

inline void build_cantilever(int nx, int ny, int nz, int& ierr) {
  const int mx = nx + 1, my = ny + 1, mz = nz + 1;
  const int face = my * mz;
  kor::database_allocate_model(mx * my * mz, nx * ny * nz, 2, 0, 2 * face, 0, 1, 0, 1, 0, 0, 1,
                               face, 0, ierr);
  if (ierr != 0) return;
  kor::model_database& db = kor::db;
  fill_steel_brick_block(nx, ny, nz);

  kor::set_table& sets = db.set_table;
  int item = 0;
  const char* names[2] = {"CLAMP", "TIP"};
  for (int s = 1; s <= 2; ++s) {
    sets.nset_name(s) = names[s - 1];
    sets.nset_start(s) = item + 1;
    sets.nset_count(s) = face;
    const int i = s == 1 ? 0 : nx;
    for (int k = 0; k < mz; ++k)
      for (int j = 0; j < my; ++j)
        sets.nset_items(++item) = kor_bench::brick_node(mx, my, i, j, k);
  }
  db.boundary_table.bc_target(1) = "CLAMP";
  db.boundary_table.bc_dof_start(1) = 1;
  db.boundary_table.bc_dof_end(1) = 3;
  db.boundary_table.bc_value(1) = 0.0;
  int load = 0;
  for (int k = 0; k < mz; ++k)
    for (int j = 0; j < my; ++j) {
      ++load;
      db.concentrated_load_table.cload_target(load) =
          std::to_string(kor_bench::brick_node(mx, my, nx, j, k));
      db.concentrated_load_table.cload_dof(load) = 2;
      db.concentrated_load_table.cload_value(load) = 1000.0 / face;
    }
  kor::database_assign_dofs(ierr);
}

} // namespace kor_bench
