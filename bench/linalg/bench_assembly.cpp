// Global pattern and element assembly of a block of n x n x n C3D8 bricks
// (n = 46: 311,469 equations). The element matrix is a constant dummy block:
// the figure is the cost of the pattern and of the scatter, not of the kernel.
#include <benchmark/benchmark.h>

#include <thread>

#include "mesh/kor_database.hpp"
#include "mesh/kor_database_lifecycle.hpp"
#include "mesh/kor_database_state.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_sparse_csr.hpp"

#include "support/bench_mesh.hpp"

namespace {

// Times the two stages of global assembly separately: finding the sparsity pattern, and adding
// element matrices into it. Both benchmarks first build the brick mesh in the shared database
// kor::db, because the pattern and the element DOF lists come from its connectivity and equation
// numbers. The assembly benchmark creates its pattern once, outside the timed loop, and then only
// refills values. After the loop each one reads its counters before it frees the matrix and
// finalizes the database.
void build_brick_block(int n, int& ierr) {
  const int m = n + 1;
  kor::database_allocate_mesh(m * m * m, n * n * n, ierr);
  if (ierr != 0) return;
  kor_bench::fill_brick_connectivity(n);
  kor::database_assign_dofs(ierr);
}

void set_common_counters(benchmark::State& state, const kor::csr_matrix& k) {
  state.counters["ndof"] = kor::db.ndof;
  state.counters["elements"] = kor::db.nelem;
  state.counters["nnz"] = k.nnz;
  state.counters["hw_threads"] = std::thread::hardware_concurrency();
}

void bm_build_pattern(benchmark::State& state) {
  int ierr = 0;
  build_brick_block(static_cast<int>(state.range(0)), ierr);
  if (ierr != 0) {
    state.SkipWithError("mesh construction failed");
    return;
  }
  // Lives across iterations, so from the second pass on the pattern is built into a matrix that
  // already holds one.
  kor::csr_matrix k;
  for (auto _ : state) {
    kor::assembly_build_csr_pattern(k, ierr);
    if (ierr != 0) {
      state.SkipWithError("pattern construction failed");
      break;
    }
    benchmark::DoNotOptimize(k.col_ind.data());
  }
  set_common_counters(state, k);
  state.counters["nnz_per_s"] =
      benchmark::Counter(static_cast<double>(k.nnz), benchmark::Counter::kIsIterationInvariantRate);
  kor::csr_free(k, ierr);
  kor::database_finalize(ierr);
}

void bm_assemble_elements(benchmark::State& state) {
  int ierr = 0;
  build_brick_block(static_cast<int>(state.range(0)), ierr);
  kor::csr_matrix k;
  if (ierr == 0) kor::assembly_build_csr_pattern(k, ierr);
  if (ierr != 0) {
    state.SkipWithError("setup failed");
    return;
  }
  kor::array1<int> dofs(kor::max_elem_dof);
  // Sized for the largest element and filled once; n tells how much of it an element uses, 24 x 24
  // for a brick with 3 DOFs on each of 8 nodes.
  kor::array2<double> ke(kor::max_elem_dof, kor::max_elem_dof, 1.0);
  for (auto _ : state) {
    // Without this the values would pile up from pass to pass. The clearing is part of the
    // measured time.
    kor::csr_zero(k, ierr);
    for (int e = 1; e <= kor::db.nelem && ierr == 0; ++e) {
      int n = 0;
      kor::assembly_get_element_dofs(e, dofs, n, ierr);
      if (ierr == 0) kor::assembly_add_element_matrix(k, dofs, n, ke, ierr);
    }
    if (ierr != 0) {
      state.SkipWithError("assembly failed");
      break;
    }
    benchmark::DoNotOptimize(k.val.data());
  }
  set_common_counters(state, k);
  state.counters["elem_per_s"] = benchmark::Counter(static_cast<double>(kor::db.nelem),
                                                    benchmark::Counter::kIsIterationInvariantRate);
  kor::csr_free(k, ierr);
  kor::database_finalize(ierr);
}

// 10 gives 1,000 bricks and 3 x 11^3 = 3,993 equations; 46 gives 97,336 bricks.
BENCHMARK(bm_build_pattern)->Arg(10)->Arg(46)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_assemble_elements)->Arg(10)->Arg(46)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
