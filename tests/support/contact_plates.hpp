// Plates of contact facets written by hand over a model of just their nodes,
// for the contact route tests and benchmarks: facets given by element id,
// node ids and positions, without a mesh behind them.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "contact/kor_contact_geometry.hpp"
#include "coupling/kor_coupling.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor_test {

// One facet: element id, external node ids and positions (as given).
struct hand_facet {
  int elem;
  std::vector<int> nodes;
  std::vector<std::array<double, 3>> x;
};

// An n x n plate of quads over [0, side]^2 at height z, node ids base + 1..
// (x fastest), elements elem_base + 1..; facing +z (counter-clockwise) or -z.
inline void add_plate(std::vector<hand_facet>& facets, int n, double side, double z, int base,
                      int elem_base, bool up) {
  const double h = side / n;
  const auto id = [&](int i, int j) { return base + 1 + i + (n + 1) * j; };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      hand_facet f{elem_base + 1 + i + n * j, {}, {}};
      const int ci[4] = {i, i + 1, i + 1, i}, cj[4] = {j, j, j + 1, j + 1};
      for (int k = 0; k < 4; ++k) {
        const int kk = up ? k : 3 - k;
        f.nodes.push_back(id(ci[kk], cj[kk]));
        f.x.push_back({ci[kk] * h, cj[kk] * h, z});
      }
      facets.push_back(f);
    }
}

// The contact facet set of the facets, with normals and areas from their
// corners where a face of 3, 4, 6 or 8 nodes has some (else 0), centres and
// radii measured. False when it cannot be allocated.
inline bool fill_plate_set(kor::contact_facet_set& set, const std::vector<hand_facet>& facets) {
  kor::contact_facet_set_release(set);
  int max_nodes = 0;
  for (const hand_facet& f : facets)
    max_nodes = std::max(max_nodes, static_cast<int>(f.nodes.size()));
  if (!kor::contact_facet_set_allocate(set, static_cast<int>(facets.size()), max_nodes))
    return false;
  for (int f = 1; f <= set.nf; ++f) {
    const hand_facet& h = facets[static_cast<std::size_t>(f - 1)];
    const int n = static_cast<int>(h.nodes.size());
    set.facet_id(f) = f;
    set.elem_id(f) = h.elem;
    set.face_id(f) = 1;
    set.fnnode(f) = n;
    kor::face_coords coords{};
    for (int i = 1; i <= n; ++i) {
      set.fconn(i, f) = h.nodes[static_cast<std::size_t>(i - 1)];
      for (int d = 1; d <= 3; ++d) {
        set.x(3 * (i - 1) + d, f) = h.x[static_cast<std::size_t>(i - 1)][d - 1];
        if (i <= 8)
          coords[static_cast<std::size_t>(3 * (i - 1) + d - 1)] = set.x(3 * (i - 1) + d, f);
      }
    }
    kor::face_vector normal{};
    double area = 0.0;
    bool valid = false;
    if (n == 3 || n == 4 || n == 6 || n == 8)
      kor::face_geometry_safe(n, coords, normal, area, valid);
    for (int d = 1; d <= 3; ++d)
      set.normal(d, f) = normal[static_cast<std::size_t>(d - 1)];
    set.area(f) = area;
  }
  kor::contact_facet_set_measure(set);
  return true;
}

// The model: every node of the facets (first seen first) with translations
// numbered node by node, fcontact, element sets "SLAVE" and "MASTER" and one
// pair between them of the given penalty, the node index; then
// the facet set. The database is replaced; ierr as the allocations left it.
inline void build_plate_model(const std::vector<hand_facet>& facets,
                              const std::vector<int>& slave_elems,
                              const std::vector<int>& master_elems, double penalty,
                              kor::contact_facet_set& set, int& ierr) {
  using kor::db;
  std::vector<int> ids;
  for (const hand_facet& f : facets)
    for (int n : f.nodes)
      if (std::find(ids.begin(), ids.end(), n) == ids.end()) ids.push_back(n);
  const int nnode = static_cast<int>(ids.size());
  kor::database_finalize(ierr);
  kor::database_allocate_model(nnode, 0, 0, 2, 0,
                               static_cast<int>(slave_elems.size() + master_elems.size()), 0, 0, 0,
                               0, 0, 0, 0, 0, ierr);
  if (ierr != 0) return;
  for (int p = 1; p <= nnode; ++p)
    db.node_table.node_id_ext(p) = ids[static_cast<std::size_t>(p - 1)];
  kor::database_allocate_vectors(3 * nnode, ierr);
  if (ierr != 0) return;
  for (int p = 1; p <= nnode; ++p)
    for (int c = 1; c <= 3; ++c)
      db.dof_table.dof_id(c, p) = 3 * (p - 1) + c;
  kor::set_table& st = db.set_table;
  st.elset_name(1) = "SLAVE";
  st.elset_name(2) = "MASTER";
  st.elset_start(1) = 1;
  st.elset_count(1) = static_cast<int>(slave_elems.size());
  st.elset_start(2) = static_cast<int>(slave_elems.size()) + 1;
  st.elset_count(2) = static_cast<int>(master_elems.size());
  int k = 1;
  for (int e : slave_elems)
    st.elset_items(k++) = e;
  for (int e : master_elems)
    st.elset_items(k++) = e;
  kor::database_allocate_contact_pair(1, ierr);
  if (ierr != 0) return;
  db.contact_pair_table.contact_pair_slave(1) = "SLAVE";
  db.contact_pair_table.contact_pair_master(1) = "MASTER";
  db.contact_pair_table.contact_pair_penalty(1) = penalty;
  kor::database_index_nodes();
  if (!fill_plate_set(set, facets))
    kor::error_set(kor::kor_err_internal, "failed to allocate contact pair facets", ierr);
}

} // namespace kor_test
