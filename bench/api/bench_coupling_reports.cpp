// The two coupling reports after a partner's batch of 100000 nodal loads,
// each from a source of its own (the per-source surface report's worst
// case), on a block of about 125,000 nodes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "api/kor_api.hpp"
#include "api/kor_api_coupling.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"

#include "support/bench_mesh.hpp"

namespace {

// Set-up runs under a chain of ierr tests, so the first failure suppresses the later calls and
// ends in SkipWithError. Building the block and applying the loads come before the state loop and
// are not timed; just the report writing is.
void bm_coupling_reports(benchmark::State& state) {
  int ierr = 0;
  kor::kor_initialize(ierr);
  kor_bench::allocate_brick_block(49, ierr); // 50^3 nodes
  if (ierr == 0) kor::database_assign_dofs(ierr);
  if (ierr == 0) kor::coupling_index_nodes(ierr);
  const int nload = 100000;
  std::vector<int> nodes(nload), sources(nload), modes(nload, 0), flags(nload, 1);
  std::vector<double> forces(3 * nload, 1.0);
  for (int l = 0; l < nload; ++l) {
    // The row is turned into an external id for the API call. 7919 shares no factor with the
    // 125000 nodes, so the 100000 loads land on distinct nodes: load 1 takes row 7920, load 16
    // wraps (126704 % 125000) to row 1705.
    nodes[static_cast<std::size_t>(l)] =
        kor::db.node_table.node_id_ext(1 + (l * 7919) % kor::db.nnode);
    sources[static_cast<std::size_t>(l)] = l;
  }
  if (ierr == 0) kor::kor_clear_coupling_loads(ierr);
  if (ierr == 0)
    kor::kor_apply_coupling_nodal_forces(nload, nodes, forces, sources, modes, flags, ierr);
  if (ierr != 0) {
    state.SkipWithError("model or load set-up failed");
    return;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string loads = (dir / "korvane_bench_load_report.csv").string();
  const std::string surface = (dir / "korvane_bench_surface_report.csv").string();
  for (auto _ : state) {
    kor::kor_write_cpl_reports(loads, surface, ierr);
    // Leaves ierr set for the test after the loop, which reports the failure.
    if (ierr != 0) break;
  }
  if (ierr != 0) state.SkipWithError("report write failed");
  std::filesystem::remove(loads);
  std::filesystem::remove(surface);
  state.counters["loads"] = nload;
  kor::kor_finalize(ierr);
}

BENCHMARK(bm_coupling_reports)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
