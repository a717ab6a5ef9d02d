// The bricks' internal forces gathered by equation on several threads,
// checked against mechanics and against the element-order scatter they must
// reproduce to the bit.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "element/kor_element_force_gather.hpp"
#include "element/kor_element_internal.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using kor::db;
using kor_test::last_error_message;

// An n x n x m block of unit C3D8 bricks whose inner nodes are moved by up
// to jitter, so that no two bricks have one shape; shells > 0 adds that many
// S4 on the top face after the bricks (the last group then mixes kinds).
std::string jittered_block(int n, int m, double jitter, int shells = 0) {
  const int mx = n + 1;
  auto node = [mx](int i, int j, int k) { return 1 + i + mx * (j + mx * k); };
  std::string d = "*NODE\n";
  for (int k = 0; k <= m; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        const bool inner = i > 0 && i < n && j > 0 && j < n && k > 0 && k < m;
        const double w = inner ? jitter : 0.0;
        const int id = node(i, j, k);
        d += std::to_string(id) + ", " + std::to_string(i + w * std::sin(1.3 * id)) + ", " +
             std::to_string(j + w * std::sin(2.1 * id)) + ", " +
             std::to_string(k + w * std::sin(0.7 * id)) + "\n";
      }
  d += "*ELEMENT, TYPE=C3D8, ELSET=BRICKS\n";
  int e = 0;
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int c[8] = {node(i, j, k),         node(i + 1, j, k),     node(i + 1, j + 1, k),
                          node(i, j + 1, k),     node(i, j, k + 1),     node(i + 1, j, k + 1),
                          node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
        d += std::to_string(++e);
        for (int a : c)
          d += ", " + std::to_string(a);
        d += "\n";
      }
  if (shells > 0) {
    d += "*ELEMENT, TYPE=S4, ELSET=SKIN\n";
    for (int s = 0; s < shells; ++s) {
      const int i = s % n, j = (s / n) % n;
      d += std::to_string(++e) + ", " + std::to_string(node(i, j, m)) + ", " +
           std::to_string(node(i + 1, j, m)) + ", " + std::to_string(node(i + 1, j + 1, m)) +
           ", " + std::to_string(node(i, j + 1, m)) + "\n";
    }
    d += "*SHELL SECTION, ELSET=SKIN, MATERIAL=M\n0.05\n";
  }
  d += "*MATERIAL, NAME=M\n*DENSITY\n7.8e-9\n*ELASTIC\n2.1e5, 0.3\n"
       "*SOLID SECTION, ELSET=BRICKS, MATERIAL=M\n";
  return d;
}

class element_force_gather : public kor_test::facade_session {
protected:
  void TearDown() override {
    omp_set_num_threads(saved_threads_);
    kor_test::facade_session::TearDown();
  }
  // u(eq) of every translation from field(x, component).
  template <class F> void set_translations(F field) {
    for (int node = 1; node <= db.nnode; ++node)
      for (int i = 1; i <= 3; ++i) {
        const int eq = db.dof_table.dof_id(i, node);
        if (eq >= 1)
          db.global_vectors.u(eq) = field(db.node_table.coord0(1, node),
                                          db.node_table.coord0(2, node),
                                          db.node_table.coord0(3, node), i);
      }
  }
  // One internal-force pass on threads threads; keep asks for the kept
  // geometry and gathers an explicit step uses.
  std::vector<double> pass(int threads, bool keep) {
    omp_set_num_threads(threads);
    int ierr = -1;
    kor::element_compute_internal_force(ierr, 1.0e-7, keep);
    EXPECT_EQ(ierr, 0) << last_error_message();
    const auto& f = db.global_vectors.fint;
    return std::vector<double>(f.data(), f.data() + f.size());
  }
  int saved_threads_ = omp_get_max_threads();
};

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Patch test through the explicit step's pass: a linear displacement field
// on a distorted mesh is a constant strain, so every node with all its
// bricks around it carries no force (round-off of the boundary forces), and
// the forces sum to zero. Taken with the kept geometry and the gather (the
// second pass of four threads) and by the plain scatter.
TEST_F(element_force_gather, a_constant_strain_on_a_distorted_mesh_leaves_inner_nodes_unloaded) {
  const int n = 5, m = 4; // 100 bricks: the pass runs on a team
  ASSERT_NO_FATAL_FAILURE(read_and_build(jittered_block(n, m, 0.2)));
  set_translations([](double x, double y, double z, int i) {
    const double a[3][3] = {{1e-3, 2e-4, -3e-4}, {-1e-4, -5e-4, 4e-4}, {3e-4, 1e-4, 7e-4}};
    return a[i - 1][0] * x + a[i - 1][1] * y + a[i - 1][2] * z;
  });
  pass(4, true);
  const std::vector<double> gathered = pass(4, true);
  const std::vector<double> scattered = pass(1, false);
  for (const std::vector<double>* f : {&gathered, &scattered}) {
    double top = 0.0, sum[3] = {0.0, 0.0, 0.0};
    for (int node = 1; node <= db.nnode; ++node)
      for (int i = 1; i <= 3; ++i) {
        const double v = (*f)[static_cast<std::size_t>(db.dof_table.dof_id(i, node) - 1)];
        top = std::max(top, std::abs(v));
        sum[i - 1] += v;
      }
    ASSERT_GT(top, 1.0);
    for (int i = 0; i < 3; ++i)
      EXPECT_LT(std::abs(sum[i]), 1e-12 * top * db.nnode);
    const int mx = n + 1;
    for (int k = 1; k < m; ++k)
      for (int j = 1; j < n; ++j)
        for (int i = 1; i < n; ++i) {
          const int node = 1 + i + mx * (j + mx * k);
          for (int c = 1; c <= 3; ++c)
            EXPECT_LT(std::abs((*f)[static_cast<std::size_t>(db.dof_table.dof_id(c, node) - 1)]),
                      1e-12 * top)
                << "node " << node << " component " << c;
        }
  }
  EXPECT_TRUE(same_bits(gathered, scattered));
}

// A model of two groups, the first all bricks (gathered by equation) and
// the second mixing bricks and shells (added in element order): the pass
// on a team gives fint of the one-thread scatter to the bit, under a field
// that loads every equation.
TEST_F(element_force_gather, groups_gathered_and_in_order_give_the_scatter_bits) {
  ASSERT_NO_FATAL_FAILURE(read_and_build(jittered_block(17, 16, 0.15, 40)));
  ASSERT_GT(db.nelem, 4096 + 40);
  set_translations([](double x, double y, double z, int i) {
    return 1e-3 * std::sin(0.3 * x + 0.5 * i) * std::cos(0.2 * y - 0.1 * z * i);
  });
  pass(4, true);
  const std::vector<double> gathered = pass(4, true);
  const std::vector<double> scattered = pass(1, false);
  double top = 0.0;
  for (double v : scattered)
    top = std::max(top, std::abs(v));
  EXPECT_GT(top, 0.0);
  EXPECT_TRUE(same_bits(gathered, scattered));
}

// The gather alone: its terms are the entries of each element's local force
// in element order, equation by equation, and it stops answering when the
// node rows it was made from change generation.
TEST_F(element_force_gather, terms_follow_the_node_rows_in_element_order) {
  ASSERT_NO_FATAL_FAILURE(read_and_build(jittered_block(2, 1, 0.0)));
  const int conn[2][8] = {{1, 2, 5, 4, 10, 11, 14, 13}, {2, 3, 6, 5, 11, 12, 15, 14}};
  kor::element_force_gather gather;
  ASSERT_TRUE(kor::element_force_gather_make(gather, 1, 2, 7,
                                             [&](int e) { return conn[e - 1]; }));
  EXPECT_TRUE(kor::element_force_gather_holds(gather, 7));
  EXPECT_FALSE(kor::element_force_gather_holds(gather, 8));
  // Local forces 1 .. 48; fint starts at 0.5 everywhere.
  std::vector<double> forces(48);
  for (std::size_t t = 0; t < forces.size(); ++t)
    forces[t] = 1.0 + static_cast<double>(t);
  auto& fint = db.global_vectors.fint;
  for (std::size_t k = 0; k < fint.size(); ++k)
    fint.data()[k] = 0.5;
  kor::element_force_gather_add(gather, forces.data());
  std::vector<double> expected(fint.size(), 0.5);
  for (int e = 0; e < 2; ++e)
    for (int a = 0; a < 8; ++a)
      for (int i = 1; i <= 3; ++i) {
        const int eq = db.dof_table.dof_id(i, conn[e][a]);
        expected[static_cast<std::size_t>(eq - 1)] += forces[static_cast<std::size_t>(e * 24 + a * 3 + i - 1)];
      }
  for (std::size_t k = 0; k < fint.size(); ++k)
    EXPECT_EQ(fint.data()[k], expected[k]) << "equation " << k + 1;
}

} // namespace
