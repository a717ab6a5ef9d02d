// Contact pairs between flat S4 plates written as decks: a master plate of
// nx x ny facets on [0, lx] x [0, ly] in z = 0 (normals +z, element set
// MASTER) and a slave plate of its own facets, moved below it (element set
// SLAVE), with a contact pair SLAVE on MASTER.
#pragma once

#include <sstream>
#include <string>

namespace kor_test {

struct plate {
  int nx = 1, ny = 1;
  double lx = 1.0, ly = 1.0;
  double x0 = 0.0, y0 = 0.0, z = 0.0;
};

struct plate_pair {
  plate master;
  plate slave;
  double penalty = 1000.0;
  double search = 0.0;
  double friction = 0.0;
};

// Nodes from first_node on, elements from first_elem on, in element set name.
inline void write_plate(std::ostringstream& d, const plate& p, int first_node, int first_elem,
                        const char* name) {
  d << "*NODE\n";
  auto node = [&](int i, int j) { return first_node + j * (p.nx + 1) + i; };
  for (int j = 0; j <= p.ny; ++j)
    for (int i = 0; i <= p.nx; ++i)
      d << node(i, j) << ", " << p.x0 + p.lx * i / p.nx << ", " << p.y0 + p.ly * j / p.ny << ", "
        << p.z << "\n";
  d << "*ELEMENT, TYPE=S4, ELSET=" << name << "\n";
  int e = first_elem;
  for (int j = 0; j < p.ny; ++j)
    for (int i = 0; i < p.nx; ++i)
      d << e++ << ", " << node(i, j) << ", " << node(i + 1, j) << ", " << node(i + 1, j + 1)
        << ", " << node(i, j + 1) << "\n";
}

inline std::string plate_pair_deck(const plate_pair& p) {
  std::ostringstream d;
  d.precision(17);
  write_plate(d, p.master, 1, 1, "MASTER");
  write_plate(d, p.slave, 100001, 100001, "SLAVE");
  d << "*CONTACT PAIR, SLAVE=SLAVE, MASTER=MASTER, PENALTY=" << p.penalty
    << ", SEARCH=" << p.search;
  if (p.friction > 0.0) d << ", FRICTION=" << p.friction;
  d << "\n";
  return d.str();
}

} // namespace kor_test
