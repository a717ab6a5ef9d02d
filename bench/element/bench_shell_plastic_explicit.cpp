// Explicit central-difference steps per second of a free 100 x 100 S4 plate
// (1 mm cells, 1 mm thick steel), elastic against perfectly plastic J2. The
// plate starts stretched to twice its yield strain along x, so that every J2
// point runs the layered route past yield: two through-thickness points per
// integration point, each with its plane-stress iteration. The output
// interval is 0: only the steps are timed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "api/kor_api.hpp"
#include "api/kor_api_explicit.hpp"
#include "api/kor_api_stable_dt.hpp"
#include "base/kor_error.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"

#include "support/bench_explicit_steps.hpp"
#include "support/bench_shell_mesh.hpp"

namespace {

constexpr int plate_n = 100;
constexpr double young = 200000.0;
constexpr double yield = 250.0;

void build_plate(bool plastic, int& ierr) {
  const int n = plate_n;
  const int m = n + 1;
  kor::database_finalize(ierr);
  kor_bench::shell_lattice_model(m, n * n, 1.0, ierr);
  if (ierr != 0) return;
  int e = 0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      auto id = [m](int a, int b) { return kor_bench::shell_lattice_node(m, a, b); };
      kor_bench::shell_set_element(++e, "S4",
                                   {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
    }
  kor::material_table& mt = kor::db.material_table;
  mt.mat_name(1) = "STEEL";
  mt.mat_density(1) = 7.85e-9;
  mt.mat_e(1) = young;
  kor::db.section_table.section_thickness(1) = 1.0;
  if (plastic) {
    kor::db.n_plastic_item = 1;
    mt.mat_plastic_stress.allocate(1, yield);
    mt.mat_plastic_strain.allocate(1, 0.0);
    mt.mat_plastic_model(1) = "J2";
    mt.mat_plastic_start(1) = 1;
    mt.mat_plastic_count(1) = 1;
    mt.mat_yield0(1) = yield;
  }
  kor::database_assign_dofs(ierr);
  if (ierr != 0) return;
  const double stretch = 2.0 * yield / young;
  for (int p = 1; p <= kor::db.nnode; ++p) {
    const int eq = kor::db.dof_table.dof_id(1, p);
    if (eq > 0) kor::db.global_vectors.u(eq) = stretch * kor::db.node_table.coord0(1, p);
  }
}

// model: 0 elastic, 1 J2.
void shell_plate_explicit_steps(benchmark::State& state) {
  const bool plastic = state.range(0) == 1;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / "kor_bench_shell_plate";
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  int ierr = 0;
  kor::kor_initialize(ierr);
  if (ierr == 0) build_plate(plastic, ierr);
  if (ierr == 0) kor::kor_compute_lumped_mass(ierr);
  kor_bench::time_explicit_steps(state, ierr, 1, [plastic](benchmark::State& s) {
    s.SetLabel(std::string(plastic ? "J2" : "elastic") + ", " + std::to_string(kor::db.nelem) +
                 " S4");
    s.counters["steps_per_second"] =
        benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
    s.counters["layer_points"] =
        static_cast<double>(kor::db.shell_layer_point_state.shell_layer_z.size());
  });
}

BENCHMARK(shell_plate_explicit_steps)
    ->ArgName("j2")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
