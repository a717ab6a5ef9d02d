// Search and force assembly of one contact pair: a non-matching slave plate
// of S4 facets (0.8 n + 1 facets a side over the middle 80 % of the master)
// 0.001 behind a master plate of 4 x 4, 17 x 1, 32 x 32, 64 x 64 or 128 x 128
// unit facets, so every slave facet overlaps its masters by the same depth.
// Seconds per assembly of
//   hierarchy:   a whole force assembly with an empty candidate cache (the
//                first assembly: facet set, tree, both passes);
//   cached:      the next assembly with unchanged geometry (cached lists);
//   all_masters: the all-masters route called directly on the pair's facet
//                set (every slave facet tested against every facet).
// A master plate of 16 facets takes the all-masters route in both
// assemblies. Counters: candidates tested and active pairs of one assembly.
// Args: master case, threads.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "contact/kor_contact.hpp"
#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_search.hpp"
#include "contact/kor_contact_state.hpp"
#include "contact/kor_contact_status.hpp"
#include "coupling/kor_coupling.hpp"
#include "input/kor_inp_reader.hpp"
#include "mesh/kor_contact_candidate_cache.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"

namespace {

struct master_case {
  int nx, ny;
};
constexpr master_case cases[] = {{4, 4}, {17, 1}, {32, 32}, {64, 64}, {128, 128}};

int slave_count(int n) {
  return static_cast<int>(0.8 * n) + 1;
}

void write_plate(std::ostringstream& d, int nx, int ny, double lx, double ly, double x0, double y0,
                 double z, int first, const char* name) {
  auto node = [&](int i, int j) { return first + j * (nx + 1) + i; };
  d << "*NODE\n";
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i)
      d << node(i, j) << ", " << x0 + lx * i / nx << ", " << y0 + ly * j / ny << ", " << z << "\n";
  d << "*ELEMENT, TYPE=S4, ELSET=" << name << "\n";
  int e = first;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i)
      d << e++ << ", " << node(i, j) << ", " << node(i + 1, j) << ", " << node(i + 1, j + 1) << ", "
        << node(i, j + 1) << "\n";
}

// Reads the pair's deck and numbers the equations; false on any failure.
bool set_up(const master_case& c) {
  const double lx = c.nx, ly = c.ny;
  std::ostringstream d;
  d.precision(17);
  write_plate(d, c.nx, c.ny, lx, ly, 0.0, 0.0, 0.0, 1, "MASTER");
  write_plate(d, slave_count(c.nx), slave_count(c.ny), 0.8 * lx, 0.8 * ly, 0.1 * lx, 0.1 * ly,
              -0.001, 1000001, "SLAVE");
  d << "*CONTACT PAIR, SLAVE=SLAVE, MASTER=MASTER, PENALTY=1e6\n";
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / "kor_bench_contact_pairs.inp";
  std::ofstream(path) << d.str();
  int ierr = 0;
  kor::control_set_defaults();
  kor::database_finalize(ierr);
  kor::contact_candidate_cache_reset();
  kor::inp_read_file(path.string(), ierr);
  if (ierr == 0) kor::database_assign_dofs(ierr);
  std::filesystem::remove(path);
  return ierr == 0;
}

void count_search(benchmark::State& state) {
  int facets, masters, candidates, active, nodes;
  kor::contact_get_search_stats(facets, masters, candidates, active, nodes);
  state.counters["masters"] = masters;
  state.counters["candidates"] = candidates;
  state.counters["active"] = active;
  state.counters["bvh_nodes"] = nodes;
}

void assembly(benchmark::State& state, bool cached) {
  const master_case& c = cases[state.range(0)];
  omp_set_num_threads(static_cast<int>(state.range(1)));
  int ierr = 0;
  if (!set_up(c)) {
    state.SkipWithError("model set-up failed");
    return;
  }
  kor::contact_apply_plane_forces(ierr); // fills the cache for the cached figure
  for (auto _ : state) {
    if (!cached) kor::contact_candidate_cache_reset();
    kor::contact_apply_plane_forces(ierr);
    if (ierr != 0) {
      state.SkipWithError("contact assembly failed");
      return;
    }
  }
  count_search(state);
  state.counters["threads"] = static_cast<double>(state.range(1));
}

void hierarchy(benchmark::State& state) {
  assembly(state, false);
}
void cached(benchmark::State& state) {
  assembly(state, true);
}

void all_masters(benchmark::State& state) {
  const master_case& c = cases[state.range(0)];
  omp_set_num_threads(static_cast<int>(state.range(1)));
  int ierr = 0;
  kor::contact_facet_set set;
  kor::contact_pair_membership members;
  if (!set_up(c)) {
    state.SkipWithError("model set-up failed");
    return;
  }
  kor::contact_facet_set_build(set, ierr);
  if (ierr != 0 || !kor::contact_pair_membership_build(1, set, members)) {
    state.SkipWithError("facet set failed");
    return;
  }
  for (auto _ : state) {
    kor::db.global_vectors.fcontact.fill(0.0);
    kor::contact_reset_status();
    kor::contact_vector tangent{};
    kor::apply_pair_force_slaves_all(1, set, tangent, ierr, &members);
    if (ierr != 0) {
      state.SkipWithError("all-masters route failed");
      break;
    }
  }
  count_search(state);
  state.counters["threads"] = static_cast<double>(state.range(1));
  kor::contact_pair_membership_release(members);
  kor::contact_facet_set_release(set);
  kor::cpl_finalize_facets();
}

void case_thread_args(benchmark::internal::Benchmark* b) {
  for (int k = 0; k < static_cast<int>(std::size(cases)); ++k)
    for (int threads : {1, 8})
      b->Args({k, threads});
}

BENCHMARK(hierarchy)->Apply(case_thread_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cached)->Apply(case_thread_args)->Unit(benchmark::kMillisecond)->UseRealTime();
// The all-masters route is serial: one thread is enough.
BENCHMARK(all_masters)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int k = 0; k < static_cast<int>(std::size(cases)); ++k)
        b->Args({k, 1});
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
