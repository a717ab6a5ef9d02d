// Mohr-Coulomb material point: elastic step, shear return, tangent and the
// sub-stepped update (phi 30 deg, c 10, t 5, E 1000, nu 0.25).
#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>

#include "material/kor_material_mc_driver.hpp"
#include "material/kor_material_mohr_coulomb.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"

namespace {

// Times three Mohr-Coulomb routines on a single material point: the one-step update, the tangent
// and the sub-stepped driver. Each benchmark sets up material 1 in the shared database and loads a
// fixed old stress and strain increment. Results go to separate arrays, so iterations repeat the
// same step instead of advancing a history. The tangent is evaluated at an updated stress and
// state, which is why one untimed update precedes its loop.
constexpr double pi = 3.14159265358979323846;

bool make_material() {
  int ierr = 0;
  kor::database_allocate_model(0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, ierr);
  if (ierr != 0) return false;
  kor::material_table& mt = kor::db.material_table;
  mt.mat_plastic_model(1) = "MOHR_COULOMB";
  mt.mat_e(1) = 1000.0;
  mt.mat_nu(1) = 0.25;
  // Angles are in radians. The dilation angle below is 10 degrees, less than the friction angle,
  // so plastic flow is non-associated.
  mt.mat_mc_phi(1) = pi / 6.0;
  mt.mat_mc_cohesion(1) = 10.0;
  mt.mat_mc_dilation(1) = pi / 18.0;
  mt.mat_mc_tension(1) = 5.0;
  return true;
}

// Old stress and strain increment: elastic (0), shear (1) or mixed (2).
void load_case(int which, double* stress, double* deps) {
  const double s[3][6] = {{-20, -20, -20, 1, 0, 0}, {-5, -5, -5, 0, 0, 0}, {1, 0.5, -0.5, 0, 0, 0}};
  // With lambda = 400 and 2G = 800, case 1 has trial normal stresses of -113, -17 and -25. Even
  // without shear, (113 - 17) / 2 - 0.5 (113 + 17) / 2 = 15.5 exceeds c cos(phi) = 8.66, so it
  // yields. In case 2 they are 15.4, 10.1 and 7.5, all above the tension limit of 5.
  const double e[3][6] = {{-1e-3, 2e-4, 1e-4, 3e-4, 0, 0},
                          {-0.1, 0.02, 0.01, 0.03, -0.01, 0.02},
                          {0.01, 0.004, 0.002, 0.003, 0.001, 0.002}};
  for (int i = 0; i < 6; ++i) {
    stress[i] = s[which][i];
    deps[i] = e[which][i];
  }
}

void bm_single_step(benchmark::State& state) {
  if (!make_material()) {
    state.SkipWithError("allocation failed");
    return;
  }
  double stress[6], deps[6], out[6], st_old[32] = {}, st[32];
  load_case(static_cast<int>(state.range(0)), stress, deps);
  int ierr = 0;
  for (auto _ : state) {
    kor::material_mc_update_dt(1, 1.0, deps, st_old, stress, out, st, ierr);
    benchmark::DoNotOptimize(out);
  }
  // Taken from the last iteration, which stands for the others because their inputs are the same.
  state.counters["branch"] = st[10];
  state.counters["hw_threads"] = std::thread::hardware_concurrency();
  state.counters["updates_per_s"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
  kor::database_finalize(ierr);
}

void bm_tangent(benchmark::State& state) {
  if (!make_material()) {
    state.SkipWithError("allocation failed");
    return;
  }
  double stress[6], deps[6], out[6], st_old[32] = {}, st[32], dmat[36];
  load_case(1, stress, deps);
  int ierr = 0;
  kor::material_mc_update_dt(1, 1.0, deps, st_old, stress, out, st, ierr);
  for (auto _ : state) {
    kor::material_mc_tangent(1, out, st, dmat, ierr);
    benchmark::DoNotOptimize(dmat);
  }
  kor::database_finalize(ierr);
}

void bm_driver(benchmark::State& state) {
  if (!make_material()) {
    state.SkipWithError("allocation failed");
    return;
  }
  double stress[6], deps[6], out[6], st_old[32] = {}, st[32];
  // The same case as bm_single_step/1, so the two times can be compared directly.
  load_case(1, stress, deps);
  kor::mc_driver_options options;
  kor::mc_driver_options_init(options);
  kor::mc_driver_diag diag;
  int ierr = 0;
  for (auto _ : state) {
    // The strain increment comes before the time step here, the reverse of material_mc_update_dt.
    kor::mc_driver_update(1, deps, 1.0, st_old, stress, options, out, st, diag, ierr);
    benchmark::DoNotOptimize(out);
  }
  state.counters["substeps"] = diag.substeps;
  kor::database_finalize(ierr);
}

BENCHMARK(bm_single_step)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(bm_tangent);
BENCHMARK(bm_driver);

} // namespace

BENCHMARK_MAIN();
