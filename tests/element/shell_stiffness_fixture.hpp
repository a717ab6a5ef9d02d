// Element and model stiffness of S3, S4, S4R, S6 and S8 shells built with the shell
// model fixture: one element's matrix, the dense global matrix, rigid-body
// displacement vectors and a clamped linear solve.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/kor_array.hpp"
#include "base/kor_control.hpp"
#include "dense_matrix_checks.hpp"
#include "element/kor_shell3_stiffness.hpp"
#include "element/kor_shell4_stiffness.hpp"
#include "element/kor_shell_general_stiffness.hpp"
#include "shell_model_fixture.hpp"

namespace shell_stiff_fixture {

using kor::db;

// The caller's buffers of the stiffness assembly.
inline constexpr int buffer_dof = 120;

// The routine of the element's type on buffers of the assembly's size.
inline void element_stiffness(int elem, kor::array1<int>& dofs, int& n, kor::array2<double>& ke,
                              int& ierr) {
  const std::string& t = db.element_table.elem_type(elem);
  if (t == "S3")
    kor::shell3_linear_stiffness(elem, dofs, n, ke, ierr);
  else if (t == "S4" || t == "S4R")
    kor::shell4_linear_stiffness(elem, dofs, n, ke, ierr);
  else if (t == "S6")
    kor::shell_general_linear_stiffness(elem, 6, "S6", dofs, n, ke, ierr);
  else
    kor::shell_general_linear_stiffness(elem, 8, "S8", dofs, n, ke, ierr);
}

struct element_matrix {
  int n = 0;
  std::vector<int> dofs;
  std::vector<double> k; // n x n column-major
};

inline element_matrix stiffness_of(int elem) {
  kor::array1<int> dofs(buffer_dof, 0);
  kor::array2<double> ke(buffer_dof, buffer_dof, 0.0);
  element_matrix m;
  int ierr = -1;
  element_stiffness(elem, dofs, m.n, ke, ierr);
  EXPECT_EQ(ierr, 0) << element_fixture::last_message();
  if (ierr != 0) return m;
  m.dofs.assign(dofs.data(), dofs.data() + m.n);
  m.k.resize(static_cast<std::size_t>(m.n * m.n));
  for (int j = 1; j <= m.n; ++j)
    for (int i = 1; i <= m.n; ++i)
      m.k[static_cast<std::size_t>((j - 1) * m.n + i - 1)] = ke(i, j);
  return m;
}

// The model's stiffness, ndof x ndof column-major.
inline std::vector<double> global_stiffness() {
  const int n = db.ndof;
  std::vector<double> k(static_cast<std::size_t>(n * n), 0.0);
  for (int e = 1; e <= db.nelem; ++e) {
    const element_matrix m = stiffness_of(e);
    for (int j = 0; j < m.n; ++j)
      for (int i = 0; i < m.n; ++i)
        k[static_cast<std::size_t>((m.dofs[j] - 1) * n + m.dofs[i] - 1)] +=
            m.k[static_cast<std::size_t>(j * m.n + i)];
  }
  return k;
}

// Global DOF vector of a rigid motion: translation t and small rotation w
// about the point c, u = t + w x (x - c), theta = w at every node.
inline std::vector<double> rigid_motion(const std::array<double, 3>& t,
                                        const std::array<double, 3>& w,
                                        const std::array<double, 3>& c) {
  std::vector<double> q(static_cast<std::size_t>(db.ndof), 0.0);
  for (int node = 1; node <= db.nnode; ++node) {
    double r[3];
    for (int i = 0; i < 3; ++i)
      r[i] = db.node_table.coord0(i + 1, node) - c[static_cast<std::size_t>(i)];
    const double u[6] = {t[0] + w[1] * r[2] - w[2] * r[1],
                         t[1] + w[2] * r[0] - w[0] * r[2],
                         t[2] + w[0] * r[1] - w[1] * r[0],
                         w[0],
                         w[1],
                         w[2]};
    for (int k = 1; k <= 6; ++k) {
      const int eq = db.dof_table.dof_id(k, node);
      if (eq > 0) q[static_cast<std::size_t>(eq - 1)] = u[k - 1];
    }
  }
  return q;
}

inline double dof_value(const std::vector<double>& v, int node, int comp) {
  const int eq = db.dof_table.dof_id(comp, node);
  return eq > 0 ? v[static_cast<std::size_t>(eq - 1)] : 0.0;
}

// Solves K u = f with every component of the listed nodes held at zero.
inline std::vector<double> solve_clamped(const std::vector<double>& k, const std::vector<double>& f,
                                         const std::vector<int>& clamped_nodes) {
  const int n = db.ndof;
  std::vector<char> fixed(static_cast<std::size_t>(n), 0);
  for (int node : clamped_nodes)
    for (int c = 1; c <= 6; ++c)
      fixed[static_cast<std::size_t>(db.dof_table.dof_id(c, node) - 1)] = 1;
  std::vector<int> free_dofs;
  for (int i = 0; i < n; ++i)
    if (!fixed[static_cast<std::size_t>(i)]) free_dofs.push_back(i);
  const int m = static_cast<int>(free_dofs.size());
  std::vector<double> kff(static_cast<std::size_t>(m * m));
  std::vector<double> rhs(static_cast<std::size_t>(m));
  for (int j = 0; j < m; ++j) {
    rhs[static_cast<std::size_t>(j)] = f[static_cast<std::size_t>(free_dofs[j])];
    for (int i = 0; i < m; ++i)
      kff[static_cast<std::size_t>(j * m + i)] =
          k[static_cast<std::size_t>(free_dofs[j] * n + free_dofs[i])];
  }
  EXPECT_TRUE(dense_check::solve(kff, m, rhs));
  std::vector<double> u(static_cast<std::size_t>(n), 0.0);
  for (int j = 0; j < m; ++j)
    u[static_cast<std::size_t>(free_dofs[j])] = rhs[static_cast<std::size_t>(j)];
  return u;
}

// A structured mesh of nx x ny cells on [0, w] x [0, h] of the plane: one S4,
// S4R or S8 per cell, two S3 or S6 per cell (split along the diagonal from its lower
// left corner). Corner (i, j) sits at move(i, j, x, y); mid-side nodes sit at
// the midpoints of their corners, so every edge is straight.
using corner_move = std::function<std::array<double, 2>(int, int, double, double)>;

inline void build_grid(const std::string& type, int nx, int ny, double w, double h,
                       const corner_move& move = nullptr,
                       const shell_fixture::plane& p = shell_fixture::flat, int nmat = 1) {
  std::vector<std::array<double, 2>> xy;
  auto corner = [&](int i, int j) { return j * (nx + 1) + i + 1; };
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) {
      const double x = w * i / nx, y = h * j / ny;
      xy.push_back(move ? move(i, j, x, y) : std::array<double, 2>{x, y});
    }
  std::map<std::pair<int, int>, int> mids;
  auto mid = [&](int a, int b) {
    const std::pair<int, int> key{std::min(a, b), std::max(a, b)};
    const auto it = mids.find(key);
    if (it != mids.end()) return it->second;
    const auto& xa = xy[static_cast<std::size_t>(a - 1)];
    const auto& xb = xy[static_cast<std::size_t>(b - 1)];
    xy.push_back({0.5 * (xa[0] + xb[0]), 0.5 * (xa[1] + xb[1])});
    const int node = static_cast<int>(xy.size());
    mids[key] = node;
    return node;
  };
  std::vector<shell_fixture::shell_elem> elems;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int c1 = corner(i, j), c2 = corner(i + 1, j), c3 = corner(i + 1, j + 1),
                c4 = corner(i, j + 1);
      if (type == "S8") {
        elems.push_back(
            {"S8", {c1, c2, c3, c4, mid(c1, c2), mid(c2, c3), mid(c3, c4), mid(c4, c1)}});
      } else if (type == "S6") {
        elems.push_back({"S6", {c1, c2, c3, mid(c1, c2), mid(c2, c3), mid(c3, c1)}});
        elems.push_back({"S6", {c1, c3, c4, mid(c1, c3), mid(c3, c4), mid(c4, c1)}});
      } else if (type == "S4" || type == "S4R") {
        elems.push_back({type, {c1, c2, c3, c4}});
      } else {
        elems.push_back({"S3", {c1, c2, c3}});
        elems.push_back({"S3", {c1, c3, c4}});
      }
    }
  shell_fixture::build(xy, elems, p, "ELASTIC", nmat);
}

// Restores the run controls the tests change.
class shell_stiffness_test : public ::testing::Test {
protected:
  void SetUp() override { kor::control_set_defaults(); }
  void TearDown() override {
    kor::control_set_defaults();
    element_fixture::clear_all();
  }
};

} // namespace shell_stiff_fixture
