// Contact facet sets written by hand: facets given by their node positions,
// for the geometry tests that need shapes a mesh would not give.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "contact/kor_contact_geometry.hpp"
#include "support/contact_plates.hpp"

namespace kor_test {

using facet_nodes = std::vector<std::array<double, 3>>;

// Facet f of the set is facets[f - 1]: element f, face 1, node ids 100 f + i,
// zero velocities; normal and area from the corners where they have some (the
// face geometry of the boundary facets), else 0; centre and radius as the
// pair assembly sets them.
inline kor::contact_facet_set make_facet_set(const std::vector<facet_nodes>& facets) {
  std::vector<hand_facet> hand;
  for (std::size_t f = 1; f <= facets.size(); ++f) {
    hand_facet h{static_cast<int>(f), {}, facets[f - 1]};
    for (std::size_t i = 1; i <= h.x.size(); ++i)
      h.nodes.push_back(static_cast<int>(100 * f + i));
    hand.push_back(h);
  }
  kor::contact_facet_set set;
  EXPECT_TRUE(fill_plate_set(set, hand));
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
