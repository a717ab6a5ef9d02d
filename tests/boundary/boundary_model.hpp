// Small models built straight into the database for the load, constraint and
// boundary tests: nodes, elements, sets, one material, amplitudes and the
// load tables, then the DOFs numbered (3 per solid node, 6 per shell node).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "boundary/kor_boundary.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/last_error.hpp"

namespace kor_test {

struct bnode {
  int id;
  double x, y, z;
};

struct belem {
  int id;
  std::string type;
  std::vector<int> conn; // internal node indices
};

struct bset {
  std::string name;
  std::vector<int> items; // external ids
};

// Amplitude as (time, value) points.
using bamp = std::vector<std::array<double, 2>>;

struct bmodel {
  std::vector<bnode> nodes;
  std::vector<belem> elems;
  std::vector<bset> nsets;
  std::vector<bset> elsets;
  double density = 1.0;
  std::vector<bamp> amps;
  int nbc = 0, ncload = 0, ndload = 0;
};

inline void build(const bmodel& m) {
  int ierr = 0;
  int nset_items = 0, elset_items = 0, amp_items = 0;
  for (const auto& s : m.nsets)
    nset_items += static_cast<int>(s.items.size());
  for (const auto& s : m.elsets)
    elset_items += static_cast<int>(s.items.size());
  for (const auto& a : m.amps)
    amp_items += static_cast<int>(a.size());
  kor::database_allocate_model(static_cast<int>(m.nodes.size()), static_cast<int>(m.elems.size()),
                               static_cast<int>(m.nsets.size()), static_cast<int>(m.elsets.size()),
                               nset_items, elset_items, 1, 0, 0, static_cast<int>(m.amps.size()),
                               amp_items, m.nbc, m.ncload, m.ndload, ierr);
  ASSERT_EQ(ierr, 0);
  auto& nt = kor::db.node_table;
  for (std::size_t i = 0; i < m.nodes.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    nt.node_id_ext(n) = m.nodes[i].id;
    nt.coord0(1, n) = m.nodes[i].x;
    nt.coord0(2, n) = m.nodes[i].y;
    nt.coord0(3, n) = m.nodes[i].z;
  }
  auto& et = kor::db.element_table;
  for (std::size_t e = 0; e < m.elems.size(); ++e) {
    const int k = static_cast<int>(e) + 1;
    et.elem_id_ext(k) = m.elems[e].id;
    et.elem_type(k) = m.elems[e].type;
    et.elem_nnode(k) = static_cast<int>(m.elems[e].conn.size());
    et.elem_mat(k) = 1;
    et.elem_status(k) = 0;
    for (std::size_t j = 0; j < m.elems[e].conn.size(); ++j)
      et.elem_conn(static_cast<int>(j) + 1, k) = m.elems[e].conn[j];
  }
  auto& st = kor::db.set_table;
  int pos = 1;
  for (std::size_t s = 0; s < m.nsets.size(); ++s) {
    const int k = static_cast<int>(s) + 1;
    st.nset_name(k) = m.nsets[s].name;
    st.nset_start(k) = pos;
    st.nset_count(k) = static_cast<int>(m.nsets[s].items.size());
    for (int id : m.nsets[s].items)
      st.nset_items(pos++) = id;
  }
  pos = 1;
  for (std::size_t s = 0; s < m.elsets.size(); ++s) {
    const int k = static_cast<int>(s) + 1;
    st.elset_name(k) = m.elsets[s].name;
    st.elset_start(k) = pos;
    st.elset_count(k) = static_cast<int>(m.elsets[s].items.size());
    for (int id : m.elsets[s].items)
      st.elset_items(pos++) = id;
  }
  kor::db.material_table.mat_density(1) = m.density;
  auto& at = kor::db.amplitude_table;
  pos = 1;
  for (std::size_t a = 0; a < m.amps.size(); ++a) {
    const int k = static_cast<int>(a) + 1;
    at.amp_name(k) = std::to_string(k);
    at.amp_start(k) = pos;
    at.amp_count(k) = static_cast<int>(m.amps[a].size());
    for (const auto& p : m.amps[a]) {
      at.amp_time(pos) = p[0];
      at.amp_value(pos) = p[1];
      ++pos;
    }
  }
  kor::database_assign_dofs(ierr);
  ASSERT_EQ(ierr, 0);
}

// Three solid nodes ids 17, 18, 19 on a C3D4 with a fourth node 20; a set
// SETA = {17, 19}, a set BAD = {17, 18, 99} whose third member is no node.
inline bmodel four_node_model(int nbc) {
  bmodel m;
  m.nodes = {{17, 0, 0, 0}, {18, 1, 0, 0}, {19, 0, 1, 0}, {20, 0, 0, 1}};
  m.elems = {{1, "C3D4", {1, 2, 3, 4}}};
  m.nsets = {{"SETA", {17, 19}}, {"BAD", {17, 18, 99}}, {"EMPTY", {}}};
  m.amps = {{{0.0, 0.0}, {2.0, 0.8}}}; // 0 at t = 0, 0.4 at t = 1
  m.nbc = nbc;
  return m;
}

// Boundary item i: components d1..d2 of target prescribed to value, amplitude amp.
inline void set_bc(int i, const std::string& target, int d1, int d2, double value, int amp) {
  auto& bt = kor::db.boundary_table;
  bt.bc_target(i) = target;
  bt.bc_dof_start(i) = d1;
  bt.bc_dof_end(i) = d2;
  bt.bc_value(i) = value;
  bt.bc_amp(i) = amp;
}

// Equation of component c of internal node n.
inline int eq(int c, int n) {
  return kor::db.dof_table.dof_id(c, n);
}

// Sum of fext over component c of every node.
inline double total_force(int c) {
  double s = 0.0;
  for (int n = 1; n <= kor::db.nnode; ++n)
    if (eq(c, n) > 0) s += kor::db.global_vectors.fext(eq(c, n));
  return s;
}

inline double fext_at(int c, int n) {
  return kor::db.global_vectors.fext(eq(c, n));
}

// One constraint term: external node id, component, coefficient.
struct term {
  int node, dof;
  double coeff;
};

// Constraint equations given as (rhs, penalty, terms), written into the MPC
// table as the cyclic-symmetry builder would.
inline void set_mpc(const std::vector<std::pair<std::array<double, 2>, std::vector<term>>>& eqs) {
  int nterm = 0;
  for (const auto& e : eqs)
    nterm += static_cast<int>(e.second.size());
  int ierr = 0;
  kor::database_allocate_mpc(static_cast<int>(eqs.size()), nterm, ierr);
  ASSERT_EQ(ierr, 0);
  auto& mt = kor::db.mpc_table;
  int k = 0;
  for (std::size_t i = 0; i < eqs.size(); ++i) {
    const int e = static_cast<int>(i) + 1;
    mt.mpc_rhs(e) = eqs[i].first[0];
    mt.mpc_penalty(e) = eqs[i].first[1];
    mt.mpc_start(e) = k + 1;
    mt.mpc_count(e) = static_cast<int>(eqs[i].second.size());
    for (const auto& t : eqs[i].second) {
      ++k;
      mt.mpc_node(k) = t.node;
      mt.mpc_dof(k) = t.dof;
      mt.mpc_coeff(k) = t.coeff;
    }
  }
}

class boundary_fixture : public ::testing::Test {
protected:
  void SetUp() override {
    kor::control_set_defaults();
    kor::boundary_reset_state();
    int ierr = 0;
    kor::database_finalize(ierr);
    kor::error_clear(ierr);
  }
  void TearDown() override {
    int ierr = 0;
    kor::database_finalize(ierr);
  }
};

} // namespace kor_test
