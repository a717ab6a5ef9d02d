// A partner's batch of 100000 nodal loads on a block of about 1,000,000
// nodes: validation, application to fsph and the load cache. Node ids resolve
// through the index built with the model, so the cost is per load, not per
// node of the mesh.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "api/kor_api.hpp"
#include "api/kor_api_coupling.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"

#include "support/bench_mesh.hpp"

namespace {

void build_block(int n, int& ierr) {
  kor_bench::allocate_brick_block(n, ierr);
  if (ierr != 0) return;
  for (int p = 1; p <= kor::db.nnode; ++p)
    kor::db.node_table.node_id_ext(p) = 3 * p + 1; // ids are not rows
  kor::database_assign_dofs(ierr);
  if (ierr != 0) return;
  kor::coupling_index_nodes(ierr);
}

void bm_coupling_loads(benchmark::State& state) {
  int ierr = 0;
  kor::kor_initialize(ierr);
  build_block(99, ierr); // 100^3 nodes
  if (ierr != 0) {
    state.SkipWithError("model set-up failed");
    return;
  }
  const int nload = 100000;
  std::vector<int> nodes(nload), sources(nload, 1), modes(nload, 0), flags(nload, 1);
  std::vector<double> forces(3 * nload, 1.0);
  for (int l = 0; l < nload; ++l)
    nodes[static_cast<std::size_t>(l)] = 3 * (1 + (l * 7919) % kor::db.nnode) + 1;
  for (auto _ : state) {
    kor::kor_clear_coupling_loads(ierr);
    kor::kor_apply_coupling_nodal_forces(nload, nodes, forces, sources, modes, flags, ierr);
    benchmark::DoNotOptimize(kor::db.global_vectors.fsph.data());
  }
  if (ierr != 0) state.SkipWithError("load batch failed");
  state.counters["nodes"] = kor::db.nnode;
  state.counters["loads/s"] = benchmark::Counter(nload, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["hw_threads"] = std::thread::hardware_concurrency();
  kor::kor_finalize(ierr);
}

BENCHMARK(bm_coupling_loads)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
