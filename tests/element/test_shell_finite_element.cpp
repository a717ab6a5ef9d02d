// The finite-rotation S4 element: nodal directors, internal force and
// consistent tangent against mechanics (rigid-body motions, the reference
// state, central differences of the force) and the messages of its set-up.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/kor_control.hpp"
#include "dense_matrix_checks.hpp"
#include "element/kor_element_internal.hpp"
#include "element/kor_shell_finite_element.hpp"
#include "element/kor_shell_finite_tangent.hpp"
#include "element/kor_shell_rotation.hpp"
#include "element/kor_shell_section.hpp"
#include "element/kor_shell_stiffness.hpp"
#include "shell_model_fixture.hpp"

namespace {

using kor::db;
using kor::shell_finite_detail::shell4_element_arrays;
using shell_fixture::shell_elem;

constexpr double pi = 3.141592653589793;

// A fresh finite-strain model; the run controls at their defaults.
struct finite_s4 : ::testing::Test {
  void SetUp() override {
    kor::control_set_defaults();
    kor::control.shell_finite_strain_requested = true;
  }
  void TearDown() override {
    int ierr = 0;
    kor::element_state_commit_trial(ierr);
    kor::control_set_defaults();
  }
};

// One square of side 2 in the xy plane, nodes counter-clockwise, with its
// point state.
void one_square() {
  shell_fixture::build({{0.0, 0.0}, {2.0, 0.0}, {2.0, 2.0}, {0.0, 2.0}}, {{"S4", {1, 2, 3, 4}}});
  ASSERT_NO_FATAL_FAILURE(shell_fixture::ensure_state());
}

// Membrane stiffness E t / (1 - nu^2) times the side: the nodal force scale
// of a unit strain of the square.
constexpr double unit_strain_force = shell_fixture::young * shell_fixture::thick /
                                     (1.0 - shell_fixture::poisson * shell_fixture::poisson) * 2.0;

int eq(int node, int c) {
  return db.dof_table.dof_id(c, node);
}

std::vector<double> fint_copy() {
  const auto& f = db.global_vectors.fint;
  return {f.data(), f.data() + f.size()};
}

void internal_force() {
  int ierr = -1;
  kor::element_compute_internal_force(ierr, 0.0);
  ASSERT_EQ(ierr, 0) << element_fixture::last_message();
}

void stiffness(int elem, kor::array1<int>& dofs, kor::array2<double>& ke) {
  dofs.allocate(24, 0);
  ke.allocate(24, 24, 0.0);
  int n = 0;
  int ierr = -1;
  kor::shell4_finite_stiffness(elem, dofs, n, ke, ierr);
  ASSERT_EQ(ierr, 0) << element_fixture::last_message();
  ASSERT_EQ(n, 24);
}

void begin_trial() {
  int ierr = -1;
  kor::element_state_begin_trial(ierr);
  ASSERT_EQ(ierr, 0) << element_fixture::last_message();
}

double norm(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v)
    s += x * x;
  return std::sqrt(s);
}

// ---- Consistency ----------------------------------------------------------

// In the open trial at the present u: K delta against the central difference
// of fint along delta, the trial restored before each evaluation as the
// solvers do, so that the rotations move along the rotation vector since the
// trial began.
void expect_tangent_is_force_derivative() {
  ASSERT_NO_FATAL_FAILURE(internal_force());
  kor::array1<int> dofs;
  kor::array2<double> ke;
  ASSERT_NO_FATAL_FAILURE(stiffness(1, dofs, ke));
  const int ndof = db.ndof;
  std::vector<double> u0(db.global_vectors.u.data(), db.global_vectors.u.data() + ndof);
  std::vector<double> delta(ndof);
  for (int i = 0; i < ndof; ++i)
    delta[i] = std::sin(1.7 * i + 0.3);
  const double h = 1.0e-6;
  std::vector<double> fp, fm;
  for (const double sgn : {1.0, -1.0}) {
    int ierr = -1;
    kor::element_state_restore_trial(ierr);
    ASSERT_EQ(ierr, 0);
    for (int i = 0; i < ndof; ++i)
      db.global_vectors.u(i + 1) = u0[i] + sgn * h * delta[i];
    ASSERT_NO_FATAL_FAILURE(internal_force());
    (sgn > 0 ? fp : fm) = fint_copy();
  }
  std::vector<double> kd(ndof, 0.0), diff(ndof);
  for (int i = 1; i <= 24; ++i)
    for (int j = 1; j <= 24; ++j)
      kd[dofs(i) - 1] += ke(i, j) * delta[dofs(j) - 1];
  for (int i = 0; i < ndof; ++i)
    diff[i] = kd[i] - (fp[i] - fm[i]) / (2.0 * h);
  EXPECT_LT(norm(diff), 1.0e-6 * norm(kd)) << "|K d| = " << norm(kd);
}

// A warped, non-square element so that no term vanishes by symmetry, at a
// committed deformed state.
void committed_deformed_element() {
  shell_fixture::build({{0.0, 0.0}, {2.2, 0.1}, {2.0, 1.9}, {-0.2, 2.1}}, {{"S4", {1, 2, 3, 4}}});
  db.node_table.coord0(3, 3) = 0.15;
  ASSERT_NO_FATAL_FAILURE(shell_fixture::ensure_state());
  const std::vector<std::array<double, 6>> deformed{{0.0, 0.0, 0.0, 0.05, -0.1, 0.02},
                                                    {0.1, 0.02, 0.3, 0.2, -0.35, 0.05},
                                                    {0.05, 0.12, 0.45, 0.3, -0.25, -0.04},
                                                    {-0.03, 0.05, 0.1, 0.15, -0.05, 0.01}};
  ASSERT_NO_FATAL_FAILURE(begin_trial());
  for (int n = 1; n <= 4; ++n)
    shell_fixture::set_u(n, deformed[n - 1]);
  ASSERT_NO_FATAL_FAILURE(internal_force());
  int ierr = -1;
  kor::element_state_commit_trial(ierr);
  ASSERT_EQ(ierr, 0);
  ASSERT_NO_FATAL_FAILURE(begin_trial());
}

TEST_F(finite_s4, tangent_is_the_derivative_of_the_force) {
  for (const bool locking : {false, true})
    for (const bool far_into_trial : {false, true}) {
      SCOPED_TRACE(std::string(locking ? "membrane locking" : "plain") +
                   (far_into_trial ? ", rotations of about 1.5 rad into the trial"
                                   : ", at the start of a trial"));
      kor::control.shell_membrane_locking_control = locking;
      ASSERT_NO_FATAL_FAILURE(committed_deformed_element());
      if (far_into_trial) {
        // Each node turned by about 1.5 rad about its own axis since the
        // trial began, the element stretched and bent.
        const std::vector<std::array<double, 6>> more{{0.0, 0.0, 0.0, 0.9, -1.1, 0.4},
                                                      {0.05, 0.0, 0.2, -0.6, -1.3, 0.2},
                                                      {0.1, 0.05, 0.3, 1.2, 0.5, -0.7},
                                                      {0.0, 0.02, 0.1, 0.3, 1.4, 0.3}};
        for (int n = 1; n <= 4; ++n)
          for (int c = 1; c <= 6; ++c)
            db.global_vectors.u(eq(n, c)) += more[n - 1][c - 1];
      }
      ASSERT_NO_FATAL_FAILURE(expect_tangent_is_force_derivative());
    }
}

TEST_F(finite_s4, fast_force_and_tangent_match_the_differentiated_reference) {
  // The warped, distorted element at its committed deformed state (nodes
  // turned up to 0.35 rad, stretched and bent), at the start of the next
  // trial: the force (plain reals) and the tangent (tying shears shared by
  // the points) against the point-by-point differentiated evaluation, sum of
  // w B^T r and of w (B^T D B + sum r_k H_k). Without drilling, which both
  // share.
  ASSERT_NO_FATAL_FAILURE(committed_deformed_element());
  kor::control.shell_drilling_stiffness_factor = 0.0;
  ASSERT_NO_FATAL_FAILURE(internal_force());
  const std::vector<double> fint = fint_copy();
  kor::array1<int> dofs;
  kor::array2<double> ke;
  ASSERT_NO_FATAL_FAILURE(stiffness(1, dofs, ke));

  shell4_element_arrays g;
  int ierr = -1;
  kor::shell_finite_detail::shell4_finite_prepare(1, g, ierr);
  ASSERT_EQ(ierr, 0);
  const double a = 1.0 / std::sqrt(3.0);
  const double points[4][3] = {{-a, -a, 0.0}, {-a, a, 0.0}, {a, -a, 0.0}, {a, a, 0.0}};
  std::vector<double> f_ref(24, 0.0), k_ref(24 * 24, 0.0);
  for (int q = 1; q <= 4; ++q) {
    const int gp = kor::shell_gp_index(1, q);
    kor::shell_matrix3 dmem, dcpl, dben;
    kor::shell_matrix2 dshr;
    double coeff_mem = 0.0;
    kor::shell_section_tangent_at(1, gp, dmem, dcpl, dben, dshr, coeff_mem, ierr);
    ASSERT_EQ(ierr, 0);
    kor::shell4_dgen dgen;
    kor::shell4_finite_section_matrix(dmem, dcpl, dben, dshr, dgen);
    double strain[8], r[8], fq[24], detj = 0.0;
    kor::shell4_bmat bmat;
    kor::shell4_hess hess;
    kor::shell4_finite_derivs_at(g.ref_xyz, g.cur_xyz, g.ref_dir, g.cur_dir, points[q - 1], strain,
                                 bmat, hess, detj, ierr);
    ASSERT_EQ(ierr, 0);
    double fm[3], fb[3], fs[2];
    kor::shell_section_resultants(dmem, dcpl, dben, dshr, strain, strain + 3, strain + 6, fm, fb,
                                  fs);
    kor::shell4_finite_resultant_vec(fm, fb, fs, r);
    kor::shell4_matrix ktan;
    kor::shell4_finite_tangent_gp(g.ref_xyz, g.cur_xyz, g.ref_dir, g.cur_dir, points[q - 1], detj,
                                  dgen, r, strain, fq, ktan, detj, ierr, nullptr);
    ASSERT_EQ(ierr, 0);
    for (int i = 0; i < 24; ++i)
      f_ref[i] += fq[i];
    for (int j = 1; j <= 24; ++j)
      for (int i = 1; i <= 24; ++i)
        k_ref[24 * (j - 1) + (i - 1)] += ktan(i, j);
  }
  double f_scale = 0.0, k_scale = 0.0;
  for (double x : f_ref)
    f_scale = std::max(f_scale, std::fabs(x));
  for (double x : k_ref)
    k_scale = std::max(k_scale, std::fabs(x));
  ASSERT_GT(f_scale, 1e-3 * unit_strain_force);
  for (int i = 1; i <= 24; ++i) {
    EXPECT_NEAR(fint[dofs(i) - 1], f_ref[i - 1], 1e-12 * f_scale) << "row " << i;
    for (int j = 1; j <= 24; ++j)
      EXPECT_NEAR(ke(i, j), k_ref[24 * (j - 1) + (i - 1)], 1e-12 * k_scale) << i << ", " << j;
  }
}

// The square turned rigidly by 90 degrees about the y axis through the
// origin, its directors now along +x, committed when asked, the next trial
// open.
void square_turned_a_quarter(bool commit) {
  ASSERT_NO_FATAL_FAILURE(one_square());
  ASSERT_NO_FATAL_FAILURE(begin_trial());
  for (int n = 1; n <= 4; ++n) {
    const double x = db.node_table.coord0(1, n);
    shell_fixture::set_u(n, {-x, 0.0, -x, 0.0, pi / 2.0, 0.0});
  }
  ASSERT_NO_FATAL_FAILURE(internal_force());
  int ierr = -1;
  if (commit) {
    kor::element_state_commit_trial(ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_NO_FATAL_FAILURE(begin_trial());
  } else {
    // As the solvers do before every residual: the next sync applies the
    // whole turn since the trial began as one rotation vector.
    kor::element_state_restore_trial(ierr);
    ASSERT_EQ(ierr, 0);
  }
}

TEST_F(finite_s4, a_node_turned_a_quarter_keeps_its_drilling_stiffness_about_its_director) {
  // Committed there: the same six rigid modes as in the reference state, the
  // turn about each present director meeting exactly the penalty k.
  ASSERT_NO_FATAL_FAILURE(square_turned_a_quarter(true));
  ASSERT_NO_FATAL_FAILURE(internal_force());
  EXPECT_LT(norm(fint_copy()), 1e-9 * unit_strain_force);
  kor::array1<int> dofs;
  kor::array2<double> ke;
  ASSERT_NO_FATAL_FAILURE(stiffness(1, dofs, ke));
  const std::vector<double> k(ke.data(), ke.data() + 24 * 24);
  EXPECT_EQ(dense_check::zero_eigenvalue_count(k, 24), 6);
  const double coeff_mem = unit_strain_force / 2.0, area = 4.0;
  const double penalty = coeff_mem * kor::control.shell_drilling_stiffness_factor * area / 4.0;
  for (int a = 1; a <= 4; ++a)
    EXPECT_NEAR(ke(6 * (a - 1) + 4, 6 * (a - 1) + 4), penalty, 1e-6 * penalty) << "node " << a;

  // Tangent against the force, the quarter turn committed or made inside the
  // trial, each node then moved on, drilled about its director among others.
  const std::vector<std::array<double, 6>> more{{0.0, 0.0, 0.0, 0.3, -0.2, 0.1},
                                                {0.02, 0.01, 0.05, -0.25, 0.15, 0.05},
                                                {0.03, -0.02, 0.04, 0.4, 0.1, -0.2},
                                                {-0.01, 0.02, 0.0, 0.2, -0.3, 0.15}};
  for (const bool committed : {true, false}) {
    SCOPED_TRACE(committed ? "quarter turn committed" : "quarter turn in the trial");
    ASSERT_NO_FATAL_FAILURE(square_turned_a_quarter(committed));
    for (int n = 1; n <= 4; ++n)
      for (int c = 1; c <= 6; ++c)
        db.global_vectors.u(eq(n, c)) += more[n - 1][c - 1];
    ASSERT_NO_FATAL_FAILURE(expect_tangent_is_force_derivative());
  }
}

// ---- Directors --------------------------------------------------------------

void prepare(int elem, shell4_element_arrays& g) {
  int ierr = -1;
  kor::shell_finite_detail::shell4_finite_prepare(elem, g, ierr);
  ASSERT_EQ(ierr, 0) << element_fixture::last_message();
}

void expect_dir(const kor::shell4_nodal& dir, int a, const std::array<double, 3>& want) {
  for (int i = 1; i <= 3; ++i)
    EXPECT_NEAR(dir(i, a), want[i - 1], 1e-14) << "node " << a << " component " << i;
}

TEST_F(finite_s4, flat_element_directors_are_its_normal) {
  // A skew quadrilateral in a tilted plane: the directors do not depend on
  // its corner angles.
  shell_fixture::build({{0.0, 0.0}, {3.0, 0.5}, {2.5, 2.0}, {-0.5, 1.5}}, {{"S4", {1, 2, 3, 4}}},
                       shell_fixture::tilted);
  shell4_element_arrays g;
  ASSERT_NO_FATAL_FAILURE(prepare(1, g));
  const auto& a = shell_fixture::tilted.a;
  const auto& b = shell_fixture::tilted.b;
  const std::array<double, 3> n{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                a[0] * b[1] - a[1] * b[0]};
  for (int node = 1; node <= 4; ++node) {
    expect_dir(g.ref_dir, node, n);
    expect_dir(g.cur_dir, node, n);
  }
}

// Element 1 in z = 0 (normal +z), element 2 in x = 1 (normal +x), sharing
// nodes 2 and 3 with right corner angles in both.
void folded_pair() {
  element_fixture::make_model(6, 2, 1, 1);
  const double x[6][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 1}};
  for (int n = 1; n <= 6; ++n)
    element_fixture::set_node(n, x[n - 1][0], x[n - 1][1], x[n - 1][2]);
  element_fixture::set_element(1, "S4", {1, 2, 3, 4}, 1, 1);
  element_fixture::set_element(2, "S4", {2, 3, 6, 5}, 1, 1);
  shell_fixture::set_elastic(1, shell_fixture::young, shell_fixture::poisson);
  element_fixture::set_section(1, "SHELL", shell_fixture::thick);
  element_fixture::number_dofs();
}

TEST_F(finite_s4, folded_elements_share_the_bisector_from_either_side_deleted_or_not) {
  const double c = 1.0 / std::sqrt(2.0);
  for (const int status : {0, 1}) {
    SCOPED_TRACE(status == 0 ? "neighbour active" : "neighbour deleted");
    folded_pair();
    db.element_table.elem_status(2) = status;
    shell4_element_arrays g1, g2;
    ASSERT_NO_FATAL_FAILURE(prepare(1, g1));
    ASSERT_NO_FATAL_FAILURE(prepare(2, g2));
    expect_dir(g1.ref_dir, 1, {0, 0, 1});
    expect_dir(g1.ref_dir, 2, {c, 0, c});
    expect_dir(g1.ref_dir, 3, {c, 0, c});
    expect_dir(g2.ref_dir, 1, {c, 0, c}); // the same nodes 2 and 3
    expect_dir(g2.ref_dir, 2, {c, 0, c});
    expect_dir(g2.ref_dir, 3, {1, 0, 0});
  }
}

TEST_F(finite_s4, degenerate_geometry_fails_with_its_message) {
  struct bad_case {
    const char* what;
    void (*spoil)();
    const char* message;
  };
  const bad_case cases[] = {
      {"neighbour with two coincident nodes at the shared node",
       [] { element_fixture::set_node(5, 1, 0, 0); }, "shell element angle is singular"},
      {"neighbour with its nodes on a line",
       [] {
         element_fixture::set_node(5, 1, 2, 0);
         element_fixture::set_node(6, 1, 3, 0);
       },
       "shell reference normal is singular"},
  };
  for (const bad_case& bc : cases) {
    SCOPED_TRACE(bc.what);
    folded_pair();
    bc.spoil();
    shell4_element_arrays g;
    int ierr = -1;
    kor::shell_finite_detail::shell4_finite_prepare(1, g, ierr);
    EXPECT_EQ(ierr, 2000);
    EXPECT_EQ(element_fixture::last_message(), bc.message);
  }
}

// ---- Reference state and rigid motions ---------------------------------------

TEST_F(finite_s4, reference_state_has_no_force_and_a_symmetric_tangent_with_rigid_modes) {
  // factor, zero-energy modes: the six rigid motions (the in-plane rotation
  // moves the translations only: no drilling rotation is tied to them), and
  // without drilling also the four rotations about the directors.
  const std::array<std::pair<double, int>, 2> cases{{{1.0e-4, 6}, {0.0, 10}}};
  for (const auto& [factor, zero_modes] : cases) {
    SCOPED_TRACE(factor);
    kor::control.shell_drilling_stiffness_factor = factor;
    ASSERT_NO_FATAL_FAILURE(one_square());
    ASSERT_NO_FATAL_FAILURE(internal_force());
    EXPECT_EQ(norm(fint_copy()), 0.0);
    const int samples = kor::control.shell_stability_sample_count;
    kor::array1<int> dofs;
    kor::array2<double> ke;
    ASSERT_NO_FATAL_FAILURE(stiffness(1, dofs, ke));
    const std::vector<double> k(ke.data(), ke.data() + 24 * 24);
    EXPECT_LT(dense_check::asymmetry(k, 24), 1e-12 * dense_check::max_abs(k));
    EXPECT_EQ(dense_check::zero_eigenvalue_count(k, 24), zero_modes);
    // Statistics: the element is counted, with area x coeff_mem x factor.
    EXPECT_EQ(kor::control.shell_stability_sample_count, samples + 1);
    EXPECT_EQ(kor::control.shell_stability_last_elem, 1);
    EXPECT_NEAR(kor::control.shell_stability_last_drilling, 2.0 * unit_strain_force * factor,
                1e-9 * unit_strain_force);
  }
}

TEST_F(finite_s4, rigid_motions_in_a_trial_give_no_force_and_drilling_meets_its_penalty) {
  const double c = 1.0 / std::sqrt(2.0);
  // Rotation of 1 rad about (c, c, 0) through the origin (Rodrigues).
  const double axis[3] = {c, c, 0.0};
  const auto rotate = [&](const std::array<double, 3>& x) {
    const double ca = std::cos(1.0), sa = std::sin(1.0);
    const double dot = axis[0] * x[0] + axis[1] * x[1] + axis[2] * x[2];
    const double cr[3] = {axis[1] * x[2] - axis[2] * x[1], axis[2] * x[0] - axis[0] * x[2],
                          axis[0] * x[1] - axis[1] * x[0]};
    std::array<double, 3> r;
    for (int i = 0; i < 3; ++i)
      r[i] = x[i] * ca + cr[i] * sa + axis[i] * dot * (1.0 - ca);
    return r;
  };
  for (const bool turn : {false, true}) {
    SCOPED_TRACE(turn ? "rotation of 1 rad about an in-plane axis" : "translation");
    ASSERT_NO_FATAL_FAILURE(one_square());
    ASSERT_NO_FATAL_FAILURE(begin_trial());
    for (int n = 1; n <= 4; ++n) {
      const std::array<double, 3> x{db.node_table.coord0(1, n), db.node_table.coord0(2, n),
                                    db.node_table.coord0(3, n)};
      const std::array<double, 3> y =
          turn ? rotate(x) : std::array<double, 3>{x[0] + 0.3, x[1] - 0.2, x[2] + 0.5};
      shell_fixture::set_u(n, {y[0] - x[0], y[1] - x[1], y[2] - x[2], turn ? axis[0] : 0.0,
                               turn ? axis[1] : 0.0, 0.0});
    }
    ASSERT_NO_FATAL_FAILURE(internal_force());
    EXPECT_LT(norm(fint_copy()), 1e-10 * unit_strain_force);
  }

  // Node 1 turned by s about its director alone: no strain, only the drilling
  // force k s d with k = coeff_mem factor area / 4.
  ASSERT_NO_FATAL_FAILURE(one_square());
  ASSERT_NO_FATAL_FAILURE(begin_trial());
  const double s = 0.01;
  shell_fixture::set_u(1, {0, 0, 0, 0, 0, s});
  ASSERT_NO_FATAL_FAILURE(internal_force());
  const double coeff_mem = unit_strain_force / 2.0, area = 4.0;
  const double k = coeff_mem * kor::control.shell_drilling_stiffness_factor * area / 4.0;
  std::vector<double> f = fint_copy();
  EXPECT_NEAR(f[eq(1, 6) - 1], k * s, 1e-9 * k * s);
  f[eq(1, 6) - 1] = 0.0;
  EXPECT_LT(norm(f), 1e-10 * unit_strain_force);
}

// ---- Membrane locking, failure ----------------------------------------------

TEST_F(finite_s4, membrane_locking_gives_every_point_the_centre_membrane_strain) {
  for (const bool locking : {false, true}) {
    SCOPED_TRACE(locking ? "locking on" : "locking off");
    kor::control.shell_membrane_locking_control = locking;
    ASSERT_NO_FATAL_FAILURE(one_square());
    // In-plane bending: ux = 0.01 x y varies over the points.
    for (int n = 1; n <= 4; ++n)
      shell_fixture::set_u(
          n, {0.01 * db.node_table.coord0(1, n) * db.node_table.coord0(2, n), 0, 0, 0, 0, 0});
    ASSERT_NO_FATAL_FAILURE(internal_force());
    const auto& r = db.integration_point_state.shell_resultant;
    const int gp1 = kor::shell_gp_index(1, 1);
    double spread = 0.0;
    for (int q = 1; q < 4; ++q)
      for (int k = 1; k <= 3; ++k)
        spread = std::max(spread, std::fabs(r(k, gp1 + q) - r(k, gp1)));
    if (locking)
      EXPECT_EQ(spread, 0.0);
    else
      EXPECT_GT(spread, 1e-3 * std::fabs(r(1, gp1)) + 1.0);
  }
}

TEST_F(finite_s4, failed_point_deletes_the_element_without_force) {
  shell_fixture::build({{0.0, 0.0}, {2.0, 0.0}, {2.0, 2.0}, {0.0, 2.0}}, {{"S4", {1, 2, 3, 4}}});
  shell_fixture::set_perfectly_plastic(1, 250.0e6, 0.01);
  ASSERT_NO_FATAL_FAILURE(shell_fixture::ensure_state());
  // Stretched by 20 % along x: far past the failure strain.
  for (int n = 1; n <= 4; ++n)
    shell_fixture::set_u(n, {0.2 * db.node_table.coord0(1, n), 0, 0, 0, 0, 0});
  ASSERT_NO_FATAL_FAILURE(internal_force());
  EXPECT_EQ(db.element_table.elem_status(1), 1);
  EXPECT_EQ(norm(fint_copy()), 0.0);
}

// ---- Buffers and equation numbers --------------------------------------------

TEST_F(finite_s4, small_buffers_and_inactive_dofs_fail_the_tangent) {
  ASSERT_NO_FATAL_FAILURE(one_square());
  struct buffer_case {
    int ndof, nrow, ncol;
    const char* message;
  };
  for (const buffer_case& bc :
       {buffer_case{23, 24, 24, "finite S4 dof buffer is too small"},
        buffer_case{24, 24, 23, "finite S4 stiffness buffer is too small"},
        buffer_case{24, 23, 24, "finite S4 stiffness buffer is too small"}}) {
    kor::array1<int> dofs;
    kor::array2<double> ke;
    dofs.allocate(bc.ndof, 0);
    ke.allocate(bc.nrow, bc.ncol, 0.0);
    int n = 0;
    int ierr = -1;
    kor::shell4_finite_stiffness(1, dofs, n, ke, ierr);
    EXPECT_EQ(ierr, 9000);
    EXPECT_EQ(element_fixture::last_message(), bc.message);
    EXPECT_EQ(n, 24);
  }

  // Node 3 without its y rotation: the tangent refuses the element, the
  // force skips that component.
  const int dropped = eq(3, 5);
  db.dof_table.dof_id(5, 3) = 0;
  kor::array1<int> dofs;
  kor::array2<double> ke;
  dofs.allocate(24, 0);
  ke.allocate(24, 24, 0.0);
  int n = 0;
  int ierr = -1;
  kor::shell4_finite_stiffness(1, dofs, n, ke, ierr);
  EXPECT_EQ(ierr, 2000);
  EXPECT_EQ(element_fixture::last_message(), "finite S4 has inactive nodal dof");
  db.global_vectors.u(dropped) = 0.3; // no equation of the element's any more
  shell_fixture::set_u(2, {0.0, 0.0, 0.01, 0.0, 0.0, 0.0});
  ASSERT_NO_FATAL_FAILURE(internal_force());
  EXPECT_EQ(db.global_vectors.fint(dropped), 0.0);
  EXPECT_GT(norm(fint_copy()), 0.0);
}

} // namespace
