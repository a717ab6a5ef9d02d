// Two C3D8 layers of unit bricks in steel: a clamped 5 x 5 base (node set
// FIXED; 25 master facets on its top, surface BASE_TOP: the large-pair
// routes) and a 4 x 4 layer above it whose bottom (surface TOP_BOTTOM) starts
// 0.01 inside it. The caller's tail adds the contact pair, loads and step.
#pragma once

#include <string>
#include <utility>

namespace kor_test {

inline std::string stacked_layers_deck(const std::string& tail) {
  std::string d;
  const auto layer = [&d](int n, double x0, double z0, int base, const char* name) {
    const auto id = [n, base](int i, int j, int k) {
      return base + 1 + i + (n + 1) * (j + (n + 1) * k);
    };
    d += "*NODE\n";
    for (int k = 0; k <= 1; ++k)
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
          d += std::to_string(id(i, j, k)) + ", " + std::to_string(x0 + i) + ", " +
               std::to_string(x0 + j) + ", " + std::to_string(z0 + k) + "\n";
    d += std::string("*ELEMENT, TYPE=C3D8, ELSET=") + name + "\n";
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        d += std::to_string(base + 1 + i + n * j);
        for (int k = 0; k <= 1; ++k)
          for (const auto& [a, b] : {std::pair{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}})
            d += ", " + std::to_string(id(a, b, k));
        d += "\n";
      }
  };
  layer(5, 0.0, 0.0, 0, "BASE");
  layer(4, 0.5, 0.99, 1000, "TOP");
  d += "*NSET, NSET=FIXED, GENERATE\n1, 36, 1\n"
       "*SURFACE, NAME=BASE_TOP\nBASE, S2\n*SURFACE, NAME=TOP_BOTTOM\nTOP, S1\n"
       "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n"
       "*SOLID SECTION, ELSET=BASE, MATERIAL=STEEL\n"
       "*SOLID SECTION, ELSET=TOP, MATERIAL=STEEL\n";
  return d + tail;
}

} // namespace kor_test
