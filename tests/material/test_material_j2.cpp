#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "material/kor_material_j2.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"

namespace {

using kor::db;
using vec6 = std::array<double, 6>;
using state32 = std::array<double, kor::material_nstate>;

constexpr double young = 200000.0;
constexpr double poisson = 0.3;
constexpr double shear_g = young / (2.0 * (1.0 + poisson));

std::string last_message() {
  int code = 0, ierr = 0;
  std::string message;
  kor::kor_get_last_error(code, message, ierr);
  return message;
}

// Result of one material-point update.
struct point {
  vec6 stress{};
  state32 state{};
  int ierr = -1;
};

point update(int mat, const vec6& deps, const point& old, double dt = 0.0,
             const double* spin = nullptr) {
  point out;
  kor::material_update_small_strain_dt(mat, dt, deps.data(), old.state.data(), old.stress.data(),
                                       out.stress.data(), out.state.data(), out.ierr, spin);
  return out;
}

kor::material_matrix6 tangent(int mat, const point& p, int& ierr) {
  kor::material_matrix6 d{};
  kor::material_tangent_small_strain(mat, p.stress.data(), p.state.data(), d, ierr);
  return d;
}

vec6 times(const kor::material_matrix6& d, const vec6& x) {
  vec6 y{};
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j)
      y[i - 1] += d(i, j) * x[j - 1];
  return y;
}

double mises_of(const vec6& s) {
  double dev[6];
  kor::deviatoric_stress(s.data(), dev);
  return kor::mises_stress(dev);
}

double norm(const vec6& x) {
  double s = 0.0;
  for (double v : x)
    s += v * v;
  return std::sqrt(s);
}

// Every test starts from a fresh table of nmat materials (elastic steel by
// default) and a flat curve of ncurve rows.
class material : public ::testing::Test {
protected:
  void TearDown() override {
    int ierr = 0;
    kor::database_finalize(ierr);
  }
  static void make_table(int nmat, int ncurve = 0) {
    int ierr = -1;
    kor::database_allocate_model(0, 0, 0, 0, 0, 0, nmat, ncurve, 0, 0, 0, 0, 0, 0, ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_EQ(db.n_material, nmat);
    for (int m = 1; m <= nmat; ++m) {
      db.material_table.mat_e(m) = young;
      db.material_table.mat_nu(m) = poisson;
    }
  }
  // A tabulated J2 curve (plastic strain, stress) for material m from row k0.
  static void set_curve(int m, int k0, const std::vector<std::array<double, 2>>& rows) {
    auto& t = db.material_table;
    t.mat_plastic_model(m) = "J2";
    t.mat_plastic_start(m) = k0;
    t.mat_plastic_count(m) = static_cast<int>(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      t.mat_plastic_strain(k0 + static_cast<int>(i)) = rows[i][0];
      t.mat_plastic_stress(k0 + static_cast<int>(i)) = rows[i][1];
    }
    t.mat_yield0(m) = rows.front()[1];
  }
  // Linear hardening sigma_y = sy0 + h eps_p as a two-point curve.
  static void set_linear_hardening(int m, int k0, double sy0, double h) {
    set_curve(m, k0, {{0.0, sy0}, {1.0, sy0 + h}});
  }
  // Material 1 hardens (H 3000), material 2 is perfectly plastic, both from 250.
  static void make_hardening_and_ideal() {
    make_table(2, 3);
    set_linear_hardening(1, 1, 250.0, 3000.0);
    set_curve(2, 3, {{0.0, 250.0}});
  }
};

// ---- Parameters and dispatch ------------------------------------------------

TEST_F(material, invalid_parameters_fail_with_their_messages) {
  struct param_case {
    double e, nu;
    const char* update_message; // nullptr: accepted
    const char* tangent_message;
  };
  const param_case cases[] = {
      {young, 0.5, "Poisson ratio must be in (-1,0.5)",
       "elastic tangent Poisson ratio must be in (-1,0.5)"},
      {young, 0.6, "Poisson ratio must be in (-1,0.5)",
       "elastic tangent Poisson ratio must be in (-1,0.5)"},
      {young, -1.0, "Poisson ratio must be in (-1,0.5)",
       "elastic tangent Poisson ratio must be in (-1,0.5)"},
      {0.0, 0.3, "elastic modulus must be positive", "elastic tangent requires positive modulus"},
      {-5.0, 0.3, "elastic modulus must be positive", "elastic tangent requires positive modulus"},
      {young, 0.4999, nullptr, nullptr},
      {young, -0.9999, nullptr, nullptr},
  };
  for (const char* model : {"ELASTIC", "J2"}) {
    for (const param_case& c : cases) {
      make_table(1, 1);
      set_curve(1, 1, {{0.0, 250.0}});
      db.material_table.mat_plastic_model(1) = model;
      db.material_table.mat_e(1) = c.e;
      db.material_table.mat_nu(1) = c.nu;
      SCOPED_TRACE(std::string(model) + " E=" + std::to_string(c.e) +
                   " nu=" + std::to_string(c.nu));
      const point p = update(1, {1e-4, 0, 0, 0, 0, 0}, point{});
      const std::string update_message = last_message();
      int ierr = -1;
      tangent(1, p, ierr);
      if (c.update_message == nullptr) {
        EXPECT_EQ(p.ierr, 0);
        EXPECT_EQ(ierr, 0);
      } else {
        EXPECT_EQ(p.ierr, kor::kor_err_material);
        EXPECT_EQ(update_message, c.update_message);
        point failed;
        failed.state[3] = 1.0; // elastic data are checked before the failed flag
        tangent(1, failed, ierr);
        EXPECT_EQ(ierr, kor::kor_err_material);
        EXPECT_EQ(last_message(), c.tangent_message);
      }
    }
  }
}

TEST_F(material, material_index_outside_table_is_rejected) {
  make_table(2);
  for (int mat : {0, 3, -1}) {
    const point p = update(mat, {}, point{});
    EXPECT_EQ(p.ierr, kor::kor_err_material);
    EXPECT_EQ(last_message(), "invalid material index for stress update");
    int ierr = 0;
    tangent(mat, point{}, ierr);
    EXPECT_EQ(ierr, kor::kor_err_material);
    EXPECT_EQ(last_message(), "invalid material index for elastic tangent");
  }
}

TEST_F(material, model_data_errors_fail_with_their_messages) {
  make_table(5, 3);
  auto& t = db.material_table;
  t.mat_plastic_model(1) = "J2";    // no curve rows
  t.mat_plastic_model(2) = "J2_JC"; // A = 0
  t.mat_plastic_model(3) = "STRESS_DEPENDENT_ELASTIC";
  t.mat_sde_e_tension(3) = 0.0;
  t.mat_sde_e_compression(3) = young;
  set_curve(4, 1, {{0.0, -1.0}}); // a negative yield stress makes a hydrostatic trial plastic
  set_curve(5, 2, {{0.0, 100.0}, {0.0, 200.0}});
  struct data_case {
    int mat;
    vec6 deps;
    const char* message;
  } const cases[] = {
      {1, {1e-2, 0, 0, 0, 0, 0}, "J2 material has no plastic curve"},
      {2, {1e-2, 0, 0, 0, 0, 0}, "Johnson-Cook A must be positive"},
      {3, {1e-4, 0, 0, 0, 0, 0}, "stress-dependent elastic moduli must be positive"},
      {4, {1e-4, 1e-4, 1e-4, 0, 0, 0}, "J2 trial stress has zero deviatoric norm"},
      {5, {1e-2, 0, 0, 0, 0, 0}, "plastic strain curve must be increasing"},
  };
  for (const data_case& c : cases) {
    SCOPED_TRACE(c.message);
    const point p = update(c.mat, c.deps, point{});
    EXPECT_EQ(p.ierr, kor::kor_err_material);
    EXPECT_EQ(last_message(), c.message);
  }
}

TEST_F(material, curve_with_a_flat_last_segment_fails_only_once_it_is_reached) {
  make_table(1, 3);
  set_curve(1, 1, {{0.0, 200.0}, {0.1, 300.0}, {0.1, 400.0}});
  double sy = 0.0, h = 0.0;
  int ierr = -1;
  kor::yield_curve(1, 0.05, sy, h, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_DOUBLE_EQ(sy, 250.0);
  EXPECT_DOUBLE_EQ(h, 1000.0);
  kor::yield_curve(1, 0.1, sy, h, ierr);
  EXPECT_EQ(ierr, kor::kor_err_material);
  EXPECT_EQ(last_message(), "plastic strain curve must be increasing");
}

TEST_F(material, model_code_selects_the_update_and_trailing_blanks_do_not_matter) {
  make_table(4, 1);
  set_curve(1, 1, {{0.0, 100.0}});
  db.material_table.mat_plastic_model(1) = "J2   ";
  db.material_table.mat_plastic_model(2) = "NO_SUCH_MODEL"; // behaves as elastic
  db.material_table.mat_plastic_model(3) = "ELASTIC";
  db.material_table.mat_plastic_model(4) = "MOHR_COULOMB";
  const vec6 deps{5e-3, 0, 0, 0, 0, 0};
  const point j2 = update(1, deps, point{});
  ASSERT_EQ(j2.ierr, 0);
  EXPECT_NEAR(mises_of(j2.stress), 100.0, 1e-8);
  const point other = update(2, deps, point{});
  const point elastic = update(3, deps, point{});
  ASSERT_EQ(other.ierr, 0);
  EXPECT_EQ(other.stress, elastic.stress);
  // A weak Mohr-Coulomb soil goes through its own return: far below the
  // elastic stress of the same increment.
  db.material_table.mat_mc_phi(4) = 30.0 * std::acos(-1.0) / 180.0;
  db.material_table.mat_mc_cohesion(4) = 1.0;
  db.material_table.mat_mc_tension(4) = 0.5;
  const point soil = update(4, deps, point{});
  ASSERT_EQ(soil.ierr, 0);
  EXPECT_LT(mises_of(soil.stress), 0.1 * mises_of(elastic.stress));
}

// ---- Elasticity ----------------------------------------------------------------

TEST_F(material, elastic_update_satisfies_the_compliance_form_of_hookes_law) {
  make_table(1);
  const vec6 deps{1.0e-3, -2.0e-4, 3.0e-4, 4.0e-4, -5.0e-4, 6.0e-4};
  for (const auto& en : std::vector<std::array<double, 2>>{
           {young, poisson}, {70000.0, 0.0}, {1000.0, 0.4999}, {5.0, -0.5}}) {
    db.material_table.mat_e(1) = en[0];
    db.material_table.mat_nu(1) = en[1];
    point old;
    old.stress = {10, 20, 30, 40, 50, 60};
    old.state.fill(0.25);
    const point p = update(1, deps, old);
    ASSERT_EQ(p.ierr, 0);
    vec6 ds;
    for (int i = 0; i < 6; ++i)
      ds[i] = p.stress[i] - old.stress[i];
    const double e = en[0], nu = en[1], g = e / (2.0 * (1.0 + nu));
    // eps_xx = (s_xx - nu (s_yy + s_zz)) / E, gamma_xy = tau_xy / G
    for (int i = 0; i < 3; ++i) {
      const double others = ds[0] + ds[1] + ds[2] - ds[i];
      EXPECT_NEAR((ds[i] - nu * others) / e, deps[i], 1e-12);
    }
    for (int i = 3; i < 6; ++i)
      EXPECT_NEAR(ds[i] / g, deps[i], 1e-12);
    // The elastic tangent maps the same increment to the same stress change.
    int ierr = -1;
    const vec6 dt = times(tangent(1, p, ierr), deps);
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(dt[i], ds[i], 1e-9 * e * norm(deps));
    // State copied except the rate and increment slots.
    for (int k = 1; k <= kor::material_nstate; ++k)
      EXPECT_EQ(p.state[k - 1], (k == 20 || k == 22) ? 0.0 : 0.25) << "slot " << k;
  }
}

TEST_F(material, zero_poisson_ratio_gives_a_diagonal_tangent) {
  make_table(1);
  db.material_table.mat_nu(1) = 0.0;
  int ierr = -1;
  const kor::material_matrix6 d = tangent(1, point{}, ierr);
  ASSERT_EQ(ierr, 0);
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j)
      EXPECT_EQ(d(i, j), i != j ? 0.0 : (i <= 3 ? young : young / 2.0));
}

// ---- Rotation ---------------------------------------------------------------------

TEST_F(material, spin_of_xy_turns_uniaxial_xx_into_shear) {
  const vec6 s{1, 0, 0, 0, 0, 0};
  const double w = 0.01;
  const double spin[3] = {w, 0, 0};
  vec6 r{};
  kor::apply_jaumann_increment(s.data(), spin, r.data());
  EXPECT_EQ(r, (vec6{1, 0, 0, -w, 0, 0}));
  const double none[3] = {0, 0, 0};
  kor::apply_jaumann_increment(s.data(), none, r.data());
  EXPECT_EQ(r, s);
}

// The Jaumann increments of a rigid rotation, summed over n steps, converge to
// R S R^T with R = exp(W) at first order, keeping the trace exactly and the
// other invariants to the same order.
TEST_F(material, rigid_rotation_rotates_the_stress_and_keeps_its_invariants) {
  make_table(1);
  const vec6 s0{120.0, -40.0, 30.0, 25.0, -15.0, 10.0};
  const double omega[3] = {0.6, -0.3, 0.45}; // total spin w_xy, w_xz, w_yz
  // Exact rotation: R = I + sin(t)/t A + (1 - cos(t))/t^2 A^2.
  const double a[3][3] = {
      {0, omega[0], omega[1]}, {-omega[0], 0, omega[2]}, {-omega[1], -omega[2], 0}};
  const double t = std::sqrt(omega[0] * omega[0] + omega[1] * omega[1] + omega[2] * omega[2]);
  double r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double a2 = 0.0;
      for (int k = 0; k < 3; ++k)
        a2 += a[i][k] * a[k][j];
      r[i][j] = (i == j ? 1.0 : 0.0) + std::sin(t) / t * a[i][j] + (1 - std::cos(t)) / (t * t) * a2;
    }
  const double sm[3][3] = {{s0[0], s0[3], s0[4]}, {s0[3], s0[1], s0[5]}, {s0[4], s0[5], s0[2]}};
  double ex[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      ex[i][j] = 0.0;
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l)
          ex[i][j] += r[i][k] * sm[k][l] * r[j][l];
    }
  const vec6 exact{ex[0][0], ex[1][1], ex[2][2], ex[0][1], ex[0][2], ex[1][2]};

  auto rotate_in_steps = [&](int n) {
    point p;
    p.stress = s0;
    const double spin[3] = {omega[0] / n, omega[1] / n, omega[2] / n};
    for (int step = 0; step < n; ++step) {
      p = update(1, {}, p, 0.0, spin); // elastic, zero strain: rotation only
      EXPECT_EQ(p.ierr, 0);
    }
    return p.stress;
  };
  auto error_of = [&](const vec6& s) {
    vec6 d;
    for (int i = 0; i < 6; ++i)
      d[i] = s[i] - exact[i];
    return norm(d) / norm(s0);
  };
  const vec6 s1 = rotate_in_steps(2000);
  const vec6 s2 = rotate_in_steps(4000);
  EXPECT_LT(error_of(s2), 1e-3);
  EXPECT_NEAR(error_of(s1) / error_of(s2), 2.0, 0.05); // first order
  EXPECT_NEAR(s2[0] + s2[1] + s2[2], s0[0] + s0[1] + s0[2], 1e-9);
  EXPECT_NEAR(mises_of(s2), mises_of(s0), 1e-3 * mises_of(s0));
}

// ---- J2 plasticity -------------------------------------------------------------------

// Uniaxial stress in xx with linear hardening: the lateral strain is found
// so that s_yy = s_zz = 0; the answer is sigma = sigma_y0 + H eps_p with
// eps = sigma / E + eps_p, i.e. sigma = E (H eps + sigma_y0) / (E + H).
TEST_F(material, uniaxial_linear_hardening_follows_the_closed_form) {
  make_table(1, 2);
  const double sy0 = 250.0, h = 2000.0;
  set_linear_hardening(1, 1, sy0, h);
  for (double eps : {1.5e-3, 5e-3, 4e-2}) {
    SCOPED_TRACE(eps);
    auto lateral_stress = [&](double el) { return update(1, {eps, el, el, 0, 0, 0}, point{}); };
    // Secant iteration on s_yy(e_lateral) = 0.
    double x0 = -poisson * eps, x1 = -0.5 * eps;
    double f0 = lateral_stress(x0).stress[1], f1 = lateral_stress(x1).stress[1];
    for (int it = 0; it < 60 && std::fabs(f1) > 1e-10; ++it) {
      const double x2 = x1 - f1 * (x1 - x0) / (f1 - f0);
      x0 = x1;
      f0 = f1;
      x1 = x2;
      f1 = lateral_stress(x1).stress[1];
    }
    const point p = lateral_stress(x1);
    ASSERT_EQ(p.ierr, 0);
    const double sigma = young * (h * eps + sy0) / (young + h);
    const double eps_p = (sigma - sy0) / h;
    EXPECT_NEAR(p.stress[0], sigma, 1e-7 * sigma);
    EXPECT_NEAR(p.stress[2], 0.0, 1e-8);
    EXPECT_NEAR(p.stress[0], sy0 + h * p.state[0], 1e-8 * sigma); // sigma = sy + H eps_p
    EXPECT_NEAR(p.state[0], eps_p, 1e-9);
    EXPECT_NEAR(p.state[4], eps_p, 1e-9);        // plastic strain xx
    EXPECT_NEAR(p.state[5], -0.5 * eps_p, 1e-9); // incompressible flow
    EXPECT_NEAR(p.state[6], -0.5 * eps_p, 1e-9);
    EXPECT_NEAR(p.state[20], p.stress[0], 1e-8 * sigma); // current yield stress
  }
}

// Simple shear: tau (1/G + 3/H) = gamma + sqrt(3) sigma_y0 / H.
// One radial return from an elastic trial stress in pure shear:
// dgamma = (q_trial - sigma_y) / (3G + H) and the returned Mises stress is
// sigma_y + H dgamma, for several hardening moduli (H = 0 is perfect plasticity).
TEST_F(material, one_return_gives_the_closed_form_plastic_multiplier) {
  const double sy0 = 250.0;
  for (double h : {0.0, 1000.0, 20000.0}) {
    SCOPED_TRACE(h);
    make_table(1, 2);
    set_linear_hardening(1, 1, sy0, h);
    const double gamma = 0.01; // engineering shear xy
    const vec6 deps{0, 0, 0, gamma, 0, 0};
    const point p = update(1, deps, point{});
    ASSERT_EQ(p.ierr, 0);
    const double q_trial = std::sqrt(3.0) * shear_g * gamma;
    const double dgamma = (q_trial - sy0) / (3.0 * shear_g + h);
    EXPECT_NEAR(p.state[0], dgamma, 1e-12 * dgamma);
    EXPECT_NEAR(mises_of(p.stress), sy0 + h * dgamma, 1e-9 * sy0);
    int ierr = 0;
    kor::database_finalize(ierr);
  }
}

TEST_F(material, simple_shear_with_hardening_follows_the_closed_form) {
  make_table(1, 2);
  const double sy0 = 300.0, h = 5000.0;
  set_linear_hardening(1, 1, sy0, h);
  for (double gamma : {4e-3, 2e-2, 1e-1}) {
    const point p = update(1, {0, 0, 0, 0, gamma, 0}, point{});
    ASSERT_EQ(p.ierr, 0);
    const double tau = (gamma + std::sqrt(3.0) * sy0 / h) / (1.0 / shear_g + 3.0 / h);
    EXPECT_NEAR(p.stress[4], tau, 1e-9 * tau);
    EXPECT_NEAR(p.stress[0], 0.0, 1e-9);
    EXPECT_NEAR(p.state[8], gamma - tau / shear_g, 1e-12); // plastic engineering shear xz
  }
}

// After a plastic step the stress lies on the yield surface of the new state,
// the plastic strain increment is deviatoric, normal to it (parallel to the
// returned deviator) and of equivalent size dgamma.
TEST_F(material, returned_stress_lies_on_the_yield_surface) {
  make_table(3, 4);
  set_curve(1, 1, {{0.0, 250.0}, {0.02, 320.0}, {0.1, 400.0}, {0.5, 450.0}});
  auto& t = db.material_table;
  t.mat_plastic_model(2) = "J2_JC";
  t.mat_jc_a(2) = 300.0;
  t.mat_jc_b(2) = 500.0;
  t.mat_jc_n(2) = 0.4;
  t.mat_jc_c(2) = 0.02;
  t.mat_rate_model(2) = "JOHNSON_COOK";
  t.mat_temp_model(2) = "JOHNSON_COOK";
  t.mat_jc_m(2) = 1.1;
  t.mat_jc_tmelt(2) = 1700.0;
  t.mat_jc_chi(2) = 0.9;
  t.mat_jc_cp(2) = 4.5e8; // mm, N, tonne, K
  t.mat_density(2) = 7.8e-9;
  t.mat_plastic_model(3) = "J2_JC"; // B = 0: rate-dependent perfect plasticity
  t.mat_jc_a(3) = 200.0;
  t.mat_jc_c(3) = 0.05;
  t.mat_rate_model(3) = "JOHNSON_COOK";

  const vec6 incs[] = {{3e-3, -1e-3, 0, 2e-3, 0, 0},
                       {1e-2, 1e-2, -2e-2, 0, 5e-3, -4e-3},
                       {0, 0, 0, 0, 0, 6e-2},
                       {-4e-2, 1e-2, 5e-3, 1e-2, 1e-2, 1e-2}};
  for (int mat = 1; mat <= 3; ++mat) {
    for (double dt : {0.0, 1e-4}) {
      point p;
      p.stress = {50, -20, 10, 30, 0, -10};
      for (const vec6& deps : incs) {
        SCOPED_TRACE("mat " + std::to_string(mat) + " dt " + std::to_string(dt));
        const point q = update(mat, deps, p, dt);
        ASSERT_EQ(q.ierr, 0);
        const double dgamma = q.state[21];
        ASSERT_GT(dgamma, 0.0);
        double sy = 0.0, hh = 0.0;
        int ierr = -1;
        kor::yield_curve_for_step(mat, q.state[0], dgamma, dt, p.state.data(), sy, hh, ierr);
        ASSERT_EQ(ierr, 0);
        EXPECT_NEAR(mises_of(q.stress), sy, 1e-9 * sy);
        EXPECT_NEAR(q.state[20], sy, 1e-12 * sy);
        EXPECT_NEAR(q.state[0], p.state[0] + dgamma, 1e-15);
        EXPECT_EQ(q.state[19], dt > 0.0 ? dgamma / dt : 0.0);
        // Plastic strain increment: deviatoric, along 3/2 s / q, size dgamma.
        vec6 dep, dev;
        for (int i = 0; i < 6; ++i)
          dep[i] = q.state[4 + i] - p.state[4 + i];
        kor::deviatoric_stress(q.stress.data(), dev.data());
        const double qq = mises_of(q.stress);
        EXPECT_NEAR(dep[0] + dep[1] + dep[2], 0.0, 1e-14);
        double eq2 = 0.0;
        for (int i = 0; i < 6; ++i) {
          const double n = (i < 3 ? 1.5 : 3.0) * dev[i] / qq;
          EXPECT_NEAR(dep[i], dgamma * n, 1e-10 * dgamma);
          const double tensor = i < 3 ? dep[i] : 0.5 * dep[i];
          eq2 += (i < 3 ? 1.0 : 2.0) * tensor * tensor;
        }
        EXPECT_NEAR(std::sqrt(2.0 / 3.0 * eq2), dgamma, 1e-10 * dgamma);
        // The mean stress is elastic.
        EXPECT_NEAR(kor::hydrostatic_stress(q.stress.data()),
                    kor::hydrostatic_stress(p.stress.data()) +
                        young / (3.0 * (1.0 - 2.0 * poisson)) * (deps[0] + deps[1] + deps[2]),
                    1e-9 * sy);
        p = q;
      }
    }
  }
}

// A tangent d against central differences (step 1e-7) of the update from
// start at deps: the largest gap to them (err), the largest gap of d to a
// reference tangent ref and the largest entry of ref; updated is false when
// an update failed.
struct difference_check {
  double err = 0.0, gap = 0.0, dmax = 0.0;
  bool updated = true;
};

difference_check against_differences(int mat, const vec6& deps, const point& start, double dt,
                                     const kor::material_matrix6& d,
                                     const kor::material_matrix6& ref) {
  difference_check k;
  for (int j = 1; j <= 6; ++j) {
    const double h = 1e-7;
    vec6 plus = deps, minus = deps;
    plus[j - 1] += h;
    minus[j - 1] -= h;
    const point pp = update(mat, plus, start, dt);
    const point pm = update(mat, minus, start, dt);
    if (pp.ierr != 0 || pm.ierr != 0) k.updated = false;
    for (int i = 1; i <= 6; ++i) {
      const double fd = (pp.stress[i - 1] - pm.stress[i - 1]) / (2.0 * h);
      k.err = std::max(k.err, std::fabs(fd - d(i, j)));
      k.gap = std::max(k.gap, std::fabs(d(i, j) - ref(i, j)));
      k.dmax = std::max(k.dmax, std::fabs(ref(i, j)));
    }
  }
  return k;
}

// The tangent of a point is the derivative of its last update with respect to
// that update's strain increment (what Newton needs, the state of the
// increment's start held fixed): central differences of the update agree
// with it to 1e-6, at a plastic point (from a virgin and from a yielded start,
// tabulated, perfectly plastic, multi-segment and rate-dependent Johnson-Cook
// curves) and at a yielded point that unloads.
TEST_F(material, tangent_is_the_derivative_of_the_last_update) {
  make_table(4, 6);
  set_linear_hardening(1, 1, 250.0, 3000.0);
  set_curve(2, 3, {{0.0, 250.0}}); // perfect plasticity
  set_curve(3, 4, {{0.0, 250.0}, {2e-3, 280.0}, {0.5, 400.0}});
  auto& t = db.material_table;
  t.mat_plastic_model(4) = "J2_JC";
  t.mat_jc_a(4) = 250.0;
  t.mat_jc_b(4) = 500.0;
  t.mat_jc_n(4) = 1.0;
  t.mat_jc_c(4) = 0.05;
  t.mat_rate_model(4) = "JOHNSON_COOK";
  const double dt = 1e-3;
  const vec6 load{4e-3, -1e-3, 5e-4, 2e-3, -1e-3, 1.5e-3};
  const vec6 unload{-2e-3, 5e-4, -2.5e-4, -1e-3, 5e-4, -7.5e-4};
  const point virgin{};
  for (int mat = 1; mat <= 4; ++mat) {
    const point yielded = update(mat, load, virgin, dt);
    ASSERT_EQ(yielded.ierr, 0);
    ASSERT_GT(yielded.state[21], 0.0);
    struct step_case {
      const char* name;
      const point* start;
      vec6 deps;
      bool plastic;
    } const cases[] = {{"first yield", &virgin, load, true},
                       {"further loading", &yielded, load, true},
                       {"unloading", &yielded, unload, false}};
    for (const step_case& c : cases) {
      SCOPED_TRACE(std::to_string(mat) + " " + c.name);
      const point p = update(mat, c.deps, *c.start, dt);
      ASSERT_EQ(p.ierr, 0);
      EXPECT_EQ(p.state[21] > 0.0, c.plastic);
      int ierr = -1;
      const kor::material_matrix6 d = tangent(mat, p, ierr);
      ASSERT_EQ(ierr, 0);
      const kor::material_matrix6 de = tangent(mat, point{}, ierr);
      const difference_check k = against_differences(mat, c.deps, *c.start, dt, d, de);
      ASSERT_TRUE(k.updated);
      const double dmax = k.dmax, gap = k.gap;
      EXPECT_LT(k.err, 1e-6 * dmax);
      // A plastic tangent is told apart from the elastic one; an unloaded
      // point's is the elastic one.
      if (c.plastic)
        EXPECT_GT(gap, 0.1 * dmax);
      else
        EXPECT_EQ(gap, 0.0);
      for (int i = 1; i <= 6; ++i)
        for (int j = 1; j <= 6; ++j)
          EXPECT_NEAR(d(i, j), d(j, i), 1e-9 * young);
    }
  }
}

// The tangent a committed point gives the first iteration of a moving
// increment is the derivative of the update that repeats its last strain
// increment from it: central differences of that update agree to 1e-6 under
// proportional loading (linear hardening and perfect plasticity), for a point
// that reached the yield surface during its last update (a tangent softer
// than that update's own) and for one that flowed through all of it (without
// hardening the tangent of its own update).
TEST_F(material, tangent_of_a_repeated_step_is_the_derivative_of_the_repeat) {
  make_hardening_and_ideal();
  const vec6 load{4e-3, -1e-3, 5e-4, 2e-3, -1e-3, 1.5e-3};
  struct repeat_back {
    ~repeat_back() { kor::control.tangent_repeats_last_step = false; }
  } const put_back;
  for (int mat = 1; mat <= 2; ++mat) {
    const point yielded = update(mat, load, point{});
    ASSERT_EQ(yielded.ierr, 0);
    const point further = update(mat, load, yielded);
    ASSERT_EQ(further.ierr, 0);
    struct repeat_case {
      const char* name;
      const point* committed;
      bool softer; // than the tangent of the committed point's own update
    } const cases[] = {{"reached the surface", &yielded, true},
                       {"flowed throughout", &further, false}};
    for (const repeat_case& c : cases) {
      SCOPED_TRACE(std::to_string(mat) + " " + c.name);
      ASSERT_GT(c.committed->state[21], 0.0);
      int ierr = -1;
      kor::control.tangent_repeats_last_step = false;
      const kor::material_matrix6 own = tangent(mat, *c.committed, ierr);
      ASSERT_EQ(ierr, 0);
      kor::control.tangent_repeats_last_step = true;
      const kor::material_matrix6 d = tangent(mat, *c.committed, ierr);
      ASSERT_EQ(ierr, 0);
      kor::control.tangent_repeats_last_step = false;
      const difference_check k = against_differences(mat, load, *c.committed, 0.0, d, own);
      ASSERT_TRUE(k.updated);
      EXPECT_LT(k.err, 1e-6 * k.dmax);
      if (c.softer) {
        EXPECT_GT(k.gap, 0.01 * k.dmax);
      } else if (mat == 2) {
        EXPECT_LT(k.gap, 1e-9 * k.dmax);
      }
    }
  }
}

// The continuum tangent is the slope of a further infinitesimal step from a
// yielded point in a loading direction; both tangents meet as the plastic
// increment of the last update vanishes.
TEST_F(material, continuum_tangent_is_the_slope_of_a_further_step) {
  make_table(1, 2);
  set_linear_hardening(1, 1, 250.0, 3000.0);
  const vec6 load{4e-3, -1e-3, 5e-4, 2e-3, -1e-3, 1.5e-3};
  const point yielded = update(1, load, point{});
  ASSERT_GT(yielded.state[21], 0.0);
  int ierr = -1;
  kor::material_matrix6 dc{};
  kor::material_tangent_continuum(1, yielded.stress.data(), yielded.state.data(), dc, ierr);
  ASSERT_EQ(ierr, 0);
  const double h = 1e-8;
  vec6 deps;
  for (int i = 0; i < 6; ++i)
    deps[i] = h * load[i];
  const point further = update(1, deps, yielded);
  ASSERT_GT(further.state[0], yielded.state[0]);
  const vec6 slope = times(dc, load);
  for (int i = 0; i < 6; ++i)
    EXPECT_NEAR((further.stress[i] - yielded.stress[i]) / h, slope[i], 1e-4 * norm(slope));
  // After that tiny further step, the consistent tangent is the continuum one.
  const kor::material_matrix6 d = tangent(1, further, ierr);
  kor::material_tangent_continuum(1, further.stress.data(), further.state.data(), dc, ierr);
  for (int k = 0; k < 36; ++k)
    EXPECT_NEAR(d.a[k], dc.a[k], 1e-6 * young);
}

// A step without flow that leaves a yielded point on its yield surface (a zero
// strain increment) is neutral: a hardening point keeps the continuum
// tangent, on which a further loading step moves; a perfectly plastic one,
// whose continuum tangent is singular along the flow, and an unloaded one
// are elastic.
TEST_F(material, neutral_step_on_the_yield_surface_keeps_a_hardening_point_plastic) {
  make_hardening_and_ideal();
  const vec6 load{4e-3, -1e-3, 5e-4, 2e-3, -1e-3, 1.5e-3};
  struct neutral_case {
    int mat;
    double back; // fraction of the load step taken back
    bool plastic;
  } const cases[] = {{1, 0.0, true}, {2, 0.0, false}, {1, 1e-3, false}, {2, 1e-3, false}};
  for (const neutral_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "material " << c.mat << ", back " << c.back);
    const point yielded = update(c.mat, load, point{});
    vec6 deps;
    for (int i = 0; i < 6; ++i)
      deps[i] = -c.back * load[i];
    const point p = update(c.mat, deps, yielded);
    ASSERT_EQ(p.ierr, 0);
    ASSERT_EQ(p.state[21], 0.0); // no flow in this step
    int ierr = -1;
    const kor::material_matrix6 d = tangent(c.mat, p, ierr);
    ASSERT_EQ(ierr, 0);
    kor::material_matrix6 expect{};
    if (c.plastic)
      kor::material_tangent_continuum(c.mat, yielded.stress.data(), yielded.state.data(), expect,
                                      ierr);
    else
      expect = tangent(c.mat, point{}, ierr);
    for (int k = 0; k < 36; ++k)
      EXPECT_NEAR(d.a[k], expect.a[k], 1e-9 * young) << k;
    if (c.plastic) {
      // A small further step along the load follows the tangent.
      const double h = 1e-8;
      vec6 step;
      for (int i = 0; i < 6; ++i)
        step[i] = h * load[i];
      const point further = update(c.mat, step, p);
      const vec6 slope = times(d, load);
      for (int i = 0; i < 6; ++i)
        EXPECT_NEAR((further.stress[i] - p.stress[i]) / h, slope[i], 1e-4 * norm(slope));
    }
  }
}

// A vanishing plastic increment gives the continuum tangent: a strain
// increment along the flow direction of a perfectly plastic point leaves its
// stress where it is.
TEST_F(material, perfectly_plastic_tangent_maps_the_flow_direction_to_zero) {
  make_table(1, 1);
  set_curve(1, 1, {{0.0, 250.0}});
  for (const double over : {1e-9, 0.5}) {
    SCOPED_TRACE(over);
    const vec6 dir{4e-3, -1e-3, 5e-4, 2e-3, -1e-3, 1.5e-3};
    // The step is (1 + over) x the strain of first yield along dir.
    int ierr = -1;
    const double first_yield = 250.0 / mises_of(times(tangent(1, point{}, ierr), dir));
    vec6 deps;
    for (int i = 0; i < 6; ++i)
      deps[i] = (1.0 + over) * first_yield * dir[i];
    const point p = update(1, deps, point{});
    ASSERT_EQ(p.ierr, 0);
    ASSERT_GT(p.state[21], 0.0);
    const kor::material_matrix6 d = tangent(1, p, ierr);
    vec6 dev, n;
    kor::deviatoric_stress(p.stress.data(), dev.data());
    for (int i = 0; i < 6; ++i)
      n[i] = (i < 3 ? 1.5 : 3.0) * dev[i] / 250.0;
    EXPECT_LT(norm(times(d, n)), 1e-9 * shear_g);
  }
}

// sigma_y = A + B eps_p^n with n < 1 is infinitely steep at first yield; the
// return still ends on the yield surface with a positive plastic increment.
TEST_F(material, johnson_cook_with_n_below_one_returns_to_the_yield_surface_at_first_yield) {
  make_table(1);
  auto& t = db.material_table;
  t.mat_plastic_model(1) = "J2_JC";
  t.mat_jc_a(1) = 250.0;
  t.mat_jc_b(1) = 400.0;
  for (double n : {0.1, 0.3, 0.5}) {
    for (double over : {1e-5, 1e-3, 1e-2}) {
      t.mat_jc_n(1) = n;
      const double gamma = (1.0 + over) * 250.0 / (std::sqrt(3.0) * shear_g);
      const point p = update(1, {0, 0, 0, gamma, 0, 0}, point{});
      ASSERT_EQ(p.ierr, 0);
      EXPECT_GT(p.state[21], 0.0) << n << " " << over;
      const double sy = 250.0 + 400.0 * std::pow(p.state[0], n);
      EXPECT_NEAR(mises_of(p.stress), sy, 1e-9 * sy) << n << " " << over;
    }
  }
}

// An elastic step after yield clears the plastic rate and increment of both
// J2 forms, so that the point's tangent is elastic again; "J2_JC" also
// stores its current yield stress.
TEST_F(material, elastic_step_after_yield_clears_the_plastic_increment) {
  make_table(2, 2);
  set_linear_hardening(1, 1, 250.0, 1000.0);
  auto& t = db.material_table;
  t.mat_plastic_model(2) = "J2_JC";
  t.mat_jc_a(2) = 250.0;
  t.mat_jc_b(2) = 1000.0;
  t.mat_jc_n(2) = 1.0;
  for (int mat = 1; mat <= 2; ++mat) {
    const point yielded = update(mat, {0, 0, 0, 1e-2, 0, 0}, point{}, 1e-3);
    ASSERT_GT(yielded.state[21], 0.0);
    EXPECT_EQ(yielded.state[2], 293.15); // room temperature on the first plastic step
    const point unloaded = update(mat, {0, 0, 0, -1e-4, 0, 0}, yielded, 1e-3);
    ASSERT_EQ(unloaded.ierr, 0);
    int ierr = -1;
    const kor::material_matrix6 d = tangent(mat, unloaded, ierr);
    EXPECT_EQ(unloaded.state[19], 0.0);
    EXPECT_EQ(unloaded.state[21], 0.0);
    EXPECT_EQ(unloaded.state[0], yielded.state[0]);
    EXPECT_NEAR(unloaded.state[20], 250.0 + 1000.0 * yielded.state[0], 1e-9);
    EXPECT_EQ(d(4, 4), shear_g);
  }
}

TEST_F(material, johnson_cook_curve_terms) {
  make_table(1);
  auto& t = db.material_table;
  t.mat_plastic_model(1) = "J2_JC";
  t.mat_jc_a(1) = 200.0;
  t.mat_jc_b(1) = 100.0;
  t.mat_jc_c(1) = 0.1;
  t.mat_jc_epsdot0(1) = 2.0;
  t.mat_jc_m(1) = 2.0;
  t.mat_jc_tmelt(1) = 1293.15;
  state32 st{};
  st[2] = 793.15; // T* = 0.5
  struct jc_case {
    const char* rate_model;
    const char* temp_model;
    double n, eqps, dgamma, dt, sy, h;
  } const cases[] = {
      {"NONE", "NONE", 0.0, 0.0, 0.0, 0.0, 300.0, 0.0},   // n = 0 at eqps 0: A + B
      {"NONE", "NONE", 0.5, 0.0, 0.0, 0.0, 200.0, 0.0},   // n = 0.5 at eqps 0: A
      {"NONE", "NONE", 2.0, 0.5, 0.0, 0.0, 225.0, 100.0}, // A + B eps^2, 2 B eps
      // rate 10 over the reference 2: g = 1 + C ln 5, H = f C / dgamma + f' g
      {"JOHNSON_COOK", "NONE", 1.0, 0.5, 1e-3, 1e-4, 250.0 * (1.0 + 0.1 * std::log(5.0)),
       250.0 * 0.1 / 1e-3 + 100.0 * (1.0 + 0.1 * std::log(5.0))},
      {"JOHNSON_COOK", "NONE", 1.0, 0.5, 1e-4, 1e-4, 250.0, 100.0}, // rate below reference
      {"JOHNSON_COOK", "NONE", 1.0, 0.5, 1e-3, 0.0, 250.0, 100.0},  // dt = 0: g = 1
      {"NONE", "JOHNSON_COOK", 1.0, 0.5, 0.0, 0.0, 187.5, 75.0},    // h = 1 - 0.5^2
  };
  for (const jc_case& c : cases) {
    t.mat_rate_model(1) = c.rate_model;
    t.mat_temp_model(1) = c.temp_model;
    t.mat_jc_n(1) = c.n;
    double sy = 0.0, h = 0.0;
    int ierr = -1;
    kor::yield_curve_for_step(1, c.eqps, c.dgamma, c.dt, st.data(), sy, h, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_NEAR(sy, c.sy, 1e-10 * c.sy);
    EXPECT_NEAR(h, c.h, 1e-9 * (1.0 + c.h));
  }
  // At or above the melt temperature the yield stress is zero.
  t.mat_temp_model(1) = "JOHNSON_COOK";
  EXPECT_EQ(kor::johnson_cook_temperature_factor(1, 1500.0), 0.0);
}

TEST_F(material, adiabatic_heating_raises_the_temperature_by_the_plastic_work) {
  make_table(1, 1);
  set_curve(1, 1, {{0.0, 390.0}});
  auto& t = db.material_table;
  t.mat_jc_chi(1) = 0.9;
  t.mat_jc_cp(1) = 500.0;
  t.mat_density(1) = 7800.0;
  double st[32] = {};
  st[2] = 300.0;
  kor::apply_adiabatic_temperature(1, 390.0, 0.01, st);
  EXPECT_NEAR(st[2] - 300.0, 9e-7, 1e-13);
  const point p = update(1, {0, 0, 0, 0.05, 0, 0}, point{});
  ASSERT_EQ(p.ierr, 0);
  EXPECT_NEAR(p.state[2], 293.15 + 0.9 * 390.0 * p.state[21] / (7800.0 * 500.0), 1e-12);
}

TEST_F(material, update_in_place_gives_the_same_point_as_separate_outputs) {
  make_table(2, 2);
  set_linear_hardening(1, 1, 250.0, 1000.0);
  db.material_table.mat_plastic_model(2) = "STRESS_DEPENDENT_ELASTIC";
  db.material_table.mat_sde_e_tension(2) = 1000.0;
  db.material_table.mat_sde_e_compression(2) = 3000.0;
  db.material_table.mat_sde_transition(2) = 5.0;
  const double spin[3] = {0.01, -0.02, 0.005};
  const vec6 deps{4e-3, -1e-3, 2e-3, 3e-3, -2e-3, 1e-3};
  for (int mat = 1; mat <= 2; ++mat) {
    point old;
    old.stress = {100, -50, 20, 40, 10, -30};
    const point separate = update(mat, deps, old, 1e-3, spin);
    point inplace = old;
    kor::material_update_small_strain_dt(mat, 1e-3, deps.data(), inplace.state.data(),
                                         inplace.stress.data(), inplace.stress.data(),
                                         inplace.state.data(), inplace.ierr, spin);
    ASSERT_EQ(inplace.ierr, 0);
    EXPECT_EQ(inplace.stress, separate.stress);
    EXPECT_EQ(inplace.state, separate.state);
  }
}

// ---- Failure ---------------------------------------------------------------------------

TEST_F(material, eqps_failure_sets_the_failed_flag_at_the_threshold) {
  make_table(1, 2);
  set_linear_hardening(1, 1, 250.0, 1000.0);
  db.material_table.mat_failure_model(1) = "EQPS";
  db.material_table.mat_eqps_fail(1) = 0.02;
  struct eqps_case {
    double eqps_old;
    vec6 deps;
    bool failed;
  } const cases[] = {
      {0.02, {}, true},                     // equal to the threshold: at least, not above
      {0.02 - 1e-12, {}, false},            // elastic step just below
      {0.0, {0, 0, 0, 0.01, 0, 0}, false},  // plastic, stays below
      {0.015, {0, 0, 0, 0.02, 0, 0}, true}, // plastic step crosses it
  };
  for (const eqps_case& c : cases) {
    point old;
    old.state[0] = c.eqps_old;
    const point p = update(1, c.deps, old);
    ASSERT_EQ(p.ierr, 0);
    EXPECT_EQ(p.state[3] >= 0.5, c.failed) << c.eqps_old;
    EXPECT_EQ(p.state[1], c.failed ? 1.0 : 0.0);
    if (c.failed) {
      EXPECT_EQ(p.state[3], 1.0);
      // Stays failed over a further elastic step; its tangent is zero.
      const point later = update(1, {0, 0, 0, -1e-4, 0, 0}, p);
      EXPECT_EQ(later.state[3], 1.0);
      int ierr = -1;
      const kor::material_matrix6 d = tangent(1, later, ierr);
      EXPECT_EQ(ierr, 0);
      for (double x : d.a)
        EXPECT_EQ(x, 0.0);
    }
  }
}

TEST_F(material, johnson_cook_damage_accumulates_and_saturates) {
  make_table(1);
  auto& t = db.material_table;
  t.mat_plastic_model(1) = "J2_JC";
  t.mat_failure_model(1) = "JOHNSON_COOK";
  t.mat_jc_a(1) = 200.0;
  t.mat_jc_d1(1) = 0.05;
  t.mat_jc_d2(1) = 0.15;
  t.mat_jc_d3(1) = -1.5;
  t.mat_jc_d4(1) = 0.5; // ignored: rate model NONE
  // Simple shear has zero triaxiality: eps_f = D1 + D2.
  point p = update(1, {0, 0, 0, 0.02, 0, 0}, point{}, 1e-3);
  ASSERT_EQ(p.ierr, 0);
  ASSERT_GT(p.state[21], 0.0);
  EXPECT_NEAR(p.state[1], p.state[21] / 0.2, 1e-12);
  EXPECT_EQ(p.state[3], 0.0);
  // An elastic step leaves the damage as it is.
  const point unload = update(1, {0, 0, 0, -1e-4, 0, 0}, p, 1e-3);
  EXPECT_EQ(unload.state[1], p.state[1]);
  // Uniaxial tension: eta = 1/3, eps_f = D1 + D2 exp(D3 / 3).
  const vec6 s{300.0, 0, 0, 0, 0, 0};
  EXPECT_NEAR(kor::jc_failure_strain(1, s.data(), p.state.data()), 0.05 + 0.15 * std::exp(-0.5),
              1e-14);
  // Large shear: damage stored as exactly 1 and the point failed.
  p = update(1, {0, 0, 0, 1.0, 0, 0}, p, 1e-3);
  EXPECT_EQ(p.state[1], 1.0);
  EXPECT_EQ(p.state[3], 1.0);
}

TEST_F(material, elastic_point_never_fails) {
  make_table(1);
  db.material_table.mat_failure_model(1) = "EQPS";
  db.material_table.mat_eqps_fail(1) = 1e-6;
  const point p = update(1, {1e-1, 0, 0, 0, 0, 0}, point{});
  ASSERT_EQ(p.ierr, 0);
  EXPECT_EQ(p.state[0], 0.0);
  EXPECT_EQ(p.state[3], 0.0);
}

// ---- Stress-dependent elasticity ---------------------------------------------------------

class stress_dependent : public material {
protected:
  void SetUp() override {
    make_table(1);
    auto& t = db.material_table;
    t.mat_plastic_model(1) = "STRESS_DEPENDENT_ELASTIC";
    t.mat_sde_e_tension(1) = 1000.0;
    t.mat_sde_e_compression(1) = 5000.0;
    t.mat_nu(1) = 0.25;
  }
  static vec6 linear(double e, const vec6& eps) {
    vec6 s{};
    int ierr = -1;
    kor::isotropic_stress_from_strain(e, 0.25, eps.data(), s.data(), ierr);
    return s;
  }
};

TEST_F(stress_dependent, modulus_blends_from_tension_to_compression) {
  auto& t = db.material_table;
  struct blend_case {
    double p0, p, e, w;
  } const cases[] = {
      {0.0, 0.0, 5000.0, 1.0},  {0.0, -1e-9, 1000.0, 0.0}, {0.0, 3.0, 5000.0, 1.0},
      {10.0, 0.0, 3000.0, 0.5}, {10.0, 1e4, 5000.0, 1.0},  {10.0, -1e4, 1000.0, 0.0},
  };
  for (const blend_case& c : cases) {
    t.mat_sde_transition(1) = c.p0;
    double e = 0.0, w = 0.0;
    int ierr = -1;
    kor::stress_dependent_modulus(1, c.p, e, w, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_DOUBLE_EQ(e, c.e);
    EXPECT_DOUBLE_EQ(w, c.w);
  }
}

TEST_F(stress_dependent, large_pressures_give_the_compression_and_tension_responses) {
  db.material_table.mat_sde_transition(1) = 0.01;
  for (double sign : {-1.0, 1.0}) {
    const vec6 eps{sign * 1e-2, sign * 1e-2, sign * 1e-2, 0, 0, 0};
    const point p = update(1, eps, point{});
    ASSERT_EQ(p.ierr, 0);
    const vec6 lin = linear(sign < 0 ? 5000.0 : 1000.0, eps);
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(p.stress[i], lin[i], 1e-9 * norm(lin));
    EXPECT_NEAR(p.state[kor::sde_pressure_state - 1], -lin[0], 1e-9 * norm(lin));
  }
}

TEST_F(stress_dependent, stress_depends_on_the_total_strain_not_the_path) {
  db.material_table.mat_sde_transition(1) = 20.0;
  const vec6 target{-1e-2, 4e-3, -2e-3, 3e-3, 0, -1e-3};
  point one = update(1, target, point{});
  ASSERT_EQ(one.ierr, 0);
  point path;
  path.state.fill(0.7); // old damage, failed flag and plastic slots are cleared
  for (int k = kor::sde_eps_start; k <= kor::sde_eps_end; ++k)
    path.state[k - 1] = 0.0;
  path.state[kor::sde_pressure_state - 1] = 0.0;
  const vec6 detour{2e-2, -1e-2, 5e-3, 0, 4e-3, 0};
  path = update(1, detour, path);
  vec6 rest;
  for (int i = 0; i < 6; ++i)
    rest[i] = target[i] - detour[i];
  path = update(1, rest, path);
  ASSERT_EQ(path.ierr, 0);
  for (int i = 0; i < 6; ++i)
    EXPECT_NEAR(path.stress[i], one.stress[i], 1e-7 * norm(one.stress));
  for (int k : {1, 2, 4, 5, 10, 20, 22})
    EXPECT_EQ(path.state[k - 1], 0.0) << "slot " << k;
  EXPECT_EQ(path.state[2], 0.7); // temperature untouched
  // Tangent: isotropic with the stored modulus.
  int ierr = -1;
  const kor::material_matrix6 d = tangent(1, path, ierr);
  const double e = path.state[kor::sde_modulus_state - 1];
  EXPECT_GT(e, 1000.0);
  EXPECT_LT(e, 5000.0);
  EXPECT_NEAR(d(4, 4), e / 2.5, 1e-9 * e);
  EXPECT_NEAR(d(1, 2), e * 0.25 / (0.5 * 1.25), 1e-9 * e);
}

TEST_F(stress_dependent, equal_moduli_reduce_to_linear_elasticity) {
  db.material_table.mat_sde_e_tension(1) = 5000.0;
  db.material_table.mat_sde_transition(1) = 1.0;
  const vec6 eps{1e-3, -3e-3, 2e-3, 1e-3, 5e-4, -2e-3};
  const point p = update(1, eps, point{});
  ASSERT_EQ(p.ierr, 0);
  const vec6 lin = linear(5000.0, eps);
  for (int i = 0; i < 6; ++i)
    EXPECT_NEAR(p.stress[i], lin[i], 1e-12 * norm(lin));
}

} // namespace
