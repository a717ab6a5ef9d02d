// Explicit steps of a steel block of 8 x 8 x 4 C3D8 elements resting under
// gravity on a fixed plate of 64 x 64 C3D8 elements: the block's 64 base
// facets are the slaves of one frictional pair whose 4096 master facets (the
// plate's top) take the large-pair route (hierarchy, then cached
// candidates). The same model without the pair is the reference, so the
// difference of the two is the price of contact per step. Args: contact (0
// or 1), threads; items are steps per second of wall time.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "api/kor_api.hpp"
#include "mesh/kor_database_state.hpp"

#include "support/bench_explicit_steps.hpp"

namespace {

constexpr int plate_n = 64; // plate elements a side, 1 mm each, 1 mm thick
constexpr int block_n = 8;  // block elements a side (4 high), over the plate's middle

std::string node_line(int id, double x, double y, double z) {
  return std::to_string(id) + ", " + std::to_string(x) + ", " + std::to_string(y) + ", " +
         std::to_string(z) + "\n";
}

std::string brick_line(int id, const int n[8]) {
  std::string line = std::to_string(id);
  for (int k = 0; k < 8; ++k)
    line += ", " + std::to_string(n[k]);
  return line + "\n";
}

std::string deck(bool contact) {
  std::string d = "*NODE\n";
  const int pm = plate_n + 1;
  const auto plate_node = [pm](int i, int j, int k) { return 1 + i + pm * (j + pm * k); };
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= plate_n; ++j)
      for (int i = 0; i <= plate_n; ++i)
        d += node_line(plate_node(i, j, k), i, j, k - 1.0);
  const int base = 2 * pm * pm, bm = block_n + 1;
  const auto block_node = [base, bm](int i, int j, int k) {
    return base + 1 + i + bm * (j + bm * k);
  };
  const double x0 = 0.5 * (plate_n - block_n) + 0.25; // off the plate's node lines
  for (int k = 0; k <= block_n / 2; ++k)
    for (int j = 0; j <= block_n; ++j)
      for (int i = 0; i <= block_n; ++i)
        d += node_line(block_node(i, j, k), x0 + i, x0 + j, k);
  d += "*ELEMENT, TYPE=C3D8, ELSET=PLATE\n";
  int e = 0;
  for (int j = 0; j < plate_n; ++j)
    for (int i = 0; i < plate_n; ++i) {
      const int n[8] = {plate_node(i, j, 0),     plate_node(i + 1, j, 0),
                        plate_node(i + 1, j + 1, 0), plate_node(i, j + 1, 0),
                        plate_node(i, j, 1),     plate_node(i + 1, j, 1),
                        plate_node(i + 1, j + 1, 1), plate_node(i, j + 1, 1)};
      d += brick_line(++e, n);
    }
  d += "*ELEMENT, TYPE=C3D8, ELSET=BLOCK\n";
  for (int k = 0; k < block_n / 2; ++k)
    for (int j = 0; j < block_n; ++j)
      for (int i = 0; i < block_n; ++i) {
        const int n[8] = {block_node(i, j, k),         block_node(i + 1, j, k),
                          block_node(i + 1, j + 1, k), block_node(i, j + 1, k),
                          block_node(i, j, k + 1),     block_node(i + 1, j, k + 1),
                          block_node(i + 1, j + 1, k + 1), block_node(i, j + 1, k + 1)};
        d += brick_line(++e, n);
      }
  d += "*NSET, NSET=PLATE_NODES, GENERATE\n1, " + std::to_string(base) + ", 1\n";
  d += "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n";
  d += "*SOLID SECTION, ELSET=PLATE, MATERIAL=STEEL\n*SOLID SECTION, ELSET=BLOCK, MATERIAL=STEEL\n";
  if (contact) {
    d += "*SURFACE, NAME=BLOCK_BASE\nBLOCK, S1\n*SURFACE, NAME=PLATE_TOP\nPLATE, S2\n";
    d += "*CONTACT PAIR, PENALTY=1000.0, FRICTION=0.3, DAMPING=0.01\nBLOCK_BASE, PLATE_TOP\n";
  }
  d += "*BOUNDARY\nPLATE_NODES, 1, 3\n*DLOAD\nBLOCK, GRAV, 9810.0, 0.0, 0.0, -1.0\n";
  d += "*DYNAMIC\n1.0e-8, 1.0\n";
  return d;
}

void contact_explicit_steps(benchmark::State& state) {
  const bool contact = state.range(0) == 1;
  const int threads = static_cast<int>(state.range(1));
  omp_set_num_threads(threads);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / "kor_bench_contact_explicit";
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  std::ofstream("block_on_plate.inp") << deck(contact);
  int ierr = 0;
  kor::kor_initialize(ierr);
  if (ierr == 0) kor::kor_read_inp("block_on_plate.inp", ierr);
  if (ierr == 0) kor::kor_build_model(ierr);
  if (ierr == 0) kor::kor_compute_lumped_mass(ierr);
  // The first steps create the point state and bring the block into
  // contact: they stay out of the timing.
  kor_bench::time_explicit_steps(state, ierr, 20, [threads](benchmark::State& s) {
    s.counters["elements"] = kor::db.nelem;
    s.counters["threads"] = threads;
    s.counters["active_points"] = kor::db.contact_totals.contact_active_count;
  });
}

void contact_thread_args(benchmark::internal::Benchmark* b) {
  for (int contact : {0, 1})
    for (int threads : {1, omp_get_num_procs()})
      b->Args({contact, threads});
}

} // namespace

BENCHMARK(contact_explicit_steps)
    ->Apply(contact_thread_args)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

BENCHMARK_MAIN();
