// Friction history commits: for each facet pair, the sum of its stored forces
// and a store of each of its four mortar points, as one force assembly of a
// contact surface with n facet pairs does. The store holds 4 n slots.
#include <benchmark/benchmark.h>

#include "mesh/kor_contact_history.hpp"

namespace {

constexpr int points_per_pair = 4;

// Facet pair i: slave element i, master element i / 3 + 1, faces 1 and 2.
void commit_all(int npairs, double scale, int& ierr) {
  for (int i = 1; i <= npairs; ++i) {
    double old_t[3];
    kor::contact_history_sum(1, i, 1, i / 3 + 1, 2, old_t);
    for (int p = 1; p <= points_per_pair; ++p) {
      const double t[3] = {scale * old_t[0] / points_per_pair + p, 0.0, 1.0};
      kor::contact_history_store(1, i, 1, i / 3 + 1, 2, p, t, 1e-4, 1e-3, p % 2 == 0, ierr);
      if (ierr != 0) return;
    }
  }
}

void bm_history_commit(benchmark::State& state) {
  const int npairs = static_cast<int>(state.range(0));
  int ierr = 0;
  kor::contact_history_reset();
  commit_all(npairs, 0.0, ierr); // the slots exist from the first assembly on
  if (ierr != 0) {
    state.SkipWithError("allocation failed");
    return;
  }
  for (auto _ : state) {
    commit_all(npairs, 0.5, ierr);
    benchmark::DoNotOptimize(kor::contact_history().hist_tangent.data());
  }
  state.counters["slots"] = kor::contact_history().hist_count;
  state.counters["pairs_per_s"] = benchmark::Counter(static_cast<double>(npairs),
                                                     benchmark::Counter::kIsIterationInvariantRate);
  kor::contact_history_reset();
}

BENCHMARK(bm_history_commit)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
