// Explicit central-difference steps on a generated block of 46 x 46 x 46
// bricks (97,336 elements, 311,469 equations) of elastic steel, free, under a
// constant load on one corner node; the output interval is 0 so that only
// the steps are timed. explicit_steps runs C3D8 and C3D8R on one thread and
// on all; its counter element_cycles is element updates per second.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <filesystem>
#include <string>

#include "api/kor_api.hpp"
#include "api/kor_api_explicit.hpp"
#include "api/kor_api_stable_dt.hpp"
#include "base/kor_control.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"

#include "support/bench_cantilever.hpp"
#include "support/bench_explicit_steps.hpp"
#include "support/bench_mesh.hpp"

namespace {

constexpr int block_n = 46;

void build_block(int n, const char* type, int& ierr) {
  const int m = n + 1;
  kor::database_finalize(ierr);
  kor::database_allocate_model(m * m * m, n * n * n, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, ierr);
  if (ierr != 0) return;
  auto node = [m](int i, int j, int k) { return kor_bench::brick_node(m, i, j, k); };
  kor::node_table& nt = kor::db.node_table;
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i) {
        const int p = node(i, j, k);
        nt.node_id_ext(p) = p;
        nt.coord0(1, p) = i;
        nt.coord0(2, p) = j;
        nt.coord0(3, p) = k;
      }
  kor_bench::fill_brick_connectivity(n);
  kor::element_table& et = kor::db.element_table;
  for (int e = 1; e <= n * n * n; ++e) {
    et.elem_type(e) = type;
    et.elem_id_ext(e) = e;
    et.elem_mat(e) = 1;
    et.elem_sec(e) = 1;
  }
  kor::db.material_table.mat_name(1) = "STEEL";
  kor::db.material_table.mat_plastic_model(1) = "ELASTIC";
  kor::db.material_table.mat_density(1) = 7.85e-9;
  kor::db.material_table.mat_e(1) = 210000.0;
  kor::db.material_table.mat_nu(1) = 0.3;
  kor::db.section_table.section_type(1) = "SOLID";
  kor::db.section_table.section_material_name(1) = "STEEL";
  kor::db.concentrated_load_table.cload_target(1) = std::to_string(node(n, n, n));
  kor::db.concentrated_load_table.cload_dof(1) = 3;
  kor::db.concentrated_load_table.cload_value(1) = 1.0;
  kor::database_assign_dofs(ierr);
}

// The facade in a directory of its own, the block built and its mass lumped.
void set_up_block(int& ierr, const char* type = "C3D8") {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kor_bench_explicit";
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  ierr = 0;
  kor::kor_initialize(ierr);
  if (ierr == 0) build_block(block_n, type, ierr);
  if (ierr == 0) kor::kor_compute_lumped_mass(ierr);
}

void explicit_steps(benchmark::State& state) {
  const bool reduced = state.range(0) == 1;
  const int threads = static_cast<int>(state.range(1));
  omp_set_num_threads(threads);
  int ierr = 0;
  set_up_block(ierr, reduced ? "C3D8R" : "C3D8");
  kor_bench::time_explicit_steps(state, ierr, 1, [threads](benchmark::State& s) {
    s.counters["elements"] = kor::db.nelem;
    s.counters["equations"] = kor::db.ndof;
    s.counters["threads"] = threads;
    s.counters["element_cycles"] =
        benchmark::Counter(static_cast<double>(kor::db.nelem) * static_cast<double>(s.iterations()),
                           benchmark::Counter::kIsRate);
  });
}

// Explicit steps of the 60 x 12 x 12 cantilever of the program figures
// (8,640 C3D8, 30,927 equations), clamped through a node set: a model small
// enough that the parts of a step outside the element loop (the set
// support, the force gather, the update) show beside it. Counter step_ms:
// elapsed milliseconds a step.
void explicit_cantilever_steps(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  int ierr = 0;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kor_bench_explicit";
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  kor::kor_initialize(ierr);
  if (ierr == 0) kor_bench::build_cantilever(60, 12, 12, ierr);
  if (ierr == 0) kor::kor_compute_lumped_mass(ierr);
  kor_bench::time_explicit_steps(state, ierr, 2, [threads](benchmark::State& s) {
    s.counters["equations"] = kor::db.ndof;
    s.counters["threads"] = threads;
    s.counters["step_ms"] =
        benchmark::Counter(1e-3 * static_cast<double>(s.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  });
}

// The automatic time step of the same block (once per run): every element's
// stiffness against its lumped mass. Compare its time with one step above.
void stable_dt_estimate(benchmark::State& state) {
  int ierr = 0;
  set_up_block(ierr);
  if (ierr != 0) {
    state.SkipWithError("model setup failed");
    return;
  }
  double dt = 0.0;
  for (auto _ : state) {
    kor::kor_estimate_stable_dt(dt, ierr);
    if (ierr != 0) {
      state.SkipWithError("estimate failed");
      break;
    }
  }
  state.counters["elements"] = kor::db.nelem;
  state.counters["dt"] = dt;
  kor::kor_finalize(ierr);
}

} // namespace

// Args: 0 C3D8 / 1 C3D8R, threads.
void type_thread_args(benchmark::internal::Benchmark* b) {
  for (int type : {0, 1})
    for (int threads : {1, omp_get_num_procs()})
      b->Args({type, threads});
}

BENCHMARK(explicit_steps)->Apply(type_thread_args)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(explicit_cantilever_steps)
    ->Arg(1)
    ->Arg(omp_get_num_procs())
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(stable_dt_estimate)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
