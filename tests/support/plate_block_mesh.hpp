// The mesh of a block resting on a plate, as the contact tests and
// benchmarks of few slaves on many masters write it: a plate of n x n x 1
// C3D8 of 1 mm (ELSET=PLATE, z from -1 to 0) and over it a block of b x b x 1
// C3D8 of 1 mm (ELSET=BLOCK) whose base corner lies at (x0, x0, z0).
#pragma once

#include <ostream>

namespace kor_test {

struct plate_block_mesh {
  int n = 32; // plate elements a side
  int b = 2;  // block elements a side

  int plate_node(int i, int j, int k) const { return 1 + i + (n + 1) * (j + (n + 1) * k); }
  int block_node(int i, int j, int k) const {
    return 2 * (n + 1) * (n + 1) + 1 + i + (b + 1) * (j + (b + 1) * k);
  }

  // *NODE and both *ELEMENT blocks.
  void write(std::ostream& d, double x0, double z0) const {
    d << "*NODE\n";
    for (int k = 0; k <= 1; ++k)
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
          d << plate_node(i, j, k) << ", " << i << ", " << j << ", " << k - 1.0 << "\n";
    for (int k = 0; k <= 1; ++k)
      for (int j = 0; j <= b; ++j)
        for (int i = 0; i <= b; ++i)
          d << block_node(i, j, k) << ", " << x0 + i << ", " << x0 + j << ", " << z0 + k << "\n";
    const auto brick = [&d](int id, auto node, int i, int j) {
      d << id << ", " << node(i, j, 0) << ", " << node(i + 1, j, 0) << ", " << node(i + 1, j + 1, 0)
        << ", " << node(i, j + 1, 0) << ", " << node(i, j, 1) << ", " << node(i + 1, j, 1) << ", "
        << node(i + 1, j + 1, 1) << ", " << node(i, j + 1, 1) << "\n";
    };
    const auto plate = [this](int i, int j, int k) { return plate_node(i, j, k); };
    const auto block = [this](int i, int j, int k) { return block_node(i, j, k); };
    int e = 0;
    d << "*ELEMENT, TYPE=C3D8, ELSET=PLATE\n";
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        brick(++e, plate, i, j);
    d << "*ELEMENT, TYPE=C3D8, ELSET=BLOCK\n";
    for (int j = 0; j < b; ++j)
      for (int i = 0; i < b; ++i)
        brick(++e, block, i, j);
  }
};

} // namespace kor_test
