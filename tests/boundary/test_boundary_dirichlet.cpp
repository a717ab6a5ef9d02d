// Prescribed displacements: scale by amplitude and load factor, targets by id
// and by set, and the equations they reach.
#include <algorithm>
#include <array>
#include <cstdint>

#include "boundary_model.hpp"
#include "boundary/kor_implicit_constraints.hpp"

namespace {

using namespace kor_test;

class boundary_dirichlet : public boundary_fixture {};

TEST_F(boundary_dirichlet,
       value_scales_with_amplitude_and_load_factor_except_amplitude_under_arc_disp) {
  struct row {
    int method;
    int amp;
    double expected; // value 2, load factor 0.5, A(1) = 0.4
  };
  const row rows[] = {{kor::nlc_arc_disp, 1, 2 * 0.4},
                      {kor::nlc_arc_disp, 0, 2 * 0.5},
                      {kor::nlc_two_stage, 1, 2 * 0.4 * 0.5},
                      {kor::nlc_two_stage, 0, 2 * 0.5}};
  for (const auto& r : rows) {
    build(four_node_model(1));
    set_bc(1, "18", 2, 2, 2.0, r.amp);
    kor::control.load_factor = 0.5;
    kor::control.nonlinear_continuation_method = r.method;
    auto& gv = kor::db.global_vectors;
    gv.v.fill(3.0);
    gv.a.fill(3.0);
    gv.vhalf.fill(3.0);
    int ierr = 0;
    kor::boundary_apply_dirichlet(1.0, ierr);
    ASSERT_EQ(ierr, 0);
    for (int n = 1; n <= 4; ++n)
      for (int c = 1; c <= 3; ++c) {
        const int e = eq(c, n);
        const bool prescribed = n == 2 && c == 2;
        EXPECT_DOUBLE_EQ(gv.u(e), prescribed ? r.expected : 0.0) << r.method << " " << r.amp;
        // The rates are the time integrator's.
        EXPECT_EQ(gv.v(e), 3.0);
        EXPECT_EQ(gv.a(e), 3.0);
        EXPECT_EQ(gv.vhalf(e), 3.0);
      }
  }
}

TEST_F(boundary_dirichlet, target_text_names_node_id_or_set) {
  struct row {
    const char* target;
    std::vector<int> nodes; // internal nodes written
    const char* error;      // "" for success
  };
  const row rows[] = {
      {"   17", {1}, ""},
      {"17,SETA", {1}, ""},
      {"19/x", {3}, ""},
      {"SETA", {1, 3}, ""},
      {"17A", {}, "BOUNDARY references unknown node set"},
      {"17.0", {}, "BOUNDARY references unknown node set"},
      {"", {}, "BOUNDARY references unknown node set"},
      {"seta", {}, "BOUNDARY references unknown node set"},
      {"99", {}, "BOUNDARY references unknown node"},
      {"BAD", {1, 2}, "BOUNDARY node set contains unknown node"},
  };
  for (const auto& r : rows) {
    build(four_node_model(1));
    set_bc(1, r.target, 1, 1, 0.25, 0);
    int ierr = 0;
    kor::boundary_apply_dirichlet(0.0, ierr);
    const bool fails = std::string(r.error) != "";
    EXPECT_EQ(ierr, fails ? kor::kor_err_input : 0) << r.target;
    if (fails) {
      EXPECT_EQ(last_error_message(), r.error) << r.target;
    }
    for (int n = 1; n <= 4; ++n) {
      const bool written = std::find(r.nodes.begin(), r.nodes.end(), n) != r.nodes.end();
      EXPECT_EQ(kor::db.global_vectors.u(eq(1, n)), written ? 0.25 : 0.0) << r.target << n;
    }
  }
}

TEST_F(boundary_dirichlet, component_ranges_and_item_order) {
  build(four_node_model(4));
  set_bc(1, "17", 1, 3, 1.0, 0);   // all translations
  set_bc(2, "17", 4, 6, 9.0, 0);   // rotations of a solid node: nothing
  set_bc(3, "SETA", 3, 2, 9.0, 0); // empty range
  set_bc(4, "17", 3, 3, 5.0, 0);   // later item on the same equation wins
  int ierr = 0;
  kor::boundary_apply_dirichlet(0.0, ierr);
  ASSERT_EQ(ierr, 0);
  const auto& u = kor::db.global_vectors.u;
  EXPECT_EQ(u(eq(1, 1)), 1.0);
  EXPECT_EQ(u(eq(2, 1)), 1.0);
  EXPECT_EQ(u(eq(3, 1)), 5.0);
  EXPECT_EQ(u(eq(1, 3)), 0.0);

  kor::db.boundary_table.bc_dof_start(1) = 0;
  kor::boundary_apply_dirichlet(0.0, ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(last_error_message(), "boundary dof is outside 1..6");

  // A set without members reports nothing, whatever the range.
  set_bc(1, "EMPTY", -5, 2147483647, 1.0, 0);
  kor::boundary_apply_dirichlet(0.0, ierr);
  EXPECT_EQ(ierr, 0);

  // The target message wins over an invalid component.
  kor::db.boundary_table.bc_target(1) = "NOSET";
  kor::boundary_apply_dirichlet(0.0, ierr);
  EXPECT_EQ(last_error_message(), "BOUNDARY references unknown node set");
}

// The value follows time and leaves the rates alone; the motion over a step
// is the change of the value over it (the amplitude rises 0.4 a unit of time
// up to 2, then holds).
TEST_F(boundary_dirichlet, value_follows_time_and_the_rate_its_change_over_a_step) {
  build(four_node_model(1));
  set_bc(1, "20", 3, 3, 1.0, 1);
  auto& gv = kor::db.global_vectors;
  for (double t : {0.5, 1.0, 3.0}) {
    gv.v.fill(1.0);
    gv.vhalf.fill(1.0);
    int ierr = 0;
    kor::boundary_apply_dirichlet(t, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_DOUBLE_EQ(gv.u(eq(3, 4)), t < 2.0 ? 0.4 * t : 0.8);
    EXPECT_EQ(gv.v(eq(3, 4)), 1.0);
    EXPECT_EQ(gv.vhalf(eq(3, 4)), 1.0);
  }
  const auto n = static_cast<std::size_t>(kor::db.ndof);
  kor::array1<std::uint8_t> fixed(n, 0);
  kor::array1<double> rate(n, 7.0), work(n, 0.0);
  for (const auto& [t0, t1, expected] :
       {std::array{0.5, 1.0, 0.4}, std::array{1.5, 2.5, 0.2}, std::array{2.5, 3.0, 0.0}}) {
    int ierr = 0;
    kor::collect_dirichlet_rates(fixed, rate, work, t0, t1, ierr);
    ASSERT_EQ(ierr, 0);
    for (int e = 1; e <= kor::db.ndof; ++e) {
      EXPECT_EQ(fixed(e), e == eq(3, 4) ? 1 : 0);
      if (e == eq(3, 4))
        EXPECT_NEAR(rate(e), expected, 1e-12) << t0;
      else
        EXPECT_EQ(rate(e), 7.0);
    }
  }
}

// A set target keeps its members' rows from pass to pass; when the node table
// changes under it (ids renumbered, a member gone), the next pass follows the
// table, not the kept rows.
TEST_F(boundary_dirichlet, set_members_follow_a_changed_node_table) {
  build(four_node_model(1));
  set_bc(1, "SETA", 1, 1, 0.25, 0); // nodes 17 and 19: rows 1 and 3
  auto& u = kor::db.global_vectors.u;
  int ierr = 0;
  kor::boundary_apply_dirichlet(0.0, ierr);
  ASSERT_EQ(ierr, 0);
  // Ids 19 and 20 trade rows: 19 is now row 4.
  auto& ids = kor::db.node_table.node_id_ext;
  std::swap(ids(3), ids(4));
  kor::database_index_nodes();
  u.fill(0.0);
  kor::boundary_apply_dirichlet(0.0, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(u(eq(1, 1)), 0.25);
  EXPECT_EQ(u(eq(1, 3)), 0.0);
  EXPECT_EQ(u(eq(1, 4)), 0.25);
  // A member that left the table is an unknown node again.
  ids(4) = 99;
  kor::database_index_nodes();
  kor::boundary_apply_dirichlet(0.0, ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(last_error_message(), "BOUNDARY node set contains unknown node");
}

} // namespace
