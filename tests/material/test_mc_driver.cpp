/*
 * Tests the substepping driver that splits a strain increment into equal parts and applies the
 * Mohr-Coulomb update to each. Most tests go through the dispatch call material_update_mc, which
 * picks substeps or one step from the global continuation method; others call the option check,
 * the step-count choice or mc_driver_update directly. Results are read back from the stress, the
 * 32-slot state and the diagnostic record, and compared with closed-form elasticity, the yield
 * function or a serial run. The tests steer the code through the globals kor::control and kor::db,
 * so these must be set before the call under test. Stress is tension positive.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "material/kor_material_mc_driver.hpp"
#include "material/kor_material_mohr_coulomb.hpp"
#include "material/mc_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using namespace mc_test;
using kor_test::last_error_message;

// Material 1: phi 30, c 10, t 5, E 1000, nu 0.25; continuation method 5.
class mc_driver : public mc_material {
protected:
  void SetUp() override {
    // The base setup runs first so that the row 1 parameters and the continuation method below are
    // the last values written. The arguments after the row are phi and psi in degrees around c,
    // then t: phi 30, c 10, psi 0, t 5.
    mc_material::SetUp();
    set_material(1, 30.0, 10.0, 0.0, 5.0);
    kor::control.nonlinear_continuation_method = kor::nlc_mc_substep;
  }
  // The dispatch entry from the given old point.
  static void entry(const vec6& stress_old, const vec6& deps, vec6& stress, state32& state,
                    const state32& state_old = state32{}) {
    // Starting from -1 makes a call that leaves ierr untouched fail the check. A fatal assertion
    // returns only from this helper, not from the test that called it, so the checks after a
    // failed entry still run on whatever stress and state hold.
    int ierr = -1;
    kor::material_update_mc(1, 1.0, deps.data(), state_old.data(), stress_old.data(), stress.data(),
                            state.data(), ierr);
    ASSERT_EQ(ierr, 0) << last_error_message();
  }
  // State slots 27 to 32 in the one-based numbering: substeps taken, substeps requested, the
  // limited flag, the branch mask, then two more, of which the last is the largest plastic step.
  static std::array<double, 6> diag_slots(const state32& st) {
    return {st[26], st[27], st[28], st[29], st[30], st[31]};
  }
};

TEST_F(mc_driver, substep_count_follows_the_largest_strain_component) {
  struct row {
    vec6 deps;
    int min_substeps;
    int expected;
  };
  // The counts follow from a default target of 0.0025 strain per substep, rounded up: 0.01 /
  // 0.0025 = 4, and anything just above gives 5. The sign is ignored, min_substeps is a floor, and
  // zero strain still takes one step. A ratio too large for an int, as with 1e300, must saturate
  // at the largest int. The cut to max_substeps comes later, so 0.2 yields 80 here.
  const std::vector<row> rows = {
      {{0.01, 0.0, 0.0, 0.0, 0.0, 0.0}, 1, 4},
      {{0.0100001, 0.0, 0.0, 0.0, 0.0, 0.0}, 1, 5},
      {{0.001, -0.01, 0.0, 0.0, 0.0, 0.0}, 1, 4},
      {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0100001}, 1, 5}, // engineering shear counts as given
      {{0.2, 0.0, 0.0, 0.0, 0.0, 0.0}, 1, 80},      // not cut here
      {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, 1, 1},
      {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, 3, 3},
      {{0.001, 0.0, 0.0, 0.0, 0.0, 0.0}, 3, 3},
      {{1e300, 0.0, 0.0, 0.0, 0.0, 0.0}, 1, 2147483647},
  };
  for (const row& r : rows) {
    kor::mc_driver_options o;
    kor::mc_driver_options_init(o);
    o.min_substeps = r.min_substeps;
    EXPECT_EQ(kor::choose_substeps(r.deps.data(), o), r.expected) << r.deps[0];
  }
}

TEST_F(mc_driver, invalid_options_fail_with_the_first_failing_test) {
  using opt = kor::mc_driver_options&;
  struct row {
    const char* what;
    std::function<void(opt)> spoil;
    std::string message;
  };
  // Rows with two faults fix the order of the tests: max_substeps is checked before min_substeps.
  // A minimum of 65 fails because the default maximum is 64. Both ends of the cutback range, 0 and
  // 1, are excluded, and a grow factor of 1 is refused as well.
  const std::vector<row> rows = {
      {"max 0", [](opt o) { o.max_substeps = 0; }, "MC driver max_substeps is invalid"},
      {"max 0 and min 0",
       [](opt o) {
         o.max_substeps = 0;
         o.min_substeps = 0;
       },
       "MC driver max_substeps is invalid"},
      {"min above max", [](opt o) { o.min_substeps = 65; }, "MC driver min_substeps is invalid"},
      {"min 0", [](opt o) { o.min_substeps = 0; }, "MC driver min_substeps is invalid"},
      {"target 0", [](opt o) { o.target_strain = 0.0; }, "MC driver tolerance is invalid"},
      {"yield tolerance < 0", [](opt o) { o.yield_tolerance = -1e-12; },
       "MC driver tolerance is invalid"},
      {"plastic limit 0", [](opt o) { o.plastic_limit = 0.0; }, "MC driver tolerance is invalid"},
      {"cutback 1", [](opt o) { o.cutback_factor = 1.0; }, "MC driver cutback factor is invalid"},
      {"cutback 0", [](opt o) { o.cutback_factor = 0.0; }, "MC driver cutback factor is invalid"},
      {"grow 1", [](opt o) { o.grow_factor = 1.0; }, "MC driver grow factor is invalid"},
  };
  for (const row& r : rows) {
    // Fresh defaults for each row, so that one spoiled field does not carry over into the next
    // case.
    kor::mc_driver_options o;
    kor::mc_driver_options_init(o);
    r.spoil(o);
    int ierr = 0;
    kor::mc_driver_options_valid(o, ierr);
    EXPECT_EQ(ierr, 3000) << r.what;
    EXPECT_EQ(last_error_message(), r.message) << r.what;
  }
  // Valid options (a zero yield tolerance included) clear the stored error.
  kor::mc_driver_options o;
  // The loop above leaves an error message stored, so reading "success" below shows that a passing
  // check resets it.
  kor::mc_driver_options_init(o);
  o.yield_tolerance = 0.0;
  int ierr = -1;
  kor::mc_driver_options_valid(o, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(last_error_message(), "success");
}

TEST_F(mc_driver, request_beyond_max_substeps_is_cut_and_marked_limited) {
  vec6 s{};
  state32 st{};
  // The request is 0.2 / 0.0025 = 80 substeps and the default maximum is 64. The update still
  // succeeds, with the strain spread over 64 steps, and reports both counts.
  entry(vec6{}, {-0.2, 0.0, 0.0, 0.0, 0.0, 0.0}, s, st);
  EXPECT_EQ(st[26], 64.0);
  EXPECT_EQ(st[27], 80.0);
  EXPECT_EQ(st[28], 1.0);
}

TEST_F(mc_driver, elastic_increment_in_substeps_is_the_elastic_solution) {
  const vec6 deps = {-0.006, -0.004, -0.005, 0.001, -0.002, 0.0015}; // 3 substeps
  vec6 s{};
  state32 st{};
  entry({-20.0, -20.0, -20.0, 0.0, 0.0, 0.0}, deps, s, st);
  const double g = young / (2.0 * (1.0 + poisson));
  const double lambda = young * poisson / ((1.0 + poisson) * (1.0 - 2.0 * poisson));
  const double vol = deps[0] + deps[1] + deps[2];
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(s[i], -20.0 + 2 * g * deps[i] + lambda * vol, 1e-12);
  for (int i = 3; i < 6; ++i)
    EXPECT_NEAR(s[i], g * deps[i], 1e-12);
  // Largest component 0.006 / 0.0025 = 2.4, so 3 substeps are requested and taken. Mask 1 is the
  // elastic bit alone, and nothing is limited or plastic.
  EXPECT_EQ(diag_slots(st), (std::array<double, 6>{3.0, 3.0, 0.0, 1.0, 0.0, 0.0}));
  EXPECT_EQ(st[0], 0.0);
}

TEST_F(mc_driver, branch_mask_sums_the_branches_met) {
  struct row {
    vec6 stress_old;
    vec6 deps;
    double mask;
    const char* what;
  };
  // The mask adds 2^branch once per branch met: 1 elastic, 2 shear, 4 tension, 8 mixed. In the
  // second row each of the 4 substeps adds (0.5, -0.5, -2.5) while elastic. The first ends at
  // (0.5, -0.5, -32.5), where 3 s1 - s3 - 34.641 = -0.641 is still elastic; the second trial (1,
  // -1, -35) gives +3.359 and returns in shear.
  const std::vector<row> rows = {
      {{0.0, 0.0, -34.0}, {0.01, 0.0, 0.0}, 2.0 + 8.0, "shear, then mixed"},
      {{0.0, 0.0, -30.0}, {0.005, 0.0, -0.01}, 1.0 + 2.0, "elastic, then shear"},
      {{0.0, 0.0, -34.0}, {0.05, 0.0, 0.05}, 2.0 + 4.0 + 8.0, "shear, mixed and tension"},
  };
  for (const row& r : rows) {
    vec6 s{};
    state32 st{};
    entry(r.stress_old, r.deps, s, st);
    EXPECT_EQ(st[29], r.mask) << r.what;
  }
}

TEST_F(mc_driver, plastic_step_above_the_limit_marks_the_result_limited) {
  kor::control.nlc_mc_target_strain = 1.0;    // one substep
  kor::control.nlc_mc_yield_tolerance = 1e30; // only the plastic test can limit
  const vec6 confined = {-200.0, -200.0, -200.0, 0.0, 0.0, 0.0};
  // With G = 400 the shear trial is 160, so the principal values are -40, -200 and -360. That is 3
  // (-40) + 360 - 34.641 = 205 beyond the shear plane and well below the cut-off, hence the pure
  // shear branch.
  const vec6 shear = {0.0, 0.0, 0.0, 0.4, 0.0, 0.0};
  for (double limit : {0.05, 10.0}) {
    kor::control.nlc_mc_plastic_limit = limit;
    vec6 s{};
    state32 st{};
    entry(confined, shear, s, st);
    EXPECT_EQ(st[10], 1.0);
    EXPECT_EQ(st[26], 1.0);
    EXPECT_EQ(st[27], 1.0);
    EXPECT_GT(st[31], 0.05); // the plastic step met
    EXPECT_EQ(st[28], limit < st[31] ? 1.0 : 0.0) << "limit " << limit;
  }
}

// Every substep splits its strain into elastic and plastic parts, so the
// whole update does too; the end point lies on the yield surface and the
// record sums the substeps.
TEST_F(mc_driver, substeps_keep_the_strain_split_and_end_on_the_yield_surface) {
  const vec6 stress_old = {-10.0, -12.0, -15.0, 1.0, -2.0, 0.5};
  const vec6 deps = {-0.06, 0.02, 0.02, 0.01, -0.004, 0.002};
  // A nonzero old plastic strain and old accumulated value show that the driver adds to the
  // history; only differences from the old state are compared below.
  state32 st_old{};
  st_old[0] = 0.125;
  for (int k = 4; k < 10; ++k)
    st_old[k] = 0.001 * k;
  kor::mc_driver_options o;
  kor::mc_driver_options_init(o);
  vec6 s{};
  state32 st{};
  kor::mc_driver_diag dg;
  int ierr = -1;
  // This call takes the strain before the time increment, the reverse of material_update_mc. The
  // increment is 2.0 and the largest strain 0.06 / 0.0025 gives 24 substeps, so each lasts 2/24.
  kor::mc_driver_update(1, deps.data(), 2.0, st_old.data(), stress_old.data(), o, s.data(),
                        st.data(), dg, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  EXPECT_EQ(dg.substeps, 24);
  EXPECT_EQ(dg.requested_steps, 24);
  EXPECT_EQ(dg.branch_count[0] + dg.branch_count[1] + dg.branch_count[2] + dg.branch_count[3], 24);
  EXPECT_GT(dg.branch_count[1], 0);

  const double g = young / (2.0 * (1.0 + poisson));
  const double lambda = young * poisson / ((1.0 + poisson) * (1.0 - 2.0 * poisson));
  vec6 ee;
  // The elastic part is the total strain less the growth of plastic strain in slots 5 to 10.
  // Putting it through the elastic law must give the stress change, or some substep lost or
  // counted strain twice.
  for (int i = 0; i < 6; ++i)
    ee[i] = deps[i] - (st[4 + i] - st_old[4 + i]);
  const double vol = ee[0] + ee[1] + ee[2];
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(s[i], stress_old[i] + 2 * g * ee[i] + lambda * vol, 1e-10);
  for (int i = 3; i < 6; ++i)
    EXPECT_NEAR(s[i], stress_old[i] + g * ee[i], 1e-10);

  double fs = 0, ft = 0;
  int branch = -1;
  kor::material_mc_yield_values(1, s.data(), fs, ft, branch, ierr);
  EXPECT_LE(std::fabs(fs), 1e-9);
  // Exact equality: the record must hold the yield value of the stress returned, not of a trial or
  // an earlier substep.
  EXPECT_EQ(dg.final_shear_f, fs);
  EXPECT_NEAR(st[0] - st_old[0], dg.plastic_total, 1e-15);
  EXPECT_LE(dg.max_plastic_step, dg.plastic_total);
  // The largest of 24 steps cannot be smaller than their mean, which bounds it from below as the
  // line above does from above.
  EXPECT_GE(dg.max_plastic_step * 24, dg.plastic_total);
  EXPECT_NEAR(st[19], st[21] / (2.0 / 24.0), 1e-12); // last substep's rate over h
}

TEST_F(mc_driver, elastic_record_holds_the_work_and_the_elastic_tangent) {
  const vec6 deps = {-0.004, 0.001, -0.003, 0.002, -0.001, 0.0005};
  kor::mc_driver_options o;
  kor::mc_driver_options_init(o);
  vec6 s{};
  state32 st{};
  kor::mc_driver_diag dg;
  int ierr = -1;
  const state32 st_old{};
  const vec6 zero{};
  kor::mc_driver_update(1, deps.data(), 0.0, st_old.data(), zero.data(), o, s.data(), st.data(), dg,
                        ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(dg.substeps, 2);
  EXPECT_EQ(dg.branch_count[0], 2);
  // From zero stress the work is the strain energy 1/2 deps . De deps.
  double energy = 0.0;
  // The stress grows linearly from zero, so the factor is 1/2. Two substeps reproduce it when each
  // uses its mean stress: 1/2 * 1/4 + 1/2 * 3/4 = 1/2. Using end stresses would give 3/4.
  for (int i = 0; i < 6; ++i)
    energy += 0.5 * deps[i] * s[i];
  EXPECT_NEAR(dg.work_total, energy, 1e-15);
  const double g = young / (2.0 * (1.0 + poisson));
  const double lambda = young * poisson / ((1.0 + poisson) * (1.0 - 2.0 * poisson));
  // With lambda = G = 400 the diagonal holds three values of 1200 and three of 400: trace 4800,
  // smallest 400, largest 1200.
  EXPECT_NEAR(dg.tangent_trace, 3.0 * (lambda + 2.0 * g) + 3.0 * g, 1e-9);
  EXPECT_NEAR(dg.tangent_min_diag, g, 1e-12);
  EXPECT_NEAR(dg.tangent_max_diag, lambda + 2.0 * g, 1e-12);
  EXPECT_EQ(st[19], 0.0); // no rate without a time increment
}

TEST_F(mc_driver, run_controls_with_min_above_max_fail_every_update) {
  kor::control.nlc_mc_min_substeps = 8;
  kor::control.nlc_mc_max_substeps = 4;
  const vec6 z{};
  const state32 st_old{};
  vec6 s{};
  state32 st{};
  int ierr = 0;
  // Even a zero strain increment fails, so bad controls show up at the first update and not only
  // once a point is strained.
  kor::material_update_mc(1, 0.0, z.data(), st_old.data(), z.data(), s.data(), st.data(), ierr);
  EXPECT_EQ(ierr, 3000);
  EXPECT_EQ(last_error_message(), "MC driver min_substeps is invalid");
}

TEST_F(mc_driver, other_continuation_methods_take_a_single_step) {
  state32 old{};
  // Old diagnostics that differ from the expected 1, 1 and 0 prove that a single step writes these
  // slots afresh. With substepping the same 0.4 shear would request 160 steps.
  old[26] = 5.0;
  old[27] = 9.0;
  old[28] = 1.0;
  for (int method : {kor::nlc_two_stage, kor::nlc_arc_disp}) {
    kor::control.nonlinear_continuation_method = method;
    vec6 s{};
    state32 st{};
    entry({-200.0, -200.0, -200.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.4, 0.0, 0.0}, s, st, old);
    EXPECT_EQ(st[26], 1.0);
    EXPECT_EQ(st[27], 1.0);
    EXPECT_EQ(st[28], 0.0);
    EXPECT_EQ(st[29], 2.0); // the shear branch alone
  }
}

// No hidden shared state: points updated in a parallel loop get exactly the
// results of the serial loop.
TEST_F(mc_driver, parallel_updates_equal_serial_updates) {
  constexpr int npoint = 256;
  std::vector<vec6> deps(npoint), serial(npoint), parallel(npoint);
  std::vector<state32> st_serial(npoint), st_parallel(npoint);
  for (int k = 0; k < npoint; ++k) {
    const double a = 0.37 * k;
    deps[k] = {0.04 * std::sin(a), -0.03 * std::cos(1.3 * a), 0.02 * std::sin(0.7 * a),
               0.05 * std::cos(a), 0.02 * std::sin(2.1 * a),  -0.03 * std::sin(0.4 * a)};
  }
  const vec6 s0 = {-15.0, -10.0, -20.0, 2.0, 0.0, -1.0};
  const state32 st0{};
  for (int method : {kor::nlc_two_stage, kor::nlc_mc_substep}) {
    kor::control.nonlinear_continuation_method = method;
    for (int k = 0; k < npoint; ++k)
      entry(s0, deps[k], serial[k], st_serial[k], st0);
    // The parallel loop calls the update directly and counts errors by reduction, keeping test
    // assertions out of the threads. Each iteration writes only its own elements of vectors sized
    // beforehand.
    int failures = 0;
#pragma omp parallel for schedule(dynamic) reduction(+ : failures)
    for (int k = 0; k < npoint; ++k) {
      int ierr = 0;
      kor::material_update_mc(1, 1.0, deps[k].data(), st0.data(), s0.data(), parallel[k].data(),
                              st_parallel[k].data(), ierr);
      if (ierr != 0) ++failures;
    }
    EXPECT_EQ(failures, 0);
    int plastic = 0;
    for (int k = 0; k < npoint; ++k) {
      // Compared bit for bit, without a tolerance, since each point does the same arithmetic
      // whichever thread runs it.
      EXPECT_EQ(parallel[k], serial[k]) << "point " << k;
      EXPECT_EQ(st_parallel[k], st_serial[k]) << "point " << k;
      if (st_serial[k][10] != 0.0) ++plastic;
    }
    EXPECT_GT(plastic, npoint / 4); // the loop exercises the returns
  }
}

TEST_F(mc_driver, failed_substep_passes_its_error_on) {
  // Zero strain still runs one substep, which needs the elastic constants, so the zero modulus is
  // met there. The message must be the material's own, not replaced by one from the driver.
  kor::db.material_table.mat_e(1) = 0.0;
  const vec6 z{};
  const state32 st_old{};
  vec6 s{};
  state32 st{};
  int ierr = 0;
  kor::material_update_mc(1, 0.0, z.data(), st_old.data(), z.data(), s.data(), st.data(), ierr);
  EXPECT_EQ(ierr, 3000);
  EXPECT_EQ(last_error_message(), "MC material modulus must be positive");
}

} // namespace
