// DOF numbering of a block of n x n x n C3D8 elements with an S4 skin on its
// bottom face: one pass over the connectivity, one over the nodes.
#include <benchmark/benchmark.h>

#include <thread>

#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"

#include "support/bench_mesh.hpp"

namespace {

void build_block(int n, int& ierr) {
  const int m = n + 1;
  const int nshell = n * n;
  kor::database_allocate_mesh(m * m * m, n * n * n + nshell, ierr);
  if (ierr != 0) return;
  kor_bench::fill_brick_connectivity(n);
  // A skin of S4 shells on the bottom face.
  auto node = [m](int i, int j, int k) { return kor_bench::brick_node(m, i, j, k); };
  kor::element_table& et = kor::db.element_table;
  int e = n * n * n;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      ++e;
      const int c[4] = {node(i, j, 0), node(i + 1, j, 0), node(i + 1, j + 1, 0), node(i, j + 1, 0)};
      et.elem_type(e) = "S4";
      et.elem_nnode(e) = 4;
      for (int p = 0; p < 4; ++p)
        et.elem_conn(p + 1, e) = c[p];
    }
  }
}

void bm_assign_dofs(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  int ierr = 0;
  build_block(n, ierr);
  if (ierr != 0) {
    state.SkipWithError("allocation failed");
    return;
  }
  for (auto _ : state) {
    kor::database_assign_dofs(ierr);
    benchmark::DoNotOptimize(kor::db.ndof);
  }
  state.counters["elements"] = kor::db.nelem;
  state.counters["ndof"] = kor::db.ndof;
  state.counters["hw_threads"] = std::thread::hardware_concurrency();
  state.counters["elem_per_s"] = benchmark::Counter(static_cast<double>(kor::db.nelem),
                                                    benchmark::Counter::kIsIterationInvariantRate);
  kor::database_finalize(ierr);
}

BENCHMARK(bm_assign_dofs)->Arg(20)->Arg(60)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
