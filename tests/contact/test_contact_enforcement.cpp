// The facet pair force and tangent laws and the small-master routes, on
// plates of facets written by hand over a model of just their nodes: a
// mortar patch test, the tangent against the force, and the uniform grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_search.hpp"
#include "contact/kor_contact_state.hpp"
#include "contact/kor_contact_tangent.hpp"
#include "coupling/kor_coupling.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_contact_history.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/contact_plates.hpp"
#include "support/csr_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using kor::db;

using kor_test::add_plate;
using kor_test::hand_facet;

// The plate model of kor_test::build_plate_model and its facet set.
class contact_plates : public ::testing::Test {
protected:
  void TearDown() override {
    kor::contact_facet_set_release(set);
    kor::database_reset_node_index();
    int ierr = 0;
    kor::database_finalize(ierr);
  }

  void build(const std::vector<hand_facet>& facets, const std::vector<int>& slave_elems,
             const std::vector<int>& master_elems, double penalty) {
    int ierr = 0;
    kor_test::build_plate_model(facets, slave_elems, master_elems, penalty, set, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  }

  void fill_set(const std::vector<hand_facet>& facets) {
    ASSERT_TRUE(kor_test::fill_plate_set(set, facets));
  }

  double fz(int node_id) const {
    const int p = kor::database_find_node(node_id);
    return db.global_vectors.fcontact(db.dof_table.dof_id(3, p));
  }
  void clear_fcontact() {
    for (std::size_t i = 1; i <= db.global_vectors.fcontact.size(); ++i)
      db.global_vectors.fcontact(static_cast<std::int64_t>(i)) = 0.0;
  }

  kor::contact_facet_set set;
};

// Tributary area of node (i, j) of an n x n plate of the side given.
double tributary(int i, int j, int n, double side) {
  const double h = side / n;
  const double wi = (i == 0 || i == n) ? 0.5 : 1.0, wj = (j == 0 || j == n) ? 0.5 : 1.0;
  return wi * wj * h * h;
}

std::vector<int> range_ids(int first, int count) {
  std::vector<int> v;
  for (int i = 0; i < count; ++i)
    v.push_back(first + i);
  return v;
}

constexpr double penalty = 1000.0;
constexpr double depth = 0.01;

// A 3x3 slave plate (facing down) a depth d below a 4x4 master plate (facing
// up) of the same footprint.
std::vector<hand_facet> patch_plates(double slave_z) {
  std::vector<hand_facet> facets;
  add_plate(facets, 3, 1.0, slave_z, 1000, 0, false);
  add_plate(facets, 4, 1.0, 0.0, 2000, 100, true);
  return facets;
}

TEST_F(contact_plates, mortar_patch_test_gives_penalty_times_depth_at_every_node) {
  ASSERT_NO_FATAL_FAILURE(
      build(patch_plates(-depth), range_ids(1, 9), range_ids(101, 16), penalty));
  kor::contact_vector new_tangent{};
  int ierr = -1;
  kor::apply_pair_force_slaves_all(1, set, new_tangent, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  const double p = penalty * depth;
  double slave_sum = 0.0, master_sum = 0.0;
  for (int j = 0; j <= 3; ++j)
    for (int i = 0; i <= 3; ++i) {
      const double f = fz(1001 + i + 4 * j);
      EXPECT_NEAR(f / tributary(i, j, 3, 1.0), p, 1e-12 * p) << "slave " << i << " " << j;
      slave_sum += f;
    }
  for (int j = 0; j <= 4; ++j)
    for (int i = 0; i <= 4; ++i) {
      const double f = fz(2001 + i + 5 * j);
      EXPECT_NEAR(f / tributary(i, j, 4, 1.0), -p, 1e-12 * p) << "master " << i << " " << j;
      master_sum += f;
    }
  EXPECT_NEAR(slave_sum, p, 1e-12 * p);
  EXPECT_NEAR(master_sum, -p, 1e-12 * p);
  // Nothing in-plane, and frictionless pairs accumulate no tangential force.
  for (std::size_t k = 1; k <= db.global_vectors.fcontact.size(); k += 3)
    EXPECT_NEAR(db.global_vectors.fcontact(static_cast<std::int64_t>(k)), 0.0, 1e-15);
  EXPECT_EQ(new_tangent, (kor::contact_vector{0.0, 0.0, 0.0}));
}

TEST_F(contact_plates, tangent_times_a_rigid_normal_translation_is_minus_the_force_change) {
  ASSERT_NO_FATAL_FAILURE(
      build(patch_plates(-depth), range_ids(1, 9), range_ids(101, 16), penalty));
  const int ndof = db.ndof;
  // A matrix storing every entry: the pattern is not what is tested here.
  kor::csr_matrix kmat;
  ASSERT_NO_FATAL_FAILURE(kor_test::csr_from_rows(
      kmat, kor_test::dense_rows(static_cast<std::size_t>(ndof),
                                 std::vector<double>(static_cast<std::size_t>(ndof), 1.0))));
  for (int k = 1; k <= kmat.nnz; ++k)
    kmat.val(k) = 0.0;
  int ierr = -1;
  kor::apply_pair_tangent_slaves_all(kmat, 1, set, 0.0, 0.0, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();

  const double delta = 1e-4;
  std::vector<double> f_plus(static_cast<std::size_t>(ndof)), f_minus(f_plus.size());
  for (const double s : {1.0, -1.0}) {
    fill_set(patch_plates(-depth + s * delta));
    clear_fcontact();
    kor::contact_vector t{};
    kor::apply_pair_force_slaves_all(1, set, t, ierr);
    ASSERT_EQ(ierr, 0);
    std::vector<double>& f = s > 0 ? f_plus : f_minus;
    for (int i = 1; i <= ndof; ++i)
      f[static_cast<std::size_t>(i - 1)] = db.global_vectors.fcontact(i);
  }
  // u: the slave nodes (the first 16) moved by delta along z.
  std::vector<double> u(static_cast<std::size_t>(ndof), 0.0);
  for (int p = 1; p <= 16; ++p)
    u[static_cast<std::size_t>(3 * (p - 1) + 2)] = delta;
  double scale = 0.0;
  for (int i = 1; i <= ndof; ++i) {
    double ku = 0.0;
    for (int k = kmat.row_ptr(i); k < kmat.row_ptr(i + 1); ++k)
      ku += kmat.val(k) * u[static_cast<std::size_t>(kmat.col_ind(k) - 1)];
    const double df =
        (f_plus[static_cast<std::size_t>(i - 1)] - f_minus[static_cast<std::size_t>(i - 1)]) / 2.0;
    scale = std::max(scale, std::fabs(df));
    EXPECT_NEAR(ku, -df, 1e-6 * penalty * delta / 9.0) << i;
  }
  EXPECT_GT(scale, 0.0);
}

// Force law of one facet pair: a 2 x 1 slave over a larger master.
TEST_F(contact_plates, force_law_normal_force_damping_and_area_scale) {
  std::vector<hand_facet> facets = {
      {1, {11, 12, 13, 14}, {{0, 0, -0.01}, {0, 1, -0.01}, {2, 1, -0.01}, {2, 0, -0.01}}},
      {2, {21, 22, 23, 24}, {{-1, -1, 0}, {3, -1, 0}, {3, 2, 0}, {-1, 2, 0}}}};
  ASSERT_NO_FATAL_FAILURE(build(facets, {1}, {2}, penalty));
  db.contact_pair_table.contact_pair_damping(1) = 4.0;
  struct law_case {
    double vn, area_scale, normal_mag;
  };
  for (const law_case& c : {law_case{0.0, 1.0, 20.0}, law_case{-0.5, 1.0, 24.0},
                            law_case{0.5, 1.0, 20.0}, law_case{0.0, 0.5, 10.0}}) {
    kor::contact_force_prep prep;
    int ierr = -1;
    kor::contact_prepare_force_state(1, set, 1, 2, -0.01, c.vn, c.area_scale, prep, ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_TRUE(prep.do_add);
    EXPECT_NEAR(prep.mortar_area, 2.0, 1e-14);
    EXPECT_NEAR(prep.normal_mag, c.normal_mag, 1e-12) << c.vn << " " << c.area_scale;
    // Committed, the slave nodes carry force_vec and the master nodes minus it.
    clear_fcontact();
    kor::contact_vector t{};
    kor::contact_commit_force_state(1, set, 1, 2, -0.01, c.area_scale, prep, t, ierr);
    ASSERT_EQ(ierr, 0);
    double s = 0.0, m = 0.0;
    for (int id : {11, 12, 13, 14})
      s += fz(id);
    for (int id : {21, 22, 23, 24})
      m += fz(id);
    EXPECT_NEAR(s, c.normal_mag, 1e-12);
    EXPECT_NEAR(m, -c.normal_mag, 1e-12);
  }
}

TEST_F(contact_plates, a_commit_of_dofs_resolved_beforehand_adds_and_fails_as_its_lookups_do) {
  // A tilted slave, so that its nodes take different shares, with friction.
  std::vector<hand_facet> facets = {
      {1, {11, 12, 13, 14}, {{0, 0, -0.02}, {0, 1, -0.01}, {1, 1, -0.005}, {1, 0, -0.01}}},
      {2, {21, 22, 23, 24}, {{-1, -1, 0}, {2, -1, 0}, {2, 2, 0}, {-1, 2, 0}}}};
  ASSERT_NO_FATAL_FAILURE(build(facets, {1}, {2}, penalty));
  db.contact_pair_table.contact_pair_friction(1) = 0.3;
  for (const bool gone : {false, true}) {
    SCOPED_TRACE(gone);
    kor::contact_force_prep looked_up;
    int ierr = -1;
    kor::contact_prepare_force_state(1, set, 1, 2, -0.02, 0.0, 1.0, looked_up, ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_TRUE(looked_up.do_add);
    kor::contact_prepare_point_friction(1, set, 1, 2, looked_up);
    ASSERT_FALSE(looked_up.dofs_known);
    // Master node 23 leaves the model: both commits fail at it, after
    // the slave's forces and the master's first two nodes'.
    if (gone) {
      db.node_table.node_id_ext(kor::database_find_node(23)) = 98;
      kor::database_index_nodes();
    }
    kor::contact_force_prep resolved = looked_up;
    kor::contact_prepare_force_dofs(set, 1, 2, resolved);
    ASSERT_TRUE(resolved.dofs_known);
    EXPECT_EQ(resolved.slave_rows, 4);
    EXPECT_EQ(resolved.master_rows, gone ? 2 : 4);
    std::vector<std::vector<double>> forces;
    std::vector<int> codes;
    for (kor::contact_force_prep* prep : {&looked_up, &resolved}) {
      clear_fcontact();
      kor::contact_vector t{};
      int e = -1;
      kor::contact_commit_force_state(1, set, 1, 2, -0.02, 1.0, *prep, t, e);
      codes.push_back(e);
      if (gone) {
        EXPECT_EQ(kor_test::last_error_message(), "contact mortar master facet has unknown node");
      }
      const kor::array1<double>& f = db.global_vectors.fcontact;
      forces.emplace_back(f.data(), f.data() + f.size());
    }
    EXPECT_EQ(codes[0], gone ? kor::kor_err_input : 0);
    EXPECT_EQ(codes[1], codes[0]);
    EXPECT_EQ(forces[1], forces[0]); // bit for bit
    EXPECT_NE(fz(11), fz(13));
    EXPECT_NE(fz(21), 0.0);
  }
}

TEST_F(contact_plates, twice_weighed_slave_is_applied_at_half_and_errors_keep_earlier_forces) {
  // Two coincident masters under one slave: weighed at twice its area.
  std::vector<hand_facet> facets = {
      {1, {11, 12, 13, 14}, {{0, 0, -0.01}, {0, 1, -0.01}, {1, 1, -0.01}, {1, 0, -0.01}}},
      {2, {21, 22, 23, 24}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
      {3, {31, 32, 33, 34}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
      // A second slave whose last node is not in the model.
      {4, {41, 42, 43, 99}, {{0, 0, -0.01}, {0, 1, -0.01}, {1, 1, -0.01}, {1, 0, -0.01}}}};
  ASSERT_NO_FATAL_FAILURE(build(facets, {1, 4}, {2, 3}, penalty));
  // Node 99 leaves the model; the index follows the rebuilt table.
  db.node_table.node_id_ext(kor::database_find_node(99)) = 98;
  kor::database_index_nodes();
  kor::contact_vector t{};
  int ierr = 0;
  kor::apply_pair_force_slaves_all(1, set, t, ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(kor_test::last_error_message(), "contact mortar slave facet has unknown node");
  double s = 0.0;
  for (int id : {11, 12, 13, 14})
    s += fz(id);
  EXPECT_NEAR(s, penalty * 0.01 * 1.0, 1e-12); // 0.5 x two masters x the whole area
  for (int id : {21, 22, 23, 24})
    EXPECT_NEAR(fz(id), -penalty * 0.01 / 8.0, 1e-13);
}

// A facet pair's points stored in one walk: each point its own force, slip
// and work; a later store of fewer points leaves the others open with no
// force (their sums kept), and the points read back match only the points
// last stored.
TEST(contact_mortar_history, points_store_their_own_force_and_drop_those_no_longer_there) {
  kor::contact_history_reset();
  const double force[15] = {1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0};
  const double slip[5] = {0.1, 0.2, 0.3, 0.4, 0.5}, work[5] = {1, 2, 3, 4, 5};
  const bool sliding[5] = {true, false, true, false, true};
  int ierr = -1;
  kor::contact_history_store_points(1, 7, 2, 9, 4, 5, force, slip, work, sliding, ierr);
  ASSERT_EQ(ierr, 0);
  const kor::contact_history_data& h = kor::contact_history();
  ASSERT_EQ(h.hist_count, 5);
  for (int q = 1; q <= 5; ++q) {
    EXPECT_EQ(h.hist_point(q), q);
    EXPECT_EQ(h.hist_tangent(1, q), q);
    EXPECT_EQ(h.hist_slip(q), slip[q - 1]);
    EXPECT_EQ(h.hist_work_total(q), work[q - 1]);
    EXPECT_EQ(h.hist_status(q), sliding[q - 1] ? kor::contact_hist_slip : kor::contact_hist_stick);
  }
  kor::contact_history_store_points(1, 7, 2, 9, 4, 3, force + 3, slip, work, sliding, ierr);
  ASSERT_EQ(ierr, 0);
  ASSERT_EQ(h.hist_count, 5);
  EXPECT_EQ(h.hist_tangent(1, 1), 2.0);
  EXPECT_EQ(h.hist_slip(1), 0.2);
  for (int q = 4; q <= 5; ++q) {
    EXPECT_EQ(h.hist_tangent(1, q), 0.0);
    EXPECT_EQ(h.hist_status(q), kor::contact_hist_open);
    EXPECT_EQ(h.hist_work_total(q), work[q - 1]);
  }
  double t[15], sum[3];
  EXPECT_TRUE(kor::contact_history_points(1, 7, 2, 9, 4, 3, false, t, sum));
  EXPECT_EQ(t[0], 2.0);
  EXPECT_EQ(t[6], 4.0);
  EXPECT_EQ(sum[0], 9.0);
  EXPECT_FALSE(kor::contact_history_points(1, 7, 2, 9, 4, 5, false, t, sum));
  EXPECT_FALSE(kor::contact_history_points(1, 7, 2, 9, 4, 2, false, t, sum));
  kor::contact_history_reset();
}

// The force routes count every candidate of the weighing pass and time it,
// globally and for the pair; the tangent routes record nothing.
TEST_F(contact_plates, force_routes_count_their_tests_and_time_their_weighing) {
  std::vector<hand_facet> facets;
  add_plate(facets, 3, 1.0, -depth, 1000, 0, false);
  add_plate(facets, 8, 1.2, 0.0, 2000, 100, true); // 64 masters of side 0.15
  ASSERT_NO_FATAL_FAILURE(build(facets, range_ids(1, 9), range_ids(101, 64), penalty));
  struct counts {
    int broad, active;
    double search_time;
  };
  const auto read = [](bool pair) {
    int facets_n, masters, broad, active, bvh, used, overflow;
    double search, force, tangent;
    if (pair)
      kor::contact_get_pair_stats(1, facets_n, masters, broad, active, bvh, used, overflow, search,
                                  force, tangent);
    else
      kor::contact_get_search_stats(facets_n, masters, broad, active, bvh);
    kor::contact_get_perf_stats(search, force, tangent);
    EXPECT_EQ(force, 0.0); // routes time only their search
    EXPECT_EQ(tangent, 0.0);
    return counts{broad, active, search};
  };
  // Each slave cell of side 1/3 overlaps 3 masters along each axis.
  kor::contact_reset_search_stats();
  kor::contact_vector t{};
  int ierr = -1;
  kor::apply_pair_force_slaves_all(1, set, t, ierr);
  ASSERT_EQ(ierr, 0);
  for (const bool pair : {false, true}) {
    EXPECT_EQ(read(pair).broad, 9 * set.nf) << pair; // every facet of the set, itself included
    EXPECT_EQ(read(pair).active, 81) << pair;
  }
  kor::contact_grid grid;
  kor::contact_grid_dimensions(1, set, grid);
  ASSERT_TRUE(kor::contact_grid_allocate(grid, set.nf));
  kor::contact_grid_fill(1, set, grid);
  kor::contact_reset_search_stats();
  kor::apply_pair_force_slaves_grid(1, set, grid, t, ierr);
  ASSERT_EQ(ierr, 0);
  const counts g = read(false);
  EXPECT_EQ(g.active, 81); // the same contacts, from fewer tests
  EXPECT_LT(g.broad, 9 * 64);
  EXPECT_GE(g.broad, 81);
  EXPECT_EQ(read(true).broad, g.broad);

  kor::csr_matrix kmat;
  const int ndof = db.ndof;
  ASSERT_NO_FATAL_FAILURE(kor_test::csr_from_rows(
      kmat, kor_test::dense_rows(static_cast<std::size_t>(ndof),
                                 std::vector<double>(static_cast<std::size_t>(ndof), 1.0))));
  kor::apply_pair_tangent_slaves_all(kmat, 1, set, 0.0, 0.0, ierr);
  ASSERT_EQ(ierr, 0);
  kor::apply_pair_tangent_slaves_grid(kmat, 1, set, grid, 0.0, 0.0, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(read(false).broad, g.broad);
  EXPECT_EQ(read(false).active, 81);

  // Weighing time adds up over assemblies until the clock has seen some.
  kor::contact_reset_search_stats();
  for (int run = 0; run < 10000 && read(false).search_time == 0.0; ++run)
    kor::apply_pair_force_slaves_grid(1, set, grid, t, ierr);
  EXPECT_GT(read(false).search_time, 0.0);
  EXPECT_EQ(read(true).search_time, read(false).search_time);
}

// A slave that overlaps its master by a sliver of about 1e-310 (not above the
// smallest normal double) weighs nothing: nothing is applied, and its
// weighing pass still counts every facet of the set.
TEST_F(contact_plates, a_slave_weighing_next_to_nothing_applies_nothing) {
  const double sliver = 1.0e-310;
  std::vector<hand_facet> facets = {
      {1,
       {11, 12, 13, 14},
       {{-1, 0, -0.01}, {-1, 1, -0.01}, {sliver, 1, -0.01}, {sliver, 0, -0.01}}},
      {2, {21, 22, 23, 24}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}};
  ASSERT_NO_FATAL_FAILURE(build(facets, {1}, {2}, penalty));
  double gap = 0, vn = 0, weight = 0;
  bool active = true;
  int ierr = -1;
  kor::contact_pair_candidate(1, set, 1, 2, gap, vn, weight, active, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  EXPECT_FALSE(active);
  EXPECT_LE(weight, kor::contact_tiny);
  kor::contact_reset_search_stats();
  kor::contact_vector t{};
  kor::apply_pair_force_slaves_all(1, set, t, ierr);
  ASSERT_EQ(ierr, 0);
  for (std::size_t k = 1; k <= db.global_vectors.fcontact.size(); ++k)
    EXPECT_EQ(db.global_vectors.fcontact(static_cast<std::int64_t>(k)), 0.0);
  int facets_n, masters, broad, n_active, bvh;
  kor::contact_get_search_stats(facets_n, masters, broad, n_active, bvh);
  EXPECT_EQ(broad, 2);
  EXPECT_EQ(n_active, 0);
  EXPECT_EQ(db.contact_totals.contact_active_count, 0);
}

TEST_F(contact_plates, parallel_entry_gives_the_serial_forces_and_keeps_the_first_error) {
  ASSERT_NO_FATAL_FAILURE(
      build(patch_plates(-depth), range_ids(1, 9), range_ids(101, 16), penalty));
  kor::contact_vector t{};
  int ierr = 0;
  kor::apply_pair_force_slaves_all(1, set, t, ierr);
  ASSERT_EQ(ierr, 0);
  const kor::array1<double> serial = db.global_vectors.fcontact;
  clear_fcontact();
  std::atomic<int> parallel_ierr{0};
#pragma omp parallel for schedule(dynamic, 1)
  for (int sf = 1; sf <= 9; ++sf)
    for (int mf = 10; mf <= 25; ++mf) {
      double gap = 0, vn = 0, w = 0, scale = 1.0;
      bool active = false;
      int local = 0;
      kor::contact_pair_candidate(1, set, sf, mf, gap, vn, w, active, local);
      if (active) kor::add_pair_force_state_omp(1, set, sf, mf, gap, vn, scale, t, parallel_ierr);
    }
  EXPECT_EQ(parallel_ierr.load(), 0);
  for (std::size_t k = 1; k <= serial.size(); ++k)
    EXPECT_NEAR(db.global_vectors.fcontact(static_cast<std::int64_t>(k)),
                serial(static_cast<std::int64_t>(k)), 1e-15);
  // Once set, the error word keeps its first code and no call commits.
  clear_fcontact();
  parallel_ierr = 5000;
  kor::add_pair_force_state_omp(1, set, 1, 10, -depth, 0.0, 1.0, t, parallel_ierr);
  EXPECT_EQ(parallel_ierr.load(), 5000);
  EXPECT_EQ(fz(1001), 0.0);
}

// The tangent's parallel entry adds what the serial entry adds (in another
// order, so to rounding), and adds nothing once the error word is set.
TEST_F(contact_plates, parallel_tangent_entry_gives_the_serial_matrix) {
  ASSERT_NO_FATAL_FAILURE(
      build(patch_plates(-depth), range_ids(1, 9), range_ids(101, 16), penalty));
  const auto ndof = static_cast<std::size_t>(db.ndof);
  kor::csr_matrix serial, parallel;
  // Every entry stored (a dense pattern), then emptied.
  for (kor::csr_matrix* k : {&serial, &parallel}) {
    ASSERT_NO_FATAL_FAILURE(kor_test::csr_from_rows(
        *k, kor_test::dense_rows(ndof, std::vector<double>(ndof, 1.0))));
    for (int e = 1; e <= k->nnz; ++e)
      k->val(e) = 0.0;
  }
  // The active candidates of slave facet sf among the 16 masters, with their
  // gap and approach speed.
  const auto for_each_active = [&](int sf, const auto& add) {
    for (int mf = 10; mf <= 25; ++mf) {
      double gap = 0, vn = 0, w = 0;
      bool active = false;
      int local = 0;
      kor::contact_pair_candidate(1, set, sf, mf, gap, vn, w, active, local);
      if (active) add(mf, gap, vn);
    }
  };
  int serial_ierr = 0;
  for (int sf = 1; sf <= 9; ++sf)
    for_each_active(sf, [&](int mf, double gap, double vn) {
      kor::contact_add_pair_tangent(serial, 1, set, sf, mf, gap, vn, 1.0, 0.0, 0.0, serial_ierr);
      EXPECT_EQ(serial_ierr, 0);
    });
  std::atomic<int> parallel_ierr{0};
#pragma omp parallel for schedule(dynamic, 1)
  for (int sf = 1; sf <= 9; ++sf)
    for_each_active(sf, [&](int mf, double gap, double vn) {
      kor::contact_add_pair_tan_omp(parallel, 1, set, sf, mf, gap, vn, 1.0, 0.0, 0.0,
                                    parallel_ierr);
    });
  EXPECT_EQ(parallel_ierr.load(), 0);
  double largest = 0.0;
  for (int k = 1; k <= serial.nnz; ++k)
    largest = std::max(largest, std::fabs(serial.val(k)));
  EXPECT_GT(largest, 0.0);
  for (int k = 1; k <= serial.nnz; ++k)
    EXPECT_NEAR(parallel.val(k), serial.val(k), 1e-13 * largest) << k;
  // Once set, the error word keeps its first code and nothing is added.
  for (int k = 1; k <= parallel.nnz; ++k)
    parallel.val(k) = 0.0;
  parallel_ierr = 5000;
  kor::contact_add_pair_tan_omp(parallel, 1, set, 1, 10, -depth, 0.0, 1.0, 0.0, 0.0,
                                parallel_ierr);
  EXPECT_EQ(parallel_ierr.load(), 5000);
  for (int k = 1; k <= parallel.nnz; ++k)
    EXPECT_EQ(parallel.val(k), 0.0);
}

// Blocks of one 4-node slave on a 3-node master, counted as the stored
// entries they reach (n = z, so each block is one zz entry).
TEST_F(contact_plates, tangent_table) {
  std::vector<hand_facet> facets = {
      {1, {11, 12, 13, 14}, {{0, 0, -0.01}, {0, 1, -0.01}, {1, 1, -0.01}, {1, 0, -0.01}}},
      {2, {21, 22, 23}, {{-1, -1, 0}, {3, -1, 0}, {-1, 3, 0}}}};
  ASSERT_NO_FATAL_FAILURE(build(facets, {1}, {2}, penalty));
  const int ndof = db.ndof;
  kor::csr_matrix kmat;
  ASSERT_NO_FATAL_FAILURE(kor_test::csr_from_rows(
      kmat, kor_test::dense_rows(static_cast<std::size_t>(ndof),
                                 std::vector<double>(static_cast<std::size_t>(ndof), 1.0))));
  const auto count_added = [&](double gap, double vn, double velocity_scale, double mu) {
    for (int k = 1; k <= kmat.nnz; ++k)
      kmat.val(k) = 0.0;
    int ierr = -1;
    kor::contact_add_pair_tangent(kmat, 1, set, 1, 2, gap, vn, 1.0, velocity_scale, mu, ierr);
    EXPECT_EQ(ierr, 0);
    int nz = 0;
    for (int k = 1; k <= kmat.nnz; ++k)
      if (kmat.val(k) != 0.0) ++nz;
    return nz;
  };
  EXPECT_EQ(count_added(-0.01, 0.0, 0.0, 0.0), 16 + 12 + 12 + 9);
  // The slave-master blocks carry the minus sign.
  double ss = 0.0, sm = 0.0;
  int status = -1;
  kor::csr_get_value(kmat, 3, 3, ss, status);
  kor::csr_get_value(kmat, 3, 3 * 5 + 3, sm, status);
  EXPECT_GT(ss, 0.0);
  EXPECT_LT(sm, 0.0);
  // Exactly touching counts closed: the same stiffness, so that a body held
  // only by contact starts from a regular tangent.
  EXPECT_EQ(count_added(0.0, 0.0, 0.0, 0.0), 16 + 12 + 12 + 9);
  EXPECT_EQ(count_added(1e-9, 0.0, 0.0, 0.0), 0); // open: nothing
  db.contact_pair_table.contact_pair_penalty(1) = 0.0;
  EXPECT_EQ(count_added(-0.01, 0.0, 0.0, 0.0), 0); // penalty 0 without damping
  db.contact_pair_table.contact_pair_penalty(1) = penalty;
  db.contact_pair_table.contact_pair_damping(1) = 7.0;
  // vn < 0 with velocity_scale 0: the penalty alone, the same entries.
  kor::contact_tangent_prep prep;
  int ierr = -1;
  kor::contact_prepare_pair_tan(1, set, 1, 2, -0.01, -1.0, 1.0, 0.0, 0.0, prep, ierr);
  EXPECT_EQ(prep.ktan[2][2], penalty);
  EXPECT_FALSE(prep.friction.active);
  // Approaching at scale 2: the damping's own block, 7 x 2 n n^T from each
  // node's closed weight to the facets' centres; the penalty's is unchanged.
  kor::contact_prepare_pair_tan(1, set, 1, 2, -0.01, -1.0, 1.0, 2.0, 0.0, prep, ierr);
  EXPECT_EQ(prep.ktan[2][2], penalty);
  EXPECT_TRUE(prep.friction.active);
  EXPECT_EQ(prep.friction.kdamp[2][2], 14.0);
  EXPECT_EQ(prep.friction.kdamp[0][2], 0.0);
  // mu > 0 at rest, nothing stored: the pair sticks, regularized or not,
  // and its friction part is the stick spring kt = penalty x contact area
  // in the plane, beside the normal block: the slave-slave friction blocks
  // add up to it (the shapes of every point sum to 1).
  const auto slave_sum = [&](int i, int j) {
    double sum = 0.0;
    for (std::size_t a = 0; a < 4; ++a)
      for (std::size_t b = 0; b < 4; ++b)
        sum += prep.friction.kf[2 * kor::contact_max_face_nodes * a + b][i][j];
    return sum;
  };
  db.contact_pair_table.contact_pair_friction_reg(1) = 0.1;
  kor::contact_prepare_pair_tan(1, set, 1, 2, -0.01, 0.0, 1.0, 0.0, 0.3, prep, ierr);
  EXPECT_EQ(prep.ktan[0][0], 0.0);
  ASSERT_TRUE(prep.friction.active);
  ASSERT_TRUE(prep.friction.pointwise);
  EXPECT_NEAR(slave_sum(0, 0), penalty * prep.w.overlap_area, 1e-12 * penalty);
  EXPECT_NEAR(slave_sum(1, 1), penalty * prep.w.overlap_area, 1e-12 * penalty);
  EXPECT_EQ(slave_sum(2, 2), 0.0);
  EXPECT_EQ(slave_sum(0, 2), 0.0); // sticking: no pressure coupling
  EXPECT_EQ(kor::contact_tangent_mu(1, 0.3, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(kor::contact_tangent_mu(1, 0.3, 0.2), 0.3 * std::tanh(2.0));
  db.contact_pair_state.contact_pair_slip(1) = 0.5;
  EXPECT_DOUBLE_EQ(kor::contact_tangent_mu(1, 0.3, 0.2), 0.3 * std::tanh(5.0));
  db.contact_pair_table.contact_pair_friction_reg(1) = 0.0;
  kor::contact_prepare_pair_tan(1, set, 1, 2, -0.01, 0.0, 1.0, 0.0, 0.3, prep, ierr);
  EXPECT_NEAR(slave_sum(0, 0), penalty * prep.w.overlap_area, 1e-12 * penalty);
  // An id missing from the model, whatever its DOFs.
  kor::add_contact_pair_mat_block(kmat, 11, 777, 1.0, prep.ktan, ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(kor_test::last_error_message(), "contact pair tangent references unknown node");
}

// ---- Uniform grid --------------------------------------------------------------------

TEST(contact_grid, cells_per_axis_follow_the_truncated_cube_root) {
  int ierr = 0;
  kor::database_finalize(ierr);
  kor::database_allocate_contact_pair(1, ierr); // "ALL" on both sides
  struct grid_case {
    int masters, cells;
  };
  for (const grid_case& c : {grid_case{16, 1}, grid_case{17, 3}, grid_case{27, 4},
                             grid_case{100, 5}, grid_case{1000, 10}, grid_case{40000, 32}}) {
    kor::contact_facet_set set;
    ASSERT_TRUE(kor::contact_facet_set_allocate(set, c.masters, 3));
    for (int f = 1; f <= c.masters; ++f) {
      set.elem_id(f) = f;
      set.face_id(f) = 1;
      for (int d = 1; d <= 3; ++d)
        set.center(d, f) = std::fmod(f * (0.37 + d), 1.0);
      set.radius(f) = 0.01;
    }
    kor::contact_grid grid;
    kor::contact_grid_dimensions(1, set, grid);
    EXPECT_EQ(grid.use_grid, c.masters >= 17) << c.masters;
    EXPECT_EQ(grid.grid_nx, c.cells) << c.masters;
    EXPECT_EQ(grid.grid_nz, c.cells);
    EXPECT_EQ(grid.max_master_radius, 0.01);
    if (grid.use_grid && c.masters <= 1000) {
      ASSERT_TRUE(kor::contact_grid_allocate(grid, set.nf));
      kor::contact_grid_fill(1, set, grid);
      int listed = 0;
      for (std::size_t k = 1; k <= grid.grid_head.size(); ++k)
        for (int f = grid.grid_head(static_cast<std::int64_t>(k)); f != 0; f = grid.grid_next(f))
          ++listed;
      EXPECT_EQ(listed, c.masters); // each master in exactly one cell
      // A sphere far outside gets the border cells, never an index off the grid.
      int ix0, ix1, iy0, iy1, iz0, iz1;
      kor::contact_grid_range({-50.0, 50.0, 0.5}, 0.1, grid, ix0, ix1, iy0, iy1, iz0, iz1);
      EXPECT_EQ(ix0, 1);
      EXPECT_EQ(ix1, 1);
      EXPECT_EQ(iy0, c.cells);
      EXPECT_EQ(iy1, c.cells);
      EXPECT_GE(iz0, 1);
      EXPECT_LE(iz1, c.cells);
    }
    kor::contact_facet_set_release(set);
  }
  EXPECT_EQ(kor::contact_grid_cell(2, 3, 4, 5, 6, 7), 2 + 5 * (2 + 6 * 3));
  EXPECT_EQ(kor::contact_grid_cell(2, 3, 4, 5, 6, 0), 1);
  kor::database_finalize(ierr);
}

TEST_F(contact_plates, grid_route_gives_the_all_masters_forces) {
  std::vector<hand_facet> facets;
  add_plate(facets, 3, 1.0, -depth, 1000, 0, false);
  add_plate(facets, 8, 1.2, 0.0, 2000, 100, true); // 64 masters past the slave's edge
  ASSERT_NO_FATAL_FAILURE(build(facets, range_ids(1, 9), range_ids(101, 64), penalty));
  kor::contact_vector t{};
  int ierr = -1;
  kor::apply_pair_force_slaves_all(1, set, t, ierr);
  ASSERT_EQ(ierr, 0);
  const kor::array1<double> all = db.global_vectors.fcontact;
  clear_fcontact();
  kor::contact_grid grid;
  kor::contact_grid_dimensions(1, set, grid);
  ASSERT_TRUE(grid.use_grid);
  ASSERT_TRUE(kor::contact_grid_allocate(grid, set.nf));
  kor::contact_grid_fill(1, set, grid);
  kor::apply_pair_force_slaves_grid(1, set, grid, t, ierr);
  ASSERT_EQ(ierr, 0);
  double largest = 0.0;
  for (std::size_t k = 1; k <= all.size(); ++k)
    largest = std::max(largest, std::fabs(all(static_cast<std::int64_t>(k))));
  ASSERT_GT(largest, 0.0);
  for (std::size_t k = 1; k <= all.size(); ++k)
    EXPECT_NEAR(db.global_vectors.fcontact(static_cast<std::int64_t>(k)),
                all(static_cast<std::int64_t>(k)), 1e-12 * largest);
}

} // namespace
