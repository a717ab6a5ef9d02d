#include "contact/kor_contact_model_facets.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/kor_array.hpp"
#include "base/kor_error.hpp"
#include "base/kor_parallel.hpp"
#include "contact/kor_contact_target.hpp"
#include "coupling/kor_coupling.hpp"
#include "mesh/kor_contact_candidate_cache.hpp"
#include "mesh/kor_contact_history.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_lifecycle.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_database_surface.hpp"

namespace kor {

namespace {

template <class T> std::span<T> whole(array1<T>& a) {
  return {a.data(), a.size()};
}
template <class T> std::span<T> whole(array2<T>& a) {
  return {a.data(), a.size()};
}

// The model's contact facets between assemblies: the boundary facets that
// some pair names (no other facet can touch anything), in table order. The
// topology (ids, connectivity) stands while the facet table and the element
// activity it was built from do; each assembly only moves the geometry, so
// a step costs what the pairs' facets cost, whatever the model's size.
struct model_facet_store {
  contact_facet_set set;
  bool built = false;
  int table_version = -1;
  int storage_generation = -1;
  std::vector<int> elem_status; // element activity the set was built for
  // Per pair, the membership of the set's facets (topology only), once asked.
  std::vector<contact_pair_membership> members;
  std::vector<char> members_built;
  // Table rows of the model's other boundary facets: no pair reads them,
  // but a crushed one still ends the assembly, so each is checked.
  std::vector<int> unnamed_rows;
  // The nodes of all boundary facets (rows, ascending) and the translations
  // and velocities (6 per node) their facets were last measured from: a
  // facet none of whose nodes moved since keeps its measure, so a step
  // measures only what moves.
  std::vector<int> nodes;
  std::vector<double> node_state;
  // Per listed node, the place in u and v of each of its three translations
  // (-1 where it has none), and the tables they were read from: a step reads
  // the state through them, half the bytes of the dof table's columns.
  std::vector<int> node_eq;
  struct equation_source {
    const int* dof = nullptr;
    std::int64_t nrow = 0, ncol = 0;
    std::size_t nu = 0, nv = 0;
    bool operator==(const equation_source&) const = default;
  } node_equations_of;
  std::vector<unsigned char> moved; // (nodes) moved at this refresh
  // The facets on each listed node: entries node_facet_start[k] ..
  // node_facet_start[k + 1] - 1 of node_facet, a set facet f as f, the j-th
  // other facet (unnamed_rows[j]) as -(j + 1); so a refresh visits the
  // facets of the nodes that moved, not every facet.
  std::vector<int> node_facet_start;
  std::vector<int> node_facet;
  std::vector<unsigned char> facet_due;   // (nf) listed for this refresh
  std::vector<unsigned char> unnamed_due; // (unnamed_rows)
  std::vector<int> todo;                  // facets or rows of one refresh pass
  // Position of each listed node (3 per node) as the facet export forms it,
  // reference coordinates plus displacement, taken with its state: the
  // check of a moved facet reads it instead of the model's tables.
  std::vector<double> node_x;
  // The list positions of each facet's nodes: set facet f is item f - 1,
  // the j-th other facet item nf + j, with entries item_start[i] ..
  // item_start[i + 1] - 1 of item_slot.
  std::vector<int> item_start, item_slot;
  std::vector<unsigned char> on_set; // (nodes) a node of some set facet
  // (nf) the facet moved since it was last measured: its geometry is that
  // of an earlier node state until someone asks for it. Every moved facet
  // is checked at once all the same, so a crushed one still ends the
  // assembly it was crushed in; only the measure waits, and it gives the
  // same bits whenever it comes, the node state being the same.
  std::vector<unsigned char> stale;
  int nstale = 0;
  std::vector<unsigned char> still; // (nf) zeros: no facet's motion to weigh
  // Per pair, the node positions at the candidate cache's store of that
  // stamp: while every node stays near them, no facet can have moved far
  // enough to spoil the stored lists, and no master needs measuring to
  // tell. The set's nodes that moved since (left, per listed node, and
  // moving, in the order they first moved) are the only ones whose distance
  // from there is not 0, so a step weighs their motion and not every node's;
  // size is the largest coordinate of the set's nodes there (NaN if one is).
  struct cache_reference {
    long long stamp = 0;
    std::vector<double> x;
    double size = 0.0;
    std::vector<unsigned char> left;
    std::vector<int> moving; // list positions; room for every set node: it never grows
  };
  std::vector<cache_reference> references;
};
model_facet_store model_facets;

bool model_facets_current() {
  const model_facet_store& m = model_facets;
  if (!m.built || m.table_version != cpl_facet_table_version() ||
      m.storage_generation != database_storage_generation())
    return false;
  const array1<int>& status = db.element_table.elem_status;
  const std::size_t n = status.has_storage() ? status.size() : 0;
  return m.elem_status.size() == n && std::equal(m.elem_status.begin(), m.elem_status.end(),
                                                 n > 0 ? status.data() : m.elem_status.data());
}

bool element_active(int e) {
  const array1<int>& status = db.element_table.elem_status;
  return e >= 1 && e <= db.nelem && status.in_range(e) && status(e) == 0;
}

// Marks in named the facets (elem, face) that some pair's slave or master
// target names; false when a target cannot be asked (storage).
bool mark_pair_facets(std::span<const int> elem, std::span<const int> face,
                      std::vector<unsigned char>& named) {
  const std::size_t n = elem.size();
  std::vector<unsigned char> match, side;
  std::vector<signed char> sign;
  if (!array_obtain([&] {
        named.assign(n, 0);
        match.assign(n, 0);
        side.assign(n, 0);
        sign.assign(n, 1);
      }))
    return false;
  for (int pair = 1; pair <= db.ncontact_pair; ++pair) {
    std::string_view slave_target, master_target;
    if (!contact_pair_targets(pair, slave_target, master_target)) continue;
    for (const std::string_view target : {slave_target, master_target}) {
      std::fill(match.begin(), match.end(), 0);
      std::fill(side.begin(), side.end(), 0);
      std::fill(sign.begin(), sign.end(), 1);
      if (!db_contact_facets_match(target, elem, face, match, side, sign)) return false;
      for (std::size_t f = 0; f < n; ++f)
        named[f] |= match[f];
    }
  }
  return true;
}

// Builds the kept set: every facet of an active element is measured once
// (a crushed one ends the assembly as the export would: the first in table
// order, with its error), the pairs' facets are kept. Failures as
// contact_facet_set_build's; the set is then released.
void model_pair_set_build(contact_facet_set& set, std::vector<int>& unnamed_rows,
                          const char* alloc_message, int& ierr) {
  contact_facet_set_release(set);
  unnamed_rows.clear();
  cpl_build_facets(ierr);
  if (ierr != 0) return;
  int nf = 0, max_nodes = 0;
  cpl_get_facet_count(nf, max_nodes, ierr);
  if (ierr != 0 || nf <= 0) return;
  std::vector<int> rows, elem, face;
  std::vector<unsigned char> named;
  if (!array_obtain([&] {
        rows.reserve(static_cast<std::size_t>(nf));
        elem.reserve(static_cast<std::size_t>(nf));
        face.reserve(static_cast<std::size_t>(nf));
      })) {
    error_set(kor_err_internal, alloc_message, ierr);
    return;
  }
  for (int row = 1; row <= cpl_facet_table_size(); ++row) {
    const int e = cpl_facet_element(row);
    if (!element_active(e)) continue;
    face_coords coords{}, velocities{};
    face_vector normal{};
    double area = 0.0;
    facet_current_geometry(row, coords, velocities, normal, area, ierr);
    if (ierr != 0) return;
    rows.push_back(row);
    elem.push_back(db.element_table.elem_id_ext(e));
    face.push_back(cpl_facet_face(row));
  }
  // Without the targets' answer every facet is kept.
  if (!mark_pair_facets(elem, face, named)) named.assign(rows.size(), 1);
  const auto kept = static_cast<int>(std::count(named.begin(), named.end(), 1));
  if (kept > 0 && !contact_facet_set_allocate(set, kept, max_nodes)) {
    error_set(kor_err_internal, alloc_message, ierr);
    return;
  }
  if (!array_obtain([&] {
        for (std::size_t k = 0; k < rows.size(); ++k)
          if (named[k] == 0) unnamed_rows.push_back(rows[k]);
      })) {
    contact_facet_set_release(set);
    error_set(kor_err_internal, alloc_message, ierr);
    return;
  }
  set.boundary_nf = static_cast<int>(rows.size());
  int f = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (named[k] == 0) continue;
    const int row = rows[k];
    ++f;
    set.facet_id(f) = row;
    set.elem_id(f) = elem[k];
    set.face_id(f) = face[k];
    set.fnnode(f) = cpl_facet_node_count(row);
    for (int i = 1; i <= set.fnnode(f); ++i) {
      const int node = cpl_facet_node(row, i);
      set.frow(i, f) = node;
      set.fconn(i, f) = db.node_table.node_id_ext(node);
    }
  }
  if (kept <= 0) return;
  cpl_update_facet_geometry(set.nf, set.max_nodes, whole(set.facet_id), whole(set.x),
                            whole(set.vnod), whole(set.normal), whole(set.area), ierr);
  if (ierr != 0) {
    contact_facet_set_release(set);
    return;
  }
  contact_facet_set_measure(set);
  contact_facet_set_motion(set);
  ierr = kor_success;
}

// measure(k, e) for k = 0 .. count - 1 in parallel (each writes only its
// own item's data); the first failing item in their order is measured again
// on this thread, so that the error store holds its message.
template <class Measure> void measure_items(std::size_t count, Measure&& measure, int& ierr) {
  ierr = kor_success;
  const std::size_t bad = parallel_first_failure(count, measure);
  if (bad < count) measure(bad, ierr);
}

// The translations and velocities (6 values) that a node's facets are
// measured from, read straight from the solution vectors.
struct node_motion_reader {
  const array2<int>& dof = db.dof_table.dof_id;
  const int ncol = dof.has_storage() ? static_cast<int>(dof.ncol()) : 0;
  const double* u = db.global_vectors.u.has_storage() ? db.global_vectors.u.data() : nullptr;
  const double* v = db.global_vectors.v.has_storage() ? db.global_vectors.v.data() : nullptr;
  const int nu = u != nullptr ? static_cast<int>(db.global_vectors.u.size()) : 0;
  const int nv = v != nullptr ? static_cast<int>(db.global_vectors.v.size()) : 0;

  // Node p's equations (dofs_per_node of them), or null past the table.
  const int* equations(int p) const { return p <= ncol ? dof.col(p) : nullptr; }

  void read(int p, double* state) const {
    const int* eqs = equations(p);
    for (int d = 0; d < 3; ++d) {
      const int eq = eqs != nullptr ? eqs[d] : 0;
      state[d] = eq > 0 && eq <= nu ? u[eq - 1] : 0.0;
      state[d + 3] = eq > 0 && eq <= nv ? v[eq - 1] : 0.0;
    }
  }
  // The position the facet export gives node p: its reference coordinates
  // plus the displacement of each translation that has an equation.
  void position(int p, double* x) const {
    const int* eqs = equations(p);
    const double* x0 = db.node_table.coord0.col(p);
    for (int d = 0; d < 3; ++d) {
      const int eq = eqs != nullptr ? eqs[d] : 0;
      x[d] = eq > 0 && eq <= nu ? x0[d] + u[eq - 1] : x0[d];
    }
  }
};

// The tables node_motion_reader reads the state through, as they are now.
model_facet_store::equation_source equation_source_now() {
  const array2<int>& dof = db.dof_table.dof_id;
  const global_vectors& g = db.global_vectors;
  model_facet_store::equation_source now;
  if (dof.has_storage()) {
    now.dof = dof.data();
    now.nrow = static_cast<std::int64_t>(dof.nrow());
    now.ncol = static_cast<std::int64_t>(dof.ncol());
  }
  now.nu = g.u.has_storage() ? g.u.size() : 0;
  now.nv = g.v.has_storage() ? g.v.size() : 0;
  return now;
}

// The listed nodes' places in u and v, taken again where the tables they
// came from changed; false when they cannot serve (u and v of different
// lengths) or the storage cannot be had.
bool node_equations_current(model_facet_store& m) {
  const model_facet_store::equation_source now = equation_source_now();
  if (now == m.node_equations_of && m.node_eq.size() == 3 * m.nodes.size()) return true;
  m.node_equations_of = {};
  const node_motion_reader motion;
  if (motion.nu != motion.nv || !array_obtain([&] { m.node_eq.assign(3 * m.nodes.size(), -1); }))
    return false;
  for (std::size_t k = 0; k < m.nodes.size(); ++k) {
    const int* eqs = motion.equations(m.nodes[k]);
    for (std::size_t d = 0; d < 3; ++d) {
      const int eq = eqs != nullptr ? eqs[d] : 0;
      if (eq > 0 && eq <= motion.nu) m.node_eq[3 * k + d] = eq - 1;
    }
  }
  m.node_equations_of = now;
  return true;
}

// Takes the state of every listed node and marks those whose state changed
// since the last call (or the build) in m.moved.
void mark_moved_nodes(model_facet_store& m) {
  const node_motion_reader motion;
  const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  const auto len = static_cast<std::ptrdiff_t>(m.nodes.size());
  const bool direct = node_equations_current(m);
  // In locals: the stores into the kept state cannot then be taken for
  // changes to the store's own arrays.
  const int* node_eq = m.node_eq.data();
  const int* nodes = m.nodes.data();
  double* node_state = m.node_state.data();
  double* node_x = m.node_x.data();
  unsigned char* moved_out = m.moved.data();
  const double* u = motion.u;
  const double* v = motion.v;
#pragma omp parallel for schedule(static) if (m.nodes.size() >= parallel_min_rows())
  for (std::ptrdiff_t k = 0; k < len; ++k) {
    double now[6];
    if (direct) {
      // The same values motion.read gives, through the places kept.
      const int* eq = node_eq + 3 * k;
      for (int d = 0; d < 3; ++d) {
        now[d] = eq[d] >= 0 ? u[eq[d]] : 0.0;
        now[d + 3] = eq[d] >= 0 ? v[eq[d]] : 0.0;
      }
    } else {
      motion.read(nodes[k], now);
    }
    double* kept = node_state + 6 * k;
    // Bits, not values: a change of sign of a zero or a NaN measures again.
    bool moved = false;
    for (int i = 0; i < 6; ++i)
      moved |= bits(now[i]) != bits(kept[i]);
    if (moved) {
      std::copy_n(now, 6, kept);
      motion.position(nodes[k], node_x + 3 * k);
    }
    moved_out[k] = moved ? 1 : 0;
  }
}

// Lists every node of the set's facets and of the other boundary facets
// with its state now and the facets on it; false when the storage cannot
// be had.
bool list_facet_nodes(model_facet_store& m) {
  const contact_facet_set& set = m.set;
  return array_obtain([&] {
    // Position of each node row in the list, 0 while not listed.
    std::vector<int> at(static_cast<std::size_t>(db.nnode > 0 ? db.nnode : 0) + 1, 0);
    const auto each_facet_node = [&](auto&& visit) {
      for (int f = 1; f <= set.nf; ++f)
        for (int i = 1; i <= set.fnnode(f); ++i)
          visit(set.frow(i, f), f);
      for (std::size_t j = 0; j < m.unnamed_rows.size(); ++j) {
        const int row = m.unnamed_rows[j];
        for (int i = 1; i <= cpl_facet_node_count(row); ++i)
          visit(cpl_facet_node(row, i), -static_cast<int>(j) - 1);
      }
    };
    each_facet_node([&](int p, int) { at[static_cast<std::size_t>(p)] = 1; });
    m.nodes.clear();
    for (std::size_t p = 1; p < at.size(); ++p)
      if (at[p] != 0) {
        m.nodes.push_back(static_cast<int>(p));
        at[p] = static_cast<int>(m.nodes.size());
      }
    const std::size_t n = m.nodes.size();
    m.node_eq.clear(); // taken for these nodes at the first step
    m.node_equations_of = {};
    m.node_state.assign(6 * n, 0.0);
    m.moved.assign(n, 0);
    const node_motion_reader motion;
    for (std::size_t k = 0; k < n; ++k)
      motion.read(m.nodes[k], m.node_state.data() + 6 * k);
    // Position k + 1 of node row p in the list.
    const auto slot = [&at](int p) {
      return static_cast<std::size_t>(at[static_cast<std::size_t>(p)]);
    };
    m.node_facet_start.assign(n + 1, 0);
    each_facet_node([&](int p, int) { ++m.node_facet_start[slot(p)]; });
    for (std::size_t k = 0; k < n; ++k)
      m.node_facet_start[k + 1] += m.node_facet_start[k];
    m.node_facet.assign(static_cast<std::size_t>(m.node_facet_start[n]), 0);
    std::vector<int> fill(m.node_facet_start.begin(), m.node_facet_start.end() - 1);
    each_facet_node([&](int p, int facet) {
      m.node_facet[static_cast<std::size_t>(fill[slot(p) - 1]++)] = facet;
    });
    m.facet_due.assign(static_cast<std::size_t>(set.nf), 0);
    m.unnamed_due.assign(m.unnamed_rows.size(), 0);
    m.node_x.assign(3 * n, 0.0);
    for (std::size_t k = 0; k < n; ++k)
      motion.position(m.nodes[k], m.node_x.data() + 3 * k);
    m.item_start.assign(1, 0);
    m.item_slot.clear();
    m.on_set.assign(n, 0);
    int item = 0;
    each_facet_node([&](int p, int facet) {
      const int now = facet > 0 ? facet - 1 : set.nf - facet - 1;
      while (item < now) {
        m.item_start.push_back(static_cast<int>(m.item_slot.size()));
        ++item;
      }
      m.item_slot.push_back(static_cast<int>(slot(p)) - 1);
      if (facet > 0) m.on_set[slot(p) - 1] = 1;
    });
    const auto items = static_cast<std::size_t>(set.nf) + m.unnamed_rows.size();
    while (m.item_start.size() <= items)
      m.item_start.push_back(static_cast<int>(m.item_slot.size()));
    m.stale.assign(static_cast<std::size_t>(set.nf), 0);
    m.nstale = 0;
    m.still.assign(static_cast<std::size_t>(set.nf), 0);
    m.references.clear();
  });
}

// The check of item (a set facet f as f - 1, the j-th other facet as nf + j)
// at the listed node positions: the facet export's own geometry, which fails
// on a crushed facet with the export's error.
void check_facet_item(const model_facet_store& m, std::size_t item, int& ierr) {
  face_coords coords{};
  const int first = m.item_start[item];
  const int n = m.item_start[item + 1] - first;
  for (int i = 0; i < n && i < contact_max_face_nodes; ++i) {
    const double* x = m.node_x.data() + 3 * static_cast<std::size_t>(
                                                m.item_slot[static_cast<std::size_t>(first + i)]);
    for (int d = 0; d < 3; ++d)
      coords[static_cast<std::size_t>(3 * i + d)] = x[d];
  }
  face_geometry_check(n, coords, ierr);
}

// Facet f of the set measured anew from the current node state.
void measure_set_facet(contact_facet_set& set, int f, int& ierr) {
  face_coords coords{}, velocities{};
  face_vector normal{};
  double area = 0.0;
  facet_current_geometry(set.facet_id(f), coords, velocities, normal, area, ierr);
  if (ierr != 0) return;
  for (int d = 1; d <= 3; ++d)
    set.normal(d, f) = normal[static_cast<std::size_t>(d - 1)];
  set.area(f) = area;
  for (int k = 1; k <= 3 * set.fnnode(f); ++k) {
    set.x(k, f) = coords[static_cast<std::size_t>(k - 1)];
    set.vnod(k, f) = velocities[static_cast<std::size_t>(k - 1)];
  }
  contact_facet_measure(set, f);
}

// Measures the facets of m.todo anew. A failure leaves the set to be built
// again at the next ask (the facets listed are no longer marked stale).
void measure_todo(model_facet_store& m, int& ierr) {
  measure_items(
      m.todo.size(), [&m](std::size_t k, int& e) { measure_set_facet(m.set, m.todo[k], e); }, ierr);
  if (ierr != 0) m.built = false;
}

// Every stale facet of the kept set measured.
void measure_all_stale(model_facet_store& m, int& ierr) {
  ierr = kor_success;
  if (m.nstale == 0) return;
  m.todo.clear();
  for (std::size_t j = 0; j < m.stale.size(); ++j)
    if (m.stale[j] != 0) {
      m.stale[j] = 0;
      m.todo.push_back(static_cast<int>(j) + 1);
    }
  m.nstale = 0;
  measure_todo(m, ierr);
}

// Brings the kept set up to date: every facet with a moved node is checked
// at its new node positions, and so are the model's other boundary facets
// with a moved node (a crushed one ends the assembly, named facets first,
// each group in ascending order); the moved set facets are measured again
// (the others' measure is that of the same node state, bit for bit), all
// of them where measure is set, else only when asked for. Failures: those of
// the facet geometry.
void refresh_model_facets(model_facet_store& m, bool measure, int& ierr) {
  contact_facet_set& set = m.set;
  mark_moved_nodes(m);
  // The facets on the moved nodes, each once, ascending.
  for (std::size_t k = 0; k < m.nodes.size(); ++k) {
    if (m.moved[k] == 0) continue;
    if (m.on_set[k] != 0)
      for (model_facet_store::cache_reference& r : m.references)
        if (r.stamp != 0 && r.left[k] == 0) {
          r.left[k] = 1;
          r.moving.push_back(static_cast<int>(k));
        }
    for (int e = m.node_facet_start[k]; e < m.node_facet_start[k + 1]; ++e) {
      const int facet = m.node_facet[static_cast<std::size_t>(e)];
      if (facet > 0)
        m.facet_due[static_cast<std::size_t>(facet - 1)] = 1;
      else
        m.unnamed_due[static_cast<std::size_t>(-facet - 1)] = 1;
    }
  }
  // Named facets first, then the others, each group ascending, checked in
  // one loop: its first failure is the first of that order.
  m.todo.clear();
  const auto take_due = [&m](std::vector<unsigned char>& due, std::size_t first_item) {
    for (std::size_t j = 0; j < due.size(); ++j)
      if (due[j] != 0) {
        due[j] = 0;
        m.todo.push_back(static_cast<int>(first_item + j));
      }
  };
  take_due(m.facet_due, 0);
  const std::size_t named = m.todo.size();
  take_due(m.unnamed_due, static_cast<std::size_t>(set.nf));
  measure_items(
      m.todo.size(),
      [&m](std::size_t k, int& status) {
        check_facet_item(m, static_cast<std::size_t>(m.todo[k]), status);
      },
      ierr);
  if (ierr != 0) return;
  for (std::size_t k = 0; k < named; ++k) {
    unsigned char& stale = m.stale[static_cast<std::size_t>(m.todo[k])];
    if (stale == 0) ++m.nstale;
    stale = 1;
  }
  if (measure) measure_all_stale(m, ierr);
}

// The kept set brought up to date; its moved facets measured (measure) or
// left stale until asked for. Failures as contact_model_facet_set's.
const contact_facet_set& model_facet_set(const char* alloc_message, bool measure, int& ierr);

bool is_kept_set(const contact_facet_set& set) {
  return &set == &model_facets.set && model_facets.built;
}

// Every stale facet of set measured, where set is the kept one.
void measure_stale_of(const contact_facet_set& set, int& ierr) {
  ierr = kor_success;
  if (is_kept_set(set)) measure_all_stale(model_facets, ierr);
}

// The slaves of pair and the masters the candidate cache lists for them,
// measured where stale: all the cached route reads.
void measure_cached_candidates(int pair, const contact_facet_set& set,
                               const contact_pair_membership& members, int& ierr) {
  ierr = kor_success;
  model_facet_store& m = model_facets;
  if (!is_kept_set(set) || m.nstale == 0) return;
  m.todo.clear();
  const auto want = [&m, &set](int f) {
    if (f < 1 || f > set.nf) return;
    unsigned char& stale = m.stale[static_cast<std::size_t>(f - 1)];
    if (stale == 0) return;
    stale = 0;
    --m.nstale;
    m.todo.push_back(f);
  };
  for (int sf = 1; sf <= set.nf; ++sf) {
    if (members.slave(sf) == 0) continue;
    want(sf);
    for (const int mf : contact_candidate_cache_masters(pair, sf))
      want(mf);
  }
  measure_todo(m, ierr);
}

// Whether no facet of the kept set can have moved by more than a quarter of
// reach since the candidate cache stored pair's lists, judged from the node
// positions kept at that store: a facet's centre moves no more than its
// farthest node, its radius changes by at most twice that, and the margin
// covers the round-off of both measures.
bool cache_motion_bounded(int pair, double reach) {
  const model_facet_store& m = model_facets;
  if (pair < 1 || static_cast<std::size_t>(pair) > m.references.size()) return false;
  const model_facet_store::cache_reference& r = m.references[static_cast<std::size_t>(pair - 1)];
  const long long stamp = contact_candidate_cache_stamp(pair);
  if (stamp == 0 || r.stamp != stamp || r.x.size() != m.node_x.size()) return false;
  // A node that stayed is where it was (d2 0, size within r.size). A NaN
  // anywhere bounds nothing: at the store it is in r.size, since then in d2.
  double d2max = 0.0, xmax = r.size;
  if (!(xmax >= 0.0)) return false;
  for (const int node : r.moving) {
    const auto k = static_cast<std::size_t>(node);
    double d2 = 0.0;
    for (std::size_t d = 0; d < 3; ++d) {
      const double now = m.node_x[3 * k + d], then = r.x[3 * k + d];
      const double delta = now - then;
      d2 += delta * delta;
      const double size = std::max(std::fabs(now), std::fabs(then));
      if (size > xmax) xmax = size;
    }
    if (d2 != d2) return false;
    if (d2 > d2max) d2max = d2;
  }
  constexpr double eps = 2.220446049250313e-16;
  const double bound = 3.0 * std::sqrt(d2max) * (1.0 + 1e-12) + 256.0 * eps * xmax;
  return bound <= 0.25 * reach;
}

// After a hierarchy route of pair on the kept set: the node positions of
// the cache's store, if it stored.
void keep_cache_reference(int pair, const contact_facet_set& set) {
  model_facet_store& m = model_facets;
  if (!is_kept_set(set) || pair < 1 || pair > db.ncontact_pair) return;
  const long long stamp = contact_candidate_cache_stamp(pair);
  if (!array_obtain([&] {
        if (m.references.size() != static_cast<std::size_t>(db.ncontact_pair))
          m.references.assign(static_cast<std::size_t>(db.ncontact_pair), {});
        model_facet_store::cache_reference& r = m.references[static_cast<std::size_t>(pair - 1)];
        r.stamp = 0;
        if (stamp != 0) {
          r.x = m.node_x;
          r.left.assign(m.on_set.size(), 0);
          r.moving.clear();
          r.size = 0.0;
          std::size_t on_set = 0;
          for (std::size_t k = 0; k < m.on_set.size(); ++k) {
            if (m.on_set[k] == 0) continue;
            ++on_set;
            for (std::size_t d = 0; d < 3; ++d) {
              const double size = std::fabs(r.x[3 * k + d]);
              if (size != size) r.size = size;
              if (size > r.size) r.size = size;
            }
          }
          r.moving.reserve(on_set);
        }
        r.stamp = stamp;
      }))
    m.references[static_cast<std::size_t>(pair - 1)].stamp = 0;
}

} // namespace

namespace {

const contact_facet_set& model_facet_set(const char* alloc_message, bool measure, int& ierr) {
  model_facet_store& m = model_facets;
  if (!model_facets_current()) {
    m.built = false;
    m.members.clear();
    m.members_built.clear();
    model_pair_set_build(m.set, m.unnamed_rows, alloc_message, ierr);
    if (ierr != 0) return m.set;
    const array1<int>& status = db.element_table.elem_status;
    if (!array_obtain([&] {
          m.elem_status.assign(status.data(),
                               status.data() + (status.has_storage() ? status.size() : 0));
        })) {
      contact_facet_set_release(m.set);
      error_set(kor_err_internal, alloc_message, ierr);
      return m.set;
    }
    if (!list_facet_nodes(m)) {
      contact_facet_set_release(m.set);
      error_set(kor_err_internal, alloc_message, ierr);
      return m.set;
    }
    m.table_version = cpl_facet_table_version();
    m.storage_generation = database_storage_generation();
    m.built = true;
    return m.set;
  }
  contact_facet_set& set = m.set;
  refresh_model_facets(m, measure, ierr);
  if (ierr != 0) {
    m.built = false;
    contact_facet_set_release(set);
    return set;
  }
  contact_facet_set_motion(set);
  return set;
}

} // namespace

const contact_facet_set& contact_model_facet_set(const char* alloc_message, int& ierr) {
  return model_facet_set(alloc_message, true, ierr);
}

bool contact_pair_membership_of(int pair, const contact_facet_set& set,
                                contact_pair_membership& members) {
  model_facet_store& m = model_facets;
  const bool kept_set = &set == &m.set && m.built && pair >= 1 && pair <= db.ncontact_pair;
  if (!kept_set) return contact_pair_membership_build(pair, set, members);
  const auto p = static_cast<std::size_t>(pair - 1);
  if (m.members.size() != static_cast<std::size_t>(db.ncontact_pair) && !array_obtain([&] {
        m.members.assign(static_cast<std::size_t>(db.ncontact_pair), contact_pair_membership{});
        m.members_built.assign(static_cast<std::size_t>(db.ncontact_pair), 0);
      }))
    return contact_pair_membership_build(pair, set, members);
  if (m.members_built[p] == 0) {
    if (!contact_pair_membership_build(pair, set, m.members[p])) return false;
    m.members_built[p] = 1;
  }
  return array_obtain([&] { members = m.members[p]; });
}

void contact_model_facet_set_reset() {
  contact_facet_set_release(model_facets.set);
  model_facets = model_facet_store{};
}

void contact_facet_set_build(contact_facet_set& set, int& ierr) {
  contact_facet_set_build(set, "failed to allocate contact pair facets", ierr);
}

void contact_facet_set_build(contact_facet_set& set, const char* alloc_message, int& ierr) {
  contact_facet_set_release(set);
  cpl_build_facets(ierr);
  if (ierr != 0) return;
  int nf = 0, max_nodes = 0;
  cpl_get_facet_count(nf, max_nodes, ierr);
  if (ierr != 0 || nf <= 0) return;
  if (!contact_facet_set_allocate(set, nf, max_nodes)) {
    error_set(kor_err_internal, alloc_message, ierr);
    return;
  }
  cpl_get_facets(nf, max_nodes, whole(set.facet_id), whole(set.elem_id), whole(set.face_id),
                 whole(set.fnnode), whole(set.fconn), whole(set.x), whole(set.vnod),
                 whole(set.normal), whole(set.area), ierr);
  if (ierr != 0) {
    contact_facet_set_release(set);
    return;
  }
  // The node rows once per build: the force scatter and the motion pass of
  // every assembly read them instead of searching the ids.
  for (int f = 1; f <= nf; ++f)
    for (int i = 1; i <= set.fnnode(f); ++i)
      set.frow(i, f) = database_find_node(set.fconn(i, f));
  contact_facet_set_measure(set);
  contact_facet_set_motion(set);
  ierr = kor_success;
}

void contact_facet_set_motion(contact_facet_set& set) {
  set.has_motion = false;
  const std::span<const double> ref = contact_history_reference();
  if (ref.empty() || !set.dnod.has_storage()) return;
  const array2<int>& dof_id = db.dof_table.dof_id;
  const array1<double>& u = db.global_vectors.u;
  const int ndof = static_cast<int>(ref.size());
  const int ncol = dof_id.has_storage() ? static_cast<int>(dof_id.ncol()) : 0;
  const array1<int>& node_id = db.node_table.node_id_ext;
  const bool rows = set.frow.has_storage();
  for (int f = 1; f <= set.nf; ++f)
    for (int i = 1; i <= set.fnnode(f); ++i) {
      // The row found at an earlier assembly while it still names the node:
      // an id search per facet node and assembly is most of this pass.
      const int id = set.fconn(i, f);
      int node = rows ? set.frow(i, f) : 0;
      if (!(node >= 1 && node <= db.nnode && node_id(node) == id)) {
        node = database_find_node(id);
        if (rows) set.frow(i, f) = node;
      }
      double* d = set.dnod.col(f) + 3 * (i - 1);
      for (int k = 1; k <= 3; ++k) {
        const int dof = node >= 1 && node <= ncol ? dof_id(k, node) : 0;
        d[k - 1] = dof >= 1 && dof <= ndof ? u(dof) - ref[static_cast<std::size_t>(dof - 1)] : 0.0;
      }
    }
  set.has_motion = true;
}

const contact_facet_set& contact_model_facet_set_stale(const char* alloc_message, int& ierr) {
  return model_facet_set(alloc_message, false, ierr);
}

void contact_measure_stale_facets(const contact_facet_set& set, int& ierr) {
  measure_stale_of(set, ierr);
}

void contact_measure_cached_candidates(int pair, const contact_facet_set& set,
                                       const contact_pair_membership& members, int& ierr) {
  measure_cached_candidates(pair, set, members, ierr);
}

std::span<const unsigned char> contact_cache_facet_motion(int pair, const contact_facet_set& set,
                                                          double reach, int& ierr) {
  ierr = kor_success;
  const model_facet_store& m = model_facets;
  if (!is_kept_set(set) || m.nstale == 0) return {};
  if (cache_motion_bounded(pair, reach)) return m.still;
  measure_stale_of(set, ierr);
  return {};
}

void contact_keep_cache_reference(int pair, const contact_facet_set& set) {
  keep_cache_reference(pair, set);
}

} // namespace kor
