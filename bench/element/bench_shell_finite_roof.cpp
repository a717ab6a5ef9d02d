// The 16 x 16 S4 Scordelis-Lo roof (289 nodes, 256 elements) in nonlinear
// statics, ten load increments, measured side by side in one run: the
// small-strain S4 and the finite-rotation S4 (SHELL_GEOMETRIC=FINITE_STRAIN).
// One solve per case through the facade, as the program runs it. Counters:
// Newton iterations, wall and processor seconds per iteration (processor
// time of all threads: on a shared machine the wall time is mostly waiting),
// total seconds. The finite element's iteration is to cost at most 2.5
// times the small-strain one.
#include <benchmark/benchmark.h>

#include <string>

#include "base/kor_control.hpp"
#include "element/shell_benchmark_decks.hpp"
#include "support/bench_static_run.hpp"

namespace {

// The roof deck in ten increments, finite or small-strain.
std::string roof_deck(bool finite) {
  std::string deck = shell_bench::scordelis_lo("S4", 16).deck;
  const std::string step = "*STATIC\n";
  const std::size_t at = deck.find(step);
  if (at == std::string::npos) return {};
  deck.insert(at + step.size(), "0.1, 1.0\n");
  if (finite) deck.insert(at, "*NONLINEAR CONTINUATION, SHELL_GEOMETRIC=FINITE_STRAIN\n");
  return deck;
}

void bm_roof_nonlinear(benchmark::State& state) {
  const bool finite = state.range(0) != 0;
  kor_bench::run_static_nonlinear(
      state, "korvane_bench_roof", roof_deck(finite), [] {},
      [&](const kor_bench::static_run& run) {
        const int iter = run.iter;
        state.counters["increments"] = kor::control.current_step;
        state.counters["newton_iter"] = iter;
        state.counters["s_per_iter"] = iter > 0 ? run.wall / iter : 0.0;
        state.counters["cpu_s_per_iter"] = iter > 0 ? run.cpu / iter : 0.0;
        state.counters["total_s"] = run.wall;
      });
}

BENCHMARK(bm_roof_nonlinear)
    ->ArgName("finite")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
