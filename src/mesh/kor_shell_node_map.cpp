/*
 * Builds a compressed list of the shells at each node and derives smooth nodal normals from it.
 * One pass over the shells counts entries per node, a running sum turns the counts into offsets,
 * and a second pass fills in the element numbers. The result sits in one static state, so
 * shell_node_map_ensure must succeed before the lookups return anything. The normals use the
 * stored lists but compute from the current reference coordinates.
 */
#include "mesh/kor_shell_node_map.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/kor_array.hpp"
#include "base/kor_error.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_element_topology.hpp"

namespace kor {

namespace {

struct node_map_state {
  bool built = false;
  // The model counts the map was built for; shell_node_map_ensure compares them to decide whether
  // it can be reused.
  int nnode = 0;
  int nelem = 0;
  // start[n-1] .. start[n]-1: the entries of node n in elems.
  std::vector<std::int64_t> start;
  std::vector<int> elems;
};

node_map_state& state() {
  static node_map_state s;
  return s;
}

// Calls visit(e, node) once for every distinct valid node of every shell e,
// in ascending element order.
template <class F> void for_each_shell_node(F&& visit) {
  const element_table& et = db.element_table;
  for (int e = 1; e <= db.nelem; ++e) {
    if (!et.elem_type.in_range(e) || !et.elem_nnode.in_range(e)) continue;
    if (!element_is_shell(et.elem_type(e))) continue;
    int n = et.elem_nnode(e);
    if (n > elem_max_nodes) n = elem_max_nodes;
    for (int a = 1; a <= n; ++a) {
      const int node = et.elem_conn(a, e);
      if (node < 1 || node > db.nnode) continue;
      // A collapsed quadrilateral may list a corner twice, as in 7, 8, 9, 9; node 9 is then
      // visited once and the element counts once in its list.
      bool repeated = false;
      for (int b = 1; b < a && !repeated; ++b)
        repeated = et.elem_conn(b, e) == node;
      if (!repeated) visit(e, node);
    }
  }
}

// Unit normal of shell e from its corner edges on coord0, as the element
// frame takes it: (x2 - x1) x (x4 - x1) for quadrilaterals, falling back on
// the diagonal, (x2 - x1) x (x3 - x1) for triangles. False when it vanishes.
bool shell_corner_normal(int e, double* n) {
  const element_table& et = db.element_table;
  const array2<double>& x0 = db.node_table.coord0;
  const int nnode = et.elem_nnode(e);
  const bool quad = nnode == 4 || nnode == 8 || nnode == 9;
  int corner[4];
  for (int a = 0; a < (quad ? 4 : 3); ++a) {
    corner[a] = et.elem_conn(a + 1, e);
    if (corner[a] < 1 || corner[a] > db.nnode) return false;
  }
  double d21[3], d31[3], d41[3];
  for (int i = 0; i < 3; ++i) {
    d21[i] = x0(i + 1, corner[1]) - x0(i + 1, corner[0]);
    d31[i] = x0(i + 1, corner[2]) - x0(i + 1, corner[0]);
    d41[i] = quad ? x0(i + 1, corner[3]) - x0(i + 1, corner[0]) : 0.0;
  }
  const auto cross = [](const double* a, const double* b, double* c) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
  };
  const auto length = [](const double* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); };
  cross(d21, quad ? d41 : d31, n);
  // The edge product vanishes when corner 4 coincides with corner 1, for example, while corners 1,
  // 2 and 3 may still span a plane.
  if (quad && !(length(n) > 0.0)) cross(d21, d31, n);
  const double len = length(n);
  // The negated test catches zero and NaN; an infinite length would pass it and needs the second
  // test.
  if (!(len > 0.0) || !std::isfinite(len)) return false;
  for (int i = 0; i < 3; ++i)
    n[i] /= len;
  return true;
}

} // namespace

void shell_node_map_ensure(int& ierr) {
  node_map_state& s = state();
  // Only the counts are compared, so connectivity changed under equal counts is picked up only
  // after shell_node_map_reset.
  if (s.built && s.nnode == db.nnode && s.nelem == db.nelem) {
    ierr = 0;
    return;
  }
  shell_node_map_reset();
  const int nnode = db.nnode > 0 ? db.nnode : 0;
  const bool have_conn = db.element_table.elem_conn.has_storage();
  if (!array_obtain([&] { s.start.assign(static_cast<std::size_t>(nnode) + 1, 0); })) {
    error_set(kor_err_internal, "failed to allocate shell node map", ierr);
    return;
  }
  if (have_conn) for_each_shell_node([&](int, int node) { ++s.start[node]; });
  // Counts of 2, 0 and 1 for nodes 1 to 3 become offsets 0, 2, 2, 3: node 1 owns slots 0 and 1,
  // node 2 none, node 3 slot 2.
  for (int n = 1; n <= nnode; ++n)
    s.start[n] += s.start[n - 1];
  if (!array_obtain([&] { s.elems.assign(static_cast<std::size_t>(s.start[nnode]), 0); })) {
    shell_node_map_reset();
    error_set(kor_err_internal, "failed to allocate shell node map", ierr);
    return;
  }
  // A write position per node, starting at its first slot. It is a copy because start must keep
  // the offsets for the lookups.
  std::vector<std::int64_t> next(s.start.begin(), s.start.end() - 1);
  if (have_conn)
    for_each_shell_node([&](int e, int node) { s.elems[next[node - 1]++] = e; });
  s.built = true;
  s.nnode = db.nnode;
  s.nelem = db.nelem;
  ierr = 0;
}

std::span<const int> shell_node_map_elements(int node) {
  const node_map_state& s = state();
  if (!s.built || node < 1 || node > s.nnode) return {};
  const auto first = static_cast<std::size_t>(s.start[node - 1]);
  const auto last = static_cast<std::size_t>(s.start[node]);
  return {s.elems.data() + first, last - first};
}

bool shell_node_map_smooth_normal(int node, double* n) {
  // Read from the coordinates at each call, so that a moved node is seen.
  static const double limit =
      std::cos(shell_smooth_normal_degrees * 3.14159265358979323846 / 180.0);
  const std::span<const int> elems = shell_node_map_elements(node);
  if (elems.empty() || !db.node_table.coord0.has_storage()) return false;
  constexpr std::size_t most = 64;
  if (elems.size() > most) return false;
  double normals[most][3];
  double sum[3] = {0.0, 0.0, 0.0};
  for (std::size_t k = 0; k < elems.size(); ++k) {
    double* nk = normals[k];
    if (!shell_corner_normal(elems[k], nk)) return false;
    // Neighbouring shells may be numbered in opposite senses: (0,0,1) followed by (0,0,-1) is
    // summed as (0,0,2) and does not cancel. The first element's product with itself is positive,
    // so its sign is +1.
    const double sign = nk[0] * normals[0][0] + nk[1] * normals[0][1] + nk[2] * normals[0][2] < 0.0
                            ? -1.0
                            : 1.0;
    for (int i = 0; i < 3; ++i)
      sum[i] += sign * nk[i];
  }
  const double len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
  if (!(len > 0.0)) return false;
  for (double& c : sum)
    c /= len;
  for (std::size_t k = 0; k < elems.size(); ++k) {
    const double* nk = normals[k];
    // The stored normals were not flipped, hence the absolute value. Two normals 16 degrees apart
    // lie 8 degrees from their mean and pass; at 24 degrees apart each is 12 degrees off and the
    // node counts as a fold.
    if (!(std::fabs(nk[0] * sum[0] + nk[1] * sum[1] + nk[2] * sum[2]) >= limit)) return false;
  }
  for (int i = 0; i < 3; ++i)
    n[i] = sum[i];
  return true;
}

void shell_node_map_reset() {
  node_map_state& s = state();
  s.built = false;
  s.nnode = 0;
  s.nelem = 0;
  // Swapping with an empty vector gives the memory back, which clear() need not do. Spans handed
  // out earlier are invalid from here on.
  std::vector<std::int64_t>().swap(s.start);
  std::vector<int>().swap(s.elems);
}

} // namespace kor
