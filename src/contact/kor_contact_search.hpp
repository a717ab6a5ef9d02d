// kor_contact_search: the candidate test of one slave and one master facet of
// a contact pair, the question every search route ends in.
//
// The tests run cheapest first, so that a rejected pair costs no normal or
// overlap: the facets differ, lie on the pair's slave and master targets,
// their bounding spheres (grown by the search distance) touch, they share no
// node (facets of one body meeting at a node or edge never pair), and, where
// the slave surface item states a side ("SPOS", "SNEG"), the master centre
// lies on that side of the slave facet or in its plane. Only then are the gap
// and the overlap weight measured (pair_contact_gap). Reads the set and the
// database only; safe in the parallel loops over slave facets.
//
// The uniform grid is the broad phase of the grid route over a large master
// surface: n x n x n equal boxes over the master centres, grown on every side
// by the largest master radius and the search distance, with n from the cube
// root of the master count. Each master facet sits in the list of the one
// cell of its centre; the lists are threaded through the facet numbers
// (head per cell, next per facet), so filling allocates nothing per cell.
// A grid belongs to one pair assembly and its thread.
#pragma once

#include <array>

#include "contact/kor_contact_geometry.hpp"

namespace kor {

// Side tolerance of the slave-side test: the square root of contact_tiny.
inline constexpr double contact_side_tolerance = 1.4916681462400413e-154;

// gap, vn and pair_weight of slave sf on master mf of contact pair `pair`,
// active when gap < 0 and pair_weight > contact_tiny. A rejected pair, also a
// pair number outside the pair table: inactive, all 0, ierr 0. Failures of
// the gap (5000) pass up with active false and pair_weight 0.
void contact_pair_candidate(int pair, const contact_facet_set& set, int sf, int mf, double& gap,
                            double& vn, double& pair_weight, bool& active, int& ierr);

// ---- Uniform grid -------------------------------------------------------------------

// A master surface of fewer facets is served without a grid.
inline constexpr int contact_grid_min_masters = 17;
inline constexpr int contact_grid_max_cells = 32; // per axis

struct contact_grid {
  contact_vector grid_min{};                  // origin corner
  contact_vector grid_h{1.0, 1.0, 1.0};       // cell edge lengths
  int grid_nx = 1, grid_ny = 1, grid_nz = 1;  // cells per axis, all equal
  double max_master_radius = 0.0;
  bool use_grid = false;
  array1<int> grid_head; // (nx ny nz) first facet of each cell, 0 = empty
  array1<int> grid_next; // (nf) next facet of the same cell, 0 = end
};

// Geometry of the grid over the master facets of pair in set, or use_grid
// false (origin 0, cells of 1, one cell per axis) for fewer than 17 masters;
// max_master_radius is measured either way. The cell lists are not touched.
void contact_grid_dimensions(int pair, const contact_facet_set& set, contact_grid& grid);
// Sizes the cell lists for the dimensions and set.nf; false when the storage
// cannot be had.
bool contact_grid_allocate(contact_grid& grid, int nf);
// Threads every master facet of pair into the list of its centre's cell, in
// ascending facet order (a list runs from its highest facet down); all other
// links 0.
void contact_grid_fill(int pair, const contact_facet_set& set, contact_grid& grid);
// Cell index ranges covering the box of the sphere (point, radius_value);
// a sphere outside the grid gets the border cells on that side.
void contact_grid_range(const contact_vector& point, double radius_value, const contact_grid& grid,
                        int& ix0, int& ix1, int& iy0, int& iy1, int& iz0, int& iz1);
// ix + nx ((iy - 1) + ny (iz - 1)); 1 for nz <= 0.
int contact_grid_cell(int ix, int iy, int iz, int nx, int ny, int nz);

} // namespace kor
