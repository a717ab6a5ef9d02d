// Shell section law against lamination theory: the single-material closed
// form, composites that must equal it, the coupling of an unsymmetric
// laminate, the stored point state and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "element/kor_shell_section.hpp"
#include "material/kor_material_j2.hpp"
#include "shell_model_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using namespace shell_fixture;
using kor::db;
using kor::shell_matrix2;
using kor::shell_matrix3;

// Collects the outputs of the section calls: a ties membrane forces to membrane strains, b couples
// them with the curvatures, d ties moments to curvatures and s belongs to the transverse shear.
// coeff is a single membrane stiffness value, the largest diagonal entry of a.
struct section {
  int mat = 0;
  double t = 0.0;
  double coeff = 0.0;
  shell_matrix3 a{};
  shell_matrix3 b{};
  shell_matrix3 d{};
  shell_matrix2 s{};
};

// Returns whatever the call filled in, also when it fails; the caller must look at ierr before
// using the matrices.
section stiffness_of(int elem, int& ierr) {
  section sc;
  kor::shell_section_stiffness(elem, sc.mat, sc.t, sc.coeff, sc.a, sc.b, sc.d, sc.s, ierr);
  return sc;
}

// One flat unit S4; materials 1 and 2, section 1.
void build_square(int nmat = 2) {
  build({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{"S4", {1, 2, 3, 4}}}, flat, "ELASTIC", nmat);
}

// Small enough to stay elastic and different in each component, so that swapped entries show. The
// third membrane and bending values are the shear terms.
const double strain_mem[3] = {1.0e-4, -3.0e-5, 2.0e-5};
const double strain_ben[3] = {0.02, 0.01, -0.015};
const double strain_shr[2] = {4.0e-5, -1.0e-5};

// The bound follows the size of the whole matrix, not of each entry, because entries that should
// be zero may carry rounding from the larger ones.
void expect_matrix_near(const double* x, const double* y, int n, double scale, const char* what) {
  for (int k = 0; k < n; ++k)
    EXPECT_NEAR(x[k], y[k], 1e-13 * scale) << what << " entry " << k;
}

TEST(shell_section, single_material_section_has_the_closed_form_stiffness) {
  build_square();
  int ierr = -1;
  const section sc = stiffness_of(1, ierr);
  ASSERT_EQ(ierr, 0);
  // The modulus for plane stress, E / (1 - nu^2). Integrated over the thickness it gives t C for
  // the membrane and t^3 / 12 C for bending; the shear entries use G in its place.
  const double c = young / (1.0 - poisson * poisson);
  const double g = young / (2.0 * (1.0 + poisson));
  const double a11 = thick * c;
  const double d11 = thick * thick * thick / 12.0 * c;
  EXPECT_DOUBLE_EQ(sc.a(1, 1), a11);
  EXPECT_DOUBLE_EQ(sc.a(2, 2), a11);
  EXPECT_DOUBLE_EQ(sc.a(1, 2), poisson * a11);
  EXPECT_DOUBLE_EQ(sc.a(2, 1), poisson * a11);
  EXPECT_DOUBLE_EQ(sc.a(3, 3), thick * g);
  EXPECT_DOUBLE_EQ(sc.a(1, 3), 0.0);
  EXPECT_DOUBLE_EQ(sc.d(1, 1), d11);
  EXPECT_DOUBLE_EQ(sc.d(1, 2), poisson * d11);
  EXPECT_DOUBLE_EQ(sc.d(3, 3), thick * thick * thick / 12.0 * g);
  // Exactly zero: a single layer is symmetric about the mid-surface, so stretching causes no
  // moment.
  for (double x : sc.b.a)
    EXPECT_EQ(x, 0.0);
  // 5/6 is the usual shear correction for a rectangular section. It applies to the transverse
  // shear alone, not to the in-plane shear a(3, 3).
  EXPECT_DOUBLE_EQ(sc.s(1, 1), 5.0 / 6.0 * g * thick);
  EXPECT_DOUBLE_EQ(sc.s(2, 2), 5.0 / 6.0 * g * thick);
  EXPECT_EQ(sc.s(1, 2), 0.0);
  EXPECT_DOUBLE_EQ(sc.coeff, a11);
  EXPECT_EQ(sc.mat, 1);
  EXPECT_EQ(sc.t, thick);
}

// A composite of two equal layers of material 1 against the single layer:
// the same matrices, and through the layered point update the same
// resultants as the elastic section law.
TEST(shell_section, composite_of_two_equal_layers_equals_the_single_layer_section) {
  build_square();
  int ierr = -1;
  const section single = stiffness_of(1, ierr);
  ASSERT_EQ(ierr, 0);
  // One array holds all resultants: three membrane forces, three moments from index 3 and two
  // shear forces from index 6.
  double f_single[8];
  kor::shell_section_resultants(single.a, single.b, single.d, single.s, strain_mem, strain_ben,
                                strain_shr, f_single, f_single + 3, f_single + 6);

  element_fixture::set_composite(1, {{thick / 2, 1}, {thick / 2, 1}});
  // A wrong value on purpose: a composite takes its thickness from the layers, so the 99.0 must
  // not reach any matrix.
  db.section_table.section_thickness(1) = 99.0; // the layer sum wins
  const section comp = stiffness_of(1, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(comp.t, thick);
  expect_matrix_near(comp.a.a, single.a.a, 9, single.a(1, 1), "A");
  expect_matrix_near(comp.b.a, single.b.a, 9, single.a(1, 1) * thick, "B");
  expect_matrix_near(comp.d.a, single.d.a, 9, single.d(1, 1), "D");
  expect_matrix_near(comp.s.a, single.s.a, 4, single.s(1, 1), "S");
  EXPECT_NEAR(comp.coeff, single.coeff, 1e-13 * single.coeff);

  ensure_state();
  // The second integration point of the element, so an offset that is right just for the first
  // point would not pass.
  const int gp = db.integration_point_state.elem_gp_start(1) + 1;
  ASSERT_TRUE(kor::shell_section_has_layer_state(gp));
  double f[8];
  // The strains passed in are totals. On the second call they equal the stored ones, the increment
  // is zero and the resultants must not change; if the strains were taken as increments, they
  // would double.
  for (int call = 1; call <= 2; ++call) { // the second call starts from the stored layer state
    kor::shell_section_update_resultants(1, gp, 0.0, strain_mem, strain_ben, strain_shr, f, f + 3,
                                         f + 6, ierr);
    ASSERT_EQ(ierr, 0) << element_fixture::last_message();
    // Each component is measured against its stiffness times the largest strain of its group,
    // since the smaller ones may lose digits where terms cancel.
    const double scale[8] = {single.a(1, 1) * 1e-4, single.a(1, 1) * 1e-4, single.a(1, 1) * 1e-4,
                             single.d(1, 1) * 0.02, single.d(1, 1) * 0.02, single.d(1, 1) * 0.02,
                             single.s(1, 1) * 4e-5, single.s(1, 1) * 4e-5};
    for (int k = 0; k < 8; ++k) {
      EXPECT_NEAR(f[k], f_single[k], 1e-12 * scale[k]) << "component " << k << " call " << call;
      EXPECT_EQ(db.integration_point_state.shell_resultant(k + 1, gp), f[k]);
    }
  }
  // Thickness averages of the layer points: the membrane strain and N / t.
  const auto& ip = db.integration_point_state;
  // The curvature parts at points above and below the mid-surface are opposite and cancel in the
  // average, which leaves the membrane strain.
  EXPECT_NEAR(ip.strain(1, gp), strain_mem[0], 1e-15);
  EXPECT_NEAR(ip.stress(1, gp), f_single[0] / thick, 1e-12 * std::fabs(f_single[0] / thick));
  // A layered point keeps the curvatures in slots 10 to 15, the third one also in slot 15. A
  // single elastic layer fills slots 10 to 12 and leaves 13 to 15 at zero, as a later test shows.
  EXPECT_EQ(ip.statev(10, gp), strain_ben[0]);
  EXPECT_EQ(ip.statev(15, gp), strain_ben[2]);
  EXPECT_EQ(db.element_table.elem_status(1), 0);
}

// Layers of moduli E1 (bottom) and E2 (top), each of thickness h: B = (C2 -
// C1) h^2 / 2, and the layered update gives M = B^T e + D k.
TEST(shell_section, unsymmetric_laminate_couples_membrane_and_bending) {
  build_square();
  // With C2 = 3 C1 the coupling B = (C2 - C1) h^2 / 2 becomes C1 h^2, far above the tolerances
  // below.
  set_elastic(2, 3.0 * young, poisson);
  const double h = thick / 2;
  element_fixture::set_composite(1, {{h, 1}, {h, 2}});
  int ierr = -1;
  const section sc = stiffness_of(1, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(sc.mat, 1); // the bottom layer's material
  const double c1 = young / (1.0 - poisson * poisson);
  const double c2 = 3.0 * c1;
  EXPECT_NEAR(sc.b(1, 1), (c2 - c1) * h * h / 2.0, 1e-12 * c2 * h * h);
  EXPECT_NEAR(sc.b(1, 2), poisson * (c2 - c1) * h * h / 2.0, 1e-12 * c2 * h * h);
  EXPECT_NEAR(sc.a(1, 1), (c1 + c2) * h, 1e-12 * c2 * h);
  // From z = -h to 0 the modulus is C1 and from 0 to h it is C2. The integral of C z^2 over each
  // half is C h^3 / 3, hence (C1 + C2) h^3 / 3.
  EXPECT_NEAR(sc.d(1, 1), (c1 + c2) * h * h * h / 3.0, 1e-12 * c2 * h * h * h);
  EXPECT_NEAR(sc.coeff, (c1 + c2) * h, 1e-12 * c2 * h);
  double law[8];
  kor::shell_section_resultants(sc.a, sc.b, sc.d, sc.s, strain_mem, strain_ben, strain_shr, law,
                                law + 3, law + 6);
  // Bending with membrane strain only: M = B^T e.
  const double e_only[3] = {1e-4, 0.0, 0.0};
  const double k_zero[3] = {0.0, 0.0, 0.0};
  double m_only[8];
  kor::shell_section_resultants(sc.a, sc.b, sc.d, sc.s, e_only, k_zero, strain_shr, m_only,
                                m_only + 3, m_only + 6);
  // The curvature is zero, so this moment comes from B alone. A section law that left out the
  // coupling would return 0 here, which the next line rules out.
  EXPECT_NEAR(m_only[3], sc.b(1, 1) * 1e-4, 1e-12 * std::fabs(sc.b(1, 1) * 1e-4));
  EXPECT_NE(m_only[3], 0.0);

  ensure_state();
  const int gp = db.integration_point_state.elem_gp_start(1);
  double f[8];
  kor::shell_section_update_resultants(1, gp, 0.0, strain_mem, strain_ben, strain_shr, f, f + 3,
                                       f + 6, ierr);
  ASSERT_EQ(ierr, 0) << element_fixture::last_message();
  // The added 1.0 keeps the bound above zero should a component of the law itself be close to
  // zero.
  for (int k = 0; k < 8; ++k)
    EXPECT_NEAR(f[k], law[k], 1e-12 * (std::fabs(law[k]) + 1.0)) << "component " << k;
}

TEST(shell_section, elastic_point_stores_strains_average_stresses_and_curvatures) {
  // Material 1 in a plain section, so the point has no layer points and its resultants come
  // straight from the section matrices.
  build_square();
  ensure_state();
  auto& ip = db.integration_point_state;
  const int gp = ip.elem_gp_start(1) + 2;
  for (int k = 1; k <= 32; ++k)
    ip.statev(k, gp) = 7.0; // stale values are cleared
  int ierr = -1;
  double f[8];
  kor::shell_section_update_resultants(1, gp, 0.0, strain_mem, strain_ben, strain_shr, f, f + 3,
                                       f + 6, ierr);
  ASSERT_EQ(ierr, 0);
  // Six components are stored per point: the direct ones in 1 to 3, the in-plane shear in 4 and
  // the transverse shears in 5 and 6. The thickness direction, slot 3, stays zero for strain and
  // stress. Stresses are the resultants divided by the thickness.
  const double expect_strain[6] = {strain_mem[0], strain_mem[1], 0.0,
                                   strain_mem[2], strain_shr[0], strain_shr[1]};
  const double expect_stress[6] = {f[0] / thick, f[1] / thick, 0.0,
                                   f[2] / thick, f[6] / thick, f[7] / thick};
  for (int k = 1; k <= 6; ++k) {
    EXPECT_EQ(ip.strain(k, gp), expect_strain[k - 1]);
    EXPECT_EQ(ip.stress(k, gp), expect_stress[k - 1]);
  }
  // The sevens written above must be gone from each slot except 10 to 12, where the curvatures
  // replace them.
  for (int k = 1; k <= 32; ++k)
    EXPECT_EQ(ip.statev(k, gp), k >= 10 && k <= 12 ? strain_ben[k - 10] : 0.0) << "slot " << k;
  for (int k = 1; k <= 8; ++k)
    EXPECT_EQ(ip.shell_resultant(k, gp), f[k - 1]);

  // Point 0: the elastic resultants, nothing stored, whatever the model.
  db.material_table.mat_plastic_model(1) = "MOHR_COULOMB";
  // Point 0 asks for resultants without a point to store them in. The checksum of the element
  // state before and after shows that nothing was written, and the unsupported model name shows
  // that it is not consulted on this path.
  const double before = kor::element_state_checksum();
  double f0[8];
  kor::shell_section_update_resultants(1, 0, 0.0, strain_mem, strain_ben, strain_shr, f0, f0 + 3,
                                       f0 + 6, ierr);
  EXPECT_EQ(ierr, 0);
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(f0[k], f[k]);
  EXPECT_EQ(kor::element_state_checksum(), before);
}

TEST(shell_section, failures_name_the_section_fault) {
  struct fail_case {
    const char* name;
    // Run after the model has been built afresh for the case, so that one case never carries over
    // into the next.
    std::function<void()> spoil;
    int elem;
    int code;
    const char* message;
  };
  // References to the tables inside the global db. They stay valid while build_square refills the
  // tables, so the lambdas below act on the model of their own case.
  auto& et = db.element_table;
  auto& mt = db.material_table;
  auto& lt = db.section_layer_table;
  auto composite = [] { element_fixture::set_composite(1, {{0.004, 1}, {0.006, 2}}); };
  // The code tells the kind of fault: 2000 for an element index out of range, 1000 for bad section
  // or layer data and 3000 for elastic constants outside their range. Both limits of Poisson's
  // ratio, -1 and 0.5, are themselves refused.
  const fail_case cases[] = {
      {"element 0", [] {}, 0, 2000, "shell section stiffness element index is out of range"},
      {"element 2", [] {}, 2, 2000, "shell section stiffness element index is out of range"},
      {"section 0", [&] { et.elem_sec(1) = 0; }, 1, 1000,
       "shell stiffness has invalid section index"},
      {"material 0", [&] { et.elem_mat(1) = 0; }, 1, 1000,
       "shell stiffness has invalid material index"},
      {"thickness", [] { db.section_table.section_thickness(1) = 0.0; }, 1, 1000,
       "shell section thickness must be positive"},
      {"modulus", [&] { mt.mat_e(1) = -1.0; }, 1, 3000,
       "shell layer elastic modulus must be positive"},
      {"nu 0.5", [&] { mt.mat_nu(1) = 0.5; }, 1, 3000,
       "shell layer Poisson ratio must be in (-1,0.5)"},
      {"nu -1", [&] { mt.mat_nu(1) = -1.0; }, 1, 3000,
       "shell layer Poisson ratio must be in (-1,0.5)"},
      {"no layers", [] { db.section_table.section_type(1) = "SHELL_COMPOSITE"; }, 1, 1000,
       "composite shell section has no layer data"},
      {"layer range",
       [&] {
         composite();
         // Two layers starting at entry 2 would reach entry 3, past the end of the layer table.
         db.section_table.section_layer_start(1) = 2;
       },
       1, 1000, "composite shell section layer range is invalid"},
      {"layer thickness",
       [&] {
         composite();
         lt.section_layer_thickness(2) = 0.0;
       },
       1, 1000, "composite shell layer thickness must be positive"},
      {"unknown layer material",
       [&] {
         composite();
         // A layer without a material number is looked up by name. NOSUCH matches no material and
         // fails; the last block of this test shows the same path succeeding with M2.
         lt.section_layer_material(2) = 0;
         lt.section_layer_material_name(2) = "NOSUCH";
       },
       1, 1000, "composite shell layer references unknown material"},
      {"unsupported layer material",
       [&] {
         composite();
         // Layers accept fewer models than a plain section: elsewhere in these tests a
         // Mohr-Coulomb point without layers still gets the elastic tangent.
         mt.mat_plastic_model(2) = "MOHR_COULOMB";
       },
       1, 1000, "composite shell layer material is not supported by shell section"},
      {"layer Poisson ratio",
       [&] {
         composite();
         mt.mat_nu(2) = 0.5;
       },
       1, 3000, "shell layer Poisson ratio must be in (-1,0.5)"}};
  for (const fail_case& fc : cases) {
    build_square();
    fc.spoil();
    int ierr = -1;
    stiffness_of(fc.elem, ierr);
    // The failing calls report through ierr and the stored message; the matrices returned by
    // stiffness_of are ignored.
    EXPECT_EQ(ierr, fc.code) << fc.name;
    EXPECT_EQ(kor_test::last_error_message(), fc.message) << fc.name;
  }
  // A layer that names its material resolves by name.
  build_square();
  composite();
  lt.section_layer_material(2) = 0;
  lt.section_layer_material_name(2) = "M2";
  int ierr = -1;
  stiffness_of(1, ierr);
  EXPECT_EQ(ierr, 0);
}

// ---- Layered plasticity ------------------------------------------------------
// A perfectly plastic J2 S4 of thickness t: two layer points per integration
// point, at z = -+t / (2 sqrt 3), each of weight t / 2.

constexpr double yield = 250.0e6;
// With weights t / 2 these two points give the exact bending stiffness: 2 * (t / 2) * t^2 / 12 =
// t^3 / 12. Elastic results therefore match the closed form although just two points are used.
const double layer_z = thick / (2.0 * std::sqrt(3.0));
// Equibiaxial strain at which plane stress reaches the yield stress.
const double biaxial_yield_strain = yield * (1.0 - poisson) / young;

// The material must be plastic before ensure_state runs, because that call decides whether the
// points get layer points. With the model changed afterwards there are none, and the tangent
// reports an error.
void build_plastic_square(double eqps_fail = 0.0, const std::string& model = "J2") {
  build_square(1);
  set_perfectly_plastic(1, yield, eqps_fail, model);
  ensure_state();
}

struct point_result {
  double f[8];
};

// The point's resultants after the strains are reached in nstep equal steps.
point_result load_point(int gp, const double* em, const double* eb, int nstep, int& ierr) {
  point_result r{};
  const double es[2] = {0.0, 0.0};
  for (int k = 1; k <= nstep; ++k) {
    // Each step passes the total strain reached so far, for example 0.25, 0.5, 0.75 and 1 of the
    // target for four steps; the update finds the increment from the state it stored before. The
    // transverse shear stays zero throughout.
    const double s = double(k) / nstep;
    const double emk[3] = {s * em[0], s * em[1], s * em[2]};
    const double ebk[3] = {s * eb[0], s * eb[1], s * eb[2]};
    kor::shell_section_update_resultants(1, gp, 0.0, emk, ebk, es, r.f, r.f + 3, r.f + 6, ierr);
    // The loop stops at the first error with the resultants of that call. Callers check ierr
    // before they use them.
    if (ierr != 0) break;
  }
  return r;
}

// Numbers of the first and last layer point, both included, so loops over them run up to and
// including last. Without layer points last is first - 1 and such a loop does nothing.
std::pair<int, int> layer_points(int gp) {
  const int first = db.integration_point_state.shell_layer_gp_start(gp);
  return {first, first + db.integration_point_state.shell_layer_gp_count(gp) - 1};
}

TEST(shell_section, plastic_membrane_carries_the_yield_force_and_loses_its_biaxial_stiffness) {
  const double a_elastic = thick * young / (1.0 - poisson * poisson);
  for (const char* model : {"J2", "J2_JC"})
    for (double ratio : {0.5, 0.99, 1.01, 2.0, 10.0}) {
      // One step and four steps must agree, as the strain path is proportional and the yield
      // stress constant. The model is rebuilt for each combination, because plastic strain stays
      // in the points.
      for (int nstep : {1, 4}) {
        SCOPED_TRACE(::testing::Message()
                     << model << ", e / e_yield " << ratio << ", steps " << nstep);
        build_plastic_square(0.0, model);
        const int gp = db.integration_point_state.elem_gp_start(1) + 1;
        const double e = ratio * biaxial_yield_strain;
        const double em[3] = {e, e, 0.0};
        const double eb[3] = {0.0, 0.0, 0.0};
        int ierr = -1;
        const point_result r = load_point(gp, em, eb, nstep, ierr);
        ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
        // The force grows with the strain up to t * yield and stays there: at twice the yield
        // strain it is t * yield, not twice that.
        const double n_expect = thick * std::min(young * e / (1.0 - poisson), yield);
        EXPECT_NEAR(r.f[0], n_expect, 1e-9 * n_expect);
        EXPECT_NEAR(r.f[1], n_expect, 1e-9 * n_expect);
        EXPECT_NEAR(r.f[2], 0.0, 1e-9 * n_expect);
        for (int k = 3; k < 6; ++k)
          EXPECT_NEAR(r.f[k], 0.0, 1e-9 * n_expect * thick);
        const auto [first, last] = layer_points(gp);
        // The thickness stress is exactly zero also while yielding, so the update works under
        // plane stress and does not merely come close to it.
        for (int i = first; i <= last; ++i)
          EXPECT_EQ(db.shell_layer_point_state.shell_layer_stress(3, i), 0.0)
              << "layer point " << i;
        const auto& ip = db.integration_point_state;
        EXPECT_NEAR(ip.stress(1, gp), n_expect / thick, 1e-9 * n_expect / thick);
        // Slot 1 holds the equivalent plastic strain. The ratios 0.99 and 1.01 bracket the yield
        // point, so a small error in the yield test would show.
        EXPECT_EQ(ip.statev(1, gp) > 0.0, ratio > 1.0);

        // Past yield the equibiaxial direction has no stiffness left; below it
        // the tangent is the elastic section.
        shell_matrix3 a, b, d;
        shell_matrix2 sh;
        double coeff = 0.0;
        kor::shell_section_tangent_at(1, gp, a, b, d, sh, coeff, ierr);
        ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
        for (int row = 1; row <= 3; ++row) {
          // The sum of two columns is the force rate for equal strain rates in both directions. In
          // the elastic range it is A (1 + nu); past yield it is zero in a perfectly plastic
          // material, as the stress cannot grow in this direction. The single entries a(row, 1)
          // and a(row, 2) need not vanish.
          const double a_biaxial = a(row, 1) + a(row, 2);
          if (ratio > 1.0)
            EXPECT_NEAR(a_biaxial, 0.0, 1e-8 * a_elastic) << "row " << row;
          else
            EXPECT_NEAR(a_biaxial, row == 3 ? 0.0 : a_elastic * (1.0 + poisson), 1e-9 * a_elastic);
        }
        // The largest diagonal entry in size, taken from the tangent just returned, so coeff drops
        // with the stiffness when the point yields.
        EXPECT_EQ(coeff, std::max({std::fabs(a(1, 1)), std::fabs(a(2, 2)), std::fabs(a(3, 3))}));
      }
    }
}

TEST(shell_section, yielded_plastic_point_unloads_elastically) {
  // Loaded to three times the yield strain, then back by d: the stress falls
  // elastically from the yield stress, by E d / (1 - nu) in equibiaxial
  // strain and by the plane-stress modulus E / (1 - nu^2) along x alone
  // (from the yield state of the uniaxial strain path).
  for (bool biaxial : {true, false}) {
    for (double back : {0.25, 0.5, 0.9}) {
      SCOPED_TRACE(::testing::Message() << (biaxial ? "biaxial" : "along x") << ", back " << back);
      build_plastic_square();
      const int gp = db.integration_point_state.elem_gp_start(1);
      const double e = 3.0 * biaxial_yield_strain;
      // Up to 0.9 of the yield strain back. In equal biaxial strain, yielding in the opposite
      // sense needs twice the yield strain, so the way back stays elastic.
      const double d = back * biaxial_yield_strain;
      const double eb[3] = {0.0, 0.0, 0.0};
      const double em_peak[3] = {e, biaxial ? e : 0.0, 0.0};
      const double em_back[3] = {e - d, biaxial ? e - d : 0.0, 0.0};
      int ierr = -1;
      const point_result peak = load_point(gp, em_peak, eb, 3, ierr);
      ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
      // Kept from the peak: the comparison after unloading is exact, because an elastic step must
      // leave the plastic strain untouched.
      const double eqps = db.integration_point_state.statev(1, gp);
      ASSERT_GT(eqps, 0.0);
      point_result r{};
      const double es[2] = {0.0, 0.0};
      kor::shell_section_update_resultants(1, gp, 0.0, em_back, eb, es, r.f, r.f + 3, r.f + 6,
                                           ierr);
      ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
      const double drop_11 =
          biaxial ? young * d / (1.0 - poisson) : young * d / (1.0 - poisson * poisson);
      // Along x alone the second stress falls by nu times the first, as in elastic plane stress
      // with no strain in y.
      const double drop_22 = biaxial ? drop_11 : poisson * drop_11;
      EXPECT_NEAR(r.f[0], peak.f[0] - thick * drop_11, 1e-9 * thick * yield);
      EXPECT_NEAR(r.f[1], peak.f[1] - thick * drop_22, 1e-9 * thick * yield);
      EXPECT_EQ(db.integration_point_state.statev(1, gp), eqps); // no further flow
      if (biaxial) {
        EXPECT_NEAR(peak.f[0], thick * yield, 1e-9 * thick * yield);
      }
    }
  }
}

// Layer values of point gp, to go back to between evaluations.
struct layer_snapshot {
  // An update moves the stored layer state forward, so two trial strains can be compared from the
  // same start just by putting these values back in between. The averages stored at the point
  // itself are not part of the snapshot.
  std::vector<double> stress, strain, statev;
};

layer_snapshot take_layers(int gp) {
  const auto [first, last] = layer_points(gp);
  const auto& sl = db.shell_layer_point_state;
  layer_snapshot s;
  // Values are appended point by point and component by component. put_layers walks in the same
  // order and finds them again by position alone, so both loops must change together.
  for (int i = first; i <= last; ++i) {
    for (int k = 1; k <= 6; ++k) {
      s.stress.push_back(sl.shell_layer_stress(k, i));
      s.strain.push_back(sl.shell_layer_strain(k, i));
    }
    for (int k = 1; k <= kor::material_nstate; ++k)
      s.statev.push_back(sl.shell_layer_statev(k, i));
  }
  return s;
}

void put_layers(int gp, const layer_snapshot& s) {
  const auto [first, last] = layer_points(gp);
  auto& sl = db.shell_layer_point_state;
  // p counts stress and strain entries, six per layer point, and q counts state entries,
  // material_nstate per layer point; the two lists grow at different rates.
  std::size_t p = 0, q = 0;
  for (int i = first; i <= last; ++i) {
    for (int k = 1; k <= 6; ++k, ++p) {
      sl.shell_layer_stress(k, i) = s.stress[p];
      sl.shell_layer_strain(k, i) = s.strain[p];
    }
    for (int k = 1; k <= kor::material_nstate; ++k, ++q)
      sl.shell_layer_statev(k, i) = s.statev[q];
  }
}

TEST(shell_section, layered_tangent_is_the_derivative_of_the_last_update) {
  // A hardening point (slope E / 40) taken in one step along membrane strain
  // and curvature past yield in both layer points, and the same point
  // unloading from there: central differences of the resultants from the
  // step's start state agree with the layered tangent [A B; B^T D] to 1e-6.
  const double a_el = thick * young / (1.0 - poisson * poisson);
  for (bool unload : {false, true}) {
    SCOPED_TRACE(unload ? "unloading" : "loading");
    build_square(1);
    set_perfectly_plastic(1, yield);
    auto& mt = db.material_table;
    // The hardening curve has two rows: yield at zero plastic strain and 2 * yield at 0.05, a
    // slope of 250e6 / 0.05 = 5e9. The table is filled before ensure_state, like the model itself.
    db.n_plastic_item = 2;
    mt.mat_plastic_stress.allocate(2, yield);
    mt.mat_plastic_strain.allocate(2, 0.0);
    mt.mat_plastic_stress(2) = 2.0 * yield;
    mt.mat_plastic_strain(2) = 0.05;
    mt.mat_plastic_count(1) = 2;
    ensure_state();
    const int gp = db.integration_point_state.elem_gp_start(1);
    const double e = biaxial_yield_strain;
    const double es[2] = {0.0, 0.0};
    // A curvature of 0.4 e / layer_z adds 0.4 e at the top layer point and takes 0.4 e off at the
    // bottom one, so the x strains are 3.4 e and 2.6 e. Both points yield, but differently, which
    // makes the coupling B nonzero and worth checking.
    const double peak[6] = {3.0 * e,           -0.5 * e,          0.8 * e,
                            0.4 * e / layer_z, 0.2 * e / layer_z, 0.1 * e / layer_z};
    double target[6];
    for (int k = 0; k < 6; ++k)
      target[k] = (unload ? 0.7 : 1.0) * peak[k];
    int ierr = -1;
    point_result r{};
    if (unload) {
      kor::shell_section_update_resultants(1, gp, 0.0, peak, peak + 3, es, r.f, r.f + 3, r.f + 6,
                                           ierr);
      ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    }
    // The state at the start of the step under test: unstrained when loading, the yielded peak
    // when unloading. The differences below must begin here, since the tangent belongs to the
    // whole step and not to its end state.
    const layer_snapshot start = take_layers(gp);
    kor::shell_section_update_resultants(1, gp, 0.0, target, target + 3, es, r.f, r.f + 3, r.f + 6,
                                         ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    const auto [bottom, top] = layer_points(gp);
    // Slot 22 is positive after a step with plastic flow and zero after an elastic one, which
    // confirms that both layer points are on the intended branch.
    for (int i : {bottom, top})
      EXPECT_EQ(db.shell_layer_point_state.shell_layer_statev(22, i) > 0.0, !unload);
    section tg;
    // Taken before the difference loop, because each update in that loop overwrites the layer
    // state the tangent is formed from.
    kor::shell_section_layer_tangent(gp, tg.a, tg.b, tg.d, tg.s, tg.coeff, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    // Row i, column j of [A B; B^T D].
    const auto tangent = [&](int i, int j) {
      // The lower left block is B transposed: row 4, column 2 reads b(2, 1).
      if (i <= 3) return j <= 3 ? tg.a(i, j) : tg.b(i, j - 3);
      return j <= 3 ? tg.b(j, i - 3) : tg.d(i - 3, j - 3);
    };
    // Entries scaled to the membrane stiffness: N per strain, M / t and
    // N t per curvature, M per curvature t^2.
    const auto scale = [&](int i, int j) {
      return a_el * (i > 3 ? thick : 1.0) * (j > 3 ? thick : 1.0);
    };
    for (int j = 1; j <= 6; ++j) {
      // The curvature step is divided by layer_z, so a layer point sees a strain change of 1e-7 e
      // for either kind of column. That is small enough to keep both points on the branch they are
      // on.
      const double h = 1e-7 * (j > 3 ? e / layer_z : e);
      double plus[6], minus[6];
      for (int k = 0; k < 6; ++k)
        plus[k] = minus[k] = target[k];
      plus[j - 1] += h;
      minus[j - 1] -= h;
      point_result rp{}, rm{};
      // Both sides of the difference start from the same layer state; without this the second one
      // would continue from the result of the first.
      put_layers(gp, start);
      kor::shell_section_update_resultants(1, gp, 0.0, plus, plus + 3, es, rp.f, rp.f + 3, rp.f + 6,
                                           ierr);
      ASSERT_EQ(ierr, 0);
      put_layers(gp, start);
      kor::shell_section_update_resultants(1, gp, 0.0, minus, minus + 3, es, rm.f, rm.f + 3,
                                           rm.f + 6, ierr);
      ASSERT_EQ(ierr, 0);
      for (int i = 1; i <= 6; ++i) {
        const double fd = (rp.f[i - 1] - rm.f[i - 1]) / (2.0 * h);
        EXPECT_NEAR(tangent(i, j), fd, 1e-6 * scale(i, j)) << "row " << i << " column " << j;
      }
    }
    // The membrane shear entry: below G t while yielding, G t when unloading.
    const double gt = thick * young / (2.0 * (1.0 + poisson));
    // The stress in the loading case has a shear part, so plastic flow also lowers the shear
    // stiffness. Unloading is elastic and gives G t back in full.
    if (unload)
      EXPECT_NEAR(tg.a(3, 3), gt, 1e-12 * gt);
    else
      EXPECT_LT(tg.a(3, 3), 0.9 * gt);
  }
}

TEST(shell_section, plastic_bending_moment_stops_at_the_two_point_yield_moment) {
  // Both layer points yield together at k_y, where E k z / (1 - nu) = sy.
  const double k_yield = yield * (1.0 - poisson) / (young * layer_z);
  // Each point carries the yield stress on half the thickness at distance z, so M = 2 * (t / 2) *
  // sy * t / (2 sqrt 3) = 0.289 sy t^2. This is the limit of the two-point rule; a continuous
  // section would end at 0.25 sy t^2.
  const double m_yield = yield * thick * thick / (2.0 * std::sqrt(3.0));
  for (double ratio : {0.5, 0.99, 1.01, 1.5, 20.0}) {
    SCOPED_TRACE(::testing::Message() << "k / k_yield " << ratio);
    build_plastic_square();
    const int gp = db.integration_point_state.elem_gp_start(1);
    const double k = ratio * k_yield;
    const double em[3] = {0.0, 0.0, 0.0};
    const double eb[3] = {k, k, 0.0};
    int ierr = -1;
    const point_result r = load_point(gp, em, eb, 3, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    // Both expressions agree at k_yield, so the expected moment has no jump between the ratios
    // 0.99 and 1.01.
    const double m_expect =
        ratio < 1.0 ? young * thick * thick * thick * k / (12.0 * (1.0 - poisson)) : m_yield;
    EXPECT_NEAR(r.f[3], m_expect, 1e-9 * m_yield);
    EXPECT_NEAR(r.f[4], m_expect, 1e-9 * m_yield);
    EXPECT_NEAR(r.f[5], 0.0, 1e-9 * m_yield);
    // The two points carry equal and opposite stresses, so the membrane force cancels also after
    // yielding.
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(r.f[c], 0.0, 1e-9 * yield * thick) << "membrane " << c;
  }
}

TEST(shell_section, failed_top_layer_point_deletes_the_element_without_an_error) {
  // Stretch plus bending: the bottom point stays elastic (zero strain), the
  // top one goes far past yield and past its failure strain.
  build_plastic_square(1.0e-3);
  // The last of the four integration points: a single failed layer point anywhere in the element
  // is enough to delete it.
  const int gp = db.integration_point_state.elem_gp_start(1) + 3;
  const double e = 3.0 * biaxial_yield_strain;
  const double em[3] = {e, e, 0.0};
  // The curvature strain at the layer points is -e and +e. Added to the stretch e it gives 0 at
  // the bottom and 2 e at the top, which is six times the yield strain.
  const double eb[3] = {e / layer_z, e / layer_z, 0.0};
  int ierr = -1;
  const point_result r = load_point(gp, em, eb, 1, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  EXPECT_EQ(db.element_table.elem_status(1), 1);
  const auto& sl = db.shell_layer_point_state;
  const auto [bottom, top] = layer_points(gp);
  ASSERT_EQ(top, bottom + 1);
  EXPECT_EQ(sl.shell_layer_statev(1, bottom), 0.0);
  // Slot 4 marks failure: below 0.5 the layer point is intact, from 0.5 on it has failed.
  EXPECT_LT(sl.shell_layer_statev(4, bottom), 0.5);
  EXPECT_GT(sl.shell_layer_statev(1, top), 1.0e-3);
  EXPECT_GE(sl.shell_layer_statev(4, top), 0.5);
  const auto& ip = db.integration_point_state;
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(r.f[k], 0.0) << k;
    EXPECT_EQ(ip.shell_resultant(k + 1, gp), 0.0) << k;
  }
  for (int c = 1; c <= 6; ++c) {
    // Deletion also clears the stresses of the layer point that did not fail, so nothing read
    // later from this point can still add force.
    EXPECT_EQ(ip.stress(c, gp), 0.0);
    EXPECT_EQ(sl.shell_layer_stress(c, bottom), 0.0);
    EXPECT_EQ(sl.shell_layer_stress(c, top), 0.0);
  }
  // The point carries the state of its most strained layer point.
  for (int slot = 1; slot <= 32; ++slot) {
    if (slot >= 10 && slot <= 15) continue; // the curvatures
    EXPECT_EQ(ip.statev(slot, gp), sl.shell_layer_statev(slot, top)) << "slot " << slot;
  }
  EXPECT_EQ(ip.statev(10, gp), eb[0]);
}

TEST(shell_section, failing_plastic_shell_element_leaves_the_internal_force) {
  // A uniform stretch past the failure strain of every point: the kernel
  // succeeds, the element is deleted and adds no force.
  for (double stretch : {1.0e-4, 0.05}) {
    SCOPED_TRACE(stretch);
    build_plastic_square(0.01);
    // The displacement is stretch * x along x with all other components zero, a uniform strain in
    // x that is the same at each integration point.
    for (int n = 1; n <= 4; ++n)
      set_u(n, {stretch * db.node_table.coord0(1, n), 0, 0, 0, 0, 0});
    ASSERT_NO_FATAL_FAILURE(all_internal_forces());
    const bool fails = stretch > 0.01;
    EXPECT_EQ(db.element_table.elem_status(1), fails ? 1 : 0);
    double fmax = 0.0;
    for (int k = 1; k <= db.ndof; ++k)
      fmax = std::max(fmax, std::fabs(db.global_vectors.fint(k)));
    // The comparison with zero is exact in both directions: the deleted element adds nothing at
    // all, while the small stretch must leave some force.
    EXPECT_EQ(fmax == 0.0, fails);
  }
}

TEST(shell_section, tangent_at_a_point_follows_its_layer_state_or_its_material) {
  struct row {
    const char* name;
    const char* model;   // material model set after the state is built
    // Decides how the case is built. When set, the shell is J2 before the state is made and is
    // then strained past yield; otherwise the state is made for an elastic material, and the model
    // is renamed afterwards.
    bool plastic_layers; // built as a yielded J2 shell with layer points
    int point;           // 0: point 0, else the element's first point
    int code;
    const char* message;
    bool elastic; // the elastic section is expected
  };
  const row rows[] = {
      {"elastic, point 0", "ELASTIC", false, 0, 0, "", true},
      {"elastic point", "ELASTIC", false, 1, 0, "", true},
      {"Mohr-Coulomb point without layers", "MOHR_COULOMB", false, 1, 0, "", true},
      {"stress-dependent point", "STRESS_DEPENDENT_ELASTIC", false, 1, 0, "", true},
      {"J2 point without layers", "J2", false, 1, 9000,
       "plastic shell tangent requires through-thickness layer state", false},
      {"J2 without layers, point 0", "J2", false, 0, 0, "", true},
      {"yielded J2, point 0", "J2", true, 0, 0, "", true},
      {"yielded J2 point", "J2", true, 1, 0, "", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.plastic_layers) {
      build_plastic_square();
      const double e = 2.0 * biaxial_yield_strain;
      const double em[3] = {e, 0.5 * e, 0.0};
      const double eb[3] = {0.0, 0.0, 0.0};
      int ierr = -1;
      load_point(db.integration_point_state.elem_gp_start(1), em, eb, 1, ierr);
      ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    } else {
      // Renaming the model after ensure_state leaves the point without layer points, which is the
      // situation the J2 error case needs.
      build_square(1);
      ensure_state();
      db.material_table.mat_plastic_model(1) = r.model;
    }
    int ierr = -1;
    // The section stiffness follows from the elastic constants, so it serves as the elastic
    // reference also where the layer points have yielded.
    const section el = stiffness_of(1, ierr);
    ASSERT_EQ(ierr, 0);
    // Point 0 has no state to look up, so the elastic section is returned even for J2, with or
    // without layer points.
    const int gp = r.point == 0 ? 0 : db.integration_point_state.elem_gp_start(1);
    section tg;
    kor::shell_section_tangent_at(1, gp, tg.a, tg.b, tg.d, tg.s, tg.coeff, ierr);
    EXPECT_EQ(ierr, r.code);
    if (r.code != 0) {
      EXPECT_EQ(kor_test::last_error_message(), r.message);
      continue;
    }
    if (r.elastic) {
      expect_matrix_near(tg.a.a, el.a.a, 9, el.a(1, 1), "A");
      expect_matrix_near(tg.d.a, el.d.a, 9, el.d(1, 1), "D");
      expect_matrix_near(tg.s.a, el.s.a, 4, el.s(1, 1), "S");
      EXPECT_EQ(tg.coeff, el.coeff);
    } else {
      // For a yielded point the call has to hand back the layer tangent unchanged, hence the exact
      // comparison. The drop of coeff below the elastic value shows that this tangent is really
      // the softened one.
      section lay;
      kor::shell_section_layer_tangent(gp, lay.a, lay.b, lay.d, lay.s, lay.coeff, ierr);
      ASSERT_EQ(ierr, 0);
      for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(tg.a.a[k], lay.a.a[k]);
        EXPECT_EQ(tg.d.a[k], lay.d.a[k]);
      }
      EXPECT_EQ(tg.coeff, lay.coeff);
      EXPECT_LT(tg.coeff, el.coeff);
    }
  }
  // The errors of the elastic section pass through.
  build_square(1);
  section tg;
  int ierr = -1;
  // The model has one element, so element 2 fails in the elastic section law, whose code and
  // message must come back unaltered.
  kor::shell_section_tangent_at(2, 1, tg.a, tg.b, tg.d, tg.s, tg.coeff, ierr);
  EXPECT_EQ(ierr, 2000);
  EXPECT_EQ(kor_test::last_error_message(),
            "shell section stiffness element index is out of range");
  // Points count from 1 to ngauss_total. Numbers just outside simply have no layer state, so the
  // query can be made before the number is checked.
  EXPECT_FALSE(kor::shell_section_has_layer_state(0));
  EXPECT_FALSE(kor::shell_section_has_layer_state(db.ngauss_total + 1));
}

} // namespace
