// Finite-rotation S4 kinematics evaluations per second at the four Gauss
// points of a warped, deformed element: the differentiated route (strains,
// B and the eight full Hessians) and the plain-real B matrix.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <thread>

#include "element/kor_shell_finite_kinematics.hpp"

namespace {

// Arrays are indexed (component, node), both from 1: the reference and current node positions,
// then the reference and current directors.
struct element {
  kor::shell4_nodal ref_xyz;
  kor::shell4_nodal cur_xyz;
  kor::shell4_nodal ref_dir;
  kor::shell4_nodal cur_dir;
};

element warped_deformed() {
  const double xyz[4][3] = {{0, 0, 0}, {2.1, 0.1, 0.2}, {2.3, 1.9, -0.15}, {-0.1, 2.0, 0.25}};
  const double dir[4][3] = {{0.05, -0.1, 1.0}, {0.1, 0.02, 0.98}, {-0.08, 0.1, 1.01}, {0, 0, 1}};
  element e{};
  for (int a = 1; a <= 4; ++a)
    for (int i = 1; i <= 3; ++i) {
      e.ref_xyz(i, a) = xyz[a - 1][i - 1];
      // The stretch differs per axis and the shift grows with the node number, so this is no rigid
      // motion: x of node 2 becomes 2.1 * 1.01 + 0.04 = 2.161.
      e.cur_xyz(i, a) = xyz[a - 1][i - 1] * (1.0 + 0.01 * i) + 0.02 * a;
      e.ref_dir(i, a) = dir[a - 1][i - 1];
      // Only the x component tilts, by 0.05 per node number, and nothing is renormalized: node 4
      // goes from (0, 0, 1) to (0.2, 0, 1).
      e.cur_dir(i, a) = dir[a - 1][i - 1] + (i == 1 ? 0.05 * a : 0.0);
    }
  return e;
}

// 1/sqrt(3), the abscissa of the two-point Gauss rule; the third coordinate of each point stays
// zero.
constexpr double g = 0.5773502691896258;
constexpr double gauss_points[4][3] = {{-g, -g, 0}, {-g, g, 0}, {g, -g, 0}, {g, g, 0}};

void bm_shell4_finite_derivs(benchmark::State& state) {
  const element e = warped_deformed();
  // Allocated once before the loop, which keeps the heap call out of the timing and the large
  // Hessian block off the stack.
  auto hess = std::make_unique<kor::shell4_hess>();
  kor::shell4_bmat bmat;
  double strain[8];
  double detj = 0.0;
  int ierr = 0;
  for (auto _ : state) {
    for (const auto& p : gauss_points) {
      kor::shell4_finite_derivs_at(e.ref_xyz, e.cur_xyz, e.ref_dir, e.cur_dir, p, strain, bmat,
                                   *hess, detj, ierr);
      benchmark::DoNotOptimize(hess->a);
    }
  }
  if (ierr != 0) state.SkipWithError("evaluation failed");
  state.counters["hw_threads"] = std::thread::hardware_concurrency();
  // One iteration covers four points, so 1000 iterations in 0.01 s report 400,000 evaluations per
  // second.
  state.counters["evals_per_s"] =
      benchmark::Counter(4, benchmark::Counter::kIsIterationInvariantRate);
}

void bm_shell4_finite_bmat(benchmark::State& state) {
  const element e = warped_deformed();
  kor::shell4_bmat bmat;
  double detj = 0.0;
  int ierr = 0;
  for (auto _ : state) {
    for (const auto& p : gauss_points) {
      // Same element and points as the differentiated benchmark, so the two rates compare
      // directly.
      kor::shell4_finite_bmat_at(e.ref_xyz, e.cur_xyz, e.ref_dir, e.cur_dir, p, bmat, detj, ierr);
      benchmark::DoNotOptimize(bmat.a);
    }
  }
  if (ierr != 0) state.SkipWithError("evaluation failed");
  state.counters["hw_threads"] = std::thread::hardware_concurrency();
  state.counters["evals_per_s"] =
      benchmark::Counter(4, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(bm_shell4_finite_derivs)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_shell4_finite_bmat)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
