/*
 * Tests the limits that mc_validate_material puts on a Mohr-Coulomb material. Most cases write a
 * valid material into row 2 of the global kor::db.material_table, change one or more fields
 * through a small function, and validate the row. Since that table is shared state, set_full must
 * run before each change, or one case would leak into the next. Refusals are checked by code and
 * message, accepted limit values by a zero code.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "mesh/kor_material_mohr_coulomb_db.hpp"
#include "material/mc_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using namespace mc_test;
using kor_test::last_error_message;

class mohr_coulomb_validation : public mc_material {
protected:
  // A valid material with every field set: phi 30, c 10, psi 10, t 2,
  // residuals 20 / 4 / 5, reduction 1.5.
  static void set_full(int m) {
    set_material(m, 30.0, 10.0, 10.0, 2.0);
    kor::material_table& mt = kor::db.material_table;
    // Angles are stored in radians, hence deg() on direct writes. The residuals lie strictly
    // inside their limits (20 below 30, 4 below 10, 5 below 10), so a case can move one field
    // without starting from an edge.
    mt.mat_mc_res_phi(m) = deg(20.0);
    mt.mat_mc_res_cohesion(m) = 4.0;
    mt.mat_mc_res_dilation(m) = deg(5.0);
    mt.mat_mc_reduction(m) = 1.5;
  }
  // Returns -1 if the validator leaves ierr untouched, which neither test outcome accepts.
  static int validate(int m) {
    int ierr = -1;
    kor::mc_validate_material(m, ierr);
    return ierr;
  }
};

// The first broken rule decides the message. With phi = 0 the dilation of 10 degrees also exceeds
// phi, yet the friction message is expected.
TEST_F(mohr_coulomb_validation, each_check_fails_with_its_message_in_order) {
  using mt_ref = kor::material_table&;
  struct check {
    const char* what;
    std::function<void(mt_ref)> spoil;
    std::string message;
  };
  // Comparisons with NaN are false, so a test for phi <= 0 or phi >= 90 degrees would let it pass;
  // this case demands a refusal.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<check> checks = {
      {"phi = 0", [](mt_ref m) { m.mat_mc_phi(2) = 0.0; },
       "Mohr-Coulomb friction angle must be in (0,90deg)"},
      {"phi = 90 deg", [](mt_ref m) { m.mat_mc_phi(2) = 1.5707963267948966; },
       "Mohr-Coulomb friction angle must be in (0,90deg)"},
      {"phi not a number", [&](mt_ref m) { m.mat_mc_phi(2) = nan; },
       "Mohr-Coulomb friction angle must be in (0,90deg)"},
      {"c < 0", [](mt_ref m) { m.mat_mc_cohesion(2) = -1e-9; },
       "Mohr-Coulomb cohesion must be non-negative"},
      {"c < 0 and t < 0 reports c",
       [](mt_ref m) {
         // Both fields are invalid here, which pins the cohesion check ahead of the tension check.
         m.mat_mc_cohesion(2) = -1.0;
         m.mat_mc_tension(2) = -1.0;
       },
       "Mohr-Coulomb cohesion must be non-negative"},
      {"psi < 0", [](mt_ref m) { m.mat_mc_dilation(2) = -1e-9; },
       "Mohr-Coulomb dilation angle must be in [0,phi]"},
      {"psi > phi", [](mt_ref m) { m.mat_mc_dilation(2) = deg(30.0) + 1e-12; },
       "Mohr-Coulomb dilation angle must be in [0,phi]"},
      {"t < 0", [](mt_ref m) { m.mat_mc_tension(2) = -1e-9; },
       "Mohr-Coulomb tensile strength must be non-negative"},
      {"residual phi < 0", [](mt_ref m) { m.mat_mc_res_phi(2) = -1e-9; },
       "residual friction angle must be in [0,phi]"},
      {"residual phi > phi", [](mt_ref m) { m.mat_mc_res_phi(2) = deg(31.0); },
       "residual friction angle must be in [0,phi]"},
      {"residual c < 0", [](mt_ref m) { m.mat_mc_res_cohesion(2) = -1e-9; },
       "residual cohesion must be in [0,c]"},
      {"residual c > c", [](mt_ref m) { m.mat_mc_res_cohesion(2) = 10.5; },
       "residual cohesion must be in [0,c]"},
      {"residual psi < 0", [](mt_ref m) { m.mat_mc_res_dilation(2) = -1e-9; },
       "residual dilation angle must be in [0,psi]"},
      {"residual psi > psi", [](mt_ref m) { m.mat_mc_res_dilation(2) = deg(11.0); },
       "residual dilation angle must be in [0,psi]"},
      {"reduction 0", [](mt_ref m) { m.mat_mc_reduction(2) = 0.0; },
       "strength reduction factor must be positive"},
      {"reduction < 0", [](mt_ref m) { m.mat_mc_reduction(2) = -2.0; },
       "strength reduction factor must be positive"},
      {"no cohesion and no tension",
       [](mt_ref m) {
         m.mat_mc_cohesion(2) = 0.0;
         m.mat_mc_tension(2) = 0.0;
         // Must drop to 0 too, because a residual of 4 would break its own limit [0,c] once c is
         // 0.
         m.mat_mc_res_cohesion(2) = 0.0;
       },
       "Mohr-Coulomb needs cohesion or tensile cutoff"},
  };
  for (const check& c : checks) {
    set_full(2);
    c.spoil(kor::db.material_table);
    EXPECT_EQ(validate(2), 3000) << c.what;
    EXPECT_EQ(last_error_message(), c.message) << c.what;
  }
}

// Counterpart of the refusals: closed ends of the ranges are accepted, and phi may be the last
// double below the 90 degree value refused above. A reduction factor under 1 is also valid.
TEST_F(mohr_coulomb_validation, limit_values_pass) {
  using mt_ref = kor::material_table&;
  struct pass {
    const char* what;
    std::function<void(mt_ref)> set;
  };
  const std::vector<pass> passes = {
      {"the full material", [](mt_ref) {}},
      {"phi just below 90 deg", [](mt_ref m) { m.mat_mc_phi(2) = 1.5707963267948963; }},
      {"psi = phi", [](mt_ref m) { m.mat_mc_dilation(2) = m.mat_mc_phi(2); }},
      {"residuals equal to their main values",
       [](mt_ref m) {
         m.mat_mc_res_phi(2) = m.mat_mc_phi(2);
         m.mat_mc_res_cohesion(2) = m.mat_mc_cohesion(2);
         m.mat_mc_res_dilation(2) = m.mat_mc_dilation(2);
       }},
      {"reduction 0.5", [](mt_ref m) { m.mat_mc_reduction(2) = 0.5; }},
      {"c = 0 with a tension cut-off",
       [](mt_ref m) {
         // Zero cohesion passes because the tension of 2 from set_full remains.
         m.mat_mc_cohesion(2) = 0.0;
         m.mat_mc_res_cohesion(2) = 0.0;
       }},
      {"t = 0 with cohesion", [](mt_ref m) { m.mat_mc_tension(2) = 0.0; }},
  };
  for (const pass& p : passes) {
    set_full(2);
    p.set(kor::db.material_table);
    EXPECT_EQ(validate(2), 0) << p.what << ": " << last_error_message();
  }
}

// Row numbers start at 1, so 0 is refused like the row past the end. No material is set first, as
// there is no such row to write.
TEST_F(mohr_coulomb_validation, row_outside_the_table_is_refused) {
  for (int m : {0, 4}) {
    EXPECT_EQ(validate(m), 3000);
    EXPECT_EQ(last_error_message(), "invalid Mohr-Coulomb material index");
  }
}

} // namespace
