#include "contact/kor_contact_friction.hpp"

#include <cmath>

#include "contact/kor_contact_target.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

void count_event(array1<int>& counts, int pair) {
  if (counts.in_range(pair)) counts(pair) += 1;
}

double explicit_step_dt = 0.0;

// Relative nearness to the Coulomb limit within which a stick counts as at it.
constexpr double friction_limit_band = 1.0e-6;

} // namespace

void contact_friction_set_step(double dt) {
  explicit_step_dt = dt > 0.0 ? dt : 0.0;
}

double contact_friction_step() {
  return explicit_step_dt;
}

namespace {
double depth_watch_dt = 0.0;
const char* depth_watch_name = "explicit";
} // namespace

void contact_depth_watch_set(double dt, const char* analysis) {
  depth_watch_dt = dt > 0.0 ? dt : 0.0;
  depth_watch_name = analysis != nullptr ? analysis : "explicit";
}

double contact_depth_watch_step() {
  return explicit_step_dt > 0.0 ? explicit_step_dt : depth_watch_dt;
}

const char* contact_depth_watch_analysis() {
  return explicit_step_dt > 0.0 ? "explicit" : depth_watch_name;
}

double contact_pair_regularization(int pair) {
  const array1<double>& reg = db.contact_pair_table.contact_pair_friction_reg;
  return reg.in_range(pair) && reg(pair) > 0.0 ? reg(pair) : 0.0;
}

double friction_limit(int pair, double mu, double normal_mag, double kt, double slip_inc,
                      double trial_norm) {
  return contact_friction_core::limit_of(contact_pair_regularization(pair), mu, normal_mag, kt,
                                         slip_inc, trial_norm);
}

contact_friction_law contact_pair_friction_law(int pair, double mu) {
  const array1<double>& penalty = db.contact_pair_table.contact_pair_penalty;
  return {mu, penalty.in_range(pair) ? penalty(pair) : 0.0, contact_pair_regularization(pair)};
}

void record_friction_work(int pair, double work_value) {
  if (!(work_value > 0.0)) return;
  db.contact_totals.contact_friction_work_step += work_value;
  db.contact_totals.contact_friction_work_total += work_value;
  contact_pair_state& ps = db.contact_pair_state;
  if (!ps.contact_pair_friction_work.in_range(pair)) return;
  ps.contact_pair_friction_work(pair) += work_value;
  if (ps.contact_pair_fric_work_total.in_range(pair))
    ps.contact_pair_fric_work_total(pair) += work_value;
}

void contact_friction_evaluate(int pair, double mu, double normal_mag, double contact_area,
                               const double old_tangent[3], const double tdir[3], double slip_inc,
                               contact_friction_state& st) {
  using namespace contact_friction_core;
  st = contact_friction_state{};
  const contact_friction_law law = contact_pair_friction_law(pair, mu);
  if (frictionless(law, normal_mag, contact_area)) return;
  st.active = true;

  friction_trial t;
  friction_trial_of(law, normal_mag, contact_area, old_tangent, tdir, slip_inc, t);
  const double kt = t.kt;
  const double* trial = t.trial;
  const double trial_norm = t.trial_norm;
  const double limit_force = t.limit_force;
  st.kt = kt;
  st.trial_norm = trial_norm;
  st.limit_force = limit_force;

  const auto linearise_slide = [&](double scale) {
    st.slide_tangent = true;
    const double t[3] = {trial[0] / trial_norm, trial[1] / trial_norm, trial[2] / trial_norm};
    // dL/ds: the regularized limit grows with the larger of the elastic
    // tangential displacement |trial| / kt (d/ds = -t) and the slip |s|
    // (d/ds = tdir); the plain limit does not depend on s.
    double dlimit[3] = {0.0, 0.0, 0.0};
    const double reg = law.reg;
    if (reg > 0.0) {
      const double elastic = trial_norm / kt;
      const double sliding = std::fabs(slip_inc);
      const double th = std::tanh((elastic > sliding ? elastic : sliding) / reg);
      const double slope = mu * normal_mag * (1.0 - th * th) / reg;
      for (int j = 0; j < 3; ++j)
        dlimit[j] = elastic > sliding ? -slope * t[j] : slope * tdir[j];
    }
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j)
        st.dforce_dslip[i][j] =
            -kt * scale * ((i == j ? 1.0 : 0.0) - t[i] * t[j]) + t[i] * dlimit[j];
      // The limit is proportional to the normal force.
      st.dforce_dnormal[i] = t[i] * limit_force / normal_mag;
    }
  };

  double scale = 1.0;
  st.sliding = friction_cut(t, st.force, scale);
  if (st.sliding) {
    linearise_slide(scale);
    return;
  }
  // A stick at the limit, where a slide's next increment starts, is
  // linearised as going on sliding along its force: a step that moves on
  // slides, and the stick spring would hold it back by a full step's force.
  if (trial_norm > contact_tiny && trial_norm >= limit_force * (1.0 - friction_limit_band)) {
    linearise_slide(1.0);
    return;
  }
  for (int i = 0; i < 3; ++i)
    st.dforce_dslip[i][i] = -kt;
}

void contact_friction_history(int pair, double normal_mag, double contact_area,
                              const double old_tangent[3], const double tdir[3], double slip_inc,
                              double friction_force[3], double& slip_delta, double& work_value,
                              bool& sliding) {
  slip_delta = 0.0;
  work_value = 0.0;
  contact_friction_state st;
  contact_friction_evaluate(pair, contact_pair_friction_value(pair), normal_mag, contact_area,
                            old_tangent, tdir, slip_inc, st);
  for (int i = 0; i < 3; ++i)
    friction_force[i] = st.force[i];
  sliding = st.sliding;
  if (!st.active) return;
  contact_pair_state& ps = db.contact_pair_state;
  if (!st.sliding) {
    count_event(ps.contact_pair_stick_count, pair);
    return;
  }
  count_event(ps.contact_pair_slip_count, pair);
  // The length slid, not the force excess over the stick spring: that
  // spring (penalty x area) is soft on a sliver overlap and would turn a
  // tiny excess into an unbounded slip.
  slip_delta = slip_inc > 0.0 ? slip_inc : 0.0;
  if (ps.contact_pair_slip.in_range(pair)) ps.contact_pair_slip(pair) += slip_delta;
  // The work of the friction force against the slide, never negative.
  const double work = -slip_inc * (tdir[0] * friction_force[0] + tdir[1] * friction_force[1] +
                                   tdir[2] * friction_force[2]);
  work_value = work > 0.0 ? work : 0.0;
  record_friction_work(pair, work_value);
}

} // namespace kor
