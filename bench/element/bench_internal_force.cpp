// Internal-force passes per second over a generated n x n x n brick mesh of
// C3D8 or C3D20 elements (elastic), reported as elements per second, with the
// core count of the machine. The displacement is a fixed smooth field, so
// every pass updates every point with a nonzero strain increment only once:
// the work per pass is that of a repeated residual evaluation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <thread>

#include "base/kor_control.hpp"
#include "element/kor_element_internal.hpp"
#include "element/kor_element_state.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"

namespace {

// Brick mesh of the unit cube: nodes on a (q n + 1)^3 grid (q = 1 for C3D8,
// 2 for C3D20; the C3D20 grid points that no element uses get no equations).
void build_mesh(bool quadratic, int n, int& ierr) {
  const int q = quadratic ? 2 : 1;
  const int m = q * n + 1;
  const int nnode = m * m * m;
  const int nelem = n * n * n;
  kor::database_allocate_model(nnode, nelem, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, ierr);
  if (ierr != 0) return;
  auto id = [m](int i, int j, int k) { return 1 + i + m * (j + m * k); };
  const double h = 1.0 / (q * n);
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i) {
        const int node = id(i, j, k);
        kor::db.node_table.node_id_ext(node) = node;
        kor::db.node_table.coord0(1, node) = i * h;
        kor::db.node_table.coord0(2, node) = j * h;
        kor::db.node_table.coord0(3, node) = k * h;
      }
  // Natural positions (0, 1, 2 per axis on the element's grid) of the
  // catalogue's node order.
  static constexpr int corner[8][3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0},
                                       {0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}};
  static constexpr int mid[12][3] = {{1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0},
                                     {1, 0, 2}, {2, 1, 2}, {1, 2, 2}, {0, 1, 2},
                                     {0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}};
  kor::element_table& et = kor::db.element_table;
  int e = 0;
  for (int ck = 0; ck < n; ++ck)
    for (int cj = 0; cj < n; ++cj)
      for (int ci = 0; ci < n; ++ci) {
        ++e;
        et.elem_id_ext(e) = e;
        et.elem_type(e) = quadratic ? "C3D20" : "C3D8";
        et.elem_nnode(e) = quadratic ? 20 : 8;
        et.elem_mat(e) = 1;
        for (int a = 0; a < et.elem_nnode(e); ++a) {
          const int* p = a < 8 ? corner[a] : mid[a - 8];
          // On the C3D8 grid the element spans one cell: positions 0 and 2 map to 0 and 1.
          const int s = quadratic ? 1 : 2;
          et.elem_conn(a + 1, e) = id(q * ci + p[0] / s, q * cj + p[1] / s, q * ck + p[2] / s);
        }
      }
  kor::db.material_table.mat_plastic_model(1) = "ELASTIC";
  kor::db.material_table.mat_e(1) = 200000.0;
  kor::db.material_table.mat_nu(1) = 0.3;
  kor::database_assign_dofs(ierr);
  if (ierr != 0) return;
  for (std::size_t i = 1; i <= kor::db.global_vectors.u.size(); ++i)
    kor::db.global_vectors.u(i) = 1e-4 * std::sin(0.37 * double(i));
  kor::element_state_ensure(ierr);
}

void bm_internal_force(benchmark::State& state) {
  const bool quadratic = state.range(0) == 20;
  const int n = static_cast<int>(state.range(1));
  int ierr = 0;
  kor::control_set_defaults();
  build_mesh(quadratic, n, ierr);
  if (ierr != 0) {
    state.SkipWithError("mesh generation failed");
    return;
  }
  for (auto _ : state) {
    kor::element_compute_internal_force(ierr, 1e-6);
    if (ierr != 0) {
      state.SkipWithError("internal force failed");
      break;
    }
    benchmark::DoNotOptimize(kor::db.global_vectors.fint.data());
    benchmark::ClobberMemory();
  }
  const double nelem = double(n) * n * n;
  state.SetLabel(std::string(quadratic ? "C3D20" : "C3D8") + ", " + std::to_string(n * n * n) +
                 " elements");
  state.counters["elements_per_second"] =
      benchmark::Counter(nelem, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  kor::database_finalize(ierr);
}

BENCHMARK(bm_internal_force)
    ->ArgNames({"type", "n"})
    ->Args({8, 10})
    ->Args({8, 30})
    ->Args({20, 10})
    ->Args({20, 20})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
