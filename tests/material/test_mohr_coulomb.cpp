#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "material/kor_material_mohr_coulomb.hpp"
#include "material/mc_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using namespace mc_test;
using kor_test::last_error_message;

// Material 1: phi 30, c 10, psi 0, t 1000 (no cut-off in reach); material 2
// takes each test's own parameters.
class mohr_coulomb : public mc_material {
protected:
  // Isotropic elastic stress of a strain (engineering shear), closed form.
  static vec6 elastic_stress(const vec6& e) {
    const double g = young / (2.0 * (1.0 + poisson));
    const double lambda = young * poisson / ((1.0 + poisson) * (1.0 - 2.0 * poisson));
    const double vol = e[0] + e[1] + e[2];
    return {2 * g * e[0] + lambda * vol,
            2 * g * e[1] + lambda * vol,
            2 * g * e[2] + lambda * vol,
            g * e[3],
            g * e[4],
            g * e[5]};
  }
  // One update from a zero state.
  static void update(int mat, const vec6& stress_old, const vec6& deps, vec6& stress,
                     state32& state, const state32& state_old = state32{}) {
    int ierr = -1;
    kor::material_mc_update_dt(mat, 0.5, deps.data(), state_old.data(), stress_old.data(),
                               stress.data(), state.data(), ierr);
    ASSERT_EQ(ierr, 0) << last_error_message();
  }
  static vec6 plastic_strain(const state32& st) {
    return {st[4], st[5], st[6], st[7], st[8], st[9]};
  }
  // Shear yield value Kp s1 - s3 - b from the independent principal values.
  static double shear_yield(const vec6& s, double phi_deg, double c) {
    const auto p = principal_values(s);
    const double kp = (1.0 + std::sin(deg(phi_deg))) / (1.0 - std::sin(deg(phi_deg)));
    return kp * p[0] - p[2] - 2.0 * c * std::sqrt(kp);
  }
};

TEST_F(mohr_coulomb, closed_form_strength_is_34_641_for_phi_30_and_c_10) {
  EXPECT_NEAR(2.0 * 10.0 * std::cos(deg(30.0)) / (1.0 - std::sin(deg(30.0))), 34.641, 5e-4);
  EXPECT_NEAR(ucs_30_10, 34.641, 5e-4);
}

// Compression positive: yield at a1 = 3 a3 + 34.641 for every confinement a3,
// whatever the orientation of the principal axes.
TEST_F(mohr_coulomb, compression_yields_on_the_line_sigma1_equals_3_sigma3_plus_34_641) {
  const rotation q = general_rotation();
  for (double a3 : {0.0, 5.0, 20.0, 100.0}) {
    const double a1 = 3.0 * a3 + ucs_30_10;
    struct probe {
      double factor;
      int branch;
    };
    for (const probe& pr :
         {probe{1.0 - 1e-6, kor::mc_branch_elastic}, probe{1.0 + 1e-6, kor::mc_branch_shear}}) {
      const vec6 s = principal_stress(-a3, -a3, -a1 * pr.factor, q);
      double fs = 0.0, ft = 0.0;
      int branch = -1, ierr = -1;
      kor::material_mc_yield_values(1, s.data(), fs, ft, branch, ierr);
      ASSERT_EQ(ierr, 0);
      EXPECT_EQ(branch, pr.branch) << "a3 = " << a3 << " factor " << pr.factor;
      EXPECT_NEAR(fs, (pr.factor - 1.0) * a1, 1e-9 * a1);
      EXPECT_NEAR(ft, -a3 - 1000.0, 1e-9 * (a1 + 1000.0));
    }
  }
}

TEST_F(mohr_coulomb, shear_return_lands_on_the_mohr_coulomb_line) {
  const rotation q = general_rotation();
  struct trial {
    double a1, a2, a3; // compression positive
    const char* where;
  };
  const std::vector<trial> trials = {
      {150.0, 60.0, 10.0, "beyond the cone, general Lode angle"},
      {80.0, 40.0, 10.0, "plane projection only"},
      {200.0, 20.0, 20.0, "compressive meridian"},
      {120.0, 120.0, 10.0, "extension meridian"},
      {60.0, 0.0, 0.0, "unconfined compression"},
  };
  for (const trial& tr : trials) {
    SCOPED_TRACE(tr.where);
    const vec6 s_trial = principal_stress(-tr.a3, -tr.a2, -tr.a1, q);
    vec6 s{};
    state32 st{};
    update(1, s_trial, vec6{}, s, st);
    EXPECT_EQ(st[kor::mc_state_branch - 1], 1.0);

    // The return keeps the principal axes: back in them the stress is diagonal.
    const vec6 r = rotate(s, transpose(q));
    for (int i = 3; i < 6; ++i)
      EXPECT_NEAR(r[i], 0.0, 1e-12 * tr.a1);
    const double a1 = -std::min({r[0], r[1], r[2]});
    const double a3 = -std::max({r[0], r[1], r[2]});
    EXPECT_NEAR(a1, 3.0 * a3 + ucs_30_10, 1e-12 * tr.a1);
    double fs = 0.0, ft = 0.0;
    int branch = -1, ierr = -1;
    kor::material_mc_yield_values(1, s.data(), fs, ft, branch, ierr);
    EXPECT_LE(std::fabs(fs), 1e-9 * tr.a1);
    EXPECT_EQ(branch, kor::mc_branch_elastic);

    // Elastic strain split: stress correction = De times the plastic strain.
    const vec6 dep = plastic_strain(st);
    const vec6 corr = elastic_stress(dep);
    vec6 rebuilt;
    for (int i = 0; i < 6; ++i)
      rebuilt[i] = s_trial[i] - corr[i];
    EXPECT_LE(max_abs_diff(rebuilt, s), 1e-9 * tr.a1);
    double norm = 0.0; // tensor norm: half the engineering shears
    for (int i = 0; i < 6; ++i)
      norm += (i < 3 ? 1.0 : 0.5) * dep[i] * dep[i];
    EXPECT_NEAR(st[0], std::sqrt(norm), 1e-15);
    EXPECT_NEAR(st[21], std::sqrt(norm), 1e-15);
    EXPECT_NEAR(st[19], std::sqrt(norm) / 0.5, 1e-14); // rate over dt = 0.5
  }
}

// On the compressive meridian the return is the Drucker-Prager radial step:
// plastic volume change / equivalent plastic shear = 6 sin psi / (3 - sin psi).
TEST_F(mohr_coulomb, dilation_angle_sets_the_plastic_volume_change) {
  for (double psi : {0.0, 10.0, 30.0}) {
    set_material(2, 30.0, 10.0, psi, 1000.0);
    vec6 s{};
    state32 st{};
    update(2, principal_stress(-20.0, -20.0, -200.0, general_rotation()), vec6{}, s, st);
    const vec6 e = plastic_strain(st);
    const double vol = e[0] + e[1] + e[2];
    const double m = vol / 3.0;
    const double dev2 = (e[0] - m) * (e[0] - m) + (e[1] - m) * (e[1] - m) +
                        (e[2] - m) * (e[2] - m) + 0.5 * (e[3] * e[3] + e[4] * e[4] + e[5] * e[5]);
    const double eq = std::sqrt(2.0 / 3.0 * dev2);
    const double sp = std::sin(deg(psi));
    EXPECT_NEAR(vol / eq, 6.0 * sp / (3.0 - sp), 1e-9) << "psi = " << psi;
  }
}

// The cut-off flows along the normal of each plane it reaches: the stress
// falls on s_i = t with the elastic coupling of that flow, and the plastic
// strain has no part along an axis that stays below t.
TEST_F(mohr_coulomb, tension_cutoff_returns_along_its_normals) {
  set_material(2, 30.0, 10.0, 0.0, 5.0);
  const rotation q = general_rotation();
  // lambda = G = 400, lambda + 2G = 1200 for E 1000, nu 0.25.
  struct cut {
    double s1, s2, s3; // trial principal values
    double r1, r2, r3; // returned principal values
    const char* what;
  };
  const std::vector<cut> cuts = {
      {8.0, 0.0, 0.0, 5.0, -1.0, -1.0, "uniaxial tension: one plane"},
      {6.0, 6.0, 6.0, 5.0, 5.0, 5.0, "hydrostatic tension: the apex"},
      {7.0, 6.0, -3.0, 5.0, 5.0, -3.75, "biaxial tension: the edge"},
  };
  for (const cut& c : cuts) {
    SCOPED_TRACE(c.what);
    vec6 s{};
    state32 st{};
    update(2, principal_stress(c.s1, c.s2, c.s3, q), vec6{}, s, st);
    EXPECT_EQ(st[kor::mc_state_branch - 1], 2.0);
    EXPECT_LE(max_abs_diff(s, principal_stress(c.r1, c.r2, c.r3, q)), 1e-12);
    // Plastic strain = compliance of the correction, in the same axes.
    const double d1 = c.s1 - c.r1, d2 = c.s2 - c.r2, d3 = c.s3 - c.r3;
    const vec6 dep_principal = {(d1 - poisson * (d2 + d3)) / young,
                                (d2 - poisson * (d3 + d1)) / young,
                                (d3 - poisson * (d1 + d2)) / young,
                                0.0,
                                0.0,
                                0.0};
    EXPECT_LE(max_abs_diff(plastic_strain(st), rotate(dep_principal, q, 0.5)), 1e-15);
    const double returned[3] = {c.r1, c.r2, c.r3};
    for (int i = 0; i < 3; ++i) {
      if (returned[i] < 5.0) {
        EXPECT_NEAR(dep_principal[i], 0.0, 1e-15) << "axis " << i + 1;
      }
    }
  }
  // Hydrostatic return carries no shear at all.
  vec6 s{};
  state32 st{};
  update(2, {6.0, 6.0, 6.0, 0.0, 0.0, 0.0}, vec6{}, s, st);
  EXPECT_EQ(s, (vec6{5.0, 5.0, 5.0, 0.0, 0.0, 0.0}));
}

TEST_F(mohr_coulomb, mixed_return_satisfies_both_criteria) {
  set_material(2, 30.0, 10.0, 0.0, 5.0);
  const rotation q = general_rotation();
  for (const vec6& principal :
       {vec6{8.0, 0.0, -30.0}, vec6{12.0, 5.0, -40.0}, vec6{20.0, 10.0, -10.0}}) {
    vec6 s{};
    state32 st{};
    update(2, principal_stress(principal[0], principal[1], principal[2], q), vec6{}, s, st);
    EXPECT_EQ(st[kor::mc_state_branch - 1], 3.0);
    const vec6 r = rotate(s, transpose(q)); // diagonal in the trial's axes
    for (int i = 3; i < 6; ++i)
      EXPECT_NEAR(r[i], 0.0, 1e-12 * 40.0);
    const double s1 = std::max({r[0], r[1], r[2]});
    const double s3 = std::min({r[0], r[1], r[2]});
    EXPECT_LE(s1, 5.0 + 1e-12);
    EXPECT_LE(3.0 * s1 - s3 - ucs_30_10, 1e-12 * 40.0);
    EXPECT_EQ(st[kor::mc_state_branch_mask - 1], 8.0);
  }
}

TEST_F(mohr_coulomb, elastic_trial_is_kept_with_elastic_slots) {
  state32 old{};
  for (int k = 0; k < 32; ++k)
    old[k] = 0.25 + k; // every slot distinct
  const vec6 s_old = {-10.0, -12.0, -15.0, 1.0, -2.0, 0.5};
  const vec6 deps = {-1e-3, 2e-4, 1e-4, 3e-4, -1e-4, 2e-4};
  vec6 s{};
  state32 st{};
  kor::db.material_table.mat_mc_reduction(1) = 0.5; // stored as given, acts as 1
  update(1, s_old, deps, s, st, old);
  const vec6 ds = elastic_stress(deps);
  for (int i = 0; i < 6; ++i)
    EXPECT_DOUBLE_EQ(s[i], s_old[i] + ds[i]);
  for (int k : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 18, 19, 23, 24, 25})
    EXPECT_EQ(st[k - 1], old[k - 1]) << "slot " << k;
  EXPECT_EQ(st[10], 0.0); // branch
  EXPECT_EQ(st[11], 0.0); // shear value clamped at 0
  EXPECT_EQ(st[12], 0.0);
  EXPECT_EQ(st[19], 0.0);
  EXPECT_EQ(st[21], 0.0);
  EXPECT_LT(st[20], 0.0); // the larger yield value, unclamped
  EXPECT_EQ(st[25], 0.5);
  const state32 diag = st;
  EXPECT_EQ((std::array<double, 6>{diag[26], diag[27], diag[28], diag[29], diag[30], diag[31]}),
            (std::array<double, 6>{1.0, 1.0, 0.0, 1.0, 0.0, 0.0}));
}

// Rotating the old stress and the strain increment rotates the new stress and
// the plastic strain; scalar slots do not change.
TEST_F(mohr_coulomb, update_is_independent_of_the_coordinate_frame) {
  set_material(2, 35.0, 8.0, 12.0, 6.0);
  const rotation q = general_rotation(1.9);
  struct load {
    vec6 stress_old;
    vec6 deps;
    int branch;
  };
  const std::vector<load> loads = {
      {{-5.0, -5.0, -5.0, 0.0, 0.0, 0.0}, {-0.1, 0.02, 0.01, 0.03, -0.01, 0.02}, 1},
      {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {0.005, 0.001, 0.001, 0.002, 0.0, 0.001}, 2},
      {{1.0, 0.5, -0.5, 0.2, 0.1, -0.3}, {0.01, 0.004, 0.002, 0.003, 0.001, 0.002}, 3},
  };
  for (const load& ld : loads) {
    vec6 s_a{}, s_b{};
    state32 st_a{}, st_b{};
    update(2, ld.stress_old, ld.deps, s_a, st_a);
    update(2, rotate(ld.stress_old, q), rotate(ld.deps, q, 0.5), s_b, st_b);
    EXPECT_EQ(st_a[10], ld.branch);
    const double scale = 1.0 + std::fabs(principal_values(s_a)[2]);
    EXPECT_LE(max_abs_diff(rotate(s_a, q), s_b), 1e-11 * scale);
    EXPECT_LE(max_abs_diff(rotate(plastic_strain(st_a), q, 0.5), plastic_strain(st_b)), 1e-13);
    for (int k : {1, 11, 12, 13, 21, 22})
      EXPECT_NEAR(st_a[k - 1], st_b[k - 1], 1e-11 * scale) << "slot " << k;
  }
}

TEST_F(mohr_coulomb, strength_reduction_and_residual_floors_give_the_effective_parameters) {
  struct row {
    double factor, res_phi, res_c, res_psi; // angles in degrees
    double phi, c, psi, t;                  // expected, angles in radians
    const char* what;
  };
  const double t30 = std::tan(deg(30.0)), t20 = std::tan(deg(20.0));
  const std::vector<row> rows = {
      {1.0, 0.0, 0.0, 0.0, deg(30.0), 10.0, deg(20.0), 4.0, "no reduction"},
      {2.0, 0.0, 0.0, 0.0, std::atan(t30 / 2), 5.0, std::atan(t20 / 2), 2.0, "factor 2"},
      {0.5, 0.0, 0.0, 0.0, deg(30.0), 10.0, deg(20.0), 4.0, "factor below 1 acts as 1"},
      {2.0, 25.0, 7.0, 15.0, deg(25.0), 7.0, deg(15.0), 2.0, "residual floors win"},
      {2.0, 5.0, 1.0, 2.0, std::atan(t30 / 2), 5.0, std::atan(t20 / 2), 2.0, "floors below"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    set_material(2, 30.0, 10.0, 20.0, 4.0);
    kor::material_table& mt = kor::db.material_table;
    mt.mat_mc_reduction(2) = r.factor;
    mt.mat_mc_res_phi(2) = deg(r.res_phi);
    mt.mat_mc_res_cohesion(2) = r.res_c;
    mt.mat_mc_res_dilation(2) = deg(r.res_psi);
    double phi = 0, c = 0, psi = 0, t = 0;
    int ierr = -1;
    kor::material_mc_params(2, phi, c, psi, t, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_NEAR(phi, r.phi, 1e-15);
    EXPECT_NEAR(c, r.c, 1e-15);
    EXPECT_NEAR(psi, r.psi, 1e-15);
    EXPECT_NEAR(t, r.t, 1e-15);

    // The reduced material yields in unconfined compression at 2 c cos / (1 - sin).
    const double ucs = 2.0 * r.c * std::cos(r.phi) / (1.0 - std::sin(r.phi));
    double fs = 0, ft = 0;
    int branch = -1;
    const vec6 s = {0.0, 0.0, -ucs, 0.0, 0.0, 0.0};
    kor::material_mc_yield_values(2, s.data(), fs, ft, branch, ierr);
    EXPECT_NEAR(fs, 0.0, 1e-12 * ucs);
  }
}

// The tangent is the derivative of the return that was taken: a central
// difference of the update from the same start, in a rotated frame, at every
// kind of feature the return reaches. Within a feature the return is linear in
// the principal values, so the difference is exact but for the turn of the
// axes.
TEST_F(mohr_coulomb, tangent_is_the_derivative_of_the_return_taken) {
  const rotation q = general_rotation();
  struct point {
    double t;       // tensile strength (phi 30, c 10, psi 20)
    vec6 principal; // trial principal values, tension positive
    int equal;      // returned principal values equal: 0 none, 12, 23 or 123
    double s1;      // returned s1 when the cut-off holds it (else 0)
    const char* what;
  };
  const double apex = ucs_30_10 / 2.0; // c cot(phi) = b / (Kp - 1)
  const std::vector<point> points = {
      {1000.0, {-10.0, -40.0, -80.0}, 0, 0.0, "shear plane"},
      {1000.0, {-10.0, -60.0, -150.0}, 0, 0.0, "shear plane, far out"},
      {1000.0, {-20.0, -20.0, -150.0}, 12, 0.0, "compression edge, equal trial values"},
      {1000.0, {-19.9, -20.1, -150.0}, 12, 0.0, "compression edge"},
      {1000.0, {20.0, -60.0, -60.0}, 23, 0.0, "extension edge, equal trial values"},
      {1000.0, {20.0, -59.9, -60.1}, 23, 0.0, "extension edge"},
      {1000.0, {40.0, 35.0, 30.0}, 123, apex, "shear apex"},
      {5.0, {8.0, 1.0, -2.0}, 0, 5.0, "cut-off plane"},
      {5.0, {7.0, 6.0, -3.0}, 12, 5.0, "cut-off edge"},
      {5.0, {6.2, 6.1, 6.0}, 123, 5.0, "cut-off apex"},
      {5.0, {20.0, 0.0, -10.0}, 0, 5.0, "shear plane meets the cut-off"},
      {5.0, {20.0, 19.0, -10.0}, 12, 5.0, "corner: cut-off edge on the shear planes"},
      {5.0, {20.0, -15.0, -15.01}, 23, 5.0, "corner: extension edge at the cut-off"},
  };
  for (const point& pt : points) {
    SCOPED_TRACE(pt.what);
    set_material(2, 30.0, 10.0, 20.0, pt.t);
    const vec6 start = principal_stress(pt.principal[0], pt.principal[1], pt.principal[2], q);
    vec6 s{};
    state32 st{};
    update(2, start, vec6{}, s, st);
    ASSERT_GT(st[21], 0.0);
    // The feature reached, read in the trial's axes (the return keeps them).
    const vec6 r = rotate(s, transpose(q));
    std::array<double, 3> p = {r[0], r[1], r[2]};
    std::sort(p.begin(), p.end(), [](double a, double b) { return a > b; });
    const double tol = 1e-9 * 150.0;
    const bool e12 = std::fabs(p[0] - p[1]) <= tol;
    const bool e23 = std::fabs(p[1] - p[2]) <= tol;
    const int equal = e12 && e23 ? 123 : e12 ? 12 : e23 ? 23 : 0;
    EXPECT_EQ(equal, pt.equal) << p[0] << " " << p[1] << " " << p[2];
    if (pt.s1 != 0.0) {
      EXPECT_NEAR(p[0], pt.s1, tol);
    }
    const double fs = 3.0 * p[0] - p[2] - ucs_30_10;
    if (pt.s1 != 5.0)
      EXPECT_NEAR(fs, 0.0, tol);
    else
      EXPECT_LE(fs, tol);

    mat66 d{};
    int ierr = -1;
    kor::material_mc_tangent(2, s.data(), st.data(), d.data(), ierr);
    ASSERT_EQ(ierr, 0);
    double dmax = 0.0, gap = 0.0, plastic_gap = 0.0;
    const double h = 1e-7;
    for (int j = 0; j < 6; ++j) {
      vec6 e{};
      e[j] = 1.0;
      const vec6 de = elastic_stress(e);
      vec6 up{}, down{};
      e[j] = h;
      state32 st_h{};
      update(2, start, e, up, st_h);
      e[j] = -h;
      update(2, start, e, down, st_h);
      for (int i = 0; i < 6; ++i) {
        const double fd = (up[i] - down[i]) / (2.0 * h);
        dmax = std::max(dmax, std::fabs(fd));
        gap = std::max(gap, std::fabs(fd - d[j * 6 + i]));
        plastic_gap = std::max(plastic_gap, std::fabs(de[i] - d[j * 6 + i]));
      }
    }
    EXPECT_LE(gap, 1e-5 * std::max(dmax, young)) << "p " << p[0] << " " << p[1] << " " << p[2];
    EXPECT_GT(plastic_gap, 0.1 * dmax); // not the elastic tangent
  }
}

// On a plane of the criterion every column of the tangent keeps the stress
// on it, loading and unloading alike: the Newton matrix is the slope of the
// return taken, which the next iteration corrects if the point unloads.
TEST_F(mohr_coulomb, tangent_keeps_every_column_on_the_plane_of_the_return) {
  const rotation q = general_rotation();
  for (const vec6& principal : {vec6{-10.0, -40.0, -80.0}, vec6{-10.0, -60.0, -150.0}}) {
    vec6 s{};
    state32 st{};
    update(1, principal_stress(principal[0], principal[1], principal[2], q), vec6{}, s, st);
    mat66 d{};
    int ierr = -1;
    kor::material_mc_tangent(1, s.data(), st.data(), d.data(), ierr);
    ASSERT_EQ(ierr, 0);
    const double h = 1e-7;
    const double f0 = shear_yield(s, 30.0, 10.0);
    int loading = 0, unloading = 0;
    for (int j = 0; j < 6; ++j) {
      vec6 e{};
      e[j] = 1.0;
      const vec6 de = elastic_stress(e);
      vec6 s_tan = s, s_el = s;
      for (int i = 0; i < 6; ++i) {
        s_tan[i] += h * d[j * 6 + i];
        s_el[i] += h * de[i];
      }
      const double rate_el = (shear_yield(s_el, 30.0, 10.0) - f0) / h;
      const double rate_tan = (shear_yield(s_tan, 30.0, 10.0) - f0) / h;
      if (rate_el > 1.0) ++loading;
      if (rate_el < -1.0) ++unloading;
      EXPECT_LE(std::fabs(rate_tan), 1e-4 * std::max(1.0, std::fabs(rate_el)))
          << "column " << j + 1;
    }
    EXPECT_GE(loading, 1);
    EXPECT_GE(unloading, 1);
  }
}

// So is the tangent of a plastic state that keeps no trial stress to retrace
// (a state written before the trial was kept).
TEST_F(mohr_coulomb, tangent_is_elastic_after_an_elastic_step) {
  for (double plastic : {0.0, 1e-3}) {
    state32 st{};
    st[21] = plastic; // plastic increment of the last update
    st[10] = 1.0;
    const vec6 s = {-1.0, -2.0, -3.0, 0.0, 0.0, 0.0};
    mat66 d{};
    int ierr = -1;
    kor::material_mc_tangent(1, s.data(), st.data(), d.data(), ierr);
    ASSERT_EQ(ierr, 0);
    for (int j = 0; j < 6; ++j) {
      vec6 e{};
      e[j] = 1.0;
      const vec6 col = elastic_stress(e);
      for (int i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(d[j * 6 + i], col[i]);
    }
  }
}

TEST_F(mohr_coulomb, principal_stresses_reconstruct_the_tensor) {
  const std::vector<vec6> stresses = {
      {3.0, 1.0, 2.0, 0.0, 0.0, 0.0},    {5.0, 5.0, 5.0, 0.0, 0.0, 0.0},
      {-10.0, 4.0, 7.0, 3.0, -2.0, 1.5}, {1.0, 1.0, 1.0, 2.0, 2.0, 2.0},
      {0.0, 0.0, 0.0, 1e-3, 0.0, 0.0},   {1e6, -3e5, 2e5, 4e5, -1e5, 7e5},
      {2.0, 2.0, -1.0, 0.0, 0.0, 3.0},
  };
  for (const vec6& s : stresses) {
    kor::mc_vec3 val;
    kor::mc_mat3 vec;
    int ierr = -1;
    kor::material_mc_principal(s.data(), val, vec, ierr);
    ASSERT_EQ(ierr, 0);
    const auto ref = principal_values(s);
    double scale = 1.0;
    for (double x : s)
      scale = std::max(scale, std::fabs(x));
    for (int k = 1; k <= 3; ++k)
      EXPECT_NEAR(val(k), ref[k - 1], 1e-12 * scale);
    EXPECT_GE(val(1), val(2));
    EXPECT_GE(val(2), val(3));
    // Orthonormal eigenvectors and A e_k = s_k e_k.
    kor::mc_mat3 a;
    kor::stress_to_tensor(s.data(), a);
    for (int k = 1; k <= 3; ++k) {
      for (int l = 1; l <= 3; ++l) {
        double dot = 0.0;
        for (int i = 1; i <= 3; ++i)
          dot += vec(i, k) * vec(i, l);
        EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-13);
      }
      for (int i = 1; i <= 3; ++i) {
        double ae = 0.0;
        for (int j = 1; j <= 3; ++j)
          ae += a(i, j) * vec(j, k);
        EXPECT_NEAR(ae, val(k) * vec(i, k), 1e-12 * scale);
      }
    }
    vec6 back{};
    kor::principal_to_stress(val, vec, back.data());
    EXPECT_LE(max_abs_diff(back, s), 1e-12 * scale);
  }
  // Equal principal values keep the order of the axes.
  {
    const vec6 iso = {5.0, 5.0, 5.0, 0.0, 0.0, 0.0};
    kor::mc_vec3 val;
    kor::mc_mat3 vec;
    int ierr = -1;
    kor::material_mc_principal(iso.data(), val, vec, ierr);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        EXPECT_EQ(vec(i, j), i == j ? 1.0 : 0.0);
  }
  // A diagonal stress takes no rotation: the eigenvectors are the axes.
  const vec6 diag = {3.0, 1.0, 2.0, 0.0, 0.0, 0.0};
  kor::mc_vec3 val;
  kor::mc_mat3 vec;
  int ierr = -1;
  kor::material_mc_principal(diag.data(), val, vec, ierr);
  EXPECT_EQ(val(1), 3.0);
  EXPECT_EQ(val(2), 2.0);
  EXPECT_EQ(val(3), 1.0);
  EXPECT_EQ(vec(1, 1), 1.0);
  EXPECT_EQ(vec(3, 2), 1.0);
  EXPECT_EQ(vec(2, 3), 1.0);
}

TEST_F(mohr_coulomb, failures_report_their_messages) {
  struct failure {
    const char* what;
    std::function<void(int&)> call;
    std::string message;
  };
  const vec6 z{};
  vec6 out{};
  mat66 d{};
  const auto params = [](int mat) {
    return [mat](int& ierr) {
      double a, b, c, t;
      kor::material_mc_params(mat, a, b, c, t, ierr);
    };
  };
  const auto lame = [](int& ierr) {
    double l, g;
    kor::lame_params(2, l, g, ierr);
  };
  const std::vector<failure> failures = {
      {"parameters of row 0", params(0), "invalid Mohr-Coulomb material index"},
      {"parameters past the table", params(4), "invalid Mohr-Coulomb material index"},
      {"elasticity of row 0",
       [](int& ierr) {
         double l, g;
         kor::lame_params(0, l, g, ierr);
       },
       "invalid material index for MC elasticity"},
      {"increment of row 0",
       [&](int& ierr) { kor::elastic_increment(0, z.data(), out.data(), ierr); },
       "invalid material index for MC update"},
      {"update of row 4",
       [&](int& ierr) {
         state32 st{}, st_new{};
         kor::material_mc_update_dt(4, 0.0, z.data(), st.data(), z.data(), out.data(),
                                    st_new.data(), ierr);
       },
       "invalid material index for MC update"},
      {"compliance of row 0",
       [&](int& ierr) { kor::elastic_strain_from_stress(0, z.data(), out.data(), ierr); },
       "invalid material index for MC compliance"},
      {"zero modulus",
       [&](int& ierr) {
         kor::db.material_table.mat_e(2) = 0.0;
         lame(ierr);
       },
       "MC material modulus must be positive"},
      {"Poisson ratio 0.5",
       [&](int& ierr) {
         kor::db.material_table.mat_nu(2) = 0.5;
         lame(ierr);
       },
       "MC material Poisson ratio must be in (-1,0.5)"},
      {"Poisson ratio -1",
       [&](int& ierr) {
         kor::db.material_table.mat_nu(2) = -1.0;
         lame(ierr);
       },
       "MC material Poisson ratio must be in (-1,0.5)"},
      {"negative modulus in the compliance",
       [&](int& ierr) {
         kor::db.material_table.mat_e(2) = -1.0;
         kor::elastic_strain_from_stress(2, z.data(), out.data(), ierr);
       },
       "MC compliance requires positive modulus"},
      {"active branch 4",
       [&](int& ierr) { kor::active_set_return(2, 4, z.data(), out.data(), ierr); },
       "invalid Mohr-Coulomb active branch for tangent"},
      {"tangent of stored branch 7",
       [&](int& ierr) {
         state32 st{};
         st[10] = 7.0;
         st[21] = 1e-3;
         kor::material_mc_tangent(2, z.data(), st.data(), d.data(), ierr);
       },
       "invalid Mohr-Coulomb active branch for tangent"},
  };
  for (const failure& f : failures) {
    set_material(2, 30.0, 10.0, 0.0, 5.0);
    int ierr = 0;
    f.call(ierr);
    EXPECT_EQ(ierr, 3000) << f.what;
    EXPECT_EQ(last_error_message(), f.message) << f.what;
  }
  // Just inside the Poisson range.
  kor::db.material_table.mat_nu(2) = 0.4999;
  int ierr = -1;
  lame(ierr);
  EXPECT_EQ(ierr, 0);
}

} // namespace
