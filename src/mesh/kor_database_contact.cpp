/*
 * Creates, default-fills and releases the surface, contact pair and contact property tables in
 * kor::db, and fills and releases the rigid plane arrays. Each allocator rejects a negative count
 * before touching anything, then frees the old arrays, stores the new count and creates the
 * arrays, setting the count back to 0 if that fails. The fill and release functions work on whole
 * tables and leave the row counts alone, so a caller that frees a table has to update its count
 * itself.
 */
#include "mesh/kor_database_contact.hpp"

#include <cstdint>
#include <string>

#include "base/kor_error.hpp"
#include "mesh/kor_contact_candidate_cache.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// Shared by the allocator and the refill, so a new surface and a reset one have the same type.
constexpr const char* surface_type_default = "ELEMENT";
constexpr const char* pair_target_default = "ALL"; // slave and master: everything

// Reached only through db_state_free_contact_arrays, which releases the planes together with pairs
// and properties.
void free_contact_plane_arrays() {
  contact_plane_table& pt = db.contact_plane_table;
  db_release(pt.contact_target, pt.contact_normal, pt.contact_offset, pt.contact_penalty,
             pt.contact_damping);
}

// One db_fill call is made per value type, text first and then numbers.
void init_contact_plane_arrays() {
  contact_plane_table& pt = db.contact_plane_table;
  db_fill(std::string(), pt.contact_target);
  db_fill(0.0, pt.contact_normal, pt.contact_offset, pt.contact_penalty, pt.contact_damping);
}

} // namespace

// The two array groups are created independently: 2 surfaces with 5 items give a 3 by 2 normal
// table and 5 owner entries of 0, while 0 surfaces with 5 items give the item arrays alone. The
// defaults are set by db_create here, not by db_state_init_surface_arrays, so a changed default
// has to be changed in both.
void database_allocate_surfaces(int num_surfaces, int num_items, int& ierr) {
  if (num_surfaces < 0 || num_items < 0) {
    error_set(kor_err_input, "number of surfaces must be non-negative", ierr);
    return;
  }
  // Runs after the argument check, so a rejected call leaves the existing surfaces and counts as
  // they were.
  db_state_free_surface_arrays();
  db.n_surface = num_surfaces;
  db.n_surface_item = num_items;
  surface_table& st = db.surface_table;
  if (num_surfaces > 0) {
    const std::int64_t n = num_surfaces;
    if (!(db_create(st.surface_name, n, std::string()) && db_create(st.surface_start, n, 0) &&
          db_create(st.surface_count, n, 0) &&
          db_create(st.surface_type, n, std::string(surface_type_default)) &&
          db_create(st.surface_plane_normal, 3, n, 0.0) &&
          db_create(st.surface_plane_offset, n, 0.0))) {
      // Both counts drop to 0 so that loops over them visit no row of a half-built table. Arrays
      // created before the failure stay until the next release.
      db.n_surface = 0;
      db.n_surface_item = 0;
      error_set(kor_err_internal, "failed to allocate surface arrays", ierr);
      return;
    }
  }
  if (num_items > 0) {
    const std::int64_t n = num_items;
    if (!(db_create(st.surface_owner, n, 0) && db_create(st.surface_target, n, std::string()) &&
          db_create(st.surface_face, n, std::string()))) {
      // The per-surface arrays may already be complete at this point, yet n_surface is cleared as
      // well: surfaces without their items are not kept.
      db.n_surface = 0;
      db.n_surface_item = 0;
      error_set(kor_err_internal, "failed to allocate surface item arrays", ierr);
      return;
    }
  }
  ierr = kor_success;
}

// The negative check precedes every change, including the cache reset. A count of 0 is valid and
// leaves no pair arrays, ncontact_pair at 0 and cleared totals.
void database_allocate_contact_pair(int num_pairs, int& ierr) {
  if (num_pairs < 0) {
    error_set(kor_err_input, "number of contact pairs must be non-negative", ierr);
    return;
  }
  // The cached candidate lists are keyed by pair index: a new pair table
  // makes them meaningless.
  contact_candidate_cache_reset();
  db_state_free_cpair_arrays();
  db.ncontact_pair = num_pairs;
  // Needed for the zero-pair return just below, which never reaches the fill that also clears the
  // totals.
  db.contact_totals = contact_totals{};
  if (num_pairs == 0) {
    ierr = kor_success;
    return;
  }

  const std::int64_t n = num_pairs;
  contact_pair_table& pt = db.contact_pair_table;
  contact_pair_state& ps = db.contact_pair_state;
  // True only if every array was created; the chain stops at the first failure. Definitions and
  // run-time state are sized together, so one pair index is valid in both. An array added to this
  // chain also belongs in db_state_init_cpair_arrays and db_state_free_cpair_arrays.
  const bool created =
      db_create(pt.contact_pair_slave, n, std::string()) &&
      db_create(pt.contact_pair_master, n, std::string()) &&
      db_create(pt.contact_pair_property, n, std::string()) &&
      db_create(pt.contact_pair_penalty, n, 0.0) && db_create(pt.contact_pair_damping, n, 0.0) &&
      db_create(pt.contact_pair_search, n, 0.0) && db_create(pt.contact_pair_friction, n, 0.0) &&
      db_create(pt.contact_pair_friction_reg, n, 0.0) &&
      db_create(pt.contact_pair_aug_factor, n, 0.0) &&
      db_create(ps.contact_pair_aug_lambda, n, 0.0) &&
      db_create(ps.contact_pair_aug_budget, n, 0.0) &&
      db_create(pt.contact_pair_penalty_set, n, db_flag(0)) &&
      db_create(pt.contact_pair_damping_set, n, db_flag(0)) &&
      db_create(pt.contact_pair_search_set, n, db_flag(0)) &&
      db_create(pt.contact_pair_friction_set, n, db_flag(0)) &&
      db_create(pt.contact_pair_friction_reg_set, n, db_flag(0)) &&
      db_create(pt.contact_pair_aug_set, n, db_flag(0)) &&
      db_create(ps.contact_pair_active, n, 0) && db_create(ps.contact_pair_prev_active, n, 0) &&
      db_create(ps.contact_pair_status, n, contact_pair_open) &&
      db_create(ps.contact_pair_activation_count, n, 0) &&
      db_create(ps.contact_pair_release_count, n, 0) && db_create(ps.contact_pair_work, n, 0.0) &&
      db_create(ps.contact_pair_max_penetration, n, 0.0) &&
      db_create(ps.contact_pair_force_norm, n, 0.0) &&
      db_create(ps.contact_pair_gap_residual, n, 0.0) &&
      db_create(ps.contact_pair_tangent_force, 3, n, 0.0) &&
      db_create(ps.contact_pair_slip, n, 0.0) && db_create(ps.contact_pair_friction_work, n, 0.0) &&
      db_create(ps.contact_pair_fric_work_total, n, 0.0) &&
      db_create(ps.contact_pair_stick_count, n, 0) && db_create(ps.contact_pair_slip_count, n, 0);
  if (!created) {
    // A count of 0 hides the arrays that were created before the failure; they are released by the
    // next call.
    db.ncontact_pair = 0;
    error_set(kor_err_internal, "failed to allocate contact pair arrays", ierr);
    return;
  }
  // Not redundant: slave and master were created blank, and this fill gives them the default
  // "ALL".
  db_state_init_cpair_arrays();
  ierr = kor_success;
}

// Pairs refer to a property by name, so this table can be replaced without resizing the pair
// table. A count of 0 just empties it.
void database_allocate_contact_props(int num_props, int& ierr) {
  if (num_props < 0) {
    error_set(kor_err_input, "number of contact properties must be non-negative", ierr);
    return;
  }
  db_state_free_contact_props();
  db.n_contact_property = num_props;
  if (num_props > 0) {
    const std::int64_t n = num_props;
    contact_property_table& cp = db.contact_property_table;
    if (!(db_create(cp.contact_property_name, n, std::string()) &&
          db_create(cp.contact_property_penalty, n, 0.0) &&
          db_create(cp.contact_property_damping, n, 0.0) &&
          db_create(cp.contact_property_search, n, 0.0) &&
          db_create(cp.contact_property_friction, n, 0.0) &&
          db_create(cp.contact_property_friction_reg, n, 0.0) &&
          db_create(cp.contact_property_aug_factor, n, 0.0) &&
          db_create(cp.contact_property_penalty_set, n, db_flag(0)) &&
          db_create(cp.contact_property_damping_set, n, db_flag(0)) &&
          db_create(cp.contact_property_search_set, n, db_flag(0)) &&
          db_create(cp.contact_property_friction_set, n, db_flag(0)) &&
          db_create(cp.contact_prop_fric_reg_set, n, db_flag(0)) &&
          db_create(cp.contact_property_aug_set, n, db_flag(0)))) {
      db.n_contact_property = 0;
      error_set(kor_err_internal, "failed to allocate contact property arrays", ierr);
      return;
    }
    // Writes the same blanks, zeros and false flags that db_create has already set, unlike the
    // pair fill, which changes the two target names.
    db_state_init_contact_props();
  }
  ierr = kor_success;
}

// Overwrites names, types and items, so it belongs before the definitions are read in. An owner of
// 0 marks an item that belongs to no surface.
void db_state_init_surface_arrays() {
  surface_table& st = db.surface_table;
  db_fill(std::string(), st.surface_name, st.surface_target, st.surface_face);
  db_fill(std::string(surface_type_default), st.surface_type);
  db_fill(0, st.surface_start, st.surface_count, st.surface_owner);
  db_fill(0.0, st.surface_plane_normal, st.surface_plane_offset);
}

// n_surface and n_surface_item still hold the old sizes afterwards. database_allocate_surfaces
// sets them right after this call.
void db_state_free_surface_arrays() {
  surface_table& st = db.surface_table;
  db_release(st.surface_name, st.surface_start, st.surface_count, st.surface_type,
             st.surface_plane_normal, st.surface_plane_offset, st.surface_owner, st.surface_target,
             st.surface_face);
}

// Resets definitions as well as run-time state, so calling it on a filled table loses the pairs
// that were read in. The multiplier, transition counts, slip and accumulated friction work, which
// otherwise run on between assemblies, also restart at 0.
void db_state_init_cpair_arrays() {
  contact_pair_table& pt = db.contact_pair_table;
  contact_pair_state& ps = db.contact_pair_state;
  db_fill(std::string(pair_target_default), pt.contact_pair_slave, pt.contact_pair_master);
  db_fill(std::string(), pt.contact_pair_property);
  db_fill(0.0, pt.contact_pair_penalty, pt.contact_pair_damping, pt.contact_pair_search,
          pt.contact_pair_friction, pt.contact_pair_friction_reg, pt.contact_pair_aug_factor,
          ps.contact_pair_aug_lambda, ps.contact_pair_aug_budget);
  // A cleared flag tells validation that the pair gave no value and may take the one of its
  // property. This keeps a friction of 0 that was given apart from one that was merely defaulted.
  db_fill(db_flag(0), pt.contact_pair_penalty_set, pt.contact_pair_damping_set,
          pt.contact_pair_search_set, pt.contact_pair_friction_set,
          pt.contact_pair_friction_reg_set, pt.contact_pair_aug_set);

  // Clears the sums over all pairs along with the per-pair values, so that the two agree.
  db.contact_totals = contact_totals{};

  db_fill(0, ps.contact_pair_active, ps.contact_pair_prev_active, ps.contact_pair_activation_count,
          ps.contact_pair_release_count, ps.contact_pair_stick_count, ps.contact_pair_slip_count);
  // Filled by name rather than with the plain 0 above, so the initial status follows the constant
  // if its value changes.
  db_fill(contact_pair_open, ps.contact_pair_status);
  db_fill(0.0, ps.contact_pair_work, ps.contact_pair_max_penetration, ps.contact_pair_force_norm,
          ps.contact_pair_gap_residual, ps.contact_pair_tangent_force, ps.contact_pair_slip,
          ps.contact_pair_friction_work, ps.contact_pair_fric_work_total);
}

// Leaves ncontact_pair, contact_totals and the candidate cache untouched.
// database_allocate_contact_pair takes care of these three around its call; other callers must do
// so where it matters.
void db_state_free_cpair_arrays() {
  contact_pair_table& pt = db.contact_pair_table;
  contact_pair_state& ps = db.contact_pair_state;
  db_release(pt.contact_pair_slave, pt.contact_pair_master, pt.contact_pair_property,
             pt.contact_pair_penalty, pt.contact_pair_damping, pt.contact_pair_search,
             pt.contact_pair_friction, pt.contact_pair_friction_reg, pt.contact_pair_aug_factor,
             ps.contact_pair_aug_lambda, ps.contact_pair_aug_budget, pt.contact_pair_penalty_set,
             pt.contact_pair_damping_set,
             pt.contact_pair_search_set, pt.contact_pair_friction_set,
             pt.contact_pair_friction_reg_set, pt.contact_pair_aug_set);
  // The remaining run-time arrays. The multiplier and its energy budget, also part of
  // contact_pair_state, were released in the call above.
  db_release(ps.contact_pair_active, ps.contact_pair_prev_active, ps.contact_pair_status,
             ps.contact_pair_activation_count, ps.contact_pair_release_count, ps.contact_pair_work,
             ps.contact_pair_max_penetration, ps.contact_pair_force_norm,
             ps.contact_pair_gap_residual, ps.contact_pair_tangent_force, ps.contact_pair_slip,
             ps.contact_pair_friction_work, ps.contact_pair_fric_work_total,
             ps.contact_pair_stick_count, ps.contact_pair_slip_count);
}

// Value and flag are reset together: 0 with a false flag reads as not given, while 0 with a true
// flag is a real value.
void db_state_init_contact_props() {
  contact_property_table& cp = db.contact_property_table;
  db_fill(std::string(), cp.contact_property_name);
  db_fill(0.0, cp.contact_property_penalty, cp.contact_property_damping, cp.contact_property_search,
          cp.contact_property_friction, cp.contact_property_friction_reg,
          cp.contact_property_aug_factor);
  db_fill(db_flag(0), cp.contact_property_penalty_set, cp.contact_property_damping_set,
          cp.contact_property_search_set, cp.contact_property_friction_set,
          cp.contact_prop_fric_reg_set, cp.contact_property_aug_set);
}

// Covers the thirteen arrays that database_allocate_contact_props creates. An array added there
// has to be added here too, or it would outlive the table.
void db_state_free_contact_props() {
  contact_property_table& cp = db.contact_property_table;
  db_release(cp.contact_property_name, cp.contact_property_penalty, cp.contact_property_damping,
             cp.contact_property_search, cp.contact_property_friction,
             cp.contact_property_friction_reg, cp.contact_property_aug_factor,
             cp.contact_property_penalty_set, cp.contact_property_damping_set,
             cp.contact_property_search_set, cp.contact_property_friction_set,
             cp.contact_prop_fric_reg_set, cp.contact_property_aug_set);
}

// Surfaces are not part of this group and need their own call to db_state_init_surface_arrays. The
// totals over all pairs are cleared by the pair fill.
void db_state_init_contact_arrays() {
  init_contact_plane_arrays();
  db_state_init_cpair_arrays();
  db_state_init_contact_props();
}

// Surfaces stay allocated here as well; db_state_free_surface_arrays releases them. The three
// releases do not depend on each other, and none of them changes a count.
void db_state_free_contact_arrays() {
  free_contact_plane_arrays();
  db_state_free_cpair_arrays();
  db_state_free_contact_props();
}

} // namespace kor
