#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "contact/kor_contact_friction.hpp"
#include "contact_pair_fixture.hpp"

namespace {

using kor::db;

class contact_friction : public contact_fixture::contact_pairs {};

struct friction_result {
  double f[3];
  double slip_delta;
  double work;
  bool sliding;
};

friction_result evaluate(double normal, double area, double vt, const double old_t[3] = nullptr) {
  static const double zero[3] = {0.0, 0.0, 0.0};
  const double tdir[3] = {1.0, 0.0, 0.0};
  friction_result r{};
  kor::contact_friction_history(1, normal, area, old_t ? old_t : zero, tdir, vt, r.f, r.slip_delta,
                                r.work, r.sliding);
  return r;
}

// mu 0.3, normal force 100, penalty 1000 over an area of 2: kt = 2000 and the
// Coulomb force 30. A slip adds the length slid in the step.
TEST_F(contact_friction, return_mapping_sticks_and_slips_at_the_coulomb_limit) {
  ASSERT_NO_FATAL_FAILURE(make_pairs(1));
  db.contact_pair_table.contact_pair_friction(1) = 0.3;
  struct row {
    double reg, vt;
    bool slides;
    double fx, slip_delta, work;
  };
  const row rows[] = {
      {0.0, 0.01, false, -20.0, 0.0, 0.0},
      {0.0, 0.02, true, -30.0, 0.02, 0.6},
      // tanh(max(40 / 2000, 0.02) / 0.01) = tanh(2) of the Coulomb force.
      {0.01, 0.02, true, -28.920827402274508, 0.02, 0.5784165480454901},
      // The limit 30 tanh(1) = 22.847824678672946 holds the trial of 20.
      {0.01, 0.01, false, -20.0, 0.0, 0.0},
  };
  const kor::contact_pair_state& ps = db.contact_pair_state;
  double slip_sum = 0.0, work_sum = 0.0;
  int sticks = 0, slips = 0;
  for (const row& c : rows) {
    db.contact_pair_table.contact_pair_friction_reg(1) = c.reg;
    const friction_result r = evaluate(100.0, 2.0, c.vt);
    EXPECT_EQ(r.sliding, c.slides) << c.reg << " " << c.vt;
    EXPECT_EQ(r.f[0], c.fx);
    EXPECT_EQ(r.f[1], 0.0);
    EXPECT_EQ(r.f[2], 0.0);
    EXPECT_EQ(r.slip_delta, c.slip_delta);
    EXPECT_EQ(r.work, c.work);
    slip_sum += r.slip_delta;
    work_sum += r.work;
    (c.slides ? slips : sticks) += 1;
    EXPECT_EQ(ps.contact_pair_stick_count(1), sticks);
    EXPECT_EQ(ps.contact_pair_slip_count(1), slips);
    EXPECT_DOUBLE_EQ(ps.contact_pair_slip(1), slip_sum);
    EXPECT_DOUBLE_EQ(ps.contact_pair_friction_work(1), work_sum);
    EXPECT_DOUBLE_EQ(ps.contact_pair_fric_work_total(1), work_sum);
    EXPECT_DOUBLE_EQ(db.contact_totals.contact_friction_work_step, work_sum);
    EXPECT_DOUBLE_EQ(db.contact_totals.contact_friction_work_total, work_sum);
  }
  // The slipping force lies on the limit: its length is mu N (tanh-scaled).
  db.contact_pair_table.contact_pair_friction_reg(1) = 0.0;
  const double old_t[3] = {0.0, 25.0, 0.0};
  const friction_result r = evaluate(100.0, 2.0, 0.02, old_t);
  EXPECT_TRUE(r.sliding);
  EXPECT_NEAR(std::hypot(r.f[0], r.f[1]), 30.0, 1e-12);
  // Direction of the trial (-40, 25) kept.
  EXPECT_NEAR(r.f[1] / r.f[0], 25.0 / -40.0, 1e-15);
}

TEST_F(contact_friction, no_friction_without_mu_normal_force_or_area) {
  ASSERT_NO_FATAL_FAILURE(make_pairs(1));
  struct row {
    double mu, normal, area;
  };
  const row rows[] = {{0.0, 100.0, 2.0}, {0.3, 0.0, 2.0},          {0.3, -5.0, 2.0},
                      {0.3, 100.0, 0.0}, {0.3, std::nan(""), 2.0}, {-0.2, 100.0, 2.0}};
  const double old_t[3] = {5.0, 0.0, 0.0};
  for (const row& c : rows) {
    db.contact_pair_table.contact_pair_friction(1) = c.mu;
    const friction_result r = evaluate(c.normal, c.area, 0.02, old_t);
    EXPECT_FALSE(r.sliding);
    EXPECT_EQ(r.f[0], 0.0);
    EXPECT_EQ(r.slip_delta, 0.0);
    EXPECT_EQ(r.work, 0.0);
  }
  const kor::contact_pair_state& ps = db.contact_pair_state;
  EXPECT_EQ(ps.contact_pair_stick_count(1), 0);
  EXPECT_EQ(ps.contact_pair_slip_count(1), 0);
  EXPECT_EQ(ps.contact_pair_slip(1), 0.0);
  EXPECT_EQ(db.contact_totals.contact_friction_work_total, 0.0);
}

TEST_F(contact_friction, at_rest_a_stored_force_is_kept_or_slips_back_to_the_regularized_limit) {
  ASSERT_NO_FATAL_FAILURE(make_pairs(1));
  db.contact_pair_table.contact_pair_friction(1) = 0.3;
  const double old_t[3] = {-29.0, 0.0, 0.0};
  friction_result r = evaluate(100.0, 2.0, 0.0, old_t);
  EXPECT_FALSE(r.sliding);
  EXPECT_EQ(r.f[0], -29.0);
  // reg 0.01: equivalent slip 29 / 2000, the limit 30 tanh(1.45) < 29.
  db.contact_pair_table.contact_pair_friction_reg(1) = 0.01;
  r = evaluate(100.0, 2.0, 0.0, old_t);
  EXPECT_TRUE(r.sliding);
  EXPECT_NEAR(r.f[0], -30.0 * std::tanh(1.45), 1e-12);
  // No sliding speed: no friction work, and nothing slid.
  EXPECT_EQ(r.work, 0.0);
  EXPECT_EQ(db.contact_totals.contact_friction_work_total, 0.0);
  EXPECT_EQ(r.slip_delta, 0.0);
  EXPECT_EQ(db.contact_pair_state.contact_pair_slip(1), 0.0);
  // A sliver overlap (area 2e-12, stick spring 2e-9) under that stored force
  // slips back to its limit; its slip is the 0.001 it slid, not the force
  // excess over the spring (29 / 2e-9).
  db.contact_pair_table.contact_pair_friction_reg(1) = 0.0;
  r = evaluate(1e-10, 2e-12, 0.001, old_t);
  EXPECT_TRUE(r.sliding);
  EXPECT_NEAR(r.f[0], -3e-11, 1e-24);
  EXPECT_EQ(r.slip_delta, 0.001);
  EXPECT_EQ(db.contact_pair_state.contact_pair_slip(1), 0.001);
}

TEST_F(contact_friction, regularization_and_work_records_ignore_what_does_not_count) {
  ASSERT_NO_FATAL_FAILURE(make_pairs(2));
  db.contact_pair_table.contact_pair_friction_reg(2) = -1.0;
  EXPECT_EQ(kor::contact_pair_regularization(2), 0.0);
  EXPECT_EQ(kor::contact_pair_regularization(3), 0.0);
  db.contact_pair_table.contact_pair_friction_reg(1) = 0.5;
  EXPECT_EQ(kor::contact_pair_regularization(1), 0.5);
  kor::record_friction_work(1, -1.0);
  kor::record_friction_work(1, std::nan(""));
  kor::record_friction_work(0, 2.0); // counted globally only
  EXPECT_EQ(db.contact_totals.contact_friction_work_total, 2.0);
  EXPECT_EQ(db.contact_pair_state.contact_pair_friction_work(1), 0.0);
  EXPECT_EQ(db.contact_pair_state.contact_pair_fric_work_total(2), 0.0);
}

// The force path's law without a regularization, from the squared slip,
// decides and forces as the law from the slip's root does, bit for bit:
// near and on the limit (where the test without a root must give way), far
// within and past it, at the ends of the range and with a NaN.
TEST(contact_friction_squared, decides_as_the_rooted_law_bit_for_bit) {
  struct row {
    double mu, penalty, normal, area;
    double old_t[3], slip[3];
  };
  const double limit = 0.3 * 100.0; // mu N of the first rows
  std::vector<row> rows = {
      {0.3, 1000.0, 100.0, 2.0, {-20.0, 0.0, 0.0}, {0.0, 0.0, 0.0}},
      {0.3, 1000.0, 100.0, 2.0, {0.0, 0.0, 0.0}, {0.01, 0.0, 0.0}},
      {0.3, 1000.0, 100.0, 2.0, {0.0, 0.0, 0.0}, {0.02, 0.0, 0.0}},
      {0.3, 1000.0, 100.0, 2.0, {limit, 0.0, 0.0}, {0.0, 0.0, 0.0}},
      {0.3, 1000.0, 100.0, 2.0, {std::nextafter(limit, 0.0), 0.0, 0.0}, {0.0, 0.0, 0.0}},
      {0.3, 1000.0, 100.0, 2.0, {std::nextafter(limit, 1e300), 0.0, 0.0}, {0.0, 0.0, 0.0}},
      {0.3, 1000.0, 100.0, 2.0, {limit * (1.0 - 1e-13), 0.0, 0.0}, {0.0, 0.0, 0.0}},
      {0.3, 1000.0, 100.0, 2.0, {18.0, -24.0, 0.0}, {0.0, 0.0, 0.0}}, // |old| 30
      {0.3, 1000.0, 1e200, 2.0, {1e199, 0.0, 0.0}, {1e190, 0.0, 0.0}},
      {0.3, 1000.0, 1e-200, 2.0, {1e-201, 0.0, 0.0}, {0.0, 1e-210, 0.0}},
      {0.3, 1000.0, 100.0, 2.0, {std::nan(""), 0.0, 0.0}, {0.01, 0.0, 0.0}},
      {0.3, 1000.0, 0.0, 2.0, {5.0, 0.0, 0.0}, {0.01, 0.0, 0.0}},
  };
  // Trials about the limit in every direction, at random.
  unsigned state = 12345u;
  const auto uniform = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  };
  for (int i = 0; i < 2000; ++i) {
    const double a = 6.283185307179586 * uniform(), r = limit * (0.999 + 0.002 * uniform());
    rows.push_back({0.3, 1000.0, 100.0, 2.0, {r * std::cos(a), r * std::sin(a), 0.0},
                    {1e-6 * (uniform() - 0.5), 1e-6 * (uniform() - 0.5), 1e-7 * uniform()}});
  }
  int sticks = 0, slides = 0;
  for (const row& c : rows) {
    const kor::contact_friction_law law{c.mu, c.penalty, 0.0};
    const double sq = c.slip[0] * c.slip[0] + c.slip[1] * c.slip[1] + c.slip[2] * c.slip[2];
    const double len = std::sqrt(sq);
    double want[3], got[3], got_len = -1.0;
    bool want_slides = false, got_slides = false;
    const bool want_on = kor::contact_friction_force(law, c.normal, c.area, c.old_t, c.slip,
                                                     len > kor::contact_tiny ? len : 0.0, want,
                                                     want_slides);
    const bool got_on = kor::contact_friction_force_plain(law, c.normal, c.area, c.old_t, c.slip, sq,
                                                       got, got_slides, got_len);
    ASSERT_EQ(got_on, want_on) << c.old_t[0];
    ASSERT_EQ(got_slides, want_slides) << c.old_t[0] << " " << c.old_t[1];
    for (int d = 0; d < 3; ++d)
      ASSERT_EQ(std::memcmp(&got[d], &want[d], sizeof(double)), 0) << c.old_t[0] << " " << d;
    if (want_slides)
      EXPECT_EQ(got_len, len);
    else
      EXPECT_EQ(got_len, 0.0);
    (want_slides ? slides : sticks) += 1;
  }
  EXPECT_GT(sticks, 500);
  EXPECT_GT(slides, 500);
}

} // namespace

namespace {

// Second method for the friction law's derivatives: central differences of
// its force by the slip vector s (slip_inc |s| along tdir s / |s|) and by the
// normal force, about a stored force (5, -8, 0), mu 0.3, normal force 100,
// kt 2000 (Coulomb force 30). A stick at the limit, where the force has its
// kink, is linearised as the slide along its force.
class contact_friction_derivative : public contact_friction {
protected:
  static kor::contact_friction_state at(const double s[3], double normal) {
    const double old_t[3] = {5.0, -8.0, 0.0};
    const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    const double tdir[3] = {len > 0.0 ? s[0] / len : 0.0, len > 0.0 ? s[1] / len : 0.0, 0.0};
    kor::contact_friction_state st;
    kor::contact_friction_evaluate(1, 0.3, normal, 2.0, old_t, tdir, len, st);
    return st;
  }
};

TEST_F(contact_friction_derivative, derivatives_are_the_central_differences_of_the_force) {
  ASSERT_NO_FATAL_FAILURE(make_pairs(1));
  db.contact_pair_table.contact_pair_friction(1) = 0.3;
  struct row {
    const char* name;
    double reg;
    double s[3];
    bool slides;
  };
  const row rows[] = {
      {"stick", 0.0, {0.002, 0.001, 0.0}, false},
      {"slip", 0.0, {0.02, 0.01, 0.0}, true},
      {"regularized slip, elastic measure", 0.05, {0.02, 0.01, 0.0}, true},
      {"regularized slip, slip measure", 0.05, {0.05, -0.04, 0.0}, true},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    db.contact_pair_table.contact_pair_friction_reg(1) = c.reg;
    const kor::contact_friction_state st = at(c.s, 100.0);
    ASSERT_TRUE(st.active);
    EXPECT_EQ(st.sliding, c.slides);
    const double h = 1e-7;
    for (int j = 0; j < 2; ++j) {
      double sp[3] = {c.s[0], c.s[1], c.s[2]}, sm[3] = {c.s[0], c.s[1], c.s[2]};
      sp[j] += h;
      sm[j] -= h;
      const kor::contact_friction_state p = at(sp, 100.0), m = at(sm, 100.0);
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(st.dforce_dslip[i][j], (p.force[i] - m.force[i]) / (2.0 * h), 1e-5 * 2000.0)
            << i << j;
    }
    const kor::contact_friction_state p = at(c.s, 100.0 + 1e-4), m = at(c.s, 100.0 - 1e-4);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(st.dforce_dnormal[i], (p.force[i] - m.force[i]) / 2e-4, 1e-8) << i;
  }
  // At the limit, s = 0: the stored force is kept (a stick), and the
  // stiffness is kt across it and nothing along it.
  db.contact_pair_table.contact_pair_friction_reg(1) = 0.0;
  const double old_t[3] = {18.0, -24.0, 0.0}, none[3] = {0.0, 0.0, 0.0};
  kor::contact_friction_state st;
  kor::contact_friction_evaluate(1, 0.3, 100.0, 2.0, old_t, none, 0.0, st);
  EXPECT_FALSE(st.sliding);
  EXPECT_EQ(st.force[0], 18.0);
  const double t[3] = {0.6, -0.8, 0.0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(st.dforce_dnormal[i], 0.3 * t[i], 1e-15);
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(st.dforce_dslip[i][j], -2000.0 * ((i == j ? 1.0 : 0.0) - t[i] * t[j]), 1e-10)
          << i << j;
  }
}

} // namespace
