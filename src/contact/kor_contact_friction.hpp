// kor_contact_friction: regularized Coulomb friction of one committed facet
// pair, by a penalty return mapping.
//
// The trial force is the pair's stored friction force minus the tangential
// stiffness kt = penalty x area times the slip increment along the sliding
// direction: trial = old - kt slip tdir. It sticks while its length stays
// within the admissible force, mu x normal (or, with a regularization length
// reg > 0, mu x normal x tanh(max(|trial| / kt, slip) / reg)), and is
// otherwise cut back to that length in its own direction (slip). The slip
// increment is a length: the relative tangential displacement of the step
// (explicit: sliding speed x dt; implicit: since the increment's start), so
// the stored force is an elastic tangential spring that holds what sticks.

// The slip a slipping pair adds to its accumulated slip is that length too,
// what the slave slid over the master, whatever the area of their overlap.
//
// Counts stick and slip events, adds slip to the pair's accumulated slip and
// the friction work of a slip (never negative) to the pair and global totals
// (contact_pair_state and contact_totals of the database). Runs only inside
// the facet-pair commit, under the force critical section. Nothing here can
// fail: an absent array or a pair outside it counts nothing.
#pragma once

#include <cmath>

#include "contact/kor_contact_target.hpp"

namespace kor {

// Friction of one facet pair. old_tangent is the pair's stored friction
// force, tdir the unit sliding direction of the slave relative to the master
// and slip_inc the length slid in the step; normal_mag and contact_area are the pair's
// normal force and contact area. Frictionless (mu 0, normal_mag <= 0, area
// vanishing): every output 0, nothing counted.
void contact_friction_history(int pair, double normal_mag, double contact_area,
                              const double old_tangent[3], const double tdir[3], double slip_inc,
                              double friction_force[3], double& slip_delta, double& work_value,
                              bool& sliding);

// The return mapping of contact_friction_history without its counting, with
// the derivatives of its force: f(s, N) of the slip vector s = slip_inc tdir
// and the normal force N. Stick: f = old - kt s, df/ds = -kt I. Slip: f = L
// t with t = trial / |trial| and the limit L = mu N (tanh-regularized: mu N
// tanh(e / reg), e = max(|trial| / kt, |s|)), df/ds = -(L kt / |trial|)
// (I - t t^T) + t (dL/ds)^T, df/dN = t L / N. A stick at the limit (within
// a relative 1e-6, the state a slide's next increment starts from) takes
// the slide's derivatives, those of going on sliding along its force.
// Frictionless: active false, everything 0.
struct contact_friction_state {
  bool active = false;
  bool sliding = false;
  // Linearised as a slide (sliding, or a stick at the limit), not by the
  // stick spring.
  bool slide_tangent = false;
  double kt = 0.0; // penalty x contact_area
  double trial_norm = 0.0;
  double limit_force = 0.0;
  double force[3] = {0.0, 0.0, 0.0};
  double dforce_dslip[3][3] = {};          // (row, column)
  double dforce_dnormal[3] = {0.0, 0.0, 0.0};
};
// mu is the pair's coefficient (contact_pair_friction_value).
void contact_friction_evaluate(int pair, double mu, double normal_mag, double contact_area,
                               const double old_tangent[3], const double tdir[3], double slip_inc,
                               contact_friction_state& st);

// The admissible friction force: mu x normal_mag, regularized by tanh when
// the pair has a regularization length.
double friction_limit(int pair, double mu, double normal_mag, double kt, double slip_inc,
                      double trial_norm);

// A pair's friction law, looked up once for all its points: its
// coefficient, penalty (0 when absent) and regularization length.
struct contact_friction_law {
  double mu = 0.0;
  double penalty = 0.0;
  double reg = 0.0;
};
contact_friction_law contact_pair_friction_law(int pair, double mu);

// The return mapping's core, shared by the force and its derivatives; inline
// since a force assembly runs it at every mortar point.
namespace contact_friction_core {

inline double limit_of(double reg, double mu, double normal_mag, double kt, double slip_inc,
                       double trial_norm) {
  if (reg <= 0.0) return mu * normal_mag;
  const double elastic = trial_norm / (kt > contact_tiny ? kt : contact_tiny);
  const double sliding = std::fabs(slip_inc);
  const double equiv_slip = elastic > sliding ? elastic : sliding;
  return mu * normal_mag * std::tanh(equiv_slip / reg);
}

// The trial: kt = penalty x contact_area (at least contact_tiny), trial =
// old - kt slip_inc tdir, its length and the limit.
struct friction_trial {
  double kt = 0.0;
  double trial[3] = {0.0, 0.0, 0.0};
  double trial_norm = 0.0;
  double limit_force = 0.0;
};

// The trial's spring, length and limit once its force is set: the tail of
// both forms of the trial.
inline double trial_spring(const contact_friction_law& law, double contact_area) {
  const double k = law.penalty * contact_area;
  return k > contact_tiny ? k : contact_tiny;
}
inline void trial_limit(const contact_friction_law& law, double normal_mag, double slip_inc,
                        friction_trial& t) {
  t.trial_norm =
      std::sqrt(t.trial[0] * t.trial[0] + t.trial[1] * t.trial[1] + t.trial[2] * t.trial[2]);
  t.limit_force = limit_of(law.reg, law.mu, normal_mag, t.kt, slip_inc, t.trial_norm);
}

inline void friction_trial_of(const contact_friction_law& law, double normal_mag,
                              double contact_area, const double old_tangent[3],
                              const double tdir[3], double slip_inc, friction_trial& t) {
  t.kt = trial_spring(law, contact_area);
  for (int i = 0; i < 3; ++i)
    t.trial[i] = old_tangent[i] - t.kt * slip_inc * tdir[i];
  trial_limit(law, normal_mag, slip_inc, t);
}

// The trial's spring and force from the slip vector itself, given the
// slip's squared length slip_sq.
inline void friction_trial_force_of_slip(const contact_friction_law& law, double contact_area,
                                         const double old_tangent[3], const double slip[3],
                                         double slip_sq, friction_trial& t) {
  t.kt = trial_spring(law, contact_area);
  const bool moves = slip_sq > 0.0;
  for (int i = 0; i < 3; ++i)
    t.trial[i] = moves ? old_tangent[i] - t.kt * slip[i] : old_tangent[i];
}
// The same trial as friction_trial_of from the slip vector itself, slip =
// slip_inc tdir with slip_inc = |slip| (0 for a slip of no length): the
// force path's, whose trial then waits on no root.
inline void friction_trial_of_slip(const contact_friction_law& law, double normal_mag,
                                   double contact_area, const double old_tangent[3],
                                   const double slip[3], double slip_inc, friction_trial& t) {
  friction_trial_force_of_slip(law, contact_area, old_tangent, slip,
                               slip[0] * slip[0] + slip[1] * slip[1] + slip[2] * slip[2], t);
  trial_limit(law, normal_mag, slip_inc, t);
}

// Whether the law is frictionless there (no coefficient, normal force or area).
inline bool frictionless(const contact_friction_law& law, double normal_mag, double contact_area) {
  return law.mu <= 0.0 || !(normal_mag > 0.0) || !(contact_area > contact_tiny);
}

// The force of the trial: itself where it sticks (within the limit), else
// its direction kept and its length cut to the limit, by scale (1 where it
// sticks). True where it slides.
inline bool friction_cut(const friction_trial& t, double force[3], double& scale) {
  scale = 1.0;
  if (t.trial_norm <= t.limit_force + contact_tiny) {
    for (int i = 0; i < 3; ++i)
      force[i] = t.trial[i];
    return false;
  }
  scale = t.limit_force / (t.trial_norm > contact_tiny ? t.trial_norm : contact_tiny);
  for (int i = 0; i < 3; ++i)
    force[i] = t.trial[i] * scale;
  return true;
}

} // namespace contact_friction_core

// The force of contact_friction_evaluate alone (a force assembly), from the
// slip vector and its length slip_inc: false, force 0, where the law is
// frictionless there; sliding where the trial was cut back to the limit.
inline bool contact_friction_force(const contact_friction_law& law, double normal_mag,
                                   double contact_area, const double old_tangent[3],
                                   const double slip[3], double slip_inc, double force[3],
                                   bool& sliding) {
  using namespace contact_friction_core;
  sliding = false;
  force[0] = force[1] = force[2] = 0.0;
  if (frictionless(law, normal_mag, contact_area)) return false;
  friction_trial t;
  friction_trial_of_slip(law, normal_mag, contact_area, old_tangent, slip, slip_inc, t);
  double scale = 1.0;
  sliding = friction_cut(t, force, scale);
  return true;
}

// contact_friction_force of a law without a regularization (law.reg <= 0),
// from the slip's squared length slip_sq (the sum of squares whose root
// slip_inc would be): the length itself (slip_len, else 0) is taken only
// where the point slides. A point well within the limit sticks without a
// root, by a test that decides as the root would. Most points of a resting
// pair stick, and two roots a point were most of the law's time.
inline bool contact_friction_force_plain(const contact_friction_law& law, double normal_mag,
                                         double contact_area, const double old_tangent[3],
                                         const double slip[3], double slip_sq, double force[3],
                                         bool& sliding, double& slip_len) {
  using namespace contact_friction_core;
  slip_len = 0.0;
  sliding = false;
  force[0] = force[1] = force[2] = 0.0;
  if (frictionless(law, normal_mag, contact_area)) return false;
  friction_trial t;
  friction_trial_force_of_slip(law, contact_area, old_tangent, slip, slip_sq, t);
  const double trial_sq =
      t.trial[0] * t.trial[0] + t.trial[1] * t.trial[1] + t.trial[2] * t.trial[2];
  // The limit is mu x normal_mag whatever the trial. Below (1 - 1e-12) of
  // the bound squared (its rounding included) the trial's length is below
  // the bound, and so is its rounded root: friction_cut sticks there too.
  const double limit = law.mu * normal_mag;
  const double bound = limit + contact_tiny;
  if (bound > 1e-150 && bound < 1e150 && trial_sq <= bound * bound * (1.0 - 1e-12)) {
    for (int i = 0; i < 3; ++i)
      force[i] = t.trial[i];
    return true;
  }
  t.trial_norm = std::sqrt(trial_sq);
  t.limit_force = limit;
  double scale = 1.0;
  sliding = friction_cut(t, force, scale);
  if (sliding) slip_len = std::sqrt(slip_sq);
  return true;
}

// The pair's regularization length, max(value, 0); 0 when absent.
double contact_pair_regularization(int pair);

// The time step of the explicit step whose contact forces are assembled
// next, by which its sliding speeds become lengths; 0 (no sliding) outside
// one. The explicit step sets it before its assembly and clears it after.
void contact_friction_set_step(double dt);
double contact_friction_step();

// The step over which a closed pair driven past its depth limit fails its
// gap: the explicit step's while it assembles, else the one an implicit
// dynamic step sets for its own assemblies (0: none watched), with the
// analysis its message names ("explicit" in an explicit step).
void contact_depth_watch_set(double dt, const char* analysis);
double contact_depth_watch_step();
const char* contact_depth_watch_analysis();

// Adds a positive work value to the step and run totals, global and of the pair.
void record_friction_work(int pair, double work_value);

} // namespace kor
