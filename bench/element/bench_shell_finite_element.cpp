// Finite-rotation S4 passes over generated n x n plates (2,500 and 10,000
// elastic elements on a slightly inclined unit square), reported as elements
// per second with the core count of the machine: the internal force of the
// whole model and every element's tangent. The plate sits in an open trial,
// bent and turned by a smooth field of all six components (rotations up to
// 0.3 rad), so the directors turn and every tangent goes through the
// rotation-vector map; the cost per element should not grow with the size.
#include <benchmark/benchmark.h>

#include <cmath>

#include "base/kor_control.hpp"
#include "element/kor_element_internal.hpp"
#include "element/kor_element_state.hpp"
#include "element/kor_shell_finite_element.hpp"
#include "mesh/kor_database.hpp"
#include "support/bench_shell_mesh.hpp"

namespace {

void build_plate(int n, int& ierr) {
  kor::control.shell_finite_strain_requested = true;
  kor_bench::shell_quad_plate(n, "S4", ierr);
  if (ierr != 0) return;
  kor::element_state_ensure(ierr);
  if (ierr != 0) return;
  kor::element_state_begin_trial(ierr);
  if (ierr != 0) return;
  const kor::array2<int>& dof_id = kor::db.dof_table.dof_id;
  for (int node = 1; node <= kor::db.nnode; ++node) {
    const double x = kor::db.node_table.coord0(1, node), y = kor::db.node_table.coord0(2, node);
    const double field[6] = {0.01 * x * y, -0.005 * x, 0.05 * x * x + 0.02 * y,
                             0.3 * y,      -0.3 * x,   0.01 * x * y};
    for (int c = 1; c <= 6; ++c)
      if (dof_id(c, node) > 0) kor::db.global_vectors.u(dof_id(c, node)) = field[c - 1];
  }
  // One force pass: the trial rotations take up u and the points their state.
  kor::element_compute_internal_force(ierr, 0.0);
}

void bm_shell4_finite_force(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (!kor_bench::shell_bench_model(state, [&](int& ierr) { build_plate(n, ierr); })) return;
  int ierr = 0;
  for (auto _ : state) {
    kor::element_compute_internal_force(ierr, 0.0);
    if (ierr != 0) {
      state.SkipWithError("internal force failed");
      break;
    }
    benchmark::DoNotOptimize(kor::db.global_vectors.fint.data());
    benchmark::ClobberMemory();
  }
  kor_bench::shell_bench_report(state, "finite S4 force", n * n);
}

void bm_shell4_finite_tangent(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (!kor_bench::shell_bench_model(state, [&](int& ierr) { build_plate(n, ierr); })) return;
  kor_bench::shell_stiffness_passes(state, n * n, kor::shell4_finite_stiffness);
  kor_bench::shell_bench_report(state, "finite S4 tangent", n * n);
}

BENCHMARK(bm_shell4_finite_force)
    ->ArgNames({"n"})
    ->Arg(50)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bm_shell4_finite_tangent)
    ->ArgNames({"n"})
    ->Arg(50)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
