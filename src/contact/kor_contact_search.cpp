#include "contact/kor_contact_search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <span>
#include <unordered_map>

#include "base/kor_array.hpp"
#include "base/kor_error.hpp"

#include "contact/kor_contact_mortar.hpp"
#include "contact/kor_contact_target.hpp"
#include "mesh/kor_database_lifecycle.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_surface.hpp"

namespace kor {

namespace {

std::span<const int> facet_nodes(const contact_facet_set& set, int f) {
  return {set.fconn.col(f), static_cast<std::size_t>(set.fnnode(f))};
}

// The sign by which facet f's normal points out of its body for a target:
// the stated side's sign, else +1, or 0 for a shell facet named without a
// side, which faces both ways.
int facing_sign(int elem_ext, bool side_stated, int side_sign) {
  if (side_stated) return side_sign < 0 ? -1 : 1;
  const int e = database_find_elem(elem_ext);
  return e >= 1 && element_code_is_shell(database_element_type(e)) ? 0 : 1;
}

// Two facets face each other when their outward normals oppose in the
// current geometry; the far side of a body never does. Normals within a
// degree of perpendicular do not oppose: such a slave facet (the side of a
// body standing on the master) projects onto the master plane as a sliver
// and would see the master body's far side as a deep penetration.
bool facets_face_each_other(const contact_facet_set& set, int sf, int mf, int slave_facing,
                            int master_facing) {
  if (slave_facing == 0 || master_facing == 0) return true;
  double along = 0.0;
  for (int d = 1; d <= 3; ++d)
    along += set.normal(d, sf) * set.normal(d, mf);
  return along * (slave_facing * master_facing) < -contact_facing_cosine;
}

// The sides kept for shell master facets named without a side, per facet
// pair: the side of the master's plane the slave centre lay on when the pair
// was first found. A pair not seen in this force assembly or the one before
// is new again. Entered from the parallel search loops, hence the lock; the
// storage generation of the database starts it afresh with a new model.
struct side_key {
  int pair, selem, sface, melem, mface;
  bool operator==(const side_key&) const = default;
};
struct side_key_hash {
  std::size_t operator()(const side_key& k) const noexcept {
    std::size_t h = static_cast<std::size_t>(k.pair);
    for (int v : {k.selem, k.sface, k.melem, k.mface})
      h = h * 1000003u ^ static_cast<std::size_t>(static_cast<unsigned>(v));
    return h;
  }
};
struct kept_side {
  signed char side;
  std::uint64_t seen; // force assembly that last found the pair
};
struct side_memory {
  std::mutex lock;
  std::unordered_map<side_key, kept_side, side_key_hash> sides;
  std::uint64_t assembly = 1;
  int generation = -1;
};
side_memory& kept_sides() {
  static side_memory m;
  return m;
}

// The test once the targets have been asked: cheapest rejections first. A
// stated side (or a solid's outward normal) fixes each facet's facing; a
// shell master named without one faces the side its slave is kept on.
void candidate_core(int pair, const contact_facet_set& set, int sf, int mf, bool slave, bool master,
                    int master_sign, int slave_facing, int master_facing, double& gap, double& vn,
                    double& pair_weight, bool& active, int& ierr,
                    contact_gap_need need = contact_gap_need::value,
                    contact_overlap_kept* kept = nullptr,
                    const contact_vector* slave_velocity = nullptr) {
  if (kept != nullptr) kept->n = 0;
  if (!slave || !master) return;
  if (!contact_spatial_candidate(pair, sf, mf, set.center, set.radius)) return;
  if (facet_nodes_share(facet_nodes(set, sf), facet_nodes(set, mf))) return;
  if (master_facing == 0) {
    master_facing = contact_kept_master_side(pair, set, sf, mf);
    master_sign = master_facing;
  }
  if (!facets_face_each_other(set, sf, mf, slave_facing, master_facing)) return;
  pair_contact_gap(pair, set, sf, mf, master_sign, gap, vn, pair_weight, ierr, need, kept,
                   slave_velocity);
  if (ierr != 0) {
    pair_weight = 0.0;
    return;
  }
  // The gap has weighed only a closed pair.
  active = pair_weight > contact_tiny;
}

// Clears the outputs of a candidate test; false for a facet tested against
// itself.
bool candidate_open(int sf, int mf, double& gap, double& vn, double& pair_weight, bool& active,
                    int& ierr) {
  active = false;
  gap = 0.0;
  vn = 0.0;
  pair_weight = 0.0;
  ierr = 0;
  return sf != mf;
}

int slave_side_of(int elem, int face, std::string_view slave_target) {
  if (!facet_surface_has_explicit_side(elem, face, slave_target)) return 0;
  return facet_surface_normal_sign(elem, face, slave_target) < 0 ? -1 : 1;
}

// Margin addend and least cell size of the grid.
constexpr double grid_tolerance = 1.4916681462400413e-154;

bool is_master(const contact_facet_set& set, int f, std::string_view master_target,
               const contact_pair_membership* members) {
  if (members != nullptr) return members->master(f) != 0;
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
  if (!candidate_open(sf, mf, gap, vn, pair_weight, active, ierr)) return;
  std::string_view slave_target, master_target;
  if (!contact_pair_targets(pair, slave_target, master_target)) return;
  const int se = set.elem_id(sf), sface = set.face_id(sf);
  const int me = set.elem_id(mf), mface = set.face_id(mf);
  if (!facet_surface_matches(se, sface, slave_target)) return;
  if (!facet_surface_matches(me, mface, master_target)) return;
  const int side = slave_side_of(se, sface, slave_target);
  const int master_sign = facet_surface_normal_sign(me, mface, master_target);
  candidate_core(
      pair, set, sf, mf, true, true, master_sign, facing_sign(se, side != 0, side),
      facing_sign(me, facet_surface_has_explicit_side(me, mface, master_target), master_sign), gap,
      vn, pair_weight, active, ierr);
}

// ---- Pair membership -----------------------------------------------------------------

bool contact_pair_membership_build(int pair, const contact_facet_set& set,
                                   contact_pair_membership& members) {
  const auto n = static_cast<std::size_t>(set.nf > 0 ? set.nf : 0);
  array1<unsigned char> side;
  const bool obtained = array_obtain([&] {
    members.slave.allocate(n, 0);
    members.master.allocate(n, 0);
    members.slave_side.allocate(n, 0);
    members.master_sign.allocate(n, 1);
    members.slave_facing.allocate(n, 1);
    members.master_facing.allocate(n, 1);
    side.allocate(n, 0);
  });
  if (!obtained) {
    contact_pair_membership_release(members);
    return false;
  }
  std::string_view slave_target, master_target;
  if (!contact_pair_targets(pair, slave_target, master_target)) return true;
  const std::span<const int> elem(set.elem_id.data(), n), face(set.face_id.data(), n);
  const auto bytes = [n](auto& a) { return std::span(a.data(), n); };
  // Each target asked once for the whole set. The slave side counts only
  // where the slave item states one.
  bool asked = db_contact_facets_match(slave_target, elem, face, bytes(members.slave),
                                       bytes(side), bytes(members.slave_side));
  for (int f = 1; asked && f <= set.nf; ++f)
    if (members.slave(f) == 0 || side(f) == 0) members.slave_side(f) = 0;
  for (int f = 1; asked && f <= set.nf; ++f)
    if (members.slave(f) != 0)
      members.slave_facing(f) = static_cast<signed char>(
          facing_sign(set.elem_id(f), members.slave_side(f) != 0, members.slave_side(f)));
  side.fill(0);
  asked = asked && db_contact_facets_match(master_target, elem, face, bytes(members.master),
                                           bytes(side), bytes(members.master_sign));
  for (int f = 1; asked && f <= set.nf; ++f)
    if (members.master(f) != 0)
      members.master_facing(f) = static_cast<signed char>(
          facing_sign(set.elem_id(f), side(f) != 0, members.master_sign(f)));
  if (!asked) {
    contact_pair_membership_release(members);
    return false;
  }
  members.cache_reach = contact_pair_search_value(pair);
  if (!(members.cache_reach > 0.0)) {
    double smallest = 0.0;
    bool found = false;
    for (int f = 1; f <= set.nf; ++f)
      if ((members.slave(f) != 0 || members.master(f) != 0) &&
          (!found || set.radius(f) < smallest)) {
        smallest = set.radius(f);
        found = true;
      }
    members.cache_reach = found ? 0.5 * smallest : 0.0;
  }
  return true;
}

void contact_pair_membership_release(contact_pair_membership& members) {
  members.slave.release();
  members.master.release();
  members.slave_side.release();
  members.master_sign.release();
  members.slave_facing.release();
  members.master_facing.release();
  members.cache_reach = 0.0;
}

void contact_pair_candidate(int pair, const contact_facet_set& set,
                            const contact_pair_membership& members, int sf, int mf, double& gap,
                            double& vn, double& pair_weight, bool& active, int& ierr,
                            contact_gap_need need, contact_overlap_kept* kept,
                            const contact_vector* slave_velocity) {
  if (kept != nullptr) kept->n = 0;
  if (!candidate_open(sf, mf, gap, vn, pair_weight, active, ierr)) return;
  candidate_core(pair, set, sf, mf, members.slave(sf) != 0, members.master(mf) != 0,
                 members.master_sign(mf), members.slave_facing(sf), members.master_facing(mf), gap,
                 vn, pair_weight, active, ierr, need, kept, slave_velocity);
}

// ---- Kept sides of shell masters ------------------------------------------------------

namespace {

// The side of master facet mf's plane that slave facet sf lies on now. A
// slave centre within round-off of the plane (a body exactly touching) is on
// the side its facet's outward normal faces away from: the master's facing
// normal opposes it. Only a slave facet facing both ways (a shell named
// without a side) leaves the side to the centre's sign.
signed char slave_side_now(int pair, const contact_facet_set& set, int sf, int mf) {
  double along = 0.0;
  double size = set.radius(sf) + set.radius(mf);
  for (int d = 1; d <= 3; ++d) {
    along += (set.center(d, sf) - set.center(d, mf)) * set.normal(d, mf);
    size += std::fabs(set.center(d, sf)) + std::fabs(set.center(d, mf));
  }
  constexpr double roundoff = 64.0 * std::numeric_limits<double>::epsilon();
  if (std::fabs(along) > roundoff * size) return along < 0.0 ? -1 : 1;
  std::string_view slave_target, master_target;
  int slave_facing = 0;
  if (contact_pair_targets(pair, slave_target, master_target)) {
    const int se = set.elem_id(sf), sface = set.face_id(sf);
    const int side = slave_side_of(se, sface, slave_target);
    slave_facing = facing_sign(se, side != 0, side);
  }
  double normals = 0.0;
  for (int d = 1; d <= 3; ++d)
    normals += set.normal(d, sf) * set.normal(d, mf);
  normals *= slave_facing;
  if (slave_facing == 0 || normals == 0.0) return along < 0.0 ? -1 : 1;
  return normals > 0.0 ? -1 : 1;
}

} // namespace

int contact_kept_master_side(int pair, const contact_facet_set& set, int sf, int mf) {
  const signed char now = slave_side_now(pair, set, sf, mf);
  const side_key key{pair, set.elem_id(sf), set.face_id(sf), set.elem_id(mf), set.face_id(mf)};
  side_memory& m = kept_sides();
  const std::lock_guard<std::mutex> hold(m.lock);
  try {
    if (m.generation != database_storage_generation()) {
      m.sides.clear();
      m.generation = database_storage_generation();
    }
    const auto [it, inserted] = m.sides.try_emplace(key, kept_side{now, m.assembly});
    if (!inserted) {
      if (it->second.seen + 1 < m.assembly) it->second.side = now;
      it->second.seen = m.assembly;
    }
    return it->second.side;
  } catch (const std::bad_alloc&) {
    return now; // without room to keep it, the side of the moment
  }
}

void contact_kept_sides_reset() {
  side_memory& m = kept_sides();
  const std::lock_guard<std::mutex> hold(m.lock);
  m.sides = {};
  m.assembly = 1;
  m.generation = -1;
}

void contact_kept_sides_next_assembly() {
  side_memory& m = kept_sides();
  const std::lock_guard<std::mutex> hold(m.lock);
  ++m.assembly;
  // Pairs missed by an assembly are new when found again: now and then
  // their entries go, so the store holds about the pairs of the moment.
  if ((m.assembly & 255u) == 0)
    std::erase_if(m.sides, [&m](const auto& e) { return e.second.seen + 1 < m.assembly; });
}

int contact_pair_master_sign(int pair, const contact_facet_set& set, int sf, int mf) {
  std::string_view slave_target, master_target;
  if (!contact_pair_targets(pair, slave_target, master_target)) return 1;
  const int me = set.elem_id(mf), mface = set.face_id(mf);
  const int sign = facet_surface_normal_sign(me, mface, master_target);
  const bool stated = facet_surface_has_explicit_side(me, mface, master_target);
  return facing_sign(me, stated, sign) == 0 ? contact_kept_master_side(pair, set, sf, mf) : sign;
}

int contact_pair_master_sign(int pair, const contact_facet_set& set,
                             const contact_pair_membership& members, int sf, int mf) {
  if (members.master_facing(mf) == 0) return contact_kept_master_side(pair, set, sf, mf);
  return members.master_sign(mf);
}

// ---- Bounding-volume hierarchy ---------------------------------------------------------

int contact_master_count(int pair, const contact_facet_set& set) {
  std::string_view slave_target, master_target;
  if (!contact_pair_targets(pair, slave_target, master_target)) return 0;
  int n = 0;
  for (int f = 1; f <= set.nf; ++f)
    if (facet_surface_matches(set.elem_id(f), set.face_id(f), master_target)) ++n;
  return n;
}

int contact_master_count(const contact_pair_membership& members) {
  int n = 0;
  for (unsigned char m : members.master)
    if (m != 0) ++n;
  return n;
}

bool contact_bvh_allocate(contact_bvh& tree, int nmaster) {
  const auto n = static_cast<std::size_t>(nmaster > 0 ? nmaster : 0);
  const bool obtained = array_obtain([&] {
    tree.item.allocate(n, 0);
    tree.left.allocate(2 * n, 0);
    tree.right.allocate(2 * n, 0);
    tree.start.allocate(2 * n, 0);
    tree.count.allocate(2 * n, 0);
    tree.box_min.allocate(3, 2 * n, 0.0);
    tree.box_max.allocate(3, 2 * n, 0.0);
  });
  tree.nodes = 0;
  if (!obtained) contact_bvh_release(tree);
  return obtained;
}

void contact_bvh_release(contact_bvh& tree) {
  tree.nodes = 0;
  tree.item.release();
  tree.left.release();
  tree.right.release();
  tree.start.release();
  tree.count.release();
  tree.box_min.release();
  tree.box_max.release();
}

void contact_bvh_sort_range(int first, int last, int axis, const array2<double>& center,
                            array1<int>& item) {
  if (last <= first) return;
  // A key that is not a number sorts after every number, so the order stays
  // strict and weak whatever the coordinates hold.
  const auto before = [&](int a, int b) {
    const double ka = center(axis, a), kb = center(axis, b);
    if (std::isnan(ka)) return false;
    return std::isnan(kb) || ka < kb;
  };
  std::stable_sort(&item(first), &item(last) + 1, before);
}

namespace {

int build_node(int first, int last, const contact_facet_set& set, contact_bvh& tree) {
  const int id = ++tree.nodes;
  tree.start(id) = first;
  tree.count(id) = last - first + 1;
  double* lo = tree.box_min.col(id);
  double* hi = tree.box_max.col(id);
  for (int k = 0; k < 3; ++k) {
    lo[k] = 1.7976931348623157e308;
    hi[k] = -1.7976931348623157e308;
  }
  for (int i = first; i <= last; ++i) {
    const int f = tree.item(i);
    const double r = set.radius(f);
    for (int k = 0; k < 3; ++k) {
      const double c = set.center(k + 1, f);
      if (c - r < lo[k]) lo[k] = c - r;
      if (c + r > hi[k]) hi[k] = c + r;
    }
  }
  if (tree.count(id) <= contact_bvh_leaf_size) return id;
  // Only a strictly longer extent moves the axis: ties go to the lower one.
  int axis = 1;
  if (hi[1] - lo[1] > hi[0] - lo[0]) axis = 2;
  if (hi[2] - lo[2] > hi[axis - 1] - lo[axis - 1]) axis = 3;
  contact_bvh_sort_range(first, last, axis, set.center, tree.item);
  const int mid = (first + last) / 2;
  // Left before right: this order fixes the pre-order numbering.
  const int l = build_node(first, mid, set, tree);
  const int r = build_node(mid + 1, last, set, tree);
  tree.left(id) = l;
  tree.right(id) = r;
  return id;
}

} // namespace

void contact_bvh_build(const contact_facet_set& set, const contact_pair_membership& members,
                       contact_bvh& tree, int& ierr) {
  int nmaster = 0;
  for (int f = 1; f <= set.nf; ++f)
    if (members.master(f) != 0) tree.item(++nmaster) = f;
  tree.left.fill(0);
  tree.right.fill(0);
  tree.start.fill(0);
  tree.count.fill(0);
  tree.box_min.fill(0.0);
  tree.box_max.fill(0.0);
  tree.nodes = 0;
  if (nmaster > 0) build_node(1, nmaster, set, tree);
  ierr = kor_success;
}

bool contact_aabb_overlap(const double* qmin, const double* qmax, const double* bmin,
                          const double* bmax) {
  for (int k = 0; k < 3; ++k)
    if (qmin[k] > bmax[k] || qmax[k] < bmin[k]) return false;
  return true;
}

void contact_bvh_query_box(int pair, const contact_facet_set& set, int sf, double* qmin,
                           double* qmax, double extra) {
  const double reach = set.radius(sf) + contact_pair_search_value(pair) + extra;
  for (int k = 0; k < 3; ++k) {
    qmin[k] = set.center(k + 1, sf) - reach;
    qmax[k] = set.center(k + 1, sf) + reach;
  }
}

namespace {

int list_limit(int capacity, std::size_t a, std::size_t b, std::size_t c) {
  std::size_t limit = std::min({a, b, c});
  if (capacity < 0) capacity = 0;
  return static_cast<int>(std::min(limit, static_cast<std::size_t>(capacity)));
}

} // namespace

void contact_list_open(contact_active_list& list) {
  list.count = 0;
  list.overflow = false;
}

void contact_list_open(contact_broad_list& list) {
  list.count = 0;
  list.overflow = false;
}

void contact_list_append(contact_active_list& list, int mf, double gap, double vn) {
  const int next = list.count + 1;
  if (next > list_limit(list.capacity, list.master.size(), list.gap.size(), list.vn.size())) {
    list.overflow = true;
    return;
  }
  list.count = next;
  const auto at = static_cast<std::size_t>(next - 1);
  list.master[at] = mf;
  list.gap[at] = gap;
  list.vn[at] = vn;
}

void contact_list_append(contact_broad_list& list, int mf) {
  const int next = list.count + 1;
  const std::size_t size = list.master.size();
  if (next > list_limit(list.capacity, size, size, size)) {
    list.overflow = true;
    return;
  }
  list.count = next;
  list.master[static_cast<std::size_t>(next - 1)] = mf;
}

void contact_bvh_slave_weight(int pair, const contact_facet_set& set,
                              const contact_pair_membership& members, const contact_bvh& tree,
                              int sf, double& total_weight, int& candidate_count, int& active_count,
                              int& ierr, contact_active_list* active, contact_broad_list* broad,
                              double extra) {
  total_weight = 0.0;
  candidate_count = 0;
  active_count = 0;
  ierr = kor_success;
  if (active != nullptr) contact_list_open(*active);
  if (broad != nullptr) contact_list_open(*broad);
  contact_bvh_visit(
      pair, set, tree, sf,
      [&](int mf) {
        double gap = 0.0, vn = 0.0, weight = 0.0;
        bool is_active = false;
        contact_pair_candidate(pair, set, members, sf, mf, gap, vn, weight, is_active, ierr,
                               contact_gap_need::decision);
        if (ierr != 0) return false;
        ++candidate_count;
        if (broad != nullptr) contact_list_append(*broad, mf);
        if (is_active) {
          ++active_count;
          total_weight += weight;
          if (active != nullptr) contact_list_append(*active, mf, gap, vn);
        }
        return true;
      },
      extra);
}

void contact_grid_dimensions(int pair, const contact_facet_set& set, contact_grid& grid,
                             const contact_pair_membership* members) {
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
    if (!is_master(set, f, master_target, members)) continue;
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

void contact_grid_fill(int pair, const contact_facet_set& set, contact_grid& grid,
                       const contact_pair_membership* members) {
  for (std::size_t k = 1; k <= grid.grid_head.size(); ++k)
    grid.grid_head(static_cast<std::int64_t>(k)) = 0;
  for (std::size_t k = 1; k <= grid.grid_next.size(); ++k)
    grid.grid_next(static_cast<std::int64_t>(k)) = 0;
  std::string_view slave_target, master_target;
  contact_pair_targets(pair, slave_target, master_target);
  for (int f = 1; f <= set.nf; ++f) {
    if (!is_master(set, f, master_target, members)) continue;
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
