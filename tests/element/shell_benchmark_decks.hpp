// The classical shell benchmarks as decks made on the fly: a structured
// m x n mesh of a mapped surface (S3 and S6 cut each cell by a diagonal, S6
// and S8 add mid-side nodes), its edge node sets, and the Scordelis-Lo roof, the
// pinched hemisphere with an 18 degree hole, the twisted beam and the
// pinched cylinder with diaphragms on it, each with its reference answer.
#pragma once

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace shell_bench {

inline std::string num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// Surface point of the parameters (s, t) in [0, 1]^2.
using surface = std::function<std::array<double, 3>(double, double)>;

// Grid of m x n cells (2m x 2n half cells for S6 and S8; an S8 cell's
// centre has no node). Node (i, j) of the fine grid, i along s: id 1 + i +
// (gm + 1) j. Triangles cut each cell by the diagonal from its first corner
// to its third, or from its second to its fourth when flip is set.
struct grid {
  std::string type;
  int m = 1, n = 1;
  bool flip = false;
  bool quadratic() const { return type == "S6" || type == "S8"; }
  int step() const { return quadratic() ? 2 : 1; }
  int gm() const { return step() * m; }
  int gn() const { return step() * n; }
  int id(int i, int j) const { return 1 + i + (gm() + 1) * j; }
  // The node at parameter (s, t) of the fine grid (both on grid lines).
  int at(double s, double t) const {
    return id(static_cast<int>(std::lround(s * gm())), static_cast<int>(std::lround(t * gn())));
  }
  bool exists(int i, int j) const { return !(type == "S8" && i % 2 == 1 && j % 2 == 1); }

  std::string mesh(const surface& x) const {
    std::string d = "*NODE\n";
    for (int j = 0; j <= gn(); ++j)
      for (int i = 0; i <= gm(); ++i) {
        if (!exists(i, j)) continue;
        const std::array<double, 3> p =
            x(static_cast<double>(i) / gm(), static_cast<double>(j) / gn());
        d += std::to_string(id(i, j)) + ", " + num(p[0]) + ", " + num(p[1]) + ", " + num(p[2]) +
             "\n";
      }
    d += "*ELEMENT, TYPE=" + type + ", ELSET=ALL\n";
    int e = 0;
    const int k = step();
    for (int j = 0; j < gn(); j += k)
      for (int i = 0; i < gm(); i += k) {
        const int c1 = id(i, j), c2 = id(i + k, j), c3 = id(i + k, j + k), c4 = id(i, j + k);
        const auto line = [&](std::initializer_list<int> nodes) {
          d += std::to_string(++e);
          for (int v : nodes)
            d += ", " + std::to_string(v);
          d += "\n";
        };
        const int mid = id(i + 1, j + 1);
        if (type == "S3" && !flip) {
          line({c1, c2, c3});
          line({c1, c3, c4});
        } else if (type == "S3") {
          line({c1, c2, c4});
          line({c2, c3, c4});
        } else if (type == "S6" && !flip) {
          line({c1, c2, c3, id(i + 1, j), id(i + 2, j + 1), mid});
          line({c1, c3, c4, mid, id(i + 1, j + 2), id(i, j + 1)});
        } else if (type == "S6") {
          line({c1, c2, c4, id(i + 1, j), mid, id(i, j + 1)});
          line({c2, c3, c4, id(i + 2, j + 1), id(i + 1, j + 2), mid});
        } else if (type == "S8") {
          line({c1, c2, c3, c4, id(i + 1, j), id(i + 2, j + 1), id(i + 1, j + 2), id(i, j + 1)});
        } else {
          line({c1, c2, c3, c4});
        }
      }
    return d;
  }
  // Node set of the fine-grid nodes for which in(i, j) holds.
  template <class F> std::string nset(const std::string& name, F in) const {
    std::string d = "*NSET, NSET=" + name + "\n";
    for (int j = 0; j <= gn(); ++j)
      for (int i = 0; i <= gm(); ++i)
        if (exists(i, j) && in(i, j)) d += std::to_string(id(i, j)) + "\n";
    return d;
  }
  // Nodal loads of a uniform load q per unit area along component c: each
  // cell's area (of its corners) shared as the element's shape functions
  // share a constant (corners -1/12, mid-sides 1/3 for S8; for S6 each
  // triangle's half of the cell a third at each mid-side and nothing at the
  // corners, whichever the diagonal; a quarter each corner otherwise).
  std::string area_load(const surface& x, int c, double q) const {
    std::vector<double> f(static_cast<std::size_t>((gm() + 1) * (gn() + 1)), 0.0);
    const int k = step();
    for (int j = 0; j < gn(); j += k)
      for (int i = 0; i < gm(); i += k) {
        const auto p = [&](int a, int b) {
          return x(static_cast<double>(a) / gm(), static_cast<double>(b) / gn());
        };
        const auto p1 = p(i, j), p2 = p(i + k, j), p3 = p(i + k, j + k), p4 = p(i, j + k);
        double d1[3], d2[3];
        for (int r = 0; r < 3; ++r) {
          d1[r] = p3[static_cast<std::size_t>(r)] - p1[static_cast<std::size_t>(r)];
          d2[r] = p4[static_cast<std::size_t>(r)] - p2[static_cast<std::size_t>(r)];
        }
        const double cx = d1[1] * d2[2] - d1[2] * d2[1], cy = d1[2] * d2[0] - d1[0] * d2[2],
                     cz = d1[0] * d2[1] - d1[1] * d2[0];
        const double area = 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
        const auto add = [&](int a, int b, double w) {
          f[static_cast<std::size_t>(id(a, b) - 1)] += w * area * q;
        };
        const double corner = type == "S8" ? -1.0 / 12.0 : type == "S6" ? 0.0 : 0.25;
        add(i, j, corner);
        add(i + k, j, corner);
        add(i + k, j + k, corner);
        add(i, j + k, corner);
        if (quadratic()) {
          const double side = type == "S8" ? 1.0 / 3.0 : 1.0 / 6.0;
          add(i + 1, j, side);
          add(i + 2, j + 1, side);
          add(i + 1, j + 2, side);
          add(i, j + 1, side);
          if (type == "S6") add(i + 1, j + 1, 1.0 / 3.0);
        }
      }
    std::string d = "*CLOAD\n";
    for (std::size_t n = 0; n < f.size(); ++n)
      if (f[n] != 0.0)
        d += std::to_string(n + 1) + ", " + std::to_string(c) + ", " + num(f[n]) + "\n";
    return d;
  }
  std::string edges() const {
    return nset("S0", [](int i, int) { return i == 0; }) +
           nset("S1", [this](int i, int) { return i == gm(); }) +
           nset("T0", [](int, int j) { return j == 0; }) +
           nset("T1", [this](int, int j) { return j == gn(); });
  }
};

inline std::string material(double young, double nu, double density, double thickness) {
  return "*MATERIAL, NAME=M\n*DENSITY\n" + num(density) + "\n*ELASTIC\n" + num(young) + ", " +
         num(nu) + "\n*SHELL SECTION, ELSET=ALL, MATERIAL=M\n" + num(thickness) + "\n";
}

// A benchmark: its deck, the node and component whose displacement is the
// answer (its sign taken so the answer is positive), and the reference.
struct problem {
  std::string deck;
  int node = 0;
  int component = 0;
  double sign = 1.0;
  double reference = 0.0;
};

constexpr double pi = 3.14159265358979323846;

// Scordelis-Lo roof, a quarter: R 25, half length 25, 40 degrees, t 0.25,
// E 4.32e8, nu 0, 90 per unit area of weight. s along the axis x from the
// diaphragm (uy = uz = 0) to the middle (symmetry), t around from the crown
// (symmetry) to the free edge; the answer is the free edge's midpoint
// deflection, 0.3024.
inline problem scordelis_lo(const std::string& type, int m, bool flip = false) {
  const grid g{type, m, m, flip};
  const double r = 25.0, phi = 40.0 * pi / 180.0, t = 0.25;
  const surface x = [&](double s, double v) {
    const double a = phi * v;
    return std::array<double, 3>{25.0 * s, r * std::sin(a), r * std::cos(a)};
  };
  problem p;
  p.deck = g.mesh(x) + g.edges() + material(4.32e8, 0.0, 1.0, t) +
           "*BOUNDARY\nS0, 2, 3\nS1, 1, 1\nS1, 5, 6\nT0, 2, 2\nT0, 4, 4\nT0, 6, 6\n*STATIC\n" +
           g.area_load(x, 3, -90.0);
  p.node = g.at(1.0, 1.0);
  p.component = 3;
  p.sign = -1.0;
  p.reference = 0.3024;
  return p;
}

// Pinched hemisphere with an 18 degree hole, a quarter: R 10, t 0.04,
// E 6.825e7, nu 0.3, unit loads at the equator, outward along x and inward
// along y; the answer is the loaded point's motion along x, 0.094.
inline problem pinched_hemisphere(const std::string& type, int m, bool flip = false) {
  const grid g{type, m, m, flip};
  const double r = 10.0, hole = 18.0 * pi / 180.0;
  // s from the equator to the hole, t around from the x-z to the y-z plane.
  const surface x = [&](double s, double v) {
    const double polar = pi / 2.0 - (pi / 2.0 - hole) * s, az = pi / 2.0 * v;
    return std::array<double, 3>{r * std::sin(polar) * std::cos(az),
                                 r * std::sin(polar) * std::sin(az), r * std::cos(polar)};
  };
  problem p;
  const int top = g.at(1.0, 0.0);
  p.deck = g.mesh(x) + g.edges() + material(6.825e7, 0.3, 1.0, 0.04) +
           "*BOUNDARY\nT0, 2, 2\nT0, 4, 4\nT0, 6, 6\nT1, 1, 1\nT1, 5, 6\n" + std::to_string(top) +
           ", 3, 3\n*STATIC\n*CLOAD\n" + std::to_string(g.at(0.0, 0.0)) + ", 1, 1\n" +
           std::to_string(g.at(0.0, 1.0)) + ", 2, -1\n";
  p.node = g.at(0.0, 0.0);
  p.component = 1;
  p.reference = 0.094;
  return p;
}

// Twisted beam: 12 long, 1.1 wide, t 0.32, E 29e6, nu 0.22, turned 90
// degrees from root to tip, clamped at the root, a unit load shared by the
// tip nodes across the width. In-plane: along z, the tip's width; the
// answer 5.424e-3. Out-of-plane: along y, 1.754e-3. m cells across the
// width, n along the length.
inline problem twisted_beam(const std::string& type, int m, int n, bool in_plane) {
  const grid g{type, m, n};
  const surface x = [&](double s, double v) {
    const double w = 1.1 * (s - 0.5), beta = pi / 2.0 * v;
    return std::array<double, 3>{12.0 * v, w * std::cos(beta), w * std::sin(beta)};
  };
  const int dir = in_plane ? 3 : 2;
  problem p;
  p.deck = g.mesh(x) + g.edges() + material(29.0e6, 0.22, 1.0, 0.32) +
           "*BOUNDARY\nT0, 1, 6\n*STATIC\n*CLOAD\n";
  // The tip line's consistent share of a load spread evenly across it.
  for (int i = 0; i <= g.gm(); ++i) {
    double w = 1.0 / g.m;
    if (type == "S8") w = (i % 2 == 1 ? 4.0 : 2.0) / (6.0 * g.m);
    if (i == 0 || i == g.gm()) w *= 0.5;
    p.deck += std::to_string(g.id(i, g.gn())) + ", " + std::to_string(dir) + ", " + num(w) + "\n";
  }
  p.node = g.at(0.5, 1.0);
  p.component = dir;
  p.reference = in_plane ? 5.424e-3 : 1.754e-3;
  return p;
}

// Pinched cylinder with rigid diaphragms, an octant: R 300, half length
// 300, t 3, E 3e6, nu 0.3, a pinching load of 1 (a quarter of it here) at
// the middle; the answer is the radial motion under it, 1.8248e-5.
inline problem pinched_cylinder(const std::string& type, int m) {
  const grid g{type, m, m};
  const double r = 300.0;
  // s along the axis x from the diaphragm to the middle, t around from the
  // loaded generator (z = 0) to the top (y = 0).
  const surface x = [&](double s, double v) {
    const double a = pi / 2.0 * v;
    return std::array<double, 3>{300.0 * s, r * std::cos(a), r * std::sin(a)};
  };
  problem p;
  const int load = g.at(1.0, 0.0);
  p.deck = g.mesh(x) + g.edges() + material(3.0e6, 0.3, 1.0, 3.0) +
           "*BOUNDARY\nS0, 2, 3\nS0, 4, 4\nS1, 1, 1\nS1, 5, 6\nT0, 3, 3\nT0, 4, 5\n"
           "T1, 2, 2\nT1, 4, 4\nT1, 6, 6\n*STATIC\n*CLOAD\n" +
           std::to_string(load) + ", 2, -0.25\n";
  p.node = load;
  p.component = 2;
  p.sign = -1.0;
  p.reference = 1.8248e-5;
  return p;
}

} // namespace shell_bench
