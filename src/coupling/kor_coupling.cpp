/*
 * Finds the boundary facets of the active mesh, reports their current geometry and turns facet
 * loads into nodal forces. A build hashes solid faces by their sorted nodes and keeps those met
 * exactly once, while shell faces become facets directly. The result is one static table shared by
 * the queries, exports and load routines, which address it by 1-based facet number and find
 * nothing before a build. Current positions are reference coordinates plus displacements looked up
 * through equation numbers. Failures travel through ierr, and a caller must stop at the first
 * non-zero value.
 */
#include "coupling/kor_coupling.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "base/kor_parallel.hpp"
#include "base/kor_text.hpp"
#include "base/kor_vector3.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_database_surface.hpp"
#include "mesh/kor_element_topology.hpp"

namespace kor {

namespace {

// ---- Module state: the facet table -------------------------------------------------

struct facet_table {
  // Set after the four arrays are allocated and cleared before they are released, so find_facet
  // does not admit a facet that has no storage.
  int nfacet = 0;
  array1<int> facet_elem;  // (nfacet) internal element
  array1<int> facet_face;  // (nfacet) local face, 1 for a shell
  array1<int> facet_nnode; // (nfacet) 3, 4, 6 or 8
  array2<int> facet_conn;  // (8, nfacet) internal nodes in facet node order, 0 beyond
};

// A function-local static is constructed at first use, so the table exists however early another
// static object asks for it.
facet_table& facets() {
  static facet_table table;
  return table;
}

// Lets a holder of facet numbers notice that the table has changed. A build raises it twice, once
// in cpl_finalize_facets and once itself, and a third time when harvest cannot allocate, so
// compare it for equality rather than for a step of one.
int facet_table_version = 0;

// Working arrays of one build, freed when the build returns.
struct facet_candidates {
  array1<int> hash; // (table_size) 0 empty, else a solid candidate
  // elem and face belong to the first element that met the face. count is how often the face was
  // met: 1 marks a boundary face, 2 or more an interior one, and a shell stays at 1.
  array1<int> elem, face, nnode, count;
  array2<int> conn; // (8, count)
  // Held in 64 bits so that 3 * max_faces + 1 can be formed and compared with the 32-bit limit
  // without overflowing.
  std::int64_t table_size = 0;
  int face_count = 0;
};

constexpr double half = 0.5;

double norm3(const double* n) {
  return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// n = (b - a) x (c - a); returns |n|.
double triangle_cross(const double* a, const double* b, const double* c, double* n) {
  // The product's length is twice the triangle's area, which is why callers multiply it by half.
  // For a = (0,0,0), b = (1,0,0), c = (0,1,0) n is (0,0,1) with length 1, so the area is 0.5.
  // Swapping b and c flips n.
  const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  cross3(e1, e2, n);
  return norm3(n);
}

// Both triangles of a quadrilateral valid: area-weighted normal sum s.
void quad_normal_sum(const face_vector& n1, double a1, const face_vector& n2, double a2,
                     face_vector& s) {
  for (std::size_t d = 0; d < 3; ++d)
    s[d] = a1 * n1[d] + a2 * n2[d];
}

bool active_element(int elem) {
  const element_table& et = db.element_table;
  // The range tests short-circuit the status lookup, so element 0 or a number past nelem reads as
  // inactive. Status 0 is the active state.
  return elem >= 1 && elem <= db.nelem && et.elem_status.in_range(elem) &&
         et.elem_status(elem) == 0;
}

// ---- Build --------------------------------------------------------------------------

void count_candidate_faces(std::int64_t& max_faces, int& ierr) {
  // Gives an upper bound used to size the candidate arrays: a face shared by two elements counts
  // twice. Two six-faced solids with one common face count 12, of which 11 are stored and 10 turn
  // out to be boundary.
  max_faces = 0;
  const element_table& et = db.element_table;
  for (int e = 1; e <= db.nelem; ++e) {
    if (et.elem_status(e) != 0) continue;
    const int nf = element_num_faces(et.elem_type(e));
    if (nf < 1) {
      error_set(kor_err_mesh, "unsupported element type for boundary facets", ierr);
      return;
    }
    max_faces += nf;
  }
  ierr = kor_success;
}

// Ascending order makes the key independent of the node the face starts from and of its direction:
// {7,3,9} and {9,3,7} both become {3,7,9}, so two neighbours that list their common face
// differently still meet in the hash.
void sort_face_key(face_node_list& key, int num_face_nodes) {
  // Insertion sort: at most eight entries.
  for (int i = 1; i < num_face_nodes; ++i) {
    const int v = key[static_cast<std::size_t>(i)];
    int j = i - 1;
    while (j >= 0 && key[static_cast<std::size_t>(j)] > v) {
      key[static_cast<std::size_t>(j + 1)] = key[static_cast<std::size_t>(j)];
      --j;
    }
    key[static_cast<std::size_t>(j + 1)] = v;
  }
  // The tail must be zero because same_face_key compares whole eight-entry arrays, not just the
  // nodes in use.
  for (int i = num_face_nodes < 0 ? 0 : num_face_nodes; i < 8; ++i)
    key[static_cast<std::size_t>(i)] = 0;
}

// Slot 1..table_size: the nodes mixed in unsigned 64 bits (wrapping), one
// division at the end.
std::int64_t face_hash(const face_node_list& key, int num_face_nodes, std::int64_t table_size) {
  // Unsigned arithmetic keeps the wrap-around well defined. The key {1,2,3} with 17 slots gives
  // 18, then 2394, then 313668; the remainder is 1, so the search starts at slot 2.
  std::uint64_t h = 0;
  for (int i = 1; i <= num_face_nodes; ++i)
    h = 131 * h + 17 * static_cast<std::uint64_t>(key[static_cast<std::size_t>(i - 1)]) +
        static_cast<std::uint64_t>(i);
  return static_cast<std::int64_t>(h % static_cast<std::uint64_t>(table_size)) + 1;
}

// Candidate j's key is its stored nodes sorted (the orientation only
// reorders them): made here rather than kept, which would double the
// candidates' memory.
bool same_face_key(const facet_candidates& c, int j, const face_node_list& key,
                   int num_face_nodes) {
  // The node count is compared first, which spares the copy and sort for a face of another shape.
  if (c.nnode(j) != num_face_nodes) return false;
  face_node_list stored{};
  for (int i = 1; i <= 8; ++i)
    stored[static_cast<std::size_t>(i - 1)] = c.conn(i, j);
  sort_face_key(stored, num_face_nodes);
  return stored == key;
}

void reverse_face_nodes(int num_face_nodes, face_node_list& nodes) {
  // The entries are read from a copy, since writing in place would overwrite nodes still to be
  // moved.
  const face_node_list n = nodes;
  auto at = [&](int i) { return n[static_cast<std::size_t>(i - 1)]; };
  switch (num_face_nodes) {
  case 3:
    nodes[0] = at(3), nodes[1] = at(2), nodes[2] = at(1);
    break;
  case 4:
    nodes[0] = at(4), nodes[1] = at(3), nodes[2] = at(2), nodes[3] = at(1);
    break;
  case 6: // corners reversed, each mid-side node moved to the edge it lies on
    // With mid-side nodes 4 on edge 1-2, 5 on 2-3 and 6 on 3-1, the reversed corners 3, 2, 1 have
    // edges 3-2, 2-1 and 1-3, which carry 5, 4 and 6.
    nodes = {at(3), at(2), at(1), at(5), at(4), at(6), 0, 0};
    break;
  case 8:
    // The same rule with four edges: corners 4, 3, 2, 1 have edges 4-3, 3-2, 2-1 and 1-4, whose
    // mid-side nodes are 7, 6, 5 and 8.
    nodes = {at(4), at(3), at(2), at(1), at(7), at(6), at(5), at(8)};
    break;
  default:
    for (int i = 1; i <= num_face_nodes && i <= 8; ++i)
      nodes[static_cast<std::size_t>(i - 1)] = at(num_face_nodes + 1 - i);
    break;
  }
}

// Mean reference position of the element's nodes, mid-side nodes included.
void element_centre(int elem, double* ce) {
  // The result serves as an inner point for orienting the faces, so it needs to lie on the inner
  // side of them and need not be the exact centroid. The element must have at least one node, as
  // the sum is divided by the node count.
  const element_table& et = db.element_table;
  const array2<double>& x0 = db.node_table.coord0;
  ce[0] = ce[1] = ce[2] = 0.0;
  const int nn = et.elem_nnode(elem);
  for (int k = 1; k <= nn; ++k)
    for (int d = 1; d <= 3; ++d)
      ce[d - 1] += x0(d, et.elem_conn(k, elem));
  for (int d = 0; d < 3; ++d)
    ce[d] /= nn;
}

// Reverses the face when its reference normal points away from the element
// centre ce (taken once per element).
void orient_solid_face(const double* ce, int num_face_nodes, face_node_list& nodes, int& ierr) {
  // Both centres and the normal come from reference coordinates, so the orientation is settled at
  // build time and does not depend on the current deformation.
  const array2<double>& x0 = db.node_table.coord0;
  double cf[3] = {0.0, 0.0, 0.0};
  for (int k = 1; k <= num_face_nodes; ++k)
    for (int d = 1; d <= 3; ++d)
      cf[d - 1] += x0(d, nodes[static_cast<std::size_t>(k - 1)]);
  for (double& c : cf)
    c /= num_face_nodes;
  face_vector normal{};
  double area = 0.0;
  // A solid face without a usable reference normal ends the build with an error. This holds for
  // interior faces too, because orientation runs before the hash shows whether the face is shared.
  face_geometry_from_nodes(num_face_nodes, nodes, x0, normal, area, ierr);
  if (ierr != 0) return;
  // The vector from the element centre to the face centre points outwards, so a negative product
  // means an inward normal. With the element centre at z = 0.5, the face centre at z = 1 and
  // normal (0,0,-1), the product is -0.5 and the nodes are reversed.
  const double dot = (cf[0] - ce[0]) * normal[0] + (cf[1] - ce[1]) * normal[1] +
                     (cf[2] - ce[2]) * normal[2];
  if (dot < 0.0) reverse_face_nodes(num_face_nodes, nodes);
  ierr = kor_success;
}

void store_candidate(facet_candidates& c, int elem, int face, int num_face_nodes,
                     const face_node_list& nodes) {
  // Appends at the next 1-based position without a bounds test. That relies on
  // count_candidate_faces having walked the same active elements and face numbers, so face_count
  // cannot pass the allocated size.
  const int j = ++c.face_count;
  c.elem(j) = elem;
  c.face(j) = face;
  c.nnode(j) = num_face_nodes;
  c.count(j) = 1;
  for (int i = 1; i <= 8; ++i) {
    c.conn(i, j) = nodes[static_cast<std::size_t>(i - 1)];
  }
}

void face_nodes_of(int elem, int num_face_nodes, const element_node_list& local_nodes,
                   face_node_list& nodes) {
  // Clearing first leaves zeros behind the last node, which the stored connectivity promises to
  // its readers. local_nodes holds positions within the element, and elem_conn turns them into
  // internal node numbers.
  nodes.fill(0);
  for (int i = 1; i <= num_face_nodes; ++i)
    nodes[static_cast<std::size_t>(i - 1)] =
        db.element_table.elem_conn(local_nodes[static_cast<std::size_t>(i - 1)], elem);
}

void add_solid_face(int elem, int face, int num_face_nodes, const element_node_list& local_nodes,
                    const double* ce, facet_candidates& c, int& ierr) {
  face_node_list nodes{};
  face_nodes_of(elem, num_face_nodes, local_nodes, nodes);
  // The key may be copied before orient_solid_face reorders the nodes, because sorting removes the
  // order anyway.
  face_node_list key = nodes;
  orient_solid_face(ce, num_face_nodes, nodes, ierr);
  if (ierr != 0) return;
  sort_face_key(key, num_face_nodes);
  const std::int64_t h = face_hash(key, num_face_nodes, c.table_size);
  // Linear probing that visits each slot at most once, starting at h.
  for (std::int64_t p = 1; p <= c.table_size; ++p) {
    // Wraps within 1..table_size. With 17 slots and h = 17, the first probe is slot 17 and the
    // second is slot 1. The product of this step fits an int because cpl_build_facets refuses
    // larger tables.
    const int slot = static_cast<int>((h + p - 2) % c.table_size + 1);
    const int j = c.hash(slot);
    // Entries are not removed during a build, so an empty slot on the probe path proves that the
    // face has not been met before.
    if (j == 0) {
      store_candidate(c, elem, face, num_face_nodes, nodes);
      c.hash(slot) = c.face_count;
      ierr = kor_success;
      return;
    }
    if (same_face_key(c, j, key, num_face_nodes)) {
      // The stored nodes keep the orientation of the first element met.
      c.count(j) += 1;
      ierr = kor_success;
      return;
    }
  }
  // The table has more than three slots per counted face, so a free slot turns up before this
  // point as long as the counting pass and the scan agree.
  error_set(kor_err_internal, "facet hash table is full", ierr);
}

// A shell never enters the hash: every active shell is a facet of its own.
void add_shell_face(int elem, int face, int num_face_nodes, const element_node_list& local_nodes,
                    facet_candidates& c, int& ierr) {
  // The node order is kept as element_face_nodes gives it, so a shell's normal follows its own
  // numbering. No geometry is computed here: a shell of zero area enters the table and shows up
  // later, when its current geometry is asked for.
  face_node_list nodes{};
  face_nodes_of(elem, num_face_nodes, local_nodes, nodes);
  store_candidate(c, elem, face, num_face_nodes, nodes);
  ierr = kor_success;
}

void scan_elements(facet_candidates& c, int& ierr) {
  const element_table& et = db.element_table;
  for (int e = 1; e <= db.nelem; ++e) {
    // An inactive element adds no faces, so a face it shared with one active neighbour is met once
    // and becomes boundary. Elements that go inactive after the build expose new faces only at the
    // next build.
    if (et.elem_status(e) != 0) continue;
    const std::string& type = et.elem_type(e);
    const int nf = element_num_faces(type);
    if (nf < 1) {
      error_set(kor_err_mesh, "unsupported element type for boundary facets", ierr);
      return;
    }
    const bool solid = element_is_solid(type);
    // Solid takes precedence: the shell test runs only for a type that is not solid, so each
    // element follows exactly one of the two paths below.
    const bool shell = !solid && element_is_shell(type);
    if (!solid && !shell) {
      error_set(kor_err_mesh, "unsupported element kind for boundary facets", ierr);
      return;
    }
    double ce[3] = {0.0, 0.0, 0.0};
    if (solid) element_centre(e, ce);
    for (int f = 1; f <= nf; ++f) {
      int nfn = 0;
      element_node_list local{};
      element_face_nodes(type, f, nfn, local, ierr);
      if (ierr != 0) return;
      if (solid)
        add_solid_face(e, f, nfn, local, ce, c, ierr);
      else
        add_shell_face(e, f, nfn, local, c, ierr);
      if (ierr != 0) return;
    }
  }
  ierr = kor_success;
}

void harvest(const facet_candidates& c, int& ierr) {
  // A first pass counts the survivors so that the table is allocated at its exact size; the second
  // fills it in scan order. Facet numbers therefore rise with the element number and, within an
  // element, with the face number.
  int n = 0;
  for (int j = 1; j <= c.face_count; ++j)
    if (c.count(j) == 1) ++n;
  // A mesh without boundary faces is no error. The table stays empty, as cpl_build_facets released
  // it beforehand.
  if (n < 1) {
    ierr = kor_success;
    return;
  }
  facet_table& t = facets();
  const bool ok = array_obtain([&] {
    t.facet_elem.allocate(static_cast<std::size_t>(n), 0);
    t.facet_face.allocate(static_cast<std::size_t>(n), 0);
    t.facet_nnode.allocate(static_cast<std::size_t>(n), 0);
    t.facet_conn.allocate(8, static_cast<std::size_t>(n), 0);
  });
  if (!ok) {
    // Some of the arrays may have been obtained before the failure. Releasing the four together
    // returns the table to its empty state.
    cpl_finalize_facets();
    error_set(kor_err_internal, "failed to allocate boundary facets", ierr);
    return;
  }
  t.nfacet = n;
  int k = 0;
  for (int j = 1; j <= c.face_count; ++j) {
    if (c.count(j) != 1) continue;
    ++k;
    t.facet_elem(k) = c.elem(j);
    t.facet_face(k) = c.face(j);
    t.facet_nnode(k) = c.nnode(j);
    for (int i = 1; i <= 8; ++i)
      t.facet_conn(i, k) = c.conn(i, j);
  }
  ierr = kor_success;
}

// ---- Export helpers ------------------------------------------------------------------

// The spans hold the shapes the capacities promise.
bool spans_hold(int nfacet_in, int max_face_nodes_in, std::size_t ints_1d, std::size_t conn,
                std::size_t xv, std::size_t nrm, std::size_t reals_1d) {
  // The casts need capacities of at least 0. capacity_fails runs first and refuses negative ones,
  // since it compares them with counts that are 0 or more. Ten facets of four nodes need 10
  // integers, 40 connectivity entries, 120 values each for x and vnod, and 30 for the normals.
  const std::size_t nf = static_cast<std::size_t>(nfacet_in);
  const std::size_t nn = static_cast<std::size_t>(max_face_nodes_in);
  return ints_1d >= nf && conn >= nn * nf && xv >= 3 * nn * nf && nrm >= 3 * nf && reals_1d >= nf;
}

template <class T> std::size_t smallest(std::initializer_list<std::span<T>> spans) {
  // Starting from the largest size lets the first span set the minimum. One length test then
  // covers a whole group of arrays that must hold the same number of entries.
  std::size_t n = SIZE_MAX;
  for (const auto& s : spans)
    n = s.size() < n ? s.size() : n;
  return n;
}

template <class T> void zero(std::initializer_list<std::span<T>> spans) {
  for (const auto& s : spans)
    for (T& v : s)
      v = T{};
}

// Capacity checks of the three exports, before any array is written.
bool capacity_fails(int nfacet_in, int max_face_nodes_in, int count, int max_nodes, int& ierr) {
  // Capacities may exceed what is needed but not fall short of it. When both suffice, ierr is left
  // as it was.
  if (nfacet_in < count) {
    error_set(kor_err_coupling, "facet output array is too small", ierr);
    return true;
  }
  if (max_face_nodes_in < max_nodes) {
    error_set(kor_err_coupling, "facet node dimension is too small", ierr);
    return true;
  }
  return false;
}

// Row k of the arrays every export fills.
void store_facet_row(int k, int idx, int max_face_nodes_in, const face_coords& coords,
                     const face_coords& velocities, const face_vector& nrm, double a,
                     std::span<int> facet_id, std::span<int> elem_id, std::span<int> face_id,
                     std::span<int> facet_nnode_out, std::span<int> facet_conn_out,
                     std::span<double> x, std::span<double> vnod, std::span<double> normal,
                     std::span<double> area) {
  const facet_table& t = facets();
  const std::size_t r = static_cast<std::size_t>(k - 1);
  const std::size_t nn = static_cast<std::size_t>(max_face_nodes_in);
  // The table number is stored, not the row number, because rows are packed while skipped facets
  // leave gaps in the table. This is the number the update and load routines expect back.
  facet_id[r] = idx;
  elem_id[r] = db.element_table.elem_id_ext(t.facet_elem(idx));
  face_id[r] = t.facet_face(idx);
  facet_nnode_out[r] = t.facet_nnode(idx);
  for (std::size_t d = 0; d < 3; ++d)
    normal[3 * r + d] = nrm[d];
  area[r] = a;
  // Rows are spaced by the capacity nn, not by the facet's own node count. With nn = 8, the third
  // node of row 2 has r = 1 and s = 2: its id goes to entry 10 and its position to entries 30 to
  // 32. Places past the facet's last node keep the zeros written by the export.
  for (int j = 1; j <= t.facet_nnode(idx); ++j) {
    const std::size_t s = static_cast<std::size_t>(j - 1);
    facet_conn_out[nn * r + s] = db.node_table.node_id_ext(t.facet_conn(j, idx));
    for (std::size_t d = 0; d < 3; ++d) {
      x[3 * (nn * r + s) + d] = coords[3 * s + d];
      vnod[3 * (nn * r + s) + d] = velocities[3 * s + d];
    }
  }
}

void gather_current(int idx, face_coords& coords, face_coords& velocities) {
  const facet_table& t = facets();
  const array2<double>& x0 = db.node_table.coord0;
  const array2<int>& dof = db.dof_table.dof_id;
  const global_vectors& g = db.global_vectors;
  coords.fill(0.0);
  velocities.fill(0.0);
  for (int i = 1; i <= t.facet_nnode(idx); ++i) {
    const int p = t.facet_conn(i, idx);
    for (int d = 1; d <= 3; ++d) {
      const std::size_t s = static_cast<std::size_t>(3 * (i - 1) + d - 1);
      double xd = x0(d, p);
      // A component without a positive equation number has no entry in u or v, so it stays at its
      // reference position with zero velocity. The same happens throughout when the equation table
      // has no storage.
      const int eq = dof.has_storage() ? dof(d, p) : 0;
      if (eq > 0) {
        // The vectors are tested separately, so an absent or short u or v counts as zero for that
        // component instead of being read out of range.
        if (g.u.in_range(eq)) xd += g.u(eq);
        if (g.v.in_range(eq)) velocities[s] = g.v(eq);
      }
      coords[s] = xd;
    }
  }
}

} // namespace

// ---- Face geometry ---------------------------------------------------------------

void triangle_normal_area(const double* a, const double* b, const double* c, face_vector& normal,
                          double& area, int& ierr) {
  // On failure normal and area keep whatever the caller had in them, unlike in
  // triangle_normal_area_safe, which clears them first.
  double n[3];
  const double len = triangle_cross(a, b, c, n);
  if (!(len > 0.0)) { // zero, or not a number
    error_set(kor_err_mesh, "facet has zero area triangle", ierr);
    return;
  }
  area = half * len;
  normal = {n[0] / len, n[1] / len, n[2] / len};
  ierr = kor_success;
}

void triangle_normal_area_safe(const double* a, const double* b, const double* c,
                               face_vector& normal, double& area, bool& is_valid) {
  // Degeneracy is reported through the flag alone and the error store is not touched, so a caller
  // can carry on with the next facet.
  normal = {0.0, 0.0, 0.0};
  area = 0.0;
  is_valid = false;
  double n[3];
  const double len = triangle_cross(a, b, c, n);
  if (!(len > 0.0)) return;
  area = half * len;
  normal = {n[0] / len, n[1] / len, n[2] / len};
  is_valid = true;
}

void face_geometry(int num_face_nodes, const face_coords& coords, face_vector& normal,
                   double& area, int& ierr) {
  const double* c1 = &coords[0];
  const double* c2 = &coords[3];
  const double* c3 = &coords[6];
  const double* c4 = &coords[9];
  // Six-node faces are measured by their three corners, and eight-node faces below by their four.
  // The mid-side nodes do not enter the area or the normal.
  if (num_face_nodes == 3 || num_face_nodes == 6) {
    triangle_normal_area(c1, c2, c3, normal, area, ierr);
    return;
  }
  if (num_face_nodes != 4 && num_face_nodes != 8) {
    error_set(kor_err_mesh, "unsupported number of facet nodes", ierr);
    return;
  }
  // The quadrilateral is split along the diagonal from node 1 to node 3. A unit square gives two
  // triangles of area 0.5, a total area of 1 and a weighted sum equal to the common normal. For a
  // warped face the area is still the sum of both triangles, which exceeds the length of s.
  face_vector n1{}, n2{};
  // The caller's area doubles as scratch for the first triangle, so its value means nothing after
  // a failure.
  triangle_normal_area(c1, c2, c3, n1, area, ierr);
  if (ierr != 0) return;
  const double a1 = area;
  double a2 = 0.0;
  triangle_normal_area(c1, c3, c4, n2, a2, ierr);
  if (ierr != 0) return;
  face_vector s{};
  quad_normal_sum(n1, a1, n2, a2, s);
  area = a1 + a2;
  if (!(area > 0.0)) {
    error_set(kor_err_mesh, "facet has non-positive area", ierr);
    return;
  }
  const double len = norm3(s.data());
  // Two valid triangles that cancel: a face folded onto itself has no normal.
  if (!(len > 0.0)) {
    error_set(kor_err_mesh, "facet has zero normal", ierr);
    return;
  }
  normal = {s[0] / len, s[1] / len, s[2] / len};
  ierr = kor_success;
}

void face_geometry_check(int num_face_nodes, const face_coords& coords, int& ierr) {
  // A triangle passes where its cross product has a length (the same
  // triangle_cross); a quadrilateral's A1 N1 + A2 N2 is (n1 + n2) / 2 to a
  // few roundings of each term, so it is no zero vector where some
  // component of n1 + n2 stands far above them, and its length no underflow
  // where that component is far above the square root of the smallest
  // double.
  constexpr double small = 1e-140, large = 1e140;
  // Both comparisons are false for a NaN and one of them for an infinity, so such lengths miss the
  // short path and reach face_geometry.
  const auto plain = [](double len) { return len > small && len < large; };
  double n1[3], n2[3];
  const bool quad = num_face_nodes == 4 || num_face_nodes == 8;
  if (quad || num_face_nodes == 3 || num_face_nodes == 6) {
    const double len1 = triangle_cross(&coords[0], &coords[3], &coords[6], n1);
    if (!quad && plain(len1)) {
      ierr = kor_success;
      return;
    }
    const double len2 = quad ? triangle_cross(&coords[0], &coords[6], &coords[9], n2) : 0.0;
    if (quad && plain(len1) && plain(len2)) {
      double most = 0.0;
      for (int d = 0; d < 3; ++d)
        most = std::max(most, std::fabs(n1[d] + n2[d]));
      // The first bound is relative, to catch two triangles that nearly cancel, and the second is
      // absolute, against underflow. A unit square has n1 + n2 = (0,0,2), so most is 2 against a
      // bound of 2e-12 and the face passes.
      if (most > 1e-12 * (len1 + len2) && most > small) {
        ierr = kor_success;
        return;
      }
    }
  }
  // The short path can accept a face but not refuse one. Doubtful cases take the full computation,
  // which decides and records the error message.
  face_vector normal{};
  double area = 0.0;
  face_geometry(num_face_nodes, coords, normal, area, ierr);
}

void face_geometry_safe(int num_face_nodes, const face_coords& coords, face_vector& normal,
                        double& area, bool& is_valid) {
  normal = {0.0, 0.0, 0.0};
  area = 0.0;
  is_valid = false;
  const double* c1 = &coords[0];
  const double* c2 = &coords[3];
  const double* c3 = &coords[6];
  const double* c4 = &coords[9];
  if (num_face_nodes == 3 || num_face_nodes == 6) {
    triangle_normal_area_safe(c1, c2, c3, normal, area, is_valid);
    return;
  }
  if (num_face_nodes != 4 && num_face_nodes != 8) return;
  face_vector n1{}, n2{};
  double a1 = 0.0, a2 = 0.0;
  bool v1 = false, v2 = false;
  triangle_normal_area_safe(c1, c2, c3, n1, a1, v1);
  if (!v1) return;
  triangle_normal_area_safe(c1, c3, c4, n2, a2, v2);
  // The area of the sound triangle is still handed back, with a zero normal and is_valid false. A
  // positive area is therefore no sign of a valid facet; callers must test the flag.
  if (!v2) {
    area = a1;
    return;
  }
  face_vector s{};
  quad_normal_sum(n1, a1, n2, a2, s);
  area = a1 + a2;
  const double len = norm3(s.data());
  // The folded face ends here with its full area set but the normal still zero and the flag false.
  if (!(area > 0.0) || !(len > 0.0)) return;
  normal = {s[0] / len, s[1] / len, s[2] / len};
  is_valid = true;
}

void face_geometry_from_nodes(int num_face_nodes, const face_node_list& nodes,
                              const array2<double>& coordinates, face_vector& normal,
                              double& area, int& ierr) {
  face_coords coords{};
  // The limit of 8 keeps the copy inside the arrays when the count is too large; face_geometry
  // then refuses that count.
  for (int i = 1; i <= num_face_nodes && i <= 8; ++i)
    for (int d = 1; d <= 3; ++d)
      coords[static_cast<std::size_t>(3 * (i - 1) + d - 1)] =
          coordinates(d, nodes[static_cast<std::size_t>(i - 1)]);
  face_geometry(num_face_nodes, coords, normal, area, ierr);
}

// ---- Facet table -----------------------------------------------------------------

void cpl_build_facets(int& ierr) {
  // The old table goes first, so a build that fails leaves an empty table rather than facets of an
  // earlier mesh state.
  cpl_finalize_facets();
  ++facet_table_version;
  std::int64_t max_faces = 0;
  count_candidate_faces(max_faces, ierr);
  if (ierr != 0) return;
  // No active element means no facets, which counts as success with an empty table.
  if (max_faces < 1) {
    ierr = kor_success;
    return;
  }
  facet_candidates c;
  // At least three slots per possible face keep the probe runs short, and the spare slot ensures
  // that a search can end on an empty one. Twelve faces give 37 slots; five or fewer get the
  // minimum of 17.
  c.table_size = 3 * max_faces + 1 > 17 ? 3 * max_faces + 1 : 17;
  const std::size_t n = static_cast<std::size_t>(max_faces);
  const bool ok = array_obtain([&] {
    c.hash.allocate(static_cast<std::size_t>(c.table_size), 0);
    c.elem.allocate(n, 0);
    c.face.allocate(n, 0);
    c.nnode.allocate(n, 0);
    c.count.allocate(n, 0);
    c.conn.allocate(8, n, 0);
  });
  // Slots are 32-bit in the table: a mesh beyond that cannot be hashed.
  if (!ok || c.table_size > INT32_MAX) {
    error_set(kor_err_internal, "failed to allocate facet candidates", ierr);
    return;
  }
  scan_elements(c, ierr);
  if (ierr != 0) return;
  harvest(c, ierr);
}

void cpl_finalize_facets() {
  ++facet_table_version;
  facet_table& t = facets();
  // Once the count is 0 the accessors below answer 0 for whatever facet number they are given, so
  // they do not reach the released arrays. Calling this on an empty table is fine, as each build
  // begins that way.
  t.nfacet = 0;
  t.facet_elem.release();
  t.facet_face.release();
  t.facet_nnode.release();
  t.facet_conn.release();
}

int cpl_facet_table_size() {
  return facets().nfacet;
}

int cpl_facet_element(int facet) {
  // The answer 0 stands for an unknown facet and cannot be mistaken for a real one, since
  // elements, faces and nodes are numbered from 1. The three accessors that follow use the same
  // convention.
  return find_facet(facet) != 0 ? facets().facet_elem(facet) : 0;
}

int cpl_facet_face(int facet) {
  return find_facet(facet) != 0 ? facets().facet_face(facet) : 0;
}

int cpl_facet_node_count(int facet) {
  return find_facet(facet) != 0 ? facets().facet_nnode(facet) : 0;
}

int cpl_facet_node(int facet, int i) {
  // A position past the facet's own node count but within 8 returns the stored 0, so a caller may
  // loop to 8 and stop at the first zero.
  return find_facet(facet) != 0 && i >= 1 && i <= 8 ? facets().facet_conn(i, facet) : 0;
}

// ---- Queries and export ------------------------------------------------------------

int find_facet(int facet_id) {
  // A facet's id is its position in the table, so the lookup is a range test. An id kept across a
  // rebuild may pass it and denote a different facet. Whether the element is still active is not
  // examined here.
  return facet_id >= 1 && facet_id <= facets().nfacet ? facet_id : 0;
}

void facet_current_geometry(int idx, face_coords& coords, face_coords& velocities,
                            face_vector& normal, double& area, int& ierr) {
  // idx is used unchecked, so it must come from the table loop or have passed find_facet.
  gather_current(idx, coords, velocities);
  face_geometry(facets().facet_nnode(idx), coords, normal, area, ierr);
}

void facet_current_geometry_safe(int idx, face_coords& coords, face_coords& velocities,
                                 face_vector& normal, double& area, bool& is_valid) {
  // Reads the same positions and velocities as the strict variant; the two differ in how a
  // degenerate face is reported.
  gather_current(idx, coords, velocities);
  face_geometry_safe(facets().facet_nnode(idx), coords, normal, area, is_valid);
}

void resolve_surface_filter(std::string_view surface, int& filter_id, int& ierr) {
  filter_id = 0;
  std::size_t first = 0;
  // A text of blanks alone leaves first at the end of surface, where substr is still valid and
  // gives an empty name, meaning no filter.
  while (first < surface.size() && surface[first] == ' ')
    ++first;
  const std::string name = text_store(surface.substr(first), 80);
  // Only these two spellings select the whole boundary; a mixed-case form such as "All" is looked
  // up as a surface name.
  if (name.empty() || name == "ALL" || name == "all") {
    ierr = kor_success;
    return;
  }
  const int s = database_find_surface(name);
  if (s < 1) {
    error_set(kor_err_input, "coupling surface filter is unknown", ierr);
    return;
  }
  // Set before the type test, so after that error filter_id holds the surface number. Callers must
  // look at ierr before using it.
  filter_id = s;
  if (!surface_is_element_type(s)) {
    error_set(kor_err_input, "coupling surface filter requires TYPE=ELEMENT", ierr);
    return;
  }
  ierr = kor_success;
}

bool facet_matches_filter(int idx, int filter_id) {
  // Surface numbers start at 1, and 0 from resolve_surface_filter means that no filter applies.
  if (filter_id < 1) return true;
  const facet_table& t = facets();
  // The surface is asked with the external element number, while the table stores the internal
  // one. Passing facet_elem directly would match the wrong element wherever the two numberings
  // differ.
  return db_surface_has_facet(filter_id, db.element_table.elem_id_ext(t.facet_elem(idx)),
                              t.facet_face(idx));
}

namespace {

// Facets of active elements passing the filter, and their largest node count.
void count_filtered_facets(int filter, int& facet_count, int& max_face_nodes) {
  facet_count = 0;
  max_face_nodes = 0;
  const facet_table& t = facets();
  for (int i = 1; i <= t.nfacet; ++i) {
    // The exports apply these same two tests when they write rows. They must stay alike, or the
    // rows written would no longer agree with the count their capacity was checked against.
    // Testing the status here drops facets of elements that went inactive since the build.
    if (!active_element(t.facet_elem(i)) || !facet_matches_filter(i, filter)) continue;
    ++facet_count;
    if (t.facet_nnode(i) > max_face_nodes) max_face_nodes = t.facet_nnode(i);
  }
}

} // namespace

void cpl_get_facet_count(int& facet_count, int& max_face_nodes, int& ierr) {
  count_filtered_facets(0, facet_count, max_face_nodes);
  ierr = kor_success;
}

void cpl_get_facet_count_named(std::string_view surface, int& facet_count, int& max_face_nodes,
                               int& ierr) {
  int filter = 0;
  resolve_surface_filter(surface, filter, ierr);
  if (ierr != 0) return;
  count_filtered_facets(filter, facet_count, max_face_nodes);
  ierr = kor_success;
}

void cpl_get_facets(int nfacet_in, int max_face_nodes_in, std::span<int> facet_id,
                    std::span<int> elem_id, std::span<int> face_id,
                    std::span<int> facet_nnode_out, std::span<int> facet_conn_out,
                    std::span<double> x, std::span<double> vnod, std::span<double> normal,
                    std::span<double> area, int& ierr) {
  int count = 0, max_nodes = 0;
  cpl_get_facet_count(count, max_nodes, ierr);
  if (capacity_fails(nfacet_in, max_face_nodes_in, count, max_nodes, ierr)) return;
  // Storage shorter than the capacities it comes with is refused the same way.
  if (!spans_hold(nfacet_in, max_face_nodes_in,
                  smallest<int>({facet_id, elem_id, face_id, facet_nnode_out}),
                  facet_conn_out.size(), smallest<double>({x, vnod}), normal.size(),
                  area.size())) {
    error_set(kor_err_coupling, "facet output array is too small", ierr);
    return;
  }
  // The whole spans are cleared, not just the rows to be filled, so spare rows and unused node
  // places read as 0.
  zero<int>({facet_id, elem_id, face_id, facet_nnode_out, facet_conn_out});
  zero<double>({x, vnod, normal, area});
  const facet_table& t = facets();
  int k = 0;
  for (int i = 1; i <= t.nfacet; ++i) {
    if (!active_element(t.facet_elem(i))) continue;
    ++k;
    face_coords coords{}, velocities{};
    face_vector nrm{};
    double a = 0.0;
    // This export is strict: the first degenerate facet ends it, leaving earlier rows filled and
    // later ones zero. cpl_get_facets_ex_named flags such a facet and goes on.
    facet_current_geometry(i, coords, velocities, nrm, a, ierr);
    if (ierr != 0) return;
    store_facet_row(k, i, max_face_nodes_in, coords, velocities, nrm, a, facet_id, elem_id,
                    face_id, facet_nnode_out, facet_conn_out, x, vnod, normal, area);
  }
  ierr = kor_success;
}

int cpl_facet_table_version() {
  return facet_table_version;
}

namespace {

// One row of cpl_update_facet_geometry; reads shared data only and writes
// row r alone.
void update_facet_row(std::size_t r, std::size_t nn, int max_face_nodes_in,
                      std::span<const int> facet_id, std::span<double> x, std::span<double> vnod,
                      std::span<double> normal, std::span<double> area, int& ierr) {
  const facet_table& t = facets();
  const int idx = facet_id[r];
  // The ids come from the caller and may predate a rebuild, so each is checked again, as is its
  // node count against the row width the arrays were laid out with.
  if (find_facet(idx) == 0 || t.facet_nnode(idx) > max_face_nodes_in) {
    error_set(kor_err_coupling, "facet output array is too small", ierr);
    return;
  }
  face_coords coords{}, velocities{};
  face_vector nrm{};
  double a = 0.0;
  facet_current_geometry(idx, coords, velocities, nrm, a, ierr);
  // Nothing has been stored yet, so a failing row keeps its previous values.
  if (ierr != 0) return;
  for (std::size_t d = 0; d < 3; ++d)
    normal[3 * r + d] = nrm[d];
  area[r] = a;
  // Only the places of the facet's own nodes are rewritten; those beyond keep what the arrays held
  // before the call.
  for (int j = 1; j <= t.facet_nnode(idx); ++j) {
    const std::size_t s = static_cast<std::size_t>(j - 1);
    for (std::size_t d = 0; d < 3; ++d) {
      x[3 * (nn * r + s) + d] = coords[3 * s + d];
      vnod[3 * (nn * r + s) + d] = velocities[3 * s + d];
    }
  }
  ierr = kor_success;
}

// The checks of update_facet_row without its stores: the positions alone
// decide whether the facet is sound.
void check_facet_row(std::size_t r, int max_face_nodes_in, std::span<const int> facet_id,
                     int& ierr) {
  const facet_table& t = facets();
  const int idx = facet_id[r];
  if (find_facet(idx) == 0 || t.facet_nnode(idx) > max_face_nodes_in) {
    error_set(kor_err_coupling, "facet output array is too small", ierr);
    return;
  }
  face_coords coords{};
  coords.fill(0.0);
  const array2<double>& x0 = db.node_table.coord0;
  const array2<int>& dof = db.dof_table.dof_id;
  const array1<double>& u = db.global_vectors.u;
  // Repeats the position half of gather_current without the velocities. The two must form
  // positions in the same way, or a row could fail when refreshed and pass when merely checked.
  for (int i = 1; i <= t.facet_nnode(idx); ++i) {
    const int p = t.facet_conn(i, idx);
    for (int d = 1; d <= 3; ++d) {
      double xd = x0(d, p);
      const int eq = dof.has_storage() ? dof(d, p) : 0;
      if (eq > 0 && u.in_range(eq)) xd += u(eq);
      coords[static_cast<std::size_t>(3 * (i - 1) + d - 1)] = xd;
    }
  }
  face_vector nrm{};
  double a = 0.0;
  face_geometry(t.facet_nnode(idx), coords, nrm, a, ierr);
}

void update_or_check_row(std::size_t r, std::size_t nn, int max_face_nodes_in,
                         std::span<const int> facet_id, std::span<double> x,
                         std::span<double> vnod, std::span<double> normal,
                         std::span<double> area, std::span<const unsigned char> refresh,
                         int& ierr) {
  // An empty refresh asks for every row. A row flagged 0 is still checked, so a degenerate facet
  // fails the call even when its values are not wanted.
  if (refresh.empty() || refresh[r] != 0)
    update_facet_row(r, nn, max_face_nodes_in, facet_id, x, vnod, normal, area, ierr);
  else
    check_facet_row(r, max_face_nodes_in, facet_id, ierr);
}

} // namespace

void cpl_update_facet_geometry(int nfacet_in, int max_face_nodes_in,
                               std::span<const int> facet_id, std::span<double> x,
                               std::span<double> vnod, std::span<double> normal,
                               std::span<double> area, int& ierr) {
  // Forwards with no refresh flags and a callback that does nothing, so every row is updated.
  cpl_update_facet_geometry(nfacet_in, max_face_nodes_in, facet_id, x, vnod, normal, area, {},
                            [](std::size_t) {}, ierr);
}

void cpl_update_facet_geometry(int nfacet_in, int max_face_nodes_in,
                               std::span<const int> facet_id, std::span<double> x,
                               std::span<double> vnod, std::span<double> normal,
                               std::span<double> area, function_ref<void(std::size_t)> row_done,
                               int& ierr) {
  cpl_update_facet_geometry(nfacet_in, max_face_nodes_in, facet_id, x, vnod, normal, area, {},
                            row_done, ierr);
}

void cpl_update_facet_geometry(int nfacet_in, int max_face_nodes_in,
                               std::span<const int> facet_id, std::span<double> x,
                               std::span<double> vnod, std::span<double> normal,
                               std::span<double> area, std::span<const unsigned char> refresh,
                               function_ref<void(std::size_t)> row_done, int& ierr) {
  // A negative count or width is taken as 0. With no rows the call succeeds without reading
  // facet_id.
  const std::size_t nf = static_cast<std::size_t>(nfacet_in > 0 ? nfacet_in : 0);
  const std::size_t nn = static_cast<std::size_t>(max_face_nodes_in > 0 ? max_face_nodes_in : 0);
  // The sizes are settled before the parallel loop because the row functions index the spans
  // unchecked. refresh may be empty, but otherwise needs one flag per row.
  if (facet_id.size() < nf || x.size() < 3 * nn * nf || vnod.size() < 3 * nn * nf ||
      normal.size() < 3 * nf || area.size() < nf || (!refresh.empty() && refresh.size() < nf)) {
    error_set(kor_err_coupling, "facet output array is too small", ierr);
    return;
  }
  // Rows are independent: they are filled in parallel, and the first failing
  // row is taken again on this thread so that the error store holds its
  // message whichever thread failed last.
  const std::size_t bad = parallel_first_failure(nf, [&](std::size_t row, int& e) {
    update_or_check_row(row, nn, max_face_nodes_in, facet_id, x, vnod, normal, area, refresh, e);
    // row_done runs inside the parallel loop, right after its row is stored, so it must tolerate
    // concurrent calls for different rows. Rows that failed or were merely checked do not trigger
    // it. It may already have run for some rows when the call as a whole fails.
    if (e == 0 && (refresh.empty() || refresh[row] != 0)) row_done(row);
  });
  if (bad < nf) {
    // Repeating the row gives the same failure, because its inputs have not changed, and this time
    // ierr reaches the caller. row_done is not called here.
    update_or_check_row(bad, nn, max_face_nodes_in, facet_id, x, vnod, normal, area, refresh,
                        ierr);
    return;
  }
  ierr = kor_success;
}

void cpl_get_facets_ex_named(std::string_view surface, int nfacet_in, int max_face_nodes_in,
                             std::span<int> facet_id, std::span<int> surface_id,
                             std::span<int> elem_id, std::span<int> face_id,
                             std::span<int> facet_nnode_out, std::span<int> facet_conn_out,
                             std::span<double> x, std::span<double> vnod,
                             std::span<double> normal, std::span<double> area,
                             std::span<int> material_id, std::span<int> section_id,
                             std::span<int> valid_flags, std::span<double> shell_thickness,
                             std::span<double> mass_per_area, int& ierr) {
  int filter = 0;
  resolve_surface_filter(surface, filter, ierr);
  if (ierr != 0) return;
  int count = 0, max_nodes = 0;
  // Resolves the name a second time and counts with the same filter, so the capacity check matches
  // the rows the loop below will write.
  cpl_get_facet_count_named(surface, count, max_nodes, ierr);
  if (ierr != 0) return;
  if (capacity_fails(nfacet_in, max_face_nodes_in, count, max_nodes, ierr)) return;
  if (!spans_hold(nfacet_in, max_face_nodes_in,
                  smallest<int>({facet_id, surface_id, elem_id, face_id, facet_nnode_out,
                                 material_id, section_id, valid_flags}),
                  facet_conn_out.size(), smallest<double>({x, vnod}), normal.size(),
                  smallest<double>({area, shell_thickness, mass_per_area}))) {
    error_set(kor_err_coupling, "facet output array is too small", ierr);
    return;
  }
  zero<int>({facet_id, surface_id, elem_id, face_id, facet_nnode_out, facet_conn_out,
             material_id, section_id, valid_flags});
  zero<double>({x, vnod, normal, area, shell_thickness, mass_per_area});
  const facet_table& t = facets();
  const element_table& et = db.element_table;
  int k = 0;
  for (int i = 1; i <= t.nfacet; ++i) {
    const int e = t.facet_elem(i);
    if (!active_element(e) || !facet_matches_filter(i, filter)) continue;
    ++k;
    face_coords coords{}, velocities{};
    face_vector nrm{};
    double a = 0.0;
    bool valid = false;
    // A degenerate facet keeps its row, with a zero normal and valid flag 0, so the rows still
    // match the count returned earlier.
    facet_current_geometry_safe(i, coords, velocities, nrm, a, valid);
    store_facet_row(k, i, max_face_nodes_in, coords, velocities, nrm, a, facet_id, elem_id,
                    face_id, facet_nnode_out, facet_conn_out, x, vnod, normal, area);
    const std::size_t r = static_cast<std::size_t>(k - 1);
    const int mat = et.elem_mat(e);
    const int sec = et.elem_sec(e);
    // Holds the surface number the call was filtered by, or 0 when there was no filter.
    surface_id[r] = filter;
    material_id[r] = mat;
    section_id[r] = sec;
    valid_flags[r] = valid ? 1 : 0;
    // Thickness and mass per area apply to shells with a known section; other rows keep the zeros
    // from the clearing above. A density of 7800 and a thickness of 0.002 give 15.6. With an
    // unknown material the thickness is still reported and the mass stays 0.
    if (element_is_shell(et.elem_type(e)) && sec >= 1 && sec <= db.n_section) {
      const double thickness = db.section_table.section_thickness(sec);
      shell_thickness[r] = thickness;
      if (mat >= 1 && mat <= db.n_material)
        mass_per_area[r] = db.material_table.mat_density(mat) * thickness;
    }
  }
  ierr = kor_success;
}

void cpl_get_facets_ex(int nfacet_in, int max_face_nodes_in, std::span<int> facet_id,
                       std::span<int> surface_id, std::span<int> elem_id,
                       std::span<int> face_id, std::span<int> facet_nnode_out,
                       std::span<int> facet_conn_out, std::span<double> x,
                       std::span<double> vnod, std::span<double> normal,
                       std::span<double> area, std::span<int> material_id,
                       std::span<int> section_id, std::span<int> valid_flags,
                       std::span<double> shell_thickness, std::span<double> mass_per_area,
                       int& ierr) {
  // The blank name resolves to filter 0, so facets of all active elements are exported and
  // surface_id is 0 throughout.
  cpl_get_facets_ex_named(" ", nfacet_in, max_face_nodes_in, facet_id, surface_id, elem_id,
                          face_id, facet_nnode_out, facet_conn_out, x, vnod, normal, area,
                          material_id, section_id, valid_flags, shell_thickness, mass_per_area,
                          ierr);
}

// ---- Facet loads --------------------------------------------------------------------

namespace {

bool fsph_missing(int& ierr) {
  // A true result means the error is already recorded, so the caller just returns.
  if (db.global_vectors.fsph.has_storage()) return false;
  error_set(kor_err_internal, "SPH force vector is not allocated", ierr);
  return true;
}

bool load_is_skipped(int facet) {
  // Expects a facet that has passed find_facet. Loads on a facet whose element has gone inactive
  // are dropped silently, and the call still succeeds.
  return !active_element(facets().facet_elem(facet));
}

} // namespace

void cpl_add_node_force(int p, const double* force) {
  // p is the internal node number, as held in facet_conn, and force points to three components.
  database_add_node_translation(db.global_vectors.fsph, p, force);
}

void cpl_apply_facet_nodal_loads(int nfacet_in, int max_face_nodes_in, std::span<const int> facet_id,
                                 std::span<const int> facet_nnode_in,
                                 std::span<const double> node_forces, int& ierr) {
  if (fsph_missing(ierr)) return;
  if (nfacet_in < 0) {
    error_set(kor_err_coupling, "number of SPH nodal facets is negative", ierr);
    return;
  }
  if (max_face_nodes_in < 1) {
    error_set(kor_err_coupling, "SPH nodal facet dimension is invalid", ierr);
    return;
  }
  const std::size_t nf = static_cast<std::size_t>(nfacet_in);
  const std::size_t nn = static_cast<std::size_t>(max_face_nodes_in);
  if (facet_id.size() < nf || facet_nnode_in.size() < nf || node_forces.size() < 3 * nn * nf) {
    error_set(kor_err_coupling, "SPH nodal facet dimension is invalid", ierr);
    return;
  }
  const facet_table& t = facets();
  // The whole list is validated before the first force is added, so a bad entry anywhere leaves
  // fsph unchanged.
  for (std::size_t k = 0; k < nf; ++k) {
    const int f = find_facet(facet_id[k]);
    if (f == 0) {
      error_set(kor_err_coupling, "SPH nodal facet load references unknown facet", ierr);
      return;
    }
    // The caller's node count must equal the table's, as the forces are matched to nodes by
    // position. A difference suggests that the id denotes another facet than the one the forces
    // were computed for.
    if (facet_nnode_in[k] != t.facet_nnode(f)) {
      error_set(kor_err_coupling, "SPH nodal facet load has inconsistent node count", ierr);
      return;
    }
    if (facet_nnode_in[k] > max_face_nodes_in) {
      error_set(kor_err_coupling, "SPH nodal facet load exceeds node dimension", ierr);
      return;
    }
  }
  for (std::size_t k = 0; k < nf; ++k) {
    // The id can be used directly: find_facet returns it unchanged when it is valid, and the first
    // loop has proved that.
    const int f = facet_id[k];
    if (load_is_skipped(f)) continue;
    // Forces follow the same row spacing as the exported positions. With a width of 4, the second
    // node of the second facet has k = 1 and j = 2, so its force starts at entry 3 * (4 + 1) = 15.
    for (int j = 1; j <= t.facet_nnode(f); ++j)
      cpl_add_node_force(t.facet_conn(j, f), &node_forces[3 * (nn * k + static_cast<std::size_t>(j - 1))]);
  }
  ierr = kor_success;
}

void cpl_apply_facet_tractions(int nfacet_in, std::span<const int> facet_id,
                               std::span<const double> pressure, std::span<const double> shear,
                               int& ierr) {
  if (fsph_missing(ierr)) return;
  if (nfacet_in < 0) {
    error_set(kor_err_coupling, "number of SPH facets is negative", ierr);
    return;
  }
  const std::size_t nf = static_cast<std::size_t>(nfacet_in);
  for (std::size_t k = 0; k < nf; ++k) {
    // The length test comes first, so a facet_id shorter than the stated count is reported as an
    // unknown facet instead of being read past its end.
    if (k >= facet_id.size() || find_facet(facet_id[k]) == 0) {
      error_set(kor_err_coupling, "SPH facet load references unknown facet", ierr);
      return;
    }
  }
  if (pressure.size() < nf || shear.size() < 3 * nf) {
    error_set(kor_err_coupling, "SPH facet load references unknown facet", ierr);
    return;
  }
  // Every loaded facet's current geometry is checked before any share is
  // added, so a facet degenerate now fails the call with fsph unchanged.
  face_coords coords{}, velocities{};
  face_vector n{};
  double area = 0.0;
  for (std::size_t k = 0; k < nf; ++k) {
    if (load_is_skipped(facet_id[k])) continue;
    facet_current_geometry(facet_id[k], coords, velocities, n, area, ierr);
    if (ierr != 0) return;
  }
  const facet_table& t = facets();
  for (std::size_t k = 0; k < nf; ++k) {
    const int f = facet_id[k];
    if (load_is_skipped(f)) continue;
    // The geometry is computed again rather than stored, which avoids an array per loaded facet.
    // Positions have not changed since the first loop, so a facet that passed there passes here.
    facet_current_geometry(f, coords, velocities, n, area, ierr);
    const int nn = t.facet_nnode(f);
    // Pressure acts against the facet normal, and the total is split equally over the nodes,
    // mid-side nodes included. With pressure 10, normal (0,0,1), area 2, four nodes and no shear,
    // each node receives -10 * 2 / 4 = -5 in z, which sums to -20.
    double share[3];
    for (std::size_t d = 0; d < 3; ++d)
      share[d] = (shear[3 * k + d] - pressure[k] * n[d]) * area / nn;
    for (int j = 1; j <= nn; ++j)
      cpl_add_node_force(t.facet_conn(j, f), share);
  }
  ierr = kor_success;
}

void cpl_apply_facet_pressure(int nfacet_in, std::span<const int> facet_id,
                              std::span<const double> pressure, int& ierr) {
  // A negative count gives an empty shear array here and is then refused by
  // cpl_apply_facet_tractions, which receives the original nfacet_in.
  const std::size_t n = nfacet_in > 0 ? static_cast<std::size_t>(nfacet_in) : 0;
  std::vector<double> zero_shear;
  if (!array_obtain([&] { zero_shear.assign(3 * n, 0.0); })) {
    error_set(kor_err_internal, "failed to allocate zero shear array", ierr);
    return;
  }
  cpl_apply_facet_tractions(nfacet_in, facet_id, pressure, zero_shear, ierr);
}

} // namespace kor
