// Element stiffness passes over a generated n x n mesh of elastic S4 or S4R
// shells on a slightly inclined unit square, reported as elements per second,
// with the core count of the machine. Each pass computes every element's
// 24 x 24 matrix into assembly-sized buffers (120 and 120 x 120).
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "base/kor_array.hpp"
#include "base/kor_control.hpp"
#include "element/kor_element_state.hpp"
#include "element/kor_shell4_stiffness.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"

namespace {

// Code 1 is S4R and any other value falls back to S4. The mesh and the result label both take
// their type from here, so they agree.
const char* type_name(int code) {
  return code == 1 ? "S4R" : "S4";
}

void build_mesh(int code, int n, int& ierr) {
  // For n = 100 there are 101 nodes a side, 10201 in all, and 10000 elements. Nodes are numbered
  // from 1 along x first, then y.
  const int m = n + 1;
  kor::database_allocate_model(m * m, n * n, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, ierr);
  if (ierr != 0) return;
  auto id = [m](int i, int j) { return 1 + i + m * j; };
  const double h = 1.0 / n;
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i) {
      const int node = id(i, j);
      kor::db.node_table.node_id_ext(node) = node;
      kor::db.node_table.coord0(1, node) = i * h;
      kor::db.node_table.coord0(2, node) = j * h;
      // z depends on x alone, so the surface is tilted but stays plane and the elements have no
      // warp.
      kor::db.node_table.coord0(3, node) = 0.1 * i * h;
    }
  kor::element_table& et = kor::db.element_table;
  int e = 0;
  for (int cj = 0; cj < n; ++cj)
    for (int ci = 0; ci < n; ++ci) {
      ++e;
      et.elem_id_ext(e) = e;
      et.elem_type(e) = type_name(code);
      et.elem_nnode(e) = 4;
      et.elem_mat(e) = 1;
      et.elem_sec(e) = 1;
      // The corners go round the cell in one direction, as a quadrilateral's connectivity
      // requires. For n = 100, cell ci = 2, cj = 1 is element 103 with nodes 104, 105, 206 and
      // 205.
      et.elem_conn(1, e) = id(ci, cj);
      et.elem_conn(2, e) = id(ci + 1, cj);
      et.elem_conn(3, e) = id(ci + 1, cj + 1);
      et.elem_conn(4, e) = id(ci, cj + 1);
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

// The model is built before the state loop, so the timing covers just the stiffness calls. One
// iteration is a full pass over the n * n elements, all written in turn to the same dofs and ke,
// so no matrix outlives the next call.
void bm_shell4_stiffness(benchmark::State& state) {
  const int code = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  int ierr = 0;
  kor::control_set_defaults();
  build_mesh(code, n, ierr);
  if (ierr != 0) {
    state.SkipWithError("mesh generation failed");
    return;
  }
  kor::array1<int> dofs(120, 0);
  kor::array2<double> ke(120, 120, 0.0);
  int ndof = 0;
  for (auto _ : state) {
    for (int e = 1; e <= n * n; ++e) {
      kor::shell4_linear_stiffness(e, dofs, ndof, ke, ierr);
      if (ierr != 0) break;
      // Makes the matrix count as used; nothing else reads ke, and the optimiser could otherwise
      // drop work whose result is never needed.
      benchmark::DoNotOptimize(ke.data());
    }
    // The break above leaves only the element loop, so ierr is tested again here to stop the timed
    // loop too.
    if (ierr != 0) {
      state.SkipWithError("element stiffness failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(type_name(code)) + ", " + std::to_string(n * n) + " elements");
  // One pass's element count, 10000 for n = 100; the library scales it by the iterations.
  state.counters["elements_per_second"] =
      benchmark::Counter(double(n) * n, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  kor::database_finalize(ierr);
}

// type: 4 S4, 1 S4R.
BENCHMARK(bm_shell4_stiffness)
    ->ArgNames({"type", "n"})
    ->Args({4, 100})
    ->Args({1, 100})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
