// Solid elements for the internal-force tests: the natural node positions of
// each solid type, single-element models mapped from them, displacement fields
// written into u, and force sums read from fint.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/kor_control.hpp"
#include "element/kor_element_internal.hpp"
#include "element/kor_element_state.hpp"
#include "element_model_fixture.hpp"
#include "mesh/kor_database_state.hpp"

namespace solid_fixture {

using kor::db;
using vec3 = std::array<double, 3>;
using field = std::function<vec3(const vec3&)>;

// Natural node positions in the catalogue's node order.
inline std::vector<vec3> natural_nodes(const std::string& type) {
  const std::vector<vec3> hex = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                 {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  const std::vector<vec3> tet = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  if (type == "C3D4") return tet;
  if (type == "C3D10") {
    std::vector<vec3> n = tet;
    const int edges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
    for (const auto& e : edges)
      n.push_back({0.5 * (tet[e[0]][0] + tet[e[1]][0]), 0.5 * (tet[e[0]][1] + tet[e[1]][1]),
                   0.5 * (tet[e[0]][2] + tet[e[1]][2])});
    return n;
  }
  if (type == "C3D20") {
    std::vector<vec3> n = hex;
    const std::vector<vec3> mid = {{0, -1, -1}, {1, 0, -1}, {0, 1, -1}, {-1, 0, -1},
                                   {0, -1, 1},  {1, 0, 1},  {0, 1, 1},  {-1, 0, 1},
                                   {-1, -1, 0}, {1, -1, 0}, {1, 1, 0},  {-1, 1, 0}};
    n.insert(n.end(), mid.begin(), mid.end());
    return n;
  }
  return hex; // C3D8, C3D8R
}

// x = origin + A xi (+ a small non-affine wobble of every node when distorted).
inline std::vector<vec3> element_coordinates(const std::string& type, bool distorted) {
  const double a[3][3] = {{1.2, 0.15, -0.1}, {0.05, 0.9, 0.2}, {-0.12, 0.08, 1.1}};
  const vec3 origin = {0.3, -0.2, 0.5};
  std::vector<vec3> x;
  int k = 0;
  for (const vec3& xi : natural_nodes(type)) {
    vec3 p{};
    for (int i = 0; i < 3; ++i)
      p[i] = origin[i] + a[i][0] * xi[0] + a[i][1] * xi[1] + a[i][2] * xi[2];
    if (distorted) {
      ++k;
      p[0] += 0.04 * std::sin(1.7 * k);
      p[1] += 0.03 * std::cos(2.3 * k);
      p[2] += 0.05 * std::sin(0.9 * k + 0.4);
    }
    x.push_back(p);
  }
  return x;
}

// Isotropic elastic material m.
inline void set_elastic(int m, double young, double poisson,
                        const std::string& plastic = "ELASTIC") {
  element_fixture::set_material(m, 1.0, plastic);
  db.material_table.mat_e(m) = young;
  db.material_table.mat_nu(m) = poisson;
}

// A model of the given nodes and elements (node lists 1-based), elastic
// material 1, DOFs numbered, state built.
struct element_spec {
  std::string type;
  std::vector<int> nodes;
};

// prepare runs after the tables are filled and before the DOF numbering and
// the state creation (for sections, curves, other materials).
struct model_options {
  double young = 1000.0;
  double poisson = 0.3;
  int nsec = 0;
  int nplastic = 0;
  std::function<void()> prepare;
};

inline void build_model(const std::vector<vec3>& x, const std::vector<element_spec>& elems,
                        const model_options& opt) {
  element_fixture::clear_all();
  int ierr = -1;
  kor::database_allocate_model(static_cast<int>(x.size()), static_cast<int>(elems.size()), 0, 0, 0,
                               0, 1, opt.nplastic, opt.nsec, 0, 0, 0, 0, 0, ierr);
  ASSERT_EQ(ierr, 0);
  for (std::size_t n = 0; n < x.size(); ++n)
    element_fixture::set_node(static_cast<int>(n + 1), x[n][0], x[n][1], x[n][2]);
  int e = 0;
  for (const element_spec& s : elems) {
    ++e;
    kor::element_table& et = db.element_table;
    et.elem_id_ext(e) = e;
    et.elem_type(e) = s.type;
    et.elem_nnode(e) = static_cast<int>(s.nodes.size());
    et.elem_mat(e) = 1;
    for (std::size_t a = 0; a < s.nodes.size(); ++a)
      et.elem_conn(static_cast<int>(a + 1), e) = s.nodes[a];
  }
  set_elastic(1, opt.young, opt.poisson);
  if (opt.prepare) opt.prepare();
  element_fixture::number_dofs();
  ierr = -1;
  kor::element_state_ensure(ierr);
  ASSERT_EQ(ierr, 0);
}

inline void build_model(const std::vector<vec3>& x, const std::vector<element_spec>& elems,
                        double young = 1000.0, double poisson = 0.3) {
  model_options opt;
  opt.young = young;
  opt.poisson = poisson;
  build_model(x, elems, opt);
}

// One element of the type over its natural node pattern.
inline void build_single(const std::string& type, bool distorted, double young = 1000.0,
                         double poisson = 0.3) {
  const std::vector<vec3> x = element_coordinates(type, distorted);
  std::vector<int> nodes;
  for (std::size_t n = 1; n <= x.size(); ++n)
    nodes.push_back(static_cast<int>(n));
  build_model(x, {{type, nodes}}, young, poisson);
}

inline vec3 node_coord(int n) {
  return {db.node_table.coord0(1, n), db.node_table.coord0(2, n), db.node_table.coord0(3, n)};
}

// u(node) = f(reference position) at every translational equation.
inline void set_displacement(const field& f) {
  for (int n = 1; n <= db.nnode; ++n) {
    const vec3 d = f(node_coord(n));
    for (int i = 1; i <= 3; ++i) {
      const int eq = db.dof_table.dof_id(i, n);
      if (eq >= 1) db.global_vectors.u(eq) = d[i - 1];
    }
  }
}

// u = g x for a 3 x 3 matrix g (row i: du_i/dx_j).
inline field linear_field(const double (&g)[3][3]) {
  return [g](const vec3& x) {
    vec3 d{};
    for (int i = 0; i < 3; ++i)
      d[i] = g[i][0] * x[0] + g[i][1] * x[1] + g[i][2] * x[2];
    return d;
  };
}

inline double force(int n, int i) {
  const int eq = db.dof_table.dof_id(i, n);
  return eq >= 1 ? db.global_vectors.fint(eq) : 0.0;
}

inline double max_abs_force() {
  double m = 0.0;
  for (double f : db.global_vectors.fint)
    m = std::max(m, std::abs(f));
  return m;
}

inline void compute(int& ierr, double dt = 0.0) {
  kor::element_compute_internal_force(ierr, dt);
}

// Hooke's law as a tensor, sigma = lambda tr(eps) I + 2 mu eps, from a
// displacement gradient g.
inline void hooke_stress(const double (&g)[3][3], double young, double poisson,
                         double (&sig)[3][3]) {
  const double mu = young / (2.0 * (1.0 + poisson));
  const double lambda = young * poisson / ((1.0 + poisson) * (1.0 - 2.0 * poisson));
  const double tr = g[0][0] + g[1][1] + g[2][2];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      sig[i][j] = mu * (g[i][j] + g[j][i]) + (i == j ? lambda * tr : 0.0);
}

} // namespace solid_fixture
