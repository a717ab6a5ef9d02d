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

#include "support/bench_cantilever.hpp"
#include "support/bench_clock.hpp"

namespace {

using kor_bench::clock_type;
using kor_bench::peak_rss_mib;
using kor_bench::seconds_since;

void bm_linear_static_cantilever(benchmark::State& state) {
  const int nx = static_cast<int>(state.range(0));
  const int ny = static_cast<int>(state.range(1));
  const int nz = static_cast<int>(state.range(2));
  kor::control_set_defaults();
  int ierr = 0;
  kor_bench::build_cantilever(nx, ny, nz, ierr);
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
