// The pieces every Newton iteration is made of: the static residual with its
// reference norm, the convergence record, the stage trace and the correction
// solve with its chain of linear solvers.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/kor_solver_implicit.hpp"
#include "analysis/kor_solver_implicit_support.hpp"
#include "analysis/nonlinear_fixture.hpp"
#include "base/kor_error.hpp"
#include "base/kor_log.hpp"
#include "base/kor_system.hpp"
#include "boundary/kor_boundary.hpp"
#include "linalg/kor_linear_solver_dispatch.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_database.hpp"
#include "support/csr_fixture.hpp"

namespace {

using kor::array1;
using kor::control;
using kor::db;
using kor_test::last_error_code;
using kor_test::last_error_message;
using kor_test::prism;

class nonlinear_blocks : public kor_test::nonlinear_model {
protected:
  // The elastic bar of 4 C3D8 under an end load of 20 on symmetry supports.
  void load_bar(bool loaded = true) {
    ASSERT_NO_FATAL_FAILURE(load(p.deck() + kor_test::symmetry_supports() +
                                 (loaded ? kor_test::end_load(p, 1, force) : "")));
  }
  // u of the linear static solve at time 0.
  array1<double> linear_solution() {
    int iter = 0, ierr = -1;
    double res = 0.0;
    kor::implicit_solve_linear_static(0.0, 50 * db.ndof, 1e-12, iter, res, ierr);
    EXPECT_EQ(ierr, 0) << last_error_message();
    return db.global_vectors.u;
  }
  void residual_at(double& res, double& ref) {
    residual = zeros();
    external = zeros();
    int ierr = -1;
    kor::static_eval_residual(0.0, 0.0, residual, external, res, ref, ierr);
    ASSERT_EQ(ierr, 0) << last_error_message();
  }
  prism p;
  double force = 20.0;
  array1<double> residual, external;
};

TEST_F(nonlinear_blocks, residual_vanishes_at_the_linear_solution_and_counts_the_reaction) {
  ASSERT_NO_FATAL_FAILURE(load_bar());
  linear_solution();
  double res = -1.0, ref = -1.0;
  ASSERT_NO_FATAL_FAILURE(residual_at(res, ref));
  EXPECT_LT(res / ref, 1e-10);
  EXPECT_DOUBLE_EQ(control.convergence_rel_resid_norm, res / ref);
  // The support reactions are in fint but not in external: fint is the
  // larger vector and sets the reference.
  const double fint_norm = kor::nl_vector_norm(db.global_vectors.fint);
  EXPECT_GT(fint_norm, kor::nl_vector_norm(external));
  EXPECT_EQ(ref, fint_norm);
  // Uniform stress: the end load and its reaction at x = 0 spread evenly
  // over the nodes of each end face.
  const double per_node = force / static_cast<double>(p.tip_nodes().size());
  EXPECT_NEAR(ref, std::sqrt(2.0 * static_cast<double>(p.tip_nodes().size())) * per_node, 1e-9);
}

// A load on a supported freedom goes straight into its reaction: the end
// load F at x = L and a load F along the supports at x = 0 leave each of the
// four nodes there a reaction of F / 2, larger than their internal force
// (F / 4) and their load (F / 4). The reference is the reactions' norm, F,
// above the internal and external norms (both F / sqrt 2).
TEST_F(nonlinear_blocks, a_load_on_a_supported_freedom_sets_the_reference_by_its_reaction) {
  const double per_node = force / 4.0;
  ASSERT_NO_FATAL_FAILURE(load(p.deck() + kor_test::symmetry_supports() +
                               kor_test::end_load(p, 1, force) + "*CLOAD\nX0, 1, " +
                               prism::num(per_node) + "\n"));
  ASSERT_EQ(p.tip_nodes().size(), 4u);
  linear_solution();
  double res = -1.0, ref = -1.0;
  ASSERT_NO_FATAL_FAILURE(residual_at(res, ref));
  EXPECT_LT(res / ref, 1e-10);
  EXPECT_NEAR(kor::nl_vector_norm(db.global_vectors.fint), force / std::sqrt(2.0), 1e-9 * force);
  EXPECT_NEAR(kor::nl_vector_norm(external), force / std::sqrt(2.0), 1e-9 * force);
  EXPECT_NEAR(ref, force, 1e-9 * force);
}

TEST_F(nonlinear_blocks, unloaded_model_has_reference_norm_zero_and_is_converged) {
  ASSERT_NO_FATAL_FAILURE(load_bar(false));
  double res = -1.0, ref = -1.0;
  ASSERT_NO_FATAL_FAILURE(residual_at(res, ref));
  EXPECT_EQ(res, 0.0);
  EXPECT_EQ(ref, 0.0);
  EXPECT_TRUE(kor::nl_residual_converged(res, ref, 1e-8));
  EXPECT_EQ(control.convergence_contact_gap_norm, 0.0); // no contact pairs
}

TEST_F(nonlinear_blocks, the_residual_test_scales_with_the_load) {
  // The same bar under 1e-6, 1 and 1e6 times its load, displaced to
  // (1 + 1e-6) times the linear answer to that load: residual and reference
  // scale with the load, so the relative residual and the verdict do not.
  ASSERT_NO_FATAL_FAILURE(load_bar());
  const array1<double> u_lin = linear_solution();
  const double base = force;
  double rel_first = -1.0;
  for (const double scale : {1e-6, 1.0, 1e6}) {
    SCOPED_TRACE(scale);
    force = base * scale;
    ASSERT_NO_FATAL_FAILURE(load_bar());
    for (int i = 1; i <= db.ndof; ++i)
      db.global_vectors.u(i) = u_lin(i) * scale * (1.0 + 1e-6);
    double res = -1.0, ref = -1.0;
    ASSERT_NO_FATAL_FAILURE(residual_at(res, ref));
    EXPECT_NEAR(ref, kor::nl_vector_norm(db.global_vectors.fint), 1e-12 * ref);
    if (rel_first < 0.0) rel_first = res / ref;
    EXPECT_NEAR(res / ref, rel_first, 1e-6 * rel_first);
    EXPECT_FALSE(kor::nl_residual_converged(res, ref, 1e-8));
    EXPECT_TRUE(kor::nl_residual_converged(res, ref, 1e-5));
  }
  force = base;
}

TEST_F(nonlinear_blocks, one_correction_from_zero_is_the_linear_static_solution) {
  ASSERT_NO_FATAL_FAILURE(load_bar());
  const array1<double> u_lin = linear_solution();
  db.global_vectors.u.fill(0.0);
  double res = 0.0, ref = 0.0;
  ASSERT_NO_FATAL_FAILURE(residual_at(res, ref));
  array1<double> rhs = zeros(), du = zeros();
  int ierr = -1;
  kor::static_solve_correction(0.0, residual, rhs, du, 25, 1e-12, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  double scale = 0.0;
  for (double x : u_lin)
    scale = std::max(scale, std::abs(x));
  for (int i = 1; i <= db.ndof; ++i)
    EXPECT_NEAR(du(i), u_lin(i), 1e-9 * scale) << i;
  // Zero on the prescribed rows: x = 0 on X0, y = 0 on Y0, z = 0 on Z0.
  for (int n = 1; n <= db.nnode; ++n)
    for (int c = 1; c <= 3; ++c)
      if (db.node_table.coord0(c, n) == 0.0) {
        EXPECT_EQ(du(db.dof_table.dof_id(c, n)), 0.0);
      }
}

TEST(convergence_record, failure_reasons_follow_the_code_and_the_last_linear_solve) {
  kor::control_set_defaults();
  struct row {
    int code;
    int last_linear_status;
    int reason;
  };
  for (const row r : {row{1, kor::ls_status_failed, 10}, row{1, kor::ls_status_converged, 120},
                      row{2, kor::ls_status_failed, 110}, row{3, kor::ls_status_idle, 130},
                      row{0, kor::ls_status_failed, 0}}) {
    control.linear_solver_last_status = r.last_linear_status;
    control.convergence_converged = true;
    kor::mark_convergence_failure(r.code);
    EXPECT_EQ(control.convergence_failure_reason_id, r.reason) << r.code;
    EXPECT_EQ(control.convergence_failure_code, r.code);
    EXPECT_EQ(control.convergence_status_code, -1);
    EXPECT_FALSE(control.convergence_converged);
  }
  kor::mark_convergence_failure(1, 0); // a given reason, 0 included, stands
  EXPECT_EQ(control.convergence_failure_reason_id, 0);
  kor::mark_convergence_success();
  EXPECT_EQ(control.convergence_status_code, 2);
  EXPECT_TRUE(control.convergence_converged);
}

TEST(convergence_record, newmark_record_opens_the_next_step_and_keeps_the_trust_diagnostics) {
  kor::control_set_defaults();
  control.current_step = 7;
  control.nlc_last_damping = 0.25;
  control.convergence_residual_norm = 3.0;
  kor::begin_newmark_convergence(0.01);
  EXPECT_EQ(control.convergence_increment, 8);
  EXPECT_EQ(control.convergence_last_dt, 0.01);
  EXPECT_EQ(control.convergence_residual_norm, 0.0);
  EXPECT_EQ(control.convergence_status_code, 1);
  EXPECT_EQ(control.nlc_last_damping, 0.25);
  kor::begin_static_convergence(3, 0.5);
  EXPECT_EQ(control.convergence_increment, 3);
  EXPECT_EQ(control.nlc_last_damping, 1.0);
}

TEST(convergence_record, combined_norm_takes_the_largest_of_relative_correction_and_gap) {
  kor::control_set_defaults();
  int ierr = 0;
  kor::database_finalize(ierr);
  array1<double>& gap = db.contact_pair_state.contact_pair_gap_residual;
  kor::record_convergence_iteration(2, 4.0, 8.0, 0.0);
  EXPECT_EQ(control.convergence_rel_resid_norm, 0.5);
  EXPECT_EQ(control.convergence_contact_gap_norm, 0.0); // no pairs
  EXPECT_EQ(control.convergence_combined_norm, 0.5);
  kor::record_convergence_correction(0.75, 4.0, 8.0);
  EXPECT_EQ(control.convergence_combined_norm, 0.75);
  const double nan = std::nan("");
  struct row {
    std::vector<double> values;
    double gap_norm;
  };
  for (const row& r :
       {row{{}, 0.0}, row{{nan, nan}, 0.0}, row{{nan, -1.0, 3.0}, 3.0}, row{{-2.0, -1.0}, -1.0}}) {
    gap = kor_test::vec1(r.values.empty() ? std::vector<double>{} : r.values);
    if (r.values.empty()) gap.allocate(0);
    kor::update_convergence_metrics(4.0, 8.0);
    EXPECT_EQ(control.convergence_contact_gap_norm, r.gap_norm) << r.values.size();
  }
  EXPECT_EQ(control.convergence_combined_norm, 0.75);
  gap.release();
}

// ---- Stage trace ---------------------------------------------------------------------

class stage_trace : public nonlinear_blocks {
protected:
  std::vector<std::string> lines(const std::string& name) {
    std::ifstream in(name);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);)
      all.push_back(line);
    return all;
  }
  int correction() {
    array1<double> r = zeros(), rhs = zeros(), du = zeros();
    for (int i = 1; i <= db.ndof; ++i)
      r(i) = 1.0;
    int ierr = -1;
    kor::static_solve_correction(0.0, r, rhs, du, 25, 1e-10, ierr);
    return ierr;
  }
};

TEST_F(stage_trace, a_correction_writes_six_stages_and_runs_accumulate) {
  ASSERT_NO_FATAL_FAILURE(load_bar());
  control.nonlinear_trace_file = (dir_.path() / "trace.csv").string();
  control.current_step = 3;
  ASSERT_EQ(correction(), 0) << last_error_message();
  const std::vector<std::string> names = {"pattern_begin",  "pattern_done", "stiffness_begin",
                                          "stiffness_done", "linear_begin", "linear_done"};
  auto first = lines("trace.csv");
  ASSERT_EQ(first.size(), 6u);
  for (std::size_t k = 0; k < 6; ++k) {
    const std::string& l = first[k];
    ASSERT_EQ(l.substr(0, names[k].size() + 1), names[k] + ",") << l;
    // A, ES16.8, I0, ES16.8: the time field keeps its two leading blanks.
    const std::string rest = l.substr(names[k].size() + 1);
    ASSERT_EQ(rest.size(), 16u + 1 + 1 + 1 + 16) << l;
    EXPECT_EQ(rest.substr(16), ",3,  0.00000000E+00") << l;
    EXPECT_EQ(rest[12], 'E') << l;
  }
  ASSERT_EQ(correction(), 0);
  EXPECT_EQ(lines("trace.csv").size(), 12u);
}

TEST_F(stage_trace, a_failed_solve_still_ends_with_linear_done) {
  ASSERT_NO_FATAL_FAILURE(load_bar());
  control.nonlinear_trace_file = "trace.csv";
  control.linear_solver_method = kor::lsolver_gmres; // alone, no fallback
  control.nonlinear_linear_iter_limit = 1;
  EXPECT_NE(correction(), 0);
  const auto all = lines("trace.csv");
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[5].substr(0, 12), "linear_done,");
}

TEST_F(stage_trace, a_failing_pattern_writes_only_its_begin) {
  ASSERT_NO_FATAL_FAILURE(load_bar());
  control.nonlinear_trace_file = "trace.csv";
  db.element_table.elem_type(1) = "NOTYPE";
  EXPECT_NE(correction(), 0);
  const auto all = lines("trace.csv");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].substr(0, 14), "pattern_begin,");
}

TEST_F(stage_trace, a_trace_that_cannot_be_opened_changes_nothing) {
  ASSERT_NO_FATAL_FAILURE(load_bar());
  control.nonlinear_trace_file = "missing/dir/trace.csv";
  EXPECT_EQ(correction(), 0) << last_error_message();
  EXPECT_FALSE(std::filesystem::exists("missing"));
  control.nonlinear_trace_file.clear(); // no trace: no file anywhere
  EXPECT_EQ(correction(), 0);
  EXPECT_FALSE(std::filesystem::exists("trace.csv"));
}

// ---- Linear-solver chain --------------------------------------------------------------

class solver_chain : public kor_test::facade_session {
protected:
  // Solves rows x = b through the chain from x = 0; the settings are
  // checked to come back as they were.
  int solve(const kor_test::dense_rows& rows, const std::vector<double>& b) {
    kor_test::csr_from_rows(a, rows, true);
    values_before = a.val;
    x = array1<double>(b.size(), 0.0);
    int iter = 0, ierr = -1;
    double res = 0.0;
    const int method = control.linear_solver_method;
    const int prec = control.linear_precond_method;
    kor::solve_nl_linear_system(a, kor_test::vec1(b), x, 50, 1e-12, iter, res, ierr);
    EXPECT_EQ(control.linear_solver_method, method);
    EXPECT_EQ(control.linear_precond_method, prec);
    return ierr;
  }
  std::string log_text() {
    kor::log_close();
    std::ifstream in("korvane.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void TearDown() override {
    int ierr = 0;
    kor::csr_free(a, ierr);
    facade_session::TearDown();
  }
  kor::csr_matrix a;
  array1<double> values_before, x;
};

TEST_F(solver_chain, each_configured_method_meets_its_chain) {
  using namespace kor;
  const kor_test::dense_rows indefinite = {{-1, 0}, {0, 2}};
  const kor_test::dense_rows singular = {{0.5, 0}, {0, 0}};
  struct row {
    int method;
    const kor_test::dense_rows* rows;
    bool solved;
    int last_method; // the method of the last attempt
  };
  for (const row r : {
           row{lsolver_cg, &indefinite, true, lsolver_gmres}, // CG fails, GMRES solves
           row{lsolver_gmres, &singular, false, lsolver_gmres},
           row{lsolver_bicgstab, &singular, false, lsolver_bicgstab},
           row{lsolver_dense, &singular, false, lsolver_dense},
           row{lsolver_cg, &singular, true, lsolver_dense}, // to the regularized end
       }) {
    int ierr = 0;
    error_clear(ierr);
    csr_free(a, ierr);
    control.linear_solver_method = r.method;
    control.linear_precond_method = lprecond_jacobi;
    const int status = solve(*r.rows, {1.0, 1.0});
    EXPECT_EQ(status == 0, r.solved) << r.method << " " << last_error_message();
    EXPECT_EQ(control.linear_solver_last_method, r.last_method) << r.method;
    if (r.rows == &indefinite) {
      EXPECT_NEAR(x(1), -1.0, 1e-10);
      EXPECT_NEAR(x(2), 0.5, 1e-10);
    }
    // Only the regularized end changes the matrix.
    if (!r.solved) {
      EXPECT_EQ(a.val.vec(), values_before.vec()) << r.method;
    }
  }
}

TEST_F(solver_chain, finite_strain_shells_start_dense_while_it_is_the_faster_method) {
  using namespace kor;
  control.shell_finite_strain_requested = true;
  const int limit = nl_dense_first_limit;
  for (const int n : {251, limit, limit + 1}) {
    db.ndof = n;
    int ierr = 0;
    csr_free(a, ierr);
    ASSERT_NO_FATAL_FAILURE(kor_test::csr_diagonal(a, n, 2.0, 2.0));
    int active = 0;
    bool auto_gmres = true;
    // Nothing to analyse: the matrix is taken as unsymmetric.
    EXPECT_FALSE(
        select_nonlinear_linear_solver(a, lsolver_cg, lprecond_jacobi, active, auto_gmres));
    EXPECT_EQ(active, n <= limit ? lsolver_dense : lsolver_gmres);
    EXPECT_EQ(auto_gmres, n > limit);
    EXPECT_EQ(control.linear_solver_method, active);
  }
  control.shell_finite_strain_requested = false;
  int active = 0;
  bool auto_gmres = true;
  // The analysis that chose CG is the solve's: its profile is that of the matrix.
  csr_profile profile;
  EXPECT_TRUE(
      select_nonlinear_linear_solver(a, lsolver_cg, lprecond_jacobi, active, auto_gmres, &profile));
  EXPECT_EQ(active, lsolver_cg);
  EXPECT_FALSE(auto_gmres);
  csr_profile again;
  int ierr = 0;
  csr_analyze(a, again, ierr);
  EXPECT_EQ(profile.class_id, again.class_id);
  EXPECT_EQ(profile.nnz, again.nnz);
  EXPECT_EQ(profile.frob_norm, again.frob_norm);
  EXPECT_EQ(profile.asym_norm, again.asym_norm);
  db.ndof = 0;
}

TEST_F(solver_chain, a_free_dof_without_stiffness_takes_the_smallest_shift_that_works) {
  // Entries below 1: base 1, first shift 1e-12, which the dense solver takes.
  ASSERT_EQ(solve({{0.5, 0}, {0, 0}}, {1.0, 1.0}), 0) << last_error_message();
  EXPECT_EQ(a.val(2), 1e-12); // the matrix keeps the shift that worked
  EXPECT_NEAR(x(2), 1e12, 1e-3);
  // A nilpotent matrix: with partial pivoting the last pivot is -shift^2,
  // singular up to 1e-8 and accepted at 1e-6.
  int ierr = 0;
  kor::csr_free(a, ierr);
  ASSERT_EQ(solve({{0, 0}, {1, 0}}, {1.0, 0.0}), 0) << last_error_message();
  EXPECT_EQ(a.val(1), 1e-6);
  EXPECT_EQ(control.linear_solver_last_status, kor::ls_status_converged);
  const std::string log = log_text();
  EXPECT_NE(log.find("regularized dense fallback solved with diagonal shift 1.00000E-12"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("diagonal shift 1.00000E-06"), std::string::npos);
  EXPECT_EQ(log.find("diagonal shift 1.00000E-08"), std::string::npos);
}

TEST_F(solver_chain, a_singular_system_past_the_memory_rule_is_refused_without_a_dense_matrix) {
  ASSERT_GT(kor::system_physical_memory_bytes(), 0.0);
  const int n = kor_test::order_past_the_memory();
  // The last equation has no stiffness; the band spans the whole table.
  ASSERT_NO_FATAL_FAILURE(kor_test::csr_diagonal_full_band(a, n, 2.0, 0.0));
  int ierr = -1;
  array1<double> b(static_cast<std::size_t>(n), 1.0);
  x = array1<double>(static_cast<std::size_t>(n), 0.0);
  int iter = 0;
  double res = 0.0;
  kor::solve_nl_linear_system(a, b, x, 5, 1e-10, iter, res, ierr);
  EXPECT_EQ(ierr, kor::kor_err_internal);
  const std::string bytes = std::to_string(8ULL * static_cast<unsigned long long>(n) *
                                           static_cast<unsigned long long>(n));
  EXPECT_EQ(last_error_message(), "dense solver for " + std::to_string(n) + " equations needs " +
                                      bytes + " bytes, more than half the physical memory");
  EXPECT_EQ(a.val(n), 0.0); // no shifted attempt
  EXPECT_EQ(control.linear_solver_method, kor::lsolver_cg);
  EXPECT_EQ(log_text().find("regularized"), std::string::npos);
}

TEST_F(solver_chain, a_dense_solve_short_of_its_residual_limit_is_refused_and_the_chain_solves_it) {
  using namespace kor;
  for (const int n : {45, 50}) {
    SCOPED_TRACE(n);
    const kor_test::dense_rows rows = kor_test::wilkinson(n);
    std::vector<double> b(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
      b[i] = std::sin(1.0 + i);
    int ierr = 0;
    csr_free(a, ierr);
    kor_test::csr_from_rows(a, rows);
    // The dense solver alone: refused with the residual it reached.
    linear_solver_configure(lsolver_dense, lprecond_none, ierr);
    ASSERT_EQ(ierr, 0);
    x = array1<double>(b.size(), 0.0);
    int iter = 0;
    double res = 0.0;
    linear_solver_solve(a, kor_test::vec1(b), x, 500, 1e-12, iter, res, ierr);
    EXPECT_EQ(ierr, kor_err_solver);
    EXPECT_EQ(last_error_message().rfind("dense true relative residual ", 0), 0u)
        << last_error_message();
    const double reached = control.linear_solver_relative_resid;
    EXPECT_GT(reached, 1e-5);
    EXPECT_LT(reached, 1e-2);
    // The default chain starts dense on the unsymmetric matrix, is refused
    // there, and GMRES solves it.
    linear_solver_configure(lsolver_cg, lprecond_jacobi, ierr);
    error_clear(ierr);
    x.fill(0.0);
    solve_linear_static_system(a, kor_test::vec1(b), x, 500, 1e-12, iter, res, ierr);
    ASSERT_EQ(ierr, 0) << last_error_message();
    EXPECT_EQ(control.linear_solver_last_method, lsolver_gmres);
    double bn = 0.0;
    for (const double v : b)
      bn += v * v;
    EXPECT_LE(kor_test::dense_residual(rows, b, x), 1e-10 * std::sqrt(bn));
  }
  // Each time the log names the refusal and why.
  const std::string log = log_text();
  const std::string said = "linear static system solved by GMRES after dense failed (dense true "
                           "relative residual ";
  const std::size_t first = log.find(said);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(said, first + 1), std::string::npos) << log;
}

// The stiff spring chain has no x in doubles with a true residual of 1e-10:
// CG goes on only while its rounds lower the true residual, and they stop
// within the residual's round-off floor, where CG's answer is the solution
// and the log says so. A chain held by a spring of 1e-12 stops at a floor
// above what a direct solve must reach: CG hands the system on, and no
// method solves it. (An iteration limit of the command line gives each
// attempt all of it.)
TEST_F(solver_chain, cg_stopped_at_its_round_off_floor_is_the_solution) {
  using namespace kor;
  const int n = 50;
  const kor_test::dense_rows rows = kor_test::stiff_spring_chain(n);
  std::vector<double> b(n);
  for (int i = 0; i < n; ++i)
    b[i] = std::sin(2.0 + i);
  kor_test::csr_from_rows(a, rows);
  x = array1<double>(b.size(), 0.0);
  control.nonlinear_linear_iter_limit = 100 * n;
  int iter = 0, ierr = -1;
  double res = 0.0;
  solve_linear_static_system(a, kor_test::vec1(b), x, 100 * n, 1e-10, iter, res, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  EXPECT_EQ(control.linear_solver_last_method, lsolver_cg);
  EXPECT_LT(iter, 100 * n);
  std::string log = log_text();
  EXPECT_NE(log.find("linear static system solved by CG at the round-off floor of its residual "
                     "(residual "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(", floor "), std::string::npos) << log;
  control.nonlinear_linear_iter_limit = 0;
}

TEST_F(solver_chain, cg_stopped_at_a_floor_above_a_direct_bound_hands_the_system_on) {
  using namespace kor;
  const int n = 50;
  const std::vector<double> b = kor_test::sine_load(n);
  control.nonlinear_linear_iter_limit = 100 * n;
  int iter = 0, ierr = -1;
  double res = 0.0;
  kor_test::csr_from_rows(a, kor_test::held_spring_chain(n));
  x = array1<double>(b.size(), 0.0);
  solve_linear_static_system(a, kor_test::vec1(b), x, 100 * n, 1e-10, iter, res, ierr);
  EXPECT_NE(ierr, 0);
  const std::string log = log_text();
  EXPECT_NE(log.find("not solved: CG failed after "), std::string::npos) << log;
  EXPECT_NE(log.find("(cg true relative residual "), std::string::npos) << log;
  control.nonlinear_linear_iter_limit = 0;
}

} // namespace
