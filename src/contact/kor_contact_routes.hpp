// kor_contact_routes: the small-master routes of a contact pair, written once
// for the force and the tangent twins (kor_contact_force, kor_contact_tangent
// name them).
//
// Every slave facet of the pair is served in two passes over the same
// candidates: a weighing pass sums the overlap weights of its active
// candidates, and when that total is above contact_tiny an applying pass
// enforces each active candidate with the slave facet's one area scale. The
// candidates are every facet of the set (all-masters route) or the masters
// listed in the grid cells the slave can reach (grid route). A set of the
// pairs' facets only stands for the model's: the all-masters route counts
// the model's facets outside it as tested and inactive, as they would be. The candidate
// test runs again in the applying pass: the routes keep nothing per slave.
//
// A twin supplies: apply(sf, mf, gap, vn, area_scale, ierr) for an active
// candidate of the applying pass, and, for the weighing pass only,
// record_test(active) per tested candidate, record_tests(count) for count
// inactive ones and record_time(seconds) of the pass (the tangent twin
// records nothing). The first failure ends the route
// and is returned; what was already applied stays.
//
// Given the pair's membership (asked of the surfaces once per pair
// assembly), the candidate tests and the slave loop read it instead of the
// surface tables; the answers are the same.
#pragma once

#include <ctime>
#include <string_view>

#include "base/kor_error.hpp"

#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_search.hpp"
#include "contact/kor_contact_target.hpp"

namespace kor::contact_routes {

inline double processor_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

inline void candidate(int pair, const contact_facet_set& set,
                      const contact_pair_membership* members, int sf, int mf, double& gap,
                      double& vn, double& weight, bool& active, int& ierr) {
  if (members != nullptr)
    contact_pair_candidate(pair, set, *members, sf, mf, gap, vn, weight, active, ierr,
                           contact_gap_need::decision);
  else
    contact_pair_candidate(pair, set, sf, mf, gap, vn, weight, active, ierr);
}

template <class Twin>
void slave_all(Twin& twin, int pair, int sf, const contact_facet_set& set, int& ierr,
               const contact_pair_membership* members = nullptr) {
  double total_weight = 0.0;
  const double time_start = processor_seconds();
  for (int mf = 1; mf <= set.nf; ++mf) {
    double gap = 0.0, vn = 0.0, weight = 0.0;
    bool active = false;
    candidate(pair, set, members, sf, mf, gap, vn, weight, active, ierr);
    if (ierr != 0) {
      twin.record_time(processor_seconds() - time_start);
      return;
    }
    twin.record_test(active);
    if (active) total_weight += weight;
  }
  if (set.boundary_nf > set.nf) twin.record_tests(set.boundary_nf - set.nf);
  twin.record_time(processor_seconds() - time_start);
  ierr = kor_success;
  if (total_weight <= contact_tiny) return;
  const double area_scale = contact_area_scale(set.area(sf), total_weight);
  for (int mf = 1; mf <= set.nf; ++mf) {
    double gap = 0.0, vn = 0.0, weight = 0.0;
    bool active = false;
    candidate(pair, set, members, sf, mf, gap, vn, weight, active, ierr);
    if (ierr != 0) return;
    if (!active) continue;
    twin.apply(sf, mf, gap, vn, area_scale, ierr);
    if (ierr != 0) return;
  }
  ierr = kor_success;
}

// One pass over the cells ix0..ix1 x iy0..iy1 x iz0..iz1 (z outermost).
// Weighing (apply false): records and sums into total_weight; applying:
// enforces the active candidates with area_scale.
template <class Twin>
void grid_pass(Twin& twin, int pair, int sf, const contact_facet_set& set,
               const contact_grid& grid, int ix0, int ix1, int iy0, int iy1, int iz0, int iz1,
               double area_scale, double& total_weight, bool apply, int& ierr,
               const contact_pair_membership* members = nullptr) {
  for (int iz = iz0; iz <= iz1; ++iz)
    for (int iy = iy0; iy <= iy1; ++iy)
      for (int ix = ix0; ix <= ix1; ++ix) {
        const int cell =
            contact_grid_cell(ix, iy, iz, grid.grid_nx, grid.grid_ny, grid.grid_nz);
        for (int mf = grid.grid_head(cell); mf != 0; mf = grid.grid_next(mf)) {
          double gap = 0.0, vn = 0.0, weight = 0.0;
          bool active = false;
          candidate(pair, set, members, sf, mf, gap, vn, weight, active, ierr);
          if (ierr != 0) return;
          if (!apply) twin.record_test(active);
          if (apply && active) {
            twin.apply(sf, mf, gap, vn, area_scale, ierr);
            if (ierr != 0) return;
          } else if (active) {
            total_weight += weight;
          }
        }
      }
  ierr = kor_success;
}

template <class Twin>
void slave_grid(Twin& twin, int pair, int sf, const contact_facet_set& set,
                const contact_grid& grid, int& ierr,
                const contact_pair_membership* members = nullptr) {
  const double reach =
      contact_pair_search_value(pair) + (set.radius(sf) + grid.max_master_radius);
  const contact_vector centre = {set.center(1, sf), set.center(2, sf), set.center(3, sf)};
  int ix0 = 1, ix1 = 1, iy0 = 1, iy1 = 1, iz0 = 1, iz1 = 1;
  contact_grid_range(centre, reach, grid, ix0, ix1, iy0, iy1, iz0, iz1);
  double total_weight = 0.0;
  const double time_start = processor_seconds();
  grid_pass(twin, pair, sf, set, grid, ix0, ix1, iy0, iy1, iz0, iz1, 0.0, total_weight, false,
            ierr, members);
  twin.record_time(processor_seconds() - time_start);
  if (ierr != 0) return;
  if (total_weight <= contact_tiny) return;
  const double area_scale = contact_area_scale(set.area(sf), total_weight);
  grid_pass(twin, pair, sf, set, grid, ix0, ix1, iy0, iy1, iz0, iz1, area_scale, total_weight,
            true, ierr, members);
}

// Every slave facet of pair in ascending order, each through serve(sf, ierr).
template <class Serve>
void slaves(int pair, const contact_facet_set& set, Serve&& serve, int& ierr,
            const contact_pair_membership* members = nullptr) {
  std::string_view slave_target, master_target;
  ierr = kor_success;
  if (!contact_pair_targets(pair, slave_target, master_target)) return;
  for (int sf = 1; sf <= set.nf; ++sf) {
    if (members != nullptr ? members->slave(sf) == 0
                           : !facet_surface_matches(set.elem_id(sf), set.face_id(sf), slave_target))
      continue;
    serve(sf, ierr);
    if (ierr != 0) return;
  }
  ierr = kor_success;
}

} // namespace kor::contact_routes
