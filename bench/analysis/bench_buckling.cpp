// Buckling: the dense generalized eigensolver at n = 256, and the general
// buckling run of a bench_mesh block braced by 64 vertical members.
//
// bm_eig_generalized_spd: a random symmetric A and SPD B of order 256, the
// eight lowest pairs with residuals, under the buckling controls (tolerance
// 1e-12, at most 50 n^2 rotations).
//
// bm_buckling_block: a 31 x 31 x 16 block of unit C3D8 bricks (17,408 nodes,
// 52,224 equations, 49,152 of them free), steel-like, base fixed; 64 vertical
// members from base nodes to the top, on an 8 x 8 grid of columns, each with
// a compression of 1000. Their top ends give 128 retained equations (bar
// members add rank 2 each to Kg, so 64 members make at most 128 definite);
// every other free equation is condensed, one CG solve per retained equation
// and one per mode. Counters: seconds of assembly, condensation and eigen
// solve, the first factor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>

#include "analysis/kor_buckling_general.hpp"
#include "analysis/kor_buckling_solver.hpp"
#include "analysis/kor_eigensolver.hpp"
#include "base/kor_control.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_lifecycle.hpp"
#include "mesh/kor_database_state.hpp"
#include "output/kor_output_csv.hpp"

#include "support/bench_mesh.hpp"

namespace {

void bm_eig_generalized_spd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 gen(42);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  kor::array2<double> a(n, n, 0.0), m(n, n, 0.0), b(n, n, 0.0);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= j; ++i) {
      a(i, j) = u(gen);
      a(j, i) = a(i, j);
    }
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      m(i, j) = u(gen);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      double s = i == j ? n : 0.0;
      for (int k = 1; k <= n; ++k)
        s += m(i, k) * m(j, k);
      b(i, j) = s;
    }
  const int modes = 8;
  kor::array1<double> values(modes, 0.0), residuals(modes, 0.0);
  kor::array2<double> vectors(n, modes, 0.0);
  for (auto _ : state) {
    int ierr = 0;
    kor::eig_generalized_spd(n, a, b, modes, values, vectors, kor::buckling_eigen_max_iter(n),
                             kor::buckling_eigen_tol, residuals, ierr);
    if (ierr != 0) {
      state.SkipWithError("eigensolver failed");
      break;
    }
  }
  state.counters["residual_1"] = residuals(1);
}

void build_block(int nx, int ny, int nz, int& ierr) {
  const int mx = nx + 1, my = ny + 1, mz = nz + 1;
  const int face = mx * my;
  kor::database_allocate_model(mx * my * mz, nx * ny * nz, 1, 0, face, 0, 1, 0, 1, 0, 0, 1, 0, 0,
                               ierr);
  if (ierr != 0) return;
  kor::model_database& db = kor::db;
  kor_bench::fill_steel_brick_block(nx, ny, nz);
  kor::set_table& sets = db.set_table;
  sets.nset_name(1) = "BASE";
  sets.nset_start(1) = 1;
  sets.nset_count(1) = face;
  for (int i = 1; i <= face; ++i)
    sets.nset_items(i) = i;
  db.boundary_table.bc_target(1) = "BASE";
  db.boundary_table.bc_dof_start(1) = 1;
  db.boundary_table.bc_dof_end(1) = 3;
  db.boundary_table.bc_value(1) = 0.0;
  kor::database_assign_dofs(ierr);
  if (ierr != 0) return;

  kor::run_controls& c = kor::control;
  c.analysis_type = kor::analysis_buckling;
  c.buckling_num_modes = 3;
  c.buckling_geom_line_count = 0;
  for (int gj = 0; gj < 8; ++gj)
    for (int gi = 0; gi < 8; ++gi) {
      const int l = ++c.buckling_geom_line_count;
      const int i = 2 + 4 * gi, j = 2 + 4 * gj;
      c.buckling_geom_line_node1(l) = kor_bench::brick_node(mx, my, i, j, 0);
      c.buckling_geom_line_node2(l) = kor_bench::brick_node(mx, my, i, j, nz);
      c.buck_geom_line_kind(l) = kor::buck_geom_explicit;
      c.buckling_geom_line_force(l) = 1000.0;
    }
}

void bm_buckling_block(benchmark::State& state) {
  kor::control_set_defaults();
  int ierr = 0;
  build_block(31, 31, 16, ierr);
  if (ierr != 0) {
    state.SkipWithError("model construction failed");
    return;
  }
  // The result files go to the system's temporary directory.
  kor::output_csv_set_directory("/tmp/korvane_bench_buckling", ierr);
  kor::array1<double> factors(3, 0.0), residuals(3, 0.0);
  int modes = 0;
  for (auto _ : state) {
    kor::buckling_general_run(factors, residuals, modes, ierr);
    if (ierr != 0) {
      state.SkipWithError("buckling run failed");
      break;
    }
  }
  const kor::buckling_general_timing& t = kor::buckling_general_last_timing();
  state.counters["ndof"] = kor::db.ndof;
  state.counters["assembly_s"] = t.assembly;
  state.counters["condensation_s"] = t.condensation;
  state.counters["eigen_s"] = t.eigen;
  state.counters["factor_1"] = factors(1);
  kor::database_finalize(ierr);
}

BENCHMARK(bm_eig_generalized_spd)->Arg(256)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(bm_buckling_block)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
