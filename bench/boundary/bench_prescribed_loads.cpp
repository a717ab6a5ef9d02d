// The load pass of a step on an n x n x n block of C3D8 bricks: a gravity
// DLOAD on the element set of every brick and a CLOAD on the node set of the
// top face. Every step resolves both sets' members; the cost should grow with
// the element count, not its square.
#include <benchmark/benchmark.h>

#include <string>

#include "boundary/kor_boundary.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"

#include "support/bench_mesh.hpp"

namespace {

void build_loaded_block(int n, int& ierr) {
  const int m = n + 1;
  const int nnode = m * m * m;
  const int nelem = n * n * n;
  const int ntop = m * m;
  kor::database_allocate_model(nnode, nelem, 1, 1, ntop, nelem, 1, 0, 1, 0, 0, 0, 1, 1, ierr);
  if (ierr != 0) return;
  kor_bench::fill_steel_brick_block(n, n, n);
  kor::set_table& st = kor::db.set_table;
  st.nset_name(1) = "TOP";
  st.nset_start(1) = 1;
  st.nset_count(1) = ntop;
  for (int j = 0, k = 1; j < m; ++j)
    for (int i = 0; i < m; ++i)
      st.nset_items(k++) = kor_bench::brick_node(m, i, j, n);
  st.elset_name(1) = "ALL";
  st.elset_start(1) = 1;
  st.elset_count(1) = nelem;
  for (int e = 1; e <= nelem; ++e)
    st.elset_items(e) = e;
  kor::concentrated_load_table& ct = kor::db.concentrated_load_table;
  ct.cload_target(1) = "TOP";
  ct.cload_dof(1) = 3;
  ct.cload_value(1) = -1.0;
  ct.cload_amp(1) = 0;
  kor::distributed_load_table& dt = kor::db.distributed_load_table;
  dt.dload_target(1) = "ALL";
  dt.dload_label(1) = "GRAV";
  dt.dload_value(1) = 9810.0;
  dt.dload_direction(3, 1) = -1.0;
  dt.dload_amp(1) = 0;
  kor::database_assign_dofs(ierr);
}

void bm_prescribed_loads(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  int ierr = 0;
  build_loaded_block(n, ierr);
  if (ierr != 0) {
    state.SkipWithError("model set-up failed");
    return;
  }
  for (auto _ : state) {
    kor::boundary_apply_prescribed_loads(0.0, ierr);
    benchmark::DoNotOptimize(kor::db.global_vectors.fext.data());
  }
  if (ierr != 0) state.SkipWithError("load pass failed");
  state.counters["elements"] = kor::db.nelem;
  state.counters["elem_per_s"] = benchmark::Counter(static_cast<double>(kor::db.nelem),
                                                    benchmark::Counter::kIsIterationInvariantRate);
  kor::boundary_reset_state();
  kor::database_finalize(ierr);
}

BENCHMARK(bm_prescribed_loads)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
