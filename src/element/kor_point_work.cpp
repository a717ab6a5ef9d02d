/*
 * Keeps an optional per-element tally of a work difference that arises at points with plastic
 * flow. One static store holds the switch and the slots; a pass clears the slots, contributions
 * are added by element, and the total sums them. The request must be on before a pass begins,
 * since otherwise the slots are neither sized nor cleared. The difference itself is computed
 * without touching the store.
 */
#include "element/kor_point_work.hpp"

#include <algorithm>
#include <cstddef>

#include "base/kor_array.hpp"
#include "base/kor_error.hpp"
#include "material/kor_material_j2.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

struct point_work_state {
  bool requested = false;
  array1<double> slots; // one per element, of the last pass
};

point_work_state& point_work_store() {
  static point_work_state state;
  return state;
}

} // namespace

void point_work_request(bool on) {
  // Only the switch changes: after turning it off, the total still returns the last pass's sum
  // until a reset.
  point_work_store().requested = on;
}

bool point_work_requested() {
  return point_work_store().requested;
}

void point_work_begin_pass(int& ierr) {
  point_work_state& s = point_work_store();
  ierr = 0;
  if (!s.requested) return;
  // A negative count is clamped first, because converted to size_t it would become huge.
  const auto n = static_cast<std::size_t>(std::max(db.nelem, 0));
  if (s.slots.has_storage() && s.slots.size() == n) {
    s.slots.fill(0.0);
    return;
  }
  s.slots.release();
  if (!array_obtain([&] { s.slots.allocate(n, 0.0); }))
    error_set(kor_err_internal, "failed to allocate internal force workspace", ierr);
}

double point_work_difference(int mat, double shear_weight, double dt, const double* state_old,
                             const double* state_new, const double* stress_from,
                             const double* stress_new, const double* deps) {
  const double dq = state_new[0] - state_old[0];
  // No growth of the first state value means no plastic flow and no contribution; a NaN also ends
  // here.
  if (!(dq > 0.0)) return 0.0;
  const material_model_code model = database_material_model(mat);
  if (!material_model_is_plastic(model)) return 0.0;
  double deps_p[6];
  plastic_strain_increment(mat, stress_from, stress_new, deps, deps_p);
  double plane = 0.0; // xx yy zz xy
  for (int i = 0; i < 4; ++i)
    plane += (stress_new[i] - stress_from[i]) * deps_p[i];
  double transverse = 0.0; // xz yz
  for (int i = 4; i < 6; ++i)
    transverse += (stress_new[i] - stress_from[i]) * deps_p[i];
  // With plane 4, transverse 2 and shear_weight 0.5 this gives 0.5 (4 + 1) = 2.5.
  double difference = 0.5 * (plane + shear_weight * transverse);
  if (model == mat_model_j2 || model == mat_model_j2_jc) {
    // The update met this curve at q1 already: it cannot fail here.
    double start_yield = 0.0, slope = 0.0;
    int status = 0;
    yield_curve_for_step(mat, state_old[0], dq, dt, state_old, start_yield, slope, status);
    // The hardening share is taken off: a yield stress rising from 200 to 210 over dq = 0.01
    // removes 0.05. j2_yield_state counts from 1, hence the minus one.
    if (status == 0) difference -= 0.5 * (state_new[j2_yield_state - 1] - start_yield) * dq;
  }
  return difference;
}

void point_work_add(int elem, double value) {
  point_work_state& s = point_work_store();
  // elem is tested against 1 before the cast, which would wrap a negative index. Calls outside the
  // slots are dropped silently.
  if (!s.requested || elem < 1 || static_cast<std::size_t>(elem) > s.slots.size()) return;
  s.slots.data()[elem - 1] += value;
}

double point_work_total() {
  const point_work_state& s = point_work_store();
  double sum = 0.0;
  // Summing in slot order makes the rounding independent of the order in which elements were
  // visited. Without slots the result is 0.
  for (std::size_t i = 0; i < s.slots.size(); ++i)
    sum += s.slots.data()[i];
  return sum;
}

void point_work_reset() {
  point_work_state& s = point_work_store();
  s.requested = false;
  s.slots.release();
}

} // namespace kor
