// The contact driver with rigid contact planes and analytical rigid-plane
// pairs on a database of loose nodes (no elements).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "contact/kor_contact.hpp"
#include "contact/kor_contact_state.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_loads.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/csr_fixture.hpp"

namespace {

using kor::db;

// Gives the text of the most recent error. The code and status that the query also fills are
// dropped, so a test reads its own ierr for the error code.
std::string last_message() {
  int code = 0;
  int ierr = 0;
  std::string msg;
  kor::kor_get_last_error(code, msg, ierr);
  return msg;
}

// All state lives in the global db and kor::control, not in the fixture. A test calls make_nodes
// first, then make_plane or make_pairs, and only then changes single fields such as velocities or
// normals, because these helpers allocate the tables being written to.
class contact_driver : public ::testing::Test {
protected:
  // n nodes with external ids 10 + i at z = zs[i], translations numbered 3 (i-1) + c.
  void make_nodes(const std::vector<double>& zs) {
    int ierr = 0;
    const int n = static_cast<int>(zs.size());
    kor::database_allocate_basic(n, 0, 3 * n, ierr);
    ASSERT_EQ(ierr, 0);
    for (int i = 1; i <= n; ++i) {
      db.node_table.node_id_ext(i) = 10 + i;
      db.node_table.coord0(3, i) = zs[static_cast<std::size_t>(i - 1)];
      // Node 2 gets dofs 4, 5 and 6, so index 3 * node is the z dof in the velocity and force
      // vectors, and 3 * node - 2 the x dof.
      for (int c = 1; c <= 3; ++c) db.dof_table.dof_id(c, i) = 3 * (i - 1) + c;
    }
    // These resets are part of the node setup, so a test that builds its nodes again midway also
    // starts its next round with them done.
    kor::contact_reset_search_stats();
    kor::contact_driver_reset();
  }
  void make_plane(const std::string& target, double nz, double d, double k, double c) {
    int ierr = 0;
    kor::database_allocate_contact(1, ierr);
    ASSERT_EQ(ierr, 0);
    auto& t = db.contact_plane_table;
    t.contact_target(1) = target;
    // Only the z component is written; x and y keep their value from the allocation. The tests
    // that expect a force purely along z need both to be 0, and an inclined plane sets its y
    // component after this call.
    t.contact_normal(3, 1) = nz;
    t.contact_offset(1) = d;
    t.contact_penalty(1) = k;
    t.contact_damping(1) = c;
  }
  // One analytical surface z = 0 (normal +z) and n pairs on it.
  void make_pairs(const std::vector<std::string>& slaves, double k, double c) {
    int ierr = 0;
    kor::database_allocate_surfaces(1, 1, ierr);
    ASSERT_EQ(ierr, 0);
    auto& s = db.surface_table;
    s.surface_name(1) = "FLOOR";
    s.surface_type(1) = "ANALYTICAL";
    // The normal has length 2 on purpose of no unit scaling here: the expected forces are penalty
    // times true depth, for example 1000 * 0.1 = 100, so they hold only when the driver normalises
    // it.
    s.surface_plane_normal(3, 1) = 2.0;
    s.surface_plane_offset(1) = 0.0;
    s.surface_start(1) = 1;
    s.surface_count(1) = 1;
    s.surface_owner(1) = 1;
    s.surface_target(1) = "PLANE";
    const int n = static_cast<int>(slaves.size());
    kor::database_allocate_contact_pair(n, ierr);
    ASSERT_EQ(ierr, 0);
    for (int p = 1; p <= n; ++p) {
      auto& t = db.contact_pair_table;
      t.contact_pair_slave(p) = slaves[static_cast<std::size_t>(p - 1)];
      t.contact_pair_master(p) = "FLOOR";
      t.contact_pair_penalty(p) = k;
      t.contact_pair_damping(p) = c;
    }
  }
  double fz(int node) const { return db.global_vectors.fcontact(3 * node); }
  void TearDown() override {
    // db and the search statistics outlive the test object, so both are cleared here to keep one
    // test's tables from reaching the next.
    int ierr = 0;
    kor::database_finalize(ierr);
    kor::contact_reset_search_stats();
  }
};

TEST_F(contact_driver, a_plane_pushes_a_penetrating_node_along_its_unit_normal) {
  // N (0, 0, -1), D -3: the plane z = 3 with free side below it.
  ASSERT_NO_FATAL_FAILURE(make_nodes({3.2, 2.9}));
  // The plane equation N . x = D reads -z = -3. The node at 3.2 has gap -3.2 + 3 = -0.2 and
  // penetrates; the one at 2.9 has gap +0.1 and stays free.
  ASSERT_NO_FATAL_FAILURE(make_plane("ALL", -1.0, -3.0, 1000.0, 0.0));
  int ierr = -1;
  kor::contact_apply_plane_forces(ierr);
  ASSERT_EQ(ierr, 0) << last_message();
  EXPECT_NEAR(fz(1), -200.0, 1e-9); // penetration 0.2 times the penalty, towards -z
  EXPECT_EQ(fz(2), 0.0);
  EXPECT_EQ(db.global_vectors.fcontact(1), 0.0);
  EXPECT_NEAR(db.contact_totals.contact_max_penetration, 0.2, 1e-12);
}

TEST_F(contact_driver, approach_damping_adds_only_while_approaching_for_planes_and_pairs) {
  // Penalty 1000, damping 10, penetration 0.5: 520 at approach speed 2, 500 receding.
  for (const bool plane : {true, false}) {
    // The nodes are built anew in both rounds. The second round expects the pair's force alone, so
    // the plane of the first must be gone by then; acting together they would give 1040 at node 1.
    ASSERT_NO_FATAL_FAILURE(make_nodes({-0.5, -0.5}));
    if (plane)
      ASSERT_NO_FATAL_FAILURE(make_plane("", 1.0, 0.0, 1000.0, 10.0));
    else
      ASSERT_NO_FATAL_FAILURE(make_pairs({"all"}, 1000.0, 10.0));
    // Dofs 3 and 6 are the z velocities of nodes 1 and 2. Against the +z normal, -2 is
    // approaching, adding 10 * 2 to 1000 * 0.5, and +2 is receding, which must not lower the 500.
    db.global_vectors.v(3) = -2.0;
    db.global_vectors.v(6) = 2.0;
    int ierr = -1;
    kor::contact_apply_plane_forces(ierr);
    ASSERT_EQ(ierr, 0) << last_message();
    EXPECT_NEAR(fz(1), 520.0, 1e-9) << plane;
    EXPECT_NEAR(fz(2), 500.0, 1e-9) << plane;
  }
}

// Stiffness of a plane and of an analytical pair: coeff n n^T in the
// penetrating node's own block, coeff the penalty plus damping x
// velocity_scale while approaching; nothing for a free node, nothing for a
// receding node without penalty.
TEST_F(contact_driver, stiffness_at_a_penetrating_node_is_coeff_n_n_in_its_own_block) {
  const double n[3] = {0.0, 0.6, 0.8}; // N = (0, 3, 4)
  for (const bool plane : {true, false}) {
    SCOPED_TRACE(plane ? "plane" : "analytical pair");
    // With the unit normal (0, 0.6, 0.8) the gaps are -0.08 and 0.8, so node 1 penetrates and node
    // 2 is free.
    ASSERT_NO_FATAL_FAILURE(make_nodes({-0.1, 1.0}));
    if (plane) {
      ASSERT_NO_FATAL_FAILURE(make_plane("", 4.0, 0.0, 1000.0, 10.0));
      db.contact_plane_table.contact_normal(2, 1) = 3.0;
    } else {
      ASSERT_NO_FATAL_FAILURE(make_pairs({"all"}, 1000.0, 10.0));
      db.surface_table.surface_plane_normal(2, 1) = 3.0;
      db.surface_table.surface_plane_normal(3, 1) = 4.0;
    }
    kor::csr_matrix kmat;
    // Every one of the 36 entries is in the sparsity pattern, so coupling between the nodes or a
    // block for the free node would have a place to show up.
    ASSERT_NO_FATAL_FAILURE(kor_test::csr_from_rows(
        kmat, kor_test::dense_rows(6, std::vector<double>(6, 1.0))));
    const auto expect_block = [&](double velocity_scale, double coeff) {
      // The matrix starts with ones and later holds the previous call's result. Clearing it makes
      // the values read below the contribution of one tangent call.
      for (int k = 1; k <= kmat.nnz; ++k)
        kmat.val(k) = 0.0;
      int ierr = -1;
      kor::contact_apply_plane_tangent(kmat, velocity_scale, ierr);
      ASSERT_EQ(ierr, 0) << last_message();
      for (int i = 1; i <= 6; ++i)
        for (int j = 1; j <= 6; ++j) {
          double value = -1.0;
          int status = -1;
          kor::csr_get_value(kmat, i, j, value, status);
          // For coeff 1020, entry (3, 3) is 1020 * 0.64 = 652.8 and entry (2, 3) is 1020 * 0.48 =
          // 489.6. Row and column 1 vanish because the normal has no x component.
          const double expected = i <= 3 && j <= 3 ? coeff * n[i - 1] * n[j - 1] : 0.0;
          EXPECT_NEAR(value, expected, 1e-12 * 1000.0) << i << " " << j << " " << velocity_scale;
        }
    };
    // The speed decides only whether damping counts; its size does not enter the coefficient,
    // which is 1000 + 10 * 2 = 1020 and not a multiple of 0.8.
    db.global_vectors.v(3) = -1.0; // approaching at vn = -0.8
    expect_block(2.0, 1000.0 + 10.0 * 2.0);
    expect_block(0.0, 1000.0); // a static tangent: the plain penalty
    db.global_vectors.v(3) = 1.0;
    if (plane)
      db.contact_plane_table.contact_penalty(1) = 0.0;
    else
      db.contact_pair_table.contact_pair_penalty(1) = 0.0;
    expect_block(2.0, 0.0);
    EXPECT_EQ(db.contact_totals.contact_active_count, 0); // a tangent records nothing
  }
}

TEST_F(contact_driver, targets_resolve_node_ids_and_refuse_unknown_names) {
  ASSERT_NO_FATAL_FAILURE(make_nodes({-0.1, -0.2}));
  // The slave name is an external node id with a leading blank. It resolves to id 12, the second
  // node, so only that node is pushed, with 1000 * 0.2.
  ASSERT_NO_FATAL_FAILURE(make_pairs({" 12"}, 1000.0, 0.0));
  int ierr = -1;
  kor::contact_apply_plane_forces(ierr);
  ASSERT_EQ(ierr, 0) << last_message();
  EXPECT_EQ(fz(1), 0.0);
  EXPECT_NEAR(fz(2), 200.0, 1e-9);
  EXPECT_NEAR(kor::control.convergence_contact_gap_norm, 0.2, 1e-12); // deepest pair penetration

  // Matching is not fully case-blind: "all" selects every node for a pair elsewhere in these
  // tests, while the mixed-case "All" is looked up as a surface name and refused.
  db.contact_pair_table.contact_pair_slave(1) = "All";
  kor::contact_apply_plane_forces(ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(last_message(), "surface node query references unknown surface");

  ASSERT_NO_FATAL_FAILURE(make_nodes({-0.1}));
  // A plane takes "ALL" or an empty target as all nodes, but "All" is searched among the node
  // sets, hence a different message from the pair's.
  ASSERT_NO_FATAL_FAILURE(make_plane("All", 1.0, 0.0, 1000.0, 0.0));
  kor::contact_apply_plane_forces(ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(last_message(), "contact plane references unknown node set");
}

TEST_F(contact_driver, a_failing_third_pair_keeps_the_first_two_and_skips_the_finalisation) {
  ASSERT_NO_FATAL_FAILURE(make_nodes({-0.1, -0.3}));
  // The external ids are 11 and 12, so "99" matches no node. Pairs are handled in order, which is
  // why the forces of the first two are already in fcontact when the third fails.
  ASSERT_NO_FATAL_FAILURE(make_pairs({"11", "12", "99"}, 1000.0, 0.0));
  // A depth is never negative, so -7 still being there afterwards shows that the gap norm was not
  // written.
  kor::control.convergence_contact_gap_norm = -7.0;
  int ierr = -1;
  kor::contact_apply_plane_forces(ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(last_message(), "analytical contact slave node is unknown");
  EXPECT_NEAR(fz(1), 100.0, 1e-9);
  EXPECT_NEAR(fz(2), 300.0, 1e-9);
  EXPECT_EQ(db.contact_pair_state.contact_pair_status(1), 0); // not finalised
  EXPECT_EQ(kor::control.convergence_contact_gap_norm, -7.0);
}

// An analytical plane has no friction law: a friction coefficient on such a
// pair is reported once and the node force stays along the normal, however
// the node slides.
TEST_F(contact_driver, friction_on_an_analytical_pair_is_ignored_with_one_warning) {
  ASSERT_NO_FATAL_FAILURE(make_nodes({-0.1, -0.3}));
  ASSERT_NO_FATAL_FAILURE(make_pairs({"11", "12"}, 1000.0, 0.0));
  db.contact_pair_table.contact_pair_friction(1) = 0.3;
  db.global_vectors.v(1) = 5.0; // node 11 slides along x
  ::testing::internal::CaptureStdout();
  // Two assemblies run inside one capture, so the exact text comparison also proves that the
  // second call prints nothing.
  int first = -1, second = -1;
  kor::contact_apply_plane_forces(first);
  kor::contact_apply_plane_forces(second);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(first, 0);
  ASSERT_EQ(second, 0) << last_message();
  EXPECT_EQ(out, "[WARNING] contact pair 1: friction is ignored on an analytical rigid plane\n");
  EXPECT_EQ(db.global_vectors.fcontact(1), 0.0);
  // Still 100 after two calls: each assembly starts from a zero force vector instead of adding to
  // the last one.
  EXPECT_NEAR(fz(1), 100.0, 1e-9);
  EXPECT_NEAR(fz(2), 300.0, 1e-9);
  EXPECT_EQ(db.contact_pair_state.contact_pair_tangent_force(1, 1), 0.0);
}

TEST_F(contact_driver, gap_norm_is_the_deepest_pair_and_a_refused_assembly_keeps_the_last_one) {
  ASSERT_NO_FATAL_FAILURE(make_nodes({-0.1, -0.3}));
  ASSERT_NO_FATAL_FAILURE(make_pairs({"11", "12"}, 1000.0, 0.0));
  int ierr = -1;
  kor::contact_apply_plane_forces(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_NEAR(kor::control.convergence_contact_gap_norm, 0.3, 1e-12);
  const auto& ps = db.contact_pair_state;
  EXPECT_EQ(ps.contact_pair_status(2), kor::contact_pair_activated);
  // This has to be a copy, since it is compared with the live totals after the refused call. ps
  // above is a reference and shows the current state.
  const kor::contact_totals totals = db.contact_totals;
  EXPECT_EQ(totals.contact_active_count, 2);
  // The two node forces add up as 100 + 300; a root of squares would give about 316.
  EXPECT_NEAR(totals.contact_force_norm, 400.0, 1e-9);
  double search = 0.0, force_time = 0.0, tangent = 0.0;
  kor::contact_get_perf_stats(search, force_time, tangent);

  // Without fcontact nothing of that assembly is reset or replaced.
  db.global_vectors.fcontact = kor::array1<double>();
  // The value 9 would become the combined norm if the refused call still refreshed it.
  kor::control.convergence_rel_resid_norm = 9.0;
  kor::contact_apply_plane_forces(ierr);
  EXPECT_EQ(ierr, kor::kor_err_internal);
  EXPECT_EQ(db.contact_totals.contact_active_count, 2);
  EXPECT_EQ(db.contact_totals.contact_force_norm, totals.contact_force_norm);
  EXPECT_EQ(ps.contact_pair_active(1), 1);
  EXPECT_EQ(ps.contact_pair_status(2), kor::contact_pair_activated);
  EXPECT_EQ(ps.contact_pair_gap_residual(2), 0.3);
  EXPECT_NEAR(kor::control.convergence_contact_gap_norm, 0.3, 1e-12);
  EXPECT_NE(kor::control.convergence_combined_norm, 9.0);
  double after = -1.0;
  kor::contact_get_perf_stats(search, after, tangent);
  // Exact equality holds because the refused call adds no time to the force counter.
  EXPECT_EQ(after, force_time);
}

TEST_F(contact_driver, without_contact_the_force_is_zero_and_without_fcontact_it_fails) {
  ASSERT_NO_FATAL_FAILURE(make_nodes({0.0}));
  int ierr = -1;
  // The combined norm is the larger of the relative residual and the correction.
  for (const auto& [residual, correction] : {std::pair{0.25, 0.5}, std::pair{0.75, 0.5}}) {
    // Stale values are planted in the force vector and the gap norm, so the zeros checked below
    // must have been written by the call itself, even with no contact defined.
    db.global_vectors.fcontact(3) = 5.0;
    kor::control.convergence_contact_gap_norm = 3.0;
    kor::control.convergence_rel_resid_norm = residual;
    kor::control.convergence_correction_norm = correction;
    kor::contact_apply_plane_forces(ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(db.global_vectors.fcontact(3), 0.0);
    EXPECT_EQ(kor::control.convergence_contact_gap_norm, 0.0);
    EXPECT_EQ(kor::control.convergence_combined_norm, std::max(residual, correction));
  }

  // An empty array stands for a vector that was not allocated. The call fails even though there is
  // no plane or pair to assemble.
  db.global_vectors.fcontact = kor::array1<double>();
  kor::contact_apply_plane_forces(ierr);
  EXPECT_EQ(ierr, kor::kor_err_internal);
  EXPECT_EQ(last_message(), "contact force vector is not allocated");
}

} // namespace
