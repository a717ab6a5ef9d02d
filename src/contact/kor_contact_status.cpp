#include "contact/kor_contact_status.hpp"

#include <cmath>
#include <vector>

#include "contact/kor_contact_friction.hpp"
#include "contact/kor_contact_state.hpp"
#include "contact/kor_contact_target.hpp"
#include "mesh/kor_contact_history.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// The larger, written out: a NaN candidate never replaces the value.
void raise_to(double& value, double candidate) {
  if (candidate > value) value = candidate;
}

// What the latest force assembly found of each pair's closed points (index
// pair - 1), for the multiplier step of a converged state.
struct closed_share {
  bool closed = false;
  double depth = 0.0;         // deepest closed point's penetration (< 0 above the surface)
  double area = 0.0;          // closed area (nodes for an analytical pair)
  double load = 0.0;          // normal force of penalty and multiplier
  double damping_power = 0.0; // damping force x approach speed
};
std::vector<closed_share> closed_shares;
bool multipliers_held = false;

} // namespace

double contact_pair_normal_pressure(int pair, double penetration) {
  const array1<double>& penalty = db.contact_pair_table.contact_pair_penalty;
  if (!penalty.in_range(pair)) return 0.0;
  double pressure = penalty(pair) * (penetration > 0.0 ? penetration : 0.0);
  const array1<double>& lambda = db.contact_pair_state.contact_pair_aug_lambda;
  if (lambda.in_range(pair) && lambda(pair) > 0.0) pressure += lambda(pair);
  return pressure;
}

void contact_record_status(int pair, double penetration, const double force_vec[3]) {
  if (!(penetration > 0.0)) return;
  const double force_norm = std::sqrt(force_vec[0] * force_vec[0] + force_vec[1] * force_vec[1] +
                                      force_vec[2] * force_vec[2]);
  const double work_estimate = 0.5 * penetration * force_norm;
  contact_totals& t = db.contact_totals;
  t.contact_active_count += 1;
  raise_to(t.contact_max_penetration, penetration);
  t.contact_force_norm += force_norm;
  t.contact_work_step += work_estimate;
  t.contact_work_total += work_estimate;

  contact_pair_state& ps = db.contact_pair_state;
  if (!ps.contact_pair_active.in_range(pair)) return;
  ps.contact_pair_active(pair) += 1;
  if (ps.contact_pair_work.in_range(pair)) ps.contact_pair_work(pair) += work_estimate;
  if (ps.contact_pair_max_penetration.in_range(pair))
    raise_to(ps.contact_pair_max_penetration(pair), penetration);
  if (ps.contact_pair_gap_residual.in_range(pair))
    raise_to(ps.contact_pair_gap_residual(pair), penetration);
  if (ps.contact_pair_force_norm.in_range(pair)) ps.contact_pair_force_norm(pair) += force_norm;
}

void contact_hold_multipliers(bool held) { multipliers_held = held; }

void contact_record_closed_share(int pair, double depth, double area, double load,
                                 double damping_power) {
  if (pair < 1 || static_cast<std::size_t>(pair) > closed_shares.size()) return;
  closed_share& c = closed_shares[static_cast<std::size_t>(pair - 1)];
  if (!c.closed || depth > c.depth) c.depth = depth;
  c.closed = true;
  c.area += area;
  c.load += load;
  if (damping_power > 0.0) c.damping_power += damping_power;
}

void update_augmented_lambda(int pair) {
  const contact_pair_table& pt = db.contact_pair_table;
  contact_pair_state& ps = db.contact_pair_state;
  if (!pt.contact_pair_aug_factor.in_range(pair) || !ps.contact_pair_aug_lambda.in_range(pair) ||
      !ps.contact_pair_gap_residual.in_range(pair) || !pt.contact_pair_penalty.in_range(pair))
    return;
  const double factor = pt.contact_pair_aug_factor(pair);
  if (!(factor > 0.0)) return;
  const double g = ps.contact_pair_gap_residual(pair);
  const double residual = g > 0.0 ? g : 0.0;
  const double lambda =
      ps.contact_pair_aug_lambda(pair) + pt.contact_pair_penalty(pair) * factor * residual;
  ps.contact_pair_aug_lambda(pair) = lambda > 0.0 ? lambda : 0.0;
}

void contact_finalize_status() {
  contact_pair_state& ps = db.contact_pair_state;
  if (!ps.contact_pair_active.has_storage() || !ps.contact_pair_prev_active.has_storage() ||
      !ps.contact_pair_status.has_storage())
    return;
  // Inside an implicit trial every residual and line-search point assembles
  // contact: the multipliers wait for the converged increment
  // (contact_accept_multipliers), so that Newton iterates on one fixed law.
  // An explicit step (the only caller that gives contact a step length) is
  // penalty only: a multiplier grown by every step's penetration would throw
  // the bodies apart.
  const bool augment = !multipliers_held && !contact_history_trial_is_open() &&
                       !(contact_friction_step() > 0.0);
  const auto n = static_cast<int>(ps.contact_pair_active.size());
  for (int pair = 1; pair <= n; ++pair) {
    if (!ps.contact_pair_prev_active.in_range(pair) || !ps.contact_pair_status.in_range(pair))
      continue;
    const bool now = ps.contact_pair_active(pair) >= 1;
    const bool before = ps.contact_pair_prev_active(pair) >= 1;
    if (now && !before) {
      ps.contact_pair_status(pair) = contact_pair_activated;
      if (ps.contact_pair_activation_count.in_range(pair))
        ps.contact_pair_activation_count(pair) += 1;
      if (augment) update_augmented_lambda(pair);
    } else if (now) {
      ps.contact_pair_status(pair) = contact_pair_maintained;
      if (augment) update_augmented_lambda(pair);
    } else if (before) {
      ps.contact_pair_status(pair) = contact_pair_released;
      if (ps.contact_pair_release_count.in_range(pair)) ps.contact_pair_release_count(pair) += 1;
      if (augment && ps.contact_pair_aug_lambda.in_range(pair))
        ps.contact_pair_aug_lambda(pair) = 0.0;
    } else {
      ps.contact_pair_status(pair) = contact_pair_open;
    }
  }
}

namespace {

// The rise of a dynamic pair's multiplier that puts at most `budget` into
// its closed points: raising it by d at a state carrying `load` over `area`
// stores (load d + area d^2 / 2) / penalty more, which the points give back
// to the bodies as they part.
double affordable_rise(double wanted, double load, double area, double penalty, double budget) {
  const double cost = (load * wanted + 0.5 * area * wanted * wanted) / penalty;
  if (!(cost > budget)) return wanted;
  if (!(budget > 0.0)) return 0.0;
  if (!(area > contact_tiny)) return budget * penalty / load;
  return (std::sqrt(load * load + 2.0 * area * penalty * budget) - load) / area;
}

} // namespace

void contact_accept_multipliers(double dt) {
  const contact_pair_table& pt = db.contact_pair_table;
  contact_pair_state& ps = db.contact_pair_state;
  if (!ps.contact_pair_aug_lambda.has_storage()) return;
  const auto n = static_cast<int>(ps.contact_pair_aug_lambda.size());
  for (int pair = 1; pair <= n; ++pair) {
    double& lambda = ps.contact_pair_aug_lambda(pair);
    double* budget =
        ps.contact_pair_aug_budget.in_range(pair) ? &ps.contact_pair_aug_budget(pair) : nullptr;
    const bool has_share = static_cast<std::size_t>(pair) <= closed_shares.size();
    const closed_share c = has_share ? closed_shares[static_cast<std::size_t>(pair - 1)] : closed_share{};
    if (!c.closed) {
      // Open at the converged state: the multiplier and what it may spend go.
      lambda = 0.0;
      if (budget != nullptr) *budget = 0.0;
      continue;
    }
    const double factor = pt.contact_pair_aug_factor.in_range(pair) ? pt.contact_pair_aug_factor(pair) : 0.0;
    const double penalty = pt.contact_pair_penalty.in_range(pair) ? pt.contact_pair_penalty(pair) : 0.0;
    if (!(factor > 0.0) || !(penalty > contact_tiny)) continue;
    // Uzawa on the converged gap: a pair its multiplier holds above the
    // surface lowers it again.
    double next = lambda + penalty * factor * c.depth;
    if (!(next > 0.0)) next = 0.0;
    double rise = next - lambda;
    if (dt > 0.0 && budget != nullptr) {
      // In a dynamic run a multiplier moved once a step feeds the bodies
      // energy through every bounce. It may put into the pair no more than
      // the pair's damping has taken out, so contact never makes energy;
      // lowering it takes its stored share back out.
      *budget += c.damping_power * dt;
      if (rise > 0.0) rise = affordable_rise(rise, c.load, c.area, penalty, *budget);
      *budget -= (c.load * rise + 0.5 * c.area * rise * rise) / penalty;
      if (*budget < 0.0) *budget = 0.0;
    }
    lambda += rise;
    if (!(lambda > 0.0)) lambda = 0.0;
  }
}

void contact_reset_status() {
  contact_reset_search_stats();
  closed_shares.assign(static_cast<std::size_t>(db.ncontact_pair > 0 ? db.ncontact_pair : 0),
                       closed_share{});
  contact_totals& t = db.contact_totals;
  t.contact_active_count = 0;
  t.contact_work_step = 0.0;
  t.contact_friction_work_step = 0.0;
  t.contact_max_penetration = 0.0;
  t.contact_force_norm = 0.0;
  contact_pair_state& ps = db.contact_pair_state;
  if (ps.contact_pair_prev_active.has_storage() && ps.contact_pair_active.has_storage() &&
      ps.contact_pair_prev_active.size() == ps.contact_pair_active.size())
    ps.contact_pair_prev_active.vec() = ps.contact_pair_active.vec();
  db_fill(0, ps.contact_pair_active, ps.contact_pair_status, ps.contact_pair_stick_count,
          ps.contact_pair_slip_count);
  db_fill(0.0, ps.contact_pair_work, ps.contact_pair_friction_work, ps.contact_pair_max_penetration,
          ps.contact_pair_force_norm, ps.contact_pair_gap_residual);
}

} // namespace kor
