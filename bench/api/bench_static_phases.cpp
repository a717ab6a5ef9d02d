// The linear static solve of a deck, phase by phase, on one thread and on
// all: read (deck and model build), pattern, assembly, solve (loads, the
// Dirichlet elimination and the linear solve), reactions and output, with
// the peak resident memory of the process so far. The same run measures the
// compressed-row product's bandwidth against a STREAM-like triad
// a = b + s c over as many bytes, on the same threads.
//
// Decks: bench/decks/make_decks.py DIR writes them; KOR_BENCH_DECKS=DIR
// (default ./bench-decks) tells the benchmark where they are. Run from the
// bench build: OMP_NUM_THREADS is ignored, the thread count is the argument.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/kor_solver_implicit_support.hpp"
#include "api/kor_api.hpp"
#include "base/kor_control.hpp"
#include "boundary/kor_boundary.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_linear_solver_dispatch.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_database_state.hpp"

#include "support/bench_clock.hpp"

namespace {

using kor_bench::clock_type;
using kor_bench::peak_rss_mib;
using kor_bench::seconds_since;

const char* const deck_names[] = {"block_30.inp", "cantilever_100.inp"};

// Taken at start-up: each run works in a directory of its own.
const std::filesystem::path start_dir = std::filesystem::current_path();

std::filesystem::path deck_dir() {
  const char* dir = std::getenv("KOR_BENCH_DECKS");
  return start_dir / (dir != nullptr ? dir : "bench-decks");
}

// GB/s of y = A x, counting each value, column index and row pointer once
// and x and y once each.
double spmv_gbs(const kor::csr_matrix& k, int repeats) {
  kor::array1<double> x(static_cast<std::size_t>(k.ncol), 1.0), y(static_cast<std::size_t>(k.nrow));
  int ierr = 0;
  kor::csr_matvec(k, x, y, ierr);
  const auto t0 = clock_type::now();
  for (int r = 0; r < repeats; ++r)
    kor::csr_matvec(k, x, y, ierr);
  const double t = seconds_since(t0) / repeats;
  const double bytes = 12.0 * k.nnz + 4.0 * (k.nrow + 1) + 8.0 * k.ncol + 8.0 * k.nrow;
  return bytes / t * 1e-9;
}

// GB/s of a = b + s c over arrays of the given total bytes.
double triad_gbs(double bytes, int repeats) {
  const auto n = static_cast<std::ptrdiff_t>(bytes / 24.0);
  std::vector<double> a(static_cast<std::size_t>(n)), b(a.size(), 1.0), c(a.size(), 2.0);
  const double s = 3.0;
  double best = 1e30;
  for (int r = 0; r <= repeats; ++r) {
    const auto t0 = clock_type::now();
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < n; ++i)
      a[static_cast<std::size_t>(i)] = b[static_cast<std::size_t>(i)] + s * c[static_cast<std::size_t>(i)];
    if (r > 0) best = std::min(best, seconds_since(t0));
  }
  benchmark::DoNotOptimize(a.data());
  return 24.0 * static_cast<double>(n) / best * 1e-9;
}

void static_phases(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const std::filesystem::path deck = deck_dir() / deck_names[state.range(1)];
  if (!std::filesystem::exists(deck)) {
    state.SkipWithError("deck missing: run bench/decks/make_decks.py and set KOR_BENCH_DECKS");
    return;
  }
  omp_set_num_threads(threads);
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / "kor_bench_static_phases";
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);
  double t_read = 0, t_pattern = 0, t_assembly = 0, t_solve = 0, t_reactions = 0, t_output = 0;
  double spmv = 0, triad = 0;
  int iter = 0, nnz = 0, ndof = 0;
  for (auto _ : state) {
    int ierr = 0;
    kor::kor_finalize(ierr);
    kor::kor_initialize(ierr);
    auto t0 = clock_type::now();
    kor::kor_read_inp(deck.string(), ierr);
    if (ierr == 0) kor::kor_build_model(ierr);
    t_read = seconds_since(t0);
    ndof = kor::db.ndof;
    kor::csr_matrix k;
    t0 = clock_type::now();
    if (ierr == 0) kor::assembly_build_csr_pattern(k, ierr);
    t_pattern = seconds_since(t0);
    t0 = clock_type::now();
    if (ierr == 0) kor::assemble_linear_stiffness(k, ierr);
    t_assembly = seconds_since(t0);
    if (ierr != 0) {
      state.SkipWithError("model, pattern or assembly failed");
      break;
    }
    nnz = k.nnz;
    spmv = spmv_gbs(k, 20);
    triad = triad_gbs(12.0 * k.nnz + 24.0 * k.nrow, 20);

    const auto n = static_cast<std::size_t>(ndof);
    kor::array1<double> rhs(n, 0.0), rhs0(n), ku(n), kval0;
    t0 = clock_type::now();
    kor::boundary_apply_prescribed_loads(1.0, ierr);
    kor::add_applied_force_vectors(rhs);
    kval0.vec() = k.val.vec();
    rhs0.vec() = rhs.vec();
    if (ierr == 0) kor::apply_implicit_dirichlet(k, rhs, 1.0, ierr);
    double res = 0.0;
    kor::db.global_vectors.u.fill(0.0);
    if (ierr == 0)
      kor::linear_solver_solve(k, rhs, kor::db.global_vectors.u, 50 * ndof, 1e-10, iter, res, ierr);
    t_solve = seconds_since(t0);
    t0 = clock_type::now();
    if (ierr == 0) kor::csr_saved_matvec(k, kval0, kor::db.global_vectors.u, ku, ierr);
    for (std::size_t i = 1; i <= n && ierr == 0; ++i)
      kor::db.global_vectors.freaction(static_cast<std::int64_t>(i)) =
          ku(static_cast<std::int64_t>(i)) - rhs0(static_cast<std::int64_t>(i));
    t_reactions = seconds_since(t0);
    t0 = clock_type::now();
    if (ierr == 0) kor::kor_write_output(1, 1.0, ierr);
    t_output = seconds_since(t0);
    int ignore = 0;
    kor::csr_free(k, ignore);
    if (ierr != 0) {
      state.SkipWithError("solve, reactions or output failed");
      break;
    }
  }
  state.counters["threads"] = threads;
  state.counters["ndof"] = ndof;
  state.counters["nnz"] = nnz;
  state.counters["cg_iter"] = iter;
  state.counters["read_s"] = t_read;
  state.counters["pattern_s"] = t_pattern;
  state.counters["assembly_s"] = t_assembly;
  state.counters["solve_s"] = t_solve;
  state.counters["reactions_s"] = t_reactions;
  state.counters["output_s"] = t_output;
  state.counters["total_s"] = t_read + t_pattern + t_assembly + t_solve + t_reactions + t_output;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["spmv_GBs"] = spmv;
  state.counters["triad_GBs"] = triad;
  state.counters["spmv_of_triad"] = triad > 0 ? spmv / triad : 0.0;
  int ierr = 0;
  kor::kor_finalize(ierr);
}

void thread_args(benchmark::internal::Benchmark* b) {
  for (int deck : {1, 0})
    for (int threads : {1, omp_get_num_procs()})
      b->Args({threads, deck});
}

} // namespace

BENCHMARK(static_phases)->Apply(thread_args)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
