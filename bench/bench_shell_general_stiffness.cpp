// Element stiffness passes over a generated mesh of n x n cells of elastic
// S3, S6 (two triangles per cell) or S8 shells on a slightly inclined unit
// square, reported as elements per second, with the core count of the
// machine. Each pass computes every element's matrix into assembly-sized
// buffers (120 and 120 x 120).
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "base/kor_array.hpp"
#include "base/kor_control.hpp"
#include "element/kor_element_state.hpp"
#include "element/kor_shell3_stiffness.hpp"
#include "element/kor_shell_general_stiffness.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"

namespace {

// Anything but 3 and 6 maps to S8, while build_mesh treats anything but 8 and 6 as S3, so callers
// must pass 3, 6 or 8.
const char* type_name(int nlocal) {
  return nlocal == 3 ? "S3" : (nlocal == 6 ? "S6" : "S8");
}

// Nodes on the (2n + 1)^2 lattice of half-cell points; S3 uses the corners only.
void build_mesh(int nlocal, int n, int& nelem, int& ierr) {
  // With n = 70 this gives 141 points a side, 19881 nodes and 9800 triangles; with n = 100, S8
  // gets 40401 nodes and 10000 elements. The full lattice is allocated for every type, even where
  // some points belong to no element.
  const int m = 2 * n + 1;
  nelem = nlocal == 8 ? n * n : 2 * n * n;
  kor::database_allocate_model(m * m, nelem, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, ierr);
  if (ierr != 0) return;
  auto id = [m](int i, int j) { return 1 + i + m * j; };
  // Half a cell, since i and j run to 2n: the last point lies at 2n * 0.5 / n = 1.
  const double h = 0.5 / n;
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i) {
      const int node = id(i, j);
      kor::db.node_table.node_id_ext(node) = node;
      kor::db.node_table.coord0(1, node) = i * h;
      kor::db.node_table.coord0(2, node) = j * h;
      kor::db.node_table.coord0(3, node) = 0.1 * i * h;
    }
  kor::element_table& et = kor::db.element_table;
  int e = 0;
  // Appends one element and numbers it by call order, from 1. The node count comes from the list
  // length, so each call below must pass exactly the nodes of its type.
  auto add = [&](std::initializer_list<int> nodes) {
    ++e;
    et.elem_id_ext(e) = e;
    et.elem_type(e) = type_name(nlocal);
    et.elem_nnode(e) = static_cast<int>(nodes.size());
    et.elem_mat(e) = 1;
    et.elem_sec(e) = 1;
    int a = 0;
    for (int node : nodes)
      et.elem_conn(++a, e) = node;
  };
  for (int cj = 0; cj < n; ++cj)
    for (int ci = 0; ci < n; ++ci) {
      // Lattice indices of the cell's lower corner, two points per cell. For n = 70, cell ci = 1,
      // cj = 0 has i = 2, j = 0 and corners 3, 5, 287 and 285.
      const int i = 2 * ci, j = 2 * cj;
      const int c1 = id(i, j), c2 = id(i + 2, j), c3 = id(i + 2, j + 2), c4 = id(i, j + 2);
      if (nlocal == 8) {
        // Corners first, then the mid-sides of edges 1-2, 2-3, 3-4 and 4-1; the cell's centre
        // point stays unused.
        add({c1, c2, c3, c4, id(i + 1, j), id(i + 2, j + 1), id(i + 1, j + 2), id(i, j + 1)});
      } else if (nlocal == 6) {
        // Both triangles run the same way round and share the diagonal c1-c3 with its midpoint (i
        // + 1, j + 1), which keeps the mesh conforming.
        add({c1, c2, c3, id(i + 1, j), id(i + 2, j + 1), id(i + 1, j + 1)});
        add({c1, c3, c4, id(i + 1, j + 1), id(i + 1, j + 2), id(i, j + 1)});
      } else {
        add({c1, c2, c3});
        add({c1, c3, c4});
      }
    }
  kor::db.material_table.mat_plastic_model(1) = "ELASTIC";
  kor::db.material_table.mat_e(1) = 200000.0;
  kor::db.material_table.mat_nu(1) = 0.3;
  kor::db.section_table.section_type(1) = "SHELL";
  kor::db.section_table.section_thickness(1) = 0.01;
  kor::database_assign_dofs(ierr);
  if (ierr != 0) return;
  kor::element_state_ensure(ierr);
}

void bm_shell_general_stiffness(benchmark::State& state) {
  const int nlocal = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  int ierr = 0;
  int nelem = 0;
  kor::control_set_defaults();
  build_mesh(nlocal, n, nelem, ierr);
  if (ierr != 0) {
    state.SkipWithError("mesh generation failed");
    return;
  }
  // Allocated once before the timed loop, so no pass pays for creating the buffers.
  kor::array1<int> dofs(120, 0);
  kor::array2<double> ke(120, 120, 0.0);
  int ndof = 0;
  for (auto _ : state) {
    for (int e = 1; e <= nelem; ++e) {
      if (nlocal == 3)
        kor::shell3_linear_stiffness(e, dofs, ndof, ke, ierr);
      else
        kor::shell_general_linear_stiffness(e, nlocal, type_name(nlocal), dofs, ndof, ke, ierr);
      // Leaves just the element loop; the test after it reports the error and ends the timed loop,
      // and database_finalize still runs.
      if (ierr != 0) break;
      benchmark::DoNotOptimize(ke.data());
    }
    if (ierr != 0) {
      state.SkipWithError("element stiffness failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(type_name(nlocal)) + ", " + std::to_string(nelem) + " elements");
  // The library multiplies this by the iteration count before dividing by time, so it must be the
  // elements of one pass.
  state.counters["elements_per_second"] =
      benchmark::Counter(double(nelem), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  kor::database_finalize(ierr);
}

// nodes: 3 S3, 6 S6, 8 S8.
BENCHMARK(bm_shell_general_stiffness)
    ->ArgNames({"nodes", "n"})
    ->Args({3, 70})
    ->Args({6, 70})
    ->Args({8, 100})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
