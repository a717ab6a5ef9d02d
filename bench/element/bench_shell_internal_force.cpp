// Internal-force passes over a generated n x n mesh of elastic S4, S4R or S8
// shells (S3: two per cell) on the unit square, reported as elements per second, with the core
// count of the machine. The displacement is a fixed smooth field of all six
// components, so every pass does the full point work of a residual
// evaluation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <span>

#include "support/bench_shell_mesh.hpp"
#include "element/kor_element_internal.hpp"
#include "element/kor_element_state.hpp"
#include "mesh/kor_database.hpp"

namespace {

const char* type_name(int code) {
  return code == 8 ? "S8" : code == 1 ? "S4R" : code == 3 ? "S3" : "S4";
}

int element_count(int code, int n) {
  return code == 3 ? 2 * n * n : n * n;
}

// Nodes on a (q n + 1)^2 grid (q = 2 for S8, whose cell centres get no
// equations), elements cell by cell.
void build_mesh(int code, int n, int& ierr) {
  const bool quadratic = code == 8;
  const int q = quadratic ? 2 : 1;
  const int m = q * n + 1;
  const int nelem = element_count(code, n);
  kor_bench::shell_lattice_model(m, nelem, 1.0 / (q * n), ierr);
  if (ierr != 0) return;
  auto id = [m](int i, int j) { return kor_bench::shell_lattice_node(m, i, j); };
  // Grid offsets of the catalogue's node order (corners, then mid-sides).
  static constexpr int pos[8][2] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 0}, {2, 1}, {1, 2}, {0, 1}};
  const int s = quadratic ? 1 : 2;
  const int nlocal = quadratic ? 8 : 4;
  int e = 0;
  for (int cj = 0; cj < n; ++cj)
    for (int ci = 0; ci < n; ++ci) {
      int conn[8];
      for (int a = 0; a < nlocal; ++a)
        conn[a] = id(q * ci + pos[a][0] / s, q * cj + pos[a][1] / s);
      if (code == 3) {
        // The cell split along its 1-3 diagonal.
        const int t1[3] = {conn[0], conn[1], conn[2]}, t2[3] = {conn[0], conn[2], conn[3]};
        kor_bench::shell_set_element(++e, "S3", std::span<const int>(t1, 3));
        kor_bench::shell_set_element(++e, "S3", std::span<const int>(t2, 3));
        continue;
      }
      kor_bench::shell_set_element(++e, type_name(code),
                                   std::span<const int>(conn, static_cast<std::size_t>(nlocal)));
    }
  kor::database_assign_dofs(ierr);
  if (ierr != 0) return;
  for (std::size_t i = 1; i <= kor::db.global_vectors.u.size(); ++i)
    kor::db.global_vectors.u(i) = 1e-4 * std::sin(0.37 * double(i));
  kor::element_state_ensure(ierr);
}

void bm_shell_internal_force(benchmark::State& state) {
  const int code = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  if (!kor_bench::shell_bench_model(state, [&](int& ierr) { build_mesh(code, n, ierr); })) return;
  int ierr = 0;
  for (auto _ : state) {
    kor::element_compute_internal_force(ierr, 1e-6);
    if (ierr != 0) {
      state.SkipWithError("internal force failed");
      break;
    }
    benchmark::DoNotOptimize(kor::db.global_vectors.fint.data());
    benchmark::ClobberMemory();
  }
  kor_bench::shell_bench_report(state, type_name(code), element_count(code, n));
}

// type: 4 S4, 1 S4R, 3 S3, 8 S8.
BENCHMARK(bm_shell_internal_force)
    ->ArgNames({"type", "n"})
    ->Args({4, 100})
    ->Args({1, 100})
    ->Args({3, 70})
    ->Args({8, 50})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
