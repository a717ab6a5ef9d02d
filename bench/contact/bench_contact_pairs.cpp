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
//   tangent:     a tangent assembly after a force assembly (the cached
//                lists), 64 x 64 and 128 x 128 masters only.
// A master plate of 16 facets takes the all-masters route in both
// assemblies. Counters: candidates tested and active pairs of one assembly.
// Args: master case, threads.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "contact/kor_contact.hpp"
#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_model_facets.hpp"
#include "contact/kor_contact_search.hpp"
#include "contact/kor_contact_state.hpp"
#include "contact/kor_contact_status.hpp"
#include "coupling/kor_coupling.hpp"
#include "input/kor_inp_reader.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_contact_candidate_cache.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/csr_pattern.hpp"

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

// The tangent matrix of the plates: every equation's diagonal and the
// translations of node pairs at most 2 apart along each plate axis, which
// holds every block of overlapping unit facets (the model's own pattern
// would couple every slave with every master node).
bool near_pattern(kor::csr_matrix& kmat) {
  const auto& x = kor::db.node_table.coord0;
  const auto& dof_id = kor::db.dof_table.dof_id;
  const int nnode = kor::db.nnode, ndof = kor::db.ndof;
  constexpr double reach = 2.0;
  std::map<std::pair<long, long>, std::vector<int>> bins;
  const auto bin = [&](int p) {
    return std::pair<long, long>{static_cast<long>(std::floor(x(1, p) / reach)),
                                 static_cast<long>(std::floor(x(2, p) / reach))};
  };
  for (int p = 1; p <= nnode; ++p) bins[bin(p)].push_back(p);
  std::vector<std::vector<int>> rows(static_cast<std::size_t>(ndof) + 1);
  for (int i = 1; i <= ndof; ++i) rows[static_cast<std::size_t>(i)].push_back(i);
  for (int a = 1; a <= nnode; ++a) {
    const auto [bx, by] = bin(a);
    for (long ix = bx - 1; ix <= bx + 1; ++ix)
      for (long iy = by - 1; iy <= by + 1; ++iy) {
        const auto it = bins.find({ix, iy});
        if (it == bins.end()) continue;
        for (int b : it->second) {
          if (std::fabs(x(1, a) - x(1, b)) > reach || std::fabs(x(2, a) - x(2, b)) > reach) continue;
          for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 3; ++j)
              rows[static_cast<std::size_t>(dof_id(i, a))].push_back(dof_id(j, b));
        }
      }
  }
  int ierr = 0;
  kor_test::csr_from_rows(kmat, ndof, rows, ierr);
  return ierr == 0;
}

// Seconds per tangent assembly after a force assembly (the cached lists of
// a large pair), the matrix zeroed first as the solvers do.
void tangent(benchmark::State& state) {
  const master_case& c = cases[state.range(0)];
  omp_set_num_threads(static_cast<int>(state.range(1)));
  int ierr = 0;
  kor::csr_matrix kmat;
  if (!set_up(c) || !near_pattern(kmat)) {
    state.SkipWithError("model set-up failed");
    return;
  }
  kor::contact_apply_plane_forces(ierr);
  for (auto _ : state) {
    kor::csr_zero(kmat, ierr);
    kor::contact_apply_plane_tangent(kmat, 0.0, ierr);
    if (ierr != 0) {
      state.SkipWithError("contact tangent assembly failed");
      return;
    }
  }
  state.counters["nnz"] = kmat.nnz;
  state.counters["threads"] = static_cast<double>(state.range(1));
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

// The tangent next to the force assembly on the two largest plates.
BENCHMARK(tangent)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int k : {3, 4})
        for (int threads : {1, 8}) b->Args({k, threads});
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
