// Small meshes of every element type for the tests: a linear base of
// bricks or quadrilaterals, cut into tetrahedra or triangles and given
// mid-side nodes (in the catalogue's edge order) as the type needs, and the
// deck of such a mesh with one elastic steel.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mesh/kor_element_topology.hpp"

namespace kor_test {

struct mesh {
  std::vector<std::array<double, 3>> x;
  std::vector<std::vector<int>> elements; // 1-based node numbers
};

// nx x ny x nz bricks of [0, lx] x [0, ly] x [0, lz], node 1 + i + (nx + 1)
// (j + (ny + 1) k), corners ordered so that the natural axes are x, y, z.
inline mesh brick_box(int nx, int ny, int nz, double lx, double ly, double lz) {
  mesh m;
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i)
        m.x.push_back({lx * i / nx, ly * j / ny, lz * k / nz});
  auto id = [&](int i, int j, int k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); };
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i)
        m.elements.push_back({id(i, j, k), id(i + 1, j, k), id(i + 1, j + 1, k), id(i, j + 1, k),
                              id(i, j, k + 1), id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1),
                              id(i, j + 1, k + 1)});
  return m;
}

// n x n quadrilaterals of [0, size]^2 in z = 0, node 1 + i + (n + 1) j.
inline mesh quad_plate(int n, double size) {
  mesh m;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      m.x.push_back({size * i / n, size * j / n, 0.0});
  auto id = [n](int i, int j) { return 1 + i + (n + 1) * j; };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      m.elements.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
  return m;
}

inline double tet_volume(const mesh& m, const std::vector<int>& t) {
  const auto& a = m.x[static_cast<std::size_t>(t[0] - 1)];
  double d[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      d[r][c] = m.x[static_cast<std::size_t>(t[static_cast<std::size_t>(r + 1)] - 1)]
                   [static_cast<std::size_t>(c)] -
                a[static_cast<std::size_t>(c)];
  return d[0][0] * (d[1][1] * d[2][2] - d[1][2] * d[2][1]) -
         d[0][1] * (d[1][0] * d[2][2] - d[1][2] * d[2][0]) +
         d[0][2] * (d[1][0] * d[2][1] - d[1][1] * d[2][0]);
}

// The base cut into the type's shapes, with mid-side nodes for quadratic
// types in the catalogue's edge order. A base of tetrahedra or triangles
// is kept as it is.
inline mesh cut_to_type(const std::string& type, mesh m) {
  const std::size_t base_nodes = m.elements.empty() ? 0 : m.elements.front().size();
  if ((type == "C3D4" || type == "C3D10") && base_nodes == 8) {
    std::vector<std::vector<int>> tets;
    for (const auto& h : m.elements) {
      const int cut[6][4] = {{0, 1, 2, 6}, {0, 2, 3, 6}, {0, 3, 7, 6},
                             {0, 7, 4, 6}, {0, 4, 5, 6}, {0, 5, 1, 6}};
      for (const auto& c : cut) {
        std::vector<int> t = {h[static_cast<std::size_t>(c[0])], h[static_cast<std::size_t>(c[1])],
                              h[static_cast<std::size_t>(c[2])], h[static_cast<std::size_t>(c[3])]};
        if (tet_volume(m, t) < 0.0) std::swap(t[1], t[2]);
        tets.push_back(t);
      }
    }
    m.elements = tets;
  }
  if ((type == "S3" || type == "S6") && base_nodes == 4) {
    std::vector<std::vector<int>> tris;
    for (const auto& q : m.elements) {
      tris.push_back({q[0], q[1], q[2]});
      tris.push_back({q[0], q[2], q[3]});
    }
    m.elements = tris;
  }
  const auto* edges = type == "C3D20"   ? &kor::element_lists::hex_edges
                      : type == "C3D10" ? &kor::element_lists::tet_edges
                      : type == "S6"    ? &kor::element_lists::tri_edges
                      : type == "S8"    ? &kor::element_lists::quad_edges
                                        : nullptr;
  const int nedge = type == "C3D20" ? 12 : type == "C3D10" ? 6 : type == "S6" ? 3 : 4;
  if (edges != nullptr) {
    std::map<std::pair<int, int>, int> mid;
    for (auto& e : m.elements) {
      const std::vector<int> corners = e;
      for (int k = 0; k < nedge; ++k) {
        const int a =
            corners[static_cast<std::size_t>((*edges)[static_cast<std::size_t>(k)][0] - 1)];
        const int b =
            corners[static_cast<std::size_t>((*edges)[static_cast<std::size_t>(k)][1] - 1)];
        const auto key = std::minmax(a, b);
        auto it = mid.find(key);
        if (it == mid.end()) {
          std::array<double, 3> p{};
          for (int c = 0; c < 3; ++c)
            p[static_cast<std::size_t>(c)] =
                0.5 * (m.x[static_cast<std::size_t>(a - 1)][static_cast<std::size_t>(c)] +
                       m.x[static_cast<std::size_t>(b - 1)][static_cast<std::size_t>(c)]);
          m.x.push_back(p);
          it = mid.emplace(key, static_cast<int>(m.x.size())).first;
        }
        e.push_back(it->second);
      }
    }
  }
  return m;
}

inline std::string mesh_num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// The deck of mesh m as elements of type: node i + 1 at m.x[i], element set
// ALL, elastic steel (E 210000, nu 0.3), a solid section or a shell section
// of thickness 1; clamped: node set X0 (x = 0) held on every component.
inline std::string mesh_deck(const std::string& type, const mesh& m, bool clamped) {
  const bool shell = type[0] == 'S';
  std::string d = "*NODE\n";
  for (std::size_t i = 0; i < m.x.size(); ++i)
    d += std::to_string(i + 1) + ", " + mesh_num(m.x[i][0]) + ", " + mesh_num(m.x[i][1]) + ", " +
         mesh_num(m.x[i][2]) + "\n";
  d += "*ELEMENT, TYPE=" + type + ", ELSET=ALL\n";
  for (std::size_t e = 0; e < m.elements.size(); ++e) {
    d += std::to_string(e + 1);
    for (std::size_t k = 0; k < m.elements[e].size(); ++k)
      d += ", " + std::to_string(m.elements[e][k]);
    d += "\n";
  }
  d += "*MATERIAL, NAME=M\n*DENSITY\n7.85e-9\n*ELASTIC\n210000, 0.3\n";
  d += shell ? "*SHELL SECTION, ELSET=ALL, MATERIAL=M\n1.0\n"
             : "*SOLID SECTION, ELSET=ALL, MATERIAL=M\n";
  if (clamped) {
    d += "*NSET, NSET=X0\n";
    for (std::size_t i = 0; i < m.x.size(); ++i)
      if (m.x[i][0] == 0.0) d += std::to_string(i + 1) + "\n";
    d += shell ? "*BOUNDARY\nX0, 1, 6\n" : "*BOUNDARY\nX0, 1, 3\n";
  }
  return d;
}

} // namespace kor_test
