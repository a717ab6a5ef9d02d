// The cost of a contact pair with few slaves on many masters: a steel plate
// of 32 x 32 x 1 C3D8 (1 mm each, its bottom driven up at 1 mm/s, so every
// master facet moves in every step) whose 1,024 top facets
// are the masters, and a 2 x 2 x 1 steel block over its middle whose 4 base
// facets are the slaves: 0.5 mm above the plate (open) or resting on it
// under gravity (touching at the start). Each benchmark times the same model with and
// without the pair, alternately within every iteration (the machine is
// shared: the best of the rounds is kept for each), and prints both times
// per step (explicit) or per Newton iteration (nonlinear Newmark) and their
// ratio. Args: explicit: the block's place (0 open, 1 resting), threads;
// Newmark: threads (the block open). The manual time is the step (or
// iteration) with the pair.
//
// The cube on the long plate: a 20 mm steel cube of 2 x 2 x 2 C3D8 resting
// under gravity on a held plate of 64 x 16 C3D8 of 10 x 10 x 5 mm (1,024
// master facets), off its node lines so that each of its 4 base facets
// overlaps 4 masters, PENALTY=1000, FRICTION=0.3, DAMPING=0.01 (the deck of
// examples/contact_slide.inp on a longer plate, without the pull). One
// benchmark times the whole run (read, build, mass, 2,000 explicit steps of
// 5e-7 s with results every 500) with and without the pair and prints the
// ratio; the other the nonlinear Newmark iteration (10 steps of 2e-5 s).
// The dense case: the same with a 150 mm cube of 2 x 2 x 2 C3D8, whose 4
// base facets of 75 mm overlap 81 masters each (324 facet pairs, the
// friction evaluated at every mortar point of each). Args: threads, the
// case (0 the 20 mm cube, 1 the dense case).
#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "api/kor_api.hpp"
#include "api/kor_api_implicit.hpp"
#include "base/kor_control.hpp"
#include "mesh/kor_database_state.hpp"

#include "support/bench_clock.hpp"
#include "support/bench_explicit_steps.hpp"
#include "support/bench_threads.hpp"
#include "support/plate_block_mesh.hpp"

namespace {

constexpr int plate_n = 32, block_n = 2;

std::string deck(bool contact, bool resting, bool newmark) {
  std::ostringstream d;
  d.precision(17);
  const int pm = plate_n + 1;
  // Over the plate's middle, off its node lines.
  kor_test::plate_block_mesh{plate_n, block_n}.write(d, 0.5 * (plate_n - block_n) + 0.25,
                                                     resting ? 0.0 : 0.5);
  d << "*NSET, NSET=PLATE_BOTTOM, GENERATE\n1, " << pm * pm << ", 1\n";
  d << "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n"
       "*SOLID SECTION, ELSET=PLATE, MATERIAL=STEEL\n*SOLID SECTION, ELSET=BLOCK, "
       "MATERIAL=STEEL\n";
  if (contact) {
    d << "*SURFACE, NAME=BLOCK_BASE\nBLOCK, S1\n*SURFACE, NAME=PLATE_TOP\nPLATE, S2\n";
    d << "*CONTACT PAIR, PENALTY=1.0e4, FRICTION=0.3, DAMPING=0.01\nBLOCK_BASE, PLATE_TOP\n";
  }
  // The bottom rises at 1 mm/s, so every node of the plate moves.
  d << "*AMPLITUDE, NAME=RISE\n0.0, 0.0, 1.0, 1.0\n*BOUNDARY\nPLATE_BOTTOM, 1, 2\n"
       "*BOUNDARY, AMPLITUDE=RISE\nPLATE_BOTTOM, 3, 3, 1.0\n"
       "*DLOAD\nBLOCK, GRAV, 9810.0, 0.0, 0.0, -1.0\n";
  d << (newmark ? "*DYNAMIC\n1.0e-5, 1.0\n" : "*DYNAMIC\n1.0e-8, 1.0\n");
  return d.str();
}

// The cube on the long plate (top of the file).
std::string long_plate_deck(bool contact, bool newmark, bool dense) {
  constexpr int nx = 64, ny = 16;
  std::ostringstream d;
  d.precision(17);
  const auto plate = [](int i, int j, int k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); };
  const int plate_nodes = 2 * (nx + 1) * (ny + 1);
  const auto cube = [](int i, int j, int k) { return plate_nodes + 1 + i + 3 * (j + 3 * k); };
  d << "*NODE\n";
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i)
        d << plate(i, j, k) << ", " << 10.0 * i << ", " << 10.0 * j << ", " << 5.0 * k - 5.0 << "\n";
  // Off the node lines and, dense, 2.5 mm inside the plate's long edges.
  const double edge = dense ? 150.0 : 20.0, h = edge / 2.0, shift = dense ? 2.5 : 5.0;
  const double x0 = 10.0 * (nx / 2) - h + shift, y0 = 10.0 * (ny / 2) - h + shift;
  for (int k = 0; k <= 2; ++k)
    for (int j = 0; j <= 2; ++j)
      for (int i = 0; i <= 2; ++i)
        d << cube(i, j, k) << ", " << x0 + h * i << ", " << y0 + h * j << ", " << h * k << "\n";
  int e = 0;
  const auto brick = [&](auto node, int i, int j, int k) {
    d << ++e << ", " << node(i, j, k) << ", " << node(i + 1, j, k) << ", " << node(i + 1, j + 1, k)
      << ", " << node(i, j + 1, k) << ", " << node(i, j, k + 1) << ", " << node(i + 1, j, k + 1)
      << ", " << node(i + 1, j + 1, k + 1) << ", " << node(i, j + 1, k + 1) << "\n";
  };
  d << "*ELEMENT, TYPE=C3D8, ELSET=PLATE\n";
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i)
      brick(plate, i, j, 0);
  d << "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n";
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i)
        brick(cube, i, j, k);
  d << "*NSET, NSET=PLATE_NODES, GENERATE\n1, " << plate_nodes << ", 1\n";
  d << "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n"
       "*SOLID SECTION, ELSET=PLATE, MATERIAL=STEEL\n*SOLID SECTION, ELSET=CUBE, "
       "MATERIAL=STEEL\n";
  if (contact)
    d << "*SURFACE, NAME=CUBE_BASE\nCUBE, S1\n*SURFACE, NAME=PLATE_TOP\nPLATE, S2\n"
         "*CONTACT PAIR, PENALTY=1000.0, FRICTION=0.3, DAMPING=0.01\nCUBE_BASE, PLATE_TOP\n";
  d << "*BOUNDARY\nPLATE_NODES, 1, 3\n*DLOAD\nCUBE, GRAV, 9810.0, 0.0, 0.0, -1.0\n";
  d << (newmark ? "*DYNAMIC\n2.0e-5, 2.0e-4\n" : "*DYNAMIC\n5.0e-7, 1.0e-3\n");
  return d.str();
}

int set_up(const std::string& text) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / "kor_bench_contact_small_slave";
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  std::ofstream("small_slave.inp") << text;
  int ierr = 0;
  kor::kor_initialize(ierr);
  if (ierr == 0) kor::kor_read_inp("small_slave.inp", ierr);
  if (ierr == 0) kor::kor_build_model(ierr);
  if (ierr == 0) kor::kor_compute_lumped_mass(ierr);
  return ierr;
}

// Seconds per explicit step of the model over steps steps after warm_up
// (the first steps create the point state and, resting, close the pair);
// negative after a failure (the error is left in the store).
double explicit_step_seconds(bool contact, bool resting, int warm_up, int steps) {
  int ierr = set_up(deck(contact, resting, false));
  double dt = 0.0;
  if (ierr == 0) kor::kor_estimate_stable_dt(dt, ierr);
  for (int step = 0; step < warm_up && ierr == 0; ++step)
    kor::kor_advance_explicit(dt, ierr);
  const auto t0 = kor_bench::clock_type::now();
  for (int step = 0; step < steps && ierr == 0; ++step)
    kor::kor_advance_explicit(dt, ierr);
  const double seconds = kor_bench::seconds_since(t0) / steps;
  int ignore = 0;
  if (ierr == 0) kor::kor_finalize(ignore);
  return ierr == 0 ? seconds : -1.0;
}

// Seconds per Newton iteration of nonlinear Newmark steps (after one step
// that creates the point state); negative after a failure.
double newmark_iteration_seconds(const std::string& text, double dt, int steps,
                                 int& iterations) {
  int ierr = set_up(text);
  int iter = 0;
  double res = 0.0;
  if (ierr == 0)
    kor::kor_advance_newmark_nonlinear(dt, kor::control.max_newton_iter,
                                       kor::control.newton_tol_force, iter, res, ierr);
  iterations = 0;
  const auto t0 = kor_bench::clock_type::now();
  for (int step = 0; step < steps && ierr == 0; ++step) {
    kor::kor_advance_newmark_nonlinear(dt, kor::control.max_newton_iter,
                                       kor::control.newton_tol_force, iter, res, ierr);
    iterations += iter;
  }
  const double seconds = kor_bench::seconds_since(t0) / std::max(iterations, 1);
  int ignore = 0;
  if (ierr == 0) kor::kor_finalize(ignore);
  return ierr == 0 ? seconds : -1.0;
}

// Seconds of the whole explicit run of the cube on the long plate, from
// the deck to the last result file; negative after a failure.
double long_plate_run_seconds(bool contact, bool dense) {
  const auto t0 = kor_bench::clock_type::now();
  int ierr = set_up(long_plate_deck(contact, false, dense));
  if (ierr == 0) kor::kor_set_output_directory("long_plate", ierr);
  if (ierr == 0) kor::kor_set_output_interval(500, ierr);
  if (ierr == 0) kor::kor_run_explicit(ierr);
  int ignore = 0;
  if (ierr == 0) kor::kor_finalize(ignore);
  return ierr == 0 ? kor_bench::seconds_since(t0) : -1.0;
}

// Each iteration times the model without and then with the pair by
// seconds(contact, count) (negative after a failure, count its Newton
// iterations where it counts them); the best of each is reported.
template <class Seconds>
void time_with_and_without(benchmark::State& state, int threads, const char* what, const char* unit,
                           Seconds&& seconds) {
  omp_set_num_threads(threads);
  double best_without = std::numeric_limits<double>::infinity(), best_with = best_without;
  int count_without = 0, count_with = 0;
  for (auto _ : state) {
    const double without = seconds(false, count_without);
    const double with = without < 0.0 ? -1.0 : seconds(true, count_with);
    if (with < 0.0) {
      kor_bench::skip_with_last_error(state, what);
      int ignore = 0;
      kor::kor_finalize(ignore);
      return;
    }
    best_without = std::min(best_without, without);
    best_with = std::min(best_with, with);
    state.SetIterationTime(with);
  }
  state.counters["threads"] = threads;
  state.counters[std::string("without_pair_") + unit] = best_without * 1e3;
  state.counters[std::string("with_pair_") + unit] = best_with * 1e3;
  state.counters["ratio"] = best_with / best_without;
  if (count_with > 0) {
    state.counters["iterations_without"] = count_without;
    state.counters["iterations_with"] = count_with;
  }
}

void small_slave_explicit(benchmark::State& state) {
  const bool resting = state.range(0) == 1;
  const int threads = static_cast<int>(state.range(1));
  time_with_and_without(
      state, threads, "explicit steps failed", "ms_per_step",
      [&](bool contact, int&) { return explicit_step_seconds(contact, resting, 20, 200); });
}

void small_slave_newmark(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  time_with_and_without(state, threads, "nonlinear Newmark steps failed", "ms_per_iteration",
                        [](bool contact, int& iterations) {
                          return newmark_iteration_seconds(deck(contact, false, true), 1.0e-5, 3,
                                                           iterations);
                        });
}

void long_plate_explicit_run(benchmark::State& state) {
  const bool dense = state.range(1) == 1;
  time_with_and_without(state, static_cast<int>(state.range(0)), "explicit run failed", "ms_per_run",
                        [&](bool contact, int&) { return long_plate_run_seconds(contact, dense); });
}

void long_plate_newmark(benchmark::State& state) {
  const bool dense = state.range(1) == 1;
  time_with_and_without(state, static_cast<int>(state.range(0)), "nonlinear Newmark steps failed",
                        "ms_per_iteration", [&](bool contact, int& iterations) {
                          return newmark_iteration_seconds(long_plate_deck(contact, true, dense),
                                                           2.0e-5, 9, iterations);
                        });
}

void explicit_args(benchmark::internal::Benchmark* b) {
  for (int resting : {0, 1})
    for (int threads : kor_bench::contact_thread_counts())
      b->Args({resting, threads});
}

void newmark_args(benchmark::internal::Benchmark* b) {
  for (int threads : kor_bench::contact_thread_counts())
    b->Args({threads});
}

void long_plate_args(benchmark::internal::Benchmark* b) {
  for (int dense : {0, 1})
    for (int threads : kor_bench::contact_thread_counts())
      b->Args({threads, dense});
}

} // namespace

BENCHMARK(small_slave_explicit)
    ->Apply(explicit_args)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7)
    ->UseManualTime();
BENCHMARK(small_slave_newmark)
    ->Apply(newmark_args)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();

BENCHMARK(long_plate_explicit_run)
    ->Apply(long_plate_args)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();
BENCHMARK(long_plate_newmark)
    ->Apply(long_plate_args)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();

BENCHMARK_MAIN();
