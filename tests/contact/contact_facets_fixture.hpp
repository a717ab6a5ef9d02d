// Contact facet sets written by hand: facets given by their node positions,
// for the geometry tests that need shapes a mesh would not give.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "contact/kor_contact_geometry.hpp"
#include "coupling/kor_coupling.hpp"

namespace kor_test {

using facet_nodes = std::vector<std::array<double, 3>>;

// Facet f of the set is facets[f - 1]: element f, face 1, node ids 100 f + i,
// zero velocities; normal and area from the corners where they have some (the
// face geometry of the boundary facets), else 0; centre and radius as the
// pair assembly sets them.
inline kor::contact_facet_set make_facet_set(const std::vector<facet_nodes>& facets) {
  int max_nodes = 0;
  for (const facet_nodes& f : facets)
    if (static_cast<int>(f.size()) > max_nodes) max_nodes = static_cast<int>(f.size());
  kor::contact_facet_set set;
  EXPECT_TRUE(kor::contact_facet_set_allocate(set, static_cast<int>(facets.size()), max_nodes));
  for (int f = 1; f <= set.nf; ++f) {
    const facet_nodes& nodes = facets[static_cast<std::size_t>(f - 1)];
    const int n = static_cast<int>(nodes.size());
    set.facet_id(f) = f;
    set.elem_id(f) = f;
    set.face_id(f) = 1;
    set.fnnode(f) = n;
    kor::face_coords coords{};
    for (int i = 1; i <= n; ++i) {
      set.fconn(i, f) = 100 * f + i;
      for (int d = 1; d <= 3; ++d) {
        const double c = nodes[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(d - 1)];
        set.x(3 * (i - 1) + d, f) = c;
        if (i <= 8) coords[static_cast<std::size_t>(3 * (i - 1) + d - 1)] = c;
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
  return set;
}

// The nodes moved by (dx, dy, dz).
inline facet_nodes shifted(facet_nodes nodes, double dx, double dy, double dz) {
  for (auto& p : nodes) {
    p[0] += dx;
    p[1] += dy;
    p[2] += dz;
  }
  return nodes;
}

// The nodes in reverse order.
inline facet_nodes reversed(facet_nodes nodes) {
  return facet_nodes(nodes.rbegin(), nodes.rend());
}

// The unit square in z = 0, counter-clockwise seen from +z, scaled by side.
inline facet_nodes unit_square(double side = 1.0) {
  return {{0, 0, 0}, {side, 0, 0}, {side, side, 0}, {0, side, 0}};
}

inline const kor::contact_vector up = {0.0, 0.0, 1.0};

} // namespace kor_test
