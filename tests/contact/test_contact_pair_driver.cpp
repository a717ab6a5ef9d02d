// The facet pair force driver through the contact driver's force assembly:
// non-matching S4 plates, the slave plate a uniform depth d behind the
// master plate. The slave nodes carry penalty x d x (slave area) along the
// master normal and the master nodes the opposite, whichever route the master
// count picks; the tangent entry carries the matching stiffness.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "contact/contact_plates_fixture.hpp"
#include "contact/kor_contact.hpp"
#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_state.hpp"
#include "coupling/kor_coupling.hpp"
#include "input/deck_test.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_contact_candidate_cache.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/last_error.hpp"

namespace {

using kor::db;

struct pair_stats {
  int facets = 0, masters = 0, broad = 0, active = 0, bvh_nodes = 0, used = 0, overflow = 0;
};

pair_stats stats_of(int pair) {
  pair_stats s;
  double search = 0.0, force = 0.0, tangent = 0.0;
  kor::contact_get_pair_stats(pair, s.facets, s.masters, s.broad, s.active, s.bvh_nodes, s.used,
                              s.overflow, search, force, tangent);
  return s;
}

int cache_hits() {
  int hit, miss, invalid, store, overflow;
  kor::contact_candidate_cache_stats(hit, miss, invalid, store, overflow);
  return hit;
}

class contact_pair_driver : public kor_test::deck_test {
protected:
  void SetUp() override {
    deck_test::SetUp();
    kor::contact_candidate_cache_reset();
  }
  void TearDown() override {
    kor::cpl_finalize_facets();
    kor::contact_candidate_cache_reset();
    deck_test::TearDown();
  }
  void build(const kor_test::plate_pair& p) {
    ASSERT_EQ(read_deck(kor_test::plate_pair_deck(p)), 0) << kor_test::last_error_message();
    int ierr = -1;
    kor::database_assign_dofs(ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  }
  int assemble() {
    int ierr = -1;
    kor::contact_apply_plane_forces(ierr);
    return ierr;
  }
  // Sum of fcontact's z components over the nodes of one plate.
  static double plate_force_z(bool slave) {
    double sum = 0.0;
    for (int k = 1; k <= db.nnode; ++k) {
      const bool on_slave = db.node_table.node_id_ext(k) > 100000;
      const int dof = db.dof_table.dof_id(3, k);
      if (on_slave == slave && dof > 0) sum += db.global_vectors.fcontact(dof);
    }
    return sum;
  }
  static std::vector<double> fcontact() {
    const auto& f = db.global_vectors.fcontact;
    return {f.data(), f.data() + f.size()};
  }
};

// Master plate, slave plate inside it, depth 0.01 and penalty 1000.
kor_test::plate_pair plates(int nx, int ny, double lx, double ly, int sx, int sy) {
  kor_test::plate_pair p;
  p.master = {nx, ny, lx, ly, 0.0, 0.0, 0.0};
  p.slave = {sx, sy, 0.8 * lx, 0.8 * ly, 0.1 * lx, 0.1 * ly, -0.01};
  return p;
}

TEST_F(contact_pair_driver, every_route_carries_penalty_times_depth_times_area_in_balance) {
  struct route_case {
    const char* name;
    kor_test::plate_pair p;
    bool hierarchy;
  };
  const route_case cases[] = {
      {"16 masters: all masters", plates(4, 4, 4.0, 4.0, 3, 3), false},
      {"17 masters: hierarchy", plates(17, 1, 17.0, 1.0, 7, 2), true},
      {"32x32: hierarchy", plates(32, 32, 4.0, 4.0, 13, 11), true},
  };
  for (const route_case& c : cases) {
    SCOPED_TRACE(c.name);
    kor::contact_candidate_cache_reset();
    ASSERT_NO_FATAL_FAILURE(build(c.p));
    ASSERT_EQ(assemble(), 0) << kor_test::last_error_message();
    const double area = 0.8 * c.p.master.lx * 0.8 * c.p.master.ly;
    const double expected = 1000.0 * 0.01 * area;
    EXPECT_NEAR(plate_force_z(true), expected, 1e-12 * expected);
    EXPECT_NEAR(plate_force_z(false), -expected, 1e-12 * expected);
    const pair_stats s = stats_of(1);
    EXPECT_EQ(s.masters, c.p.master.nx * c.p.master.ny);
    EXPECT_EQ(s.facets, s.masters + c.p.slave.nx * c.p.slave.ny);
    EXPECT_EQ(s.bvh_nodes > 0, c.hierarchy);
    EXPECT_EQ(s.used > 0, c.hierarchy); // cache use is counted by the large routes only
    EXPECT_EQ(cache_hits(), 0);
    if (!c.hierarchy) continue;
    // Unchanged geometry: the next assembly takes the cached lists (one hit,
    // no tree) and gives the same forces bit for bit.
    const std::vector<double> first = fcontact();
    ASSERT_EQ(assemble(), 0) << kor_test::last_error_message();
    EXPECT_EQ(cache_hits(), 1);
    EXPECT_EQ(stats_of(1).bvh_nodes, 0);
    EXPECT_EQ(fcontact(), first);
    reset();
  }
}

TEST_F(contact_pair_driver, friction_force_is_stored_only_when_the_pair_succeeds) {
  kor_test::plate_pair p = plates(17, 1, 17.0, 1.0, 7, 2);
  p.friction = 0.3;
  ASSERT_NO_FATAL_FAILURE(build(p));
  // The slave plate slides along +x.
  for (int k = 1; k <= db.nnode; ++k)
    if (db.node_table.node_id_ext(k) > 100000) db.global_vectors.v(db.dof_table.dof_id(1, k)) = 1.0;
  ASSERT_EQ(assemble(), 0) << kor_test::last_error_message();
  const auto& t = db.contact_pair_state.contact_pair_tangent_force;
  // Friction opposes the slave's sliding and is bounded by mu x the normal force.
  EXPECT_LT(t(1, 1), 0.0);
  EXPECT_LE(-t(1, 1), 0.3 * plate_force_z(true) * (1.0 + 1e-12));
  EXPECT_EQ(t(2, 1), 0.0);

  // Without fcontact the first commit fails: the pair's friction force is
  // cleared and stays zero.
  db.global_vectors.fcontact.release();
  int ierr = -1;
  kor::apply_contact_pair_forces(ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(kor_test::last_error_message(), "contact force vector is not allocated");
  EXPECT_EQ(t(1, 1), 0.0);
}

// The tangent entry after a force assembly: on both routes the slave-slave
// zz entries add up to penalty x slave area and the slave-master ones to
// minus that (the mortar weights sum to the overlap area).
TEST_F(contact_pair_driver, the_tangent_entry_carries_penalty_times_area_in_its_blocks) {
  for (const int n : {4, 8}) {
    SCOPED_TRACE(n);
    ASSERT_NO_FATAL_FAILURE(build(plates(n, n, 4.0, 4.0, 3, 3)));
    kor::contact_reset_search_stats();
    ASSERT_EQ(assemble(), 0) << kor_test::last_error_message();
    kor::csr_matrix kmat;
    int ierr = -1;
    kor::assembly_build_csr_pattern(kmat, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    kor::contact_apply_plane_tangent(kmat, 0.0, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    std::vector<int> slave_z(static_cast<std::size_t>(db.ndof) + 1, -1);
    for (int k = 1; k <= db.nnode; ++k)
      slave_z[static_cast<std::size_t>(db.dof_table.dof_id(3, k))] =
          db.node_table.node_id_ext(k) > 100000 ? 1 : 0;
    double ss = 0.0, sm = 0.0;
    for (int i = 1; i <= db.ndof; ++i) {
      if (slave_z[static_cast<std::size_t>(i)] != 1) continue;
      for (int e = kmat.row_ptr(i); e < kmat.row_ptr(i + 1); ++e) {
        const int side = slave_z[static_cast<std::size_t>(kmat.col_ind(e))];
        (side == 1 ? ss : sm) += side < 0 ? 0.0 : kmat.val(e);
      }
    }
    const double expected = 1000.0 * (0.8 * 4.0) * (0.8 * 4.0);
    EXPECT_NEAR(ss, expected, 1e-10 * expected);
    EXPECT_NEAR(sm, -expected, 1e-10 * expected);
    kor::cpl_finalize_facets();
  }
}

} // namespace
