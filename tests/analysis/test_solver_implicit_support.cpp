// Building blocks of the implicit analyses: the assembled element stiffness,
// the lumped-mass diagonal, the product with saved values, the external force
// of an iteration and the zeroing of prescribed entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "analysis/kor_solver_implicit_support.hpp"
#include "base/kor_control.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "element/kor_element_internal.hpp"
#include "element/kor_element_state.hpp"
#include "input/deck_test.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/csr_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using kor::array1;
using kor::db;
using kor_test::last_error_code;
using kor_test::last_error_message;

// Two C3D8 bricks along x (nodes 1-12 on x = 0, 1, 2), clamped at x = 0,
// loaded at the four tip nodes; node set FIXED is named twice for x.
const std::string two_bricks = R"(*NODE
1, 0, 0, 0
2, 1, 0, 0
3, 2, 0, 0
4, 0, 1, 0
5, 1, 1, 0
6, 2, 1, 0
7, 0, 0, 1
8, 1, 0, 1
9, 2, 0, 1
10, 0, 1, 1
11, 1, 1, 1
12, 2, 1, 1
*ELEMENT, TYPE=C3D8, ELSET=BRICKS
1, 1, 2, 5, 4, 7, 8, 11, 10
2, 2, 3, 6, 5, 8, 9, 12, 11
*NSET, NSET=FIXED
1, 4, 7, 10
*NSET, NSET=TIP
3, 6, 9, 12
*MATERIAL, NAME=STEEL
*DENSITY
7.85e-9
*ELASTIC
210000, 0.3
*SOLID SECTION, ELSET=BRICKS, MATERIAL=STEEL
*BOUNDARY
FIXED, 1, 3, 0.0
FIXED, 1, 1, 0.0
*CLOAD
TIP, 2, 40.0
)";

class implicit_support : public kor_test::deck_test {
protected:
  void SetUp() override {
    deck_test::SetUp();
    ASSERT_EQ(read_deck(two_bricks), 0) << out;
    int ierr = -1;
    kor::assembly_build_csr_pattern(k, ierr);
    ASSERT_EQ(ierr, 0);
  }
  void TearDown() override {
    int ierr = 0;
    kor::csr_free(k, ierr);
    deck_test::TearDown();
  }
  // y = K x through the matrix's own product.
  array1<double> times(const array1<double>& x) {
    array1<double> y(static_cast<std::size_t>(db.ndof));
    int ierr = -1;
    kor::csr_matvec(k, x, y, ierr);
    EXPECT_EQ(ierr, 0);
    return y;
  }
  // Nodal field u(x) = t + w x x (an infinitesimal rigid motion).
  static array1<double> rigid_field(const double t[3], const double w[3]) {
    array1<double> u(static_cast<std::size_t>(db.ndof));
    for (int n = 1; n <= db.nnode; ++n) {
      const double* x = db.node_table.coord0.col(n);
      const double r[3] = {t[0] + w[1] * x[2] - w[2] * x[1], t[1] + w[2] * x[0] - w[0] * x[2],
                           t[2] + w[0] * x[1] - w[1] * x[0]};
      for (int i = 1; i <= 3; ++i)
        u(db.dof_table.dof_id(i, n)) = r[i - 1];
    }
    return u;
  }
  kor::csr_matrix k;
};

double max_abs(const array1<double>& v) {
  double m = 0.0;
  for (double x : v)
    m = std::max(m, std::abs(x));
  return m;
}

TEST_F(implicit_support, assembled_stiffness_is_symmetric_and_free_of_rigid_motion_forces) {
  int ierr = -1;
  kor::assemble_linear_stiffness(k, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  double top = 0.0;
  for (int i = 1; i <= k.nrow; ++i)
    for (int p = k.row_ptr(i); p < k.row_ptr(i + 1); ++p) {
      double kji = 0.0;
      kor::csr_get_value(k, k.col_ind(p), i, kji, ierr);
      EXPECT_NEAR(k.val(p), kji, 1e-9 * std::abs(k.val(p)));
      top = std::max(top, std::abs(k.val(p)));
    }
  ASSERT_GT(top, 0.0);
  const double translations[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double none[3] = {0, 0, 0};
  for (const auto& t : translations) {
    EXPECT_LT(max_abs(times(rigid_field(t, none))), 1e-10 * top);
    EXPECT_LT(max_abs(times(rigid_field(none, t))), 1e-10 * top);
  }
  // A stretch along x is resisted: positive strain energy.
  array1<double> u(static_cast<std::size_t>(db.ndof));
  for (int n = 1; n <= db.nnode; ++n)
    u(db.dof_table.dof_id(1, n)) = 1e-3 * db.node_table.coord0(1, n);
  const array1<double> f = times(u);
  double energy = 0.0;
  for (int i = 1; i <= db.ndof; ++i)
    energy += u(i) * f(i);
  EXPECT_GT(energy, 0.0);
}

// The largest |K(i, j) - K(j, i)| over the stored entries.
double largest_skew(const kor::csr_matrix& k) {
  double skew = 0.0;
  for (int i = 1; i <= k.nrow; ++i)
    for (int p = k.row_ptr(i); p < k.row_ptr(i + 1); ++p) {
      double kji = 0.0;
      int ierr = 0;
      kor::csr_get_value(k, k.col_ind(p), i, kji, ierr);
      skew = std::max(skew, std::abs(k.val(p) - kji));
    }
  return skew;
}

TEST_F(implicit_support, a_stressed_start_adds_the_stress_rotation_to_newton_matrices_only) {
  // The bricks stretched along x to 100 MPa start an increment: the internal
  // force turns that stress by the spin of the increment, and the Newton
  // matrix carries its (unsymmetric) derivative, of the order of the stress
  // against the modulus; a linear analysis's matrix stays symmetric.
  int ierr = -1;
  kor::element_state_begin_trial(ierr);
  ASSERT_EQ(ierr, 0);
  for (int n = 1; n <= db.nnode; ++n)
    db.global_vectors.u(db.dof_table.dof_id(1, n)) = 100.0 / 210000.0 * db.node_table.coord0(1, n);
  kor::element_compute_internal_force(ierr);
  ASSERT_EQ(ierr, 0);
  kor::element_state_begin_trial(ierr); // the stressed state is the start
  ASSERT_EQ(ierr, 0);
  kor::assemble_linear_stiffness(k, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  EXPECT_GT(largest_skew(k), 1.0);
  EXPECT_LT(largest_skew(k), 100.0);
  {
    const kor::reference_configuration_scope reference;
    k.val.fill(0.0); // assembly adds to the values
    kor::assemble_linear_stiffness(k, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(largest_skew(k), 0.0);
  }
  EXPECT_TRUE(kor::control.solid_rotation_tangent);
  int commit = 0;
  kor::element_state_commit_trial(commit);
}

TEST_F(implicit_support, deleted_elements_add_nothing) {
  for (int e = 1; e <= db.nelem; ++e)
    db.element_table.elem_status(e) = 1;
  int ierr = -1;
  kor::assemble_linear_stiffness(k, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(max_abs(k.val), 0.0);
}

TEST_F(implicit_support, without_a_status_table_every_element_is_assembled_as_in_the_pattern) {
  int ierr = -1;
  kor::assemble_linear_stiffness(k, ierr);
  ASSERT_EQ(ierr, 0);
  const std::vector<double> with_status = k.val.vec();
  kor::csr_zero(k, ierr);
  db.element_table.elem_status = array1<int>();
  kor::assemble_linear_stiffness(k, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(k.val.vec(), with_status);
}

TEST_F(implicit_support, saved_values_multiply_the_matrix_as_it_was_before_elimination) {
  int ierr = -1;
  kor::assemble_linear_stiffness(k, ierr);
  ASSERT_EQ(ierr, 0);
  array1<double> saved = k.val;
  array1<double> x(static_cast<std::size_t>(db.ndof));
  for (int i = 1; i <= db.ndof; ++i)
    x(i) = std::sin(0.7 * i);
  const array1<double> before = times(x);
  array1<double> rhs(static_cast<std::size_t>(db.ndof));
  kor::apply_implicit_dirichlet(k, rhs, 0.0, ierr);
  ASSERT_EQ(ierr, 0);
  array1<double> y(static_cast<std::size_t>(db.ndof), -1.0);
  kor::csr_saved_matvec(k, saved, x, y, ierr);
  ASSERT_EQ(ierr, 0);
  for (int i = 1; i <= db.ndof; ++i)
    EXPECT_EQ(y(i), before(i)) << i;
  EXPECT_NE(max_abs(times(x)), max_abs(before)); // the elimination did change kmat

  array1<double> short_values(static_cast<std::size_t>(k.nnz - 1));
  kor::csr_saved_matvec(k, short_values, x, y, ierr);
  EXPECT_EQ(ierr, 4000);
  EXPECT_EQ(last_error_message(), "saved CSR value size mismatch");
  array1<double> short_y(static_cast<std::size_t>(db.ndof - 1));
  kor::csr_saved_matvec(k, saved, x, short_y, ierr);
  EXPECT_EQ(ierr, 4000);
  EXPECT_EQ(last_error_message(), "saved CSR matvec vector size mismatch");
}

TEST_F(implicit_support, mass_diagonal_is_scaled_and_needs_every_diagonal_entry) {
  for (int i = 1; i <= db.ndof; ++i)
    db.global_vectors.mass_diag(i) = i;
  int ierr = -1;
  kor::add_lumped_mass_diagonal(k, 2.5, ierr);
  ASSERT_EQ(ierr, 0);
  for (int i = 1; i <= db.ndof; ++i) {
    double v = 0.0;
    kor::csr_get_value(k, i, i, v, ierr);
    EXPECT_EQ(v, 2.5 * i);
  }
  // A pattern without the last diagonal fails even when nothing is added.
  kor::csr_matrix no_diag;
  kor_test::dense_rows rows(static_cast<std::size_t>(db.ndof),
                            std::vector<double>(static_cast<std::size_t>(db.ndof), 0.0));
  for (int i = 0; i + 1 < db.ndof; ++i)
    rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)] = 1.0;
  kor_test::csr_from_rows(no_diag, rows);
  kor::add_lumped_mass_diagonal(no_diag, 0.0, ierr);
  EXPECT_EQ(ierr, 4000);
  EXPECT_EQ(last_error_message(), "CSR entry is not present in matrix pattern");
  kor::csr_free(no_diag, ierr);

  db.global_vectors.mass_diag.release();
  kor::add_lumped_mass_diagonal(k, 1.0, ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(last_error_message(), "mass vector is not allocated");
}

TEST_F(implicit_support, external_force_sums_loads_coupling_and_contact) {
  array1<double> ext(static_cast<std::size_t>(db.ndof), -1.0);
  db.global_vectors.fsph.release();
  int ierr = -1;
  kor::assemble_nonlinear_external(0.0, ext, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  double fy = 0.0;
  for (int i = 1; i <= db.ndof; ++i) {
    EXPECT_EQ(ext(i), db.global_vectors.fext(i));
    fy += ext(i);
  }
  EXPECT_DOUBLE_EQ(fy, 160.0); // four tip nodes at 40 in y

  array1<double> wrong(static_cast<std::size_t>(db.ndof + 1));
  kor::assemble_nonlinear_external(0.0, wrong, ierr);
  EXPECT_EQ(ierr, 4000);
  EXPECT_EQ(last_error_message(), "nonlinear external vector size is inconsistent with ndof");
}

TEST_F(implicit_support, prescribed_and_fixed_entries_are_zeroed) {
  // FIXED is named twice for x: zeroed as once, and only there.
  array1<double> r(static_cast<std::size_t>(db.ndof), 3.0);
  int ierr = -1;
  kor::zero_prescribed_residual(r, ierr);
  ASSERT_EQ(ierr, 0);
  for (int n = 1; n <= db.nnode; ++n) {
    const bool clamped = db.node_table.coord0(1, n) == 0.0;
    for (int c = 1; c <= 3; ++c)
      EXPECT_EQ(r(db.dof_table.dof_id(c, n)), clamped ? 0.0 : 3.0) << n << " " << c;
  }
  array1<double> wrong(static_cast<std::size_t>(db.ndof - 1));
  kor::zero_prescribed_residual(wrong, ierr);
  EXPECT_EQ(ierr, 4000);
  EXPECT_EQ(last_error_message(), "nonlinear residual size is inconsistent with ndof");

  // A mask shorter than the vector zeroes only within its length.
  array1<double> rhs(4, 1.0);
  array1<std::uint8_t> fixed(3, 1);
  fixed(2) = 0;
  kor::zero_fixed_rhs(rhs, fixed);
  EXPECT_EQ(rhs(1), 0.0);
  EXPECT_EQ(rhs(2), 1.0);
  EXPECT_EQ(rhs(3), 0.0);
  EXPECT_EQ(rhs(4), 1.0);
}

// A Newton correction that is not a number, or that is many orders beyond the
// model (here 2 x 1 x 1, diagonal sqrt 6), is a failed solve (4000): the
// step it would take crushes the geometry instead.
TEST_F(implicit_support, a_correction_not_finite_or_far_beyond_the_model_is_a_failed_solve) {
  const double size = std::sqrt(6.0);
  struct correction_case {
    double value;
    int code;
  };
  const correction_case cases[] = {{0.5 * size, 0},
                                   {-0.9 * kor::nl_correction_size_ratio * size, 0},
                                   {-1.1 * kor::nl_correction_size_ratio * size, 4000},
                                   {3.0e13, 4000},
                                   {std::nan(""), 4000},
                                   {HUGE_VAL, 4000}};
  for (const correction_case& c : cases) {
    SCOPED_TRACE(c.value);
    array1<double> du(static_cast<std::size_t>(db.ndof), 1.0e-3);
    du(db.ndof) = c.value;
    int ierr = -1;
    kor::check_nl_correction(du, ierr);
    EXPECT_EQ(ierr, c.code);
    if (c.code != 0) {
      EXPECT_EQ(last_error_code(), c.code) << last_error_message();
    }
  }
}

// The implicit building blocks and the three mechanisms that left them each
// stay a module of at most 1,500 lines, header and source together.
TEST(implicit_support_layout, each_module_stays_within_1500_lines) {
  const std::filesystem::path dir = std::filesystem::path(KOR_SOURCE_DIR) / "src" / "analysis";
  for (const char* module : {"kor_solver_implicit_support", "kor_nl_convergence_record",
                             "kor_nl_residual_floor", "kor_newton_linear_chain"}) {
    int lines = 0;
    for (const char* ext : {".hpp", ".cpp"}) {
      std::ifstream in(dir / (std::string(module) + ext));
      ASSERT_TRUE(in) << module << ext;
      for (std::string line; std::getline(in, line);)
        ++lines;
    }
    EXPECT_LE(lines, 1500) << module;
  }
}

} // namespace
