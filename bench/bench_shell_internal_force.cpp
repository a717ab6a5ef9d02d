// Internal-force passes over a generated n x n mesh of elastic S4, S4R or S8
// shells on the unit square, reported as elements per second, with the core
// count of the machine. The displacement is a fixed smooth field of all six
// components, so every pass does the full point work of a residual
// evaluation.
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

const char* type_name(int code) {
  return code == 8 ? "S8" : code == 1 ? "S4R" : "S4";
}

// Nodes on a (q n + 1)^2 grid (q = 2 for S8, whose cell centres get no
// equations), elements cell by cell.
void build_mesh(int code, int n, int& ierr) {
  const bool quadratic = code == 8;
  const int q = quadratic ? 2 : 1;
  const int m = q * n + 1;
  const int nnode = m * m;
  const int nelem = n * n;
  kor::database_allocate_model(nnode, nelem, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, ierr);
  if (ierr != 0) return;
  auto id = [m](int i, int j) { return 1 + i + m * j; };
  const double h = 1.0 / (q * n);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i) {
      const int node = id(i, j);
      kor::db.node_table.node_id_ext(node) = node;
      kor::db.node_table.coord0(1, node) = i * h;
      kor::db.node_table.coord0(2, node) = j * h;
      kor::db.node_table.coord0(3, node) = 0.1 * i * h;
    }
  // Grid offsets of the catalogue's node order (corners, then mid-sides).
  static constexpr int pos[8][2] = {{0, 0}, {2, 0}, {2, 2}, {0, 2},
                                    {1, 0}, {2, 1}, {1, 2}, {0, 1}};
  kor::element_table& et = kor::db.element_table;
  int e = 0;
  for (int cj = 0; cj < n; ++cj)
    for (int ci = 0; ci < n; ++ci) {
      ++e;
      et.elem_id_ext(e) = e;
      et.elem_type(e) = type_name(code);
      et.elem_nnode(e) = quadratic ? 8 : 4;
      et.elem_mat(e) = 1;
      et.elem_sec(e) = 1;
      const int s = quadratic ? 1 : 2;
      for (int a = 0; a < et.elem_nnode(e); ++a)
        et.elem_conn(a + 1, e) = id(q * ci + pos[a][0] / s, q * cj + pos[a][1] / s);
    }
  kor::db.material_table.mat_plastic_model(1) = "ELASTIC";
  kor::db.material_table.mat_e(1) = 200000.0;
  kor::db.material_table.mat_nu(1) = 0.3;
  kor::db.section_table.section_type(1) = "SHELL";
  kor::db.section_table.section_thickness(1) = 0.01;
  kor::database_assign_dofs(ierr);
  if (ierr != 0) return;
  for (std::size_t i = 1; i <= kor::db.global_vectors.u.size(); ++i)
    kor::db.global_vectors.u(i) = 1e-4 * std::sin(0.37 * double(i));
  kor::element_state_ensure(ierr);
}

void bm_shell_internal_force(benchmark::State& state) {
  const int code = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  int ierr = 0;
  kor::control_set_defaults();
  build_mesh(code, n, ierr);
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
  state.SetLabel(std::string(type_name(code)) + ", " + std::to_string(n * n) + " elements");
  state.counters["elements_per_second"] =
      benchmark::Counter(double(n) * n, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  kor::database_finalize(ierr);
}

// type: 4 S4, 1 S4R, 8 S8.
BENCHMARK(bm_shell_internal_force)
    ->ArgNames({"type", "n"})
    ->Args({4, 100})
    ->Args({1, 100})
    ->Args({8, 50})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
