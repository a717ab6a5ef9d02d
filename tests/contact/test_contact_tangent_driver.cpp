// The contact tangent of facet pairs on plate decks: the stiffness against the
// change of the contact force, its structure without and with friction, the
// hierarchy, cached and
// all-masters routes against each other and on any number of threads, an
// overflowing active list, the route choice at 16 and 17 masters, what a
// tangent assembly leaves alone and failing pairs.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "contact/contact_plates_fixture.hpp"
#include "contact/kor_contact.hpp"
#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_friction.hpp"
#include "contact/kor_contact_large_routes.hpp"
#include "contact/kor_contact_pattern.hpp"
#include "contact/kor_contact_state.hpp"
#include "contact/kor_contact_tangent.hpp"
#include "coupling/kor_coupling.hpp"
#include "input/deck_test.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_contact_candidate_cache.hpp"
#include "mesh/kor_contact_history.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/csr_pattern.hpp"
#include "support/last_error.hpp"

namespace {

using kor::db;

bool on_slave(int p) { return db.node_table.node_id_ext(p) >= 100001; }

class contact_tangent_driver : public kor_test::plate_pair_test {
protected:
  void TearDown() override {
    kor::contact_reset_search_stats();
    kor::contact_friction_set_step(0.0);
    plate_pair_test::TearDown();
  }
  void read(const std::string& deck) {
    kor::cpl_finalize_facets();
    ASSERT_NO_FATAL_FAILURE(read_plates(deck, false));
    kor::contact_reset_search_stats();
    ASSERT_TRUE(db.global_vectors.u.has_storage() && db.global_vectors.fcontact.has_storage());
  }
  // The model's own pattern with the facet pairs within reach, zeroed.
  void model_pattern() {
    int ierr = -1;
    kor::contact_build_csr_pattern(kmat, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  }
  // Every diagonal entry, and the translations of the node pairs (internal
  // indices) for which couple holds.
  void pattern_where(const std::function<bool(int, int)>& couple) {
    const int ndof = db.ndof;
    std::vector<std::vector<int>> rows(static_cast<std::size_t>(ndof) + 1);
    for (int i = 1; i <= ndof; ++i) rows[static_cast<std::size_t>(i)].push_back(i);
    for (int a = 1; a <= db.nnode; ++a)
      for (int b = 1; b <= db.nnode; ++b) {
        if (!couple(a, b)) continue;
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j)
            rows[static_cast<std::size_t>(db.dof_table.dof_id(i, a))].push_back(
                db.dof_table.dof_id(j, b));
      }
    int ierr = -1;
    kor_test::csr_from_rows(kmat, ndof, rows, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  }
  // Nodes within reach of each other in the plane of the plates: enough for
  // every facet pair that overlaps.
  void near_pattern(double reach) {
    const auto& x = db.node_table.coord0;
    pattern_where([&](int a, int b) {
      return std::fabs(x(1, a) - x(1, b)) <= reach && std::fabs(x(2, a) - x(2, b)) <= reach;
    });
  }
  void zero() {
    int ierr = 0;
    kor::csr_zero(kmat, ierr);
  }
  std::vector<double> values() const { return {kmat.val.data(), kmat.val.data() + kmat.nnz}; }
  int dof(int node_ext, int c) const {
    return db.dof_table.dof_id(c, kor::database_find_node(node_ext));
  }
  double entry(int row, int col) const {
    double v = 0.0;
    int ierr = 0;
    kor::csr_get_value(kmat, row, col, v, ierr);
    return v;
  }
  // The contact force assembly with every slave (or every master) node moved
  // by dz along z.
  std::vector<double> force_at(double dz, bool slave) {
    for (int p = 1; p <= db.nnode; ++p)
      db.global_vectors.u(db.dof_table.dof_id(3, p)) = on_slave(p) == slave ? dz : 0.0;
    int ierr = -1;
    kor::contact_apply_plane_forces(ierr);
    EXPECT_EQ(ierr, 0) << kor_test::last_error_message();
    std::vector<double> f(db.global_vectors.fcontact.data(),
                          db.global_vectors.fcontact.data() + db.ndof);
    db.global_vectors.u.fill(0.0);
    return f;
  }

  kor::csr_matrix kmat;
};

// A 3x3 slave plate, offset over a 4x4 master, 0.01 deep.
kor_test::plate_pair small_pair(double friction = 0.0) {
  kor_test::plate_pair p;
  p.master = {4, 4, 4.0, 4.0, 0.0, 0.0, 0.0};
  p.slave = {3, 3, 2.7, 2.7, 0.45, 0.65, -0.01};
  p.friction = friction;
  return p;
}

// Non-matching 32x32 plates: the slave plate shifted and a little smaller,
// so that its facets straddle master edges and corners.
kor_test::plate_pair large_pair(double friction = 0.0) {
  kor_test::plate_pair p;
  p.master = {32, 32, 4.0, 4.0, 0.0, 0.0, 0.0};
  p.slave = {32, 32, 3.9, 3.9, 0.03, 0.07, -0.01};
  p.friction = friction;
  return p;
}

TEST_F(contact_tangent_driver, stiffness_times_a_rigid_normal_translation_is_minus_the_force_change) {
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large ? "32x32" : "small");
    ASSERT_NO_FATAL_FAILURE(read(kor_test::plate_pair_deck(large ? large_pair() : small_pair())));
    ASSERT_NO_FATAL_FAILURE(near_pattern(large ? 0.3 : 2.0));
    force_at(0.0, true); // the state the tangent reads
    int ierr = -1;
    kor::contact_apply_plane_tangent(kmat, 0.0, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    // The slave plate, then the master plate, whose columns are the
    // slave-master and master-master blocks.
    for (const bool slave : {true, false}) {
      SCOPED_TRACE(slave ? "slave moved" : "master moved");
      const double delta = 1e-5;
      const std::vector<double> f_plus = force_at(delta, slave),
                                f_minus = force_at(-delta, slave);
      std::vector<double> u(static_cast<std::size_t>(db.ndof), 0.0);
      for (int p = 1; p <= db.nnode; ++p)
        if (on_slave(p) == slave) u[static_cast<std::size_t>(db.dof_table.dof_id(3, p) - 1)] = delta;
      double largest = 0.0;
      std::vector<double> ku(u.size()), df(u.size());
      for (int i = 1; i <= db.ndof; ++i) {
        const auto k = static_cast<std::size_t>(i - 1);
        for (int e = kmat.row_ptr(i); e < kmat.row_ptr(i + 1); ++e)
          ku[k] += kmat.val(e) * u[static_cast<std::size_t>(kmat.col_ind(e) - 1)];
        df[k] = (f_plus[k] - f_minus[k]) / 2.0;
        largest = std::max(largest, std::fabs(df[k]));
      }
      ASSERT_GT(largest, 0.0);
      for (std::size_t k = 0; k < u.size(); ++k)
        ASSERT_NEAR(ku[k], -df[k], 1e-6 * largest) << "dof " << k + 1;
    }
  }
}

// Flat plates in z = const: the oriented normal is +z, so a frictionless
// block is k e3 e3^T. With friction, at rest (nothing slid, nothing stored)
// every pair sticks: the in-plane part is the stick spring, the same along x
// and y and decoupled from z, and the slave plate's blocks add up to the
// spring of the whole slave plate on the fixed master, penalty x its area.
TEST_F(contact_tangent_driver, node_blocks_are_normal_only_without_friction) {
  for (const double mu : {0.0, 0.3}) {
    SCOPED_TRACE(mu);
    ASSERT_NO_FATAL_FAILURE(read(kor_test::plate_pair_deck(small_pair(mu))));
    ASSERT_NO_FATAL_FAILURE(model_pattern());
    int ierr = -1;
    kor::apply_contact_pair_tangent(kmat, 0.0, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    int blocks = 0;
    double slave_xx = 0.0;
    for (int a = 1; a <= db.nnode; ++a)
      for (int b = 1; b <= db.nnode; ++b) {
        const int ea = db.node_table.node_id_ext(a), eb = db.node_table.node_id_ext(b);
        const double kzz = entry(dof(ea, 3), dof(eb, 3));
        const double kxx = entry(dof(ea, 1), dof(eb, 1));
        if (on_slave(a) && on_slave(b)) slave_xx += kxx;
        if (kzz == 0.0 && kxx == 0.0) continue;
        ++blocks;
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j) {
            const double expected = i == 3 && j == 3 ? kzz : (i == j ? kxx : 0.0);
            EXPECT_NEAR(entry(dof(ea, i), dof(eb, j)), expected, 1e-13 * std::fabs(kzz))
                << ea << " " << eb << " " << i << j;
          }
        if (mu == 0.0) {
          EXPECT_EQ(kxx, 0.0);
        }
        // Rotations take nothing.
        EXPECT_EQ(entry(dof(ea, 4), dof(eb, 4)), 0.0);
      }
    EXPECT_GT(blocks, 0);
    EXPECT_NEAR(slave_xx, mu > 0.0 ? 1000.0 * 2.7 * 2.7 : 0.0, 1e-9 * 1000.0);
  }
}

// Second method and threads: the hierarchy and the cached route give the
// all-masters matrix, and each is the same bit for bit in parallel at 1, 2
// and 8 threads as its serial twin.
TEST_F(contact_tangent_driver, hierarchy_cached_and_all_masters_routes_give_one_matrix) {
  ASSERT_NO_FATAL_FAILURE(read(kor_test::plate_pair_deck(large_pair(0.2))));
  ASSERT_NO_FATAL_FAILURE(near_pattern(0.3));
  ASSERT_NO_FATAL_FAILURE(build_search());
  const double mu = kor::contact_pair_friction_value(1);
  int ierr = -1;
  // The force assembly's hierarchy route stores the lists the cached route
  // reads, and the stick state every route's tangent reads.
  kor::contact_vector t{};
  kor::contact_bvh_apply_pair_forces(1, set, members, tree, t, ierr, kor::route_mode::serial);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  kor::apply_pair_tangent_slaves_all(kmat, 1, set, 0.0, mu, ierr, &members);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  const std::vector<double> all = values();
  double largest = 0.0;
  for (double v : all) largest = std::max(largest, std::fabs(v));
  ASSERT_GT(largest, 0.0);

  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "hierarchy");
    const auto run = [&](kor::route_mode mode, int n) {
      omp_set_num_threads(n);
      zero();
      int e = -1;
      if (cached)
        kor::contact_cache_apply_tan(1, kmat, 0.0, mu, set, members, e, mode);
      else
        kor::contact_bvh_apply_pair_tangent(1, kmat, 0.0, mu, set, members, tree, e,
                                            mode);
      EXPECT_EQ(e, 0) << kor_test::last_error_message();
      return values();
    };
    const std::vector<double> serial = run(kor::route_mode::serial, 1);
    for (std::size_t k = 0; k < all.size(); ++k)
      ASSERT_NEAR(serial[k], all[k], 1e-12 * largest) << k;
    for (const int n : {1, 2, 8}) EXPECT_EQ(run(kor::route_mode::parallel, n), serial) << n;
  }
}

// One slave facet over a strip of 33 masters: its active list (32) overflows,
// the hierarchy finds all 33 again, and its slave block adds up to penalty x
// the covered master area, as the all-masters route has it.
TEST_F(contact_tangent_driver, a_slave_facet_with_33_active_candidates_gets_all_of_them) {
  kor_test::plate_pair p;
  p.master = {33, 1, 3.3, 0.1, 0.0, 0.0, 0.0};
  p.slave = {1, 1, 3.5, 0.2, -0.1, -0.05, -0.01};
  ASSERT_NO_FATAL_FAILURE(read(kor_test::plate_pair_deck(p)));
  ASSERT_NO_FATAL_FAILURE(near_pattern(10.0));
  ASSERT_NO_FATAL_FAILURE(build_search());
  const auto slave_block = [&] {
    double s = 0.0;
    for (int a = 1; a <= db.nnode; ++a)
      for (int b = 1; b <= db.nnode; ++b)
        if (on_slave(a) && on_slave(b))
          s += entry(db.dof_table.dof_id(3, a), db.dof_table.dof_id(3, b));
    return s;
  };
  int ierr = -1;
  kor::apply_pair_tangent_slaves_all(kmat, 1, set, 0.0, 0.0, ierr, &members);
  ASSERT_EQ(ierr, 0);
  const std::vector<double> all = values();
  EXPECT_NEAR(slave_block(), 1000.0 * 3.3 * 0.1, 1e-10);
  zero();
  kor::contact_bvh_apply_pair_tangent(1, kmat, 0.0, 0.0, set, members, tree, ierr,
                                      kor::route_mode::parallel);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  EXPECT_NEAR(slave_block(), 1000.0 * 3.3 * 0.1, 1e-10);
  const std::vector<double> bvh = values();
  for (std::size_t k = 0; k < all.size(); ++k) EXPECT_NEAR(bvh[k], all[k], 1e-12 * 1000.0) << k;
}

// The route choice: only a pair of more than 16 master facets asks the
// candidate cache (nothing stored: a miss). Both stiffnesses are symmetric.
TEST_F(contact_tangent_driver, only_more_than_sixteen_masters_look_up_the_cache) {
  struct row {
    int nx, ny, misses;
  };
  for (const row r : {row{4, 4, 0}, row{17, 1, 1}}) {
    SCOPED_TRACE(r.nx);
    kor_test::plate_pair p;
    p.master = {r.nx, r.ny, 4.25, 1.0, 0.0, 0.0, 0.0};
    p.slave = {2, 1, 3.0, 0.6, 0.5, 0.2, -0.02};
    ASSERT_NO_FATAL_FAILURE(read(kor_test::plate_pair_deck(p)));
    ASSERT_NO_FATAL_FAILURE(model_pattern());
    kor::contact_candidate_cache_reset();
    int ierr = -1;
    kor::apply_contact_pair_tangent(kmat, 0.0, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    int hit = 0, miss = 0, invalid = 0, store = 0, overflow = 0;
    kor::contact_candidate_cache_stats(hit, miss, invalid, store, overflow);
    EXPECT_EQ(miss, r.misses);
    EXPECT_EQ(store, 0);
    double largest = 0.0;
    for (int i = 1; i <= db.ndof; ++i)
      for (int e = kmat.row_ptr(i); e < kmat.row_ptr(i + 1); ++e) {
        largest = std::max(largest, std::fabs(kmat.val(e)));
        EXPECT_EQ(kmat.val(e), entry(kmat.col_ind(e), i));
      }
    EXPECT_GT(largest, 0.0);
  }
}

// Everything a force assembly leaves that a tangent assembly must not touch.
std::vector<double> contact_record() {
  std::vector<double> r;
  const kor::contact_pair_state& s = db.contact_pair_state;
  for (const auto* a : {&s.contact_pair_active, &s.contact_pair_prev_active, &s.contact_pair_status,
                        &s.contact_pair_activation_count, &s.contact_pair_release_count,
                        &s.contact_pair_stick_count, &s.contact_pair_slip_count})
    r.insert(r.end(), a->data(), a->data() + a->size());
  for (const auto* a : {&s.contact_pair_aug_lambda, &s.contact_pair_work,
                        &s.contact_pair_max_penetration, &s.contact_pair_force_norm,
                        &s.contact_pair_gap_residual, &s.contact_pair_slip,
                        &s.contact_pair_friction_work, &s.contact_pair_fric_work_total})
    r.insert(r.end(), a->data(), a->data() + a->size());
  r.insert(r.end(), s.contact_pair_tangent_force.data(),
           s.contact_pair_tangent_force.data() + s.contact_pair_tangent_force.size());
  int n[7];
  kor::contact_get_search_stats(n[0], n[1], n[2], n[3], n[4]);
  r.insert(r.end(), n, n + 5);
  kor::contact_get_cache_stats(n[0], n[1]);
  r.insert(r.end(), n, n + 2);
  double search = 0.0, force = 0.0, tangent = 0.0;
  kor::contact_get_perf_stats(search, force, tangent);
  r.push_back(search);
  r.push_back(force);
  kor::contact_get_pair_stats(1, n[0], n[1], n[2], n[3], n[4], n[5], n[6], search, force, tangent);
  r.insert(r.end(), n, n + 7);
  r.push_back(search);
  r.push_back(force);
  int hit, miss, invalid, store, overflow;
  kor::contact_candidate_cache_stats(hit, miss, invalid, store, overflow);
  r.insert(r.end(), {double(miss), double(invalid), double(store), double(overflow)});
  return r;
}

// A sliding frictional pair: after the force assembly stored the candidate
// lists, the tangent assembly takes the cached route (a cache hit) and adds
// stiffness, and everything but its own times and the hit stays as it was.
TEST_F(contact_tangent_driver, a_tangent_after_a_force_assembly_reuses_the_cache_and_changes_no_state) {
  ASSERT_NO_FATAL_FAILURE(read(kor_test::plate_pair_deck(large_pair(0.3))));
  for (int p = 1; p <= db.nnode; ++p)
    if (on_slave(p)) db.global_vectors.v(db.dof_table.dof_id(1, p)) = 0.5;
  kor::contact_friction_set_step(1.0); // an explicit step of 1
  ASSERT_NO_FATAL_FAILURE(near_pattern(0.3));
  force_at(0.0, true);
  const std::vector<double> before = contact_record();
  int hit0, miss, invalid, store, overflow;
  kor::contact_candidate_cache_stats(hit0, miss, invalid, store, overflow);
  ASSERT_EQ(store, 1);
  double s0 = 0.0, f0 = 0.0, tangent0 = 0.0;
  kor::contact_get_perf_stats(s0, f0, tangent0);

  int ierr = -1;
  kor::contact_apply_plane_tangent(kmat, 0.0, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  int hit1;
  kor::contact_candidate_cache_stats(hit1, miss, invalid, store, overflow);
  EXPECT_EQ(hit1, hit0 + 1);
  EXPECT_GT(*std::max_element(kmat.val.data(), kmat.val.data() + kmat.nnz), 0.0);
  EXPECT_EQ(contact_record(), before);
  double s1 = 0.0, f1 = 0.0, tangent1 = 0.0;
  kor::contact_get_perf_stats(s1, f1, tangent1);
  EXPECT_GT(tangent1, tangent0);
  const double* tf = db.contact_pair_state.contact_pair_tangent_force.data();
  EXPECT_GT(std::fabs(tf[0]), 0.0); // the friction force really is there to keep
}

// Three slave plates on one master; the pattern leaves out the second
// plate's couplings, so its first block fails.
TEST_F(contact_tangent_driver, a_failing_second_pair_keeps_the_first_and_skips_the_third) {
  std::ostringstream d;
  kor_test::write_plate(d, {2, 2, 3.0, 3.0, 0.0, 0.0, 0.0}, 1, 1, "MASTER");
  kor_test::write_plate(d, {1, 1, 1.0, 1.0, 0.2, 0.2, -0.01}, 100001, 100001, "A");
  kor_test::write_plate(d, {1, 1, 1.0, 1.0, 1.6, 0.2, -0.01}, 200001, 200001, "B");
  kor_test::write_plate(d, {1, 1, 1.0, 1.0, 0.2, 1.6, -0.01}, 300001, 300001, "C");
  d << "*SURFACE, NAME=MASTER_TOP\nMASTER, SPOS\n";
  for (const char* s : {"A", "B", "C"})
    d << "*CONTACT PAIR, SLAVE=" << s << ", MASTER=MASTER_TOP, PENALTY=1000\n";
  ASSERT_NO_FATAL_FAILURE(read(d.str()));
  const auto in_b = [](int p) { return db.node_table.node_id_ext(p) / 100000 == 2; };
  ASSERT_NO_FATAL_FAILURE(pattern_where([&](int a, int b) { return !in_b(a) && !in_b(b); }));

  int ierr = -1;
  kor::apply_contact_pair_tangent(kmat, 0.0, ierr);
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(kor_test::last_error_message(), "CSR entry is not present in matrix pattern");
  // A's slave-slave stiffness is in, C's is not.
  EXPECT_GT(entry(dof(100001, 3), dof(100001, 3)), 0.0);
  EXPECT_EQ(entry(dof(300001, 3), dof(300001, 3)), 0.0);
  const auto tangent_time = [](int pair) {
    int n[7];
    double search = 0.0, force = 0.0, tangent = 0.0;
    kor::contact_get_pair_stats(pair, n[0], n[1], n[2], n[3], n[4], n[5], n[6], search, force,
                                tangent);
    return tangent;
  };
  EXPECT_GT(tangent_time(2), 0.0);
  EXPECT_EQ(tangent_time(3), 0.0);
}

// D18 in a large pair: a slave facet in the middle whose nodes the pattern
// leaves out fails the hierarchy route; on any number of threads the matrix
// holds what the serial twin added before it, and the error is the pattern's.
TEST_F(contact_tangent_driver, a_failing_facet_of_a_large_pair_keeps_the_serial_partial_matrix) {
  kor_test::plate_pair p;
  p.master = {8, 8, 4.0, 4.0, 0.0, 0.0, 0.0};
  p.slave = {6, 6, 3.0, 3.0, 0.4, 0.4, -0.01};
  ASSERT_NO_FATAL_FAILURE(read(kor_test::plate_pair_deck(p)));
  // Slave node 100001 + 3 + 7 x 3 (the 4th node of the 4th row) is left out.
  const int lost = kor::database_find_node(100025);
  const auto& x = db.node_table.coord0;
  ASSERT_NO_FATAL_FAILURE(pattern_where([&](int a, int b) {
    return a != lost && b != lost && std::fabs(x(1, a) - x(1, b)) <= 1.5 &&
           std::fabs(x(2, a) - x(2, b)) <= 1.5;
  }));
  ASSERT_NO_FATAL_FAILURE(build_search());
  const auto run = [&](kor::route_mode mode, int n) {
    omp_set_num_threads(n);
    zero();
    int e = -1;
    kor::contact_bvh_apply_pair_tangent(1, kmat, 0.0, 0.0, set, members, tree, e, mode);
    EXPECT_EQ(e, kor::kor_err_solver);
    EXPECT_EQ(kor_test::last_error_message(), "CSR entry is not present in matrix pattern");
    return values();
  };
  const std::vector<double> serial = run(kor::route_mode::serial, 1);
  EXPECT_GT(*std::max_element(serial.begin(), serial.end()), 0.0);
  for (const int n : {1, 2, 8}) EXPECT_EQ(run(kor::route_mode::parallel, n), serial) << n;
}

} // namespace

namespace {

// Second method for the friction stiffness: its columns against central
// differences of the friction part of the contact force (the force with the
// pair's coefficient minus the force without, so that only friction is
// compared). The slave plate sits 1e-5 deep, so that the overlap's change
// with the facets' shape (not part of the tangent) stays below the
// tolerance; master nodes move only in their plane, whose normal is then
// fixed. A first committed increment leaves a stored friction force, a
// second one moves on from it: by 0.5e-6 (stuck, the limit is mu x depth =
// 3e-6 of elastic slip) or obliquely by 1e-3 (sliding).
class contact_friction_tangent : public contact_tangent_driver {
protected:
  std::vector<double> friction_force(double mu) {
    db.contact_pair_table.contact_pair_friction(1) = mu;
    int ierr = -1;
    kor::contact_history_restore_trial(ierr);
    EXPECT_EQ(ierr, 0);
    kor::contact_apply_plane_forces(ierr);
    EXPECT_EQ(ierr, 0) << kor_test::last_error_message();
    return {db.global_vectors.fcontact.data(), db.global_vectors.fcontact.data() + db.ndof};
  }
  std::vector<double> friction_difference() {
    std::vector<double> with = friction_force(0.3);
    const std::vector<double> without = friction_force(0.0);
    for (std::size_t k = 0; k < with.size(); ++k) with[k] -= without[k];
    return with;
  }
  std::vector<double> friction_tangent(double mu) {
    friction_force(mu); // the state the tangent reads
    zero();
    int ierr = -1;
    kor::contact_apply_plane_tangent(kmat, 0.0, ierr);
    EXPECT_EQ(ierr, 0) << kor_test::last_error_message();
    return values();
  }
  // Every slave node moved by (dx, dy).
  void slide(double dx, double dy) {
    for (int p = 1; p <= db.nnode; ++p)
      if (on_slave(p)) {
        db.global_vectors.u(db.dof_table.dof_id(1, p)) += dx;
        db.global_vectors.u(db.dof_table.dof_id(2, p)) += dy;
      }
  }
  // Every slave node turned by angle about the slave plate's middle (small:
  // u = angle (-y, x) from there).
  void turn(double angle) {
    const auto& x = db.node_table.coord0;
    for (int p = 1; p <= db.nnode; ++p)
      if (on_slave(p)) {
        db.global_vectors.u(db.dof_table.dof_id(1, p)) += -angle * (x(2, p) - 2.0);
        db.global_vectors.u(db.dof_table.dof_id(2, p)) += angle * (x(1, p) - 1.8);
      }
  }
  // The slave plate 1e-5 deep (coefficient mu, the given damping), at rest:
  // a first increment's slide committed, then a second one's of (dx, dy)
  // and a turn by angle in an open trial.
  void second_increment(double mu, double damping, double dx, double dy, double angle = 0.0) {
    kor_test::plate_pair p = small_pair(mu);
    p.slave.z = -1e-5;
    ASSERT_NO_FATAL_FAILURE(read(kor_test::plate_pair_deck(p)));
    ASSERT_NO_FATAL_FAILURE(near_pattern(2.0));
    db.contact_pair_table.contact_pair_damping(1) = damping;
    db.global_vectors.u.fill(0.0);
    db.global_vectors.v.fill(0.0);
    kor::contact_history_set_reference();
    int ierr = -1;
    kor::contact_history_begin_trial(ierr);
    ASSERT_EQ(ierr, 0);
    slide(1.0e-6, 0.5e-6);
    friction_force(mu);
    kor::contact_history_commit_trial();
    kor::contact_history_begin_trial(ierr);
    ASSERT_EQ(ierr, 0);
    slide(dx, dy);
    turn(angle);
  }
};

struct friction_case {
  const char* name;
  double dx, dy; // the second increment's slide
  bool sliding;
};

TEST_F(contact_friction_tangent, columns_are_minus_the_central_differences_of_the_friction_force) {
  for (const friction_case c : {friction_case{"sticking", 0.5e-6, -0.3e-6, false},
                                friction_case{"sliding", 1.0e-3, 0.6e-3, true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(second_increment(0.3, 0.0, c.dx, c.dy));
    friction_force(0.3);
    const kor::contact_pair_state& ps = db.contact_pair_state;
    EXPECT_GT(ps.contact_pair_stick_count(1) + ps.contact_pair_slip_count(1), 0);
    EXPECT_EQ(ps.contact_pair_slip_count(1) > 0, c.sliding);
    EXPECT_EQ(ps.contact_pair_stick_count(1) > 0, !c.sliding);
    std::vector<double> k = friction_tangent(0.3);
    const std::vector<double> k0 = friction_tangent(0.0);
    double largest = 0.0;
    for (std::size_t e = 0; e < k.size(); ++e) {
      k[e] -= k0[e];
      largest = std::max(largest, std::fabs(k[e]));
    }
    ASSERT_GT(largest, 0.0);
    bool unsymmetric = false;
    const double h = 1e-9;
    for (int node = 1; node <= db.nnode; ++node)
      for (int d = 1; d <= (on_slave(node) ? 3 : 2); ++d) {
        const int col = db.dof_table.dof_id(d, node);
        double& u = db.global_vectors.u(col);
        u += h;
        const std::vector<double> plus = friction_difference();
        u -= 2.0 * h;
        const std::vector<double> minus = friction_difference();
        u += h;
        for (int row = 1; row <= db.ndof; ++row) {
          const auto r = static_cast<std::size_t>(row - 1);
          double kij = 0.0, kji = 0.0;
          for (int e = kmat.row_ptr(row); e < kmat.row_ptr(row + 1); ++e)
            if (kmat.col_ind(e) == col) kij = k[static_cast<std::size_t>(e - 1)];
          for (int e = kmat.row_ptr(col); e < kmat.row_ptr(col + 1); ++e)
            if (kmat.col_ind(e) == row) kji = k[static_cast<std::size_t>(e - 1)];
          ASSERT_NEAR(kij, -(plus[r] - minus[r]) / (2.0 * h), 2e-4 * largest)
              << "row " << row << " column " << col;
          unsymmetric = unsymmetric || std::fabs(kij - kji) > 1e-3 * largest;
        }
      }
    // Sliding couples the friction to the pressure: unsymmetric.
    if (c.sliding) {
      EXPECT_TRUE(unsymmetric);
    }
    kor::contact_history_commit_trial();
  }
}

} // namespace

namespace {

// Second method for the whole contact stiffness, normal, approach damping
// and friction: its columns against central differences of the contact
// force, the velocities moving with the displacements as Newmark's do (v =
// v0 + a1 (u - u0), a1 = gamma / (beta dt)), so that the damping pressure,
// which follows the facet centres' approach, is differentiated as the
// solver sees it. The slave plate approaches at 1e-3 (damping 40: a
// pressure of 0.04 against the penalty's 0.01) and, with friction, moves on
// from a first committed increment as above: stuck, sliding, or turned
// about the slave plate's middle, so that each facet's points slip each its
// own way. Every translation of every node is a column, the master's
// normal ones too.
class contact_tangent_consistency : public contact_friction_tangent {};

TEST_F(contact_tangent_consistency, columns_are_minus_the_central_differences_of_the_force) {
  struct row {
    const char* name;
    double mu, damping, dx, dy, angle;
    bool sliding;
  };
  const double a1 = 100.0, vz = -1.0e-3;
  for (const row c : {row{"frictionless, approaching", 0.0, 40.0, 0.0, 0.0, 0.0, false},
                      row{"sticking, approaching", 0.3, 40.0, 0.5e-6, -0.3e-6, 0.0, false},
                      row{"sliding, approaching", 0.3, 40.0, 1.0e-3, 0.6e-3, 0.0, true},
                      row{"sliding, statics", 0.3, 0.0, 1.0e-3, 0.6e-3, 0.0, true},
                      row{"turning, approaching", 0.3, 40.0, 0.0, 0.0, 1.0e-3, true},
                      row{"turning, statics", 0.3, 0.0, 0.0, 0.0, 1.0e-3, true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(second_increment(c.mu, c.damping, c.dx, c.dy, c.angle));
    for (int node = 1; node <= db.nnode; ++node)
      if (on_slave(node)) db.global_vectors.v(db.dof_table.dof_id(3, node)) = vz;
    friction_force(c.mu);
    const kor::contact_pair_state& ps = db.contact_pair_state;
    EXPECT_GT(ps.contact_pair_active(1), 0);
    if (c.mu > 0.0) {
      EXPECT_EQ(ps.contact_pair_slip_count(1) > 0, c.sliding);
      EXPECT_EQ(ps.contact_pair_stick_count(1) > 0, !c.sliding);
    }
    zero();
    int ierr = -1;
    kor::contact_apply_plane_tangent(kmat, a1, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    const std::vector<double> k = values();
    double largest = 0.0;
    for (double v : k)
      largest = std::max(largest, std::fabs(v));
    ASSERT_GT(largest, 0.0);
    const double h = 1e-9;
    for (int node = 1; node <= db.nnode; ++node)
      for (int d = 1; d <= 3; ++d) {
        const int col = db.dof_table.dof_id(d, node);
        double& u = db.global_vectors.u(col);
        double& v = db.global_vectors.v(col);
        u += h;
        v += a1 * h;
        const std::vector<double> plus = friction_force(c.mu);
        u -= 2.0 * h;
        v -= 2.0 * a1 * h;
        const std::vector<double> minus = friction_force(c.mu);
        u += h;
        v += a1 * h;
        for (int r = 1; r <= db.ndof; ++r) {
          double kij = 0.0;
          for (int e = kmat.row_ptr(r); e < kmat.row_ptr(r + 1); ++e)
            if (kmat.col_ind(e) == col) kij = k[static_cast<std::size_t>(e - 1)];
          const auto i = static_cast<std::size_t>(r - 1);
          ASSERT_NEAR(kij, -(plus[i] - minus[i]) / (2.0 * h), 2e-4 * largest)
              << "row " << r << " column " << col;
        }
      }
    kor::contact_history_commit_trial();
  }
}

} // namespace
