// The kernel of facet contact on one overlapping pair of 4-node facets: the
// candidate test (spheres, nodes, gap, projected overlap), then the mortar
// integrals and point weights of the 14 points over the overlap, as the force
// law asks for every active pair. The figure is ns per pair.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <thread>
#include <vector>

#include "base/kor_error.hpp"
#include "contact/kor_contact_geometry.hpp"
#include "contact/kor_contact_mortar.hpp"
#include "contact/kor_contact_search.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_contact.hpp"

namespace {

// Facet 1: the unit square in z = 0 (normal +z). Facet 2: a unit square
// turned by 0.3 rad, moved by (0.3, 0.2) and 0.05 below it, facing it
// (normal -z): a four-sided
// overlap of area 0.5832 (a slave corner, a master corner and two edge
// crossings).
kor::contact_facet_set overlapping_pair() {
  kor::contact_facet_set set;
  if (!kor::contact_facet_set_allocate(set, 2, 4)) return set;
  const double sq[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const double c = std::cos(0.3), s = std::sin(0.3);
  for (int f = 1; f <= 2; ++f) {
    set.facet_id(f) = f;
    set.elem_id(f) = f;
    set.face_id(f) = 1;
    set.fnnode(f) = 4;
    set.area(f) = 1.0;
    set.normal(3, f) = f == 1 ? 1.0 : -1.0; // the slave faces the master
    for (int i = 1; i <= 4; ++i) {
      const double u = sq[i - 1][0], v = sq[i - 1][1];
      set.fconn(i, f) = 10 * f + i;
      set.x(3 * i - 2, f) = f == 1 ? u : 0.3 + c * u - s * v;
      set.x(3 * i - 1, f) = f == 1 ? v : 0.2 + s * u + c * v;
      set.x(3 * i, f) = f == 1 ? 0.0 : -0.05;
    }
  }
  kor::contact_facet_set_measure(set);
  return set;
}

bool prepare(benchmark::State& state, const kor::contact_facet_set& set) {
  if (set.nf != 2) {
    state.SkipWithError("facet set allocation failed");
    return false;
  }
  int ierr = 0;
  kor::database_finalize(ierr);
  kor::database_allocate_contact_pair(1, ierr); // slave and master "ALL"
  if (ierr != 0) state.SkipWithError("contact pair allocation failed");
  return ierr == 0;
}

void bm_candidate(benchmark::State& state) {
  const kor::contact_facet_set set = overlapping_pair();
  if (!prepare(state, set)) return;
  double gap = 0, vn = 0, weight = 0;
  bool active = false;
  int ierr = 0;
  for (auto _ : state) {
    kor::contact_pair_candidate(1, set, 2, 1, gap, vn, weight, active, ierr);
    benchmark::DoNotOptimize(weight);
  }
  if (ierr != 0 || !active) state.SkipWithError("the pair is not an active candidate");
  state.counters["overlap"] = weight;
  state.counters["pairs/s"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void bm_candidate_and_mortar(benchmark::State& state) {
  const kor::contact_facet_set set = overlapping_pair();
  if (!prepare(state, set)) return;
  double gap = 0, vn = 0, weight = 0;
  bool active = false;
  int ierr = 0, qcount = 0;
  kor::contact_mortar_weights w;
  std::array<double, kor::contact_max_mortar_qp> qweight{};
  const kor::contact_vector nrm = {0.0, 0.0, 1.0};
  for (auto _ : state) {
    kor::contact_pair_candidate(1, set, 2, 1, gap, vn, weight, active, ierr);
    if (active) {
      kor::contact_mortar_integrate(set, 2, 1, nrm, w, ierr);
      kor::contact_mortar_point_weights(set, 2, 1, nrm, kor::contact_max_mortar_qp, qcount, qweight,
                                        ierr);
    }
    benchmark::DoNotOptimize(w);
    benchmark::DoNotOptimize(qweight);
  }
  if (ierr != 0 || !active) state.SkipWithError("the pair is not an active candidate");
  state.counters["points"] = qcount;
  state.counters["pairs/s"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["hw_threads"] = std::thread::hardware_concurrency();
}

BENCHMARK(bm_candidate)->Unit(benchmark::kNanosecond);
BENCHMARK(bm_candidate_and_mortar)->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();
