// kor_database_tables: the set, material, section and section-layer tables of
// the model database, with their allocators, default-fill and release.
//
// The tables are members of kor::db (mesh/kor_database_state.hpp), which
// includes this header:
//
//   kor::db.material_table.mat_density(m)        // m = 1..n_material
//   kor::db.section_table.section_thickness(s)   // s = 1..n_section
//   kor::db.set_table.nset_items(i)              // external node ids
//
// Each group of arrays is created only for a count above 0 (a count of 0 or
// below leaves it without storage) by the model allocation, which calls
// database_allocate_sets, database_allocate_materials and
// database_allocate_sections in that order after the mesh tables; the reader
// then calls database_allocate_sec_layers with its count of composite-layer
// lines. The reader fills the tables, validation completes the composite
// layers, the analyses only read them. Finalising the database releases them.
//
// Texts are std::string without trailing blanks: names cut to 80 characters,
// section types to 16, model codes to 32.
#pragma once

#include <string>

#include "base/kor_array.hpp"

namespace kor {

// Node sets and element sets: each set is one contiguous run of external ids
// in the flat item list of its kind, items nset_items(nset_start(i)) to
// nset_items(nset_start(i) + nset_count(i) - 1). Items are not checked here;
// a user resolves each with database_find_node / database_find_elem.
struct set_table {
  array1<std::string> nset_name; // (n_nset) blank
  array1<int> nset_start;        // (n_nset) first item, 0
  array1<int> nset_count;        // (n_nset) items of the set, 0
  array1<int> nset_items;        // (node-set items) external node ids, 0

  array1<std::string> elset_name; // (n_elset) blank
  array1<int> elset_start;        // (n_elset) 0
  array1<int> elset_count;        // (n_elset) 0
  array1<int> elset_items;        // (element-set items) external element ids, 0
};

// One row per material (n_material), in the order of creation, reset and
// release; the default of each field follows it. Angles are radians, the
// temperatures absolute. The flat plastic curve holds the tabulated rows of
// all materials (n_plastic_item), each material's rows consecutive from
// mat_plastic_start for mat_plastic_count rows.
struct material_table {
  array1<std::string> mat_name;          // blank; key of database_find_material
  array1<std::string> mat_plastic_model; // "ELASTIC", "J2", "J2_JC", "MOHR_COULOMB",
                                         // "STRESS_DEPENDENT_ELASTIC"
  array1<std::string> mat_rate_model;    // "NONE" or "JOHNSON_COOK"
  array1<std::string> mat_temp_model;    // "NONE" or "JOHNSON_COOK"
  array1<std::string> mat_failure_model; // "NONE", "EQPS" or "JOHNSON_COOK"
  array1<double> mat_density;            // 0
  array1<double> mat_e;                  // 0, Young's modulus
  array1<double> mat_nu;                 // 0, Poisson's ratio
  array1<double> mat_sde_e_tension;      // 0, modulus under tension
  array1<double> mat_sde_e_compression;  // 0, modulus under compression
  array1<double> mat_sde_transition;     // 0, transition pressure
  array1<double> mat_yield0;             // 0, initial yield stress
  array1<double> mat_hardening_modulus;  // 0, slope of the first curve segment
  array1<double> mat_eqps_fail;          // 0, failure plastic strain ("EQPS")
  array1<double> mat_jc_a;               // 0, Johnson-Cook A
  array1<double> mat_jc_b;               // 0, B
  array1<double> mat_jc_n;               // 0, n
  array1<double> mat_jc_c;               // 0, strain-rate coefficient C
  array1<double> mat_jc_m;               // 0, thermal-softening exponent m
  array1<double> mat_jc_epsdot0;         // 1.0, reference strain rate
  array1<double> mat_jc_troom;           // 293.15, room temperature
  array1<double> mat_jc_tmelt;           // 0, melt temperature
  array1<double> mat_jc_chi;             // 0, inelastic heat fraction
  array1<double> mat_jc_cp;              // 0, specific heat
  array1<double> mat_jc_d1;              // 0, Johnson-Cook damage D1
  array1<double> mat_jc_d2;              // 0, D2
  array1<double> mat_jc_d3;              // 0, D3
  array1<double> mat_jc_d4;              // 0, D4
  array1<double> mat_jc_d5;              // 0, D5
  array1<double> mat_mc_phi;             // 0, Mohr-Coulomb friction angle
  array1<double> mat_mc_cohesion;        // 0
  array1<double> mat_mc_dilation;        // 0, dilation angle
  array1<double> mat_mc_tension;         // 0, tension cut-off
  array1<double> mat_mc_res_phi;         // 0, residual friction angle
  array1<double> mat_mc_res_cohesion;    // 0
  array1<double> mat_mc_res_dilation;    // 0
  array1<double> mat_mc_reduction;       // 1.0, strength reduction factor
  array1<int> mat_plastic_start;         // 0, first curve row, 0 = none
  array1<int> mat_plastic_count;         // 0, curve rows of the material
  // Run state, not deck data: 1 once a point of the material has passed the
  // last row of its plastic curve, 2 once the run has said so; 0.
  array1<int> mat_curve_end_passed;

  array1<double> mat_plastic_stress; // (n_plastic_item) yield stress of the row, 0
  array1<double> mat_plastic_strain; // (n_plastic_item) plastic strain of the row, 0
};

// One row per section (n_section), in deck order.
struct section_table {
  array1<std::string> section_type;          // "SOLID", "SHELL", "SHELL_COMPOSITE"; blank
  array1<std::string> section_elset_name;    // element set of the section; blank
  array1<std::string> section_material_name; // blank
  array1<double> section_thickness;          // shell thickness (sum of the layers), 0
  array1<int> section_layer_start;           // first layer, 0 = no layers
  array1<int> section_layer_count;           // 0
};

// Composite layers of all sections (n_section_layer), one section's layers
// consecutive and bottom face first, the sections' blocks in section order.
struct section_layer_table {
  array1<std::string> section_layer_material_name; // blank
  array1<int> section_layer_material;              // material row, 0 until resolved
  array1<double> section_layer_thickness;          // 0
};

// Creates the set groups whose count is above 0, default-filled, in the order
// node set headers, node set items, element set headers, element set items.
// A group that still has storage or cannot be created fails with 9000
// "failed to allocate node set headers", "... node set items", "failed to
// allocate element set headers", "... element set items"; groups created
// before it stay.
void database_allocate_sets(int num_nsets, int num_elsets, int num_nset_items, int num_elset_items,
                            int& ierr);

// Creates the 39 per-material arrays (num_materials > 0) and the two curve
// arrays (num_plastic_items > 0) with their defaults; a count of 0 or below
// creates nothing of its part. Failures: 9000 "failed to allocate material
// arrays" (the curve is then not attempted), "failed to allocate plastic
// curve arrays". Counts are not changed.
void database_allocate_materials(int num_materials, int num_plastic_items, int& ierr);

// Creates the six section arrays (num_sections > 0) with their defaults.
// Failure: 9000 "failed to allocate section arrays".
void database_allocate_sections(int num_sections, int& ierr);

// Starts the layer list afresh: releases the three layer arrays, sets
// n_section_layer = num_layers, clears every section's layer range and, for
// num_layers > 0, creates the layer arrays at their defaults. May be called
// again on a live model. Failures: 1000 "number of shell section layers must
// be non-negative" (nothing changed), 9000 "failed to allocate shell section
// layer arrays" (n_section_layer 0).
void database_allocate_sec_layers(int num_layers, int& ierr);

// Default-fill and release of the arrays that have storage; counts unchanged.
void database_init_set_arrays();
void database_free_set_arrays();
void database_init_material_arrays();
void database_free_material_arrays();
// Sections and their layers.
void database_init_section_arrays();
void database_free_section_arrays();

} // namespace kor
