#include "mesh/kor_shell_node_map.hpp"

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
      bool repeated = false;
      for (int b = 1; b < a && !repeated; ++b)
        repeated = et.elem_conn(b, e) == node;
      if (!repeated) visit(e, node);
    }
  }
}

} // namespace

void shell_node_map_ensure(int& ierr) {
  node_map_state& s = state();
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
  for (int n = 1; n <= nnode; ++n)
    s.start[n] += s.start[n - 1];
  if (!array_obtain([&] { s.elems.assign(static_cast<std::size_t>(s.start[nnode]), 0); })) {
    shell_node_map_reset();
    error_set(kor_err_internal, "failed to allocate shell node map", ierr);
    return;
  }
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

void shell_node_map_reset() {
  node_map_state& s = state();
  s.built = false;
  s.nnode = 0;
  s.nelem = 0;
  std::vector<std::int64_t>().swap(s.start);
  std::vector<int>().swap(s.elems);
}

} // namespace kor
