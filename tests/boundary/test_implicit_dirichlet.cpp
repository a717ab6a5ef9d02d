// Dirichlet mask of the implicit systems, its elimination from K x = b and
// the zeroing of prescribed residual entries.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "boundary/boundary_model.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "support/csr_fixture.hpp"

namespace {

using namespace kor_test;
using kor::array1;

// four_node_model: C3D4 on nodes 17..20 (internal 1..4, equations 1..12 in
// node order), sets SETA = {17, 19}, BAD = {17, 18, 99}, EMPTY; amplitude 1
// is 0 at t = 0 and 0.4 at t = 1.

struct mask {
  array1<std::uint8_t> fixed;
  array1<double> values;
  explicit mask(int n)
      : fixed(static_cast<std::size_t>(n), 0), values(static_cast<std::size_t>(n)) {}
};

// Fixed equations of a mask, ascending.
std::vector<int> fixed_equations(const mask& m) {
  std::vector<int> out;
  for (int e = 1; e <= static_cast<int>(m.fixed.size()); ++e)
    if (m.fixed(e)) out.push_back(e);
  return out;
}

class implicit_dirichlet : public boundary_fixture {};

TEST_F(implicit_dirichlet, mask_marks_node_and_set_targets_and_later_item_wins) {
  build(four_node_model(5));
  set_bc(1, "18", 1, 2, 2.0, 1);   // node 18, x and y, with the amplitude
  set_bc(2, "SETA", 3, 3, 5.0, 0); // nodes 17 and 19, z
  set_bc(3, "17", 3, 3, 7.0, 0);   // later item on node 17 z wins
  set_bc(4, "19", 4, 6, 9.0, 0);   // rotations of a solid node: no equation
  set_bc(5, "20", 3, 2, 9.0, 0);   // empty component range
  kor::control.load_factor = 0.5;
  mask m(kor::db.ndof);
  int ierr = 0;
  kor::collect_dirichlet_constraints(m.fixed, m.values, 1.0, false, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  EXPECT_EQ(fixed_equations(m), (std::vector<int>{eq(3, 1), eq(1, 2), eq(2, 2), eq(3, 3)}));
  EXPECT_DOUBLE_EQ(m.values(eq(1, 2)), 2.0 * 0.4 * 0.5);
  EXPECT_DOUBLE_EQ(m.values(eq(2, 2)), 2.0 * 0.4 * 0.5);
  EXPECT_DOUBLE_EQ(m.values(eq(3, 1)), 7.0 * 0.5);
  EXPECT_DOUBLE_EQ(m.values(eq(3, 3)), 5.0 * 0.5);

  // force_zero: the same fixed set, every value 0.
  mask z(kor::db.ndof);
  kor::collect_dirichlet_constraints(z.fixed, z.values, 1.0, true, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(fixed_equations(z), fixed_equations(m));
  for (int e = 1; e <= kor::db.ndof; ++e)
    EXPECT_EQ(z.values(e), 0.0);
}

// The explicit and implicit passes share an item's kept target resolution;
// each pass still follows a set renamed since, with its own messages.
TEST_F(implicit_dirichlet, kept_target_of_an_item_follows_a_renamed_set_in_every_pass) {
  build(four_node_model(1));
  set_bc(1, "SETA", 1, 1, 1.0, 0);
  int ierr = 0;
  kor::boundary_apply_dirichlet(0.0, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  auto& names = kor::db.set_table.nset_name;
  names(1) = "OLD";
  names(3) = "SETA"; // the empty set
  mask m(kor::db.ndof);
  kor::collect_dirichlet_constraints(m.fixed, m.values, 0.0, false, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  EXPECT_TRUE(fixed_equations(m).empty());
  names(1) = "SETA";
  names(3) = "EMPTY";
  kor::collect_dirichlet_constraints(m.fixed, m.values, 0.0, false, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  EXPECT_EQ(fixed_equations(m), (std::vector<int>{eq(1, 1), eq(1, 3)}));
  names(1) = "OLD";
  kor::collect_dirichlet_constraints(m.fixed, m.values, 0.0, false, ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(last_error_message(), "implicit boundary references unknown node set");
}

TEST_F(implicit_dirichlet, value_follows_amplitude_and_load_factor_except_under_arc_disp) {
  struct row {
    int method;
    int amp;
    double time;
    double expected; // value 2, load factor 0.5; A(1) = 0.4, A(0) = 0
  };
  const row rows[] = {{kor::nlc_arc_disp, 1, 1.0, 2 * 0.4},
                      {kor::nlc_arc_disp, 0, 1.0, 2 * 0.5},
                      {kor::nlc_two_stage, 1, 1.0, 2 * 0.4 * 0.5},
                      {kor::nlc_two_stage, 0, 1.0, 2 * 0.5},
                      {kor::nlc_two_stage, 1, 0.0, 0.0}}; // amplitude 0: still fixed
  for (const auto& r : rows) {
    build(four_node_model(1));
    set_bc(1, "18", 2, 2, 2.0, r.amp);
    kor::control.load_factor = 0.5;
    kor::control.nonlinear_continuation_method = r.method;
    mask m(kor::db.ndof);
    int ierr = 0;
    kor::collect_dirichlet_constraints(m.fixed, m.values, r.time, false, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(fixed_equations(m), std::vector<int>{eq(2, 2)});
    EXPECT_DOUBLE_EQ(m.values(eq(2, 2)), r.expected) << r.method << " " << r.amp;
    EXPECT_DOUBLE_EQ(kor::implicit_dirichlet_scale(r.amp, r.time), r.expected / 2.0);
  }
}

TEST_F(implicit_dirichlet, bad_targets_components_and_sizes_fail_with_their_message) {
  struct row {
    const char* target;
    int d1, d2;
    int size_change; // mask length minus ndof
    int code;
    const char* message;
    std::vector<int> marked; // equations marked before the failure
  };
  const row rows[] = {
      {"99", 1, 1, 0, kor::kor_err_input, "implicit boundary references unknown node", {}},
      {"17A", 1, 1, 0, kor::kor_err_input, "implicit boundary references unknown node set", {}},
      {"seta", 1, 1, 0, kor::kor_err_input, "implicit boundary references unknown node set", {}},
      {"BAD",
       1,
       1,
       0,
       kor::kor_err_input,
       "implicit boundary node set contains unknown node",
       {1, 4}},
      {"17", 0, 1, 0, kor::kor_err_input, "implicit boundary dof is outside 1..6", {}},
      {"17", 6, 2147483647, 0, kor::kor_err_input, "implicit boundary dof is outside 1..6", {}},
      // The component is checked before the target is resolved.
      {"EMPTY", -3, 1, 0, kor::kor_err_input, "implicit boundary dof is outside 1..6", {}},
      {"17", 1, 1, -1, kor::kor_err_solver, "Dirichlet mask workspace size mismatch", {}},
      {"17", 1, 1, 1, kor::kor_err_solver, "Dirichlet mask workspace size mismatch", {}},
  };
  for (const auto& r : rows) {
    build(four_node_model(1));
    set_bc(1, r.target, r.d1, r.d2, 1.0, 0);
    mask m(kor::db.ndof + r.size_change);
    int ierr = 0;
    kor::collect_dirichlet_constraints(m.fixed, m.values, 0.0, false, ierr);
    EXPECT_EQ(ierr, r.code) << r.target;
    EXPECT_EQ(last_error_code(), r.code);
    EXPECT_EQ(last_error_message(), r.message) << r.target;
    EXPECT_EQ(fixed_equations(m), r.marked) << r.target;
  }

  // An equation beyond the caller's arrays.
  build(four_node_model(0));
  mask m(3);
  int ierr = 0;
  kor::mark_bc_node(m.fixed, m.values, 2, 1, 1.0, ierr);
  EXPECT_EQ(ierr, kor::kor_err_internal);
  EXPECT_EQ(last_error_message(), "Dirichlet dof is outside mask workspace");
}

// A chain of twelve unit springs between consecutive equations, grounded by
// a unit spring at each end: K = tridiag(-1, 2, -1), b = 0.
void spring_chain(kor::csr_matrix& k, int n) {
  dense_rows rows(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
  for (int i = 0; i < n; ++i) {
    rows[i][i] = 2.0;
    if (i > 0) rows[i][i - 1] = -1.0;
    if (i + 1 < n) rows[i][i + 1] = -1.0;
  }
  csr_from_rows(k, rows);
}

TEST_F(implicit_dirichlet, elimination_keeps_the_solution_of_a_prescribed_spring_chain) {
  // x_1 = 0 and x_12 = d prescribed: the chain between them stretches
  // evenly, x_i = d (i - 1) / 11, which the eliminated system must satisfy.
  build(four_node_model(2));
  const double d = 0.3;
  set_bc(1, "17", 1, 1, 0.0, 0);
  set_bc(2, "20", 3, 3, d, 0);
  const int n = kor::db.ndof;
  ASSERT_EQ(n, 12);
  kor::csr_matrix k;
  spring_chain(k, n);
  array1<double> b(static_cast<std::size_t>(n), 0.0);
  b(1) = 5.0; // a fixed row's right-hand side is replaced
  int ierr = 0;
  kor::apply_implicit_dirichlet(k, b, 0.0, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();

  array1<double> x(static_cast<std::size_t>(n)), kx(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i)
    x(i) = d * (i - 1) / (n - 1);
  kor::csr_matvec(k, x, kx, ierr);
  ASSERT_EQ(ierr, 0);
  for (int i = 1; i <= n; ++i)
    EXPECT_NEAR(kx(i), b(i), 1e-15) << i;
  // Only the free neighbour of the prescribed end carries its lifted value.
  EXPECT_EQ(b(1), 0.0);
  EXPECT_EQ(b(n - 1), d);
  EXPECT_EQ(b(n), d);
  // Rows and columns of fixed equations are cleared: the matrix stays
  // symmetric with unit diagonals there.
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double kij = 0.0, kji = 0.0;
      kor::csr_get_value(k, i, j, kij, ierr);
      kor::csr_get_value(k, j, i, kji, ierr);
      EXPECT_EQ(kij, kji);
      if ((i == 1 || i == n) && j != i) {
        EXPECT_EQ(kij, 0.0);
      }
    }
  double diag = 0.0;
  kor::csr_get_value(k, n, n, diag, ierr);
  EXPECT_EQ(diag, 1.0);
  kor::csr_free(k, ierr);
}

TEST_F(implicit_dirichlet, zero_elimination_fixes_the_same_equations_with_zero_values) {
  build(four_node_model(2));
  set_bc(1, "SETA", 2, 2, 4.0, 0);
  set_bc(2, "20", 1, 1, 3.0, 0);
  const int n = kor::db.ndof;
  kor::csr_matrix kz, kv;
  spring_chain(kz, n);
  spring_chain(kv, n);
  array1<double> bz(static_cast<std::size_t>(n)), bv(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i)
    bz(i) = bv(i) = 0.1 * i;
  int ierr = 0;
  kor::apply_implicit_dirichlet_zero(kz, bz, ierr);
  ASSERT_EQ(ierr, 0);
  kor::apply_implicit_dirichlet(kv, bv, 0.0, ierr);
  ASSERT_EQ(ierr, 0);
  const std::vector<int> fixed{eq(2, 1), eq(2, 3), eq(1, 4)};
  for (int i = 1; i <= n; ++i) {
    const bool is_fixed = std::find(fixed.begin(), fixed.end(), i) != fixed.end();
    EXPECT_EQ(bz(i), is_fixed ? 0.0 : 0.1 * i) << i;
    if (is_fixed) {
      EXPECT_NE(bv(i), 0.0);
    }
  }
  // Same matrix: the fixed set does not depend on the values.
  for (int p = 1; p <= kz.nnz; ++p)
    EXPECT_EQ(kz.val(p), kv.val(p));
  kor::csr_free(kz, ierr);
  kor::csr_free(kv, ierr);
}

TEST_F(implicit_dirichlet, failed_elimination_leaves_matrix_and_rhs_untouched) {
  struct row {
    const char* target;
    bool diagonal_stored;
    int code;
    const char* message;
  };
  const row rows[] = {
      {"", true, 0, ""}, // no item: checks only
      {"NOSET", true, kor::kor_err_input, "implicit boundary references unknown node set"},
      {"18", false, kor::kor_err_solver, "Dirichlet DOF has no diagonal entry in CSR pattern"}};
  for (const auto& r : rows) {
    const bool has_item = std::string(r.target) != "";
    build(four_node_model(has_item ? 1 : 0));
    if (has_item) set_bc(1, r.target, 1, 1, 1.0, 0);
    const int n = kor::db.ndof;
    dense_rows rows_k(static_cast<std::size_t>(n),
                      std::vector<double>(static_cast<std::size_t>(n)));
    for (int i = 0; i < n; ++i) {
      rows_k[i][(i + 1) % n] = 1.0 + i;
      rows_k[(i + 1) % n][i] = 1.0 + i;
      if (r.diagonal_stored) rows_k[i][i] = 4.0;
    }
    kor::csr_matrix k;
    csr_from_rows(k, rows_k);
    const std::vector<double> before = k.val.vec();
    array1<double> b(static_cast<std::size_t>(n), 2.0);
    int ierr = 0;
    kor::apply_implicit_dirichlet(k, b, 0.0, ierr);
    EXPECT_EQ(ierr, r.code);
    if (has_item) {
      EXPECT_EQ(last_error_message(), r.message);
    }
    EXPECT_EQ(k.val.vec(), before) << r.target;
    for (int i = 1; i <= n; ++i)
      EXPECT_EQ(b(i), 2.0);
    kor::csr_free(k, ierr);
  }
}

TEST_F(implicit_dirichlet, residual_entries_are_zeroed_at_the_named_nodes) {
  struct row {
    const char* target;
    int dof;
    std::vector<int> zeroed;
    const char* message;
  };
  const row rows[] = {
      {"SETA", 2, {2, 8}, ""},
      {"18", 4, {}, ""}, // no rotation equation
      {"BAD", 3, {3, 6}, "nonlinear boundary node set contains unknown node"},
      {"99", 1, {}, "nonlinear boundary references unknown node"},
      {"NOSET", 1, {}, "nonlinear boundary references unknown node set"},
      {"17", 7, {}, "nonlinear boundary dof is outside 1..6"},
  };
  for (const auto& r : rows) {
    build(four_node_model(0));
    const int n = kor::db.ndof;
    array1<double> res(static_cast<std::size_t>(n), 1.0);
    int ierr = 0;
    kor::zero_residual_target(res, r.target, r.dof, ierr);
    const bool fails = std::string(r.message) != "";
    EXPECT_EQ(ierr, fails ? kor::kor_err_input : 0) << r.target;
    if (fails) {
      EXPECT_EQ(last_error_message(), r.message);
    }
    for (int e = 1; e <= n; ++e) {
      const bool zeroed = std::find(r.zeroed.begin(), r.zeroed.end(), e) != r.zeroed.end();
      EXPECT_EQ(res(e), zeroed ? 0.0 : 1.0) << r.target << " " << e;
    }
  }
}

} // namespace
