#include "contact/kor_contact_search.hpp"

#include <cmath>
#include <limits>
#include <span>

#include "contact/kor_contact_target.hpp"

namespace kor {

namespace {

std::span<const int> facet_nodes(const contact_facet_set& set, int f) {
  return {set.fconn.col(f), static_cast<std::size_t>(set.fnnode(f))};
}

// Where the slave target states a side for facet sf, the master centre must
// lie on it (or in the slave plane); a slave facet without normal then
// faces nothing.
bool slave_side_faces_master(const contact_facet_set& set, int sf, int mf,
                             std::string_view slave_target) {
  const int elem = set.elem_id(sf);
  const int face = set.face_id(sf);
  if (!facet_surface_has_explicit_side(elem, face, slave_target)) return true;
  const double sign = facet_surface_normal_sign(elem, face, slave_target);
  double ns[3], len2 = 0.0;
  for (int d = 0; d < 3; ++d) {
    ns[d] = set.normal(d + 1, sf) * sign;
    len2 += ns[d] * ns[d];
  }
  const double len = std::sqrt(len2);
  if (len <= contact_tiny) return false;
  double along = 0.0;
  for (int d = 0; d < 3; ++d)
    along += (set.center(d + 1, mf) - set.center(d + 1, sf)) * (ns[d] / len);
  return along > -contact_side_tolerance;
}

// Margin addend and least cell size of the grid.
constexpr double grid_tolerance = 1.4916681462400413e-154;

bool is_master(const contact_facet_set& set, int f, std::string_view master_target) {
  return facet_surface_matches(set.elem_id(f), set.face_id(f), master_target);
}

// 1-based cell along one axis, truncated toward zero and held to 1..ncell (a
// value off the grid, or not a number, lands in a border cell).
int contact_grid_axis(double value, double axis_min, double axis_h, int ncell) {
  const double h = axis_h > grid_tolerance ? axis_h : grid_tolerance;
  const double i = std::trunc((value - axis_min) / h) + 1.0;
  if (!(i >= 1.0)) return 1;
  if (i > static_cast<double>(ncell)) return ncell;
  return static_cast<int>(i);
}

} // namespace

void contact_pair_candidate(int pair, const contact_facet_set& set, int sf, int mf, double& gap,
                            double& vn, double& pair_weight, bool& active, int& ierr) {
  active = false;
  gap = 0.0;
  vn = 0.0;
  pair_weight = 0.0;
  ierr = 0;
  if (sf == mf) return;
  std::string_view slave_target, master_target;
  if (!contact_pair_targets(pair, slave_target, master_target)) return;
  if (!facet_surface_matches(set.elem_id(sf), set.face_id(sf), slave_target)) return;
  if (!facet_surface_matches(set.elem_id(mf), set.face_id(mf), master_target)) return;
  if (!contact_spatial_candidate(pair, sf, mf, set.center, set.radius)) return;
  if (facet_nodes_share(facet_nodes(set, sf), facet_nodes(set, mf))) return;
  if (!slave_side_faces_master(set, sf, mf, slave_target)) return;
  pair_contact_gap(pair, set, sf, mf, gap, vn, pair_weight, ierr);
  if (ierr != 0) {
    pair_weight = 0.0;
    return;
  }
  active = gap < 0.0 && pair_weight > contact_tiny;
}

void contact_grid_dimensions(int pair, const contact_facet_set& set, contact_grid& grid) {
  grid.grid_min = {0.0, 0.0, 0.0};
  grid.grid_h = {1.0, 1.0, 1.0};
  grid.grid_nx = grid.grid_ny = grid.grid_nz = 1;
  grid.max_master_radius = 0.0;
  grid.use_grid = false;
  std::string_view slave_target, master_target;
  contact_pair_targets(pair, slave_target, master_target);
  const double big = std::numeric_limits<double>::max();
  contact_vector lo{big, big, big}, hi{-big, -big, -big};
  int count = 0;
  for (int f = 1; f <= set.nf; ++f) {
    if (!is_master(set, f, master_target)) continue;
    ++count;
    for (int d = 0; d < 3; ++d) {
      const double c = set.center(d + 1, f);
      if (c < lo[d]) lo[d] = c;
      if (c > hi[d]) hi[d] = c;
    }
    if (set.radius(f) > grid.max_master_radius) grid.max_master_radius = set.radius(f);
  }
  if (count < contact_grid_min_masters) return;
  int n = static_cast<int>(std::pow(static_cast<double>(count), 0.3333333333333333)) + 1;
  if (n > contact_grid_max_cells) n = contact_grid_max_cells;
  if (n < 2) n = 2;
  const double pad = grid.max_master_radius + contact_pair_search_value(pair) + grid_tolerance;
  for (int d = 0; d < 3; ++d) {
    grid.grid_min[d] = lo[d] - pad;
    const double h = (hi[d] - lo[d] + 2.0 * pad) / n;
    grid.grid_h[d] = h > grid_tolerance ? h : grid_tolerance;
  }
  grid.grid_nx = grid.grid_ny = grid.grid_nz = n;
  grid.use_grid = true;
}

bool contact_grid_allocate(contact_grid& grid, int nf) {
  const std::size_t cells = static_cast<std::size_t>(grid.grid_nx) *
                            static_cast<std::size_t>(grid.grid_ny) *
                            static_cast<std::size_t>(grid.grid_nz);
  return array_obtain([&] {
    grid.grid_head = array1<int>(cells);
    grid.grid_next = array1<int>(static_cast<std::size_t>(nf > 0 ? nf : 0));
  });
}

void contact_grid_fill(int pair, const contact_facet_set& set, contact_grid& grid) {
  for (std::size_t k = 1; k <= grid.grid_head.size(); ++k)
    grid.grid_head(static_cast<std::int64_t>(k)) = 0;
  for (std::size_t k = 1; k <= grid.grid_next.size(); ++k)
    grid.grid_next(static_cast<std::int64_t>(k)) = 0;
  std::string_view slave_target, master_target;
  contact_pair_targets(pair, slave_target, master_target);
  for (int f = 1; f <= set.nf; ++f) {
    if (!is_master(set, f, master_target)) continue;
    const int ix = contact_grid_axis(set.center(1, f), grid.grid_min[0], grid.grid_h[0], grid.grid_nx);
    const int iy = contact_grid_axis(set.center(2, f), grid.grid_min[1], grid.grid_h[1], grid.grid_ny);
    const int iz = contact_grid_axis(set.center(3, f), grid.grid_min[2], grid.grid_h[2], grid.grid_nz);
    const int k = contact_grid_cell(ix, iy, iz, grid.grid_nx, grid.grid_ny, grid.grid_nz);
    grid.grid_next(f) = grid.grid_head(k);
    grid.grid_head(k) = f;
  }
}

void contact_grid_range(const contact_vector& point, double radius_value, const contact_grid& grid,
                        int& ix0, int& ix1, int& iy0, int& iy1, int& iz0, int& iz1) {
  const int n[3] = {grid.grid_nx, grid.grid_ny, grid.grid_nz};
  int* low[3] = {&ix0, &iy0, &iz0};
  int* high[3] = {&ix1, &iy1, &iz1};
  for (int d = 0; d < 3; ++d) {
    *low[d] = contact_grid_axis(point[d] - radius_value, grid.grid_min[d], grid.grid_h[d], n[d]);
    *high[d] = contact_grid_axis(point[d] + radius_value, grid.grid_min[d], grid.grid_h[d], n[d]);
  }
}

int contact_grid_cell(int ix, int iy, int iz, int nx, int ny, int nz) {
  if (nz <= 0) return 1;
  return ix + nx * ((iy - 1) + ny * (iz - 1));
}

} // namespace kor
