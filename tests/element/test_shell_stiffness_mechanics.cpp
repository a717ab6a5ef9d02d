// S3, S6 and S8 stiffness against mechanics: symmetric element matrices,
// rigid motions of a distorted tilted mesh, the membrane patch under uniform
// stretch, and K q equal to the internal force of the same displacement; and
// every small-strain shell on a doubly curved mesh (tilted nodal axes, warped
// elements): rigid motions free, K q the internal force.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/kor_control.hpp"
#include "shell_stiffness_fixture.hpp"

namespace {

using namespace shell_stiff_fixture;
using kor::control;
using kor::db;

class shell_stiffness_mechanics : public shell_stiffness_test,
                                  public ::testing::WithParamInterface<const char*> {};

// The interior corner of a 2 x 2 mesh on [0, 2]^2 off its grid position.
std::array<double, 2> shift_centre(int i, int j, double x, double y) {
  if (i == 1 && j == 1) return {x + 0.15, y - 0.1};
  return {x, y};
}

double max_abs_of(const std::vector<double>& v) {
  return dense_check::max_abs(v);
}

TEST_P(shell_stiffness_mechanics, rigid_motions_are_free_and_a_bare_turn_meets_the_drilling) {
  build_grid(GetParam(), 2, 2, 2.0, 2.0, shift_centre, shell_fixture::tilted);
  for (int e = 1; e <= db.nelem; ++e) {
    const element_matrix m = stiffness_of(e);
    EXPECT_LE(dense_check::asymmetry(m.k, m.n), 1e-14 * dense_check::max_abs(m.k)) << e;
  }
  const std::vector<double> k = global_stiffness();
  const double kmax = dense_check::max_abs(k);
  // Translations and rotations about every axis (through an arbitrary point),
  // the normal too: the membrane turns with the nodes.
  const std::array<double, 3> a = shell_fixture::tilted.a, b = shell_fixture::tilted.b;
  const std::array<double, 3> n = {1.0 / 3.0, -2.0 / 3.0, 2.0 / 3.0};
  const std::array<double, 3> c = {0.7, -0.4, 1.1};
  const std::vector<std::vector<double>> motions = {rigid_motion({1.0, 0.0, 0.0}, {0, 0, 0}, c),
                                                    rigid_motion({0.0, 1.0, 0.0}, {0, 0, 0}, c),
                                                    rigid_motion({0.0, 0.0, 1.0}, {0, 0, 0}, c),
                                                    rigid_motion({0, 0, 0}, a, c),
                                                    rigid_motion({0, 0, 0}, b, c),
                                                    rigid_motion({0, 0, 0}, n, c)};
  for (const std::vector<double>& q : motions) {
    const std::vector<double> f = dense_check::multiply(k, db.ndof, q);
    EXPECT_LE(max_abs_of(f), 1e-12 * kmax * max_abs_of(q));
  }
  // The nodes turned about the normal with the membrane at rest strain the
  // drilling term by 1 everywhere: the work is factor x coeff_mem x area.
  std::vector<double> q = rigid_motion({0, 0, 0}, n, c);
  for (int node = 1; node <= db.nnode; ++node)
    for (int comp = 1; comp <= 3; ++comp) {
      const int eq = db.dof_table.dof_id(comp, node);
      if (eq > 0) q[static_cast<std::size_t>(eq - 1)] = 0.0;
    }
  const std::vector<double> f = dense_check::multiply(k, db.ndof, q);
  double moment = 0.0;
  for (int node = 1; node <= db.nnode; ++node)
    for (int comp = 1; comp <= 3; ++comp)
      moment += dof_value(f, node, comp + 3) * n[static_cast<std::size_t>(comp - 1)];
  const double coeff_mem = shell_fixture::young * shell_fixture::thick /
                           (1.0 - shell_fixture::poisson * shell_fixture::poisson);
  const double expected = 1.0e-4 * coeff_mem * 4.0;
  EXPECT_NEAR(moment, expected, 1e-10 * expected);
}

TEST_P(shell_stiffness_mechanics, reversed_node_order_gives_the_same_matrix) {
  // The same element listed clockwise: its frame has e1 along another edge
  // and e3 flipped, which an isotropic section does not notice.
  const std::string type = GetParam();
  std::vector<std::array<double, 2>> xy = {{0.0, 0.0}, {1.3, 0.2}, {1.1, 1.0}};
  std::vector<int> forward = {1, 2, 3}, backward = {1, 3, 2};
  if (type == "S6") {
    xy.insert(xy.end(), {{0.65, 0.1}, {1.2, 0.6}, {0.55, 0.5}});
    forward = {1, 2, 3, 4, 5, 6};
    backward = {1, 3, 2, 6, 5, 4};
  } else if (type == "S8") {
    xy.push_back({-0.1, 0.8});
    xy.insert(xy.end(), {{0.65, 0.1}, {1.2, 0.6}, {0.5, 0.9}, {-0.05, 0.4}});
    forward = {1, 2, 3, 4, 5, 6, 7, 8};
    backward = {1, 4, 3, 2, 8, 7, 6, 5};
  }
  shell_fixture::build(xy, {{type, forward}, {type, backward}}, shell_fixture::tilted);
  const element_matrix m1 = stiffness_of(1), m2 = stiffness_of(2);
  ASSERT_EQ(m1.n, m2.n);
  const int n = db.ndof;
  std::vector<double> k1(static_cast<std::size_t>(n * n), 0.0), k2 = k1;
  for (int j = 0; j < m1.n; ++j)
    for (int i = 0; i < m1.n; ++i) {
      k1[static_cast<std::size_t>((m1.dofs[j] - 1) * n + m1.dofs[i] - 1)] =
          m1.k[static_cast<std::size_t>(j * m1.n + i)];
      k2[static_cast<std::size_t>((m2.dofs[j] - 1) * n + m2.dofs[i] - 1)] =
          m2.k[static_cast<std::size_t>(j * m2.n + i)];
    }
  const double kmax = dense_check::max_abs(k1);
  for (std::size_t i = 0; i < k1.size(); ++i)
    ASSERT_NEAR(k2[i], k1[i], 1e-12 * kmax) << i;
}

TEST_P(shell_stiffness_mechanics, uniform_stretch_loads_only_the_boundary_by_n_times_edge_length) {
  build_grid(GetParam(), 2, 2, 2.0, 2.0, shift_centre);
  const double eps = 1.0e-4;
  std::vector<double> q(static_cast<std::size_t>(db.ndof), 0.0);
  for (int node = 1; node <= db.nnode; ++node)
    q[static_cast<std::size_t>(db.dof_table.dof_id(1, node) - 1)] =
        eps * db.node_table.coord0(1, node);
  const std::vector<double> f = dense_check::multiply(global_stiffness(), db.ndof, q);
  const double nxx = shell_fixture::young * shell_fixture::thick /
                     (1.0 - shell_fixture::poisson * shell_fixture::poisson) * eps;
  const double nyy = shell_fixture::poisson * nxx;
  const double tol = 1e-9 * nxx;
  double right = 0.0, left = 0.0, top = 0.0, bottom = 0.0;
  for (int node = 1; node <= db.nnode; ++node) {
    const double x = db.node_table.coord0(1, node), y = db.node_table.coord0(2, node);
    const bool on_edge = x == 0.0 || x == 2.0 || y == 0.0 || y == 2.0;
    for (int comp = 3; comp <= 6; ++comp)
      EXPECT_NEAR(dof_value(f, node, comp), 0.0, tol) << node;
    if (!on_edge) {
      EXPECT_NEAR(dof_value(f, node, 1), 0.0, tol) << node;
      EXPECT_NEAR(dof_value(f, node, 2), 0.0, tol) << node;
    }
    if (x == 2.0) right += dof_value(f, node, 1);
    if (x == 0.0) left += dof_value(f, node, 1);
    if (y == 2.0) top += dof_value(f, node, 2);
    if (y == 0.0) bottom += dof_value(f, node, 2);
  }
  EXPECT_NEAR(right, 2.0 * nxx, tol);
  EXPECT_NEAR(left, -2.0 * nxx, tol);
  EXPECT_NEAR(top, 2.0 * nyy, tol);
  EXPECT_NEAR(bottom, -2.0 * nyy, tol);
}

TEST_P(shell_stiffness_mechanics, stiffness_times_displacement_is_the_internal_force) {
  // The tangent of the linear elastic shell is exact, the drilling term
  // included (a large factor so that it counts; every rotation component,
  // the one about the normal too, is moved).
  control.shell_drilling_stiffness_factor = 1e-2;
  build_grid(GetParam(), 2, 2, 2.0, 2.0, shift_centre, shell_fixture::tilted);
  shell_fixture::ensure_state();
  std::vector<double> q(static_cast<std::size_t>(db.ndof));
  unsigned seed = 12345u;
  for (double& x : q) {
    seed = seed * 1103515245u + 12345u;
    x = 1.0e-4 * (static_cast<double>((seed >> 8) % 2001u) / 1000.0 - 1.0);
  }
  for (int i = 1; i <= db.ndof; ++i)
    db.global_vectors.u(i) = q[static_cast<std::size_t>(i - 1)];
  shell_fixture::all_internal_forces();
  const std::vector<double> f = dense_check::multiply(global_stiffness(), db.ndof, q);
  double fmax = 0.0;
  for (int i = 1; i <= db.ndof; ++i)
    fmax = std::max(fmax, std::abs(db.global_vectors.fint(i)));
  ASSERT_GT(fmax, 0.0);
  for (int i = 1; i <= db.ndof; ++i)
    EXPECT_NEAR(f[static_cast<std::size_t>(i - 1)], db.global_vectors.fint(i), 1e-9 * fmax) << i;
}

TEST_P(shell_stiffness_mechanics,
       layered_points_of_an_unstrained_laminate_give_its_section_matrix) {
  // An unsymmetric two-material laminate (membrane-bending coupling B != 0):
  // before the point state exists the element uses the section stiffness,
  // afterwards each point integrates its layer points' tangents through the
  // thickness, which two Gauss points per layer do exactly. (No drilling
  // term: it keeps the elastic membrane scale.)
  control.shell_drilling_stiffness_factor = 0.0;
  build_grid(GetParam(), 1, 1, 1.2, 0.9, nullptr, shell_fixture::tilted, 2);
  shell_fixture::set_elastic(2, 70.0e9, 0.33);
  element_fixture::set_composite(1, {{0.004, 1}, {0.006, 2}});
  const element_matrix section = stiffness_of(1);
  shell_fixture::ensure_state();
  ASSERT_GT(db.n_shell_layer_gp, 0);
  const element_matrix layered = stiffness_of(1);
  ASSERT_EQ(section.n, layered.n);
  const double kmax = dense_check::max_abs(section.k);
  for (std::size_t i = 0; i < section.k.size(); ++i)
    ASSERT_NEAR(layered.k[i], section.k[i], 1e-12 * kmax) << i;
  EXPECT_LE(dense_check::asymmetry(layered.k, layered.n), 1e-14 * kmax);
  // Doubling every layer weight doubles every point's tangent and the matrix.
  for (int p = 1; p <= db.n_shell_layer_gp; ++p)
    db.shell_layer_point_state.shell_layer_weight(p) *= 2.0;
  const element_matrix doubled = stiffness_of(1);
  for (std::size_t i = 0; i < section.k.size(); ++i)
    ASSERT_NEAR(doubled.k[i], 2.0 * section.k[i], 2e-12 * kmax) << i;
}

TEST_P(shell_stiffness_mechanics, plastic_point_without_layer_state_is_refused) {
  build_grid(GetParam(), 1, 1, 1.0, 1.0);
  shell_fixture::ensure_state();
  db.material_table.mat_plastic_model(1) = "J2";
  kor::array1<int> dofs(buffer_dof, 0);
  kor::array2<double> ke(buffer_dof, buffer_dof, 3.0);
  int n = 0;
  int ierr = 0;
  element_stiffness(1, dofs, n, ke, ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(element_fixture::last_message(),
            "plastic shell tangent requires through-thickness layer state");
  for (int j = 1; j <= buffer_dof; ++j)
    for (int i = 1; i <= buffer_dof; ++i)
      ASSERT_EQ(ke(i, j), 3.0);
  EXPECT_EQ(control.shell_stability_sample_count, 0);
}

INSTANTIATE_TEST_SUITE_P(shells, shell_stiffness_mechanics, ::testing::Values("S3", "S6", "S8"));

class shell_curved_mesh : public shell_stiffness_test,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(shell_curved_mesh, rigid_motions_are_free_and_the_matrix_is_the_internal_force_derivative) {
  // A 3 x 3 mesh lifted off its tilted plane into a twisted saddle: the
  // nodes take smooth normals that differ from every element's own and the
  // quadrilaterals (and the curved 6- and 8-node elements) are warped. A
  // large drilling factor makes that term count.
  control.shell_drilling_stiffness_factor = 1e-2;
  build_grid(GetParam(), 3, 3, 2.0, 2.0, nullptr, shell_fixture::tilted);
  const std::array<double, 3> a = shell_fixture::tilted.a, b = shell_fixture::tilted.b;
  const std::array<double, 3> n = {1.0 / 3.0, -2.0 / 3.0, 2.0 / 3.0};
  for (int node = 1; node <= db.nnode; ++node) {
    double x = 0.0, y = 0.0;
    for (int i = 0; i < 3; ++i) {
      x += db.node_table.coord0(i + 1, node) * a[static_cast<std::size_t>(i)];
      y += db.node_table.coord0(i + 1, node) * b[static_cast<std::size_t>(i)];
    }
    const double lift = 0.15 * (x - 1.0) * (x - 1.0) - 0.1 * (y - 1.0) * (y - 1.0) + 0.12 * x * y;
    for (int i = 0; i < 3; ++i)
      db.node_table.coord0(i + 1, node) += lift * n[static_cast<std::size_t>(i)];
  }
  // Each element: symmetric, and exactly the six rigid motions free.
  for (int e = 1; e <= db.nelem; ++e) {
    const element_matrix m = stiffness_of(e);
    EXPECT_LE(dense_check::asymmetry(m.k, m.n), 1e-14 * dense_check::max_abs(m.k)) << e;
    EXPECT_EQ(dense_check::zero_eigenvalue_count(m.k, m.n), 6) << e;
  }
  const std::vector<double> k = global_stiffness();
  const double kmax = dense_check::max_abs(k);
  const std::array<double, 3> c = {0.7, -0.4, 1.1};
  for (const auto& [t, w] : std::vector<std::pair<std::array<double, 3>, std::array<double, 3>>>{
           {{1, 0, 0}, {0, 0, 0}},
           {{0, 1, 0}, {0, 0, 0}},
           {{0, 0, 1}, {0, 0, 0}},
           {{0, 0, 0}, {1, 0, 0}},
           {{0, 0, 0}, {0, 1, 0}},
           {{0, 0, 0}, {0, 0, 1}},
           {{0, 0, 0}, n}}) {
    const std::vector<double> q = rigid_motion(t, w, c);
    const std::vector<double> f = dense_check::multiply(k, db.ndof, q);
    EXPECT_LE(max_abs_of(f), 1e-12 * kmax * max_abs_of(q)) << w[0] << w[1] << w[2];
  }
  // K q against the internal force of q, every component moved.
  shell_fixture::ensure_state();
  std::vector<double> q(static_cast<std::size_t>(db.ndof));
  for (std::size_t i = 0; i < q.size(); ++i)
    q[i] = 1.0e-4 * std::sin(1.7 * static_cast<double>(i) + 0.3);
  for (int i = 1; i <= db.ndof; ++i)
    db.global_vectors.u(i) = q[static_cast<std::size_t>(i - 1)];
  shell_fixture::all_internal_forces();
  const std::vector<double> f = dense_check::multiply(k, db.ndof, q);
  double fmax = 0.0;
  for (int i = 1; i <= db.ndof; ++i)
    fmax = std::max(fmax, std::abs(db.global_vectors.fint(i)));
  ASSERT_GT(fmax, 0.0);
  for (int i = 1; i <= db.ndof; ++i)
    EXPECT_NEAR(f[static_cast<std::size_t>(i - 1)], db.global_vectors.fint(i), 1e-9 * fmax) << i;
}

INSTANTIATE_TEST_SUITE_P(shells, shell_curved_mesh,
                         ::testing::Values("S3", "S4", "S4R", "S6", "S8"));

} // namespace
