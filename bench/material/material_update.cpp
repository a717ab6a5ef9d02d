// Material-point updates per second: elastic, J2 with a tabulated curve (every
// call plastic) and J2 with Johnson-Cook rate and thermal terms, over a batch
// of points laid out as the integration-point state columns.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "material/kor_material_j2.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"

namespace {

// Measures how fast one constitutive routine advances a batch of points, with the material number
// as the benchmark argument. The three materials are written to the shared database first, since
// the update receives only that number. Stress and state persist between passes, so each pass
// continues the loading history of the one before.
constexpr int npoint = 4096;

void build_materials(int& ierr) {
  kor::database_allocate_model(0, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, ierr);
  if (ierr != 0) return;
  auto& t = kor::db.material_table;
  for (int m = 1; m <= 3; ++m) {
    t.mat_e(m) = 200000.0;
    t.mat_nu(m) = 0.3;
  }
  t.mat_plastic_model(2) = "J2";
  // Material 2 owns curve rows 1 to 3, counted from 1; its first row sets yield at 250.
  t.mat_plastic_start(2) = 1;
  t.mat_plastic_count(2) = 3;
  const double eps[3] = {0.0, 0.05, 1.0}, sig[3] = {250.0, 300.0, 500.0};
  for (int k = 1; k <= 3; ++k) {
    t.mat_plastic_strain(k) = eps[k - 1];
    t.mat_plastic_stress(k) = sig[k - 1];
  }
  t.mat_plastic_model(3) = "J2_JC";
  t.mat_rate_model(3) = "JOHNSON_COOK";
  t.mat_temp_model(3) = "JOHNSON_COOK";
  t.mat_jc_a(3) = 250.0;
  t.mat_jc_b(3) = 400.0;
  t.mat_jc_n(3) = 0.3;
  t.mat_jc_c(3) = 0.02;
  t.mat_jc_m(3) = 1.0;
  t.mat_jc_tmelt(3) = 1700.0;
}

void bm_material_update(benchmark::State& state) {
  const int mat = static_cast<int>(state.range(0));
  int ierr = 0;
  build_materials(ierr);
  if (ierr != 0) {
    state.SkipWithError("allocation failed");
    return;
  }
  std::vector<double> stress(6 * npoint, 0.0), statev(32 * npoint, 0.0);
  // From zero stress the normal components alone give a trial von Mises stress of 2G (2e-3 + 6e-4)
  // = 153,846 x 2.6e-3 = 400, so the tabulated material is past 250 on its first call.
  const double deps[6] = {2e-3, -6e-4, -6e-4, 1e-3, 0.0, 5e-4};
  const double spin[3] = {1e-4, 0.0, -1e-4};
  for (auto _ : state) {
    for (int p = 0; p < npoint; ++p) {
      double* s = &stress[6 * p];
      double* q = &statev[32 * p];
      // Old and new stress share one pointer, as do old and new state: the update works in place
      // on 6 and 32 values per point.
      kor::material_update_small_strain_dt(mat, 1e-3, deps, q, s, s, q, ierr, spin);
    }
    benchmark::DoNotOptimize(stress.data());
  }
  if (ierr != 0) state.SkipWithError("update failed");
  state.counters["hw_threads"] = std::thread::hardware_concurrency();
  state.counters["points_per_s"] =
      benchmark::Counter(npoint, benchmark::Counter::kIsIterationInvariantRate);
  kor::database_finalize(ierr);
}

// 1 elastic, 2 tabulated J2, 3 Johnson-Cook J2.
BENCHMARK(bm_material_update)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
