#include "analysis/kor_nl_residual_floor.hpp"

#include <cmath>
#include <cstddef>
#include <string>

#include "base/kor_format.hpp"
#include "base/kor_text.hpp"
#include "contact/kor_contact.hpp"
#include "element/kor_element_internal.hpp"

namespace kor {

namespace {

// The floor of the residual summed over its sources, and whether the last
// failed increment stopped at it.
struct residual_floor_state {
  array1<double> floor;
  bool failure_at_floor = false;
};

residual_floor_state& residual_floor_store() {
  static residual_floor_state state;
  return state;
}

// The residual's round-off floor, equation by equation, for a residual of n
// entries: the sum of the floors of its sources, each of the state its last
// evaluation left: the elements (element_force_floor, the finite S4's
// strains from positions) and the contact forces (contact_force_floor, the
// penalty pressure from the gaps of positions). Null without any source, or
// without room for the sum: then no residual passes by the floor.
const double* nl_residual_floor(std::size_t n) {
  const array1<double>& elements = element_force_floor();
  const array1<double>& contact = contact_force_floor();
  const bool with_elements = elements.has_storage() && elements.size() == n;
  const bool with_contact = contact.has_storage() && contact.size() == n;
  if (!with_elements && !with_contact) return nullptr;
  array1<double>& floor = residual_floor_store().floor;
  if ((!floor.has_storage() || floor.size() != n) && !array_obtain([&] {
        floor.release();
        floor.allocate(n, 0.0);
      }))
    return nullptr;
  double* f = floor.data();
  for (std::size_t i = 0; i < n; ++i)
    f[i] = (with_elements ? elements.data()[i] : 0.0) + (with_contact ? contact.data()[i] : 0.0);
  return f;
}

// The norm of what the residual leaves beyond multiple x the floor, equation
// by equation; -1 without a floor.
double residual_beyond_floor(const array1<double>& residual, double multiple) {
  const std::size_t n = residual.size();
  const double* f = nl_residual_floor(n);
  if (f == nullptr) return -1.0;
  const double* r = residual.data();
  double excess_sq = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double excess = std::fabs(r[i]) - multiple * f[i];
    if (excess > 0.0) excess_sq += excess * excess;
  }
  return std::sqrt(excess_sq);
}

bool beyond_floor_within(double excess, double ref_norm, double tol) {
  return excess >= 0.0 && std::isfinite(excess) && std::isfinite(ref_norm) &&
         excess <= tol * ref_norm;
}

// Still falling: Newton gains on the round-off it would be said to sit on.
bool residual_still_falling(double res_norm, double previous_res_norm) {
  return !(previous_res_norm >= 0.0) || res_norm < nl_floor_stall_ratio * previous_res_norm;
}

} // namespace

bool nl_residual_within_floor(const array1<double>& residual, double res_norm,
                              double previous_res_norm, double ref_norm, double tol) {
  if (residual_still_falling(res_norm, previous_res_norm)) return false;
  return beyond_floor_within(residual_beyond_floor(residual, nl_floor_multiple), ref_norm, tol);
}

bool nl_residual_at_floor(const array1<double>& residual, double res_norm,
                          double previous_res_norm, double ref_norm, double tol) {
  if (residual_still_falling(res_norm, previous_res_norm)) return false;
  return beyond_floor_within(residual_beyond_floor(residual, nl_floor_stall_multiple), ref_norm,
                             tol);
}

double nl_residual_floor_norm(const array1<double>& residual) {
  const std::size_t n = residual.size();
  const double* f = nl_residual_floor(n);
  if (f == nullptr) return 0.0;
  const double* r = residual.data();
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    if (r[i] != 0.0) s += f[i] * f[i];
  return std::sqrt(s);
}

std::string nl_floor_failure_text(double res_norm, double floor_norm) {
  residual_floor_store().failure_at_floor = true;
  return ": the residual stopped at the round-off floor (residual " +
         text_trim(fmt_es(res_norm, 12, 5)) + ", floor " + text_trim(fmt_es(floor_norm, 12, 5)) +
         ")";
}

bool nl_last_failure_at_floor() {
  return residual_floor_store().failure_at_floor;
}

void nl_floor_failure_reset() { residual_floor_store().failure_at_floor = false; }

} // namespace kor
