// kor_database_contact: the surface, contact-property and contact-pair tables
// of the model database, the run-time state of every pair, and their
// allocation, default fill and release.
//
// The tables are members of kor::db (mesh/kor_database_state.hpp), named as
// the structs below; the totals over all pairs are kor::db.contact_totals. An
// array exists only when the count it was allocated with was above 0; readers
// test has_storage() (or the count) first.
//
// The deck reader sizes the tables after the model allocation, in the order
// database_allocate_surfaces, database_allocate_contact_pair,
// database_allocate_contact_props, then fills the definitions; validation
// copies property values into pairs whose given-flag is false; the contact
// code writes contact_pair_state and the totals (inside its critical section
// while its parallel loops run); the finalisation of the database frees it all.
//
// Texts: names and targets 80 characters, surface types and face labels 16.
#pragma once

#include <string>

#include "base/kor_array.hpp"

namespace kor {

// A stored boolean: 0 false, 1 true. (std::vector<bool> gives no references
// and no safe concurrent reads of neighbouring entries.)
using db_flag = char;

// Pair status after a contact force assembly.
inline constexpr int contact_pair_open = 0;
inline constexpr int contact_pair_activated = 1;
inline constexpr int contact_pair_maintained = 2;
inline constexpr int contact_pair_released = 3;

// Named surfaces (n_surface rows) and their data lines (n_surface_item rows).
// A surface's items are the rows whose surface_owner is the surface, in item
// order; they need not be contiguous.
struct surface_table {
  array1<std::string> surface_name;    // (n_surface) upper-cased name
  array1<int> surface_start;           // (n_surface) item of its first data line
  array1<int> surface_count;           // (n_surface) data lines stored for it
  array1<std::string> surface_type;    // (n_surface) "ELEMENT", "NODE" or "ANALYTICAL"
  array2<double> surface_plane_normal; // (3, n_surface) plane normal as given
  array1<double> surface_plane_offset; // (n_surface) plane: normal . x = offset
  array1<int> surface_owner;           // (n_surface_item) owning surface, 0 = none
  array1<std::string> surface_target;  // (n_surface_item) element/node id, set name,
                                       // "ALL" or "PLANE"
  array1<std::string> surface_face;    // (n_surface_item) face label of an element item
};

// Named contact properties whose values pairs inherit where they gave none.
struct contact_property_table {
  array1<std::string> contact_property_name;    // (n_contact_property)
  array1<double> contact_property_penalty;      // normal penalty stiffness
  array1<double> contact_property_damping;      // normal damping
  array1<double> contact_property_search;       // search distance
  array1<double> contact_property_friction;     // Coulomb coefficient
  array1<double> contact_property_friction_reg; // friction regularisation
  array1<double> contact_property_aug_factor;   // augmented-Lagrange update factor
  array1<db_flag> contact_property_penalty_set; // the property gave the value itself
  array1<db_flag> contact_property_damping_set;
  array1<db_flag> contact_property_search_set;
  array1<db_flag> contact_property_friction_set;
  array1<db_flag> contact_prop_fric_reg_set;
  array1<db_flag> contact_property_aug_set;
};

// Contact pair definitions (ncontact_pair rows).
struct contact_pair_table {
  array1<std::string> contact_pair_slave;    // slave target, "ALL" = everything
  array1<std::string> contact_pair_master;   // master target; an ANALYTICAL surface
                                             // makes a rigid-plane pair
  array1<std::string> contact_pair_property; // property name, blank = none
  array1<double> contact_pair_penalty;       // normal penalty stiffness, > 0 once validated
  array1<double> contact_pair_damping;       // normal damping, 0 = none
  array1<double> contact_pair_search;        // search distance
  array1<double> contact_pair_friction;      // Coulomb coefficient, 0 = frictionless
  array1<double> contact_pair_friction_reg;  // tanh smoothing scale, <= 0 = plain Coulomb
  array1<double> contact_pair_aug_factor;    // multiplier update factor, 0 = pure penalty
  array1<db_flag> contact_pair_penalty_set;  // the pair gave the value itself
  array1<db_flag> contact_pair_damping_set;
  array1<db_flag> contact_pair_search_set;
  array1<db_flag> contact_pair_friction_set;
  array1<db_flag> contact_pair_friction_reg_set;
  array1<db_flag> contact_pair_aug_set;
};

// Run-time values of every pair (ncontact_pair rows). The values of the latest
// assembly are zeroed by the contact code at the start of each force
// assembly; the multiplier, the transition counts, the slip and the
// accumulated friction work run on.
struct contact_pair_state {
  array1<double> contact_pair_aug_lambda;      // augmented-Lagrange multiplier
  array1<double> contact_pair_aug_budget;      // energy the multiplier may still store (dynamics)
  array1<int> contact_pair_active;             // active points, latest assembly
  array1<int> contact_pair_prev_active;        // active points, assembly before
  array1<int> contact_pair_status;             // contact_pair_open .. contact_pair_released
  array1<int> contact_pair_activation_count;   // open-to-active transitions
  array1<int> contact_pair_release_count;      // active-to-open transitions
  array1<double> contact_pair_work;            // sum of penetration/2 x force, latest
  array1<double> contact_pair_max_penetration; // largest penetration, latest
  array1<double> contact_pair_force_norm;      // sum of force magnitudes, latest
  array1<double> contact_pair_gap_residual;    // gap measure of the convergence test
  array2<double> contact_pair_tangent_force;   // (3, ncontact_pair) summed friction force
  array1<double> contact_pair_slip;            // accumulated slip
  array1<double> contact_pair_friction_work;   // friction work, latest
  array1<double> contact_pair_fric_work_total; // friction work since allocation
  array1<int> contact_pair_stick_count;        // sticking points, latest
  array1<int> contact_pair_slip_count;         // slipping points, latest
};

// Frees the surface arrays and sets n_surface = num_surfaces, n_surface_item =
// num_items; creates the per-surface arrays for num_surfaces > 0 and the item
// arrays for num_items > 0, default-filled. Failures: 1000 "number of surfaces
// must be non-negative" (nothing changed); 9000 "failed to allocate surface
// arrays", "failed to allocate surface item arrays" (both counts 0).
void database_allocate_surfaces(int num_surfaces, int num_items, int& ierr);

// Resets the contact candidate cache, frees the pair arrays, sets
// ncontact_pair and zeroes contact_totals; for num_pairs > 0 creates the
// definition and run-time arrays, default-filled. Failures: 1000 "number of
// contact pairs must be non-negative" (nothing changed, the cache kept); 9000
// "failed to allocate contact pair arrays" (ncontact_pair 0).
void database_allocate_contact_pair(int num_pairs, int& ierr);

// Frees the property arrays, sets n_contact_property and for num_props > 0
// creates them default-filled. Failures: 1000 "number of contact properties
// must be non-negative" (nothing changed); 9000 "failed to allocate contact
// property arrays" (n_contact_property 0).
void database_allocate_contact_props(int num_props, int& ierr);

// Default fill of the arrays that exist: surfaces blank with type "ELEMENT",
// numbers and planes 0; pairs with slave and master "ALL", blank property,
// values, flags and run-time state 0; properties blank, 0 and false. The pair
// fill always zeroes contact_totals, also without pair arrays.
void db_state_init_surface_arrays();
void db_state_init_cpair_arrays();
void db_state_init_contact_props();

// Release of the arrays that exist; counts unchanged.
void db_state_free_surface_arrays();
void db_state_free_cpair_arrays();
void db_state_free_contact_props();

// The rigid planes, then the pairs, then the properties: default fill and
// release of the contact group of the database.
void db_state_init_contact_arrays();
void db_state_free_contact_arrays();

} // namespace kor
