// The facet pair force driver through the contact driver's force assembly:
// non-matching S4 plates, the slave plate a uniform depth d behind the
// master plate. The slave nodes carry penalty x d x (slave area) along the
// master normal and the master nodes the opposite, whichever route the master
// count picks; the tangent entry carries the matching stiffness.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "contact/contact_plates_fixture.hpp"
#include "contact/kor_contact.hpp"
#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_friction.hpp"
#include "contact/kor_contact_large_routes.hpp"
#include "contact/kor_contact_pattern.hpp"
#include "contact/kor_contact_state.hpp"
#include "contact/kor_contact_status.hpp"
#include "coupling/kor_coupling.hpp"
#include "input/deck_test.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_contact_candidate_cache.hpp"
#include "mesh/kor_contact_history.hpp"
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

class contact_pair_driver : public kor_test::plate_pair_test {
protected:
  void TearDown() override {
    kor::contact_friction_set_step(0.0);
    plate_pair_test::TearDown();
  }
  void build(const kor_test::plate_pair& p) {
    ASSERT_NO_FATAL_FAILURE(read_plates(kor_test::plate_pair_deck(p), true));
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

// Without a search distance the cached lists reach half the smallest facet
// radius beyond the touching candidates: an assembly after a motion below a
// quarter of that takes them (a hit) and gives the forces of a fresh
// hierarchy search; a larger motion searches again.
TEST_F(contact_pair_driver, without_a_search_distance_the_cache_holds_through_small_motions) {
  ASSERT_NO_FATAL_FAILURE(build(plates(32, 32, 4.0, 4.0, 13, 11)));
  ASSERT_EQ(kor::contact_pair_search_value(1), 0.0);
  kor::contact_candidate_cache_reset();
  ASSERT_EQ(assemble(), 0) << kor_test::last_error_message();
  const auto slide_slave = [](double dx) {
    for (int k = 1; k <= db.nnode; ++k)
      if (db.node_table.node_id_ext(k) > 100000)
        db.global_vectors.u(db.dof_table.dof_id(1, k)) += dx;
  };
  // Masters of 4.0 / 32 = 0.125 a side: radius 0.088, reach 0.044, a
  // quarter of it 0.011.
  slide_slave(1.0e-3);
  ASSERT_EQ(assemble(), 0) << kor_test::last_error_message();
  EXPECT_EQ(cache_hits(), 1);
  const std::vector<double> cached = fcontact();
  kor::contact_candidate_cache_reset();
  ASSERT_EQ(assemble(), 0) << kor_test::last_error_message();
  EXPECT_EQ(cache_hits(), 0);
  const std::vector<double> searched = fcontact();
  double largest = 0.0;
  for (double f : searched)
    largest = std::max(largest, std::fabs(f));
  ASSERT_GT(largest, 0.0);
  for (std::size_t i = 0; i < searched.size(); ++i)
    EXPECT_NEAR(cached[i], searched[i], 1e-12 * largest) << i;
  slide_slave(2.0e-2);
  int hit, miss, invalid0, invalid1, store, overflow;
  kor::contact_candidate_cache_stats(hit, miss, invalid0, store, overflow);
  ASSERT_EQ(assemble(), 0) << kor_test::last_error_message();
  kor::contact_candidate_cache_stats(hit, miss, invalid1, store, overflow);
  EXPECT_EQ(hit, 0);
  EXPECT_EQ(invalid1, invalid0 + 1);
}

TEST_F(contact_pair_driver, friction_force_is_stored_only_when_the_pair_succeeds) {
  kor_test::plate_pair p = plates(17, 1, 17.0, 1.0, 7, 2);
  p.friction = 0.3;
  ASSERT_NO_FATAL_FAILURE(build(p));
  // The slave plate slides along +x, for a step of 1.
  for (int k = 1; k <= db.nnode; ++k)
    if (db.node_table.node_id_ext(k) > 100000) db.global_vectors.v(db.dof_table.dof_id(1, k)) = 1.0;
  kor::contact_friction_set_step(1.0);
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
    kor::contact_build_csr_pattern(kmat, ierr);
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

TEST_F(contact_pair_driver, a_model_without_boundary_facets_succeeds_and_keeps_the_friction_force) {
  // Every element deleted: no boundary facets.
  ASSERT_NO_FATAL_FAILURE(build(plates(4, 4, 4.0, 4.0, 3, 3)));
  for (int e = 1; e <= db.nelem; ++e)
    db.element_table.elem_status(e) = 1;
  auto& t = db.contact_pair_state.contact_pair_tangent_force;
  ASSERT_TRUE(t.has_storage());
  t(1, 1) = 5.0;
  EXPECT_EQ(assemble(), 0) << kor_test::last_error_message();
  EXPECT_EQ(t(1, 1), 5.0);
  EXPECT_EQ(stats_of(1).facets, 0);
}

// What one route leaves behind: fcontact, the pair's records and status,
// its friction force, the candidate lists and the history slots in order.
struct route_result {
  std::vector<double> fcontact;
  int active = 0;
  int status = 0;
  std::vector<double> tangent;
  std::vector<std::vector<int>> lists;
  std::vector<std::tuple<int, int, int, int, int, int, int>> keys; // key and status
  std::vector<double> values; // tangent, slip, work of every slot
  int tested = 0, found = 0, cache_used = 0, overflow = 0; // the pair's search counts
  bool operator==(const route_result&) const = default;
};

class contact_pair_routes : public contact_pair_driver {
protected:
  void TearDown() override {
    kor::contact_history_reset();
    contact_pair_driver::TearDown();
  }
  // The plates with friction 0.3, the slave sliding along +x at 1 and down
  // at 0.5 over an explicit step of 1; the facet set, membership and tree of
  // pair 1.
  void build_sliding(const kor_test::plate_pair& plates_in) {
    kor_test::plate_pair p = plates_in;
    p.friction = 0.3;
    ASSERT_NO_FATAL_FAILURE(build(p));
    for (int k = 1; k <= db.nnode; ++k)
      if (db.node_table.node_id_ext(k) > 100000) {
        db.global_vectors.v(db.dof_table.dof_id(1, k)) = 1.0;
        db.global_vectors.v(db.dof_table.dof_id(3, k)) = -0.5;
      }
    kor::contact_friction_set_step(1.0);
    ASSERT_NO_FATAL_FAILURE(build_search());
  }
  enum class route { hierarchy, cached, all_masters };
  route_result run(route r, kor::route_mode mode, int nthreads) {
    omp_set_num_threads(nthreads);
    // Every run starts from a pair that was not in contact, without history.
    db.global_vectors.fcontact.fill(0.0);
    db.contact_pair_state.contact_pair_active.fill(0);
    kor::contact_reset_status();
    kor::contact_history_reset();
    kor::contact_reset_search_stats();
    kor::contact_vector tangent{};
    int ierr = -1;
    if (r == route::hierarchy)
      kor::contact_bvh_apply_pair_forces(1, set, members, tree, tangent, ierr, mode);
    else if (r == route::cached)
      kor::contact_cache_apply_forces(1, set, members, tangent, ierr, mode);
    else
      kor::apply_pair_force_slaves_all(1, set, tangent, ierr, &members);
    EXPECT_EQ(ierr, 0) << kor_test::last_error_message();
    kor::contact_finalize_status();
    route_result out;
    const pair_stats counts = stats_of(1);
    out.tested = counts.broad;
    out.found = counts.active;
    out.cache_used = counts.used;
    out.overflow = counts.overflow;
    out.fcontact = fcontact();
    out.active = db.contact_pair_state.contact_pair_active(1);
    out.status = db.contact_pair_state.contact_pair_status(1);
    out.tangent = {tangent[0], tangent[1], tangent[2]};
    for (int sf = 1; sf <= set.nf; ++sf) {
      std::vector<int> list;
      for (int i = 1; i <= kor::contact_candidate_cache_count(1, sf); ++i)
        list.push_back(kor::contact_candidate_cache_master(1, sf, i));
      out.lists.push_back(list);
    }
    const kor::contact_history_data& h = kor::contact_history();
    for (int s = 1; s <= h.hist_count; ++s) {
      out.keys.emplace_back(h.hist_pair(s), h.hist_slave_elem(s), h.hist_slave_face(s),
                            h.hist_master_elem(s), h.hist_master_face(s), h.hist_point(s),
                            h.hist_status(s));
      for (int d = 1; d <= 3; ++d)
        out.values.push_back(h.hist_tangent(d, s));
      out.values.push_back(h.hist_slip(s));
      out.values.push_back(h.hist_work_total(s));
    }
    return out;
  }
};

// History slots by key, for routes that visit the masters in another order.
std::map<std::tuple<int, int, int, int, int, int, int>, std::vector<double>>
by_key(const route_result& r) {
  std::map<std::tuple<int, int, int, int, int, int, int>, std::vector<double>> m;
  for (std::size_t s = 0; s < r.keys.size(); ++s)
    m[r.keys[s]] = {r.values.begin() + 5 * s, r.values.begin() + 5 * s + 5};
  return m;
}

TEST_F(contact_pair_routes, hierarchy_cached_and_all_masters_agree_on_32_by_32) {
  ASSERT_NO_FATAL_FAILURE(build_sliding(plates(32, 32, 4.0, 4.0, 13, 11)));
  const route_result bvh = run(route::hierarchy, kor::route_mode::serial, 1);
  ASSERT_TRUE(kor::contact_candidate_cache_try(1, 1, set.nf, set.elem_id, set.face_id, set.center,
                                               set.radius, "SLAVE", "MASTER_TOP", members.cache_reach));
  const route_result cached = run(route::cached, kor::route_mode::serial, 1);
  const route_result all = run(route::all_masters, kor::route_mode::serial, 1);
  ASSERT_GT(bvh.active, 13 * 11);
  double largest = 0.0;
  for (double f : all.fcontact)
    largest = std::max(largest, std::abs(f));
  for (const route_result* r : {&cached, &all}) {
    ASSERT_EQ(r->fcontact.size(), bvh.fcontact.size());
    for (std::size_t i = 0; i < bvh.fcontact.size(); ++i)
      EXPECT_NEAR(r->fcontact[i], bvh.fcontact[i], 1e-12 * largest) << i;
    EXPECT_EQ(r->active, bvh.active);
    EXPECT_EQ(r->found, bvh.found);
    EXPECT_EQ(r->status, bvh.status);
    const auto a = by_key(*r), b = by_key(bvh);
    ASSERT_EQ(a.size(), b.size());
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      ASSERT_EQ(ia->first, ib->first);
      for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(ia->second[k], ib->second[k], 1e-12 * largest);
    }
  }
  // The friction of the sliding slave opposes it.
  EXPECT_LT(bvh.tangent[0], 0.0);
}

TEST_F(contact_pair_routes, every_thread_count_and_the_serial_twin_give_the_same_bits) {
  // Many slaves over a few masters each, and 4 slaves over some 50 each
  // (too few slaves for a team by their count, enough pairs by theirs).
  for (const kor_test::plate_pair& p :
       {plates(32, 32, 4.0, 4.0, 13, 11), plates(16, 16, 4.0, 4.0, 2, 2)}) {
    SCOPED_TRACE(p.slave.nx);
    ASSERT_NO_FATAL_FAILURE(build_sliding(p));
    const route_result bvh = run(route::hierarchy, kor::route_mode::serial, 1);
    const route_result cached = run(route::cached, kor::route_mode::serial, 1);
    ASSERT_FALSE(bvh.keys.empty());
    ASSERT_GT(bvh.tested, 0);
    if (p.slave.nx == 2) {
      ASSERT_GT(bvh.found, 4 * kor::route_parallel_min_slaves());
      ASSERT_EQ(bvh.overflow, 0);
    }
    // The candidate cache keeps the 4 slaves' long lists too.
    ASSERT_FALSE(cached.keys.empty());
    ASSERT_EQ(cached.found, bvh.found);
    for (int n : {1, 2, 8}) {
      SCOPED_TRACE(n);
      for (int repeat = 0; repeat < 3; ++repeat) {
        EXPECT_TRUE(run(route::hierarchy, kor::route_mode::parallel, n) == bvh);
        EXPECT_TRUE(run(route::cached, kor::route_mode::parallel, n) == cached);
      }
    }
    kor::contact_candidate_cache_reset();
  }
}

TEST_F(contact_pair_routes, a_slave_facet_over_one_master_past_its_list_is_scaled_by_all) {
  // Two master plates over one slave facet, both in MASTER: 4 x 4 facets
  // 0.01 above it and a strip of facets 0.02 above it, one more in all than
  // the facet's list holds, each plate exactly covering it. Each covers the
  // slave once, so the overlaps weigh twice its area: scale 1/2.
  constexpr int masters = kor::contact_bvh_cache_cap + 1;
  std::ostringstream d;
  d.precision(17);
  kor_test::write_plate(d, {4, 4, 1.0, 1.0, 0.5, 0.5, 0.0}, 1, 1, "MA");
  kor_test::write_plate(d, {masters - 16, 1, 1.0, 1.0, 0.5, 0.5, 0.01}, 1001, 1001, "MB");
  kor_test::write_plate(d, {1, 1, 1.0, 1.0, 0.5, 0.5, -0.01}, 100001, 100001, "SLAVE");
  d << "*SURFACE, NAME=MASTER\nMA, SPOS\nMB, SPOS\n"
    << "*CONTACT PAIR, SLAVE=SLAVE, MASTER=MASTER, PENALTY=1000\n";
  ASSERT_NO_FATAL_FAILURE(read_plates(d.str(), true));
  for (int n : {1, 8}) {
    omp_set_num_threads(n);
    ASSERT_EQ(assemble(), 0) << kor_test::last_error_message();
    const pair_stats s = stats_of(1);
    EXPECT_EQ(s.masters, masters);
    EXPECT_EQ(s.active, masters);
    EXPECT_EQ(s.overflow, 1); // the facet's list overflowed
    EXPECT_EQ(s.used, 0);
    EXPECT_EQ(db.contact_pair_state.contact_pair_active(1), masters);
    const double expected = 0.5 * 1000.0 * (0.01 + 0.02) * 1.0;
    EXPECT_NEAR(plate_force_z(true), expected, 1e-12 * expected);
  }
}

} // namespace
