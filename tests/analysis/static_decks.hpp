// Decks of the static tests: straight prisms along x meshed with C3D8 or
// C3D20 bricks, one element through the cross-section y in [0, h], z in
// [0, b]. Node ids follow a grid of half-element spacing, (i, j, k) with
// i = 0..2 nx and j, k = 0..2, id = 1 + i + (2 nx + 1)(j + 3 k); a C3D8 mesh
// uses the even points only, a C3D20 mesh every point with at most one odd
// index. Node sets: X0 and XL (the end faces), Y0 and Z0 (the faces y = 0
// and z = 0 along the whole length); element set BAR.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace kor_test {

struct prism {
  int nx = 4;
  double length = 10.0;
  double h = 2.0; // along y
  double b = 1.0; // along z
  bool quadratic = false;
  double young = 1000.0;
  double poisson = 0.25;

  int id(int i, int j, int k) const { return 1 + i + (2 * nx + 1) * (j + 3 * k); }
  bool used(int i, int j, int k) const {
    const int odd = (i % 2) + (j % 2) + (k % 2);
    return quadratic ? odd <= 1 : odd == 0;
  }
  std::array<double, 3> at(int i, int j, int k) const {
    return {i * length / (2.0 * nx), j * h / 2.0, k * b / 2.0};
  }

  std::string set_of(const char* name, int which) const {
    // which: 0 x = 0, 1 x = L, 2 y = 0, 3 z = 0
    std::string s = std::string("*NSET, NSET=") + name + "\n";
    int count = 0;
    for (int k = 0; k <= 2; ++k)
      for (int j = 0; j <= 2; ++j)
        for (int i = 0; i <= 2 * nx; ++i) {
          if (!used(i, j, k)) continue;
          const bool in = (which == 0 && i == 0) || (which == 1 && i == 2 * nx) ||
                          (which == 2 && j == 0) || (which == 3 && k == 0);
          if (!in) continue;
          s += std::to_string(id(i, j, k));
          s += (++count % 8 == 0) ? "\n" : ", ";
        }
    if (s.back() == ' ') {
      s.pop_back();
      s.back() = '\n';
    }
    return s;
  }

  // Mesh, sets, material and section; the caller appends loads and BCs.
  std::string deck() const {
    std::string d = "** prism along x, units N and mm\n*NODE\n";
    for (int k = 0; k <= 2; ++k)
      for (int j = 0; j <= 2; ++j)
        for (int i = 0; i <= 2 * nx; ++i) {
          if (!used(i, j, k)) continue;
          const auto p = at(i, j, k);
          d += std::to_string(id(i, j, k)) + ", " + num(p[0]) + ", " + num(p[1]) + ", " +
               num(p[2]) + "\n";
        }
    d += quadratic ? "*ELEMENT, TYPE=C3D20, ELSET=BAR\n" : "*ELEMENT, TYPE=C3D8, ELSET=BAR\n";
    for (int e = 0; e < nx; ++e) {
      const int i0 = 2 * e;
      // Corners with the natural axes along x, y, z, then the C3D20 midsides:
      // bottom edges, top edges, vertical edges.
      const int c[20][3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 2},
                            {2, 0, 2}, {2, 2, 2}, {0, 2, 2}, {1, 0, 0}, {2, 1, 0},
                            {1, 2, 0}, {0, 1, 0}, {1, 0, 2}, {2, 1, 2}, {1, 2, 2},
                            {0, 1, 2}, {0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}};
      d += std::to_string(e + 1);
      const int nn = quadratic ? 20 : 8;
      for (int a = 0; a < nn; ++a)
        d += ", " + std::to_string(id(i0 + c[a][0], c[a][1], c[a][2]));
      d += "\n";
    }
    d += set_of("X0", 0) + set_of("XL", 1) + set_of("Y0", 2) + set_of("Z0", 3);
    d += "*MATERIAL, NAME=MAT\n*DENSITY\n1.0e-9\n*ELASTIC\n" + num(young) + ", " + num(poisson) +
         "\n*SOLID SECTION, ELSET=BAR, MATERIAL=MAT\n";
    return d;
  }

  // Node ids of the face x = L.
  std::vector<int> tip_nodes() const {
    std::vector<int> ids;
    for (int k = 0; k <= 2; ++k)
      for (int j = 0; j <= 2; ++j)
        if (used(2 * nx, j, k)) ids.push_back(id(2 * nx, j, k));
    return ids;
  }

  static std::string num(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
  }
};

} // namespace kor_test
