/*
 * Evaluates amplitudes as piecewise-linear factors and sizes the amplitude, load, spring,
 * constraint and rigid-plane tables of the shared database. The allocators come in two kinds:
 * those for amplitudes and loads only create arrays and leave the counts to the caller, while
 * those for springs, constraints and planes check their input, release the old table, store the
 * new count and then create the rows. In the second kind a failed creation sets the counts back to
 * 0, so that code bounded by a count does not walk a half-built table. Rows start with default
 * values, and ierr carries the outcome.
 */
#include "mesh/kor_database_loads.hpp"

#include <cstdint>
#include <string>

#include "base/kor_error.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

// Needs three rows per column. It is used both right after allocation and when the step arrays are
// default-filled, so the two paths give the same default.
void db_fill_default_direction(array2<double>& d) {
  if (!d.has_storage()) return;
  for (std::size_t j = 1; j <= d.ncol(); ++j) {
    double* col = d.col(static_cast<std::int64_t>(j));
    col[0] = 0.0;
    col[1] = 0.0;
    col[2] = 1.0;
  }
}

// For points (0, 0), (2, 10), (6, 30) and time 3, the first segment ending at or after 3 runs from
// 2 to 6: rise is (3 - 2) * (30 - 10) = 20, and the result is 10 + 20 / 4 = 15. References outside
// 1..n_amp, including 0 for no amplitude, leave the load unscaled.
double database_amplitude_value(int amp, double time) {
  const amplitude_table& at = db.amplitude_table;
  if (amp <= 0 || amp > db.n_amp) return 1.0;
  if (!at.amp_time.has_storage() || !at.amp_value.has_storage()) return 1.0;
  // A header row or point range the arrays do not hold is as neutral as an
  // amplitude without points: nothing is read outside the tables.
  if (!at.amp_start.in_range(amp) || !at.amp_count.in_range(amp)) return 1.0;
  const std::int64_t s = at.amp_start(amp);
  const std::int64_t c = at.amp_count(amp);
  if (s <= 0 || c <= 0) return 1.0;
  // The sum is formed in 64 bits, so a large start and count cannot overflow int. Since s and c
  // are at least 1 here, last is not below s, and checking last alone covers the whole point
  // range.
  const std::int64_t last = s + c - 1;
  if (!at.amp_time.in_range(last) || !at.amp_value.in_range(last)) return 1.0;

  const array1<double>& t = at.amp_time;
  const array1<double>& y = at.amp_value;
  // Besides holding the first value for early times, this return guarantees t(s) < time when the
  // loop starts, which the division below relies on.
  if (time <= t(s)) return y(s);
  // The first segment whose end is at or after time; its start lies strictly
  // before time, so the segment has positive length even for unsorted times.
  for (std::int64_t i = s; i < last; ++i) {
    // The test includes equality, so a jump is taken just after its time. With times 0, 1, 1, 2
    // and values 0, 5, 8, 8, time 1 stops at the first segment and gives 5, while any time just
    // above 1 falls in the last segment and gives 8.
    if (t(i + 1) >= time) {
      const double rise = (time - t(i)) * (y(i + 1) - y(i));
      return y(i) + rise / (t(i + 1) - t(i));
    }
  }
  // Reached when no later point is at or after time, which includes an amplitude with a single
  // point, where the loop has no segment to visit.
  return y(last);
}

void database_allocate_amplitudes(int num_amp_in, int num_amp_items, int& ierr) {
  amplitude_table& at = db.amplitude_table;
  if (num_amp_in > 0) {
    const std::int64_t n = num_amp_in;
    // The chain stops at the first array that cannot be created, and arrays created before it
    // stay. Release the step arrays before sizing them again, because an array that still has
    // storage counts as a failure.
    if (!(db_create(at.amp_name, n, std::string()) && db_create(at.amp_start, n, 0) &&
          db_create(at.amp_count, n, 0))) {
      error_set(kor_err_internal, "failed to allocate amplitude headers", ierr);
      return;
    }
  }
  if (num_amp_items > 0) {
    const std::int64_t n = num_amp_items;
    if (!(db_create(at.amp_time, n, 0.0) && db_create(at.amp_value, n, 0.0))) {
      error_set(kor_err_internal, "failed to allocate amplitude data", ierr);
      return;
    }
  }
  ierr = kor_success;
}

// The three groups are created in turn and the first failure returns at once, leaving earlier
// groups in place and later ones untouched. A count of 0 skips its group without an error.
void database_allocate_loads(int num_bc, int num_cload, int num_dload, int& ierr) {
  if (num_bc > 0) {
    const std::int64_t n = num_bc;
    boundary_table& bt = db.boundary_table;
    if (!(db_create(bt.bc_target, n, std::string()) && db_create(bt.bc_dof_start, n, 0) &&
          db_create(bt.bc_dof_end, n, 0) && db_create(bt.bc_value, n, 0.0) &&
          db_create(bt.bc_amp, n, 0))) {
      error_set(kor_err_internal, "failed to allocate boundary arrays", ierr);
      return;
    }
  }
  if (num_cload > 0) {
    const std::int64_t n = num_cload;
    concentrated_load_table& ct = db.concentrated_load_table;
    if (!(db_create(ct.cload_target, n, std::string()) && db_create(ct.cload_dof, n, 0) &&
          db_create(ct.cload_value, n, 0.0) && db_create(ct.cload_amp, n, 0))) {
      error_set(kor_err_internal, "failed to allocate cload arrays", ierr);
      return;
    }
  }
  if (num_dload > 0) {
    const std::int64_t n = num_dload;
    distributed_load_table& dt = db.distributed_load_table;
    if (!(db_create(dt.dload_target, n, std::string()) &&
          db_create(dt.dload_label, n, std::string()) && db_create(dt.dload_value, n, 0.0) &&
          db_create(dt.dload_direction, 3, n, 0.0) && db_create(dt.dload_amp, n, 0))) {
      error_set(kor_err_internal, "failed to allocate dload arrays", ierr);
      return;
    }
    // db_create gives the whole array one value, so the columns are created as zeros and turned
    // into (0, 0, 1) here.
    db_fill_default_direction(dt.dload_direction);
  }
  ierr = kor_success;
}

void database_allocate_robin(int num_robin, int& ierr) {
  // Checked ahead of the release, so a rejected call leaves the existing springs and their count
  // usable.
  if (num_robin < 0) {
    error_set(kor_err_input, "number of Robin entries must be non-negative", ierr);
    return;
  }
  robin_table& rt = db.robin_table;
  db_release(rt.robin_target, rt.robin_dof, rt.robin_stiffness, rt.robin_damping,
             rt.robin_reference, rt.robin_amp);
  // Stored even when it is 0, which makes a call with 0 the way to remove the springs: the old
  // arrays are already released and no new ones are created.
  db.nrobin = num_robin;
  if (num_robin > 0) {
    const std::int64_t n = num_robin;
    if (!(db_create(rt.robin_target, n, std::string()) && db_create(rt.robin_dof, n, 0) &&
          db_create(rt.robin_stiffness, n, 0.0) && db_create(rt.robin_damping, n, 0.0) &&
          db_create(rt.robin_reference, n, 0.0) && db_create(rt.robin_amp, n, 0))) {
      db.nrobin = 0;
      error_set(kor_err_internal, "failed to allocate Robin arrays", ierr);
      return;
    }
  }
  ierr = kor_success;
}

void database_allocate_mpc(int num_mpc, int num_terms, int& ierr) {
  if (num_mpc < 0 || num_terms < 0) {
    error_set(kor_err_input, "number of MPC equations and terms must be non-negative", ierr);
    return;
  }
  // A term belongs to an equation only through that equation's mpc_start and mpc_count, so terms
  // without equations could not be reached. The reverse is accepted: 4 equations with 0 terms
  // create headers whose counts are 0.
  if (num_terms != 0 && num_mpc == 0) {
    error_set(kor_err_input, "MPC terms require at least one equation", ierr);
    return;
  }
  mpc_table& mt = db.mpc_table;
  db_release(mt.mpc_start, mt.mpc_count, mt.mpc_rhs, mt.mpc_penalty, mt.mpc_node, mt.mpc_dof,
             mt.mpc_coeff);
  db.nmpc = num_mpc;
  db.nmpc_term = num_terms;
  if (num_mpc > 0) {
    const std::int64_t n = num_mpc;
    if (!(db_create(mt.mpc_start, n, 0) && db_create(mt.mpc_count, n, 0) &&
          db_create(mt.mpc_rhs, n, 0.0) && db_create(mt.mpc_penalty, n, 0.0))) {
      db.nmpc = 0;
      db.nmpc_term = 0;
      error_set(kor_err_internal, "failed to allocate MPC headers", ierr);
      return;
    }
  }
  // The earlier checks ensure that equations exist whenever this branch runs, so the headers
  // released on failure are the ones created just above.
  if (num_terms > 0) {
    const std::int64_t n = num_terms;
    if (!(db_create(mt.mpc_node, n, 0) && db_create(mt.mpc_dof, n, 0) &&
          db_create(mt.mpc_coeff, n, 0.0))) {
      // Equations without their terms would be unusable: drop both levels.
      db_release(mt.mpc_start, mt.mpc_count, mt.mpc_rhs, mt.mpc_penalty);
      db.nmpc = 0;
      db.nmpc_term = 0;
      error_set(kor_err_internal, "failed to allocate MPC terms", ierr);
      return;
    }
  }
  ierr = kor_success;
}

void database_allocate_contact(int num_planes, int& ierr) {
  if (num_planes < 0) {
    error_set(kor_err_input, "number of contact planes must be non-negative", ierr);
    return;
  }
  contact_plane_table& pt = db.contact_plane_table;
  // The old arrays have to go first even when the number of planes is unchanged, so that the
  // creation below starts from arrays without storage and default values.
  db_release(pt.contact_target, pt.contact_normal, pt.contact_offset, pt.contact_penalty,
             pt.contact_damping);
  db.ncontact_plane = num_planes;
  if (num_planes > 0) {
    const std::int64_t n = num_planes;
    if (!(db_create(pt.contact_target, n, std::string()) &&
          db_create(pt.contact_normal, 3, n, 0.0) && db_create(pt.contact_offset, n, 0.0) &&
          db_create(pt.contact_penalty, n, 0.0) && db_create(pt.contact_damping, n, 0.0))) {
      db.ncontact_plane = 0;
      error_set(kor_err_internal, "failed to allocate contact plane arrays", ierr);
      return;
    }
  }
  ierr = kor_success;
}

} // namespace kor
