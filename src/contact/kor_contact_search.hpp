// kor_contact_search: the candidate test of one slave and one master facet of
// a contact pair, the question every search route ends in.
//
// The tests run cheapest first, so that a rejected pair costs no normal or
// overlap: the facets differ, lie on the pair's slave and master targets,
// their bounding spheres (grown by the search distance) touch, they share no
// node (facets of one body meeting at a node or edge never pair), and their
// facing normals oppose (a stated side "SPOS", "SNEG" fixes a facet's facing
// normal; a shell master named without one faces the side its slave was
// kept on). Only then are the gap and the overlap weight measured
// (pair_contact_gap), which hold through penetration up to the depth limit.
// Reads the set and the database, and writes only the kept sides (under
// their lock); safe in the parallel loops over slave facets.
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
#include <span>

#include "contact/kor_contact_geometry.hpp"

namespace kor {

// Facets face each other when n_s . n_m < -contact_facing_cosine: their
// outward normals more than 91 degrees apart (cos 89 degrees).
inline constexpr double contact_facing_cosine = 0.017452406437283512;

// gap, vn and pair_weight of slave sf on master mf of contact pair `pair`,
// active when gap < 0 and pair_weight > contact_tiny. Only facets that face
// each other are candidates: their outward normals (by the side a target
// states, a shell facet named without one facing both ways) must oppose in
// the current geometry (contact_facing_cosine), so an element-set target never meets the far side
// of the master body. A rejected pair, also a
// pair number outside the pair table: inactive, all 0, ierr 0. Failures of
// the gap (5000) pass up with active false and pair_weight 0.
void contact_pair_candidate(int pair, const contact_facet_set& set, int sf, int mf, double& gap,
                            double& vn, double& pair_weight, bool& active, int& ierr);

// What the pair's targets say of every facet of the set, asked of the
// surface tables once per pair assembly so that the search loops scan no
// surface: on the slave or master target, the side a slave surface item
// states (0 none, +1 "SPOS" or no label, -1 "SNEG") and the orientation of
// the master normal (-1 where the master item names "SNEG").
struct contact_pair_membership {
  array1<unsigned char> slave;  // (nf) 1 on the slave target
  array1<unsigned char> master; // (nf) 1 on the master target
  array1<signed char> slave_side;
  array1<signed char> master_sign;
  // (nf) sign that turns the facet normal outward for the slave (master)
  // target, 0 for a shell facet named without a side: it faces both ways.
  array1<signed char> slave_facing;
  array1<signed char> master_facing;
  // The reach the candidate cache keeps its lists for: the search distance,
  // or without one half the smallest radius of the pair's facets, by which
  // the hierarchy's stored lists reach beyond the touching ones so that the
  // facets may move a quarter of it before the lists are redone.
  double cache_reach = 0.0;
};

// Fills members for the set; false (members released) when the storage
// cannot be had. A pair outside the pair table gives no slave or master.
bool contact_pair_membership_build(int pair, const contact_facet_set& set,
                                   contact_pair_membership& members);
void contact_pair_membership_release(contact_pair_membership& members);

// The candidate test with the membership of the pair assembly: the same
// answer as the form above, without asking the surface tables. The routes
// ask it for a decision (contact_gap_need): their active lists keep the gap
// that decided, which the force and the tangent laws do not read, and may
// keep the pair's clipped overlap for its preparation (kept, as
// pair_contact_gap's), and may give the slave's mean node velocity
// (slave_velocity, as pair_contact_gap's).
void contact_pair_candidate(int pair, const contact_facet_set& set,
                            const contact_pair_membership& members, int sf, int mf, double& gap,
                            double& vn, double& pair_weight, bool& active, int& ierr,
                            contact_gap_need need = contact_gap_need::value,
                            contact_overlap_kept* kept = nullptr,
                            const contact_vector* slave_velocity = nullptr);

// ---- Sides of shell masters named without a side ------------------------------------
//
// Such a facet faces both ways; each facet pair measures its gap on the side
// of the master's plane where its slave centre lay when the pair was first
// found, and keeps it while the pair is found in every force assembly (a
// pair missed by one is new again, taking the side the slave is on then), so
// that a body behind the shell rests there and one pushed into it is held.

// +1 or -1: the side kept for slave sf on master mf, taken now for a new pair.
int contact_kept_master_side(int pair, const contact_facet_set& set, int sf, int mf);
// A force assembly begins: pairs not found in it or the last one are new.
void contact_kept_sides_next_assembly();
// Forgets every kept side (a new model's storage does so too).
void contact_kept_sides_reset();
// The orientation of master mf's normal for slave sf: -1 where the master
// target names the facet "SNEG", the kept side for a shell facet named
// without a side, else +1.
int contact_pair_master_sign(int pair, const contact_facet_set& set, int sf, int mf);
int contact_pair_master_sign(int pair, const contact_facet_set& set,
                             const contact_pair_membership& members, int sf, int mf);

// ---- Bounding-volume hierarchy over the master facets of one pair ------------------
//
// Built for one pair assembly over the pair's master facets and read by any
// number of threads afterwards. Node ids are handed out in depth-first
// pre-order (a node before its children, the left subtree before the right);
// every node owns the run item(start(n)) .. item(start(n) + count(n) - 1),
// its left child the first half of it (one more on an odd count), and is a
// leaf exactly when it holds at most 4 facets. A node's box is the smallest
// axis-aligned box holding the bounding spheres of its facets; the search
// distance widens only the query box.

// Entries of the traversal stack. A split halves its range, so a tree over
// any 32-bit facet count is far shallower than this.
inline constexpr int contact_max_stack = 128;
// Leaf size: a node of at most this many facets is not split.
inline constexpr int contact_bvh_leaf_size = 4;

struct contact_bvh {
  int nodes = 0;           // nodes built, 1 = root; 0 without master facets
  array1<int> item;        // (nmaster) master facets, permuted into tree order
  array1<int> left;        // (2 nmaster) left child, 0 for a leaf
  array1<int> right;       // (2 nmaster) right child, 0 for a leaf
  array1<int> start;       // (2 nmaster) first position in item
  array1<int> count;       // (2 nmaster) facets of the node
  array2<double> box_min;  // (3, 2 nmaster) lower corner
  array2<double> box_max;  // (3, 2 nmaster) upper corner

  bool leaf(int n) const { return left(n) == 0 && right(n) == 0; }
};

// Number of facets of the set on the pair's master target.
int contact_master_count(int pair, const contact_facet_set& set);
int contact_master_count(const contact_pair_membership& members);

// Obtains the tree arrays for nmaster master facets (item nmaster entries,
// the node arrays 2 nmaster), zero-filled; false, with the tree released,
// when the storage cannot be had (the caller reports it).
bool contact_bvh_allocate(contact_bvh& tree, int nmaster);
void contact_bvh_release(contact_bvh& tree);

// Builds the tree over the pair's master facets into the allocated arrays:
// item starts in ascending facet order, every node range is sorted stably
// along the longest extent of its box (ties to the lower axis) and split at
// its middle. Cannot fail; ierr = 0.
void contact_bvh_build(const contact_facet_set& set, const contact_pair_membership& members,
                       contact_bvh& tree, int& ierr);

// Reorders item(first..last) by ascending center(axis, item), stable.
void contact_bvh_sort_range(int first, int last, int axis, const array2<double>& center,
                            array1<int>& item);

// The boxes overlap; boxes that only touch do too.
bool contact_aabb_overlap(const double* qmin, const double* qmax, const double* bmin,
                          const double* bmax);

// Query box of slave sf: its centre -/+ (radius + the pair's search distance
// + extra).
void contact_bvh_query_box(int pair, const contact_facet_set& set, int sf, double* qmin,
                           double* qmax, double extra = 0.0);

// Per-slave list of active candidates (master, gap, normal velocity) that a
// route keeps between its weighing and applying passes. The limit is the
// smallest of capacity and the lengths of the three spans; an entry beyond
// it sets overflow and is dropped.
struct contact_active_list {
  int capacity = 0;
  std::span<int> master;
  std::span<double> gap;
  std::span<double> vn;
  int count = 0;
  bool overflow = false;
};

// Per-slave list of every master that reached the candidate test, for the
// candidate cache.
struct contact_broad_list {
  int capacity = 0;
  std::span<int> master;
  int count = 0;
  bool overflow = false;
};

// Empties the list and sets its limit.
void contact_list_open(contact_active_list& list);
void contact_list_open(contact_broad_list& list);
// Appends one entry, or sets overflow when the list is full.
void contact_list_append(contact_active_list& list, int mf, double gap, double vn);
void contact_list_append(contact_broad_list& list, int mf);

// The traversal for slave sf: depth-first from the root with a stack of
// contact_max_stack nodes (a child finding it full is dropped), right subtree
// before left; visit(mf) for the masters of every leaf whose box meets the
// query box, in stored order, until visit returns false.
template <class Visit>
void contact_bvh_visit(int pair, const contact_facet_set& set, const contact_bvh& tree, int sf,
                       Visit&& visit, double extra = 0.0) {
  if (tree.nodes < 1) return;
  double qmin[3], qmax[3];
  contact_bvh_query_box(pair, set, sf, qmin, qmax, extra);
  int stack[contact_max_stack];
  int top = 0;
  stack[top++] = 1;
  while (top > 0) {
    const int n = stack[--top];
    if (!contact_aabb_overlap(qmin, qmax, tree.box_min.col(n), tree.box_max.col(n))) continue;
    if (tree.leaf(n)) {
      const int last = tree.start(n) + tree.count(n) - 1;
      for (int p = tree.start(n); p <= last; ++p)
        if (!visit(tree.item(p))) return;
      continue;
    }
    // The right child is pushed last, so it is searched first.
    if (tree.left(n) > 0 && top < contact_max_stack) stack[top++] = tree.left(n);
    if (tree.right(n) > 0 && top < contact_max_stack) stack[top++] = tree.right(n);
  }
}

// The weighing of slave sf through the tree: the masters of the traversal
// tested with the candidate test. total_weight sums
// the weights of the active candidates, candidate_count counts every master
// tested, active_count the active ones; the lists, where given (nullptr: not
// kept), are opened first and receive every active candidate and every tested
// master. A failing candidate test ends the search at once with everything
// gathered before it kept and its status returned. extra widens the query
// box (the cache's reach beyond the search distance): more masters are
// tested and listed, the same ones are active.
void contact_bvh_slave_weight(int pair, const contact_facet_set& set,
                              const contact_pair_membership& members, const contact_bvh& tree,
                              int sf, double& total_weight, int& candidate_count, int& active_count,
                              int& ierr, contact_active_list* active = nullptr,
                              contact_broad_list* broad = nullptr, double extra = 0.0);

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
// members, where given, answers which facets are masters.
void contact_grid_dimensions(int pair, const contact_facet_set& set, contact_grid& grid,
                             const contact_pair_membership* members = nullptr);
// Sizes the cell lists for the dimensions and set.nf; false when the storage
// cannot be had.
bool contact_grid_allocate(contact_grid& grid, int nf);
// Threads every master facet of pair into the list of its centre's cell, in
// ascending facet order (a list runs from its highest facet down); all other
// links 0.
void contact_grid_fill(int pair, const contact_facet_set& set, contact_grid& grid,
                       const contact_pair_membership* members = nullptr);
// Cell index ranges covering the box of the sphere (point, radius_value);
// a sphere outside the grid gets the border cells on that side.
void contact_grid_range(const contact_vector& point, double radius_value, const contact_grid& grid,
                        int& ix0, int& ix1, int& iy0, int& iy1, int& iz0, int& iz1);
// ix + nx ((iy - 1) + ny (iz - 1)); 1 for nz <= 0.
int contact_grid_cell(int ix, int iy, int iz, int nx, int ny, int nz);

} // namespace kor
