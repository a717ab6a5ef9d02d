/*
 * Creates, resets and releases the set, material, section and layer arrays held in the shared
 * database object. For materials, sections and layers, a walk function pairs each array with its
 * default, and the functor passed in decides whether that pair is created, refilled or released,
 * so an array added to a walk takes part in the three operations at once. The set arrays have no
 * walk and are listed by hand in each function. Allocation stops at the first failure and reports
 * it through ierr, leaving what was already created in place.
 */
#include "mesh/kor_database_tables.hpp"

#include <cstdint>
#include <string>

#include "base/kor_error.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// The per-material arrays with their defaults, in table order: one list for
// creation, reset and release. The visitor returns false to stop the walk
// (creation stops at its first failure).
template <class Visit> bool visit_material_arrays(material_table& m, Visit&& visit) {
  // The defaults are std::string objects because the functors deduce T from both the array and the
  // value; a bare literal would deduce a char array and not compile.
  const std::string blank;
  const std::string none = "NONE";
  // The && chain ends the walk at the first false. The literal picks the type: 0.0 for a double
  // array, 0 for an int array; mixing them up does not compile.
  return visit(m.mat_name, blank) && visit(m.mat_plastic_model, std::string("ELASTIC")) &&
         visit(m.mat_rate_model, none) && visit(m.mat_temp_model, none) &&
         visit(m.mat_failure_model, none) && visit(m.mat_density, 0.0) && visit(m.mat_e, 0.0) &&
         visit(m.mat_nu, 0.0) && visit(m.mat_sde_e_tension, 0.0) &&
         visit(m.mat_sde_e_compression, 0.0) && visit(m.mat_sde_transition, 0.0) &&
         visit(m.mat_yield0, 0.0) && visit(m.mat_hardening_modulus, 0.0) &&
         visit(m.mat_eqps_fail, 0.0) && visit(m.mat_jc_a, 0.0) && visit(m.mat_jc_b, 0.0) &&
         visit(m.mat_jc_n, 0.0) && visit(m.mat_jc_c, 0.0) && visit(m.mat_jc_m, 0.0) &&
         visit(m.mat_jc_epsdot0, 1.0) && visit(m.mat_jc_troom, 293.15) &&
         visit(m.mat_jc_tmelt, 0.0) && visit(m.mat_jc_chi, 0.0) && visit(m.mat_jc_cp, 0.0) &&
         visit(m.mat_jc_d1, 0.0) && visit(m.mat_jc_d2, 0.0) && visit(m.mat_jc_d3, 0.0) &&
         visit(m.mat_jc_d4, 0.0) && visit(m.mat_jc_d5, 0.0) && visit(m.mat_mc_phi, 0.0) &&
         visit(m.mat_mc_cohesion, 0.0) && visit(m.mat_mc_dilation, 0.0) &&
         visit(m.mat_mc_tension, 0.0) && visit(m.mat_mc_res_phi, 0.0) &&
         visit(m.mat_mc_res_cohesion, 0.0) && visit(m.mat_mc_res_dilation, 0.0) &&
         visit(m.mat_mc_reduction, 1.0) && visit(m.mat_plastic_start, 0) &&
         visit(m.mat_plastic_count, 0) && visit(m.mat_curve_end_passed, 0);
}

// Walked apart from the material arrays because the size differs: 2 materials with 5 curve rows
// each need 2 entries there and 10 here.
template <class Visit> bool visit_curve_arrays(material_table& m, Visit&& visit) {
  return visit(m.mat_plastic_stress, 0.0) && visit(m.mat_plastic_strain, 0.0);
}

template <class Visit> bool visit_section_arrays(section_table& s, Visit&& visit) {
  const std::string blank;
  return visit(s.section_type, blank) && visit(s.section_elset_name, blank) &&
         visit(s.section_material_name, blank) && visit(s.section_thickness, 0.0) &&
         visit(s.section_layer_start, 0) && visit(s.section_layer_count, 0);
}

// Kept apart from the section walk so that the layer list can be rebuilt while the section rows
// keep their names and types.
template <class Visit> bool visit_layer_arrays(section_layer_table& l, Visit&& visit) {
  return visit(l.section_layer_material_name, std::string()) &&
         visit(l.section_layer_material, 0) && visit(l.section_layer_thickness, 0.0);
}

// Visitors: create n entries at the default, reset to the default, release.
struct create_with_default {
  std::int64_t n;
  template <class T> bool operator()(array1<T>& a, const T& value) const {
    // Passing the result on is what stops the && chain once an array cannot be created.
    return db_create(a, n, value);
  }
};

struct reset_to_default {
  template <class T> bool operator()(array1<T>& a, const T& value) const {
    db_fill(value, a);
    // True in each case, so a reset or release walk reaches the last array.
    return true;
  }
};

// The default is ignored here; the parameter exists only so that this functor fits the same walks
// as the other two.
struct release_storage {
  template <class T> bool operator()(array1<T>& a, const T&) const {
    db_release(a);
    return true;
  }
};

} // namespace

void database_allocate_sets(int num_nsets, int num_elsets, int num_nset_items, int num_elset_items,
                            int& ierr) {
  set_table& st = db.set_table;
  // A count of 0 or below skips its group and counts as success. With counts (2, 0, 7, 0) the call
  // creates three header arrays of 2 entries and a node item list of 7, and nothing for element
  // sets.
  if (num_nsets > 0 &&
      !(db_create(st.nset_name, num_nsets, std::string()) &&
        db_create(st.nset_start, num_nsets, 0) && db_create(st.nset_count, num_nsets, 0))) {
    error_set(kor_err_internal, "failed to allocate node set headers", ierr);
    return;
  }
  if (num_nset_items > 0 && !db_create(st.nset_items, num_nset_items, 0)) {
    error_set(kor_err_internal, "failed to allocate node set items", ierr);
    return;
  }
  if (num_elsets > 0 &&
      !(db_create(st.elset_name, num_elsets, std::string()) &&
        db_create(st.elset_start, num_elsets, 0) && db_create(st.elset_count, num_elsets, 0))) {
    error_set(kor_err_internal, "failed to allocate element set headers", ierr);
    return;
  }
  if (num_elset_items > 0 && !db_create(st.elset_items, num_elset_items, 0)) {
    error_set(kor_err_internal, "failed to allocate element set items", ierr);
    return;
  }
  ierr = kor_success;
}

void database_allocate_materials(int num_materials, int num_plastic_items, int& ierr) {
  // New rows hold no model yet: the codes are resolved again when indexed.
  database_reset_codes();
  material_table& mt = db.material_table;
  if (num_materials > 0 && !visit_material_arrays(mt, create_with_default{num_materials})) {
    error_set(kor_err_internal, "failed to allocate material arrays", ierr);
    return;
  }
  // Independent of the material count: a model without tabulated curves passes 0 here and still
  // gets its material arrays.
  if (num_plastic_items > 0 && !visit_curve_arrays(mt, create_with_default{num_plastic_items})) {
    error_set(kor_err_internal, "failed to allocate plastic curve arrays", ierr);
    return;
  }
  ierr = kor_success;
}

void database_allocate_sections(int num_sections, int& ierr) {
  if (num_sections > 0 &&
      !visit_section_arrays(db.section_table, create_with_default{num_sections})) {
    error_set(kor_err_internal, "failed to allocate section arrays", ierr);
    return;
  }
  ierr = kor_success;
}

void database_allocate_sec_layers(int num_layers, int& ierr) {
  if (num_layers < 0) {
    error_set(kor_err_input, "number of shell section layers must be non-negative", ierr);
    return;
  }
  section_layer_table& lt = db.section_layer_table;
  // The old arrays go first because creation fails on an array that still has storage; this is
  // what lets the function run again on a live model.
  visit_layer_arrays(lt, release_storage{});
  db.n_section_layer = num_layers;
  // Every section is detached from the old list.
  db_fill(0, db.section_table.section_layer_start, db.section_table.section_layer_count);
  if (num_layers > 0 && !visit_layer_arrays(lt, create_with_default{num_layers})) {
    // Back to 0, so that loops over 1..n_section_layer do not run on arrays that were not created.
    db.n_section_layer = 0;
    error_set(kor_err_internal, "failed to allocate shell section layer arrays", ierr);
    return;
  }
  ierr = kor_success;
}

void database_init_set_arrays() {
  set_table& st = db.set_table;
  db_fill(std::string(), st.nset_name, st.elset_name);
  db_fill(0, st.nset_start, st.nset_count, st.nset_items, st.elset_start, st.elset_count,
          st.elset_items);
}

void database_free_set_arrays() {
  set_table& st = db.set_table;
  db_release(st.nset_name, st.nset_start, st.nset_count, st.nset_items, st.elset_name,
             st.elset_start, st.elset_count, st.elset_items);
}

void database_init_material_arrays() {
  visit_material_arrays(db.material_table, reset_to_default{});
  visit_curve_arrays(db.material_table, reset_to_default{});
}

void database_free_material_arrays() {
  // Codes resolved from the material rows must not outlive them, so they are dropped before the
  // arrays go.
  database_reset_codes();
  visit_material_arrays(db.material_table, release_storage{});
  visit_curve_arrays(db.material_table, release_storage{});
}

// Both tables are reset together: the sections' layer ranges return to start 0 and count 0 while
// the layers they pointed at are blanked.
void database_init_section_arrays() {
  visit_section_arrays(db.section_table, reset_to_default{});
  visit_layer_arrays(db.section_layer_table, reset_to_default{});
}

void database_free_section_arrays() {
  visit_section_arrays(db.section_table, release_storage{});
  visit_layer_arrays(db.section_layer_table, release_storage{});
}

} // namespace kor
