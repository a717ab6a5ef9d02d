// Element stiffness passes over a generated n x n mesh of elastic S4 or S4R
// shells on a slightly inclined unit square, reported as elements per second,
// with the core count of the machine. Each pass computes every element's
// 24 x 24 matrix into assembly-sized buffers (120 and 120 x 120).
#include <benchmark/benchmark.h>

#include "element/kor_element_state.hpp"
#include "element/kor_shell4_stiffness.hpp"
#include "mesh/kor_database.hpp"
#include "support/bench_shell_mesh.hpp"

namespace {

const char* type_name(int code) {
  return code == 1 ? "S4R" : "S4";
}

void build_mesh(int code, int n, int& ierr) {
  kor_bench::shell_quad_plate(n, type_name(code), ierr);
  if (ierr != 0) return;
  kor::element_state_ensure(ierr);
}

void bm_shell4_stiffness(benchmark::State& state) {
  const int code = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  if (!kor_bench::shell_bench_model(state, [&](int& ierr) { build_mesh(code, n, ierr); })) return;
  kor_bench::shell_stiffness_passes(state, n * n, kor::shell4_linear_stiffness);
  kor_bench::shell_bench_report(state, type_name(code), n * n);
}

// type: 4 S4, 1 S4R.
BENCHMARK(bm_shell4_stiffness)
    ->ArgNames({"type", "n"})
    ->Args({4, 100})
    ->Args({1, 100})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
