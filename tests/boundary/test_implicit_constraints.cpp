// Constraint-equation and spring terms of the implicit systems, and the
// nonlinear external tangent that collects them.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "boundary/boundary_model.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "analysis/kor_solver_implicit_support.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "support/csr_fixture.hpp"

namespace {

using namespace kor_test;
using kor::array1;
using kor::csr_matrix;

// four_node_model: C3D4 on nodes 17..20 (internal 1..4, equations 3 (n-1) + c),
// sets SETA = {17, 19}, BAD = {17, 18, 99}, EMPTY; amplitude 1 is 0 at t = 0
// and 0.4 at t = 1.

struct spring {
  std::string target;
  int dof;
  double k, c, reference;
  int amp;
};

void set_springs(const std::vector<spring>& items) {
  int ierr = 0;
  kor::database_allocate_robin(static_cast<int>(items.size()), ierr);
  ASSERT_EQ(ierr, 0);
  auto& rt = kor::db.robin_table;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const int r = static_cast<int>(i) + 1;
    rt.robin_target(r) = items[i].target;
    rt.robin_dof(r) = items[i].dof;
    rt.robin_stiffness(r) = items[i].k;
    rt.robin_damping(r) = items[i].c;
    rt.robin_reference(r) = items[i].reference;
    rt.robin_amp(r) = items[i].amp;
  }
}

// The model's matrix pattern with zero values, and a zero right-hand side.
struct system {
  csr_matrix k;
  array1<double> b;
  system() {
    int ierr = 0;
    kor::assembly_build_csr_pattern(k, ierr);
    EXPECT_EQ(ierr, 0) << last_error_message();
    b.allocate(static_cast<std::size_t>(kor::db.ndof), 0.0);
  }
  ~system() {
    int ierr = 0;
    kor::csr_free(k, ierr);
  }
  double at(int i, int j) const {
    double v = 0.0;
    int ierr = 0;
    kor::csr_get_value(k, i, j, v, ierr);
    return v;
  }
  // K x - b
  array1<double> residual(const array1<double>& x) const {
    array1<double> kx(x.size());
    int ierr = 0;
    kor::csr_matvec(k, x, kx, ierr);
    for (int i = 1; i <= static_cast<int>(x.size()); ++i)
      kx(i) -= b(i);
    return kx;
  }
  bool all_zero() const {
    for (int p = 1; p <= k.nnz; ++p)
      if (k.val(p) != 0.0) return false;
    for (int i = 1; i <= static_cast<int>(b.size()); ++i)
      if (b(i) != 0.0) return false;
    return true;
  }
};

// A displacement (and velocity) field with distinct entries.
void set_motion(double vscale) {
  auto& gv = kor::db.global_vectors;
  for (int i = 1; i <= kor::db.ndof; ++i) {
    gv.u(i) = 0.01 * i - 0.03 * (i % 3);
    gv.v(i) = vscale * gv.u(i);
  }
}

// fext of the explicit spring and constraint passes alone, at the current u, v.
array1<double> explicit_force(double time) {
  auto& fext = kor::db.global_vectors.fext;
  fext.fill(0.0);
  int ierr = 0;
  kor::boundary_apply_robin_forces(time, ierr);
  EXPECT_EQ(ierr, 0) << last_error_message();
  kor::boundary_apply_mpc_forces(ierr);
  EXPECT_EQ(ierr, 0) << last_error_message();
  return fext;
}

class implicit_constraints : public boundary_fixture {};

TEST_F(implicit_constraints, linear_terms_are_minus_the_derivative_of_the_explicit_forces) {
  // K u - b = -f(u) for any u (v = 0): springs on a node and on a set, and a
  // constraint of three terms, one on a rotation the solid node lacks and
  // two on one equation (their coefficients add).
  build(four_node_model(0));
  set_springs({{"18", 1, 100.0, 4.0, 0.01, 1}, {"SETA", 3, 20.0, 0.0, -0.2, 0}});
  set_mpc({{{0.05, 300.0}, {{17, 1, 1.0}, {18, 4, 2.0}, {19, 2, -0.5}, {19, 2, -1.5}}}});
  kor::control.load_factor = 0.5; // enters neither
  set_motion(0.0);
  const array1<double> f = explicit_force(1.0);
  system s;
  int ierr = 0;
  kor::apply_implicit_robin(s.k, s.b, 1.0, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  kor::apply_implicit_mpc(s.k, s.b, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  const array1<double> r = s.residual(kor::db.global_vectors.u);
  for (int i = 1; i <= kor::db.ndof; ++i)
    EXPECT_NEAR(r(i), -f(i), 1e-12) << i;
  // Spring on node 18 x with A(1) = 0.4: s k = 40 and s k u_ref = 0.4.
  EXPECT_DOUBLE_EQ(s.at(eq(1, 2), eq(1, 2)), 40.0);
  EXPECT_DOUBLE_EQ(s.b(eq(1, 2)), 0.4);
  // Constraint u_17x - 2 u_19y = 0.05, p = 300.
  EXPECT_DOUBLE_EQ(s.at(eq(1, 1), eq(2, 3)), -600.0);
  EXPECT_DOUBLE_EQ(s.at(eq(2, 3), eq(2, 3)), 1200.0);
  EXPECT_DOUBLE_EQ(s.b(eq(2, 3)), -2.0 * 0.05 * 300.0);
}

TEST_F(implicit_constraints, tangent_terms_are_minus_the_derivative_of_spring_and_dashpot_forces) {
  // With v following u at rate vscale, f(u + h e_g) - f(u) = -K_t h e_g.
  const double vscale = 3.0, h = 1e-3;
  build(four_node_model(0));
  set_springs({{"18", 1, 100.0, 4.0, 0.01, 1}, {"SETA", 3, 0.0, 2.0, 0.0, 0}});
  set_mpc({{{0.05, 300.0}, {{17, 1, 1.0}, {19, 2, -2.0}}}});
  set_motion(vscale);
  const array1<double> f0 = explicit_force(1.0);
  system s;
  int ierr = 0;
  kor::apply_nl_external_tangent(s.k, 1.0, vscale, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  auto& gv = kor::db.global_vectors;
  for (int g = 1; g <= kor::db.ndof; ++g) {
    gv.u(g) += h;
    gv.v(g) += vscale * h;
    const array1<double> f1 = explicit_force(1.0);
    gv.u(g) -= h;
    gv.v(g) -= vscale * h;
    for (int i = 1; i <= kor::db.ndof; ++i)
      EXPECT_NEAR((f1(i) - f0(i)) / h, -s.at(i, g), 1e-9) << i << " " << g;
  }
  // A spring of stiffness 0 still has its dashpot in the tangent: s c v.
  EXPECT_DOUBLE_EQ(s.at(eq(3, 3), eq(3, 3)), 2.0 * vscale);

  // velocity_scale 0: the tangent equals the linear spring entries; the
  // zero-stiffness spring then adds nothing, and neither form has a rhs.
  system t, lin;
  kor::apply_nl_robin_tangent(t.k, 1.0, 0.0, ierr);
  ASSERT_EQ(ierr, 0);
  kor::apply_implicit_robin(lin.k, lin.b, 1.0, ierr);
  ASSERT_EQ(ierr, 0);
  for (int p = 1; p <= t.k.nnz; ++p)
    EXPECT_EQ(t.k.val(p), lin.k.val(p));
  EXPECT_EQ(t.at(eq(3, 3), eq(3, 3)), 0.0);

  // An amplitude that is 0 at the time adds nothing.
  system z;
  kor::apply_nl_robin_tangent(z.k, 0.0, vscale, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(z.at(eq(1, 2), eq(1, 2)), 0.0);
}

// Every equation but the free ones fixed at 0 by boundary items on each
// node component; then springs, constraints, the force F and elimination, in
// the order of the linear solve.
void prescribe_all_but(const std::vector<std::pair<int, int>>& free_node_dof, system& s) {
  std::vector<std::pair<int, int>> fixed;
  for (int n = 1; n <= 4; ++n)
    for (int c = 1; c <= 3; ++c)
      if (std::find(free_node_dof.begin(), free_node_dof.end(), std::make_pair(n, c)) ==
          free_node_dof.end())
        fixed.emplace_back(n, c);
  int ierr = 0;
  kor::database_allocate_loads(static_cast<int>(fixed.size()), 0, 0, ierr);
  ASSERT_EQ(ierr, 0);
  for (std::size_t i = 0; i < fixed.size(); ++i)
    set_bc(static_cast<int>(i) + 1, std::to_string(16 + fixed[i].first), fixed[i].second,
           fixed[i].second, 0.0, 0);
  kor::apply_implicit_robin(s.k, s.b, 1.0, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  kor::apply_implicit_mpc(s.k, s.b, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  kor::apply_implicit_dirichlet(s.k, s.b, 1.0, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
}

TEST_F(implicit_constraints, one_dof_spring_and_two_dof_tie_give_their_closed_form_solutions) {
  const double k = 250.0, ref = 0.02, force = 3.0, p = 1.0e4, d = 0.1;
  // One spring on node 18 x, force F there: u = ref + F / k.
  {
    build(four_node_model(0));
    set_springs({{"18", 1, k, 0.0, ref, 0}});
    system s;
    s.b(eq(1, 2)) = force;
    prescribe_all_but({{2, 1}}, s);
    if (HasFatalFailure()) return;
    array1<double> x(static_cast<std::size_t>(kor::db.ndof), 0.0);
    x(eq(1, 2)) = ref + force / k;
    const array1<double> r = s.residual(x);
    for (int i = 1; i <= kor::db.ndof; ++i)
      EXPECT_NEAR(r(i), 0.0, 1e-12) << i;
  }
  // The spring at a = 18 x, a tie u_a - u_b = d to b = 19 x, F at b. From
  // the energy k/2 (u_a - ref)^2 + p/2 (u_a - u_b - d)^2 - F u_b:
  // u_a = ref + F / k, u_b = u_a - d + F / p.
  {
    build(four_node_model(0));
    set_springs({{"18", 1, k, 0.0, ref, 0}});
    set_mpc({{{d, p}, {{18, 1, 1.0}, {19, 1, -1.0}}}});
    system s;
    s.b(eq(1, 3)) = force;
    prescribe_all_but({{2, 1}, {3, 1}}, s);
    if (HasFatalFailure()) return;
    array1<double> x(static_cast<std::size_t>(kor::db.ndof), 0.0);
    x(eq(1, 2)) = ref + force / k;
    x(eq(1, 3)) = x(eq(1, 2)) - d + force / p;
    const array1<double> r = s.residual(x);
    for (int i = 1; i <= kor::db.ndof; ++i)
      EXPECT_NEAR(r(i), 0.0, 1e-9) << i;
    // The tie itself: p and -p, and p d, -p d on the right-hand side.
    system tie;
    int ierr = 0;
    kor::apply_mpc_equation_implicit(tie.k, tie.b, 1, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(tie.at(eq(1, 2), eq(1, 2)), p);
    EXPECT_EQ(tie.at(eq(1, 3), eq(1, 3)), p);
    EXPECT_EQ(tie.at(eq(1, 2), eq(1, 3)), -p);
    EXPECT_EQ(tie.at(eq(1, 3), eq(1, 2)), -p);
    EXPECT_EQ(tie.b(eq(1, 2)), p * d);
    EXPECT_EQ(tie.b(eq(1, 3)), -p * d);
  }
}

TEST_F(implicit_constraints, bad_constraint_equations_fail_and_add_nothing_of_their_own) {
  struct row {
    const char* what;
    int start, count;
    double penalty;
    int dof2, node2;
    const char* linear_message;
    const char* tangent_message;
  };
  const row rows[] = {
      {"start 0", 0, 2, 1.0, 1, 18, "implicit MPC equation term range is invalid",
       "nonlinear MPC tangent term range is invalid"},
      {"past the terms", 2, 2, 1.0, 1, 18, "implicit MPC equation term range is invalid",
       "nonlinear MPC tangent term range is invalid"},
      {"zero penalty", 1, 2, 0.0, 1, 18, "implicit MPC penalty must be positive",
       "nonlinear MPC tangent penalty must be positive"},
      {"negative penalty", 1, 2, -5.0, 1, 18, "implicit MPC penalty must be positive",
       "nonlinear MPC tangent penalty must be positive"},
      {"component 7", 1, 2, 1.0, 7, 18, "implicit MPC term dof is outside 1..6",
       "implicit MPC term dof is outside 1..6"},
      {"unknown node", 1, 2, 1.0, 1, 99, "implicit MPC term references unknown node",
       "implicit MPC term references unknown node"},
  };
  for (const auto& r : rows) {
    build(four_node_model(0));
    set_mpc({{{0.5, 1.0}, {{17, 1, 1.0}, {18, 1, -1.0}}}});
    system s; // the pattern of the sound equation, then the fault
    auto& mt = kor::db.mpc_table;
    mt.mpc_start(1) = r.start;
    mt.mpc_count(1) = r.count;
    mt.mpc_penalty(1) = r.penalty;
    mt.mpc_dof(2) = r.dof2;
    mt.mpc_node(2) = r.node2;
    int ierr = 0;
    kor::apply_implicit_mpc(s.k, s.b, ierr);
    EXPECT_EQ(ierr, kor::kor_err_input) << r.what;
    EXPECT_EQ(last_error_message(), r.linear_message) << r.what;
    kor::apply_nl_mpc_tangent(s.k, ierr);
    EXPECT_EQ(ierr, kor::kor_err_input) << r.what;
    EXPECT_EQ(last_error_message(), r.tangent_message) << r.what;
    EXPECT_TRUE(s.all_zero()) << r.what;
  }
  // A count of 0 is valid and adds nothing; so does an equation whose terms
  // all lie on components their nodes lack.
  build(four_node_model(0));
  set_mpc({{{1.0, 10.0}, {{17, 1, 1.0}}}, {{1.0, 10.0}, {{18, 5, 1.0}, {19, 6, 1.0}}}});
  kor::db.mpc_table.mpc_count(1) = 0;
  system s;
  int ierr = 0;
  kor::apply_implicit_mpc(s.k, s.b, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_TRUE(s.all_zero());
  int dof = -1;
  kor::mpc_term_global_dof(4, dof, ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(last_error_message(), "implicit MPC term index is out of range");
  EXPECT_EQ(dof, 0);
}

TEST_F(implicit_constraints, bad_spring_targets_fail_with_the_message_of_each_form) {
  struct row {
    const char* target;
    int dof;
    const char* linear_message;
    const char* tangent_message;
  };
  const row rows[] = {
      {"99", 1, "implicit Robin references unknown node",
       "nonlinear Robin tangent references unknown node"},
      {"NOSET", 1, "implicit Robin references unknown node set",
       "nonlinear Robin tangent references unknown node set"},
      {"BAD", 1, "implicit Robin node set contains unknown node",
       "nonlinear Robin tangent node set contains unknown node"},
      {"17", 0, "implicit Robin dof is outside 1..6",
       "nonlinear Robin tangent dof is outside 1..6"},
  };
  for (const auto& r : rows) {
    build(four_node_model(0));
    set_springs({{r.target, r.dof, 10.0, 1.0, 0.0, 0}});
    system s;
    int ierr = 0;
    kor::apply_implicit_robin(s.k, s.b, 0.0, ierr);
    EXPECT_EQ(ierr, kor::kor_err_input) << r.target;
    EXPECT_EQ(last_error_message(), r.linear_message);
    kor::apply_nl_robin_tangent(s.k, 0.0, 1.0, ierr);
    EXPECT_EQ(ierr, kor::kor_err_input) << r.target;
    EXPECT_EQ(last_error_message(), r.tangent_message);
  }
  // A right-hand side that is not ndof long is refused before any change.
  build(four_node_model(0));
  set_springs({{"17", 1, 10.0, 0.0, 1.0, 0}});
  system s;
  array1<double> short_b(static_cast<std::size_t>(kor::db.ndof - 1), 0.0);
  int ierr = 0;
  kor::apply_implicit_robin(s.k, short_b, 0.0, ierr);
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(last_error_message(), "implicit constraint right-hand side size mismatch");
  EXPECT_TRUE(s.all_zero());
}

TEST_F(implicit_constraints, entry_outside_the_pattern_fails_through_the_matrix) {
  build(four_node_model(0));
  set_mpc({{{0.0, 10.0}, {{18, 1, 1.0}, {19, 1, -1.0}}}});
  // Only the diagonal is stored: the tie's coupling has no place.
  dense_rows diag(12, std::vector<double>(12, 0.0));
  for (int i = 0; i < 12; ++i)
    diag[i][i] = 1.0;
  csr_matrix k;
  csr_from_rows(k, diag);
  array1<double> b(12, 0.0);
  int ierr = 0;
  kor::apply_implicit_mpc(k, b, ierr);
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(last_error_message(), "CSR entry is not present in matrix pattern");
  kor::csr_free(k, ierr);
}

TEST_F(implicit_constraints, external_tangent_stops_at_the_first_failing_contribution) {
  struct row {
    const char* label; // the one distributed load, "" for none
    int contact_planes;
    int code;
    const char* message;
    bool springs_added;
  };
  const row rows[] = {
      {"", 0, 0, "", true},
      {"GRAV", 0, 0, "", true}, // a dead load has no tangent
      // The model's elements are no shells: the pressure tangent refuses them.
      {"P", 0, kor::kor_err_input, "DLOAD P tangent is implemented for shell elements only", false},
      {"Q", 0, kor::kor_err_input, "unsupported DLOAD type for tangent", false},
  };
  for (const auto& r : rows) {
    bmodel m = four_node_model(0);
    m.ndload = std::string(r.label).empty() ? 0 : 1;
    m.elsets = {{"ALL", {1}}};
    build(m);
    if (m.ndload == 1) {
      auto& dt = kor::db.distributed_load_table;
      dt.dload_target(1) = "ALL";
      dt.dload_label(1) = r.label;
      dt.dload_value(1) = 2.0;
      dt.dload_direction(3, 1) = -1.0;
    }
    set_springs({{"18", 1, 100.0, 0.0, 0.0, 0}});
    set_mpc({{{0.0, 10.0}, {{18, 2, 1.0}, {19, 2, -1.0}}}});
    kor::db.ncontact_plane = r.contact_planes;
    system s;
    int ierr = 0;
    kor::apply_nl_external_tangent(s.k, 0.0, 0.0, ierr);
    kor::db.ncontact_plane = 0;
    EXPECT_EQ(ierr, r.code) << r.label;
    if (r.code != 0) {
      EXPECT_EQ(last_error_message(), r.message);
    }
    EXPECT_EQ(s.at(eq(1, 2), eq(1, 2)), r.springs_added ? 100.0 : 0.0) << r.label;
    EXPECT_EQ(s.at(eq(2, 2), eq(2, 3)), r.springs_added ? -10.0 : 0.0) << r.label;
  }
}

} // namespace
