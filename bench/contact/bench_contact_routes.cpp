// The small-master routes of one contact pair, force and tangent, on a plate
// of (n - 1) x (n - 1) slave facets pressed into a plate of n x n masters of
// the same footprint (16, 64, 256 and 1024 masters): every slave against all
// masters, and through the uniform grid. The figure is one pair assembly per
// iteration; "slaves/s" the slave facets it serves per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_search.hpp"
#include "contact/kor_contact_state.hpp"
#include "contact/kor_contact_tangent.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/contact_plates.hpp"
#include "support/csr_pattern.hpp"

namespace {

// The plates, their model, the grid over the masters and, for the tangent,
// a matrix whose pattern holds every node pair closer than two cells of
// either plate.
struct plates {
  kor::contact_facet_set set;
  kor::contact_grid grid;
  kor::csr_matrix kmat;
  int slaves = 0;
  bool ok = false;

  plates(int n, bool with_matrix) {
    std::vector<kor_test::hand_facet> facets;
    kor_test::add_plate(facets, n - 1, 1.0, -0.001, 100000, 0, false);
    kor_test::add_plate(facets, n, 1.0, 0.0, 200000, 10000, true);
    slaves = (n - 1) * (n - 1);
    std::vector<int> slave_elems, master_elems;
    for (int e = 1; e <= slaves; ++e)
      slave_elems.push_back(e);
    for (int e = 1; e <= n * n; ++e)
      master_elems.push_back(10000 + e);
    int ierr = 0;
    kor_test::build_plate_model(facets, slave_elems, master_elems, 1000.0, set, ierr);
    if (ierr != 0) return;
    kor::contact_grid_dimensions(1, set, grid);
    if (!kor::contact_grid_allocate(grid, set.nf)) return;
    kor::contact_grid_fill(1, set, grid);
    ok = !with_matrix || build_matrix(facets, 2.0 * (1.0 / (n - 1) + 1.0 / n));
  }
  ~plates() {
    int ierr = 0;
    kor::csr_free(kmat, ierr);
    kor::contact_facet_set_release(set);
    kor::database_reset_node_index();
    kor::database_finalize(ierr);
  }

  bool build_matrix(const std::vector<kor_test::hand_facet>& facets, double reach) {
    const int nnode = kor::db.nnode;
    std::vector<double> px(static_cast<std::size_t>(nnode) + 1), py(px.size());
    for (const kor_test::hand_facet& f : facets)
      for (std::size_t k = 0; k < f.nodes.size(); ++k) {
        const auto p = static_cast<std::size_t>(kor::database_find_node(f.nodes[k]));
        px[p] = f.x[k][0];
        py[p] = f.x[k][1];
      }
    std::vector<int> ptr{1}, cols;
    for (int p = 1; p <= nnode; ++p) {
      std::vector<int> near;
      for (int q = 1; q <= nnode; ++q)
        if (std::hypot(px[static_cast<std::size_t>(p)] - px[static_cast<std::size_t>(q)],
                       py[static_cast<std::size_t>(p)] - py[static_cast<std::size_t>(q)]) <= reach)
          near.push_back(q);
      for (int c = 1; c <= 3; ++c) {
        for (int q : near)
          for (int d = 1; d <= 3; ++d)
            cols.push_back(3 * (q - 1) + d);
        ptr.push_back(static_cast<int>(cols.size()) + 1);
      }
    }
    int ierr = 0;
    kor_test::csr_from_pattern(kmat, kor::db.ndof, kor::db.ndof, ptr, cols, ierr);
    return ierr == 0;
  }
};

void finish(benchmark::State& state, const plates& p, int ierr) {
  if (ierr != 0) state.SkipWithError("the route failed");
  state.counters["masters"] = static_cast<double>(state.range(0) * state.range(0));
  state.counters["slaves/s"] = benchmark::Counter(static_cast<double>(p.slaves),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

template <bool grid> void bm_force(benchmark::State& state) {
  plates p(static_cast<int>(state.range(0)), false);
  if (!p.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  kor::contact_vector t{};
  int ierr = 0;
  for (auto _ : state) {
    kor::contact_reset_search_stats();
    if (grid)
      kor::apply_pair_force_slaves_grid(1, p.set, p.grid, t, ierr);
    else
      kor::apply_pair_force_slaves_all(1, p.set, t, ierr);
    benchmark::DoNotOptimize(kor::db.global_vectors.fcontact.data());
  }
  finish(state, p, ierr);
}

template <bool grid> void bm_tangent(benchmark::State& state) {
  plates p(static_cast<int>(state.range(0)), true);
  if (!p.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  int ierr = 0;
  for (auto _ : state) {
    if (grid)
      kor::apply_pair_tangent_slaves_grid(p.kmat, 1, p.set, p.grid, 0.0, 0.0, ierr);
    else
      kor::apply_pair_tangent_slaves_all(p.kmat, 1, p.set, 0.0, 0.0, ierr);
    benchmark::DoNotOptimize(p.kmat.val.data());
  }
  finish(state, p, ierr);
}

// 4, 8, 16 and 32 masters a side. At 16 masters the grid has one cell: the
// grid route then visits every master as the all-masters route does.
void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {4, 8, 16, 32})
    b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(bm_force<false>)->Name("force_all_masters")->Apply(sizes);
BENCHMARK(bm_force<true>)->Name("force_grid")->Apply(sizes);
BENCHMARK(bm_tangent<false>)->Name("tangent_all_masters")->Apply(sizes);
BENCHMARK(bm_tangent<true>)->Name("tangent_grid")->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
