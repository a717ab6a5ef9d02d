// Shared set-up of the Mohr-Coulomb tests: a material table with one
// Mohr-Coulomb row (phi 30 degrees, c 10, E 1000, nu 0.25), the run controls
// at their defaults, and small tensor helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/kor_control.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"

namespace mc_test {

using vec6 = std::array<double, 6>;
using state32 = std::array<double, 32>;
using mat66 = std::array<double, 36>; // column-major

inline constexpr double pi = 3.14159265358979323846;
inline double deg(double d) {
  return d * pi / 180.0;
}

// 20 sqrt(3) = 2 c cos(phi) / (1 - sin(phi)) for phi = 30 degrees, c = 10.
inline constexpr double ucs_30_10 = 34.641016151377546;

class mc_material : public ::testing::Test {
protected:
  static constexpr double young = 1000.0;
  static constexpr double poisson = 0.25;

  void SetUp() override {
    kor::control_set_defaults();
    int ierr = -1;
    kor::database_allocate_model(0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, ierr);
    ASSERT_EQ(ierr, 0);
    for (int m = 1; m <= 3; ++m)
      set_material(m, 30.0, 10.0, 0.0, 1000.0);
  }
  void TearDown() override {
    int ierr = -1;
    kor::database_finalize(ierr);
    kor::control_set_defaults();
  }
  // Angles in degrees.
  static void set_material(int m, double phi, double c, double psi, double t) {
    kor::material_table& mt = kor::db.material_table;
    mt.mat_plastic_model(m) = "MOHR_COULOMB";
    mt.mat_e(m) = young;
    mt.mat_nu(m) = poisson;
    mt.mat_mc_phi(m) = deg(phi);
    mt.mat_mc_cohesion(m) = c;
    mt.mat_mc_dilation(m) = deg(psi);
    mt.mat_mc_tension(m) = t;
    mt.mat_mc_res_phi(m) = 0.0;
    mt.mat_mc_res_cohesion(m) = 0.0;
    mt.mat_mc_res_dilation(m) = 0.0;
    mt.mat_mc_reduction(m) = 1.0;
  }
};

// Rotation matrix R (row-major r[i][j]) about a fixed, general axis.
struct rotation {
  double r[3][3];
};
inline rotation general_rotation(double angle = 0.7) {
  const double n0 = 1.0, n1 = -2.0, n2 = 0.5;
  const double len = std::sqrt(n0 * n0 + n1 * n1 + n2 * n2);
  const double n[3] = {n0 / len, n1 / len, n2 / len};
  const double c = std::cos(angle), s = std::sin(angle);
  rotation q{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      q.r[i][j] = (i == j ? c : 0.0) + (1.0 - c) * n[i] * n[j];
  q.r[0][1] -= s * n[2];
  q.r[0][2] += s * n[1];
  q.r[1][0] += s * n[2];
  q.r[1][2] -= s * n[0];
  q.r[2][0] -= s * n[1];
  q.r[2][1] += s * n[0];
  return q;
}

inline rotation transpose(const rotation& q) {
  rotation t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      t.r[i][j] = q.r[j][i];
  return t;
}

// R T R^T of a stress vector; shear_scale 0.5 treats the vector as a strain
// with engineering shear.
inline vec6 rotate(const vec6& v, const rotation& q, double shear_scale = 1.0) {
  double t[3][3] = {{v[0], v[3] * shear_scale, v[4] * shear_scale},
                    {v[3] * shear_scale, v[1], v[5] * shear_scale},
                    {v[4] * shear_scale, v[5] * shear_scale, v[2]}};
  double o[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l)
          o[i][j] += q.r[i][k] * t[k][l] * q.r[j][l];
  return {o[0][0],
          o[1][1],
          o[2][2],
          o[0][1] / shear_scale,
          o[0][2] / shear_scale,
          o[1][2] / shear_scale};
}

// Stress with the given principal values along a rotated frame.
inline vec6 principal_stress(double s1, double s2, double s3, const rotation& q) {
  return rotate({s1, s2, s3, 0.0, 0.0, 0.0}, q);
}

inline double max_abs_diff(const vec6& a, const vec6& b) {
  double d = 0.0;
  for (int i = 0; i < 6; ++i)
    d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

} // namespace mc_test

namespace mc_test {

// Principal values s1 >= s2 >= s3 of a stress vector by the trigonometric
// solution of the characteristic cubic: an independent second method.
inline std::array<double, 3> principal_values(const vec6& s) {
  const double p1 = s[3] * s[3] + s[4] * s[4] + s[5] * s[5];
  const double m = (s[0] + s[1] + s[2]) / 3.0;
  if (p1 == 0.0) {
    std::array<double, 3> d = {s[0], s[1], s[2]};
    std::sort(d.begin(), d.end(), [](double a, double b) { return a > b; });
    return d;
  }
  const double p2 =
      (s[0] - m) * (s[0] - m) + (s[1] - m) * (s[1] - m) + (s[2] - m) * (s[2] - m) + 2.0 * p1;
  const double p = std::sqrt(p2 / 6.0);
  // B = (A - m I) / p, r = det(B) / 2.
  const double b11 = (s[0] - m) / p, b22 = (s[1] - m) / p, b33 = (s[2] - m) / p;
  const double b12 = s[3] / p, b13 = s[4] / p, b23 = s[5] / p;
  const double det =
      b11 * (b22 * b33 - b23 * b23) - b12 * (b12 * b33 - b23 * b13) + b13 * (b12 * b23 - b22 * b13);
  const double r = std::clamp(det / 2.0, -1.0, 1.0);
  const double phi = std::acos(r) / 3.0;
  const double e1 = m + 2.0 * p * std::cos(phi);
  const double e3 = m + 2.0 * p * std::cos(phi + 2.0 * pi / 3.0);
  return {e1, 3.0 * m - e1 - e3, e3};
}

} // namespace mc_test
