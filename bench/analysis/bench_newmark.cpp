// Implicit Newmark steps of a generated C3D8 cantilever: a steel block of
// n x n x n unit bricks (mm), clamped at x = 0 and loaded in y at x = n, set
// in motion from rest. Arg 32: 35,937 nodes, 107,811 equations.
//
// bm_newmark_linear_step: one linear step per iteration (one assembly of the
// effective matrix, one CG solve with the program's linear limit of 50
// iterations per equation, tolerance 1e-8, the finish with the internal
// forces and reactions). bm_newmark_nonlinear_step: one nonlinear step per
// iteration (25 Newton iterations at most, tolerance 1e-8, line search on).
// Counters: steps and Newton iterations per second, and the seconds of the
// two phases that every step or iteration repeats, measured alone on the
// same model: the pattern with the element stiffness, and the internal
// forces; the linear-solver iterations of the last step.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "analysis/kor_solver_implicit_support.hpp"
#include "analysis/kor_solver_newmark.hpp"
#include "base/kor_control.hpp"
#include "element/kor_element_internal.hpp"
#include "element/kor_element_mass.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_database_lifecycle.hpp"

#include "support/bench_cantilever.hpp"
#include "support/bench_clock.hpp"

namespace {

using kor_bench::clock_type;
using kor_bench::seconds_since;

constexpr double dt = 1.0e-6;

// The model at rest with its lumped mass; false after a failure.
bool prepare(int n, benchmark::State& state) {
  kor::control_set_defaults();
  int ierr = 0;
  kor_bench::build_cantilever(n, n, n, ierr);
  if (ierr == 0) kor::element_compute_lumped_mass(ierr);
  if (ierr != 0) state.SkipWithError("model construction failed");
  return ierr == 0;
}

// The phases measured alone: pattern with element stiffness, internal forces.
void phase_counters(benchmark::State& state) {
  int ierr = 0;
  kor::csr_matrix k;
  auto t0 = clock_type::now();
  kor::assembly_build_csr_pattern(k, ierr);
  if (ierr == 0) kor::assemble_linear_stiffness(k, ierr);
  state.counters["assembly_s"] = seconds_since(t0);
  state.counters["nnz"] = k.nnz;
  kor::csr_free(k, ierr);
  t0 = clock_type::now();
  kor::element_compute_internal_force(ierr, dt);
  state.counters["internal_force_s"] = seconds_since(t0);
  state.counters["ndof"] = kor::db.ndof;
  state.counters["peak_rss_MiB"] = kor_bench::peak_rss_mib();
  state.counters["hw_threads"] = std::thread::hardware_concurrency();
}

void bm_newmark_linear_step(benchmark::State& state) {
  if (!prepare(static_cast<int>(state.range(0)), state)) return;
  const int max_iter = std::max(500, 50 * kor::db.ndof);
  int iter = 0;
  double res_norm = 0.0;
  int ierr = 0;
  for (auto _ : state) {
    kor::implicit_advance_newmark_linear(dt, 0.25, 0.5, max_iter, 1e-8, iter, res_norm, ierr);
    if (ierr != 0) {
      state.SkipWithError("linear Newmark step failed");
      break;
    }
    kor::control.current_time += dt;
    kor::control.current_step += 1;
  }
  state.counters["steps_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cg_iter"] = iter;
  phase_counters(state);
  kor::database_finalize(ierr);
}

void bm_newmark_nonlinear_step(benchmark::State& state) {
  if (!prepare(static_cast<int>(state.range(0)), state)) return;
  int iter_used = 0;
  long long newton = 0;
  double res_norm = 0.0;
  int ierr = 0;
  for (auto _ : state) {
    kor::implicit_newmark_nonlinear_step(dt, 0.25, 0.5, 25, 1e-8, iter_used, res_norm, ierr);
    if (ierr != 0) {
      state.SkipWithError("nonlinear Newmark step failed");
      break;
    }
    newton += iter_used;
    kor::control.current_time += dt;
    kor::control.current_step += 1;
  }
  state.counters["steps_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["newton_iter_per_s"] =
      benchmark::Counter(static_cast<double>(newton), benchmark::Counter::kIsRate);
  state.counters["linear_iter"] = kor::control.linear_solver_last_iter;
  phase_counters(state);
  kor::database_finalize(ierr);
}

BENCHMARK(bm_newmark_linear_step)->Arg(32)->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(bm_newmark_nonlinear_step)->Arg(32)->Iterations(2)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
