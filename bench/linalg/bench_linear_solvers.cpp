// Conjugate gradients with Jacobi on a generated elasticity-like SPD system:
// a 7-point stencil on an n x n x n node grid with 3 DOFs per node. Each grid
// edge along axis d is a spring block k (I + 0.5 m m^T), m a unit vector
// tilted off the axis so that the components couple (full 3 x 3 blocks, 21
// entries per row); the nodes of the face z = 0 are tied to ground by unit
// springs. The matrix is SPD with the conditioning of a clamped 3D body.
//
// Reports the solve time, the CG iterations and the matrix size as counters,
// the machine's core count in the context, and a matrix-vector product
// benchmark with its memory traffic.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/kor_control.hpp"
#include "linalg/kor_linear_solver_iterative.hpp"
#include "linalg/kor_sparse_csr.hpp"

namespace {

struct elasticity_system {
  kor::csr_matrix a;
  kor::array1<double> b;
};

void build_system(elasticity_system& s, int n) {
  const int nnode = n * n * n;
  const int ndof = 3 * nnode;
  auto node = [n](int i, int j, int k) { return 1 + i + n * (j + n * k); };
  kor::array1<int> rp(static_cast<std::size_t>(ndof) + 1);
  kor::array1<int> ci;
  ci.vec().reserve(static_cast<std::size_t>(ndof) * 21);
  rp(1) = 1;
  const int offs[7][3] = {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}, {0, 0, 0},
                          {1, 0, 0},  {0, 1, 0},  {0, 0, 1}};
  int row = 0;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
          // Neighbours in increasing node order, three columns each.
          for (const auto& o : offs) {
            const int ii = i + o[0], jj = j + o[1], kk = k + o[2];
            if (ii < 0 || jj < 0 || kk < 0 || ii >= n || jj >= n || kk >= n) continue;
            const int nb = node(ii, jj, kk);
            for (int cc = 0; cc < 3; ++cc)
              ci.vec().push_back(3 * (nb - 1) + cc + 1);
          }
          ++row;
          rp(row + 1) = static_cast<int>(ci.vec().size()) + 1;
        }
  ci.resize(ci.vec().size());
  int ierr = 0;
  kor::csr_create_pattern(s.a, ndof, ndof, rp, ci, ierr);
  if (ierr != 0) std::abort();

  double blocks[3][3][3];
  for (int d = 0; d < 3; ++d) {
    double m[3] = {0, 0, 0};
    m[d] = 1.0;
    m[(d + 1) % 3] = 0.3;
    m[(d + 2) % 3] = -0.2;
    const double len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    for (double& v : m)
      v /= len;
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q < 3; ++q)
        blocks[d][p][q] = (p == q ? 1.0 : 0.0) + 0.5 * m[p] * m[q];
  }
  auto add_block = [&](int na, int nb, double sign, const double(&kb)[3][3]) {
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q < 3; ++q)
        kor::csr_add_value(s.a, 3 * (na - 1) + p + 1, 3 * (nb - 1) + q + 1, sign * kb[p][q], ierr);
  };
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int na = node(i, j, k);
        const int nbs[3] = {i + 1 < n ? node(i + 1, j, k) : 0, j + 1 < n ? node(i, j + 1, k) : 0,
                            k + 1 < n ? node(i, j, k + 1) : 0};
        for (int d = 0; d < 3; ++d) {
          if (nbs[d] == 0) continue;
          add_block(na, na, 1.0, blocks[d]);
          add_block(nbs[d], nbs[d], 1.0, blocks[d]);
          add_block(na, nbs[d], -1.0, blocks[d]);
          add_block(nbs[d], na, -1.0, blocks[d]);
        }
        if (k == 0)
          for (int c = 1; c <= 3; ++c)
            kor::csr_add_value(s.a, 3 * (na - 1) + c, 3 * (na - 1) + c, 1.0, ierr);
      }
  if (ierr != 0) std::abort();
  // A smooth load: gravity-like in z plus a shear in x.
  s.b.allocate(static_cast<std::size_t>(ndof), 0.0);
  for (int q = 1; q <= nnode; ++q) {
    s.b(3 * (q - 1) + 1) = 0.1;
    s.b(3 * (q - 1) + 3) = -1.0;
  }
}

elasticity_system& system_of(int n) {
  static elasticity_system s;
  static int built = 0;
  if (built != n) {
    build_system(s, n);
    built = n;
  }
  return s;
}

void bm_cg_jacobi(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  elasticity_system& s = system_of(n);
  kor::array1<double> x;
  int iter = 0, ierr = 0;
  double res = 0;
  for (auto _ : state) {
    x.allocate(s.b.size(), 0.0);
    kor::linear_cg_solve(s.a, s.b, x, 20000, 1e-8, iter, res, ierr, kor::lprecond_jacobi);
    benchmark::DoNotOptimize(x.data());
    if (ierr != 0) state.SkipWithError("CG did not converge");
  }
  state.counters["equations"] = s.a.nrow;
  state.counters["stored_entries"] = s.a.nnz;
  state.counters["cg_iterations"] = iter;
  state.counters["seconds_per_solve"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["cores"] = std::thread::hardware_concurrency();
}

void bm_matvec(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  elasticity_system& s = system_of(n);
  kor::array1<double> y(s.b.size(), 0.0);
  int ierr = 0;
  for (auto _ : state) {
    kor::csr_matvec(s.a, s.b, y, ierr);
    benchmark::DoNotOptimize(y.data());
  }
  // val + col_ind per entry, row_ptr, x read and y written per row (lower bound).
  const double bytes = 12.0 * s.a.nnz + 4.0 * s.a.nrow + 16.0 * s.a.nrow;
  state.SetBytesProcessed(
      static_cast<std::int64_t>(bytes * static_cast<double>(state.iterations())));
  state.counters["equations"] = s.a.nrow;
  state.counters["cores"] = std::thread::hardware_concurrency();
}

// The same product through the 3 x 3 block pattern that CG uses on solid
// models (one column index per block).
void bm_matvec_blocks(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  elasticity_system& s = system_of(n);
  kor::array1<double> y(s.b.size(), 0.0);
  kor::csr_block3_pattern p;
  if (!kor::csr_block3_build(s.a, p)) {
    state.SkipWithError("matrix is not made of 3 x 3 blocks");
    return;
  }
  for (auto _ : state) {
    kor::csr_block3_multiply(s.a, p, s.a.val.data(), s.b.data(), y.data());
    benchmark::DoNotOptimize(y.data());
  }
  const double bytes = 8.0 * s.a.nnz + 4.0 * s.a.nnz / 9.0 + 16.0 * s.a.nrow;
  state.SetBytesProcessed(
      static_cast<std::int64_t>(bytes * static_cast<double>(state.iterations())));
  state.counters["equations"] = s.a.nrow;
  state.counters["cores"] = std::thread::hardware_concurrency();
}

} // namespace

// 48^3 nodes x 3 DOFs = 331,776 equations (31^3: 89,373, the size of the
// block deck, though with 7 rather than 27 node blocks a row).
BENCHMARK(bm_matvec)->Arg(48)->Arg(31)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bm_matvec_blocks)->Arg(48)->Arg(31)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bm_cg_jacobi)->Arg(48)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
