// Cyclic-symmetry constraint builder: the equations tie each slave node to
// its master rotated by one sector about z, checked through the penalty
// forces they give for rotated and perturbed displacement fields.
#include <cmath>

#include "boundary/kor_cyclic_constraints.hpp"
#include "boundary/kor_cyclic_symmetry.hpp"
#include "boundary_model.hpp"

namespace {

using namespace kor_test;

constexpr double two_pi = 6.283185307179586;

// A sector of angle 2 pi / n: master nodes on the cut y = 0 (ids 11, 12), slave
// nodes on the other cut at the master positions rotated by the sector (ids
// 21, 22), and an interior node 30; all carried by two tetrahedra. Shell
// nodes (6 components) when shell is set.
bmodel sector_model(int n, bool shell) {
  const double a = two_pi / n;
  bmodel m;
  m.nodes = {{11, 1, 0, 0},
             {12, 2, 0, 1},
             {21, std::cos(a), std::sin(a), 0},
             {22, 2 * std::cos(a), 2 * std::sin(a), 1},
             {30, 1.5, 0.2, 0.5}};
  if (shell) {
    m.elems = {{1, "S4", {1, 2, 4, 3}}, {2, "S3", {1, 2, 5}}};
  } else {
    m.elems = {{1, "C3D4", {1, 2, 3, 5}}, {2, "C3D4", {2, 4, 3, 5}}};
  }
  return m;
}

void set_pairs(int n_sectors, int dof_count, double penalty) {
  auto& c = kor::control;
  c.cyclic_num_sectors = n_sectors;
  c.cyclic_wave_number = 0;
  c.cyclic_dof_count = dof_count;
  c.cyclic_penalty = penalty;
  c.cyclic_pair_count = 2;
  c.cyclic_master_node(1) = 11;
  c.cyclic_slave_node(1) = 21;
  c.cyclic_master_node(2) = 12;
  c.cyclic_slave_node(2) = 22;
}

// u of master nodes arbitrary; slave u = R master u (rotations too).
void rotated_field(int n_sectors) {
  const double a = two_pi / n_sectors;
  auto& u = kor::db.global_vectors.u;
  const double um[2][6] = {{0.1, -0.2, 0.3, 0.01, 0.02, -0.03},
                           {-0.4, 0.15, 0.05, -0.02, 0.04, 0.06}};
  for (int p = 0; p < 2; ++p)
    for (int blk = 0; blk < 2; ++blk) {
      const int base = 3 * blk;
      if (eq(base + 1, p + 1) == 0) continue;
      const double* x = &um[p][base];
      const double s[3] = {std::cos(a) * x[0] - std::sin(a) * x[1],
                           std::sin(a) * x[0] + std::cos(a) * x[1], x[2]};
      for (int k = 0; k < 3; ++k) {
        u(eq(base + k + 1, p + 1)) = x[k];
        u(eq(base + k + 1, p + 3)) = s[k];
      }
    }
}

double max_abs_fext() {
  double m = 0.0;
  for (double f : kor::db.global_vectors.fext) m = std::max(m, std::fabs(f));
  return m;
}

class cyclic_constraints : public boundary_fixture {};

TEST_F(cyclic_constraints, rotated_field_satisfies_every_equation_and_perturbation_is_penalised) {
  struct row {
    int sectors, dofs;
    std::vector<int> terms_per_row; // of one pair
  };
  const row rows[] = {{4, 3, {2, 2, 2}},
                      {6, 3, {3, 3, 2}},
                      {8, 3, {3, 3, 2}},
                      {1, 3, {2, 2, 2}},
                      {2, 3, {2, 2, 2}},
                      {6, 6, {3, 3, 2, 3, 3, 2}},
                      {4, 6, {2, 2, 2, 2, 2, 2}}};
  for (const auto& r : rows) {
    build(sector_model(r.sectors, r.dofs == 6));
    set_pairs(r.sectors, r.dofs, 1.0e6);
    int ierr = 0;
    kor::cyclic_constraints_build_mpc(ierr);
    ASSERT_EQ(ierr, 0) << last_error_message();
    const auto& mt = kor::db.mpc_table;
    ASSERT_EQ(kor::db.nmpc, 2 * r.dofs);
    int total = 0;
    for (int e = 1; e <= kor::db.nmpc; ++e) {
      const int row_in_pair = (e - 1) % r.dofs;
      const int pair = (e - 1) / r.dofs + 1;
      EXPECT_EQ(mt.mpc_start(e), total + 1);
      EXPECT_EQ(mt.mpc_count(e), r.terms_per_row[row_in_pair]) << r.sectors << " eq " << e;
      EXPECT_EQ(mt.mpc_rhs(e), 0.0);
      EXPECT_EQ(mt.mpc_penalty(e), 1.0e6);
      // Slave term first, on the row's own component.
      EXPECT_EQ(mt.mpc_node(mt.mpc_start(e)), 20 + pair);
      EXPECT_EQ(mt.mpc_dof(mt.mpc_start(e)), row_in_pair + 1);
      EXPECT_EQ(mt.mpc_coeff(mt.mpc_start(e)), 1.0);
      for (int k = mt.mpc_start(e) + 1; k < mt.mpc_start(e) + mt.mpc_count(e); ++k)
        EXPECT_EQ(mt.mpc_node(k), 10 + pair);
      total += mt.mpc_count(e);
    }
    EXPECT_EQ(kor::db.nmpc_term, total);

    rotated_field(r.sectors);
    kor::db.global_vectors.fext.fill(0.0);
    ASSERT_EQ((kor::boundary_apply_mpc_forces(ierr), ierr), 0);
    EXPECT_LT(max_abs_fext(), 1e-9) << r.sectors << " sectors, " << r.dofs << " dofs";

    // Moving slave 21 by 1e-3 in x is resisted by penalty x 1e-3 on it, and
    // its master receives the rotated reaction: the pair force sums to zero
    // in the rotated sense.
    kor::db.global_vectors.u(eq(1, 3)) += 1.0e-3;
    kor::db.global_vectors.fext.fill(0.0);
    kor::boundary_apply_mpc_forces(ierr);
    const auto& f = kor::db.global_vectors.fext;
    const double a = two_pi / r.sectors;
    EXPECT_NEAR(f(eq(1, 3)), -1.0e3, 1e-6);
    EXPECT_NEAR(f(eq(2, 3)), 0.0, 1e-6);
    EXPECT_NEAR(f(eq(1, 1)), 1.0e3 * std::cos(a), 1e-6) << r.sectors;
    EXPECT_NEAR(f(eq(2, 1)), -1.0e3 * std::sin(a), 1e-6) << r.sectors;
  }
}

TEST_F(cyclic_constraints, settings_are_checked_in_order) {
  struct row {
    int sectors, wave, dofs;
    double penalty;
    int master, slave;
    int code;
    const char* message;
  };
  const row rows[] = {
      {2, 1, 3, 1.0, 11, 21, 1000, "main-solver cyclic symmetry currently supports WAVE=0 only"},
      {3, 2, 3, 1.0, 11, 21, 1000, "cyclic wave number is outside valid range"},
      {4, -1, 3, 1.0, 11, 21, 1000, "cyclic wave number is outside valid range"},
      {0, 0, 3, 1.0, 11, 21, 1000, "cyclic wave check needs positive sector count"},
      {4, 0, 4, 1.0, 11, 21, 1000, "cyclic symmetry DOF must be 3 or 6"},
      {4, 0, 3, 0.0, 11, 21, 1000, "cyclic symmetry penalty must be positive"},
      {4, 0, 3, -5.0, 11, 21, 1000, "cyclic symmetry penalty must be positive"},
      {4, 0, 3, 1.0, 99, 21, 1000, "cyclic symmetry references unknown master node"},
      {4, 0, 3, 1.0, 11, 99, 1000, "cyclic symmetry references unknown slave node"},
  };
  for (const auto& r : rows) {
    build(sector_model(4, false));
    set_pairs(r.sectors, r.dofs, r.penalty);
    kor::control.cyclic_wave_number = r.wave;
    kor::control.cyclic_master_node(2) = r.master;
    kor::control.cyclic_slave_node(2) = r.slave;
    int ierr = 0;
    kor::cyclic_constraints_build_mpc(ierr);
    EXPECT_EQ(ierr, r.code) << r.message;
    EXPECT_EQ(last_error_message(), r.message);
  }
  // A bad second pair fails after sizing, the first pair's equations written.
  EXPECT_EQ(kor::db.nmpc, 6);
  EXPECT_EQ(kor::db.mpc_table.mpc_node(1), 21);
  EXPECT_EQ(kor::db.mpc_table.mpc_count(3), 2);
  EXPECT_EQ(kor::db.mpc_table.mpc_count(4), 0);
}

TEST_F(cyclic_constraints, no_pairs_checks_nothing_and_keeps_the_table) {
  build(sector_model(4, false));
  int ierr = 0;
  kor::database_allocate_mpc(1, 1, ierr);
  kor::control.cyclic_num_sectors = 0; // would fail if checked
  kor::control.cyclic_pair_count = 0;
  kor::cyclic_constraints_build_mpc(ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(kor::db.nmpc, 1);
}

TEST_F(cyclic_constraints, harmonic_image_is_phase_times_rotation_of_master) {
  const double a = two_pi / 4.0;
  kor::array2<double> bc, bs;
  int ierr = 0;
  // w = 0: blocks R and 0, so the image of a master is R master.
  kor::cyclic_harmonic_blocks(3, a, 0, bc, bs, ierr);
  ASSERT_EQ(ierr, 0);
  kor::array1<double> mr(3, 0.0), mi(3, 0.0), sr, si;
  mr(1) = 1.0;
  mi(3) = 2.0;
  kor::cyclic_apply_harmonic_pair(3, bc, bs, mr, mi, sr, si, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_NEAR(sr(1), 0.0, 1e-15);
  EXPECT_NEAR(sr(2), 1.0, 1e-15);
  EXPECT_NEAR(si(3), 2.0, 1e-15);
  // w = 1 on 6 components: e^(i pi/2) R; residual of the image is 0, of a
  // slave displaced by (3, 4) in one real and one imaginary entry is 5.
  kor::cyclic_harmonic_blocks(6, a, 1, bc, bs, ierr);
  ASSERT_EQ(ierr, 0);
  kor::array1<double> m6r(6, 0.0), m6i(6, 0.0), s6r, s6i;
  m6r(4) = 1.0;
  kor::cyclic_apply_harmonic_pair(6, bc, bs, m6r, m6i, s6r, s6i, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_NEAR(s6i(5), 1.0, 1e-15); // i R e_x = i e_y
  EXPECT_NEAR(s6r(5), 0.0, 1e-15);
  double res = -1.0;
  kor::cyclic_pair_residual_norm(6, bc, bs, m6r, m6i, s6r, s6i, res, ierr);
  EXPECT_NEAR(res, 0.0, 1e-15);
  s6r(1) += 3.0;
  s6i(2) += 4.0;
  kor::cyclic_pair_residual_norm(6, bc, bs, m6r, m6i, s6r, s6i, res, ierr);
  EXPECT_NEAR(res, 5.0, 1e-14);

  kor::cyclic_harmonic_blocks(4, a, 0, bc, bs, ierr);
  EXPECT_EQ(last_error_message(), "cyclic symmetry supports 3 or 6 dof nodes");
  kor::cyclic_harmonic_blocks(3, a, -1, bc, bs, ierr);
  EXPECT_EQ(last_error_message(), "cyclic harmonic wave number is negative");
  kor::cyclic_apply_harmonic_pair(5, bc, bs, mr, mi, sr, si, ierr);
  EXPECT_EQ(last_error_message(), "cyclic apply supports 3 or 6 dof nodes");
  double angle = 0.0;
  kor::cyclic_sector_angle(0, angle, ierr);
  EXPECT_EQ(last_error_message(), "cyclic symmetry sector count must be positive");
}

} // namespace
