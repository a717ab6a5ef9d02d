// Element stiffness passes over a generated mesh of n x n cells of elastic
// S3, S6 (two triangles per cell) or S8 shells on a slightly inclined unit
// square, reported as elements per second, with the core count of the
// machine. Each pass computes every element's matrix into assembly-sized
// buffers (120 and 120 x 120).
#include <benchmark/benchmark.h>

#include "base/kor_array.hpp"
#include "support/bench_shell_mesh.hpp"
#include "element/kor_element_state.hpp"
#include "element/kor_shell3_stiffness.hpp"
#include "element/kor_shell_general_stiffness.hpp"
#include "mesh/kor_database.hpp"

namespace {

const char* type_name(int nlocal) {
  return nlocal == 3 ? "S3" : (nlocal == 6 ? "S6" : "S8");
}

// Nodes on the (2n + 1)^2 lattice of half-cell points; S3 uses the corners only.
void build_mesh(int nlocal, int n, int& nelem, int& ierr) {
  const int m = 2 * n + 1;
  nelem = nlocal == 8 ? n * n : 2 * n * n;
  kor_bench::shell_lattice_model(m, nelem, 0.5 / n, ierr);
  if (ierr != 0) return;
  auto id = [m](int i, int j) { return kor_bench::shell_lattice_node(m, i, j); };
  int e = 0;
  auto add = [&](std::initializer_list<int> nodes) {
    kor_bench::shell_set_element(++e, type_name(nlocal), nodes);
  };
  for (int cj = 0; cj < n; ++cj)
    for (int ci = 0; ci < n; ++ci) {
      const int i = 2 * ci, j = 2 * cj;
      const int c1 = id(i, j), c2 = id(i + 2, j), c3 = id(i + 2, j + 2), c4 = id(i, j + 2);
      if (nlocal == 8) {
        add({c1, c2, c3, c4, id(i + 1, j), id(i + 2, j + 1), id(i + 1, j + 2), id(i, j + 1)});
      } else if (nlocal == 6) {
        add({c1, c2, c3, id(i + 1, j), id(i + 2, j + 1), id(i + 1, j + 1)});
        add({c1, c3, c4, id(i + 1, j + 1), id(i + 1, j + 2), id(i, j + 1)});
      } else {
        add({c1, c2, c3});
        add({c1, c3, c4});
      }
    }
  kor::database_assign_dofs(ierr);
  if (ierr != 0) return;
  kor::element_state_ensure(ierr);
}

void bm_shell_general_stiffness(benchmark::State& state) {
  const int nlocal = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  int nelem = 0;
  if (!kor_bench::shell_bench_model(state, [&](int& ierr) { build_mesh(nlocal, n, nelem, ierr); }))
    return;
  kor_bench::shell_stiffness_passes(
      state, nelem,
      [nlocal](int e, kor::array1<int>& dofs, int& ndof, kor::array2<double>& ke, int& err) {
        if (nlocal == 3)
          kor::shell3_linear_stiffness(e, dofs, ndof, ke, err);
        else
          kor::shell_general_linear_stiffness(e, nlocal, type_name(nlocal), dofs, ndof, ke, err);
      });
  kor_bench::shell_bench_report(state, type_name(nlocal), nelem);
}

// nodes: 3 S3, 6 S6, 8 S8.
BENCHMARK(bm_shell_general_stiffness)
    ->ArgNames({"nodes", "n"})
    ->Args({3, 70})
    ->Args({6, 70})
    ->Args({8, 100})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
