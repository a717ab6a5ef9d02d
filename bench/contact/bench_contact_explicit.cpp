// Explicit steps of a steel block of C3D8 elements resting under gravity on
// a fixed plate of one layer of C3D8 elements: the block's base facets are
// the slaves of one frictional pair whose master facets (the plate's top)
// take the large-pair route (hierarchy, then cached candidates). Two models:
// an 8 x 8 x 4 block on a 64 x 64 plate (4096 master facets) and an
// 8 x 8 x 8 block on a 128 x 128 plate (16384 master facets, the larger
// first so that its memory is measured before any other contact run). The
// same model without the pair is the reference, so the difference of the
// two is the price of contact per step. Args: model (0 the 64 plate, 1 the
// 128 plate), contact (0 or 1), threads; items are steps per second of wall
// time. A contact run also reports contact_bytes_per_master: the heap in use
// after its timed steps less that of the same model without the pair after
// as many steps, per master facet.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <omp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "api/kor_api.hpp"
#include "mesh/kor_database_state.hpp"

#include "support/bench_explicit_steps.hpp"
#include "support/bench_threads.hpp"

namespace {

struct plate_model {
  int plate_n; // plate elements a side, 1 mm each, 1 mm thick
  int block_n; // block elements a side, over the plate's middle
  int block_h; // block elements high
};
constexpr plate_model models[2] = {{64, 8, 4}, {128, 8, 8}};
constexpr int warm_up = 20;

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

std::string deck(const plate_model& m, bool contact) {
  std::string d = "*NODE\n";
  const int pm = m.plate_n + 1;
  const auto plate_node = [pm](int i, int j, int k) { return 1 + i + pm * (j + pm * k); };
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= m.plate_n; ++j)
      for (int i = 0; i <= m.plate_n; ++i)
        d += node_line(plate_node(i, j, k), i, j, k - 1.0);
  const int base = 2 * pm * pm, bm = m.block_n + 1;
  const auto block_node = [base, bm](int i, int j, int k) {
    return base + 1 + i + bm * (j + bm * k);
  };
  const double x0 = 0.5 * (m.plate_n - m.block_n) + 0.25; // off the plate's node lines
  for (int k = 0; k <= m.block_h; ++k)
    for (int j = 0; j <= m.block_n; ++j)
      for (int i = 0; i <= m.block_n; ++i)
        d += node_line(block_node(i, j, k), x0 + i, x0 + j, k);
  d += "*ELEMENT, TYPE=C3D8, ELSET=PLATE\n";
  int e = 0;
  for (int j = 0; j < m.plate_n; ++j)
    for (int i = 0; i < m.plate_n; ++i) {
      const int n[8] = {plate_node(i, j, 0),     plate_node(i + 1, j, 0),
                        plate_node(i + 1, j + 1, 0), plate_node(i, j + 1, 0),
                        plate_node(i, j, 1),     plate_node(i + 1, j, 1),
                        plate_node(i + 1, j + 1, 1), plate_node(i, j + 1, 1)};
      d += brick_line(++e, n);
    }
  d += "*ELEMENT, TYPE=C3D8, ELSET=BLOCK\n";
  for (int k = 0; k < m.block_h; ++k)
    for (int j = 0; j < m.block_n; ++j)
      for (int i = 0; i < m.block_n; ++i) {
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

double heap_in_use() {
  malloc_trim(0);
  const struct mallinfo2 mi = mallinfo2();
  return static_cast<double>(mi.uordblks + mi.hblkhd);
}

// Reads and builds the deck of model (with or without the pair) in the
// benchmark's own folder; the status of the set-up.
int set_up(const plate_model& m, bool contact) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / "kor_bench_contact_explicit";
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  std::ofstream("block_on_plate.inp") << deck(m, contact);
  int ierr = 0;
  kor::kor_initialize(ierr);
  if (ierr == 0) kor::kor_read_inp("block_on_plate.inp", ierr);
  if (ierr == 0) kor::kor_build_model(ierr);
  if (ierr == 0) kor::kor_compute_lumped_mass(ierr);
  return ierr;
}

// Heap in use of each model without the pair after the warm-up steps and
// one more, measured once (by its reference run, or else first thing in its
// contact run).
std::map<int, double>& reference_heap() {
  static std::map<int, double> heap;
  return heap;
}

double reference_heap_of(int model) {
  auto& heap = reference_heap();
  if (const auto it = heap.find(model); it != heap.end()) return it->second;
  int ierr = set_up(models[model], false);
  double dt = 0.0;
  if (ierr == 0) kor::kor_estimate_stable_dt(dt, ierr);
  for (int step = 0; step <= warm_up && ierr == 0; ++step)
    kor::kor_advance_explicit(dt, ierr);
  const double bytes = heap_in_use();
  kor::kor_finalize(ierr);
  return heap[model] = bytes;
}

void contact_explicit_steps(benchmark::State& state) {
  const int model = static_cast<int>(state.range(0));
  const bool contact = state.range(1) == 1;
  const int threads = static_cast<int>(state.range(2));
  omp_set_num_threads(threads);
  const double reference = contact ? reference_heap_of(model) : 0.0;
  const int ierr = set_up(models[model], contact);
  // The first steps create the point state and bring the block into
  // contact: they stay out of the timing.
  kor_bench::time_explicit_steps(state, ierr, warm_up, [&](benchmark::State& s) {
    s.counters["elements"] = kor::db.nelem;
    s.counters["threads"] = threads;
    s.counters["active_points"] = kor::db.contact_totals.contact_active_count;
    const double heap = heap_in_use();
    if (!contact) {
      reference_heap().try_emplace(model, heap);
      return;
    }
    const double masters = static_cast<double>(models[model].plate_n) * models[model].plate_n;
    s.counters["contact_bytes_per_master"] = (heap - reference) / masters;
  });
}

void contact_thread_args(benchmark::internal::Benchmark* b) {
  for (int model : {1, 0})
    for (int contact : {0, 1})
      for (int threads : kor_bench::contact_thread_counts())
        b->Args({model, contact, threads});
}

} // namespace

BENCHMARK(contact_explicit_steps)
    ->Apply(contact_thread_args)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

BENCHMARK_MAIN();
