// The 16 x 16 S4 Scordelis-Lo roof (289 nodes, 256 elements) in nonlinear
// statics, ten load increments, measured side by side in one run: the
// small-strain S4 and the finite-rotation S4 (SHELL_GEOMETRIC=FINITE_STRAIN).
// One solve per case through the facade, as the program runs it. Counters:
// Newton iterations, seconds per iteration, total seconds. The finite
// element's iteration is to cost at most 2.5 times the small-strain one.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/kor_api.hpp"
#include "api/kor_api_implicit.hpp"
#include "base/kor_control.hpp"
#include "element/shell_benchmark_decks.hpp"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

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
  const fs::path dir =
      fs::temp_directory_path() / ("korvane_bench_roof_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path deck = dir / "roof.inp";
  {
    std::ofstream out(deck);
    out << roof_deck(finite);
  }
  const fs::path saved = fs::current_path();
  fs::current_path(dir);
  int ierr = 0;
  int iter = 0;
  double res_norm = 0.0;
  double wall = 0.0;
  for (auto _ : state) {
    kor::kor_initialize(ierr);
    if (ierr == 0) kor::kor_read_inp(deck.string(), ierr);
    if (ierr == 0) kor::kor_build_model(ierr);
    if (ierr != 0) {
      state.SkipWithError("model construction failed");
      break;
    }
    const auto t0 = clock_type::now();
    kor::kor_solve_static_nonlinear(kor::control.max_increment, kor::control.max_newton_iter,
                                    kor::control.newton_tol_force, iter, res_norm, ierr);
    wall = std::chrono::duration<double>(clock_type::now() - t0).count();
    if (ierr != 0) state.SkipWithError("nonlinear static solve failed");
  }
  state.counters["increments"] = kor::control.current_step;
  state.counters["newton_iter"] = iter;
  state.counters["s_per_iter"] = iter > 0 ? wall / iter : 0.0;
  state.counters["total_s"] = wall;
  kor::kor_finalize(ierr);
  fs::current_path(saved);
  fs::remove_all(dir);
}

BENCHMARK(bm_roof_nonlinear)
    ->ArgName("finite")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
