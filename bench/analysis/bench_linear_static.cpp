// Linear static solve of a generated C3D8 cantilever: a steel block of
// nx x ny x nz unit bricks (mm), clamped at x = 0 and loaded in y at x = nx.
// Arg 60 x 40 x 40: 102,541 nodes, 307,623 equations.
//
// One run of the whole solve path with the program's settings (CG with the
// configured preconditioner, tolerance 1e-10, 50 iterations per equation at
// most), timed phase by phase: pattern, element stiffness assembly, loads
// with the Dirichlet elimination, and the linear solve. Counters give the
// seconds of each phase, the CG iterations, the matrix size and the peak
// resident memory of the process (getrusage ru_maxrss).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "base/kor_control.hpp"
#include "boundary/kor_boundary.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_lifecycle.hpp"
#include "mesh/kor_database_state.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "linalg/kor_linear_solver_dispatch.hpp"
#include "analysis/kor_solver_implicit.hpp"
#include "analysis/kor_solver_implicit_support.hpp"
#include "linalg/kor_sparse_csr.hpp"

#include "support/bench_mesh.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// The cantilever in the model database: mesh, one elastic steel, node sets
// CLAMP (x = 0) and TIP (x = nx), the clamp and a tip load of 1000 N in y
// spread evenly over the tip nodes.
void build_cantilever(int nx, int ny, int nz, int& ierr) {
  const int mx = nx + 1, my = ny + 1, mz = nz + 1;
  const int face = my * mz;
  kor::database_allocate_model(mx * my * mz, nx * ny * nz, 2, 0, 2 * face, 0, 1, 0, 1, 0, 0, 1,
                               face, 0, ierr);
  if (ierr != 0) return;
  kor::model_database& db = kor::db;
  kor_bench::fill_steel_brick_block(nx, ny, nz);

  kor::set_table& sets = db.set_table;
  int item = 0;
  const char* names[2] = {"CLAMP", "TIP"};
  for (int s = 1; s <= 2; ++s) {
    sets.nset_name(s) = names[s - 1];
    sets.nset_start(s) = item + 1;
    sets.nset_count(s) = face;
    const int i = s == 1 ? 0 : nx;
    for (int k = 0; k < mz; ++k)
      for (int j = 0; j < my; ++j)
        sets.nset_items(++item) = kor_bench::brick_node(mx, my, i, j, k);
  }
  db.boundary_table.bc_target(1) = "CLAMP";
  db.boundary_table.bc_dof_start(1) = 1;
  db.boundary_table.bc_dof_end(1) = 3;
  db.boundary_table.bc_value(1) = 0.0;
  int load = 0;
  for (int k = 0; k < mz; ++k)
    for (int j = 0; j < my; ++j) {
      ++load;
      db.concentrated_load_table.cload_target(load) =
          std::to_string(kor_bench::brick_node(mx, my, nx, j, k));
      db.concentrated_load_table.cload_dof(load) = 2;
      db.concentrated_load_table.cload_value(load) = 1000.0 / face;
    }
  kor::database_assign_dofs(ierr);
}

void bm_linear_static_cantilever(benchmark::State& state) {
  const int nx = static_cast<int>(state.range(0));
  const int ny = static_cast<int>(state.range(1));
  const int nz = static_cast<int>(state.range(2));
  kor::control_set_defaults();
  int ierr = 0;
  build_cantilever(nx, ny, nz, ierr);
  if (ierr != 0) {
    state.SkipWithError("model construction failed");
    return;
  }
  const int ndof = kor::db.ndof;
  const int max_iter = std::max(500, 50 * ndof);
  const double tol = 1.0e-10;
  double t_pattern = 0.0, t_assembly = 0.0, t_loads = 0.0, t_solve = 0.0;
  int iter = 0;
  int nnz = 0;
  for (auto _ : state) {
    // The steps of the linear static solve, timed one by one.
    kor::csr_matrix k;
    auto t0 = clock_type::now();
    kor::assembly_build_csr_pattern(k, ierr);
    t_pattern = seconds_since(t0);
    if (ierr == 0) {
      t0 = clock_type::now();
      kor::assemble_linear_stiffness(k, ierr);
      t_assembly = seconds_since(t0);
    }
    kor::array1<double> rhs(static_cast<std::size_t>(ndof));
    if (ierr == 0) {
      t0 = clock_type::now();
      kor::boundary_apply_prescribed_loads(0.0, ierr);
      for (int i = 1; i <= ndof && ierr == 0; ++i)
        rhs(i) = kor::db.global_vectors.fext(i);
      if (ierr == 0) kor::apply_implicit_dirichlet(k, rhs, 0.0, ierr);
      t_loads = seconds_since(t0);
    }
    double res_norm = 0.0;
    if (ierr == 0) {
      kor::db.global_vectors.u.fill(0.0);
      t0 = clock_type::now();
      kor::linear_solver_solve(k, rhs, kor::db.global_vectors.u, max_iter, tol, iter, res_norm,
                               ierr);
      t_solve = seconds_since(t0);
    }
    nnz = k.nnz;
    int ignore = 0;
    kor::csr_free(k, ignore);
    if (ierr != 0) {
      state.SkipWithError("linear static solve failed");
      break;
    }
  }
  // The operation as the program calls it, once, for its total.
  int total_iter = 0;
  double total_res = 0.0;
  const auto t0 = clock_type::now();
  kor::implicit_solve_linear_static(0.0, max_iter, tol, total_iter, total_res, ierr);
  const double t_total = seconds_since(t0);
  if (ierr != 0) state.SkipWithError("implicit_solve_linear_static failed");

  state.counters["ndof"] = ndof;
  state.counters["nnz"] = nnz;
  state.counters["elements"] = kor::db.nelem;
  state.counters["cg_iter"] = iter;
  state.counters["pattern_s"] = t_pattern;
  state.counters["assembly_s"] = t_assembly;
  state.counters["loads_dirichlet_s"] = t_loads;
  state.counters["solve_s"] = t_solve;
  state.counters["total_with_reactions_s"] = t_total;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["hw_threads"] = std::thread::hardware_concurrency();
  kor::database_finalize(ierr);
}

BENCHMARK(bm_linear_static_cantilever)->Args({60, 40, 40})->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
