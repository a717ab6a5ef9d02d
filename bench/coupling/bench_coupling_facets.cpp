// Boundary facet extraction of an n x n x n block of C3D8 bricks: one pass
// over the elements with a hash table of face keys. Contact rebuilds the
// table once per pair per assembly, so faces per second is the figure.
#include <benchmark/benchmark.h>

#include <thread>

#include "coupling/kor_coupling.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"

#include "support/bench_mesh.hpp"

namespace {

void bm_build_facets(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  int ierr = 0;
  kor_bench::allocate_brick_block(n, ierr);
  if (ierr != 0) {
    state.SkipWithError("allocation failed");
    return;
  }
  for (auto _ : state) {
    kor::cpl_build_facets(ierr);
    benchmark::DoNotOptimize(kor::cpl_facet_table_size());
  }
  if (ierr != 0) state.SkipWithError("facet build failed");
  const double faces = 6.0 * kor::db.nelem;
  state.counters["elements"] = kor::db.nelem;
  state.counters["facets"] = kor::cpl_facet_table_size();
  state.counters["faces/s"] = benchmark::Counter(faces, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["hw_threads"] = std::thread::hardware_concurrency();
  kor::cpl_finalize_facets();
}

BENCHMARK(bm_build_facets)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
