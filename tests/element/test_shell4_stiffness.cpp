// S4 and S4R stiffness against mechanics: the frame of the corners, symmetry,
// the null space of a free element, rigid-body motions, agreement with the
// internal forces, the per-point section tangent, a clamped cantilever strip
// against Timoshenko beam theory, the layered J2 stiffness against central
// differences of the internal force, and the refusals of bad elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/kor_control.hpp"
#include "dense_matrix_checks.hpp"
#include "element/kor_element_internal_shell.hpp"
#include "element/kor_element_state.hpp"
#include "element/kor_shell4_stiffness.hpp"
#include "element/kor_shell_stiffness.hpp"
#include "shell_model_fixture.hpp"
#include "support/full_table_elimination.hpp"
#include "support/last_error.hpp"

namespace {

using namespace shell_fixture;
using kor::array1;
using kor::array2;
using kor::db;

class shell4_stiffness : public ::testing::Test {
protected:
  void SetUp() override { kor::control_set_defaults(); }
  void TearDown() override {
    kor::control_set_defaults();
    element_fixture::clear_all();
  }
};

// Element matrix through assembly-sized buffers (120 and 120 x 120, zeroed as
// the entry does); returns the status.
struct element_matrix {
  array1<int> dofs{120, 0};
  array2<double> ke{120, 120, 0.0};
  int n = 0;
  int compute(int elem) {
    std::fill(dofs.data(), dofs.data() + 120, 0);
    std::fill(ke.data(), ke.data() + 120 * 120, 0.0);
    int ierr = -1;
    kor::shell4_linear_stiffness(elem, dofs, n, ke, ierr);
    return ierr;
  }
  double max_abs() const {
    double m = 0.0;
    for (int j = 1; j <= 24; ++j)
      for (int i = 1; i <= 24; ++i)
        m = std::max(m, std::fabs(ke(i, j)));
    return m;
  }
};

int null_space_count(const element_matrix& m, double rel_tol = 1e-5) {
  std::vector<double> a(24 * 24);
  for (int j = 1; j <= 24; ++j)
    for (int i = 1; i <= 24; ++i)
      a[static_cast<std::size_t>((j - 1) * 24 + i - 1)] = m.ke(i, j);
  // By default a near-mechanism (an hourglass held at 1e-6 of the element
  // stiffness) counts as a zero mode.
  return dense_check::zero_eigenvalue_count(a, 24, rel_tol);
}

// A parallelogram (sides 1.2 and 0.9, shear 0.4) in plane p, thickness 0.1.
void build_parallelogram(const std::string& type, const plane& p, bool trapezoid = false) {
  if (trapezoid)
    build({{0.0, 0.0}, {1.2, 0.0}, {1.0, 0.9}, {0.3, 1.1}}, {{type, {1, 2, 3, 4}}}, p);
  else
    build({{0.0, 0.0}, {1.2, 0.0}, {1.6, 0.9}, {0.4, 0.9}}, {{type, {1, 2, 3, 4}}}, p);
  element_fixture::set_section(1, "SHELL", 0.1);
}

std::array<double, 3> node_x(int node) {
  return {db.node_table.coord0(1, node), db.node_table.coord0(2, node),
          db.node_table.coord0(3, node)};
}

// ke u for the element DOF vector u.
std::array<double, 24> times(const element_matrix& m, const std::array<double, 24>& u) {
  std::array<double, 24> f{};
  for (int j = 1; j <= 24; ++j)
    for (int i = 1; i <= 24; ++i)
      f[static_cast<std::size_t>(i - 1)] += m.ke(i, j) * u[static_cast<std::size_t>(j - 1)];
  return f;
}

double max_abs(const std::array<double, 24>& v) {
  double m = 0.0;
  for (double x : v)
    m = std::max(m, std::fabs(x));
  return m;
}

// Rigid motion: translation c plus rotation w about the origin.
std::array<double, 24> rigid_motion(const std::array<double, 3>& c,
                                    const std::array<double, 3>& w) {
  std::array<double, 24> u{};
  for (int a = 1; a <= 4; ++a) {
    const auto x = node_x(a);
    const std::array<double, 3> wx = {w[1] * x[2] - w[2] * x[1], w[2] * x[0] - w[0] * x[2],
                                      w[0] * x[1] - w[1] * x[0]};
    for (std::size_t i = 0; i < 3; ++i) {
      u[static_cast<std::size_t>(6 * (a - 1)) + i] = c[i] + wx[i];
      u[static_cast<std::size_t>(6 * (a - 1) + 3) + i] = w[i];
    }
  }
  return u;
}

TEST_F(shell4_stiffness, unit_square_has_the_corner_frame_and_unit_area) {
  build({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{"S4", {1, 2, 3, 4}}});
  kor::shell_matrix3 basis;
  kor::shell_matrix<2, 4> xloc;
  int ierr = -1;
  kor::shell4_basis_linear(1, basis, xloc, ierr);
  ASSERT_EQ(ierr, 0);
  const double e[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k)
      EXPECT_DOUBLE_EQ(basis(i, k), e[k - 1][i - 1]);
  const double xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int a = 1; a <= 4; ++a) {
    EXPECT_DOUBLE_EQ(xloc(1, a), xy[a - 1][0]);
    EXPECT_DOUBLE_EQ(xloc(2, a), xy[a - 1][1]);
  }
  const double g = 1.0 / std::sqrt(3.0);
  for (const auto& rs : {std::array<double, 2>{-g, -g}, {g, -g}, {g, g}, {0.0, 0.0}}) {
    std::array<double, 4> n{}, nx{}, ny{};
    double detj = 0.0;
    kor::shell4_shape_xy_linear(xloc, rs[0], rs[1], n, nx, ny, detj, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_DOUBLE_EQ(detj, 0.25);
    EXPECT_DOUBLE_EQ(n[0] + n[1] + n[2] + n[3], 1.0);
  }
  // The area enters the drilling stiffness: kdrill = factor x coeff_mem x area.
  const double coeff = young * thick / (1.0 - poisson * poisson);
  for (const char* type : {"S4", "S4R"}) {
    db.element_table.elem_type(1) = type;
    element_matrix m;
    ASSERT_EQ(m.compute(1), 0) << kor_test::last_error_message();
    EXPECT_NEAR(kor::control.shell_stability_last_drilling, 1e-4 * coeff, 1e-12 * coeff) << type;
  }
}

TEST_F(shell4_stiffness, reversed_node_order_flips_the_normal_and_is_accepted) {
  build({{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {{"S4", {1, 2, 3, 4}}});
  kor::shell_matrix3 basis;
  kor::shell_matrix<2, 4> xloc;
  int ierr = -1;
  kor::shell4_basis_linear(1, basis, xloc, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_DOUBLE_EQ(basis(3, 3), -1.0);
  element_matrix m;
  EXPECT_EQ(m.compute(1), 0);
}

TEST_F(shell4_stiffness, flat_element_has_only_the_drilling_term_on_the_normal_rotation) {
  // Unit square in the x-y plane: the rotation about z meets only the
  // drilling term, the 2 x 2 point sum of (theta_z - (v,x - u,y) / 2)^2.
  build({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{"S4", {1, 2, 3, 4}}});
  const double coeff = young * thick / (1.0 - poisson * poisson);
  const double g = 1.0 / std::sqrt(3.0);
  const double nat[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (const double factor : {1e-4, 0.0}) {
    kor::control.shell_drilling_stiffness_factor = factor;
    element_matrix m;
    ASSERT_EQ(m.compute(1), 0);
    EXPECT_EQ(m.n, 24);
    for (int a = 1; a <= 4; ++a) {
      const int r = 6 * a;
      for (int j = 1; j <= 24; ++j) {
        const int b = (j - 1) / 6 + 1, k = (j - 1) % 6 + 1;
        double expect = 0.0;
        for (const double ps : {-g, g})
          for (const double pr : {-g, g}) {
            auto shape = [&](int c) {
              return (1 + nat[c - 1][0] * pr) * (1 + nat[c - 1][1] * ps) / 4;
            };
            // d/dx = 2 d/dr, d/dy = 2 d/ds on the unit square; weight 1/4.
            const double dx = nat[b - 1][0] * (1 + nat[b - 1][1] * ps) / 2;
            const double dy = nat[b - 1][1] * (1 + nat[b - 1][0] * pr) / 2;
            const double bj = k == 6 ? shape(b) : k == 1 ? 0.5 * dy : k == 2 ? -0.5 * dx : 0.0;
            expect += 0.25 * factor * coeff * shape(a) * bj;
          }
        EXPECT_NEAR(m.ke(r, j), expect, 1e-12 * coeff) << r << " " << j;
        EXPECT_NEAR(m.ke(j, r), expect, 1e-12 * coeff) << r << " " << j;
      }
    }
    // Nothing outside the leading 24 x 24 block, nor past entry 24.
    EXPECT_EQ(m.dofs(25), 0);
    for (int j = 1; j <= 120; ++j)
      for (int i = 25; i <= 120; ++i)
        ASSERT_EQ(m.ke(i, j), 0.0);
  }
}

TEST_F(shell4_stiffness, matrix_is_symmetric_and_rigid_motions_are_free) {
  for (const bool trapezoid : {false, true})
    for (const char* type : {"S4", "S4R"})
      for (const plane* p : {&flat, &tilted}) {
        SCOPED_TRACE(trapezoid ? "trapezoid" : "parallelogram");
        build_parallelogram(type, *p, trapezoid);
        element_matrix m;
        ASSERT_EQ(m.compute(1), 0) << kor_test::last_error_message();
        for (int j = 1; j <= 24; ++j)
          for (int i = 1; i < j; ++i)
            ASSERT_EQ(m.ke(i, j), m.ke(j, i)) << type << " " << i << " " << j;
        const double tol = 1e-12 * m.max_abs();
        const std::array<double, 3> e1 = p->a, e2 = p->b;
        const std::array<double, 3> n = {e1[1] * e2[2] - e1[2] * e2[1],
                                         e1[2] * e2[0] - e1[0] * e2[2],
                                         e1[0] * e2[1] - e1[1] * e2[0]};
        const std::array<double, 3> zero{};
        // Translations and rotations about every axis, the normal too: the
        // drilling term ties the nodes' turn about the normal to the
        // membrane's, and a rigid rotation turns both alike.
        const std::array<std::array<double, 3>, 2> motions[] = {
            {{{1, 0, 0}, zero}},
            {{{0, 1, 0}, zero}},
            {{{0, 0, 1}, zero}},
            {{zero, e1}},
            {{zero, e2}},
            {{zero, n}},
            {{{0.3, -0.2, 0.5},
              {e1[0] - 2 * e2[0] + 0.7 * n[0], e1[1] - 2 * e2[1] + 0.7 * n[1],
               e1[2] - 2 * e2[2] + 0.7 * n[2]}}}};
        for (const auto& mo : motions) {
          const auto u = rigid_motion(mo[0], mo[1]);
          EXPECT_LE(max_abs(times(m, u)), tol * max_abs(u)) << type;
        }
        // The nodes turned about the normal with the membrane at rest are
        // held by the drilling term alone.
        auto spin = rigid_motion(zero, n);
        for (int a = 0; a < 4; ++a)
          for (int i = 0; i < 3; ++i)
            spin[static_cast<std::size_t>(6 * a + i)] = 0.0;
        EXPECT_GT(max_abs(times(m, spin)), 1e-6 * m.max_abs() * max_abs(spin));
        kor::control.shell_drilling_stiffness_factor = 0.0;
        ASSERT_EQ(m.compute(1), 0);
        EXPECT_LE(max_abs(times(m, spin)), 1e-12 * m.max_abs() * max_abs(spin)) << type;
        kor::control.shell_drilling_stiffness_factor = 1e-4;
      }
}

TEST_F(shell4_stiffness, free_element_null_space_has_the_expected_size) {
  // The six rigid-body modes and nothing else: the assumed shear of S4 and
  // the hourglass term of S4R leave no spurious plate mode, the drilling
  // term no free normal rotation (at the default factor its modes sit near
  // 1e-6 of the membrane's, so they are told from zero at a finer
  // tolerance). Without drilling the four normal rotations join them. The
  // warped element is the parallelogram with nodes 1, 3 lifted, 2, 4 lowered.
  struct row {
    const char* type;
    double drilling;
    double tol;
    int nulls;
  };
  for (const row& r :
       {row{"S4", 1e-2, 1e-5, 6}, row{"S4R", 1e-2, 1e-5, 6}, row{"S4", 1e-4, 1e-9, 6},
        row{"S4R", 1e-4, 1e-9, 6}, row{"S4", 0.0, 1e-5, 10}, row{"S4R", 0.0, 1e-5, 10}})
    for (const int shape : {0, 1, 2})
      for (const plane* p : {&flat, &tilted}) {
        SCOPED_TRACE(shape == 0 ? "parallelogram" : shape == 1 ? "trapezoid" : "warped");
        kor::control.shell_drilling_stiffness_factor = r.drilling;
        build_parallelogram(r.type, *p, shape == 1);
        if (shape == 2)
          for (int a = 1; a <= 4; ++a)
            for (int i = 1; i <= 3; ++i) {
              const double n[3] = {p->a[1] * p->b[2] - p->a[2] * p->b[1],
                                   p->a[2] * p->b[0] - p->a[0] * p->b[2],
                                   p->a[0] * p->b[1] - p->a[1] * p->b[0]};
              db.node_table.coord0(i, a) += (a % 2 == 1 ? 0.05 : -0.05) * n[i - 1];
            }
        element_matrix m;
        ASSERT_EQ(m.compute(1), 0);
        EXPECT_EQ(null_space_count(m, r.tol), r.nulls) << r.type << " drilling " << r.drilling;
      }
}

TEST_F(shell4_stiffness, stiffness_times_displacement_equals_the_internal_force) {
  // The internal force of an elastic element is linear in u: K u = f_int(u),
  // on a distorted tilted element under every component of motion, the
  // drilling rotation included (a large factor so that its term counts).
  kor::control.shell_drilling_stiffness_factor = 1e-2;
  for (const char* type : {"S4R", "S4"}) {
    build({{0.0, 0.0}, {1.3, 0.1}, {1.1, 0.9}, {-0.2, 0.7}}, {{type, {1, 2, 3, 4}}}, tilted);
    ensure_state();
    element_matrix m;
    ASSERT_EQ(m.compute(1), 0);
    std::array<double, 24> u{};
    for (int a = 1; a <= 4; ++a) {
      std::array<double, 6> q{};
      for (int c = 0; c < 6; ++c)
        q[static_cast<std::size_t>(c)] = 1e-4 * std::sin(2.1 * a + 1.3 * c);
      set_u(a, q);
      for (std::size_t c = 0; c < 6; ++c)
        u[static_cast<std::size_t>(6 * (a - 1)) + c] = q[c];
    }
    all_internal_forces();
    const auto f = times(m, u);
    for (int a = 1; a <= 4; ++a)
      for (int c = 1; c <= 6; ++c)
        EXPECT_NEAR(f[static_cast<std::size_t>(6 * (a - 1) + c - 1)], fint_at(a, c),
                    1e-11 * m.max_abs() * max_abs(u))
            << type << " node " << a << " component " << c;
  }
}

// Energy of a flat unit S4 for global DOFs u (element order).
double energy(const element_matrix& m, const std::array<double, 24>& u) {
  const auto f = times(m, u);
  double e = 0.0;
  for (std::size_t k = 0; k < 24; ++k)
    e += u[k] * f[k];
  return e;
}

TEST_F(shell4_stiffness, each_point_uses_its_own_layer_tangent_and_point_one_carries_the_shear) {
  // One-layer composite of material 1; moving the layer points of one
  // integration point to the softer material 2 changes only that point's share.
  // Probes: w = x (pure transverse shear, g_xz = 1) and theta_y = x - 1/2
  // (k_xx = 1 with no shear at the centre).
  std::array<double, 24> shear{}, bend{};
  const double xs[4] = {0, 1, 1, 0};
  for (int a = 1; a <= 4; ++a) {
    shear[static_cast<std::size_t>(6 * (a - 1) + 2)] = xs[a - 1];
    bend[static_cast<std::size_t>(6 * (a - 1) + 4)] = xs[a - 1] - 0.5;
  }
  const double t = thick;
  const double dfac = t * t * t / 12.0 / (1.0 - poisson * poisson);
  const double gfac = 5.0 / 6.0 * t / (2.0 * (1.0 + poisson));
  const double e1 = young, e2 = young / 2.0;
  for (int soft : {0, 1, 2}) {
    build({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{"S4", {1, 2, 3, 4}}}, flat, "ELASTIC", 2);
    set_elastic(2, e2, poisson);
    element_fixture::set_composite(1, {{t, 1}});
    ensure_state();
    if (soft > 0) {
      const int gp = kor::shell_gp_index(1, soft);
      const int first = db.integration_point_state.shell_layer_gp_start(gp);
      for (int k = 0; k < db.integration_point_state.shell_layer_gp_count(gp); ++k)
        db.shell_layer_point_state.shell_layer_material(first + k) = 2;
    }
    element_matrix m;
    ASSERT_EQ(m.compute(1), 0) << kor_test::last_error_message();
    const double shear_e = soft == 1 ? e2 : e1;
    const double bend_sum = soft == 0 ? 4.0 * e1 : 3.0 * e1 + e2;
    EXPECT_NEAR(energy(m, shear), shear_e * gfac, 1e-12 * e1 * gfac) << soft;
    EXPECT_NEAR(energy(m, bend), 0.25 * bend_sum * dfac, 1e-12 * e1 * dfac) << soft;
  }
}

// Global DOFs of a flat element (z = 0) under the homogeneous membrane strain
// em (e11, e22, g12) and the curvatures kxx, kyy: w = -(kxx x^2 + kyy y^2) / 2
// with the rotations of its slope (theta_x = -kyy y, theta_y = kxx x), which
// leave no assumed transverse shear, so that the four points share one state.
std::array<double, 24> membrane_bending_field(const double* em, double kxx, double kyy) {
  std::array<double, 24> u{};
  for (int a = 1; a <= 4; ++a) {
    const auto x = node_x(a);
    const std::array<double, 6> q = {em[0] * x[0] + 0.5 * em[2] * x[1],
                                     em[1] * x[1] + 0.5 * em[2] * x[0],
                                     -0.5 * (kxx * x[0] * x[0] + kyy * x[1] * x[1]),
                                     -kyy * x[1],
                                     kxx * x[0],
                                     0.0};
    for (std::size_t c = 0; c < 6; ++c)
      u[static_cast<std::size_t>(6 * (a - 1)) + c] = q[c];
  }
  return u;
}

// Internal force of element 1 for the DOFs u, from the state the open trial
// began with (as every Newton residual is measured).
std::array<double, 24> fint_from_trial_start(const std::array<double, 24>& u, int& ierr) {
  std::array<double, 24> f{};
  for (int a = 1; a <= 4; ++a) {
    std::array<double, 6> q{};
    for (std::size_t c = 0; c < 6; ++c)
      q[c] = u[static_cast<std::size_t>(6 * (a - 1)) + c];
    set_u(a, q);
  }
  kor::element_state_restore_trial(ierr);
  if (ierr != 0) return f;
  for (int k = 1; k <= db.ndof; ++k)
    db.global_vectors.fint(k) = 0.0;
  kor::shell4_internal_force(1, 0.0, ierr);
  for (int a = 1; a <= 4; ++a)
    for (int c = 1; c <= 6; ++c)
      f[static_cast<std::size_t>(6 * (a - 1) + c - 1)] = fint_at(a, c);
  return f;
}

TEST_F(shell4_stiffness, j2_stiffness_is_the_derivative_of_the_internal_force) {
  // A distorted J2 S4 taken in one increment past yield in both layer points
  // of every point (membrane strain and curvature, perfectly plastic and with
  // hardening), and the same element unloading from there: K d agrees with
  // central differences of f_int from the increment's start to 1e-6 along
  // every component of motion, rotations and drilling included. The plane-
  // stress layers condense the consistent tangent of their 3D return.
  kor::control.shell_drilling_stiffness_factor = 1e-2;
  const double sy = 250.0e6;
  const double e_yield = sy / young;
  const double em_peak[3] = {3.0 * e_yield, -1.0 * e_yield, 1.5 * e_yield};
  const double z = thick / (2.0 * std::sqrt(3.0));
  const double kxx = 0.6 * e_yield / z, kyy = -0.4 * e_yield / z;
  std::array<std::array<double, 24>, 3> dirs{};
  for (std::size_t j = 0; j < 3; ++j)
    for (std::size_t k = 0; k < 24; ++k)
      dirs[j][k] = std::sin(1.7 * static_cast<double>(k + 1) + 2.3 * static_cast<double>(j));
  for (double hardening : {0.0, young / 40.0}) {
    for (bool unload : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "H " << hardening << (unload ? " unloading" : " loading"));
      build({{0.0, 0.0}, {1.3, 0.1}, {1.1, 0.9}, {-0.2, 0.7}}, {{"S4", {1, 2, 3, 4}}}, flat);
      set_perfectly_plastic(1, sy);
      if (hardening > 0.0) {
        auto& mt = db.material_table;
        db.n_plastic_item = 2;
        mt.mat_plastic_stress.allocate(2, sy);
        mt.mat_plastic_strain.allocate(2, 0.0);
        mt.mat_plastic_stress(2) = sy + hardening;
        mt.mat_plastic_strain(2) = 1.0;
        mt.mat_plastic_count(1) = 2;
      }
      ensure_state();
      int ierr = -1;
      kor::element_state_begin_trial(ierr);
      ASSERT_EQ(ierr, 0);
      const auto peak = membrane_bending_field(em_peak, kxx, kyy);
      std::array<double, 24> target = peak;
      if (unload) { // the yielded state becomes the start of the increment
        fint_from_trial_start(peak, ierr);
        ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
        kor::element_state_commit_trial(ierr);
        ASSERT_EQ(ierr, 0);
        kor::element_state_begin_trial(ierr);
        ASSERT_EQ(ierr, 0);
        for (double& x : target)
          x *= 0.7;
      }
      fint_from_trial_start(target, ierr);
      ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
      const auto& sl = db.shell_layer_point_state;
      for (int q = 1; q <= 4; ++q) {
        const int gp = kor::shell_gp_index(1, q);
        const int first = db.integration_point_state.shell_layer_gp_start(gp);
        for (int k = 0; k < db.integration_point_state.shell_layer_gp_count(gp); ++k) {
          EXPECT_GT(sl.shell_layer_statev(1, first + k), 0.0) << "point " << q;
          EXPECT_EQ(sl.shell_layer_statev(22, first + k) > 0.0, !unload) << "point " << q;
        }
      }
      element_matrix m;
      ASSERT_EQ(m.compute(1), 0) << kor_test::last_error_message();
      for (const auto& d : dirs) {
        const double h = 1e-4 * e_yield;
        std::array<double, 24> up{}, um{};
        for (std::size_t k = 0; k < 24; ++k) {
          up[k] = target[k] + h * d[k];
          um[k] = target[k] - h * d[k];
        }
        const auto fp = fint_from_trial_start(up, ierr);
        ASSERT_EQ(ierr, 0);
        const auto fm = fint_from_trial_start(um, ierr);
        ASSERT_EQ(ierr, 0);
        const auto kd = times(m, d);
        for (std::size_t k = 0; k < 24; ++k)
          EXPECT_NEAR(kd[k], (fp[k] - fm[k]) / (2.0 * h), 1e-6 * m.max_abs()) << "entry " << k;
      }
      kor::element_state_commit_trial(ierr); // the next case opens its own
      ASSERT_EQ(ierr, 0);
    }
  }
}

// Tip deflection of a clamped strip of nx S4 elements under a tip load.
double cantilever_tip(const char* type, int nx, double len, double width, double t, double load) {
  std::vector<std::array<double, 2>> xy;
  for (int i = 0; i <= nx; ++i) {
    xy.push_back({len * i / nx, 0.0});
    xy.push_back({len * i / nx, width});
  }
  std::vector<shell_elem> elems;
  for (int i = 0; i < nx; ++i)
    elems.push_back({type, {2 * i + 1, 2 * i + 3, 2 * i + 4, 2 * i + 2}});
  build(xy, elems);
  set_elastic(1, young, 0.0);
  element_fixture::set_section(1, "SHELL", t);
  const int ndof = db.ndof;
  array2<double> k(static_cast<std::size_t>(ndof), static_cast<std::size_t>(ndof), 0.0);
  element_matrix m;
  for (int e = 1; e <= db.nelem; ++e) {
    EXPECT_EQ(m.compute(e), 0) << kor_test::last_error_message();
    for (int j = 1; j <= m.n; ++j)
      for (int i = 1; i <= m.n; ++i)
        k(m.dofs(i), m.dofs(j)) += m.ke(i, j);
  }
  // Free equations: every node but the two at the root.
  std::vector<int> free_eq;
  for (int node = 3; node <= 2 * (nx + 1); ++node)
    for (int c = 1; c <= 6; ++c)
      free_eq.push_back(db.dof_table.dof_id(c, node));
  const int n = static_cast<int>(free_eq.size());
  array2<double> kf(static_cast<std::size_t>(n), static_cast<std::size_t>(n), 0.0);
  array1<double> rhs(static_cast<std::size_t>(n), 0.0);
  array1<double> x(static_cast<std::size_t>(n), 0.0);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      kf(i, j) =
          k(free_eq[static_cast<std::size_t>(i - 1)], free_eq[static_cast<std::size_t>(j - 1)]);
  const int tip_b = 2 * nx + 1, tip_t = 2 * nx + 2;
  const int row_b = 6 * (tip_b - 3) + 3, row_t = 6 * (tip_t - 3) + 3;
  rhs(row_b) = load / 2.0;
  rhs(row_t) = load / 2.0;
  int ierr = -1;
  kor_test::full_table_pivot_solve(kf, rhs, x, n, 1e-14 * young, ierr);
  EXPECT_EQ(ierr, 0) << kor_test::last_error_message();
  // Symmetric load, symmetric answer; the soft S4R hourglass modes amplify
  // the rounding of the solve.
  const double sym_tol = std::string(type) == "S4R" ? 1e-7 : 1e-12;
  EXPECT_NEAR(x(row_b), x(row_t), sym_tol * std::fabs(x(row_b))) << type << " " << nx;
  return 0.5 * (x(row_b) + x(row_t));
}

TEST_F(shell4_stiffness, clamped_strip_bends_like_a_timoshenko_beam_with_one_shear_point) {
  // Linear rotations with one shear point: nodal rotations are exact and the
  // deflection is their trapezoidal integral, PL^3/(3EI)(1 - 1/(4 nx^2)) + PL/(kGA).
  const double len = 1.0, width = 0.1, t = 0.1, load = 1000.0;
  const double ei = young * width * t * t * t / 12.0;
  const double kga = 5.0 / 6.0 * (young / 2.0) * width * t;
  for (const char* type : {"S4", "S4R"})
    for (int nx : {2, 4, 8}) {
      const double expect =
          load * len * len * len / (3.0 * ei) * (1.0 - 1.0 / (4.0 * nx * nx)) + load * len / kga;
      EXPECT_NEAR(cantilever_tip(type, nx, len, width, t, load), expect, 1e-9 * expect)
          << type << " nx " << nx;
    }
}

TEST_F(shell4_stiffness, successful_call_records_one_stability_sample) {
  build({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}, {2, 1}},
        {{"S4", {1, 2, 3, 4}}, {"S4R", {2, 5, 6, 3}}});
  element_matrix m;
  ASSERT_EQ(m.compute(2), 0);
  const double kdrill = 1e-4 * young * thick / (1.0 - poisson * poisson);
  EXPECT_EQ(kor::control.shell_stability_sample_count, 1);
  EXPECT_EQ(kor::control.shell_stability_last_elem, 2);
  EXPECT_NEAR(kor::control.shell_stability_last_drilling, kdrill, 1e-12 * kdrill);
  EXPECT_EQ(kor::control.shell_stability_max_drilling, kor::control.shell_stability_last_drilling);
  EXPECT_EQ(kor::control.shell_stab_last_shear_scale, 1.0);
  EXPECT_EQ(kor::control.shell_stability_min_shear_scale, 1.0);
}

TEST_F(shell4_stiffness, bad_elements_fail_with_the_fault_and_leave_matrix_and_statistics) {
  struct row {
    std::vector<std::array<double, 2>> xy;
    std::vector<int> nodes;
    const char* message;
  };
  const row rows[] = {
      {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {1, 2, 3, 4}, "S4 stiffness has non-positive Jacobian"},
      {{{0, 0}, {0, 0}, {1, 1}, {0, 1}},
       {1, 2, 3, 4},
       "S4 stiffness has coincident first edge nodes"},
      {{{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {1, 2, 3, 4}, "S4 stiffness local basis is singular"},
      {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {1, 2, 3}, "S4 linear stiffness requires 4 nodes"},
      {{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}},
       {1, 2, 3, 4, 5, 6, 7, 8},
       "S4 linear stiffness requires 4 nodes"},
  };
  for (const row& r : rows) {
    build(r.xy, {{"S4", r.nodes}});
    element_matrix m;
    EXPECT_NE(m.compute(1), 0);
    EXPECT_EQ(kor_test::last_error_message(), r.message);
    EXPECT_EQ(m.max_abs(), 0.0);
    EXPECT_EQ(kor::control.shell_stability_sample_count, 0);
  }
  // Nodes 1, 2, 4 on a line: the diagonal gives the normal.
  build({{0, 0}, {1, 0}, {1, 1}, {2, 0}}, {{"S4", {1, 2, 3, 4}}});
  kor::shell_matrix3 basis;
  kor::shell_matrix<2, 4> xloc;
  int ierr = -1;
  kor::shell4_basis_linear(1, basis, xloc, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_DOUBLE_EQ(basis(3, 3), 1.0);

  // Buffers smaller than the element.
  build({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{"S4", {1, 2, 3, 4}}});
  int n = 0;
  array1<int> dofs23(23, 0), dofs24(24, 0);
  array2<double> ke24(24, 24, 0.0), ke23(24, 23, 0.0);
  kor::shell4_linear_stiffness(1, dofs23, n, ke24, ierr);
  EXPECT_EQ(ierr, kor::kor_err_internal);
  EXPECT_EQ(kor_test::last_error_message(), "S4 stiffness dof buffer is too small");
  kor::shell4_linear_stiffness(1, dofs24, n, ke23, ierr);
  EXPECT_EQ(kor_test::last_error_message(), "S4 stiffness matrix buffer is too small");
  kor::shell4_linear_stiffness(2, dofs24, n, ke24, ierr);
  EXPECT_EQ(ierr, kor::kor_err_mesh);
  EXPECT_EQ(kor_test::last_error_message(), "S4 stiffness element index is out of range");
  kor::shell4_linear_stiffness(1, dofs24, n, ke24, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(n, 24);
}

} // namespace
