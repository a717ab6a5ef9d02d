// One output point of a run (history, lifecycle and per-step CSV tables, the
// VTU step file and the PVD series index) on a 16 x 1 x 1 block of bricks
// (68 nodes), after 2,000 and after 8,000 earlier output points of the same
// run. The cost of a point must not grow with the points before it: the
// times (one output point each) of the two should agree within a few
// percent, measured side by side in one run. The per-step files of the earlier points are
// removed as they are written, so that both see a directory of the same size.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "api/kor_api.hpp"
#include "base/kor_control.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"
#include "output/kor_output_csv.hpp"
#include "output/kor_output_vtk.hpp"

#include "support/bench_mesh.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int block_nx = 16;

void build_strip(int& ierr) {
  const int nnode = (block_nx + 1) * 2 * 2;
  kor::database_finalize(ierr);
  kor::database_allocate_model(nnode, block_nx, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, ierr);
  if (ierr != 0) return;
  kor_bench::fill_steel_brick_block(block_nx, 1, 1);
  kor::database_assign_dofs(ierr);
  if (ierr != 0) return;
  // A moving state, so that the tables carry numbers of every kind.
  auto& gv = kor::db.global_vectors;
  for (int k = 1; k <= kor::db.ndof; ++k) {
    gv.u(k) = 1e-3 * k;
    gv.v(k) = -0.5 * k;
    gv.a(k) = 3.0e4 / k;
  }
}

void remove_step_files(int step) {
  std::error_code ec;
  for (const char* prefix : {"nodes", "reactions", "elements"})
    fs::remove(kor::output_csv_step_filename(prefix, step), ec);
  fs::remove(kor::output_csv_build_path("result_" + kor::output_step_digits(step) + ".vtu"), ec);
}

void output_point_after(benchmark::State& state) {
  const int before = static_cast<int>(state.range(0));
  const fs::path dir = fs::temp_directory_path() / ("kor_bench_output_" + std::to_string(before));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  fs::current_path(dir);
  int ierr = 0;
  kor::kor_initialize(ierr);
  // A fresh run into the directory, as reading a deck starts one.
  kor::output_csv_reset();
  kor::output_vtu_reset();
  if (ierr == 0) build_strip(ierr);
  if (ierr == 0) kor::kor_compute_lumped_mass(ierr);
  for (int step = 0; ierr == 0 && step < before; ++step) {
    kor::kor_write_output(step, 1e-6 * step, ierr);
    remove_step_files(step);
  }
  if (ierr != 0) {
    state.SkipWithError("setting up the earlier output points failed");
    return;
  }
  int step = before;
  for (auto _ : state) {
    kor::kor_write_output(step, 1e-6 * step, ierr);
    if (ierr != 0) {
      state.SkipWithError("output point failed");
      break;
    }
    ++step;
  }
  state.counters["earlier_points"] = before;
  state.counters["nodes"] = kor::db.nnode;
  kor::kor_finalize(ierr);
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir, ec);
}

} // namespace

BENCHMARK(output_point_after)
    ->Arg(2000)
    ->Arg(8000)
    ->Iterations(400)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
