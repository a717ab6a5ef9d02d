// Follower-pressure tangent: minus the derivative of the pressure load by the
// displacements, checked against central differences of the load itself.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/kor_control.hpp"
#include "boundary/kor_boundary.hpp"
#include "input/deck_test.hpp"
#include "mesh/kor_database_state.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "boundary/kor_dload_tangent.hpp"
#include "support/last_error.hpp"

namespace {

using kor::db;

// A warped patch of S4, S4R and S3 elements and, beside it, one S8 and one S6,
// all under pressure through a ramp amplitude; element 40 takes a second
// pressure by its number.
const std::string shell_deck =
    "*NODE\n"
    "1, 0, 0, 0\n2, 1, 0, 0.1\n3, 2, 0, 0\n4, 0, 1, 0.05\n5, 1, 1, 0.2\n6, 2, 1, 0\n"
    "7, 0, 2, 0\n8, 1, 2, 0.1\n9, 2, 2, -0.1\n"
    "21, 4, 0, 0\n22, 6, 0, 0.2\n23, 6, 2, 0\n24, 4, 2, 0.1\n"
    "25, 5, -0.1, 0.1\n26, 6.1, 1, 0\n27, 5, 2.2, 0.05\n28, 3.9, 1, 0\n"
    "31, 8, 0, 0\n32, 10, 0, 0\n33, 8, 2, 0.3\n34, 9, 0.1, 0\n35, 9, 1, 0.2\n36, 7.9, 1, 0.1\n"
    "*ELEMENT, TYPE=S4, ELSET=SKIN\n10, 1, 2, 5, 4\n"
    "*ELEMENT, TYPE=S4R, ELSET=SKIN\n11, 2, 3, 6, 5\n"
    "*ELEMENT, TYPE=S3, ELSET=SKIN\n12, 4, 5, 8\n13, 5, 9, 8\n14, 5, 6, 9\n"
    "*ELEMENT, TYPE=S8, ELSET=SKIN\n40, 21, 22, 23, 24, 25, 26, 27, 28\n"
    "*ELEMENT, TYPE=S6, ELSET=SKIN\n50, 31, 32, 33, 34, 35, 36\n"
    "*MATERIAL, NAME=STEEL\n*ELASTIC\n210e3, 0.3\n"
    "*SHELL SECTION, ELSET=SKIN, MATERIAL=STEEL\n0.01\n"
    "*AMPLITUDE, NAME=RAMP\n0, 0, 1, 1\n"
    "*DLOAD, AMPLITUDE=RAMP\nSKIN, P, 2.5\n"
    "*DLOAD\n40, P, -1.5\n";

// Fixture shared by the tests below. read() must run first, because it loads the model into the
// global database and builds the sparsity pattern of kmat from it. tangent() and load() then
// evaluate at whatever displacements, load factor and load table the database holds at that
// moment, so a test changes those in place between calls.
class dload_tangent : public kor_test::deck_test {
protected:
  void SetUp() override {
    deck_test::SetUp();
    kor::boundary_reset_state();
  }
  void TearDown() override {
    int ierr = 0;
    // The pattern belongs to one deck, so the matrix is released after every test.
    kor::csr_free(kmat, ierr);
    deck_test::TearDown();
  }

  // Returns void because the ASSERT macros leave the function they stand in with a plain return.
  void read(const std::string& deck) {
    ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
    int ierr = -1;
    kor::assembly_build_csr_pattern(kmat, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  }

  // The tangent at time as a dense ndof x ndof matrix (row-major).
  std::vector<double> tangent(double time, int expected = 0) {
    int ierr = -1;
    // The tangent is added into the matrix, so values of an earlier call have to go first.
    kor::csr_zero(kmat, ierr);
    kor::dload_apply_tangent(kmat, time, ierr);
    EXPECT_EQ(ierr, expected) << kor_test::last_error_message();
    const std::size_t n = static_cast<std::size_t>(db.ndof);
    // Positions outside the sparsity pattern stay 0 here.
    std::vector<double> k(n * n, 0.0);
    // Row pointers, columns and value positions count from 1, the dense copy from 0: row 2, column
    // 3 lands at index n + 2.
    for (int r = 1; r <= kmat.nrow; ++r)
      for (int p = kmat.row_ptr(r); p < kmat.row_ptr(r + 1); ++p)
        k[static_cast<std::size_t>(r - 1) * n + static_cast<std::size_t>(kmat.col_ind(p) - 1)] =
            kmat.val(p);
    return k;
  }

  // Returns a copy of fext, so that the loads of two perturbed states can be held side by side.
  std::vector<double> load(double time) {
    int ierr = -1;
    kor::boundary_apply_prescribed_loads(time, ierr);
    EXPECT_EQ(ierr, 0) << kor_test::last_error_message();
    const auto& f = db.global_vectors.fext;
    return std::vector<double>(f.data(), f.data() + f.size());
  }

  kor::csr_matrix kmat;
};

// Retargets an existing load item (numbered from 1); its value and direction stay as the deck set
// them.
void set_item(int item, const std::string& target, const std::string& label) {
  db.distributed_load_table.dload_target(item) = target;
  db.distributed_load_table.dload_label(item) = label;
}

double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v)
    m = std::max(m, std::abs(x));
  return m;
}

TEST_F(dload_tangent, matches_central_difference_of_the_pressure_load_on_a_deformed_shell) {
  read(shell_deck);
  kor::control.load_factor = 0.8;
  // A smooth deformation of every node, rotations included (they play no part).
  auto& u = db.global_vectors.u;
  for (int n = 1; n <= db.nnode; ++n)
    for (int c = 1; c <= 6; ++c) {
      // A component without an equation has no positive number and is skipped. Node 1, component 1
      // gets 0.05 sin(2.0), about 0.045.
      const int e = db.dof_table.dof_id(c, n);
      if (e > 0) u(e) = 0.05 * std::sin(0.7 * n + 1.3 * c);
    }
  const double time = 0.6;
  const std::vector<double> k = tangent(time);
  // Keeps the comparison from passing on two zero matrices.
  EXPECT_GT(max_abs(k), 0.1);

  // The load is quadratic in the coordinates, so the central difference is
  // exact up to rounding.
  const std::size_t n = static_cast<std::size_t>(db.ndof);
  // With no truncation error to limit it, the step can be large enough that rounding, divided by
  // 2h, stays far below the 1e-9 bound.
  const double h = 1e-4;
  double worst = 0.0;
  bool unsymmetric = false;
  for (std::size_t s = 1; s <= n; ++s) {
    // The saved value is put back as it was, since adding and subtracting h could leave a rounding
    // residue for later columns.
    const double keep = u(static_cast<int>(s));
    u(static_cast<int>(s)) = keep + h;
    const std::vector<double> fp = load(time);
    u(static_cast<int>(s)) = keep - h;
    const std::vector<double> fm = load(time);
    u(static_cast<int>(s)) = keep;
    for (std::size_t r = 1; r <= n; ++r) {
      // Column s of the tangent: minus the change of each load component r per unit of
      // displacement s.
      const double fd = -(fp[r - 1] - fm[r - 1]) / (2.0 * h);
      worst = std::max(worst, std::abs(k[(r - 1) * n + s - 1] - fd));
      // The patch has free edges, where a follower pressure gives an unsymmetric tangent. One
      // clearly differing pair is enough, and a symmetrized tangent would fail here.
      if (std::abs(k[(r - 1) * n + s - 1] - k[(s - 1) * n + r - 1]) > 1e-6) unsymmetric = true;
    }
  }
  EXPECT_LT(worst, 1e-9);
  EXPECT_TRUE(unsymmetric);
}

TEST_F(dload_tangent, scales_with_pressure_amplitude_and_load_factor) {
  read(shell_deck);
  // Item 2 has no amplitude, so it would not follow the ramp and would spoil the single ratio
  // checked below.
  db.distributed_load_table.dload_value(2) = 0.0; // only the ramped item
  const std::vector<double> base = tangent(0.5);
  EXPECT_GT(max_abs(base), 0.0);
  // Load factor 1 to 3, pressure times -2 and amplitude 0.5 to 1 multiply to 3 * (-2) * 2 = -12,
  // hence scaled + 12 base must vanish.
  kor::control.load_factor = 3.0;
  db.distributed_load_table.dload_value(1) *= -2.0;
  const std::vector<double> scaled = tangent(1.0); // amplitude 1 instead of 0.5
  double worst = 0.0;
  for (std::size_t i = 0; i < base.size(); ++i)
    worst = std::max(worst, std::abs(scaled[i] + 12.0 * base[i]));
  EXPECT_LT(worst, 1e-12 * max_abs(base));
  // At time 0 the ramp is zero and nothing is added.
  EXPECT_EQ(max_abs(tangent(0.0)), 0.0);
}

// In the plane z = 0 an in-plane motion changes only the z component of the area vector, and an
// out-of-plane motion only tilts it in the plane. Couplings within either group are therefore
// exactly zero.
TEST_F(dload_tangent, flat_plate_couples_in_plane_and_out_of_plane_translations_only) {
  read("*NODE\n1, 0, 0, 0\n2, 2, 0, 0\n3, 2, 2, 0\n4, 0, 2, 0\n"
       "*ELEMENT, TYPE=S4, ELSET=P\n1, 1, 2, 3, 4\n"
       "*MATERIAL, NAME=M\n*ELASTIC\n1000, 0.3\n*SHELL SECTION, ELSET=P, MATERIAL=M\n0.1\n"
       "*DLOAD\nP, P, 1.0\n");
  // The load has no amplitude, so it acts in full at time 0.
  const std::vector<double> k = tangent(0.0);
  const std::size_t n = static_cast<std::size_t>(db.ndof);
  EXPECT_GT(max_abs(k), 0.0);
  for (int a = 1; a <= 4; ++a)
    for (int i = 1; i <= 6; ++i)
      for (int b = 1; b <= 4; ++b)
        for (int l = 1; l <= 6; ++l) {
          const double v = k[static_cast<std::size_t>(db.dof_table.dof_id(i, a) - 1) * n +
                             static_cast<std::size_t>(db.dof_table.dof_id(l, b) - 1)];
          // Rotations, in-plane pairs such as (1, 2) and the pair (3, 3) must be zero; (1, 3) and
          // (3, 1) may differ from zero.
          if (i > 3 || l > 3 || (i == 3) == (l == 3)) {
            EXPECT_EQ(v, 0.0) << a << " " << i << " " << b << " " << l;
          }
        }
}

TEST_F(dload_tangent, skips_dead_loads_and_deleted_elements_and_reports_bad_items) {
  const std::string mesh = "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n"
                           "5, 0, 0, 1\n6, 1, 0, 1\n7, 1, 1, 1\n8, 0, 1, 1\n"
                           "*ELEMENT, TYPE=S4, ELSET=SHELL\n1, 1, 2, 3, 4\n"
                           "*ELEMENT, TYPE=C3D8, ELSET=SOLID\n2, 1, 2, 3, 4, 5, 6, 7, 8\n"
                           "*ELSET, ELSET=BOTH\n1, 2\n*ELSET, ELSET=GHOST\n1, 99\n"
                           "*MATERIAL, NAME=M\n*DENSITY\n7.8\n*ELASTIC\n1000, 0.3\n"
                           "*SHELL SECTION, ELSET=SHELL, MATERIAL=M\n0.1\n"
                           "*SOLID SECTION, ELSET=SOLID, MATERIAL=M\n\n"
                           "*DLOAD\nSOLID, GRAV, 9.81, 0, 0, -1\n";
  read(mesh);
  // Gravity does not depend on the displacements: success, with nothing added.
  EXPECT_EQ(max_abs(tangent(0.0)), 0.0);

  // The set holds shell 1 and solid 2, and the solid is what makes the call fail.
  set_item(1, "BOTH", "P");
  tangent(0.0, 1000);
  EXPECT_EQ(kor_test::last_error_message(),
            "DLOAD P tangent is implemented for shell elements only");
  // Status 1 marks an element as deleted. The solid is now passed over before its type is checked,
  // leaving the shell's contribution.
  db.element_table.elem_status(2) = 1;
  EXPECT_GT(max_abs(tangent(0.0)), 0.0);
  db.element_table.elem_status(1) = 1;
  EXPECT_EQ(max_abs(tangent(0.0)), 0.0);
  // Both elements are live again; the folded shell at the end must not be skipped as deleted.
  db.element_table.elem_status(1) = 0;
  db.element_table.elem_status(2) = 0;

  // A numeric target names an element, other text an element set. The GRAV row shows that a dead
  // load's target is checked too.
  const struct {
    const char* target;
    const char* label;
    const char* message;
  } faults[] = {
      {"77", "P", "DLOAD tangent references unknown element"},
      {"NOWHERE", "GRAV", "DLOAD tangent references unknown element set"},
      {"GHOST", "P", "DLOAD tangent element set contains unknown element"},
      {"1", "HEAT", "unsupported DLOAD type for tangent"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.message);
    set_item(1, f.target, f.label);
    tangent(0.0, 1000);
    EXPECT_EQ(kor_test::last_error_message(), f.message);
  }

  // A shell folded flat onto a line has no normal.
  set_item(1, "1", "P");
  auto& u = db.global_vectors.u;
  // Nodes 3 and 4 move from y = 1 to y = 0, onto nodes 2 and 1, so the deformed element has zero
  // area.
  for (int node : {3, 4})
    u(db.dof_table.dof_id(2, node)) = -1.0;
  // The degenerate geometry has its own code, 2000, apart from the 1000 of the bad load items.
  tangent(0.0, 2000);
  EXPECT_EQ(kor_test::last_error_message(), "shell pressure tangent has non-positive Jacobian");
}

} // namespace
